#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zel_test {

// A one-thread HTTP/1.0 server on 127.0.0.1 for feed tests: answers each GET from a table of
// paths, closing the connection after every answer.
class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string location;  // sent as Location when not empty
        // Waited before answering (cut short when the server stops): a fetch that lands late.
        std::chrono::milliseconds delay{0};
    };

    LocalHttpServer();
    ~LocalHttpServer();

    void Set(const std::string& path, Reply reply);
    std::string Url(const std::string& path) const;
    int Requests(const std::string& path) const;
    // The head (request line and headers) of the last request of `path`; empty for none.
    std::string LastRequest(const std::string& path) const;

private:
    void Serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> requests_;
    std::map<std::string, std::string> lastRequests_;
    std::thread thread_;
};

}  // namespace zel_test
