#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/chords/ChordRange.h"
#include "base/chords/NoteName.h"
#include "base/chords/ParsedChord.h"

// Writing a parsed chord in one of the four notations.
namespace zel::chords {

// Writes the chord for the target key in the notation (a ChordNotation; any other value writes
// letter names). When `ranges` is given, the extension's place is appended to it, counted from
// `offset`, the position where this chord's text will begin in the final result. A record that
// is not valid, or names no degree 1..7, comes back as its own text.
std::string FormatChord(const ParsedChord& chord, const Key& target_key, int32_t notation,
                        ChordRangeList* ranges, size_t offset);

std::string FormatLetterChord(const ParsedChord& chord, const Key& target_key,
                              ChordRangeList* ranges, size_t offset);
std::string FormatNumberChord(const ParsedChord& chord, ChordRangeList* ranges, size_t offset);
std::string FormatRomanChord(const ParsedChord& chord, ChordRangeList* ranges, size_t offset);
// Solfege writes only the syllable: no quality, no extension, never a range.
std::string FormatSolfegeChord(const ParsedChord& chord, const Key& target_key);

// Shifts a note by semitones. A shift of 0 keeps the spelling; otherwise raised notes are spelled
// with sharps and lowered ones with flats.
NoteName TransposeNote(const NoteName& note, int32_t shift);

// "#" repeated for a positive count, "b" for a negative one, "" for 0.
std::string AccidentalText(int32_t count);

}  // namespace zel::chords
