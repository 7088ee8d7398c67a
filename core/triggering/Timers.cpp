/*
 * Finds timers, records actions on them and edits their configurations across two stores: the
 * workspace store's document holds the timers, the render-state store holds the last action of
 * each. Lookups run inside a store's Read or Update callback and hand out copies, so no pointer
 * into a store outlives its callback. An action is checked against the document first and then
 * recorded in the runtime states; the document itself stays as it was. The functions at the end
 * derive from a timer's format how often its text must be redrawn.
 */
#include "core/triggering/Timers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "ProtoUUID.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/datalinks/TimerTextFormat.h"
#include "timers.pb.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using Style = kx::data::Timer_Format;

// Writes just the fields that differ and returns whether one did, which becomes the answer of the
// Update callback in ApplyTimerAction. Repeating an action with the same configuration and
// increment therefore returns false.
bool SetTimerActionState(kx::data::TimerRuntimeState& entry, int32_t action,
                         const kx::data::Timer_Configuration* configuration, float increment) {
    bool written = false;
    auto* type = entry.mutable_action_type();
    const int32_t valid = ValidateTimerAction(action);
    if (type->action_type() != valid) {
        type->set_action_type(static_cast<kx::data::Action_TimerType_TimerAction>(valid));
        written = true;
    }
    // A null configuration means none applies to this action, so one left by an earlier action is
    // removed instead of being kept.
    if (!configuration) {
        if (type->has_timer_configuration()) {
            type->clear_timer_configuration();
            written = true;
        }
    } else if (!type->has_timer_configuration() ||
               !zel_data::MessagesEqual(type->timer_configuration(), *configuration)) {
        type->mutable_timer_configuration()->CopyFrom(*configuration);
        written = true;
    }
    // The increment counts for action 5 alone; other actions leave the stored amount as it is. The
    // float is widened before the comparison, so storing 0.1f and comparing it again finds no
    // difference.
    if (action == 5 && type->increment_amount() != static_cast<double>(increment)) {
        type->set_increment_amount(increment);
        written = true;
    }
    return written;
}

// The timer an identifier's first component names, or -1.
int FindTimerIndex(const kx::data::TimersDocument& document,
                   const kx::data::NetworkIdentifier& id) {
    if (id.identifiers_size() == 0) {
        return -1;
    }
    const auto& first = id.identifiers(0);
    if (first.Component_case() == kx::data::NetworkIdentifier_IndexOrName::kIndex) {
        const int index = first.index();
        // A position outside the document gives -1 and does not fall back to a name.
        return index >= 0 && index < document.timers_size() ? index : -1;
    }
    const std::string& name = first.name();  // empty without a component
    for (int i = 0; i < document.timers_size(); ++i) {
        if (document.timers(i).name() == name) {
            return i;
        }
    }
    return -1;
}

bool Shown(int32_t style) {
    return style != Style::STYE_NONE;
}
}  // namespace

const kx::data::Timer* FindDocumentTimer(const kx::data::TimersDocument& document,
                                         const ZelUUID& uuid, const std::string& name) {
    kx::data::UUID id;
    UUIDToProtoString(uuid, &id);
    const int index = FindRepeatedByUuidOrName(document.timers(), id, name);
    return index < 0 ? nullptr : &document.timers(index);
}

const kx::data::TimerRuntimeState* FindTimerRuntimeState(
    const std::vector<kx::data::TimerRuntimeState>& states, const ZelUUID& uuid,
    const std::string& name) {
    // Two full passes, so that a UUID match late in the list wins over a name match early in it.
    // Entries whose UUID cannot be parsed are reachable by name only.
    for (const auto& state : states) {
        ZelUUID parsed{};
        if (ParseUUID(state.timer_uuid(), &parsed) && parsed == uuid) {
            return &state;
        }
    }
    for (const auto& state : states) {
        if (state.timer_name() == name) {
            return &state;
        }
    }
    return nullptr;
}

kx::data::TimerRuntimeState* FindTimerRuntimeState(std::vector<kx::data::TimerRuntimeState>& states,
                                                   const ZelUUID& uuid, const std::string& name) {
    // Dropping const is allowed here because the vector came in as non-const; as_const just
    // selects the other overload.
    return const_cast<kx::data::TimerRuntimeState*>(
        FindTimerRuntimeState(std::as_const(states), uuid, name));
}

int32_t ValidateTimerAction(int32_t action) {
    if (action >= 0 && action <= 5) {
        return action;
    }
    SendErrorToHost("Unknown timer action");
    return 2;
}

int32_t ValidateResourceState(int32_t state) {
    if (state >= 0 && state <= 4) {
        return state;
    }
    SendErrorToHost("Unknown resource state");
    return 3;
}

std::optional<kx::data::Timer> ApplyTimerAction(const ZelUUID& uuid, const std::string& name,
                                                const kx::data::Timer_Configuration* configuration,
                                                int32_t action, float increment) {
    // The timer is copied out, so the document's lock is not needed while the runtime states are
    // updated below.
    std::optional<kx::data::Timer> result = zel_data::GetWorkspaceStore().TimersDocument().Read(
        [&](const kx::data::TimersDocument& document) -> std::optional<kx::data::Timer> {
            const kx::data::Timer* timer = FindDocumentTimer(document, uuid, name);
            return timer ? std::optional<kx::data::Timer>(*timer) : std::nullopt;
        });
    if (!result) {
        return std::nullopt;
    }
    // Replaces the configuration in the returned copy, not in the document.
    if (configuration && (action == 3 || action == 4)) {
        result->mutable_configuration()->CopyFrom(*configuration);
    }
    zel_data::GetRenderStateStore().TimerStates().Update(
        [&](std::vector<kx::data::TimerRuntimeState>& states) {
            if (auto* entry = FindTimerRuntimeState(states, uuid, name)) {
                return SetTimerActionState(*entry, action, configuration, increment);
            }
            // A new entry is a change in itself, so the result of SetTimerActionState is ignored
            // and the callback returns true.
            auto& entry = states.emplace_back();
            UUIDToProtoString(uuid, entry.mutable_timer_uuid());
            entry.set_timer_name(name);
            SetTimerActionState(entry, action, configuration, increment);
            return true;
        });
    return result;
}

kx::data::SendDataResponse MakeTimerStateResponse(const kx::data::Timer& timer, bool withState) {
    kx::data::SendDataResponse response;
    auto* update = response.mutable_timer_state();
    update->mutable_timer()->CopyFrom(timer);
    if (withState) {
        ZelUUID uuid{};
        ParseUUID(timer.uuid(), &uuid);
        zel_data::GetRenderStateStore().TimerStates().Read(
            [&](const std::vector<kx::data::TimerRuntimeState>& states) {
                if (auto* entry = FindTimerRuntimeState(states, uuid, timer.name())) {
                    update->mutable_state()->CopyFrom(*entry);
                }
            });
    }
    return response;
}

std::optional<kx::data::SendDataResponse> FindTimerResponse(const ZelUUID& uuid,
                                                            const std::string& name) {
    const std::optional<kx::data::Timer> timer =
        zel_data::GetWorkspaceStore().TimersDocument().Read(
            [&](const kx::data::TimersDocument& document) -> std::optional<kx::data::Timer> {
                const auto* found = FindDocumentTimer(document, uuid, name);
                return found ? std::optional<kx::data::Timer>(*found) : std::nullopt;
            });
    if (!timer) {
        return std::nullopt;
    }
    return MakeTimerStateResponse(*timer, true);
}

std::optional<kx::data::Timer> FindTimerByIdentifier(const kx::data::NetworkIdentifier& id) {
    return zel_data::GetWorkspaceStore().TimersDocument().Read(
        [&](const kx::data::TimersDocument& document) -> std::optional<kx::data::Timer> {
            const int index = FindTimerIndex(document, id);
            if (index < 0) {
                return std::nullopt;
            }
            return document.timers(index);
        });
}

std::optional<kx::data::Timer> SetTimerConfigurationByIdentifier(
    const kx::data::NetworkIdentifier& id, const kx::data::Timer_Configuration& configuration) {
    std::optional<kx::data::Timer> updated;
    // The lookup is done inside Update, so the index still fits the document when the timer is
    // changed. An unknown identifier returns false, leaves the document alone and gives an empty
    // result.
    zel_data::GetWorkspaceStore().TimersDocument().Update([&](kx::data::TimersDocument& document) {
        const int index = FindTimerIndex(document, id);
        if (index < 0) {
            return false;
        }
        auto* timer = document.mutable_timers(index);
        timer->mutable_configuration()->CopyFrom(configuration);
        updated.emplace(*timer);
        return true;
    });
    return updated;
}

// Compares whole units for the coarse rates: at the minute rate 119 and 125 seconds are minutes 1
// and 2 and need a redraw, while 121 and 125 do not.
bool NeedsTimerUpdate(double current, double last, int32_t rate) {
    switch (rate) {
        case kRateHours:
            return static_cast<int64_t>(current / 3600) != static_cast<int64_t>(last / 3600);
        case kRateMinutes:
            return static_cast<int64_t>(current / 60) != static_cast<int64_t>(last / 60);
        // Within the same second a drop of a quarter second also counts: from 9.9 to 9.6 both are
        // second 9, but the 300 ms drop asks for a redraw. A rise, such as 5.2 to 5.8, gives a
        // negative difference and waits for the next whole second.
        case kRateSeconds:
            return static_cast<int64_t>(current) != static_cast<int64_t>(last) ||
                   std::ceil((last - current) * 1000.0) >= 250.0;
        case kRateMilliseconds:
            return true;
        default:
            SendErrorToHost("Unknown case, check your TimerUpdateRate.");
            return true;
    }
}

// Tests the finest unit first, because a format can show several: with hours and minutes shown,
// the minutes decide.
int32_t TimerUpdateRateOf(const kx::data::Timer_Format& format) {
    if (Shown(format.millisecond())) {
        return kRateMilliseconds;
    }
    if (Shown(format.second())) {
        return kRateSeconds;
    }
    if (Shown(format.minute())) {
        return kRateMinutes;
    }
    // FormatDuration shows seconds when no unit above them is chosen: a format with every unit
    // unset counts seconds and must be redrawn as they pass.
    return Shown(format.hour()) ? kRateHours : kRateSeconds;
}

}  // namespace zel
