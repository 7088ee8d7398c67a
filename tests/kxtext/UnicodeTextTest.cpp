/*
 * Checks the Unicode string helpers: splitting, placeholder formatting, blank and visibility
 * tests, trimming and conversion to code points. Results are mostly turned into UTF-8 first, so
 * that expected values can be written as ordinary string literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextTestSupport.h"
#include "kxtext/UnicodeText.h"

namespace kxtext {
namespace {

using test::Utf8;

std::vector<std::string> Utf8All(const std::vector<icu::UnicodeString>& pieces) {
    std::vector<std::string> out;
    for (const auto& piece : pieces)
        out.push_back(Utf8(piece));
    return out;
}

using Pieces = std::vector<std::string>;

// Every separator produces a cut, so n separators give n + 1 pieces: two adjacent tabs leave an
// empty piece between them, and empty text still gives one empty piece.
TEST(UnicodeTextTest, SplitAtCodePoint) {
    EXPECT_EQ((Pieces{"a", "", "b"}), Utf8All(SplitAtCodePoint(u"a\t\tb", u'\t')));
    EXPECT_EQ((Pieces{""}), Utf8All(SplitAtCodePoint(u"", u'\t')));
    EXPECT_EQ((Pieces{"", "x", ""}), Utf8All(SplitAtCodePoint(u"\tx\t", u'\t')));
    // A surrogate pair is one code point, never a separator by halves.
    EXPECT_EQ((Pieces{"\xF0\x9F\x98\x80", "b"}), Utf8All(SplitAtCodePoint(u"\U0001F600 b", u' ')));
}

// CR LF counts as one break, so "\r\n" alone gives two empty lines and not three. Unlike
// SplitAtCodePoint, empty text gives no lines at all.
TEST(UnicodeTextTest, SplitLines) {
    EXPECT_EQ((Pieces{"a", "b", "c", "d"}), Utf8All(SplitLines(u"a\r\nb\rc\nd")));
    EXPECT_EQ((Pieces{"a", ""}), Utf8All(SplitLines(u"a\n")));
    EXPECT_EQ((Pieces{"", ""}), Utf8All(SplitLines(u"\r\n")));
    EXPECT_TRUE(SplitLines(u"").empty());
    icu::UnicodeString many;
    for (int i = 0; i < 25; ++i)
        many.append(u"line").append(i < 24 ? u"\n" : u"");
    EXPECT_EQ(25u, SplitLines(many).size());
}

// An index beyond the arguments stays as written, while an unclosed placeholder at the end of the
// pattern disappears even though its argument exists. Doubles are shown with at most ten decimals
// in these rows: 1/3 becomes 0.3333333333.
TEST(UnicodeTextTest, FormatText) {
    struct Case {
        const char16_t* pattern;
        std::vector<icu::Formattable> arguments;
        const char* expected;
    } cases[] = {
        {u"{0} {1}", {icu::Formattable(u"Arial"), icu::Formattable(u"Bold")}, "Arial Bold"},
        {u"{{x}}", {}, "{x}"},
        {u"{5}", {icu::Formattable(u"a"), icu::Formattable(u"b")}, "{5}"},
        {u"{1a {0}", {icu::Formattable(u"X")}, "{a X"},
        {u"{0}", {icu::Formattable(2.5)}, "2.5"},
        {u"{0}", {icu::Formattable(1.0 / 3.0)}, "0.3333333333"},
        {u"a}b}c", {}, "ab}c"},
        {u"open {0", {icu::Formattable(u"X")}, "open "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Utf8(FormatText(c.pattern, c.arguments))) << c.expected;
}

TEST(UnicodeTextTest, BlankAndVisible) {
    EXPECT_TRUE(IsBlank(u""));
    EXPECT_TRUE(IsBlank(u"   "));
    EXPECT_TRUE(IsBlank(u"\t"));
    EXPECT_FALSE(IsBlank(u" a "));
    // U+00A0 is not white space for u_isWhitespace.
    EXPECT_FALSE(IsBlank(u"\u00A0"));
    // Zero-width spaces, and a combining accent with no letter to sit on, show nothing, so neither
    // counts as visible.
    EXPECT_FALSE(HasVisibleCharacters(u"\u200B  \u200B"));
    EXPECT_FALSE(HasVisibleCharacters(u"\u0301\t"));
    EXPECT_TRUE(HasVisibleCharacters(u" \U0001F600"));
    EXPECT_EQ("a b", Utf8(Trimmed(u"  a b \t")));
    EXPECT_EQ((std::vector<UChar32>{u'a', 0x1F600}), ToCodePoints(u"a\U0001F600"));
    // Each unpaired surrogate becomes U+FFFD and the letter between them survives, so the result
    // keeps three entries.
    EXPECT_EQ((std::vector<UChar32>{0xFFFD, u'a', 0xFFFD}),
              ToCodePoints(icu::UnicodeString(
                  std::u16string{char16_t(0xDC00), u'a', char16_t(0xD800)}.c_str())));
    // The overload that fills a given vector replaces its old contents; were it to append, the
    // four earlier values would remain.
    std::vector<UChar32> kept{1, 2, 3, 4};
    ToCodePoints(u"b", kept);
    EXPECT_EQ((std::vector<UChar32>{u'b'}), kept);
}

}  // namespace
}  // namespace kxtext
