// TCP endpoints: a connect on the caller's thread with one time limit over every resolved
// address (no hop to the I/O thread, so a callback may connect too), then reads on the runtime's
// I/O thread and callbacks on the endpoint's own strand. Exactly one zero-length callback ends an
// endpoint (end of stream, a read or write error, the idle timeout or tcp_shutdown), and none runs
// after tcp_close_endpoint has returned.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/GatheredWriteQueue.h"
#include "platform/ipc/IpcRuntime.h"
#include "platform/ipc/ZelIpc.h"

using namespace zel::ipc;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr int kDefaultIdleMs = 30000;
constexpr size_t kReadChunk = 64u * 1024u;

class TcpEndpoint final : public std::enable_shared_from_this<TcpEndpoint> {
public:
    TcpEndpoint(std::shared_ptr<Runtime> runtime, tcp::socket socket, zel_tcp_receive_callback cb,
                void* user)
        : runtime_(std::move(runtime)),
          socket_(std::move(socket)),
          idleTimer_(runtime_->Io()),
          cb_(cb),
          user_(user),
          strand_(runtime_->MakeStrand()),
          readBuffer_(kReadChunk) {}

    void Start() {
        asio::post(runtime_->Io(), [self = shared_from_this()] {
            if (self->closed_) {
                return;
            }
            self->lastActivity_ = Clock::now();
            self->Read();
            self->ArmIdle();
        });
    }

    int Write(const char* data, size_t length) {
        if (ended_ || userClosed_) {
            return -1;
        }
        if (writes_.Append(std::string(data, length)) == GatheredWriteQueue::Appended::kPostPump) {
            asio::post(runtime_->Io(), [self = shared_from_this()] { self->PumpWrites(); });
        }
        return static_cast<int>(length);
    }

    // From any thread: ends the endpoint with its final callback.
    void End() {
        asio::post(runtime_->Io(), [self = shared_from_this()] { self->EndOnIo(); });
    }

    void CloseByUser() {
        userClosed_ = true;
        ended_ = true;  // no final callback for an endpoint its owner closed
        flight_.CloseAndWait();
        strand_->Clear();
        asio::post(runtime_->Io(), [self = shared_from_this()] { self->CloseSocket(); });
    }

    void SetIdle(int ms) {
        idleMs_ = std::max(ms, 1);
        asio::post(runtime_->Io(), [self = shared_from_this()] {
            if (!self->closed_) {
                self->ArmIdle();
            }
        });
    }

private:
    void Deliver(std::shared_ptr<std::string> bytes) {
        strand_->Post([self = shared_from_this(), bytes = std::move(bytes)] {
            if (!self->flight_.Enter()) {
                return;
            }
            if (bytes) {
                self->cb_(self->user_, bytes->data(), bytes->size(), 0);
            } else {
                self->cb_(self->user_, nullptr, 0, 0);
            }
            self->flight_.Leave();
        });
    }

    void Read() {
        socket_.async_read_some(asio::buffer(readBuffer_),
                                [self = shared_from_this()](boost::system::error_code ec,
                                                            size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(boost::system::error_code ec, size_t n) {
        if (closed_) {
            return;
        }
        if (ec) {
            EndOnIo();
            return;
        }
        lastActivity_ = Clock::now();
        Deliver(std::make_shared<std::string>(readBuffer_.data(), n));
        Read();
    }

    void PumpWrites() {
        const auto* buffers = writes_.TakeBatch(closed_);
        if (buffers == nullptr) {
            return;
        }
        asio::async_write(socket_, *buffers,
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              self->OnWritten(ec);
                          });
    }

    void OnWritten(boost::system::error_code ec) {
        if (closed_) {
            return;
        }
        if (ec) {
            // What could not be sent will never be answered: the owner hears the end.
            EndOnIo();
            return;
        }
        lastActivity_ = Clock::now();
        if (writes_.FinishBatch()) {
            PumpWrites();
        }
    }

    void ArmIdle() {
        idleTimer_.expires_at(lastActivity_ + std::chrono::milliseconds(idleMs_.load()));
        idleTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec || self->closed_) {
                return;  // re-armed or closed
            }
            if (Clock::now() - self->lastActivity_ >= std::chrono::milliseconds(self->idleMs_)) {
                self->EndOnIo();
            } else {
                self->ArmIdle();
            }
        });
    }

    void EndOnIo() {
        if (!ended_.exchange(true)) {
            Deliver(nullptr);
        }
        CloseSocket();
    }

    void CloseSocket() {
        if (closed_) {
            return;
        }
        closed_ = true;
        boost::system::error_code ec;
        idleTimer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        writes_.Clear();
    }

    std::shared_ptr<Runtime> runtime_;  // keeps the I/O context alive as long as the socket
    tcp::socket socket_;
    asio::steady_timer idleTimer_;
    zel_tcp_receive_callback cb_;
    void* user_;
    std::shared_ptr<Strand> strand_;
    InFlight flight_;
    std::vector<char> readBuffer_;
    Clock::time_point lastActivity_ = Clock::now();  // I/O thread
    std::atomic<int> idleMs_{kDefaultIdleMs};
    std::atomic<bool> closed_{false};  // the socket is closed (written on the I/O thread)

    GatheredWriteQueue writes_;

    std::atomic<bool> ended_{false};
    std::atomic<bool> userClosed_{false};
};

// Never destroyed: a reply still being handled on a pool thread while the process exits closes
// its endpoint after the static destructors have run.
std::mutex& gTcpMutex = *new std::mutex;
std::vector<std::shared_ptr<TcpEndpoint>>& gOpen = *new std::vector<std::shared_ptr<TcpEndpoint>>;
std::shared_ptr<Runtime> gTcpRuntime;
int gTcpUsers = 0;

// Tries every resolved address in turn within one time limit; an open socket or none. Runs on
// the caller's thread: the socket has no asynchronous operation yet, so it may be used here.
std::optional<tcp::socket> Connect(Runtime& runtime, const char* host, int port) {
    if (host == nullptr || port <= 0 || port > 65535) {
        return std::nullopt;
    }
    boost::system::error_code ec;
    tcp::resolver resolver(runtime.Io());
    const auto results =
        resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + kConnectTimeout;
    for (const auto& entry : results) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        tcp::socket socket(runtime.Io());
        socket.open(entry.endpoint().protocol(), ec);
        if (ec) {
            continue;
        }
        socket.non_blocking(true, ec);
        // Not socket.connect: Asio's synchronous connect waits for the handshake without a limit.
        if (::connect(socket.native_handle(), entry.endpoint().data(),
                      static_cast<socklen_t>(entry.endpoint().size())) == 0) {
            ec.clear();
        } else {
            ec.assign(errno, boost::system::system_category());
        }
        if (ec == asio::error::would_block || ec == asio::error::in_progress) {
            pollfd p{socket.native_handle(), POLLOUT, 0};
            int error = ETIMEDOUT;
            if (::poll(&p, 1, static_cast<int>(left.count())) == 1) {
                socklen_t length = sizeof error;
                ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length);
            }
            ec.assign(error, boost::system::system_category());
        }
        if (!ec) {
            return socket;
        }
    }
    return std::nullopt;
}

}  // namespace

struct zel_tcp_endpoint {
    std::shared_ptr<TcpEndpoint> endpoint;
};

void tcp_startup() {
    std::lock_guard lock(gTcpMutex);
    if (gTcpUsers++ == 0) {
        gTcpRuntime = AcquireRuntime();
    }
}

void tcp_shutdown() {
    std::vector<std::shared_ptr<TcpEndpoint>> open;
    std::shared_ptr<Runtime> release;
    {
        std::lock_guard lock(gTcpMutex);
        if (gTcpUsers == 0 || --gTcpUsers > 0) {
            return;
        }
        open = gOpen;
        release = std::move(gTcpRuntime);
    }
    for (auto& e : open) {
        e->End();
    }
}

zel_tcp_endpoint* tcp_connect_endpoint(const char* host, int port, zel_tcp_receive_callback cb,
                                       void* user) {
    if (cb == nullptr) {
        return nullptr;
    }
    auto runtime = AcquireRuntime();
    auto socket = Connect(*runtime, host, port);
    if (!socket) {
        return nullptr;
    }
    auto endpoint = std::make_shared<TcpEndpoint>(runtime, std::move(*socket), cb, user);
    {
        std::lock_guard lock(gTcpMutex);
        gOpen.push_back(endpoint);
    }
    endpoint->Start();
    return new zel_tcp_endpoint{std::move(endpoint)};
}

int tcp_write_data(zel_tcp_endpoint* handle, const char* data, int length, int) {
    if (handle == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    return handle->endpoint->Write(data, static_cast<size_t>(length));
}

void tcp_close_endpoint(zel_tcp_endpoint* handle) {
    if (handle == nullptr) {
        return;
    }
    handle->endpoint->CloseByUser();
    {
        std::lock_guard lock(gTcpMutex);
        std::erase(gOpen, handle->endpoint);
    }
    delete handle;
}

void tcp_set_endpoint_timeout(zel_tcp_endpoint* handle, int milliseconds) {
    if (handle != nullptr) {
        handle->endpoint->SetIdle(milliseconds);
    }
}
