/*
 * Tests, splits and formats ICU strings. Pattern splitting runs through FieldReader, which steps a
 * regex matcher and hands out one field per call; SplitByPattern drains it into a vector, and
 * SplitLines and LineReader supply the line-break pattern. FormatText scans its pattern once and
 * passes arguments to AppendArgument, which sends doubles to a fixed number formatter and other
 * types to MessageFormat. The number formatter and the line pattern are function-local statics,
 * built on first use and then shared by later calls.
 */
#include "kxtext/UnicodeText.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <memory>

namespace kxtext {
namespace {

// The locale is fixed, so output does not follow the process default: 1234567.891234 becomes
// "1,234,567.891", ten significant digits with grouping.
const icu::number::LocalizedNumberFormatter& NumberFormatter() {
    // Immutable once built; ICU allows concurrent formatting through one instance.
    static const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
            .precision(icu::number::Precision::maxSignificantDigits(10));
    return formatter;
}

void AppendNumber(icu::UnicodeString& out, double value) {
    UErrorCode status = U_ZERO_ERROR;
    // One status passes through both calls, so a failure in either leaves `out` as it was.
    icu::UnicodeString text = NumberFormatter().formatDouble(value, status).toString(status);
    if (U_SUCCESS(status))
        out.append(text);
}

void AppendIndex(icu::UnicodeString& out, int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = NumberFormatter().formatInt(value, status).toString(status);
    if (U_SUCCESS(status))
        out.append(text);
}

void AppendArgument(icu::UnicodeString& out, const icu::Formattable& argument) {
    // Doubles bypass MessageFormat, whose plain {0} would use the default locale and keep only
    // three fraction digits: 0.12345 keeps its five here.
    if (argument.getType() == icu::Formattable::kDouble) {
        AppendNumber(out, argument.getDouble());
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    icu::MessageFormat::format(icu::UnicodeString(u"{0}"), &argument, 1, text, status);
    if (U_SUCCESS(status))
        out.append(text);
}

const icu::RegexPattern& LinePattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UParseError parseError;
        UErrorCode status = U_ZERO_ERROR;
        // CR LF must stand first in the alternation. Otherwise "a\r\nb" would match CR and LF
        // separately and give an empty line between "a" and "b".
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(u"\r\n|\r|\n"), parseError, status));
        // The pattern is a constant, so input cannot cause a failure here. Returning null instead
        // would make the dereference below undefined.
        if (U_FAILURE(status) || !compiled)
            std::abort();
        return compiled;
    }();
    return *pattern;
}

}  // namespace

bool IsBlank(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (!u_isWhitespace(c))
            return false;
        // A supplementary character takes two units, so stepping by its length keeps the loop from
        // landing on its trail surrogate.
        i += U16_LENGTH(c);
    }
    return true;
}

bool HasVisibleCharacters(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        // This test covers no-break spaces, which u_isWhitespace leaves out: for a lone U+00A0
        // this function and IsBlank both return false.
        if (u_isUWhiteSpace(c))
            continue;
        const int8_t category = u_charType(c);
        if (category == U_NON_SPACING_MARK || category == U_CONTROL_CHAR ||
            category == U_FORMAT_CHAR)
            continue;
        return true;
    }
    return false;
}

icu::UnicodeString Trimmed(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    // trim() changes the string in place, hence the copy of the caller's const text.
    return copy.trim();
}

void ToCodePoints(const icu::UnicodeString& text, std::vector<UChar32>& codePoints) {
    UErrorCode status = U_ZERO_ERROR;
    // A measuring call: with no buffer it returns the needed count and sets a buffer overflow
    // status.
    const int32_t count = text.toUTF32(nullptr, 0, status);
    codePoints.resize(static_cast<size_t>(std::max(count, 0)));
    // The overflow status has to be cleared, since ICU functions do nothing when handed a failing
    // status and the buffer would stay unfilled.
    status = U_ZERO_ERROR;
    if (count > 0)
        text.toUTF32(codePoints.data(), count, status);
}

std::vector<UChar32> ToCodePoints(const icu::UnicodeString& text) {
    std::vector<UChar32> codePoints;
    ToCodePoints(text, codePoints);
    return codePoints;
}

namespace {

// Part of `text` in a string just big enough for it. The substring constructors leave room to
// grow (128 units and a quarter more), and a document keeps its pieces as its runs' text: for a
// feed of short lines that tripled the memory each one touches.
icu::UnicodeString ExactPiece(const icu::UnicodeString& text, int32_t start, int32_t length) {
    // This constructor takes a capacity, a fill character and a count; a count of 0 reserves
    // `length` units and leaves the string empty for the append.
    icu::UnicodeString piece(length, 0, 0);
    piece.append(text, start, length);
    return piece;
}

}  // namespace

std::vector<icu::UnicodeString> SplitAtCodePoint(const icu::UnicodeString& text,
                                                 UChar32 separator) {
    std::vector<icu::UnicodeString> pieces;
    int32_t pieceStart = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (c == separator) {
            pieces.push_back(ExactPiece(text, pieceStart, i - pieceStart));
            // One unit is skipped because the separator lies in the BMP; a supplementary separator
            // would leave its trail surrogate at the head of the next piece.
            pieceStart = i + 1;
        }
        i += U16_LENGTH(c);
    }
    // Added even when empty: "a,b," split at a comma gives "a", "b" and "", and an empty text
    // gives one empty piece.
    pieces.push_back(ExactPiece(text, pieceStart, text.length() - pieceStart));
    return pieces;
}

FieldReader::FieldReader(const icu::UnicodeString& text, const icu::RegexPattern& pattern)
    : text_(text) {
    // done_ is set without creating a matcher. Next tests done_ before it touches matcher_, which
    // may be null from here on.
    if (text.isEmpty()) {
        done_ = true;
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher_)
        done_ = true;
}

// Defined here, where RegexMatcher is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
FieldReader::~FieldReader() = default;

bool FieldReader::Next(icu::UnicodeString& field) {
    if (done_)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // find() resumes after the previous match, while fieldStart_ moves only past matches that
    // consumed text. With the pattern x* on "abxc", the empty matches are passed over and the
    // fields are "ab" and "c".
    while (matcher_->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher_->start(status);
        const int32_t end = matcher_->end(status);
        if (U_FAILURE(status))
            break;
        if (end == start) {
            // A pattern that matches empty text would split nowhere; step past it.
            continue;
        }
        field = ExactPiece(text_, fieldStart_, start - fieldStart_);
        fieldStart_ = end;
        return true;
    }
    // Reached after the last match, and also on a matcher error, in which case the rest of the
    // text comes out as one field.
    field = ExactPiece(text_, fieldStart_, text_.length() - fieldStart_);
    done_ = true;
    return true;
}

LineReader::LineReader(const icu::UnicodeString& text) : FieldReader(text, LinePattern()) {}

std::vector<icu::UnicodeString> SplitByPattern(const icu::UnicodeString& text,
                                               const icu::RegexPattern& pattern) {
    std::vector<icu::UnicodeString> fields;
    FieldReader reader(text, pattern);
    icu::UnicodeString field;
    // Moving from `field` is fine because Next assigns it a whole new value before it is read
    // again.
    while (reader.Next(field))
        fields.push_back(std::move(field));
    return fields;
}

std::vector<icu::UnicodeString> SplitLines(const icu::UnicodeString& text) {
    return SplitByPattern(text, LinePattern());
}

icu::UnicodeString FormatText(const icu::UnicodeString& pattern,
                              const std::vector<icu::Formattable>& arguments) {
    icu::UnicodeString out;
    bool inPlaceholder = false;
    bool pendingClose = false;
    // Cannot overflow: a digit is added only while the value is below 10^12, so it stays below
    // 10^13.
    int64_t index = 0;
    for (int32_t i = 0; i < pattern.length();) {
        const UChar32 c = pattern.char32At(i);
        i += U16_LENGTH(c);
        if (c == u'{') {
            // A second brace turns the opened placeholder into a literal one. "{{0}}" thus writes
            // "{", then "0" as plain text, then "}" from the closing pair.
            if (inPlaceholder) {
                inPlaceholder = false;
                index = 0;
                out.append(u'{');
            } else {
                inPlaceholder = true;
                index = 0;
            }
        } else if (c == u'}') {
            if (inPlaceholder) {
                // The index starts at 0, so "{}" takes argument 0 just as "{0}" does.
                if (index < static_cast<int64_t>(arguments.size())) {
                    AppendArgument(out, arguments[static_cast<size_t>(index)]);
                } else {
                    out.append(u'{');
                    AppendIndex(out, index);
                    out.append(u'}');
                }
                inPlaceholder = false;
                index = 0;
            } else {
                // The first closing brace outside a placeholder only sets the flag; the second
                // writes one brace and clears it.
                if (pendingClose)
                    out.append(u'}');
                pendingClose = !pendingClose;
            }
        } else if (inPlaceholder && c >= u'0' && c <= u'9') {
            // Saturate: an index this large names no argument anyway.
            if (index < 1000000000000ll)
                index = index * 10 + (c - u'0');
        } else if (inPlaceholder) {
            // Neither a digit nor a brace, so this was no placeholder: the opening brace held back
            // until now is written before the character.
            inPlaceholder = false;
            index = 0;
            out.append(u'{').append(c);
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace kxtext
