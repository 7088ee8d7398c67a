#pragma once
// Encoders that make codec fixtures inside the tests, so no binary sample files are kept.

#include <cstdint>
#include <vector>

namespace kxgfx::test {

using Bytes = std::vector<uint8_t>;

// Raw PNG rows of any colour type and depth (rows already packed as PNG wants them).
struct PngSpec {
    int width = 0;
    int height = 0;
    int colorType = 6;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlace = false;
    std::vector<Bytes> rows;
    std::vector<uint8_t> paletteRgb;  // 3 bytes per entry
    std::vector<uint8_t> trns;        // palette alphas
};
Bytes EncodePng(const PngSpec& png);

// RGB 8-bit rows, 4:4:4, quality 95; orientation 0 writes no EXIF, 1..8 a minimal APP1.
Bytes EncodeJpeg(const Bytes& rgb, int w, int h, int orientation, bool progressive = false);
Bytes ExifApp1(int orientation);

Bytes EncodeWebpLossless(const Bytes& rgba, int w, int h);

// Indexed GIF; transparentIndex < 0 for none.
Bytes EncodeGif(const Bytes& indices, int w, int h, const std::vector<uint8_t>& paletteRgb,
                int transparentIndex, bool interlace);

// HEIC (or AVIF with av1) through libheif's encoders; empty when no encoder is installed. The
// tests use AVIF: the HEVC encoder keeps x265 state for the life of the process, which the leak
// checker reports; both arrive through the same decoding road.
Bytes EncodeHeic(const Bytes& rgba, int w, int h, bool av1 = false);

// A packed RGBA picture split in four solid quadrants: red, green / blue, white.
Bytes Quadrants(int w, int h, int channels);

}  // namespace kxgfx::test
