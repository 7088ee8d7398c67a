#pragma once

// An external renderer with the engine's copy of its last picture. Destroyed outside every
// engine lock: its destructor lets the renderer release what it holds.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

struct ExternalHolder {
    std::atomic<bool> busy{false};  // one call at a time per renderer
    std::unique_ptr<IExternalRenderer> renderer;
    int32_t frame = 0;
    uint64_t generation = 0;  // the picture's, as the renderer named it (0: it did not)
    std::mutex pictureMutex;
    std::shared_ptr<const pixels::Surface> picture;

    ~ExternalHolder() {
        if (renderer) {
            renderer->ReleaseResources();
        }
    }

    // Asks the renderer for the picture at `time`, outside every engine lock. A frame that finds
    // it busy with another frame keeps the last picture rather than waiting; a null or bad
    // picture keeps the previous one, and so does one the renderer says is unchanged.
    void Render(double time);
};

// The engine's premultiplied copy of a picture a renderer handed over (straight or premultiplied).
std::shared_ptr<pixels::Surface> CopyExternalFrame(const ExternalFrame& frame);

}  // namespace reroz
