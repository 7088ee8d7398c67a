/*
 * Keeps, for each layer, a list of slot entries that hold one active and one pending resource
 * each, and moves resources through prerolling, activated, deactivated or released. AddPending
 * files a resource in its step and slot, Activate takes the old content off and promotes the new,
 * and Deactivate or CancelPending ends it. Each move updates the slot, the step's state list and
 * counters, and through them the operation's counters, which must stay in agreement because
 * CheckOperationProgress is run on them afterwards. That check may change the entries again, so
 * entry pointers are looked up anew after a deactivation or cancellation. The clear methods build
 * on the same two exits and add the renderer side through TakeOff.
 */
#include "core/triggering/LayerSlots.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "action.pb.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/Job.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {

namespace res = resources;

namespace {

bool SlotUUIDEqual(const ZelUUID& a, const ZelUUID& b) {
    return std::memcmp(&a, &b, sizeof(ZelUUID)) == 0;
}

bool IsDefaultSlot(const ZelUUID& uuid) {
    static const ZelUUID kNull{};
    return SlotUUIDEqual(uuid, kNull);
}

// The tolerance is absolute and about 2.2e-16, so two times that are both 2.0 or more count as
// together only when they are the same double.
bool TriggeredTogether(const TriggerOperation& a, const TriggerOperation& b) {
    return &a == &b || std::fabs(a.trigger_time - b.trigger_time) <= DBL_EPSILON;
}

// The place of a resource in its step's list (its key first); -1 when it is not there.
int32_t PlaceInStep(const TriggerStep& step, const res::TriggerableResource& resource) {
    // The key's index is only a hint: it counts when it is in range and the step holds this very
    // object there. Otherwise the scan below compares addresses, so a resource that sits at
    // another place is still found.
    const auto key = resource.Key();
    if (key.index < step.resources.size() && step.resources[key.index].get() == &resource) {
        return static_cast<int32_t>(key.index);
    }
    for (size_t i = 0; i < step.resources.size(); ++i) {
        if (step.resources[i].get() == &resource) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace

namespace {

// The active resource of the first entry whose resource is named `name`.
template <typename List>
LayerSlots::ResourcePtr ActiveNamed(const List& list, const std::string& name) {
    // Entries are tried in list order, and a resource without a name never matches. Tidy can
    // change that order, so with duplicate names the match is not tied to which slot was made
    // first.
    for (const auto& entry : list) {
        if (entry.active) {
            const std::string* own = entry.active->GetName();
            if (own && *own == name) {
                return entry.active;
            }
        }
    }
    return nullptr;
}

}  // namespace

// Entry 0 of each layer is made here and is the one Tidy never removes, so a layer's list is never
// empty.
LayerSlots::LayerSlots(Owner& owner) : owner_(owner) {
    for (auto& layer : layers_) {
        layer.push_back(Entry{});
    }
}

// ---- the entries --------------------------------------------------------------------------------

LayerSlots::Entry* LayerSlots::Find(int32_t layer, const ZelUUID& slot, int32_t* index,
                                    bool create) {
    if (index) {
        *index = -1;
    }
    // The layer is not checked here; callers must have passed it through IsValidLayer. The result
    // points into the list, so it must not be kept across anything that may add or remove entries.
    auto& list = layers_[static_cast<std::size_t>(layer)];
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (SlotUUIDEqual(list[i].slot_uuid, slot)) {
            if (index) {
                *index = static_cast<int32_t>(i);
            }
            return &list[i];
        }
    }
    if (!create) {
        return nullptr;
    }
    // The index is taken before the append: with three entries in the list, the new one gets index
    // 3.
    if (index) {
        *index = static_cast<int32_t>(list.size());
    }
    list.push_back(Entry{slot, nullptr, nullptr});
    return &list.back();
}

LayerSlots::Entry* LayerSlots::EntryOf(const res::TriggerableResource& resource, int32_t* index,
                                       bool create) {
    // A resource's slot is given by its own record: the layer picks the list and itemUUID is the
    // key in it. A null result means a layer out of range, or no such entry when `create` is
    // false.
    const auto& info = resource.GetInfo();
    if (index) {
        *index = -1;
    }
    if (!IsValidLayer(info.layer)) {
        owner_.ReportError("Resource layer out of range");
        return nullptr;
    }
    return Find(info.layer, info.itemUUID, index, create);
}

// Entries that hold nothing are counted too until Tidy drops them. An invalid layer counts as 0.
std::size_t LayerSlots::Count(int32_t layer) const {
    return IsValidLayer(layer) ? layers_[static_cast<std::size_t>(layer)].size() : 0;
}

void LayerSlots::Tidy() {
    for (auto& list : layers_) {
        // Starts at 1 to keep entry 0. A gap is filled with the last entry and `i` stays put, so
        // the entry moved in is examined as well: with entries 0 to 3 and 1 empty, entry 3 moves
        // to place 1 and is checked next. Places and order change, so no entry pointer or index
        // may be held across this call.
        for (std::size_t i = 1; i < list.size();) {
            if (!list[i].active && !list[i].pending) {
                list[i] = std::move(list.back());
                list.pop_back();
            } else {
                ++i;
            }
        }
    }
}

// ---- lookups ------------------------------------------------------------------------------------

LayerSlots::ResourcePtr LayerSlots::FindActive(int32_t layer, const ZelUUID& slot,
                                               const std::string* name) const {
    owner_.ThreadCheck();
    if (!IsValidLayer(layer)) {
        return nullptr;
    }
    const auto& list = layers_[static_cast<size_t>(layer)];
    // An entry under that key settles the answer even when nothing is active in it. The name is
    // tried only when the layer has no such entry.
    for (const auto& entry : list) {
        if (SlotUUIDEqual(entry.slot_uuid, slot)) {
            return entry.active;
        }
    }
    return name ? ActiveNamed(list, *name) : nullptr;
}

LayerSlots::ResourcePtr LayerSlots::FindActiveByName(int32_t layer, const std::string& name) const {
    owner_.ThreadCheck();
    if (!IsValidLayer(layer)) {
        return nullptr;
    }
    return ActiveNamed(layers_[static_cast<size_t>(layer)], name);
}

LayerSlots::ResourcePtr LayerSlots::FindPending(const StepPtr& step, int32_t layer,
                                                const ZelUUID& slot) const {
    owner_.ThreadCheck();
    if (!IsValidLayer(layer)) {
        return nullptr;
    }
    for (const auto& entry : layers_[static_cast<size_t>(layer)]) {
        if (!SlotUUIDEqual(entry.slot_uuid, slot)) {
            continue;
        }
        // Without a step, whatever waits on the slot is returned. With one, it is returned only if
        // its operation is the one that owns the step, so a resource of a sibling step in the same
        // operation also matches.
        if (!entry.pending || !step) {
            return entry.pending;
        }
        auto owner = owner_.FindOperation(entry.pending->GetInfo().context.triggerHandle);
        return (owner && owner == step->owner.lock()) ? entry.pending : nullptr;
    }
    return nullptr;
}

void LayerSlots::ForEachActive(int32_t layer, const ActiveResourceVisitor& visit) const {
    owner_.ThreadCheck();
    if (!visit) {
        owner_.ReportError("Callback must not be null");
        return;
    }
    if (!IsValidLayer(layer)) {
        return;
    }
    // A copy: the visitor may clear slots of this layer.
    const auto entries = layers_[static_cast<size_t>(layer)];
    // The copied entries share ownership, so a resource stays alive for its visit even if an
    // earlier visit cleared it, and it is still visited. A visitor that returns false ends the
    // walk.
    for (const auto& entry : entries) {
        if (entry.active && !visit(entry, entry.active)) {
            return;
        }
    }
}

bool LayerSlots::IsMediaSourceTriggered(int32_t layer, const ZelUUID& source) const {
    if (!IsValidLayer(layer)) {
        return false;
    }
    // The first active media resource in the layer decides the answer; entries after it are not
    // looked at. The type check is what makes the downcast below valid.
    for (const auto& entry : layers_[static_cast<size_t>(layer)]) {
        if (!entry.active || entry.active->Type() != res::kResourceMedia) {
            continue;
        }
        const auto& media = static_cast<const res::MediaResource&>(*entry.active);
        return media.GetRenderMedia() && media.GetRenderMedia()->IsTriggered() &&
               media.HasSourceUUID(source);
    }
    return false;
}

// ---- resources coming and going -----------------------------------------------------------------

bool LayerSlots::AddPending(const StepPtr& step, const ResourcePtr& resource) {
    owner_.ThreadCheck();
    auto operation = step ? step->owner.lock() : nullptr;
    if (!resource || !operation) {
        return false;
    }
    if (!IsValidLayer(resource->GetInfo().layer)) {
        owner_.ReportError("Resource layer out of range");
        return false;
    }
    // `resources` and `resource_states` are parallel lists: a place found by PlaceInStep indexes
    // both, so they must grow together. The counter is raised before an older preroll is canceled.
    // If both belong to this step, the count goes from 2 to 1 instead of reaching 0, which would
    // cancel the step.
    step->resources.push_back(resource);
    step->resource_states.push_back(res::kStatePrerolling);
    ++step->pending_resource_count;
    owner_.ReportResource(*resource, res::kStatePrerolling, nullptr);

    Entry* entry = EntryOf(*resource, nullptr, true);
    if (!entry) {
        return true;
    }
    if (entry->pending && entry->pending != resource) {
        // The newer preroll replaces the one waiting on the slot; its handler may take over
        // what the older one prepared.
        auto previous = owner_.FindResourceOwner(entry->pending);
        // The hand-over must come before CancelPending, which can cancel the older step's jobs and
        // end the step while its handler still holds what is wanted.
        if (previous.second && previous.second->handler && step->handler) {
            step->handler->AdoptStateFrom(previous.second->handler.get());
        }
        CancelPending(*entry);
        // CancelPending ends in a progress check that may change the list, so the old pointer can
        // no longer be used. The same goes for the lookup after CancelLayerEvents.
        entry = EntryOf(*resource, nullptr, true);
        if (entry && entry->pending) {
            owner_.ReportError("Pending resource must be null");
        }
    }
    if (slideChangeCancelsAutoAdvance_ &&
        step->action_type != kx::data::Action::ACTION_TYPE_STAGE_LAYOUT &&
        step->action_type != kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK) {
        // Preparing the layer's next content stops what is on it now from counting down to its
        // own next cue; what waits on the layer stays prepared.
        CancelLayerEvents(resource->GetInfo().layer, false);
        entry = EntryOf(*resource, nullptr, true);
    }
    if (entry) {
        entry->pending = resource;
    }
    return true;
}

void LayerSlots::Readopt(const StepPtr& step, const ResourcePtr& resource) {
    owner_.ThreadCheck();
    if (!resource) {
        return;
    }
    // The resource keeps the identity of the operation that made it; the detail names the one
    // that drives it from now on (valid for the call).
    if (auto operation = step ? step->owner.lock() : nullptr) {
        ZelResourceStateDetail detail{1, 0, reinterpret_cast<uint64_t>(&operation->identity)};
        owner_.ReportResource(*resource, res::kStateUpdated, &detail);
    }
    // Runs even when the step has no operation any more. Slots, states and counters stay as they
    // are; only the report and this call happen.
    resource->OnActivate();
}

// The pointer is taken by value because the slot's own reference may be what is passed in, and
// that reference is reset on the way. The order is fixed: old active content off, pending place
// emptied, then state, counters and slot set before the host and the resource are told.
void LayerSlots::Activate(ResourcePtr resource) {
    if (!resource) {
        owner_.ReportError("Tried to activate null resource");
        return;
    }
    auto [operation, step] = owner_.FindResourceOwner(resource);
    if (!step) {
        owner_.ReportError("Tried to activate non-pending resource");
        return;
    }
    const int32_t index = PlaceInStep(*step, *resource);
    // A wrong state is reported but does not stop the activation. An index of -1 only skips the
    // write to the state list further down.
    if (index < 0 || step->resource_states[static_cast<size_t>(index)] != res::kStatePrerolling) {
        owner_.ReportError("Tried to activate non-pending resource");
    }
    Entry* entry = EntryOf(*resource, nullptr, true);
    if (!entry) {
        return;
    }
    if (entry->active == resource) {
        owner_.ReportError("Tried to activate an already active resource");
    }
    if (entry->active) {
        Deactivate(entry->active);  // the old one always goes first
        entry = EntryOf(*resource, nullptr, true);
    }
    if (entry->pending) {
        // A resource that waited on this slot simply leaves the pending place, since its counter
        // moves below. A different one waiting there is canceled in full, with its own step's
        // counters.
        if (entry->pending == resource) {
            entry->pending.reset();
        } else {
            CancelPending(*entry);
            entry = EntryOf(*resource, nullptr, true);
        }
        if (entry->pending) {
            owner_.ReportError("Pending must be cleared.");
        }
    }
    if (index >= 0) {
        step->resource_states[static_cast<size_t>(index)] = res::kStateActivated;
    }
    // The resource moves from one counter to the other, so a step with 1 pending and 0 active ends
    // up with 0 and 1. The sum stays the same, and Deactivate relies on both being 0 to tell that
    // a step is finished.
    --step->pending_resource_count;
    ++step->active_resource_count;
    entry->active = resource;
    owner_.ReportResource(*resource, res::kStateActivated, nullptr);
    resource->OnActivate();
    if (!operation) {
        owner_.ReportError("Owner cannot be null.");
        return;
    }
    // Only content in the all-zero slot whose options mark it as coming from the playlist library
    // is tracked. Deactivate drops the record again by cue UUID. The callback lets the tracker
    // turn stored handles into live operations.
    if (IsDefaultSlot(entry->slot_uuid) && operation->options &&
        operation->options->from_playlist_library()) {
        owner_.ThreadCheck();
        library_.Track(operation, resource->GetInfo(),
                       [this](uint64_t handle) { return owner_.FindOperation(handle); });
    }
}

// Taken by value: callers pass the slot's own `active` pointer, which is reset below while the
// resource is still needed for OnDeactivate, the report and the counters.
void LayerSlots::Deactivate(ResourcePtr resource) {
    if (!resource) {
        owner_.ReportError("Tried to deactivate null resource");
        return;
    }
    auto [operation, step] = owner_.FindResourceOwner(resource);
    if (!operation) {
        owner_.ReportError("Owner cannot be null.");
        return;
    }
    if (!step) {
        owner_.ReportError("Tried to deactivate inactive resource");
        return;
    }
    const int32_t index = PlaceInStep(*step, *resource);
    if (index < 0 || step->resource_states[static_cast<size_t>(index)] != res::kStateActivated) {
        owner_.ReportError("Tried to deactivate inactive resource");
    }
    Entry* entry = EntryOf(*resource, nullptr, true);
    if (entry && entry->active != resource) {
        owner_.ReportError("Slot and resource don't match");
    }
    if (entry && IsDefaultSlot(entry->slot_uuid)) {
        owner_.ThreadCheck();
        library_.Forget(resource->GetInfo().context.cueUUID);
    }
    const int32_t layer = resource->GetInfo().layer;
    // A slide on layer 2 or 4 whose operation completes after a time would otherwise leave its
    // countdown running once it is off the layer. The events are canceled and the layer's flag is
    // lowered while the operation is still untouched by the counting below.
    if (operation->completion_action_type == kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME &&
        resource->Type() == res::kResourceSlide && (layer == 2 || layer == 4) &&
        slideChangeCancelsAutoAdvance_) {
        owner_.CancelCompletionEvents(operation);
        LowerAutoAdvance(layer);
    }
    // The slot is emptied before OnDeactivate, so a lookup made from there no longer finds this
    // resource as active.
    if (entry) {
        entry->active.reset();
    }
    resource->OnDeactivate();
    owner_.ReportResource(*resource, res::kStateDeactivated, nullptr);
    if (index >= 0) {
        step->resource_states[static_cast<size_t>(index)] = res::kStateDeactivated;
    }
    --step->active_resource_count;
    // A step is finished only when nothing of it is active or waiting: with 1 active and 1
    // pending, this deactivation leaves 0 and 1 and the step stays open. A ready, resolved or
    // active step is included in done_count and must leave it, so done 1 and completed 0 become 0
    // and 1. The state test keeps a step from being counted as completed twice.
    if (step->active_resource_count == 0 && step->pending_resource_count == 0 &&
        step->state != kTriggerCompleted) {
        if (step->state == kTriggerActive || step->state == kTriggerReady ||
            step->state == kTriggerResolved) {
            --operation->done_count;
        }
        step->state = kTriggerCompleted;
        ++operation->completed_count;
    }
    owner_.CheckOperationProgress(operation);
}

void LayerSlots::CancelPending(Entry& entry) {
    if (!entry.pending) {
        owner_.ReportError("Tried to cancel empty slot");
        return;
    }
    // This copy keeps the resource alive after the slot lets go of it. When its operation is gone
    // there are no counters to settle, and emptying the slot is enough.
    ResourcePtr resource = entry.pending;
    auto [operation, step] = owner_.FindResourceOwner(resource);
    if (!operation) {
        entry.pending.reset();
        return;
    }
    if (!step) {
        owner_.ReportError("Tried to cancel a non-pending resource");
        return;
    }
    const int32_t index = PlaceInStep(*step, *resource);
    if (index < 0 || step->resource_states[static_cast<size_t>(index)] != res::kStatePrerolling) {
        owner_.ReportError("Tried to cancel a non-pending resource");
    }
    // Must be withdrawn first; a delayed activation left in place could later try to activate a
    // resource that is already released.
    owner_.CancelDelayedActivation(resource);
    entry.pending.reset();
    if (index >= 0) {
        step->resource_states[static_cast<size_t>(index)] = res::kStateReleased;
    }
    --step->pending_resource_count;
    // The step itself changes only when its last waiting resource goes; with others still pending,
    // its state and jobs are left alone.
    if (step->pending_resource_count == 0) {
        const int32_t state = step->state;
        // Jobs are canceled only in these states. The list may contain null entries, which are
        // skipped.
        if (state == kTriggerCanceled || state == kTriggerFailed || state == kTriggerResolving ||
            state == kTriggerPrerolling) {
            for (auto& job : step->outstanding_jobs) {
                if (job) {
                    job->Cancel();
                }
            }
        }
        // Resolved and ready steps are already in done_count, so they leave it before being
        // counted as canceled: done 1 and canceled 0 become 0 and 1.
        if (state == kTriggerResolved || state == kTriggerReady) {
            --operation->done_count;
        }
        // The range test depends on the numeric order of the trigger states, so a state added or
        // moved between these two changes what gets canceled. The second branch covers an active
        // step with a delay that has nothing on a layer: it was counted as done and becomes
        // canceled. An active step without a delay keeps its state.
        if (state >= kTriggerInitialized && state <= kTriggerReady) {
            step->state = kTriggerCanceled;
            ++operation->canceled_count;
        } else if (state == kTriggerActive && step->delay_time > 0.0 &&
                   step->active_resource_count == 0) {
            step->state = kTriggerCanceled;
            --operation->done_count;
            ++operation->canceled_count;
        }
    }
    owner_.CheckOperationProgress(operation);
}

void LayerSlots::CancelLayerEvents(int32_t layer, bool cancelPending) {
    if (!IsValidLayer(layer)) {
        return;
    }
    // Taken first: canceling runs progress checks, which may change the layer's entries.
    std::vector<std::pair<ZelUUID, ResourcePtr>> active;
    std::vector<std::pair<ZelUUID, ResourcePtr>> pending;
    for (const Entry& entry : layers_[static_cast<size_t>(layer)]) {
        if (entry.active) {
            active.emplace_back(entry.slot_uuid, entry.active);
        }
        if (cancelPending && entry.pending) {
            pending.emplace_back(entry.slot_uuid, entry.pending);
        }
    }
    // Only the operations' completion events are canceled here; the active resources stay on the
    // layer.
    for (const auto& [slot, resource] : active) {
        if (auto operation = owner_.FindResourceOwner(resource).first) {
            owner_.CancelCompletionEvents(operation);
        }
    }
    for (const auto& [slot, resource] : pending) {
        if (auto operation = owner_.FindResourceOwner(resource).first) {
            owner_.CancelCompletionEvents(operation);
        }
        // An earlier cancellation may have emptied or refilled this slot, so it is looked up again
        // and canceled only if the same resource still waits there.
        Entry* entry = Find(layer, slot, nullptr, false);
        if (entry && entry->pending == resource) {
            CancelPending(*entry);
        }
    }
}

// Takes the content off the output first and then settles the books through Deactivate. With no
// renderer the second part still runs, so slots and counters stay right. The resource must not be
// null. The by-value parameter keeps it alive when the slot's own pointer is passed.
void LayerSlots::TakeOff(ResourcePtr resource) {
    if (auto renderer = owner_.Renderer().lock()) {
        switch (resource->Type()) {
            case res::kResourceMedia:
                renderer->ClearMedia(resource->GetRenderMedia());
                break;
            case res::kResourceSlide: {
                auto slide = resource->GetRenderSlide();
                renderer->ClearSlide(slide.get(), nullptr);
                break;
            }
            case res::kResourceTestPattern: {
                // A cleared screen layer takes its pattern off the output too (the state that
                // hides a host-set pattern clears that layer).
                const auto& pattern = static_cast<const res::TestPatternResource&>(*resource);
                if (pattern.Pattern() != nullptr) {
                    renderer->ClearTestPattern(pattern.Pattern());
                } else if (pattern.ClientImage() != nullptr) {
                    renderer->ClearClientImage(pattern.ClientImage());
                }
                break;
            }
            default:
                break;
        }
    }
    Deactivate(resource);
}

// ---- clears -------------------------------------------------------------------------------------

void LayerSlots::ClearSlot(int32_t layer, const ZelUUID& slot, bool cancelPending) {
    owner_.ThreadCheck();
    if (!IsValidLayer(layer)) {
        owner_.ReportError("Layer index out of range");
        return;
    }
    // A slot without an entry is left alone: nothing is cleared and no entry is made. The active
    // resource goes before the pending one, and the search ends at the first match.
    auto clearOne = [&](int32_t l) {
        auto& list = layers_[static_cast<size_t>(l)];
        for (size_t i = 0; i < list.size(); ++i) {
            if (!SlotUUIDEqual(list[i].slot_uuid, slot)) {
                continue;
            }
            if (list[i].active) {
                TakeOff(list[i].active);
            }
            // The deactivation may have appended entries elsewhere, never in this list.
            if (cancelPending && i < list.size() && list[i].pending) {
                CancelPending(list[i]);
            }
            return;
        }
    };
    clearOne(layer);
    if (layer == 5 || layer == 6) {
        clearOne(13);  // the prop or message controller resource goes with its slide
    }
}

void LayerSlots::ClearLayer(int32_t layer) {
    owner_.ThreadCheck();
    // Goes through every layer by calling itself, so each one gets the same treatment as a single
    // clear, including the sparing of pending content.
    if (layer == kAllLayers) {
        for (int32_t l = 0; l < kLayerCount; ++l) {
            ClearLayer(l);
        }
        return;
    }
    if (!IsValidLayer(layer)) {
        owner_.ReportError("Layer index out of range");
        return;
    }
    auto& list = layers_[static_cast<size_t>(layer)];
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].active) {
            // Copied before the deactivation, as the entry may no longer hold the same key
            // afterwards and the key is needed for the clear on layer 13.
            const ZelUUID slot = list[i].slot_uuid;
            TakeOff(list[i].active);
            if (layer == 6) {
                // A message's controller resource goes with its slide, as on a clear of its slot;
                // left behind it would keep its operation from ever finishing.
                ClearSlot(13, slot, false);
            }
        }
        // The size is tested again because taking the active resource off may have changed the
        // list. What waits on the slot is canceled unless SparedByClear keeps it for the running
        // operation or a later one.
        if (i >= list.size() || !list[i].pending) {
            continue;
        }
        if (!SparedByClear(*list[i].pending)) {
            CancelPending(list[i]);
        }
    }
}

void LayerSlots::ClearLayersExcept(int32_t keep) {
    owner_.ThreadCheck();
    // Covers layers 0 to 8 only. A `keep` outside that range spares none of the nine. Clearing
    // layer 6 can still take controller resources off layer 13.
    for (int32_t layer = 0; layer <= 8; ++layer) {
        if (layer != keep) {
            ClearLayer(layer);
        }
    }
}

void LayerSlots::ClearControllerResources(int32_t type) {
    owner_.ThreadCheck();
    auto& list = layers_[13];
    for (size_t i = 0; i < list.size(); ++i) {
        // Active and pending are tested separately, because a slot can hold one type now and have
        // another waiting. Only the matching one goes.
        if (list[i].active && list[i].active->Type() == type) {
            TakeOff(list[i].active);
        }
        if (i < list.size() && list[i].pending && list[i].pending->Type() == type &&
            !SparedByClear(*list[i].pending)) {
            CancelPending(list[i]);
        }
    }
}

// Decides whether a clear leaves waiting content alone. With the executing operation at trigger
// time 100.0, content of that same operation, of one at 100.0 or of one at 105.0 stays, while
// content from 95.0 is canceled. This keeps a clear from undoing what its own trigger is
// preparing. If either operation cannot be found, nothing is spared.
bool LayerSlots::SparedByClear(const res::TriggerableResource& pending) const {
    auto owner = owner_.FindOperation(pending.GetInfo().context.triggerHandle);
    auto executing = owner_.ExecutingOperation();
    if (!owner || !executing) {
        return false;
    }
    return owner == executing || TriggeredTogether(*owner, *executing) ||
           owner->trigger_time > executing->trigger_time;
}

// ---- auto-advance flags -------------------------------------------------------------------------

bool LayerSlots::AutoAdvance(int32_t layer) const {
    return IsValidLayer(layer) && autoAdvance_[static_cast<size_t>(layer)];
}

void LayerSlots::SetAutoAdvance(bool on, int32_t layer, const OperationPtr& operation) {
    // Only these layers carry the flag; a call for another one does nothing.
    if (!(layer == 1 || layer == 2 || layer == 3 || layer == 4 || layer == 7)) {
        return;
    }
    // Lowering a flag that is already down sends no report. Raising one that is already up does
    // report again, and records the layer in the new operation.
    if (!on && !autoAdvance_[static_cast<size_t>(layer)]) {
        return;
    }
    autoAdvance_[static_cast<size_t>(layer)] = on;
    if (on) {
        if (!operation) {
            owner_.ReportError("Must have non-null op here");
            return;
        }
        operation->layer = layer;
    }
    ReportAutoAdvance(layer, on ? 1 : 0, 0.0f, 0.0f);
}

void LayerSlots::LowerAutoAdvance(int32_t layer) {
    // AutoAdvance also rejects layers out of range, which makes the index below valid. The host
    // hears of it only when the flag was really up.
    if (AutoAdvance(layer)) {
        autoAdvance_[static_cast<size_t>(layer)] = false;
        ReportAutoAdvance(layer, 0, 0.0f, 0.0f);
    }
}

void LayerSlots::ReportAutoAdvance(int32_t layer, int32_t flag, float progress, float remaining) {
    ZelResourceInfo info{};
    info.contentKind = 1;
    info.layer = layer;
    ZelResourceStateDetail detail{2, flag, 0};
    // The two floats share the `extra` field, progress in the first four bytes and remaining in
    // the next four. For 0.25 and 7.5, a little-endian machine reads it as 0x40F000003E800000.
    // When both are zero or the flag is not 1, it stays 0.
    if (flag == 1 && (progress != 0.0f || remaining != 0.0f)) {
        std::memcpy(&detail.extra, &progress, sizeof(float));
        std::memcpy(reinterpret_cast<char*>(&detail.extra) + sizeof(float), &remaining,
                    sizeof(float));
    }
    // Progress reports come every tick and change nothing the state dump shows.
    owner_.Host().ResourceStateChanged(info, res::kStateUpdated, &detail);
}

}  // namespace zel::triggering
