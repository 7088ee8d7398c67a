#pragma once

// The colour of coded pictures: which YUV matrix and range a picture was coded with (its tags, or
// what players assume for untagged pictures: BT.709 from 1280 wide or over 576 lines, BT.601
// below), and the same choice for what the recorder writes, which it tags.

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

}  // namespace reroz::colour
