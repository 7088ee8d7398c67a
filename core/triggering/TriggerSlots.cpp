// The engine's lookups of operations and resource owners, and its interface to the layer slots
// (LayerSlots holds what happens on them).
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

// Searches the table of operations in order. One that is still being built may not be in it yet;
// FindResourceOwner covers that case itself.
std::shared_ptr<TriggerOperation> TriggerEngine::FindOperation(uint64_t handle) const {
    for (const auto& operation : operations_) {
        if (operation->Handle() == handle) {
            return operation;
        }
    }
    return nullptr;
}

// Three results are possible: nothing for a null resource or an unknown handle, an operation with
// a null step when no step holds the resource, or both. Callers have to test the step separately.
std::pair<OperationPtr, StepPtr> TriggerEngine::FindResourceOwner(
    const ResourcePtr& resource) const {
    ThreadCheck();
    if (!resource) {
        return {};
    }
    const uint64_t handle = resource->GetInfo().context.triggerHandle;
    auto operation = FindOperation(handle);
    if (!operation && builders_.OperationUnderConstruction() &&
        builders_.OperationUnderConstruction()->Handle() == handle) {
        operation = builders_.OperationUnderConstruction();
    }
    if (!operation) {
        return {};
    }
    const auto key = resource->Key();
    // The key is only a hint. It counts if the resource at that index is this very object, and the
    // bounds check keeps an outdated index from reading past the list.
    auto matches = [&](const StepPtr& step) {
        return step && key.index < step->resources.size() &&
               step->resources[key.index].get() == resource.get();
    };
    // The quick path: with key step 1 and index 0, only steps[1]->resources[0] is compared.
    if (key.step < operation->steps.size() && matches(operation->steps[key.step])) {
        return {operation, operation->steps[key.step]};
    }
    // A step that is still being built may not be in operation->steps yet, so the builder's own is
    // tried with the same key.
    if (matches(builders_.StepUnderConstruction())) {
        return {operation, builders_.StepUnderConstruction()};
    }
    // When the key leads nowhere, every step is searched by pointer. Slots in the list may be
    // null.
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

void TriggerEngine::ActivateResource(ResourcePtr resource) {
    layerSlots_.Activate(resource);
}

const ZelResourceInfo* TriggerEngine::GetHostResourceInfo() const {
    ThreadCheck();
    return layerSlots_.LastLibraryResource();
}

void TriggerEngine::DeactivateResource(ResourcePtr resource) {
    layerSlots_.Deactivate(resource);
}

bool TriggerEngine::GetLayerAutoAdvance(int32_t layer) const {
    return layerSlots_.AutoAdvance(layer);
}

ResourcePtr TriggerEngine::FindResource(int32_t layer, const ZelUUID& key,
                                        const std::string* name) {
    return layerSlots_.FindActive(layer, key, name);
}

std::optional<ZelResourceInfo> TriggerEngine::FindResourceInfo(int32_t layer, const ZelUUID& slot,
                                                               const std::string* name) const {
    // The caller gets a copy of the info, so it stays usable after the resource has left the slot.
    if (auto r = layerSlots_.FindActive(layer, slot, name)) {
        return r->GetInfo();
    }
    return std::nullopt;
}

bool TriggerEngine::IsNewStageMessageShown() {
    ThreadCheck();
    return stageFeed_.NewMessageShown();
}

void TriggerEngine::SetStageMessage(const std::string& text, bool shown) {
    ThreadCheck();
    // `shown` goes to the stage feed alone; the render state and the stage display get the text
    // whether it is true or false.
    stageFeed_.SetMessage(text, shown);
    // Readers of the render state (the network API's stage message, its update stream) and the
    // stage displays learn of it here; the store tells its subscribers only of a change.
    zel_data::GetRenderStateStore().StageMessage().Set(text);
    if (auto stage = stageFeed_.Stage().lock()) {
        stage->SetMessage(text);
    }
}

void TriggerEngine::SetSlidesOnStageOnly(bool on) {
    ThreadCheck();
    // A false result ends the call here, so the host gets no notification and the dump is not
    // marked.
    if (!stageFeed_.SetSlidesOnStageOnly(on)) {
        return;
    }
    // No resource stands behind this notification. The info is filled in by hand for layer 2, and
    // the second value of the detail carries the switch as 1 or 0.
    ZelResourceInfo info{};
    info.contentKind = 1;
    info.layer = 2;
    ZelResourceStateDetail detail{3, on ? 1 : 0, 0};
    stateDump_.MarkChanged();
    services_.host->ResourceStateChanged(info, triggering::resources::kStateUpdated, &detail);
}

void TriggerEngine::CancelDelayedActivation(const ResourcePtr& resource) {
    delayedActivations_.Cancel(resource);
}

void TriggerEngine::AddDelayedActivation(DelayedActivation entry) {
    ThreadCheck();
    delayedActivations_.Add(std::move(entry));
}

void TriggerEngine::ClearSlotEntry(int32_t layer, const ZelUUID& slot, bool cancelPending) {
    layerSlots_.ClearSlot(layer, slot, cancelPending);
}

bool TriggerEngine::IsRecording() const {
    auto factory = services_.renderFactory.lock();
    // A render factory that has gone counts as not recording.
    return factory && factory->IsRecording();
}

void TriggerEngine::ReportTransportStatus(const ResourcePtr& media,
                                          const ZelTransportStatus* status) {
    if (!media) {
        return;
    }
    // The host is told first, then the optional listener, which gets the layer instead of the full
    // info. Both receive the same `status` pointer, unchecked here.
    services_.host->TransportStatusChanged(media->GetInfo(), status);
    if (transportListener_) {
        transportListener_(media->GetInfo().layer, status);
    }
}

}  // namespace zel
