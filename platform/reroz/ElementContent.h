#pragma once

// What the software engine keeps of element layers whose picture moves with the clock: media
// files, another screen's picture and scrolling segments. Each entry is shared so that a frame
// works on it without holding the list's lock.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

struct ElementContent {
    struct Media {
        std::mutex mutex;  // one frame at a time works on the entry
        std::shared_ptr<MediaPlayer> player;
        std::shared_ptr<const pixels::Surface> still;
        int32_t width = 0;  // the layer's pixels
        int32_t height = 0;
        pixels::Placement placement;  // the media inside the layer, in layer pixels
        double turn = 0.0;            // degrees the media turns about its placement's centre
        bool blurredFit = false;      // over a blurred copy that fills the layer
        _endBehaviorProps end;
        bool started = false;
        double lastTime = -1.0;  // the previous frame's time
        // The picture last drawn (a player's changes by pointer), and the layer pictures drawn
        // into, reused once the slide no longer holds them.
        std::shared_ptr<const pixels::Surface> drawnFrom;
        std::array<std::shared_ptr<pixels::Surface>, 2> pictures;
        // Whether a slide showing the same media keeps it playing instead of starting it
        // again: the retrigger setting (1 always, 2 never, 3 automatic), whether it loops and
        // what makes two media the same.
        int32_t retrigger = 3;
        bool loops = false;
        std::string sameAs;
        catalogue::ResolvedEffect effects;  // drawn on the media's own picture
    };
    struct Screen {
        std::mutex mutex;
        std::string uuid;
        std::string name;
        int32_t width = 0;
        int32_t height = 0;
        uint64_t seq = 0;
        pixels::Surface frame;  // scratch: the screen's last frame
        std::array<std::shared_ptr<pixels::Surface>, 2> pictures;  // as a media's
    };
    struct Scroll {
        std::mutex mutex;
        EngineScrollRecord record;
        // The layer's picture, in layer pixels: the whole layer, which may reach past the text
        // band across the scroll (a text shadow widens it; the text keeps its place in it).
        int32_t width = 0;
        int32_t height = 0;
        // The layer's size across the scroll in the bridge's units, which places the band.
        float across = 0.0f;
        std::map<uint32_t, std::shared_ptr<const pixels::Surface>> segments;
        EngineScrollRecord pending;  // the last update, applied by ApplySegmentUpdate
        bool hasPending = false;
        bool scrolling = false;
        double startedAt = -1.0;  // engine time the scroll began; below 0: not yet
        double lastTime = -1.0;   // the previous frame's time
        bool dirty = true;
        std::array<std::shared_ptr<pixels::Surface>, 2> pictures;  // as a media's
        pixels::Surface text;  // scratch: the strip before its shadow goes under it
        // The same ticker on the slide before: this one starts where that one is.
        std::shared_ptr<Scroll> linkedFrom;
    };

    std::mutex mutex;
    std::map<Handle, std::shared_ptr<Media>> media;
    std::map<Handle, std::shared_ptr<Screen>> screens;
    std::map<Handle, std::shared_ptr<Scroll>> scrolls;
    // The capture of each live input (by device) that the input's first user opened, for as
    // long as a layer shows it: the layers that are not first users show that capture instead
    // of opening the device again.
    std::map<std::string, std::weak_ptr<const pixels::Surface>> captures;
    // Media layers whose slide is shown and whose player sounds, by layer, as the last frame
    // found them: the frame's sound mixes them with the media on the engine's layers.
    std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>> sounding;
};

}  // namespace reroz
