#pragma once

#include <cstdint>

namespace kxgfx {

// Porter-Duff modes. Colour and gradient sources are bounded in every mode: with c the coverage
// of the geometry times the clip, result = c·blend(src, dst) + (1 − c)·dst, so pixels outside the
// geometry never change. An image source in SrcIn, DstIn, SrcOut or DstATop follows cairo's
// unbounded rule instead: (c·src) OP dst over the whole clip, so outside the image the
// destination is cleared.
enum class BlendMode : uint8_t {
    Clear,
    Src,
    Dst,
    SrcOver,
    DstOver,
    SrcIn,
    DstIn,
    SrcOut,
    DstOut,
    SrcATop,
    DstATop,
    Xor,
    Plus,
};

}  // namespace kxgfx
