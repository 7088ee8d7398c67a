#pragma once

// Asks the host how the text of a slide's elements is built up from layers, before the render
// side makes the slide's elements: the answer decides which elements get text layers and which
// build each of those layers belongs to.

#include <cstdint>
#include <memory>

#include "core/rendering/SlideTextElementInfo.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Slide;
}  // namespace kx::data

namespace zel {
class TriggerEngine;
struct TriggerStep;
}  // namespace zel

namespace zel::triggering {

class IClientChannel;

// One request per element whose UUID parses, and none at all when the slide's own UUID does not
// parse. `slideHandle` and `operationHandle` go with each request so the host knows which slide
// of which trigger asks. An answer that does not parse adds nothing for its element.
rendering::SlideTextElementInfo CollectSlideTextRenderInfo(IClientChannel& channel,
                                                           const kx::data::Slide& slide,
                                                           uint64_t slideHandle,
                                                           uint64_t operationHandle);

// How a request names a slide the caller knows by UUID (a slot, a message): the address of the
// UUID's 16 bytes, as elements are named. `uuid` must outlive the request.
uint64_t SlideIdentifierOf(const ZelUUID& uuid);

// A step's requests for one slide, through `channel` (the create context's, or the channel of the
// job whose completion asks) with the trigger handle of the step's operation. Without a channel
// "Channel cannot be null!", and once the operation is gone "Op cannot be null!", goes to the host
// and nothing is asked: the slide is then built without text layers.
rendering::SlideTextElementInfo RequestStepSlideTextRenderInfo(
    TriggerEngine& engine, const std::shared_ptr<TriggerStep>& step, IClientChannel* channel,
    const kx::data::Slide& slide, uint64_t slideIdentifier);

}  // namespace zel::triggering
