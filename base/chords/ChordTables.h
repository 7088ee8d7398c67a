#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/chords/NoteName.h"
#include "base/chords/ParsedChord.h"

// Fixed music tables shared by the chord parsers and formatters. All of them are constant data,
// so they are ready before any code runs and may be read from any thread without a lock.
namespace zel::chords {

// The tonic that stands in for one that is not among KeyNotes: C.
inline constexpr int32_t kFallbackKeyIndex = 1;

// Note of scale degree 1..7 in the key's scale (major or natural minor). A tonic outside KeyNotes
// is read as C and a degree outside 1..7 as 1, so no caller can index outside the tables.
NoteName ScaleNote(const Key& key, int32_t degree);

// Quality of the triad built on degree 1..7 of the major or natural minor scale.
ChordQuality DiatonicQuality(bool minor, int32_t degree);

struct SyllableReading {
    int32_t degree = 0;
    int32_t accidental = 0;
};

// Reads a lower-case solfege syllable; major keys count from do, minor keys from la.
std::optional<SyllableReading> ReadSyllable(std::string_view lowered, bool minor);

// Syllable written for degree 1..7 with an alteration clamped to -1..+1.
std::string_view SyllableText(bool minor, int32_t degree, int32_t alteration);

// Pitch class 1..12 (C = 1) of one of the 21 note names; 0 for any other value.
int32_t PitchClassOf(const NoteName& note);

// Spells pitch class 1..12 with sharps or with flats.
NoteName SpellPitchClass(int32_t pitch_class, bool sharps);

}  // namespace zel::chords
