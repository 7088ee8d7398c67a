/* Chord transposition for the host. */
#ifndef ZELCORE_ZEL_CHORDS_H
#define ZELCORE_ZEL_CHORDS_H

#include <stdint.h>

#include "zelcore/zel_export.h"

/* One range of the result that was carried over unchanged: byte offsets, end exclusive. */
typedef struct ZelChordRange {
    int32_t start;
    int32_t end;
} ZelChordRange;

/* Filled by zelChordTranspose when passed: only the first `count` (0 to 4) pairs are written. */
typedef struct ZelChordRanges {
    int32_t count;
    ZelChordRange ranges[4];
} ZelChordRanges;

#ifdef __cplusplus
static_assert(sizeof(ZelChordRanges) == 36, "hosts read ZelChordRanges as 36 packed bytes");
#else
_Static_assert(sizeof(ZelChordRanges) == 36, "hosts read ZelChordRanges as 36 packed bytes");
#endif

/*
 * Transposes one chord symbol (UTF-8, NUL-terminated, for example "F#m7", "Bb/D", "4", "bVII" or
 * "Sol") from one key into another and writes it in `notation` into `outBuffer`, cut to
 * `outLength` - 1 bytes and NUL-terminated.
 *
 * Keys are indexes 0..20 into C flat, C, C sharp, D flat, D, D sharp, E flat, E, E sharp, F flat,
 * F, F sharp, G flat, G, G sharp, A flat, A, A sharp, B flat, B, B sharp; any other index means C.
 * A scale of 1 means minor, anything else major. Notation: 0 letter names, 1 Nashville numbers,
 * 2 Roman numerals, 3 solfege; anything else means letter names.
 *
 * A text no notation accepts is written back unchanged. A null `text` or `outBuffer` is reported
 * to the host and nothing is written. `outRanges` may be null.
 */
ZEL_API void zelChordTranspose(int32_t fromKey, int32_t fromScale, int32_t toKey, int32_t toScale,
                               int32_t notation, const char* text, char* outBuffer,
                               uint32_t outLength, ZelChordRanges* outRanges);

#endif /* ZELCORE_ZEL_CHORDS_H */
