// Completion targets: what starts once a cue ran its course, after its media, after a time or
// through its slide's builds.
#include <algorithm>
#include <cstdlib>

#include "action.pb.h"
#include "base/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/CompletionTargets.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {

using resources::AsTriggerable;
using resources::TriggerableResource;
namespace res = resources;
using ResourcePtr = std::shared_ptr<TriggerableResource>;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;
using EventKind = CompletionEvents::Kind;

// Wires the event book to the engine: posted calls go to the loop, and once an event's action has
// run its operation's progress is checked again. The hooks capture this object, so it has to stay
// at one address for as long as events_ lives.
CompletionTargets::CompletionTargets(TriggerEngine& engine)
    : engine_(engine),
      events_(CompletionEvents::Hooks{[this](std::function<void()> call) {
                                          // The poster is fetched for every call, not kept from
                                          // construction.
                                          engine_.handlerServices_.LoopPoster()(std::move(call));
                                      },
                                      [this](const OperationPtr& operation) {
                                          engine_.lifecycle_.CheckOperationProgress(operation);
                                      },
                                      [this] { engine_.ThreadCheck(); }}) {}

// Due times compare strictly with the tick's time, so an event set for exactly now waits for a
// later tick.
void CompletionTargets::ScheduleAtTime(const OperationPtr& operation, double time,
                                       std::function<void()> fire, std::function<void()> cancel) {
    events_.AtTime(operation, time, std::move(fire), std::move(cancel));
}

// The event is booked under the operation whose handle the media carries in its context. Without
// media, or once that operation is gone, nothing is booked and neither `fire` nor `cancel` will
// ever run.
void CompletionTargets::ScheduleAtPlayback(const ResourcePtr& media, EventKind kind,
                                           double threshold, std::function<void()> fire,
                                           std::function<void()> cancel) {
    auto operation =
        media ? engine_.FindOperation(media->GetInfo().context.triggerHandle) : nullptr;
    if (!operation) {
        return;
    }
    events_.AtPlayback(operation, media, kind, threshold, std::move(fire), std::move(cancel));
}

// Events with an empty cancel call are settled too; those that hold a target's handle cancel that
// target's operation.
void CompletionTargets::Cancel(const OperationPtr& operation) {
    events_.Cancel(operation);
}

// Picks the moment the operation's targets start. After-time completion is handed to
// EvaluateAfterTime; otherwise the first media step's first media resource decides, and an
// operation without a render media schedules nothing. The event fires about a second before the
// media runs out, which leaves time to ask the host for the targets and build them.
void CompletionTargets::EvaluateCompletionTarget(const OperationPtr& operation) {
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
        // A transition takes its length off the media's end, so that the next cue starts while
        // this media still plays.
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
    const double now = engine_.currentTime_;
    double remaining;
    // Example: media of 60 s with a 2 s transition gives remaining 58 and an offset of -2,
    // measured from the media's end.
    if (object->IsTransportable()) {
        remaining = std::max(0.0, object->GetDuration() - transition);
        operation->completion_media = media;
        operation->completion_media_offset = remaining - object->GetDuration();
    } else {
        // A still image has no length of its own, so the step's duration counts. `mediaStep` can't
        // be null here, as `media` is only ever found among its resources.
        remaining = mediaStep->duration;
        operation->completion_engine_time = now + remaining;
    }
    // With less than half a second left the playback position is too coarse a guide: completion
    // moves to engine time, half a second from now. Example: 1.0 s of media with a 0.7 s
    // transition leaves 0.3, and AfterMediaCompletion then takes its timed branch.
    if (remaining < 0.5) {
        operation->completion_media.reset();
        operation->completion_engine_time = now + 0.5;
    }
    std::weak_ptr<TriggerableResource> weakMedia = media;
    // With 58 s remaining the threshold is 57; below one second it is 0. The media is held weakly,
    // so a waiting event doesn't keep it alive.
    ScheduleAtPlayback(media, EventKind::kPlaybackPosition, std::max(0.0, remaining - 1.0),
                       [this, weakMedia, remaining] {
                           if (auto m = weakMedia.lock()) {
                               AfterMediaCompletion(m, remaining, 0.5);
                           }
                       },
                       {});
}

// Runs about a second before the media is through: creates the targets and books the start of
// each. The new events are added while the one that called this is still pending, so the
// operation's event count doesn't drop to zero in between.
void CompletionTargets::AfterMediaCompletion(const ResourcePtr& media, double remaining,
                                             double leeway) {
    // Looked up afresh, because the operation may have gone between the event's booking and its
    // run.
    auto operation = engine_.FindOperation(media->GetInfo().context.triggerHandle);
    if (!operation) {
        return;
    }
    auto targets = CreateCompletionTargetOperations(operation);
    rendering::IMedia* object = media->GetRenderMedia();
    for (const auto& target : targets) {
        // The media may have ended before this posted call ran; its targets then go straight to
        // preroll instead of waiting for a position. A still image never counts as finished here.
        const bool finished = object && object->IsTransportable() && object->HasFinished();
        if (finished) {
            engine_.lifecycle_.Preroll(target);
            continue;
        }
        target->trigger_time = operation->completion_engine_time;
        const uint64_t handle = target->Handle();
        // Cancel goes by handle, while the fire call below holds the target itself and so keeps it
        // alive until the event settles or is forgotten.
        auto cancel = [this, handle] { engine_.cancellation_.CancelOperation(handle); };
        // With 58 s remaining the target begins once playback reaches 58. With 0.3 s, under the
        // 0.5 leeway, it is prerolled by engine time half a second from now.
        if (remaining >= leeway) {
            std::weak_ptr<TriggerableResource> weakMedia = media;
            ScheduleAtPlayback(
                media, EventKind::kPlaybackPosition, remaining,
                [this, weakMedia, target] {
                    if (weakMedia.lock()) {
                        engine_.lifecycle_.BeginOperation(target);
                    }
                },
                cancel);
        } else {
            std::weak_ptr<TriggerOperation> weakOp = operation;
            ScheduleAtTime(
                operation, engine_.currentTime_ + leeway,
                [this, weakOp, target] {
                    if (weakOp.lock()) {
                        engine_.lifecycle_.Preroll(target);
                    }
                },
                cancel);
        }
    }
}

// Asks the host which cue follows and builds its operations. Returns an empty list when the host
// names no cue or the cue doesn't parse; the operation's options are then left untouched.
std::vector<OperationPtr> CompletionTargets::CreateCompletionTargetOperations(
    const OperationPtr& operation) {
    std::vector<OperationPtr> result;
    ZelTriggerTransferRequest request{};
    request.completionTargetCue.kind = 8;
    // The handle is acquired before the request, so the host sees the same one the target
    // operations are built with.
    request.completionTargetCue.handle = engine_.AcquireTriggerHandle();
    engine_.services_.host->TriggerTransfer(operation->identity, &request);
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
        // Options that don't parse are dropped without failing the target: the operation's own
        // content destination then stays in force.
        if (!replyOptions->ParseFromArray(reply.options, reply.optionsLength)) {
            replyOptions.reset();
        }
    }
    // The host's buffers belong to this method from here. Both are freed before the early return
    // below, and only after parsing has copied what is needed; free accepts null for an absent
    // answer.
    std::free(reply.cue);
    std::free(reply.options);
    if (!triggerCue) {
        return result;
    }
    if (!operation->options) {
        operation->options = std::make_unique<kx::data::TriggerOptions>();
    }
    // The targets inherit this operation's options, except that the two suppress flags applied to
    // this cue alone and must not carry over.
    operation->options->set_suppress_auto_start_video(false);
    operation->options->set_suppress_media_background(false);
    if (replyOptions) {
        operation->options->set_content_destination(replyOptions->content_destination());
    }
    // The options move to the targets and the operation gets default ones, so that code reading
    // them later doesn't meet null. A second call for the same operation would therefore pass on
    // defaults, not the original options.
    auto options = std::move(operation->options);
    operation->options = std::make_unique<kx::data::TriggerOptions>();
    // cue() refers into `triggerCue`, which is passed along as its shared owner.
    result =
        engine_.builders_.BuildCueOperations(request.completionTargetCue.handle, triggerCue->cue(),
                                             std::move(options), reply.clientData, triggerCue);
    // Playlist-library targets: only the last of them to put something on a layer keeps the flag.
    for (const auto& target : result) {
        if (target->options && target->options->from_playlist_library()) {
            engine_.layerSlots_.Library().Add(target);
        }
    }
    return result;
}

// Creates the targets and starts them at engine time `at`. A time already past prerolls them at
// once, still with `at` as their trigger time; a time equal to now takes the event path.
void CompletionTargets::StartTargetsAt(const OperationPtr& operation, double at) {
    for (const auto& target : CreateCompletionTargetOperations(operation)) {
        target->trigger_time = at;
        if (at < engine_.currentTime_) {
            engine_.lifecycle_.Preroll(target);
            continue;
        }
        const uint64_t handle = target->Handle();
        std::weak_ptr<TriggerOperation> weakOp = operation;
        // Booked on the finishing operation, not on the target: canceling that operation before
        // the start cancels its targets as well.
        ScheduleAtTime(
            operation, at,
            [this, weakOp, target] {
                if (weakOp.lock()) {
                    engine_.lifecycle_.BeginOperation(target);
                }
            },
            [this, handle] { engine_.cancellation_.CancelOperation(handle); });
    }
}

// Books completion a set time after the cue, in one of three ways: from now when no foreground
// media counts, from the end of a still image's duration, or from the real end of playing media. A
// slide with further builds steps through them before the targets start.
void CompletionTargets::EvaluateAfterTime(const OperationPtr& operation, const ResourcePtr& media,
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
    // A single build leaves nothing to step to, so only a count of two or more takes the build
    // path.
    const bool moreBuilds = slide && slide->HasBuilds() && slide->GetBuildCount() > 1;
    std::weak_ptr<rendering::ISlide> weakSlide = slide;
    std::weak_ptr<TriggerOperation> weakOp = operation;
    const double now = engine_.currentTime_;
    rendering::IMedia* object = media ? media->GetRenderMedia() : nullptr;

    if (!media || !media->IsForeground() || !object) {
        // Example: completion_time 5 wakes at now + 4 to create the targets and starts them at now
        // + 5.
        operation->completion_engine_time = now + operation->completion_time;
        if (moreBuilds) {
            TriggerGotoNextBuild(operation, weakSlide, false);
            return;
        }
        ScheduleAtTime(operation, now + std::max(0.0, operation->completion_time - 1.0),
                       [this, weakOp] {
                           if (auto op = weakOp.lock()) {
                               // The time is read when the event fires, so a change made to it
                               // meanwhile is honored.
                               StartTargetsAt(op, op->completion_engine_time);
                           }
                       },
                       {});
        return;
    }
    if (!object->IsTransportable()) {
        const double duration = mediaStep ? mediaStep->duration : 0.0;
        // Example: a 10 s image with completion_time 5 completes at now + 15, and the event is due
        // at now + 14.
        operation->completion_engine_time = duration + now + operation->completion_time;
        ScheduleAtTime(operation, now + std::max(0.0, duration + operation->completion_time - 1.0),
                       [this, weakOp, moreBuilds, weakSlide] {
                           auto op = weakOp.lock();
                           if (!op) {
                               return;
                           }
                           op->completion_media.reset();
                           if (!moreBuilds) {
                               StartTargetsAt(op, op->completion_engine_time);
                           } else {
                               // Time has passed since the slide started, so it is taken off the
                               // current build's duration.
                               TriggerGotoNextBuild(op, weakSlide, true);
                           }
                       },
                       {});
        return;
    }
    operation->completion_media = media;
    // Here the offset is positive, seconds after the media's end, unlike the negative one of a
    // media completion. The countdown starts only when playback really ends, so no engine time is
    // set yet.
    operation->completion_media_offset = operation->completion_time;
    std::weak_ptr<TriggerableResource> weakMedia = media;
    ScheduleAtPlayback(media, EventKind::kPlaybackEnd, 0.0,
                       [this, weakMedia, weakSlide, moreBuilds] {
                           auto m = weakMedia.lock();
                           if (!m) {
                               engine_.Error("Resource cannot be null.");
                               return;
                           }
                           auto op = engine_.FindOperation(m->GetInfo().context.triggerHandle);
                           if (!op) {
                               engine_.Error("Owner cannot be null.");
                               return;
                           }
                           // Example: an offset of 5 waits 4 s after the end, then StartTargetsAt
                           // gets the full 5 s mark.
                           const double wait = std::max(0.0, op->completion_media_offset - 1.0);
                           std::weak_ptr<TriggerOperation> weakOp = op;
                           if (!moreBuilds) {
                               // Fixed now and captured, because this path has stored no
                               // completion_engine_time to read later.
                               const double at = engine_.currentTime_ + op->completion_media_offset;
                               ScheduleAtTime(op, engine_.currentTime_ + wait,
                                              [this, weakOp, at] {
                                                  if (auto o = weakOp.lock()) {
                                                      StartTargetsAt(o, at);
                                                  }
                                              },
                                              {});
                           } else {
                               ScheduleAtTime(op, engine_.currentTime_ + wait,
                                              [this, weakOp, weakSlide] {
                                                  if (auto o = weakOp.lock()) {
                                                      // From here the completion runs on engine time,
                                                      // which TriggerGotoNextBuild sets.
                                                      o->completion_media.reset();
                                                      TriggerGotoNextBuild(o, weakSlide, true);
                                                  }
                                              },
                                              {});
                           }
                       },
                       {});
}

// Books the step after the current build: either the next build, whose event calls this method
// again, or, after the last one, the targets. Example: three builds of 2 s with completion_time 5
// advance every 7 s, and the targets are created 6 s into the last build to start at 7.
void CompletionTargets::TriggerGotoNextBuild(const OperationPtr& operation,
                                             const std::weak_ptr<rendering::ISlide>& weakSlide,
                                             bool subtractElapsed) {
    // The slide is held weakly: an audience look may drop it while the event waits.
    auto slide = weakSlide.lock();
    if (!slide) {
        return;
    }
    const double now = engine_.currentTime_;
    // A negative index counts as the first build.
    const int32_t current = std::max(0, slide->GetCurrentBuildIndex());
    const int32_t count = slide->GetBuildCount();
    double d = slide->GetBuildDuration(current);
    const int32_t next = current + 1;
    if (subtractElapsed) {
        // Never below zero: a 3 s build that began 14 s ago adds no further wait.
        d = std::max(0.0, d - (now - operation->execute_start_time));
    }
    operation->completion_engine_time = operation->completion_time + now + d;
    // Restarts the measure, so that a later elapsed time counts from this step.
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
    // Due at the full time, without the one second lead, as no targets have to be created for a
    // build.
    ScheduleAtTime(operation, operation->completion_engine_time,
                   [this, weakOp, weakSlide, slideUUID, next] {
                       auto op = weakOp.lock();
                       if (!op || !weakSlide.lock()) {
                           return;
                       }
                       // The build is triggered before the next step is booked, because the next
                       // call works out its position from the slide's current build index. That
                       // build starts now, so no elapsed time is subtracted.
                       engine_.lifecycle_.TriggerBuildIndexForOperation(op, slideUUID, next);
                       TriggerGotoNextBuild(op, weakSlide, false);
                   },
                   {});
}

void CompletionTargets::CancelLayerEvents(int32_t layer, bool cancelPending, bool clearFlag) {
    engine_.ThreadCheck();
    if (!LayerSlots::IsValidLayer(layer)) {
        return;  // refused at entry as well; never indexes the table
    }
    // The layer's events are handled whichever flags are given; `clearFlag` only adds lowering the
    // layer's auto advance afterwards.
    engine_.layerSlots_.CancelLayerEvents(layer, cancelPending);
    if (clearFlag) {
        engine_.layerSlots_.LowerAutoAdvance(layer);
    }
}

}  // namespace zel::triggering
