/*
 * Checks UTF-8 validation, repair and cutting, and percent decoding, against tables of inputs and
 * expected results. Each test walks its table in one loop and names the row through SCOPED_TRACE,
 * so a failure shows which row broke and a new case needs only a new row. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/PercentDecode.h"
#include "common/Utf8.h"

namespace {

TEST(Utf8, ValidatesAndRepairs) {
    struct Case {
        const char* name;
        // A std::string rather than a char pointer, so that a row can carry a NUL byte; such a row
        // must pass its length, or the text would end at the NUL.
        std::string in;
        bool valid;
        std::string repaired;
    };
    // One broken sequence becomes one U+FFFD (EF BF BD), however many bytes it spans: F4 90 80 80
    // gives a single one, not four. Literals are split where a hex digit follows an escape, since
    // "\xFFb" would be read as one escape.
    const Case cases[] = {
        {"ascii", "plain", true, "plain"},
        {"empty", "", true, ""},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"bad lead byte",
         "a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"lone surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD"},
        {"cut short", "\xE2\x82", false, "\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD"},
        {"stray continuation",
         "\x80"
         "a",
         false,
         "\xEF\xBF\xBD"
         "a"},
        {"NUL is text", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::IsValidUtf8(c.in), c.valid);
        EXPECT_EQ(common::ToValidUtf8(c.in), c.repaired);
    }
}

// The strict form a URL path or query is read with, and the form data URIs are read with.
TEST(PercentDecodeRules, StrictRefusesWhatLenientKeeps) {
    struct Case {
        const char* name;
        std::string in;
        common::PercentRules rules;
        // Holds nullopt where the decoder must refuse the whole input, which differs from decoding
        // to an empty string.
        std::optional<std::string> out;
    };
    const common::PercentRules strict{};
    const common::PercentRules dataUri{.keepBadEscapes = true};
    const Case cases[] = {
        {"escape", "a%20b", strict, "a b"},
        {"plus stays", "a+b", strict, "a+b"},
        {"bad escape", "a%zzb", strict, std::nullopt},
        {"cut short", "a%2", strict, std::nullopt},
        {"NUL decoded", "a%00", strict, std::string("a\0", 2)},
        {"bad escape kept", "a%zz", dataUri, "a%zz"},
        {"cut short kept", "100%", dataUri, "100%"},
        {"plus kept", "a+b", dataUri, "a+b"},
        {"plus is space", "a+b", common::PercentRules{.plusIsSpace = true}, "a b"},
        {"NUL kept", "a%00", common::PercentRules{.keepNul = true}, "a%00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::PercentDecode(c.in, c.rules), c.out);
    }
}

// A cut never leaves half a character: the host would get an invalid string.
TEST(Utf8Cut, EndsOnACharacterBoundaryAtOrBeforeTheLimit) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::size_t length;
    };
    // Limits and lengths count bytes, not characters. In the two-byte row a limit of 2 falls
    // between C3 and A9, so the cut steps back to 1; a four-byte character at the start with limit
    // 3 leaves nothing, so a limit above zero can still yield 0.
    const Case cases[] = {
        {"fits", "abc", 5, 3},
        {"exact", "abc", 3, 3},
        {"ascii cut", "abcdef", 4, 4},
        {"inside a two-byte character", "a\xC3\xA9" "b", 2, 1},
        {"after a two-byte character", "a\xC3\xA9" "b", 3, 3},
        {"inside a four-byte character", "\xF0\x9F\x8E\xB5z", 3, 0},
        {"zero limit", "abc", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::Utf8CutLength(c.text, c.limit), c.length);
    }
}

}  // namespace
