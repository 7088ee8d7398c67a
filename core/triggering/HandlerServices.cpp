// What handlers, contexts and resources ask of the engine: jobs off the loop, resources by key,
// hand-over between operations, output capture, video input use and the timed playback sessions.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "base/logging/Log.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "core/rendering/IRenderAccess.h"
#include "core/triggering/resources/SlideResource.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"

#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/HandlerServices.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "zelCore.pb.h"

namespace zel {

namespace res = triggering::resources;
using ResourcePtr = std::shared_ptr<res::TriggerableResource>;

namespace {

// What StartCapture answers when there is no render factory.
constexpr int32_t kGenericFailure = -1000000000;
constexpr int32_t kStreamingDestination = 2;

// The position of `resource` in its step's list, or -1.
int32_t IndexIn(const TriggerStep& step, const ResourcePtr& resource) {
    // Compares by identity, so two resources with equal content are still told apart.
    for (size_t i = 0; i < step.resources.size(); ++i) {
        if (step.resources[i].get() == resource.get()) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

struct KeyParts {
    uint32_t handle;
    uint16_t step;
    uint16_t index;
};

// Unpacks a resource key: the low 32 bits are the operation handle, the next 16 the step and the
// top 16 the resource's index in the step. The key 0x0002000100000007 gives handle 7, step 1,
// index 2.
KeyParts SplitKey(uint64_t key) {
    return {static_cast<uint32_t>(key & 0xffffffffu), static_cast<uint16_t>(key >> 32),
            static_cast<uint16_t>(key >> 48)};
}

}  // namespace

}  // namespace zel

namespace zel::triggering {

// Queues `work` on the event loop's job queue and books the job on the step and its operation. The
// completion callback undoes that booking, hands the result to `then` if it is still wanted, and
// lets the lifecycle move on. False means nothing was queued and `then` will not be called.
bool HandlerServices::QueueJob(const StepPtr& step, std::function<bool()> work,
                               std::function<void(bool)> then) {
    engine_.ThreadCheck();
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation || !engine_.loop_ || !work) {
        return false;
    }
    // Remembered so that the completion can tell whether the operation has moved on to another
    // state in the meantime.
    const int32_t stateAtQueue = operation->state;
    // Shared by the two callbacks: the work writes its answer here and the completion reads it.
    auto result = std::make_shared<bool>(false);
    // The callbacks hold the engine and the step weakly, so a queued job keeps neither alive, and
    // a completion that finds either gone does nothing.
    std::weak_ptr<TriggerEngine*> alive = engine_.self_;
    std::weak_ptr<TriggerStep> weakStep = step;
    // The completion has to find its own job in the step's list, but the job exists only once the
    // queue call has returned. The holder is captured empty and filled in afterwards.
    auto jobHolder = std::make_shared<std::weak_ptr<event_loop::Job>>();
    auto job = engine_.loop_->InternalQueueJob(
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
            // The step can outlive its operation; then there is no count to lower and no progress
            // to check.
            auto operation = step->owner.lock();
            if (!operation) {
                return;
            }
            // Lowered however the job ended, canceled jobs included, to match the increment made
            // when it was queued.
            --operation->outstanding_job_count;
            // A canceled job counts as failed whatever the result flag says, and so does work that
            // returned false.
            const bool ok = status == event_loop::JobStatus::Completed && *result;
            // Cancellation is expected only for a step that was itself canceled; in other cases it
            // is reported, and the completion carries on.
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
            // Comes after `then`, so whatever the callback changes on the step is in place when
            // its phase is settled and the operation's progress is checked.
            engine.lifecycle_.CompleteStepPhase(step, ok);
            engine.lifecycle_.CheckOperationProgress(operation);
        });
    // Nothing has been booked yet at this point, so a refused job leaves the step and the
    // operation unchanged.
    if (!job) {
        return false;
    }
    *jobHolder = job;
    step->outstanding_jobs.push_back(job);
    ++operation->outstanding_job_count;
    return true;
}

// Wraps QueueJob for work that talks to the client. One channel is made up front from the step's
// operation and shared by both callbacks, so it lives until the last of them is released. The
// callbacks get a plain pointer and do not own it.
bool HandlerServices::QueueChannelJob(const StepPtr& step,
                                      std::function<bool(triggering::IClientChannel*)> work,
                                      std::function<void(bool, triggering::IClientChannel*)> then) {
    if (!step || !work) {
        return false;
    }
    ChannelPtr channel = step ? MakeChannelForStep(*step) : nullptr;
    std::function<void(bool)> done;
    // Without a `then` the completion passed on stays empty, which QueueJob accepts; a wrapper
    // around an empty function would throw when called.
    if (then) {
        done = [channel, then = std::move(then)](bool ok) { then(ok, channel.get()); };
    }
    return QueueJob(
        step, [channel, work = std::move(work)] { return work(channel.get()); }, std::move(done));
}

// Only indexes 0 and 1 exist; a value for another index is ignored, and the getter answers 0 for
// it. Neither method checks for the loop thread, as the values are accessed through load and
// store.
void HandlerServices::SetForegroundMediaAudioBehavior(int32_t index, int32_t value) {
    if (index == 0 || index == 1) {
        foregroundAudioBehavior_[static_cast<size_t>(index)].store(value);
    }
}

int32_t HandlerServices::GetForegroundMediaAudioBehavior(int32_t index) const {
    return (index == 0 || index == 1) ? foregroundAudioBehavior_[static_cast<size_t>(index)].load()
                                      : 0;
}

// Marks one element of a slide for redrawing. The search covers the operation's steps in order and
// ends at the first slide resource with the given UUID, even if that one is not activated and
// nothing is marked.
void HandlerServices::SlideElementUpdateByHandle(uint64_t handle, const ZelUUID& slide,
                                                 const ZelUUID& element) {
    engine_.ThreadCheck();
    auto operation = engine_.FindOperation(handle);
    if (!operation) {
        return;
    }
    for (const auto& step : operation->steps) {
        if (!step) {
            continue;
        }
        for (size_t i = 0; i < step->resources.size(); ++i) {
            const auto& base = step->resources[i];
            // The cast below depends on this check, since a step's list also holds resources that
            // are not triggerable.
            if (!base || !base->IsTriggerable() ||
                base->Type() != triggering::resources::kResourceSlide) {
                continue;
            }
            auto r = std::static_pointer_cast<TriggerableResource>(base);
            if (std::memcmp(&r->GetInfo().resourceUUID, &slide, sizeof(ZelUUID)) != 0) {
                continue;
            }
            // States are kept in a list parallel to the resources, so the same index serves both.
            if (step->resource_states[i] == triggering::resources::kStateActivated) {
                auto access = engine_.services_.renderAccess.lock();
                if (!access) {
                    LogError(
                        "RenderEngineController is out of scope in "
                        "TriggerEngine::SetSlideElementNeedsUpdate");
                    return;
                }
                // The element is marked under the render lock, so every path between the lock and
                // the unlock must reach the unlock.
                access->LockRender(0.0);
                r->MarkElementForUpdate(element);
                access->UnlockRender();
            }
            return;
        }
    }
}

// Exchanges the places of two resources, which may belong to different operations. Owners and
// positions are all looked up before anything is changed, so a resource that is null, unowned or
// not found leaves both sides as they were.
void HandlerServices::SwapResources(const ResourcePtr& a, const ResourcePtr& b) {
    engine_.ThreadCheck();
    if (!a || !b || a == b) {
        return;
    }
    auto [operationA, stepA] = engine_.FindResourceOwner(a);
    auto [operationB, stepB] = engine_.FindResourceOwner(b);
    if (!operationA || !stepA || !operationB || !stepB) {
        return;
    }
    const int32_t indexA = IndexIn(*stepA, a);
    const int32_t indexB = IndexIn(*stepB, b);
    if (indexA < 0 || indexB < 0) {
        return;
    }
    // References into the state lists, so the swap below writes to the steps themselves; the old
    // values are copied first because the count changes depend on them.
    auto& stateA = stepA->resource_states[static_cast<size_t>(indexA)];
    auto& stateB = stepB->resource_states[static_cast<size_t>(indexB)];
    const int32_t beforeA = stateA;
    const int32_t beforeB = stateB;
    std::swap(stepA->resources[static_cast<size_t>(indexA)],
              stepB->resources[static_cast<size_t>(indexB)]);
    // A state travels with its resource: if `a` was activated and `b` prerolling, then `a` is
    // still activated in its new place in the other step.
    std::swap(stateA, stateB);
    // Counts change only when one resource was activated and the other prerolling. With two equal
    // states each step gives up and receives the same kind, so its counts still hold.
    if (beforeA == res::kStateActivated && beforeB == res::kStatePrerolling) {
        --stepA->active_resource_count;
        --stepB->pending_resource_count;
        ++stepB->active_resource_count;
        ++operationA->completed_count;
        if (auto* entry = engine_.layerSlots_.EntryOf(*b, nullptr, false);
            entry && entry->pending == b) {
            entry->pending.reset();
        }
    } else if (beforeA == res::kStatePrerolling && beforeB == res::kStateActivated) {
        ++stepA->active_resource_count;
        --stepA->pending_resource_count;
        --stepB->active_resource_count;
        ++stepB->pending_resource_count;
        --operationA->completed_count;
    }
    // Keys name an operation, a step and an index, and both resources have just changed places, so
    // keys and operations are exchanged to follow.
    a->ExchangeKey(*b);
    a->ExchangeOperation(*b);
    // A step left with neither active nor pending resources has nothing more to wait for. This has
    // to run after the counts are settled.
    for (const auto& step : {stepA, stepB}) {
        if (step->active_resource_count == 0 && step->pending_resource_count == 0) {
            step->state = kTriggerCompleted;
        }
    }
    engine_.stateDump_.MarkChanged();
    // The lifecycle is called last, once both steps, the keys and the counts are updated, because
    // it may act on either operation.
    engine_.lifecycle_.CompleteStepPhase(stepA, true);
    engine_.lifecycle_.CheckOperationProgress(operationA);
    engine_.lifecycle_.CompleteStepPhase(stepB, true);
    engine_.lifecycle_.CheckOperationProgress(operationB);
}

int32_t HandlerServices::StartCapture(const kx::data::RecordRequest& request) {
    engine_.ThreadCheck();
    auto factory = engine_.services_.renderFactory.lock();
    if (!factory) {
        return kGenericFailure;
    }
    std::unique_ptr<triggering::IClientChannel> channel;
    if (engine_.services_.makeChannel) {
        channel = engine_.services_.makeChannel(ZelClientContext{});
    }
    int32_t value = 0;
    // The callback captures a copy of the streaming function and not the engine, so it needs no
    // engine when the factory calls it.
    auto streaming = engine_.services_.streaming;
    return factory->StartOutputRecording(
        request, &value, channel.get(),
        [streaming](const rendering::IRenderFactory::StartStopCallbackData& data) {
            // Passes on streaming destinations only, and of their phases only 1, reported as true,
            // and 0, reported as false.
            if (data.destinationKind != kStreamingDestination || !streaming ||
                (data.phase != 0 && data.phase != 1)) {
                return;
            }
            streaming(data.phase == 1,
                      {data.texts[0], data.texts[1], data.texts[2], data.texts[3]});
        });
}

void HandlerServices::StopCapture() {
    engine_.ThreadCheck();
    auto factory = engine_.services_.renderFactory.lock();
    if (!factory) {
        return;
    }
    auto streaming = engine_.services_.streaming;
    factory->StopOutputRecording(
        [streaming](const rendering::IRenderFactory::StartStopCallbackData& data) {
            // While stopping, only phase 0 is passed on, so this path never reports true.
            if (data.destinationKind == kStreamingDestination && streaming && data.phase == 0) {
                streaming(false, {data.texts[0], data.texts[1], data.texts[2], data.texts[3]});
            }
        });
}

// Looks for the input in the media on layer 0, in the slides on layers 2 and 4, and in the layer 2
// slides of the screens named by the active audience look. A negative input is never in use.
bool HandlerServices::IsVideoInputInUse(int32_t input) {
    engine_.ThreadCheck();
    if (input < 0) {
        return false;
    }
    int32_t count = 0;
    const ZelUUID global{};
    auto media = engine_.FindResource(0, global, nullptr);
    if (media && media->Type() == res::kResourceMedia && media->GetRenderMedia() &&
        media->GetRenderMedia()->GetVideoInputIndex() == input) {
        ++count;
    }
    // Accepts a missing resource, a resource of another type and a slide resource without a render
    // slide; each simply counts as not using the input.
    const auto slideUses = [input](const ResourcePtr& r) {
        if (!r || r->Type() != res::kResourceSlide) {
            return false;
        }
        auto slide = r->GetRenderSlide();
        return slide && slide->UsesVideoInput(input);
    };
    for (const int32_t layer : {2, 4}) {
        count += slideUses(engine_.FindResource(layer, global, nullptr)) ? 1 : 0;
    }
    auto look = engine_.FindResource(12, global, nullptr);
    if (look && look->Type() == res::kResourceAudienceLook) {
        for (const auto& screen :
             std::static_pointer_cast<res::AudienceLookResource>(look)->ScreenLooks()) {
            // A slide may be counted here as well as above; that does no harm, as only a total
            // above zero matters.
            count += slideUses(engine_.FindResource(2, screen.screen, nullptr)) ? 1 : 0;
        }
    }
    return count > 0;
}

// The pointer belongs to the operation and is valid only as long as the operation keeps its
// options, so it should not be stored. Null for an unknown handle.
const kx::data::TriggerOptions* HandlerServices::GetOperationOptions(uint64_t handle) const {
    engine_.ThreadCheck();
    auto operation = engine_.FindOperation(handle);
    return operation ? operation->options.get() : nullptr;
}

// Finds the network identifier through the resource active in the slot, so it has to be called
// before the slot is emptied. Nothing is forwarded if that resource's operation is gone or its
// options carry no identifier.
void HandlerServices::ForwardClear(int32_t layer, const ZelUUID& slot) {
    engine_.ThreadCheck();
    auto network = engine_.services_.networkTrigger.lock();
    if (!network) {
        return;
    }
    auto active = engine_.FindResource(layer, slot, nullptr);
    if (!active) {
        return;
    }
    auto operation = engine_.FindOperation(active->GetInfo().context.triggerHandle);
    if (operation && operation->options && operation->options->has_network_identifier()) {
        network->ForwardClear(layer, operation->options->network_identifier());
    }
}

// Resolves a key to a resource, trying the operation under construction first and then the live
// ones. Once the operation named by the key is met the search is over, so a bad step, index or
// type gives null and no other operation is tried.
std::shared_ptr<res::ActionResource> HandlerServices::FindResourceByKey(uint64_t key,
                                                                        int32_t type) {
    engine_.ThreadCheck();
    // A key with all bits set stands for no resource and is refused before it is split.
    if (key == ~uint64_t{0}) {
        return nullptr;
    }
    const KeyParts parts = SplitKey(key);
    // True when `operation` is the one the key names (the search ends there).
    auto lookIn = [&](const TriggerOperation& operation, const TriggerStep* pending,
                      std::shared_ptr<res::ActionResource>* out) {
        // The key carries only 32 bits of the handle, so only the low half is compared.
        if (static_cast<uint32_t>(operation.Handle() & 0xffffffffu) != parts.handle) {
            return false;
        }
        if (parts.step >= operation.step_count) {
            return true;
        }
        const TriggerStep* step = nullptr;
        if (parts.step < operation.steps.size() && operation.steps[parts.step]) {
            // A step still being built may not be in the operation's list yet; it is then
            // recognized by its index.
            step = operation.steps[parts.step].get();
        } else if (pending && pending->index == parts.step) {
            step = pending;
        }
        if (!step || parts.index >= step->resources.size()) {
            return true;
        }
        const auto& resource = step->resources[parts.index];
        if (!resource) {
            return true;
        }
        if (resource->Type() != type) {
            engine_.Error("Handle types didn't match.");
            return true;
        }
        // A released resource is treated as missing, though it still sits in the step's list.
        if (resource->IsTriggerable() && parts.index < step->resource_states.size() &&
            step->resource_states[parts.index] == res::kStateReleased) {
            return true;
        }
        *out = resource;
        return true;
    };
    std::shared_ptr<res::ActionResource> found;
    if (engine_.builders_.OperationUnderConstruction() &&
        lookIn(*engine_.builders_.OperationUnderConstruction(),
               engine_.builders_.StepUnderConstruction().get(), &found)) {
        return found;
    }
    for (const auto& operation : engine_.operations_) {
        if (operation && lookIn(*operation, nullptr, &found)) {
            return found;
        }
    }
    return nullptr;
}

// Adds a resource that belongs to a step without being activated by it. Refused without a resource
// or once the step's operation is gone.
bool HandlerServices::AddPassiveResource(const std::shared_ptr<TriggerStep>& step,
                                         const std::shared_ptr<res::ActionResource>& resource) {
    engine_.ThreadCheck();
    if (!resource || !step || step->owner.expired()) {
        return false;
    }
    step->resources.push_back(resource);
    // Takes no part in slot activation.
    step->resource_states.push_back(INT32_MAX);
    return true;
}

// Null when the operation that owns the step no longer exists.
std::unique_ptr<triggering::IClientChannel> HandlerServices::MakeChannelForStep(
    const TriggerStep& step) const {
    auto operation = step.owner.lock();
    return operation ? engine_.MakeChannel(*operation) : nullptr;
}

void HandlerServices::SetLayer10SlidesFirstUpdate(bool value) {
    engine_.ThreadCheck();
    constexpr int32_t kStageLayer = 10;
    // Entries without an active resource, or with one that is not a slide, are passed over; the
    // cast is valid only after that type check.
    for (const auto& entry : engine_.layerSlots_[kStageLayer]) {
        if (entry.active && entry.active->Type() == triggering::resources::kResourceSlide) {
            static_cast<triggering::resources::SlideResource&>(*entry.active).SetFirstUpdate(value);
        }
    }
}

// Gives other threads a way to run a call on the loop. It captures the loop and a weak token,
// never this object, so it can be kept after the engine is gone.
HandlerServices::LoopPost HandlerServices::LoopPoster() const {
    auto loop = engine_.loop_;
    std::weak_ptr<TriggerEngine*> alive = engine_.self_;
    return [loop, alive](std::function<void()> call) {
        if (!loop || !call) {
            return;
        }
        loop->Post([alive, call = std::move(call)] {
            // Tested on the loop just before the call, since the engine may go away between
            // posting and running.
            if (alive.lock()) {
                call();
            }
        });
    };
}

void HandlerServices::PauseSequencesForDestination(int32_t destination) {
    // The sessions are held weakly; once they are gone there is nothing to pause.
    if (auto sessions = sequenceEngine_.lock()) {
        sessions->PauseSessionsForDestination(destination);
    }
}

}  // namespace zel::triggering
