#pragma once

#include <unicode/fmtable.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

U_NAMESPACE_BEGIN
class RegexMatcher;
class RegexPattern;
U_NAMESPACE_END

namespace kxtext {

// True when the text is empty or every code point is white space (u_isWhitespace).
bool IsBlank(const icu::UnicodeString& text);

// True when some code point is neither white space (u_isUWhiteSpace) nor a non-spacing mark,
// control or format character.
bool HasVisibleCharacters(const icu::UnicodeString& text);

icu::UnicodeString Trimmed(const icu::UnicodeString& text);

// The text's code points; a lone surrogate becomes U+FFFD. The second form fills `codePoints`
// (resized to the count), so a caller that converts often can keep its buffer.
std::vector<UChar32> ToCodePoints(const icu::UnicodeString& text);
void ToCodePoints(const icu::UnicodeString& text, std::vector<UChar32>& codePoints);

// Pieces between occurrences of a BMP separator; always one more piece than separators.
std::vector<icu::UnicodeString> SplitAtCodePoint(const icu::UnicodeString& text, UChar32 separator);

// Fields between the pattern's matches, the last one after the last match (empty when the text
// ends with a match). An empty text gives no fields.
std::vector<icu::UnicodeString> SplitByPattern(const icu::UnicodeString& text,
                                               const icu::RegexPattern& pattern);

// Lines split at CR LF, CR or LF.
std::vector<icu::UnicodeString> SplitLines(const icu::UnicodeString& text);

// The fields SplitByPattern gives, one at a time, so that a long text's pieces need not all be
// held at once. The text and the pattern must outlive the reader.
class FieldReader {
public:
    FieldReader(const icu::UnicodeString& text, const icu::RegexPattern& pattern);
    ~FieldReader();
    FieldReader(const FieldReader&) = delete;
    FieldReader& operator=(const FieldReader&) = delete;

    // The next field into `field`; false when none is left.
    bool Next(icu::UnicodeString& field);

private:
    const icu::UnicodeString& text_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    int32_t fieldStart_ = 0;
    bool done_ = false;
};

// SplitLines's lines one at a time.
class LineReader : public FieldReader {
public:
    explicit LineReader(const icu::UnicodeString& text);
};

// Replaces "{n}" placeholders with argument n; "{{" and "}}" stand for single braces. A missing
// argument leaves "{n}" in the text.
icu::UnicodeString FormatText(const icu::UnicodeString& pattern,
                              const std::vector<icu::Formattable>& arguments);

}  // namespace kxtext
