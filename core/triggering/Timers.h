#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/zelcore.h"

namespace kx::data {
class NetworkIdentifier;
class SendDataResponse;
class Timer;
class Timer_Configuration;
class Timer_Format;
class TimersDocument;
class TimerRuntimeState;
}  // namespace kx::data

namespace zel {

// The finest unit a timer text shows, which decides how often it is redrawn.
enum TimerUpdateRate : int32_t {
    kRateHours = 1,
    kRateMinutes = 2,
    kRateSeconds = 3,
    kRateMilliseconds = 4,
};

// Records a timer action in the timer's runtime state (render-state store) and answers a copy of
// the timer from the timers document (with `configuration` in place of its own for reset-and-
// start and stop-and-reset). Empty, and nothing recorded, when the document has no such timer.
std::optional<kx::data::Timer> ApplyTimerAction(const ZelUUID& uuid, const std::string& name,
                                                const kx::data::Timer_Configuration* configuration,
                                                int32_t action, float increment);

// 0..5 pass; anything else is reported to the host and becomes 2 (reset).
int32_t ValidateTimerAction(int32_t action);

// The document's timer with that UUID, else the first with that name (FindRepeatedByUuidOrName);
// null when none. The caller holds the document's lock.
const kx::data::Timer* FindDocumentTimer(const kx::data::TimersDocument& document,
                                         const ZelUUID& uuid, const std::string& name);

// The published state of a timer: the entry with that UUID, else the first with that name.
kx::data::TimerRuntimeState* FindTimerRuntimeState(std::vector<kx::data::TimerRuntimeState>& states,
                                                   const ZelUUID& uuid, const std::string& name);
const kx::data::TimerRuntimeState* FindTimerRuntimeState(
    const std::vector<kx::data::TimerRuntimeState>& states, const ZelUUID& uuid,
    const std::string& name);
// 0..4 pass; anything else is reported to the host and becomes 3 (deactivated).
int32_t ValidateResourceState(int32_t state);

// The timer's state message for the host (timer found by UUID, else by name), with its runtime
// state when the render-state store has one.
std::optional<kx::data::SendDataResponse> FindTimerResponse(const ZelUUID& uuid,
                                                            const std::string& name);
kx::data::SendDataResponse MakeTimerStateResponse(const kx::data::Timer& timer, bool withState);

// Linked machines name timers by position or name (first component only).
std::optional<kx::data::Timer> FindTimerByIdentifier(const kx::data::NetworkIdentifier& id);
std::optional<kx::data::Timer> SetTimerConfigurationByIdentifier(
    const kx::data::NetworkIdentifier& id, const kx::data::Timer_Configuration& configuration);

// Whether a text showing `last` must be redrawn to show `current` at that rate.
bool NeedsTimerUpdate(double current, double last, int32_t rate);
// The rate a timer format asks for: the finest unit FormatDuration shows with it (seconds when
// no unit is set).
int32_t TimerUpdateRateOf(const kx::data::Timer_Format& format);

}  // namespace zel
