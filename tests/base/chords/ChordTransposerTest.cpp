#include "base/chords/ChordTransposer.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "KeyNames.h"
#include "base/chords/ChordFormatter.h"

namespace zel::chords {
namespace {

using test::KeyNamed;

struct TransposeCase {
    const char* from;
    const char* to;
    int32_t notation;
    std::string text;
    std::string expected;
    std::vector<ChordRange> ranges;
};

void PrintTo(const TransposeCase& c, std::ostream* os) {
    *os << c.from << "->" << c.to << " notation " << c.notation << " '" << c.text << "'";
}

class TransposeChordTextTest : public ::testing::TestWithParam<TransposeCase> {};

TEST_P(TransposeChordTextTest, WritesTheChordAndItsVerbatimRanges) {
    const TransposeCase& c = GetParam();
    ChordRangeList ranges;
    EXPECT_EQ(TransposeChordText(KeyNamed(c.from), KeyNamed(c.to), c.notation, c.text, &ranges),
              c.expected);
    EXPECT_EQ(ranges, c.ranges);
    // Without a list the text is the same.
    EXPECT_EQ(TransposeChordText(KeyNamed(c.from), KeyNamed(c.to), c.notation, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LetterNames, TransposeChordTextTest,
    ::testing::Values(
        TransposeCase{"C", "D", 0, "Am7", "Bm7", {{2, 3}}},
        TransposeCase{"C", "D", 0, "C+", "Daug", {}},
        TransposeCase{"C", "D", 0, "Co7", "Ddim7", {{4, 5}}},
        TransposeCase{"C", "D", 0, "C-7", "Dm7", {{2, 3}}},
        TransposeCase{"C", "D", 0, "Ces", "Db", {}}, TransposeCase{"C", "D", 0, "Cis", "D#", {}},
        TransposeCase{"C", "D", 0, "Chorus", "Dhorus", {{1, 6}}},
        // Raised degrees come out sharp, lowered ones flat, whatever the key.
        TransposeCase{"C", "Bb", 0, "F#", "E", {}}, TransposeCase{"C", "D", 0, "Bb", "C", {}},
        TransposeCase{"C", "Db", 0, "Bb", "B", {}},
        // Unaltered degrees keep the target key's spelling.
        TransposeCase{"C", "F", 0, "G7", "C7", {{1, 2}}},
        TransposeCase{"C", "F", 0, "Bdim", "Edim", {}}, TransposeCase{"C", "E", 0, "Em", "G#m", {}},
        // Thirteen flats wrap around the twelve pitch classes.
        TransposeCase{"C", "C", 0, "bbbbbbbbbbbbb1", "B", {}},
        TransposeCase{"C", "C", 0, "bVII", "Bb", {}},
        TransposeCase{"C", "C", 0, "viio", "Bdim", {}}, TransposeCase{"G", "G", 0, "b7", "F", {}}));

// A major seventh keeps its "maj": written without it, Dmaj7 would read as a dominant seventh.
INSTANTIATE_TEST_SUITE_P(
    MajorSevenths, TransposeChordTextTest,
    ::testing::Values(TransposeCase{"C", "D", 0, "Cmaj7", "Dmaj7", {{4, 5}}},
                      TransposeCase{"C", "D", 1, "Cmaj7", "1maj7", {{4, 5}}},
                      TransposeCase{"C", "D", 2, "Fmaj7", "IVmaj7", {{5, 6}}},
                      TransposeCase{"C", "C", 0, "4maj7", "Fmaj7", {{4, 5}}},
                      TransposeCase{"C", "C", 0, "IVmaj7", "Fmaj7", {{1, 5}}},
                      TransposeCase{"C", "D", 0, "Cmaj", "Dmaj", {}},
                      // The quality changes with the scale, so the word goes with it.
                      TransposeCase{"C", "Am", 0, "Cmaj7", "Am7", {{2, 3}}},
                      TransposeCase{"Am", "C", 0, "Fmaj7", "Am7", {{2, 3}}}));

INSTANTIATE_TEST_SUITE_P(
    SlashChords, TransposeChordTextTest,
    ::testing::Values(TransposeCase{"C", "D", 0, "C/E", "D/F#", {}},
                      TransposeCase{"C", "D", 0, "C7/E", "D7/F#", {{1, 2}}},
                      TransposeCase{"C", "D", 0, "C7/E7", "D7/F#7", {{1, 2}, {5, 6}}},
                      TransposeCase{"C", "D", 0, "C/x", "D/x", {{1, 3}}},
                      TransposeCase{"C", "D", 0, "Csus4/xyz", "Dsus4/xyz", {{1, 5}, {5, 9}}},
                      TransposeCase{"C", "D", 0, "x/C", "x/C", {}},
                      // Split at the last slash: root "C/E" (C with extension "/E"), bass G.
                      TransposeCase{"C", "D", 0, "C/E/G", "D/E/A", {{1, 3}}},
                      TransposeCase{"C", "D", 0, "C/", "D/", {{1, 2}}},
                      TransposeCase{"C", "D", 0, "/C", "/C", {}},
                      TransposeCase{"C", "G", 0, "Bb/D", "F/A", {}},
                      TransposeCase{"C", "G", 1, "Am7/G", "6m7/5", {{2, 3}}},
                      TransposeCase{"C", "G", 3, "C/E", "Do/Mi", {}}));

INSTANTIATE_TEST_SUITE_P(NumbersAndNumerals, TransposeChordTextTest,
                         ::testing::Values(TransposeCase{"G", "G", 1, "D7", "57", {{1, 2}}},
                                           TransposeCase{"G", "G", 1, "F", "b7", {}},
                                           TransposeCase{"G", "G", 2, "F", "bVII", {}},
                                           TransposeCase{"G", "G", 2, "Em", "vi", {}},
                                           TransposeCase{"G", "G", 2, "F#dim", "viio", {}},
                                           TransposeCase{"G", "G", 2, "Gaug", "I+", {}},
                                           TransposeCase{"G", "G", 1, "F#dim7", "7o7", {{2, 3}}},
                                           TransposeCase{"G", "G", 1, "Gaug", "1+", {}},
                                           TransposeCase{"C", "Eb", 1, "4", "4", {}},
                                           TransposeCase{"C", "Eb", 2, "IV", "IV", {}},
                                           TransposeCase{"Am", "F#m", 1, "4m", "4m", {}},
                                           TransposeCase{"C", "C", 2, "#iv7", "#iv7", {{3, 4}}},
                                           TransposeCase{"C", "C", 1, "bbb2", "bbb2", {}},
                                           TransposeCase{"Am", "Am", 1, "C", "3", {}},
                                           TransposeCase{"Am", "Am", 2, "Am", "i", {}}));

INSTANTIATE_TEST_SUITE_P(
    Solfege, TransposeChordTextTest,
    ::testing::Values(
        TransposeCase{"C", "C", 3, "Am7", "La", {}}, TransposeCase{"C", "D", 3, "Do", "Do", {}},
        TransposeCase{"C", "Am", 3, "Do", "La", {}},
        // Alterations beyond one step are written with the one-step syllable.
        TransposeCase{"C", "C", 3, "bb3", "Me", {}}, TransposeCase{"C", "C", 3, "##4", "Fi", {}},
        TransposeCase{"C", "Am", 3, "Bb", "Se", {}}, TransposeCase{"C", "Eb", 0, "Sol", "Bb", {}},
        TransposeCase{"Am", "C", 0, "Do", "Em", {}}));

// Minor keys are read and written along their own natural minor scale.
INSTANTIATE_TEST_SUITE_P(MajorAndMinorKeys, TransposeChordTextTest,
                         ::testing::Values(TransposeCase{"Am", "C", 0, "Am", "C", {}},
                                           TransposeCase{"Am", "C", 0, "C", "Em", {}},
                                           TransposeCase{"Am", "C", 0, "Dm", "F", {}},
                                           TransposeCase{"Am", "C", 0, "G", "Bdim", {}},
                                           // Not diatonic in natural minor: keeps its quality.
                                           TransposeCase{"Am", "C", 0, "E", "G", {}},
                                           TransposeCase{"C", "Em", 0, "G7", "Bm7", {{2, 3}}},
                                           TransposeCase{"Am", "Dm", 0, "E7", "A7", {{1, 2}}},
                                           TransposeCase{"Ebm", "Bbm", 0, "Cb", "Gb", {}},
                                           TransposeCase{"C", "Cm", 2, "V", "v", {}}));

INSTANTIATE_TEST_SUITE_P(Unreadable, TransposeChordTextTest,
                         ::testing::Values(TransposeCase{"C", "D", 0, "N.C.", "N.C.", {}},
                                           TransposeCase{"C", "D", 0, "x", "x", {}},
                                           TransposeCase{"C", "D", 0, "", "", {}},
                                           TransposeCase{"C", "D", 0, "C\nG", "C\nG", {}},
                                           TransposeCase{"C", "D", 0, "C/E\rG/B", "C/E\rG/B", {}},
                                           TransposeCase{"C", "D", 0, "Am7\n", "Am7\n", {}}));

// The transposer appends to a caller's list and never clears it.
TEST(TransposeChordTextRanges, AppendsToWhatTheListHolds) {
    ChordRangeList ranges = {{100, 101}};
    EXPECT_EQ(TransposeChordText(KeyNamed("C"), KeyNamed("D"), 0, "Am7", &ranges), "Bm7");
    EXPECT_EQ(ranges, (ChordRangeList{{100, 101}, {2, 3}}));
}

// Keys and records that callers build by hand must not reach outside the tables.
TEST(TransposeChordTextBounds, OutOfTableKeysAndRecordsStayInside) {
    const Key odd{NoteName{9, 4}, false};
    EXPECT_EQ(TransposeChordText(KeyNamed("C"), odd, 0, "G", nullptr), "G");
    EXPECT_EQ(TransposeChordText(odd, KeyNamed("D"), 0, "G", nullptr), "A");

    ParsedChord bad;
    bad.valid = true;
    bad.text = "?";
    for (int32_t degree : {0, 8, -1}) {
        bad.degree = degree;
        for (int32_t notation : {0, 1, 2, 3, 9}) {
            EXPECT_EQ(FormatChord(bad, KeyNamed("C"), notation, nullptr, 0), "?");
        }
    }
}

TEST(TransposeNote, SpellsByDirectionOfTheShift) {
    struct Case {
        NoteName note;
        int32_t shift;
        NoteName expected;
    };
    const Case cases[] = {
        {{6, -1}, 0, {6, -1}},        // unchanged spelling
        {{6, -1}, 12, {5, 1}},        // B flat up an octave respells as A sharp
        {{6, 0}, 1, {0, 0}},          // B up to C
        {{0, 0}, -1, {6, 0}},         // C down to B
        {{2, 0}, -13, {2, -1}},       // E down thirteen: E flat
        {{0, 0}, INT32_MIN, {2, 0}},  // -8 mod 12
        {{0, 0}, INT32_MAX, {4, 0}},  // +7 mod 12
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransposeNote(c.note, c.shift), c.expected) << c.shift;
    }
}

TEST(AccidentalText, RepeatsTheSign) {
    EXPECT_EQ(AccidentalText(0), "");
    EXPECT_EQ(AccidentalText(3), "###");
    EXPECT_EQ(AccidentalText(-2), "bb");
}

// A long extension and a long run of slashes cost one pass each.
TEST(TransposeChordTextLongText, LongTextsNeitherOverflowNorStall) {
    const std::string tail(4 << 20, '/');
    ChordRangeList ranges;
    const std::string result =
        TransposeChordText(KeyNamed("C"), KeyNamed("D"), 0, "C" + tail, &ranges);
    // Root "C" + slashes; the last slash leaves a one-byte bass "/" that no notation reads.
    EXPECT_EQ(result, "D" + tail);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].end, static_cast<int32_t>(result.size()));
}

}  // namespace
}  // namespace zel::chords
