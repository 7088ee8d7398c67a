#pragma once

// Tiny media files made at run time with FFmpeg's own encoders, so no binary file is stored.

#include <cstdint>
#include <string>

namespace zel::testing {

// The grey level of picture `index` in a counter video: each picture is one flat grey that
// names its index, readable back within ±2 after coding.
inline int32_t CounterGrey(int32_t index) {
    return 20 + (index * 4) % 216;
}
// The index a grey sample names (the nearest one).
int32_t CounterIndex(int32_t grey);

struct VideoSpec {
    int32_t width = 320;
    int32_t height = 180;
    int32_t fps = 25;
    double seconds = 2.0;
    // "mpeg4" is always there; "libx264" when FFmpeg was built with it.
    std::string codec = "mpeg4";
    // A flat grey per picture (CounterGrey); false: a moving pattern.
    bool counter = true;
    int32_t bitrate = 0;  // 0: the best quality the codec offers
};

// Writes a video (Matroska for mpeg4, MP4 otherwise); false with `error` set when it cannot.
bool MakeVideo(const std::string& path, const VideoSpec& clip, std::string* error);
// A WAV file of a 1 kHz sine at -6 dBFS, mono, 48 kHz.
bool MakeTone(const std::string& path, double seconds, std::string* error);
// Whether FFmpeg offers the encoder.
bool HasEncoder(const std::string& name);

}  // namespace zel::testing
