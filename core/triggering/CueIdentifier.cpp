/*
 * Turns a play position into the UUID of the cue found there. The position is used up group by
 * group, either along the groups of the chosen arrangement or, when no arrangement has the given
 * UUID, along the presentation's own groups. A position that is negative or past the last cue
 * gives an empty UUID.
 */
#include "core/triggering/CueIdentifier.h"

#include "ProtoUUID.h"
#include "presentation.pb.h"
#include "uuid.pb.h"

namespace zel {

kx::data::UUID CueIdentifierAtIndex(const kx::data::Presentation& presentation,
                                    const kx::data::UUID& arrangement, int32_t position) {
    if (position < 0) {
        return {};
    }
    int32_t remaining = position;
    // Consumes one group: with groups of 3 and 4 cues, position 4 fails on the first, leaves 1,
    // and then picks the second cue of the second group.
    auto take = [&remaining](const kx::data::Presentation_CueGroup& group, kx::data::UUID* out) {
        if (remaining < group.cue_identifiers_size()) {
            *out = group.cue_identifiers(remaining);
            return true;
        }
        remaining -= group.cue_identifiers_size();
        return false;
    };
    kx::data::UUID found;
    const kx::data::Presentation_Arrangement* chosen = nullptr;
    for (const auto& candidate : presentation.arrangements()) {
        if (UUIDStringsEqual(candidate.uuid(), arrangement)) {
            chosen = &candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        for (const auto& group : presentation.cue_groups()) {
            if (take(group, &found)) {
                return found;
            }
        }
        return {};
    }
    for (const auto& identifier : chosen->group_identifiers()) {
        const kx::data::Presentation_CueGroup* match = nullptr;
        for (const auto& group : presentation.cue_groups()) {
            if (UUIDStringsEqual(group.group().uuid(), identifier)) {
                match = &group;
                break;
            }
        }
        if (match == nullptr) {
            // Stops instead of skipping, so the cues of later groups never move up into the place
            // of the unknown group.
            break;
        }
        if (take(*match, &found)) {
            return found;
        }
    }
    return {};
}

}  // namespace zel
