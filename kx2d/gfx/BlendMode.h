#pragma once

#include <cstdint>

namespace kxgfx {

// Porter-Duff modes. Every mode is bounded: with c the coverage of the geometry times the clip,
// result = c·blend(src, dst) + (1 − c)·dst, so pixels outside the geometry never change.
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
