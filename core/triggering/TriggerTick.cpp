// The 16 ms tick, cancellation, destruction, completion targets and the state dump.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <shared_mutex>
#include <sstream>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/engine/IRemoteStage.h"
#include "base/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/DataWrapper.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/Timer.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/RenderLock.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/TimerResource.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "zelCore.pb.h"

namespace zel {
using triggering::resources::AsTriggerable;

using triggering::resources::TriggerableResource;
using ResourcePtr = std::shared_ptr<TriggerableResource>;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;
namespace res = triggering::resources;

using EventKind = triggering::CompletionEvents::Kind;

namespace {

constexpr int64_t kTickBudgetMs = 16;

using SlideStateProperty =
    zel_data::DataWrapper<std::optional<kx::data::TriggerTransferRenderState_SlideState>>;

SlideStateProperty* SlideStateOfLayer(int32_t layer) {
    auto& store = zel_data::GetRenderStateStore();
    if (layer == 2) {
        return &store.PresentationSlideState();
    }
    if (layer == 4) {
        return &store.AnnouncementSlideState();
    }
    return nullptr;
}

// The host's slide state shows the countdown of the layer's auto-advance (or none). Read first
// under the shared lock: nearly every tick changes nothing, and then nothing is written.
void SetSlideAutoAdvance(SlideStateProperty& property, bool active, float remaining) {
    const bool unchanged = property.Read([&](const auto& state) {
        if (!state.has_value()) {
            return true;
        }
        const auto& current = state->auto_advance();
        return current.active() == active && current.remaining_time() == remaining;
    });
    if (unchanged) {
        return;
    }
    property.Update([active, remaining](auto& state) {
        if (!state.has_value()) {
            return false;
        }
        auto* advance = state->mutable_auto_advance();
        if (advance->active() == active && advance->remaining_time() == remaining) {
            return false;
        }
        advance->set_active(active);
        advance->set_remaining_time(remaining);
        return true;
    });
}

}  // namespace

// ---- the tick ----------------------------------------------------------------------------------

// One pass in the order of a frame of the render loop: read the clocks, run what is due, keep
// what is on air current, feed the stage displays, then tidy up and let go of what finished.
void TriggerEngine::Update() {
    const auto started = std::chrono::steady_clock::now();
    ThreadCheck();
    const uint64_t previousSystemTime = ReadClocks();

    // What is due.
    ExpirePendingActivations();
    ExecuteQueue();
    DelayedActivationTick();

    // What is on air.
    UpdateActiveResources();
    CheckActiveOperations();

    // The stage displays.
    stageFeed_.EndTick();
    UpdateRemoteStageClock(previousSystemTime);
    UpdateRemoteStageCountdown();

    // What finished.
    layerSlots_.Tidy();
    DestroyOperations();
    if (shutdown_.Began()) {
        FinishShutdown();
    }
    if (stateDump_.Stale()) {
        stateDump_.Publish(DescribeState(), currentTime_);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    if (ms > kTickBudgetMs) {
        LogWarning("TriggerEngine::Update() took %d ms. It exceeded the threshold of %d ms",
                   static_cast<int>(ms), static_cast<int>(kTickBudgetMs));
    }
}

uint64_t TriggerEngine::ReadClocks() {
    currentTime_ = ClockSeconds();
    const uint64_t previous = lastSystemTime_;
    lastSystemTime_ = WallNsToTicks(services_.clock->WallNs());
    return previous;
}

void TriggerEngine::CheckActiveOperations() {
    for (const int32_t layer : {2, 4}) {
        if (!layerSlots_.AutoAdvance(layer)) {
            SetSlideAutoAdvance(*SlideStateOfLayer(layer), false, 0.0f);
        }
    }
    for (size_t i = 0; i < operations_.size(); ++i) {
        const OperationPtr operation = operations_[i];
        if (operation->state != kTriggerActive) {
            continue;
        }
        if (layerSlots_.AutoAdvance(operation->layer)) {
            ReportAutoAdvanceProgress(operation);
        }
        // Due events only post their actions: none runs inside the tick.
        completionEvents_.Check(operation, currentTime_);
    }
}

void TriggerEngine::UpdateRemoteStageClock(uint64_t previousSystemTime) {
    if (!stageFeed_.HasStage()) {
        return;
    }
    stageFeed_.PublishSystemTime(previousSystemTime, lastSystemTime_);
    for (const auto& entry : layerSlots_[13]) {
        if (!entry.active || entry.active->Type() != res::kResourceTimer) {
            continue;
        }
        const auto& timer = static_cast<const res::TimerResource&>(*entry.active);
        stageFeed_.PublishTimer(entry.slot_uuid, timer.GetValueAt(0.0), timer.GetTimerKind());
    }
}

void TriggerEngine::UpdateRemoteStageCountdown() {
    auto media = FindResource(1, ZelUUID{}, nullptr);
    rendering::IMedia* renderMedia =
        media && media->Type() == res::kResourceMedia ? media->GetRenderMedia() : nullptr;
    stageFeed_.PublishVideoCountdown(
        renderMedia ? std::optional(renderMedia->GetPlaybackStatus().timeRemaining)
                    : std::nullopt);
}

void TriggerEngine::ExpirePendingActivations() {
    earlyActivations_.Expire(currentTime_);
}

void TriggerEngine::ExecuteQueue() {
    ThreadCheck();
    // Due entries whose operation is not Ready yet wait aside, so that they do not hold back the
    // entries behind them; they go back into the queue at the end of the pass.
    std::vector<triggering::ExecuteQueue::Entry> waiting;
    while (!executeQueue_.Empty()) {
        const triggering::ExecuteQueue::Entry top = executeQueue_.Top();
        auto operation = FindOperation(top.handle);
        if (!operation || operation->state == kTriggerCanceled ||
            operation->state == kTriggerFailed) {
            LogInfo("[Handle %d] Handle in execute queue no longer exists",
                    static_cast<int>(top.handle));
            executeQueue_.Pop();
            continue;
        }
        if (top.time > currentTime_) {
            if (!(operation->wait_logged)) {
                operation->wait_logged = true;
                LogInfo("Operation [Handle %d] has not reached the assigned trigger time: %f\t "
                        "currentTime: %f",
                        static_cast<int>(top.handle), top.time, currentTime_);
            }
            break;
        }
        executeQueue_.Pop();
        if (operation->state == kTriggerReady) {
            OnActive(operation);
        } else if (operation->state == kTriggerActive || operation->state == kTriggerCompleted) {
            // executed already by an earlier entry
        } else {
            if (!operation->wait_logged) {
                operation->wait_logged = true;
                LogInfo("Operation [Handle %d] is not ready", static_cast<int>(top.handle));
            }
            waiting.push_back(top);
        }
    }
    for (const auto& entry : waiting) {
        executeQueue_.Push(entry.time, entry.handle);
    }
}

// A cue fired waits for no tick: ticks come once a frame, and an activation that waited up to a
// whole one reached the screen up to a frame later. Only the due part of the tick runs here, so
// everything else keeps its one tick per frame; nothing posts again unless another operation is
// queued or made ready. Hand-driven engines (no tick timer) keep their ticks as they are.
void TriggerEngine::WakeExecution() {
    if (!updateTimer_ || executionWakePosted_ || executeQueue_.Empty()) {
        return;
    }
    executionWakePosted_ = true;
    PostToLoop([this] {
        executionWakePosted_ = false;
        currentTime_ = std::max(currentTime_, ClockSeconds());
        ExecuteQueue();
    });
}

void TriggerEngine::DelayedActivationTick() {
    const auto checkStillPending = [this](const ResourcePtr& resource) {
        auto owner = FindResourceOwner(resource);
        bool pending = false;
        if (owner.second) {
            const auto& resources = owner.second->resources;
            for (size_t r = 0; r < resources.size(); ++r) {
                if (resources[r].get() == resource.get()) {
                    pending = owner.second->resource_states[r] == res::kStatePrerolling;
                }
            }
        }
        if (!pending) {
            Error("Unexpected state for delayed resource pending activation.");
        }
    };
    delayedActivations_.Tick(checkStillPending,
                             [this](const ResourcePtr& resource) { ActivateResource(resource); });
}

void TriggerEngine::UpdateActiveResources() {
    std::vector<ResourcePtr> finish;
    {
        RenderLock lock(services_.renderAccess, 0.0);
        if (!lock.Held()) {
            LogError("RenderEngineController is out of scope in TriggerEngine::UpdateActiveResources");
        } else {
            std::vector<ResourcePtr> active;
            for (const auto& layer : layerSlots_) {
                for (const auto& entry : layer) {
                    if (entry.active) {
                        active.push_back(entry.active);
                    }
                }
            }
            for (const auto& resource : active) {
                auto operation = FindOperation(resource->GetInfo().context.triggerHandle);
                if (!operation) {
                    continue;
                }
                auto channel = MakeChannel(*operation);
                if (resource->Update(this, channel.get(), services_.renderer)) {
                    finish.push_back(resource);
                }
            }
        }
    }
    for (const auto& resource : finish) {
        resource->FinishPendingUpdates(shutdown_.Began());
    }
}

void TriggerEngine::ReportAutoAdvanceProgress(const OperationPtr& operation) {
    double progress = 0.0;
    double remaining = 0.0;
    auto media = operation->completion_media.lock();
    rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;
    if (!object) {
        const double span = operation->completion_engine_time - operation->execute_start_time;
        progress = span != 0.0 ? (currentTime_ - operation->execute_start_time) / span : -1.0;
        remaining = operation->completion_engine_time - currentTime_;
    } else {
        const auto status = object->GetPlaybackStatus();
        double position;
        if (status.statusA != 0 || status.statusB != 0) {
            position = status.currentTime;
            operation->media_sample_position = position;
            operation->media_sample_time = currentTime_;
        } else {
            // Past the media's end the countdown goes on through the offset.
            const double since =
                operation->media_sample_time < 0.0 ? 0.0 : currentTime_ - operation->media_sample_time;
            position = object->GetDuration() + since;
        }
        const double total = object->GetDuration() + operation->completion_media_offset;
        progress = total != 0.0 ? position / total : -1.0;
        remaining = total - position;
    }
    if (progress < 0.0 || progress >= 1.0) {
        return;
    }
    layerSlots_.ReportAutoAdvance(operation->layer, 1, static_cast<float>(progress),
                                  static_cast<float>(remaining));
    if (auto* state = SlideStateOfLayer(operation->layer)) {
        SetSlideAutoAdvance(*state, true, static_cast<float>(remaining));
    }
}

void TriggerEngine::DestroyOperations() {
    for (size_t i = 0; i < operations_.size();) {
        const OperationPtr operation = operations_[i];
        const bool finished = operation->state == kTriggerCanceled ||
                              operation->state == kTriggerFailed ||
                              operation->state == kTriggerCompleted;
        if (finished && operation->outstanding_job_count == 0 &&
            completionEvents_.InFlight(operation) == 0) {
            ReleaseOperation(operation);
            LogInfo("[Handle %d] Operation destroyed: %s", static_cast<int>(operation->Handle()),
                    operation->name.c_str());
            operations_[i] = std::move(operations_.back());
            operations_.pop_back();
            completionEvents_.Forget(operation);
            stateDump_.MarkChanged();
        } else {
            ++i;
        }
    }
}

void TriggerEngine::FinishShutdown() {
    if (shutdown_.TakeCancelPass()) {
        std::vector<uint64_t> handles;
        for (const auto& operation : operations_) {
            handles.push_back(operation->Handle());
        }
        for (uint64_t handle : handles) {
            CancelOperation(handle);
        }
    }
    if (shutdown_.TakeFinish(operations_.empty())) {
        if (loop_ && updateTimer_) {
            loop_->RemoveTimer(updateTimer_);
        }
        shutdown_.Finish();
    }
}

// ---- cancellation ------------------------------------------------------------------------------

void TriggerEngine::CancelOperation(uint64_t handle) {
    ThreadCheck();
    if (auto operation = FindOperation(handle)) {
        CancelOperationInState(operation);
    }
    // An activation still waiting for this handle goes with it.
    earlyActivations_.Drop(handle);
}

void TriggerEngine::CancelOperationInState(const OperationPtr& operation) {
    ThreadCheck();
    switch (operation->state) {
        case kTriggerResolving:
            CancelBeforeActive(operation, kTriggerResolving, "Resolving operation canceled", true);
            break;
        case kTriggerPrerolling:
            CancelBeforeActive(operation, kTriggerPrerolling, "Prerolling operation canceled", true);
            break;
        case kTriggerReady:
            CancelBeforeActive(operation, kTriggerReady, "Ready operation canceled", false);
            break;
        case kTriggerActive:
            CancelActiveOperation(operation);
            break;
        default:
            break;
    }
    operation->state_callback = nullptr;
}

void TriggerEngine::CancelBeforeActive(const OperationPtr& operation, int32_t expected,
                                       const char* what, bool clearPending) {
    if (operation->state != expected) {
        Error(kUnexpectedTransition);
    }
    operation->state = kTriggerCanceled;
    LogInfo("[Handle %d] %s: %s", static_cast<int>(operation->Handle()), what,
            operation->name.c_str());
    if (clearPending) {
        ClearPendingResources(operation);
    }
    CancelCompletionEvents(operation);
    CheckOperationProgress(operation);
    if (auto network = services_.networkTrigger.lock()) {
        network->OperationCanceled(operation->Handle());
    }
    if (operation->state_callback) {
        auto callback = operation->state_callback;
        callback(operation->Handle(), kOperationReleased);
    }
}

void TriggerEngine::CancelActiveOperation(const OperationPtr& operation) {
    LogInfo("Active operation canceled: %s", operation->name.c_str());
    ClearActiveResources(operation);
    CancelCompletionEvents(operation);
}

void TriggerEngine::ClearPendingResources(TriggerStep& step) {
    for (size_t i = 0; i < step.resources.size(); ++i) {
        if (i >= step.resource_states.size() ||
            step.resource_states[i] != res::kStatePrerolling) {
            continue;
        }
        auto resource = AsTriggerable(step.resources[i]);
        if (!resource) {
            continue;
        }
        SlotEntry* entry = layerSlots_.EntryOf(*resource, nullptr, false);
        if (!entry || entry->pending != resource) {
            step.resource_states[i] = res::kStateReleased;
            --step.pending_resource_count;
        } else {
            layerSlots_.CancelPending(*entry);
        }
    }
    if (step.pending_resource_count != 0) {
        Error("Must clear all pending resources.");
    }
}

void TriggerEngine::ClearPendingResources(const OperationPtr& operation) {
    for (const auto& step : operation->steps) {
        if (step) {
            ClearPendingResources(*step);
        }
    }
}

void TriggerEngine::ClearActiveResources(const OperationPtr& operation) {
    for (const auto& step : operation->steps) {
        if (!step) {
            continue;
        }
        for (size_t i = 0; i < step->resources.size(); ++i) {
            if (i < step->resource_states.size() &&
                step->resource_states[i] == res::kStateActivated) {
                if (auto resource = AsTriggerable(step->resources[i])) {
                    layerSlots_.TakeOff(resource);
                }
            }
        }
        if (step->active_resource_count != 0) {
            Error("Must clear all pending resources.");
        }
    }
}

// ---- completion targets ------------------------------------------------------------------------

void TriggerEngine::ScheduleAtTime(const OperationPtr& operation, double time,
                                   std::function<void()> fire, std::function<void()> cancel) {
    completionEvents_.AtTime(operation, time, std::move(fire), std::move(cancel));
}

void TriggerEngine::ScheduleAtPlayback(const ResourcePtr& media, EventKind kind, double threshold,
                                       std::function<void()> fire, std::function<void()> cancel) {
    auto operation = media ? FindOperation(media->GetInfo().context.triggerHandle) : nullptr;
    if (!operation) {
        return;
    }
    completionEvents_.AtPlayback(operation, media, kind, threshold, std::move(fire),
                                 std::move(cancel));
}

void TriggerEngine::CancelCompletionEvents(const OperationPtr& operation) {
    completionEvents_.Cancel(operation);
}

void TriggerEngine::EvaluateCompletionTarget(const OperationPtr& operation) {
    if (operation->completion_target_type == 0) {
        return;
    }
    StepPtr mediaStep;
    for (const auto& step : operation->steps) {
        if (step && (step->action_type == kx::data::Action::ACTION_TYPE_MEDIA ||
                     step->action_type == kx::data::Action::ACTION_TYPE_FOREGROUND_MEDIA ||
                     step->action_type == kx::data::Action::ACTION_TYPE_BACKGROUND_MEDIA)) {
            mediaStep = step;
            break;
        }
    }
    ResourcePtr media;
    double transition = 0.0;
    if (mediaStep) {
        for (const auto& base : mediaStep->resources) {
            auto r = AsTriggerable(base);
            if (r && r->Type() == res::kResourceMedia) {
                media = r;
                break;
            }
        }
        if (mediaStep->handler && mediaStep->handler->HasTransition()) {
            transition = mediaStep->handler->GetTransitionDuration();
        }
    }
    if (operation->completion_action_type == kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME) {
        EvaluateAfterTime(operation, media, mediaStep);
        return;
    }
    rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;
    if (!object) {
        return;  // never advances by itself
    }
    const double now = currentTime_;
    double remaining;
    if (object->IsTransportable()) {
        remaining = std::max(0.0, object->GetDuration() - transition);
        operation->completion_media = media;
        operation->completion_media_offset = remaining - object->GetDuration();
    } else {
        remaining = mediaStep->duration;
        operation->completion_engine_time = now + remaining;
    }
    if (remaining < 0.5) {
        operation->completion_media.reset();
        operation->completion_engine_time = now + 0.5;
    }
    std::weak_ptr<TriggerableResource> weakMedia = media;
    ScheduleAtPlayback(media, EventKind::kPlaybackPosition, std::max(0.0, remaining - 1.0),
                       [this, weakMedia, remaining] {
                           if (auto m = weakMedia.lock()) {
                               AfterMediaCompletion(m, remaining, 0.5);
                           }
                       },
                       {});
}

void TriggerEngine::AfterMediaCompletion(const ResourcePtr& media, double remaining,
                                         double leeway) {
    auto operation = FindOperation(media->GetInfo().context.triggerHandle);
    if (!operation) {
        return;
    }
    auto targets = CreateCompletionTargetOperations(operation);
    rendering::IMedia* object = media->GetRenderMedia();
    for (const auto& target : targets) {
        const bool finished = object && object->IsTransportable() && object->HasFinished();
        if (finished) {
            Preroll(target);
            continue;
        }
        target->trigger_time = operation->completion_engine_time;
        const uint64_t handle = target->Handle();
        auto cancel = [this, handle] { CancelOperation(handle); };
        if (remaining >= leeway) {
            std::weak_ptr<TriggerableResource> weakMedia = media;
            ScheduleAtPlayback(
                media, EventKind::kPlaybackPosition, remaining,
                [this, weakMedia, target] {
                    if (weakMedia.lock()) {
                        BeginOperation(target);
                    }
                },
                cancel);
        } else {
            std::weak_ptr<TriggerOperation> weakOp = operation;
            ScheduleAtTime(operation, currentTime_ + leeway, [this, weakOp, target] {
                if (weakOp.lock()) {
                    Preroll(target);
                }
            }, cancel);
        }
    }
}

std::vector<OperationPtr> TriggerEngine::CreateCompletionTargetOperations(
    const OperationPtr& operation) {
    std::vector<OperationPtr> result;
    ZelTriggerTransferRequest request{};
    request.completionTargetCue.kind = 8;
    request.completionTargetCue.handle = AcquireTriggerHandle();
    services_.host->TriggerTransfer(operation->identity, &request);
    auto& reply = request.completionTargetCue;
    std::shared_ptr<kx::data::TriggerCue> triggerCue;
    if (reply.cue != nullptr && reply.cueLength > 0) {
        triggerCue = std::make_shared<kx::data::TriggerCue>();
        if (!triggerCue->ParseFromArray(reply.cue, reply.cueLength)) {
            LogError("Couldn't parse completion target cue.");
            triggerCue.reset();
        }
    }
    std::unique_ptr<kx::data::TriggerOptions> replyOptions;
    if (reply.options != nullptr && reply.optionsLength > 0) {
        replyOptions = std::make_unique<kx::data::TriggerOptions>();
        if (!replyOptions->ParseFromArray(reply.options, reply.optionsLength)) {
            replyOptions.reset();
        }
    }
    std::free(reply.cue);
    std::free(reply.options);
    if (!triggerCue) {
        return result;
    }
    if (!operation->options) {
        operation->options = std::make_unique<kx::data::TriggerOptions>();
    }
    operation->options->set_suppress_auto_start_video(false);
    operation->options->set_suppress_media_background(false);
    if (replyOptions) {
        operation->options->set_content_destination(replyOptions->content_destination());
    }
    auto options = std::move(operation->options);
    operation->options = std::make_unique<kx::data::TriggerOptions>();
    result = BuildCueOperations(request.completionTargetCue.handle, triggerCue->cue(),
                                std::move(options), reply.clientData, triggerCue);
    // Playlist-library targets: only the last of them to put something on a layer keeps the flag.
    for (const auto& target : result) {
        if (target->options && target->options->from_playlist_library()) {
            layerSlots_.Library().Add(target);
        }
    }
    return result;
}

void TriggerEngine::StartTargetsAt(const OperationPtr& operation, double at) {
    for (const auto& target : CreateCompletionTargetOperations(operation)) {
        target->trigger_time = at;
        if (at < currentTime_) {
            Preroll(target);
            continue;
        }
        const uint64_t handle = target->Handle();
        std::weak_ptr<TriggerOperation> weakOp = operation;
        ScheduleAtTime(operation, at, [this, weakOp, target] {
            if (weakOp.lock()) {
                BeginOperation(target);
            }
        }, [this, handle] { CancelOperation(handle); });
    }
}

void TriggerEngine::EvaluateAfterTime(const OperationPtr& operation, const ResourcePtr& media,
                                      const StepPtr& mediaStep) {
    ResourcePtr slideResource;
    for (const auto& step : operation->steps) {
        if (step && step->action_type == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            for (const auto& base : step->resources) {
                auto r = AsTriggerable(base);
                if (r && r->Type() == res::kResourceSlide) {
                    slideResource = r;
                    break;
                }
            }
            break;
        }
    }
    std::shared_ptr<rendering::ISlide> slide =
        slideResource ? slideResource->GetRenderSlide() : nullptr;
    const bool moreBuilds = slide && slide->HasBuilds() && slide->GetBuildCount() > 1;
    std::weak_ptr<rendering::ISlide> weakSlide = slide;
    std::weak_ptr<TriggerOperation> weakOp = operation;
    const double now = currentTime_;
    rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;

    if (!media || !media->IsForeground() || !object) {
        operation->completion_engine_time = now + operation->completion_time;
        if (moreBuilds) {
            TriggerGotoNextBuild(operation, weakSlide, false);
            return;
        }
        ScheduleAtTime(operation, now + std::max(0.0, operation->completion_time - 1.0),
                       [this, weakOp] {
                           if (auto op = weakOp.lock()) {
                               StartTargetsAt(op, op->completion_engine_time);
                           }
                       },
                       {});
        return;
    }
    if (!object->IsTransportable()) {
        const double duration = mediaStep ? mediaStep->duration : 0.0;
        operation->completion_engine_time = duration + now + operation->completion_time;
        ScheduleAtTime(operation,
                       now + std::max(0.0, duration + operation->completion_time - 1.0),
                       [this, weakOp, moreBuilds, weakSlide] {
                           auto op = weakOp.lock();
                           if (!op) {
                               return;
                           }
                           op->completion_media.reset();
                           if (!moreBuilds) {
                               StartTargetsAt(op, op->completion_engine_time);
                           } else {
                               TriggerGotoNextBuild(op, weakSlide, true);
                           }
                       },
                       {});
        return;
    }
    operation->completion_media = media;
    operation->completion_media_offset = operation->completion_time;
    std::weak_ptr<TriggerableResource> weakMedia = media;
    ScheduleAtPlayback(media, EventKind::kPlaybackEnd, 0.0,
                       [this, weakMedia, weakSlide, moreBuilds] {
                           auto m = weakMedia.lock();
                           if (!m) {
                               Error("Resource cannot be null.");
                               return;
                           }
                           auto op = FindOperation(m->GetInfo().context.triggerHandle);
                           if (!op) {
                               Error("Owner cannot be null.");
                               return;
                           }
                           const double wait = std::max(0.0, op->completion_media_offset - 1.0);
                           std::weak_ptr<TriggerOperation> weakOp = op;
                           if (!moreBuilds) {
                               const double at = currentTime_ + op->completion_media_offset;
                               ScheduleAtTime(op, currentTime_ + wait,
                                              [this, weakOp, at] {
                                                  if (auto o = weakOp.lock()) {
                                                      StartTargetsAt(o, at);
                                                  }
                                              },
                                              {});
                           } else {
                               ScheduleAtTime(op, currentTime_ + wait,
                                              [this, weakOp, weakSlide] {
                                                  if (auto o = weakOp.lock()) {
                                                      o->completion_media.reset();
                                                      TriggerGotoNextBuild(o, weakSlide, true);
                                                  }
                                              },
                                              {});
                           }
                       },
                       {});
}

void TriggerEngine::TriggerGotoNextBuild(const OperationPtr& operation,
                                         const std::weak_ptr<rendering::ISlide>& weakSlide,
                                         bool subtractElapsed) {
    // The slide is held weakly: an audience look may drop it while the event waits.
    auto slide = weakSlide.lock();
    if (!slide) {
        return;
    }
    const double now = currentTime_;
    const int32_t current = std::max(0, slide->GetCurrentBuildIndex());
    const int32_t count = slide->GetBuildCount();
    double d = slide->GetBuildDuration(current);
    const int32_t next = current + 1;
    if (subtractElapsed) {
        d = std::max(0.0, d - (now - operation->execute_start_time));
    }
    operation->completion_engine_time = operation->completion_time + now + d;
    operation->execute_start_time = now;
    std::weak_ptr<TriggerOperation> weakOp = operation;
    if (next >= count) {
        ScheduleAtTime(operation, now + std::max(0.0, d + operation->completion_time - 1.0),
                       [this, weakOp] {
                           if (auto op = weakOp.lock()) {
                               StartTargetsAt(op, op->completion_engine_time);
                           }
                       },
                       {});
        return;
    }
    const ZelUUID slideUUID = slide->GetUUID();
    ScheduleAtTime(operation, operation->completion_engine_time,
                   [this, weakOp, weakSlide, slideUUID, next] {
                       auto op = weakOp.lock();
                       if (!op || !weakSlide.lock()) {
                           return;
                       }
                       TriggerBuildIndexForOperation(op, slideUUID, next);
                       TriggerGotoNextBuild(op, weakSlide, false);
                   },
                   {});
}

// ---- state dump --------------------------------------------------------------------------------

std::string TriggerEngine::DescribeState() const {
    std::ostringstream out;
    out << "TriggerEngine state at " << currentTime_ << " s: " << operations_.size()
        << " operation(s), " << executeQueue_.Size() << " queued for execution\n";
    for (const auto& op : operations_) {
        out << "  [Handle " << op->Handle() << "] '" << op->name << "' "
            << TriggerStateName(op->state) << " steps " << op->step_count << " done "
            << op->done_count << " canceled " << op->canceled_count << " failed "
            << op->failed_count << " completed " << op->completed_count << " jobs "
            << op->outstanding_job_count << "\n";
        for (const auto& step : op->steps) {
            if (!step) {
                out << "    <empty step>\n";
                continue;
            }
            out << "    step " << step->index << " '" << step->name << "' "
                << TriggerStateName(step->state) << "\n";
            for (size_t i = 0; i < step->resources.size(); ++i) {
                const auto& r = step->resources[i];
                const int32_t state = i < step->resource_states.size() ? step->resource_states[i] : -1;
                out << "      " << res::ResourceTypeName(r ? r->Type() : -1) << " "
                    << (r && r->IsTriggerable() ? res::ResourceStateName(state) : "Passive")
                    << "\n";
            }
        }
    }
    for (int32_t layer = 0; layer < kLayerCount; ++layer) {
        for (const auto& entry : layerSlots_[static_cast<size_t>(layer)]) {
            if (entry.active || entry.pending) {
                out << "  layer " << layer << " slot " << UUIDToString(entry.slot_uuid)
                    << (entry.active ? " active" : "") << (entry.pending ? " pending" : "")
                    << "\n";
            }
        }
    }
    return out.str();
}

void TriggerEngine::DumpStateToLog() {
    if (IsLoopThread()) {
        const std::string text = DescribeState();
        LogInfo("%s", text.c_str());
        return;
    }
    // Off the loop the tables are never read directly: the loop writes a copy after every tick
    // that changed something, and the dump prints that copy.
    const triggering::TriggerStateDump::Copy copy = stateDump_.Latest();
    LogInfo("TriggerEngine state as of the tick at %f s:\n%s", copy.at, copy.text.c_str());
}

}  // namespace zel
