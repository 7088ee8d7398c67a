#pragma once

// What the software engine keeps of element layers whose picture moves with the clock: media
// files, another screen's picture and scrolling segments. Each entry is shared so that a frame
// works on it without holding the list's lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
        _endBehaviorProps end;
        bool started = false;
        bool drawn = false;
        double lastTime = -1.0;  // the previous frame's time
    };
    struct Screen {
        std::mutex mutex;
        std::string uuid;
        std::string name;
        int32_t width = 0;
        int32_t height = 0;
        uint64_t seq = 0;
        pixels::Surface frame;  // scratch: the screen's last frame
    };
    struct Scroll {
        std::mutex mutex;
        EngineScrollRecord record;
        int32_t width = 0;
        int32_t height = 0;
        std::map<uint32_t, std::shared_ptr<const pixels::Surface>> segments;
        EngineScrollRecord pending;  // the last update, applied by ApplySegmentUpdate
        bool hasPending = false;
        bool scrolling = false;
        double startedAt = -1.0;  // engine time the scroll began; below 0: not yet
        double lastTime = -1.0;   // the previous frame's time
        bool dirty = true;
        // The same ticker on the slide before: this one starts where that one is.
        std::shared_ptr<Scroll> linkedFrom;
    };

    std::mutex mutex;
    std::map<Handle, std::shared_ptr<Media>> media;
    std::map<Handle, std::shared_ptr<Screen>> screens;
    std::map<Handle, std::shared_ptr<Scroll>> scrolls;
};

}  // namespace reroz
