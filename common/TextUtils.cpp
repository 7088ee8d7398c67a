#include "common/TextUtils.h"
#include "common/HexDigit.h"
#include "common/PercentDecode.h"

namespace common {
namespace {

char LowerAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) noexcept {
    return c >= low && c <= high;
}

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
    return tail.size() <= text.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string PercentDecode(std::string_view text) {
    return *PercentDecode(
        text, PercentRules{.plusIsSpace = true, .keepBadEscapes = true, .keepNul = true});
}

DecodedCodePoint DecodeUtf8CodePoint(const char*& cursor, const char* end) {
    DecodedCodePoint result;
    result.start = cursor;
    if (cursor == nullptr || cursor >= end) {
        return result;
    }
    const auto lead = static_cast<unsigned char>(*cursor);
    if (lead < 0x80) {
        ++cursor;
        result.codePoint = lead;
        result.ok = true;
        return result;
    }

    // Ranges of the second byte follow the well-formed table of the Unicode standard: they are
    // what rules out overlong forms, surrogates and values above U+10FFFF.
    int trailing = 0;
    std::uint32_t cp = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (InRange(lead, 0xC2, 0xDF)) {
        trailing = 1;
        cp = lead & 0x1F;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        trailing = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            secondLow = 0xA0;
        } else if (lead == 0xED) {
            secondHigh = 0x9F;
        }
    } else if (InRange(lead, 0xF0, 0xF4)) {
        trailing = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            secondLow = 0x90;
        } else if (lead == 0xF4) {
            secondHigh = 0x8F;
        }
    } else {
        return result;  // stray continuation byte, C0, C1 or F5-FF: the cursor stays on it
    }
    ++cursor;

    for (int i = 0; i < trailing; ++i) {
        if (cursor >= end) {
            return result;
        }
        const auto c = static_cast<unsigned char>(*cursor);
        const unsigned char low = i == 0 ? secondLow : 0x80;
        const unsigned char high = i == 0 ? secondHigh : 0xBF;
        if (!InRange(c, low, high)) {
            return result;
        }
        cp = (cp << 6) | (c & 0x3F);
        ++cursor;
    }
    result.codePoint = static_cast<std::int32_t>(cp);
    result.ok = true;
    return result;
}

bool ForEachUtf8CodePoint(std::string_view text,
                          const std::function<void(std::uint32_t)>& onCodePoint) {
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    while (cursor < end) {
        const DecodedCodePoint cp = DecodeUtf8CodePoint(cursor, end);
        if (!cp.ok) {
            return false;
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
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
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

FormatSpec Finished(FormatKind kind) {
    FormatSpec field;
    field.kind = kind;
    return field;
}

// Reads decimal digits into `value`; false when the number exceeds the largest field width.
bool ReadFieldNumber(DecodedCodePoint& cp, const char*& cursor, const char* end,
                     std::int32_t& value) {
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
    bool afterEscapedR = false;
    while (true) {
        if (cursor >= end) {
            return Finished(FormatKind::End);
        }
        DecodedCodePoint cp = DecodeUtf8CodePoint(cursor, end);
        if (!cp.ok) {
            return Finished(FormatKind::Invalid);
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
                    out.append(escaped.start, cursor);
                    break;
            }
            continue;
        }
        afterEscapedR = false;

        if (cp.codePoint != '%') {
            out.append(cp.start, cursor);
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
