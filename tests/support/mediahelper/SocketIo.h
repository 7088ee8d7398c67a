#pragma once

// The helper's side of the media pipe in tests: a listening socket at the pipe's path, and whole
// reads and writes on a connection.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace media::testing {

inline bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

inline bool ReadAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A socket listening at `path` (an old one there is removed first); throws when it cannot.
inline int ListenOnPipe(const std::string& path) {
    ::unlink(path.c_str());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listening, 8) != 0) {
        if (listening >= 0)
            ::close(listening);
        throw std::runtime_error("cannot listen on " + path);
    }
    return listening;
}

}  // namespace media::testing
