// TCP endpoints: a synchronous connect on the caller's thread, then reads on the I/O thread and
// callbacks on the endpoint's own strand. Exactly one zero-length callback ends an endpoint
// (end of stream, an error, the idle timeout or tcp_shutdown), and none runs after
// tcp_close_endpoint has returned.

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/IpcRuntime.h"
#include "platform/ipc/ZelIpc.h"

using namespace zel::ipc;

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kDefaultIdleMs = 30000;

class TcpEndpoint final : public IoObject, public std::enable_shared_from_this<TcpEndpoint> {
public:
    TcpEndpoint(int fd, std::shared_ptr<Runtime> runtime, zel_tcp_receive_callback cb, void* user)
        : fd_(fd), runtime_(std::move(runtime)), cb_(cb), user_(user),
          strand_(runtime_->pool.MakeStrand()) {}
    ~TcpEndpoint() override { close(fd_); }

    int Fd() const override { return fd_; }
    bool WantsWrite() override {
        std::lock_guard lock(mutex_);
        return outOffset_ < out_.size();
    }
    void OnReadable() override {
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            End();
            return;
        }
        lastActivity_ = Clock::now();
        auto bytes = std::make_shared<std::string>(buffer, static_cast<size_t>(n));
        auto self = shared_from_this();
        strand_->Post([self, bytes] {
            if (!self->flight_.Enter()) {
                return;
            }
            self->cb_(self->user_, bytes->data(), bytes->size(), 0);
            self->flight_.Leave();
        });
    }
    void OnWritable() override {
        std::lock_guard lock(mutex_);
        while (outOffset_ < out_.size()) {
            const ssize_t n = send(fd_, out_.data() + outOffset_, out_.size() - outOffset_,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    out_.clear();
                    outOffset_ = 0;
                }
                break;
            }
            outOffset_ += static_cast<size_t>(n);
            lastActivity_ = Clock::now();
        }
        if (outOffset_ >= out_.size()) {
            out_.clear();
            outOffset_ = 0;
        }
    }
    void OnError() override { End(); }
    void OnTick(Clock::time_point now) override {
        if (now - lastActivity_ >= std::chrono::milliseconds(idleMs_.load())) {
            End();
        }
    }
    bool Done() override { return done_.load(); }

    int Write(const char* data, size_t length) {
        if (done_ || userClosed_) {
            return -1;
        }
        {
            std::lock_guard lock(mutex_);
            out_.append(data, length);
        }
        runtime_->io.Wake();
        return static_cast<int>(length);
    }

    // The final zero-length callback, once.
    void End() {
        if (ended_.exchange(true)) {
            return;
        }
        done_ = true;
        auto self = shared_from_this();
        strand_->Post([self] {
            if (!self->flight_.Enter()) {
                return;
            }
            self->cb_(self->user_, nullptr, 0, 0);
            self->flight_.Leave();
        });
        runtime_->io.Wake();
    }

    void CloseByUser() {
        userClosed_ = true;
        ended_ = true;
        done_ = true;
        flight_.CloseAndWait();
        strand_->Clear();
        runtime_->io.Wake();
    }

    void SetIdle(int ms) { idleMs_ = std::max(ms, 1); }

private:
    int fd_;
    std::shared_ptr<Runtime> runtime_;
    zel_tcp_receive_callback cb_;
    void* user_;
    std::shared_ptr<Strand> strand_;
    InFlight flight_;
    std::mutex mutex_;
    std::string out_;
    size_t outOffset_ = 0;
    std::atomic<int> idleMs_{kDefaultIdleMs};
    Clock::time_point lastActivity_ = Clock::now();  // I/O thread only after construction
    std::atomic<bool> ended_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> userClosed_{false};
};

std::mutex gTcpMutex;
std::vector<std::shared_ptr<TcpEndpoint>> gOpen;
std::shared_ptr<Runtime> gTcpRuntime;
int gTcpUsers = 0;

int ConnectWithTimeout(const char* host, int port) {
    if (host == nullptr || port <= 0 || port > 65535) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &list) != 0) {
        return -1;
    }
    int result = -1;
    for (addrinfo* ai = list; ai != nullptr && result < 0; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kConnectTimeoutMs) == 1) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                rc = error == 0 ? 0 : -1;
            }
        }
        if (rc == 0) {
            result = fd;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(list);
    return result;
}

}  // namespace

struct zel_tcp_endpoint {
    std::shared_ptr<TcpEndpoint> endpoint;
    std::shared_ptr<Runtime> runtime;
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
    const int fd = ConnectWithTimeout(host, port);
    if (fd < 0) {
        return nullptr;
    }
    auto runtime = AcquireRuntime();
    auto endpoint = std::make_shared<TcpEndpoint>(fd, runtime, cb, user);
    {
        std::lock_guard lock(gTcpMutex);
        gOpen.push_back(endpoint);
    }
    runtime->io.Add(endpoint);
    return new zel_tcp_endpoint{std::move(endpoint), std::move(runtime)};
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
