/*
 * Converts, compares and scans text held as bytes: percent escapes, UTF-8, UTF-16, ASCII case and
 * printf-style formats. Nothing is kept between calls, so progress through a text lives in the
 * caller's cursor. DecodeUtf8CodePoint is the base for both the code point loop and the format
 * walker, and where it leaves the cursor tells a cut-short text from an invalid byte. AppendUtf8
 * goes the other way, for UTF-16 input and for the walker's literal text. A caller repeats
 * FormatWalkUtf8, formatting one argument per conversion, until it gets End or Invalid.
 */
#include "common/TextUtils.h"

#include <cstdio>

namespace common {
namespace {

// Works without the C locale, so bytes of multi-byte UTF-8 sequences pass through unchanged. 'A'
// (65) becomes 'a' (97).
char LowerAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Picks the shortest form for the value and spreads its bits six at a time over the trailing
// bytes: U+20AC gives E2 82 AC. Surrogates and values above U+10FFFF are encoded without a check;
// the largest the decoder can yield, 0x1FFFFF, still fits the four-byte form.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool EndsWith(std::string_view text, const char* suffix) noexcept {
    if (text.empty() || suffix == nullptr) {
        return false;
    }
    const std::string_view tail(suffix);
    // The length test must come first, as the subtraction would wrap for a suffix longer than the
    // text. An empty suffix matches any text that is not empty.
    return tail.size() <= text.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string PercentDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            result.push_back(' ');
            continue;
        }
        if (c != '%') {
            result.push_back(c);
            continue;
        }
        // Cannot wrap, because i is below the size here.
        if (text.size() - i - 1 < 2) {
            break;  // an escape cut short ends the text
        }
        // Read as a "%x" conversion reads: blanks and a sign may lead, and reading stops at the
        // first byte that is no hex digit.
        const char escape[3] = {text[i + 1], text[i + 2], '\0'};
        // "%41" gives 'A', "%4G" gives byte 4, and "%-1" wraps to the largest unsigned value,
        // which the mask cuts to FF. "%zz" converts nothing and so adds nothing.
        unsigned int value = 0;
        if (std::sscanf(escape, "%x", &value) == 1) {
            if ((value & 0xFF) == 0) {
                // A NUL byte would cut the text short at the first C interface (a path would
                // then name another file): the escape stays as written.
                result.append(text.substr(i, 3));
            } else {
                result.push_back(static_cast<char>(value & 0xFF));
            }
        }
        // Skips the two escape bytes; the loop's own step passes the '%'.
        i += 2;
    }
    return result;
}

DecodedCodePoint DecodeUtf8CodePoint(const char*& cursor, const char* end) {
    DecodedCodePoint result;
    result.start = cursor;
    if (cursor == nullptr) {
        return result;
    }
    // Counts the continuation bytes still due, while cp gathers the bits. For E2 82 AC, cp goes
    // 0x2, 0x82, 0x20AC as the count falls from 2 to 0.
    int expected = 0;
    std::uint32_t cp = 0;
    while (cursor < end) {
        const auto byte = static_cast<unsigned char>(*cursor);
        if (byte < 0x80) {
            // Completes a code point by itself; a sequence under way is dropped.
            ++cursor;
            result.codePoint = byte;
            result.ok = true;
            return result;
        }
        if (byte >= 0xF8) {
            return result;  // the cursor stays on the invalid byte
        }
        if (byte < 0xC0) {
            if (expected == 0) {
                return result;  // a continuation byte where a lead byte is due
            }
            ++cursor;
            cp = (cp << 6) | (byte & 0x3F);
            if (--expected == 0) {
                result.codePoint = static_cast<std::int32_t>(cp);
                result.ok = true;
                return result;
            }
            continue;
        }
        // A lead byte, also one met inside a sequence, starts the sequence afresh.
        if (byte < 0xE0) {
            expected = 1;
            cp = byte & 0x1F;
        } else if (byte < 0xF0) {
            expected = 2;
            cp = byte & 0x0F;
        } else {
            expected = 3;
            cp = byte & 0x07;
        }
        ++cursor;
    }
    return result;  // the text ended before the code point was complete
}

bool ForEachUtf8CodePoint(std::string_view text,
                          const std::function<void(std::uint32_t)>& onCodePoint) {
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    while (cursor < end) {
        const DecodedCodePoint cp = DecodeUtf8CodePoint(cursor, end);
        // The decoder reaches the end only when the text ran out; on an invalid byte it stays
        // before it.
        if (!cp.ok) {
            // A sequence cut short by the end of the text is dropped; an invalid byte stops.
            return cursor >= end;
        }
        onCodePoint(static_cast<std::uint32_t>(cp.codePoint));
    }
    return true;
}

std::string ConvertNarrowWide(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t unit = wide[i];
        // The bound is tested before the next unit is read, so a high surrogate in last place
        // falls through to the replacement below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::string ConvertNarrowWide(const char16_t* wide, std::size_t length) {
    if (wide == nullptr) {
        return {};
    }
    return ConvertNarrowWide(std::u16string_view(wide, length));
}

bool CompareCaseInsensitive(std::string_view a, std::string_view b) noexcept {
    // Lowering ASCII never changes a length, so texts of different sizes cannot match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerCaseCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = LowerAscii(c);
    }
    return out;
}

namespace {

// Starts from a fresh spec, so a width or flag read before an error never reaches the caller.
FormatSpec Finished(FormatKind kind) {
    FormatSpec field;
    field.kind = kind;
    return field;
}

// Reads decimal digits into `value`; false when the number exceeds the largest field width.
bool ReadFieldNumber(DecodedCodePoint& cp, const char*& cursor, const char* end,
                     std::int32_t& value) {
    // On success cp holds the first code point that is no digit, or a failed decode, which the
    // caller must check. Testing the limit after every digit keeps value at 10249 or less before
    // it is refused, so it cannot overflow.
    while (cp.ok && cp.codePoint >= '0' && cp.codePoint <= '9') {
        value = value * 10 + (cp.codePoint - '0');
        if (value > kMaxFormatFieldWidth) {
            return false;
        }
        cp = DecodeUtf8CodePoint(cursor, end);
    }
    return true;
}

}  // namespace

FormatSpec FormatWalkUtf8(const char*& cursor, const char* end, std::string& out) {
    // Set only while the item just handled was an escaped r. It is local, so a "\n" that opens the
    // next call always adds a line break.
    bool afterEscapedR = false;
    while (true) {
        if (cursor >= end) {
            return Finished(FormatKind::End);
        }
        DecodedCodePoint cp = DecodeUtf8CodePoint(cursor, end);
        if (!cp.ok) {
            return Finished(FormatKind::End);  // the text ran out or holds an invalid byte
        }

        if (cp.codePoint == '\\') {
            const DecodedCodePoint escaped = DecodeUtf8CodePoint(cursor, end);
            if (!escaped.ok) {
                return Finished(FormatKind::Invalid);
            }
            const bool wasAfterR = afterEscapedR;
            afterEscapedR = false;
            switch (escaped.codePoint) {
                case 'n':
                    // "\r\n" is one line break, not two.
                    if (!wasAfterR) {
                        out.push_back('\n');
                    }
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\n');
                    afterEscapedR = true;
                    break;
                default:
                    // An unknown escape loses its backslash and keeps the character, which is also
                    // how a doubled backslash yields one.
                    AppendUtf8(out, static_cast<std::uint32_t>(escaped.codePoint));
                    break;
            }
            continue;
        }
        afterEscapedR = false;

        if (cp.codePoint != '%') {
            AppendUtf8(out, static_cast<std::uint32_t>(cp.codePoint));
            continue;
        }

        cp = DecodeUtf8CodePoint(cursor, end);
        if (!cp.ok) {
            return Finished(FormatKind::Invalid);
        }
        if (cp.codePoint == '%') {
            out.push_back('%');
            continue;
        }

        FormatSpec field;
        // Takes one flag at most. In "%-05d" the '0' after the '-' is read as a width digit,
        // giving left alignment, width 5 and a space as fill.
        if (cp.codePoint == '-') {
            field.leftAlign = true;
            cp = DecodeUtf8CodePoint(cursor, end);
        } else if (cp.codePoint == '0') {
            field.fill = '0';
            cp = DecodeUtf8CodePoint(cursor, end);
        }
        if (!ReadFieldNumber(cp, cursor, end, field.width)) {
            return Finished(FormatKind::Invalid);
        }
        // "%08.3f" arrives here with fill '0' and width 8, then gets precision 3. A '.' without
        // digits leaves precision at 0, the same as no '.' at all.
        if (cp.ok && cp.codePoint == '.') {
            cp = DecodeUtf8CodePoint(cursor, end);
            if (!ReadFieldNumber(cp, cursor, end, field.precision)) {
                return Finished(FormatKind::Invalid);
            }
        }
        if (!cp.ok) {
            return Finished(FormatKind::Invalid);
        }
        switch (cp.codePoint) {
            case 's':
            case '@':
                field.kind = FormatKind::String;
                return field;
            case 'd':
            case 'i':
                field.kind = FormatKind::Integer;
                return field;
            case 'f':
                field.kind = FormatKind::Real;
                return field;
            default:
                return Finished(FormatKind::Invalid);
        }
    }
}

}  // namespace common
