#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

// The operating system's version as the document migration records it.
struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};

// The running kernel's release, read with uname().
OsVersion GetOsVersion();

// "6.1.0-13-amd64" -> {6, 1, 0}. Parts that are missing or not numbers stay 0; numbers too large
// for 32 bits are clamped.
OsVersion ParseKernelRelease(std::string_view release);

}  // namespace zel
