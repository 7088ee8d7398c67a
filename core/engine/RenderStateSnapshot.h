#pragma once

#include <cstdint>

namespace kx::data {
class TriggerTransferRenderState;
}

namespace zel {

// What is live right now as the host reads it with an element-layer request: the stage message,
// the capture, media, slide, timecode and timer states of the render-state store, and the wall
// time `wallNs` (the engine clock's WallNs) in whole seconds since 1970. Each property is read
// under its own lock, one after the other, so the result is not one consistent moment. The slide is
// never set.
kx::data::TriggerTransferRenderState BuildTriggerTransferRenderState(int64_t wallNs);

}  // namespace zel
