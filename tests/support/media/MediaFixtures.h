#pragma once

// Tiny media files made at run time with FFmpeg's own encoders, so no binary file is stored.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel::testing {

// The grey level of picture `index` in a counter video: each picture is one flat grey that
// names its index, readable back within ±2 after coding.
inline int32_t CounterGrey(int32_t index) {
    return 20 + (index * 4) % 216;
}
// The index a grey sample names (the nearest one).
int32_t CounterIndex(int32_t grey);

struct ClipFormat {
    int32_t width = 320;
    int32_t height = 180;
    int32_t fps = 25;
    double seconds = 2.0;
    // "mpeg4" is always there; "libx264" when FFmpeg was built with it.
    std::string codec = "mpeg4";
    // A flat grey per picture (CounterGrey); false: a moving pattern.
    bool counter = true;
    int32_t bitrate = 0;  // 0: the best quality the codec offers
    // Eight vertical bars of full colour (white, yellow, cyan, green, magenta, red, blue, black)
    // instead of greys, coded with `matrix` (an AVColorSpace: 1 BT.709, 6 BT.601) and tagged with
    // it unless `tagged` is false.
    bool bars = false;
    // Four quadrants instead (red, green over magenta, white, as MakeQuadrantsPng draws them),
    // coded and tagged as bars are.
    bool quadrants = false;
    int32_t matrix = 1;
    bool tagged = true;
    // The bars' full level (255: full colour), and the primaries tagged (an AVColorPrimaries;
    // 0: those of the matrix, BT.709 or BT.601).
    int32_t barLevel = 255;
    int32_t primaries = 0;
    // A sound track beside the pictures (Matroska only): a 1 kHz sine at -6 dBFS, mono, 48 kHz,
    // as MakeTone writes it.
    bool tone = false;
};

// The colour of bar `index` (0-7) of a bars video, as straight RGB.
void BarColour(int32_t index, uint8_t rgb[3]);

// One picture as FFmpeg decodes it, turned into RGB with the textbook equations of the matrix
// and range its stream is tagged with (untagged: BT.709 from 1280 wide or over 576 lines, else
// BT.601). An independent reference for the engine's own conversion.
struct ReferencePicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t matrix = 0;  // the AVColorSpace used
    bool fullRange = false;
    std::vector<uint8_t> rgb;  // width × 3 per row
};
bool DecodeReference(const std::string& path, int32_t index, ReferencePicture* out,
                     std::string* error);
// Peak signal-to-noise ratio in dB of two same-sized 8-bit sample arrays (99 when equal).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Writes a video (Matroska for mpeg4, MP4 otherwise); false with `error` set when it cannot.
bool MakeVideo(const std::string& path, const ClipFormat& clip, std::string* error);
// A WAV file of a 1 kHz sine at -6 dBFS, mono, 48 kHz.
bool MakeTone(const std::string& path, double seconds, std::string* error);
// A PNG of one flat straight-alpha colour (red, green, blue, alpha), written by FFmpeg.
bool MakeStillPng(const std::string& path, int32_t width, int32_t height,
                  const std::array<uint8_t, 4>& rgba);
// A PNG whose straight-alpha colour at (x, y) is `rgbaAt(x, y)`, written by FFmpeg.
bool MakePicturePng(const std::string& path, int32_t width, int32_t height,
                    const std::function<std::array<uint8_t, 4>(int32_t x, int32_t y)>& rgbaAt);
// A PNG of four opaque quadrants: red, green over magenta, white. Crops, turns and flips show in
// which colour lands where.
bool MakeQuadrantsPng(const std::string& path, int32_t width, int32_t height);
// Whether FFmpeg offers the encoder.
bool HasEncoder(const std::string& name);

}  // namespace zel::testing
