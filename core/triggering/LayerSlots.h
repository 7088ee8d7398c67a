#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/triggering/LibraryActivations.h"
#include "zelcore/zelcore.h"

namespace rendering {
class IRenderer;
}

namespace zel {
struct TriggerOperation;
struct TriggerStep;
}  // namespace zel

namespace zel::triggering {
class ITriggerHost;
namespace resources {
class TriggerableResource;
}

// The slots of the engine's layers and what happens on them: a resource is pending on its slot
// while it prerolls, goes active when it is activated (the slot's previous one leaves first), and
// leaves when it is deactivated, canceled or cleared; the auto-advance flags of the layers and the
// playlist library's last resource go with them. Every layer has its default entry (the null slot)
// first, and an entry per other slot that holds an active or a pending resource; an entry left
// with neither goes at the next tidy. Loop only.
class LayerSlots {
public:
    static constexpr int32_t kLayerCount = 17;
    // ClearLayer's "every layer".
    static constexpr int32_t kAllLayers = 17;

    using ResourcePtr = std::shared_ptr<resources::TriggerableResource>;
    using OperationPtr = std::shared_ptr<TriggerOperation>;
    using StepPtr = std::shared_ptr<TriggerStep>;

    struct Entry {
        ZelUUID slot_uuid{};
        ResourcePtr active;
        ResourcePtr pending;
    };
    using Layer = std::vector<Entry>;

    // What the slots need of the engine that owns them: its operations and steps, its reports,
    // and the completion events and delayed activations a slot change stops. Called on the loop,
    // and it may call back into the slots.
    class Owner {
    public:
        virtual std::pair<OperationPtr, StepPtr> FindResourceOwner(
            const ResourcePtr& resource) const = 0;
        virtual OperationPtr FindOperation(uint64_t handle) const = 0;
        // The operation being executed now (a layer clear spares its pending resources).
        virtual OperationPtr ExecutingOperation() const = 0;
        virtual void ReportResource(const resources::TriggerableResource& resource, int32_t state,
                                    const ZelResourceStateDetail* detail) = 0;
        virtual void ReportError(const std::string& text) const = 0;
        virtual void CheckOperationProgress(const OperationPtr& operation) = 0;
        virtual void CancelCompletionEvents(const OperationPtr& operation) = 0;
        virtual void CancelDelayedActivation(const ResourcePtr& resource) = 0;
        virtual ITriggerHost& Host() const = 0;
        virtual std::weak_ptr<rendering::IRenderer> Renderer() const = 0;
        virtual void ThreadCheck() const = 0;

    protected:
        ~Owner() = default;
    };

    explicit LayerSlots(Owner& owner);
    LayerSlots(const LayerSlots&) = delete;
    LayerSlots& operator=(const LayerSlots&) = delete;

    static bool IsValidLayer(int32_t layer) { return layer >= 0 && layer < kLayerCount; }

    // ---- the entries ------------------------------------------------------------------------
    // The entries of a valid layer, the default entry first.
    Layer& operator[](std::size_t layer) { return layers_[layer]; }
    const Layer& operator[](std::size_t layer) const { return layers_[layer]; }
    auto begin() { return layers_.begin(); }
    auto end() { return layers_.end(); }
    auto begin() const { return layers_.begin(); }
    auto end() const { return layers_.end(); }

    // The entry of `slot` on a valid layer and its place (-1 when there is none); with `create`,
    // a missing one is added at the end.
    Entry* Find(int32_t layer, const ZelUUID& slot, int32_t* index, bool create);
    // The entry of a resource's layer and slot; null (reported) for a layer out of range.
    Entry* EntryOf(const resources::TriggerableResource& resource, int32_t* index, bool create);
    // Entries on a layer; 0 for a layer out of range.
    std::size_t Count(int32_t layer) const;
    // Drops the entries other than the default one that hold nothing.
    void Tidy();

    // ---- lookups ----------------------------------------------------------------------------
    // The active resource of a slot, or else the first active one named `name`.
    ResourcePtr FindActive(int32_t layer, const ZelUUID& slot, const std::string* name) const;
    // The first active resource of a layer named `name`, whatever its slot.
    ResourcePtr FindActiveByName(int32_t layer, const std::string& name) const;
    // The pending resource of a slot; with a step, only when that step's operation owns it.
    ResourcePtr FindPending(const StepPtr& step, int32_t layer, const ZelUUID& slot) const;
    // Visits the active resources of a layer's entries in order until `visit` answers false.
    using ActiveResourceVisitor = std::function<bool(const Entry&, const ResourcePtr&)>;
    void ForEachActive(int32_t layer, const ActiveResourceVisitor& visit) const;
    // True when the first active media of the layer is triggered and plays for `source`.
    bool IsMediaSourceTriggered(int32_t layer, const ZelUUID& source) const;

    // ---- resources coming and going ---------------------------------------------------------
    // Files a prerolling resource in its step and makes it the pending one of its slot (a pending
    // one there is canceled, its handler's state handed over).
    bool AddPending(const StepPtr& step, const ResourcePtr& resource);
    void Activate(ResourcePtr resource);
    void Deactivate(ResourcePtr resource);
    // A timer already on air taken up by another timer action of `step`: reported as updated,
    // with the taking operation's identity as the detail (kind 1), and activated again. The
    // timer stays in its slot.
    void Readopt(const StepPtr& step, const ResourcePtr& resource);
    void CancelPending(Entry& entry);
    // Stops the completion events (auto-advance countdowns, timed builds) of the operations whose
    // resources are active on a valid layer; with `cancelPending`, also those of the operations
    // whose resources wait there, and cancels those pending resources.
    void CancelLayerEvents(int32_t layer, bool cancelPending);
    // Activate, Deactivate and TakeOff hold their own reference: the caller's may be the very
    // slot entry they empty.
    // Takes an active resource off the renderer and deactivates it.
    void TakeOff(ResourcePtr resource);

    // ---- clears -----------------------------------------------------------------------------
    void ClearSlot(int32_t layer, const ZelUUID& slot, bool cancelPending);
    // Clears every slot of a layer (0..16) or of all layers (kAllLayers).
    void ClearLayer(int32_t layer);
    // Clears the layers 0..8 except `keep`.
    void ClearLayersExcept(int32_t keep);
    // Takes the messages (8) or props (9) off layer 13, pending ones as a layer clear does.
    void ClearControllerResources(int32_t type);

    // ---- auto-advance flags -----------------------------------------------------------------
    bool AutoAdvance(int32_t layer) const;
    // Only the layers 1, 2, 3, 4 and 7 carry one; `operation` is the one that set it.
    void SetAutoAdvance(bool on, int32_t layer, const OperationPtr& operation);
    // Lowers a raised flag and tells the host.
    void LowerAutoAdvance(int32_t layer);
    void ReportAutoAdvance(int32_t layer, int32_t flag, float progress, float remaining);
    // Whether preparing a new trigger for a layer stops the completion events of what is on it.
    void SetSlideChangeCancelsAutoAdvance(bool value) { slideChangeCancelsAutoAdvance_ = value; }

    // ---- the playlist library's resources ---------------------------------------------------
    LibraryActivations& Library() { return library_; }
    const ZelResourceInfo* LastLibraryResource() const { return library_.Last(); }

private:
    // A layer clear spares pending resources of the operation being executed, of one triggered
    // at the same time and of later ones.
    bool SparedByClear(const resources::TriggerableResource& pending) const;

    Owner& owner_;
    std::array<Layer, kLayerCount> layers_;
    std::array<bool, kLayerCount> autoAdvance_{};
    bool slideChangeCancelsAutoAdvance_ = true;
    LibraryActivations library_;
};

}  // namespace zel::triggering
