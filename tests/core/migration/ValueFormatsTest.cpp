/*
 * Checks the small parsers that turn text from old documents into protobuf values and plain types:
 * colours, rectangles, shadows, strokes, Base64 and dates. Most tests run a valid text and then
 * broken ones, expecting 0 or -4 as the result and a log message naming the value that failed.
 * Targets are filled with marker values beforehand where a failure must leave them untouched. The
 * date test also changes the time zone of the process and has to restore it.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "color.pb.h"
#include "core/migration/SafeXml.h"
#include "core/migration/ValueFormats.h"
#include "graphicsData.pb.h"

namespace zel {
namespace {

// The colour starts as 9 in all four components, so a failing row shows that nothing is stored
// until the whole text has parsed. "1 1 1 nan" fails on its last component and red is still 9.
TEST(ParseColor, ReadsFourComponentsOrLeavesTheColour) {
    struct Case {
        const char* text;
        int result;
        float rgba[4];
        const char* message;
    };
    // With just three numbers the message names blue, not alpha: the text left at that point is a
    // lone 1 with no separator after it. A space after the last number, as in the second row, does
    // no harm.
    const Case cases[] = {
        {"1 0.5 0 1", 0, {1, 0.5f, 0, 1}, nullptr},
        {"0 0 0 1 ", 0, {0, 0, 0, 1}, nullptr},
        {"1 1 1", -4, {9, 9, 9, 9}, "Failed to parse blue value from string 1"},
        {"", -4, {9, 9, 9, 9}, "Failed to parse red value from string "},
        {"red", -4, {9, 9, 9, 9}, "Failed to parse red value from string red"},
        // Components that are no numbers: an error, never a NaN colour.
        {"a b c d", -4, {9, 9, 9, 9}, "Failed to parse red value"},
        {"1  1 1", -4, {9, 9, 9, 9}, "Failed to parse green value"},
        {"1 1 1 nan", -4, {9, 9, 9, 9}, "Failed to parse alpha value"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        kx::data::Color color;
        color.set_red(9);
        color.set_green(9);
        color.set_blue(9);
        color.set_alpha(9);
        EXPECT_EQ(ParseColor(&color, c.text), c.result) << c.text;
        EXPECT_EQ(color.red(), c.rgba[0]) << c.text;
        EXPECT_EQ(color.green(), c.rgba[1]) << c.text;
        EXPECT_EQ(color.blue(), c.rgba[2]) << c.text;
        EXPECT_EQ(color.alpha(), c.rgba[3]) << c.text;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(2, c.message)) << c.text;
        }
    }
}

// A negative size is turned round without moving the area: x 10 with width -100 becomes x 10 - 100
// = -90 and width 100. A width of 200000 becomes 0 while the height beside it is kept, and 100000
// still passes.
TEST(ParseRect, FlipsNegativeSizesAndDropsHugeValues) {
    struct Case {
        const char* text;
        int result;
        double x, y, width, height;
    };
    const Case cases[] = {
        {"{10 20 0 -100 50}", 0, -90, 20, 100, 50},
        {"{0 0 0 1920 1080}", 0, 0, 0, 1920, 1080},
        {"{0 0 0 200000 1080}", 0, 0, 0, 0, 1080},
        {"{0 0 0 100000 1}", 0, 0, 0, 100000, 1},
        {"{0 0 0 1920}", -4, 7, 7, 7, 7},
        {"{0 0 0 wide 1080}", -4, 7, 7, 7, 7},
        {"{x 0 0 1 1}", -4, 7, 7, 7, 7},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        kx::data::Graphics_Rect rect;
        // No successful row yields a 7, so finding it again proves that a failed parse stored
        // nothing, not even the numbers read before the bad one.
        rect.mutable_origin()->set_x(7);
        rect.mutable_origin()->set_y(7);
        rect.mutable_size()->set_width(7);
        rect.mutable_size()->set_height(7);
        EXPECT_EQ(ParseRect(&rect, c.text), c.result) << c.text;
        EXPECT_EQ(rect.origin().x(), c.x) << c.text;
        EXPECT_EQ(rect.origin().y(), c.y) << c.text;
        EXPECT_EQ(rect.size().width(), c.width) << c.text;
        EXPECT_EQ(rect.size().height(), c.height) << c.text;
    }
    test::LogCapture log;
    kx::data::Graphics_Rect rect;
    ParseRect(&rect, "{0 0 0 1920}");
    // The missing number is the height, yet the width is reported: 1920 is the last text and no
    // separator follows it. The braces are already gone from the reported text.
    EXPECT_TRUE(log.Contains(2, "Failed to parse width value from string 1920"));
}

TEST(ParseShadow, SplitsRadiusColourAndOffset) {
    kx::data::Graphics_Shadow shadow;
    ASSERT_EQ(ParseShadow(&shadow, "5|0 0 0 0.5|{3, -3}"), 0);
    EXPECT_EQ(shadow.radius(), 5);
    // The alpha of 0.5 moves into the opacity, and the stored colour becomes fully opaque, so the
    // transparency is not applied twice.
    EXPECT_EQ(shadow.color().alpha(), 1.0f);
    EXPECT_EQ(shadow.opacity(), 0.5);
    // The offset {3, -3} points 45 degrees below the x axis, which is 315 as a positive angle, and
    // its length is the square root of 9 + 9. The tolerance is narrower than the 0.0000025 above
    // 315, so a conversion giving exactly 315 would fail here.
    EXPECT_NEAR(shadow.angle(), 315.0000025, 1e-6);
    EXPECT_NEAR(shadow.offset(), 4.2426407, 1e-6);

    test::LogCapture log;
    kx::data::Graphics_Shadow bad;
    // The two offset numbers need the comma between them; a space alone is not enough.
    EXPECT_EQ(ParseShadow(&bad, "5|0 0 0 1|{3 -3}"), -4);
    EXPECT_TRUE(log.Contains(2, "Failed to parse shadow offset from string 3 -3"));
    EXPECT_EQ(bad.radius(), 5);  // stored before the offset failed
    EXPECT_EQ(ParseShadow(&bad, "five|0 0 0 1|{3, -3}"), -4);
}

TEST(ConvertStrokeDictionary, TakesWidthAndColour) {
    std::string reason;
    const auto document = ParseOldDocument(
        "<dictionary kxXMLIvarName=\"stroke\"><NSNumber>2</NSNumber></dictionary>", &reason);
    kx::data::Graphics_Stroke stroke;
    // A dictionary without an NSColor is valid. The colour then stays unset instead of becoming a
    // default one, which has_color can tell apart.
    ASSERT_EQ(ConvertStrokeDictionary(xmlDocGetRootElement(document.get()), &stroke), 0);
    EXPECT_EQ(stroke.width(), 2);
    EXPECT_FALSE(stroke.has_color());

    const auto bad = ParseOldDocument(
        "<dictionary><NSColor>1 1</NSColor><NSNumber>2</NSNumber></dictionary>", &reason);
    test::LogCapture log;
    // "1 1" is too short for a colour, and that error becomes the result although the width next
    // to it is readable.
    EXPECT_EQ(ConvertStrokeDictionary(xmlDocGetRootElement(bad.get()), &stroke), -4);
}

TEST(DecodeBase64, DecodesTextBrokenIntoLines) {
    // 100 bytes are 33 groups of three and one byte left over, so both full groups and a padded
    // last group are decoded.
    const std::string plain(100, 'x');
    // 'x' * 3 is "eHh4"; 100 bytes encode to 33 groups and "eA==".
    std::string encoded;
    for (int i = 0; i < 33; ++i) {
        encoded += "eHh4";
    }
    encoded += "eA==";
    // The break after 76 characters falls between two groups, since 76 is 19 times 4. The line end
    // must be skipped and not treated as the end of the data.
    std::string wrapped = encoded.substr(0, 76) + "\r\n" + encoded.substr(76);
    EXPECT_EQ(DecodeBase64(encoded), plain);
    EXPECT_EQ(DecodeBase64(wrapped), plain);
    // The padding may be missing: the two characters left over still give the fourth byte.
    EXPECT_EQ(DecodeBase64("eHh4eA"), "xxxx");
    EXPECT_EQ(DecodeBase64(""), "");
    // Unlike a line break, a character outside the alphabet ends the decoding. The bytes before it
    // are kept and the group after it is dropped.
    EXPECT_EQ(DecodeBase64("eHh4*eHh4"), "xxx");
}

TEST(ReplaceAll, ContinuesAfterTheInsertedText) {
    std::string text = "aaa";
    // The replacement contains the searched text, so a search that looked at the inserted "aa"
    // again would never end. Three letters become six.
    ReplaceAll(text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    text = "{1 2}";
    ReplaceAll(text, "{", "");
    EXPECT_EQ(text, "1 2}");
}

TEST(ParseIsoDate, ReadsZuluStampsAsUtcWhateverTheZone) {
    const char* previous = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    // New York is four hours behind UTC in May, so a conversion through local time would miss the
    // expected value by 14400 seconds.
    setenv("TZ", "America/New_York", 1);
    tzset();
    const int64_t parsed = ParseIsoDate("2016-05-01T12:30:15.9Z");
    // TZ belongs to the whole process, so it is put back, or removed if it was not set, before
    // anything is checked. tzset makes the C library read it again.
    if (previous != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // The fraction .9 is cut off, not rounded up to second 16.
    EXPECT_EQ(parsed, 1462105815);  // 2016-05-01 12:30:15 UTC
    EXPECT_EQ(ParseIsoDate(""), 0);
    EXPECT_EQ(ParseIsoDate("yesterday"), 0);
    // A date without a time counts as unreadable and gives 0, the same result as an empty text.
    EXPECT_EQ(ParseIsoDate("2016-05-01"), 0);
}

}  // namespace
}  // namespace zel
