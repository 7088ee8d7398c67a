#pragma once

// Which of the engine's recording codecs this build can encode, and with which FFmpeg encoder.
// Hardware H.264 and H.265 (4, 5), HAP Q alpha (11) and Notch (14) have no encoder here.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace reroz {

struct EncoderChoice {
    const char* encoder = nullptr;  // FFmpeg encoder name
    int32_t pixelFormat = -1;       // AVPixelFormat the encoder is fed
    const char* option = nullptr;   // encoder option name (profile, format), may be null
    const char* value = nullptr;
    bool streamable = false;  // H.264 / H.265: may go to RTMP and the streaming service
};

// The encoder for an engine codec number; `encoder` null when there is none.
EncoderChoice ChooseEncoder(int32_t codec);
// The codec numbers whose encoder this FFmpeg has, ascending.
std::vector<int32_t> AvailableEncoderCodecs();
// Empty when the settings can be encoded; otherwise why not (for the log).
std::string CheckEncoderSettings(const ssEncoderSettings& settings);

}  // namespace reroz
