/*
 * Checks the text FormatListNumber makes for a list marker from a number and a style: decimal,
 * zero-padded, ordinal, Roman and several alphabets. One table covers ordinary values, zero,
 * negatives and unknown styles, and a second test bounds the length of the result for extreme
 * numbers.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/ListNumberFormat.h"

#include <gtest/gtest.h>

#include <climits>

namespace kxtext {
namespace {

using rtf::testing::Utf8;

struct Case {
    int32_t number;
    int32_t style;
    const char* text;
};

TEST(FormatListNumberTest, Styles) {
    // Letter styles repeat one letter instead of counting on with pairs: in style 5, 28 is 26 + 2,
    // so the second letter comes twice, and 53 is 2 * 26 + 1, giving AAA. Zero and below wrap
    // backwards, so 0 is Z and -1 is Y.
    const Case cases[] = {
        {7, 0, "7"},
        {1234, 0, "1,234"},
        {-5, 0, "-5"},
        {5, 1, "05"},
        {0, 1, "00"},
        {-5, 1, "-05"},
        {12, 1, "12"},
        {1, 2, "1st"},
        {2, 2, "2nd"},
        {3, 2, "3rd"},
        {4, 2, "4th"},
        {11, 2, "11th"},
        {12, 2, "12th"},
        {13, 2, "13th"},
        {21, 2, "21st"},
        {111, 2, "111th"},
        {1001, 2, "1,001st"},
        {0, 2, "0th"},
        {-1, 2, "-1st"},
        {1994, 3, "MCMXCIV"},
        {0, 3, "NULLA"},
        {-4, 3, "-IV"},
        {4000, 3, "MMMM"},
        {14, 4, "xiv"},
        {0, 4, "nulla"},
        {12, 5, "L"},
        {0, 5, "Z"},
        {-1, 5, "Y"},
        {26, 5, "Z"},
        {27, 6, "aa"},
        {28, 5, "BB"},
        {53, 5, "AAA"},
        {7, 7, "ё"},
        {34, 7, "аа"},
        {33, 8, "Я"},
        {24, 9, "ω"},
        {25, 10, "ΑΑ"},
        {1, 11, ""},
        {1, -1, ""},
        {INT_MIN, 0, "-2,147,483,648"},
        {INT_MIN, 1, "-2,147,483,648"},
        {INT_MIN, 2, "-2,147,483,648th"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(FormatListNumber(c.number, c.style)), c.text)
            << c.number << " in style " << c.style;
    }
}

TEST(FormatListNumberTest, HugeNumbersStayShort) {
    // A start number from a document must not turn a marker into megabytes of letters.
    for (int32_t style = 3; style <= 10; ++style) {
        for (int32_t number : {INT_MAX, INT_MIN, 100000, -100000, 2601, 3000}) {
            EXPECT_LE(FormatListNumber(number, style).length(), 128)
                << number << " in style " << style;
        }
    }
    EXPECT_EQ(Utf8(FormatListNumber(INT_MAX, 3)), "2,147,483,647");
    EXPECT_EQ(Utf8(FormatListNumber(99999, 3)).substr(0, 3), "MMM");
    // 2600 is 100 * 26, the last letter a hundred times; one more would need 101 letters, and the
    // number is written in digits instead.
    EXPECT_EQ(Utf8(FormatListNumber(2600, 5)), std::string(100, 'Z'));
    EXPECT_EQ(Utf8(FormatListNumber(2601, 5)), "2,601");
}

}  // namespace
}  // namespace kxtext
