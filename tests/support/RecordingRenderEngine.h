#pragma once

// A render engine for the bridge's unit tests: it records every call by name, answers from a
// script and delivers its callbacks from a thread of its own, like the real engine does.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace zel::testing {

class RecordingRenderEngine : public reroz::ssKXRender {
public:
    // Scripted answers.
    int32_t initializeResult = 0;
    int32_t startOutputsResult = 0;
    double time = 1000.0;
    std::vector<reroz::DeviceDescription> devices;
    // Media: the handle every preroll answers (0: refused), whether it has sound, what a
    // trigger of an object answers, the duration and the delayed-start answers.
    reroz::Handle prerollHandle = 0;
    bool prerollHasAudio = false;
    int32_t triggerObjectResult = -1;
    double mediaDuration = 0.0;
    bool delayedStartReady = false;
    bool abortDelayedStartResult = false;
    // The handle image objects get (0: refused).
    reroz::Handle imageHandle = 0;
    // The first render view handle handed out (later ones count up; 0: every view refused).
    reroz::Handle viewHandle = 0;
    // Element layers: the first handle handed out (later ones count up; 0: every creation
    // refused), the answer of a segment update and a size the engine draws at instead of the
    // asked one.
    reroz::Handle elementLayerHandle = 0;
    bool updateSegmentsResult = true;
    std::optional<std::pair<int32_t, int32_t>> lockDrawSize;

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
    // Deliver media progress or completion from another thread to the registration of that
    // media, if any; waits for the delivery. False when none was registered.
    bool FireMediaProgress(reroz::Handle media, const reroz::EngineMediaStatus& status);
    bool FireMediaCompletion(reroz::Handle media);
    bool HasMediaCallbacks(reroz::Handle media);
    reroz::_triggerProps LastTriggerProps();
    reroz::_prerollVideoProps LastPrerollVideo();
    reroz::AudioChannels LastAudioChannels();
    std::vector<reroz::TransportCommand> TransportCommands();

    int32_t Initialize() override;
    void Shutdown() override { Record("Shutdown"); }
    // "CreateRenderView 8 <screen>", "DestroyRenderView <view>",
    // "UpdateRenderView <view> <screen> <width>x<height> <name>".
    reroz::Handle CreateRenderView(const reroz::RenderViewDescriptor& descriptor, void*,
                                   void*) override;
    int32_t DestroyRenderView(reroz::Handle view, void*, void*) override;
    void UpdateRenderView(reroz::Handle view,
                          const reroz::RenderViewDescriptor& descriptor) override;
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
    reroz::Handle CreateImageObject(const reroz::_prerollImageProps& props) override;
    reroz::Handle CreateExternalObject(std::unique_ptr<reroz::IExternalRenderer>, int32_t,
                                       int32_t) override {
        return 0;
    }
    void ReleaseObject(reroz::Handle object) override;
    // Draws into a buffer of the asked size when the handle is the image handle.
    int32_t LockSurface(reroz::Handle object, int32_t x, int32_t y, int32_t width, int32_t height,
                        bool, bool, const reroz::LockDrawFunction& draw) override;
    void Select(int32_t layer, int32_t object) override;
    int32_t TriggerSlide(reroz::Handle, int32_t, int32_t, const std::array<float, 4>&,
                         const reroz::ssTransition*, double) override {
        return -1;
    }
    int32_t TriggerObject(reroz::Handle object, int32_t layer, int32_t index,
                          const reroz::_triggerProps& props, const reroz::ssTransition*,
                          const std::vector<reroz::ssTransition>&) override;
    void Clear(int32_t layer, int32_t object, double time,
               const reroz::ssTransition* transition) override;
    reroz::Handle PrerollVideo(const reroz::_prerollVideoProps& props, bool* hasAudio) override;
    reroz::Handle PrerollAudio(const reroz::_prerollAudioProps& props) override;
    double GetMediaDuration(reroz::Handle) override { return mediaDuration; }
    void SetInitialMix(reroz::Handle media, double mix) override;
    void UpdateMediaEffects(reroz::Handle media, const std::vector<reroz::ssTransition>& effects,
                            double time) override;
    bool IsDelayedStartReady(reroz::Handle, int32_t) override { return delayedStartReady; }
    bool AbortDelayedStart(reroz::Handle media) override;
    void SetMediaAudioMode(reroz::Handle media, int32_t mode) override;
    void SetMediaCallbacks(reroz::Handle media, int32_t layer, int32_t object,
                           reroz::MediaProgressCallback progress,
                           reroz::MediaCompletionCallback completion, void* context) override;
    void Transport(int32_t layer, int32_t object, const reroz::TransportCommand& command) override;
    void SetAudioChannels(const reroz::AudioChannels& channels, int32_t count, int32_t layer,
                          int32_t object) override;
    void SetForegroundAudio(bool on) override;
    reroz::Handle PrerollLiveVideo(const reroz::_prerollLiveVideoProps&) override { return 0; }

    // Element layers; creation calls are recorded with their parent, e.g. "CreateLayer 7".
    reroz::LayerProps LastLayerProps();
    reroz::EngineScrollRecord LastScrollRecord();
    reroz::EngineMediaLayerRecord LastMediaLayerRecord();
    std::vector<reroz::ssEffect> LastLayerEffects();
    reroz::Handle CreateLayer(reroz::Handle parent, const reroz::LayerProps& props) override;
    reroz::Handle CreateMediaLayer(reroz::Handle parent,
                                   const reroz::EngineMediaLayerRecord& record,
                                   const std::vector<reroz::ssEffect>& effects) override;
    reroz::Handle CreateLiveVideoLayer(reroz::Handle parent,
                                       const reroz::EngineLiveVideoLayerRecord& record,
                                       const std::vector<reroz::ssEffect>& effects,
                                       bool firstInputUser) override;
    reroz::Handle CreateOutputScreenLayer(reroz::Handle parent, const reroz::LayerProps& props,
                                          const reroz::EngineScreenInfo& screen) override;
    reroz::Handle CreateMultiSegmentLayer(reroz::Handle parent, const reroz::LayerProps& props,
                                          const reroz::EngineScrollRecord& scroll) override;
    bool UpdateSegments(reroz::Handle parent, const reroz::LayerProps& props, reroz::Handle layer,
                        const reroz::EngineScrollRecord& scroll) override;
    void ApplySegmentUpdate(reroz::Handle layer) override;
    void SetLayerPosition(reroz::Handle layer, float x, float y) override;
    void SetLayerOpacity(reroz::Handle layer, float opacity) override;
    void LockSegment(reroz::Handle layer, uint32_t segment,
                     const reroz::LockDrawFunction& draw) override;
    void TriggerLayerBuild(reroz::Handle slide, reroz::Handle layer, bool out,
                           double time) override;

    // Recording: identifiers count up from 0, or every start answers `startRecordingResult`
    // when it is negative. Calls are recorded as "StartRecording", "BeginRecording 0",
    // "StopRecording 0", "StopLocalRecording 0", "ReleaseRecording 0"; status reports are the
    // test's to make.
    int32_t startRecordingResult = 0;
    std::vector<int32_t> availableCodecs;
    bool validateResult = true;
    reroz::ssEncoderSettings LastEncoderSettings() {
        std::lock_guard lock(mutex_);
        return lastEncoder_;
    }
    int32_t StartRecording(const reroz::EngineScreenInfo&, const reroz::ssEncoderSettings& settings,
                           void*, reroz::RecordingStatusCallback) override {
        Record("StartRecording");
        std::lock_guard lock(mutex_);
        lastEncoder_ = settings;
        return startRecordingResult < 0 ? startRecordingResult : nextRecording_++;
    }
    int32_t BeginRecording(int32_t id) override {
        Record("BeginRecording " + std::to_string(id));
        return 0;
    }
    int32_t StopRecording(int32_t id) override {
        Record("StopRecording " + std::to_string(id));
        return 0;
    }
    int32_t StopLocalRecording(int32_t id) override {
        Record("StopLocalRecording " + std::to_string(id));
        return 0;
    }
    void ReleaseRecording(int32_t id) override { Record("ReleaseRecording " + std::to_string(id)); }
    bool ValidateEncoderSettings(const reroz::ssEncoderSettings& settings) override {
        Record("ValidateEncoderSettings");
        std::lock_guard lock(mutex_);
        lastEncoder_ = settings;
        return validateResult;
    }
    std::vector<int32_t> GetAvailableCodecs() override { return availableCodecs; }
    // Workspace outputs: whether a successful start makes the outputs run and a stop stops
    // them, and the name a network output gets (empty: it cannot be made). Calls are recorded,
    // e.g. "CreateNetworkOutput NDI-1".
    std::atomic<bool> startRunsOutputs{true};
    std::atomic<bool> stopStopsOutputs{true};
    std::string networkOutputName;
    bool OutputsRunning() override { return outputsRunning_.load(); }
    bool CreateNetworkOutput(const std::string&, const reroz::OutputRecord&,
                             const std::string& renderId, std::string* engineName) override {
        Record("CreateNetworkOutput " + renderId);
        if (engineName != nullptr) {
            *engineName = networkOutputName;
        }
        return !networkOutputName.empty();
    }
    void RemoveNetworkOutput(const std::string& renderId) override {
        Record("RemoveNetworkOutput " + renderId);
    }
    void SetSidebarPreview(const std::string& screenUuid, const reroz::EngineScreenInfo&) override {
        Record("SetSidebarPreview " + screenUuid);
    }
    void BeginLookIdentification() override { Record("BeginLookIdentification"); }
    void EndLookIdentification() override { Record("EndLookIdentification"); }
    void SetAirCastReceivers(
        const std::vector<std::pair<std::string, std::string>>& receivers) override {
        Record("SetAirCastReceivers " + std::to_string(receivers.size()));
    }

    // Externally drawn element layers: recorded as "AttachExternalRenderer <layer> <segment>";
    // the renderers are kept (answering `attachResult`) until taken or the engine goes.
    bool attachResult = true;
    bool AttachExternalRenderer(reroz::Handle layer,
                                std::unique_ptr<reroz::IExternalRenderer> renderer,
                                uint32_t segment) override {
        Record("AttachExternalRenderer " + std::to_string(layer) + " " + std::to_string(segment));
        std::lock_guard lock(attachMutex_);
        attached_.push_back(std::move(renderer));
        return attachResult;
    }
    std::vector<std::unique_ptr<reroz::IExternalRenderer>> TakeAttachedRenderers() {
        std::lock_guard lock(attachMutex_);
        return std::move(attached_);
    }

private:
    std::mutex attachMutex_;
    std::vector<std::unique_ptr<reroz::IExternalRenderer>> attached_;

private:
    void Record(std::string call);
    std::atomic<bool> outputsRunning_{false};

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<reroz::OutputRecord> outputs_;
    std::vector<std::pair<int32_t, std::vector<reroz::CompositionRecord>>> compositions_;
    reroz::DeviceChangeCallback deviceChange_ = nullptr;
    void* deviceOwner_ = nullptr;
    std::vector<std::pair<reroz::DisplayCloseCallback, void*>> displayClose_;
    std::vector<std::pair<reroz::VideoInputStatusCallback, void*>> videoStatus_;
    std::vector<std::pair<reroz::AudioInputStatusCallback, void*>> audioStatus_;
    struct MediaRegistration {
        reroz::MediaProgressCallback progress = nullptr;
        reroz::MediaCompletionCallback completion = nullptr;
        void* context = nullptr;
        int32_t layer = 0;
        int32_t object = 0;
    };
    std::map<reroz::Handle, MediaRegistration> media_;
    std::condition_variable mediaIdle_;
    int32_t mediaCalls_ = 0;
    reroz::_triggerProps lastTrigger_;
    reroz::_prerollVideoProps lastVideo_;
    reroz::AudioChannels lastChannels_{};
    std::vector<reroz::TransportCommand> transport_;
    reroz::Handle NextElementLayer(const reroz::LayerProps& props);
    std::set<reroz::Handle> elementLayers_;
    reroz::Handle nextElementLayer_ = 0;
    reroz::Handle nextView_ = 0;
    reroz::LayerProps lastLayerProps_;
    reroz::EngineScrollRecord lastScroll_;
    reroz::EngineMediaLayerRecord lastMediaLayer_;
    std::vector<reroz::ssEffect> lastLayerEffects_;
    int32_t nextRecording_ = 0;
    reroz::ssEncoderSettings lastEncoder_;
};

}  // namespace zel::testing
