/*
 * Lets messages and props take themselves off the outputs. Both sit on layer 13 while their slide
 * lives on another layer, so each Update looks the slide up again by UUID, tests the clear
 * condition and, once it holds, clears the slide and deactivates slide and owner together. A prop
 * also keeps a countdown in engine seconds that can be paused, extended, restarted or taken over
 * from another prop. Its constructor stores only a duration, so StartClearCountdown or
 * CopyClearStateFrom has to turn that into an engine time before Update compares it with the
 * clock. While active, a prop is listed in the render state store.
 */
#include "core/triggering/resources/ControllerResources.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>

#include "ProtoUUID.h"
#include "common/Uuid.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/ITriggerEngine.h"
#include "slide.pb.h"
#include "uuid.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace zel::triggering::resources {
namespace {

// Also the layer on which a message looks for the timers it waits for.
constexpr int32_t kControllerLayer = 13;
constexpr int32_t kPropSlideLayer = 5;
constexpr int32_t kMessageSlideLayer = 6;

// Takes the slide found on its layer off the outputs, then deactivates the slide and `owner`.
void ClearSlideAndSelf(ITriggerEngine* engine, const std::shared_ptr<TriggerableResource>& slide,
                       const std::shared_ptr<TriggerableResource>& owner,
                       const std::weak_ptr<rendering::IRenderer>& renderer) {
    // A renderer that is gone, or a slide without a render slide, skips only the drawing part;
    // both resources are deactivated either way.
    if (auto live = renderer.lock()) {
        if (auto renderSlide = slide->GetRenderSlide()) {
            live->ClearSlide(renderSlide.get(), nullptr);
        }
    }
    engine->DeactivateResource(slide);
    // The caller passes itself as a shared pointer, so it stays alive until its Update has
    // finished with it, even if the engine lets go of it here.
    engine->DeactivateResource(owner);
}

}  // namespace

// ---- message ----------------------------------------------------------------------------------

MessageResource::MessageResource(const ZelClientContext& operation, ResourceKey key,
                                 const ZelUUID& uuid, uint64_t slideHandle)
    : TriggerableResource(operation, key, kResourceMessage, uuid, 5, kControllerLayer, uuid),
      messageUUID_(uuid),
      slideHandle_(slideHandle) {}

bool MessageResource::Update(ITriggerEngine* engine, IClientChannel*,
                             std::weak_ptr<rendering::IRenderer> renderer) {
    if (!engine) {
        return false;
    }
    // Without its slide the message does nothing, not even when its time is up; the condition is
    // tested again on the next Update.
    auto slide = engine->FindResource(kMessageSlideLayer, messageUUID_, nullptr);
    if (!slide) {
        return false;
    }
    size_t running = 0;
    for (const auto& timer : timers) {
        if (engine->FindResource(kControllerLayer, timer.uuid, &timer.name)) {
            ++running;
        }
    }
    const bool timeUp = clear_type == kClearAfterTime && engine->GetCurrentTime() >= clear_time;
    // The check for an empty list matters: a message that refers to no timers has zero running
    // from the start and would otherwise clear on its first Update.
    const bool timersGone = clear_type == kClearAfterTimers && running == 0 && !timers.empty();
    if (timeUp || timersGone) {
        ClearSlideAndSelf(engine, slide,
                          std::static_pointer_cast<TriggerableResource>(shared_from_this()),
                          renderer);
    }
    return false;
}

// ---- prop -------------------------------------------------------------------------------------

PropResource::PropResource(const ZelClientContext& operation, ResourceKey key,
                           const ZelUUID& propUUID, const ZelUUID& uuid, const ZelUUID& groupUUID,
                           uint64_t slideHandle, const double* clearOverride, bool autoClearEnabled,
                           double autoClearDuration)
    : TriggerableResource(operation, key, kResourceProp, uuid, 7, kControllerLayer, uuid),
      propUUID_(propUUID),
      groupUUID_(groupUUID),
      slideHandle_(slideHandle) {
    // A non-zero override wins whatever autoClearEnabled says, and zero means "use the prop's own
    // setting". An override of 3.0 gives 3 seconds; 0.0 with auto clear enabled and a duration of
    // 8 gives 8; 0.0 with it disabled gives no countdown.
    if (clearOverride == nullptr || (*clearOverride == 0.0 && !autoClearEnabled)) {
        return;
    }
    clearMode_ = kCounting;
    clearTime_ = *clearOverride == 0.0 ? autoClearDuration : *clearOverride;
    clearDuration_ = clearTime_;
}

bool PropResource::WorkspacePropsUpdateEnabled() {
    // The static is initialized once, even with concurrent first callers, so a flag changed later
    // is not seen until the process restarts.
    static const bool enabled = [] {
        return zel_data::GetWorkspaceStore().FeatureFlags().Read(
            [](const kx::data::ResolvedFeatureFlags& flags) {
                return flags.props_update_enabled();
            });
    }();
    return enabled;
}

void PropResource::OnActivate() {
    const kx::data::UUID id = MakeProtoUUID(GetInfo().resourceUUID);
    zel_data::GetRenderStateStore().ActiveProps().Update([&id](std::vector<kx::data::UUID>& list) {
        // The list holds an id at most once, so activating again changes nothing. The callback
        // returns true only when it changed the list.
        for (const auto& entry : list) {
            if (UUIDStringsEqual(entry, id)) {
                return false;
            }
        }
        list.push_back(id);
        return true;
    });
}

void PropResource::OnDeactivate() {
    const kx::data::UUID id = MakeProtoUUID(GetInfo().resourceUUID);
    zel_data::GetRenderStateStore().ActiveProps().Update([&id](std::vector<kx::data::UUID>& list) {
        // Looks for the same resource UUID that OnActivate added, not propUUID_. Erasing one entry
        // is enough because OnActivate adds no duplicates.
        auto it = std::find_if(list.begin(), list.end(), [&id](const kx::data::UUID& entry) {
            return UUIDStringsEqual(entry, id);
        });
        if (it == list.end()) {
            return false;
        }
        list.erase(it);
        return true;
    });
}

bool PropResource::Update(ITriggerEngine* engine, IClientChannel*,
                          std::weak_ptr<rendering::IRenderer> renderer) {
    if (!engine || !engine->PropsUpdateEnabled()) {
        return false;
    }
    auto slide = engine->FindResource(kPropSlideLayer, propUUID_, nullptr);
    // Paused props are passed over here. A countdown that ran out while the slide was missing or
    // updates were off is not lost: the first Update that gets this far clears the prop.
    if (slide && clearMode_ == kCounting && engine->GetCurrentTime() >= clearTime_) {
        ClearSlideAndSelf(engine, slide,
                          std::static_pointer_cast<TriggerableResource>(shared_from_this()),
                          renderer);
    }
    return false;
}

// Moves only the current deadline. clearDuration_ stays as it was, so a restart or a copy counts
// the original duration again. A paused prop ignores the call.
void PropResource::ExtendClearTime(double delta) {
    if (clearMode_ == kCounting) {
        clearTime_ += delta;
    }
}

void PropResource::PauseClear(double now) {
    if (clearMode_ == kCounting) {
        pausedAt_ = now;
        clearMode_ = kPaused;
    }
}

void PropResource::ResumeClear(double now) {
    if (clearMode_ == kPaused) {
        // Shifts the deadline by the length of the pause. With a clear time of 100, paused at 90
        // and resumed at 130, it becomes 140, and the 10 seconds left at the pause are still left.
        clearTime_ = now - pausedAt_ + clearTime_;
        clearMode_ = kCounting;
    }
}

std::pair<bool, double> PropResource::GetClearRemaining(double now) const {
    if (clearMode_ == kPaused) {
        // Measured from the moment of the pause, so the value stands still however far `now` has
        // moved on.
        return {true, clearTime_ - pausedAt_};
    }
    if (clearTime_ == 0.0) {
        return {false, 0.0};
    }
    // Drops below zero once the deadline has passed and the prop is still there: a clear time of
    // 100 asked at 103 gives -3.
    return {false, clearTime_ - now};
}

// Takes over the mode and the full duration of `previous`, not its remaining time. With a duration
// of 15 and 4 seconds left, a copy made at 200 gets a clear time of 215.
void PropResource::CopyClearStateFrom(const PropResource& previous, double now) {
    switch (previous.clearMode_) {
        case kPaused:
            clearMode_ = kPaused;
            // With the pause set to `now` and the deadline to `now` plus the duration, a paused
            // copy reports the whole duration as remaining.
            pausedAt_ = now;
            break;
        case kCounting:
            clearMode_ = kCounting;
            pausedAt_ = 0.0;
            break;
        default:
            // A prop without a countdown wipes the one this prop got from its constructor.
            clearTime_ = 0.0;
            pausedAt_ = 0.0;
            clearDuration_ = 0.0;
            clearMode_ = kNoClear;
            return;
    }
    clearDuration_ = previous.clearDuration_;
    clearTime_ = now + clearDuration_;
}

void PropResource::StartClearCountdown(double now) {
    // Replaces the bare duration, or an earlier deadline, with an engine time. A paused prop keeps
    // its state, so one copied from a paused prop stays paused when triggered.
    if (clearMode_ == kCounting) {
        clearTime_ = now + clearDuration_;
    }
}

}  // namespace zel::triggering::resources
