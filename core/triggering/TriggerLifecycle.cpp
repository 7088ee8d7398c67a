// Operation lifecycle: resolve, preroll, ready, activation, execution, completion, failure and
// release; the phase counters live here.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "action.pb.h"
#include "base/logging/Log.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/RenderLock.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"

namespace zel {
using triggering::resources::AsTriggerable;

using triggering::resources::TriggerableResource;
using ResourcePtr = std::shared_ptr<TriggerableResource>;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;

namespace {


std::string StepTypeLine(const TriggerOperation& op) {
    std::string line;
    for (int32_t i = 0; i < op.step_count; ++i) {
        line += ' ';
        const auto& step = static_cast<size_t>(i) < op.steps.size()
                               ? op.steps[static_cast<size_t>(i)]
                               : nullptr;
        if (step) {
            line += kx::data::Action::ActionType_Name(
                static_cast<kx::data::Action::ActionType>(step->action_type));
        }
    }
    return line;
}

void LogPhaseStart(const TriggerOperation& op, const char* phase) {
    const std::string line = "[Handle " + std::to_string(op.Handle()) + "] Beginning " + phase +
                             " of trigger operation '" + op.name + "' containing " +
                             std::to_string(op.step_count) + " action(s):" + StepTypeLine(op);
    LogInfo("%s", line.c_str());
}

}  // namespace

void TriggerEngine::Preroll(const OperationPtr& operation) {
    ThreadCheck();
    if (!operation) {
        return;
    }
    if (operation->created_step_count != operation->step_count) {
        Error("Op has uncreated steps.");
    }
    operation->trigger_time = operation->creation_time;
    BeginResolve(operation);
}

uint64_t TriggerEngine::BeginOperation(const OperationPtr& operation) {
    ThreadCheck();
    if (operation->created_step_count != operation->step_count) {
        Error("Op has uncreated steps.");
    }
    BeginResolve(operation);
    return operation->Handle();
}

void TriggerEngine::BeginResolve(const OperationPtr& operation) {
    if (auto earlier = FindOperation(operation->Handle()); earlier && earlier != operation) {
        // Two live operations under one handle: activations and cancels reach the earlier one.
        const std::string text = "[Handle " + std::to_string(operation->Handle()) +
                                 "] Preroll of '" + operation->name + "' while '" + earlier->name +
                                 "' with the same handle is still live.";
        LogWarning("%s", text.c_str());
        Error(text);
    }
    operations_.push_back(operation);
    stateDump_.MarkChanged();
    LogPhaseStart(*operation, "resolve");
    if (operation->state != kTriggerInitialized) {
        Error(kUnexpectedTransition);
    }
    operation->state = kTriggerResolving;
    operation->done_count = 0;
    ResolveSteps(0, operation->step_count, operation);
    CheckOperationProgress(operation);
}

void TriggerEngine::ResolveSteps(int32_t first, int32_t end, const OperationPtr& operation) {
    for (int32_t i = first; i < end; ++i) {
        if (static_cast<size_t>(i) >= operation->steps.size() ||
            !operation->steps[static_cast<size_t>(i)]) {
            // A slot no step was ever stored in counts as failed, or the phase could never end.
            ++operation->failed_count;
            continue;
        }
        const StepPtr step = operation->steps[static_cast<size_t>(i)];
        if (step->state == kTriggerCanceled || step->state == kTriggerFailed) {
            continue;
        }
        step->state = kTriggerResolving;
        auto channel = MakeChannel(*operation);
        ActionResolveContext context;
        context.engine = this;
        context.step = step;
        context.renderFactory = services_.renderFactory;
        context.channel = channel.get();
        step->handler->Resolve(&context);
        if (step->state == kTriggerResolving && step->outstanding_jobs.empty()) {
            step->state = kTriggerResolved;
            ++operation->done_count;
        }
    }
}

void TriggerEngine::CheckOperationProgress(const OperationPtr& operation) {
    ThreadCheck();
    if (!operation) {
        return;
    }
    const int32_t sum =
        operation->done_count + operation->canceled_count + operation->failed_count;
    if (sum < 0 || sum > operation->step_count) {
        Error("Bad step count");
    }
    switch (operation->state) {
        case kTriggerFailed:
            ReleaseOperation(operation);
            break;
        case kTriggerResolving:
        case kTriggerPrerolling:
            if (sum == operation->step_count) {
                FinishPhase(operation);
            }
            break;
        case kTriggerActive:
            CheckActiveCompletion(operation);
            break;
        default:
            break;
    }
}

void TriggerEngine::CompleteStepPhase(const StepPtr& step, bool succeeded) {
    ThreadCheck();
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return;
    }
    if (step->state == kTriggerResolving || step->state == kTriggerPrerolling) {
        if (!succeeded) {
            step->state = kTriggerFailed;
            ++operation->failed_count;
        } else if (step->outstanding_jobs.empty()) {
            step->state = step->state == kTriggerResolving ? kTriggerResolved : kTriggerReady;
            ++operation->done_count;
        }
    }
    if (step->state == kTriggerActive && step->pending_resource_count == 0 &&
        step->active_resource_count == 0) {
        step->state = kTriggerCompleted;
        --operation->done_count;
        ++operation->completed_count;
    }
}

void TriggerEngine::FinishPhase(const OperationPtr& operation) {
    if (operation->failed_count == operation->step_count) {
        FailOperation(operation);
        return;
    }
    if (operation->canceled_count == operation->step_count) {
        CancelOperationInState(operation);
        return;
    }
    if (operation->failed_count < 1 && operation->canceled_count < 1) {
        if (operation->failed_count + operation->canceled_count != 0) {
            Error("All steps must be ready here");
        }
    } else {
        for (const auto& step : operation->steps) {
            if (step && step->essential && step->state == kTriggerFailed) {
                FailOperation(operation);
                return;
            }
        }
        for (const auto& step : operation->steps) {
            if (step && step->essential && step->state == kTriggerCanceled) {
                CancelOperationInState(operation);
                return;
            }
        }
        if (operation->done_count == 0) {
            // Failed and canceled steps only, none of them essential: nothing would ever run
            // or complete, so the operation fails instead of waiting Active for ever.
            FailOperation(operation);
            return;
        }
    }
    if (operation->state == kTriggerPrerolling) {
        MarkOperationReady(operation);
    } else if (operation->state == kTriggerResolving) {
        BeginPreroll(operation);
    }
}

void TriggerEngine::BeginPreroll(const OperationPtr& operation) {
    ThreadCheck();
    LogPhaseStart(*operation, "preroll");
    if (operation->state != kTriggerResolving) {
        Error(kUnexpectedTransition);
    }
    operation->state = kTriggerPrerolling;
    operation->done_count = 0;
    for (int32_t i = 0; i < operation->step_count; ++i) {
        if (static_cast<size_t>(i) >= operation->steps.size()) {
            break;
        }
        const StepPtr step = operation->steps[static_cast<size_t>(i)];
        if (!step || step->state == kTriggerCanceled || step->state == kTriggerFailed) {
            continue;
        }
        step->state = kTriggerPrerolling;
        ActionPrerollContext context;
        context.engine = this;
        context.step = step;
        context.renderFactory = services_.renderFactory;
        step->handler->Preroll(&context);
        if (step->state == kTriggerPrerolling && step->outstanding_jobs.empty()) {
            step->state = kTriggerReady;
            ++operation->done_count;
        }
        if (operation->state != kTriggerPrerolling) {
            break;  // a handler canceled or failed it
        }
    }
    CheckOperationProgress(operation);
}

void TriggerEngine::MarkOperationReady(const OperationPtr& operation) {
    if (operation->state != kTriggerPrerolling) {
        Error(kUnexpectedTransition);
    }
    for (const auto& weak : operation->paired_operations) {
        auto paired = weak.lock();
        if (paired && paired->state != kTriggerReady) {
            return;
        }
    }
    if (!operation->preroll_complete_sent) {
        if (auto network = services_.networkTrigger.lock()) {
            operation->preroll_complete_sent = true;
            network->PrerollComplete(operation->Handle());
        }
    }
    if (operation->awaiting_trigger_time) {
        return;
    }
    operation->state = kTriggerReady;
    if (operation->state_callback) {
        operation->state_callback(operation->Handle(), kOperationReady);
    }
    if (auto parent = operation->paired_parent.lock()) {
        CheckOperationProgress(parent);
    } else {
        Report(operation, kOperationReady);
    }
    // An activation that came before the operation existed is applied now.
    if (const auto pending = earlyActivations_.Take(operation->Handle())) {
        ActivateWithHandle(pending->handle, pending->renderTime, pending->force);
    }
    WakeExecution();  // an activation queued while it prerolled
}

void TriggerEngine::ActivateWithHandle(uint64_t handle, double renderTime, bool force) {
    ThreadCheck();
    if (handle == 0) {
        Error("Must Activate trigger with a valid handle.");
    }
    auto operation = FindOperation(handle);
    if (!operation) {
        // The request that builds it may still be parked or queued behind this one: keep the
        // activation until the operation exists (bounded; expired ones are logged as invalid).
        earlyActivations_.Keep(handle, renderTime, force, currentTime_);
        return;
    }
    if (operation->built_for_client && !force) {
        return;
    }
    switch (operation->state) {
        case kTriggerResolving:
        case kTriggerPrerolling:
        case kTriggerReady:
            break;
        default:
            return;  // executed, finished or never started: nothing to activate
    }
    if (renderTime != 0.0) {
        operation->render_time = renderTime;
    }
    QueueForExecution(operation);
}

void TriggerEngine::QueueForExecution(const OperationPtr& operation) {
    executeQueue_.Push(operation->trigger_time, operation->Handle());
    stateDump_.MarkChanged();
    WakeExecution();
}

void TriggerEngine::SetOperationTriggerTime(uint64_t handle, double triggerTime) {
    ThreadCheck();
    auto operation = FindOperation(handle);
    if (!operation) {
        return;
    }
    operation->trigger_time = triggerTime;
    operation->awaiting_trigger_time = false;
    CheckOperationProgress(operation);
}

void TriggerEngine::OnActive(const OperationPtr& operation) {
    ThreadCheck();
    if (operation->state != kTriggerReady) {
        Error(kUnexpectedTransition);
    }
    if (operation->paired_parent.lock()) {
        return;  // the parent executes it
    }
    auto renderer = services_.renderer.lock();
    RenderLock lock(services_.renderAccess, operation->render_time);
    if (!lock.Held()) {
        // Without the render side nothing can go on air; the operation fails instead of staying
        // Active without having executed anything.
        LogError("RenderEngineController is out of scope in TriggerEngine::OnActive");
        operation->state = kTriggerFailed;
        LogError("Operation *FAILED*: %s", operation->name.c_str());
        ClearPendingResources(operation);
        CancelCompletionEvents(operation);
        CheckOperationProgress(operation);
    } else {
        if (renderer) {
            renderer->BeginTriggerGroup();
        }
        ShiftPendingSlideBuilds(operation);
        operation->execute_start_time = currentTime_;
        operation->state = kTriggerActive;
        EvaluateCompletionTarget(operation);
        LogInfo("[Handle %d] Executing trigger op: %s", static_cast<int>(operation->Handle()),
                operation->name.c_str());
        if (auto network = services_.networkTrigger.lock()) {
            network->ActivatePending(operation->Handle(), operation->trigger_time);
        }

        const OperationPtr previous = executingOperation_;
        executingOperation_ = operation;
        std::vector<StepPtr> ordered(operation->steps.begin(), operation->steps.end());
        std::stable_sort(ordered.begin(), ordered.end(), [](const StepPtr& a, const StepPtr& b) {
            const int32_t oa = (a && a->handler) ? a->handler->GetExecutionOrder() : 5;
            const int32_t ob = (b && b->handler) ? b->handler->GetExecutionOrder() : 5;
            return oa < ob;
        });
        for (const auto& step : ordered) {
            if (!step) {
                Error("step must not be nullptr");
                continue;
            }
            if (step->state == kTriggerCanceled || step->state == kTriggerFailed) {
                continue;
            }
            if (step->state != kTriggerReady) {
                Error("State must be ready,canceled or failed.");
            }
            ActionExecuteContext context;
            context.engine = this;
            context.step = step;
            context.renderer = services_.renderer;
            context.remoteStage = stageFeed_.Stage();
            step->handler->Execute(&context);
            step->state = kTriggerActive;
            if (step->pending_resource_count > 0 && step->delay_time <= 0.0) {
                ClearPendingResources(*step);
            }
            CompleteStepPhase(step, true);
        }
        executingOperation_ = previous;

        if (operation->canceled_count == 0) {
            if (operation->state_callback) {
                operation->state_callback(operation->Handle(), kOperationExecuting);
            }
            Report(operation, kOperationExecuting);
            if (operation->notify_engine_after_execute && afterExecute_) {
                operation->notify_engine_after_execute = false;
                afterExecute_();
            }
        }
        ApplyLayerAutoAdvance(operation, ordered);
        CheckOperationProgress(operation);
        if (renderer) {
            renderer->EndTriggerGroup();
        }
    }
    for (const auto& weak : operation->paired_operations) {
        auto paired = weak.lock();
        if (paired && paired->state == kTriggerReady) {
            paired->paired_parent.reset();
            OnActive(paired);
        }
    }
}

void TriggerEngine::ShiftPendingSlideBuilds(const OperationPtr& operation) {
    for (const auto& step : operation->steps) {
        if (!step || step->action_type != kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            continue;
        }
        if (!step->handler || !step->handler->HasTransition()) {
            return;
        }
        const double seconds = step->handler->GetTransitionDuration();
        for (auto& entry : layerSlots_[2]) {
            if (entry.pending && entry.pending->Type() == triggering::resources::kResourceSlide) {
                if (auto slide = entry.pending->GetRenderSlide()) {
                    slide->OffsetTimedBuilds(seconds);
                }
            }
        }
        return;
    }
}

void TriggerEngine::ApplyLayerAutoAdvance(const OperationPtr& operation,
                                          const std::vector<StepPtr>& ordered) {
    for (const auto& step : ordered) {
        if (!step) {
            Error("step must not be nullptr");
            continue;
        }
        for (const auto& base : step->resources) {
            auto r = AsTriggerable(base);
            if (!r) {
                continue;
            }
            if (r->Type() == triggering::resources::kResourceMedia) {
                layerSlots_.SetAutoAdvance(operation->completion_target_type != 0,
                                           r->GetInfo().layer, operation);
                break;
            }
            if (r->Type() == triggering::resources::kResourceSlide) {
                layerSlots_.SetAutoAdvance(operation->completion_action_type ==
                                               kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME,
                                           r->GetInfo().layer, operation);
                break;
            }
            if (r->Type() == triggering::resources::kResourceAudienceLook) {
                break;
            }
        }
    }
}

void TriggerEngine::CheckActiveCompletion(const OperationPtr& operation) {
    int32_t failed = 0;
    for (const auto& step : operation->steps) {
        if (step && step->state == kTriggerFailed && !step->essential) {
            ++failed;
        }
    }
    // Completed, canceled and failed steps together: a mix of canceled and failed steps must
    // not leave the operation Active with nothing on air.
    if (operation->completed_count + operation->canceled_count + failed >= operation->step_count) {
        CompleteOperation(operation);
    }
}

void TriggerEngine::CompleteOperation(const OperationPtr& operation) {
    ThreadCheck();
    if (operation->state != kTriggerActive) {
        Error(kUnexpectedTransition);
    }
    operation->state = kTriggerCompleted;
    LogInfo("[Handle %d] Operation complete: %s", static_cast<int>(operation->Handle()),
            operation->name.c_str());
    if (operation->canceled_count == 0) {
        Report(operation, kOperationCompleted);
    }
    if (operation->state_callback) {
        operation->state_callback(operation->Handle(), kOperationCompleted);
    }
    CancelCompletionEvents(operation);
    CheckOperationProgress(operation);
}

void TriggerEngine::FailOperation(const OperationPtr& operation) {
    ThreadCheck();
    if (operation->state != kTriggerResolving && operation->state != kTriggerPrerolling) {
        Error(kUnexpectedTransition);
    }
    operation->state = kTriggerFailed;
    LogError("Operation *FAILED*: %s", operation->name.c_str());
    ClearPendingResources(operation);
    CancelCompletionEvents(operation);
    CheckOperationProgress(operation);
}

void TriggerEngine::ReleaseOperation(const OperationPtr& operation) {
    ThreadCheck();
    for (int32_t i = 0; i < operation->step_count; ++i) {
        if (static_cast<size_t>(i) >= operation->steps.size()) {
            break;
        }
        const StepPtr step = operation->steps[static_cast<size_t>(i)];
        if (!step) {
            continue;
        }
        for (size_t r = 0; r < step->resources.size(); ++r) {
            if (auto resource = AsTriggerable(step->resources[r])) {
                ReleaseResource(resource, *step, r);
            }
        }
    }
    if (operation->notify_engine_after_execute) {
        // What waited for this operation must not wait for ever: unless another such operation
        // is still on its way, the held requests go on now.
        operation->notify_engine_after_execute = false;
        bool another = false;
        for (const auto& other : operations_) {
            another = another || (other != operation && other->notify_engine_after_execute);
        }
        if (!another && afterExecute_) {
            LogError("[Handle %d] '%s' ended without executing; the requests held for it go on.",
                     static_cast<int>(operation->Handle()), operation->name.c_str());
            afterExecute_();
        }
    }
    // The host hears code 4 once, however often a failed operation is examined.
    if (!operation->release_reported) {
        operation->release_reported = true;
        Report(operation, kOperationReleased);
    }
    if (operation->state_callback) {
        auto callback = std::move(operation->state_callback);
        operation->state_callback = nullptr;
        callback(operation->Handle(), kOperationReleased);
    }
}

void TriggerEngine::ReleaseResource(const ResourcePtr& resource, TriggerStep& step, size_t index) {
    if (index >= step.resource_states.size()) {
        return;
    }
    int32_t& state = step.resource_states[index];
    if (state == triggering::resources::kStateReleased) {
        return;  // released and reported once
    }
    if (state == triggering::resources::kStateActivated) {
        Error("Resources can't be active here.");
    }
    auto operation = step.owner.lock();
    if (!operation) {
        return;
    }
    auto channel = MakeChannel(*operation);
    resource->StopMonitoringAllExternalResources(channel.get());
    if (state == triggering::resources::kStatePrerolling) {
        if (SlotEntry* entry = layerSlots_.EntryOf(*resource, nullptr, false)) {
            if (entry->pending == resource) {
                entry->pending.reset();
            }
        }
        if (step.pending_resource_count > 0) {
            --step.pending_resource_count;
        }
    }
    state = triggering::resources::kStateReleased;
    ReportResource(*resource, triggering::resources::kStateReleased);
}

void TriggerEngine::TriggerBuildIndexByHandle(uint64_t handle, const ZelUUID& slide,
                                              int32_t build) {
    ThreadCheck();
    if (auto operation = FindOperation(handle)) {
        TriggerBuildIndexForOperation(operation, slide, build);
    }
}

void TriggerEngine::TriggerBuildIndexForOperation(const OperationPtr& operation,
                                                  const ZelUUID& slide, int32_t build) {
    ThreadCheck();
    if (!operation->built_for_client) {
        if (auto network = services_.networkTrigger.lock()) {
            network->ForwardSlideTrigger(*operation->options);
        }
    }
    for (int32_t i = 0; i < operation->step_count; ++i) {
        if (static_cast<size_t>(i) >= operation->steps.size()) {
            break;
        }
        const StepPtr step = operation->steps[static_cast<size_t>(i)];
        if (!step) {
            continue;
        }
        for (const auto& base : step->resources) {
            auto r = AsTriggerable(base);
            if (!r || r->Type() != triggering::resources::kResourceSlide ||
                std::memcmp(&r->GetInfo().resourceUUID, &slide, sizeof(ZelUUID)) != 0) {
                continue;
            }
            if (!step->handler) {
                continue;
            }
            RenderLock lock(services_.renderAccess, 0.0);
            if (!lock.Held()) {
                LogError("RenderEngineController is out of scope in TriggerEngine::TriggerBuildIndex");
                return;
            }
            ActionExecuteContext context;
            context.engine = this;
            context.step = step;
            context.renderer = services_.renderer;
            context.remoteStage = stageFeed_.Stage();
            int32_t reached = build;
            if (step->handler->GoToBuild(&context, &reached)) {
                ZelResourceStateDetail detail{0, reached, 0};
                ReportResource(*r, triggering::resources::kStateUpdated, &detail);
            }
        }
    }
}

void TriggerEngine::SetSlidesOnStageOnly(bool on) {
    ThreadCheck();
    if (!stageFeed_.SetSlidesOnStageOnly(on)) {
        return;
    }
    ZelResourceInfo info{};
    info.contentKind = 1;
    info.layer = 2;
    ZelResourceStateDetail detail{3, on ? 1 : 0, 0};
    stateDump_.MarkChanged();
    services_.host->ResourceStateChanged(info, triggering::resources::kStateUpdated, &detail);
}

// ---- jobs and contexts -------------------------------------------------------------------------

bool TriggerEngine::QueueJob(const StepPtr& step, std::function<bool()> work,
                             std::function<void(bool)> then) {
    ThreadCheck();
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation || !loop_ || !work) {
        return false;
    }
    const int32_t stateAtQueue = operation->state;
    auto result = std::make_shared<bool>(false);
    std::weak_ptr<TriggerEngine*> alive = self_;
    std::weak_ptr<TriggerStep> weakStep = step;
    auto jobHolder = std::make_shared<std::weak_ptr<event_loop::Job>>();
    auto job = loop_->InternalQueueJob(
        [result, work = std::move(work)] { *result = work(); },
        [alive, weakStep, result, then = std::move(then), stateAtQueue,
         jobHolder](event_loop::JobStatus status) {
            auto self = alive.lock();
            auto step = weakStep.lock();
            if (!self || !step) {
                return;
            }
            TriggerEngine& engine = **self;
            auto job = jobHolder->lock();
            auto& jobs = step->outstanding_jobs;
            jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
            auto operation = step->owner.lock();
            if (!operation) {
                return;
            }
            --operation->outstanding_job_count;
            const bool ok = status == event_loop::JobStatus::Completed && *result;
            if (status == event_loop::JobStatus::Canceled && step->state != kTriggerCanceled) {
                engine.Error("Must be canceled");
            }
            // Only an operation still in the state the job was queued in wants the result; the
            // step's phase is settled either way, or a job queued while the step was being made
            // would leave it resolving for good.
            if (then && operation->state == stateAtQueue &&
                status != event_loop::JobStatus::Canceled) {
                then(ok);
            }
            engine.CompleteStepPhase(step, ok);
            engine.CheckOperationProgress(operation);
        });
    if (!job) {
        return false;
    }
    *jobHolder = job;
    step->outstanding_jobs.push_back(job);
    ++operation->outstanding_job_count;
    return true;
}

bool TriggerEngine::QueueChannelJob(
    const StepPtr& step, std::function<bool(triggering::IClientChannel*)> work,
    std::function<void(bool, triggering::IClientChannel*)> then) {
    if (!step || !work) {
        return false;
    }
    ChannelPtr channel = step ? MakeChannelForStep(*step) : nullptr;
    std::function<void(bool)> done;
    if (then) {
        done = [channel, then = std::move(then)](bool ok) { then(ok, channel.get()); };
    }
    return QueueJob(
        step, [channel, work = std::move(work)] { return work(channel.get()); }, std::move(done));
}

bool ActionJobContext::QueueJob(std::function<bool()> work, std::function<void(bool)> then) {
    return engine && engine->QueueJob(step, std::move(work), std::move(then));
}

void ActionResolveContext::AddActions(const std::vector<const kx::data::Action*>& actions) {
    auto operation = step ? step->owner.lock() : nullptr;
    if (engine && operation) {
        // The host hears of each action before it joins the operation.
        if (channel) {
            for (const auto* action : actions) {
                if (action) {
                    channel->SendAction(*action);
                }
            }
        }
        engine->AddActionsToOperation(operation, actions);
    }
}

bool ActionContextBase::AddResource(const ResourcePtr& resource) {
    return engine && engine->Slots().AddPending(step, resource);
}

uint64_t ActionContextBase::NextResourceKeyBits() const {
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return 0;
    }
    return (operation->Handle() & 0xffffffffu) |
           (static_cast<uint64_t>(static_cast<uint16_t>(step->index)) << 32) |
           (static_cast<uint64_t>(static_cast<uint16_t>(step->resources.size())) << 48);
}

void ActionExecuteContext::ActivateResource(const ResourcePtr& resource) {
    if (engine) {
        engine->ActivateResource(resource);
    }
}

}  // namespace zel
