#pragma once
// Finds a TCP socket of this process by its ports and reads its options, for tests of what the
// helper's own code sets on the sockets it dials and accepts.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>

namespace zelnet_test {

// Whether small writes on `fd` go out at once (TCP_NODELAY); nothing when `fd` is no TCP socket.
inline std::optional<bool> SendsAtOnce(int fd) {
    int value = 0;
    socklen_t size = sizeof value;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0) {
        return std::nullopt;
    }
    return value != 0;
}

// The descriptor of this process's connected IPv4 TCP socket whose local port is `local` and
// whose peer's port is `peer` (0: any); -1 when there is none.
inline int FindTcpSocket(uint16_t local, uint16_t peer) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(folder)) {
            continue;
        }
        sockaddr_in own{};
        sockaddr_in other{};
        socklen_t ownSize = sizeof own;
        socklen_t otherSize = sizeof other;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
            own.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&other), &otherSize) != 0) {
            continue;
        }
        if ((local == 0 || ntohs(own.sin_port) == local) &&
            (peer == 0 || ntohs(other.sin_port) == peer)) {
            found = fd;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace zelnet_test
