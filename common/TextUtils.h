#pragma once

// Small stateless functions on byte strings that hold UTF-8 text. All of them are re-entrant.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace common {

// URL text to bytes: "%hh" becomes the byte 0xhh, "+" a space. An escape that is not two hex
// digits, one cut short by the end of the text, and "%00" stay as they are: dropping them would
// lose the rest of the text, and a decoded NUL would cut a path short at the first C interface.
std::string PercentDecode(std::string_view text);

struct DecodedCodePoint {
    std::int32_t codePoint = 0;
    const char* start = nullptr;  // first byte this call read
    bool ok = false;
};

// Reads one code point at `cursor` and moves the cursor past the bytes it consumed. Only
// well-formed UTF-8 decodes: overlong forms, surrogates, values above U+10FFFF, stray
// continuation bytes, lead bytes C0, C1 and F5-FF, and sequences cut short (by another byte or
// by the end) give ok false, with the cursor left on the offending byte (at the end when the
// text ran out).
DecodedCodePoint DecodeUtf8CodePoint(const char*& cursor, const char* end);

// Calls `onCodePoint` for every code point in order. Returns true when the whole text was
// well-formed; stops at the first malformed sequence and returns false. An empty callable on a
// text that holds a code point throws std::bad_function_call.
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
// call again for the rest. Malformed UTF-8, a trailing "\" or "%", an unknown conversion, a
// text that ends inside a specifier and an oversized width or precision give Invalid.
FormatSpec FormatWalkUtf8(const char*& cursor, const char* end, std::string& out);

}  // namespace common
