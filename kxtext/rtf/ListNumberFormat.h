#pragma once

#include <unicode/unistr.h>

#include <cstdint>

namespace kxtext {

// The marker text of a list item's number in one of the list number styles:
// 0 decimal, 1 decimal with a leading zero below 10, 2 decimal with an English ordinal suffix,
// 3/4 upper/lower-case Roman, 5/6 upper/lower-case Latin letters, 7/8 lower/upper-case Russian
// letters, 9/10 lower/upper-case Greek letters; any other style gives empty text.
//
// Numbers come from documents (a list's start number), so the output is bounded: a Roman
// numeral of 100000 or more, or a letter marker that would repeat its letter more than
// kMaxLetterRepeats times, is given in decimal instead.
icu::UnicodeString FormatListNumber(int32_t number, int32_t style);

inline constexpr int64_t kMaxRomanNumber = 99999;
inline constexpr int64_t kMaxLetterRepeats = 100;

}  // namespace kxtext
