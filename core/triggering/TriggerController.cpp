/*
 * Carries host calls over to the trigger engine, which works on an event loop. A host call checks
 * its payload on the caller's thread and packs it into a Request; Enqueue queues that and posts
 * ProcessRequests, and on the loop Handle turns it into prerolled operations or direct engine and
 * session calls. queueMutex_ guards the queue and the loop pointer, while engineRefMutex_ covers
 * publishing and releasing the engines. Nothing is drained before OnStartup succeeds, and
 * OnShutdown empties the engine on the loop before releasing it. A watchdog thread expects
 * heartbeats from the loop and lets go of one that hangs.
 */
#include "core/triggering/TriggerController.h"

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/EventLoop.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/Timer.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/NetworkTriggerController.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "core/triggering/timedplayback/EngineSequenceTriggering.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"
#include "cue.pb.h"
#include "testPattern.pb.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace zel {
namespace {

constexpr int32_t kLayerCount = 17;  // layers 0 to 16
// One past the last layer, so it equals kLayerCount but means something else: ClearLayer accepts
// 17 as "all", while CancelAutoAdvance refuses it as out of range.
constexpr int32_t kAllLayers = 17;
constexpr uint32_t kWorkerThreads = 4;

template <typename Message>
// Zero bytes are the empty message whatever the pointer: an action without media, for one, is
// how a host clears a media's playback markers.
bool ParseInto(Message& message, const uint8_t* data, int32_t length) {
    // A null pointer passes with length 0 only: (null, 0) gives an empty message, (null, 5) fails
    // before the parser sees it. A negative length fails as well.
    return length >= 0 && (data != nullptr || length == 0) &&
           message.ParseFromArray(data != nullptr ? data : reinterpret_cast<const uint8_t*>(""),
                                  length);
}

// The result is never null, so a host that sends no options gets a default message. TriggerCue
// differs: without options in its message it leaves the pointer null.
std::unique_ptr<kx::data::TriggerOptions> ParseOptions(const uint8_t* data, int32_t length) {
    auto options = std::make_unique<kx::data::TriggerOptions>();
    if (data != nullptr && length > 0) {
        options->ParseFromArray(data, length);  // a bad payload leaves the defaults
    }
    return options;
}

// A tracer process attached to us (a debugger) shows in /proc/self/status.
bool TracerAttached() {
    // If the file cannot be opened, the first getline fails and the answer is false.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 makes this a prefix test. The prefix is 10
        // characters long, and strtol skips the blank after it: a line with the value 0 gives
        // false, one with 4242 gives true.
        if (line.rfind("TracerPid:", 0) == 0) {
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
        }
    }
    return false;
}

}  // namespace

// One struct serves all kinds of request; kind decides which fields mean anything. It owns its
// data, because the host's buffers may be gone by the time the loop gets to it. The messages held
// by shared_ptr are passed on into the operation's step data or to the builders and can outlive
// the request.
struct TriggerController::Request {
    int32_t kind = 0;
    // Kinds that address no operation, such as a stage message or a prop pause, keep this all-ones
    // value.
    uint64_t handle = ~uint64_t{0};
    uint64_t clientContext = 0;
    double renderTime = 0.0;
    std::unique_ptr<kx::data::TriggerOptions> options;
    std::unique_ptr<kx::data::Action> action;
    std::unique_ptr<kx::data::Cue> cue;
    std::shared_ptr<kx::data::TriggerCue> triggerCue;
    std::shared_ptr<kx::data::TestPatternState> testPattern;
    std::shared_ptr<kx::data::QuorvaneWorkspace> workspace;
    std::unique_ptr<kx::data::TimedPlayback> timedPlayback;
    std::unique_ptr<kx::data::TimedPlayback_Update> timedUpdate;
    // Also carries the request case of a prop pause, whose message id travels in value.
    int32_t layer = 0;
    int32_t destination = 0;
    int32_t value = 0;
    bool flag = false;
    ZelUUID first{};
    ZelUUID second{};
    std::string text;
};

TriggerController::TriggerController()
    : Controller(kKind, kName),
      networkTrigger_(std::make_shared<triggering::NetworkTriggerController>()) {
    InterfaceRegistry::Instance().Set<triggering::INetworkTriggerController>(networkTrigger_);
    // A test pattern the host sets through the render state reaches the screens it names as a
    // "Test Pattern" operation of its own.
    testPatternSubscription_ = zel_data::GetRenderStateStore().TestPatternState().Subscribe(
        [this](const std::optional<kx::data::TestPatternState>& state) {
            OnTestPatternStateChanged(state);
        });
}

void TriggerController::OnTestPatternStateChanged(
    const std::optional<kx::data::TestPatternState>& state) {
    // An empty state is ignored and takes down no pattern. The reference has to last for this call
    // only, since TriggerTestPattern copies the message.
    if (!state.has_value()) {
        return;
    }
    TriggerTestPattern(AcquireTriggerHandle(), 0, &*state);
}

TriggerController::~TriggerController() {
    // First: a notification in progress ends before anything it touches goes.
    testPatternSubscription_.Remove();
    if (hung_.load()) {
        // The loop was let go while stuck: its dispatcher may still wake up inside the engine.
        // Nothing of it is destroyed; a process-wide list keeps both reachable.
        static auto* keptAfterHang = new std::vector<void*>();
        // release() gives up ownership without running the destructor. The two shared pointers
        // below are moved into heap objects that are never deleted, so their reference counts
        // cannot reach zero either.
        keptAfterHang->push_back(engine_.release());
        keptAfterHang->push_back(
            new std::shared_ptr<triggering::TriggerSequenceEngine>(std::move(sequenceEngine_)));
        keptAfterHang->push_back(new std::shared_ptr<event_loop::EventLoop>(std::move(loop_)));
    }
    if (watchdogThread_.joinable()) {
        // OnShutdown joins it; a controller destroyed without shutdown still must not leave a
        // joinable thread behind.
        {
            // The flag is set under the mutex: otherwise the watchdog could test its condition,
            // miss the change, and start to wait just after the notification went out.
            std::lock_guard<std::mutex> lock(watchdogMutex_);
            watchdogKilled_.store(true);
        }
        watchdogWake_.notify_all();
        watchdogThread_.join();
    }
}

// Belongs before OnStartup, which takes the services and the loop clock from it. No lock guards
// config_, and the loop and the watchdog thread read it later on.
void TriggerController::Configure(TriggerControllerConfig config) {
    config_ = std::move(config);
}

// ---- startup and shutdown ------------------------------------------------------------------

ZelResult TriggerController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    TriggerEngineServices services =
        config_.services ? *config_.services : TriggerEngineServices::FromInstance();
    // These three are taken out before services is moved into the engine below.
    const uint64_t tickNs = services.updateIntervalNs;
    auto linkChannels = services.makeChannel;
    std::shared_ptr<IClock> sessionClock = services.clock;
    {
        // The engine reports back through two callbacks: one releases the requests parked during a
        // hold, the other hands transport status on to the playback sessions.
        auto engine = std::make_unique<TriggerEngine>(
            std::move(services), [this] { ReleaseParkedRequests(); },
            [this](int32_t layer, const ZelTransportStatus* status) {
                OnTransportStatus(layer, status);
            });
        // The sequence engine drives the trigger engine through an adapter built on a plain
        // reference. Hence the trigger engine has to outlive it, and each release path drops the
        // sequence engine first.
        auto sequences = std::make_shared<triggering::TriggerSequenceEngine>(
            std::make_shared<triggering::EngineSequenceTriggering>(*engine),
            std::move(sessionClock));
        engine->Services().SetSequenceEngine(sequences);
        // Both are built without the lock and published together under it, so a host thread sees
        // either no engine or a finished one.
        std::lock_guard<std::mutex> lock(engineRefMutex_);
        engine_ = std::move(engine);
        sequenceEngine_ = std::move(sequences);
    }
    // Applies values set before the engine existed. SetForegroundMediaAudioBehavior stores its
    // value first and looks for the engine second, so a call that comes too early to find the
    // engine has its value picked up here.
    for (int32_t index = 0; index < 2; ++index) {
        engine_->Services().SetForegroundMediaAudioBehavior(
            index, audioBehavior_[static_cast<size_t>(index)].load());
    }
    {
        auto loop = std::make_shared<event_loop::EventLoop>(config_.loopClock);
        std::lock_guard<std::mutex> lock(queueMutex_);
        loop_ = std::move(loop);
    }
    loop_->Start(kWorkerThreads);
    bool alive = false;
    try {
        // WaitEvent blocks until the callable has run on the loop, which is why capturing
        // linkChannels by reference works. The steps depend on each other: the sequence engine
        // starts only after the trigger engine has, and the network trigger is initialized only
        // when both are up.
        alive = loop_->WaitEvent([this, tickNs, &linkChannels] {
            const bool started = engine_->Startup(loop_) && sequenceEngine_->Startup(loop_, tickNs);
            if (started) {
                networkTrigger_->Initialize(engine_.get(), loop_, std::move(linkChannels));
            }
            return started;
        });
    } catch (const event_loop::EventLoopNotRunning&) {
        SendErrorToHost("Event loop must be running");
    }
    // Reached when an engine refuses to start and also when the loop was not running, since the
    // exception leaves alive false. The loop stops first so that nothing runs on it while the
    // engines go. Requests already queued stay in queue_.
    if (!alive) {
        loop_->Stop();
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            loop_.reset();
        }
        ReleaseSequenceEngine();
        ReleaseEngine();
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // StartWatchdog runs on the loop itself: a loop that is stuck no longer runs it, and that
    // silence is what the watchdog notices.
    watchdogTimer_ = std::make_shared<event_loop::Timer>([this] { StartWatchdog(); }, 0,
                                                         config_.heartbeatNs, false);
    loop_->AddTimer(watchdogTimer_);
    // Set before the queue is looked at. A request pushed earlier is seen below, one pushed later
    // posts its own drain, and so none is left lying. If both happen, the second drain finds the
    // queue empty and returns.
    accepting_.store(true);
    // Requests that arrived while the loop was starting are handled now, not only when a later
    // request happens to post a drain.
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        waiting = !queue_.empty();
    }
    if (waiting) {
        loop_->Post([this] { ProcessRequests(); });
    }
    return 0;
}

ZelResult TriggerController::OnShutdown() {
    // Closes the gate for all threads at once: Enqueue stops posting, ProcessRequests stops before
    // its next request, RunTick refuses, and the watchdog leaves its loop.
    accepting_.store(false);
    // A hung loop can neither run the shutdown steps nor be joined. Everything stays in place, and
    // the destructor puts it out of reach instead of destroying it.
    if (hung_.load()) {
        return ZEL_RESULT_NOT_READY;
    }
    { std::lock_guard<std::mutex> lock(watchdogMutex_); }
    // The mutex taken and dropped just above orders this against the watchdog's test: the thread
    // either sees accepting_ already false or is waiting by now and gets the notification.
    watchdogWake_.notify_all();
    if (loop_ && engine_) {
        try {
            // WaitEvent returns what the callable returns, here the engine's own future. It
            // becomes ready once the engine is empty, which may take several of the ticks below.
            auto done = loop_->WaitEvent([this] {
                // The sessions stop ticking first, so nothing prerolls while the engine empties.
                if (sequenceEngine_) {
                    sequenceEngine_->StopTicking();
                }
                networkTrigger_->Shutdown();
                return engine_->BeginShutdown();
            });
            // The ticks cancel and destroy what is left. They are run here rather than awaited
            // from the timer, so shutdown does not hang on a timer clock that stands still; the
            // wait is bounded all the same.
            for (int i = 0; i < 2000; ++i) {
                // Tested before the tick, so an engine that is empty from the start gets no
                // further Update.
                if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    break;
                }
                loop_->WaitEvent([this] { engine_->Update(); });
                if (done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
                    break;
                }
            }
        } catch (const event_loop::EventLoopNotRunning&) {
        }
    }
    if (loop_) {
        // From here on nothing posted can run any more, so the releases below do not pull the
        // engine away from under a callable.
        loop_->Stop();
    }
    // The watchdog reads engine_ and loop_ without a lock, so it has to end before either of them
    // is released.
    if (watchdogThread_.joinable()) {
        watchdogThread_.join();
    }
    ReleaseSequenceEngine();
    ReleaseEngine();
    {
        // Host threads copy the loop under this lock before they post to it.
        std::lock_guard<std::mutex> lock(queueMutex_);
        loop_.reset();
    }
    return 0;
}

void TriggerController::ReleaseSequenceEngine() {
    std::shared_ptr<triggering::TriggerSequenceEngine> sequences;
    {
        // The pointer is moved out under the lock and dropped after it. Host threads asking for a
        // status are not held up by the teardown, and nothing the destructor does can block on
        // this mutex.
        std::lock_guard<std::mutex> lock(engineRefMutex_);
        sequences = std::move(sequenceEngine_);
    }
    // The engine was given the sequence engine too and has to let go of it, which is why this runs
    // before ReleaseEngine.
    if (engine_) {
        engine_->Services().SetSequenceEngine({});
    }
    // A status read on a host thread may hold the last reference; it ends the sessions then.
    sequences.reset();
}

void TriggerController::OnTransportStatus(int32_t layer, const ZelTransportStatus* status) {
    // On the loop, where the pointer only changes while the loop is not running.
    if (sequenceEngine_ && status != nullptr) {
        sequenceEngine_->UpdateMediaTransport(layer, triggering::ReadTransportSample(status));
    }
}

void TriggerController::ReleaseEngine() {
    std::unique_ptr<TriggerEngine> engine;
    {
        std::lock_guard<std::mutex> lock(engineRefMutex_);
        // Host threads find a null engine_ from here on and AcquireTriggerHandle returns 0; the
        // destructor itself runs outside the lock.
        engine = std::move(engine_);
    }
    engine.reset();
}

// ---- queue ---------------------------------------------------------------------------------

void TriggerController::Enqueue(std::unique_ptr<Request> request) {
    std::shared_ptr<event_loop::EventLoop> loop;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(request));
        // Copied under the lock: shutdown resets it under the same lock.
        loop = loop_;
    }
    // Before startup has finished the request just stays queued, and OnStartup posts the first
    // drain. The post happens outside the lock because ProcessRequests takes the same mutex. Each
    // request posts a drain of its own, although one drain may empty the whole queue.
    if (loop && accepting_.load()) {
        loop->Post([this] { ProcessRequests(); });
    }
}

// Runs one engine and session pass on demand and waits until it is through. NOT_READY means hung,
// not accepting or not finished within kTickWaitMs; SHUTTING_DOWN means that the pass was refused
// or dropped after it had been posted.
ZelResult TriggerController::RunTick() {
    if (hung_.load()) {
        return ZEL_RESULT_NOT_READY;
    }
    std::shared_ptr<event_loop::EventLoop> loop;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        loop = loop_;
    }
    if (!loop || !accepting_.load()) {
        return ZEL_RESULT_NOT_READY;  // not started, or shutting down
    }
    if (loop->IsDispatcherThread()) {
        return ZEL_RESULT_BAD_REQUEST;  // it would wait for itself
    }
    // Only the posted callables hold the promise: one the loop drops (it stopped) breaks it, and
    // the wait ends at once.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> ran = done->get_future();
    loop->Post([this, done]() mutable {
        // Tested again on the loop, because shutdown may have begun between the post and this
        // moment.
        if (!accepting_.load() || !engine_) {
            done->set_value(false);
            return;
        }
        // The timers' own order: the engine's tick was made first.
        engine_->Update();
        if (sequenceEngine_) {
            sequenceEngine_->UpdateAllHandlers();
        }
        // Posted callables run in order: what the pass posted (a due completion event's action)
        // runs before this.
        std::shared_ptr<event_loop::EventLoop> self;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            self = loop_;
        }
        // If the loop pointer is already gone, the promise dies with this callable unset, and the
        // waiting thread gets a future_error instead of a value.
        if (self) {
            self->Post([done = std::move(done)] { done->set_value(true); });
        }
    });
    // Gives up this thread's own reference; while it held one, a dropped callable could not break
    // the promise and the wait would last its full time.
    done.reset();
    // After a timeout the pass may still run. The callable owns the promise, so setting it late
    // does no harm.
    if (ran.wait_for(std::chrono::milliseconds(kTickWaitMs)) != std::future_status::ready) {
        return ZEL_RESULT_NOT_READY;
    }
    try {
        return ran.get() ? ZEL_RESULT_SUCCESS : ZEL_RESULT_SHUTTING_DOWN;
    } catch (const std::future_error&) {
        return ZEL_RESULT_SHUTTING_DOWN;  // the loop stopped before the pass ran
    }
}

void TriggerController::ProcessRequests() {
    for (;;) {
        // Tested before each request rather than once, so a shutdown in the middle of a long queue
        // takes effect after the current one.
        if (!accepting_.load()) {
            return;
        }
        std::unique_ptr<Request> request;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty()) {
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
            // While a hold is on, activations and workspace updates still go through and other
            // kinds are set aside. The function returns after parking one request; the next in
            // line has a drain of its own from Enqueue.
            if (workspaceHold_ && request->kind != kActivate && request->kind != kWorkspace) {
                parked_.push_back(std::move(request));
                return;
            }
        }
        // Called with the lock released: the workspace case takes queueMutex_ again, and the mutex
        // is not recursive.
        Handle(*request);
    }
}

void TriggerController::ReleaseParkedRequests() {
    bool post = false;
    std::shared_ptr<event_loop::EventLoop> loop;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Parked requests go to the back of the queue and keep their order among themselves. The
        // hold is lifted under the same lock, so no drain can park them again in between.
        while (!parked_.empty()) {
            queue_.push_back(std::move(parked_.front()));
            parked_.pop_front();
        }
        workspaceHold_ = false;
        post = !queue_.empty();
        loop = loop_;
    }
    if (post && accepting_.load() && loop) {
        loop->Post([this] { ProcessRequests(); });
    }
}

size_t TriggerController::ParkedCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return parked_.size();
}

// Runs on the loop. Most kinds take the same path: the builders create an operation for the
// handle, steps are added, and the lifecycle prerolls it. A builder that returns null ends the
// request quietly, as the host call returned long ago.
void TriggerController::Handle(Request& request) {
    TriggerEngine& engine = *engine_;
    switch (request.kind) {
        case kActivate:
            engine.Lifecycle().ActivateWithHandle(request.handle, request.renderTime, false);
            break;
        case kPrerollAction:
            if (auto operation = engine.Builders().BuildOperation(request.handle, *request.action,
                                                                  std::move(request.options),
                                                                  request.clientContext)) {
                engine.Lifecycle().Preroll(operation);
            }
            break;
        case kPrerollCue:
            if (!request.cue) {
                break;  // a trigger cue without a cue builds nothing
            }
            // One cue can give several operations; each is prerolled in the order the builder
            // returns them.
            for (const auto& operation : engine.Builders().BuildCueOperations(
                     request.handle, *request.cue, std::move(request.options),
                     request.clientContext, request.triggerCue, true)) {
                engine.Lifecycle().Preroll(operation);
            }
            break;
        case kTestPattern:
            if (auto operation = engine.Builders().CreateNamedOperation(
                    request.handle, "Test Pattern", 1, request.clientContext, false)) {
                BuiltInStepData data;
                // Null if the host passed no state; the step gets it as it is.
                data.testPattern = request.testPattern;
                engine.Builders().AddBuiltInStep(operation, 0,
                                                 kx::data::Action::ACTION_TYPE_UNKNOWN,
                                                 ActionHandlerTable::kTestPatternHandler, data);
                engine.Lifecycle().Preroll(operation);
            }
            break;
        case kClear:
            HandleClear(request);
            break;
        case kLogo:
            // Two steps, matching the 2 passed here: step 0 clears across the layers with layer 1
            // named as kept, and step 1 carries the host's own action.
            if (auto operation =
                    engine.Builders().CreateNamedOperation(request.handle, "Logo", 2, 0, false)) {
                BuiltInStepData data;
                data.layer = 1;
                data.allLayers = true;
                data.keptLayer = 1;
                engine.Builders().AddBuiltInStep(operation, 0, kx::data::Action::ACTION_TYPE_CLEAR,
                                                 kx::data::Action::ACTION_TYPE_CLEAR, data);
                engine.Builders().AddActionStep(operation, 1, *request.action);
                engine.Lifecycle().Preroll(operation);
            }
            break;
        case kBuildIndex:
            engine.Lifecycle().TriggerBuildIndexByHandle(request.handle, request.first,
                                                         request.value);
            break;
        case kSlidesOnStageOnly:
            if (auto operation = engine.Builders().CreateNamedOperation(
                    request.handle, "Slides on Stage Only", 1, 0, false)) {
                BuiltInStepData data;
                data.flag = request.flag;
                engine.Builders().AddBuiltInStep(
                    operation, 0, kx::data::Action::ACTION_TYPE_SLIDE_DESTINATION,
                    kx::data::Action::ACTION_TYPE_SLIDE_DESTINATION, data);
                engine.Lifecycle().Preroll(operation);
            }
            break;
        case kWorkspace: {
            // Read on the loop, the only thread that changes it.
            bool hold;
            {
                // The lock covers the read alone. ReleaseParkedRequests, which the engine can
                // call, takes the same mutex and would deadlock if it were still held while the
                // operation is built and prerolled.
                std::lock_guard<std::mutex> lock(queueMutex_);
                hold = workspaceHold_;
            }
            if (auto operation = engine.Builders().CreateNamedOperation(
                    request.handle, "Update Display Settings", 1, request.clientContext, hold)) {
                BuiltInStepData data;
                data.workspace = request.workspace;
                engine.Builders().AddBuiltInStep(operation, 0,
                                                 kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK,
                                                 kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK, data);
                engine.Lifecycle().Preroll(operation);
            }
            break;
        }
        case kSlideElementUpdate:
            engine.Services().SlideElementUpdateByHandle(request.handle, request.first,
                                                         request.second);
            break;
        case kStageMessage:
            engine.SetStageMessage(request.text, request.flag);
            break;
        case kCancelAutoAdvance:
            engine.Completion().CancelLayerEvents(request.layer, true, true);
            break;
        case kCreateTimedPlaybackSession:
            sequenceEngine_->AddSequenceHandler(request.handle, std::move(request.timedPlayback));
            break;
        case kDestroyTimedPlaybackSession:
            sequenceEngine_->RemoveSequenceHandler(
                request.handle, triggering::TriggerSequenceEngine::kTimedPlaybackLayer);
            break;
        case kUpdateTimedPlaybackSession:
            sequenceEngine_->UpdateSequenceHandler(request.handle, std::move(request.timedUpdate));
            break;
        // The action is always set for this kind: UpdateMediaPlaybackMarkers creates one with a
        // media part even when the host sent none.
        case kUpdatePlaybackMarkers:
            sequenceEngine_->UpdatePlaybackMarkers(request.handle, request.layer,
                                                   request.action->media());
            break;
        case kPropPause:
            HandlePropPause(request);
            break;
        default:
            break;
    }
}

void TriggerController::HandleClear(Request& request) {
    TriggerEngine& engine = *engine_;
    static const ZelUUID kNull{};
    // Stays -1 for layers without a clear target of their own, such as 3 or 13; those take the
    // built-in step at the end.
    int32_t target = -1;
    switch (request.layer) {
        case 0:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_LIVE_VIDEO;
            break;
        case 1:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_BACKGROUND;
            break;
        case 2:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_SLIDE;
            break;
        case 5:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_PROP;
            break;
        case 6:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_MESSAGES;
            break;
        case 7:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_AUDIO;
            break;
        case 8:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_AUDIO_EFFECTS;
            break;
        case kAllLayers:
            target = kx::data::Action::ClearType::CLEAR_TARGET_LAYER_ALL;
            break;
        default:
            break;
    }
    // A whole-layer clear becomes an ordinary clear action. Layer 2 with a null slot and
    // destination 1 is built as a slide clear for announcements. The same layer with a slot id
    // falls through, because the action built here has no place for the slot.
    if (target >= 0 && std::memcmp(&request.first, &kNull, sizeof(ZelUUID)) == 0) {
        kx::data::Action action;
        action.set_type(kx::data::Action::ACTION_TYPE_CLEAR);
        action.mutable_clear()->set_target_layer(
            static_cast<kx::data::Action::ClearType::ClearTargetLayer>(target));
        // Any destination other than 0 counts as announcements here, while the built-in step below
        // passes the number on unchanged.
        action.mutable_clear()->set_content_destination(
            request.destination != 0 ? kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS
                                     : kx::data::Action::CONTENT_DESTINATION_GLOBAL);
        if (auto operation = engine.Builders().BuildOperation(request.handle, action, nullptr, 0)) {
            engine.Lifecycle().Preroll(operation);
        }
        return;
    }
    if (auto operation =
            engine.Builders().CreateNamedOperation(request.handle, "Clear", 1, 0, false)) {
        BuiltInStepData data;
        data.layer = request.layer;
        // True here only for a clear of all layers that names a slot; without a slot it has
        // already returned above.
        data.allLayers = request.layer == kAllLayers;
        data.slot = request.first;
        data.destination = request.destination;
        engine.Builders().AddBuiltInStep(operation, 0, kx::data::Action::ACTION_TYPE_CLEAR,
                                         kx::data::Action::ACTION_TYPE_CLEAR, data);
        engine.Lifecycle().Preroll(operation);
    }
}

void TriggerController::HandlePropPause(Request& request) {
    // A prop that is not shown on layer 13 gets no answer.
    const std::string* noName = nullptr;
    auto resource = engine_->FindResource(13, request.first, noName);
    // The type test is what makes the static cast below valid, as layer 13 might hold a resource
    // of another type under this id.
    if (!resource || resource->Type() != triggering::resources::kResourceProp) {
        return;
    }
    auto prop = std::static_pointer_cast<triggering::resources::PropResource>(resource);
    // Read once, so the status is worked out for a single moment.
    const double now = engine_->GetCurrentTime();
    // Holds the request case stored by RequestPropPause. Pause and resume send no answer, and a
    // request with no case set falls to the default and does nothing.
    switch (request.layer) {
        case kx::data::PropPauseRequest::kPause:
            prop->PauseClear(now);
            break;
        case kx::data::PropPauseRequest::kResume:
            prop->ResumeClear(now);
            break;
        case kx::data::PropPauseRequest::kStatus: {
            const auto [paused, remaining] = prop->GetClearRemaining(now);
            const double total = prop->GetClearDuration();
            kx::data::SendDataResponse response;
            response.set_message_id(static_cast<int32_t>(request.value));
            auto* answer = response.mutable_prop_pause();
            // The id goes back as the host wrote it, not as it was parsed, so the host can match
            // it as text.
            answer->mutable_prop_id()->set_string(request.text);
            auto* status = answer->mutable_status();
            status->set_paused(paused);
            status->set_time_remaining(remaining);
            status->set_total_time(total);
            // A fraction from 0 to 1 in spite of the name: 2 left of 8 gives 1 - 0.25 = 0.75. A
            // total of 0 is answered with 0.0 to avoid the division.
            status->set_percentage_complete(total == 0.0 ? 0.0 : 1.0 - remaining / total);
            engine_->Host().SendDataResponse(response);
            break;
        }
        default:
            break;
    }
}

// ---- host calls ----------------------------------------------------------------------------

int64_t TriggerController::AcquireTriggerHandle() {
    // The lock keeps ReleaseEngine from taking the engine away during the call. The result is 0
    // when there is no engine, before startup or after shutdown.
    std::lock_guard<std::mutex> lock(engineRefMutex_);
    return engine_ ? static_cast<int64_t>(engine_->AcquireTriggerHandle()) : 0;
}

// Parsing happens on the caller's thread, so a bad payload is reported at once. A result of 0
// means the request was queued; what happens to it on the loop is not part of the return value.
// This holds for the other queued calls as well.
ZelResult TriggerController::PrerollAction(int64_t handle, const uint8_t* action,
                                           int32_t actionLength, const uint8_t* options,
                                           int32_t optionsLength, uint64_t clientData) {
    auto parsed = std::make_unique<kx::data::Action>();
    if (!ParseInto(*parsed, action, actionLength)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // A disabled action is turned away here and never reaches the queue.
    if (!parsed->isenabled()) {
        return ZEL_RESULT_NOT_ACTED_ON;
    }
    auto request = std::make_unique<Request>();
    request->kind = kPrerollAction;
    request->handle = static_cast<uint64_t>(handle);
    request->options = ParseOptions(options, optionsLength);
    request->clientContext = clientData;
    request->action = std::move(parsed);
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::PrerollCue(int64_t handle, const uint8_t* cue, int32_t cueLength,
                                        const uint8_t* options, int32_t optionsLength,
                                        uint64_t clientData) {
    auto parsed = std::make_unique<kx::data::Cue>();
    if (!ParseInto(*parsed, cue, cueLength)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    auto request = std::make_unique<Request>();
    request->kind = kPrerollCue;
    request->handle = static_cast<uint64_t>(handle);
    request->options = ParseOptions(options, optionsLength);
    request->clientContext = clientData;
    request->cue = std::move(parsed);
    Enqueue(std::move(request));
    return 0;
}

// Changes the message it is given: cue and options are swapped out and then cleared, and the rest
// travels on as triggerCue. A caller that keeps a reference must not expect to find them there
// afterwards.
ZelResult TriggerController::TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) {
    if (!cue) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    auto request = std::make_unique<Request>();
    request->kind = kPrerollCue;
    request->handle = cue->trigger_handle();
    request->clientContext = cue->client_data();
    if (cue->has_trigger_options()) {
        request->options = std::make_unique<kx::data::TriggerOptions>();
        request->options->Swap(cue->mutable_trigger_options());
        cue->clear_trigger_options();
    }
    // Without a cue the request is still queued and answered with 0, and Handle then builds
    // nothing for it.
    if (cue->has_cue()) {
        request->cue = std::make_unique<kx::data::Cue>();
        request->cue->Swap(cue->mutable_cue());
        cue->clear_cue();
    }
    request->triggerCue = std::move(cue);
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::ActivateWithHandle(int64_t handle, double time) {
    auto request = std::make_unique<Request>();
    request->kind = kActivate;
    request->handle = static_cast<uint64_t>(handle);
    request->renderTime = time;
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::ClearLayer(int32_t layer, const ZelUUID& slot, int32_t destination) {
    // The layer indexes the engine's slot tables: checked here, where it enters.
    if (layer < 0 || layer > kAllLayers) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // This only tells the host about the other call; the clear is queued all the same.
    if (layer == 11) {
        if (engine_) {
            engine_->Host().SendError("should use RenderEngineController::ClearInspector()");
        } else {
            SendErrorToHost("should use RenderEngineController::ClearInspector()");
        }
    }
    auto request = std::make_unique<Request>();
    request->kind = kClear;
    // The clear is an operation of its own, with a handle the host does not get to see.
    request->handle = static_cast<uint64_t>(AcquireTriggerHandle());
    request->layer = layer;
    request->first = slot;
    request->destination = destination;
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::ClearAll() {
    // With a null slot and destination 0, HandleClear builds the global action that targets all
    // layers.
    return ClearLayer(kAllLayers, ZelUUID{}, 0);
}

ZelResult TriggerController::SendStageMessage(const char* text) {
    auto request = std::make_unique<Request>();
    request->kind = kStageMessage;
    request->text = text != nullptr ? text : "";
    // Null and empty text both give false, which is how HideStageMessage works.
    request->flag = !request->text.empty();
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::HideStageMessage() {
    return SendStageMessage(nullptr);
}

void TriggerController::KillWatchdog() {
    // Wakes nobody: the watchdog sees the flag at the next heartbeat or at its deadline. Nothing
    // resets it, and the ended thread stays joinable, so StartWatchdog does not start another one.
    watchdogKilled_.store(true);
}

ZelResult TriggerController::TriggerLogo(int64_t handle, const uint8_t* action, int32_t length) {
    auto parsed = std::make_unique<kx::data::Action>();
    if (!ParseInto(*parsed, action, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    auto request = std::make_unique<Request>();
    request->kind = kLogo;
    request->handle = static_cast<uint64_t>(handle);
    request->action = std::move(parsed);
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::TriggerBuildIndex(int64_t handle, const ZelUUID& slide,
                                               int32_t index) {
    auto request = std::make_unique<Request>();
    request->kind = kBuildIndex;
    request->handle = static_cast<uint64_t>(handle);
    request->first = slide;
    request->value = index;
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::TriggerTestPattern(int64_t handle, uint64_t clientData,
                                                const kx::data::TestPatternState* state) {
    auto request = std::make_unique<Request>();
    request->kind = kTestPattern;
    request->handle = static_cast<uint64_t>(handle);
    request->clientContext = clientData;
    if (state) {
        // Copied, since the loop reads it after the caller's state may have changed or gone.
        request->testPattern = std::make_shared<kx::data::TestPatternState>(*state);
    }
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::SlideOnStageOnly(int32_t flag) {
    auto request = std::make_unique<Request>();
    request->kind = kSlidesOnStageOnly;
    request->handle = static_cast<uint64_t>(AcquireTriggerHandle());
    request->flag = flag != 0;
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::TriggerWorkspace(int64_t handle,
                                              const kx::data::QuorvaneWorkspace& workspace,
                                              uint64_t clientData) {
    auto request = std::make_unique<Request>();
    request->kind = kWorkspace;
    request->handle = static_cast<uint64_t>(handle);
    request->clientContext = clientData;
    // A full copy for the same reason: the reference is valid only during this call.
    request->workspace = std::make_shared<kx::data::QuorvaneWorkspace>(workspace);
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::SlideElementUpdate(int64_t handle, const ZelUUID& slide,
                                                const ZelUUID& element) {
    auto request = std::make_unique<Request>();
    request->kind = kSlideElementUpdate;
    request->handle = static_cast<uint64_t>(handle);
    request->first = slide;
    request->second = element;
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::CancelAutoAdvance(int32_t layer) {
    // The engine indexes a per-layer table with this value.
    if (layer < 0 || layer >= kLayerCount) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    auto request = std::make_unique<Request>();
    request->kind = kCancelAutoAdvance;
    request->layer = layer;
    Enqueue(std::move(request));
    return 0;
}

int64_t TriggerController::CreateTimedPlaybackSession(const uint8_t* data, int32_t length) {
    // Taken first: a payload that does not parse uses its number up all the same.
    const int64_t id = AcquireTriggerHandle();
    auto parsed = std::make_unique<kx::data::TimedPlayback>();
    if (!ParseInto(*parsed, data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    auto request = std::make_unique<Request>();
    request->kind = kCreateTimedPlaybackSession;
    request->handle = static_cast<uint64_t>(id);
    request->timedPlayback = std::move(parsed);
    Enqueue(std::move(request));
    // The session does not exist yet at this point; it is created when the loop handles the
    // request.
    return id;
}

ZelResult TriggerController::DestroyTimedPlaybackSession(int64_t session) {
    auto request = std::make_unique<Request>();
    request->kind = kDestroyTimedPlaybackSession;
    request->handle = static_cast<uint64_t>(session);
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::UpdateTimedPlaybackSession(int64_t session, const uint8_t* data,
                                                        int32_t length) {
    auto parsed = std::make_unique<kx::data::TimedPlayback_Update>();
    if (!ParseInto(*parsed, data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (parsed->ActionType_case() == kx::data::TimedPlayback_Update::kJumpToTime) {
        // Scrubbing sends jumps faster than the loop may take them: a jump still queued for the
        // same session takes the new time instead of queuing another.
        std::lock_guard<std::mutex> lock(queueMutex_);
        // If jumps to 3, 4 and 5 arrive while the first is still queued, one request remains and
        // carries 5. It keeps the place of the first jump in the queue and needs no new post, as
        // its drain is already on the way. Other kinds of update are never merged.
        for (auto& queued : queue_) {
            if (queued->kind == kUpdateTimedPlaybackSession &&
                queued->handle == static_cast<uint64_t>(session) && queued->timedUpdate &&
                queued->timedUpdate->ActionType_case() ==
                    kx::data::TimedPlayback_Update::kJumpToTime) {
                queued->timedUpdate->mutable_jump_to_time()->set_time(
                    parsed->jump_to_time().time());
                return 0;
            }
        }
    }
    // The lock of the search has ended by here; Enqueue takes the same mutex.
    auto request = std::make_unique<Request>();
    request->kind = kUpdateTimedPlaybackSession;
    request->handle = static_cast<uint64_t>(session);
    request->timedUpdate = std::move(parsed);
    Enqueue(std::move(request));
    return 0;
}

TimedPlaybackStatus TriggerController::GetTimedPlaybackSessionStatus(int64_t session) {
    std::shared_ptr<triggering::TriggerSequenceEngine> sequences;
    {
        std::lock_guard<std::mutex> lock(engineRefMutex_);
        // The copied reference keeps the sequence engine alive while it is asked outside the lock,
        // even if shutdown lets go of it meanwhile. Without one the caller gets a default status.
        sequences = sequenceEngine_;
    }
    TimedPlaybackStatus status;
    if (sequences) {
        const triggering::TimeKeeperState state =
            sequences->GetSequenceStatus(static_cast<uint64_t>(session));
        status.time = state.time;
        status.state = state.state;
        status.frameRate = state.frame_rate;
    }
    return status;
}

ZelResult TriggerController::UpdateMediaPlaybackMarkers(uint64_t handle, int32_t layer,
                                                        const uint8_t* action, int32_t length) {
    auto parsed = std::make_unique<kx::data::Action>();
    if (!ParseInto(*parsed, action, length)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    // Only the markers are kept (an empty list for an action without media).
    auto markers = std::make_unique<kx::data::Action>();
    // mutable_media() creates a missing media part on either side, so an action without media
    // swaps in an empty list.
    markers->mutable_media()->mutable_markers()->Swap(parsed->mutable_media()->mutable_markers());
    auto request = std::make_unique<Request>();
    request->kind = kUpdatePlaybackMarkers;
    request->handle = handle;
    request->layer = layer;
    request->action = std::move(markers);
    Enqueue(std::move(request));
    return 0;
}

ZelResult TriggerController::RequestPropPause(const kx::data::PropPauseRequest& request,
                                              int32_t messageId) {
    // Pausing props belongs to the prop updates: without them nothing is queued.
    const bool propsUpdates =
        config_.services ? config_.services->PropsUpdatesOn()
                         : triggering::resources::PropResource::WorkspacePropsUpdateEnabled();
    if (!propsUpdates) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    ZelUUID prop{};
    if (!ParseUUID(request.prop_id(), &prop)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    auto queued = std::make_unique<Request>();
    queued->kind = kPropPause;
    queued->first = prop;
    // Kept next to the parsed id so that a status answer can repeat the host's own spelling.
    queued->text = request.prop_id().string();
    queued->value = messageId;
    // The case number stands in for the layer, which is fixed at 13 for props.
    queued->layer = static_cast<int32_t>(request.RequestType_case());
    Enqueue(std::move(queued));
    return 0;
}

ZelResult TriggerController::SetForegroundMediaAudioBehavior(int32_t index, int32_t value) {
    if (index < 0 || index > 1) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // Kept here as well, so a value set before the engine exists is not lost.
    audioBehavior_[static_cast<size_t>(index)].store(value);
    // The store above comes before this lock. Either the engine is found here and told directly,
    // or it is not published yet and OnStartup reads the stored value.
    std::lock_guard<std::mutex> lock(engineRefMutex_);
    if (engine_) {
        engine_->Services().SetForegroundMediaAudioBehavior(index, value);
    }
    return 0;
}

int32_t TriggerController::ForegroundMediaAudioBehavior(int32_t index) const {
    if (index < 0 || index > 1) {
        // An index out of range cannot be told from a stored 0.
        return 0;
    }
    return audioBehavior_[static_cast<size_t>(index)].load();
}

void TriggerController::SetClientReady() {
    // Starts nothing by itself; the next heartbeat sees it and starts the watchdog thread.
    clientReady_.store(true);
}

// ---- watchdog ------------------------------------------------------------------------------

bool TriggerController::WatchdogStarted() {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    // Stays true after the thread function has returned, until the thread is joined.
    return watchdogThread_.joinable();
}

// Called on the loop by the heartbeat timer. Until the client is ready it counts the waiting time,
// then one call starts the thread, and later calls set the sign of life the thread waits for.
void TriggerController::StartWatchdog() {
    const int64_t period = static_cast<int64_t>(config_.heartbeatNs / 1'000'000'000ull);
    if (!clientReady_.load()) {
        const int64_t before = secondsWaited_;
        // A heartbeat shorter than a second rounds down to 0 and is counted as 3 seconds. With a 3
        // second heartbeat the value before adding runs 0, 3, 6 and reaches 57 on the 20th call,
        // so the message comes about once a minute and the count starts over.
        secondsWaited_ += period > 0 ? period : 3;
        if (before >= 57) {
            LogError("Client is taking a long time to start!  Watchdog waiting...");
            secondsWaited_ = 0;
        }
    } else {
        std::lock_guard<std::mutex> lock(watchdogMutex_);
        if (!watchdogThread_.joinable()) {
            LogInfo("Client is ready.  Watchdog starting.");
            watchdogThread_ = std::thread([this] { Watchdog(); });
        } else {
            // Written under watchdogMutex_, as the watchdog reads and clears it under the same
            // lock.
            aliveFlag_ = true;
        }
    }
    watchdogWake_.notify_all();
}

void TriggerController::Watchdog() {
    // Sets watchdogEnded_ from its destructor, so that each way out of the function is covered,
    // the early return as well as the hang.
    struct EndMark {
        std::atomic<bool>& ended;
        ~EndMark() { ended.store(true); }
    } endMark{watchdogEnded_};
    auto debugger = config_.debuggerAttached ? config_.debuggerAttached : TracerAttached;
    bool hung = false;
    while (accepting_.load()) {
        std::unique_lock<std::mutex> lock(watchdogMutex_);
        // The deadline is fixed before the wait, and the predicate is tested at each wakeup, so a
        // stray notification neither extends the wait nor counts as a miss.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(config_.watchdogWaitNs);
        watchdogWake_.wait_until(lock, deadline, [this] {
            return aliveFlag_ || !accepting_.load() || watchdogKilled_.load();
        });
        if (!accepting_.load() || watchdogKilled_.load()) {
            return;
        }
        // A debugger can stop the loop for any length of time, so a silent period with one
        // attached is treated like a heartbeat.
        if (aliveFlag_ || debugger()) {
            aliveFlag_ = false;
            // Misses have to follow one another, since a single heartbeat sets the count back to
            // 0. With watchdogMisses at 3, two silent waits raise it to 2 and the third one
            // declares the hang.
            missCount_ = 0;
        } else if (missCount_ >= config_.watchdogMisses - 1) {
            hung = true;
            break;
        } else {
            ++missCount_;
        }
    }
    // The loop also ends when accepting_ turns false, and that is an ordinary shutdown.
    if (!hung) {
        return;
    }
    // watchdogMutex_ is no longer held here, so a dump or an error report that takes long does not
    // block a thread that needs it.
    LogError("TriggerController::Watchdog() calling DumpingStateToLog...");
    if (engine_) {
        engine_->DumpStateToLog();
    }
    if (engine_) {
        engine_->Host().SendError("TriggerController event loop is hung.");
    } else {
        SendErrorToHost("TriggerController event loop is hung.");
    }
    if (loop_) {
        // Does not wait for the dispatcher, which is stuck and might never return.
        loop_->StopDetached();
    }
    // Set last, when reporting is over. From now on RunTick and OnShutdown answer NOT_READY, and
    // the destructor keeps the engines and the loop instead of destroying them.
    hung_.store(true);
}

}  // namespace zel
