#include "support/RecordingRenderEngine.h"

#include <algorithm>
#include <thread>

namespace zel::testing {

void RecordingRenderEngine::Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingRenderEngine::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool RecordingRenderEngine::Called(const std::string& call) {
    std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

std::vector<reroz::OutputRecord> RecordingRenderEngine::LastOutputs() {
    std::lock_guard lock(mutex_);
    return outputs_;
}

std::vector<reroz::CompositionRecord> RecordingRenderEngine::LastComposition(int32_t layer) {
    std::lock_guard lock(mutex_);
    for (auto it = compositions_.rbegin(); it != compositions_.rend(); ++it) {
        if (it->first == layer) {
            return it->second;
        }
    }
    return {};
}

void RecordingRenderEngine::FireVideoInputStatus(const reroz::VideoInputStatus& status) {
    std::thread([&] {
        std::vector<std::pair<reroz::VideoInputStatusCallback, void*>> copy;
        {
            std::lock_guard lock(mutex_);
            copy = videoStatus_;
        }
        for (auto& [fn, owner] : copy) {
            fn(owner, status);
        }
    }).join();
}

void RecordingRenderEngine::FireAudioInputStatus(const reroz::AudioInputStatus& status) {
    std::thread([&] {
        std::vector<std::pair<reroz::AudioInputStatusCallback, void*>> copy;
        {
            std::lock_guard lock(mutex_);
            copy = audioStatus_;
        }
        for (auto& [fn, owner] : copy) {
            fn(owner, status);
        }
    }).join();
}

bool RecordingRenderEngine::HasVideoInputStatusCallback() {
    std::lock_guard lock(mutex_);
    return !videoStatus_.empty();
}

bool RecordingRenderEngine::HasDeviceChangeCallback() {
    std::lock_guard lock(mutex_);
    return deviceChange_ != nullptr;
}

int32_t RecordingRenderEngine::Initialize() {
    Record("Initialize");
    return initializeResult;
}

void RecordingRenderEngine::SetCacheSize(int32_t megabytes) {
    Record("SetCacheSize " + std::to_string(megabytes));
}

void RecordingRenderEngine::SetDeviceChangeCallback(reroz::DeviceChangeCallback callback,
                                                    void* owner) {
    Record(callback != nullptr ? "SetDeviceChangeCallback" : "SetDeviceChangeCallback null");
    std::lock_guard lock(mutex_);
    deviceChange_ = callback;
    deviceOwner_ = owner;
}

void RecordingRenderEngine::AddDisplayCloseCallback(reroz::DisplayCloseCallback callback,
                                                    void* owner) {
    Record("AddDisplayCloseCallback");
    std::lock_guard lock(mutex_);
    displayClose_.emplace_back(callback, owner);
}

void RecordingRenderEngine::RemoveDisplayCloseCallback(void* owner) {
    Record("RemoveDisplayCloseCallback");
    std::lock_guard lock(mutex_);
    std::erase_if(displayClose_, [&](const auto& e) { return e.second == owner; });
}

void RecordingRenderEngine::AddVideoInputStatusCallback(reroz::VideoInputStatusCallback callback,
                                                        void* owner) {
    Record("AddVideoInputStatusCallback");
    std::lock_guard lock(mutex_);
    videoStatus_.emplace_back(callback, owner);
}

void RecordingRenderEngine::RemoveVideoInputStatusCallback(void* owner) {
    Record("RemoveVideoInputStatusCallback");
    std::lock_guard lock(mutex_);
    std::erase_if(videoStatus_, [&](const auto& e) { return e.second == owner; });
}

void RecordingRenderEngine::AddAudioInputStatusCallback(reroz::AudioInputStatusCallback callback,
                                                        void* owner) {
    Record("AddAudioInputStatusCallback");
    std::lock_guard lock(mutex_);
    audioStatus_.emplace_back(callback, owner);
}

void RecordingRenderEngine::RemoveAudioInputStatusCallback(void* owner) {
    Record("RemoveAudioInputStatusCallback");
    std::lock_guard lock(mutex_);
    std::erase_if(audioStatus_, [&](const auto& e) { return e.second == owner; });
}

void RecordingRenderEngine::ConfigureOutputs(const std::vector<reroz::OutputRecord>& outputs) {
    Record("ConfigureOutputs " + std::to_string(outputs.size()));
    std::lock_guard lock(mutex_);
    outputs_ = outputs;
}

int32_t RecordingRenderEngine::StartOutputs() {
    Record("StartOutputs");
    return startOutputsResult;
}

void RecordingRenderEngine::StopOutputs(bool full) {
    Record(full ? "StopOutputs full" : "StopOutputs");
}

std::vector<reroz::DeviceDescription> RecordingRenderEngine::GetDeviceDescriptions() {
    std::lock_guard lock(mutex_);
    return devices;
}

void RecordingRenderEngine::SetLayerCount(int32_t count) {
    Record("SetLayerCount " + std::to_string(count));
}

void RecordingRenderEngine::SetLayerComposition(
    int32_t layer, const std::vector<reroz::CompositionRecord>& records, double) {
    std::lock_guard lock(mutex_);
    compositions_.emplace_back(layer, records);
}

void RecordingRenderEngine::ShowOutput(const std::string& renderId, bool visible) {
    Record("ShowOutput " + renderId + (visible ? " on" : " off"));
}

void RecordingRenderEngine::SetIdentification(const std::string& renderId, bool on) {
    Record("SetIdentification " + renderId + (on ? " on" : " off"));
}

bool RecordingRenderEngine::CheckGpu(int32_t* out, int32_t, int32_t) {
    if (out != nullptr) {
        *out = 1;
    }
    return true;
}

std::vector<reroz::ssTransition> RecordingRenderEngine::GetBackgroundEffects() {
    reroz::ssTransition invert;
    invert.effect.name = "Background Invert";
    reroz::ssTransition blur;
    blur.effect.name = "Background Blur";
    return {invert, blur};
}

void RecordingRenderEngine::Select(int32_t layer, int32_t object) {
    Record("Select " + std::to_string(layer) + " " + std::to_string(object));
}

void RecordingRenderEngine::Clear(int32_t layer, int32_t object, double time,
                                  const reroz::ssTransition*) {
    Record("Clear " + std::to_string(layer) + " " + std::to_string(object) + " at " +
           std::to_string(time));
}

}  // namespace zel::testing
