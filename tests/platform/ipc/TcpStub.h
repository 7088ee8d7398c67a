/*
 * Plays one end of a TCP conversation for tests: the constructor opens a listening socket on
 * loopback and learns its port, then a background thread accepts clients one after another, reads
 * a request and sends the scripted pieces. The test thread and that thread share the listener and
 * the stored last request without a lock, so call Join before LastRequest. The destructor unblocks
 * a waiting accept and then joins.
 */
#pragma once

// A loopback server for one connection at a time that answers with a script of pieces, each
// sent after its own pause, then closes (or stays open).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zel::ipc::test {

class TcpStub {
public:
    struct Piece {
        std::string bytes;
        // Milliseconds to sleep before this piece is sent, counted from the end of the previous
        // send.
        int pauseMs = 0;
    };

    TcpStub() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still zero, so the kernel picks a free one; getsockname below reads
        // it back for Port().
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 64);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~TcpStub() {
        // On Linux this wakes a thread blocked in accept, which then returns an error and ends the
        // thread. A thread still reading from a client ends only when that client closes or sends
        // what is awaited, so close clients first.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int Port() const { return port_; }

    // Serves `connections` connections: reads the request (until `requestEnd` is seen), then
    // plays the pieces, then closes unless `keepOpen`.
    void Serve(std::vector<Piece> pieces, bool keepOpen = false, int connections = 1,
               std::string requestEnd = "\r\n\r\n") {
        // The script is captured by value because the thread outlives this call. Call Join before
        // serving again: assigning to a thread that is still joinable terminates the program.
        thread_ = std::thread([this, pieces, keepOpen, connections, requestEnd] {
            for (int i = 0; i < connections; ++i) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) {
                    return;
                }
                std::string request;
                char buffer[4096];
                // Searches everything received so far, so an end marker split across two reads is
                // still found. If the client closes early the loop stops and the pieces are sent
                // anyway.
                while (request.find(requestEnd) == std::string::npos) {
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n <= 0) {
                        break;
                    }
                    request.append(buffer, n);
                }
                lastRequest_ = request;
                for (const auto& p : pieces) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMs));
                    // MSG_NOSIGNAL turns a write to a closed client into an error instead of a
                    // SIGPIPE that would kill the test process.
                    [[maybe_unused]] auto w = send(fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
                }
                if (keepOpen) {
                    // Discards input until the client closes; meanwhile no further connection is
                    // accepted.
                    while (read(fd, buffer, sizeof buffer) > 0) {
                    }
                }
                close(fd);
            }
        });
    }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::string LastRequest() const { return lastRequest_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string lastRequest_;
};

}  // namespace zel::ipc::test
