/*
 * Moves a chord annotation between keys by way of scale degrees. The text is split at its slash if
 * it has one, each part is parsed against the source key, adjusted when the mode changes, and
 * formatted against the target key. Nothing is kept between calls, and range positions are offsets
 * into the returned string.
 */
#include "base/chords/ChordTransposer.h"

#include <climits>
#include <utility>

#include "base/chords/ChordFormatter.h"
#include "base/chords/ChordParser.h"
#include "base/chords/ChordSymbolMatcher.h"
#include "base/chords/ChordTables.h"

namespace zel::chords {

ParsedChord TransposeParsedChord(ParsedChord chord, bool source_minor, bool target_minor) {
    if (source_minor == target_minor || !chord.valid) {
        return chord;
    }
    // Degree 6 is minor in a major scale and major in a minor one, so Am read in C major becomes a
    // major chord when the target key is minor.
    if (chord.quality == DiatonicQuality(source_minor, chord.degree)) {
        const ChordQuality target_quality = DiatonicQuality(target_minor, chord.degree);
        if (target_quality != chord.quality) {
            // The written word belonged to the old quality.
            chord.quality = target_quality;
            chord.quality_word.clear();
        }
    }
    return chord;
}

std::string TransposeChordText(const Key& source_key, const Key& target_key, int32_t notation,
                               std::string_view text, ChordRangeList* ranges) {
    if (const auto split = SplitSlashChord(text)) {
        const ParsedChord root = ParseChord(source_key, split->root);
        // An unreadable root gives up the whole text, while an unreadable bass is kept behind the
        // transposed root.
        if (!root.valid) {
            return std::string(text);
        }
        const ParsedChord bass = ParseChord(source_key, split->bass);
        std::string result =
            FormatChord(TransposeParsedChord(root, source_key.minor, target_key.minor), target_key,
                        notation, ranges, 0);
        const size_t root_length = result.size();
        result += '/';
        if (bass.valid) {
            result += FormatChord(TransposeParsedChord(bass, source_key.minor, target_key.minor),
                                  target_key, notation, ranges, root_length + 1);
        } else {
            result += split->bass;
            const size_t end = root_length + 1 + split->bass.size();
            // For a root written "C" and the bass "xyz" the range runs from 1, the slash, to 5.
            // Checking the end covers both casts, as the start is smaller.
            if (ranges != nullptr && end <= static_cast<size_t>(INT32_MAX)) {
                ranges->push_back(
                    ChordRange{static_cast<int32_t>(root_length), static_cast<int32_t>(end)});
            }
        }
        return result;
    }
    ParsedChord chord = ParseChord(source_key, text);
    if (!chord.valid) {
        return std::string(text);
    }
    return FormatChord(TransposeParsedChord(std::move(chord), source_key.minor, target_key.minor),
                       target_key, notation, ranges, 0);
}

}  // namespace zel::chords
