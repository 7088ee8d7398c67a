// The software engine's life, clock and frames; its calls live by duty in SoftwareEngine*.cpp
// (scene, outputs, media, callbacks, catalogue, recording, audio, inputs, element layers, views).

#include "platform/reroz/SoftwareEngine.h"

#include "common/BlockPool.h"
#include "common/TestHook.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "platform/reroz/ElementContent.h"
#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/SoftwareEngineImpl.h"
#include "platform/reroz/ThreadPriority.h"

namespace reroz {
namespace {

zel::TestHook<> g_renderEndHook;

// The steady clock moved by a fixed amount (the "clockskew" option).
class SkewedSteadyClock final : public zel::IClock {
public:
    explicit SkewedSteadyClock(int64_t skewNs) : skewNs_(skewNs) {}
    int64_t NowNs() const override { return zel::SteadyClock::Shared()->NowNs() + skewNs_; }
    bool AdvancesOnItsOwn() const override { return true; }
    std::shared_ptr<void> Listen(std::function<void()>) override { return nullptr; }

private:
    int64_t skewNs_;
};

void RunRenderEndHook() {
    g_renderEndHook.Run();
}

}  // namespace

SoftwareEngine::Impl::Impl(EngineOptions parsed)
    : options(std::move(parsed)), manual(options.manual), fps(options.fps) {
    if (manual) {
        auto manualOne = std::make_shared<zel::ManualClock>(zel::SecondsToNs(kManualStart));
        manualClock = manualOne.get();
        clock = std::move(manualOne);
    } else if (options.clockSkew != 0.0) {
        clock = std::make_shared<SkewedSteadyClock>(zel::SecondsToNs(options.clockSkew));
    } else {
        clock = zel::SteadyClock::Shared();
    }
    scene.displays = options.displays;
    // Our outputs show a frame one frame period after it was asked for.
    clockSync =
        std::make_unique<ClockSyncListener>([source = clock] { return source->NowNs(); },
                                            static_cast<uint64_t>(zel::SecondsToNs(1.0 / fps)));
}

bool SoftwareEngine::Impl::ConsumeFailure(Operation op) {
    std::lock_guard lock(failureMutex);
    auto it = failures.find(op);
    if (it == failures.end() || it->second <= 0) {
        return false;
    }
    --it->second;
    return true;
}

// ---- Construction and life ------------------------------------------------------------------

SoftwareEngine::SoftwareEngine(const ssRenderCreateOptions& options)
    : elements_(std::make_unique<ElementContent>()),
      impl_(new Impl(EngineOptions::Parse(options.options))) {
    impl_->beforeFrame = [this](double time) {
        ComposeExternalLayers(time);  // first: scrolling segments drawn outside feed the strip
        ComposeElementContent(time);
    };
    impl_->afterFrame = [this] { ViewsAfterFrame(); };
    StartAudio(impl_->options.inputs);
    impl_->audioStep = [this](double time, const auto& media) {
        // The media of shown slides sound with those of the engine's layers; the list keeps
        // its room from frame to frame.
        thread_local std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>> all;
        bool slides = false;
        {
            std::lock_guard lock(elements_->mutex);
            slides = !elements_->sounding.empty();
            if (slides) {
                all.assign(media.begin(), media.end());
                all.insert(all.end(), elements_->sounding.begin(), elements_->sounding.end());
            }
        }
        if (!slides) {
            AudioStep(time, media);
            return;
        }
        AudioStep(time, all);
        all.clear();
    };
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
    Graveyard graveyard;
    std::vector<std::shared_ptr<MediaPlayer>> players;
    {
        Scene& scene = impl_->scene;
        std::lock_guard lock(scene.mutex);
        for (auto& [handle, object] : scene.objects) {
            if (object.external) {
                graveyard.push_back(std::move(object.external));
            }
            if (object.player) {
                players.push_back(std::move(object.player));
            }
        }
        for (auto& player : scene.deferredPlayers) {
            players.push_back(std::move(player));
        }
        scene.deferredPlayers.clear();
        scene.objects.clear();
        scene.layers.clear();
        for (auto& holder : scene.deferred) {
            graveyard.push_back(std::move(holder));
        }
        scene.deferred.clear();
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
    impl_->callbacks.Start();
    // Only the steady clock's frames have a deadline; on the manual clock the caller's thread
    // draws and the workers keep the process's priority.
    impl_->bands.Start(impl_->options.workers, impl_->manual ? 0 : kFrameThreadNice);
    if (!impl_->manual) {
        // A frame is stamped with the tick it was due at, not the moment its thread woke: frame
        // times stay one period apart however late a wake-up comes, and so do the steps of
        // every transition and animation.
        impl_->ticker.Start(
            impl_->fps,
            [this](std::chrono::steady_clock::time_point due) {
                const auto late = std::max(std::chrono::steady_clock::duration::zero(),
                                           std::chrono::steady_clock::now() - due);
                impl_->RenderFrame(
                    impl_->Now() - std::chrono::duration<double>(late).count(),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch())
                        .count());
            },
            &RunRenderEndHook, kFrameThreadNice,
            [] {
                EmitLog(1,
                        "Frame threads keep the normal priority: the system refused a higher "
                        "one, so other busy programs can delay frames");
            });
    }
    impl_->running = true;
    impl_->ready = true;
    return 0;
}

void SoftwareEngine::SetRenderThreadEndHookForTesting(std::function<void()> hook) {
    g_renderEndHook.Set(std::move(hook));
}

void SoftwareEngine::Shutdown() {
    impl_->clockSync->Stop();
    impl_->ticker.Stop();
    StopViews();
    impl_->recorders.Clear();
    impl_->bands.Stop();
    impl_->callbacks.Stop();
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
    return impl_->Now();
}
uint64_t SoftwareEngine::GetClockOffset() {
    return impl_->clockSync->Offset();
}

void SoftwareEngine::SetClockSyncMachines(const std::vector<ClockSyncPeer>& members,
                                          const std::string& secret) {
    impl_->clockSync->SetMembers(members, secret);
}

int32_t SoftwareEngine::StartClockSyncListener(uint16_t port,
                                               std::function<void(uint64_t)> receiver) {
    if (impl_->clockSync->Start(port, std::move(receiver)) != 0) {
        EmitLog(3, "Clock sync listener could not open port " + std::to_string(port));
        return -1;
    }
    return 0;
}

void SoftwareEngine::StopClockSyncListener() {
    impl_->clockSync->Stop();
}

uint64_t SoftwareEngine::ClockSyncRounds() {
    return impl_->clockSync->Rounds();
}

bool SoftwareEngine::CheckGpu(int32_t* out, int32_t, int32_t) {
    if (out != nullptr) {
        *out = 1;
    }
    return true;
}

void SoftwareEngine::BeginTriggerGroup() {
    impl_->commands.BeginGroup();
}

void SoftwareEngine::EndTriggerGroup() {
    impl_->commands.EndGroup();
}

bool SoftwareEngine::OutputsRunning() {
    return outputsRunning_.load() && impl_->running.load();
}

ssKXRender::BandRunner SoftwareEngine::GetBandRunner() {
    return impl_->bands.Runner(std::chrono::seconds(2));
}

// ---- Frames ---------------------------------------------------------------------------------

void SoftwareEngine::Impl::RenderFrame(double T, int64_t dueNs) {
    FrameTiming timing;
    timing.startNs = SteadyNsForTimings();
    timing.dueNs = dueNs;
    const int64_t cpuAtStart = zel::ThreadCpuNs();
    if (beforeFrame) {
        beforeFrame(T);
    }
    // Under the render lock only the scene moves on and a snapshot of what to draw is taken;
    // external renderers and composing run after it is released.
    Graveyard graveyard;
    Graveyard externals;
    std::unique_ptr<FrameLists> lists;
    bool compose = true;
    uint64_t seq = 0;
    {
        std::lock_guard renderLock(renderMutex);
        lists = std::move(keptLists);
        if (!lists) {
            lists = std::make_unique<FrameLists>();
        }
        if (!lists->draws) {
            lists->draws = std::make_shared<LayerDraws>();
        }
        // Two threads may render at once (tests on the manual clock): the scene's time never
        // runs backwards.
        T = std::max(T, lastRenderTime);
        lastRenderTime = T;
        std::vector<Command> due = commands.TakeDue(T);
        for (const Command& c : due) {
            ++timing.commands;
            timing.late += c.late ? 1 : 0;
            if (c.time != 0.0 && (timing.stamp == 0.0 || c.time < timing.stamp)) {
                timing.stamp = c.time;
            }
            timing.queuedNs = std::max(timing.queuedNs, c.queuedNs);
        }
        {
            std::lock_guard lock(scene.mutex);
            for (Command& c : due) {
                c.apply(c.StartAt(T));
            }
            scene.Advance(T, graveyard);
            scene.Snapshot(T, *lists->draws, externals);
            lists->media.clear();
            scene.CollectMedia(lists->media);
            compose = scene.dirty || !due.empty() || scene.animating || !externals.empty();
            scene.dirty = false;
            // Filled in place: the kept targets' texts and lists keep their room.
            lists->targets.resize(scene.outputs.size());
            auto target = lists->targets.begin();
            for (const auto& [id, output] : scene.outputs) {
                target->id = id;
                target->record = output.record;
                target->identified = output.identified;
                ++target;
            }
        }
        seq = ++frameNumber;
    }
    timing.seq = seq;
    timing.time = T;
    // Kept before the pictures are published, so that whoever sees a picture finds its frame;
    // the moment of publishing follows.
    timings.Record(timing);
    std::vector<ComposeTarget>& targets = lists->targets;
    std::vector<PresentedMedia>& media = lists->media;
    for (auto& holder : externals) {
        holder->Render(T);
    }
    compose = PresentMedia(T, media) || compose;
    if (audioStep) {
        auto& playing = lists->playing;
        playing.clear();
        for (const PresentedMedia& entry : media) {
            playing.emplace_back(entry.handle, entry.player);
        }
        audioStep(T, playing);
        playing.clear();
    }
    if (compose) {
        FilterShownPictures(*lists->draws);
        if (!composer.Compose(seq, T, lists->draws, targets, frames)) {
            std::lock_guard lock(scene.mutex);
            scene.dirty = true;
        }
    } else {
        for (const ComposeTarget& target : targets) {
            frames.Publish(target.id, seq, T, nullptr);
        }
    }
    timings.Published(seq, SteadyNsForTimings(), zel::ThreadCpuNs() - cpuAtStart);
    // Releasing the last share of an external renderer here runs its release outside every
    // engine lock. The draws keep their room for the next frame unless a frame given up on
    // still composes from them.
    if (lists->draws.use_count() == 1) {
        LetGoOfPictures(*lists->draws);
    } else {
        lists->draws.reset();
    }
    externals.clear();
    graveyard.clear();
    media.clear();
    {
        std::lock_guard renderLock(renderMutex);
        if (!keptLists) {
            keptLists = std::move(lists);
        }
    }
    lists.reset();
    std::vector<std::shared_ptr<MediaPlayer>> players;
    {
        std::lock_guard lock(scene.mutex);
        players.swap(scene.deferredPlayers);
    }
    // Renderers let go of under the scene lock go here, outside it, on every clock.
    DropDeferred();
    FeedRecorders(T);
    if (afterFrame) {
        afterFrame();
    }
}

int64_t SoftwareEngine::Impl::SteadyNsForTimings() {
    return zel::SteadyClock::Shared()->NowNs();
}

uint64_t SoftwareEngine::ShownFrame(const std::string& renderId) {
    uint64_t seq = 0;
    impl_->frames.Shown(renderId, &seq);
    return seq;
}

bool SoftwareEngine::FrameTimingOf(uint64_t seq, FrameTiming* out) {
    return impl_->timings.Find(seq, out);
}

namespace {
// Two cues' worth of element pictures (the first slide's and the next while the first shows).
constexpr int kPreparedOutputBlocks = 2;
constexpr int kPreparedLayerBlocks = 4;
}  // namespace

void SoftwareEngine::PrepareFirstFrames() {
    std::vector<ComposeTarget> targets;
    {
        std::lock_guard lock(impl_->scene.mutex);
        for (const auto& [id, output] : impl_->scene.outputs) {
            targets.push_back({id, output.record, output.identified});
        }
    }
    std::set<std::string> unshown;
    for (const ComposeTarget& target : targets) {
        if (ShownFrame(target.id) == 0) {
            unshown.insert(target.id);
        }
    }
    impl_->composer.Prepare(targets, unshown);
    // The engine's copies of the first slides' element pictures (CopyExternalFrame) and the
    // frames' own pictures come from the block pool: blocks of the largest output and of half of
    // one, made here with their pages touched, serve them without page faults on the frame
    // thread. (The pool is the one of the binary this engine's code is in, which may not be the
    // library's that prepares the 2D pictures.)
    size_t largest = 0;
    for (const ComposeTarget& target : targets) {
        const int32_t width = target.record.mode.width;
        const int32_t height = target.record.mode.height;
        if (width > 0 && height > 0) {
            largest = std::max(largest, size_t(width) * size_t(height) * 4);
        }
    }
    if (largest > 0) {
        common::BlockPool::Shared().Prepare(largest, kPreparedOutputBlocks);
        common::BlockPool::Shared().Prepare(largest / 2, kPreparedLayerBlocks);
    }
    // Composites for the first slides, at the outputs' sizes (a slide is made at its screen's),
    // made outside the scene's lock: zero-filling them faults every page in.
    for (const ComposeTarget& target : targets) {
        const int32_t width = target.record.mode.width;
        const int32_t height = target.record.mode.height;
        if (width <= 0 || height <= 0) {
            continue;
        }
        for (size_t i = 0; i < Scene::kSpareComposites; ++i) {
            {
                std::lock_guard lock(impl_->scene.mutex);
                size_t matching = 0;
                for (const auto& spare : impl_->scene.spareComposites) {
                    matching += spare->width == width && spare->height == height ? 1 : 0;
                }
                if (matching >= Scene::kSpareComposites ||
                    impl_->scene.spareComposites.size() >= Scene::kSpareComposites) {
                    break;
                }
            }
            auto picture = std::make_shared<pixels::Surface>(width, height);
            std::lock_guard lock(impl_->scene.mutex);
            impl_->scene.KeepSpareComposite(std::move(picture));
        }
    }
}

uint64_t SoftwareEngine::ComposedSurfacesMade() {
    uint64_t made = impl_->composer.SurfacesMade();
    std::lock_guard lock(impl_->scene.mutex);
    return made + impl_->scene.compositesMade;
}

void SoftwareEngine::Impl::DropDeferred() {
    Graveyard deferred;
    {
        std::lock_guard lock(scene.mutex);
        deferred.swap(scene.deferred);
    }
}

// ---- Manual clock ---------------------------------------------------------------------------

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
        impl_->manualClock->SetNs(zel::SecondsToNs(time));
    }
}

void SoftwareEngine::RenderFrames(int32_t count) {
    if (impl_->manualClock == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int64_t ns = zel::SecondsToNs(impl_->Now() + 1.0 / impl_->fps);
        impl_->manualClock->SetNs(ns);
        impl_->RenderFrame(zel::NsToSeconds(ns));
    }
}

void SoftwareEngine::RenderUntil(double time) {
    if (impl_->manualClock == nullptr) {
        return;
    }
    const double step = 1.0 / impl_->fps;
    while (impl_->Now() + step < time - 1e-9) {
        RenderFrames(1);
    }
    const int64_t ns = zel::SecondsToNs(time);
    impl_->manualClock->SetNs(ns);
    impl_->RenderFrame(zel::NsToSeconds(ns));
}

void SoftwareEngine::InjectFailure(Operation operation, int32_t count) {
    std::lock_guard lock(impl_->failureMutex);
    impl_->failures[operation] = std::max(0, count);
}

}  // namespace reroz
