#pragma once

// The render engine interface the bridge drives: one engine object (`ssKXRender`), the records it
// takes, and the two process-wide callbacks. Two implementations exist: the software engine of
// this folder and the recording fake of the tests. Records are plain value types whose
// constructors set the defaults callers rely on.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reroz {

// An object the engine made (slide, image, external, media); 0 means none or failure.
using Handle = uint64_t;

// The inspector preview layer; it lies outside the 0-105 range of the bridge's layer table.
inline constexpr int32_t kLayerIndexInspector = 1000;
// The video-input preview: like the inspector's, a layer only its preview reads.
inline constexpr int32_t kLayerIndexInputPreview = 1001;
// Layers outside the show: never composed onto outputs, their media never heard.
inline constexpr bool IsPreviewLayer(int32_t layer) {
    return layer == kLayerIndexInspector || layer == kLayerIndexInputPreview;
}

// The transition every default-duration cut uses (looks, labels, legacy type 10).
inline constexpr const char* kDissolveRenderId = "EC52A828-AD85-4602-B70C-1DEE7C904DB6";
inline constexpr const char* kPushRenderId = "6F1D3C2A-5B7E-4A8C-9E21-0D4B7A3C5E19";

// ---- Process-wide callbacks -------------------------------------------------------------------
// Log types: 1 information, 3 error, 4 fault; the bridge drops others. A null function removes
// the callback; once the setter returns no call into the removed function is running unless the
// setter was called from inside that very callback.
using ExceptionCallback = void (*)(const char* text);
using LogCallback = void (*)(int32_t type, const char* text, void* userData);
void ssSetExceptionCallback(ExceptionCallback callback);
void ssSetLogCallback(LogCallback callback, void* userData);
// Used by engine implementations to report.
void EmitLog(int32_t type, const std::string& text);
void EmitException(const std::string& text);

// ---- Records ----------------------------------------------------------------------------------

struct ssRenderCreateOptions {
    std::string options;  // e.g. "clock=manual;fps=60;displays=VIRTUAL-1:1920x1080@60"
    int32_t mode = -1;    // instance kind 0-2, else -1
    uint8_t flag = 0;
    int32_t value = 0;  // -1 when the host's first render option is 1
    bool boolValue = false;
    std::array<uint8_t, 16> block{};
    void* hostPointer = nullptr;
};

struct EffectVariableEntry {
    std::string name;
    std::string label;
    std::string description;
    int32_t kind = 1;  // 0 int, 1 float, 2 colour, 3 direction, 4 URL
    std::array<float, 4> min{};
    std::array<float, 4> max{};
    std::array<float, 4> defaultValue{};
    std::array<float, 4> value{};
};

struct ssEffect {
    std::string name;
    std::string renderId;
    std::string uuid;
    std::string behaviourDescription;
    std::string category;
    std::vector<EffectVariableEntry> variables;
};

struct ssTransition {
    ssEffect effect;
    double duration = 0.0;
    int32_t flag = 0;
    int32_t extra = 0;
};

struct ssIOMode {
    int32_t width = 1920;
    int32_t height = 1080;
    double rate = 60.0;
    int32_t fieldDominance = 0;
    std::string name;
};

// One output the engine composes: a rectangle of the virtual canvas scaled to the mode size.
// What an output does to its picture after composition (see docs/render-engine.md, "Output
// finishing"). Corner pin: `mode` 0 off; the corners top-left, top-right, bottom-left,
// bottom-right as x, y pairs in output pixels (y down).
struct CornerPinRecord {
    int32_t mode = 0;
    std::array<float, 8> corners{};
    bool operator==(const CornerPinRecord&) const = default;
};

// Colour adjustment: neutral when zero-filled, except that a gamma of 0 reads as 1.
struct ColorAdjustmentRecord {
    uint8_t enabled = 0;
    float redLevel = 0.0f;
    float greenLevel = 0.0f;
    float blueLevel = 0.0f;
    float flagC = 0.0f;
    float blackLevel = 0.0f;
    float gamma = 0.0f;
    float brightness = 0.0f;
    float contrast = 0.0f;
    bool operator==(const ColorAdjustmentRecord&) const = default;
};

struct EdgeBlendBlock {
    uint8_t enabled = 0;
    int32_t mode = 0;  // 0 linear, 1 cubic, 2 quadratic
    float radius = 0.0f;
    float intensity = 0.0f;
    float gamma = 0.0f;
    bool operator==(const EdgeBlendBlock&) const = default;
};

// Blocks 0 to 3: the output's screen as the top, bottom, left or right screen of an edge blend.
// The screen on a blend's left ramps its right edge, the one on its right its left edge; the
// screen above ramps its bottom edge, the one below its top edge; each over `radius` output
// pixels.
struct EdgeBlendRecord {
    int32_t version = 1;
    float blackLevel = 0.0f;
    std::array<EdgeBlendBlock, 4> blocks{};
    bool operator==(const EdgeBlendRecord&) const = default;
};

struct OutputRecord {
    std::string renderId;
    std::string name;
    std::string screenUuid;
    ssIOMode mode;
    std::array<float, 4> sourceRect{0, 0, 1920, 1080};  // canvas x, y, width, height
    std::array<float, 4> backgroundColour{0, 0, 0, 1};  // straight RGBA 0-1
    int32_t alphaMode = 0;                              // 0 opaque, 1 premultiplied, 2 straight
    int32_t screenKind = 1;                             // 1 audience, 2 stage
    bool visible = true;
    CornerPinRecord cornerPin;
    ColorAdjustmentRecord colorAdjustment;
    EdgeBlendRecord edgeBlend;
    int32_t videoDelay = 0;  // frames the output's pictures are held back
    bool keyOutput = false;  // carries its screen's alpha as a key for another output's fill
    // The screen's area on the output, in output pixels (x and y of its top-left corner from the
    // output's top-left, width, height); none: the whole output. `sourceRect` is what of the
    // canvas the area shows, and the corner pin, colour stage and edge blend act on the area.
    std::optional<std::array<float, 4>> area;
    // Further screens on the same output (the same render id), each in its own area with its own
    // canvas and finish; the output's mode, name, delay and visibility are this record's.
    std::vector<OutputRecord> sharedAreas;
};

// Where a layer is drawn: a rectangle of the canvas and a colour behind it (alpha 0: none).
struct CompositionRecord {
    std::array<float, 4> rect{0, 0, 1920, 1080};
    std::array<float, 4> colour{0, 0, 0, 0};
};

// The engine's description of one output device.
struct DeviceDescription {
    std::string name;
    std::string renderId;
    bool available = true;
    bool identified = false;
    int32_t kind = 1;  // 1 screen
    bool operator==(const DeviceDescription&) const = default;
};

struct _prerollImageProps {
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One source channel's routing to the engine's output channels.
struct _audioChannelInfo {
    float gain = 1.0f;  // linear
    float delay = 0.0f;
    int32_t count = 0;  // valid entries of `outputs`, 0-64
    std::array<int32_t, 64> outputs{};
    bool operator==(const _audioChannelInfo&) const = default;
};
using AudioChannels = std::array<_audioChannelInfo, 64>;

// How a file plays: behaviour 0 stop, 1 loop, 2 loop `loopCount` times, 3 loop for `loopTime`
// seconds; in and out points in file seconds (an out point of 0 is the file's end).
struct _prerollAudioProps {
    std::string path;
    int32_t playbackBehavior = 0;
    int32_t loopCount = 0;
    float loopTime = 0.0f;
    int32_t softLoop = 0;
    float playRate = 1.0f;
    double inPoint = 0.0;
    double outPoint = 0.0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    uint8_t tailFlag = 0;
    double startTime = 0.0;  // file seconds the preroll opens at (0: the in point)
};
struct _prerollVideoProps : _prerollAudioProps {
    float softLoopDuration = 0.0f;
    int32_t nativeRotation = 0;
    std::array<float, 4> cropRect{};  // x0, y0, x1, y1; all 0: no crop
    int32_t premultipliedAlpha = 0;
};
struct _prerollLiveVideoProps {
    std::string deviceId;  // "useIndex": the input at `inputIndex` of the engine's video inputs
    // "useIndex" once the input was found in the input list: the engine then opens the input by
    // `inputIndex` with `inputMode`.
    std::string inputName;
    int32_t inputMode = 0;
    uint8_t enabled = 0;
    int32_t scaleMode = 1;
    uint8_t liveFlag = 0;
    int32_t inputIndex = -1;
    uint8_t layerFlag = 0;  // the media sits on one of the lower layers (0-8)
    int32_t formatIndex = 0;
    std::string audioId;
    uint32_t channelCount = 0;
    AudioChannels channels{};
};

// What a media shows once it ended without looping: mode 0 holds its last frame; mode 1 goes to
// `colour` (straight RGBA) over `duration` seconds (alpha 0: the media clears itself).
struct _endBehaviorProps {
    int32_t mode = 0;
    float duration = 0.0f;
    std::array<float, 4> colour{0, 0, 0, 1};
    bool operator==(const _endBehaviorProps&) const = default;
};

struct _triggerProps {
    int32_t objectIndex = 0;
    int32_t scaleMode = 1;
    std::array<float, 4> cropRect{};
    int32_t alignment = 4;
    int32_t flipBits = 0;
    _endBehaviorProps endBehavior;
    uint8_t triggerFlag = 0;  // 1: stay paused at the first frame
    AudioChannels audioChannels{};
    float gain = 1.0f;
    float volume = 1.0f;
    double renderTime = 0.0;
    double delay = 0.0;  // above 0: the engine time playback starts at
};

// Where a layer of a slide element lies and how it draws: `rect` on the slide (x, y, width,
// height), its size in pixels, the element's rotation, the anchor offset, scale mode (1 in a
// blank record), alignment (4), flip bits, base opacity and whether it waits for its build.
struct LayerProps {
    std::array<float, 4> rect{};
    std::optional<ssTransition> transitionIn;
    std::optional<ssTransition> transitionOut;
    std::vector<ssEffect> effects;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    float rotation = 0.0f;
    std::array<float, 2> anchorOffset{};
    int32_t scaleMode = 1;
    int32_t alignment = 4;
    int32_t flipMode = 0;
    float opacity = 1.0f;
    int32_t hiddenUntilBuild = 0;
};

struct _playbackBehaviorProps {
    int32_t playbackBehavior = 0;
    int32_t loopCount = 0;
    float loopTime = 0.0f;
    int32_t softLoop = 0;
    float softLoopDuration = 0.0f;
};

// A media layer of a slide element: the file placed at `mediaRect` inside `frame` (the
// element's own rectangle), with its playback figures.
struct EngineMediaLayerRecord {
    LayerProps layer;
    std::array<float, 4> cropRect{};
    std::string path;  // under 1024 bytes; empty: no media layer is made
    float nativeRotation = 0.0f;
    uint8_t blurredFit = 0;
    std::array<float, 4> frame{};
    std::array<float, 4> mediaRect{};
    float mediaRotation = 0.0f;
    int32_t elementFlip = 0;
    _playbackBehaviorProps playback;
    _endBehaviorProps endBehavior;
    float playRate = 1.0f;
    double inPoint = 0.0;
    double outPoint = 0.0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    int32_t retrigger = 3;
    AudioChannels audioChannels{};
    int32_t premultipliedAlpha = 0;
};

// A media's playback as the engine reports it to its progress callback. Status: 0 prerolled,
// 1 playing, 2 paused, 3 scrubbing, 4 ended. Levels in dB, -100 when silent.
struct EngineMediaStatus {
    int32_t playing = 0;
    int32_t status = 0;
    double playRate = 1.0;
    double engineValue = 0.0;  // the media's frame rate
    double currentTime = 0.0;  // file seconds
    double timeRemaining = 0.0;
    std::array<double, 64> levelsA{};  // peak
    std::array<double, 64> levelsB{};  // RMS
    int32_t scrubbing = 0;
    int32_t loopCounter = 0;
};

// Called on the engine's callback thread, never under an engine lock. Progress comes when the
// status changed since the last report; completion once, after the last progress.
using MediaProgressCallback = void (*)(int32_t layer, int32_t object, uint64_t media, void* context,
                                       const EngineMediaStatus& status);
using MediaCompletionCallback = void (*)(int32_t layer, int32_t object, uint64_t media,
                                         void* context);

// A transport command for the media on a layer (object -1: every object of the layer).
enum class TransportOp {
    Play,
    Pause,
    Rewind,
    FastForward,
    Skip,  // value: seconds, negative back
    Step,  // value: frames
    GoToStart,
    GoToEnd,
    JumpToTime,
    JumpToPercent,
    MarkIn,
    MarkOut,
    Scale,  // value: mode, second: alignment
    Flip,
    Rate,
    Rotation,
    Toggle,
    SetEffects,
    UpdateEffect,
    BeginScrub,
    EndScrub,
    AudioFade,  // value: fade in, second: fade out
    Alpha,
};
struct TransportCommand {
    TransportOp op = TransportOp::Play;
    double value = 0.0;
    double second = 0.0;
    std::vector<ssTransition> effects;
};

// A live input shown as a layer of a slide element; `layerFlag` tells the engine the slide sits
// on one of the lower layers.
struct EngineLiveVideoLayerRecord {
    LayerProps layer;
    std::array<float, 4> frame{};
    std::array<float, 4> mediaRect{};
    int32_t inputIndex = 0;
    uint8_t layerFlag = 0;
    // The input as the input list names it (under 1025 bytes), its mode, and the placement
    // figures a media layer record has too.
    std::array<float, 4> cropRect{};
    std::string inputName;
    int32_t inputMode = 0;
    float nativeRotation = 0.0f;
    uint8_t blurredFit = 0;
    float mediaRotation = 0.0f;
    int32_t elementFlip = 0;
    AudioChannels audioChannels{};
};

// Scrolling text drawn by the engine from segments the bridge supplies. Direction 0 left, 1
// right, 2 up, 3 down; `startPosition` 0-1 of the scroll extent; segment sizes in pixels along
// the direction; `linked` the engine layer this one follows.
struct EngineScrollRecord {
    int32_t direction = 0;
    double rate = 0.0;
    double startPosition = 0.0;
    bool repeats = false;
    double repeatDistance = 0.0;
    double fadeLeft = 0.0;
    double fadeRight = 0.0;
    bool hasFade = false;  // either fade is above 0
    bool hasShadow = false;
    float shadowOffset = 0.0f;
    float shadowRadius = 0.0f;
    float shadowAngle = 0.0f;                                  // degrees
    std::array<float, 4> shadowColor{0.0f, 0.0f, 0.0f, 1.0f};  // straight RGBA, opacity in alpha
    int32_t crossExtent = 0;
    std::vector<int32_t> segmentSizes;
    std::array<float, 2> placement{};
    Handle linked = 0;
};

// The picture of another screen, shown in a slide element.
struct EngineScreenInfo {
    std::string uuid;
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
};

// What the engine reads of a media file.
struct MediaInfo {
    int32_t width = 0;
    int32_t height = 0;
    float fps = 0.0f;
    float duration = 0.0f;
    int32_t audioChannels = 0;
    std::string codec;
    std::string artist;
    std::string title;
    int32_t rotation = 0;
    int32_t contentType = 0;  // 0 unknown, 1 audio, 2 still, 3 video
    bool hasAlpha = false;
};

struct VideoInputStatus {
    std::string deviceId;
    std::string text;
    int32_t formatIndex = 0;
    int32_t value = 0;
};

struct AudioInputChannelStatus {
    double first = 0.0;
    double second = 0.0;
    uint8_t flag = 0;
};

struct AudioInputStatus {
    std::string name;
    std::vector<AudioInputChannelStatus> channels;
};

// Device-change flags: 0x10 added, 0x20 removed, neither: changed.
using DeviceChangeCallback = void (*)(void* owner, int32_t type, const DeviceDescription& device,
                                      uint32_t flags);
using DisplayCloseCallback = void (*)(void* owner, const std::string& renderId);
using VideoInputStatusCallback = void (*)(void* owner, const VideoInputStatus& status);
using AudioInputStatusCallback = void (*)(void* owner, const AudioInputStatus& status);

// A video input as the engine keeps it. `audioId` is "default" for the device's own sound.
struct VideoInputDescription {
    int32_t index = 0;
    std::string deviceId;
    int32_t formatIndex = 0;
    std::string audioId;
    uint32_t channelCount = 0;
    AudioChannels channels{};
    double gain = 0.0;
    int32_t alphaPremultiplied = 0;
    bool operator==(const VideoInputDescription&) const = default;
};

// Where a host has no window to give (Linux), the parent window of a render view points at this
// record instead: the engine copies it at creation and hands every new picture of the view, at
// the record's size, to `frameReady` (straight RGBA, `stride` bytes a row, valid during the call)
// on a thread of its own. Mirrors `ZelViewBuffer` of the host interface.
using ViewFrameCallback = void (*)(const uint8_t* rgba, int32_t width, int32_t height,
                                   int32_t stride, uint64_t frame, void* user);
struct HostViewBuffer {
    uint32_t structSize = sizeof(HostViewBuffer);
    int32_t width = 0;
    int32_t height = 0;
    ViewFrameCallback frameReady = nullptr;
    void* user = nullptr;
};

// A view of the engine's output in a host window or off-screen. Location codes: 1-3 and 7
// previews, 8 a screen's output window, 0 any other. `screenId` is the screen's UUID text for an
// output window, empty for a preview; `closed` hears the view's handle when its window closes.
struct RenderViewDescriptor {
    int32_t location = 0;
    void* parentWindow = nullptr;
    std::string screenId;
    float unitA = 1.0f;
    float unitB = 1.0f;
    int32_t width = 0;
    int32_t height = 0;
    std::string screenName;
    std::function<void(Handle)> closed;
};

// A CPU picture an external renderer hands out: BGRA rows, valid until the next non-null Render
// of the same renderer.
struct ExternalFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    const uint8_t* pixels = nullptr;
    // Premultiplied alpha (what a 2D library draws) rather than straight.
    bool premultiplied = false;
    // The version of the renderer's content: a frame with the same non-zero generation as the
    // one before holds the same pixels, and the engine neither reads nor recomposes it. 0: the
    // renderer does not say, and the engine compares the pixels itself.
    uint64_t generation = 0;
};

// A layer drawn outside the engine; once attached the engine owns it and calls it from one
// thread at a time, never under an engine lock.
class IExternalRenderer {
public:
    virtual ~IExternalRenderer() = default;
    virtual bool Init(int32_t width, int32_t height) = 0;
    // Null keeps the previous picture.
    virtual const ExternalFrame* Render(double time, int32_t frame) = 0;
    virtual void ReleaseResources() = 0;
    using FrameCallback =
        std::function<void(const float* samples, int32_t count, int32_t channels)>;
    virtual void SetFrameCallback(FrameCallback callback) = 0;
};

// Draws into a locked surface: BGRA, straight alpha, stride width × 4. Runs synchronously on the
// caller's thread.
using LockDrawFunction = std::function<void(int32_t width, int32_t height, uint8_t* pixels)>;

// ---- Recording --------------------------------------------------------------------------------
// Destination slot types of the encoder settings.
inline constexpr int32_t kRecordStreamingService = 2;  // a DASH manifest and its segments
inline constexpr int32_t kRecordMovFile = 4;
inline constexpr int32_t kRecordMp4File = 5;
inline constexpr int32_t kRecordRtmp = 6;

struct EncoderDestination {
    int32_t type = 0;
    std::string target;  // file path, RTMP address or manifest path
    std::string text;
    std::string key;  // the RTMP stream key: a secret, never logged
};

// One recording bus: the source channels mixed into it.
struct _audioChannelRouting {
    int32_t count = 0;
    std::array<int32_t, 64> channels{};
};

// What one recording encodes and where it writes. Codec numbers: 0-3 ProRes 422 proxy, LT,
// standard, HQ; 4 H.264 and 5 H.265 (hardware); 6 HAP, 7 HAP alpha, 8 HAP Q, 11 HAP Q alpha;
// 9 ProRes 4444, 10 ProRes 4444 XQ; 12 H.264 and 13 H.265 in software; 14 Notch.
struct ssEncoderSettings {
    std::array<EncoderDestination, 16> destinations;
    int32_t destinationCount = 0;
    int32_t videoBitrate = 0;  // bits per second
    int32_t bufferSize = 0;
    int32_t minRate = 0;
    int32_t maxRate = 0;
    int32_t audioBitrate = 0;
    int32_t codec = 0;
    int32_t width = 0;  // 0: the output's own size
    int32_t height = 0;
    double frameRate = 0.0;
    uint8_t interlaced = 0;
    std::array<_audioChannelRouting, 16> audioRouting{};
    int32_t keyframeInterval = 0;  // pictures; 0: twice the frame rate
    double segmentSize = 0.0;      // streaming-service segment length in microseconds
};

// A recording's progress. Codes: 0 ended (the last report), 1 recording, 2 starting, 3 a
// destination could not be opened, 4 a destination failed while writing, 5 the encoder failed.
// `droppedQueue` counts pictures left out because the encoder fell behind, `repeated` pictures
// written twice because the output gave none in time.
struct _streamStatus {
    double elapsed = 0.0;  // seconds of picture written
    int32_t droppedQueue = 0;
    int32_t repeated = 0;
    int32_t code = 0;
};

// Called on the recording's own thread, never under an engine lock; the final report (code 0)
// is the last call for that identifier.
using RecordingStatusCallback = void (*)(void* owner, int32_t id, const _streamStatus& status);

// ---- Sound, devices, clocks and timecode ------------------------------------------------------

inline constexpr int32_t kAudioBuses = 16;
inline constexpr int32_t kAudioDeviceChannels = 16;

// The engine's three audio devices.
enum AudioDevice : int32_t { kAudioMain = 0, kAudioMonitor = 1, kAudioSdiNdi = 2 };

// Which device channels one bus feeds: `count` valid entries of `channels`.
struct AudioRoutingEntry {
    int32_t count = 0;
    std::array<int32_t, 64> channels{};
    bool operator==(const AudioRoutingEntry&) const = default;
};
using AudioRoutingTable = std::array<AudioRoutingEntry, kAudioBuses>;
// One flag (0 or not) per device channel: muted, or carrying the test tone.
using AudioChannelFlags = std::array<int32_t, kAudioDeviceChannels>;

// One audio device the engine can play to: {sample rate, bit depth, kind 0 integer / 1 float}.
struct AudioFormat {
    int32_t sampleRate = 48000;
    int32_t bitDepth = 32;
    int32_t kind = 1;
    bool operator==(const AudioFormat&) const = default;
};
struct _audioDeviceInfo {
    std::string uuid;
    std::string name;
    int32_t deviceType = 0;  // the engine's own type value
    std::vector<std::string> channelNames;
    std::vector<AudioFormat> formats;
};

// A capture input the engine knows (video or audio).
struct InputDescription {
    std::string uuid;
    std::string name;
    int32_t connection = 0;
    std::vector<ssIOMode> modes;
    int32_t currentMode = -1;
    bool available = false;
    bool hasSignal = false;
    bool supportsAlpha = false;
    std::vector<std::string> channelNames;
    std::vector<AudioFormat> formats;
};

// The host's clock-source-changed callback (registered with AddClockSourceCallback as an opaque
// pointer): the list of clock sources changed, ask for it again.
using ClockSourcesChangedCallback = void (*)(void* user);

// Kind 0 input, 1 output.
struct ClockSource {
    std::string uuid;
    std::string name;
    bool active = false;
    bool connected = false;
    int32_t kind = 1;
    bool operator==(const ClockSource&) const = default;
};

// A member of the link group whose render engine shares our clock.
struct ClockSyncPeer {
    std::string address;  // IP address text
    uint16_t port = 0;
    bool operator==(const ClockSyncPeer&) const = default;
};

// An NDI mode the engine offers; the bridge passes entries with an empty name and index -1.
struct NDIModeEntry {
    ssIOMode mode;
    int32_t index = -1;
};

// ---- The engine object ------------------------------------------------------------------------
class ssKXRender {
public:
    virtual ~ssKXRender() = default;

    // Life. Initialize answers 0 when ready.
    virtual int32_t Initialize() = 0;
    virtual void Shutdown() = 0;
    virtual void SetCacheSize(int32_t megabytes) = 0;
    virtual bool IsReady() = 0;
    virtual bool IsRunning() = 0;
    virtual bool StartFailed() = 0;
    virtual double GetTime() = 0;  // seconds
    virtual uint64_t GetClockOffset() = 0;
    // Commands between begin and end take effect together.
    virtual void BeginTriggerGroup() = 0;
    virtual void EndTriggerGroup() = 0;

    // Engine callbacks with their owner; a null function withdraws the registration. Once a
    // removal returns no call into the removed registration is running (unless the removal is
    // made from inside that callback).
    virtual void SetDeviceChangeCallback(DeviceChangeCallback callback, void* owner) = 0;
    virtual void AddDisplayCloseCallback(DisplayCloseCallback callback, void* owner) = 0;
    virtual void RemoveDisplayCloseCallback(void* owner) = 0;
    virtual void AddVideoInputStatusCallback(VideoInputStatusCallback callback, void* owner) = 0;
    virtual void RemoveVideoInputStatusCallback(void* owner) = 0;
    virtual void AddAudioInputStatusCallback(AudioInputStatusCallback callback, void* owner) = 0;
    virtual void RemoveAudioInputStatusCallback(void* owner) = 0;

    // Outputs, screens and composition. Outputs are keyed by render id.
    virtual void ConfigureOutputs(const std::vector<OutputRecord>& outputs) = 0;
    virtual int32_t StartOutputs() = 0;
    virtual void StopOutputs(bool full) = 0;
    virtual void StopListener() = 0;
    virtual std::vector<DeviceDescription> GetDeviceDescriptions() = 0;
    // The outputs the engine draws, in its order, keyed by render id. An engine whose outputs
    // are its devices answers those; one that also draws outputs no device stands behind (the
    // software engine's, which composes every configured output) lists them too.
    virtual std::vector<DeviceDescription> GetOutputDescriptions() {
        return GetDeviceDescriptions();
    }
    virtual void SetLayerCount(int32_t count) = 0;
    // Makes ready, ahead of the first cue, what composing the first slide at the configured
    // outputs takes (memory a frame would otherwise fault in). Engines with nothing to prepare
    // ignore it; safe while frames run.
    virtual void PrepareFirstFrames() {}
    // An empty list removes the layer from every screen; the change fades over `transitionTime`.
    virtual void SetLayerComposition(int32_t layer, const std::vector<CompositionRecord>& records,
                                     double transitionTime) = 0;
    virtual void ShowOutput(const std::string& renderId, bool visible) = 0;
    virtual void SetIdentification(const std::string& renderId, bool on) = 0;
    virtual bool CheckGpu(int32_t* out, int32_t a, int32_t b) = 0;

    // Catalogue.
    virtual std::vector<ssTransition> GetTransitions() = 0;
    virtual std::vector<ssEffect> GetEffects() = 0;
    virtual std::vector<ssTransition> GetBackgroundEffects() = 0;
    // `frames` BGRA pictures of width × height blending `from` into `to`; false for bad sizes.
    virtual bool GenerateTransitionImages(const ssTransition& transition, const uint8_t* from,
                                          const uint8_t* to, int32_t width, int32_t height,
                                          int32_t frames, std::vector<uint8_t>* out) = 0;

    // Layers and objects.
    virtual Handle CreateSlideObject(int32_t width, int32_t height, int32_t flags) = 0;
    virtual Handle CreateSecondarySlideObject(Handle primary) = 0;
    virtual Handle CreateImageObject(const _prerollImageProps& props) = 0;
    virtual Handle CreateExternalObject(std::unique_ptr<IExternalRenderer> renderer, int32_t width,
                                        int32_t height) = 0;
    // Only objects not on a layer are released at once; others when cleared.
    virtual void ReleaseObject(Handle object) = 0;
    // Synchronous; 0 when drawn.
    virtual int32_t LockSurface(Handle object, int32_t x, int32_t y, int32_t width, int32_t height,
                                bool sizeChanged, bool flag, const LockDrawFunction& draw) = 0;
    virtual void Select(int32_t layer, int32_t object) = 0;
    // 0 on success. `colour` is the straight RGBA background drawn behind the slide's surface.
    virtual int32_t TriggerSlide(Handle slide, int32_t layer, int32_t object,
                                 const std::array<float, 4>& colour, const ssTransition* transition,
                                 double time) = 0;
    virtual int32_t TriggerObject(Handle object, int32_t layer, int32_t objectIndex,
                                  const _triggerProps& props, const ssTransition* transition,
                                  const std::vector<ssTransition>& effects) = 0;
    // `object` -1 clears the whole layer.
    virtual void Clear(int32_t layer, int32_t object, double time,
                       const ssTransition* transition) = 0;

    // Media; 0 when not available.
    virtual Handle PrerollVideo(const _prerollVideoProps& props, bool* hasAudio) = 0;
    virtual Handle PrerollAudio(const _prerollAudioProps& props) = 0;
    virtual Handle PrerollLiveVideo(const _prerollLiveVideoProps& props) = 0;

    // Media objects (the handles the prerolls answered). The defaults describe an engine without
    // moving media.
    virtual double GetMediaDuration(Handle) { return 0.0; }
    // The mix a media starts at when it comes with a transition (0) or without one (1).
    virtual void SetInitialMix(Handle, double) {}
    virtual void UpdateMediaEffects(Handle, const std::vector<ssTransition>&, double) {}
    // True once a delayed start has begun (within `toleranceMs`).
    virtual bool IsDelayedStartReady(Handle, int32_t) { return false; }
    // True when the start had not begun: the media goes off its layer.
    virtual bool AbortDelayedStart(Handle) { return false; }
    virtual void SetMediaAudioMode(Handle, int32_t) {}
    // Null functions withdraw the registration; once that returns no call into it is running
    // (unless withdrawn from inside the callback).
    virtual void SetMediaCallbacks(Handle, int32_t /*layer*/, int32_t /*object*/,
                                   MediaProgressCallback, MediaCompletionCallback, void*) {}
    virtual void Transport(int32_t /*layer*/, int32_t /*object*/, const TransportCommand&) {}
    virtual void SetAudioChannels(const AudioChannels&, int32_t /*count*/, int32_t /*layer*/,
                                  int32_t /*object*/) {}
    virtual void SetForegroundAudio(bool) {}
    // False when the file cannot be read as media.
    virtual bool GetMediaInfo(const std::string& /*path*/, MediaInfo*) { return false; }
    // A picture of a media file at `time` (file seconds) for thumbnails and frame grabs: the
    // source turned by `rotation` (0, 90, 180, 270 degrees clockwise), flipped by `flip` (bit 1
    // horizontal, bit 0 vertical), cropped by `crop` (pixels from the top, bottom, left and right
    // of the picture so turned and flipped) and scaled to width × height, as BGRA rows (width × 4
    // bytes; premultiplied alpha when asked, else straight). False when the file cannot be read or
    // the size is not sensible.
    struct MediaFrameRequest {
        std::string path;
        double time = 0.0;
        int32_t width = 0;
        int32_t height = 0;
        std::array<float, 4> crop{};  // top, bottom, left, right
        int32_t flip = 0;
        int32_t rotation = 0;
        bool premultiplied = false;
        // The media's effects, drawn on the picture with the outputs' effect code.
        std::vector<ssEffect> effects;
    };
    virtual bool ReadMediaFrame(const MediaFrameRequest&, std::vector<uint8_t>* /*bgra*/) {
        return false;
    }
    // Whether a prerolled media object has a picture to show (or is sound that can play).
    virtual bool IsMediaReady(Handle) { return false; }

    // Layers of slide elements under a slide object (`parent`). Creation answers 0 when refused;
    // the defaults describe an engine without element layers. Such a layer takes pixels through
    // LockSurface like any other object.
    virtual Handle CreateLayer(Handle /*parent*/, const LayerProps&) { return 0; }
    virtual Handle CreateMediaLayer(Handle /*parent*/, const EngineMediaLayerRecord&,
                                    const std::vector<ssEffect>&) {
        return 0;
    }
    virtual Handle CreateLiveVideoLayer(Handle /*parent*/, const EngineLiveVideoLayerRecord&,
                                        const std::vector<ssEffect>&, bool /*firstInputUser*/) {
        return 0;
    }
    virtual Handle CreateOutputScreenLayer(Handle /*parent*/, const LayerProps&,
                                           const EngineScreenInfo&) {
        return 0;
    }
    virtual Handle CreateMultiSegmentLayer(Handle /*parent*/, const LayerProps&,
                                           const EngineScrollRecord&) {
        return 0;
    }
    // False when the engine refuses the new segments.
    virtual bool UpdateSegments(Handle /*parent*/, const LayerProps&, Handle /*layer*/,
                                const EngineScrollRecord&) {
        return false;
    }
    virtual void ApplySegmentUpdate(Handle /*layer*/) {}
    virtual void SetLayerPosition(Handle /*layer*/, float /*x*/, float /*y*/) {}
    virtual void SetLayerOpacity(Handle /*layer*/, float /*opacity*/) {}
    // Synchronous like LockSurface.
    virtual void LockSegment(Handle /*layer*/, uint32_t /*segment*/, const LockDrawFunction&) {}
    // Plays the layer's transition in (or out) at `time`.
    virtual void TriggerLayerBuild(Handle /*slide*/, Handle /*layer*/, bool /*out*/,
                                   double /*time*/) {}

    // Recording an output (the first output of the screen). Start answers an identifier >= 0,
    // or a negative number when the screen has no output or the settings are refused; nothing
    // is written before Begin. Stop ends the recording (its final report follows); StopLocal
    // ends only the disk and streaming-service destinations. Release forgets the identifier:
    // once it returns no report for it is running (unless called from inside that report).
    // The defaults describe an engine that cannot record.
    virtual int32_t StartRecording(const EngineScreenInfo& /*screen*/,
                                   const ssEncoderSettings& /*settings*/, void* /*owner*/,
                                   RecordingStatusCallback /*callback*/) {
        return -1;
    }
    virtual int32_t BeginRecording(int32_t /*id*/) { return -1; }
    virtual int32_t StopRecording(int32_t /*id*/) { return -1; }
    virtual int32_t StopLocalRecording(int32_t /*id*/) { return -1; }
    virtual void ReleaseRecording(int32_t /*id*/) {}
    // True when the settings could be encoded here.
    virtual bool ValidateEncoderSettings(const ssEncoderSettings& /*settings*/) { return false; }
    // The codec numbers this engine can encode.
    virtual std::vector<int32_t> GetAvailableCodecs() { return {}; }
    // Runs work(0 .. bands - 1) on the engine's band workers and the calling thread, so that an
    // external renderer can draw a large frame in row bands. True once every band ended; false
    // when bands taken by workers still ran after the engine's wait (their work is kept alive
    // until they end). Stays callable after the engine is gone (bands then run on the caller).
    // Empty for an engine without band workers.
    using BandRunner = std::function<bool(int32_t bands, std::function<void(int32_t band)> work)>;
    virtual BandRunner GetBandRunner() { return nullptr; }
    // ---- Workspace outputs, looks and identification. The defaults describe an engine without
    // network, card or window outputs: those answer "not available".
    // Whether the configured outputs run (started and not stopped since).
    virtual bool OutputsRunning() { return IsRunning(); }
    // A network (NDI) output; false when it cannot be made. `engineName` receives the name the
    // engine gave it.
    virtual bool CreateNetworkOutput(const std::string& /*name*/, const OutputRecord& /*record*/,
                                     const std::string& /*renderId*/, std::string* /*engineName*/) {
        return false;
    }
    virtual void RemoveNetworkOutput(const std::string& /*renderId*/) {}
    // Holds the output's pictures back `frames` frames from now on, until the next configuration
    // (whose record carries the delay again). Unknown render ids are ignored.
    virtual void SetOutputVideoDelay(const std::string& /*renderId*/, int32_t /*frames*/) {}
    // Where a screen's first output layout lies (x, y, width, height), from `time` on.
    virtual void SetScreenLayout(const std::string& /*screenUuid*/,
                                 const std::array<float, 4>& /*layout*/, double /*time*/) {}
    // The screen the host's sidebar preview shows; an empty UUID text shows none.
    virtual void SetSidebarPreview(const std::string& /*screenUuid*/, const EngineScreenInfo&) {}
    // Look identification labels come between these two calls.
    virtual void BeginLookIdentification() {}
    virtual void EndLookIdentification() {}
    // Wireless receivers (unique id, name) the engine may show on; none exist here.
    virtual void SetAirCastReceivers(
        const std::vector<std::pair<std::string, std::string>>& /*receivers*/) {}
    // ---- Sound (defaults: an engine without a mixer)
    virtual void SetAudioBusCount(int32_t) {}
    virtual void SetMainAudioDevice(const std::string& /*renderId*/) {}
    virtual void SetMonitorAudioDevice(const std::string& /*renderId*/) {}
    // `device`: AudioDevice, or the index the SDI/NDI query answered.
    virtual void SetAudioRouting(int32_t /*device*/, const AudioRoutingTable&,
                                 int32_t /*busCount*/) {}
    virtual void SetAudioLevel(int32_t /*device*/, double /*db*/) {}
    virtual void SetAudioDelay(int32_t /*device*/, double /*milliseconds*/) {}
    virtual void SetAudioMute(int32_t /*device*/, const AudioChannelFlags&) {}
    virtual void SetAudioTone(int32_t /*device*/, const AudioChannelFlags&) {}
    // True with the engine's device index when an SDI or NDI output carries sound.
    virtual bool GetSdiNdiAudioDevice(int32_t* /*device*/) { return false; }

    // Capture audio played into the mixer through `routing` (source channel -> buses); status
    // reports reach the audio-input status callbacks while it is open. False for an unknown id.
    virtual bool OpenAudioInput(const std::string& /*id*/, const AudioChannels& /*routing*/,
                                int32_t /*count*/) {
        return false;
    }
    virtual void CloseAudioInput(const std::string& /*id*/) {}

    // ---- Devices, clocks, NDI (defaults: none)
    virtual std::vector<_audioDeviceInfo> GetAudioDevices() { return {}; }
    // Capture inputs by index; null past the count.
    virtual int32_t GetInputCount() { return 0; }
    virtual std::optional<InputDescription> GetInput(int32_t /*index*/) { return std::nullopt; }
    virtual std::vector<ClockSource> GetClockSources() { return {}; }
    virtual void SetClockSource(const ClockSource&) {}
    // The host's callback and user data, opaque here: the engine calls the host directly.
    virtual void AddClockSourceCallback(void* /*callback*/, void* /*user*/) {}
    virtual void RemoveClockSourceCallback(void* /*callback*/, void* /*user*/) {}
    virtual int32_t GetNDIModeCount() { return 0; }
    // Clock sync between the render engines of a link group. The members as the group defines
    // them (our own entry among them) and the group's secret, which authenticates the exchange;
    // the listener answers and measures on `port` and hands `receiver` this machine's latency in
    // nanoseconds again and again while it runs. GetClockOffset then gives the group clock minus
    // ours. Start answers 0, or -1 when the engine has no listener or the port cannot be opened.
    virtual void SetClockSyncMachines(const std::vector<ClockSyncPeer>& /*members*/,
                                      const std::string& /*secret*/) {}
    virtual int32_t StartClockSyncListener(uint16_t /*port*/,
                                           std::function<void(uint64_t)> /*receiver*/) {
        return -1;
    }
    virtual void StopClockSyncListener() {}
    virtual int32_t FillNDIModes(NDIModeEntry* /*entries*/, int32_t /*count*/) { return 0; }

    // ---- Timecode (defaults: no reader). Start answers false for a device the engine cannot
    // read; Read answers false while no reader runs, else the seconds and flags (bit 0 stopped,
    // bit 3 discontinuity, bit 4 error).
    virtual bool StartTimecode(const std::string& /*device*/, int32_t /*channel*/, double /*fps*/,
                               double /*offset*/) {
        return false;
    }
    virtual void StopTimecode() {}
    virtual bool ReadTimecode(double* /*seconds*/, int32_t* /*flags*/) { return false; }

    // ---- Thumbnails: a PNG of the straight picture ReadMediaFrame reads; false when the file has
    // no picture at that time.
    virtual bool EncodeMediaFramePng(const MediaFrameRequest&, std::vector<uint8_t>* /*png*/) {
        return false;
    }
    // ---- Audio and video inputs. The defaults describe an engine without capture devices.
    // An input stream of a device (`monitoring`: the stream the operator listens to); 0 when
    // the device cannot be opened.
    virtual Handle OpenInput(const std::string& /*deviceId*/, bool /*monitoring*/) { return 0; }
    virtual void StartInput(Handle) {}
    virtual void CloseInput(Handle) {}
    virtual void SetInputTransitionTime(Handle, double /*seconds*/) {}
    // Mode: 0 off, 1 on, 2 auto off, 3 auto on.
    virtual void ApplyInputRouting(Handle, const AudioChannels&, uint32_t /*channelCount*/,
                                   double /*gain*/, int32_t /*mode*/) {}
    // The input follows the sound of that media (auto off).
    virtual void BindInputToMedia(Handle /*input*/, Handle /*media*/) {}
    virtual void ReleaseInputMediaBinding(Handle) {}
    // The input sounds while one of those video inputs is shown (auto on).
    virtual void SetLinkedVideoInputs(Handle, const std::vector<uint32_t>&) {}
    virtual void ClearLinkedVideoInputs(Handle) {}
    // The engine's video inputs by position; changes of one update are announced first.
    virtual void BeginVideoInputChanges() {}
    virtual void AddVideoInput(const VideoInputDescription&, int32_t /*index*/) {}
    virtual void UpdateVideoInput(const VideoInputDescription&, int32_t /*index*/) {}
    virtual void MoveVideoInput(int32_t /*from*/, int32_t /*to*/) {}
    virtual void RemoveVideoInput(int32_t /*index*/) {}

    // ---- Render views and previews. The defaults describe an engine without views.
    // 0 when no view was made.
    virtual Handle CreateRenderView(const RenderViewDescriptor&, void* /*parent*/,
                                    void* /*value*/) {
        return 0;
    }
    // 0 when the view was destroyed.
    virtual int32_t DestroyRenderView(Handle, void*, void*) { return -1; }
    // The view's screen changed (size, name): the view takes the new description; its close
    // callback stays the one it was made with.
    virtual void UpdateRenderView(Handle, const RenderViewDescriptor&) {}
    virtual void RenderPreview(int32_t /*location*/, void*, void*, int32_t) {}
    virtual void SetStatisticsVisible(bool) {}

    // Timecode monitoring (the input's sound on the monitor); -1 where there is none.
    virtual int32_t SetTimecodeMonitoring(bool /*on*/) { return -1; }

    // ---- The workspace, clock-source refresh, video-input formats and previews (defaults: an
    // engine that keeps nothing of a workspace, has no video inputs and no previews).
    // The workspace the bridge applies, serialized, with the two values of its application.
    virtual void ReceiveWorkspace(const std::string& /*serialized*/, int64_t /*a*/,
                                  uint64_t /*b*/) {}
    // The engine's workspace trigger; its answer goes back to the caller unchanged.
    virtual int32_t TriggerWorkspace(int64_t /*handle*/, uint64_t /*value*/) { return 0; }
    // The clock sources changed (the bridge compared two lists): the engine takes up the new one.
    virtual void RefreshClockSources() {}
    // The format of the video input at `index` of the engine's video inputs; false when there is
    // no such input or its device is unknown.
    struct VideoInputFormatRecord {
        int32_t width = 0;
        int32_t height = 0;
        float frameRate = 0.0f;
        int32_t audioChannels = 0;
    };
    virtual bool GetVideoInputFormat(int32_t /*index*/, VideoInputFormatRecord* /*out*/) {
        return false;
    }
    // What a media object shows as a preview: its picture's native size and rotation, and a value
    // the snapshot request carries back. False for an object with no picture.
    struct PreviewInfo {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rotation = 0;
        int32_t value = 0;
    };
    virtual bool GetPreviewInfo(Handle /*media*/, PreviewInfo* /*out*/) { return false; }
    // The picture the media object shows now, turned clockwise by `rotation`, flipped as it is
    // shown, cropped (pixels from the top, bottom, left and right of the picture so turned and
    // flipped) and scaled to width × height,
    // as straight BGRA rows into `bgra`; false when it has no picture or the size is not sensible.
    struct PreviewSnapshotRequest {
        int32_t width = 0;
        int32_t height = 0;
        int32_t value = 0;
        int32_t rotation = 0;
        std::array<float, 4> crop{};  // top, bottom, left, right
        int32_t flag = 1;
    };
    virtual bool SnapshotPreview(Handle /*media*/, const PreviewSnapshotRequest& /*request*/,
                                 std::vector<uint8_t>* /*bgra*/) {
        return false;
    }
    // What a media file is, asked with the effects it will be drawn with; `audioOnly` reads only
    // its sound (a file whose pictures cannot be read may still answer). The default asks
    // GetMediaInfo.
    virtual bool QueryMediaInfo(const std::string& path, const std::vector<ssEffect>& /*effects*/,
                                bool /*audioOnly*/, MediaInfo* out) {
        return GetMediaInfo(path, out);
    }

    // The host's clear-layer action (destination, layer kind, value); kind 15 is the video-input
    // preview. The engine's answer.
    virtual int32_t ClearLayerAction(int32_t /*destination*/, int32_t /*kind*/, int32_t /*value*/) {
        return 0;
    }
    // Where the NDI finder looks; nothing to find without NDI.
    virtual int32_t UpdateNDIFinderSettings(bool /*enabled*/, uint64_t /*first*/,
                                            uint64_t /*second*/) {
        return 0;
    }

    // ---- Element layers drawn outside the engine. The renderer fills the element layer (a plain
    // or media layer: `segment` 0) or one segment of a multi-segment layer, at the size it was
    // initialised with. The engine owns it from the call on, also when it answers false (unknown
    // layer or segment), and releases it with the layer; a second attach to the same layer and
    // segment replaces the first.
    virtual bool AttachExternalRenderer(Handle /*layer*/,
                                        std::unique_ptr<IExternalRenderer> /*renderer*/,
                                        uint32_t /*segment*/) {
        return false;
    }
};

}  // namespace reroz
