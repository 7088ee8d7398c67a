#pragma once

// The software render engine: a CPU stand-in for the closed render library. It keeps layers of
// objects, applies time-stamped commands on its render thread (or, with the manual clock, on the
// thread of whoever asks for frames), composes every output into an in-memory frame and offers
// test hooks to read the frames back. Its parts (SoftwareEngineImpl.h): the scene (Scene) and its
// command queue (CommandQueue), composition (FrameComposer), the published frames with their
// timings (OutputFrames), callbacks (EngineCallbacks) and the render thread (FrameTicker); its
// calls are grouped by duty in SoftwareEngine*.cpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/reroz/CommandQueue.h"
#include "platform/reroz/FrameTimings.h"
#include "platform/reroz/Reroz.h"

namespace reroz {
class AudioMixer;
class MediaPlayer;
class SyntheticDevices;
}  // namespace reroz

namespace reroz {

namespace pixels {
struct Surface;
}
namespace catalogue {
struct ResolvedEffect;
}
class MediaPlayer;
struct ElementContent;

class SoftwareEngine final : public ssKXRender {
public:
    // Options text: "key=value" pairs separated by ";": clock=manual|steady (default steady),
    // fps=<1-240> (default 60), displays=NAME:WxH@RATE,... (default VIRTUAL-1:1920x1080@60).
    explicit SoftwareEngine(const ssRenderCreateOptions& options);
    // A manual-clock engine for tests and tools.
    static std::unique_ptr<SoftwareEngine> CreateManual(double fps = 60.0);
    // Runs `hook` on a steady-clock engine's render thread as it returns, after its last frame; an
    // empty hook removes it. Not for production code: one atomic load per render thread.
    static void SetRenderThreadEndHookForTesting(std::function<void()> hook);
    ~SoftwareEngine() override;

    SoftwareEngine(const SoftwareEngine&) = delete;
    SoftwareEngine& operator=(const SoftwareEngine&) = delete;

    // ---- ssKXRender
    int32_t Initialize() override;
    void Shutdown() override;
    void SetCacheSize(int32_t megabytes) override;
    bool IsReady() override;
    bool IsRunning() override;
    bool StartFailed() override;
    double GetTime() override;
    uint64_t GetClockOffset() override;
    void SetClockSyncMachines(const std::vector<ClockSyncPeer>& members,
                              const std::string& secret) override;
    int32_t StartClockSyncListener(uint16_t port, std::function<void(uint64_t)> receiver) override;
    void StopClockSyncListener() override;
    void BeginTriggerGroup() override;
    void EndTriggerGroup() override;
    void SetDeviceChangeCallback(DeviceChangeCallback callback, void* owner) override;
    void AddDisplayCloseCallback(DisplayCloseCallback callback, void* owner) override;
    void RemoveDisplayCloseCallback(void* owner) override;
    void AddVideoInputStatusCallback(VideoInputStatusCallback callback, void* owner) override;
    void RemoveVideoInputStatusCallback(void* owner) override;
    void AddAudioInputStatusCallback(AudioInputStatusCallback callback, void* owner) override;
    void RemoveAudioInputStatusCallback(void* owner) override;
    // Each output's picture is composed, then pinned, colour-adjusted and edge-blended as its
    // record says, and shown `videoDelay` frames later (see FrameComposerFinish, OutputFrames).
    void ConfigureOutputs(const std::vector<OutputRecord>& outputs) override;
    void SetOutputVideoDelay(const std::string& renderId, int32_t frames) override;
    // The screen's first output (by render id) shows that part of the canvas from `time` on.
    void SetScreenLayout(const std::string& screenUuid, const std::array<float, 4>& layout,
                         double time) override;
    // Outputs that start again (after a stop, or the first time) offer their clocks anew: the
    // host's clock-source-changed callbacks hear it on the callback thread.
    void PostClockSourcesChanged();
    int32_t StartOutputs() override;
    void StopOutputs(bool full) override;
    void StopListener() override;
    std::vector<DeviceDescription> GetDeviceDescriptions() override;
    // The virtual displays, then every configured output no display is named after.
    std::vector<DeviceDescription> GetOutputDescriptions() override;
    void SetLayerCount(int32_t count) override;
    void PrepareFirstFrames() override;
    void SetLayerComposition(int32_t layer, const std::vector<CompositionRecord>& records,
                             double transitionTime) override;
    void ShowOutput(const std::string& renderId, bool visible) override;
    void SetIdentification(const std::string& renderId, bool on) override;
    bool CheckGpu(int32_t* out, int32_t a, int32_t b) override;
    std::vector<ssTransition> GetTransitions() override;
    std::vector<ssEffect> GetEffects() override;
    std::vector<ssTransition> GetBackgroundEffects() override;
    bool GenerateTransitionImages(const ssTransition& transition, const uint8_t* from,
                                  const uint8_t* to, int32_t width, int32_t height, int32_t frames,
                                  std::vector<uint8_t>* out) override;
    Handle CreateSlideObject(int32_t width, int32_t height, int32_t flags) override;
    Handle CreateSecondarySlideObject(Handle primary) override;
    Handle CreateImageObject(const _prerollImageProps& props) override;
    Handle CreateExternalObject(std::unique_ptr<IExternalRenderer> renderer, int32_t width,
                                int32_t height) override;
    void ReleaseObject(Handle object) override;
    int32_t LockSurface(Handle object, int32_t x, int32_t y, int32_t width, int32_t height,
                        bool sizeChanged, bool flag, const LockDrawFunction& draw) override;
    void Select(int32_t layer, int32_t object) override;
    int32_t TriggerSlide(Handle slide, int32_t layer, int32_t object,
                         const std::array<float, 4>& colour, const ssTransition* transition,
                         double time) override;
    int32_t TriggerObject(Handle object, int32_t layer, int32_t objectIndex,
                          const _triggerProps& props, const ssTransition* transition,
                          const std::vector<ssTransition>& effects) override;
    void Clear(int32_t layer, int32_t object, double time, const ssTransition* transition) override;
    Handle PrerollVideo(const _prerollVideoProps& props, bool* hasAudio) override;
    Handle PrerollAudio(const _prerollAudioProps& props) override;
    Handle PrerollLiveVideo(const _prerollLiveVideoProps& props) override;
    double GetMediaDuration(Handle media) override;
    void SetInitialMix(Handle media, double mix) override;
    void UpdateMediaEffects(Handle media, const std::vector<ssTransition>& effects,
                            double time) override;
    bool IsDelayedStartReady(Handle media, int32_t toleranceMs) override;
    bool AbortDelayedStart(Handle media) override;
    // Mode 1 makes the media the foreground audio: while it sounds and the foreground-audio
    // state is on, the auto-off inputs bound to it are silent. Other modes undo it.
    void SetMediaAudioMode(Handle media, int32_t mode) override;
    void SetForegroundAudio(bool on) override;
    void SetMediaCallbacks(Handle media, int32_t layer, int32_t object,
                           MediaProgressCallback progress, MediaCompletionCallback completion,
                           void* context) override;
    void Transport(int32_t layer, int32_t object, const TransportCommand& command) override;
    bool GetMediaInfo(const std::string& path, MediaInfo* out) override;
    // Element layers are drawn over their slide's own picture at their rectangle, in creation
    // order; a layer waiting for its build stays hidden until the build comes.
    Handle CreateLayer(Handle parent, const LayerProps& props) override;
    void SetLayerOpacity(Handle layer, float opacity) override;
    void SetLayerPosition(Handle layer, float x, float y) override;
    void TriggerLayerBuild(Handle slide, Handle layer, bool out, double time) override;
    // Recording: the screen's first output (by render id) is recorded, picture by picture as
    // frames are made; encoders and files through FFmpeg (see RecorderSet).
    int32_t StartRecording(const EngineScreenInfo& screen, const ssEncoderSettings& settings,
                           void* owner, RecordingStatusCallback callback) override;
    int32_t BeginRecording(int32_t id) override;
    int32_t StopRecording(int32_t id) override;
    int32_t StopLocalRecording(int32_t id) override;
    void ReleaseRecording(int32_t id) override;
    bool ValidateEncoderSettings(const ssEncoderSettings& settings) override;
    std::vector<int32_t> GetAvailableCodecs() override;
    // Outputs run from a successful StartOutputs to the next StopOutputs.
    bool OutputsRunning() override;
    // The band workers that compose the outputs (the `workers` option), shared with external
    // renderers that draw large frames in bands.
    BandRunner GetBandRunner() override;

    // ---- Test hooks (the bridge never calls these)
    bool IsManualClock() const;
    // Clock-sync rounds answered since the listener started (tests and benchmarks).
    uint64_t ClockSyncRounds();
    double FramesPerSecond() const;
    int32_t CacheSize() const;
    // Manual clock only: set the time without rendering; render n frames, each 1/fps later; render
    // every frame up to `time` and one frame at exactly `time`. Times are kept in whole
    // nanoseconds, and the clock never moves back: an earlier time leaves it where it is.
    void SetTime(double time);
    void RenderFrames(int32_t count);
    void RenderUntil(double time);
    void Advance(double seconds) { RenderUntil(GetTime() + seconds); }
    // Blocks until every queued callback was delivered.
    void DrainCallbacks();

    struct ObjectDescription {
        int32_t index = 0;
        std::string kind;  // "slide", "image", "external"
        Handle handle = 0;
        int32_t width = 0;
        int32_t height = 0;
        double mix = 1.0;        // 0-1 through a running transition
        std::string transition;  // render id of a running transition, else empty
        bool clearing = false;
    };
    std::vector<ObjectDescription> DescribeLayer(int32_t layer);
    // Objects the scene holds, element layers included.
    int32_t ObjectCount();
    // How often a slide's picture was made again from its element layers.
    uint64_t SlideCompositions();
    struct OutputDescription {
        bool exists = false;
        std::string name;
        int32_t width = 0;
        int32_t height = 0;
        bool visible = false;
        bool identified = false;
        uint64_t frameCounter = 0;
        double frameTime = 0.0;
    };
    OutputDescription DescribeOutput(const std::string& renderId);
    // Render ids of the configured outputs, in id order; only audience outputs when asked.
    std::vector<std::string> OutputIds(bool audienceOnly);
    // 0 for an unknown output.
    uint64_t FrameHash(const std::string& renderId);
    // Straight RGBA; all zero outside the frame or for an unknown output.
    std::array<uint8_t, 4> SamplePixel(const std::string& renderId, int32_t x, int32_t y);
    // The last frame as a PNG of straight RGBA; false when it cannot be written.
    bool SnapshotPng(const std::string& renderId, const std::string& path);
    // The last frame as straight RGBA rows (width × 4 stride); empty for an unknown output.
    std::vector<uint8_t> FramePixels(const std::string& renderId, int32_t* width, int32_t* height);
    // The same into `into`, reusing its room: for a host that reads an output every frame.
    bool ReadFramePixels(const std::string& renderId, std::vector<uint8_t>& into, int32_t* width,
                         int32_t* height);

    using CommandRecord = reroz::CommandRecord;
    std::vector<CommandRecord> CommandLog();
    int32_t LateCommands();
    // The number of the frame whose picture the output shows; 0 for an unknown output or none.
    uint64_t ShownFrame(const std::string& renderId);
    // Where the time of a recent frame went (FrameTimings keeps the latest 512); false once it
    // is no longer kept.
    bool FrameTimingOf(uint64_t seq, FrameTiming* out);
    // Output- and slide-sized pictures frames had to make from fresh memory rather than reuse
    // (PrepareFirstFrames makes them ahead).
    uint64_t ComposedSurfacesMade();

    void AddVirtualDisplay(const std::string& name, int32_t width, int32_t height, double rate);
    void RemoveVirtualDisplay(const std::string& name);
    // Simulates a close button on the output's window.
    void CloseDisplay(const std::string& renderId);
    void EmitVideoInputStatus(const VideoInputStatus& status);
    void EmitAudioInputStatus(const AudioInputStatus& status);

    // Pictures a media skipped because frames came too slowly for its rate; -1 for no media.
    int32_t MediaDroppedFrames(Handle media);

    enum class Operation { Initialize, StartOutputs, CreateObject, Trigger, LayerComposition };
    // The next `count` calls of the operation fail.
    void InjectFailure(Operation operation, int32_t count);

    // ---- Element layers whose picture moves: media, live video, another screen, scrolling text
    // (SoftwareEngineElements.cpp). A media layer plays its file from the frame its slide first
    // shows; a live-video layer shows the input at its place in the engine's video input list
    // (the synthetic bars, when the options list them), placed as a media file's picture, and
    // stays empty without one; an output-screen layer shows the named screen's previous frame; a
    // multi-segment layer scrolls its segments.
    Handle CreateMediaLayer(Handle parent, const EngineMediaLayerRecord& record,
                            const std::vector<ssEffect>& effects) override;
    Handle CreateLiveVideoLayer(Handle parent, const EngineLiveVideoLayerRecord& record,
                                const std::vector<ssEffect>& effects, bool firstInputUser) override;
    Handle CreateOutputScreenLayer(Handle parent, const LayerProps& props,
                                   const EngineScreenInfo& screen) override;
    Handle CreateMultiSegmentLayer(Handle parent, const LayerProps& props,
                                   const EngineScrollRecord& scroll) override;
    bool UpdateSegments(Handle parent, const LayerProps& props, Handle layer,
                        const EngineScrollRecord& scroll) override;
    void ApplySegmentUpdate(Handle layer) override;
    void LockSegment(Handle layer, uint32_t segment, const LockDrawFunction& draw) override;

    // Frame reads (SoftwareEngineMediaFrames.cpp): moving files are decoded up to the picture
    // shown at the time; stills are decoded whole.
    bool ReadMediaFrame(const MediaFrameRequest& request, std::vector<uint8_t>* bgra) override;
    bool IsMediaReady(Handle media) override;

private:
    // Before each frame (no engine lock held): moves the element layers above to the frame's time.
    void ComposeElementContent(double time);
    // 0: the layer is gone; 1: its slide is not shown; 2: its slide (or a secondary of it) is on
    // a layer.
    int32_t ElementLayerState(Handle layer);
    // Replaces the layer's picture and recomposes its slide; false when the layer is gone.
    bool SetElementLayerPicture(Handle layer, std::shared_ptr<const pixels::Surface> picture);
    // An attached renderer's picture: the layer's own, or the mask of its content (media, live
    // video, another screen). `same`: the renderer handed the last picture again.
    void OfferExternalLayerPicture(Handle layer,
                                   const std::shared_ptr<const pixels::Surface>& picture,
                                   bool same);
    // The layer shows content of its own (see above).
    void MarkElementLayerContent(Handle layer);
    // The last frame of an output of the screen (by UUID text, else by name) when it is newer than
    // `*seq`; false when there is no such output or nothing new.
    bool CopyScreenPicture(const std::string& uuid, const std::string& name, uint64_t* seq,
                           pixels::Surface* out);
    // Sound of a slide's media layer, routed by its record's channels: mixed while its slide is
    // shown (`sounding`), gone with the layer (`MediaReleased`).
    void RegisterElementSound(Handle layer, const std::string& path, const AudioChannels& channels);
    // Moves a prerolled object's still picture (as decoded) or player out and forgets the
    // object, with its sound registration.
    bool TakeObjectContent(Handle object, std::shared_ptr<const pixels::Surface>* still,
                           std::shared_ptr<MediaPlayer>* player);
    std::unique_ptr<ElementContent> elements_;

public:
    // ---- Sound (SoftwareEngineAudio.cpp), synthetic devices, clocks and timecode
    // (SoftwareEngineInputs.cpp), thumbnails (SoftwareEngineMediaFrames.cpp). Options:
    // inputs=synthetic:tone,synthetic:bars,synthetic:timecode (default none).
    void SetAudioBusCount(int32_t count) override;
    void SetMainAudioDevice(const std::string& renderId) override;
    void SetMonitorAudioDevice(const std::string& renderId) override;
    void SetAudioRouting(int32_t device, const AudioRoutingTable& table, int32_t busCount) override;
    void SetAudioLevel(int32_t device, double db) override;
    void SetAudioDelay(int32_t device, double milliseconds) override;
    void SetAudioMute(int32_t device, const AudioChannelFlags& flags) override;
    void SetAudioTone(int32_t device, const AudioChannelFlags& flags) override;
    bool OpenAudioInput(const std::string& id, const AudioChannels& routing,
                        int32_t count) override;
    // Streams of the synthetic audio inputs the bridge's input lists open; a stream is a mixer
    // source of its own (the tone input's plays the tone). There is no monitor-only path: a
    // monitoring stream is mixed into the buses its routing names, like the input itself.
    Handle OpenInput(const std::string& deviceId, bool monitoring) override;
    void StartInput(Handle input) override;
    void CloseInput(Handle input) override;
    void ApplyInputRouting(Handle input, const AudioChannels& channels, uint32_t channelCount,
                           double gain, int32_t mode) override;
    // The media an auto-off input falls silent for (see SetMediaAudioMode).
    void BindInputToMedia(Handle input, Handle media) override;
    void ReleaseInputMediaBinding(Handle input) override;
    // Seconds over which the input goes on and off (auto off, auto on and mode changes); 0
    // switches within one mixer block.
    void SetInputTransitionTime(Handle input, double seconds) override;
    // The video inputs (positions in the video input list) that sound an auto-on input while a
    // live video of one of their devices is shown on a layer an output draws.
    void SetLinkedVideoInputs(Handle input, const std::vector<uint32_t>& videoInputs) override;
    void ClearLinkedVideoInputs(Handle input) override;
    // Test hook: the open streams.
    struct InputStreamView {
        bool monitoring = false;
        bool started = false;
        double gain = 0.0;
        int32_t mode = 0;
        std::string id;
        Handle handle = 0;
        uint64_t source = 0;  // the stream's mixer source
    };
    std::vector<InputStreamView> InputStreams();
    void CloseAudioInput(const std::string& id) override;
    std::vector<_audioDeviceInfo> GetAudioDevices() override;
    int32_t GetInputCount() override;
    std::optional<InputDescription> GetInput(int32_t index) override;
    void SetClockSource(const ClockSource& source) override;
    void AddClockSourceCallback(void* callback, void* user) override;
    void RemoveClockSourceCallback(void* callback, void* user) override;
    bool GetSdiNdiAudioDevice(int32_t* device) override;
    // New channel routing for the sound of every media on the layer (the object is not read).
    void SetAudioChannels(const AudioChannels& channels, int32_t count, int32_t layer,
                          int32_t object) override;
    bool EncodeMediaFramePng(const MediaFrameRequest& request, std::vector<uint8_t>* png) override;
    // Synthetic timecode (the "synthetic:timecode" input): false for any other device.
    bool StartTimecode(const std::string& device, int32_t channel, double fps,
                       double offset) override;
    void StopTimecode() override;
    bool ReadTimecode(double* seconds, int32_t* flags) override;
    // Test hooks: the mixer (meters, sink samples), the devices the bridge chose, the inputs.
    AudioMixer& Mixer();
    std::string MainAudioDevice();
    std::string MonitorAudioDevice();
    SyntheticDevices& Devices();
    // Pretends an SDI or NDI output carries sound on mixer device 2 (no such hardware exists here).
    void SimulateSdiNdiAudio(bool on);

private:
    void StartAudio(const std::string& inputs);
    // The "synthetic:bars" input as a still picture of colour bars, when listed; else 0.
    Handle PrerollSyntheticInput(const _prerollLiveVideoProps& props);
    void AudioStep(double time,
                   const std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>>& media);
    void MediaPrerolled(Handle handle, const std::string& path);
    void MediaTriggered(Handle handle, int32_t layer, const _triggerProps& props);
    void MediaReleased(Handle handle);
    void ExternalCreated(Handle handle, IExternalRenderer& renderer);
    struct AudioState;
    std::shared_ptr<AudioState> audio_;
    // Positions in the video input list whose device a shown live video shows.
    std::set<uint32_t> ShownVideoInputs();

public:
    // ---- Render views (SoftwareViews.cpp): off-screen. The audience preview (location code 2)
    // shows the first audience output, the stage preview (3) the first stage output, any other
    // preview the sidebar preview's screen (else the first audience output), an output window
    // its screen's first output; a
    // view made with a HostViewBuffer as its parent hands each new picture to the host's
    // callback, at the buffer's size, from a delivery thread of the engine.
    Handle CreateRenderView(const RenderViewDescriptor& descriptor, void* parent,
                            void* value) override;
    int32_t DestroyRenderView(Handle view, void*, void*) override;
    void UpdateRenderView(Handle view, const RenderViewDescriptor& descriptor) override;
    void RenderPreview(int32_t location, void*, void*, int32_t) override;
    void SetStatisticsVisible(bool visible) override;
    void SetSidebarPreview(const std::string& screenUuid, const EngineScreenInfo& info) override;
    // Test hook: the screen the sidebar preview shows (UUID text), empty for none.
    std::string SidebarPreviewScreen();
    // Look identification labels triggered between the two calls show in the same frame.
    void BeginLookIdentification() override;
    void EndLookIdentification() override;
    // Straight RGBA rows of the view's picture; empty for an unknown view or one with no output.
    std::vector<uint8_t> ReadRenderView(Handle view, int32_t* width, int32_t* height);
    size_t RenderViewCount();
    // The descriptor a view was made with; false for an unknown view.
    bool DescribeRenderView(Handle view, RenderViewDescriptor* out);
    // Render ids of the outputs that show that screen (OutputRecord::screenUuid), in id order.
    std::vector<std::string> OutputIdsOfScreen(const std::string& screenUuid);
    // Test hook: the view's window was closed by its user; its callback runs on this thread.
    void CloseRenderView(Handle view);

private:
    struct ViewTable;
    static std::shared_ptr<ViewTable> MakeViewTable();
    // After every frame: wakes the view delivery thread. StopViews ends that thread.
    void ViewsAfterFrame();
    void StopViews();
    void DeliverViews();
    // The output a view shows; empty when none.
    std::string ViewSource(int32_t location, const std::string& screenId);
    std::shared_ptr<ViewTable> views_ = MakeViewTable();

    Handle NewElementLayer(Handle parent, const LayerProps& props);
    int32_t LockElementLayer(Handle handle, int32_t x, int32_t y, int32_t width, int32_t height,
                             const LockDrawFunction& draw);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> outputsRunning_{false};

public:
    // ---- Externally drawn element layers (SoftwareEngineExternalLayers.cpp): while its slide is
    // shown, each attached renderer is asked for a picture before every frame; a plain layer
    // takes it as its picture, a multi-segment layer as the segment's. Renderers are released
    // (ReleaseResources, then destroyed) outside every engine lock, when their layer is gone or
    // with the engine.
    bool AttachExternalRenderer(Handle layer, std::unique_ptr<IExternalRenderer> renderer,
                                uint32_t segment) override;
    // Test hook: renderers attached and not yet released.
    int32_t AttachedExternalRenderers();

public:
    // ---- The workspace, video inputs, clock sources and previews (SoftwareEngineInputs.cpp).
    // The workspace is kept (size and values) for the hooks; the trigger answers 0.
    void ReceiveWorkspace(const std::string& serialized, int64_t a, uint64_t b) override;
    int32_t TriggerWorkspace(int64_t handle, uint64_t value) override;
    // Besides "Internal" (and a selected source), every output that runs offers its refresh as
    // an output clock ("<render id> refresh", id "output:<render id>").
    std::vector<ClockSource> GetClockSources() override;
    void RefreshClockSources() override;
    // The video input list the bridge keeps in step with the workspace, changed in rounds
    // (removals, Begin, then each new position in order; see SoftwareEngineInputs.cpp);
    // "useIndex" live video opens the listed input's device.
    void BeginVideoInputChanges() override;
    void AddVideoInput(const VideoInputDescription& description, int32_t index) override;
    void UpdateVideoInput(const VideoInputDescription& description, int32_t index) override;
    void MoveVideoInput(int32_t from, int32_t to) override;
    void RemoveVideoInput(int32_t index) override;
    bool GetVideoInputFormat(int32_t index, VideoInputFormatRecord* out) override;
    // Kind 15 clears the video-input preview layer; other kinds are the bridge's to clear.
    int32_t ClearLayerAction(int32_t destination, int32_t kind, int32_t value) override;
    // Kept (and reported by the hook); no NDI source is ever found.
    int32_t UpdateNDIFinderSettings(bool enabled, uint64_t first, uint64_t second) override;
    struct NDIFinderSettings {
        bool enabled = false;
        uint64_t first = 0;
        uint64_t second = 0;
    };
    NDIFinderSettings NDIFinder();
    // Media information asked with effects: an effect whose render id this engine does not list
    // refuses the question (the caller asks again without); `audioOnly` reads only the sound.
    bool QueryMediaInfo(const std::string& path, const std::vector<ssEffect>& effects,
                        bool audioOnly, MediaInfo* out) override;
    // Previews of media objects (SoftwareEngineMediaFrames.cpp): a moving media's picture of the
    // moment, a still's picture, a synthetic input's picture.
    bool GetPreviewInfo(Handle media, PreviewInfo* out) override;
    bool SnapshotPreview(Handle media, const PreviewSnapshotRequest& request,
                         std::vector<uint8_t>* bgra) override;
    // Test hooks.
    struct WorkspaceRecord {
        size_t bytes = 0;
        int64_t a = 0;
        uint64_t b = 0;
    };
    std::vector<WorkspaceRecord> ReceivedWorkspaces();
    std::vector<std::pair<int64_t, uint64_t>> WorkspaceTriggers();
    int32_t ClockSourceRefreshes();
    std::vector<VideoInputDescription> VideoInputs();

private:
    // "useIndex" live video names the device of the listed input at `inputIndex`.
    _prerollLiveVideoProps ResolveVideoInput(const _prerollLiveVideoProps& props);
    // A prerolled or triggered object's still picture (as decoded) or player, left where it
    // is, and the flip it is shown with (bit 1 across, bit 0 upside down).
    bool PeekObjectContent(Handle object, std::shared_ptr<const pixels::Surface>* still,
                           std::shared_ptr<MediaPlayer>* player, int32_t* flip = nullptr);
    // The effects an object is shown with now: on a preview layer (inspector, input) when it is
    // there, else on the first layer showing it; none when no layer shows it.
    catalogue::ResolvedEffect ShownEffectsOf(Handle object);
    struct InputTable;
    static std::shared_ptr<InputTable> MakeInputTable();
    std::shared_ptr<InputTable> inputTable_ = MakeInputTable();

private:
    struct ExternalLayers;
    static std::shared_ptr<ExternalLayers> MakeExternalLayers();
    void ComposeExternalLayers(double time);
    // Declared last so that the renderers go first when the engine is destroyed.
    std::shared_ptr<ExternalLayers> externalLayers_ = MakeExternalLayers();
};

// Writes straight RGBA rows (width × 4 stride) as a PNG; false when it cannot be written.
bool WriteRgbaPng(const std::string& path, const uint8_t* rgba, int32_t width, int32_t height);

}  // namespace reroz
