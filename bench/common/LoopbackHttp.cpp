/*
 * Dial opens a blocking socket, KeepAliveGet can run repeated requests over it, and PercentileMs
 * condenses the collected timings. Closing a connected socket is left to the caller, also after a
 * failed request.
 */
#include "bench/common/LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zel::bench {

int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // With this limit a silent server makes read fail, so KeepAliveGet returns false instead of
    // hanging.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool KeepAliveGet(int fd, const std::string& request, std::string& buffer) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    // Clearing keeps one answer's bytes out of the next when the caller reuses the buffer.
    buffer.clear();
    char chunk[65536];
    size_t headerEnd = std::string::npos;
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            headerEnd = buffer.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const size_t at = buffer.find("Content-Length: ");
                if (at == std::string::npos || at > headerEnd) {
                    return false;
                }
                // 4 skips the blank line and 16 the header name: headers ending at 60 with length
                // 100 give 164.
                total = headerEnd + 4 + std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
            }
        }
        if (headerEnd != std::string::npos && buffer.size() >= total) {
            // The status code follows the nine characters of "HTTP/1.1 ".
            return buffer.size() >= 12 && buffer.compare(9, 3, "200") == 0;
        }
    }
}

double PercentileMs(std::vector<int64_t>& samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    // For 200 samples, 0.99 picks index 198; 1.0 would give 200 and is capped at 199.
    const size_t k =
        std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(k), samples.end());
    return static_cast<double>(samples[k]) / 1e6;
}

}  // namespace zel::bench
