#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/triggering/ActionHandler.h"
#include "core/triggering/CompletionEvents.h"
#include "core/triggering/DelayedActivations.h"
#include "core/triggering/EarlyActivations.h"
#include "core/triggering/ExecuteQueue.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/LayerSlots.h"
#include "core/triggering/LibraryActivations.h"
#include "core/triggering/ShutdownState.h"
#include "core/triggering/StageDisplayFeed.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/TriggerStateDump.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Action;
class Cue;
class TriggerCue;
class TriggerOptions;
class TriggerSource;
class RecordRequest;
}  // namespace kx::data

namespace rendering {
class IRenderAccess;
class IRenderFactory;
class IRenderer;
class ISlide;
}  // namespace rendering

namespace zel {
class IClock;
namespace event_loop {
class IEventLoop;
class Timer;
}  // namespace event_loop
}  // namespace zel

namespace zel::triggering {
class IClientChannel;
class IInternalSequenceTriggering;
class INetworkTriggerController;
class ITriggerHost;
}  // namespace zel::triggering

namespace zel {
class IRemoteStage;
class ITestPatternController;
}  // namespace zel

namespace zel {

// The error an operation reports when its state machine is asked for a move it does not have.
inline constexpr const char* kUnexpectedTransition = "Unexpected trigger state transition.";

// Everything the engine talks to, injectable so that tests run it against fakes.
struct TriggerEngineServices {
    std::shared_ptr<triggering::ITriggerHost> host;
    // Engine time, and the wall time (time of day) the tick and the timers read; the steady
    // clock (and the system's wall clock) when null.
    std::shared_ptr<IClock> clock;
    std::weak_ptr<rendering::IRenderFactory> renderFactory;
    std::weak_ptr<rendering::IRenderAccess> renderAccess;
    std::weak_ptr<rendering::IRenderer> renderer;
    // Action type -> handler; an empty table when null.
    std::shared_ptr<const ActionHandlerTable> handlers;
    // Makes the client channel of an operation; resources get none when unset.
    std::function<std::unique_ptr<triggering::IClientChannel>(const ZelClientContext&)> makeChannel;
    uint64_t updateIntervalNs = 16'000'000;
    // Stage displays: the tick keeps their clock, timers and video countdown current.
    std::weak_ptr<IRemoteStage> remoteStage;
    // Linked machines: triggers and clears are forwarded to them when it is set.
    std::weak_ptr<triggering::INetworkTriggerController> networkTrigger;
    // Streams that a recording starts (true) or stops (false) through the streaming service: the
    // four texts of the render side's report. Unset: such reports are ignored.
    std::function<void(bool start, const std::array<std::string, 4>& texts)> streaming;
    // The test patterns' screen walk (the test-pattern step); unset: patterns on no screen.
    std::weak_ptr<ITestPatternController> testPatterns;

    // The instance's host and the render interfaces registered in the interface registry.
    static TriggerEngineServices FromInstance();
};

// The trigger engine: builds operations from actions and cues, resolves, prerolls and executes
// them, keeps the layer slots of the seventeen layers and ticks every 16 ms. Apart from
// AcquireTriggerHandle, SetForegroundMediaAudioBehavior and DumpStateToLog, every member runs on
// the trigger loop; members that are reached from elsewhere report "Attempted to call an event loop
// function from the wrong thread." and still run.
class TriggerEngine final : public triggering::ITriggerEngine,
                            private triggering::LayerSlots::Owner {
public:
    static constexpr int32_t kLayerCount = triggering::LayerSlots::kLayerCount;
    static constexpr int32_t kAllLayers = 17;

    using SlotEntry = triggering::LayerSlots::Entry;
    using DelayedActivation = triggering::DelayedActivations::Entry;
    using TransportListener = std::function<void(int32_t layer, const ZelTransportStatus*)>;

    // `afterExecute` runs when a built-in operation marked notify_engine_after_execute executed
    // without a canceled step (the controller releases its parked requests there).
    TriggerEngine(TriggerEngineServices services, std::function<void()> afterExecute,
                  TransportListener transportListener);
    ~TriggerEngine() override;

    TriggerEngine(const TriggerEngine&) = delete;
    TriggerEngine& operator=(const TriggerEngine&) = delete;

    // On the loop: starts the update tick and takes the loop thread as the engine's own.
    bool Startup(std::shared_ptr<event_loop::IEventLoop> loop);
    // On the loop: clears every layer and lets the next ticks cancel and destroy what is left;
    // the future is ready once no operation is left.
    std::future<void> BeginShutdown();
    bool IsShuttingDown() const { return shutdown_.Began(); }

    // Any thread.
    uint64_t AcquireTriggerHandle() { return nextHandle_.fetch_add(1); }
    void SetForegroundMediaAudioBehavior(int32_t index, int32_t value);
    int32_t GetForegroundMediaAudioBehavior(int32_t index) const;

    // Building (loop).
    std::shared_ptr<TriggerOperation> BuildOperation(
        uint64_t handle, const kx::data::Action& action,
        std::unique_ptr<kx::data::TriggerOptions> options, uint64_t clientContext);
    // With `forward`, a cue with steps is also offered to the linked machines.
    std::vector<std::shared_ptr<TriggerOperation>> BuildCueOperations(
        uint64_t handle, const kx::data::Cue& cue,
        std::unique_ptr<kx::data::TriggerOptions> options, uint64_t clientContext,
        std::shared_ptr<kx::data::TriggerCue> triggerCue, bool forward = false);
    std::shared_ptr<TriggerOperation> CreateNamedOperation(uint64_t handle, const std::string& name,
                                                           int32_t stepCount,
                                                           uint64_t clientContext,
                                                           bool notifyAfterExecute);
    // Stores `step` in its slot; with `create`, runs its handler's Create first (a refusal leaves
    // the step Failed in its slot).
    void AddStep(const std::shared_ptr<TriggerOperation>& operation, int32_t index,
                 const std::shared_ptr<TriggerStep>& step, bool create,
                 const BuiltInStepData* data = nullptr);
    // Makes the step of a built-in operation with the handler the table has for `handlerKey`
    // and stores it in its slot (Create runs with `data`).
    void AddBuiltInStep(const std::shared_ptr<TriggerOperation>& operation, int32_t index,
                        int32_t actionType, int32_t handlerKey, const BuiltInStepData& data);
    // The step an action calls for, stored in slot `index` of a built-in operation.
    void AddActionStep(const std::shared_ptr<TriggerOperation>& operation, int32_t index,
                       const kx::data::Action& action);
    // Marks an element of an active slide of that operation for redrawing.
    void SlideElementUpdateByHandle(uint64_t handle, const ZelUUID& slide, const ZelUUID& element);
    // A step of the built-in kind with a handler of the caller's.
    std::shared_ptr<TriggerStep> MakeStep(const std::shared_ptr<TriggerOperation>& operation,
                                          int32_t index, int32_t actionType,
                                          std::unique_ptr<ActionHandler> handler);
    // Adds actions to a resolving operation (handlers that expand into further actions);
    // `depth` is the nesting of such expansions, bounded so that mutually recursive macros end.
    void AddActionsToOperation(const std::shared_ptr<TriggerOperation>& operation,
                               const std::vector<const kx::data::Action*>& actions,
                               int32_t depth = 0);
    static constexpr int32_t kMaxExpansionDepth = 16;

    // ---- Client builders, bin playlists and paired operations (TriggerBuilders.cpp) ----------
    // The client interface of timed sequences and linked machines. Each tells the host of the
    // trigger (its answer becomes the client context), takes a fresh handle for 0, keeps
    // `callback` and returns the main operation (when it has steps) followed by the paired
    // operations of its bin playlists. Null options stand for default ones.
    using OperationStateCallback = std::function<void(uint64_t, int32_t)>;
    std::vector<std::shared_ptr<TriggerOperation>> CreateOperationForAction(
        const kx::data::Action& action, const kx::data::TriggerSource& source, double time,
        const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
        uint64_t handle, uint64_t clientContext);
    std::vector<std::shared_ptr<TriggerOperation>> CreateOperationForActions(
        const std::vector<const kx::data::Action*>& actions, const kx::data::TriggerSource& source,
        double time, const kx::data::TriggerOptions* options,
        const OperationStateCallback& callback, uint64_t handle, uint64_t clientContext);
    // A null cue builds nothing (reported); `triggerCue` receives the host's cue transition.
    std::vector<std::shared_ptr<TriggerOperation>> CreateOperationsForCue(
        const kx::data::Cue* cue, const kx::data::TriggerSource& source, double time,
        const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
        const std::shared_ptr<kx::data::TriggerCue>& triggerCue, uint64_t handle,
        uint64_t clientContext);
    // Whether an action list holds an audio / media bin playlist (directly or in a macro): 0 no,
    // 1 yes, 2 yes and a clear of that layer travels with the paired operation.
    struct BinPlaylistFlags {
        int32_t audio = 0;
        int32_t media = 0;
    };
    BinPlaylistFlags ComputeBinPlaylistFlags(
        const std::vector<const kx::data::Action*>& actions) const;
    // The operation of a bin playlist action, built from the cue the host supplies for it; null
    // for any other action, an unusable playlist, no answer, or nesting beyond kMaxPairedDepth.
    std::shared_ptr<TriggerOperation> CreatePairedOperations(
        const std::shared_ptr<TriggerOperation>& parent, const ZelClientContext& parentIdentity,
        const kx::data::Action& action, const kx::data::TriggerOptions& options,
        double parentCreationTime, BinPlaylistFlags flags, bool forward);
    // Playlist cues whose actions are again bin playlists end here.
    static constexpr int32_t kMaxPairedDepth = 16;
    // ---- end of client builders -----------------------------------------------------------

    // ---- Services: hand-over, capture, layer flags, video inputs (TriggerServices.cpp) --------
    // Hands resources over between their operations (a media already playing that a new trigger
    // asked for): slots in the steps, states, counters, keys and operation identities change
    // places. Nothing happens unless both are found in their steps.
    void SwapResources(const std::shared_ptr<triggering::resources::TriggerableResource>& a,
                       const std::shared_ptr<triggering::resources::TriggerableResource>& b);
    // Output recording through the render factory; -1000000000 without one.
    int32_t StartCapture(const kx::data::RecordRequest& request);
    void StopCapture();
    // Whether the media of layer 0, the slides of layers 2 and 4 or the audience look's screen
    // slides use that video input.
    bool IsVideoInputInUse(int32_t input) override;
    // Posts `call` to the trigger loop from any thread; it runs only while the engine lives.
    // Posts nothing before Startup.
    using LoopPost = std::function<void(std::function<void()>)>;
    LoopPost LoopPoster() const;
    // The stage layout slides on layer 10 run their next Update as a first update (true) or not.
    void SetLayer10SlidesFirstUpdate(bool value);
    // A clear of that slot goes to the linked group whose trigger put its active resource there.
    void ForwardClear(int32_t layer, const ZelUUID& slot);
    // The options of a live operation; null when there is none.
    const kx::data::TriggerOptions* GetOperationOptions(uint64_t handle) const;
    // ---- end of services ----------------------------------------------------------------------

    // Lifecycle (loop).
    void Preroll(const std::shared_ptr<TriggerOperation>& operation);
    uint64_t BeginOperation(const std::shared_ptr<TriggerOperation>& operation);
    void ActivateWithHandle(uint64_t handle, double renderTime, bool force);
    void CancelOperation(uint64_t handle);
    void TriggerBuildIndexByHandle(uint64_t handle, const ZelUUID& slide, int32_t build);
    void TriggerBuildIndexForOperation(const std::shared_ptr<TriggerOperation>& operation,
                                       const ZelUUID& slide, int32_t build);
    void SetOperationTriggerTime(uint64_t handle, double triggerTime);
    void CheckOperationProgress(const std::shared_ptr<TriggerOperation>& operation) override;
    void CompleteStepPhase(const std::shared_ptr<TriggerStep>& step, bool succeeded);
    void SetSlidesOnStageOnly(bool on);
    bool GetSlidesOnStageOnly() const { return stageFeed_.SlidesOnStageOnly(); }
    void SetStageMessage(const std::string& text, bool shown);
    // Set when the stage's next-slide view was cleared (all layers cleared), reset when the
    // presentation layer is.
    void SetStageNextSlideCleared(bool cleared) { stageFeed_.SetNextSlideCleared(cleared); }
    bool GetStageNextSlideCleared() const { return stageFeed_.NextSlideCleared(); }
    // The handle of the slide a slide action recorded as the chord chart's (all bits: none).
    void SetChordChartSlide(uint64_t handle) { stageFeed_.SetChordChartSlide(handle); }
    uint64_t GetChordChartSlide() const override { return stageFeed_.ChordChartSlide(); }
    // Whether the render factory has an output recording running.
    bool IsRecording() const override;
    // The tick's system time (100-ns units since 1970).
    uint64_t GetSystemTime() const override { return lastSystemTime_; }
    std::weak_ptr<IRemoteStage> RemoteStage() const { return stageFeed_.Stage(); }
    const std::string& StageMessage() const { return stageFeed_.Message(); }
    // Cancels the completion events of the operation that set the layer's auto-advance (the
    // cancel-auto-advance request); layers outside 0..16 are refused.
    void CancelLayerEvents(int32_t layer, bool cancelEvents, bool clearFlag);
    // Clears every slot of a layer (0..16) or of all layers (17).
    void ClearLayer(int32_t layer);
    // The layer slots: what is pending and active on each layer, and the clears, lookups and
    // auto-advance flags handlers use (loop).
    triggering::LayerSlots& Slots() { return layerSlots_; }
    const triggering::LayerSlots& Slots() const { return layerSlots_; }

    // Services for handlers and contexts (loop).
    bool QueueJob(const std::shared_ptr<TriggerStep>& step, std::function<bool()> work,
                  std::function<void(bool)> then);
    // As QueueJob, with a channel of the step's operation made now and shared by the work and
    // `then` (null when the engine makes no channels).
    using ChannelPtr = std::shared_ptr<triggering::IClientChannel>;
    bool QueueChannelJob(const std::shared_ptr<TriggerStep>& step,
                         std::function<bool(triggering::IClientChannel*)> work,
                         std::function<void(bool, triggering::IClientChannel*)> then);
    void AddDelayedActivation(DelayedActivation entry);
    std::shared_ptr<TriggerOperation> FindOperation(uint64_t handle) const override;
    std::pair<std::shared_ptr<TriggerOperation>, std::shared_ptr<TriggerStep>> FindResourceOwner(
        const std::shared_ptr<triggering::resources::TriggerableResource>& resource) const override;
    std::weak_ptr<rendering::IRenderer> Renderer() const override { return services_.renderer; }
    std::weak_ptr<rendering::IRenderFactory> RenderFactory() const {
        return services_.renderFactory;
    }
    triggering::ITriggerHost& Host() const override { return *services_.host; }
    // The engine's time and wall time; never null.
    const std::shared_ptr<IClock>& Clock() const { return services_.clock; }
    std::weak_ptr<ITestPatternController> TestPatterns() const { return services_.testPatterns; }
    std::shared_ptr<triggering::ITriggerHost> HostPtr() const { return services_.host; }
    bool IsLoopThread() const;

    // Resources by handle (see ResourceFactory.h). The key's operation is looked for first in the
    // operation being built (whose step may still be in creation), then in the live operations;
    // the first operation with that handle ends the search. Empty for -1, a step or resource index
    // out of range, a released resource, or another type (reported to the host).
    std::shared_ptr<triggering::resources::ActionResource> FindResourceByKey(uint64_t key,
                                                                             int32_t type);
    // Files a resource that never goes on a layer (remote stage data) in its step.
    bool AddPassiveResource(const std::shared_ptr<TriggerStep>& step,
                            const std::shared_ptr<triggering::resources::ActionResource>& r);
    // A channel to the host for the step's operation; null when the operation is gone.
    std::unique_ptr<triggering::IClientChannel> MakeChannelForStep(const TriggerStep& step) const;
    void ReportError(const std::string& text) const override { Error(text); }

    // ITriggerEngine
    std::optional<ZelResourceInfo> FindResourceInfo(int32_t layer, const ZelUUID& slot,
                                                    const std::string* name) const override;
    // The record of the last resource a playlist-library operation put on a layer's default entry
    // (the last library resource); null once its cue's resource left.
    const ZelResourceInfo* GetHostResourceInfo() const override;
    void ActivateResource(std::shared_ptr<triggering::resources::TriggerableResource> r) override;
    void DeactivateResource(std::shared_ptr<triggering::resources::TriggerableResource> r) override;
    void ClearSlotEntry(int32_t layer, const ZelUUID& slot, bool cancelPending) override;
    double GetCurrentTime() const override { return currentTime_; }
    bool GetLayerAutoAdvance(int32_t layer) const override;
    std::shared_ptr<triggering::resources::TriggerableResource> FindResource(
        int32_t layer, const ZelUUID& key, const std::string* name) override;
    bool IsNewStageMessageShown() override;
    void ReportTransportStatus(
        const std::shared_ptr<triggering::resources::TriggerableResource>& media,
        const ZelTransportStatus* status) override;

    // The tick: run by the update timer; tests call it through the loop.
    void Update();

    // Writes the live operations, the execute queue and the slots to the log. Safe from any
    // thread: off the loop it asks the loop for a copy and waits a short while for it.
    void DumpStateToLog();
    std::string DescribeState() const;  // loop only

    // ---- Timed playback -------------------------------------------------------------------
    // The sequence engine (set by the controller before startup): media resources with markers
    // keep their marker sessions there, and content triggered on a destination pauses the timed
    // playback sessions that play on it.
    void SetSequenceEngine(std::weak_ptr<triggering::IInternalSequenceTriggering> sessions) {
        sequenceEngine_ = std::move(sessions);
    }
    std::weak_ptr<triggering::IInternalSequenceTriggering> SequenceEngine() const {
        return sequenceEngine_;
    }
    // Loop; nothing without a sequence engine.
    void PauseSequencesForDestination(int32_t destination);

    // Counts for tests and benchmarks (loop).
    size_t LiveOperationCount() const { return operations_.size(); }
    size_t ExecuteQueueSize() const { return executeQueue_.Size(); }
    size_t PendingActivationCount() const { return earlyActivations_.Size(); }
    size_t OutstandingJobCount() const {
        size_t count = 0;
        for (const auto& operation : operations_) {
            count += static_cast<size_t>(operation->outstanding_job_count);
        }
        return count;
    }

private:
    struct Impl;
    friend struct Impl;

    // LayerSlots::Owner
    void ThreadCheck() const override;
    void ReportResource(const triggering::resources::TriggerableResource& r, int32_t state,
                        const ZelResourceStateDetail* detail = nullptr) override;
    std::shared_ptr<TriggerOperation> ExecutingOperation() const override {
        return executingOperation_;
    }
    void CancelDelayedActivation(
        const std::shared_ptr<triggering::resources::TriggerableResource>& resource) override;
    void CancelCompletionEvents(const std::shared_ptr<TriggerOperation>& operation) override;

    void Report(const std::shared_ptr<TriggerOperation>& operation, int32_t code);
    void Error(const std::string& text) const;
    std::unique_ptr<triggering::IClientChannel> MakeChannel(const TriggerOperation& op) const;

    std::shared_ptr<TriggerOperation> NewOperation(const ZelClientContext& identity,
                                                   const std::string& name);
    std::shared_ptr<TriggerStep> CreateStep(
        const kx::data::Cue* cue, const kx::data::Action& action,
        const std::shared_ptr<TriggerOperation>& operation, int32_t index,
        const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
        const std::vector<const kx::data::Action*>* merged = nullptr);
    void DropOperation(const std::shared_ptr<TriggerOperation>& operation);
    void CopyCompletionFields(TriggerOperation& operation, const kx::data::Cue& cue);

    // ---- builder helpers (TriggerBuilders.cpp) ----
    struct ActionEntry {
        const kx::data::Action* action = nullptr;
        std::vector<const kx::data::Action*> merged;
        ZelUUID uuid{};
        bool skipped = false;
    };
    std::vector<ActionEntry> PrepareEntries(const std::vector<const kx::data::Action*>& actions,
                                            bool mediaRule) const;
    // Makes the steps of the entries not skipped, appended to the operation's slots; clears that
    // travel with a paired operation are left out. Returns how many steps were made.
    int32_t MakeEntrySteps(const std::shared_ptr<TriggerOperation>& operation,
                           const kx::data::Cue* cue, const std::vector<ActionEntry>& entries,
                           const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
                           BinPlaylistFlags& flags,
                           std::vector<const kx::data::Action*>& withoutStep);
    uint64_t NotifyTrigger(const ZelClientContext& identity, const kx::data::Action& action,
                           const kx::data::TriggerSource& source, double time) const;
    void ForwardTrigger(const std::shared_ptr<TriggerOperation>& operation,
                        const kx::data::Action& action);
    int32_t pairedDepth_ = 0;
    // ---- end of builder helpers ----

    void BeginResolve(const std::shared_ptr<TriggerOperation>& operation);
    void ResolveSteps(int32_t first, int32_t end, const std::shared_ptr<TriggerOperation>& op);
    void FinishPhase(const std::shared_ptr<TriggerOperation>& operation);
    void BeginPreroll(const std::shared_ptr<TriggerOperation>& operation);
    void MarkOperationReady(const std::shared_ptr<TriggerOperation>& operation);
    void OnActive(const std::shared_ptr<TriggerOperation>& operation);
    void CheckActiveCompletion(const std::shared_ptr<TriggerOperation>& operation);
    void CompleteOperation(const std::shared_ptr<TriggerOperation>& operation);
    void FailOperation(const std::shared_ptr<TriggerOperation>& operation);
    void ReleaseOperation(const std::shared_ptr<TriggerOperation>& operation);
    void ReleaseResource(const std::shared_ptr<triggering::resources::TriggerableResource>& r,
                         TriggerStep& step, size_t index);
    void ApplyLayerAutoAdvance(const std::shared_ptr<TriggerOperation>& operation,
                               const std::vector<std::shared_ptr<TriggerStep>>& ordered);
    void ShiftPendingSlideBuilds(const std::shared_ptr<TriggerOperation>& operation);
    void QueueForExecution(const std::shared_ptr<TriggerOperation>& operation);
    // Runs the due part of the tick at once for an operation queued for execution or made ready
    // (TriggerTick.cpp); one wake in flight at most.
    void WakeExecution();

    void CancelOperationInState(const std::shared_ptr<TriggerOperation>& operation);
    void CancelBeforeActive(const std::shared_ptr<TriggerOperation>& operation, int32_t expected,
                            const char* what, bool clearPending);
    void CancelActiveOperation(const std::shared_ptr<TriggerOperation>& operation);
    void ClearPendingResources(TriggerStep& step);
    void ClearPendingResources(const std::shared_ptr<TriggerOperation>& operation);
    void ClearActiveResources(const std::shared_ptr<TriggerOperation>& operation);

    // The tick's stages (TriggerTick.cpp), in their order. ReadClocks answers the previous
    // tick's wall time.
    uint64_t ReadClocks();
    void ExecuteQueue();
    void DelayedActivationTick();
    // Auto-advance progress and due completion events of the active operations.
    void CheckActiveOperations();
    void UpdateActiveResources();
    void ReportAutoAdvanceProgress(const std::shared_ptr<TriggerOperation>& operation);
    void DestroyOperations();
    void FinishShutdown();
    void ExpirePendingActivations();
    void UpdateRemoteStageClock(uint64_t previousSystemTime);
    void UpdateRemoteStageCountdown();

    // Completion targets.
    void EvaluateCompletionTarget(const std::shared_ptr<TriggerOperation>& operation);
    void EvaluateAfterTime(const std::shared_ptr<TriggerOperation>& operation,
                           const std::shared_ptr<triggering::resources::TriggerableResource>& media,
                           const std::shared_ptr<TriggerStep>& mediaStep);
    void AfterMediaCompletion(
        const std::shared_ptr<triggering::resources::TriggerableResource>& media, double remaining,
        double leeway);
    std::vector<std::shared_ptr<TriggerOperation>> CreateCompletionTargetOperations(
        const std::shared_ptr<TriggerOperation>& operation);
    void StartTargetsAt(const std::shared_ptr<TriggerOperation>& operation, double at);
    void TriggerGotoNextBuild(const std::shared_ptr<TriggerOperation>& operation,
                              const std::weak_ptr<rendering::ISlide>& slide, bool subtractElapsed);
    void ScheduleAtTime(const std::shared_ptr<TriggerOperation>& operation, double time,
                        std::function<void()> fire, std::function<void()> cancel);
    void ScheduleAtPlayback(
        const std::shared_ptr<triggering::resources::TriggerableResource>& media,
        triggering::CompletionEvents::Kind kind, double threshold, std::function<void()> fire,
        std::function<void()> cancel);
    void PostToLoop(std::function<void()> call);

    double ClockSeconds() const;

    TriggerEngineServices services_;
    std::function<void()> afterExecute_;
    TransportListener transportListener_;

    std::vector<std::shared_ptr<TriggerOperation>> operations_;
    // The completion events of the live operations; an operation is destroyed only once none of
    // its event actions is in flight.
    triggering::CompletionEvents completionEvents_;
    triggering::ExecuteQueue executeQueue_;
    // Activations that came before their operation.
    triggering::EarlyActivations earlyActivations_;
    triggering::LayerSlots layerSlots_{*this};
    std::atomic<uint64_t> nextHandle_{1};
    std::shared_ptr<event_loop::IEventLoop> loop_;
    std::shared_ptr<event_loop::Timer> updateTimer_;
    bool executionWakePosted_ = false;  // the loop's thread only
    std::atomic<bool> loopThreadKnown_{false};
    std::thread::id loopThread_;
    double currentTime_ = 0.0;
    std::shared_ptr<TriggerOperation> executingOperation_;
    std::shared_ptr<TriggerOperation> operationUnderConstruction_;
    std::shared_ptr<TriggerStep> stepUnderConstruction_;
    uint64_t lastSystemTime_ = 0;
    triggering::ShutdownState shutdown_;
    std::array<std::atomic<int32_t>, 2> foregroundAudioBehavior_{1, 1};
    // Pending media resources that go on air once their media started.
    triggering::DelayedActivations delayedActivations_;
    // Lives while the engine does: posted callbacks check it before they touch the engine.
    int32_t expansionDepth_ = 0;
    // The stage displays' message, flags and tick feed.
    triggering::StageDisplayFeed stageFeed_;
    // The last state dump the loop wrote, for dumps asked from other threads.
    triggering::TriggerStateDump stateDump_;
    std::shared_ptr<TriggerEngine*> self_;

    // ---- Timed playback -------------------------------------------------------------------
    std::weak_ptr<triggering::IInternalSequenceTriggering> sequenceEngine_;
};

}  // namespace zel
