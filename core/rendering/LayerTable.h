#pragma once

// The table that maps the system's layer kinds (`ZelLayerIndex` values) to engine layer indexes:
// global slots and blocks of 16 per-screen slots, rebuilt at every workspace and look application
// so that a screen keeps its engine layers across changes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zelcore/zel_uuid.h"

namespace rendering {

struct LayerSlot {
    int32_t kind = 0;         // a ZelLayerIndex value
    ZelUUID screen{};         // all zero for a global slot
    int32_t objectCount = 0;  // the next object index to use on that engine layer
};

class LayerTable {
public:
    static constexpr int32_t kBlockSize = 16;
    static constexpr int32_t kInspectorKind = 11;

    // Rebuilds the table for `screens` (in workspace order). Returns the screens that found no
    // slot in some per-screen block (the seventeenth and later), once each, in order.
    std::vector<ZelUUID> Rebuild(const std::vector<ZelUUID>& screens);

    // The engine index of the first global slot of the kind; the inspector kind yields
    // `inspectorIndex`. -1 when no slot has the kind (the caller reports it).
    int32_t Map(int32_t kind, int32_t inspectorIndex) const;
    // The slot of that kind and screen; null when none. `engineIndex` receives its index.
    LayerSlot* Find(int32_t kind, const ZelUUID& screen, int32_t inspectorIndex,
                    int32_t* engineIndex);
    const std::map<int32_t, LayerSlot>& Slots() const { return slots_; }
    std::map<int32_t, LayerSlot>& MutableSlots() { return slots_; }

private:
    LayerSlot& Slot(int32_t index) { return slots_[index]; }
    void Global(int32_t& counter, int32_t kind);
    void Block(int32_t& counter, int32_t kind, const std::vector<ZelUUID>& screens,
               std::vector<ZelUUID>& unplaced);

    std::map<int32_t, LayerSlot> slots_;
};

}  // namespace rendering
