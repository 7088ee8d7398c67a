#include "common/Utf8.h"

#include <cstdint>

namespace common {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) noexcept {
    return c >= low && c <= high;
}

// Reads one well-formed code point at `cursor` and moves past it; false, with the cursor left
// somewhere inside the offending sequence, for anything else. Unlike the lenient reader of
// TextUtils.h, this is the judge of what counts as UTF-8.
bool ReadWellFormed(const char*& cursor, const char* end) noexcept {
    const auto lead = static_cast<unsigned char>(*cursor);
    if (lead < 0x80) {
        ++cursor;
        return true;
    }
    // Ranges of the second byte follow the well-formed table of the Unicode standard: they are
    // what rules out overlong forms, surrogates and values above U+10FFFF.
    int trailing = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (InRange(lead, 0xC2, 0xDF)) {
        trailing = 1;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        trailing = 2;
        if (lead == 0xE0) {
            secondLow = 0xA0;
        } else if (lead == 0xED) {
            secondHigh = 0x9F;
        }
    } else if (InRange(lead, 0xF0, 0xF4)) {
        trailing = 3;
        if (lead == 0xF0) {
            secondLow = 0x90;
        } else if (lead == 0xF4) {
            secondHigh = 0x8F;
        }
    } else {
        return false;  // stray continuation byte, C0, C1 or F5-FF
    }
    ++cursor;
    for (int i = 0; i < trailing; ++i) {
        if (cursor >= end) {
            return false;
        }
        const auto c = static_cast<unsigned char>(*cursor);
        if (!InRange(c, i == 0 ? secondLow : 0x80, i == 0 ? secondHigh : 0xBF)) {
            return false;
        }
        ++cursor;
    }
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) noexcept {
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    while (cursor < end) {
        if (!ReadWellFormed(cursor, end)) {
            return false;
        }
    }
    return true;
}

std::string ToValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const char* cursor = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    while (cursor < end) {
        const char* const start = cursor;
        if (ReadWellFormed(cursor, end)) {
            out.append(start, cursor);
            continue;
        }
        out += "\xEF\xBF\xBD";
        // One replacement per maximal invalid prefix: the byte that failed and the continuation
        // bytes that cannot start a sequence of their own.
        cursor = start + 1;
        while (cursor < end && (static_cast<unsigned char>(*cursor) & 0xC0) == 0x80) {
            ++cursor;
        }
    }
    return out;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace common
