/*
 * Serves canned replies over a loopback socket from one background thread, so that tests can fetch
 * real URLs without a network. Set fills the reply table; the thread looks up each requested path
 * in it, counts the request and keeps its head for the test to read. One mutex guards these tables
 * between the two sides. Requests are answered one after another, so a delayed reply also holds up
 * those behind it.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace zel_test {

LocalHttpServer::LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    // The address asked for port 0, which lets the system pick a free one; it is read back here
    // for Url.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    // The thread is joined before the listener is closed, so it never polls a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void LocalHttpServer::Set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::string LocalHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LocalHttpServer::Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

std::string LocalHttpServer::LastRequest(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = lastRequests_.find(path);
    return it == lastRequests_.end() ? std::string() : it->second;
}

void LocalHttpServer::Serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout brings the loop back to the stop flag even when no client connects.
        if (::poll(&waiting, 1, 5) <= 0) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::string request;
        char buffer[4096];
        // The head may arrive in pieces, so reading goes on until its blank line, a closed
        // connection or a second of silence.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 1000) <= 0) {
                break;
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // In "GET /feed HTTP/1.0" the path starts at 4 and the next space is at 9, which gives the
        // five characters "/feed".
        const std::size_t pathStart = request.find(' ') + 1;
        const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
        Reply reply{404, "not here", ""};
        {
            // The lock is released before the delay, so a test can call Set or Requests while a
            // reply is held back.
            std::lock_guard lock(mutex_);
            ++requests_[path];
            lastRequests_[path] = request.substr(0, request.find("\r\n\r\n"));
            if (auto it = replies_.find(path); it != replies_.end()) {
                reply = it->second;
            }
        }
        for (auto until = std::chrono::steady_clock::now() + reply.delay;
             !stopping_ && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string answer = "HTTP/1.0 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                             std::to_string(reply.body.size()) + "\r\n";
        if (!reply.location.empty()) {
            answer += "Location: " + reply.location + "\r\n";
        }
        answer += "Connection: close\r\n\r\n" + reply.body;
        std::string_view rest = answer;
        while (!rest.empty()) {
            // send may take only part of the answer. MSG_NOSIGNAL turns a client that hung up into
            // an error here instead of a SIGPIPE that would end the test process.
            const ssize_t sent = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        ::close(client);
    }
}

}  // namespace zel_test
