#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates, values above U+10FFFF,
// stray continuation bytes or sequences cut short. Stricter than DecodeUtf8CodePoint, which
// reads what it can of such text.
bool IsValidUtf8(std::string_view text) noexcept;

// `bytes` with every malformed stretch replaced by one U+FFFD: the byte that cannot start or
// continue a sequence and the continuation bytes right after it. Well-formed text is returned
// unchanged.
std::string ToValidUtf8(std::string_view bytes);

// The length of the longest prefix of `text` at most `limit` bytes long that does not end inside
// a UTF-8 sequence: where a text is cut to fit a buffer or a ceiling.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit) noexcept;

}  // namespace common
