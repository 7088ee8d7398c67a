#pragma once

#include <cstdint>

#include "zelcore/zelcore.h"

namespace zel::triggering {

// What the network API server, the send-data dispatch and the exports reach the trigger
// controller through.
class ITriggerController {
public:
    virtual ~ITriggerController() = default;

    // The next operation handle (counting up from 1); 0 while there is no trigger engine.
    virtual int64_t AcquireTriggerHandle() = 0;
    virtual ZelResult PrerollAction(int64_t handle, const uint8_t* action, int32_t actionLength,
                                    const uint8_t* options, int32_t optionsLength,
                                    uint64_t clientData) = 0;
    virtual ZelResult ClearLayer(int32_t layer, const ZelUUID& slot, int32_t destination) = 0;
    virtual ZelResult SendStageMessage(const char* text) = 0;
    virtual ZelResult HideStageMessage() = 0;
    // Stops the watchdog from acting at its next wake (a debugger or a stack walk holds threads).
    virtual void KillWatchdog() = 0;
};

}  // namespace zel::triggering
