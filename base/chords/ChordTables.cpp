#include "base/chords/ChordTables.h"

#include <array>

namespace zel::chords {
namespace {

using ScaleRow = std::array<NoteName, 7>;

constexpr int32_t LetterIndex(char c) {
    switch (c) {
        case 'C':
            return 0;
        case 'D':
            return 1;
        case 'E':
            return 2;
        case 'F':
            return 3;
        case 'G':
            return 4;
        case 'A':
            return 5;
        case 'B':
            return 6;
        default:
            return -1;
    }
}

// Rows are written as they read on paper ("Cb Db Eb ..."), so they can be checked by eye against
// a scale chart; a malformed row fails to compile rather than misbehave at run time.
constexpr ScaleRow Row(std::string_view spelled) {
    ScaleRow row{};
    size_t at = 0;
    for (NoteName& note : row) {
        while (spelled[at] == ' ') {
            ++at;
        }
        const int32_t letter = LetterIndex(spelled[at++]);
        if (letter < 0) {
            throw "scale row holds a bad letter";
        }
        int32_t accidental = 0;
        if (at < spelled.size() && spelled[at] != ' ') {
            accidental = spelled[at] == '#' ? 1 : spelled[at] == 'b' ? -1 : throw "bad accidental";
            ++at;
        }
        note = NoteName{letter, accidental};
    }
    return row;
}

// Indexed like KeyNotes. A tonic whose own scale would need double sharps or flats is spelled
// like its enharmonic neighbour.
constexpr std::array<ScaleRow, kKeyNoteCount> kMajorScales = {
    Row("Cb Db Eb Fb Gb Ab Bb"),  // C flat
    Row("C D E F G A B"),         // C
    Row("C# D# E# F# G# A# B#"),  // C sharp
    Row("Db Eb F Gb Ab Bb C"),    // D flat
    Row("D E F# G A B C#"),       // D
    Row("Eb F G Ab Bb C D"),      // D sharp
    Row("Eb F G Ab Bb C D"),      // E flat
    Row("E F# G# A B C# D#"),     // E
    Row("F G A Bb C D E"),        // E sharp
    Row("E F# G# A B C# D#"),     // F flat
    Row("F G A Bb C D E"),        // F
    Row("F# G# A# B C# D# E#"),   // F sharp
    Row("Gb Ab Bb Cb Db Eb F"),   // G flat
    Row("G A B C D E F#"),        // G
    Row("Ab Bb C Db Eb F G"),     // G sharp
    Row("Ab Bb C Db Eb F G"),     // A flat
    Row("A B C# D E F# G#"),      // A
    Row("Bb C D Eb F G A"),       // A sharp
    Row("Bb C D Eb F G A"),       // B flat
    Row("B C# D# E F# G# A#"),    // B
    Row("C D E F G A B"),         // B sharp
};

constexpr std::array<ScaleRow, kKeyNoteCount> kMinorScales = {
    Row("B C# D E F# G A"),       // C flat
    Row("C D Eb F G Ab Bb"),      // C
    Row("C# D# E F# G# A B"),     // C sharp
    Row("C# D# E F# G# A B"),     // D flat
    Row("D E F G A Bb C"),        // D
    Row("D# E# F# G# A# B C#"),   // D sharp
    Row("Eb F Gb Ab Bb Cb Db"),   // E flat
    Row("E F# G A B C D"),        // E
    Row("F G Ab Bb C Db Eb"),     // E sharp
    Row("E F# G A B C D"),        // F flat
    Row("F G Ab Bb C Db Eb"),     // F
    Row("F# G# A B C# D E"),      // F sharp
    Row("F# G# A B C# D E"),      // G flat
    Row("G A Bb C D Eb F"),       // G
    Row("G# A# B C# D# E F#"),    // G sharp
    Row("Ab Bb Cb Db Eb Fb Gb"),  // A flat
    Row("A B C D E F G"),         // A
    Row("A# B# C# D# E# F# G#"),  // A sharp
    Row("Bb C Db Eb F Gb Ab"),    // B flat
    Row("B C# D E F# G A"),       // B
    Row("C D Eb F G Ab Bb"),      // B sharp
};

constexpr std::array<ChordQuality, 7> kMajorQualities = {
    ChordQuality::Major, ChordQuality::Minor, ChordQuality::Minor,     ChordQuality::Major,
    ChordQuality::Major, ChordQuality::Minor, ChordQuality::Diminished};
constexpr std::array<ChordQuality, 7> kMinorQualities = {
    ChordQuality::Minor, ChordQuality::Diminished, ChordQuality::Major, ChordQuality::Minor,
    ChordQuality::Minor, ChordQuality::Major,      ChordQuality::Major};

struct SyllableEntry {
    std::string_view syllable;
    SyllableReading major;
    SyllableReading minor;
};

constexpr std::array<SyllableEntry, 20> kSyllableReadings = {{
    {"do", {1, 0}, {3, 0}},   {"di", {1, 1}, {3, 1}},   {"ra", {2, -1}, {4, -1}},
    {"re", {2, 0}, {4, 0}},   {"ri", {2, 1}, {4, 1}},   {"me", {3, -1}, {5, -1}},
    {"ma", {3, -1}, {5, -1}}, {"mi", {3, 0}, {5, 0}},   {"fa", {4, 0}, {6, 0}},
    {"fi", {4, 1}, {6, 1}},   {"se", {5, -1}, {7, -1}}, {"sol", {5, 0}, {7, 0}},
    {"si", {5, 1}, {7, 1}},   {"le", {6, -1}, {1, -1}}, {"lo", {6, -1}, {1, -1}},
    {"la", {6, 0}, {1, 0}},   {"li", {6, 1}, {1, 1}},   {"te", {7, -1}, {2, -1}},
    {"ta", {7, -1}, {2, -1}}, {"ti", {7, 0}, {2, 0}},
}};

// Per degree: the syllables for an alteration of -1, 0 and +1.
using SyllableRow = std::array<std::string_view, 3>;
constexpr std::array<SyllableRow, 7> kMajorSyllables = {{
    {"Ti", "Do", "Di"},
    {"Ra", "Re", "Ri"},
    {"Me", "Mi", "Fa"},
    {"Mi", "Fa", "Fi"},
    {"Se", "Sol", "Si"},
    {"Le", "La", "Li"},
    {"Te", "Ti", "Do"},
}};
constexpr std::array<SyllableRow, 7> kMinorSyllables = {{
    {"Le", "La", "Li"},
    {"Te", "Ti", "Do"},
    {"Ti", "Do", "Di"},
    {"Ra", "Re", "Ri"},
    {"Me", "Mi", "Fa"},
    {"Mi", "Fa", "Fi"},
    {"Se", "Sol", "Si"},
}};

// Indexed like KeyNotes.
constexpr std::array<int32_t, kKeyNoteCount> kPitchClasses = {
    12, 1,  2,   // Cb C C#
    2,  3,  4,   // Db D D#
    4,  5,  6,   // Eb E E#
    5,  6,  7,   // Fb F F#
    7,  8,  9,   // Gb G G#
    9,  10, 11,  // Ab A A#
    11, 12, 1,   // Bb B B#
};

constexpr std::array<NoteName, 12> kFlatSpellings = {{
    {0, 0},
    {1, -1},
    {1, 0},
    {2, -1},
    {2, 0},
    {3, 0},
    {4, -1},
    {4, 0},
    {5, -1},
    {5, 0},
    {6, -1},
    {6, 0},
}};
constexpr std::array<NoteName, 12> kSharpSpellings = {{
    {0, 0},
    {0, 1},
    {1, 0},
    {1, 1},
    {2, 0},
    {3, 0},
    {3, 1},
    {4, 0},
    {4, 1},
    {5, 0},
    {5, 1},
    {6, 0},
}};

constexpr size_t DegreeSlot(int32_t degree) {
    return (degree >= 1 && degree <= 7) ? static_cast<size_t>(degree - 1) : 0;
}

}  // namespace

NoteName ScaleNote(const Key& key, int32_t degree) {
    int32_t index = KeyNoteIndex(key.tonic);
    if (index < 0) {
        index = kFallbackKeyIndex;
    }
    const auto& rows = key.minor ? kMinorScales : kMajorScales;
    return rows[static_cast<size_t>(index)][DegreeSlot(degree)];
}

ChordQuality DiatonicQuality(bool minor, int32_t degree) {
    return (minor ? kMinorQualities : kMajorQualities)[DegreeSlot(degree)];
}

std::optional<SyllableReading> ReadSyllable(std::string_view lowered, bool minor) {
    for (const SyllableEntry& entry : kSyllableReadings) {
        if (entry.syllable == lowered) {
            return minor ? entry.minor : entry.major;
        }
    }
    return std::nullopt;
}

std::string_view SyllableText(bool minor, int32_t degree, int32_t alteration) {
    const int32_t column = alteration < 0 ? 0 : alteration > 0 ? 2 : 1;
    return (minor ? kMinorSyllables
                  : kMajorSyllables)[DegreeSlot(degree)][static_cast<size_t>(column)];
}

int32_t PitchClassOf(const NoteName& note) {
    const int32_t index = KeyNoteIndex(note);
    return index < 0 ? 0 : kPitchClasses[static_cast<size_t>(index)];
}

NoteName SpellPitchClass(int32_t pitch_class, bool sharps) {
    const size_t slot = (pitch_class >= 1 && pitch_class <= 12) ? pitch_class - 1 : 0;
    return (sharps ? kSharpSpellings : kFlatSpellings)[slot];
}

}  // namespace zel::chords
