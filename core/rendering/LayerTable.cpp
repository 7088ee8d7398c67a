/*
 * Lays out the engine's layer indexes by walking a fixed sequence of global slots and per-screen
 * blocks with a running counter. The sequence does not depend on the screens, so a rebuild meets
 * the same slots at the same indexes and can leave a screen where it was. The lookups scan the map
 * in index order, so the lowest matching index wins.
 */
#include "core/rendering/LayerTable.h"

#include <algorithm>

#include "common/Uuid.h"

namespace rendering {

using zel::NullUUID;

void LayerTable::Global(int32_t& counter, int32_t kind) {
    LayerSlot& slot = Slot(counter++);
    // `objectCount` is left alone, so a layer's object numbering goes on across a rebuild.
    slot.kind = kind;
    slot.screen = NullUUID();
}

void LayerTable::Block(int32_t& counter, int32_t kind, const std::vector<ZelUUID>& screens,
                       std::vector<ZelUUID>& unplaced) {
    // Two passes: former owners are settled before newcomers take free slots. With slots A, B, C
    // and screens C, D, A, the first pass keeps A and C and empties B's slot, and the second gives
    // that slot to D.
    std::vector<ZelUUID> remaining = screens;
    for (int32_t i = counter; i < counter + kBlockSize; ++i) {
        LayerSlot& slot = Slot(i);
        auto it = std::find(remaining.begin(), remaining.end(), slot.screen);
        if (!(slot.screen == NullUUID()) && it != remaining.end()) {
            remaining.erase(it);  // the screen keeps its index
        } else {
            slot.screen = NullUUID();
        }
        slot.kind = kind;
    }
    for (int32_t i = counter; i < counter + kBlockSize && !remaining.empty(); ++i) {
        LayerSlot& slot = Slot(i);
        if (slot.screen == NullUUID()) {
            slot.screen = remaining.front();
            remaining.erase(remaining.begin());
        }
    }
    for (const ZelUUID& screen : remaining) {
        if (std::find(unplaced.begin(), unplaced.end(), screen) == unplaced.end()) {
            unplaced.push_back(screen);
        }
    }
    // Moves a whole block on even for one screen, so later indexes stay put when screens come or
    // go.
    counter += kBlockSize;
}

std::vector<ZelUUID> LayerTable::Rebuild(const std::vector<ZelUUID>& screens) {
    // Screens whose UUID did not parse cannot own layers; neither can a UUID listed twice.
    std::vector<ZelUUID> unique;
    for (const ZelUUID& screen : screens) {
        if (!(screen == NullUUID()) &&
            std::find(unique.begin(), unique.end(), screen) == unique.end()) {
            unique.push_back(screen);
        }
    }
    std::vector<ZelUUID> unplaced;
    int32_t counter = 0;
    // This order is the index layout: kinds 0, 1 and 2 get indexes 0 to 2, the block of kind 2
    // gets 3 to 18, kind 3 gets 19. Reordering would match old screens against slots of another
    // kind.
    Global(counter, 0);
    Global(counter, 1);
    Global(counter, 2);
    Block(counter, 2, unique, unplaced);
    Global(counter, 3);
    Global(counter, 4);
    Block(counter, 4, unique, unplaced);
    for (int32_t kind : {5, 6, 7, 8}) {
        Global(counter, kind);
    }
    for (int32_t kind : {9, 10, 14, 16}) {
        Block(counter, kind, unique, unplaced);
    }
    Global(counter, kInspectorKind);
    return unplaced;
}

int32_t LayerTable::Map(int32_t kind, int32_t inspectorIndex) const {
    for (const auto& [index, slot] : slots_) {
        if (slot.kind == kind) {
            if (kind == kInspectorKind) {
                return inspectorIndex;
            }
            // Kinds 2 and 4 have their global slot ahead of their block, so it is met first.
            if (slot.screen == NullUUID()) {
                return index;
            }
        }
    }
    return -1;
}

LayerSlot* LayerTable::Find(int32_t kind, const ZelUUID& screen, int32_t inspectorIndex,
                            int32_t* engineIndex) {
    for (auto& [index, slot] : slots_) {
        if (slot.kind != kind) {
            continue;
        }
        if (kind == kInspectorKind || slot.screen == screen) {
            if (engineIndex != nullptr) {
                *engineIndex = kind == kInspectorKind ? inspectorIndex : index;
            }
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace rendering
