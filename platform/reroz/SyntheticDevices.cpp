/*
 * Stands in for real hardware with a list of made-up inputs, two null audio outputs, a choice of
 * clock source and a timecode reader. The input list holds ids only; Describe builds the record
 * for an id at each lookup and also decides which ids AddInput accepts. One mutex guards the input
 * list, the selected clock, the callbacks and the timecode settings. Clock callbacks run with that
 * mutex released, so they can call back into this object.
 */
#include "platform/reroz/SyntheticDevices.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace reroz {
namespace {

std::vector<std::string> ChannelNames(int32_t count) {
    std::vector<std::string> names;
    for (int32_t i = 1; i <= count; ++i) {
        names.push_back("Channel " + std::to_string(i));
    }
    return names;
}

}  // namespace

// Takes ids separated by commas. Empty items are skipped silently, while an unknown or repeated id
// is logged and left out. Spaces are not trimmed, so one after a comma becomes part of the id.
SyntheticDevices::SyntheticDevices(const std::string& inputs) {
    std::stringstream stream(inputs);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty() && !AddInput(item)) {
            EmitLog(3, "Ignoring input '" + item + "'");
        }
    }
}

std::vector<_audioDeviceInfo> SyntheticDevices::AudioOutputs() const {
    std::vector<_audioDeviceInfo> out(2);
    out[0].uuid = kMainOutput;
    out[0].name = "Null main";
    out[1].uuid = kMonitorOutput;
    out[1].name = "Null monitor";
    for (_audioDeviceInfo& device : out) {
        device.deviceType = 0;
        device.channelNames = ChannelNames(kAudioDeviceChannels);
        device.formats = {AudioFormat{}};
    }
    return out;
}

// Touches no member state, so callers need not hold the mutex.
std::optional<InputDescription> SyntheticDevices::Describe(const std::string& id) {
    InputDescription input;
    input.uuid = id;
    input.available = true;
    input.hasSignal = true;
    if (id == kToneInput) {
        input.name = "Synthetic tone";
        input.channelNames = ChannelNames(2);
        input.formats = {AudioFormat{}};
    } else if (id == kBarsInput) {
        input.name = "Synthetic bars";
        input.connection = 1;
        input.modes = {ssIOMode{1920, 1080, 60.0, 0, "1080p60"}};
        input.currentMode = 0;
    } else if (id == kTimecodeInput) {
        input.name = "Synthetic timecode";
        input.channelNames = ChannelNames(1);
        input.formats = {AudioFormat{}};
    } else {
        return std::nullopt;
    }
    return input;
}

int32_t SyntheticDevices::InputCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(inputs_.size());
}

std::optional<InputDescription> SyntheticDevices::Input(int32_t index) const {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || size_t(index) >= inputs_.size()) {
            return std::nullopt;
        }
        id = inputs_[size_t(index)];
    }
    return Describe(id);
}

bool SyntheticDevices::IsAudioInput(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return (id == kToneInput || id == kTimecodeInput) &&
           std::find(inputs_.begin(), inputs_.end(), id) != inputs_.end();
}

bool SyntheticDevices::AddInput(const std::string& id) {
    if (!Describe(id)) {
        return false;
    }
    // The duplicate check and the insertion share one lock, so two threads adding the same id
    // cannot both succeed.
    std::lock_guard lock(mutex_);
    if (std::find(inputs_.begin(), inputs_.end(), id) != inputs_.end()) {
        return false;
    }
    inputs_.push_back(id);
    return true;
}

bool SyntheticDevices::RemoveInput(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = std::find(inputs_.begin(), inputs_.end(), id);
    if (it == inputs_.end()) {
        return false;
    }
    inputs_.erase(it);
    return true;
}

// The internal clock is always the first entry, which SoftwareEngine::GetClockSources relies on
// when it inserts after begin(). Exactly one entry is active: the selected clock, or the internal
// one when nothing else is selected.
std::vector<ClockSource> SyntheticDevices::ClockSources() const {
    ClockSource internal{kInternalClock, "Internal", true, true, 1};
    std::lock_guard lock(mutex_);
    if (!selected_ || selected_->uuid == internal.uuid) {
        return {internal};
    }
    internal.active = false;
    ClockSource chosen = *selected_;
    chosen.active = true;
    return {internal, chosen};
}

// Only stores the choice; callbacks run when NotifyClockSourcesChanged is called.
void SyntheticDevices::SelectClockSource(const ClockSource& source) {
    std::lock_guard lock(mutex_);
    selected_ = source;
}

void SyntheticDevices::AddClockCallback(void* callback, void* user) {
    std::lock_guard lock(mutex_);
    clockCallbacks_.emplace_back(callback, user);
}

// A pair registered twice loses one registration per call.
void SyntheticDevices::RemoveClockCallback(void* callback, void* user) {
    std::unique_lock lock(mutex_);
    const std::pair<void*, void*> entry(callback, user);
    auto it = std::find(clockCallbacks_.begin(), clockCallbacks_.end(), entry);
    if (it != clockCallbacks_.end()) {
        clockCallbacks_.erase(it);
    }
    // Waits out a running call of this pair, since its user data may go away afterwards. The
    // thread making the call skips the wait, or it would wait for itself.
    if (clockCaller_ != std::this_thread::get_id()) {
        clockIdle_.wait(lock, [&] { return clockCalling_ != entry; });
    }
}

void SyntheticDevices::NotifyClockSourcesChanged() {
    std::unique_lock lock(mutex_);
    // Iterates over a copy because callbacks can change the list while the mutex is released. One
    // added during the round is first called in the next.
    const std::vector<std::pair<void*, void*>> callbacks = clockCallbacks_;
    for (const auto& entry : callbacks) {
        // Removed by an earlier callback of this round: not called any more.
        if (std::find(clockCallbacks_.begin(), clockCallbacks_.end(), entry) ==
            clockCallbacks_.end()) {
            continue;
        }
        clockCalling_ = entry;
        clockCaller_ = std::this_thread::get_id();
        lock.unlock();
        if (entry.first != nullptr) {
            reinterpret_cast<ClockSourcesChangedCallback>(entry.first)(entry.second);
        }
        lock.lock();
        clockCalling_ = {nullptr, nullptr};
        clockCaller_ = std::thread::id();
        clockIdle_.notify_all();
    }
}

size_t SyntheticDevices::ClockCallbackCount() const {
    std::lock_guard lock(mutex_);
    return clockCallbacks_.size();
}

bool SyntheticDevices::StartTimecode(const std::string& device, int32_t channel, double fps,
                                     double offset) {
    std::lock_guard lock(mutex_);
    // The negated range test also refuses a NaN rate. A refused start leaves the previous timecode
    // settings untouched.
    if (device != kTimecodeInput || channel < 0 || !(fps > 0.0 && fps <= 240.0) ||
        !std::isfinite(offset) ||
        std::find(inputs_.begin(), inputs_.end(), device) == inputs_.end()) {
        return false;
    }
    timecodeRunning_ = true;
    timecodeFps_ = fps;
    timecodeOffset_ = offset;
    return true;
}

void SyntheticDevices::StopTimecode() {
    std::lock_guard lock(mutex_);
    timecodeRunning_ = false;
}

double SyntheticDevices::ReadTimecode(double now, int32_t* flags) const {
    std::lock_guard lock(mutex_);
    // The flag tells a stopped reader (1) from one running at time zero (0), as both return 0.0.
    if (!timecodeRunning_) {
        if (flags != nullptr) {
            *flags = 1;
        }
        return 0.0;
    }
    if (flags != nullptr) {
        *flags = 0;
    }
    const double seconds = std::max(0.0, now + timecodeOffset_);
    // Rounds down to a frame start: 1.05 s at 25 fps is frame 26, so 1.04. The small addend keeps
    // a product just under a whole number from losing a frame: 0.29 * 100 comes out slightly below
    // 29.
    return std::floor(seconds * timecodeFps_ + 1e-9) / timecodeFps_;
}

}  // namespace reroz
