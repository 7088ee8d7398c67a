/*
 * Forwards the sequence items' requests to the trigger engine and its helpers: builders make the
 * operations, the lifecycle part prerolls and activates them, and the cancellation part ends them.
 * An item gets a list of operations from one of the create calls, prerolls each, and later
 * activates or cancels by handle. The object keeps no state of its own, so handles are resolved by
 * the engine at the time of the call.
 */
#include "core/triggering/timedplayback/EngineSequenceTriggering.h"

#include "action.pb.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"
#include "cue.pb.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

constexpr int32_t kMarkersRebuilt = 4;

}  // namespace

// The engine's client builders tell the host of the trigger, take a fresh handle and keep the
// item's state callback on the operation they return first.
ISequenceTriggering::OperationList EngineSequenceTriggering::CreateOperationForAction(
    const kx::data::Action& action, const kx::data::TriggerSource& source, double time,
    std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback) {
    // The builder borrows the options through a raw pointer; they are destroyed when this call
    // returns.
    return engine_.Builders().CreateOperationForAction(action, source, time, options.get(),
                                                       callback, 0, 0);
}

ISequenceTriggering::OperationList EngineSequenceTriggering::CreateOperationForActions(
    const std::vector<kx::data::Action>& actions, const kx::data::TriggerSource& source,
    double time, std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback) {
    // The builder takes pointers, so the list refers to the caller's actions without copying them.
    // It is valid for the duration of the call.
    std::vector<const kx::data::Action*> list;
    list.reserve(actions.size());
    for (const auto& action : actions) {
        list.push_back(&action);
    }
    return engine_.Builders().CreateOperationForActions(list, source, time, options.get(), callback,
                                                        0, 0);
}

ISequenceTriggering::OperationList EngineSequenceTriggering::CreateOperationsForCue(
    const kx::data::Cue& cue, const kx::data::TriggerSource& source, double time,
    std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback,
    std::shared_ptr<kx::data::TriggerCue> triggerCue) {
    return engine_.Builders().CreateOperationsForCue(&cue, source, time, options.get(), callback,
                                                     triggerCue, 0, 0);
}

void EngineSequenceTriggering::Preroll(const std::shared_ptr<TriggerOperation>& operation) {
    engine_.Lifecycle().Preroll(operation);
}

void EngineSequenceTriggering::ActivateWithHandle(uint64_t handle) {
    // The handle is passed on unchecked here; an item calls this from its Trigger once its
    // operation has reported ready.
    engine_.Lifecycle().ActivateWithHandle(handle, 0.0, true);
}

void EngineSequenceTriggering::CancelOperation(uint64_t handle) {
    engine_.Cancellation().CancelOperation(handle);
}

// Tells the host that the markers of the media on `layer` changed. An unknown handle, or an
// operation without media on that layer, reports nothing.
void EngineSequenceTriggering::ReportPlaybackMarkersUpdate(uint64_t handle, int32_t layer) {
    auto operation = engine_.FindOperation(handle);
    if (!operation) {
        return;
    }
    for (const auto& step : operation->steps) {
        // Empty steps and steps of other action types are passed over before their resources are
        // looked at.
        if (!step || step->action_type != kx::data::Action::ACTION_TYPE_MEDIA) {
            continue;
        }
        for (const auto& owned : step->resources) {
            auto media = std::dynamic_pointer_cast<resources::TriggerableResource>(owned);
            if (!media || media->Type() != resources::kResourceMedia ||
                media->GetInfo().layer != layer) {
                continue;
            }
            ZelResourceStateDetail detail{};
            detail.kind = kMarkersRebuilt;
            detail.value = layer;
            const ZelResourceInfo info = media->GetInfo();
            engine_.Host().ResourceStateChanged(info, ZEL_RESOURCE_UPDATED, &detail);
            // The first match ends the search, so one call sends at most one report even if
            // several steps hold media on the layer.
            return;
        }
    }
}

void EngineSequenceTriggering::SendError(const std::string& text) {
    engine_.ReportError(text);
}

std::shared_ptr<rendering::IRenderTransport> EngineSequenceTriggering::Transport() {
    // Looked up in the registry on each call and not kept, so a caller gets what is registered at
    // that moment.
    return InterfaceRegistry::Instance().Get<rendering::IRenderTransport>();
}

std::shared_ptr<rendering::IRenderTimecode> EngineSequenceTriggering::Timecode() {
    return InterfaceRegistry::Instance().Get<rendering::IRenderTimecode>();
}

}  // namespace zel::triggering
