#pragma once

// What one frame draws, copied out of the scene under its lock so that composing needs none:
// per layer, its composition records with their opacity and its slots with what they show.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

// A background effect among a slide's element layers. The composer applies it on the output to
// everything drawn before it there: the slide's layers under it and the engine layers under the
// slide. Coordinates are slide pixels.
struct EffectDraw {
    std::shared_ptr<const pixels::Surface> picture;  // its alpha masks the filter
    pixels::Affine toSource;                         // slide pixels to picture pixels
    pixels::Rect bounds;                             // the slide pixels it may cover
    pixels::Placement box;                           // its rectangle, used when `plain`
    bool plain = true;                               // neither turned nor flipped
    uint32_t alpha = 255;
    catalogue::ResolvedEffect effects;
};

// Part of a slide cut at its background effects: the picture of the element layers (and for the
// first part the slide's own picture) under the next effect, then that effect.
struct SlidePiece {
    std::shared_ptr<const pixels::Surface> picture;  // slide-sized; null when nothing shows
    pixels::Rect bounds;                             // where `picture` is not transparent
    bool hasEffect = false;
    EffectDraw effect;
};

// A shown object's picture with its own effects drawn on it, made on the frame thread before
// composing (`FilterShownPictures`) and kept while the picture and the effects stay the same.
// Shared by the object and the frames that draw it; its mutex guards the rest.
struct FilteredPicture {
    std::mutex mutex;
    std::shared_ptr<const pixels::Surface> source;
    catalogue::ResolvedEffect effects;
    // The pictures drawn into, reused once no frame holds them (a video allocates none a frame).
    std::array<std::shared_ptr<pixels::Surface>, 2> kept;
    std::shared_ptr<const pixels::Surface> picture;
};

struct ShownDraw {
    std::shared_ptr<const pixels::Surface> surface;
    // A slide with background effects among its layers: drawn as these pieces in order instead
    // of `surface` (`width` × `height` is then their size).
    std::vector<SlidePiece> pieces;
    std::shared_ptr<ExternalHolder> external;
    std::shared_ptr<MediaPlayer> player;
    std::array<float, 4> colour{0, 0, 0, 0};
    int32_t scaleMode = 3;
    int32_t alignment = 4;
    int32_t width = 0;
    int32_t height = 0;
    // The object's own effects (a media's invert, blur): they filter its picture, not what lies
    // beneath it. Set with `filter` until `FilterShownPictures` put the filtered picture in
    // `surface`; the composer then draws that as it is.
    catalogue::ResolvedEffect effects;
    std::shared_ptr<FilteredPicture> filter;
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

// Lets go of every picture, renderer and player the draws share, keeping their lists' room for
// the next frame's snapshot (a kept picture is only drawn into again once nothing holds it).
inline void LetGoOfPictures(LayerDraws& draws) {
    for (auto& [index, layer] : draws) {
        for (SlotDraw& slot : layer.slots) {
            for (std::optional<ShownDraw>* shown : {&slot.previous, &slot.current}) {
                if (*shown) {
                    (*shown)->surface.reset();
                    (*shown)->external.reset();
                    (*shown)->player.reset();
                    (*shown)->filter.reset();
                    (*shown)->pieces.clear();
                }
            }
        }
    }
}

// An output to compose, as configured when the frame took its snapshot.
struct ComposeTarget {
    std::string id;
    OutputRecord record;
    bool identified = false;
};

}  // namespace reroz
