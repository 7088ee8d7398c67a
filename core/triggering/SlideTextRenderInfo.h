#pragma once

// Asks the host how the text of a slide's elements is built up from layers, before the render
// side makes the slide's elements: the answer decides which elements get text layers and which
// build each of those layers belongs to.

#include <cstdint>

#include "core/rendering/SlideTextElementInfo.h"

namespace kx::data {
class Slide;
}  // namespace kx::data

namespace zel::triggering {

class IClientChannel;

// One request per element whose UUID parses, and none at all when the slide's own UUID does not
// parse. `slideHandle` and `operationHandle` go with each request so the host knows which slide
// of which trigger asks. An answer that does not parse adds nothing for its element.
rendering::SlideTextElementInfo CollectSlideTextRenderInfo(IClientChannel& channel,
                                                           const kx::data::Slide& slide,
                                                           uint64_t slideHandle,
                                                           uint64_t operationHandle);

}  // namespace zel::triggering
