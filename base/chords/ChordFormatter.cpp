#include "base/chords/ChordFormatter.h"

#include <climits>
#include <utility>

#include "base/chords/ChordTables.h"

namespace zel::chords {
namespace {

// Offsets travel to the host as 32-bit integers; a range that cannot be expressed is left out
// rather than wrapped into a wrong place.
void AppendRange(ChordRangeList* ranges, size_t start, size_t end) {
    if (ranges == nullptr || end > static_cast<size_t>(INT32_MAX)) {
        return;
    }
    ranges->push_back(ChordRange{static_cast<int32_t>(start), static_cast<int32_t>(end)});
}

// Appends the extension after the head and records where it lies.
std::string FinishWithExtension(std::string head, const ParsedChord& chord, ChordRangeList* ranges,
                                size_t offset) {
    if (!chord.extension.empty()) {
        const size_t start = offset + head.size();
        AppendRange(ranges, start, start + chord.extension.size());
        head += chord.extension;
    }
    return head;
}

// "maj" in front of an extension is what separates a major seventh from a dominant one, so it is
// written back whenever the chord is still major; other quality words have one plain spelling.
bool KeepsMajWord(const ParsedChord& chord) {
    return chord.quality == ChordQuality::Major && chord.quality_word == "maj";
}

// How one notation spells the qualities other than major.
struct QualityWords {
    const char* minor;
    const char* diminished;
    const char* augmented;
};

const char* QualityWord(const ParsedChord& chord, const QualityWords& words) {
    switch (chord.quality) {
        case ChordQuality::Major:
            return KeepsMajWord(chord) ? "maj" : "";
        case ChordQuality::Minor:
            return words.minor;
        case ChordQuality::Diminished:
            return words.diminished;
        case ChordQuality::Augmented:
            return words.augmented;
    }
    return "";
}

// Records can be built by hand; one without a degree the tables hold is returned as it came.
bool Writable(const ParsedChord& chord) {
    return chord.valid && chord.degree >= 1 && chord.degree <= 7;
}

}  // namespace

NoteName TransposeNote(const NoteName& note, int32_t shift) {
    const int32_t pitch_class = PitchClassOf(note);
    if (shift == 0 || pitch_class == 0) {
        return note;
    }
    const int32_t moved = ((pitch_class - 1 + shift % 12) % 12 + 12) % 12 + 1;
    return SpellPitchClass(moved, shift > 0);
}

std::string AccidentalText(int32_t count) {
    if (count > 0) {
        return std::string(static_cast<size_t>(count), '#');
    }
    if (count < 0) {
        return std::string(static_cast<size_t>(-static_cast<int64_t>(count)), 'b');
    }
    return {};
}

std::string FormatLetterChord(const ParsedChord& chord, const Key& target_key,
                              ChordRangeList* ranges, size_t offset) {
    if (!Writable(chord)) {
        return chord.text;
    }
    const NoteName root = TransposeNote(ScaleNote(target_key, chord.degree), chord.accidental);
    std::string head(1, "CDEFGAB"[root.letter >= 0 && root.letter <= 6 ? root.letter : 0]);
    if (root.accidental > 0) {
        head += '#';
    } else if (root.accidental < 0) {
        head += 'b';
    }
    head += QualityWord(chord, {"m", "dim", "aug"});
    return FinishWithExtension(std::move(head), chord, ranges, offset);
}

std::string FormatNumberChord(const ParsedChord& chord, ChordRangeList* ranges, size_t offset) {
    if (!Writable(chord)) {
        return chord.text;
    }
    std::string head = AccidentalText(chord.accidental);
    head += static_cast<char>('0' + chord.degree);
    head += QualityWord(chord, {"m", "o", "+"});
    return FinishWithExtension(std::move(head), chord, ranges, offset);
}

std::string FormatRomanChord(const ParsedChord& chord, ChordRangeList* ranges, size_t offset) {
    if (!Writable(chord)) {
        return chord.text;
    }
    constexpr std::string_view kUpper[] = {"I", "II", "III", "IV", "V", "VI", "VII"};
    constexpr std::string_view kLower[] = {"i", "ii", "iii", "iv", "v", "vi", "vii"};
    const bool upper =
        chord.quality == ChordQuality::Major || chord.quality == ChordQuality::Augmented;
    std::string head = AccidentalText(chord.accidental);
    head += (upper ? kUpper : kLower)[chord.degree - 1];
    head += QualityWord(chord, {"", "o", "+"});
    return FinishWithExtension(std::move(head), chord, ranges, offset);
}

std::string FormatSolfegeChord(const ParsedChord& chord, const Key& target_key) {
    if (!Writable(chord)) {
        return chord.text;
    }
    return std::string(SyllableText(target_key.minor, chord.degree, chord.accidental));
}

std::string FormatChord(const ParsedChord& chord, const Key& target_key, int32_t notation,
                        ChordRangeList* ranges, size_t offset) {
    switch (notation) {
        case kNotationNumbers:
            return FormatNumberChord(chord, ranges, offset);
        case kNotationNumerals:
            return FormatRomanChord(chord, ranges, offset);
        case kNotationSolfege:
            return FormatSolfegeChord(chord, target_key);
        default:
            return FormatLetterChord(chord, target_key, ranges, offset);
    }
}

}  // namespace zel::chords
