// Cancellation: an operation in any state, and its pending and active resources.
#include "core/triggering/TriggerCancellation.h"
#include "base/logging/Log.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace zel::triggering {

using resources::AsTriggerable;
namespace res = resources;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using SlotEntry = LayerSlots::Entry;

void TriggerCancellation::CancelOperation(uint64_t handle) {
    engine_.ThreadCheck();
    if (auto operation = engine_.FindOperation(handle)) {
        CancelOperationInState(operation);
    }
    // An activation still waiting for this handle goes with it.
    engine_.lifecycle_.DropEarlyActivation(handle);
}

// A state outside these four cases leaves the operation as it is apart from its callback, so
// canceling an operation that is already canceled does not release its resources again.
void TriggerCancellation::CancelOperationInState(const OperationPtr& operation) {
    engine_.ThreadCheck();
    switch (operation->state) {
        case kTriggerResolving:
            CancelBeforeActive(operation, kTriggerResolving, "Resolving operation canceled", true);
            break;
        case kTriggerPrerolling:
            CancelBeforeActive(operation, kTriggerPrerolling, "Prerolling operation canceled",
                               true);
            break;
        case kTriggerReady:
            // Ready passes false: its resources are past prerolling, and ClearPendingResources
            // looks at nothing but prerolling ones.
            CancelBeforeActive(operation, kTriggerReady, "Ready operation canceled", false);
            break;
        case kTriggerActive:
            CancelActiveOperation(operation);
            break;
        default:
            break;
    }
    // Cleared last, because CancelBeforeActive still has to call it with kOperationReleased.
    operation->state_callback = nullptr;
}

void TriggerCancellation::CancelBeforeActive(const OperationPtr& operation, int32_t expected,
                                             const char* what, bool clearPending) {
    // A mismatch is reported, yet the cancellation goes on all the same.
    if (operation->state != expected) {
        engine_.Error(kUnexpectedTransition);
    }
    // The state changes before resources, completion and lifecycle are touched, so whatever those
    // calls lead to already finds the operation canceled.
    operation->state = kTriggerCanceled;
    if (expected == kTriggerReady) {
        LogInfo("%s: %s", what, operation->name.c_str());
    } else {
        LogInfo("[Handle %d] %s: %s", static_cast<int>(operation->Handle()), what,
                operation->name.c_str());
    }
    if (clearPending) {
        ClearPendingResources(operation);
    }
    engine_.completion_.Cancel(operation);
    engine_.lifecycle_.CheckOperationProgress(operation);
    if (auto network = engine_.services_.networkTrigger.lock()) {
        network->OperationCanceled(operation->Handle());
    }
    if (operation->state_callback) {
        // The copy keeps the callable alive during the call, even if the callback replaces or
        // clears the operation's own.
        auto callback = operation->state_callback;
        callback(operation->Handle(), kOperationReleased);
    }
}

void TriggerCancellation::CancelActiveOperation(const OperationPtr& operation) {
    LogInfo("Active operation canceled: %s", operation->name.c_str());
    ClearActiveResources(operation);
    engine_.completion_.Cancel(operation);
}

void TriggerCancellation::ClearPendingResources(TriggerStep& step) {
    for (size_t i = 0; i < step.resources.size(); ++i) {
        // The two lists are matched by index; a resource without a recorded state counts as not
        // prerolling.
        if (i >= step.resource_states.size() || step.resource_states[i] != res::kStatePrerolling) {
            continue;
        }
        auto resource = AsTriggerable(step.resources[i]);
        if (!resource) {
            continue;
        }
        SlotEntry* entry = engine_.layerSlots_.EntryOf(*resource, nullptr, false);
        // The slot no longer waits for this resource, so there is nothing to cancel there and the
        // step does its own bookkeeping. In the other branch CancelPending has to bring the count
        // down. With two prerolling resources, one of them displaced, the count goes from 2 to 1
        // here and must reach 0 through the slot, or the check below reports an error.
        if (!entry || entry->pending != resource) {
            step.resource_states[i] = res::kStateReleased;
            --step.pending_resource_count;
        } else {
            engine_.layerSlots_.CancelPending(*entry);
        }
    }
    if (step.pending_resource_count != 0) {
        engine_.Error("Must clear all pending resources.");
    }
}

void TriggerCancellation::ClearPendingResources(const OperationPtr& operation) {
    for (const auto& step : operation->steps) {
        if (step) {
            ClearPendingResources(*step);
        }
    }
}

void TriggerCancellation::ClearActiveResources(const OperationPtr& operation) {
    for (const auto& step : operation->steps) {
        if (!step) {
            continue;
        }
        for (size_t i = 0; i < step->resources.size(); ++i) {
            if (i < step->resource_states.size() &&
                step->resource_states[i] == res::kStateActivated) {
                // TakeOff is left to lower active_resource_count: this loop does not touch the
                // count, and the check after it expects 0.
                if (auto resource = AsTriggerable(step->resources[i])) {
                    engine_.layerSlots_.TakeOff(resource);
                }
            }
        }
        if (step->active_resource_count != 0) {
            engine_.Error("Must clear all pending resources.");
        }
    }
}

}  // namespace zel::triggering
