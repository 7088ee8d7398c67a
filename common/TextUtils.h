#pragma once

// Small stateless functions on byte strings that hold UTF-8 text. All of them are re-entrant.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace common {

// URL text to bytes: "+" becomes a space and "%" with the two bytes after it the byte they
// give read as a "%x" conversion (leading blanks and a sign allowed, reading stops at the first
// byte that is no hex digit; nothing when no digit was read; the two bytes are consumed either
// way). A "%" with fewer than two bytes after it ends the text. An escape that would give a NUL
// byte stays as written: a NUL would cut a path short at the first C interface.
std::string PercentDecode(std::string_view text);

struct DecodedCodePoint {
    std::int32_t codePoint = 0;
    const char* start = nullptr;  // first byte this call read
    bool ok = false;
};

// Reads one code point at `cursor` and moves the cursor past the bytes it consumed. Lenient: a
// byte below 0x80 completes a code point also inside a sequence (which is dropped), a lead byte
// inside a sequence starts afresh, and overlong forms, surrogates and values above U+10FFFF
// decode as they stand. A stray continuation byte or a byte F8-FF gives ok false with the cursor
// on it; a text that ends inside a sequence gives ok false with the cursor at the end. Where the
// text must be well-formed, IsValidUtf8 (Utf8.h) judges it.
DecodedCodePoint DecodeUtf8CodePoint(const char*& cursor, const char* end);

// Calls `onCodePoint` for every code point in order, read as DecodeUtf8CodePoint reads. Stops at
// the first invalid byte and returns false; a sequence cut short at the very end is dropped and
// the result is true. An empty callable on a text that holds a code point throws
// std::bad_function_call.
bool ForEachUtf8CodePoint(std::string_view text,
                          const std::function<void(std::uint32_t)>& onCodePoint);

// UTF-16 (as documents written on Windows carry it) to UTF-8. An unpaired surrogate becomes
// U+FFFD, as the Windows converter does without flags.
std::string ConvertNarrowWide(std::u16string_view wide);
std::string ConvertNarrowWide(const char16_t* wide, std::size_t length);

// True when the text's last bytes are the suffix, case-sensitive. False for an empty text or a
// null suffix (so an empty text never ends with anything) and for a suffix longer than the text.
bool EndsWith(std::string_view text, const char* suffix) noexcept;

// Equal ignoring ASCII case; other bytes must match exactly.
bool CompareCaseInsensitive(std::string_view a, std::string_view b) noexcept;

// A copy with A-Z lowered; every other byte stays.
std::string LowerCaseCopy(std::string_view text);

enum class FormatKind : std::int32_t {
    End = 0,      // no specifier before the end of the text
    String = 1,   // %s or %@
    Integer = 2,  // %d or %i
    Real = 3,     // %f
    Invalid = 4,
};

struct FormatSpec {
    FormatKind kind = FormatKind::End;
    std::int32_t precision = 0;
    std::int32_t width = 0;
    char fill = ' ';
    bool leftAlign = false;
};

// Largest width or precision a specifier may ask for; callers pad to it, so a format text must
// not be able to ask for an arbitrary allocation.
inline constexpr std::int32_t kMaxFormatFieldWidth = 1024;

// Appends the literal text of a printf-style format to `out` (with the escapes \n, \t, \r and
// "%%" resolved) up to the next conversion, which it describes. For String, Integer and Real
// the cursor is left just after the conversion so that the caller can format its argument and
// call again for the rest. The end of the text or an invalid byte (DecodeUtf8CodePoint) between
// specifiers gives End; a trailing "\" or "%", an unknown conversion, a text that ends inside a
// specifier and an oversized width or precision give Invalid.
FormatSpec FormatWalkUtf8(const char*& cursor, const char* end, std::string& out);

}  // namespace common
