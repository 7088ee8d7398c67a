// Resource lookups by handle and the layer queries the resource factory and contexts use.
#include <climits>

#include "core/rendering/IMedia.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace zel {

namespace res = triggering::resources;

namespace {

// A resource key taken apart: the low 32 bits of the operation's handle, then the step's slot and
// the resource's position in that step, 16 bits each.
struct KeyParts {
    uint32_t handle;
    uint16_t step;
    uint16_t index;
};

// The casts cut off the higher fields, so 0x0002000100000005 gives handle 5, step 1, index 2.
KeyParts SplitKey(uint64_t key) {
    return {static_cast<uint32_t>(key & 0xffffffffu), static_cast<uint16_t>(key >> 32),
            static_cast<uint16_t>(key >> 48)};
}

}  // namespace

// Answers null for the all-ones key, an unknown operation, a step or index out of range, an empty
// slot, a wrong type or a released triggerable resource.
std::shared_ptr<res::ActionResource> TriggerEngine::FindResourceByKey(uint64_t key, int32_t type) {
    ThreadCheck();
    if (key == ~uint64_t{0}) {
        return nullptr;
    }
    const KeyParts parts = SplitKey(key);
    // True when `operation` is the one the key names (the search ends there).
    auto lookIn = [&](const TriggerOperation& operation, const TriggerStep* pending,
                      std::shared_ptr<res::ActionResource>* out) {
        // The key holds only half of the 64-bit handle, so only the low halves are compared.
        if (static_cast<uint32_t>(operation.Handle() & 0xffffffffu) != parts.handle) {
            return false;
        }
        if (parts.step >= operation.step_count) {
            return true;
        }
        const TriggerStep* step = nullptr;
        if (parts.step < operation.steps.size() && operation.steps[parts.step]) {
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
            Error("Handle types didn't match.");
            return true;
        }
        if (resource->IsTriggerable() && parts.index < step->resource_states.size() &&
            step->resource_states[parts.index] == res::kStateReleased) {
            return true;
        }
        *out = resource;
        return true;
    };
    std::shared_ptr<res::ActionResource> found;
    // A match here ends the search even when `found` is still null; `operations_` is not tried
    // then.
    if (operationUnderConstruction_ &&
        lookIn(*operationUnderConstruction_, stepUnderConstruction_.get(), &found)) {
        return found;
    }
    for (const auto& operation : operations_) {
        if (operation && lookIn(*operation, nullptr, &found)) {
            return found;
        }
    }
    return nullptr;
}

bool TriggerEngine::AddPassiveResource(const std::shared_ptr<TriggerStep>& step,
                                       const std::shared_ptr<res::ActionResource>& resource) {
    ThreadCheck();
    if (!resource || !step || step->owner.expired()) {
        return false;
    }
    // Both vectors grow together, so a resource and its state share one index, the one a key
    // carries.
    step->resources.push_back(resource);
    // Takes no part in slot activation.
    step->resource_states.push_back(INT32_MAX);
    return true;
}

std::unique_ptr<triggering::IClientChannel> TriggerEngine::MakeChannelForStep(
    const TriggerStep& step) const {
    // The lock keeps the operation alive while its channel is made; a step whose operation is gone
    // gets null.
    auto operation = step.owner.lock();
    return operation ? MakeChannel(*operation) : nullptr;
}

}  // namespace zel
