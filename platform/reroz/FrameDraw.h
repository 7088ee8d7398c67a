#pragma once

// What one frame draws, copied out of the scene under its lock so that composing needs none:
// per layer, its composition records with their opacity and its slots with what they show.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

class MediaPlayer;
struct ExternalHolder;

struct ShownDraw {
    std::shared_ptr<const pixels::Surface> surface;
    std::shared_ptr<ExternalHolder> external;
    std::shared_ptr<MediaPlayer> player;
    std::array<float, 4> colour{0, 0, 0, 0};
    int32_t scaleMode = 3;
    int32_t alignment = 4;
    int32_t width = 0;
    int32_t height = 0;
    catalogue::ResolvedEffect effects;
};

struct SlotDraw {
    std::optional<ShownDraw> previous;
    std::optional<ShownDraw> current;
    catalogue::TransitionKind kind = catalogue::TransitionKind::Cut;
    double progress = 1.0;
    int32_t dx = 0;
    int32_t dy = 0;
};

struct LayerDraw {
    std::vector<std::pair<CompositionRecord, double>> records;  // with their opacity
    std::vector<SlotDraw> slots;
};

using LayerDraws = std::map<int32_t, LayerDraw>;

// An output to compose, as configured when the frame took its snapshot.
struct ComposeTarget {
    std::string id;
    OutputRecord record;
    bool identified = false;
};

}  // namespace reroz
