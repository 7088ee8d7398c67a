// The software engine's inputs: the synthetic capture and audio inputs it lists, the bars input
// as a still picture, clock sources and the synthetic timecode reader.

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/reroz/SoftwareEngineAudioState.h"

namespace reroz {

// Finds a capture input by its device id and, for the bars input, paints one still picture into a
// new image object whose handle stands for the live input from then on. The handle is noted with
// its device id in the audio state under that state's mutex, and the input's status is then
// emitted. The other methods pass straight to the device list in the same audio state, where
// reading the timecode also supplies the engine's time.
Handle SoftwareEngine::PrerollSyntheticInput(const _prerollLiveVideoProps& props) {
    std::optional<InputDescription> input;
    for (int32_t i = 0, n = audio_->devices.InputCount(); i < n && !input; ++i) {
        std::optional<InputDescription> candidate = audio_->devices.Input(i);
        // An input without modes is passed over, because the picture takes its size from the first
        // mode below.
        if (candidate && candidate->uuid == props.deviceId && !candidate->modes.empty()) {
            input = std::move(candidate);
        }
    }
    // A listed input other than the bars ends here too, with the same log line and a 0 handle.
    if (!input || props.deviceId != SyntheticDevices::kBarsInput) {
        EmitLog(3, "No capture input '" + props.deviceId + "'");
        return 0;
    }
    const ssIOMode& mode = input->modes.front();
    const Handle handle = CreateImageObject({0, mode.width, mode.height});
    if (handle == 0) {
        return 0;
    }
    // Seven bars, white to blue, as straight BGRA.
    static constexpr uint8_t kBars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                            {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                            {0, 0, 255}};
    LockSurface(handle, 0, 0, mode.width, mode.height, false, false,
                [](int32_t width, int32_t height, uint8_t* pixels) {
                    for (int32_t y = 0; y < height; ++y) {
                        uint8_t* row = pixels + size_t(y) * size_t(width) * 4;
                        for (int32_t x = 0; x < width; ++x) {
                            // Integer division gives bars of near equal width: at width 1920, x =
                            // 274 gives 1918 / 1920 = 0, x = 275 gives bar 1 and x = 1919 gives
                            // bar 6.
                            const uint8_t* rgb = kBars[std::min(6, x * 7 / std::max(1, width))];
                            // The table holds red first and the surface blue first, so the outer
                            // two channels swap.
                            row[size_t(x) * 4] = rgb[2];
                            row[size_t(x) * 4 + 1] = rgb[1];
                            row[size_t(x) * 4 + 2] = rgb[0];
                            row[size_t(x) * 4 + 3] = 255;
                        }
                    }
                });
    {
        // The lock covers just the map entry; the status below goes out after it is released.
        std::lock_guard lock(audio_->mutex);
        audio_->liveInputs[handle] = props.deviceId;
    }
    EmitVideoInputStatus({props.deviceId, input->name, input->currentMode, 1});
    return handle;
}

SyntheticDevices& SoftwareEngine::Devices() {
    return audio_->devices;
}

int32_t SoftwareEngine::GetInputCount() {
    return audio_->devices.InputCount();
}

std::optional<InputDescription> SoftwareEngine::GetInput(int32_t index) {
    return audio_->devices.Input(index);
}

void SoftwareEngine::SetClockSource(const ClockSource& source) {
    audio_->devices.SelectClockSource(source);
}

void SoftwareEngine::AddClockSourceCallback(void* callback, void* user) {
    audio_->devices.AddClockCallback(callback, user);
}

void SoftwareEngine::RemoveClockSourceCallback(void* callback, void* user) {
    audio_->devices.RemoveClockCallback(callback, user);
}

bool SoftwareEngine::StartTimecode(const std::string& device, int32_t channel, double fps,
                                   double offset) {
    return audio_->devices.StartTimecode(device, channel, fps, offset);
}

void SoftwareEngine::StopTimecode() {
    audio_->devices.StopTimecode();
}

bool SoftwareEngine::ReadTimecode(double* seconds, int32_t* flags) {
    int32_t state = 0;
    const double value = audio_->devices.ReadTimecode(GetTime(), &state);
    if (flags != nullptr) {
        *flags = state;
    }
    if (seconds != nullptr) {
        *seconds = value;
    }
    // Bit 0 of the state makes the result false, yet both outputs have been written by then.
    return (state & 1) == 0;
}

}  // namespace reroz
