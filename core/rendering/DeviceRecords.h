#pragma once

// The host's fixed-layout device, display-mode and video-input status records, filled from what
// the render engine knows of its devices. Every builder clears the whole record first, so fields
// the engine has no value for read as zero, never as stale memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/reroz/Reroz.h"
#include "zelcore/zel_devices.h"
#include "zelcore/zelcore.h"

namespace rendering {

// One audio format as the engine gives it.
struct EngineAudioFormat {
    int32_t valueA = 0;
    int32_t valueB = 0;
    int32_t sampleKind = 0;
};

// The engine's face of one video output.
struct EngineVideoOutput {
    std::string uuid;
    std::string name;
    int32_t connection = 0;
    std::vector<reroz::ssIOMode> modes;
    int32_t currentMode = -1;
    std::array<std::string, 3> texts;
    int32_t value1 = 0;
    std::array<int32_t, 4> rect{};
    int32_t value2 = 0;
    std::vector<std::pair<int32_t, int32_t>> capabilities;  // {capability, flag}, in order
};

// The engine's face of one video input.
struct EngineVideoInput {
    std::string uuid;
    std::string name;
    int32_t connection = 0;
    std::vector<reroz::ssIOMode> modes;
    int32_t currentMode = -1;
    bool available = false;
    bool hasSignal = false;
    int32_t value = 0;
    bool supportsAlpha = false;
    std::vector<std::string> channelNames;
    std::vector<EngineAudioFormat> formats;
};

// The engine's face of one audio input or audio output; `deviceType` is the engine's own type
// value, mapped to the host's connection by the record's table.
struct EngineAudioDevice {
    std::string uuid;
    std::string name;
    int32_t deviceType = 0;
    std::vector<std::string> channelNames;
    std::vector<EngineAudioFormat> formats;
};

// Copies at most size - 1 bytes and always terminates, so the host never reads past the array.
void CopyHostText(char* destination, std::size_t size, const std::string& text);

template <std::size_t N>
void CopyHostText(char (&destination)[N], const std::string& text) {
    CopyHostText(destination, N, text);
}

// Field dominance of an engine mode to the record's `interlaced`; reports what the bridge
// cannot vouch for to the host.
int32_t ToInterlaced(int32_t fieldDominance);

int32_t ToVideoOutputConnection(int32_t engineValue);
int32_t ToVideoInputConnection(int32_t engineValue);
int32_t ToAudioInputConnection(int32_t engineValue);
int32_t ToAudioOutputConnection(int32_t engineValue);

// Does nothing when either pointer is null.
void FillModeRecord(ZelDisplayModeRecord* record, const reroz::ssIOMode* mode);

void BuildVideoOutputRecord(ZelVideoOutputRecord* record, const EngineVideoOutput& output);
void BuildVideoInputRecord(ZelVideoInputRecord* record, const EngineVideoInput& input);
void BuildAudioOutputRecord(ZelAudioDeviceRecord* record, const EngineAudioDevice& device);
void BuildAudioInputRecord(ZelAudioDeviceRecord* record, const EngineAudioDevice& device);
// `text` the status's first text, `first` its second integer, `second` its first integer (the
// format index), `secondText` its second text.
void BuildVideoInputStatusRecord(ZelVideoInputStatus* record,
                                 const reroz::VideoInputStatus& status);

// The software engine's screens as video outputs: a screen the bridge configured carries its
// mode (the current one) and its canvas rectangle; one not configured offers no mode.
EngineVideoOutput DescribeVideoOutput(const reroz::DeviceDescription& device,
                                      const reroz::OutputRecord* configured);

// Every screen the engine offers, paired by render id with the outputs the bridge configured.
// The software engine drives no capture, SDI, NDI or audio hardware: its video-input and audio
// device lists are empty, which the host reads as none available.
std::vector<EngineVideoOutput> DescribeVideoOutputs(
    reroz::ssKXRender& engine, const std::vector<reroz::OutputRecord>& configured);

}  // namespace rendering
