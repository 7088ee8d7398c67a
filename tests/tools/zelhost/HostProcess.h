// What the tests that start zelhost as a process share: its log read back, one HTTP request to
// its helper, a picture asked as a client asks it, and the port the helper took for port 0,
// polled from the log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace zelhost::testing {

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole answer to one request on its own connection; empty when nothing answered.
inline std::string AskHttp(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// The status and the body of one API request with a JSON body; status 0 when nothing answered.
inline std::pair<int, std::string> AskApi(uint16_t port, const std::string& method,
                                          const std::string& path, const std::string& body = "") {
    const std::string answer =
        AskHttp(port, method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    const size_t at = answer.find("\r\n\r\n");
    return {answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0,
            at == std::string::npos ? std::string() : answer.substr(at + 4)};
}

// The status an answer carries: a whole HTTP answer's, or a parsed answer's.
inline int Status(const std::string& answer) {
    return answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}
template <typename Answer>
int Status(const Answer& answer) {
    return answer.status;
}

// How many times `log` says `text`.
inline size_t CountIn(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// `ask` (which answers the HTTP status first) asked again, for up to a minute, while it answers
// 503 and zelhost's log at `log` meanwhile gained a refusal a client is meant to ask again after:
// its picture tool still starting (a fresh tool on a loaded machine may take longer to set up
// than a request waits for it), or pictures paused after a long run of them back to back. A 500
// whose picture the tool did not finish in time is asked again too, twice at most: a machine
// loaded by other tests can slow one picture past its limit, and the next tool draws it.
template <typename Ask>
auto AskPastPictureRefusals(const std::filesystem::path& log, Ask ask) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto refusals = [&log] {
        const std::string text = ReadText(log);
        return CountIn(text, "a later picture will find it") +
               CountIn(text, "too many pictures at once");
    };
    const auto late = [&log] { return CountIn(ReadText(log), "drew nothing within"); };
    int lateLeft = 2;
    for (;;) {
        const size_t before = refusals();
        const size_t lateBefore = late();
        auto answer = ask();
        const bool refused = Status(answer) == 503 && refusals() != before;
        const bool tooLate = Status(answer) == 500 && late() != lateBefore && lateLeft-- > 0;
        if ((!refused && !tooLate) || std::chrono::steady_clock::now() > until) {
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The port zelhost's helper listens on, once the log at `log` says so and also holds `also`
// (when not empty); 0 when that did not happen within `limit`. Another process: only polled.
inline uint16_t WaitForApiPort(const std::filesystem::path& log, std::chrono::seconds limit,
                               const std::string& also = "") {
    const std::string mark = "listening on 127.0.0.1 port ";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadText(log);
        const size_t at = text.find(mark);
        if (at != std::string::npos && (also.empty() || text.find(also) != std::string::npos)) {
            return static_cast<uint16_t>(std::atoi(text.c_str() + at + mark.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Stops a zelhost the test started if the test left before stopping it itself (a failed
// ASSERT returns early): asked to end, then killed after ten seconds. A left-over host would go
// on drawing and load the machine for every test after it. One already reaped is left alone.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) {
            return;
        }
        kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    pid_t pid_;
};

}  // namespace zelhost::testing
