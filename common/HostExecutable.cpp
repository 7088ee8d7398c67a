#include "common/HostExecutable.h"

#include <unistd.h>

#include <vector>

namespace common {
namespace {

// Paths longer than this are not worth following; PATH_MAX is 4096 on Linux.
constexpr std::size_t kMaxPathBytes = 64 * 1024;

std::string ReadOwnExecutablePath() {
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        // readlink fills the buffer silently when the path is longer; try again with more room.
        if (buffer.size() >= kMaxPathBytes) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string GetHostExecutablePath() {
    const std::string own = ReadOwnExecutablePath();
    const std::size_t slash = own.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return own.substr(0, slash + 1) + kHostExecutableName;
}

}  // namespace common
