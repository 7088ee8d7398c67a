/*
 * Turns a calendar's moment into clock text in two stages: a format picture is chosen for the date
 * and another for the time, then each picture is filled in from plain date and time fields.
 * Without an explicit locale the pictures come from the default locale's ICU patterns, translated
 * into picture letters; with one, fixed pictures are used and the locale supplies the names. The
 * two texts are finally set into the locale's date-time pattern. An empty picture means that its
 * part is not shown, and it passes through the later steps as an empty string.
 */
#include "core/datalinks/ClockTextFormat.h"

#include <cmath>
#include <memory>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/simpleformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "timers.pb.h"

namespace zel {

namespace {

constexpr UChar kNarrowSpace = 0x202F;

using Pictures = std::vector<icu::UnicodeString>;

// The reference may point into the optional, so the caller's optional has to outlive it.
const icu::Locale& EffectiveLocale(const std::optional<icu::Locale>& locale) {
    return locale ? *locale : icu::Locale::getDefault();
}

// The ICU pattern of one style of the default locale, as a picture; empty when there is none.
icu::UnicodeString DefaultLocalePicture(icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(date, time, icu::Locale::getDefault()));
    // The cast gives null both for a failed creation and for a format that has no pattern to read.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (simple == nullptr) {
        return {};
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return PictureFromIcuPattern(pattern);
}

// What the platform reports as the user's date pictures: short, or long then full.
Pictures UserDatePictures(bool shortDates) {
    Pictures pictures;
    if (shortDates) {
        pictures.push_back(DefaultLocalePicture(icu::DateFormat::kShort, icu::DateFormat::kNone));
    } else {
        pictures.push_back(DefaultLocalePicture(icu::DateFormat::kLong, icu::DateFormat::kNone));
        pictures.push_back(DefaultLocalePicture(icu::DateFormat::kFull, icu::DateFormat::kNone));
    }
    std::erase_if(pictures, [](const icu::UnicodeString& p) { return p.isEmpty(); });
    return pictures;
}

icu::UnicodeString UserTimePicture(bool withSeconds) {
    return DefaultLocalePicture(icu::DateFormat::kNone,
                                withSeconds ? icu::DateFormat::kMedium : icu::DateFormat::kShort);
}

// Type 1 is the short date, 2 a date with abbreviated month, 3 the long date and 4 the one with
// the weekday; other values give no date. In US English, type 2 turns "MMMM d, yyyy" into "MMM d,
// yyyy", for instance "Mar 5, 2024".
icu::UnicodeString DatePicture(int dateType, const std::optional<icu::Locale>& locale) {
    if (dateType < 1 || dateType > 4) {
        return {};
    }
    Pictures pictures;
    if (!locale) {
        pictures = UserDatePictures(dateType == 1);
    }
    if (dateType == 1) {
        return pictures.empty() ? icu::UnicodeString(u"M/d/yy") : pictures.front();
    }
    if (pictures.empty()) {
        pictures = {u"MMMM d, yyyy", u"dddd, MMMM d, yyyy"};
    }
    const icu::UnicodeString weekday(u"dddd");
    // The first picture stands if none meets the weekday condition, so the loop cannot leave the
    // result empty.
    icu::UnicodeString chosen = pictures.front();
    for (const auto& picture : pictures) {
        const bool hasWeekday = picture.indexOf(weekday) >= 0;
        if (dateType == 4 ? hasWeekday : !hasWeekday) {
            chosen = picture;
            break;
        }
    }
    if (dateType == 2) {
        chosen.findAndReplace(u"MMMM", u"MMM");
    }
    return chosen;
}

// Styles build on each other: 1 is hours and minutes, 2 adds seconds, 3 the short zone name and 4
// the long one. Other values give no time.
icu::UnicodeString TimePicture(const kx::data::Clock_Format& format, const icu::Calendar& calendar,
                               const std::optional<icu::Locale>& locale) {
    const int style = format.time_format();
    if (style < 1 || style > 4) {
        return {};
    }
    const bool seconds = style >= 2;
    const bool h24 = format.military_time_enabled();
    icu::UnicodeString picture = locale ? icu::UnicodeString() : UserTimePicture(seconds);
    if (picture.isEmpty()) {
        icu::UnicodeString fixed = h24 ? u"H:mm" : u"h:mm";
        if (seconds) {
            fixed += u":ss";
        }
        if (!h24) {
            fixed += kNarrowSpace;
            fixed += u"tt";
        }
        picture = fixed;
    } else {
        // The user's picture is kept if it already has the requested kind of hour. Otherwise the
        // hour letters are swapped and the day-half marker follows: for a 12-hour clock "HH:mm"
        // becomes "hh:mm tt", while for a 24-hour clock the "tt" is taken out.
        const UChar wanted = h24 ? u'H' : u'h';
        if (picture.indexOf(wanted) < 0) {
            if (h24) {
                picture.findAndReplace(u"h", u"H");
                picture.findAndReplace(u"tt", u"");
            } else {
                picture.findAndReplace(u"H", u"h");
                if (picture.indexOf(u"tt") < 0) {
                    picture += u" tt";
                }
            }
        }
        // Narrow no-break spaces keep the time on one line. This runs before the zone is added, so
        // the spaces in and before the zone name stay ordinary.
        picture.findAndReplace(u" ", icu::UnicodeString(kNarrowSpace));
    }
    if (style >= 3) {
        // Pictures have no letter for the zone, so ICU writes the name and it goes in as quoted
        // text. Unquoted, letters such as "s" or "t" in it would be replaced by seconds or the
        // AM/PM marker.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateFormat> zone(icu::DateFormat::createInstanceForSkeleton(
            style == 3 ? u"z" : u"zzzz", EffectiveLocale(locale), status));
        if (U_SUCCESS(status) && zone) {
            // ICU formats through a non-const calendar, hence the copy of the caller's const one.
            std::unique_ptr<icu::Calendar> copy(calendar.clone());
            icu::UnicodeString name;
            icu::FieldPosition position;
            zone->format(*copy, name, position);
            if (!name.isEmpty()) {
                // Apostrophes inside the name are doubled so that the picture copies them.
                name.findAndReplace(u"'", u"''");
                picture += u" '";
                picture += name;
                picture += u"'";
            }
        }
    }
    return picture;
}

icu::UnicodeString Join(const icu::UnicodeString& date, const icu::UnicodeString& time, int dateType,
                        const std::optional<icu::Locale>& locale) {
    // Past this point the date is not empty, which DatePicture allows only for types 1 to 4. That
    // keeps the kStyles index in range; entry 0 merely fills the gap.
    if (date.isEmpty() || time.isEmpty()) {
        return date.isEmpty() ? time : date;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(EffectiveLocale(locale), status));
    if (U_FAILURE(status) || !generator) {
        return {};
    }
    static constexpr UDateFormatStyle kStyles[] = {UDAT_SHORT, UDAT_SHORT, UDAT_MEDIUM, UDAT_LONG,
                                                   UDAT_FULL};
    const icu::UnicodeString& pattern = generator->getDateTimeFormat(kStyles[dateType], status);
    icu::SimpleFormatter formatter(pattern, 2, 2, status);
    if (U_FAILURE(status)) {
        return {};
    }
    icu::UnicodeString joined;
    // In ICU's date-time patterns {0} is the time and {1} the date, so the time is passed first.
    // "{1}, {0}" gives "3/5/24, 1:23 PM".
    formatter.format(time, date, joined, status);
    return RemovePatternQuotes(joined);
}

// Length of the run of `c` starting at `at`. Callers pass the character found there, so the result
// is at least 1 and their loops move forward.
int Count(const icu::UnicodeString& text, int32_t at, UChar c) {
    int n = 0;
    while (at + n < text.length() && text.charAt(at + n) == c) {
        ++n;
    }
    return n;
}

// Pads with zeros but never cuts: 7 with two digits gives "07", 12 with one digit stays "12".
void AppendNumber(icu::UnicodeString& out, int value, int minDigits) {
    icu::UnicodeString digits;
    digits += icu::UnicodeString::fromUTF8(std::to_string(value));
    while (digits.length() < minDigits) {
        digits.insert(0, u'0');
    }
    out += digits;
}

}  // namespace

ClockFields ClockFieldsFromLocalMillis(double localMillis) {
    ClockFields fields;
    if (!std::isfinite(localMillis)) {
        return fields;
    }
    // Rounding down rather than toward zero keeps times before 1970 right: -1 ms becomes second
    // -1, day -1 and second of day 86399, which is 23:59:59 on 31 December 1969. The weekday adds
    // 11 to a remainder that may be as low as -6, so it stays positive.
    const double seconds = std::floor(localMillis / 1000.0);
    const long long days = static_cast<long long>(std::floor(seconds / 86400.0));
    const long long secondOfDay = static_cast<long long>(seconds) - days * 86400;
    fields.hour = static_cast<int>(secondOfDay / 3600);
    fields.minute = static_cast<int>(secondOfDay % 3600 / 60);
    fields.second = static_cast<int>(secondOfDay % 60);
    fields.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Civil date from a day count (proleptic Gregorian).
    const long long z = days + 719468;
    // An era is 400 years or 146097 days. Integer division truncates, so negative counts are
    // shifted first to round down.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Years are counted from 1 March here, which puts the leap day at the end of the year. For day
    // 0, z is 719468, the era is 4, doe 135080, yoe 369 and doy 306.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them span 153 days. Day 306 gives mp 10, so the
    // date is day 1 of month 1.
    const long long mp = (5 * doy + 2) / 153;
    fields.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    fields.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year:
    // 369 + 1600 + 1 = 1970.
    fields.year = static_cast<int>(yoe + era * 400 + (fields.month <= 2 ? 1 : 0));
    return fields;
}

// Reads the picture in runs of equal characters, where the run's length selects the form: "d"
// gives 5, "dd" 05, "ddd" the short weekday and "dddd" the full one.
icu::UnicodeString FormatClockPicture(const icu::UnicodeString& picture, const ClockFields& f,
                                      const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, status);
    // If the symbols fail to load, names and AM/PM markers come out blank while the numbers are
    // still written.
    const bool haveSymbols = U_SUCCESS(status);
    // The getters report the list's length through their argument, so each is called before
    // the length is looked at.
    using Getter = const icu::UnicodeString* (icu::DateFormatSymbols::*)(int32_t&) const;
    auto name = [&](Getter getter, int index) {
        if (!haveSymbols) {
            return icu::UnicodeString();
        }
        int32_t count = 0;
        const icu::UnicodeString* list = (symbols.*getter)(count);
        return list != nullptr && index >= 0 && index < count ? list[index] : icu::UnicodeString();
    };
    icu::UnicodeString out;
    for (int32_t i = 0; i < picture.length();) {
        const UChar c = picture.charAt(i);
        if (c == u'\'') {
            // Quoted text up to the closing apostrophe; two apostrophes stand for one.
            ++i;
            while (i < picture.length()) {
                if (picture.charAt(i) == u'\'') {
                    if (i + 1 < picture.length() && picture.charAt(i + 1) == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture.charAt(i++);
            }
            continue;
        }
        const int n = Count(picture, i, c);
        switch (c) {
            case u'd':
                if (n >= 4) {
                    // ICU's weekday lists start with an unused entry and have Sunday at 1, whereas
                    // dayOfWeek has Sunday at 0. Month lists start at 0, so months subtract 1
                    // instead.
                    out += name(&icu::DateFormatSymbols::getWeekdays, f.dayOfWeek + 1);
                } else if (n == 3) {
                    out += name(&icu::DateFormatSymbols::getShortWeekdays, f.dayOfWeek + 1);
                } else {
                    AppendNumber(out, f.day, n);
                }
                break;
            case u'M':
                if (n >= 4) {
                    out += name(&icu::DateFormatSymbols::getMonths, f.month - 1);
                } else if (n == 3) {
                    out += name(&icu::DateFormatSymbols::getShortMonths, f.month - 1);
                } else {
                    AppendNumber(out, f.month, n);
                }
                break;
            case u'y':
                if (n >= 3) {
                    AppendNumber(out, f.year, 4);
                } else {
                    // Adding 100 before the second remainder keeps negative years from giving a
                    // negative number. 2007 gives "07" for "yy" and "7" for "y".
                    AppendNumber(out, ((f.year % 100) + 100) % 100, n);
                }
                break;
            case u'h':
                // Hours 0 and 12 both read 12 on a 12-hour clock, and 13 reads 1.
                AppendNumber(out, f.hour % 12 == 0 ? 12 : f.hour % 12, std::min(n, 2));
                break;
            case u'H':
                AppendNumber(out, f.hour, std::min(n, 2));
                break;
            case u'm':
                AppendNumber(out, f.minute, std::min(n, 2));
                break;
            case u's':
                AppendNumber(out, f.second, std::min(n, 2));
                break;
            case u't': {
                const icu::UnicodeString marker =
                    name(&icu::DateFormatSymbols::getAmPmStrings, f.hour < 12 ? 0 : 1);
                out += n == 1 ? icu::UnicodeString(marker, 0, 1) : marker;
                break;
            }
            case u'g':
                break;  // eras are not shown for the Gregorian calendar's current era
            default:
                out.append(picture, i, n);
                break;
        }
        i += n;
    }
    return out;
}

// Rewrites an ICU pattern in picture letters: "EEEE, MMMM d, y" becomes "dddd, MMMM d, yyyy" and
// "h:mm a" becomes "h:mm tt". Weekdays share the letter d with the day number, so a day run is cut
// to two letters to keep it from turning into a name.
icu::UnicodeString PictureFromIcuPattern(const icu::UnicodeString& pattern) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < pattern.length();) {
        const UChar c = pattern.charAt(i);
        if (c == u'\'') {
            // ICU and the pictures quote alike; copy the quoted run with its apostrophes.
            int32_t end = i + 1;
            while (end < pattern.length()) {
                if (pattern.charAt(end) == u'\'') {
                    if (end + 1 < pattern.length() && pattern.charAt(end + 1) == u'\'') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // An unclosed quote runs to the end of the pattern; the minimum keeps the copy inside
            // it, and the new position then ends the loop.
            out.append(pattern, i, std::min(end + 1, pattern.length()) - i);
            i = end + 1;
            continue;
        }
        const int n = Count(pattern, i, c);
        auto repeat = [&](UChar letter, int times) {
            for (int k = 0; k < times; ++k) {
                out += letter;
            }
        };
        switch (c) {
            case u'd':
                repeat(u'd', std::min(n, 2));
                break;
            case u'E':
            case u'c':
                repeat(u'd', n >= 4 ? 4 : 3);
                break;
            case u'M':
            case u'L':
                repeat(u'M', std::min(n, 4));
                break;
            case u'y':
                // A single "y" means the full year in ICU but the last two digits in a picture, so
                // all lengths except 2 become "yyyy".
                repeat(u'y', n == 2 ? 2 : 4);
                break;
            case u'h':
            // ICU's K counts 0 to 11 and k counts 1 to 24. Pictures know only h and H, so midnight
            // then shows as 12 or 0.
            case u'K':
                repeat(u'h', std::min(n, 2));
                break;
            case u'H':
            case u'k':
                repeat(u'H', std::min(n, 2));
                break;
            case u'm':
                repeat(u'm', std::min(n, 2));
                break;
            case u's':
                repeat(u's', std::min(n, 2));
                break;
            case u'a':
            case u'b':
            case u'B':
                out += u"tt";
                break;
            default:
                if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
                    // The dropped letter can leave a space at either end, which the trim on return
                    // removes.
                    break;  // no picture counterpart
                }
                out.append(pattern, i, n);
                break;
        }
        i += n;
    }
    return out.trim();
}

// Drops each apostrophe and keeps the character after it as it is, so "''" gives one apostrophe
// and "5 'at' 6" gives "5 at 6".
icu::UnicodeString RemovePatternQuotes(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) == u'\'') {
            ++i;
            if (i < text.length()) {
                out += text.charAt(i);
            }
            continue;
        }
        out += text.charAt(i);
    }
    return out;
}

icu::UnicodeString FormatClockText(const kx::data::Clock_Format& format, const icu::Calendar& calendar,
                                   const std::optional<icu::Locale>& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate utc = calendar.getTime(status);
    int32_t raw = 0;
    int32_t dst = 0;
    // The false argument says that the time is UTC, not local. Raw offset and daylight saving come
    // back separately and are both needed: -5 h and +1 h make local time UTC-4.
    calendar.getTimeZone().getOffset(utc, false, raw, dst, status);
    const double local = std::trunc(utc) + raw + dst;
    const ClockFields fields = ClockFieldsFromLocalMillis(local);
    const icu::Locale& names = EffectiveLocale(locale);

    const icu::UnicodeString datePicture = DatePicture(format.date_type(), locale);
    const icu::UnicodeString date =
        datePicture.isEmpty() ? icu::UnicodeString() : FormatClockPicture(datePicture, fields, names);
    const icu::UnicodeString timePicture = TimePicture(format, calendar, locale);
    const icu::UnicodeString time =
        timePicture.isEmpty() ? icu::UnicodeString() : FormatClockPicture(timePicture, fields, names);

    icu::UnicodeString text = Join(date, time, format.date_type(), locale);
    return text.trim();
}

}  // namespace zel
