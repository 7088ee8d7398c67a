#pragma once

#include <string_view>

#include "base/chords/NoteName.h"
#include "base/chords/ParsedChord.h"

// Reading one chord symbol (no slash bass) into scale-degree terms. None of these report errors:
// a text no notation accepts yields a record with valid == false.
namespace zel::chords {

// Tries solfege, letter names, Nashville numbers and Roman numerals in that order.
ParsedChord ParseChord(const Key& source_key, std::string_view text);

ParsedChord ParseSolfegeChord(const Key& source_key, std::string_view text);
ParsedChord ParseLetterChord(const Key& source_key, std::string_view text);
// Numbers and numerals name degrees directly, so they need no key.
ParsedChord ParseNumberChord(std::string_view text);
ParsedChord ParseRomanChord(std::string_view text);

}  // namespace zel::chords
