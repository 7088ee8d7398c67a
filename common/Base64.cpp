/*
 * Converts between bytes and Base64 text. The decoder collects six bits per character and emits a
 * byte whenever eight are waiting, with the rules deciding what happens to other characters; the
 * encoder takes three bytes at a time and pads the tail.
 */
#include "common/Base64.h"

#include <cstdint>

namespace common {
namespace {

// Returns 0 to 63, or -1 for anything else, '=' included, which leaves padding to the caller.
int Base64Value(unsigned char c, bool acceptUrlSafe) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || (acceptUrlSafe && c == '-'))
        return 62;
    if (c == '/' || (acceptUrlSafe && c == '_'))
        return 63;
    return -1;
}

bool IsSkippedWhitespace(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text, const Base64Rules& rules) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    bool padding = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (rules.skipWhitespace && IsSkippedWhitespace(c)) {
            continue;
        }
        // After the first '=' every character counts as invalid, so in the default mode "QQ=="
        // passes and "QQ=A" fails.
        const int value = padding ? -1 : Base64Value(c, rules.acceptUrlSafe);
        if (value < 0) {
            if (rules.stopAtInvalid) {
                break;
            }
            if (c == '=') {
                padding = true;
                continue;
            }
            return std::nullopt;
        }
        // Old bits may shift out at the top, as only the lowest `count` matter. For "QQ", 16 and
        // 16 make 1040 with count 12; shifting right by 4 yields 65, 'A', and four bits are left
        // over.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over their
        // neighbours.
        const std::uint32_t v =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: a lone 'A' becomes "QQ==".
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace common
