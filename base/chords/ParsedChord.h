#pragma once

#include <cstdint>
#include <string>

namespace zel::chords {

// Notation codes, equal to the values of the chord settings' notation in the schema.
enum ChordNotation : int32_t {
    kNotationLetters = 0,   // C, F#m7, Bbdim, Cis
    kNotationNumbers = 1,   // 1, 4m, b7
    kNotationNumerals = 2,  // IV, ii, bVII, viio
    kNotationSolfege = 3,   // Do, Sol, Fi
};

enum class ChordQuality : int32_t {
    Major = 0,
    Minor = 1,
    Diminished = 2,
    Augmented = 3,
};

// A chord symbol read into scale-degree terms, free of the notation it was written in.
struct ParsedChord {
    bool valid = false;
    std::string text;             // the whole symbol the parser accepted
    int32_t source_notation = 0;  // a ChordNotation
    int32_t degree = 0;           // 1..7, counted from the tonic of the key it was read in
    ChordQuality quality = ChordQuality::Major;
    std::string extension;   // everything after root and quality, carried over byte for byte
    int32_t accidental = 0;  // semitones against the scale note of the degree
    // The quality word exactly as written ("maj", "m", "-", ...). Only "maj" changes how the chord
    // is written back: without it, a major seventh (Cmaj7) would come out as a dominant seventh.
    std::string quality_word;
};

}  // namespace zel::chords
