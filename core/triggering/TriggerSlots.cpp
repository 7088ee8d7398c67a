// The layer slots: pending and active resources of the seventeen layers, activation,
// deactivation, cancellation, auto-advance flags and the lookups handlers use.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/engine/IRemoteStage.h"
#include "base/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/Job.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "zelCore.pb.h"

namespace zel {

using triggering::resources::TriggerableResource;
using ResourcePtr = std::shared_ptr<TriggerableResource>;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;
namespace res = triggering::resources;

namespace {

bool ValidLayer(int32_t layer) {
    return triggering::LayerSlots::IsValidLayer(layer);
}

bool SameUUID(const ZelUUID& a, const ZelUUID& b) {
    return std::memcmp(&a, &b, sizeof(ZelUUID)) == 0;
}

bool IsNullUUID(const ZelUUID& uuid) {
    static const ZelUUID kNull{};
    return SameUUID(uuid, kNull);
}

bool SameTriggerTime(const TriggerOperation& a, const TriggerOperation& b) {
    return &a == &b || std::fabs(a.trigger_time - b.trigger_time) <= DBL_EPSILON;
}

}  // namespace

std::shared_ptr<TriggerOperation> TriggerEngine::FindOperation(uint64_t handle) const {
    for (const auto& operation : operations_) {
        if (operation->Handle() == handle) {
            return operation;
        }
    }
    return nullptr;
}

std::pair<OperationPtr, StepPtr> TriggerEngine::FindResourceOwner(
    const ResourcePtr& resource) const {
    ThreadCheck();
    if (!resource) {
        return {};
    }
    const uint64_t handle = resource->GetInfo().context.triggerHandle;
    auto operation = FindOperation(handle);
    if (!operation && operationUnderConstruction_ &&
        operationUnderConstruction_->Handle() == handle) {
        operation = operationUnderConstruction_;
    }
    if (!operation) {
        return {};
    }
    const auto key = resource->Key();
    auto matches = [&](const StepPtr& step) {
        return step && key.index < step->resources.size() &&
               step->resources[key.index].get() == resource.get();
    };
    if (key.step < operation->steps.size() && matches(operation->steps[key.step])) {
        return {operation, operation->steps[key.step]};
    }
    if (matches(stepUnderConstruction_)) {
        return {operation, stepUnderConstruction_};
    }
    for (const auto& step : operation->steps) {
        if (!step) {
            continue;
        }
        for (const auto& r : step->resources) {
            if (r.get() == resource.get()) {
                return {operation, step};
            }
        }
    }
    return {operation, nullptr};
}

namespace {
int32_t ResourceIndex(const TriggerStep& step, const TriggerableResource& resource) {
    const auto key = resource.Key();
    if (key.index < step.resources.size() && step.resources[key.index].get() == &resource) {
        return key.index;
    }
    for (size_t i = 0; i < step.resources.size(); ++i) {
        if (step.resources[i].get() == &resource) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}
}  // namespace

TriggerEngine::SlotEntry* TriggerEngine::GetSlotEntry(const TriggerableResource& r, int32_t* index,
                                                      bool create) {
    const auto& info = r.GetInfo();
    if (index) {
        *index = -1;
    }
    if (!ValidLayer(info.layer)) {
        Error("Resource layer out of range");
        return nullptr;
    }
    return layerSlots_.Find(info.layer, info.itemUUID, index, create);
}

size_t TriggerEngine::SlotEntryCount(int32_t layer) const {
    return layerSlots_.Count(layer);
}

bool TriggerEngine::AddResourceToStep(const StepPtr& step, const ResourcePtr& resource) {
    ThreadCheck();
    auto operation = step ? step->owner.lock() : nullptr;
    if (!resource || !operation) {
        return false;
    }
    if (!ValidLayer(resource->GetInfo().layer)) {
        Error("Resource layer out of range");
        return false;
    }
    step->resources.push_back(resource);
    step->resource_states.push_back(res::kStatePrerolling);
    ++step->pending_resource_count;
    ReportResource(*resource, res::kStatePrerolling);

    SlotEntry* entry = GetSlotEntry(*resource, nullptr, true);
    if (!entry) {
        return true;
    }
    if (entry->pending && entry->pending != resource) {
        // The newer preroll replaces the one waiting on the slot; its handler may take over
        // what the older one prepared.
        auto owner = FindResourceOwner(entry->pending);
        if (owner.second && owner.second->handler && step->handler) {
            step->handler->AdoptStateFrom(owner.second->handler.get());
        }
        CancelPendingResource(*entry);
        entry = GetSlotEntry(*resource, nullptr, true);
    }
    entry->pending = resource;
    if (slideChangeCancelsAutoAdvance_ &&
        step->action_type != kx::data::Action::ACTION_TYPE_STAGE_LAYOUT &&
        step->action_type != kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK && entry->active) {
        // What is on the layer now stops counting down to its own next cue.
        auto activeOwner = FindResourceOwner(entry->active).first;
        if (activeOwner && activeOwner != operation) {
            CancelCompletionEvents(activeOwner);
        }
    }
    return true;
}

void TriggerEngine::AdoptTimerResource(const ResourcePtr& resource) {
    ThreadCheck();
    if (!resource) {
        return;
    }
    ReportResource(*resource, res::kStateUpdated);
    resource->OnActivate();
}

void TriggerEngine::ActivateResource(ResourcePtr resource) {
    if (!resource) {
        Error("Tried to activate null resource");
        return;
    }
    auto [operation, step] = FindResourceOwner(resource);
    if (!step) {
        Error("Tried to activate non-pending resource");
        return;
    }
    const int32_t index = ResourceIndex(*step, *resource);
    if (index < 0 || step->resource_states[static_cast<size_t>(index)] != res::kStatePrerolling) {
        Error("Tried to activate non-pending resource");
    }
    SlotEntry* entry = GetSlotEntry(*resource, nullptr, true);
    if (!entry) {
        return;
    }
    if (entry->active == resource) {
        Error("Tried to activate an already active resource");
    }
    if (entry->active) {
        DeactivateResource(entry->active);  // the old one always goes first
        entry = GetSlotEntry(*resource, nullptr, true);
    }
    if (entry->pending) {
        if (entry->pending == resource) {
            entry->pending.reset();
        } else {
            CancelPendingResource(*entry);
            entry = GetSlotEntry(*resource, nullptr, true);
        }
        if (entry->pending) {
            Error("Pending must be cleared.");
        }
    }
    if (index >= 0) {
        step->resource_states[static_cast<size_t>(index)] = res::kStateActivated;
    }
    --step->pending_resource_count;
    ++step->active_resource_count;
    entry->active = resource;
    ReportResource(*resource, res::kStateActivated);
    resource->OnActivate();
    if (!operation) {
        Error("Owner cannot be null.");
        return;
    }
    if (IsNullUUID(entry->slot_uuid) && operation->options &&
        operation->options->from_playlist_library()) {
        ThreadCheck();
        library_.Track(operation, resource->GetInfo(),
                       [this](uint64_t handle) { return FindOperation(handle); });
    }
}

const ZelResourceInfo* TriggerEngine::GetHostResourceInfo() const {
    ThreadCheck();
    return library_.Last();
}

void TriggerEngine::DeactivateResource(ResourcePtr resource) {
    if (!resource) {
        Error("Tried to deactivate null resource");
        return;
    }
    auto [operation, step] = FindResourceOwner(resource);
    if (!operation) {
        Error("Owner cannot be null.");
        return;
    }
    if (!step) {
        Error("Tried to deactivate inactive resource");
        return;
    }
    const int32_t index = ResourceIndex(*step, *resource);
    if (index < 0 || step->resource_states[static_cast<size_t>(index)] != res::kStateActivated) {
        Error("Tried to deactivate inactive resource");
    }
    SlotEntry* entry = GetSlotEntry(*resource, nullptr, true);
    if (entry && entry->active != resource) {
        Error("Slot and resource don't match");
    }
    if (entry && IsNullUUID(entry->slot_uuid)) {
        ThreadCheck();
        library_.Forget(resource->GetInfo().context.cueUUID);
    }
    const int32_t layer = resource->GetInfo().layer;
    if (operation->completion_action_type == kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME &&
        resource->Type() == res::kResourceSlide && (layer == 2 || layer == 4) &&
        slideChangeCancelsAutoAdvance_) {
        CancelCompletionEvents(operation);
        if (layerAutoAdvance_[static_cast<size_t>(layer)]) {
            layerAutoAdvance_[static_cast<size_t>(layer)] = false;
            ReportAutoAdvance(layer, 0, 0.0f, 0.0f);
        }
    }
    if (entry) {
        entry->active.reset();
    }
    resource->OnDeactivate();
    ReportResource(*resource, res::kStateDeactivated);
    if (index >= 0) {
        step->resource_states[static_cast<size_t>(index)] = res::kStateDeactivated;
    }
    --step->active_resource_count;
    if (step->active_resource_count == 0 && step->pending_resource_count == 0 &&
        step->state != kTriggerCompleted) {
        if (step->state == kTriggerActive || step->state == kTriggerReady ||
            step->state == kTriggerResolved) {
            --operation->done_count;
        }
        step->state = kTriggerCompleted;
        ++operation->completed_count;
    }
    CheckOperationProgress(operation);
}

void TriggerEngine::CancelPendingResource(SlotEntry& entry) {
    if (!entry.pending) {
        Error("Tried to cancel empty slot");
        return;
    }
    ResourcePtr resource = entry.pending;
    auto [operation, step] = FindResourceOwner(resource);
    if (!operation) {
        entry.pending.reset();
        return;
    }
    if (!step) {
        Error("Tried to cancel a non-pending resource");
        return;
    }
    const int32_t index = ResourceIndex(*step, *resource);
    if (index < 0 || step->resource_states[static_cast<size_t>(index)] != res::kStatePrerolling) {
        Error("Tried to cancel a non-pending resource");
    }
    delayedActivations_.Cancel(resource);
    entry.pending.reset();
    if (index >= 0) {
        step->resource_states[static_cast<size_t>(index)] = res::kStateReleased;
    }
    --step->pending_resource_count;
    if (step->pending_resource_count == 0) {
        const int32_t state = step->state;
        if (state == kTriggerCanceled || state == kTriggerFailed || state == kTriggerResolving ||
            state == kTriggerPrerolling) {
            for (auto& job : step->outstanding_jobs) {
                if (job) {
                    job->Cancel();
                }
            }
        }
        if (state == kTriggerResolved || state == kTriggerReady) {
            --operation->done_count;
        }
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
    CheckOperationProgress(operation);
}

void TriggerEngine::ReportAutoAdvance(int32_t layer, int32_t flag, float progress,
                                      float remaining) {
    ZelResourceInfo info{};
    info.contentKind = 1;
    info.layer = layer;
    ZelResourceStateDetail detail{2, flag, 0};
    if (flag == 1 && (progress != 0.0f || remaining != 0.0f)) {
        std::memcpy(&detail.extra, &progress, sizeof(float));
        std::memcpy(reinterpret_cast<char*>(&detail.extra) + sizeof(float), &remaining,
                    sizeof(float));
    }
    // Progress reports come every tick and change nothing the state dump shows.
    services_.host->ResourceStateChanged(info, res::kStateUpdated, &detail);
}

void TriggerEngine::SetLayerAutoAdvance(bool on, int32_t layer, const OperationPtr& operation) {
    if (!(layer == 1 || layer == 2 || layer == 3 || layer == 4 || layer == 7)) {
        return;
    }
    if (!on && !layerAutoAdvance_[static_cast<size_t>(layer)]) {
        return;
    }
    layerAutoAdvance_[static_cast<size_t>(layer)] = on;
    if (on) {
        if (!operation) {
            Error("Must have non-null op here");
            return;
        }
        operation->layer = layer;
    }
    ReportAutoAdvance(layer, on ? 1 : 0, 0.0f, 0.0f);
}

bool TriggerEngine::GetLayerAutoAdvance(int32_t layer) const {
    return ValidLayer(layer) && layerAutoAdvance_[static_cast<size_t>(layer)];
}

ResourcePtr TriggerEngine::FindResource(int32_t layer, const ZelUUID& key,
                                        const std::string* name) {
    ThreadCheck();
    if (!ValidLayer(layer)) {
        return nullptr;
    }
    const auto& list = layerSlots_[static_cast<size_t>(layer)];
    for (const auto& entry : list) {
        if (SameUUID(entry.slot_uuid, key)) {
            return entry.active;
        }
    }
    if (name) {
        for (const auto& entry : list) {
            if (entry.active) {
                const std::string* own = entry.active->GetName();
                if (own && *own == *name) {
                    return entry.active;
                }
            }
        }
    }
    return nullptr;
}

std::optional<ZelResourceInfo> TriggerEngine::FindResourceInfo(int32_t layer, const ZelUUID& slot,
                                                               const std::string* name) const {
    auto self = const_cast<TriggerEngine*>(this);
    if (auto r = self->FindResource(layer, slot, name)) {
        return r->GetInfo();
    }
    return std::nullopt;
}

ResourcePtr TriggerEngine::FindPendingResource(const StepPtr& step, int32_t layer,
                                               const ZelUUID& slot) {
    ThreadCheck();
    if (!ValidLayer(layer)) {
        return nullptr;
    }
    for (const auto& entry : layerSlots_[static_cast<size_t>(layer)]) {
        if (!SameUUID(entry.slot_uuid, slot)) {
            continue;
        }
        if (!entry.pending || !step) {
            return entry.pending;
        }
        auto owner = FindOperation(entry.pending->GetInfo().context.triggerHandle);
        return (owner && owner == step->owner.lock()) ? entry.pending : nullptr;
    }
    return nullptr;
}

bool TriggerEngine::IsNewStageMessageShown() {
    ThreadCheck();
    return stageFeed_.NewMessageShown();
}

void TriggerEngine::SetStageMessage(const std::string& text, bool shown) {
    ThreadCheck();
    stageFeed_.SetMessage(text, shown);
    // Readers of the render state (the network API's stage message, its update stream) and the
    // stage displays learn of it here; the store tells its subscribers only of a change.
    zel_data::GetRenderStateStore().StageMessage().Set(text);
    if (auto stage = stageFeed_.Stage().lock()) {
        stage->SetMessage(text);
    }
}

void TriggerEngine::AddDelayedActivation(DelayedActivation entry) {
    ThreadCheck();
    delayedActivations_.Add(std::move(entry));
}

void TriggerEngine::DeactivateActiveResource(const ResourcePtr& resource) {
    if (auto renderer = services_.renderer.lock()) {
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
    DeactivateResource(resource);
}

void TriggerEngine::ClearSlotEntry(int32_t layer, const ZelUUID& slot, bool cancelPending) {
    ThreadCheck();
    if (!ValidLayer(layer)) {
        Error("Layer index out of range");
        return;
    }
    auto clearOne = [&](int32_t l) {
        auto& list = layerSlots_[static_cast<size_t>(l)];
        for (size_t i = 0; i < list.size(); ++i) {
            if (!SameUUID(list[i].slot_uuid, slot)) {
                continue;
            }
            if (list[i].active) {
                DeactivateActiveResource(list[i].active);
            }
            // The deactivation may have appended entries elsewhere, never in this list.
            if (cancelPending && i < list.size() && list[i].pending) {
                CancelPendingResource(list[i]);
            }
            return;
        }
    };
    clearOne(layer);
    if (layer == 5 || layer == 6) {
        clearOne(13);  // the prop or message controller resource goes with its slide
    }
}

void TriggerEngine::ClearLayer(int32_t layer) {
    ThreadCheck();
    if (layer == kAllLayers) {
        for (int32_t l = 0; l < kLayerCount; ++l) {
            ClearLayer(l);
        }
        return;
    }
    if (!ValidLayer(layer)) {
        Error("Layer index out of range");
        return;
    }
    auto& list = layerSlots_[static_cast<size_t>(layer)];
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].active) {
            DeactivateActiveResource(list[i].active);
        }
        if (i >= list.size() || !list[i].pending) {
            continue;
        }
        if (!SparedByClear(*list[i].pending)) {
            CancelPendingResource(list[i]);
        }
    }
}

bool TriggerEngine::SparedByClear(const res::TriggerableResource& pending) const {
    auto owner = FindOperation(pending.GetInfo().context.triggerHandle);
    if (!owner || !executingOperation_) {
        return false;
    }
    return owner == executingOperation_ || SameTriggerTime(*owner, *executingOperation_) ||
           owner->trigger_time > executingOperation_->trigger_time;
}

void TriggerEngine::ClearControllerResources(int32_t type) {
    ThreadCheck();
    auto& list = layerSlots_[13];
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].active && list[i].active->Type() == type) {
            DeactivateActiveResource(list[i].active);
        }
        if (i < list.size() && list[i].pending && list[i].pending->Type() == type &&
            !SparedByClear(*list[i].pending)) {
            CancelPendingResource(list[i]);
        }
    }
}

void TriggerEngine::ClearLayersExcept(int32_t keep) {
    ThreadCheck();
    for (int32_t layer = 0; layer <= 8; ++layer) {
        if (layer != keep) {
            ClearLayer(layer);
        }
    }
}

bool TriggerEngine::IsRecording() const {
    auto factory = services_.renderFactory.lock();
    return factory && factory->IsRecording();
}

void TriggerEngine::CancelLayerEvents(int32_t layer, bool cancelEvents, bool clearFlag) {
    ThreadCheck();
    if (!ValidLayer(layer)) {
        return;  // refused at entry as well; never indexes the table
    }
    if (cancelEvents) {
        for (const auto& operation : operations_) {
            if (operation->state == kTriggerActive && operation->layer == layer) {
                CancelCompletionEvents(operation);
            }
        }
    }
    if (clearFlag && layerAutoAdvance_[static_cast<size_t>(layer)]) {
        layerAutoAdvance_[static_cast<size_t>(layer)] = false;
        ReportAutoAdvance(layer, 0, 0.0f, 0.0f);
    }
}

void TriggerEngine::ReportTransportStatus(const ResourcePtr& media,
                                          const ZelTransportStatus* status) {
    if (!media) {
        return;
    }
    services_.host->TransportStatusChanged(media->GetInfo(), status);
    if (transportListener_) {
        transportListener_(media->GetInfo().layer, status);
    }
}

}  // namespace zel
