#pragma once

// What render elements ask of the bridge while they are made: the engine's bus count for media
// sound, the picture of another screen, the engine's background effects and its video inputs. The
// render engine controller answers in the running engine; tests answer from a table.

#include <cstdint>
#include <string>

#include "platform/reroz/Reroz.h"
#include "zelcore/zel_uuid.h"

namespace rendering {

// One entry of the engine's video input list as live media read it: its name, its mode, its
// audio routing and the picture size its format gives (0 when the format is unknown).
struct VideoInputEntry {
    std::string name;
    int32_t mode = 0;
    reroz::AudioChannels channels{};
    int32_t width = 0;
    int32_t height = 0;
};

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
    // The video input list's entry at `index`; false for an index outside the list.
    virtual bool FindVideoInput(int32_t /*index*/, VideoInputEntry* /*out*/) { return false; }
};

}  // namespace rendering
