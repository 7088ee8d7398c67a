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
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/rendering/IRenderer.h"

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
