#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelnet::link {

// Both the link and the join connections open with a four-byte preamble and then carry frames
// with a little-endian 32-bit length in front.
inline constexpr size_t kPreambleBytes = 4;

inline std::string LengthPrefixed(const std::string& frame) {
    std::string out;
    out.reserve(4 + frame.size());
    const auto length = static_cast<uint32_t>(frame.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    }
    out += frame;
    return out;
}

}  // namespace zelnet::link
