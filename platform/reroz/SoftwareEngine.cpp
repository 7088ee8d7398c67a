#include "platform/reroz/SoftwareEngine.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "kx2d/gfx/codec/Decoders.h"
#include "kx2d/gfx/codec/Stream.h"
#include "platform/reroz/BandPool.h"
#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Clock.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/ElementContent.h"
#include "platform/reroz/EncoderCodecs.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/RecorderSet.h"

namespace reroz {
namespace {

using catalogue::TransitionKind;
using pixels::Placement;
using pixels::Rect;
using pixels::Surface;

constexpr int32_t kMaxLayers = 4096;
constexpr int32_t kMaxDimension = 16384;
constexpr size_t kMaxMediaPath = 1024;
constexpr size_t kMaxStillBytes = size_t(256) << 20;

struct VirtualDisplay {
    std::string name;
    int32_t width = 1920;
    int32_t height = 1080;
    double rate = 60.0;
};

std::map<std::string, std::string> ParseOptions(const std::string& text) {
    std::map<std::string, std::string> out;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ';')) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0) {
            out[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return out;
}

// "NAME:WxH@RATE"; false for anything else.
bool ParseDisplay(const std::string& text, VirtualDisplay* out) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    int w = 0;
    int h = 0;
    double rate = 60.0;
    const std::string mode = text.substr(colon + 1);
    if (std::sscanf(mode.c_str(), "%dx%d@%lf", &w, &h, &rate) < 2 || w <= 0 || h <= 0 ||
        w > kMaxDimension || h > kMaxDimension || !(rate > 0 && rate <= 1000)) {
        return false;
    }
    *out = {text.substr(0, colon), w, h, rate};
    return true;
}

// The signatures of the still formats the 2D layer decodes (PNG, JPEG, GIF, BMP, WebP): those
// files go through its decoders, everything else through the media decoder.
bool LooksLikeStill(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return true;  // the still path reports the unreadable file
    }
    uint8_t head[12] = {};
    const size_t got = std::fread(head, 1, sizeof(head), file);
    std::fclose(file);
    auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        return got >= at + n && std::memcmp(head + at, magic, n) == 0;
    };
    return starts("\x89PNG", 4) || starts("\xff\xd8\xff", 3) || starts("GIF8", 4) ||
           starts("BM", 2) || (starts("RIFF", 4) && starts("WEBP", 4, 8));
}

bool ValidSize(int32_t w, int32_t h) {
    return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension;
}

// An external renderer with the engine's copy of its last picture. Destroyed outside every
// engine lock: its destructor lets the renderer release what it holds.
struct ExternalHolder {
    std::atomic<bool> busy{false};  // one call at a time per renderer
    std::unique_ptr<IExternalRenderer> renderer;
    int32_t frame = 0;
    std::mutex pictureMutex;
    std::shared_ptr<const Surface> picture;

    ~ExternalHolder() {
        if (renderer) {
            renderer->ReleaseResources();
        }
    }
};

enum class ObjectKind { Slide, Image, External, Media };

const char* KindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Slide:
            return "slide";
        case ObjectKind::Image:
            return "image";
        case ObjectKind::External:
            return "external";
        case ObjectKind::Media:
            return "media";
    }
    return "";
}

struct ObjectData {
    ObjectKind kind = ObjectKind::Slide;
    int32_t width = 0;
    int32_t height = 0;
    Handle primary = 0;                       // a secondary slide draws its primary's picture
    std::array<float, 4> colour{0, 0, 0, 0};  // a slide's background at its last trigger
    std::shared_ptr<const Surface> surface;
    std::shared_ptr<ExternalHolder> external;
    std::shared_ptr<MediaPlayer> player;  // moving media and sound
    bool releaseRequested = false;
    // A slide's own locked picture, under its element layers; `surface` is the composite.
    std::shared_ptr<const Surface> own;
    std::vector<Handle> children;
    // An element layer: its slide, where it lies on the slide, its opacity and build state.
    Handle parent = 0;
    std::array<float, 4> layerRect{};
    float layerOpacity = 1.0f;
    bool hidden = false;
};

// An object as shown in one slot of a layer.
struct Shown {
    Handle object = 0;
    std::array<float, 4> colour{0, 0, 0, 0};
    int32_t scaleMode = 3;
    int32_t alignment = 4;
    catalogue::ResolvedEffect effects;
};

struct Slot {
    std::optional<Shown> current;
    std::optional<Shown> previous;
    catalogue::ResolvedTransition transition;
    double start = 0.0;
    std::string transitionId;
};

struct LayerState {
    std::map<int32_t, Slot> slots;
    std::vector<CompositionRecord> records;
    std::vector<CompositionRecord> previousRecords;
    double compositionStart = 0.0;
    double compositionDuration = 0.0;
};

struct OutputState {
    OutputRecord record;
    bool identified = false;
    Surface frame;
    uint64_t counter = 0;
    double time = 0.0;
    uint64_t pictureSeq = 0;  // the frame whose picture `frame` holds
    uint64_t timeSeq = 0;     // the frame whose time `time` holds
};

struct Command {
    double time = 0.0;
    uint64_t sequence = 0;
    size_t logIndex = 0;
    bool late = false;
    std::function<void(double start)> apply;
};

// What one frame draws, copied out of the scene so that composing needs no scene lock.
struct ShownDraw {
    std::shared_ptr<const Surface> surface;
    std::shared_ptr<ExternalHolder> external;
    std::shared_ptr<MediaPlayer> player;
    std::array<float, 4> colour{0, 0, 0, 0};
    int32_t scaleMode = 3;
    int32_t alignment = 4;
    int32_t width = 0;
    int32_t height = 0;
    catalogue::ResolvedEffect effects;
};

struct SlotDraw {
    std::optional<ShownDraw> previous;
    std::optional<ShownDraw> current;
    TransitionKind kind = TransitionKind::Cut;
    double progress = 1.0;
    int32_t dx = 0;
    int32_t dy = 0;
};

struct LayerDraw {
    std::vector<std::pair<CompositionRecord, double>> records;  // with their opacity
    std::vector<SlotDraw> slots;
};

uint32_t ToByte(double opacity) {
    return static_cast<uint32_t>(std::clamp(std::lround(opacity * 255.0), 0L, 255L));
}

// Where content of the given size lands inside `box` by scale mode and alignment.
Placement Fit(const Placement& box, int32_t width, int32_t height, int32_t scaleMode,
              int32_t alignment) {
    if (scaleMode == 3 || width <= 0 || height <= 0) {
        return box;
    }
    double scale = 1.0;
    const double sx = box.width / width;
    const double sy = box.height / height;
    if (scaleMode == 0 || scaleMode == 4) {
        scale = std::min(sx, sy);
    } else if (scaleMode == 1) {
        scale = std::max(sx, sy);
    }
    const double w = width * scale;
    const double h = height * scale;
    const int32_t a = std::clamp(alignment, 0, 8);
    return {box.x + (box.width - w) * (a % 3) / 2.0, box.y + (box.height - h) * (a / 3) / 2.0, w,
            h};
}

// Scratch surfaces of one composing frame.
struct Scratch {
    Surface a;
    Surface b;
    Surface mask;
};

struct ComposeTarget {
    std::string id;
    OutputRecord record;
    bool identified = false;
};

// One output's frame being composed, shared by its bands.
struct ComposeJob {
    Surface frame;
    OutputRecord record;
    bool identify = false;
    std::shared_ptr<const std::map<int32_t, LayerDraw>> draws;
    std::unique_ptr<Scratch> scratch;
    int32_t rowsPerBand = 0;
};

void EnsureSize(Surface& surface, int32_t width, int32_t height) {
    if (surface.width != width || surface.height != height) {
        surface.Resize(width, height);
    }
}

void ClearRect(Surface& surface, const Rect& rect) {
    pixels::Fill(surface, rect, pixels::Premul{0, 0, 0, 0});
}

void DrawContent(Surface& dst, const ShownDraw& shown, const Placement& box, const Rect& clip,
                 uint32_t opacity) {
    if (shown.colour[3] > 0) {
        pixels::FillOver(dst, clip, pixels::PremultiplyColour(shown.colour), opacity);
    }
    std::shared_ptr<const Surface> surface = shown.surface;
    if (shown.external) {
        std::lock_guard lock(shown.external->pictureMutex);
        surface = shown.external->picture;
    }
    if (shown.player) {
        surface = shown.player->Picture();
    }
    if (surface && surface->width > 0) {
        const Placement fitted =
            Fit(box, surface->width, surface->height, shown.scaleMode, shown.alignment);
        pixels::DrawOver(dst, *surface, fitted, clip, opacity);
    }
}

void DrawShown(Surface& dst, Scratch& scratch, const ShownDraw& shown, const Placement& box,
               const Rect& clip, uint32_t opacity) {
    if (shown.effects.invert || shown.effects.blur) {
        // A background effect draws nothing itself: its picture masks a filter of what lies
        // beneath.
        ClearRect(scratch.mask, clip);
        DrawContent(scratch.mask, shown, box, clip, opacity);
        if (shown.effects.invert) {
            pixels::InvertMasked(dst, scratch.mask, clip);
        }
        if (shown.effects.blur) {
            const int32_t radius = static_cast<int32_t>(
                std::lround(shown.effects.blurAmount * 40.0 * dst.height / 1080.0));
            pixels::BlurMasked(dst, scratch.mask, clip, radius, shown.effects.saturation);
        }
        return;
    }
    DrawContent(dst, shown, box, clip, opacity);
}

void DrawSlot(Surface& dst, Scratch& scratch, const SlotDraw& slot, const Placement& box,
              const Rect& clip, uint32_t opacity) {
    if (!slot.previous || slot.kind == TransitionKind::Cut) {
        if (slot.current) {
            DrawShown(dst, scratch, *slot.current, box, clip, opacity);
        }
        return;
    }
    const double p = slot.progress;
    if (slot.kind == TransitionKind::Push) {
        const double ox = slot.dx * box.width;
        const double oy = slot.dy * box.height;
        const Placement out{box.x - ox * p, box.y - oy * p, box.width, box.height};
        const Placement in{box.x + ox * (1 - p), box.y + oy * (1 - p), box.width, box.height};
        DrawShown(dst, scratch, *slot.previous, out,
                  pixels::Intersect(clip, pixels::RoundOut(out, dst.width, dst.height)), opacity);
        if (slot.current) {
            DrawShown(dst, scratch, *slot.current, in,
                      pixels::Intersect(clip, pixels::RoundOut(in, dst.width, dst.height)),
                      opacity);
        }
        return;
    }
    // Dissolve: both pictures drawn alone, mixed, then laid over what lies beneath, so that a
    // mix of two opaque pictures is their linear mix whatever the background.
    ClearRect(scratch.a, clip);
    ClearRect(scratch.b, clip);
    DrawShown(scratch.a, scratch, *slot.previous, box, clip, 255);
    if (slot.current) {
        DrawShown(scratch.b, scratch, *slot.current, box, clip, 255);
    }
    pixels::Mix(scratch.a, scratch.a, scratch.b, clip,
                static_cast<uint32_t>(std::lround(p * 256.0)));
    pixels::Over(dst, scratch.a, clip, opacity);
}

// Composes the rows of one band; bands touch disjoint rows of the frame and of the scratch
// surfaces.
void ComposeBand(ComposeJob& job, int32_t bandIndex) {
    Surface& frame = job.frame;
    const OutputRecord& record = job.record;
    const Rect band =
        pixels::Intersect({0, bandIndex * job.rowsPerBand, frame.width, job.rowsPerBand},
                          {0, 0, frame.width, frame.height});
    if (band.Empty()) {
        return;
    }
    pixels::Fill(frame, band, pixels::PremultiplyColour(record.backgroundColour));
    const double sx = record.sourceRect[2] > 0 ? frame.width / record.sourceRect[2] : 1.0;
    const double sy = record.sourceRect[3] > 0 ? frame.height / record.sourceRect[3] : 1.0;
    for (const auto& [index, layer] : *job.draws) {
        if (IsPreviewLayer(index)) {
            continue;  // the inspector feeds only its preview
        }
        for (const auto& [r, recordOpacity] : layer.records) {
            const uint32_t opacity = ToByte(recordOpacity);
            if (opacity == 0) {
                continue;
            }
            const Placement box{(r.rect[0] - record.sourceRect[0]) * sx,
                                (r.rect[1] - record.sourceRect[1]) * sy, r.rect[2] * sx,
                                r.rect[3] * sy};
            const Rect clip =
                pixels::Intersect(band, pixels::RoundOut(box, frame.width, frame.height));
            if (clip.Empty()) {
                continue;
            }
            if (r.colour[3] > 0) {
                pixels::FillOver(frame, clip, pixels::PremultiplyColour(r.colour), opacity);
            }
            for (const SlotDraw& slot : layer.slots) {
                DrawSlot(frame, *job.scratch, slot, box, clip, opacity);
            }
        }
    }
    if (job.identify) {
        const pixels::Premul orange = pixels::PremultiplyColour({1.0f, 0.5f, 0.0f, 1.0f});
        const int32_t b = std::max(2, frame.height / 135);
        for (const Rect& edge :
             {Rect{0, 0, frame.width, b}, Rect{0, frame.height - b, frame.width, b},
              Rect{0, 0, b, frame.height}, Rect{frame.width - b, 0, b, frame.height}}) {
            pixels::Fill(frame, pixels::Intersect(band, edge), orange);
        }
    }
}

}  // namespace

struct SoftwareEngine::Impl {
    // Configuration, fixed at construction.
    bool manual = false;
    double fps = 60.0;
    std::unique_ptr<IClock> clock;
    ManualClock* manualClock = nullptr;

    // Life.
    std::atomic<bool> ready{false};
    std::atomic<bool> running{false};
    std::atomic<bool> startFailed{false};
    std::atomic<int32_t> cacheSize{0};

    // Scene: layers, objects, outputs, displays. Held briefly; never while calling out.
    std::mutex sceneMutex;
    std::map<int32_t, LayerState> layers;
    std::map<Handle, ObjectData> objects;
    std::map<std::string, OutputState> outputs;  // frames are guarded by frameMutex
    std::vector<VirtualDisplay> displays;
    int32_t layerCount = 106;
    // Something changed what the outputs show since the last composed frame. An unchanged scene
    // is not composed again: its frames only advance their counter and time.
    bool dirty = true;
    bool animating = false;
    Handle nextHandle = 1;
    std::map<Operation, int32_t> failures;

    // Published frames.
    std::mutex frameMutex;

    // Command queue.
    std::mutex commandMutex;
    std::vector<Command> queue;
    std::vector<Command> group;
    int32_t groupDepth = 0;
    uint64_t sequence = 0;
    double lastFrameTime = 0.0;
    std::vector<CommandRecord> log;
    int32_t lateCount = 0;

    // Frames take their commands and their snapshot one at a time under the render lock, then
    // compose without it, in row bands on `bands` (started with the engine, stopped at
    // shutdown). A frame whose bands run past `composeWait` is dropped, never waited for.
    std::mutex renderMutex;
    uint64_t frameNumber = 0;
    double lastRenderTime = 0.0;
    BandPool bands;
    int32_t workerCount = 3;
    std::chrono::milliseconds composeWait{2000};
    // Canvases and scratch surfaces kept between frames, so frames do not touch fresh pages.
    std::mutex spareMutex;
    std::vector<std::unique_ptr<Scratch>> scratches;
    std::map<std::string, Surface> spareFrames;

    // Render thread (steady clock only).
    std::thread renderThread;
    std::mutex tickMutex;
    std::condition_variable tickWake;
    bool stopRender = false;

    // Callbacks: registrations, the delivery thread and the count of calls in progress.
    std::mutex callbackMutex;
    std::condition_variable callbackIdle;
    std::deque<std::function<void()>> callbackQueue;
    std::thread callbackThread;
    std::thread::id callbackThreadId;
    bool stopCallbacks = false;
    bool delivering = false;
    int32_t callsRunning = 0;
    DeviceChangeCallback deviceChange = nullptr;
    void* deviceChangeOwner = nullptr;
    std::vector<std::pair<DisplayCloseCallback, void*>> displayClose;
    std::vector<std::pair<VideoInputStatusCallback, void*>> videoStatus;
    std::vector<std::pair<AudioInputStatusCallback, void*>> audioStatus;
    // Media progress and completion, by media handle (callbackMutex).
    struct MediaRegistration {
        int32_t layer = 0;
        int32_t object = 0;
        MediaProgressCallback progress = nullptr;
        MediaCompletionCallback completion = nullptr;
        void* context = nullptr;
    };
    std::map<Handle, MediaRegistration> mediaCallbacks;
    // Players of released media, destroyed (their workers joined) outside the scene lock.
    std::vector<std::shared_ptr<MediaPlayer>> deferredPlayers;
    // Runs first in every frame, outside every engine lock (element layers whose picture moves).
    std::function<void(double)> beforeFrame;

    // Recordings of outputs; they keep copies of pictures and touch nothing else here.
    RecorderSet recorders;

    // Hands each recorded output's newest picture to its recordings, outside every engine lock
    // (a recording on the manual clock may wait for room in its queue).
    void FeedRecorders(double T) {
        for (const std::string& id : recorders.DueOutputs(T)) {
            std::shared_ptr<Surface> picture = recorders.TakeSurface();
            {
                std::lock_guard lock(frameMutex);
                auto it = outputs.find(id);
                if (it == outputs.end()) {
                    continue;
                }
                *picture = it->second.frame;
            }
            recorders.Offer(id, T, picture);
        }
    }
    // Sound and inputs, once per frame after the media moved (SoftwareEngineAudio.cpp), with
    // the media on layers; the sound of media follows their preroll, trigger and release.
    std::function<void(double, const std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>>&)>
        audioStep;
    std::function<void(Handle, const std::string& path)> mediaPrerolled;
    std::function<void(Handle, int32_t layer, const _triggerProps&)> mediaTriggered;
    std::function<void(Handle)> mediaReleased;
    std::function<void(Handle, IExternalRenderer&)> externalCreated;

    bool ConsumeFailure(Operation op) {
        std::lock_guard lock(sceneMutex);
        auto it = failures.find(op);
        if (it == failures.end() || it->second <= 0) {
            return false;
        }
        --it->second;
        return true;
    }

    // Callers hold sceneMutex.
    ObjectData& NewObject(Handle* handle, ObjectKind kind, int32_t width, int32_t height) {
        *handle = nextHandle++;
        ObjectData& object = objects[*handle];
        object.kind = kind;
        object.width = width;
        object.height = height;
        return object;
    }
    // ---- Callbacks

    void StartCallbackThread() {
        std::lock_guard lock(callbackMutex);
        if (callbackThread.joinable()) {
            return;
        }
        stopCallbacks = false;
        callbackThread = std::thread([this] { CallbackLoop(); });
        callbackThreadId = callbackThread.get_id();
    }

    void StopCallbackThread() {
        std::thread thread;
        {
            std::lock_guard lock(callbackMutex);
            stopCallbacks = true;
            thread = std::move(callbackThread);
        }
        callbackIdle.notify_all();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        } else if (thread.joinable()) {
            thread.detach();
        }
    }

    void CallbackLoop() {
        std::unique_lock lock(callbackMutex);
        while (true) {
            callbackIdle.wait(lock, [&] { return stopCallbacks || !callbackQueue.empty(); });
            if (stopCallbacks) {
                callbackQueue.clear();
                callbackIdle.notify_all();
                return;
            }
            std::function<void()> job = std::move(callbackQueue.front());
            callbackQueue.pop_front();
            delivering = true;
            lock.unlock();
            job();
            lock.lock();
            delivering = false;
            callbackIdle.notify_all();
        }
    }

    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(callbackMutex);
            if (!callbackThread.joinable() || stopCallbacks) {
                return;  // not running: nothing is delivered
            }
            callbackQueue.push_back(std::move(job));
        }
        callbackIdle.notify_all();
    }

    // Runs `call` for each registration copied under the lock, counted as running so that a
    // removal can wait for it.
    template <typename Entry, typename Call>
    void Deliver(std::vector<std::pair<Entry, void*>> Impl::*list, Call call) {
        std::vector<std::pair<Entry, void*>> copy;
        {
            std::lock_guard lock(callbackMutex);
            copy = this->*list;
            if (copy.empty()) {
                return;
            }
            ++callsRunning;
        }
        for (auto& [fn, owner] : copy) {
            call(fn, owner);
        }
        {
            std::lock_guard lock(callbackMutex);
            --callsRunning;
        }
        callbackIdle.notify_all();
    }

    void WaitForCalls(std::unique_lock<std::mutex>& lock) {
        if (std::this_thread::get_id() == callbackThreadId) {
            return;  // a callback removing itself (or another): it would wait for itself
        }
        callbackIdle.wait(lock, [&] { return callsRunning == 0; });
    }

    template <typename Entry>
    void Remove(std::vector<std::pair<Entry, void*>>& list, void* owner) {
        std::unique_lock lock(callbackMutex);
        std::erase_if(list, [&](const auto& entry) { return entry.second == owner; });
        WaitForCalls(lock);
    }

    void PostDeviceChange(const DeviceDescription& device, uint32_t flags) {
        Post([this, device, flags] {
            DeviceChangeCallback fn = nullptr;
            void* owner = nullptr;
            {
                std::lock_guard lock(callbackMutex);
                fn = deviceChange;
                owner = deviceChangeOwner;
                if (fn == nullptr) {
                    return;
                }
                ++callsRunning;
            }
            fn(owner, 0, device, flags);
            {
                std::lock_guard lock(callbackMutex);
                --callsRunning;
            }
            callbackIdle.notify_all();
        });
    }

    // ---- Commands

    void Enqueue(const std::string& name, double time, std::function<void(double)> apply) {
        std::lock_guard lock(commandMutex);
        Command command;
        command.time = time;
        command.sequence = sequence++;
        // A time that a frame already passed cannot be met: it applies at the next frame and is
        // reported late, never dropped.
        command.late = time != 0.0 && time <= lastFrameTime;
        command.logIndex = log.size();
        log.push_back({name, time, 0.0, command.late});
        if (command.late) {
            ++lateCount;
        }
        command.apply = std::move(apply);
        if (groupDepth > 0) {
            group.push_back(std::move(command));
        } else {
            queue.push_back(std::move(command));
        }
    }

    // ---- Frames

    void RenderFrame(double T) {
        if (beforeFrame) {
            beforeFrame(T);
        }
        // Under the render lock only the scene moves on and a snapshot of what to draw is taken;
        // external renderers and composing run after it is released.
        std::vector<std::shared_ptr<ExternalHolder>> graveyard;
        auto draws = std::make_shared<std::map<int32_t, LayerDraw>>();
        std::vector<std::shared_ptr<ExternalHolder>> externals;
        std::vector<ComposeTarget> targets;
        std::vector<PresentedMedia> media;
        bool compose = true;
        uint64_t seq = 0;
        {
            std::lock_guard renderLock(renderMutex);
            // Two threads may render at once (tests on the manual clock): the scene's time never
            // runs backwards.
            T = std::max(T, lastRenderTime);
            lastRenderTime = T;
            std::vector<Command> due;
            {
                std::lock_guard lock(commandMutex);
                auto split = std::stable_partition(
                    queue.begin(), queue.end(),
                    [&](const Command& c) { return c.time == 0.0 || c.late || c.time <= T; });
                due.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(split));
                queue.erase(queue.begin(), split);
                lastFrameTime = T;
                for (const Command& c : due) {
                    log[c.logIndex].appliedAt = T;
                }
            }
            // Time order; ties (and "next frame" commands, taken as due now) in submission order.
            std::stable_sort(due.begin(), due.end(), [&](const Command& a, const Command& b) {
                const double ta = (a.time == 0.0 || a.late) ? T : a.time;
                const double tb = (b.time == 0.0 || b.late) ? T : b.time;
                return ta != tb ? ta < tb : a.sequence < b.sequence;
            });
            {
                std::lock_guard lock(sceneMutex);
                for (Command& c : due) {
                    c.apply((c.time == 0.0 || c.late) ? T : c.time);
                }
                Advance(T, graveyard);
                Snapshot(T, *draws, externals);
                CollectMedia(media);
                compose = dirty || !due.empty() || animating || !externals.empty();
                dirty = false;
                for (const auto& [id, output] : outputs) {
                    targets.push_back({id, output.record, output.identified});
                }
            }
            seq = ++frameNumber;
        }
        for (auto& holder : externals) {
            RenderExternal(*holder, T);
        }
        compose = PresentMedia(T, media) || compose;
        if (audioStep) {
            std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>> playing;
            for (const PresentedMedia& entry : media) {
                playing.emplace_back(entry.handle, entry.player);
            }
            audioStep(T, playing);
        }
        if (compose) {
            Compose(seq, T, draws, targets);
        } else {
            for (const ComposeTarget& target : targets) {
                Publish(target.id, seq, T, nullptr);
            }
        }
        // Releasing the last share of an external renderer here runs its release outside every
        // engine lock.
        draws.reset();
        externals.clear();
        graveyard.clear();
        media.clear();
        std::vector<std::shared_ptr<MediaPlayer>> players;
        {
            std::lock_guard lock(sceneMutex);
            players.swap(deferredPlayers);
        }
        FeedRecorders(T);
    }

    // ---- Media

    struct PresentedMedia {
        Handle handle = 0;
        std::shared_ptr<MediaPlayer> player;
    };

    // Every media on a layer moves with the clock, drawn or not (sound has no picture).
    void CollectMedia(std::vector<PresentedMedia>& out) {
        for (const auto& [index, layer] : layers) {
            for (const auto& [i, slot] : layer.slots) {
                if (!slot.current) {
                    continue;
                }
                auto it = objects.find(slot.current->object);
                if (it != objects.end() && it->second.player) {
                    out.push_back({it->first, it->second.player});
                }
            }
        }
    }

    // Moves the media to T and posts what their owners must hear; true when a picture changed.
    bool PresentMedia(double T, std::vector<PresentedMedia>& media) {
        bool changed = false;
        // Copied out only when it changed: unchanged ticks allocate nothing.
        EngineMediaStatus report;
        for (PresentedMedia& entry : media) {
            const MediaPlayer::Tick tick = entry.player->Present(T, &report);
            changed = changed || tick.pictureChanged;
            if (!tick.report && !tick.completed) {
                continue;
            }
            bool registered = false;
            {
                std::lock_guard lock(callbackMutex);
                registered = mediaCallbacks.count(entry.handle) != 0;
            }
            if (!registered) {
                continue;
            }
            const Handle handle = entry.handle;
            const bool completed = tick.completed;
            std::shared_ptr<EngineMediaStatus> status;
            if (tick.report) {
                status = std::make_shared<EngineMediaStatus>(report);
            }
            Post([this, handle, status, completed] {
                DeliverMedia(handle, status.get(), completed);
            });
        }
        return changed;
    }

    void DeliverMedia(Handle handle, const EngineMediaStatus* status, bool completed) {
        MediaRegistration registration;
        {
            std::lock_guard lock(callbackMutex);
            auto it = mediaCallbacks.find(handle);
            if (it == mediaCallbacks.end()) {
                return;  // withdrawn after the report was queued
            }
            registration = it->second;
            ++callsRunning;
        }
        if (status != nullptr && registration.progress != nullptr) {
            registration.progress(registration.layer, registration.object, handle,
                                  registration.context, *status);
        }
        if (completed && registration.completion != nullptr) {
            registration.completion(registration.layer, registration.object, handle,
                                    registration.context);
        }
        {
            std::lock_guard lock(callbackMutex);
            --callsRunning;
        }
        callbackIdle.notify_all();
    }

    // A media object for a file FFmpeg reads; 0 with the reason logged when it cannot be played.
    Handle PrerollMedia(const _prerollVideoProps& props, bool* hasAudio) {
        if (ConsumeFailure(Operation::CreateObject)) {
            return 0;
        }
        std::string error;
        std::shared_ptr<MediaPlayer> player = MediaPlayer::Open(props, manual, &error);
        if (!player) {
            EmitLog(3, "Cannot play media: " + error);
            return 0;
        }
        if (hasAudio != nullptr) {
            *hasAudio = player->HasAudio();
        }
        std::lock_guard lock(sceneMutex);
        Handle handle = 0;
        const MediaInfo& info = player->Info();
        const bool sound = player->HasAudio();
        NewObject(&handle, ObjectKind::Media, info.width, info.height).player = std::move(player);
        if (sound && mediaPrerolled) {
            mediaPrerolled(handle, props.path);
        }
        return handle;
    }

    std::shared_ptr<MediaPlayer> PlayerOf(Handle handle) {
        std::lock_guard lock(sceneMutex);
        auto it = objects.find(handle);
        return it != objects.end() ? it->second.player : nullptr;
    }

    // Frames may finish out of order when two threads render: a picture replaces only an older
    // one, and the time only moves forward. `frame` (may be null: the scene did not change)
    // receives the replaced picture.
    void Publish(const std::string& id, uint64_t seq, double T, Surface* frame) {
        std::lock_guard lock(frameMutex);
        auto it = outputs.find(id);
        if (it == outputs.end()) {
            return;
        }
        OutputState& output = it->second;
        if (frame != nullptr && seq > output.pictureSeq) {
            output.frame.swap(*frame);
            output.pictureSeq = seq;
        }
        if (seq > output.timeSeq) {
            output.timeSeq = seq;
            output.time = T;
        }
        ++output.counter;
    }

    void RenderExternal(ExternalHolder& holder, double T) {
        // One call at a time per renderer; a frame that finds it busy keeps the last picture
        // rather than waiting for another thread's call.
        if (holder.busy.exchange(true)) {
            return;
        }
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = false; }
        } release{holder.busy};
        const ExternalFrame* frame = holder.renderer->Render(T, holder.frame++);
        if (frame == nullptr || frame->pixels == nullptr ||
            !ValidSize(frame->width, frame->height) || frame->stride < frame->width * 4) {
            return;  // keep the previous picture
        }
        auto picture = std::make_shared<Surface>(frame->width, frame->height);
        pixels::FromStraightBgra(*picture, frame->pixels, frame->stride);
        std::lock_guard lock(holder.pictureMutex);
        holder.picture = std::move(picture);
    }

    // Ends finished transitions and fades; drops objects whose release waited for a clear.
    void Advance(double T, std::vector<std::shared_ptr<ExternalHolder>>& graveyard) {
        for (auto& [index, layer] : layers) {
            for (auto it = layer.slots.begin(); it != layer.slots.end();) {
                Slot& slot = it->second;
                if (slot.previous && T >= slot.start + slot.transition.duration) {
                    dirty = true;
                    const Handle old = slot.previous->object;
                    slot.previous.reset();
                    slot.transitionId.clear();
                    ReleaseIfUnused(old, graveyard);
                }
                if (!slot.current && !slot.previous) {
                    it = layer.slots.erase(it);
                } else {
                    ++it;
                }
            }
            if (layer.compositionDuration > 0 &&
                T >= layer.compositionStart + layer.compositionDuration) {
                layer.previousRecords.clear();
                layer.compositionDuration = 0;
                dirty = true;
            }
        }
    }

    bool OnAnyLayer(Handle object) const {
        for (const auto& [index, layer] : layers) {
            for (const auto& [i, slot] : layer.slots) {
                if ((slot.current && slot.current->object == object) ||
                    (slot.previous && slot.previous->object == object)) {
                    return true;
                }
            }
        }
        return false;
    }

    void ReleaseIfUnused(Handle object, std::vector<std::shared_ptr<ExternalHolder>>& graveyard) {
        auto it = objects.find(object);
        if (it == objects.end() || !it->second.releaseRequested || OnAnyLayer(object)) {
            return;
        }
        if (it->second.external) {
            graveyard.push_back(std::move(it->second.external));
        }
        if (it->second.player) {
            deferredPlayers.push_back(std::move(it->second.player));
        }
        // Element layers belong to their slide and go with it.
        for (const Handle child : it->second.children) {
            objects.erase(child);
        }
        objects.erase(it);
    }

    // The slide's own picture with its visible element layers over it. Under the scene lock.
    void Recompose(Handle slide) {
        auto it = objects.find(slide);
        if (it == objects.end()) {
            return;
        }
        ObjectData& data = it->second;
        auto out = data.own ? std::make_shared<Surface>(*data.own)
                            : std::make_shared<Surface>(data.width, data.height);
        for (const Handle child : data.children) {
            auto found = objects.find(child);
            if (found == objects.end() || found->second.hidden || !found->second.surface) {
                continue;
            }
            const ObjectData& layer = found->second;
            const float opacity = std::clamp(layer.layerOpacity, 0.0f, 1.0f);
            pixels::DrawOver(*out, *layer.surface,
                             pixels::Placement{layer.layerRect[0], layer.layerRect[1],
                                               layer.layerRect[2], layer.layerRect[3]},
                             pixels::Rect{0, 0, data.width, data.height},
                             uint32_t(std::lround(opacity * 255.0f)));
        }
        data.surface = std::move(out);
        dirty = true;
    }

    std::optional<ShownDraw> DrawOf(const std::optional<Shown>& shown,
                                    std::vector<std::shared_ptr<ExternalHolder>>& externals) {
        if (!shown) {
            return std::nullopt;
        }
        auto it = objects.find(shown->object);
        if (it == objects.end()) {
            return std::nullopt;
        }
        const ObjectData* data = &it->second;
        if (data->primary != 0) {
            auto primary = objects.find(data->primary);
            if (primary != objects.end()) {
                data = &primary->second;
            }
        }
        ShownDraw draw;
        draw.surface = data->surface;
        draw.external = data->external;
        draw.player = data->player;
        // The primary's background is part of the picture a secondary repeats.
        draw.colour = data != &it->second ? data->colour : shown->colour;
        draw.scaleMode = shown->scaleMode;
        draw.alignment = shown->alignment;
        draw.width = data->width;
        draw.height = data->height;
        draw.effects = shown->effects;
        if (draw.external &&
            std::find(externals.begin(), externals.end(), draw.external) == externals.end()) {
            externals.push_back(draw.external);
        }
        return draw;
    }

    void Snapshot(double T, std::map<int32_t, LayerDraw>& draws,
                  std::vector<std::shared_ptr<ExternalHolder>>& externals) {
        animating = false;
        for (auto& [index, layer] : layers) {
            animating = animating || layer.compositionDuration > 0;
            if (index >= layerCount && !IsPreviewLayer(index)) {
                continue;
            }
            LayerDraw draw;
            double p = 1.0;
            // A screen in both the old and the new composition stays at full strength: only
            // screens that come or go fade.
            const auto sameRecord = [](const CompositionRecord& a, const CompositionRecord& b) {
                return a.rect == b.rect && a.colour == b.colour;
            };
            const auto holds = [&](const std::vector<CompositionRecord>& list,
                                   const CompositionRecord& r) {
                return std::any_of(list.begin(), list.end(),
                                   [&](const CompositionRecord& x) { return sameRecord(x, r); });
            };
            if (layer.compositionDuration > 0) {
                p = std::clamp((T - layer.compositionStart) / layer.compositionDuration, 0.0, 1.0);
                for (const auto& r : layer.previousRecords) {
                    if (!holds(layer.records, r)) {
                        draw.records.emplace_back(r, 1.0 - p);
                    }
                }
            }
            for (const auto& r : layer.records) {
                const bool kept = layer.compositionDuration > 0 && holds(layer.previousRecords, r);
                draw.records.emplace_back(r, kept ? 1.0 : p);
            }
            if (draw.records.empty() || layer.slots.empty()) {
                if (!draw.records.empty()) {
                    draws[index] = std::move(draw);  // the records' colours still show
                }
                continue;
            }
            for (auto& [i, slot] : layer.slots) {
                SlotDraw s;
                s.current = DrawOf(slot.current, externals);
                if (slot.previous) {
                    animating = true;
                    s.previous = DrawOf(slot.previous, externals);
                    s.kind = slot.transition.kind;
                    s.dx = slot.transition.dx;
                    s.dy = slot.transition.dy;
                    s.progress =
                        slot.transition.duration > 0
                            ? std::clamp((T - slot.start) / slot.transition.duration, 0.0, 1.0)
                            : 1.0;
                }
                draw.slots.push_back(std::move(s));
            }
            draws[index] = std::move(draw);
        }
    }

    std::unique_ptr<Scratch> TakeScratch() {
        std::lock_guard lock(spareMutex);
        if (scratches.empty()) {
            return std::make_unique<Scratch>();
        }
        std::unique_ptr<Scratch> scratch = std::move(scratches.back());
        scratches.pop_back();
        return scratch;
    }

    // A canvas of the output's size: the picture replaced last time when it fits. Every row is
    // filled with the background first, so it needs no clearing.
    Surface TakeFrame(const std::string& id, int32_t width, int32_t height) {
        std::lock_guard lock(spareMutex);
        auto it = spareFrames.find(id);
        if (it != spareFrames.end() && it->second.width == width && it->second.height == height) {
            Surface frame;
            frame.swap(it->second);
            spareFrames.erase(it);
            return frame;
        }
        return Surface(width, height);
    }

    void Compose(uint64_t seq, double T,
                 const std::shared_ptr<const std::map<int32_t, LayerDraw>>& draws,
                 const std::vector<ComposeTarget>& targets) {
        // A blur reads rows beyond its band, so a scene with one is composed as a single band.
        bool blur = false;
        bool dissolve = false;
        bool effect = false;
        for (const auto& [index, layer] : *draws) {
            for (const SlotDraw& slot : layer.slots) {
                for (const auto* shown : {&slot.previous, &slot.current}) {
                    if (*shown) {
                        blur = blur || (*shown)->effects.blur;
                        effect = effect || (*shown)->effects.blur || (*shown)->effects.invert;
                    }
                }
                dissolve = dissolve || (slot.previous && slot.kind == TransitionKind::Dissolve);
            }
        }
        const int32_t workers = bands.WorkerCount();
        for (const ComposeTarget& target : targets) {
            // The job owns everything its bands touch: a frame given up on after the bounded wait
            // leaves nothing its late bands could reach.
            auto job = std::make_shared<ComposeJob>();
            job->record = target.record;
            job->identify = target.identified;
            job->draws = draws;
            job->frame = TakeFrame(target.id, target.record.mode.width, target.record.mode.height);
            job->scratch = TakeScratch();
            const int32_t width = job->frame.width;
            const int32_t height = job->frame.height;
            // Sized before the bands start; each band clears only the rows it draws.
            if (dissolve) {
                EnsureSize(job->scratch->a, width, height);
                EnsureSize(job->scratch->b, width, height);
            }
            if (effect) {
                EnsureSize(job->scratch->mask, width, height);
            }
            const int32_t count =
                blur || workers == 0 ? 1 : std::clamp(height / 32, 1, (workers + 1) * 2);
            job->rowsPerBand = (height + count - 1) / count;
            const bool ended = bands.Run(
                count, [job](int32_t band) { ComposeBand(*job, band); }, composeWait);
            if (!ended) {
                EmitLog(3, "Frame of output '" + target.id + "' dropped: composing took over " +
                               std::to_string(composeWait.count()) + " ms");
                std::lock_guard lock(sceneMutex);
                dirty = true;
                continue;
            }
            Publish(target.id, seq, T, &job->frame);
            std::lock_guard lock(spareMutex);
            if (job->frame.width > 0) {
                spareFrames[target.id].swap(job->frame);
            }
            scratches.push_back(std::move(job->scratch));
        }
    }

    void RenderLoop() {
        const auto period = std::chrono::duration<double>(1.0 / fps);
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(tickMutex);
        while (!stopRender) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            tickWake.wait_until(lock, next, [&] { return stopRender; });
            if (stopRender) {
                break;
            }
            lock.unlock();
            try {
                RenderFrame(clock->Now());
            } catch (const std::exception& e) {
                EmitException(e.what());
            }
            lock.lock();
            const auto now = std::chrono::steady_clock::now();
            if (now > next + std::chrono::seconds(1)) {
                next = now;  // after a stall, do not race to catch up
            }
        }
    }

    void StopRenderThread() {
        std::thread thread;
        {
            std::lock_guard lock(tickMutex);
            stopRender = true;
            thread = std::move(renderThread);
        }
        tickWake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

    // ---- Scene changes (under sceneMutex, from the render thread's command application)

    void PlaceObject(int32_t layer, int32_t index, const Shown& shown,
                     const catalogue::ResolvedTransition& transition, const std::string& id,
                     double start) {
        Slot& slot = layers[layer].slots[index];
        std::vector<std::shared_ptr<ExternalHolder>> graveyard;
        if (slot.previous) {
            // A trigger during a transition ends it: the outgoing picture goes at once.
            const Handle old = slot.previous->object;
            slot.previous.reset();
            ReleaseIfUnused(old, graveyard);
        }
        if (slot.current && transition.kind != TransitionKind::Cut) {
            slot.previous = slot.current;
            slot.transition = transition;
            slot.start = start;
            slot.transitionId = id;
        } else {
            slot.previous.reset();
            slot.transition = {};
            slot.transitionId.clear();
        }
        const std::optional<Shown> replaced = slot.previous ? std::nullopt : slot.current;
        slot.current = shown;
        if (replaced && replaced->object != shown.object) {
            ReleaseIfUnused(replaced->object, graveyard);
        }
        Defer(std::move(graveyard));
    }

    void ClearSlot(Slot& slot, const catalogue::ResolvedTransition& transition,
                   const std::string& id, double start) {
        if (!slot.current) {
            return;
        }
        if (transition.kind != TransitionKind::Cut) {
            slot.previous = slot.current;
            slot.transition = transition;
            slot.start = start;
            slot.transitionId = id;
        } else {
            slot.previous.reset();
        }
        slot.current.reset();
    }

    // Renderers released while the scene lock is held are destroyed by the next frame, outside it.
    std::vector<std::shared_ptr<ExternalHolder>> deferred;
    void Defer(std::vector<std::shared_ptr<ExternalHolder>> graveyard) {
        for (auto& holder : graveyard) {
            deferred.push_back(std::move(holder));
        }
    }
};

// ---- Construction and life ------------------------------------------------------------------

SoftwareEngine::SoftwareEngine(const ssRenderCreateOptions& options)
    : elements_(std::make_unique<ElementContent>()), impl_(new Impl) {
    impl_->beforeFrame = [this](double time) {
        ComposeExternalLayers(time);  // first: scrolling segments drawn outside feed the strip
        ComposeElementContent(time);
    };
    const auto values = ParseOptions(options.options);
    auto it = values.find("clock");
    impl_->manual = it != values.end() && it->second == "manual";
    it = values.find("fps");
    if (it != values.end()) {
        const double fps = std::atof(it->second.c_str());
        if (fps >= 1.0 && fps <= 240.0) {
            impl_->fps = fps;
        } else {
            EmitLog(3, "Ignoring frame rate '" + it->second + "'");
        }
    }
    if (impl_->manual) {
        auto clock = std::make_unique<ManualClock>();
        impl_->manualClock = clock.get();
        impl_->clock = std::move(clock);
    } else {
        impl_->clock = std::make_unique<SteadyClock>();
    }
    it = values.find("workers");
    if (it != values.end()) {
        char* end = nullptr;
        const long workers = std::strtol(it->second.c_str(), &end, 10);
        if (!it->second.empty() && *end == '\0' && workers >= 0 && workers <= 16) {
            impl_->workerCount = static_cast<int32_t>(workers);
        } else {
            EmitLog(3, "Ignoring worker count '" + it->second + "'");
        }
    }
    it = values.find("displays");
    if (it != values.end()) {
        std::stringstream stream(it->second);
        std::string item;
        while (std::getline(stream, item, ',')) {
            VirtualDisplay display;
            if (ParseDisplay(item, &display)) {
                impl_->displays.push_back(display);
            } else {
                EmitLog(3, "Ignoring display '" + item + "'");
            }
        }
    } else {
        impl_->displays.push_back({"VIRTUAL-1", 1920, 1080, 60.0});
    }
    it = values.find("inputs");
    StartAudio(it != values.end() ? it->second : std::string());
    impl_->audioStep = [this](double time, const auto& media) { AudioStep(time, media); };
    impl_->mediaPrerolled = [this](Handle handle, const std::string& path) {
        MediaPrerolled(handle, path);
    };
    impl_->mediaTriggered = [this](Handle handle, int32_t layer, const _triggerProps& props) {
        MediaTriggered(handle, layer, props);
    };
    impl_->mediaReleased = [this](Handle handle) { MediaReleased(handle); };
    impl_->externalCreated = [this](Handle handle, IExternalRenderer& renderer) {
        ExternalCreated(handle, renderer);
    };
}

std::unique_ptr<SoftwareEngine> SoftwareEngine::CreateManual(double fps) {
    ssRenderCreateOptions options;
    options.options = "clock=manual;fps=" + std::to_string(fps);
    return std::make_unique<SoftwareEngine>(options);
}

SoftwareEngine::~SoftwareEngine() {
    Shutdown();
    std::vector<std::shared_ptr<ExternalHolder>> graveyard;
    std::vector<std::shared_ptr<MediaPlayer>> players;
    {
        std::lock_guard lock(impl_->sceneMutex);
        for (auto& [handle, object] : impl_->objects) {
            if (object.external) {
                graveyard.push_back(std::move(object.external));
            }
            if (object.player) {
                players.push_back(std::move(object.player));
            }
        }
        for (auto& player : impl_->deferredPlayers) {
            players.push_back(std::move(player));
        }
        impl_->deferredPlayers.clear();
        impl_->objects.clear();
        impl_->layers.clear();
        for (auto& holder : impl_->deferred) {
            graveyard.push_back(std::move(holder));
        }
        impl_->deferred.clear();
    }
    graveyard.clear();
}

int32_t SoftwareEngine::Initialize() {
    if (impl_->ConsumeFailure(Operation::Initialize)) {
        EmitLog(3, "Render engine failed to initialise");
        return -1;
    }
    if (impl_->running.load()) {
        return 0;
    }
    impl_->StartCallbackThread();
    impl_->bands.Start(impl_->workerCount);
    if (!impl_->manual) {
        std::lock_guard lock(impl_->tickMutex);
        impl_->stopRender = false;
        impl_->renderThread = std::thread([this] { impl_->RenderLoop(); });
    }
    impl_->running = true;
    impl_->ready = true;
    return 0;
}

void SoftwareEngine::Shutdown() {
    impl_->StopRenderThread();
    impl_->recorders.Clear();
    impl_->bands.Stop();
    impl_->StopCallbackThread();
    impl_->running = false;
    impl_->ready = false;
}

void SoftwareEngine::SetCacheSize(int32_t megabytes) {
    impl_->cacheSize = megabytes;
}
bool SoftwareEngine::IsReady() {
    return impl_->ready.load();
}
bool SoftwareEngine::IsRunning() {
    return impl_->running.load();
}
bool SoftwareEngine::StartFailed() {
    return impl_->startFailed.load();
}
double SoftwareEngine::GetTime() {
    return impl_->clock->Now();
}
uint64_t SoftwareEngine::GetClockOffset() {
    return 0;  // no clock-sync listener is ever opened
}

void SoftwareEngine::BeginTriggerGroup() {
    std::lock_guard lock(impl_->commandMutex);
    ++impl_->groupDepth;
}

void SoftwareEngine::EndTriggerGroup() {
    std::lock_guard lock(impl_->commandMutex);
    if (impl_->groupDepth == 0) {
        return;
    }
    if (--impl_->groupDepth == 0) {
        for (Command& c : impl_->group) {
            impl_->queue.push_back(std::move(c));
        }
        impl_->group.clear();
    }
}

// ---- Callbacks ------------------------------------------------------------------------------

void SoftwareEngine::SetDeviceChangeCallback(DeviceChangeCallback callback, void* owner) {
    std::unique_lock lock(impl_->callbackMutex);
    impl_->deviceChange = callback;
    impl_->deviceChangeOwner = callback != nullptr ? owner : nullptr;
    if (callback == nullptr) {
        impl_->WaitForCalls(lock);
    }
}

void SoftwareEngine::AddDisplayCloseCallback(DisplayCloseCallback callback, void* owner) {
    std::lock_guard lock(impl_->callbackMutex);
    impl_->displayClose.emplace_back(callback, owner);
}
void SoftwareEngine::RemoveDisplayCloseCallback(void* owner) {
    impl_->Remove(impl_->displayClose, owner);
}
void SoftwareEngine::AddVideoInputStatusCallback(VideoInputStatusCallback callback, void* owner) {
    std::lock_guard lock(impl_->callbackMutex);
    impl_->videoStatus.emplace_back(callback, owner);
}
void SoftwareEngine::RemoveVideoInputStatusCallback(void* owner) {
    impl_->Remove(impl_->videoStatus, owner);
}
void SoftwareEngine::AddAudioInputStatusCallback(AudioInputStatusCallback callback, void* owner) {
    std::lock_guard lock(impl_->callbackMutex);
    impl_->audioStatus.emplace_back(callback, owner);
}
void SoftwareEngine::RemoveAudioInputStatusCallback(void* owner) {
    impl_->Remove(impl_->audioStatus, owner);
}

void SoftwareEngine::CloseDisplay(const std::string& renderId) {
    impl_->Post([this, renderId] {
        impl_->Deliver(&Impl::displayClose,
                       [&](DisplayCloseCallback fn, void* owner) { fn(owner, renderId); });
    });
}

void SoftwareEngine::EmitVideoInputStatus(const VideoInputStatus& status) {
    impl_->Post([this, status] {
        impl_->Deliver(&Impl::videoStatus,
                       [&](VideoInputStatusCallback fn, void* owner) { fn(owner, status); });
    });
}

void SoftwareEngine::EmitAudioInputStatus(const AudioInputStatus& status) {
    impl_->Post([this, status] {
        impl_->Deliver(&Impl::audioStatus,
                       [&](AudioInputStatusCallback fn, void* owner) { fn(owner, status); });
    });
}

void SoftwareEngine::DrainCallbacks() {
    std::unique_lock lock(impl_->callbackMutex);
    if (std::this_thread::get_id() == impl_->callbackThreadId) {
        return;
    }
    impl_->callbackIdle.wait(lock, [&] {
        return impl_->stopCallbacks || !impl_->callbackThread.joinable() ||
               (impl_->callbackQueue.empty() && !impl_->delivering);
    });
}

// ---- Outputs and composition ----------------------------------------------------------------

void SoftwareEngine::ConfigureOutputs(const std::vector<OutputRecord>& records) {
    std::lock_guard lock(impl_->sceneMutex);
    std::lock_guard frames(impl_->frameMutex);
    std::map<std::string, OutputState> next;
    for (const OutputRecord& record : records) {
        if (record.renderId.empty() || !ValidSize(record.mode.width, record.mode.height)) {
            EmitLog(3, "Output '" + record.name + "' has no render id or a bad size: skipped");
            continue;
        }
        OutputState state;
        auto old = impl_->outputs.find(record.renderId);
        if (old != impl_->outputs.end()) {
            state = std::move(old->second);
        }
        state.record = record;
        next[record.renderId] = std::move(state);
    }
    impl_->outputs = std::move(next);
    impl_->dirty = true;
}

int32_t SoftwareEngine::StartOutputs() {
    if (impl_->ConsumeFailure(Operation::StartOutputs)) {
        impl_->startFailed = true;
        return -1;
    }
    impl_->startFailed = false;
    outputsRunning_ = true;
    return 0;
}

void SoftwareEngine::StopOutputs(bool full) {
    outputsRunning_ = false;
    if (!full) {
        return;
    }
    std::lock_guard lock(impl_->sceneMutex);
    std::lock_guard frames(impl_->frameMutex);
    impl_->outputs.clear();
}

void SoftwareEngine::StopListener() {}

std::vector<DeviceDescription> SoftwareEngine::GetDeviceDescriptions() {
    std::lock_guard lock(impl_->sceneMutex);
    std::vector<DeviceDescription> out;
    for (const VirtualDisplay& d : impl_->displays) {
        DeviceDescription description;
        description.name = d.name;
        description.renderId = d.name;
        auto it = impl_->outputs.find(d.name);
        description.identified = it != impl_->outputs.end() && it->second.identified;
        out.push_back(description);
    }
    return out;
}

void SoftwareEngine::SetLayerCount(int32_t count) {
    std::lock_guard lock(impl_->sceneMutex);
    impl_->layerCount = std::clamp(count, 0, kMaxLayers);
    impl_->dirty = true;
}

void SoftwareEngine::SetLayerComposition(int32_t layer,
                                         const std::vector<CompositionRecord>& records,
                                         double transitionTime) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer))) {
        EmitLog(3, "Composition for layer " + std::to_string(layer) + " ignored");
        return;
    }
    if (impl_->ConsumeFailure(Operation::LayerComposition)) {
        EmitLog(3, "Composition for layer " + std::to_string(layer) + " failed");
        return;
    }
    const double now = GetTime();
    impl_->Enqueue("SetLayerComposition", 0.0,
                   [this, layer, records, transitionTime, now](double start) {
                       LayerState& state = impl_->layers[layer];
                       if (transitionTime > 0.0) {
                           state.previousRecords = state.records;
                           state.compositionStart = std::max(start, now);
                           state.compositionDuration = transitionTime;
                       } else {
                           state.previousRecords.clear();
                           state.compositionDuration = 0;
                       }
                       state.records = records;
                   });
}

void SoftwareEngine::ShowOutput(const std::string& renderId, bool visible) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->outputs.find(renderId);
    if (it != impl_->outputs.end()) {
        it->second.record.visible = visible;  // hidden outputs still compose
    }
}

void SoftwareEngine::SetIdentification(const std::string& renderId, bool on) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->outputs.find(renderId);
    if (it != impl_->outputs.end()) {
        it->second.identified = on;
        impl_->dirty = true;
    }
}

bool SoftwareEngine::CheckGpu(int32_t* out, int32_t, int32_t) {
    if (out != nullptr) {
        *out = 1;
    }
    return true;
}

// ---- Catalogue ------------------------------------------------------------------------------

std::vector<ssTransition> SoftwareEngine::GetTransitions() {
    return catalogue::Transitions();
}

std::vector<ssEffect> SoftwareEngine::GetEffects() {
    std::vector<ssEffect> out;
    for (const ssTransition& t : catalogue::BackgroundEffects()) {
        out.push_back(t.effect);
    }
    return out;
}

std::vector<ssTransition> SoftwareEngine::GetBackgroundEffects() {
    return catalogue::BackgroundEffects();
}

bool SoftwareEngine::GenerateTransitionImages(const ssTransition& transition, const uint8_t* from,
                                              const uint8_t* to, int32_t width, int32_t height,
                                              int32_t frames, std::vector<uint8_t>* out) {
    if (from == nullptr || to == nullptr || out == nullptr || !ValidSize(width, height) ||
        frames <= 0 || frames > 1024) {
        return false;
    }
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    if (frameBytes * size_t(frames) > (size_t(1) << 31)) {
        return false;
    }
    Surface a(width, height);
    Surface b(width, height);
    pixels::FromStraightBgra(a, from, width * 4);
    pixels::FromStraightBgra(b, to, width * 4);
    catalogue::ResolvedTransition resolved = catalogue::Resolve(&transition);
    if (resolved.kind == TransitionKind::Cut) {
        resolved.kind = TransitionKind::Dissolve;  // a picture series always shows a blend
    }
    out->assign(frameBytes * size_t(frames), 0);
    Surface frame(width, height);
    const Rect all{0, 0, width, height};
    for (int32_t i = 0; i < frames; ++i) {
        const double p = frames == 1 ? 1.0 : double(i) / double(frames - 1);
        if (resolved.kind == TransitionKind::Push) {
            frame.Clear();
            const double ox = resolved.dx * width;
            const double oy = resolved.dy * height;
            pixels::DrawOver(frame, a, {-ox * p, -oy * p, double(width), double(height)}, all, 255);
            pixels::DrawOver(frame, b, {ox * (1 - p), oy * (1 - p), double(width), double(height)},
                             all, 255);
        } else {
            pixels::Mix(frame, a, b, all, static_cast<uint32_t>(std::lround(p * 256.0)));
        }
        pixels::ToStraightBgra(frame, out->data() + frameBytes * size_t(i));
    }
    return true;
}

// ---- Objects --------------------------------------------------------------------------------

Handle SoftwareEngine::CreateSlideObject(int32_t width, int32_t height, int32_t) {
    if (!ValidSize(width, height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->sceneMutex);
    Handle handle = 0;
    impl_->NewObject(&handle, ObjectKind::Slide, width, height);
    return handle;
}

Handle SoftwareEngine::CreateSecondarySlideObject(Handle primary) {
    if (impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(primary);
    if (it == impl_->objects.end() || it->second.kind != ObjectKind::Slide) {
        return 0;
    }
    Handle handle = 0;
    impl_->NewObject(&handle, ObjectKind::Slide, it->second.width, it->second.height).primary =
        primary;
    return handle;
}

Handle SoftwareEngine::CreateImageObject(const _prerollImageProps& props) {
    if (!ValidSize(props.width, props.height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->sceneMutex);
    Handle handle = 0;
    impl_->NewObject(&handle, ObjectKind::Image, props.width, props.height);
    return handle;
}

Handle SoftwareEngine::CreateExternalObject(std::unique_ptr<IExternalRenderer> renderer,
                                            int32_t width, int32_t height) {
    if (!renderer) {
        return 0;
    }
    auto holder = std::make_shared<ExternalHolder>();
    holder->renderer = std::move(renderer);  // ours from here on, even when we refuse it
    if (!ValidSize(width, height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    Handle handle = 0;
    IExternalRenderer* made = holder->renderer.get();
    {
        std::lock_guard lock(impl_->sceneMutex);
        impl_->NewObject(&handle, ObjectKind::External, width, height).external = std::move(holder);
    }
    if (impl_->externalCreated) {
        impl_->externalCreated(handle, *made);  // nobody else knows the handle yet
    }
    return handle;
}

void SoftwareEngine::ReleaseObject(Handle handle) {
    if (impl_->mediaReleased) {
        impl_->mediaReleased(handle);  // its sound goes once it is off every layer
    }
    std::shared_ptr<ExternalHolder> graveyard;
    std::shared_ptr<MediaPlayer> player;
    {
        std::lock_guard lock(impl_->sceneMutex);
        auto it = impl_->objects.find(handle);
        if (it == impl_->objects.end()) {
            return;
        }
        if (impl_->OnAnyLayer(handle)) {
            it->second.releaseRequested = true;  // goes when its layer lets go of it
            return;
        }
        graveyard = std::move(it->second.external);
        player = std::move(it->second.player);
        // Element layers belong to their slide and go with it.
        for (const Handle child : it->second.children) {
            impl_->objects.erase(child);
        }
        impl_->objects.erase(it);
    }
    SetMediaCallbacks(handle, 0, 0, nullptr, nullptr, nullptr);
}

int32_t SoftwareEngine::LockSurface(Handle handle, int32_t x, int32_t y, int32_t width,
                                    int32_t height, bool, bool, const LockDrawFunction& draw) {
    int32_t objectWidth = 0;
    int32_t objectHeight = 0;
    bool elementLayer = false;
    std::shared_ptr<const Surface> current;
    {
        std::lock_guard lock(impl_->sceneMutex);
        auto it = impl_->objects.find(handle);
        if (it == impl_->objects.end() || it->second.kind == ObjectKind::External ||
            it->second.primary != 0) {
            return -1;
        }
        if (it->second.parent != 0) {
            elementLayer = true;
        }
        objectWidth = it->second.width;
        objectHeight = it->second.height;
        current = it->second.kind == ObjectKind::Slide && it->second.own ? it->second.own
                                                                         : it->second.surface;
    }
    if (elementLayer) {
        return LockElementLayer(handle, x, y, width, height, draw);
    }
    if (!draw || x < 0 || y < 0 || width <= 0 || height <= 0 || x > objectWidth - width ||
        y > objectHeight - height) {
        return -1;
    }
    // The caller draws into a straight BGRA area outside every engine lock; the engine keeps a
    // premultiplied copy, swapped in whole so a frame never sees half a picture.
    std::vector<uint8_t> area(size_t(width) * size_t(height) * 4, 0);
    draw(width, height, area.data());
    Surface patch(width, height);
    pixels::FromStraightBgra(patch, area.data(), width * 4);
    auto next = current ? std::make_shared<Surface>(*current)
                        : std::make_shared<Surface>(objectWidth, objectHeight);
    for (int32_t row = 0; row < height; ++row) {
        std::copy_n(patch.Row(row), size_t(width) * 4, next->Row(y + row) + size_t(x) * 4);
    }
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(handle);
    if (it == impl_->objects.end()) {
        return -1;
    }
    if (it->second.kind == ObjectKind::Slide) {
        it->second.own = std::move(next);
        impl_->Recompose(handle);
        return 0;
    }
    it->second.surface = std::move(next);
    impl_->dirty = true;
    return 0;
}

// ---- Element layers -------------------------------------------------------------------------

Handle SoftwareEngine::NewElementLayer(Handle parent, const LayerProps& props) {
    if (!ValidSize(props.pixelWidth, props.pixelHeight) ||
        impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->sceneMutex);
    auto slide = impl_->objects.find(parent);
    if (slide == impl_->objects.end() || slide->second.kind != ObjectKind::Slide ||
        slide->second.primary != 0) {
        return 0;
    }
    Handle handle = 0;
    ObjectData& layer =
        impl_->NewObject(&handle, ObjectKind::Image, props.pixelWidth, props.pixelHeight);
    layer.parent = parent;
    layer.layerRect = props.rect;
    layer.layerOpacity = props.opacity;
    layer.hidden = props.hiddenUntilBuild != 0;
    impl_->objects[parent].children.push_back(handle);
    return handle;
}

Handle SoftwareEngine::CreateLayer(Handle parent, const LayerProps& props) {
    return NewElementLayer(parent, props);
}

int32_t SoftwareEngine::LockElementLayer(Handle handle, int32_t x, int32_t y, int32_t width,
                                         int32_t height, const LockDrawFunction& draw) {
    if (!draw || !ValidSize(width, height)) {
        return -1;
    }
    std::vector<uint8_t> area(size_t(width) * size_t(height) * 4, 0);
    draw(width, height, area.data());
    auto next = std::make_shared<Surface>(width, height);
    pixels::FromStraightBgra(*next, area.data(), width * 4);
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(handle);
    if (it == impl_->objects.end()) {
        return -1;
    }
    it->second.surface = std::move(next);
    it->second.width = width;
    it->second.height = height;
    it->second.layerRect = {float(x), float(y), float(width), float(height)};
    impl_->Recompose(it->second.parent);
    return 0;
}

void SoftwareEngine::SetLayerOpacity(Handle layer, float opacity) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(layer);
    if (it == impl_->objects.end() || it->second.parent == 0) {
        return;
    }
    it->second.layerOpacity = opacity;
    impl_->Recompose(it->second.parent);
}

void SoftwareEngine::TriggerLayerBuild(Handle slide, Handle layer, bool out, double time) {
    impl_->Enqueue("LayerBuild " + std::to_string(layer) + (out ? " out" : " in"), time,
                   [this, slide, layer, out](double) {
                       auto it = impl_->objects.find(layer);
                       if (it == impl_->objects.end() || it->second.parent != slide) {
                           return;
                       }
                       it->second.hidden = out;
                       impl_->Recompose(slide);
                   });
}

void SoftwareEngine::Select(int32_t layer, int32_t object) {
    impl_->Enqueue("Select " + std::to_string(layer) + " " + std::to_string(object), 0.0,
                   [](double) {});
}

int32_t SoftwareEngine::TriggerSlide(Handle slide, int32_t layer, int32_t object,
                                     const std::array<float, 4>& colour,
                                     const ssTransition* transition, double time) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer)) || object < 0) {
        return -1;
    }
    if (impl_->ConsumeFailure(Operation::Trigger)) {
        return -1;
    }
    {
        std::lock_guard lock(impl_->sceneMutex);
        auto it = impl_->objects.find(slide);
        if (it == impl_->objects.end() || it->second.kind != ObjectKind::Slide) {
            return -1;
        }
    }
    const catalogue::ResolvedTransition resolved = catalogue::Resolve(transition);
    const std::string id = transition != nullptr ? transition->effect.renderId : std::string();
    Shown shown;
    shown.object = slide;
    shown.colour = colour;
    shown.scaleMode = 3;  // slides are stretched onto their rectangle
    impl_->Enqueue("TriggerSlide " + std::to_string(layer) + " " + std::to_string(object), time,
                   [this, layer, object, shown, resolved, id](double start) {
                       auto it = impl_->objects.find(shown.object);
                       if (it != impl_->objects.end()) {
                           it->second.colour = shown.colour;
                       }
                       impl_->PlaceObject(layer, object, shown, resolved, id, start);
                   });
    return 0;
}

int32_t SoftwareEngine::TriggerObject(Handle handle, int32_t layer, int32_t objectIndex,
                                      const _triggerProps& props, const ssTransition* transition,
                                      const std::vector<ssTransition>& effects) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer)) || objectIndex < 0) {
        return -1;
    }
    if (impl_->ConsumeFailure(Operation::Trigger)) {
        return -1;
    }
    {
        std::lock_guard lock(impl_->sceneMutex);
        if (impl_->objects.find(handle) == impl_->objects.end()) {
            return -1;
        }
    }
    const catalogue::ResolvedTransition resolved = catalogue::Resolve(transition);
    const std::string id = transition != nullptr ? transition->effect.renderId : std::string();
    Shown shown;
    shown.object = handle;
    shown.scaleMode = std::clamp(props.scaleMode, 0, 4);
    shown.alignment = std::clamp(props.alignment, 0, 8);
    shown.effects = catalogue::ResolveEffects(effects);
    const double delay = props.delay;
    const bool paused = props.triggerFlag != 0;
    const _endBehaviorProps end = props.endBehavior;
    if (impl_->mediaTriggered) {
        impl_->mediaTriggered(handle, layer, props);
    }
    impl_->Enqueue(
        "TriggerObject " + std::to_string(layer) + " " + std::to_string(objectIndex),
        props.renderTime,
        [this, layer, objectIndex, shown, resolved, id, delay, paused, end](double start) {
            auto it = impl_->objects.find(shown.object);
            if (it != impl_->objects.end() && it->second.player) {
                if (it->second.releaseRequested) {
                    return;  // its start was aborted
                }
                it->second.player->Start(start, delay, paused, end);
            }
            impl_->PlaceObject(layer, objectIndex, shown, resolved, id, start);
        });
    return 0;
}

void SoftwareEngine::Clear(int32_t layer, int32_t object, double time,
                           const ssTransition* transition) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer))) {
        return;
    }
    const catalogue::ResolvedTransition resolved = catalogue::Resolve(transition);
    const std::string id = transition != nullptr ? transition->effect.renderId : std::string();
    impl_->Enqueue("Clear " + std::to_string(layer) + " " + std::to_string(object), time,
                   [this, layer, object, resolved, id](double start) {
                       auto it = impl_->layers.find(layer);
                       if (it == impl_->layers.end()) {
                           return;
                       }
                       std::vector<Handle> dropped;
                       for (auto& [index, slot] : it->second.slots) {
                           if (object == -1 || index == object) {
                               if (slot.current && resolved.kind == TransitionKind::Cut) {
                                   dropped.push_back(slot.current->object);
                               }
                               if (slot.previous && resolved.kind == TransitionKind::Cut) {
                                   dropped.push_back(slot.previous->object);
                               }
                               impl_->ClearSlot(slot, resolved, id, start);
                           }
                       }
                       std::erase_if(it->second.slots, [](const auto& entry) {
                           return !entry.second.current && !entry.second.previous;
                       });
                       std::vector<std::shared_ptr<ExternalHolder>> graveyard;
                       for (Handle h : dropped) {
                           impl_->ReleaseIfUnused(h, graveyard);
                       }
                       impl_->Defer(std::move(graveyard));
                   });
}

Handle SoftwareEngine::PrerollVideo(const _prerollVideoProps& props, bool* hasAudio) {
    if (hasAudio != nullptr) {
        *hasAudio = false;
    }
    // Paths come from documents: bounded in length and size, read as plain files only.
    if (props.path.empty() || props.path.size() >= kMaxMediaPath) {
        EmitLog(3, "Media path refused");
        return 0;
    }
    if (!LooksLikeStill(props.path)) {
        return impl_->PrerollMedia(props, hasAudio);  // moving media, read by FFmpeg
    }
    std::vector<uint8_t> bytes;
    if (!kxgfx::ReadFileFully(props.path, &bytes, kMaxStillBytes)) {
        EmitLog(3, "Cannot read media file '" + props.path + "'");
        return 0;
    }
    kxgfx::codec::Header header;
    if (!kxgfx::codec::ReadHeader(bytes.data(), bytes.size(), &header)) {
        return impl_->PrerollMedia(props, hasAudio);  // a damaged still: FFmpeg may still read it
    }
    if (!ValidSize(header.width, header.height)) {
        EmitLog(3, "Picture '" + props.path + "' is too large");
        return 0;
    }
    std::vector<uint8_t> stored(size_t(header.width) * size_t(header.height) * 4);
    if (!kxgfx::codec::DecodeBgra(bytes.data(), bytes.size(), header, stored.data(),
                                  size_t(header.width) * 4)) {
        EmitLog(3, "Cannot decode picture '" + props.path + "'");
        return 0;
    }
    int32_t width = header.width;
    int32_t height = header.height;
    if (header.orientation != 1) {
        std::vector<uint8_t> turned(stored.size());
        kxgfx::codec::ApplyOrientation(stored.data(), width, height, header.orientation,
                                       turned.data());
        stored.swap(turned);
        if (kxgfx::codec::OrientationSwapsSides(header.orientation)) {
            std::swap(width, height);
        }
    }
    if (!ValidSize(width, height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    auto surface = std::make_shared<Surface>(width, height);
    pixels::FromStraightBgra(*surface, stored.data(), width * 4);
    std::lock_guard lock(impl_->sceneMutex);
    Handle handle = 0;
    impl_->NewObject(&handle, ObjectKind::Image, width, height).surface = std::move(surface);
    return handle;
}

Handle SoftwareEngine::PrerollAudio(const _prerollAudioProps& props) {
    if (props.path.empty() || props.path.size() >= kMaxMediaPath) {
        EmitLog(3, "Media path refused");
        return 0;
    }
    _prerollVideoProps video;
    static_cast<_prerollAudioProps&>(video) = props;
    return impl_->PrerollMedia(video, nullptr);
}

double SoftwareEngine::GetMediaDuration(Handle media) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    const double length = player ? player->Length() : 0.0;
    return std::isfinite(length) ? length : 0.0;
}

void SoftwareEngine::SetInitialMix(Handle, double) {
    // A media with a transition comes in through that transition's mix; nothing else to keep.
}

void SoftwareEngine::UpdateMediaEffects(Handle media, const std::vector<ssTransition>& effects,
                                        double time) {
    const catalogue::ResolvedEffect resolved = catalogue::ResolveEffects(effects);
    impl_->Enqueue("UpdateMediaEffects " + std::to_string(media), time,
                   [this, media, resolved](double) {
                       for (auto& [index, layer] : impl_->layers) {
                           for (auto& [i, slot] : layer.slots) {
                               if (slot.current && slot.current->object == media) {
                                   slot.current->effects = resolved;
                                   impl_->dirty = true;
                               }
                           }
                       }
                   });
}

bool SoftwareEngine::IsDelayedStartReady(Handle media, int32_t toleranceMs) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    return player && player->IsDelayedStartReady(toleranceMs);
}

bool SoftwareEngine::AbortDelayedStart(Handle media) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    if (!player || !player->AbortDelayedStart()) {
        return false;
    }
    std::lock_guard lock(impl_->sceneMutex);
    for (auto& [index, layer] : impl_->layers) {
        std::erase_if(layer.slots, [&](const auto& entry) {
            return entry.second.current && entry.second.current->object == media;
        });
    }
    impl_->dirty = true;
    return true;
}

void SoftwareEngine::SetMediaAudioMode(Handle, int32_t) {
    // Sound is not mixed yet: the mode has nothing to act on.
}

void SoftwareEngine::SetMediaCallbacks(Handle media, int32_t layer, int32_t object,
                                       MediaProgressCallback progress,
                                       MediaCompletionCallback completion, void* context) {
    std::unique_lock lock(impl_->callbackMutex);
    if (progress == nullptr && completion == nullptr) {
        if (impl_->mediaCallbacks.erase(media) != 0) {
            impl_->WaitForCalls(lock);
        }
        return;
    }
    impl_->mediaCallbacks[media] = {layer, object, progress, completion, context};
}

void SoftwareEngine::Transport(int32_t layer, int32_t object, const TransportCommand& command) {
    impl_->Enqueue("Transport " + std::to_string(layer) + " " + std::to_string(object), 0.0,
                   [this, layer, object, command](double start) {
                       auto it = impl_->layers.find(layer);
                       if (it == impl_->layers.end()) {
                           return;
                       }
                       for (auto& [index, slot] : it->second.slots) {
                           if (!slot.current || (object != -1 && index != object)) {
                               continue;
                           }
                           if (command.op == TransportOp::Scale) {
                               slot.current->scaleMode =
                                   std::clamp(static_cast<int32_t>(command.value), 0, 4);
                               slot.current->alignment =
                                   std::clamp(static_cast<int32_t>(command.second), 0, 8);
                               impl_->dirty = true;
                               continue;
                           }
                           auto data = impl_->objects.find(slot.current->object);
                           if (data != impl_->objects.end() && data->second.player) {
                               data->second.player->Apply(command, start);
                           }
                       }
                   });
}

bool SoftwareEngine::GetMediaInfo(const std::string& path, MediaInfo* out) {
    std::string error;
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(path, &error);
    if (!decoder) {
        EmitLog(3, "Cannot read media: " + error);
        return false;
    }
    if (out != nullptr) {
        *out = decoder->Info();
    }
    return true;
}

int32_t SoftwareEngine::MediaDroppedFrames(Handle media) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    return player ? player->DroppedFrames() : -1;
}

Handle SoftwareEngine::PrerollLiveVideo(const _prerollLiveVideoProps& props) {
    // No capture devices exist; synthetic inputs do, also by their place in the input list.
    return PrerollSyntheticInput(ResolveVideoInput(props));
}

// ---- Hooks ----------------------------------------------------------------------------------

bool SoftwareEngine::IsManualClock() const {
    return impl_->manual;
}
double SoftwareEngine::FramesPerSecond() const {
    return impl_->fps;
}
int32_t SoftwareEngine::CacheSize() const {
    return impl_->cacheSize.load();
}

void SoftwareEngine::SetTime(double time) {
    if (impl_->manualClock != nullptr) {
        impl_->manualClock->Set(time);
    }
}

void SoftwareEngine::RenderFrames(int32_t count) {
    if (impl_->manualClock == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const double t = impl_->manualClock->Now() + 1.0 / impl_->fps;
        impl_->manualClock->Set(t);
        impl_->RenderFrame(t);
        std::vector<std::shared_ptr<ExternalHolder>> deferred;
        {
            std::lock_guard lock(impl_->sceneMutex);
            deferred.swap(impl_->deferred);
        }
    }
}

void SoftwareEngine::RenderUntil(double time) {
    if (impl_->manualClock == nullptr) {
        return;
    }
    const double step = 1.0 / impl_->fps;
    while (impl_->manualClock->Now() + step < time - 1e-9) {
        RenderFrames(1);
    }
    impl_->manualClock->Set(time);
    impl_->RenderFrame(time);
    std::vector<std::shared_ptr<ExternalHolder>> deferred;
    {
        std::lock_guard lock(impl_->sceneMutex);
        deferred.swap(impl_->deferred);
    }
}

std::vector<SoftwareEngine::ObjectDescription> SoftwareEngine::DescribeLayer(int32_t layer) {
    std::lock_guard lock(impl_->sceneMutex);
    std::vector<ObjectDescription> out;
    auto it = impl_->layers.find(layer);
    if (it == impl_->layers.end()) {
        return out;
    }
    const double T = impl_->lastFrameTime;
    for (const auto& [index, slot] : it->second.slots) {
        const std::optional<Shown>& shown = slot.current ? slot.current : slot.previous;
        if (!shown) {
            continue;
        }
        ObjectDescription d;
        d.index = index;
        d.handle = shown->object;
        auto object = impl_->objects.find(shown->object);
        if (object != impl_->objects.end()) {
            d.kind = KindName(object->second.kind);
            d.width = object->second.width;
            d.height = object->second.height;
        }
        d.clearing = !slot.current;
        if (slot.previous && slot.transition.duration > 0) {
            d.mix = std::clamp((T - slot.start) / slot.transition.duration, 0.0, 1.0);
            d.transition = slot.transitionId;
        }
        out.push_back(d);
    }
    return out;
}

SoftwareEngine::OutputDescription SoftwareEngine::DescribeOutput(const std::string& renderId) {
    std::lock_guard lock(impl_->sceneMutex);
    std::lock_guard frames(impl_->frameMutex);
    OutputDescription d;
    auto it = impl_->outputs.find(renderId);
    if (it == impl_->outputs.end()) {
        return d;
    }
    d.exists = true;
    d.name = it->second.record.name;
    d.width = it->second.record.mode.width;
    d.height = it->second.record.mode.height;
    d.visible = it->second.record.visible;
    d.identified = it->second.identified;
    d.frameCounter = it->second.counter;
    d.frameTime = it->second.time;
    return d;
}

std::vector<std::string> SoftwareEngine::OutputIds(bool audienceOnly) {
    std::lock_guard lock(impl_->sceneMutex);
    std::vector<std::string> out;
    for (const auto& [id, output] : impl_->outputs) {
        if (!audienceOnly || output.record.screenKind == 1) {
            out.push_back(id);
        }
    }
    return out;
}

uint64_t SoftwareEngine::FrameHash(const std::string& renderId) {
    std::lock_guard frames(impl_->frameMutex);
    auto it = impl_->outputs.find(renderId);
    return it == impl_->outputs.end() ? 0 : pixels::Hash(it->second.frame);
}

std::array<uint8_t, 4> SoftwareEngine::SamplePixel(const std::string& renderId, int32_t x,
                                                   int32_t y) {
    std::lock_guard frames(impl_->frameMutex);
    auto it = impl_->outputs.find(renderId);
    if (it == impl_->outputs.end()) {
        return {0, 0, 0, 0};
    }
    const Surface& frame = it->second.frame;
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
        return {0, 0, 0, 0};
    }
    return pixels::Unpremultiply(frame.Row(y) + size_t(x) * 4);
}

std::vector<uint8_t> SoftwareEngine::FramePixels(const std::string& renderId, int32_t* width,
                                                 int32_t* height) {
    std::lock_guard frames(impl_->frameMutex);
    std::vector<uint8_t> out;
    auto it = impl_->outputs.find(renderId);
    if (it == impl_->outputs.end()) {
        return out;
    }
    const Surface& frame = it->second.frame;
    out.resize(frame.data.size());
    for (size_t i = 0; i + 3 < frame.data.size(); i += 4) {
        const auto s = pixels::Unpremultiply(frame.data.data() + i);
        std::copy(s.begin(), s.end(), out.begin() + ptrdiff_t(i));
    }
    if (width != nullptr) {
        *width = frame.width;
    }
    if (height != nullptr) {
        *height = frame.height;
    }
    return out;
}

bool SoftwareEngine::SnapshotPng(const std::string& renderId, const std::string& path) {
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> rgba = FramePixels(renderId, &width, &height);
    if (rgba.empty() || width <= 0 || height <= 0) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        rows[size_t(y)] = const_cast<png_bytep>(rgba.data() + size_t(y) * size_t(width) * 4);
    }
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 3);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

std::vector<SoftwareEngine::CommandRecord> SoftwareEngine::CommandLog() {
    std::lock_guard lock(impl_->commandMutex);
    return impl_->log;
}

int32_t SoftwareEngine::LateCommands() {
    std::lock_guard lock(impl_->commandMutex);
    return impl_->lateCount;
}

void SoftwareEngine::AddVirtualDisplay(const std::string& name, int32_t width, int32_t height,
                                       double rate) {
    DeviceDescription description;
    {
        std::lock_guard lock(impl_->sceneMutex);
        if (!ValidSize(width, height)) {
            return;
        }
        for (const VirtualDisplay& d : impl_->displays) {
            if (d.name == name) {
                return;
            }
        }
        impl_->displays.push_back({name, width, height, rate});
        description.name = name;
        description.renderId = name;
    }
    impl_->PostDeviceChange(description, 0x10);
}

void SoftwareEngine::RemoveVirtualDisplay(const std::string& name) {
    DeviceDescription description;
    {
        std::lock_guard lock(impl_->sceneMutex);
        const size_t before = impl_->displays.size();
        std::erase_if(impl_->displays, [&](const VirtualDisplay& d) { return d.name == name; });
        if (impl_->displays.size() == before) {
            return;
        }
        description.name = name;
        description.renderId = name;
        description.available = false;
    }
    impl_->PostDeviceChange(description, 0x20);
}

void SoftwareEngine::InjectFailure(Operation operation, int32_t count) {
    std::lock_guard lock(impl_->sceneMutex);
    impl_->failures[operation] = std::max(0, count);
}

// ---- Element layers whose picture moves: scene side (the rest: SoftwareEngineElements.cpp) ----

int32_t SoftwareEngine::ElementLayerState(Handle layer) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(layer);
    if (it == impl_->objects.end() || it->second.parent == 0) {
        return 0;
    }
    const Handle slide = it->second.parent;
    if (impl_->OnAnyLayer(slide)) {
        return 2;
    }
    for (const auto& [handle, object] : impl_->objects) {
        if (object.primary == slide && impl_->OnAnyLayer(handle)) {
            return 2;
        }
    }
    return 1;
}

bool SoftwareEngine::SetElementLayerPicture(Handle layer,
                                            std::shared_ptr<const pixels::Surface> picture) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(layer);
    if (it == impl_->objects.end() || it->second.parent == 0) {
        return false;
    }
    it->second.surface = std::move(picture);
    impl_->Recompose(it->second.parent);
    return true;
}

bool SoftwareEngine::CopyScreenPicture(const std::string& uuid, const std::string& name,
                                       uint64_t* seq, pixels::Surface* out) {
    auto same = [](const std::string& a, const std::string& b) {
        return !a.empty() && a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    std::lock_guard lock(impl_->frameMutex);
    const OutputState* found = nullptr;
    for (const auto& [id, output] : impl_->outputs) {
        if (same(output.record.screenUuid, uuid)) {
            found = &output;
            break;
        }
    }
    for (auto it = impl_->outputs.begin(); found == nullptr && it != impl_->outputs.end(); ++it) {
        if (same(it->second.record.name, name)) {
            found = &it->second;
        }
    }
    if (found == nullptr || found->frame.width <= 0 || found->pictureSeq == *seq) {
        return false;
    }
    *seq = found->pictureSeq;
    *out = found->frame;
    return true;
}

bool SoftwareEngine::IsMediaReady(Handle media) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(media);
    return it != impl_->objects.end() &&
           ((it->second.kind == ObjectKind::Media && it->second.player) ||
            (it->second.kind == ObjectKind::Image && it->second.surface && it->second.parent == 0));
}

bool SoftwareEngine::TakeObjectContent(Handle object, std::shared_ptr<const pixels::Surface>* still,
                                       std::shared_ptr<MediaPlayer>* player) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(object);
    if (it == impl_->objects.end() || impl_->OnAnyLayer(object)) {
        return false;
    }
    *still = std::move(it->second.surface);
    *player = std::move(it->second.player);
    impl_->objects.erase(it);
    return true;
}

bool SoftwareEngine::PeekObjectContent(Handle object, std::shared_ptr<const pixels::Surface>* still,
                                       std::shared_ptr<MediaPlayer>* player) {
    std::lock_guard lock(impl_->sceneMutex);
    auto it = impl_->objects.find(object);
    if (it == impl_->objects.end()) {
        return false;
    }
    *still = it->second.surface;
    *player = it->second.player;
    return true;
}

// ---- Recording

int32_t SoftwareEngine::StartRecording(const EngineScreenInfo& screen,
                                       const ssEncoderSettings& settings, void* owner,
                                       RecordingStatusCallback callback) {
    std::string renderId;
    {
        std::lock_guard lock(impl_->sceneMutex);
        for (const auto& [id, output] : impl_->outputs) {
            if (!screen.uuid.empty() && output.record.screenUuid.size() == screen.uuid.size() &&
                std::equal(output.record.screenUuid.begin(), output.record.screenUuid.end(),
                           screen.uuid.begin(), [](char a, char b) {
                               return std::tolower(static_cast<unsigned char>(a)) ==
                                      std::tolower(static_cast<unsigned char>(b));
                           })) {
                renderId = id;
                break;
            }
        }
    }
    if (renderId.empty()) {
        EmitLog(3, "Recording refused: the screen has no output");
        return -1;
    }
    return impl_->recorders.Start(renderId, settings, owner, callback, impl_->manual);
}

int32_t SoftwareEngine::BeginRecording(int32_t id) {
    return impl_->recorders.Begin(id);
}

int32_t SoftwareEngine::StopRecording(int32_t id) {
    return impl_->recorders.Stop(id);
}

int32_t SoftwareEngine::StopLocalRecording(int32_t id) {
    return impl_->recorders.StopLocal(id);
}

void SoftwareEngine::ReleaseRecording(int32_t id) {
    impl_->recorders.Release(id);
}

bool SoftwareEngine::ValidateEncoderSettings(const ssEncoderSettings& settings) {
    return CheckEncoderSettings(settings).empty();
}

std::vector<int32_t> SoftwareEngine::GetAvailableCodecs() {
    return AvailableEncoderCodecs();
}

// ---- Workspace outputs

bool SoftwareEngine::OutputsRunning() {
    return outputsRunning_.load() && impl_->running.load();
}

// ---- Outputs of one screen (render views, SoftwareViews.cpp)

std::vector<std::string> SoftwareEngine::OutputIdsOfScreen(const std::string& screenUuid) {
    std::lock_guard lock(impl_->sceneMutex);
    std::vector<std::string> out;
    for (const auto& [id, output] : impl_->outputs) {
        if (output.record.screenUuid == screenUuid) {
            out.push_back(id);
        }
    }
    return out;
}

}  // namespace reroz
