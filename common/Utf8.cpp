#include "common/Utf8.h"

#include "common/TextUtils.h"

namespace common {

bool IsValidUtf8(std::string_view text) noexcept {
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    while (cursor < end) {
        if (static_cast<unsigned char>(*cursor) < 0x80) {
            ++cursor;
            continue;
        }
        if (!DecodeUtf8CodePoint(cursor, end).ok) {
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
        if (DecodeUtf8CodePoint(cursor, end).ok) {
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
