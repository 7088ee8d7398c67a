// Engine services that handlers reach through their contexts: handing a resource over between
// operations, output capture, the per-layer flags and video input use.
#include <array>
#include <string>

#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ISlide.h"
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

// StartCapture returns this when the render factory has gone, before it makes a channel.
constexpr int32_t kGenericFailure = -1000000000;
// Start and stop callbacks for a destination of another kind never reach the streaming service.
constexpr int32_t kStreamingDestination = 2;

// The position of `resource` in its step's list, or -1.
int32_t IndexIn(const TriggerStep& step, const ResourcePtr& resource) {
    // Pointer identity decides, so two resources with equal contents are still told apart.
    for (size_t i = 0; i < step.resources.size(); ++i) {
        if (step.resources[i].get() == resource.get()) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace

void TriggerEngine::SwapResources(const ResourcePtr& a, const ResourcePtr& b) {
    ThreadCheck();
    if (!a || !b || a == b) {
        return;
    }
    // The owner lookup can return an operation without a step, so both halves of both results are
    // checked before anything is changed.
    auto [operationA, stepA] = FindResourceOwner(a);
    auto [operationB, stepB] = FindResourceOwner(b);
    if (!operationA || !stepA || !operationB || !stepB) {
        return;
    }
    const int32_t indexA = IndexIn(*stepA, a);
    const int32_t indexB = IndexIn(*stepB, b);
    if (indexA < 0 || indexB < 0) {
        return;
    }
    // The swap relies on resource_states running parallel to resources: the same index has to be
    // valid in both vectors.
    auto& stateA = stepA->resource_states[static_cast<size_t>(indexA)];
    auto& stateB = stepB->resource_states[static_cast<size_t>(indexB)];
    // The old states are copied because stateA and stateB are references, and the swap below would
    // change what the branches test.
    const int32_t beforeA = stateA;
    const int32_t beforeB = stateB;
    // Each resource takes its state along to its new place. The steps' counts do not follow by
    // themselves and are corrected below.
    std::swap(stepA->resources[static_cast<size_t>(indexA)],
              stepB->resources[static_cast<size_t>(indexB)]);
    std::swap(stateA, stateB);
    // An activated `a` moves into the step where `b` was prerolling. With counts of active 1,
    // pending 0 in step A and active 0, pending 1 in step B, the result is 0/0 and 1/0. Here `b`
    // is not counted as pending in step A, and its wait on the layer is dropped.
    if (beforeA == res::kStateActivated && beforeB == res::kStatePrerolling) {
        --stepA->active_resource_count;
        --stepB->pending_resource_count;
        ++stepB->active_resource_count;
        ++operationA->completed_count;
        // The entry is reset only if `b` is the resource waiting there, so the wait of another
        // resource survives.
        if (auto* entry = layerSlots_.EntryOf(*b, nullptr, false); entry && entry->pending == b) {
            entry->pending.reset();
        }
    } else if (beforeA == res::kStatePrerolling && beforeB == res::kStateActivated) {
        // The reverse case: step A goes from 0/1 to 1/0 and step B from 1/0 to 0/1, so step B now
        // waits for the preroll.
        ++stepA->active_resource_count;
        --stepA->pending_resource_count;
        --stepB->active_resource_count;
        ++stepB->pending_resource_count;
        --operationA->completed_count;
    }
    // FindResourceOwner starts from a resource's trigger handle and key, so these have to follow
    // the move into the other step.
    a->ExchangeKey(*b);
    a->ExchangeOperation(*b);
    // A step left with nothing active or pending is over. This is settled before the progress
    // checks below, which follow the steps' state.
    for (const auto& step : {stepA, stepB}) {
        if (step->active_resource_count == 0 && step->pending_resource_count == 0) {
            step->state = kTriggerCompleted;
        }
    }
    stateDump_.MarkChanged();
    CompleteStepPhase(stepA, true);
    CheckOperationProgress(operationA);
    CompleteStepPhase(stepB, true);
    CheckOperationProgress(operationB);
}

int32_t TriggerEngine::StartCapture(const kx::data::RecordRequest& request) {
    ThreadCheck();
    auto factory = services_.renderFactory.lock();
    if (!factory) {
        return kGenericFailure;
    }
    // The factory gets a raw pointer, and the channel is destroyed when this method returns.
    // Without a makeChannel service the pointer is null.
    std::unique_ptr<triggering::IClientChannel> channel;
    if (services_.makeChannel) {
        channel = services_.makeChannel(ZelClientContext{});
    }
    int32_t value = 0;
    // The callback holds its own copy of the function and does not capture the engine.
    auto streaming = services_.streaming;
    return factory->StartOutputRecording(
        request, &value, channel.get(),
        [streaming](const rendering::IRenderFactory::StartStopCallbackData& data) {
            if (data.destinationKind != kStreamingDestination || !streaming ||
                (data.phase != 0 && data.phase != 1)) {
                return;
            }
            // Phase 1 is passed on as true and phase 0 as false; other phases were dropped above.
            streaming(data.phase == 1,
                      {data.texts[0], data.texts[1], data.texts[2], data.texts[3]});
        });
}

void TriggerEngine::StopCapture() {
    ThreadCheck();
    auto factory = services_.renderFactory.lock();
    if (!factory) {
        return;
    }
    auto streaming = services_.streaming;
    factory->StopOutputRecording(
        [streaming](const rendering::IRenderFactory::StartStopCallbackData& data) {
            if (data.destinationKind == kStreamingDestination && streaming && data.phase == 0) {
                streaming(false, {data.texts[0], data.texts[1], data.texts[2], data.texts[3]});
            }
        });
}

bool TriggerEngine::IsVideoInputInUse(int32_t input) {
    ThreadCheck();
    if (input < 0) {
        return false;
    }
    int32_t count = 0;
    const ZelUUID global{};
    // A zero UUID selects the slot in these lookups, except for the per-screen ones below.
    auto media = FindResource(0, global, nullptr);
    if (media && media->Type() == res::kResourceMedia && media->GetRenderMedia() &&
        media->GetRenderMedia()->GetVideoInputIndex() == input) {
        ++count;
    }
    const auto slideUses = [input](const ResourcePtr& r) {
        if (!r || r->Type() != res::kResourceSlide) {
            return false;
        }
        auto slide = r->GetRenderSlide();
        return slide && slide->UsesVideoInput(input);
    };
    for (const int32_t layer : {2, 4}) {
        count += slideUses(FindResource(layer, global, nullptr)) ? 1 : 0;
    }
    // An active audience look adds the slides of layer 2 that sit in the slots of its screens,
    // beyond the one already checked under the zero UUID.
    auto look = FindResource(12, global, nullptr);
    if (look && look->Type() == res::kResourceAudienceLook) {
        for (const auto& screen :
             std::static_pointer_cast<res::AudienceLookResource>(look)->ScreenLooks()) {
            count += slideUses(FindResource(2, screen.screen, nullptr)) ? 1 : 0;
        }
    }
    return count > 0;
}

const kx::data::TriggerOptions* TriggerEngine::GetOperationOptions(uint64_t handle) const {
    ThreadCheck();
    // The operation keeps ownership, so the pointer must not outlive it. Null means an unknown
    // handle or an operation without options.
    auto operation = FindOperation(handle);
    return operation ? operation->options.get() : nullptr;
}

void TriggerEngine::ForwardClear(int32_t layer, const ZelUUID& slot) {
    ThreadCheck();
    auto network = services_.networkTrigger.lock();
    if (!network) {
        return;
    }
    // The operation is reached through the active resource, so this has to run while the slot
    // still holds it.
    auto active = FindResource(layer, slot, nullptr);
    if (!active) {
        return;
    }
    auto operation = FindOperation(active->GetInfo().context.triggerHandle);
    if (operation && operation->options && operation->options->has_network_identifier()) {
        network->ForwardClear(layer, operation->options->network_identifier());
    }
}

}  // namespace zel
