#pragma once

#include <array>
#include <cstdint>

namespace zel::chords {

// A note name as written: C sharp and D flat are different names even though they sound alike.
struct NoteName {
    int32_t letter = 0;      // 0..6 for C, D, E, F, G, A, B
    int32_t accidental = 0;  // -1 flat, 0 natural, +1 sharp

    friend constexpr bool operator==(const NoteName&, const NoteName&) = default;
};

// The key a chord is written in. Minor keys use the natural minor scale of their own tonic.
struct Key {
    NoteName tonic;
    bool minor = false;
};

inline constexpr int32_t kKeyNoteCount = 21;

// Every tonic the chord tables know, C flat first: entry i has letter i / 3 and accidental
// (i mod 3) - 1. The host's key indexes select entries of this array. A constexpr table needs
// no load-time initialisation, so no other table can observe it half built.
inline constexpr std::array<NoteName, kKeyNoteCount> KeyNotes = [] {
    std::array<NoteName, kKeyNoteCount> notes{};
    for (int32_t i = 0; i < kKeyNoteCount; ++i) {
        notes[i] = NoteName{i / 3, i % 3 - 1};
    }
    return notes;
}();

// Index of a note in KeyNotes, or -1 when the note is none of the 21 names.
constexpr int32_t KeyNoteIndex(const NoteName& note) {
    if (note.letter < 0 || note.letter > 6 || note.accidental < -1 || note.accidental > 1) {
        return -1;
    }
    return note.letter * 3 + note.accidental + 1;
}

}  // namespace zel::chords
