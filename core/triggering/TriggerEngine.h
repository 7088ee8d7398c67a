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
#include "core/triggering/CompletionTargets.h"
#include "core/triggering/DelayedActivations.h"
#include "core/triggering/HandlerServices.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/LayerSlots.h"
#include "core/triggering/LibraryActivations.h"
#include "core/triggering/ShutdownState.h"
#include "core/triggering/StageDisplayFeed.h"
#include "core/triggering/TriggerBuilders.h"
#include "core/triggering/TriggerCancellation.h"
#include "core/triggering/TriggerLifecycle.h"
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
namespace resources {
struct SlideResourceServices;
}  // namespace resources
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
    // What the engine's slides reach outside it (flags, watcher, links, stage message); the
    // instance's when null.
    std::shared_ptr<const triggering::resources::SlideResourceServices> slides;
    // Whether prop updates are on; the workspace's props-update feature flag when unset.
    std::function<bool()> propsUpdates;

    // `propsUpdates`, or the workspace's flag when it is unset (any thread).
    bool PropsUpdatesOn() const;

    // The instance's host and the render interfaces registered in the interface registry.
    static TriggerEngineServices FromInstance();
};

// The trigger engine: owns the live operations, the layer slots of the seventeen layers and the
// stage displays' feed, runs the 16 ms tick, and composes the parts that do the rest, one duty
// each: building operations (Builders), carrying them from resolve to release (Lifecycle),
// cancelling them (Cancellation), their completion targets (Completion) and what handlers ask
// of the engine (Services). Apart from AcquireTriggerHandle, the foreground media audio
// behaviour and DumpStateToLog, every member runs on the trigger loop; members that are reached
// from elsewhere report "Attempted to call an event loop function from the wrong thread." and
// still run.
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

    // The parts, each of one duty (loop, unless a member says otherwise).
    triggering::TriggerBuilders& Builders() { return builders_; }
    triggering::TriggerLifecycle& Lifecycle() { return lifecycle_; }
    triggering::TriggerCancellation& Cancellation() { return cancellation_; }
    triggering::CompletionTargets& Completion() { return completion_; }
    triggering::HandlerServices& Services() { return handlerServices_; }
    // The stage displays' message, flags and tick feed.
    triggering::StageDisplayFeed& Stage() { return stageFeed_; }
    // ITriggerEngine's way to the lifecycle and the services.
    void CheckOperationProgress(const std::shared_ptr<TriggerOperation>& operation) override;
    bool IsVideoInputInUse(int32_t input) override;
    bool PropsUpdateEnabled() const override { return services_.PropsUpdatesOn(); }

    // Stage displays (loop).
    void SetSlidesOnStageOnly(bool on);
    void SetStageMessage(const std::string& text, bool shown);
    uint64_t GetChordChartSlide() const override { return stageFeed_.ChordChartSlide(); }
    // Whether the render factory has an output recording running.
    bool IsRecording() const override;
    // The tick's system time (100-ns units since 1970).
    uint64_t GetSystemTime() const override { return lastSystemTime_; }
    // The layer slots: what is pending and active on each layer, and the clears, lookups and
    // auto-advance flags handlers use (loop).
    triggering::LayerSlots& Slots() { return layerSlots_; }
    const triggering::LayerSlots& Slots() const { return layerSlots_; }

    // Handlers and contexts (loop).
    void AddDelayedActivation(DelayedActivation entry);
    std::shared_ptr<TriggerOperation> FindOperation(uint64_t handle) const override;
    std::pair<std::shared_ptr<TriggerOperation>, std::shared_ptr<TriggerStep>> FindResourceOwner(
        const std::shared_ptr<triggering::resources::TriggerableResource>& resource) const override;
    std::weak_ptr<rendering::IRenderer> Renderer() const override { return services_.renderer; }
    triggering::ITriggerHost& Host() const override { return *services_.host; }
    // What the engine was made with: host, clock (never null), render interfaces, handlers.
    const TriggerEngineServices& Wiring() const { return services_; }
    bool IsLoopThread() const;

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
    std::shared_ptr<triggering::resources::TriggerableResource> FindResourceByName(
        int32_t layer, const std::string& name) override;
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

    // Counts for tests and benchmarks (loop).
    size_t LiveOperationCount() const { return operations_.size(); }
    size_t OutstandingJobCount() const {
        size_t count = 0;
        for (const auto& operation : operations_) {
            count += static_cast<size_t>(operation->outstanding_job_count);
        }
        return count;
    }

private:
    // The parts reach the engine's shared state and reporting through it.
    friend class triggering::TriggerBuilders;
    friend class triggering::TriggerLifecycle;
    friend class triggering::TriggerCancellation;
    friend class triggering::CompletionTargets;
    friend class triggering::HandlerServices;

    // LayerSlots::Owner
    void ThreadCheck() const override;
    void ReportResource(const triggering::resources::TriggerableResource& r, int32_t state,
                        const ZelResourceStateDetail* detail = nullptr) override;
    std::shared_ptr<TriggerOperation> ExecutingOperation() const override {
        return lifecycle_.Executing();
    }
    void CancelDelayedActivation(
        const std::shared_ptr<triggering::resources::TriggerableResource>& resource) override;
    void CancelCompletionEvents(const std::shared_ptr<TriggerOperation>& operation) override;

    void Report(const std::shared_ptr<TriggerOperation>& operation, int32_t code);
    void Error(const std::string& text) const;
    std::unique_ptr<triggering::IClientChannel> MakeChannel(const TriggerOperation& op) const;

    // The tick's stages (TriggerTick.cpp), in their order.
    void DelayedActivationTick();
    // Auto-advance progress and due completion events of the active operations.
    void CheckActiveOperations();
    void UpdateActiveResources();
    void ReportAutoAdvanceProgress(const std::shared_ptr<TriggerOperation>& operation);
    void DestroyOperations();
    void FinishShutdown();
    // The stage displays' clock, running timers and video countdown.
    void FeedStageDisplays(uint64_t previousSystemTime);

    double ClockSeconds() const;

    TriggerEngineServices services_;
    std::function<void()> afterExecute_;
    TransportListener transportListener_;

    std::vector<std::shared_ptr<TriggerOperation>> operations_;
    // The parts. Each keeps a reference to the engine, so they are declared after the state
    // they read and before what reaches them while it is destroyed.
    triggering::CompletionTargets completion_{*this};
    triggering::TriggerLifecycle lifecycle_{*this};
    triggering::TriggerCancellation cancellation_{*this};
    triggering::TriggerBuilders builders_{*this};
    triggering::HandlerServices handlerServices_{*this};
    triggering::LayerSlots layerSlots_{*this};
    std::atomic<uint64_t> nextHandle_{1};
    std::shared_ptr<event_loop::IEventLoop> loop_;
    std::shared_ptr<event_loop::Timer> updateTimer_;
    std::atomic<bool> loopThreadKnown_{false};
    std::thread::id loopThread_;
    double currentTime_ = 0.0;
    uint64_t lastSystemTime_ = 0;
    triggering::ShutdownState shutdown_;
    // Pending media resources that go on air once their media started.
    triggering::DelayedActivations delayedActivations_;
    // The stage displays' message, flags and tick feed.
    triggering::StageDisplayFeed stageFeed_;
    // The last state dump the loop wrote, for dumps asked from other threads.
    triggering::TriggerStateDump stateDump_;
    // Lives while the engine does: posted callbacks check it before they touch the engine.
    std::shared_ptr<TriggerEngine*> self_;
};

}  // namespace zel
