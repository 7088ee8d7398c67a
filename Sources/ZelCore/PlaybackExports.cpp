// Timed playback sessions and media transport.
#include "Sources/ZelCore/ExportForwarding.h"
#include "core/rendering/RenderEngineController.h"
#include "core/triggering/TriggerController.h"
#include "zelcore/zelcore.h"

#include <cstddef>

// Timed playback sessions are created, updated, queried and destroyed through the instance's
// TriggerController, while transport commands go to the render engine's media side. The number
// returned by the create call is what the host passes to the other session calls. Session data and
// transport data are handed on unjudged, so the controllers decide what is valid.
static_assert(sizeof(ZelTimedPlaybackStatus) == 24, "ZelTimedPlaybackStatus is 24 bytes");
// The offsets are pinned as well as the size, because two swapped fields could still add up to 24
// bytes. With frameRate at 16, it has the last 8 bytes.
static_assert(offsetof(ZelTimedPlaybackStatus, state) == 8 &&
                  offsetof(ZelTimedPlaybackStatus, frameRate) == 16,
              "ZelTimedPlaybackStatus is {time, state, reserved, frameRate}");

using zel::CoreRecord;
using zel::TriggerController;
using zel::exports::Forward;
using zel::exports::kTrigger;

namespace {}  // namespace

ZEL_API int64_t zelCreateTimedPlaybackSession(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length) {
    // The call returns a 64-bit session number rather than a ZelResult, so its refusals are given
    // as negative numbers of that type, in the order Refusals declares them.
    constexpr zel::exports::Refusals<int64_t> refusals{-1, -3, -1};
    return zel::exports::WithController(instance, kTrigger, refusals,
                                        [&](TriggerController& trigger) -> int64_t {
                                            return trigger.CreateTimedPlaybackSession(data, length);
                                        });
}

ZEL_API ZelResult zelDestroyTimedPlaybackSession(ZelCoreInstance instance, int64_t session) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.DestroyTimedPlaybackSession(session);
    });
}

ZEL_API ZelResult zelUpdateTimedPlaybackSession(ZelCoreInstance instance, int64_t session,
                                                const uint8_t* data, int32_t length) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.UpdateTimedPlaybackSession(session, data, length);
    });
}

ZEL_API ZelResult zelGetTimedPlaybackSessionStatus(ZelCoreInstance instance, int64_t session,
                                                   ZelTimedPlaybackStatus* status) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        if (status == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        // The controller's status is a type of its own, so it is copied field by field into the
        // host's record.
        const zel::TimedPlaybackStatus current = trigger.GetTimedPlaybackSessionStatus(session);
        status->time = current.time;
        status->state = current.state;
        // Written explicitly so that the host does not read back whatever its memory held before.
        status->reserved = 0;
        status->frameRate = current.frameRate;
        return 0;
    });
}

ZEL_API ZelResult zelControlTransport(ZelCoreInstance instance, int32_t layer, const uint8_t* data,
                                      int32_t length) {
    // The only call here that needs the render engine instead of the trigger controller.
    return Forward(instance, &CoreRecord::renderEngine,
                   [&](rendering::RenderEngineController& engine) -> ZelResult {
                       return engine.Media().ControlTransport(layer, data, length);
                   });
}
