#pragma once

// The devices the software engine offers besides its virtual displays: two null audio outputs,
// optional synthetic inputs (a tone, colour bars, a timecode reader) chosen by the options text,
// the one internal clock source, and a synthetic timecode clock. Hardware (SDI cards, NDI,
// capture cards, hardware timecode) is never listed. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace reroz {

class SyntheticDevices {
public:
    static constexpr const char* kToneInput = "synthetic:tone";
    static constexpr const char* kBarsInput = "synthetic:bars";
    static constexpr const char* kTimecodeInput = "synthetic:timecode";
    static constexpr const char* kMainOutput = "null:main";
    static constexpr const char* kMonitorOutput = "null:monitor";
    static constexpr const char* kInternalClock = "00000000-0000-0000-0000-00000000c10c";

    // `inputs`: a comma-separated list of the synthetic input ids above; others are logged and
    // ignored.
    explicit SyntheticDevices(const std::string& inputs);

    // "Null main" and "Null monitor": 16 channels, 48 kHz 32-bit float.
    std::vector<_audioDeviceInfo> AudioOutputs() const;
    // Audio and video inputs, in the order the options named them.
    int32_t InputCount() const;
    std::optional<InputDescription> Input(int32_t index) const;
    // True when the input is one of the listed audio inputs.
    bool IsAudioInput(const std::string& id) const;
    // A new input at the end; false when it is not a synthetic id or listed already.
    bool AddInput(const std::string& id);
    bool RemoveInput(const std::string& id);

    // One internal clock source (an output clock, active and connected). Another selection is
    // stored and reported as the active one.
    std::vector<ClockSource> ClockSources() const;
    void SelectClockSource(const ClockSource& source);
    // The host's clock-source-changed callbacks: `callback` is a ClockSourcesChangedCallback
    // (Reroz.h) called with `user`. A removal waits for a call of its registration in progress,
    // except on the thread making that call.
    void AddClockCallback(void* callback, void* user);
    void RemoveClockCallback(void* callback, void* user);
    size_t ClockCallbackCount() const;
    // Calls every registered callback once, with no lock held.
    void NotifyClockSourcesChanged();

    // Synthetic timecode: the engine time plus `offset`, from the "synthetic:timecode" input.
    // Flags: bit 0 stopped, bit 4 error. Start fails for any other device.
    bool StartTimecode(const std::string& device, int32_t channel, double fps, double offset);
    void StopTimecode();
    // Seconds of timecode at engine time `now`, snapped to whole frames.
    double ReadTimecode(double now, int32_t* flags) const;

private:
    static std::optional<InputDescription> Describe(const std::string& id);

    mutable std::mutex mutex_;
    std::vector<std::string> inputs_;
    std::optional<ClockSource> selected_;
    std::vector<std::pair<void*, void*>> clockCallbacks_;
    // The registration being called and the calling thread; removals wait on `clockIdle_`.
    std::pair<void*, void*> clockCalling_{nullptr, nullptr};
    std::thread::id clockCaller_;
    std::condition_variable clockIdle_;
    bool timecodeRunning_ = false;
    double timecodeFps_ = 30.0;
    double timecodeOffset_ = 0.0;
};

}  // namespace reroz
