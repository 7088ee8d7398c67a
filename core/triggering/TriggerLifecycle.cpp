// Operation lifecycle: resolve, preroll, ready, activation, execution, completion, failure and
// release; the phase counters live here.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "action.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/RenderLock.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/TriggerLifecycle.h"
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

// Walks `step_count` rather than the vector's size, so slots without a step still leave their
// space in the line: with three steps declared and the middle one empty, two spaces stand between
// the first and the third name.
std::string StepTypeLine(const TriggerOperation& op) {
    std::string line;
    for (int32_t i = 0; i < op.step_count; ++i) {
        line += ' ';
        const auto& step =
            static_cast<size_t>(i) < op.steps.size() ? op.steps[static_cast<size_t>(i)] : nullptr;
        if (step) {
            line += kx::data::Action::ActionType_Name(
                static_cast<kx::data::Action::ActionType>(step->action_type));
        }
    }
    return line;
}

// The finished line goes in as an argument of "%s", so a percent sign in an operation's name is
// not read as a format.
void LogPhaseStart(const TriggerOperation& op, const char* phase) {
    const std::string line = "[Handle " + std::to_string(op.Handle()) + "] Beginning " + phase +
                             " of trigger operation '" + op.name + "' containing " +
                             std::to_string(op.step_count) + " action(s):" + StepTypeLine(op);
    LogInfo("%s", line.c_str());
}

}  // namespace

}  // namespace zel

namespace zel::triggering {

// Starts an operation whose trigger time is the moment it was created, so queued operations of
// this kind run in the order of their creation. Uncreated steps are reported but do not stop it;
// ResolveSteps counts the empty slots as failed.
void TriggerLifecycle::Preroll(const OperationPtr& operation) {
    engine_.ThreadCheck();
    if (!operation) {
        return;
    }
    if (operation->created_step_count != operation->step_count) {
        engine_.Error("Op has uncreated steps.");
    }
    operation->trigger_time = operation->creation_time;
    BeginResolve(operation);
}

// Unlike Preroll, keeps the trigger time the caller has set and needs a non-null operation. When
// the handlers finish without jobs, the operation may already be Ready, or failed and released, by
// the time its handle is returned.
uint64_t TriggerLifecycle::BeginOperation(const OperationPtr& operation) {
    engine_.ThreadCheck();
    if (operation->created_step_count != operation->step_count) {
        engine_.Error("Op has uncreated steps.");
    }
    BeginResolve(operation);
    return operation->Handle();
}

// Puts the operation among the live ones before any handler runs, then resolves its steps. A
// duplicate handle or a wrong start state is reported, yet the operation goes on.
void TriggerLifecycle::BeginResolve(const OperationPtr& operation) {
    if (auto earlier = engine_.FindOperation(operation->Handle());
        earlier && earlier != operation) {
        // Two live operations under one handle: activations and cancels reach the earlier one.
        const std::string text = "[Handle " + std::to_string(operation->Handle()) +
                                 "] Preroll of '" + operation->name + "' while '" + earlier->name +
                                 "' with the same handle is still live.";
        LogWarning("%s", text.c_str());
        engine_.Error(text);
    }
    engine_.operations_.push_back(operation);
    engine_.stateDump_.MarkChanged();
    LogPhaseStart(*operation, "resolve");
    if (operation->state != kTriggerInitialized) {
        engine_.Error(kUnexpectedTransition);
    }
    operation->state = kTriggerResolving;
    // `done_count` belongs to one phase, while failed and canceled counts carry over. With three
    // steps and one failing here, 2 done + 1 failed = 3 ends the resolve; the preroll then starts
    // at 0 + 1 and needs two more.
    operation->done_count = 0;
    ResolveSteps(0, operation->step_count, operation);
    // When no step started a job, nothing else will come back to move the operation on, so the
    // check is made here.
    CheckOperationProgress(operation);
}

// Resolves the steps from `first` up to but not including `end`. Steps already canceled or failed
// are in their own counts and must not be counted again.
void TriggerLifecycle::ResolveSteps(int32_t first, int32_t end, const OperationPtr& operation) {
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
        // The channel dies at the end of this iteration; the context's raw pointer to it holds no
        // longer than that.
        auto channel = engine_.MakeChannel(*operation);
        ActionResolveContext context;
        context.engine = &engine_;
        context.step = step;
        context.renderFactory = engine_.services_.renderFactory;
        context.channel = channel.get();
        step->handler->Resolve(&context);
        // Counts a step whose handler was done at once. With jobs outstanding the step stays
        // Resolving and CompleteStepPhase counts it later; if the handler changed the state
        // itself, it is not counted here, so no step is counted twice.
        if (step->state == kTriggerResolving && step->outstanding_jobs.empty()) {
            step->state = kTriggerResolved;
            ++operation->done_count;
        }
    }
}

// Moves an operation on once its counters allow it, and so has to be called after they change. It
// may recurse: with handlers that start no jobs, one call carries an operation from Resolving
// through FinishPhase and BeginPreroll to Ready.
void TriggerLifecycle::CheckOperationProgress(const OperationPtr& operation) {
    engine_.ThreadCheck();
    if (!operation) {
        return;
    }
    // Completed steps are left out, because CompleteStepPhase takes them off `done_count`. The sum
    // therefore shrinks while the operation is Active, and is compared with `step_count` just in
    // the two preparing phases.
    const int32_t sum = operation->done_count + operation->canceled_count + operation->failed_count;
    if (sum < 0 || sum > operation->step_count) {
        engine_.Error("Bad step count");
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
        // No step counter moves the other states on: a Ready operation, for one, waits for
        // ExecuteDue.
        default:
            break;
    }
}

// Books the result of a step's work in the counters of its operation. It does not look at the
// operation as a whole; a caller that wants the phase to end must follow with
// CheckOperationProgress. A null step, or one whose operation is gone, is ignored.
void TriggerLifecycle::CompleteStepPhase(const StepPtr& step, bool succeeded) {
    engine_.ThreadCheck();
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return;
    }
    if (step->state == kTriggerResolving || step->state == kTriggerPrerolling) {
        // One failure settles the step even while other jobs run; their later results find it
        // Failed and change nothing. Success counts when no job is left, so of two jobs the first
        // to finish changes nothing and the second adds one to `done_count`.
        if (!succeeded) {
            step->state = kTriggerFailed;
            ++operation->failed_count;
        } else if (step->outstanding_jobs.empty()) {
            step->state = step->state == kTriggerResolving ? kTriggerResolved : kTriggerReady;
            ++operation->done_count;
        }
    }
    // An Active step is finished when nothing of it is pending or on air, whatever `succeeded`
    // says. It moves from one counter to the other: two ready steps give done 2, and after the
    // first completes, done 1 and completed 1.
    if (step->state == kTriggerActive && step->pending_resource_count == 0 &&
        step->active_resource_count == 0) {
        step->state = kTriggerCompleted;
        --operation->done_count;
        ++operation->completed_count;
    }
}

// Decides what follows once every step is accounted for. Failure is tested before cancellation,
// and an operation with no steps fails, since 0 failed equals 0 steps. Otherwise the phase goes on
// if no essential step was lost and at least one is done: one done, one failed and one canceled
// step, the last two not essential, still proceed.
void TriggerLifecycle::FinishPhase(const OperationPtr& operation) {
    if (operation->failed_count == operation->step_count) {
        FailOperation(operation);
        return;
    }
    if (operation->canceled_count == operation->step_count) {
        engine_.cancellation_.CancelOperationInState(operation);
        return;
    }
    if (operation->failed_count < 1 && operation->canceled_count < 1) {
        // Both counts are below one here, so the sum differs from zero just when a count has
        // dropped below zero.
        if (operation->failed_count + operation->canceled_count != 0) {
            engine_.Error("All steps must be ready here");
        }
    } else {
        // This loop runs before the one for canceled steps, so an operation with both an essential
        // failure and an essential cancellation is failed, not canceled.
        for (const auto& step : operation->steps) {
            if (step && step->essential && step->state == kTriggerFailed) {
                FailOperation(operation);
                return;
            }
        }
        for (const auto& step : operation->steps) {
            if (step && step->essential && step->state == kTriggerCanceled) {
                engine_.cancellation_.CancelOperationInState(operation);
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
    // The same verdict serves both phases; the state tells which one has ended.
    if (operation->state == kTriggerPrerolling) {
        MarkOperationReady(operation);
    } else if (operation->state == kTriggerResolving) {
        BeginPreroll(operation);
    }
}

// Runs the second preparing phase over the steps that came through the resolve. `done_count`
// starts again from zero, and the failed and canceled steps keep their places in the total.
void TriggerLifecycle::BeginPreroll(const OperationPtr& operation) {
    engine_.ThreadCheck();
    LogPhaseStart(*operation, "preroll");
    if (operation->state != kTriggerResolving) {
        engine_.Error(kUnexpectedTransition);
    }
    operation->state = kTriggerPrerolling;
    operation->done_count = 0;
    for (int32_t i = 0; i < operation->step_count; ++i) {
        if (static_cast<size_t>(i) >= operation->steps.size()) {
            break;
        }
        const StepPtr step = operation->steps[static_cast<size_t>(i)];
        // An empty slot was counted as failed during the resolve and that count still stands, so
        // it is passed over without counting.
        if (!step || step->state == kTriggerCanceled || step->state == kTriggerFailed) {
            continue;
        }
        step->state = kTriggerPrerolling;
        ActionPrerollContext context;
        context.engine = &engine_;
        context.step = step;
        context.renderFactory = engine_.services_.renderFactory;
        step->handler->Preroll(&context);
        if (step->state == kTriggerPrerolling && step->outstanding_jobs.empty()) {
            step->state = kTriggerReady;
            ++operation->done_count;
        }
        if (operation->state != kTriggerPrerolling) {
            break;  // a handler canceled or failed it
        }
    }
    // Also reached after the early break; for a failed operation it leads to ReleaseOperation,
    // which tolerates being run again.
    CheckOperationProgress(operation);
}

// Makes a prerolled operation Ready unless something holds it back. The early returns leave it
// Prerolling with full counters, so a later CheckOperationProgress comes here again: from a paired
// operation that became ready, or from SetOperationTriggerTime.
void TriggerLifecycle::MarkOperationReady(const OperationPtr& operation) {
    if (operation->state != kTriggerPrerolling) {
        engine_.Error(kUnexpectedTransition);
    }
    // A parent becomes Ready after its paired operations, so that they can execute together.
    // Paired operations that no longer exist hold nothing back.
    for (const auto& weak : operation->paired_operations) {
        auto paired = weak.lock();
        if (paired && paired->state != kTriggerReady) {
            return;
        }
    }
    // Told before the trigger time is looked at, so the controller hears of the finished preroll
    // even while the operation still waits for its time. The flag keeps a repeated visit from
    // sending it twice, and stays unset while there is no controller.
    if (!operation->preroll_complete_sent) {
        if (auto network = engine_.services_.networkTrigger.lock()) {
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
    // A paired operation with a living parent is not reported to the host as ready; the parent is
    // checked again instead, as this may have been the last one it waited for.
    if (auto parent = operation->paired_parent.lock()) {
        CheckOperationProgress(parent);
    } else {
        engine_.Report(operation, kOperationReady);
    }
    // An activation that came before the operation existed is applied now.
    if (const auto pending = earlyActivations_.Take(operation->Handle())) {
        // The state is Ready by now, so the activation is queued, unless the operation was built
        // for a client and the activation is not forced.
        ActivateWithHandle(pending->handle, pending->renderTime, pending->force);
    }
    WakeExecution();  // an activation queued while it prerolled
}

// Queues an operation for execution rather than running it here. An activation may come while the
// operation still resolves or prerolls; its queue entry then waits in ExecuteDue until the
// operation is Ready.
void TriggerLifecycle::ActivateWithHandle(uint64_t handle, double renderTime, bool force) {
    engine_.ThreadCheck();
    if (handle == 0) {
        engine_.Error("Must Activate trigger with a valid handle.");
    }
    auto operation = engine_.FindOperation(handle);
    if (!operation) {
        // The request that builds it may still be parked or queued behind this one: keep the
        // activation until the operation exists (bounded; expired ones are logged as invalid).
        earlyActivations_.Keep(handle, renderTime, force, engine_.currentTime_);
        return;
    }
    // Operations built for a client take an activation just when it is forced.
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
    // A render time of 0.0 means none was given, and the operation keeps the one it has.
    if (renderTime != 0.0) {
        operation->render_time = renderTime;
    }
    QueueForExecution(operation);
}

// The entry holds the handle and not the operation, which may end while it is queued; ExecuteDue
// looks it up again. Queuing an operation twice does no harm, as the second entry is dropped once
// the first has executed it.
void TriggerLifecycle::QueueForExecution(const OperationPtr& operation) {
    executeQueue_.Push(operation->trigger_time, operation->Handle());
    engine_.stateDump_.MarkChanged();
    WakeExecution();
}

void TriggerLifecycle::SetOperationTriggerTime(uint64_t handle, double triggerTime) {
    engine_.ThreadCheck();
    auto operation = engine_.FindOperation(handle);
    if (!operation) {
        return;
    }
    // Time and flag are set before the check, because the check can make the operation Ready and
    // apply an early activation, which queues it under `trigger_time`.
    operation->trigger_time = triggerTime;
    operation->awaiting_trigger_time = false;
    CheckOperationProgress(operation);
}

// Puts a Ready operation on air: takes the render lock, runs the steps inside one trigger group,
// reports, and then executes the paired operations. The lock belongs to the whole function, so it
// is still in scope while the paired operations run.
void TriggerLifecycle::OnActive(const OperationPtr& operation) {
    engine_.ThreadCheck();
    if (operation->state != kTriggerReady) {
        engine_.Error(kUnexpectedTransition);
    }
    if (operation->paired_parent.lock()) {
        return;  // the parent executes it
    }
    auto renderer = engine_.services_.renderer.lock();
    RenderLock lock(engine_.services_.renderAccess, operation->render_time);
    if (!lock.Held()) {
        // Without the render side nothing can go on air; the operation fails instead of staying
        // Active without having executed anything.
        LogError("RenderEngineController is out of scope in TriggerEngine::OnActive");
        // FailOperation expects an operation that is still resolving or prerolling, so its steps
        // are carried out here for a Ready one. The check at the end releases it.
        operation->state = kTriggerFailed;
        LogError("Operation *FAILED*: %s", operation->name.c_str());
        engine_.cancellation_.ClearPendingResources(operation);
        engine_.completion_.Cancel(operation);
        CheckOperationProgress(operation);
    } else {
        if (renderer) {
            renderer->BeginTriggerGroup();
        }
        // Works on slides that are still pending, so it has to come before any step executes.
        ShiftPendingSlideBuilds(operation);
        operation->execute_start_time = engine_.currentTime_;
        // Set before the handlers run, so that a progress check made during execution is judged by
        // the rules for an Active operation.
        operation->state = kTriggerActive;
        engine_.completion_.EvaluateCompletionTarget(operation);
        LogInfo("[Handle %d] Executing trigger op: %s", static_cast<int>(operation->Handle()),
                operation->name.c_str());
        if (auto network = engine_.services_.networkTrigger.lock()) {
            // The group is told the moment this machine's commands go on air: an operation
            // that executes after its trigger time (its host activated it late, or the loop
            // was busy) would otherwise name a moment already gone, which the members show at
            // once while this machine shows it later.
            network->ActivatePending(operation->Handle(),
                                     std::max(operation->trigger_time, lock.Time()));
        }

        // Put back after the loop rather than cleared, so that an operation executed from inside a
        // handler would leave the outer one in place again.
        const OperationPtr previous = executingOperation_;
        executingOperation_ = operation;
        // A sorted copy leaves the operation's own step order alone, on which index-based access
        // relies, and keeps the steps alive during the loop.
        std::vector<StepPtr> ordered(operation->steps.begin(), operation->steps.end());
        // Lower numbers run first, and a missing step or handler counts as 5. The sort is stable:
        // orders 5, 1, 5 become 1, 5, 5 with the two fives as they stood in the operation.
        std::stable_sort(ordered.begin(), ordered.end(), [](const StepPtr& a, const StepPtr& b) {
            const int32_t oa = (a && a->handler) ? a->handler->GetExecutionOrder() : 5;
            const int32_t ob = (b && b->handler) ? b->handler->GetExecutionOrder() : 5;
            return oa < ob;
        });
        for (const auto& step : ordered) {
            if (!step) {
                engine_.Error("step must not be nullptr");
                continue;
            }
            // The state is read just before each step's turn, so a step that an earlier handler
            // canceled in this same loop is skipped too.
            if (step->state == kTriggerCanceled || step->state == kTriggerFailed) {
                continue;
            }
            if (step->state != kTriggerReady) {
                engine_.Error("State must be ready,canceled or failed.");
            }
            ActionExecuteContext context;
            context.engine = &engine_;
            context.step = step;
            context.renderer = engine_.services_.renderer;
            context.remoteStage = engine_.stageFeed_.Stage();
            step->handler->Execute(&context);
            step->state = kTriggerActive;
            // Pending resources may outlast Execute just for a step with a positive delay. Left
            // behind by any other step, they would keep `pending_resource_count` above zero and
            // the step from completing.
            if (step->pending_resource_count > 0 && step->delay_time <= 0.0) {
                engine_.cancellation_.ClearPendingResources(*step);
            }
            // A step with nothing pending or on air completes right here.
            CompleteStepPhase(step, true);
        }
        executingOperation_ = previous;

        // One canceled step is enough to withhold the Executing report.
        // `notify_engine_after_execute` then stays set, and ReleaseOperation deals with it.
        if (operation->canceled_count == 0) {
            if (operation->state_callback) {
                operation->state_callback(operation->Handle(), kOperationExecuting);
            }
            engine_.Report(operation, kOperationExecuting);
            if (operation->notify_engine_after_execute && engine_.afterExecute_) {
                // Cleared before the call, so that neither a nested call nor the later release
                // runs the callback again for this operation.
                operation->notify_engine_after_execute = false;
                engine_.afterExecute_();
            }
        }
        // Done before the progress check, which may complete the operation at once.
        ApplyLayerAutoAdvance(operation, ordered);
        CheckOperationProgress(operation);
        if (renderer) {
            renderer->EndTriggerGroup();
        }
    }
    for (const auto& weak : operation->paired_operations) {
        auto paired = weak.lock();
        if (paired && paired->state == kTriggerReady) {
            // Without a parent, OnActive no longer turns the paired operation away. It runs after
            // the parent's trigger group has ended and opens its own.
            paired->paired_parent.reset();
            OnActive(paired);
        }
    }
}

// Delays the timed builds of the slides pending on layer 2 by the length of the slide transition,
// so a transition of 0.5 shifts them by 0.5. The first presentation slide step decides alone: if
// it has no transition, nothing is shifted and later steps are not looked at.
void TriggerLifecycle::ShiftPendingSlideBuilds(const OperationPtr& operation) {
    for (const auto& step : operation->steps) {
        if (!step || step->action_type != kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            continue;
        }
        if (!step->handler || !step->handler->HasTransition()) {
            return;
        }
        const double seconds = step->handler->GetTransitionDuration();
        for (auto& entry : engine_.layerSlots_[2]) {
            if (entry.pending && entry.pending->Type() == triggering::resources::kResourceSlide) {
                if (auto slide = entry.pending->GetRenderSlide()) {
                    slide->OffsetTimedBuilds(seconds);
                }
            }
        }
        return;
    }
}

// Sets the auto-advance flag of the layers this operation uses. In each step the first media,
// slide or audience look resource settles the matter and the rest are passed over. Steps come in
// execution order, so for a shared layer the later step's call comes last.
void TriggerLifecycle::ApplyLayerAutoAdvance(const OperationPtr& operation,
                                             const std::vector<StepPtr>& ordered) {
    for (const auto& step : ordered) {
        if (!step) {
            engine_.Error("step must not be nullptr");
            continue;
        }
        for (const auto& base : step->resources) {
            auto r = AsTriggerable(base);
            if (!r) {
                continue;
            }
            if (r->Type() == triggering::resources::kResourceMedia) {
                // Media advance with any completion target, slides just with the after-time
                // completion action. The call is made for a false result as well.
                engine_.layerSlots_.SetAutoAdvance(operation->completion_target_type != 0,
                                                   r->GetInfo().layer, operation);
                break;
            }
            if (r->Type() == triggering::resources::kResourceSlide) {
                engine_.layerSlots_.SetAutoAdvance(
                    operation->completion_action_type ==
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

// Completes the operation when no step is left to wait for. Of four steps, two completed, one
// canceled and one failed without being essential give 2 + 1 + 1 = 4, which is enough.
void TriggerLifecycle::CheckActiveCompletion(const OperationPtr& operation) {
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

// Ends an Active operation. With a canceled step the host gets no Completed report, while the
// state callback is told in either case. The callback is kept, since ReleaseOperation still sends
// it the released code.
void TriggerLifecycle::CompleteOperation(const OperationPtr& operation) {
    engine_.ThreadCheck();
    if (operation->state != kTriggerActive) {
        engine_.Error(kUnexpectedTransition);
    }
    operation->state = kTriggerCompleted;
    LogInfo("[Handle %d] Operation complete: %s", static_cast<int>(operation->Handle()),
            operation->name.c_str());
    if (operation->canceled_count == 0) {
        engine_.Report(operation, kOperationCompleted);
    }
    if (operation->state_callback) {
        operation->state_callback(operation->Handle(), kOperationCompleted);
    }
    engine_.completion_.Cancel(operation);
    CheckOperationProgress(operation);
}

// Ends an operation that is still being prepared. The state has to be Failed before the last line,
// because that is what makes the progress check release it.
void TriggerLifecycle::FailOperation(const OperationPtr& operation) {
    engine_.ThreadCheck();
    if (operation->state != kTriggerResolving && operation->state != kTriggerPrerolling) {
        engine_.Error(kUnexpectedTransition);
    }
    operation->state = kTriggerFailed;
    LogError("Operation *FAILED*: %s", operation->name.c_str());
    engine_.cancellation_.ClearPendingResources(operation);
    engine_.completion_.Cancel(operation);
    CheckOperationProgress(operation);
}

// Gives back the operation's resources and tells the host and the callback. It can run more than
// once for one operation, so each part remembers that it is done: the resource states, the notify
// flag, `release_reported` and the emptied callback.
void TriggerLifecycle::ReleaseOperation(const OperationPtr& operation) {
    engine_.ThreadCheck();
    for (int32_t i = 0; i < operation->step_count; ++i) {
        if (static_cast<size_t>(i) >= operation->steps.size()) {
            break;
        }
        const StepPtr step = operation->steps[static_cast<size_t>(i)];
        if (!step) {
            continue;
        }
        // The index goes along because `resource_states` runs parallel to `resources`.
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
        for (const auto& other : engine_.operations_) {
            another = another || (other != operation && other->notify_engine_after_execute);
        }
        if (!another && engine_.afterExecute_) {
            LogError("[Handle %d] '%s' ended without executing; the requests held for it go on.",
                     static_cast<int>(operation->Handle()), operation->name.c_str());
            engine_.afterExecute_();
        }
    }
    // The host hears code 4 once, however often a failed operation is examined.
    if (!operation->release_reported) {
        operation->release_reported = true;
        engine_.Report(operation, kOperationReleased);
    }
    if (operation->state_callback) {
        // Taken out of the operation before the call: a callback that leads back here finds none
        // to call, and the function object lives until it returns. The explicit null is needed
        // because a moved-from std::function has no defined content.
        auto callback = std::move(operation->state_callback);
        operation->state_callback = nullptr;
        callback(operation->Handle(), kOperationReleased);
    }
}

void TriggerLifecycle::ReleaseResource(const ResourcePtr& resource, TriggerStep& step,
                                       size_t index) {
    if (index >= step.resource_states.size()) {
        return;
    }
    // A reference into the step, so the assignment further down is what marks the resource as
    // released for later calls.
    int32_t& state = step.resource_states[index];
    if (state == triggering::resources::kStateReleased) {
        return;  // released and reported once
    }
    if (state == triggering::resources::kStateActivated) {
        engine_.Error("Resources can't be active here.");
    }
    auto operation = step.owner.lock();
    if (!operation) {
        return;
    }
    auto channel = engine_.MakeChannel(*operation);
    resource->StopMonitoringAllExternalResources(channel.get());
    if (state == triggering::resources::kStatePrerolling) {
        if (SlotEntry* entry = engine_.layerSlots_.EntryOf(*resource, nullptr, false)) {
            // A newer resource may have taken the pending place in the meantime; it must stay.
            if (entry->pending == resource) {
                entry->pending.reset();
            }
        }
        if (step.pending_resource_count > 0) {
            --step.pending_resource_count;
        }
    }
    // Marked before the report, so a release that the report sets off returns early.
    state = triggering::resources::kStateReleased;
    engine_.ReportResource(*resource, triggering::resources::kStateReleased);
}

void TriggerLifecycle::TriggerBuildIndexByHandle(uint64_t handle, const ZelUUID& slide,
                                                 int32_t build) {
    engine_.ThreadCheck();
    if (auto operation = engine_.FindOperation(handle)) {
        TriggerBuildIndexForOperation(operation, slide, build);
    }
}

// Takes the slide with this UUID to a build and reports the build it reached. Operations not built
// for a client are also forwarded to the linked machines. If GoToBuild returns false, nothing is
// reported for that resource.
void TriggerLifecycle::TriggerBuildIndexForOperation(const OperationPtr& operation,
                                                     const ZelUUID& slide, int32_t build) {
    engine_.ThreadCheck();
    if (!operation->built_for_client) {
        if (auto network = engine_.services_.networkTrigger.lock()) {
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
            // Taken for each matching slide and dropped after it. If the render side is gone, the
            // whole call ends, as no other slide could be moved either.
            RenderLock lock(engine_.services_.renderAccess, 0.0);
            if (!lock.Held()) {
                LogError(
                    "RenderEngineController is out of scope in TriggerEngine::TriggerBuildIndex");
                return;
            }
            ActionExecuteContext context;
            context.engine = &engine_;
            context.step = step;
            context.renderer = engine_.services_.renderer;
            context.remoteStage = engine_.stageFeed_.Stage();
            // Goes in as the wanted build and may come back changed: if 4 was asked for and the
            // handler writes 3, the report says 3.
            int32_t reached = build;
            if (step->handler->GoToBuild(&context, &reached)) {
                ZelResourceStateDetail detail{0, reached, 0};
                engine_.ReportResource(*r, triggering::resources::kStateUpdated, &detail);
            }
        }
    }
}

void TriggerLifecycle::ExpireEarlyActivations() {
    // Measured on the same engine time that ActivateWithHandle gave to Keep.
    earlyActivations_.Expire(engine_.currentTime_);
}

// A cue fired waits for no tick: ticks come once a frame, and an activation that waited up to a
// whole one reached the screen up to a frame later. Only the due part of the tick runs here, so
// everything else keeps its one tick per frame; nothing posts again unless another operation is
// queued or made ready. Hand-driven engines (no tick timer) keep their ticks as they are.
void TriggerLifecycle::WakeExecution() {
    // One posted wake is enough for any number of requests, and an empty queue needs none.
    if (!engine_.updateTimer_ || executionWakePosted_ || executeQueue_.Empty()) {
        return;
    }
    executionWakePosted_ = true;
    engine_.handlerServices_.LoopPoster()([this] {
        // Cleared before ExecuteDue, so that an operation queued while it runs can post another
        // wake.
        executionWakePosted_ = false;
        // Engine time has moved since the last tick, and an entry due in between would otherwise
        // look early. The maximum keeps it from running backwards: at 10.016 with a clock reading
        // of 10.010 it stays 10.016.
        engine_.currentTime_ = std::max(engine_.currentTime_, engine_.ClockSeconds());
        ExecuteDue();
    });
}

// Runs the queued operations whose time has come. If A at 1.0 still prerolls and B at 2.0 is
// Ready, then at 3.0 neither runs; B follows once A is Ready, canceled or failed. The top is read
// anew each round because executing may queue more.
void TriggerLifecycle::ExecuteDue() {
    engine_.ThreadCheck();
    // Strictly in trigger-time order: an entry that is due while its operation is not Ready yet
    // holds back every entry behind it, so that no cue runs before one taken earlier.
    while (!executeQueue_.Empty()) {
        // A copy, because the entry is still used after Pop has removed it.
        const triggering::ExecuteQueue::Entry top = executeQueue_.Top();
        auto operation = engine_.FindOperation(top.handle);
        // Dropped at once whatever their time, so an operation that has ended cannot hold back the
        // ones behind it.
        if (!operation || operation->state == kTriggerCanceled ||
            operation->state == kTriggerFailed) {
            LogInfo("[Handle %d] Handle in execute queue no longer exists",
                    static_cast<int>(top.handle));
            executeQueue_.Pop();
            continue;
        }
        // The top has the earliest time, so nothing behind it is due either. `wait_logged` is
        // shared with the not-ready message below, so an operation logs one of the two, once.
        if (top.time > engine_.currentTime_) {
            if (!(operation->wait_logged)) {
                operation->wait_logged = true;
                LogInfo(
                    "Operation [Handle %d] has not reached the assigned trigger time: %f\t "
                    "currentTime: %f",
                    static_cast<int>(top.handle), top.time, engine_.currentTime_);
            }
            break;
        }
        if (operation->state == kTriggerReady) {
            // Popped before executing: OnActive may add entries, and a Pop afterwards could remove
            // one of those instead.
            executeQueue_.Pop();
            OnActive(operation);
        } else if (operation->state == kTriggerActive || operation->state == kTriggerCompleted) {
            // executed already by an earlier entry
            executeQueue_.Pop();
        } else {
            if (!operation->wait_logged) {
                operation->wait_logged = true;
                LogInfo("Operation [Handle %d] is not ready", static_cast<int>(top.handle));
            }
            // The entry stays at the top; MarkOperationReady wakes the execution again when the
            // operation is Ready.
            break;
        }
    }
}

}  // namespace zel::triggering
