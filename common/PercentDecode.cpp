/*
 * Decodes in one left-to-right pass and never rereads its output, so "%2541" gives "%41".
 */
#include "common/PercentDecode.h"

#include "common/HexDigit.h"

namespace common {

std::optional<std::string> PercentDecode(std::string_view text, const PercentRules& rules) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && rules.plusIsSpace) {
            result.push_back(' ');
            continue;
        }
        if (c != '%') {
            result.push_back(c);
            continue;
        }
        // Fewer than three characters left makes a bad escape, which also keeps the reads in
        // range.
        const int high = text.size() - i >= 3 ? HexDigitValue(text[i + 1]) : -1;
        const int low = text.size() - i >= 3 ? HexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            if (!rules.keepBadEscapes) {
                return std::nullopt;
            }
            // Only the '%' is consumed, so "%%41" gives "%A".
            result.push_back(c);
            continue;
        }
        // "%4a" gives 4 * 16 + 10 = 74, 'J'.
        const int byte = (high << 4) | low;
        if (byte == 0 && rules.keepNul) {
            result.push_back(c);
            continue;
        }
        result.push_back(static_cast<char>(byte));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return result;
}

}  // namespace common
