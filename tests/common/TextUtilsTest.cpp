/*
 * Checks text helpers: percent decoding, UTF-8 decoding by single code point and over a whole
 * text, UTF-16 to UTF-8 conversion, ASCII-only case handling and a walker for printf-like formats.
 * Most tests run a table of inputs through one function. The decoder and the walker move a cursor
 * that the caller passes in, so the tests check where it stops as well as what was read, because a
 * caller carries on from there. Text outside ASCII is written as escapes, which keeps the expected
 * bytes exact.
 */
#include "common/TextUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(PercentDecode, ReadsEscapesAsHexNumbersAndDropsACutShortTail) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An escape always takes two characters, whatever they are: in "%%41" the first '%' takes
    // "%4", which holds no number and vanishes, leaving "1". A number that is really zero is
    // different: "%00" and "%0g" stay in the text as written. The sign counts too, so "%-1" is -1,
    // stored as the byte 0xFF.
    const Case cases[] = {
        {"a%20b+c", "a b c"},
        {"%41%42c", "ABc"},
        {"%e2%82%AC", "\xE2\x82\xAC"},
        {"%ff", "\xFF"},
        {"", ""},
        // An escape cut short by the end ends the text.
        {"100%", "100"},
        {"a%4", "a"},
        {"a%4b%", "a\x4B"},
        // Both bytes are consumed; reading stops at the first byte that is no hex digit, after
        // blanks and a sign.
        {"%zz1", "1"},
        {"%4g", "\x04"},
        {"% 4x", "\x04x"},
        {"%+fz", "\x0Fz"},
        {"%-1x", "\xFFx"},
        {"%%41", "1"},
        // A NUL would cut the text short wherever it meets a C interface.
        {"file%00.txt", "file%00.txt"},
        {"a%0g", "a%0g"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentDecode(c.in), c.out) << "input: " << c.in;
    }
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::int32_t codePoint;  // when ok
    std::size_t consumed;    // where the cursor ends up, ok or not
};

TEST(DecodeUtf8CodePoint, ReadsWhatItCanAndStopsOnInvalidBytes) {
    // Each continuation byte adds six bits: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. The same
    // sum without a range check turns C0 AF into 0x2F and F7 BF BF BF into 0x1FFFFF. When a new
    // lead byte cuts a sequence short, the cursor passes both: two dropped bytes and three read
    // make 5.
    const DecodeCase cases[] = {
        {"ascii", "A", true, 0x41, 1},
        {"two bytes", "\xC3\xA9", true, 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        {"only first code point", "AB", true, 0x41, 1},
        // Overlong forms, surrogates and values above U+10FFFF decode as they stand.
        {"overlong two-byte C0", "\xC0\xAF", true, 0x2F, 2},
        {"overlong three-byte", "\xE0\x80\x80", true, 0, 3},
        {"high surrogate", "\xED\xA0\x80", true, 0xD800, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", true, 0x110000, 4},
        {"lead F7", "\xF7\xBF\xBF\xBF", true, 0x1FFFFF, 4},
        // A byte below 0x80 drops the sequence under way; a lead byte starts it afresh.
        {"cut short by ascii", "\xC3\x41", true, 0x41, 2},
        {"cut short by a lead byte", "\xE2\x82\xE2\x82\xAC", true, 0x20AC, 5},
        // Invalid bytes leave the cursor on them; the end leaves it at the end.
        {"lead F8", "\xF8\x88\x80\x80\x80", false, 0, 0},
        {"lead FF", "\xFF", false, 0, 0},
        {"stray continuation", "\x80", false, 0, 0},
        {"invalid inside a sequence", "\xE2\xFF", false, 0, 1},
        {"cut short by the end", "\xE2\x82", false, 0, 2},
        {"empty", "", false, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        const char* cursor = c.bytes.data();
        const char* const end = c.bytes.data() + c.bytes.size();
        const DecodedCodePoint cp = DecodeUtf8CodePoint(cursor, end);
        EXPECT_EQ(cp.ok, c.ok) << c.name;
        // The start is where the call began, not where the code point was found: for C3 41 it is
        // offset 0 although the 'A' sits at offset 1.
        EXPECT_EQ(cp.start, c.bytes.data()) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.bytes.data()), c.consumed) << c.name;
        // Rows that fail carry 0 as a filler, so the code point is compared only on success.
        if (c.ok) {
            EXPECT_EQ(cp.codePoint, c.codePoint) << c.name;
        }
    }
}

TEST(ForEachUtf8CodePoint, StopsAtTheFirstInvalidByteAndDropsACutShortEnd) {
    struct Case {
        const char* name;
        std::string text;
        // False when an invalid byte stopped the walk. A sequence cut off by the end still gives
        // true, so this answer alone does not reveal a truncated text.
        bool whole;
        std::vector<std::uint32_t> seen;
    };
    // Some literals are split, as in "ab\xFF" "c", because a hex escape takes in all hex digits
    // that follow it and would swallow the 'c'.
    const Case cases[] = {
        {"mixed widths",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         true,
         {0x61, 0xE9, 0x20AC, 0x1F600}},
        {"empty", "", true, {}},
        {"invalid byte in the middle",
         "ab\xFF"
         "c",
         false,
         {0x61, 0x62}},
        {"stray continuation", "a\x80z", false, {0x61}},
        {"surrogate in the middle", "a\xED\xA0\x80z", true, {0x61, 0xD800, 0x7A}},
        {"cut short by ascii",
         "\xC3"
         "A",
         true,
         {0x41}},
        {"cut short at the end", "ab\xE2\x82", true, {0x61, 0x62}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> seen;
        EXPECT_EQ(ForEachUtf8CodePoint(c.text, [&](std::uint32_t cp) { seen.push_back(cp); }),
                  c.whole)
            << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

TEST(ForEachUtf8CodePoint, EmptyCallableThrowsOnlyWhenCalled) {
    // With no code point to report, the empty callable is never invoked and the walk counts as
    // whole.
    EXPECT_TRUE(ForEachUtf8CodePoint("", {}));
    EXPECT_THROW(ForEachUtf8CodePoint("a", {}), std::bad_function_call);
}

TEST(ConvertNarrowWide, ConvertsUtf16ToUtf8) {
    struct Case {
        const char* name;
        std::u16string wide;
        std::string narrow;
    };
    // Each surrogate without its partner becomes U+FFFD, the bytes EF BF BD; a pair in the wrong
    // order therefore gives two of them. A proper pair is joined: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"abc", "abc"},
        // Three bytes from one unit: longer than twice the unit count.
        {"euro", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD800),
         "a\xEF\xBF\xBD"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)) + u"b",
         "\xEF\xBF\xBD"
         "b"},
        {"pair in the wrong order",
         {char16_t(0xDC00), char16_t(0xD800)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertNarrowWide(c.wide), c.narrow) << c.name;
    }

    // 1000 units become 3000 bytes, so an output buffer that allows only two bytes per unit would
    // be too small.
    std::u16string longText(1000, u'\u20AC');
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        expected += "\xE2\x82\xAC";
    }
    EXPECT_EQ(ConvertNarrowWide(longText.data(), longText.size()), expected);
    // A null pointer gives an empty text even with a length above zero; the five units are not
    // read.
    EXPECT_EQ(ConvertNarrowWide(nullptr, 5), "");
}

TEST(CaseInsensitive, ComparesAndLowersAsciiOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    // '@' and '`' differ only in the bit 0x20, as do '[' and '{' and the second bytes of the last
    // pair. That bit also separates 'A' from 'a', so a comparison that ignored it everywhere would
    // wrongly call these rows equal.
    const Case cases[] = {
        {"Abc", "aBC", true},
        {"", "", true},
        {"ab", "abc", false},
        {"abc", "abd", false},
        {"@[", "`{", false},              // neighbours of the letter ranges
        {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareCaseInsensitive(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(LowerCaseCopy("MiXeD \xC3\x84Z@[09"), "mixed \xC3\x84z@[09");
}

// Fields that a row leaves out expect the walker's defaults: no width or precision, a blank as
// fill, right alignment and nothing left after the cursor.
struct WalkCase {
    const char* format;
    std::string out;
    FormatKind kind;
    std::int32_t width = 0;
    std::int32_t precision = 0;
    char fill = ' ';
    bool leftAlign = false;
    std::string rest = "";  // text after the cursor once the walk returns
};

TEST(FormatWalkUtf8, ReadsLiteralTextAndSpecifiers) {
    // The raw strings hold a backslash and a letter as two characters, which the walker itself
    // turns into one. "\r\n" makes one line end and a lone "\r" makes one too, so "\r\r\n" gives
    // two. In "%-05d" the minus wins over the zero: width 5, left aligned, filled with blanks. A
    // width of 1024 is accepted and 1025 is not; digits too many for an integer are invalid as
    // well.
    const WalkCase cases[] = {
        {R"(Line\r\nTwo)", "Line\nTwo", FormatKind::End},
        {R"(a\nb\tc\rd)", "a\nb\tc\nd", FormatKind::End},
        {R"(\r\r\n)", "\n\n", FormatKind::End},
        {R"(\r\n\n)", "\n\n", FormatKind::End},
        {R"(\q\\)", "q\\", FormatKind::End},
        {"50%% done", "50% done", FormatKind::End},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", FormatKind::End},
        {"", "", FormatKind::End},
        {"%-05d", "", FormatKind::Integer, 5, 0, ' ', true},
        {"%08.3f", "", FormatKind::Real, 8, 3, '0'},
        {"x=%5.2f!", "x=", FormatKind::Real, 5, 2, ' ', false, "!"},
        {"%s and more", "", FormatKind::String, 0, 0, ' ', false, " and more"},
        {"%@", "", FormatKind::String},
        {"%i", "", FormatKind::Integer},
        {"%.d", "", FormatKind::Integer},
        {"%1024s", "", FormatKind::String, 1024},
        {"%x", "", FormatKind::Invalid},
        {"%5", "", FormatKind::Invalid},
        {"%5.", "", FormatKind::Invalid},
        {"%-", "", FormatKind::Invalid},
        {"end%", "end", FormatKind::Invalid},
        {"end\\", "end", FormatKind::Invalid},
        {"%1025s", "", FormatKind::Invalid},
        {"%99999999999d", "", FormatKind::Invalid},
        {"%.99999999999f", "", FormatKind::Invalid},
        {"%\xC3\xA9", "", FormatKind::Invalid},
        // An invalid byte ends the walk as the end of the text does; sequences that are not
        // well-formed but readable are walked as the code points they give.
        {"ok\xFFrest", "ok", FormatKind::End, 0, 0, ' ', false, "\xFFrest"},
        {"ok\xC3"
         "A",
         "okA", FormatKind::End},
        {"ok\xC0\xAF", "ok/", FormatKind::End},
        {"cut\xE2\x82", "cut", FormatKind::End},
    };
    for (const WalkCase& c : cases) {
        const std::string format = c.format;
        const char* cursor = format.data();
        std::string out;
        const FormatSpec field = FormatWalkUtf8(cursor, format.data() + format.size(), out);
        SCOPED_TRACE(c.format);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(field.kind, c.kind);
        EXPECT_EQ(field.width, c.width);
        EXPECT_EQ(field.precision, c.precision);
        EXPECT_EQ(field.fill, c.fill);
        EXPECT_EQ(field.leftAlign, c.leftAlign);
        // After an invalid specifier the cursor's place is left unchecked, so these cases promise
        // nothing about it.
        if (c.kind != FormatKind::Invalid) {
            EXPECT_EQ(std::string(cursor, format.data() + format.size()), c.rest);
        }
    }
}

TEST(FormatWalkUtf8, WalksAFormatOneArgumentAtATime) {
    const std::string format = "%s scored %03d (%.1f%%)\\n";
    const char* cursor = format.data();
    const char* const end = format.data() + format.size();
    std::string out;
    std::vector<FormatKind> kinds;
    // Bounded so that a walker whose cursor stood still would fail the comparisons below instead
    // of looping for ever.
    for (int guard = 0; guard < 10; ++guard) {
        // Each call appends to the same text and stops after one specifier. The first returns at
        // once for "%s", the next adds " scored ", the third " (", and the last turns "%%" into
        // "%" and reaches the end.
        const FormatSpec field = FormatWalkUtf8(cursor, end, out);
        kinds.push_back(field.kind);
        // Neither of these kinds takes an argument, so the loop ends before a placeholder is
        // added.
        if (field.kind == FormatKind::End || field.kind == FormatKind::Invalid) {
            break;
        }
        out += "<arg>";
    }
    EXPECT_EQ(out, "<arg> scored <arg> (<arg>%)\n");
    EXPECT_EQ(kinds, (std::vector<FormatKind>{FormatKind::String, FormatKind::Integer,
                                              FormatKind::Real, FormatKind::End}));
}

}  // namespace
}  // namespace common
