// The host's entry to chord transposition.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/chords/ChordRange.h"
#include "core/chords/ChordTransposer.h"
#include "core/chords/CopyToCallerBuffer.h"
#include "core/chords/NoteName.h"
#include "core/chords/ParsedChord.h"
#include "core/logging/SendErrorToHost.h"
#include "zelcore/zel_chords.h"

namespace {

using zel::chords::Key;

// Key indexes come straight from the host; anything outside the table, negative values
// included, means C.
Key ResolveKey(int32_t index, int32_t scale) {
    const auto slot = static_cast<uint32_t>(index);
    const uint32_t chosen = slot < static_cast<uint32_t>(zel::chords::kKeyNoteCount) ? slot : 1u;
    return Key{zel::chords::KeyNotes[chosen], scale == 1};
}

int32_t ResolveNotation(int32_t notation) {
    return (notation >= 1 && notation <= 3) ? notation : zel::chords::kNotationLetters;
}

}  // namespace

ZEL_API void zelChordTranspose(int32_t fromKey, int32_t fromScale, int32_t toKey, int32_t toScale,
                               int32_t notation, const char* text, char* outBuffer,
                               uint32_t outLength, ZelChordRanges* outRanges) {
    // A null pointer from the host would take the whole host process down on the first read or
    // write; refuse the call and say why instead.
    if (text == nullptr || outBuffer == nullptr) {
        zel::SendErrorToHost(text == nullptr ? "Chord transposition was given no chord text."
                                             : "Chord transposition was given no output buffer.");
        return;
    }
    const Key source = ResolveKey(fromKey, fromScale);
    const Key target = ResolveKey(toKey, toScale);
    const std::string chord(text);

    std::string result;
    if (outRanges != nullptr) {
        zel::chords::ChordRangeList ranges;
        result = zel::chords::TransposeChordText(source, target, ResolveNotation(notation), chord,
                                                 &ranges);
        const size_t count = std::min<size_t>(ranges.size(), 4);
        outRanges->count = static_cast<int32_t>(count);
        for (size_t i = 0; i < count; ++i) {
            outRanges->ranges[i].start = ranges[i].start;
            outRanges->ranges[i].end = ranges[i].end;
        }
    } else {
        result = zel::chords::TransposeChordText(source, target, ResolveNotation(notation), chord);
    }
    zel::chords::CopyToCallerBuffer(outBuffer, result.c_str(), outLength);
}
