#pragma once

// Inside of image filters, shared by the files of this folder only.

#include <vector>

#include "kxgfx/Effects.h"

namespace kxgfx {

struct ImageFilter::Node {
    enum class Kind : uint8_t { Blur, ColorFilter, Transform, Merge, Blend, Image };
    Kind kind = Kind::Blur;
    float sigmaX = 0, sigmaY = 0;
    ColorFilterPtr colorFilter;
    Matrix matrix;  // Transform: local-unit transform of the input
    SamplingOptions sampling;
    // Blur, ColorFilter, Transform: inputs[0]; Merge: all in order; Blend: background,
    // foreground. A null entry is the draw's source.
    std::vector<ImageFilterPtr> inputs;
    BlendMode mode = BlendMode::SrcOver;
    ImagePtr image;
    Rect src, dst;
};

}  // namespace kxgfx
