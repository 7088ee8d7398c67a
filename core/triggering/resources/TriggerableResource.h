#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "zelcore/zelcore.h"

namespace rendering {
class IMedia;
class IRenderer;
class ISlide;
}  // namespace rendering

namespace zel::triggering {
class IClientChannel;
class ITriggerEngine;
}  // namespace zel::triggering

namespace zel::triggering::resources {

enum ResourceType : int32_t {
    kResourceTestPattern = 0,
    kResourceMedia = 1,
    kResourceSlide = 2,
    kResourceTransition = 3,
    kResourceEffectList = 4,
    kResourceRemoteStageSlideData = 5,
    kResourceAudienceLook = 6,
    kResourceTimer = 7,
    kResourceMessage = 8,
    kResourceProp = 9,
};

enum ResourceState : int32_t {
    kStatePrerolling = 0,
    kStateActivated = 1,
    kStateUpdated = 2,
    kStateDeactivated = 3,
    kStateReleased = 4,
};

// Names printed by the engine's state dump; the empty string for numbers without one.
const char* ResourceTypeName(int32_t type);
const char* ResourceStateName(int32_t state);

// Where a resource sits: low 32 bits of the operation handle, the step index, the resource's
// index in the step's list.
struct ResourceKey {
    uint32_t handle = 0;
    uint16_t step = 0;
    uint16_t index = 0;
};
static_assert(sizeof(ResourceKey) == 8, "ResourceKey is 8 bytes");

// The host's record of a resource: uuid, class code, layer, slot uuid, operation identity.
using ResourceInfo = ZelResourceInfo;

// Base of everything a step holds.
class ActionResource : public std::enable_shared_from_this<ActionResource> {
public:
    ActionResource(ResourceKey key, int32_t type) : key_(key), type_(type) {}
    virtual ~ActionResource() = default;

    virtual bool IsTriggerable() const { return false; }
    ResourceKey Key() const { return key_; }
    int32_t Type() const { return type_; }
    void ExchangeKey(ActionResource& other) { std::swap(key_, other.key_); }

private:
    ResourceKey key_;
    int32_t type_;
};

// A resource the engine files in a layer slot and puts on the outputs.
class TriggerableResource : public ActionResource {
public:
    // `operation` is the identity of the owning operation, copied.
    TriggerableResource(const ZelClientContext& operation, ResourceKey key, int32_t type,
                        const ZelUUID& uuid, int32_t classCode, int32_t layer,
                        const ZelUUID& slotUUID);

    bool IsTriggerable() const override { return true; }
    virtual bool StopMonitoringAllExternalResources(IClientChannel*) { return true; }
    virtual bool PrerollWithPrevious(IClientChannel*, std::shared_ptr<TriggerableResource>) {
        return false;
    }
    virtual bool Preroll(IClientChannel*) { return true; }
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
    virtual void FinishPendingUpdates(bool /*shuttingDown*/) {}
    // True when FinishPendingUpdates must run after the render lock is released.
    virtual bool Update(ITriggerEngine*, IClientChannel*, std::weak_ptr<rendering::IRenderer>) {
        return false;
    }
    virtual const std::string* GetName() const { return nullptr; }
    const ResourceInfo& GetInfo() const { return info_; }
    virtual bool StartMonitoringAllExternalResources(IClientChannel*) { return true; }

    // What the engine's completion targets and clears need of the render objects a resource
    // wraps; null for resources without one.
    virtual rendering::IMedia* GetRenderMedia() const { return nullptr; }
    virtual std::shared_ptr<rendering::ISlide> GetRenderSlide() const { return nullptr; }
    // Slide resources: redraw that element at the next update.
    virtual void MarkElementForUpdate(const ZelUUID& /*element*/) {}
    // Media resources only: the media action asked for the foreground layer.
    virtual bool IsForeground() const { return false; }
    // Two resources handed over between operations: each reports to the other's operation.
    void ExchangeOperation(TriggerableResource& other) {
        std::swap(info_.context, other.info_.context);
    }

protected:
    ResourceInfo info_{};
};

// The triggerable side of a resource; null for resources that only act.
inline std::shared_ptr<TriggerableResource> AsTriggerable(
    const std::shared_ptr<ActionResource>& r) {
    if (!r || !r->IsTriggerable()) {
        return nullptr;
    }
    return std::static_pointer_cast<TriggerableResource>(r);
}

}  // namespace zel::triggering::resources
