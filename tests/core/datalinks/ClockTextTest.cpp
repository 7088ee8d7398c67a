/*
 * Pins the text a clock link shows, from whole styles down to single pattern letters. The fixture
 * tests format one fixed instant through FormatClockText, either with the default locale or with a
 * locale passed in, and the two routes give different layouts. The last test feeds the lower steps
 * directly: ICU patterns translated to picture letters, pictures filled from ClockFields, and
 * fields computed from local milliseconds. The default locale is shared by the whole process, so
 * the fixture saves it before each test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "core/datalinks/ClockTextFormat.h"
#include "timers.pb.h"

namespace {

using Clock_Format = kx::data::Clock_Format;

// 2026-03-05 14:07:09.250 in New York (EST, UTC-5), with the locale pinned to US English.
class ClockTextFormat : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        saved_ = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // The calendar takes ownership of the time zone, so the raw pointer is not freed here.
        calendar_ = std::make_unique<icu::GregorianCalendar>(
            icu::TimeZone::createTimeZone("America/New_York"), icu::Locale("en_US"), status);
        // 1772737629 s is 20517 days after the epoch plus 68829 s, which is 19:07:09 UTC and so
        // 14:07:09 in New York.
        calendar_->setTime(1772737629250.0, status);
        // ICU functions do nothing once the status holds an error, so this one check covers the
        // calls above it.
        ASSERT_TRUE(U_SUCCESS(status));
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

    // Without a locale argument the text follows the default set in SetUp.
    std::string Format(int date, int time, bool h24, std::optional<icu::Locale> locale = std::nullopt) {
        Clock_Format format;
        format.set_date_type(static_cast<Clock_Format::DateFormatterStyle>(date));
        format.set_time_format(static_cast<Clock_Format::DateFormatterStyle>(time));
        format.set_military_time_enabled(h24);
        std::string text;
        zel::FormatClockText(format, *calendar_, locale).toUTF8String(text);
        return text;
    }

    icu::Locale saved_;
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

TEST_F(ClockTextFormat, FormatsEveryStyleOfTheUserLocale) {
    // Style 0 leaves its half out, and when both halves are present a comma joins them. With 24
    // hours the 2 becomes 14 and PM goes, while the short zone name of time style 3 stays.
    const struct {
        int date, time;
        bool h24;
        const char* expected;
    } cases[] = {
        {0, 0, false, ""},
        {7, 9, false, ""},
        {1, 0, false, "3/5/26"},
        {2, 0, false, "Mar 5, 2026"},
        {3, 0, false, "March 5, 2026"},
        {4, 0, false, "Thursday, March 5, 2026"},
        {0, 1, false, "2:07\u202FPM"},
        {0, 2, false, "2:07:09\u202FPM"},
        // The 12-hour picture turned to 24 hours keeps the narrow space it had before "tt".
        {0, 2, true, "14:07:09\u202F"},
        {0, 3, true, "14:07:09\u202F EST"},
        {0, 4, false, "2:07:09\u202FPM Eastern Standard Time"},
        {1, 1, false, "3/5/26, 2:07\u202FPM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.date, c.time, c.h24), c.expected) << c.date << " " << c.time << " " << c.h24;
    }
}

TEST_F(ClockTextFormat, AGivenLocaleUsesTheFixedPictures) {
    // German changes only the month name here. The order stays month, day, year, the day period
    // stays PM, and the 24-hour text ends at the seconds, without the narrow space that the
    // default-locale route keeps.
    const icu::Locale german("de_DE");
    EXPECT_EQ(Format(1, 0, false, german), "3/5/26");
    EXPECT_EQ(Format(2, 0, false, german), "März 5, 2026");
    EXPECT_EQ(Format(0, 2, true, german), "14:07:09");
    EXPECT_EQ(Format(0, 1, false, german), "2:07\u202FPM");
}

TEST(ClockPictures, FormatAndTranslatePictureLetters) {
    zel::ClockFields fields;
    fields.year = 2007;
    fields.month = 1;
    fields.day = 9;
    // Weekdays count from Sunday as 0, so 2 is Tuesday, while months count from 1.
    fields.dayOfWeek = 2;
    fields.hour = 0;
    fields.minute = 5;
    fields.second = 3;
    const icu::Locale us("en_US");
    // Hour 0 tells the two clocks apart: h gives 12 and H gives 0. The short year forms use the
    // year modulo 100, so 2007 gives 7 and 07. Letters inside quotes are literal, and a doubled
    // quote there stands for one apostrophe.
    const struct {
        const char16_t* picture;
        const char* text;
    } cases[] = {
        {u"d dd ddd dddd", "9 09 Tue Tuesday"},
        {u"M MM MMM MMMM", "1 01 Jan January"},
        {u"y yy yyyy", "7 07 2007"},
        {u"h hh H HH m mm s ss t tt", "12 12 0 00 5 05 3 03 A AM"},
        {u"'d''s' d", "d's 9"},
        {u"HH:mm", "00:05"},
    };
    for (const auto& c : cases) {
        std::string text;
        zel::FormatClockPicture(icu::UnicodeString(c.picture), fields, us).toUTF8String(text);
        EXPECT_EQ(text, c.text);
    }
    // A single y has to become yyyy, because as a picture letter it would print 7 for 2007.
    EXPECT_EQ(zel::PictureFromIcuPattern(u"EEEE, MMMM d, y"), icu::UnicodeString(u"dddd, MMMM d, yyyy"));
    // The zone letters are dropped together with the space before them, and the day period letter
    // becomes tt.
    EXPECT_EQ(zel::PictureFromIcuPattern(u"h:mm:ss\u202Fa zzzz"), icu::UnicodeString(u"h:mm:ss\u202Ftt"));
    EXPECT_EQ(zel::PictureFromIcuPattern(u"d 'de' MMMM"), icu::UnicodeString(u"d 'de' MMMM"));
    EXPECT_EQ(zel::RemovePatternQuotes(u"a'b''c'''"), icu::UnicodeString(u"ab'c'"));

    const zel::ClockFields epoch = zel::ClockFieldsFromLocalMillis(0);
    EXPECT_EQ(epoch.year, 1970);
    EXPECT_EQ(epoch.dayOfWeek, 4);
    // One second before the epoch belongs to the previous day. Rounding toward zero would give day
    // 0 with a negative time; rounding down gives day -1 and 86399 s, which is 23:59:59.
    const zel::ClockFields before = zel::ClockFieldsFromLocalMillis(-1000);
    EXPECT_EQ(before.year, 1969);
    EXPECT_EQ(before.month, 12);
    EXPECT_EQ(before.day, 31);
    EXPECT_EQ(before.hour, 23);
    EXPECT_EQ(before.dayOfWeek, 3);
    // 2000 is divisible by 400, so it keeps its leap day although it is a century year.
    const zel::ClockFields leap = zel::ClockFieldsFromLocalMillis(951782400000.0);  // 2000-02-29
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
}

}  // namespace
