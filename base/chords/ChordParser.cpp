/*
 * Turns the text of one chord symbol into a record that holds its root as a scale degree plus an
 * accidental, so it can later be written in another key or notation. ParseChord offers the text to
 * four readers in turn and returns the first valid record. The solfege and letter readers need the
 * source key to find the degree, while numbers and numerals spell it out. Apart from solfege, the
 * readers let a matcher cut the text into pieces and then only interpret them. No state is kept
 * between calls.
 */
#include "base/chords/ChordParser.h"

#include <climits>
#include <cstdint>

#include "base/chords/ChordSymbolMatcher.h"
#include "base/chords/ChordTables.h"

namespace zel::chords {
namespace {

// Quality words shared by letter names and numbers.
ChordQuality QualityOfWord(std::string_view word) {
    // Words are compared whole, since the matcher has already cut them off: "Cm7" arrives as "m"
    // and "Cmaj7" as "maj", with "7" left in the extension.
    if (word == "-" || word == "min" || word == "m") {
        return ChordQuality::Minor;
    }
    if (word == "+" || word == "aug") {
        return ChordQuality::Augmented;
    }
    if (word == "dim" || word == "o" || word == "0") {
        return ChordQuality::Diminished;
    }
    return ChordQuality::Major;  // "", "maj"
}

// One unit per "#" or "b". The count is bounded by the text length; texts beyond the range of
// the record's 32-bit field saturate instead of wrapping.
int32_t CountAccidentals(std::string_view run) {
    // The matcher delivers a run of one repeated character, so the first byte settles the sign:
    // "##" gives 2, "bbb" gives -3, an empty run 0.
    const size_t count = run.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : run.size();
    const auto units = static_cast<int32_t>(count);
    return (!run.empty() && run.front() == 'b') ? -units : units;
}

int32_t NumeralDegree(std::string_view numeral) {
    // Upper and lower case name the same degree.
    constexpr std::string_view kLower[] = {"i", "ii", "iii", "iv", "v", "vi", "vii"};
    for (int32_t degree = 1; degree <= 7; ++degree) {
        const std::string_view lower = kLower[degree - 1];
        if (numeral.size() != lower.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < lower.size(); ++i) {
            // Setting bit 0x20 lowers an ASCII letter, so 'V' compares equal to 'v'.
            same = same && (numeral[i] | 0x20) == lower[i];
        }
        if (same) {
            return degree;
        }
    }
    // The numerals the matcher lets through are all in the table, so this only keeps the degree
    // within 1 to 7.
    return 1;
}

int32_t LetterOf(char c) {
    constexpr std::string_view kLetters = "CDEFGAB";
    // The position, C = 0 to B = 6, is the same letter numbering the scale rows use.
    return static_cast<int32_t>(kLetters.find(c));
}

}  // namespace

ParsedChord ParseSolfegeChord(const Key& source_key, std::string_view text) {
    // The longest syllable has three bytes; longer text cannot be one and is not copied.
    if (text.empty() || text.size() > 3) {
        return {};
    }
    char lowered[3] = {};
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto reading = ReadSyllable(std::string_view(lowered, text.size()), source_key.minor);
    if (!reading) {
        return {};
    }
    ParsedChord chord;
    chord.valid = true;
    chord.text = text;
    chord.source_notation = kNotationSolfege;
    chord.degree = reading->degree;
    chord.accidental = reading->accidental;
    // A syllable carries no quality, so the key supplies it from the degree alone: in a major key
    // both "Re" and "Ri" become minor chords on degree 2.
    chord.quality = DiatonicQuality(source_key.minor, reading->degree);
    return chord;
}

ParsedChord ParseLetterChord(const Key& source_key, std::string_view text) {
    const auto match = MatchLetterSymbol(text);
    if (!match) {
        return {};
    }
    const int32_t letter = LetterOf(match->root.front());
    int32_t written = 0;
    if (match->accidental == "#" || match->accidental == "is") {
        written = 1;
    } else if (match->accidental == "b" || match->accidental == "es") {
        written = -1;
    }

    ParsedChord chord;
    chord.valid = true;
    chord.text = text;
    chord.source_notation = kNotationLetters;
    chord.quality = QualityOfWord(match->quality);
    chord.quality_word = match->quality;
    chord.extension = match->rest;
    // Each letter appears once in a scale row, so exactly one degree matches.
    for (int32_t degree = 1; degree <= 7; ++degree) {
        const NoteName scale_note = ScaleNote(source_key, degree);
        if (scale_note.letter == letter) {
            chord.degree = degree;
            // The accidental is relative to the scale, not the sign as written. In G major, whose
            // seventh is F#, "F#" gives 0, "F" gives 0 - 1 = -1 and "Fb" gives -2.
            chord.accidental = written - scale_note.accidental;
            break;
        }
    }
    return chord;
}

ParsedChord ParseNumberChord(std::string_view text) {
    const auto match = MatchNumberSymbol(text);
    if (!match) {
        return {};
    }
    ParsedChord chord;
    chord.valid = true;
    chord.text = text;
    chord.source_notation = kNotationNumbers;
    chord.degree = match->root.front() - '0';
    chord.accidental = CountAccidentals(match->accidental);
    chord.quality = QualityOfWord(match->quality);
    chord.quality_word = match->quality;
    chord.extension = match->rest;
    return chord;
}

ParsedChord ParseRomanChord(std::string_view text) {
    const auto match = MatchNumeralSymbol(text);
    if (!match) {
        return {};
    }
    ParsedChord chord;
    chord.valid = true;
    chord.text = text;
    chord.source_notation = kNotationNumerals;
    chord.degree = NumeralDegree(match->root);
    chord.accidental = CountAccidentals(match->accidental);
    // Each numeral is in a single case and ASCII capitals sort before 'a', so the first letter is
    // enough.
    const bool lower_case = match->root.front() >= 'a';
    chord.quality = lower_case ? ChordQuality::Minor : ChordQuality::Major;
    // A quality word overrides the case: "viio7" starts as minor and ends as diminished. Numerals
    // have no "maj" word, so "Imaj7" stays major with "maj7" as its extension.
    if (match->quality == "+" || match->quality == "aug") {
        chord.quality = ChordQuality::Augmented;
    } else if (!match->quality.empty()) {
        chord.quality = ChordQuality::Diminished;
    }
    chord.quality_word = match->quality;
    chord.extension = match->rest;
    return chord;
}

ParsedChord ParseChord(const Key& source_key, std::string_view text) {
    // Solfege must come first, because the letter reader would take "Do" as D with the diminished
    // word "o". It accepts whole syllables only, so "Do7" does fall through to that reading.
    if (ParsedChord chord = ParseSolfegeChord(source_key, text); chord.valid) {
        return chord;
    }
    if (ParsedChord chord = ParseLetterChord(source_key, text); chord.valid) {
        return chord;
    }
    if (ParsedChord chord = ParseNumberChord(text); chord.valid) {
        return chord;
    }
    // With no reader left, an invalid record is returned as it is.
    return ParseRomanChord(text);
}

}  // namespace zel::chords
