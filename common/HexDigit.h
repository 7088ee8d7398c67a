#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The value of one hexadecimal digit (either case), or -1 when `c` is none.
constexpr int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `size` bytes as lower-case hexadecimal digits, two a byte: the one form tokens, secrets and
// keys take as text.
inline std::string HexLower(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}
inline std::string HexLower(std::string_view bytes) { return HexLower(bytes.data(), bytes.size()); }

// Sixteen bytes in network order (as the wire carries them) in the 36-character lower-case UUID
// text form, 8-4-4-4-12.
inline std::string UuidBytesText(const std::uint8_t* bytes) {
    return HexLower(bytes, 4) + '-' + HexLower(bytes + 4, 2) + '-' + HexLower(bytes + 6, 2) + '-' +
           HexLower(bytes + 8, 2) + '-' + HexLower(bytes + 10, 6);
}

}  // namespace common
