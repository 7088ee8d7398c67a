#pragma once

// What the controller needs of a render slide it puts on an engine layer, whichever way the
// slide's elements are drawn (engine-drawn layers or the 2D library).

#include <cstdint>

#include "core/rendering/ISlide.h"
#include "platform/reroz/Reroz.h"

namespace rendering {

class ITriggerableSlide : public ISlide {
public:
    // Which engine layer of the slide's layer index receives it (else by source name).
    virtual const ZelUUID& GetSourceUUID() const = 0;
    // The engine slide object; 0 before preroll.
    virtual reroz::Handle GetEngineHandle() const = 0;
    // -1 until the first trigger.
    virtual int32_t GetObjectIndex() const = 0;
    // Puts the engine slide on (engineLayer, objectIndex) at `time` and runs build 0 from then.
    // `colour` (four floats, may be null) replaces the background unless the slide draws its
    // own; `clearColor` empties it. A refused trigger is reported and changes neither the
    // indexes nor the builds.
    virtual bool Trigger(const reroz::ssTransition* transition, int32_t objectIndex,
                         int32_t engineLayer, double time, const float* colour,
                         bool clearColor) = 0;
    // Moves forward to `build` at `time`; the build reached (0 before the first trigger).
    virtual int32_t GoToBuild(int32_t build, double time) = 0;
};

}  // namespace rendering
