/*
 * Accepts helper connections on a Unix socket and passes on the descriptors whose peer runs under
 * our user id. Open makes the folder, binds the socket, writes the token file and posts the first
 * accept; from then on each completed accept arms the next one on the I/O thread. The acceptor's
 * handlers, onPeer_ and closedOnIo_ belong to that thread, so Close carries its shutdown there and
 * waits before it deletes the files.
 */
#include "platform/ipc/LinkListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <vector>

namespace zel::ipc {
namespace {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

bool WriteTokenFile(const std::string& path, const std::string& tokenHex) {
    // O_EXCL refuses a file that already exists, and the mode is given at creation, so there is no
    // moment at which others could open the token file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string line = tokenHex + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

bool SameUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // The kernel recorded these credentials when the peer connected, so they do not depend on what
    // the peer sends.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == geteuid();
}

class AsioListener final : public LinkListener, public std::enable_shared_from_this<AsioListener> {
public:
    AsioListener(std::shared_ptr<Runtime> runtime, std::string folder,
                 std::function<void(int)> onPeer)
        : runtime_(std::move(runtime)),
          acceptor_(runtime_->Io()),
          folder_(std::move(folder)),
          socketPath_(folder_ + "/hub.sock"),
          tokenPath_(folder_ + "/token"),
          onPeer_(std::move(onPeer)) {}

    // Each step runs only while ec is clear. Listening comes after chmod: a bound socket refuses
    // connections until it listens, so nobody can connect before the mode is set.
    bool Bind(const std::string& tokenHex) {
        boost::system::error_code ec;
        acceptor_.open(Protocol(), ec);
        if (!ec) {
            acceptor_.bind(Protocol::endpoint(socketPath_), ec);
        }
        // The folder admits only us already; the socket's own mode is a second fence.
        if (!ec && ::chmod(socketPath_.c_str(), 0600) != 0) {
            ec = asio::error::access_denied;
        }
        if (!ec) {
            acceptor_.listen(4, ec);
        }
        return !ec && WriteTokenFile(tokenPath_, tokenHex);
    }

    void Start() {
        // Kept out of the constructor because shared_from_this needs an owning shared_ptr to exist
        // first.
        asio::post(runtime_->Io(), [self = shared_from_this()] { self->Accept(); });
    }

    const std::string& SocketPath() const override { return socketPath_; }

    void Close() override {
        // Teardown runs once; the handle's destructor calls Close again after an explicit Close
        // and stops here.
        if (closed_.exchange(true)) {
            return;
        }
        // On the I/O thread a posted task could not run until this call returned, so waiting for
        // it would hang.
        if (runtime_->OnIoThread()) {
            CloseOnIo();
        } else {
            // Waits for the I/O thread, so that no accept completes into onPeer afterwards.
            std::promise<void> done;
            // Capturing the local promise by reference is fine because this frame stays until the
            // task has set it.
            asio::post(runtime_->Io(), [self = shared_from_this(), &done] {
                self->CloseOnIo();
                done.set_value();
            });
            done.get_future().wait();
        }
        ::unlink(socketPath_.c_str());
        ::unlink(tokenPath_.c_str());
        ::rmdir(folder_.c_str());
    }

private:
    void Accept() {
        if (closedOnIo_) {
            return;
        }
        acceptor_.async_accept(
            [self = shared_from_this()](boost::system::error_code ec, Protocol::socket peer) {
                // An accept that completed before the close may still have its handler queued;
                // this check keeps it from calling the emptied onPeer_.
                if (self->closedOnIo_) {
                    return;
                }
                if (!ec) {
                    // After release the Asio socket no longer closes the descriptor, so it must go
                    // either to onPeer_ or to close.
                    const int fd = peer.release();
                    if (SameUser(fd)) {
                        self->onPeer_(fd);
                    } else {
                        ::close(fd);
                    }
                }
                self->Accept();
            });
    }

    void CloseOnIo() {
        closedOnIo_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        onPeer_ = nullptr;
    }

    std::shared_ptr<Runtime> runtime_;
    Protocol::acceptor acceptor_;
    std::string folder_;
    std::string socketPath_;
    std::string tokenPath_;
    std::function<void(int)> onPeer_;  // I/O thread
    bool closedOnIo_ = false;          // I/O thread
    std::atomic<bool> closed_{false};
};

// Owns the listener for its user; the I/O handlers keep the shared part alive until they end.
class ListenerHandle final : public LinkListener {
public:
    explicit ListenerHandle(std::shared_ptr<AsioListener> listener)
        : listener_(std::move(listener)) {}
    // A pending accept holds its own reference to the listener, so merely dropping listener_ would
    // leave it accepting.
    ~ListenerHandle() override { listener_->Close(); }
    const std::string& SocketPath() const override { return listener_->SocketPath(); }
    void Close() override { listener_->Close(); }

private:
    std::shared_ptr<AsioListener> listener_;
};

}  // namespace

std::unique_ptr<LinkListener> LinkListener::Open(std::shared_ptr<Runtime> runtime,
                                                 const std::string& baseFolder,
                                                 const std::string& tokenHex,
                                                 std::function<void(int)> onPeer) {
    std::string pattern = baseFolder + "/zelipc-XXXXXX";
    // mkdtemp replaces the X's in place and needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {  // 0700
        return nullptr;
    }
    const std::string folder(buffer.data());
    // sizeof counts the terminator, so "/hub.sock" takes 10 bytes. With Linux's 108-byte sun_path
    // the folder may have up to 98 characters.
    if (folder.size() + sizeof "/hub.sock" > sizeof(sockaddr_un::sun_path)) {
        ::rmdir(folder.c_str());
        return nullptr;
    }
    auto listener = std::make_shared<AsioListener>(std::move(runtime), folder, std::move(onPeer));
    // Bind may have failed after creating some of the files. Close ignores the results of its
    // removals, so it cleans up from whichever step was reached.
    if (!listener->Bind(tokenHex)) {
        listener->Close();
        return nullptr;
    }
    listener->Start();
    return std::make_unique<ListenerHandle>(std::move(listener));
}

}  // namespace zel::ipc
