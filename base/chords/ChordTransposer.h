#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/chords/ChordRange.h"
#include "base/chords/NoteName.h"
#include "base/chords/ParsedChord.h"

namespace zel::chords {

// Rewrites one chord annotation, plain ("F#m7") or slash ("C/E"), from the source key into the
// target key and notation. Chords move by scale degree: numbers and numerals keep their degree,
// letter names follow the target tonic. What cannot be read comes back unchanged; it never fails.
// When `ranges` is given, the places of text carried over unchanged are appended to it.
std::string TransposeChordText(const Key& source_key, const Key& target_key, int32_t notation,
                               std::string_view text, ChordRangeList* ranges = nullptr);

// Moves a chord between major and minor: a chord with its degree's diatonic quality takes the
// diatonic quality of that degree in the target scale; any other chord keeps its quality.
// Takes the record by value: callers done with theirs can move it in.
ParsedChord TransposeParsedChord(ParsedChord chord, bool source_minor, bool target_minor);

}  // namespace zel::chords
