#pragma once

#include <unicode/unistr.h>

#include <cstdint>

namespace kxtext {

// The text a run shows for its capitalisation value (kxtext::Capitalization as int): 1 all caps,
// 2 lower case, 4 title case, 5 start case; anything else unchanged. The stored text is never
// changed. Case maps use ICU's default locale. Runs in time linear in the text length.
icu::UnicodeString ApplyCapitalization(int32_t capitalization, const icu::UnicodeString& text);

}  // namespace kxtext
