#pragma once

#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace kx::data {
class Clock_Format;
}  // namespace kx::data

namespace zel {

// The clock text of `format` for the calendar's time in the calendar's zone. Without a locale the
// date and time pictures are the ICU default locale's patterns written as Windows-style pictures
// (the user's own choices on the platform this format came from); with one, or when the locale
// has none, the fixed pictures "M/d/yy", "MMMM d, yyyy", "dddd, MMMM d, yyyy", "h:mm:ss tt" and
// their kin. Date and time are joined with the locale's date-time pattern.
icu::UnicodeString FormatClockText(const kx::data::Clock_Format& format, const icu::Calendar& calendar,
                                   const std::optional<icu::Locale>& locale);

// Broken-down local time, as a picture is formatted from it.
struct ClockFields {
    int year = 1970;
    int month = 1;      // 1 to 12
    int day = 1;        // 1 to 31
    int dayOfWeek = 4;  // 0 Sunday to 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The fields of a local time given as milliseconds since 1970-01-01 00:00 in that zone.
ClockFields ClockFieldsFromLocalMillis(double localMillis);

// Formats a Windows-style date or time picture: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, h hh H
// HH, m mm, s ss, t tt, text in apostrophes copied (two apostrophes in it give one), everything
// else copied. Names come from the locale's date symbols.
icu::UnicodeString FormatClockPicture(const icu::UnicodeString& picture, const ClockFields& fields,
                                      const icu::Locale& locale);

// An ICU date or time pattern rewritten with the picture letters above; letters without a
// counterpart (eras, zones, ...) are dropped.
icu::UnicodeString PictureFromIcuPattern(const icu::UnicodeString& pattern);

// Removes apostrophes left to right; the character after a removed one is kept unexamined, so of
// two apostrophes one remains.
icu::UnicodeString RemovePatternQuotes(const icu::UnicodeString& text);

}  // namespace zel
