/*
 * Checks how one chord text is read in a given key: which notation it is in, its scale degree,
 * quality and accidental, and what is left as extension. Each notation has its own table of rows,
 * and all of them run through a single parameterized test that compares the parsed fields. Line
 * breaks have a table of rejected texts, and a separate test feeds texts of several megabytes. The
 * key matters throughout, since degree and accidental are counted from that key's own scale.
 */
#include "base/chords/ChordParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "KeyNames.h"

namespace zel::chords {
namespace {

using test::KeyNamed;

// Short names keep the tables readable. The first two differ only in case, so a slip between them
// turns a major row into a minor one and still compiles.
constexpr auto M = ChordQuality::Major;
constexpr auto m = ChordQuality::Minor;
constexpr auto Dim = ChordQuality::Diminished;
constexpr auto Aug = ChordQuality::Augmented;

struct ParseCase {
    const char* key;
    std::string text;
    bool valid;
    // 0 is letter names, 1 numbers, 2 numerals and 3 solfege.
    int32_t notation = 0;
    int32_t degree = 0;
    ChordQuality quality = M;
    // Distance from the key's own scale note, not the sign as written. In D the third is F sharp,
    // so a plain "F" has -1 and "Fb" has -2.
    int32_t accidental = 0;
    // What remains once the note, its sign and the quality word are taken: "Cmaj7" leaves "7",
    // "Csus4" leaves "sus4".
    std::string extension;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << "key " << c.key << " '" << c.text << "'";
}

// The zeros only fill the row. For a rejected text the test returns before it would compare them
// and checks for a zero degree and empty text itself.
ParseCase Rejected(const char* key, std::string text) {
    return ParseCase{key, std::move(text), false, 0, 0, M, 0, ""};
}

class ParseChordTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseChordTest, ReadsDegreeQualityAndExtension) {
    const ParseCase& c = GetParam();
    const ParsedChord chord = ParseChord(KeyNamed(c.key), c.text);
    // Stops here on a mismatch, because the fields below mean something different for a valid and
    // a rejected chord.
    ASSERT_EQ(chord.valid, c.valid) << c.text;
    if (!c.valid) {
        EXPECT_EQ(chord.degree, 0);
        EXPECT_TRUE(chord.text.empty());
        return;
    }
    EXPECT_EQ(chord.text, c.text);
    EXPECT_EQ(chord.source_notation, c.notation);
    EXPECT_EQ(chord.degree, c.degree);
    EXPECT_EQ(chord.quality, c.quality);
    EXPECT_EQ(chord.accidental, c.accidental);
    EXPECT_EQ(chord.extension, c.extension);
}

// The syllable gives the quality as well as the degree: "La" is minor and "Ti" diminished in
// either kind of key. In A minor "Le" is a lowered la, so it reads as degree 1 with -1. A syllable
// must be the whole text, and "am" fails because letter names need a capital.
INSTANTIATE_TEST_SUITE_P(
    Solfege, ParseChordTest,
    ::testing::Values(
        // Case-insensitive; major keys count from do, minor keys from la.
        ParseCase{"C", "Do", true, 3, 1, M, 0, ""}, ParseCase{"C", "do", true, 3, 1, M, 0, ""},
        ParseCase{"C", "DO", true, 3, 1, M, 0, ""}, ParseCase{"Am", "Do", true, 3, 3, M, 0, ""},
        ParseCase{"Am", "La", true, 3, 1, m, 0, ""}, ParseCase{"C", "La", true, 3, 6, m, 0, ""},
        ParseCase{"C", "Ti", true, 3, 7, Dim, 0, ""}, ParseCase{"C", "Fi", true, 3, 4, M, 1, ""},
        ParseCase{"C", "Sol", true, 3, 5, M, 0, ""}, ParseCase{"Am", "Le", true, 3, 1, m, -1, ""},
        ParseCase{"Am", "ta", true, 3, 2, Dim, -1, ""},
        // The tonic plays no part.
        ParseCase{"F#", "Re", true, 3, 2, m, 0, ""},
        // "Fa" is a syllable, "Fa7" is the letter F; "So" is neither.
        ParseCase{"C", "Fa", true, 3, 4, M, 0, ""}, ParseCase{"C", "Fa7", true, 0, 4, M, 0, "a7"},
        Rejected("C", "So"), Rejected("C", "am")));

// "Cmi7" matches only the "m", so "i7" stays behind, while "Cmin7" matches the full word. "Ees" is
// E with the sign "es"; "Es" has just an "s" after the note, which goes to the extension. One sign
// is read after a letter, so "Ebb" keeps its second "b" as extension.
INSTANTIATE_TEST_SUITE_P(
    Letters, ParseChordTest,
    ::testing::Values(
        ParseCase{"C", "Am", true, 0, 6, m, 0, ""}, ParseCase{"C", "Cmaj7", true, 0, 1, M, 0, "7"},
        ParseCase{"C", "Cmin7", true, 0, 1, m, 0, "7"},
        ParseCase{"C", "Cmi7", true, 0, 1, m, 0, "i7"},
        ParseCase{"C", "C-7", true, 0, 1, m, 0, "7"}, ParseCase{"C", "C+", true, 0, 1, Aug, 0, ""},
        ParseCase{"C", "Caug", true, 0, 1, Aug, 0, ""},
        ParseCase{"C", "Co", true, 0, 1, Dim, 0, ""}, ParseCase{"C", "C0", true, 0, 1, Dim, 0, ""},
        ParseCase{"C", "Cdim", true, 0, 1, Dim, 0, ""},
        ParseCase{"C", "Csus4", true, 0, 1, M, 0, "sus4"},
        // Accidentals, German words included.
        ParseCase{"C", "Bb", true, 0, 7, M, -1, ""}, ParseCase{"C", "Bes", true, 0, 7, M, -1, ""},
        ParseCase{"C", "Cis", true, 0, 1, M, 1, ""}, ParseCase{"C", "Es", true, 0, 3, M, 0, "s"},
        ParseCase{"C", "Ees", true, 0, 3, M, -1, ""}, ParseCase{"C", "Ebb", true, 0, 3, M, -1, "b"},
        ParseCase{"C", "F#m7b5", true, 0, 4, m, 1, "7b5"},
        // Any word starting with A to G is a chord.
        ParseCase{"C", "Chorus", true, 0, 1, M, 0, "horus"},
        // Degrees follow the key's own spelling.
        ParseCase{"Gb", "F#", true, 0, 7, M, 1, ""}, ParseCase{"Eb", "E", true, 0, 1, M, 1, ""},
        ParseCase{"Eb", "Eb", true, 0, 1, M, 0, ""}, ParseCase{"D", "F", true, 0, 3, M, -1, ""},
        ParseCase{"D", "Fb", true, 0, 3, M, -2, ""}, ParseCase{"Am", "C", true, 0, 3, M, 0, ""},
        ParseCase{"Am", "G", true, 0, 7, M, 0, ""}, ParseCase{"Ebm", "Cb", true, 0, 6, M, 0, ""},
        Rejected("C", "N.C."), Rejected("C", "x"), Rejected("C", ""), Rejected("C", "H7")));

// Signs come before the digit and add up, but must all be of one kind, so "#b1" is rejected. One
// digit from 1 to 7 is the degree and the rest is read after it: "10" is degree 1 with the
// diminished sign "0", and "57" is degree 5 with the extension "7".
INSTANTIATE_TEST_SUITE_P(Numbers, ParseChordTest,
                         ::testing::Values(ParseCase{"C", "1", true, 1, 1, M, 0, ""},
                                           ParseCase{"C", "4m", true, 1, 4, m, 0, ""},
                                           ParseCase{"C", "b7", true, 1, 7, M, -1, ""},
                                           ParseCase{"C", "bbb2", true, 1, 2, M, -3, ""},
                                           ParseCase{"C", "##5+", true, 1, 5, Aug, 2, ""},
                                           ParseCase{"C", "10", true, 1, 1, Dim, 0, ""},
                                           ParseCase{"C", "57", true, 1, 5, M, 0, "7"},
                                           ParseCase{"C", "2maj9", true, 1, 2, M, 0, "9"},
                                           Rejected("C", "8"), Rejected("C", "#b1"),
                                           Rejected("C", "b"), Rejected("C", "#")));

// Upper case means major and lower case minor, unless a following "o", "dim" or "+" decides
// otherwise: "iv+" is augmented. The longest numeral must win, or "iii" would be read as "i" with
// the extension "ii".
INSTANTIATE_TEST_SUITE_P(
    Numerals, ParseChordTest,
    ::testing::Values(
        ParseCase{"C", "IV", true, 2, 4, M, 0, ""}, ParseCase{"C", "ii", true, 2, 2, m, 0, ""},
        ParseCase{"C", "bVII", true, 2, 7, M, -1, ""},
        ParseCase{"C", "viio", true, 2, 7, Dim, 0, ""}, ParseCase{"C", "#iv", true, 2, 4, m, 1, ""},
        ParseCase{"C", "iii", true, 2, 3, m, 0, ""}, ParseCase{"C", "VI", true, 2, 6, M, 0, ""},
        ParseCase{"C", "v", true, 2, 5, m, 0, ""}, ParseCase{"C", "iv+", true, 2, 4, Aug, 0, ""},
        ParseCase{"C", "IIdim7", true, 2, 2, Dim, 0, "7"},
        // Numerals know no m, maj or min: they stay in the extension.
        ParseCase{"C", "iim7", true, 2, 2, m, 0, "m7"},
        ParseCase{"C", "IVmaj7", true, 2, 4, M, 0, "maj7"},
        ParseCase{"C", "bbVII", true, 2, 7, M, -2, ""}, Rejected("C", "x"), Rejected("C", "bx")));

// A carriage return or line feed rejects the text in every notation, even as the last byte after
// an otherwise complete chord.
INSTANTIATE_TEST_SUITE_P(LineBreaks, ParseChordTest,
                         ::testing::Values(Rejected("C", "C\nG"), Rejected("C", "C\rG"),
                                           Rejected("C", "C7\n"), Rejected("C", "4\n"),
                                           Rejected("C", "IV\r"), Rejected("C", "do\n")));

// Host text of any length is parsed in one pass: no stack growth per byte (a recursive pattern
// engine overflows the stack here) and nothing quadratic.
TEST(ParseChordLongText, LongTextsParseWithoutExhaustingTheStack) {
    // 4 << 20 is 4,194,304 bytes.
    const std::string tail(4 << 20, 'x');
    const Key c = KeyNamed("C");

    const ParsedChord letter = ParseChord(c, "C" + tail);
    ASSERT_TRUE(letter.valid);
    EXPECT_EQ(letter.extension.size(), tail.size());

    // A lower-case "b" is no letter name, so the whole run counts as flats before the degree 1.
    // The total of -4,194,304 fits easily in 32 bits.
    const ParsedChord flats = ParseChord(c, std::string(4 << 20, 'b') + "1");
    ASSERT_TRUE(flats.valid);
    EXPECT_EQ(flats.accidental, -(4 << 20));

    // Signs with no degree after them, and a line break as the very last byte: both are texts
    // whose fault shows only at the end, so rejecting them must also stay cheap.
    EXPECT_FALSE(ParseChord(c, std::string(4 << 20, '#')).valid);
    EXPECT_FALSE(ParseChord(c, "C" + tail + "\n").valid);
}

}  // namespace
}  // namespace zel::chords
