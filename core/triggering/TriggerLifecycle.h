#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/triggering/EarlyActivations.h"
#include "core/triggering/ExecuteQueue.h"
#include "core/triggering/TriggerOperation.h"
#include "zelcore/zelcore.h"

namespace zel {
class TriggerEngine;
}  // namespace zel

namespace zel::triggering {

namespace resources {
class TriggerableResource;
}  // namespace resources

// An operation's way from resolve through preroll, ready and execution to completion, failure
// and release; the phase counters of its steps, the execute queue and the activations that came
// before their operation. Loop only.
class TriggerLifecycle {
public:
    explicit TriggerLifecycle(TriggerEngine& engine) : engine_(engine) {}

    TriggerLifecycle(const TriggerLifecycle&) = delete;
    TriggerLifecycle& operator=(const TriggerLifecycle&) = delete;

    // Starts resolving a built operation (its trigger time is its creation time).
    void Preroll(const std::shared_ptr<TriggerOperation>& operation);
    // As Preroll, keeping the trigger time already set; answers the handle.
    uint64_t BeginOperation(const std::shared_ptr<TriggerOperation>& operation);
    // Queues the operation for execution at its trigger time (`renderTime` 0 keeps the render
    // time). An activation for a handle not live yet is kept until the operation exists.
    void ActivateWithHandle(uint64_t handle, double renderTime, bool force);
    void SetOperationTriggerTime(uint64_t handle, double triggerTime);
    void TriggerBuildIndexByHandle(uint64_t handle, const ZelUUID& slide, int32_t build);
    void TriggerBuildIndexForOperation(const std::shared_ptr<TriggerOperation>& operation,
                                       const ZelUUID& slide, int32_t build);
    // Moves the operation on once its steps' counters say the phase ended.
    void CheckOperationProgress(const std::shared_ptr<TriggerOperation>& operation);
    void CompleteStepPhase(const std::shared_ptr<TriggerStep>& step, bool succeeded);
    // Resolves steps [first, end) of a resolving operation.
    void ResolveSteps(int32_t first, int32_t end, const std::shared_ptr<TriggerOperation>& op);
    // The host hears that the operation is gone, its resources are released (once).
    void ReleaseOperation(const std::shared_ptr<TriggerOperation>& operation);

    // The tick's part: expires early activations, then executes the due queued operations.
    void ExpireEarlyActivations();
    void ExecuteDue();
    // A cancel takes the activation still waiting for its handle with it.
    void DropEarlyActivation(uint64_t handle) { earlyActivations_.Drop(handle); }

    // The operation whose steps are executing (null outside OnActive).
    const std::shared_ptr<TriggerOperation>& Executing() const { return executingOperation_; }
    size_t QueuedCount() const { return executeQueue_.Size(); }
    size_t EarlyActivationCount() const { return earlyActivations_.Size(); }

private:
    void BeginResolve(const std::shared_ptr<TriggerOperation>& operation);
    void FinishPhase(const std::shared_ptr<TriggerOperation>& operation);
    void BeginPreroll(const std::shared_ptr<TriggerOperation>& operation);
    void MarkOperationReady(const std::shared_ptr<TriggerOperation>& operation);
    void QueueForExecution(const std::shared_ptr<TriggerOperation>& operation);
    // Runs the due part of the tick at once for an operation queued for execution or made ready;
    // one wake in flight at most.
    void WakeExecution();
    void OnActive(const std::shared_ptr<TriggerOperation>& operation);
    void ShiftPendingSlideBuilds(const std::shared_ptr<TriggerOperation>& operation);
    void ApplyLayerAutoAdvance(const std::shared_ptr<TriggerOperation>& operation,
                               const std::vector<std::shared_ptr<TriggerStep>>& ordered);
    void CheckActiveCompletion(const std::shared_ptr<TriggerOperation>& operation);
    void CompleteOperation(const std::shared_ptr<TriggerOperation>& operation);
    void FailOperation(const std::shared_ptr<TriggerOperation>& operation);
    void ReleaseResource(const std::shared_ptr<resources::TriggerableResource>& r,
                         TriggerStep& step, size_t index);

    TriggerEngine& engine_;
    ExecuteQueue executeQueue_;
    // Activations that came before their operation.
    EarlyActivations earlyActivations_;
    std::shared_ptr<TriggerOperation> executingOperation_;
    bool executionWakePosted_ = false;  // the loop's thread only
};

}  // namespace zel::triggering
