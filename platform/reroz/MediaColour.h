#pragma once

// The colour of coded pictures: which YUV matrix and range a picture was coded with (its tags, or
// what players assume for untagged pictures: BT.709 from 1280 wide or over 576 lines, BT.601
// below), and the same choice for what the recorder writes, which it tags.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace reroz::colour {

// AVColorSpace of a picture: its tag when it names a matrix, else by its size.
int MatrixOf(int taggedColorspace, int width, int height);
// Whether the picture's luma and chroma use the full 0-255 range (JPEG range tag, or a yuvj
// pixel format).
bool IsFullRange(int taggedRange, int pixelFormat);
// Sets a YUV-to-RGB converter (`toRgb`) or an RGB-to-YUV one to `matrix` and `fullRange` on the
// YUV side; RGB is always full range. Only for converters with a YUV side (see IsRgb).
void Configure(SwsContext* context, bool toRgb, int matrix, bool fullRange);
// Whether an AVPixelFormat holds RGB samples (no matrix applies to it).
bool IsRgb(int pixelFormat);
// The matrix, primaries and transfer a recording of that size is coded and tagged with
// (AVColorSpace, AVColorPrimaries, AVColorTransferCharacteristic).
struct Tags {
    int matrix = 0;
    int primaries = 0;
    int transfer = 0;
};
Tags RecordingTags(int width, int height);

// Turns RGB coded with other primaries into the outputs' (BT.709), in linear light: each
// channel through the inverse BT.709 transfer curve, the 3×3 matrix between the two sets of
// primaries (same D65 white), colours outside BT.709 clipped, and back through the curve.
// Converted: BT.2020, DCI-P3 and Display P3, BT.470 M. BT.601's primaries (525 and 625 lines)
// are shown as they are, as players do: they lie within a few levels of BT.709's.
class PrimariesConverter {
public:
    // False when pictures tagged `primaries` (an AVColorPrimaries) need nothing.
    bool Set(int primaries);
    bool Active() const { return active_; }
    // `count` straight-alpha RGBA pixels, in place.
    void Apply(uint8_t* rgba, size_t count) const;
    // The matrix from linear RGB of `primaries` to linear BT.709 RGB (identity when unknown).
    static std::array<double, 9> MatrixTo709(int primaries);

private:
    int primaries_ = -1;
    bool active_ = false;
    std::array<float, 9> matrix_{};
    std::array<float, 256> toLinear_{};
    std::vector<uint8_t> fromLinear_;  // kSteps + 1 entries over 0-1
};

}  // namespace reroz::colour
