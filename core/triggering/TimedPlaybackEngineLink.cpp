/*
 * Implements the sequence triggering interface on top of the trigger engine. The create calls
 * build operations under a fresh handle, attach the caller's state callback and mark them as built
 * for a client; the operations are then prerolled by pointer and activated or cancelled by handle.
 * Marker updates go from a handle through its operation to a media resource and out to the host.
 * Transport and timecode are looked up in the interface registry at each call. The engine method
 * at the end goes the other way and passes a pause on to the sequence engine.
 */
#include "core/triggering/TimedPlaybackEngineLink.h"

#include "Sources/Core/InterfaceRegistry.h"
#include "action.pb.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/triggering/TimedPlaybackEngine.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

constexpr int32_t kMarkersRebuilt = 4;

}  // namespace

// Until the engine has its own client builders these go through the host's builders; the
// operations take a fresh handle and keep the item's state callback.
ISequenceTriggering::OperationList EngineSequenceTriggering::CreateOperationForAction(
    const kx::data::Action& action, const kx::data::TriggerSource&, double,
    std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback) {
    auto operation =
        engine_.BuildOperation(engine_.AcquireTriggerHandle(), action, std::move(options), 0);
    // BuildOperation gives null for an action that makes no step, such as a bin playlist; the
    // caller then gets an empty list and its callback is not kept.
    if (!operation) {
        return {};
    }
    operation->state_callback = std::move(callback);
    operation->built_for_client = true;
    return {operation};
}

ISequenceTriggering::OperationList EngineSequenceTriggering::CreateOperationForActions(
    const std::vector<kx::data::Action>& actions, const kx::data::TriggerSource&, double,
    std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback) {
    if (actions.empty()) {
        return {};
    }
    // The number of slots is fixed here, one per action. AddActionStep fills a slot even when the
    // action makes no step, so none stays empty after the loop.
    auto operation =
        engine_.CreateNamedOperation(engine_.AcquireTriggerHandle(), actions.front().name(),
                                     static_cast<int32_t>(actions.size()), 0, false);
    if (!operation) {
        return {};
    }
    // Without options the operation keeps the default set it was created with; it must not become
    // null, because handlers are given a pointer to it.
    if (options) {
        operation->options = std::move(options);
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        engine_.AddActionStep(operation, static_cast<int32_t>(i), actions[i]);
    }
    operation->state_callback = std::move(callback);
    operation->built_for_client = true;
    return {operation};
}

ISequenceTriggering::OperationList EngineSequenceTriggering::CreateOperationsForCue(
    const kx::data::Cue& cue, const kx::data::TriggerSource&, double,
    std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback,
    std::shared_ptr<kx::data::TriggerCue> triggerCue) {
    auto operations = engine_.BuildCueOperations(engine_.AcquireTriggerHandle(), cue,
                                                 std::move(options), 0, std::move(triggerCue));
    // The callback is moved and so can go to one operation only. Paired operations behind the
    // first are returned without it and without the client mark.
    if (!operations.empty() && operations.front()) {
        operations.front()->state_callback = std::move(callback);
        operations.front()->built_for_client = true;
    }
    return operations;
}

void EngineSequenceTriggering::Preroll(const std::shared_ptr<TriggerOperation>& operation) {
    engine_.Preroll(operation);
}

void EngineSequenceTriggering::ActivateWithHandle(uint64_t handle) {
    engine_.ActivateWithHandle(handle, 0.0, true);
}

void EngineSequenceTriggering::CancelOperation(uint64_t handle) {
    engine_.CancelOperation(handle);
}

void EngineSequenceTriggering::ReportPlaybackMarkersUpdate(uint64_t handle, int32_t layer) {
    auto operation = engine_.FindOperation(handle);
    if (!operation) {
        return;
    }
    for (const auto& step : operation->steps) {
        if (!step || step->action_type != kx::data::Action::ACTION_TYPE_MEDIA) {
            continue;
        }
        // Goes through the resources of the media steps and stops at the first media resource on
        // the layer, so one call sends at most one report. An unknown handle or a layer without
        // media sends none.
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
            return;
        }
    }
}

void EngineSequenceTriggering::SendError(const std::string& text) {
    engine_.ReportError(text);
}

std::shared_ptr<rendering::IRenderTransport> EngineSequenceTriggering::Transport() {
    return InterfaceRegistry::Instance().Get<rendering::IRenderTransport>();
}

std::shared_ptr<rendering::IRenderTimecode> EngineSequenceTriggering::Timecode() {
    return InterfaceRegistry::Instance().Get<rendering::IRenderTimecode>();
}

}  // namespace zel::triggering

namespace zel {

void TriggerEngine::PauseSequencesForDestination(int32_t destination) {
    if (auto sessions = sequenceEngine_.lock()) {
        sessions->PauseSessionsForDestination(destination);
    }
}

}  // namespace zel
