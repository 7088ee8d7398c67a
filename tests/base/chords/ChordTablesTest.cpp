#include "base/chords/ChordTables.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "base/chords/ChordTransposer.h"

namespace zel::chords {
namespace {

// Every row of the scale table, checked as a whole against the semitone table: the row starts on
// the tonic's pitch, uses each letter once, and steps through the scale's intervals.
TEST(ScaleTable, EveryRowIsItsTonicsScaleSpelledWithEachLetterOnce) {
    constexpr std::array<int32_t, 7> kMajorSteps = {0, 2, 4, 5, 7, 9, 11};
    constexpr std::array<int32_t, 7> kMinorSteps = {0, 2, 3, 5, 7, 8, 10};
    for (bool minor : {false, true}) {
        const auto& steps = minor ? kMinorSteps : kMajorSteps;
        for (int32_t index = 0; index < kKeyNoteCount; ++index) {
            const Key key{KeyNotes[index], minor};
            const int32_t tonic_pitch = PitchClassOf(key.tonic);
            ASSERT_NE(tonic_pitch, 0);
            std::set<int32_t> letters;
            for (int32_t degree = 1; degree <= 7; ++degree) {
                const NoteName note = ScaleNote(key, degree);
                letters.insert(note.letter);
                const int32_t expected = (tonic_pitch - 1 + steps[degree - 1]) % 12 + 1;
                EXPECT_EQ(PitchClassOf(note), expected)
                    << "key index " << index << (minor ? " minor" : " major") << " degree "
                    << degree;
            }
            EXPECT_EQ(letters.size(), 7u) << "key index " << index << (minor ? " minor" : "");
        }
    }
}

// A diatonic chord written in C (or A minor) into each of the 21 tonics and back must come back
// as it was: any row that repeats a letter or misplaces a degree breaks the round trip.
struct CircleCase {
    const char* home_key;  // "C" or "Am"
    const char* chord;
};

class FullCircleOfKeys : public ::testing::TestWithParam<CircleCase> {};

TEST_P(FullCircleOfKeys, ThereAndBackGivesTheOriginalChord) {
    const CircleCase& c = GetParam();
    const bool minor = std::string(c.home_key) == "Am";
    const Key home{minor ? KeyNotes[16] : KeyNotes[1], minor};
    for (int32_t index = 0; index < kKeyNoteCount; ++index) {
        const Key away{KeyNotes[index], minor};
        const std::string there = TransposeChordText(home, away, kNotationLetters, c.chord);
        const std::string back = TransposeChordText(away, home, kNotationLetters, there);
        EXPECT_EQ(back, c.chord) << "through key index " << index << " as " << there;
    }
}

INSTANTIATE_TEST_SUITE_P(Major, FullCircleOfKeys,
                         ::testing::Values(CircleCase{"C", "C"}, CircleCase{"C", "Dm7"},
                                           CircleCase{"C", "Em"}, CircleCase{"C", "Fmaj7"},
                                           CircleCase{"C", "Gsus4"}, CircleCase{"C", "Am"},
                                           CircleCase{"C", "Bdim"}, CircleCase{"C", "G/B"},
                                           CircleCase{"C", "Dm7/C"}));
INSTANTIATE_TEST_SUITE_P(Minor, FullCircleOfKeys,
                         ::testing::Values(CircleCase{"Am", "Am7"}, CircleCase{"Am", "Bdim"},
                                           CircleCase{"Am", "C"}, CircleCase{"Am", "Dm"},
                                           CircleCase{"Am", "Em"}, CircleCase{"Am", "Fmaj7"},
                                           CircleCase{"Am", "G/B"}));

}  // namespace
}  // namespace zel::chords
