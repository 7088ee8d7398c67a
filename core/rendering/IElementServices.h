#pragma once

// What render elements ask of the bridge while they are made: the engine's bus count for media
// sound, the picture of another screen and the engine's background effects. The render engine
// controller answers in the running engine; tests answer from a table.

#include <cstdint>
#include <string>

#include "platform/reroz/Reroz.h"
#include "zelcore/zel_uuid.h"

namespace rendering {

class IElementServices {
public:
    virtual ~IElementServices() = default;
    virtual int32_t BusCount() { return 0; }
    // True with the screen's record when a screen has that UUID or, failing that, that name.
    virtual bool FindScreenInfo(const ZelUUID& /*screen*/, const std::string& /*name*/,
                                reroz::EngineScreenInfo* /*out*/) {
        return false;
    }
    // The engine's background effect of that name; false when the engine does not list it.
    virtual bool FindBackgroundEffect(const std::string& /*name*/, reroz::ssTransition* /*out*/) {
        return false;
    }
};

}  // namespace rendering
