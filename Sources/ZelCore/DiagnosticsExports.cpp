// The host's stack walk over a processor context it caught itself.
#include <cstdint>

#include "core/engine/InterfaceRegistry.h"
#include "base/logging/StackWalk.h"
#include "core/triggering/ITriggerController.h"
#include "zelcore/zelcore.h"

ZEL_API int32_t zelStackWalkWin(const void* context, char* buffer, int32_t length) {
    // The walk symbolises every frame; on a loaded machine that can outlast the watchdog's
    // period, and a hang report in the middle of a crash report only misleads.
    if (auto trigger =
            zel::InterfaceRegistry::Instance().Get<zel::triggering::ITriggerController>()) {
        trigger->KillWatchdog();
    }
    return zel::WriteSignalStackTrace(context, buffer, length);
}
