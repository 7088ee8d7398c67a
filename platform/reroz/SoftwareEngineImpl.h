#pragma once

// The parts of the software engine, shared by its SoftwareEngine*.cpp files: the scene and its
// command queue, the composer, the published output frames, the callbacks, the render thread and
// the recordings. A frame (RenderFrame) takes its due commands and a snapshot of the scene under
// the render lock, then calls external renderers, moves media, mixes sound, composes, publishes
// and feeds the recordings outside every engine lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "platform/reroz/BandPool.h"
#include "platform/reroz/ClockSyncListener.h"
#include "platform/reroz/CommandQueue.h"
#include "platform/reroz/EngineCallbacks.h"
#include "platform/reroz/EngineOptions.h"
#include "platform/reroz/FrameComposer.h"
#include "platform/reroz/FrameTicker.h"
#include "platform/reroz/OutputFrames.h"
#include "platform/reroz/RecorderSet.h"
#include "platform/reroz/Scene.h"
#include "platform/reroz/SoftwareEngine.h"

namespace reroz {

struct SoftwareEngine::Impl {
    // The manual clock starts well above 0 because 0 means "now" to callers of the engine.
    static constexpr double kManualStart = 1000.0;

    explicit Impl(EngineOptions parsed);

    // Configuration, fixed at construction.
    const EngineOptions options;
    const bool manual;
    const double fps;
    std::shared_ptr<zel::IClock> clock;
    zel::ManualClock* manualClock = nullptr;
    // Engine time in seconds, as frame times and the engine interface count it.
    double Now() const { return zel::NsToSeconds(clock->NowNs()); }
    // The clock shared with the engines of a link group.
    std::unique_ptr<ClockSyncListener> clockSync;

    // Life.
    std::atomic<bool> ready{false};
    std::atomic<bool> running{false};
    std::atomic<bool> startFailed{false};
    std::atomic<int32_t> cacheSize{0};

    Scene scene;
    // Counts output configurations: a screen layout queued before the latest configuration is
    // superseded by it (the configuration carries the screen's rectangle of its own).
    std::atomic<uint64_t> outputsGeneration{0};
    CommandQueue commands;
    OutputFrames frames;
    EngineCallbacks callbacks;

    // Frames take their commands and their snapshot one at a time under the render lock, then
    // compose without it, in row bands on `bands` (started with the engine, stopped at
    // shutdown).
    std::mutex renderMutex;
    uint64_t frameNumber = 0;
    FrameTimings timings;
    double lastRenderTime = 0.0;
    // A frame's lists, kept for the next frame (taken and given back under the render lock) so
    // that a steady frame allocates nothing; a frame that finds them taken makes its own.
    struct FrameLists {
        std::shared_ptr<LayerDraws> draws;
        std::vector<ComposeTarget> targets;
        std::vector<PresentedMedia> media;
        std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>> playing;
    };
    std::unique_ptr<FrameLists> keptLists;
    BandPool bands;
    FrameComposer composer{bands};
    FrameTicker ticker;  // steady clock only

    // Recordings of outputs; they keep copies of pictures and touch nothing else here.
    RecorderSet recorders;

    // The next calls of an operation that fail (test hook).
    std::mutex failureMutex;
    std::map<Operation, int32_t> failures;
    bool ConsumeFailure(Operation op);

    // Runs first in every frame, outside every engine lock (element layers whose picture moves).
    std::function<void(double)> beforeFrame;
    // Runs last in every frame, outside every engine lock (render views hear of new pictures).
    std::function<void()> afterFrame;
    // Sound and inputs, once per frame after the media moved (SoftwareEngineAudio.cpp), with
    // the media on layers; the sound of media follows their preroll, trigger and release.
    std::function<void(double, const std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>>&)>
        audioStep;
    std::function<void(Handle, const std::string& path)> mediaPrerolled;
    std::function<void(Handle, int32_t layer, const _triggerProps&)> mediaTriggered;
    std::function<void(Handle)> mediaReleased;
    std::function<void(Handle, IExternalRenderer&)> externalCreated;

    // ---- Frames (SoftwareEngine.cpp)
    // `dueNs`: on the steady clock, when the frame's tick was due (0 on the manual clock).
    void RenderFrame(double T, int64_t dueNs = 0);
    // The steady clock the frame timings are read on (the host's clock for requests and
    // pictures seen), whatever clock the engine keeps.
    static int64_t SteadyNsForTimings();
    // Destroys the renderers let go of under the scene lock, outside it (end of every frame).
    void DropDeferred();

    // ---- Media (SoftwareEngineMedia.cpp)
    // Moves the media to T and posts what their owners must hear; true when a picture changed.
    bool PresentMedia(double T, std::vector<PresentedMedia>& media);
    // A media object for a file FFmpeg reads; 0 with the reason logged when it cannot be played.
    Handle PrerollMedia(const _prerollVideoProps& props, bool* hasAudio);
    std::shared_ptr<MediaPlayer> PlayerOf(Handle handle);

    // ---- Recording (SoftwareEngineRecording.cpp)
    // Hands each recorded output's newest picture to its recordings, outside every engine lock
    // (a recording on the manual clock may wait for room in its queue).
    void FeedRecorders(double T);
};

// A media's effects on a picture of the media itself, with the output's effect code
// (SoftwareEngineMediaFrames.cpp): the picture is what they filter, where it covers. Thumbnails,
// previews and media element layers show the media this way.
void ApplyPictureEffects(pixels::Surface& picture, const catalogue::ResolvedEffect& resolved);
// The same with the coverage read from `mask` (the picture before the effects, of its size).
void ApplyPictureEffects(pixels::Surface& picture, const pixels::Surface& mask,
                         const catalogue::ResolvedEffect& resolved);
// Puts each shown object's picture, filtered by its own effects, into its draw (media on the
// show layers; the preview layers, which no output composes, are left alone): run on the frame
// thread after the media moved on and before the frame is composed, outside every engine lock.
void FilterShownPictures(LayerDraws& draws);

}  // namespace reroz
