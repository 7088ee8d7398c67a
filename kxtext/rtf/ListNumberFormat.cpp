/*
 * Turns a list number and a style code into marker text. FormatListNumber widens the number to 64
 * bits and picks a helper by style: Decimal, Roman or Letters. Roman and Letters hand numbers
 * beyond their limits to Decimal, so a huge number cannot produce a huge marker. The only shared
 * state is Decimal's static formatter.
 */
#include "kxtext/rtf/ListNumberFormat.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstdlib>

namespace kxtext {
namespace {

// Groups digits in the US manner whatever the host's locale, so 1234 gives "1,234", and the
// ordinal style and the fallbacks inherit the comma. An ICU failure gives empty text.
icu::UnicodeString Decimal(int64_t number) {
    // The formatter is immutable once built; one per process serves every call and thread.
    static const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale::getUS());
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = formatter.formatInt(number, status).toString(status);
    if (U_FAILURE(status))
        return {};
    return text;
}

icu::UnicodeString Roman(int64_t number, bool upper) {
    if (number == 0)
        return icu::UnicodeString(upper ? u"NULLA" : u"nulla");
    int64_t magnitude = std::llabs(number);
    if (magnitude > kMaxRomanNumber)
        return Decimal(number);
    // Rows must stay in descending order and include the subtractive pairs: the greedy loop below
    // then turns 1994 into M, CM, XC, IV.
    static constexpr struct {
        int value;
        const char16_t* upper;
        const char16_t* lower;
    } kTable[] = {{1000, u"M", u"m"}, {900, u"CM", u"cm"}, {500, u"D", u"d"}, {400, u"CD", u"cd"},
                  {100, u"C", u"c"},  {90, u"XC", u"xc"},  {50, u"L", u"l"},  {40, u"XL", u"xl"},
                  {10, u"X", u"x"},   {9, u"IX", u"ix"},   {5, u"V", u"v"},   {4, u"IV", u"iv"},
                  {1, u"I", u"i"}};
    icu::UnicodeString text;
    if (number < 0)
        text.append(u'-');
    for (const auto& row : kTable) {
        while (magnitude >= row.value) {
            text.append(upper ? row.upper : row.lower);
            magnitude -= row.value;
        }
    }
    return text;
}

icu::UnicodeString Letters(int64_t number, const char16_t* alphabet) {
    const icu::UnicodeString letters(alphabet);
    const int64_t count = letters.length();
    // Division rounded up: one letter is repeated rather than places added, so with 26 letters 26
    // gives 1 ("Z") and 27 gives 2 ("AA"). Zero gives 0 and is raised to 1 below.
    int64_t repeats = (std::llabs(number) + count - 1) / count;
    if (repeats < 1)
        repeats = 1;
    if (repeats > kMaxLetterRepeats)
        return Decimal(number);
    // The remainder keeps the sign of its left side, so numbers below 1 need the wrap: 0 gives -1,
    // then 25, the letter Z.
    int64_t index = (number - 1) % count;
    if (index < 0)
        index += count;
    icu::UnicodeString text;
    for (int64_t i = 0; i < repeats; ++i)
        text.append(letters.charAt(static_cast<int32_t>(index)));
    return text;
}

constexpr const char16_t* kLatinUpper = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char16_t* kLatinLower = u"abcdefghijklmnopqrstuvwxyz";
// The string's length sets the cycle: 33 letters here, so 34 gives "аа".
constexpr const char16_t* kRussianLower = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
constexpr const char16_t* kRussianUpper = u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
constexpr const char16_t* kGreekLower = u"αβγδεζηθικλμνξοπρστυφχψω";
constexpr const char16_t* kGreekUpper = u"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ";

}  // namespace

icu::UnicodeString FormatListNumber(int32_t number, int32_t style) {
    // Magnitudes in 64 bits: the magnitude of INT32_MIN does not fit 32.
    const int64_t n = number;
    const int64_t magnitude = std::llabs(n);
    switch (style) {
        case 0:
            return Decimal(n);
        case 1: {
            if (magnitude >= 10)
                return Decimal(n);
            // The sign must precede the padding zero, so the digits come from the magnitude: -5
            // gives "-05" and 0 gives "00".
            icu::UnicodeString text(n < 0 ? u"-0" : u"0");
            text.append(Decimal(magnitude));
            return text;
        }
        case 2: {
            icu::UnicodeString text = Decimal(n);
            // Tested before the last digit, since 11 to 13 take "th" although they end in 1 to 3:
            // 111 gives "111th", 121 gives "121st".
            const int64_t lastTwo = magnitude % 100;
            if (lastTwo >= 11 && lastTwo <= 13) {
                text.append(u"th");
            } else {
                switch (magnitude % 10) {
                    case 1:
                        text.append(u"st");
                        break;
                    case 2:
                        text.append(u"nd");
                        break;
                    case 3:
                        text.append(u"rd");
                        break;
                    default:
                        text.append(u"th");
                }
            }
            return text;
        }
        case 3:
            return Roman(n, true);
        case 4:
            return Roman(n, false);
        case 5:
            return Letters(n, kLatinUpper);
        case 6:
            return Letters(n, kLatinLower);
        case 7:
            return Letters(n, kRussianLower);
        case 8:
            return Letters(n, kRussianUpper);
        case 9:
            return Letters(n, kGreekLower);
        case 10:
            return Letters(n, kGreekUpper);
        default:
            return {};
    }
}

}  // namespace kxtext
