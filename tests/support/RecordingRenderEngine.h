#pragma once

// A render engine for the bridge's unit tests: it records every call by name, answers from a
// script and delivers its callbacks from a thread of its own, like the real engine does.

#include <mutex>
#include <string>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace zel::testing {

class RecordingRenderEngine final : public reroz::ssKXRender {
public:
    // Scripted answers.
    int32_t initializeResult = 0;
    int32_t startOutputsResult = 0;
    double time = 1000.0;
    std::vector<reroz::DeviceDescription> devices;

    // The calls so far, e.g. "Initialize", "SetCacheSize 512", "AddVideoInputStatusCallback".
    std::vector<std::string> Calls();
    bool Called(const std::string& call);
    std::vector<reroz::OutputRecord> LastOutputs();
    std::vector<reroz::CompositionRecord> LastComposition(int32_t layer);

    // Deliver a status from another thread to whoever is registered now; waits for the delivery.
    void FireVideoInputStatus(const reroz::VideoInputStatus& status);
    void FireAudioInputStatus(const reroz::AudioInputStatus& status);
    bool HasVideoInputStatusCallback();
    bool HasDeviceChangeCallback();

    int32_t Initialize() override;
    void Shutdown() override { Record("Shutdown"); }
    void SetCacheSize(int32_t megabytes) override;
    bool IsReady() override { return true; }
    bool IsRunning() override { return true; }
    bool StartFailed() override { return false; }
    double GetTime() override { return time; }
    uint64_t GetClockOffset() override { return 0; }
    void BeginTriggerGroup() override { Record("BeginTriggerGroup"); }
    void EndTriggerGroup() override { Record("EndTriggerGroup"); }
    void SetDeviceChangeCallback(reroz::DeviceChangeCallback callback, void* owner) override;
    void AddDisplayCloseCallback(reroz::DisplayCloseCallback callback, void* owner) override;
    void RemoveDisplayCloseCallback(void* owner) override;
    void AddVideoInputStatusCallback(reroz::VideoInputStatusCallback callback,
                                     void* owner) override;
    void RemoveVideoInputStatusCallback(void* owner) override;
    void AddAudioInputStatusCallback(reroz::AudioInputStatusCallback callback,
                                     void* owner) override;
    void RemoveAudioInputStatusCallback(void* owner) override;
    void ConfigureOutputs(const std::vector<reroz::OutputRecord>& outputs) override;
    int32_t StartOutputs() override;
    void StopOutputs(bool full) override;
    void StopListener() override { Record("StopListener"); }
    std::vector<reroz::DeviceDescription> GetDeviceDescriptions() override;
    void SetLayerCount(int32_t count) override;
    void SetLayerComposition(int32_t layer, const std::vector<reroz::CompositionRecord>& records,
                             double transitionTime) override;
    void ShowOutput(const std::string& renderId, bool visible) override;
    void SetIdentification(const std::string& renderId, bool on) override;
    bool CheckGpu(int32_t* out, int32_t, int32_t) override;
    std::vector<reroz::ssTransition> GetTransitions() override { return {}; }
    std::vector<reroz::ssEffect> GetEffects() override { return {}; }
    std::vector<reroz::ssTransition> GetBackgroundEffects() override;
    bool GenerateTransitionImages(const reroz::ssTransition&, const uint8_t*, const uint8_t*,
                                  int32_t, int32_t, int32_t, std::vector<uint8_t>*) override {
        return false;
    }
    reroz::Handle CreateSlideObject(int32_t, int32_t, int32_t) override { return 0; }
    reroz::Handle CreateSecondarySlideObject(reroz::Handle) override { return 0; }
    reroz::Handle CreateImageObject(const reroz::_prerollImageProps&) override { return 0; }
    reroz::Handle CreateExternalObject(std::unique_ptr<reroz::IExternalRenderer>, int32_t,
                                       int32_t) override {
        return 0;
    }
    void ReleaseObject(reroz::Handle) override {}
    int32_t LockSurface(reroz::Handle, int32_t, int32_t, int32_t, int32_t, bool, bool,
                        const reroz::LockDrawFunction&) override {
        return -1;
    }
    void Select(int32_t layer, int32_t object) override;
    int32_t TriggerSlide(reroz::Handle, int32_t, int32_t, const std::array<float, 4>&,
                         const reroz::ssTransition*, double) override {
        return -1;
    }
    int32_t TriggerObject(reroz::Handle, int32_t, int32_t, const reroz::_triggerProps&,
                          const reroz::ssTransition*,
                          const std::vector<reroz::ssTransition>&) override {
        return -1;
    }
    void Clear(int32_t layer, int32_t object, double time,
               const reroz::ssTransition* transition) override;
    reroz::Handle PrerollVideo(const reroz::_prerollVideoProps&, bool*) override { return 0; }
    reroz::Handle PrerollAudio(const reroz::_prerollAudioProps&) override { return 0; }
    reroz::Handle PrerollLiveVideo(const reroz::_prerollLiveVideoProps&) override { return 0; }

private:
    void Record(std::string call);

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<reroz::OutputRecord> outputs_;
    std::vector<std::pair<int32_t, std::vector<reroz::CompositionRecord>>> compositions_;
    reroz::DeviceChangeCallback deviceChange_ = nullptr;
    void* deviceOwner_ = nullptr;
    std::vector<std::pair<reroz::DisplayCloseCallback, void*>> displayClose_;
    std::vector<std::pair<reroz::VideoInputStatusCallback, void*>> videoStatus_;
    std::vector<std::pair<reroz::AudioInputStatusCallback, void*>> audioStatus_;
};

}  // namespace zel::testing
