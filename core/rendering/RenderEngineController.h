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
#include "core/rendering/ElementServices.h"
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
#include "core/rendering/InputLists.h"
#include "core/rendering/LayerTable.h"
#include "core/rendering/OutputRecording.h"
#include "core/rendering/RenderLayer.h"
#include "core/rendering/RenderState.h"
#include "core/rendering/ScreenTestPattern.h"
#include "core/runtime/Event.h"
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

// The bridge to the render engine. It owns the engine object (or uses the one the host hands in
// with instance kind 3), the render state built from the workspace's screens and the table of
// engine layers, and drives media, slides, views and recording through it. Without an engine
// every operation answers as the engine-less case does; payloads are still checked first.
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
    int32_t BusCount() { return busCount_; }
    // The screen with that UUID, else the first with that name (a null name skips this), else
    // the first audience screen; its UUID in `found`. Reads the render state under its lock.
    bool FindScreenInfo(const ZelUUID& screen, const char* name, ZelScreenInfo* out,
                        ZelUUID* found);
    // The instance installs how patterns are made; set before the controller is shared.
    void SetTestPatternMaker(TestPatternMaker maker) { testPatternMaker_ = std::move(maker); }
    // Fills in what slides drawn by the 2D library need from the layers above the bridge (data
    // links, the playlist's key, preview cues, document URLs); set before the controller is
    // shared.
    using TwoDServicesCompleter = std::function<void(TwoDElementServices&)>;
    void SetTwoDServicesCompleter(TwoDServicesCompleter complete) {
        twoDServicesCompleter_ = std::move(complete);
    }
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
    // Called by a media's Detach: the engine gives up the media, and progress for it stops.
    void UnregisterMedia(IMedia* media);
    // The media triggered and not yet detached (tests).
    size_t ActiveMediaCount();
    void ControlAction(int32_t layer, const kx::data::ControlTransport& control) override;
    // One transport command to every object of the layer kind's engine layer; -1000000000 for
    // a command without a case.
    ZelResult ApplyControlAction(int32_t layer, const kx::data::ControlTransport& control);
    void SetMediaForegroundAudioMode(IMedia* media, int32_t mode) override;
    // The engine's output buses the media channels are routed over.
    int32_t BusCount() const { return busCount_; }
    void SetBusCount(int32_t count) { busCount_ = count; }
    // The engine's media callbacks; `context` is the render media.
    static void OnMediaProgress(int32_t layer, int32_t object, uint64_t media, void* context,
                                const reroz::EngineMediaStatus& status);
    static void OnMediaCompletion(int32_t layer, int32_t object, uint64_t media, void* context);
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
    int32_t ShownOutputFlags() const { return shownOutputs_.load(); }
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
    // Once per start (again after a stop): every new setup in the workspace store is applied.
    void AddDigitalAudioSetupEvent();

    // ---- Media metadata and snapshots (RenderMetadata.cpp)
    // True once the engine is ready; false after `seconds` or when its start failed.
    bool WaitForEngineReady(int32_t seconds);

    // ---- Engine catalogue
    // The first engine effect whose name equals `name` exactly; none otherwise.
    void FindEngineEffect(std::optional<reroz::ssEffect>* out, std::string_view name);
    // The engine's entry that draws `transition` (by render id, else by name); none without an
    // engine or when the engine has no such effect.
    std::optional<reroz::ssTransition> GetEngineFX(const reroz::ssTransition& transition);
    // The first of the engine's transitions, effects and background effects whose render id
    // equals `renderId` exactly.
    std::optional<reroz::ssTransition> FindEngineEffectByName(std::string_view renderId);

    // ---- Engine, layers and render state

    // The engine object; null before a successful start.
    reroz::ssKXRender* Engine() const { return engine_; }
    // Where render_engine.config is looked for; by default the folder above the host
    // executable's. Set before start (tests).
    void SetConfigPath(std::string path) { configPath_ = std::move(path); }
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

    // Engine callbacks (owner: the controller).
    static void NotifyEngineException(const char* text);
    static void DeliverEngineLog(int32_t type, const char* text, void* userData);
    static void NotifyDeviceChanged(void* owner, int32_t type,
                                    const reroz::DeviceDescription& device, uint32_t flags);
    static void NotifyCloseDisplayButton(void* owner, const std::string& renderId);
    static void NotifyVideoInputStatus(void* owner, const reroz::VideoInputStatus& status);
    static void NotifyAudioInputStatus(void* owner, const reroz::AudioInputStatus& status);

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
    void SetPollSleep(PollSleep sleep) { pollSleep_ = std::move(sleep); }
    // The 2D library identification overlays and look labels are drawn with; the registered one
    // by default. Set before the controller is shared.
    void SetOverlayLibrary(std::function<std::shared_ptr<kx2d::IKX2DInternal>()> lookup) {
        overlayLibrary_ = std::move(lookup);
    }
    // Stops the engine's outputs (fully at shutdown); a stop the engine does not confirm is
    // reported to the host.
    void StopRenderer(bool shutdown);
    // Starts the engine's outputs and waits, bounded, until they run; false (reported to the
    // host) when they failed or did not run in time.
    bool StartRenderer(const std::vector<reroz::OutputRecord>& outputs);
    // The layer count and every layer's screen list, changing over `duration` seconds.
    void PushComposition(double duration);
    // Each screen's first output layout, from the engine time the render lock would stamp.
    void PushScreenLayouts();
    // The wireless receivers named by the workspace's inputs go to the engine.
    void ConfigureAirCast(const kx::data::QuorvaneWorkspace& workspace);
    // Each output of the screen: its name, its rectangle in the screen's pixels and its rate.
    void EnumerateScreenOutputs(
        const ZelUUID& screen,
        const std::function<void(const std::string&, const ZelRect&, double)>& callback);
    // Requesters of screen identification (the host is bit 1); overlays exist while any is set.
    void EnableScreenIdentification(int32_t flags);
    void DisableScreenIdentification(int32_t flags);
    // One look label for the layer kind on the screen (all zero: the global layer).
    void ShowLayerIdentification(int32_t kind, const ZelUUID& screen);
    void HideLayerIdentification(int32_t kind, const ZelUUID& screen);
    // Tests: the engine layer each screen overlay and look label is on.
    std::vector<int32_t> ScreenOverlayLayers();
    std::vector<std::pair<int32_t, ZelUUID>> LookLabels();
    bool LookIdentificationOn();
    // Tests: the screens the engine composes on each engine layer.
    std::map<int32_t, std::vector<reroz::CompositionRecord>> LayerScreens();

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    void RebuildLayerTable();
    // The engine index and object index for a trigger of `kind` on `screen` (name as fallback).
    // `previousIndex` is the replaced object's index (or -1 when none); false when no slot.
    bool FindScreenSlot(int32_t kind, const ZelUUID& screen, const std::string& name,
                        int32_t* engineIndex);
    // The object index to use on a slot: the replaced object's, or the slot's next (advanced).
    int32_t TakeObjectIndex(int32_t engineIndex, bool hasPrevious, bool sameKind,
                            int32_t previousIndex);
    // Clears every object of the slots of `kind` (or of every kind but `kind`) and resets their
    // object counts.
    void ClearSlots(const std::function<bool(int32_t kind)>& which, bool stopAfterRun);
    double LockedRenderTime();
    // After a clear: the render-state store forgets what played on that layer kind.
    void ResetRenderStateOfKind(int32_t kind);
    void WithdrawEngine();

    reroz::ssKXRender* engine_ = nullptr;
    std::unique_ptr<reroz::ssKXRender> ownedEngine_;
    std::string configPath_;
    bool engineInitialised_ = false;

    // The host's status callbacks, copied at start; called with no controller lock held.
    ZelVideoInputStatusCallback hostVideoInputStatus_ = nullptr;
    void* hostVideoInputStatusUser_ = nullptr;
    ZelAudioInputStatusCallback hostAudioInputStatus_ = nullptr;
    void* hostAudioInputStatusUser_ = nullptr;
    ZelCloseDisplayButtonCallback hostCloseDisplay_ = nullptr;
    void* hostCloseDisplayUser_ = nullptr;

    std::recursive_mutex renderMutex_;
    int32_t renderLockCount_ = 0;
    double renderTime_ = 0.0;

    std::recursive_mutex stateMutex_;
    std::unique_ptr<RenderState> renderState_;
    LayerTable layerTable_;

    zel_data::EventId workspaceSubscription_;
    std::mutex activeMediaMutex_;
    std::vector<std::shared_ptr<IMedia>> activeMedia_;
    std::atomic<int32_t> busCount_{16};

    std::mutex clearGroupsMutex_;
    std::string clearGroups_;  // the serialized clear-groups document
    void* createOptionPointer_ = nullptr;
    TestPatternMaker testPatternMaker_;
    TwoDServicesCompleter twoDServicesCompleter_;
    std::atomic<int32_t> shownOutputs_{0};

    struct DeviceChangedEntry {
        int32_t kind;
        ZelDeviceChangedCallback callback;
        void* userData;
    };
    // Recursive: a redelivery during a registration notifies through the same path.
    std::recursive_mutex deviceCallbacksMutex_;
    std::vector<DeviceChangedEntry> deviceCallbacks_;

    std::unique_ptr<OutputRecordings> recordings_;

    // ---- Render elements
public:
    // What render elements ask of the bridge while they are made; the slides hand it to the
    // element factory.
    ElementServices& GetElementServices() { return *elementServices_; }
    // What the elements of slides drawn by the 2D library are made with.
    TwoDElementServices MakeTwoDElementServices();

private:
    std::unique_ptr<ElementServices> elementServices_ = std::make_unique<ElementServices>(*this);
    // ---- Workspace, looks, outputs and identification
    // Reports texts to the host's error callback once no controller lock is held.
    void SendReports(const std::vector<std::string>& reports);
    // Under stateMutex_: the layer table for the current screens; texts for the host appended.
    void RebuildLayerTableLocked(std::vector<std::string>& reports);
    // Under stateMutex_: audience screens on the global layers of kinds 0-6, every screen on its
    // own layers.
    void BuildDefaultLayerStacks();
    // Under stateMutex_: each of the first audience screens once more, just left of the whole
    // canvas, on the global live-video and media layers. Nothing shows there, but a layer on a
    // screen keeps its live video and media running while no visible screen shows it.
    void AppendOffscreenCopies(std::map<int32_t, std::vector<reroz::CompositionRecord>>& layers);
    // Under stateMutex_: each device visible exactly when the mask shows its screens' kind.
    void ApplyOutputVisibility(int32_t mask);
    // Under stateMutex_ and identificationMutex_.
    void RebuildScreenIdentification(std::vector<std::string>& reports);
    void IdentifyLookLocked(std::vector<std::string>& reports);
    void ShowLayerIdentificationLocked(int32_t kind, const ZelUUID& screen,
                                       std::vector<std::string>& reports);
    void HideLayerIdentificationLocked(int32_t kind, const ZelUUID& screen);
    void HideOutputIdentification(ZelResult* result);
    ZelResult SetSidebarPreviewLocked();
    // Starts the configured outputs and polls, bounded, until they run; false with the text for
    // the host when they failed or did not run in time.
    bool StartOutputsBounded(std::string* failure);
    // Every overlay and label goes back to the engine (before the engine shuts down).
    void ReleaseOverlays();

    PollSleep pollSleep_;
    std::function<std::shared_ptr<kx2d::IKX2DInternal>()> overlayLibrary_;
    // Engine layer -> the screens that show it; replaced by every workspace and look.
    std::map<int32_t, std::vector<reroz::CompositionRecord>> layerScreens_;
    // What the engine last received for each layer.
    std::map<int32_t, std::vector<reroz::CompositionRecord>> pushedComposition_;
    // Identification and look state; taken after stateMutex_, never before it.
    std::recursive_mutex identificationMutex_;
    std::string identifiedOutput_;
    int32_t screenIdentificationFlags_ = 0;
    std::vector<std::unique_ptr<IdentificationOverlay>> screenOverlays_;
    std::vector<std::unique_ptr<LookLayerLabel>> lookLabels_;
    bool lookIdentificationOn_ = false;
    double lookTransitionDuration_ = 0.0;
    ZelUUID sidebarPreviewScreen_{};
    // Engine device changes that came before a callback of their type registered.
    struct PendingDeviceChange {
        int32_t type;
        reroz::DeviceDescription device;
        uint32_t flags;
    };
    std::vector<PendingDeviceChange> pendingDeviceChanges_;
    // Delivers one engine change to the first matching callback; false when none matches.
    bool DeliverDeviceChange(int32_t type, const reroz::DeviceDescription& device, uint32_t flags);

    // Digital audio: the store subscription, made at start and dropped at stop.
    zel_data::EventId digitalAudioSubscription_;

    // Audio and video inputs (RenderEngineInputs.cpp). The video list follows the workspace
    // store from construction and reaches the engine only between start and stop.
    std::mutex audioInputMutex_;
    AudioInputList audioInputs_;
    std::unique_ptr<VideoInputList> videoInputs_;
    void StartInputLists();
    void StopInputLists();
    void InputMediaTriggered(const std::shared_ptr<IMedia>& media, reroz::Handle engineMedia);
    void InputMediaEnded(const IMedia* media);

    // Output windows (RenderEngineViews.cpp): screen UUID and the engine's view, one entry per
    // window. Engine views are destroyed at the stop, so no close callback outlives the engine.
    std::mutex windowMapMutex_;
    std::vector<std::pair<ZelUUID, reroz::Handle>> outputWindows_;
    int32_t instanceKind_ = 0;
    void OnOutputWindowClosed(reroz::Handle view);
    void DestroyOutputWindows();
    // Under stateMutex_: forgets the output windows whose screen the render state no longer has
    // and hands their views back, to be destroyed once no controller lock is held; the windows
    // that stay get their screen's description as it is now in `kept`, so a resized or renamed
    // screen is shown at its new size.
    std::vector<reroz::Handle> TakeOrphanedOutputWindows(
        std::vector<std::pair<reroz::Handle, reroz::RenderViewDescriptor>>* kept);
    // The description an output window of `screen` is made with (no close callback).
    static reroz::RenderViewDescriptor OutputWindowDescriptor(const RenderScreen& screen);

public:
    size_t OutputWindowCount();
    // The engine object on the inspector layer; 0 when the layer is clear.
    reroz::Handle InspectorMedia();
    // The engine's progress of the inspected media, as the host's transport record for layer 11.
    static void OnInspectorProgress(int32_t layer, int32_t object, uint64_t media, void* context,
                                    const reroz::EngineMediaStatus& status);

private:
    // Inspector (RenderEngineMediaPreview.cpp). The handle is shared by the host's thread and the
    // stop, so it is read and replaced only under its mutex; engine callbacks never touch it.
    std::mutex inspectorMutex_;
    reroz::Handle inspectorMedia_ = 0;
    // Takes the inspected media off the engine's callbacks and forgets it; answers its handle.
    reroz::Handle TakeInspectorMedia();

    // The video-input preview (PreviewVideoInput), read and replaced only under its mutex, which
    // a preview command holds throughout (it calls only the engine under it).
    std::mutex videoInputPreviewMutex_;
    reroz::Handle videoInputPreview_ = 0;
    reroz::Handle TakeVideoInputPreview();

public:
    // The engine object of the video-input preview; 0 when none was made.
    reroz::Handle VideoInputPreviewMedia();

private:
    void SendIdleInspectorTransport();
};

}  // namespace rendering
