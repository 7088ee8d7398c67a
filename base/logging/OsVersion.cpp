/*
 * Reads the kernel release with uname() and parses its leading dotted numbers; a failed call gives
 * all zeros.
 */
#include "base/logging/OsVersion.h"

#include <sys/utsname.h>

#include <limits>

namespace zel {

OsVersion ParseKernelRelease(std::string_view release) {
    uint32_t parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int index = 0; index < 3; ++index) {
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') {
            break;
        }
        uint64_t value = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            value = value * 10 + static_cast<uint64_t>(release[pos] - '0');
            // Clamping after every digit keeps the next value * 10 + 9 far below the 64-bit limit,
            // however many digits follow.
            if (value > std::numeric_limits<uint32_t>::max()) {
                value = std::numeric_limits<uint32_t>::max();
            }
            ++pos;
        }
        parts[index] = static_cast<uint32_t>(value);
        // Only a dot leads on to the next part: "5.10-rc1" stops at the dash and gives {5, 10, 0}.
        if (pos >= release.size() || release[pos] != '.') {
            break;
        }
        ++pos;
    }
    return OsVersion{parts[0], parts[1], parts[2]};
}

OsVersion GetOsVersion() {
    utsname name{};
    if (uname(&name) != 0) {
        return {};
    }
    return ParseKernelRelease(name.release);
}

}  // namespace zel
