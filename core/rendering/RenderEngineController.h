#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "zelcore/zelcore.h"

#include "Sources/Core/Controller.h"
#include "core/network/ClockSyncMachine.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITestPattern.h"

namespace kx::data {
class Action;
class Recording_Stream_Encoder;
}  // namespace kx::data

namespace rendering {
class IURLResolver;
}

namespace rendering {

// The bridge to the render engine. This build has no render engine yet: the controller starts and
// stops, and every operation that needs the engine answers as the engine-less case does (-5 no
// engine, -6 not ready, -1000000000 where that is the defined answer). Payloads are still checked
// first, so a bad payload is told apart from a missing engine.
class RenderEngineController final : public zel::Controller,
                                     public IRenderFactory,
                                     public IRenderAccess,
                                     public IRenderer,
                                     public IRenderTimecode,
                                     public IRenderTransport {
public:
    static constexpr int32_t kKind = 2;
    static constexpr const char* kName = "Render Engine";

    RenderEngineController();
    ~RenderEngineController() override;

    // The pointer-sized value passed on into the render engine's create options; null by default.
    void SetCreateOptionPointer(void* value) { createOptionPointer_ = value; }

    // Instance wiring.
    void SetClockSyncMachines(const std::vector<ClockSync::SyncMachine>& machines);
    ZelResult NetStartListener(uint16_t port, std::function<void(uint64_t)> receiver);
    void NetStopListener();
    uint64_t GetClockOffset();

    // IRenderFactory
    double GetEngineTime() override;
    // IRenderer
    void SetScreenIdentification(bool on) override;
    void SetOutputVideoDelay(std::string_view renderId, int32_t delay) override;

    // Without a render engine nothing can be made, shown or cleared: the answers below are the
    // engine-less ones (null objects, false, no effect).
    std::unique_ptr<IClientImage> CreateClientImage(int32_t, int32_t, int32_t,
                                                    const ZelUUID&) override {
        return nullptr;
    }
    std::unique_ptr<IMedia> CreateMedia(const kx::data::Media&, uint32_t, bool) override {
        return nullptr;
    }
    std::shared_ptr<ISlide> CreateSlide(const kx::data::Slide&, uint32_t, const ZelUUID&,
                                        const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<ISlide> CreateSecondarySlide(const std::shared_ptr<ISlide>&, uint32_t,
                                                 const ZelUUID&, const std::string&) override {
        return nullptr;
    }
    std::unique_ptr<ITestPattern> CreateTestPattern(
        const ZelUUID&, const kx::data::TestPatternRenderSettings&) override {
        return nullptr;
    }
    int32_t GetScreenCount() override { return 0; }
    int32_t GetStageScreenCount() override { return 0; }
    bool GetScreenAt(int32_t, ZelScreenInfo*) override { return false; }
    bool FindScreen(const ZelUUID&, const std::string&, ZelScreenInfo*) override { return false; }
    bool DescribeScreen(const kx::data::QuorvaneScreen&, ZelScreenInfo*) override { return false; }
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup*, const ZelUUID&,
                        const std::string&) override {}
    int32_t StartOutputRecording(const kx::data::RecordRequest&, int32_t*, IURLResolver*,
                                 const IRenderFactory::StartStopCallable&) override {
        return -1000000000;
    }
    void StopOutputRecording(const IRenderFactory::StartStopCallable&) override {}
    bool IsRecording() override { return false; }
    // IRenderAccess
    void LockRender(double) override {}
    void UnlockRender() override {}
    // IRenderer
    void BeginTriggerGroup() override {}
    void EndTriggerGroup() override {}
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace&) override { return false; }
    void ApplyAudienceLook(const kx::data::ZelAudienceLook&) override {}
    bool TriggerClientImage(IClientImage&, IClientImage*) override { return false; }
    bool TriggerMedia(const std::shared_ptr<IMedia>&, const RenderTransition*,
                      const std::vector<const kx::data::Effect*>&, IMedia*, bool,
                      double) override {
        return false;
    }
    bool TriggerSlide(const std::shared_ptr<ISlide>&, const RenderTransition*, ISlide*,
                      const float*, bool) override {
        return false;
    }
    bool TriggerSlideToScreen(const std::shared_ptr<ISlide>&, ISlide*) override { return false; }
    bool TriggerTestPattern(ITestPattern&, ITestPattern*) override { return false; }
    bool GoToSlideBuild(ISlide*, int32_t, int32_t*) override { return false; }
    void ReleaseMedia(IMedia*) override {}
    void ClearMedia(IMedia*) override {}
    void ClearSlide(ISlide*, const RenderTransition*) override {}
    void ClearTestPattern(ITestPattern*) override {}
    void ClearClientImage(IClientImage*) override {}
    void ClearLayer(int32_t) override {}
    void ClearLayersExcept(int32_t) override {}
    void ControlAction(int32_t, const kx::data::ControlTransport&) override {}
    void SetMediaForegroundAudioMode(IMedia*, int32_t) override {}
    // IRenderTimecode
    int32_t StartTimecodeInput(const char* device, int32_t channel, float rate,
                               double) override {
        return (device == nullptr || channel < 0 || rate < 0.0f) ? -1 : -1000000000;
    }
    int32_t StopTimecodeInput() override { return -1000000000; }
    int32_t ReadTimecode(double* seconds, int32_t* flags) override {
        return (seconds == nullptr || flags == nullptr) ? -1 : -1000000000;
    }
    int32_t SetTimecodeMonitoring(bool) override { return -1000000000; }

    ZelResult ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder& encoder,
                                     int32_t messageId);
    ZelResult SetClockSource(const uint8_t* data, int32_t length);
    ZelResult ShowOutputs(int32_t flags);
    ZelResult HideOutputs(int32_t flags);
    int32_t ShownOutputFlags() const { return shownOutputs_.load(); }
    ZelResult ShowIdentificationOverlay(const char* outputUUID);
    ZelResult HideIdentificationOverlays();
    ZelResult IdentifyLook();
    ZelResult DisableLookIdentification();
    ZelResult SetSidebarPreviewScreenID(const ZelUUID& screen);
    ZelResult CreateOutputWindow(const ZelUUID& screen);
    ZelResult SetOnScreenStatsVisible(bool visible);
    ZelResult GetPreviewSnapshot(int32_t source);
    ZelResult TriggerClearLayerAction(int32_t destination, int32_t layer, int32_t value);
    ZelResult ClearInspector();
    ZelResult ControlTransport(int32_t layer, const uint8_t* data, int32_t length);
    ZelResult StopScreenCapture(const ZelUUID& stream);
    ZelResult StopLocalScreenCapture(const ZelUUID& stream);
    ZelResult UpdateAudioInputs(const uint8_t* data, int32_t length);
    ZelResult UpdateClearGroups(const uint8_t* data, int32_t length);
    ZelResult StartMonitoringAudioInput(int32_t index);
    ZelResult StopMonitoringAudioInput(int32_t index);
    ZelResult StartMonitoringVideoInputAudio(int32_t index);
    ZelResult StopMonitoringVideoInputAudio(int32_t index);
    ZelResult PreviewVideoInput(int32_t index);
    ZelResult GpuMeetsMinRequirement(int32_t* out);

    // Devices and clock sources.
    ZelResult EnumerateDevices(int32_t kind, void* userData, ZelDeviceCallback callback);
    // 1 when an equal entry exists already.
    ZelResult AddDeviceChangedCallback(int32_t kind, ZelDeviceChangedCallback callback,
                                       void* userData);
    // -5 when no equal entry exists.
    ZelResult RemoveDeviceChangedCallback(int32_t kind, ZelDeviceChangedCallback callback,
                                          void* userData);
    ZelResult EnumerateClockSources(void* userData, ZelMessageCallback callback);
    ZelResult AddClockSourceChangedCallback(void* first, void* second);
    ZelResult RemoveClockSourceChangedCallback(void* first, void* second, void* third);

    // Render views: locations 0 to 3; -1 and 2147483647 are unknown and reported to the host.
    void* CreateRenderView(int32_t location, void* window, void* value);
    ZelResult DestroyRenderView(void* view, void* first, void* second);
    ZelResult RenderPreview(int32_t location, void* first, void* second, int32_t value);

    // Capture and codecs. The callable hears when a recording started (phase 1) or stopped.
    using StartStopCallable = std::function<void(const IRenderFactory::StartStopCallbackData&)>;
    ZelResult StartScreenCapture(const uint8_t* data, int32_t length, int32_t* engineStatus,
                                 IURLResolver& resolver, StartStopCallable callable);
    ZelResult StopScreenCapture(const ZelUUID& stream, StartStopCallable callable);
    ZelResult EnumerateAvailableCodecs(ZelCodecsCallback callback, void* userData);

    // Inputs and media.
    ZelResult UpdateNDIFinderSettings(bool enabled, uint64_t first, uint64_t second);
    ZelResult GetMediaMetadata(const uint8_t* data, int32_t length, void* userData,
                               ZelMediaMetadataCallback callback, bool releaseFlag,
                               bool useMediaRotation);
    ZelResult GetPreviewSnapshot(int32_t source, int32_t width, int32_t height, const float* crop,
                                 int32_t rotation, void* userData, ZelSnapshotCallback callback);
    ZelResult EnumerateAvailableNDIModes(ZelNDIModeCallback callback, void* userData);
    ZelResult EnumerateAvailableTransitions(ZelMessageCallback callback, void* userData);
    ZelResult EnumerateAvailableEffects(ZelMessageCallback callback, void* userData);
    // -1 for a missing picture, pictures of different sizes or an unparsable transition.
    ZelResult GenerateTransitionImages(const uint8_t* data, int32_t length,
                                       const ZelTransitionSourceImage* from,
                                       const ZelTransitionSourceImage* to, int32_t a, int32_t b,
                                       int32_t c, ZelTransitionImagesCallback callback,
                                       void* userData);
    // -1 unless the action is a media action with media; `resolver` finds the media's file.
    ZelResult InspectAction(const kx::data::Action& action, IURLResolver& resolver);

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    void* createOptionPointer_ = nullptr;
    std::atomic<int32_t> shownOutputs_{0};

    struct DeviceChangedEntry {
        int32_t kind;
        ZelDeviceChangedCallback callback;
        void* userData;
    };
    std::mutex deviceCallbacksMutex_;
    std::vector<DeviceChangedEntry> deviceCallbacks_;
};

}  // namespace rendering
