#include "core/triggering/LayerSlots.h"

#include <cstring>

namespace zel::triggering {

LayerSlots::LayerSlots() {
    for (auto& layer : layers_) {
        layer.push_back(Entry{});
    }
}

LayerSlots::Entry* LayerSlots::Find(int32_t layer, const ZelUUID& slot, int32_t* index,
                                    bool create) {
    if (index) {
        *index = -1;
    }
    auto& list = layers_[static_cast<std::size_t>(layer)];
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::memcmp(&list[i].slot_uuid, &slot, sizeof(ZelUUID)) == 0) {
            if (index) {
                *index = static_cast<int32_t>(i);
            }
            return &list[i];
        }
    }
    if (!create) {
        return nullptr;
    }
    if (index) {
        *index = static_cast<int32_t>(list.size());
    }
    list.push_back(Entry{slot, nullptr, nullptr});
    return &list.back();
}

std::size_t LayerSlots::Count(int32_t layer) const {
    return IsValidLayer(layer) ? layers_[static_cast<std::size_t>(layer)].size() : 0;
}

void LayerSlots::Tidy() {
    for (auto& list : layers_) {
        for (std::size_t i = 1; i < list.size();) {
            if (!list[i].active && !list[i].pending) {
                list[i] = std::move(list.back());
                list.pop_back();
            } else {
                ++i;
            }
        }
    }
}

}  // namespace zel::triggering
