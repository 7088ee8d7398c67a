// The host's entry to chord transposition.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/Utf8.h"
#include "base/chords/ChordRange.h"
#include "base/chords/ChordTransposer.h"
#include "base/chords/CopyToCallerBuffer.h"
#include "base/chords/NoteName.h"
#include "base/chords/ParsedChord.h"
#include "base/logging/SendErrorToHost.h"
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

// How many bytes of `text` fit a buffer of `capacity` bytes with its terminator, ending on a
// character boundary: half a UTF-8 sequence would be an invalid string at the host.
size_t FittingLength(const std::string& text, uint32_t capacity) {
    return capacity == 0 ? 0 : common::Utf8CutLength(text, capacity - 1);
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
    zel::chords::ChordRangeList ranges;
    result = zel::chords::TransposeChordText(source, target, ResolveNotation(notation), chord,
                                             outRanges != nullptr ? &ranges : nullptr);
    // The host reads the ranges against the text it received, so they describe only what fits
    // its buffer: ranges past the cut are dropped, a range across it ends there.
    const size_t fitting = FittingLength(result, outLength);
    result.resize(fitting);
    if (outRanges != nullptr) {
        const auto limit = static_cast<int32_t>(fitting);
        int32_t count = 0;
        for (const zel::chords::ChordRange& range : ranges) {
            if (count == 4)
                break;
            if (range.start >= limit)
                continue;
            outRanges->ranges[count].start = range.start;
            outRanges->ranges[count].end = std::min(range.end, limit);
            ++count;
        }
        outRanges->count = count;
    }
    zel::chords::CopyToCallerBuffer(outBuffer, result.c_str(), outLength);
}
