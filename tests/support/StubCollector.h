// A usage-analytics collector on loopback for tests that follow events to their upload.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel::testing {

// A usage-analytics collector on loopback: keeps every POST (request line, headers and body) and
// answers each with the status `answer` gives for its body.
class StubCollector {
public:
    // `answer` runs on the serving thread, one request at a time, so whatever it shares with the
    // test needs its own locking.
    explicit StubCollector(std::function<int(const std::string& body)> answer)
        : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at 0, so the kernel picks a free one and collectors running side by
        // side do not collide; getsockname reads back which it was.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    // On Linux shutdown makes a blocked accept4 fail, which ends Serve; closing the descriptor
    // alone would not wake it, and join would go on waiting.
    ~StubCollector() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    struct Request {
        std::string head;  // request line and headers
        std::string body;
    };
    // Returns a copy, since the serving thread may append while the caller reads.
    std::vector<Request> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            // Each recv waits at most 10 s, so a silent client cannot hold the only serving
            // thread, and with it the destructor's join, for good.
            timeval timeout{10, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            std::string request;
            size_t bodyStart = std::string::npos;
            size_t contentLength = 0;
            char buffer[8192];
            // The total is known only once the blank line is found: with 120 bytes of head and a
            // Content-Length of 30, reading stops at 150.
            while (bodyStart == std::string::npos || request.size() < bodyStart + contentLength) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
                if (bodyStart == std::string::npos) {
                    const size_t end = request.find("\r\n\r\n");
                    if (end != std::string::npos) {
                        bodyStart = end + 4;
                        // Without the header `at` is npos, which is not below `end`, so the length
                        // is 0; a match inside the body is ignored the same way. 16 is the length
                        // of the searched text.
                        const size_t at = request.find("Content-Length: ");
                        contentLength = at < end ? std::stoul(request.substr(at + 16)) : 0;
                    }
                }
            }
            Request kept;
            if (bodyStart != std::string::npos) {
                kept.head = request.substr(0, bodyStart);
                kept.body = request.substr(bodyStart);
            }
            const int status = answer_(kept.body);
            {
                // Stored before the reply goes out, so a client that has its answer finds its
                // request in Requests(). answer_ ran outside the lock, so it may call Requests()
                // itself.
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(kept));
            }
            const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                       " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::function<int(const std::string&)> answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace zel::testing
