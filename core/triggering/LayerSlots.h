#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zelcore/zelcore.h"

namespace zel::triggering {
namespace resources {
class TriggerableResource;
}

// The slots of the engine's layers. Every layer has its default entry (the null slot) first, and
// an entry per other slot that holds an active or a pending resource; an entry left with
// neither goes at the next tidy. Loop only.
class LayerSlots {
public:
    static constexpr int32_t kLayerCount = 17;

    struct Entry {
        ZelUUID slot_uuid{};
        std::shared_ptr<resources::TriggerableResource> active;
        std::shared_ptr<resources::TriggerableResource> pending;
    };
    using Layer = std::vector<Entry>;

    LayerSlots();

    static bool IsValidLayer(int32_t layer) { return layer >= 0 && layer < kLayerCount; }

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
    // Entries on a layer; 0 for a layer out of range.
    std::size_t Count(int32_t layer) const;
    // Drops the entries other than the default one that hold nothing.
    void Tidy();

private:
    std::array<Layer, kLayerCount> layers_;
};

}  // namespace zel::triggering
