#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/zelcore.h"

#include "core/engine/ClockSyncMachine.h"
#include "core/engine/Controller.h"
#include "core/rendering/DeviceNotices.h"
#include "core/rendering/ElementServices.h"
#include "core/rendering/EngineCatalogue.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITestPattern.h"
#include "core/rendering/InputControl.h"
#include "core/rendering/InputLists.h"
#include "core/rendering/LayerTable.h"
#include "core/rendering/MediaPlayback.h"
#include "core/rendering/OutputRecording.h"
#include "core/rendering/OutputViews.h"
#include "core/rendering/RenderLayer.h"
#include "core/rendering/RenderState.h"
#include "core/rendering/RenderTimeLock.h"
#include "core/rendering/ScreenTestPattern.h"
#include "core/rendering/SlideObjects.h"
#include "core/rendering/WorkspaceScreens.h"
#include "base/runtime/Event.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Action;
class DigitalAudio_Setup;
class Recording_Stream_Encoder;
}  // namespace kx::data

namespace rendering {
class IURLResolver;
struct TwoDElementServices;
class IdentificationOverlay;
class LookLayerLabel;
}  // namespace rendering

namespace kx2d {
class IKX2DInternal;
}

namespace rendering {

// The bridge to the render engine: a facade over parts of one duty each (workspace and screens,
// slides and elements, media, outputs and views, recording, devices, inputs, the engine's
// catalogue). It owns the engine object (or uses the one the host hands in with instance kind 3),
// starts and stops it, and passes each operation to the part that owns it; the workspace and
// look applications run the parts in order, none holding a lock while the next runs. Without an
// engine every operation answers as the engine-less case does; payloads are still checked first.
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

    // Without a render engine nothing can be made: the create operations answer null.
    std::unique_ptr<IClientImage> CreateClientImage(int32_t width, int32_t height, int32_t layer,
                                                    const ZelUUID& screen) override;
    std::unique_ptr<IMedia> CreateMedia(const kx::data::Media& media, uint32_t layer,
                                        bool foreground) override;
    std::shared_ptr<ISlide> CreateSlide(const kx::data::Slide& slide, uint32_t layer,
                                        const ZelUUID& sourceId,
                                        const std::string& sourceName) override;
    std::shared_ptr<ISlide> CreateSecondarySlide(const std::shared_ptr<ISlide>& primary,
                                                 uint32_t layer, const ZelUUID& sourceId,
                                                 const std::string& sourceName) override;
    // Builds the elements of `document` into a slide this controller made (RenderEngineSlides).
    bool BuildSlide(ISlide& slide, const kx::data::Slide& document) override;
    bool BuildSlideWithTextInfo(ISlide& slide, const kx::data::Slide& document,
                                const SlideTextElementInfo& textInfo) override;
    // The bus count render elements are made with (see GetElementServices).
    int32_t BusCount() { return context_.BusCount(); }
    // The screen with that UUID, else the first with that name (a null name skips this), else
    // the first audience screen; its UUID in `found`. Reads the render state under its lock.
    bool FindScreenInfo(const ZelUUID& screen, const char* name, ZelScreenInfo* out,
                        ZelUUID* found);
    // The instance installs how patterns are made; set before the controller is shared.
    void SetTestPatternMaker(TestPatternMaker maker);
    // Fills in what slides drawn by the 2D library need from the layers above the bridge (data
    // links, the playlist's key, preview cues, document URLs); set before the controller is
    // shared.
    using TwoDServicesCompleter = std::function<void(TwoDElementServices&)>;
    void SetTwoDServicesCompleter(TwoDServicesCompleter complete);
    // A pattern for the screen with that UUID; null without an engine, a maker or that screen.
    std::unique_ptr<ITestPattern> CreateTestPattern(
        const ZelUUID& screen, const kx::data::TestPatternRenderSettings& settings) override;
    // Hands the object the controller with the two values; -1 for a null object.
    using AttachableObject = std::function<int32_t(RenderEngineController&, int32_t, int32_t)>;
    int32_t AttachRenderObject(const AttachableObject& object, int32_t a, int32_t b);
    int32_t GetScreenCount() override;
    int32_t GetStageScreenCount() override;
    bool GetScreenAt(int32_t index, ZelScreenInfo* out) override;
    bool FindScreen(const ZelUUID& screen, const std::string& name, ZelScreenInfo* out) override;
    bool DescribeScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out) override;
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out, const ZelUUID& group,
                        const std::string& name) override;
    int32_t StartOutputRecording(const kx::data::RecordRequest& request, int32_t* value,
                                 IURLResolver* resolver,
                                 const IRenderFactory::StartStopCallable& callback) override;
    void StopOutputRecording(const IRenderFactory::StartStopCallable& callback) override;
    bool IsRecording() override;
    // IRenderAccess
    void LockRender(double renderTime) override;
    void UnlockRender() override;
    // IRenderer
    void BeginTriggerGroup() override;
    void EndTriggerGroup() override;
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) override;
    // The whole application; the engine first receives the workspace with `a` and `b` (the
    // renderer's own entry passes 0 and 0).
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace, int64_t a, uint64_t b);
    // The engine's workspace trigger with the handle and value; its answer, or -5 without an
    // engine.
    ZelResult TriggerWorkspace(int64_t handle, uint64_t value);
    // The format of the video input list's entry `index`, as the engine reads its device; all zero
    // for an index the engine does not know.
    VideoInputFormat GetVideoInputFormat(int32_t index) override;
    // Which engine layers each of the first 16 screens shows; the composition changes over the
    // look's transition time.
    void ApplyAudienceLook(const kx::data::ZelAudienceLook& look) override;
    bool TriggerClientImage(IClientImage& image, IClientImage* previous) override;
    bool TriggerMedia(const std::shared_ptr<IMedia>& media, const RenderTransition* transition,
                      const std::vector<const kx::data::Effect*>& effects, IMedia* previous,
                      bool play, double renderTime) override;
    bool TriggerSlide(const std::shared_ptr<ISlide>& slide, const RenderTransition* transition,
                      ISlide* previous, const float* backgroundColor,
                      bool suppressBackground) override;
    bool TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide, ISlide* previous) override;
    // Onto its screen's layer of kind 14; false (nothing queued) when the preroll made nothing.
    bool TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous) override;
    bool GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached) override;
    void ReleaseMedia(IMedia* media) override;
    void ClearMedia(IMedia* media) override;
    void ClearSlide(ISlide* slide, const RenderTransition* transition) override;
    void ClearTestPattern(ITestPattern* pattern) override;
    void ClearClientImage(IClientImage* image) override;
    void ClearLayer(int32_t layer) override;
    void ClearLayersExcept(int32_t keep) override;
    // The media triggered and not yet detached (tests).
    size_t ActiveMediaCount();
    void ControlAction(int32_t layer, const kx::data::ControlTransport& control) override;
    // One transport command to every object of the layer kind's engine layer; -1000000000 for
    // a command without a case.
    ZelResult ApplyControlAction(int32_t layer, const kx::data::ControlTransport& control);
    void SetMediaForegroundAudioMode(IMedia* media, int32_t mode) override;
    // The engine's output buses the media channels are routed over.
    int32_t BusCount() const { return context_.BusCount(); }
    void SetBusCount(int32_t count) { context_.busCount.store(count); }
    // IRenderTimecode (RenderEngineMediaPreview.cpp): passed on to the engine.
    int32_t StartTimecodeInput(const char* device, int32_t channel, float rate,
                               double offset) override;
    int32_t StopTimecodeInput() override;
    int32_t ReadTimecode(double* seconds, int32_t* flags) override;
    int32_t SetTimecodeMonitoring(bool on) override;

    ZelResult ValidateEncoderRequest(const kx::data::Recording_Stream_Encoder& encoder,
                                     int32_t messageId);
    ZelResult SetClockSource(const uint8_t* data, int32_t length);
    ZelResult ShowOutputs(int32_t flags);
    ZelResult HideOutputs(int32_t flags);
    int32_t ShownOutputFlags();
    ZelResult ShowIdentificationOverlay(const char* outputUUID);
    ZelResult HideIdentificationOverlays();
    ZelResult IdentifyLook();
    ZelResult DisableLookIdentification();
    ZelResult SetSidebarPreviewScreenID(const ZelUUID& screen);
    ZelResult CreateOutputWindow(const ZelUUID& screen);
    ZelResult SetOnScreenStatsVisible(bool visible);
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
    // A snapshot of the inspector's preview (source 1) or of the video-input preview (3), fitted
    // into width × height; crop is left, right, top, bottom (null: none). -1 for another source,
    // -4 without that preview, -6 when the engine is not ready in time.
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

    // ---- Digital audio routing (RenderAudioRouting.cpp)
    // Sets `busCount` (the buses routed, at most 16) and tells the engine the whole setup.
    void ApplyDigitalAudioSetup(const kx::data::DigitalAudio_Setup& setup);

    // ---- Engine catalogue
    // The first engine effect whose name equals `name` exactly; none otherwise.
    void FindEngineEffect(std::optional<reroz::ssEffect>* out, std::string_view name);

    // ---- Engine, layers and render state

    // The engine object; null before a successful start.
    reroz::ssKXRender* Engine() const { return context_.Engine(); }
    // Where render_engine.config is looked for; by default the folder above the host
    // executable's. Set before start (tests).
    void SetConfigPath(std::string path);
    // Reads render_engine.config and applies its "CACHE_SIZE". A value that is not a 32-bit
    // decimal number is reported and ignored: the engine keeps its own cache size.
    void ReadRenderEngineConfig();
    // Engine index of the first global slot of that layer kind; the inspector kind answers the
    // engine's inspector layer. A miss is reported to the host and answers 0.
    int32_t MapLayerIndex(int32_t kind);
    // The engine index of the slot of that kind and screen; -1 when there is none.
    int32_t FindLayerIndex(int32_t kind, const ZelUUID& screen);
    // The time the render lock stamps on engine commands; 0 while it is not held.
    double RenderTime();
    // A copy of the current render state.
    RenderState GetRenderState();
    // The engine's device change report; `owner` is the controller.
    static void NotifyDeviceChanged(void* owner, int32_t type,
                                    const reroz::DeviceDescription& device, uint32_t flags);

    // Output recording and screen capture (folders, space rules, status reports).
    OutputRecordings& Recordings() { return *recordings_; }
    // ---- Workspace, looks, outputs and identification (RenderEngineWorkspace.cpp,
    // RenderEngineOutputs.cpp)

    // StartRenderer polls every 100 ms for at most this many polls (5 s) for the outputs to run.
    static constexpr int32_t kRendererStartPolls = 50;
    static constexpr std::chrono::milliseconds kRendererStartPoll{100};
    // How StartRenderer waits between polls; tests replace it. Set before the controller is
    // shared.
    using PollSleep = std::function<void(std::chrono::milliseconds)>;
    void SetPollSleep(PollSleep sleep);
    // The 2D library identification overlays and look labels are drawn with; the registered one
    // by default. Set before the controller is shared.
    void SetOverlayLibrary(std::function<std::shared_ptr<kx2d::IKX2DInternal>()> lookup);
    // Stops the engine's outputs (fully at shutdown); a stop the engine does not confirm is
    // reported to the host.
    void StopRenderer(bool shutdown);
    // Starts the engine's outputs and waits, bounded, until they run; false (reported to the
    // host) when they failed or did not run in time.
    bool StartRenderer(const std::vector<reroz::OutputRecord>& outputs);
    // Requesters of screen identification (the host is bit 1); overlays exist while any is set.
    void EnableScreenIdentification(int32_t flags);
    void DisableScreenIdentification(int32_t flags);
    // Tests: the engine layer each screen overlay and look label is on.
    std::vector<int32_t> ScreenOverlayLayers();
    std::vector<std::pair<int32_t, ZelUUID>> LookLabels();
    bool LookIdentificationOn();
    // Tests: the screens the engine composes on each engine layer.
    std::map<int32_t, std::vector<reroz::CompositionRecord>> LayerScreens();

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

public:
    // What render elements ask of the bridge while they are made; the slides hand it to the
    // element factory.
    ElementServices& GetElementServices() { return slides_->GetElementServices(); }
    size_t OutputWindowCount();
    // The engine object on the inspector layer; 0 when the layer is clear.
    reroz::Handle InspectorMedia();
    // The engine object of the video-input preview; 0 when none was made.
    reroz::Handle VideoInputPreviewMedia();

private:
    void WithdrawEngine();
    // The engine's callbacks; `owner` is the controller.
    static void NotifyEngineException(const char* text);
    static void DeliverEngineLog(int32_t type, const char* text, void* userData);
    static void NotifyCloseDisplayButton(void* owner, const std::string& renderId);

    // The parts, each with its own state and lock; built in this order, each handed the narrow
    // interfaces of those before it. Lock order (outer first): OutputViews, then
    // WorkspaceScreens; every other part's lock is a leaf.
    RenderEngineContext context_;
    std::unique_ptr<reroz::ssKXRender> ownedEngine_;
    bool engineInitialised_ = false;
    void* createOptionPointer_ = nullptr;
    std::unique_ptr<RenderTimeLock> renderLock_;
    std::unique_ptr<WorkspaceScreens> screens_;
    std::unique_ptr<SlideObjects> slides_;
    std::unique_ptr<InputControl> inputs_;
    std::unique_ptr<MediaPlayback> media_;
    std::unique_ptr<OutputViews> views_;
    std::unique_ptr<DeviceNotices> devices_;
    std::unique_ptr<EngineCatalogue> catalogue_;
    std::unique_ptr<OutputRecordings> recordings_;
    zel_data::EventId workspaceSubscription_;
};

}  // namespace rendering
