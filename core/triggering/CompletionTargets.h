#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/triggering/CompletionEvents.h"
#include "core/triggering/TriggerOperation.h"

namespace rendering {
class ISlide;
}  // namespace rendering

namespace zel {
class TriggerEngine;
}  // namespace zel

namespace zel::triggering {

namespace resources {
class TriggerableResource;
}  // namespace resources

// What a cue does once it ran its course: after its media, after a time, or through its slide's
// builds, the completion target's operations are built and started. Keeps the completion events
// of the live operations. Loop only.
class CompletionTargets {
public:
    explicit CompletionTargets(TriggerEngine& engine);

    CompletionTargets(const CompletionTargets&) = delete;
    CompletionTargets& operator=(const CompletionTargets&) = delete;

    // Schedules the operation's completion target as it starts executing (nothing without one).
    void EvaluateCompletionTarget(const std::shared_ptr<TriggerOperation>& operation);
    // Cancels the operation's completion events.
    void Cancel(const std::shared_ptr<TriggerOperation>& operation);
    // The cancel-auto-advance request: cancels the completion events of the operations whose
    // resources are active on the layer and, with `cancelPending`, those of the operations whose
    // resources wait there, canceling those resources too (LayerSlots::CancelLayerEvents); with
    // `clearFlag` lowers the layer's auto-advance flag. Layers outside 0..16 are refused.
    void CancelLayerEvents(int32_t layer, bool cancelPending, bool clearFlag);
    // The events themselves: the tick checks what is due; an operation is destroyed only once
    // none of its event actions is in flight.
    CompletionEvents& Events() { return events_; }

private:
    void EvaluateAfterTime(const std::shared_ptr<TriggerOperation>& operation,
                           const std::shared_ptr<resources::TriggerableResource>& media,
                           const std::shared_ptr<TriggerStep>& mediaStep);
    void AfterMediaCompletion(const std::shared_ptr<resources::TriggerableResource>& media,
                              double remaining, double leeway);
    std::vector<std::shared_ptr<TriggerOperation>> CreateCompletionTargetOperations(
        const std::shared_ptr<TriggerOperation>& operation);
    void StartTargetsAt(const std::shared_ptr<TriggerOperation>& operation, double at);
    void TriggerGotoNextBuild(const std::shared_ptr<TriggerOperation>& operation,
                              const std::weak_ptr<rendering::ISlide>& slide, bool subtractElapsed);
    void ScheduleAtTime(const std::shared_ptr<TriggerOperation>& operation, double time,
                        std::function<void()> fire, std::function<void()> cancel);
    void ScheduleAtPlayback(const std::shared_ptr<resources::TriggerableResource>& media,
                            CompletionEvents::Kind kind, double threshold,
                            std::function<void()> fire, std::function<void()> cancel);

    TriggerEngine& engine_;
    CompletionEvents events_;
};

}  // namespace zel::triggering
