/*
 * A listening socket is bound to a port the kernel picks, and a thread takes connections one at a
 * time: it reads up to the blank line that ends the headers, notes the path and a Cookie header if
 * there is one, answers with the stored page and closes. Tests read copies of those notes under
 * one mutex; the connection count and the stop flag are atomics. The destructor raises the flag,
 * joins the thread and only then closes the listening socket.
 */
#pragma once

// A loopback HTTP server for web page tests: one fixed page (red unless given), the Cookie
// headers it was sent, the paths asked for and the connections it took.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::webview::test {

// Serves one fixed page on a loopback address (127.0.0.1 unless given) and remembers the Cookie
// headers it was sent and the paths it was asked for.
class LoopbackServer {
public:
    explicit LoopbackServer(
        std::string body = "<html><body style='margin:0;background:rgb(255,0,0)'></body></html>",
        const char* loopbackAddress = "127.0.0.1")
        : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays zero, so the kernel picks a free one and getsockname reads it back below.
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, loopbackAddress, &address.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when the port is known and the members the thread uses are constructed.
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    std::vector<std::string> Cookies() {
        std::lock_guard lock(mutex_);
        return cookies_;
    }
    std::vector<std::string> Paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    int Connections() const { return connections_.load(); }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets an idle thread notice stop_; waiting in accept instead would
            // block the destructor's join.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            // Counted before reading, so a client that connects and sends nothing still shows.
            ++connections_;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 1000) <= 0)
                    break;
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            if (const size_t space = request.find(' '); space != std::string::npos) {
                std::lock_guard lock(mutex_);
                // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give
                // "/x".
                paths_.push_back(
                    request.substr(space + 1, request.find(' ', space + 1) - space - 1));
            }
            const size_t cookie = request.find("\r\nCookie: ");
            if (cookie != std::string::npos) {
                std::lock_guard lock(mutex_);
                // "\r\nCookie: " is 10 characters long. The search for the line end starts at
                // cookie + 2 to step over the line break that the match itself begins with.
                cookies_.push_back(
                    request.substr(cookie + 10, request.find("\r\n", cookie + 2) - cookie - 10));
            }
            const std::string& body = body_;
            const std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            (void)!::write(client, response.data(), response.size());
            ::close(client);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> cookies_;
    std::vector<std::string> paths_;
    std::string body_;
};

}  // namespace zel::webview::test
