/*
 * Finds cues, arrangements and cue groups of a presentation by UUID and lays out the cue
 * identifiers in the order they play. The finders share one linear search, while the playing order
 * builds its own index of groups because an arrangement can repeat them. Everything returned
 * refers into the message passed in, which must outlive the results and stay unchanged.
 */
#include "PresentationCues.h"

#include <string_view>
#include <unordered_map>

#include "ProtoUUID.h"
#include "presentation.pb.h"

namespace zel {

namespace {

// Compares parsed UUID values, not their text. Items whose UUID does not parse are skipped, and
// the first of several equal ones wins.
template <typename Item, typename Key>
const Item* FindFirst(const google::protobuf::RepeatedPtrField<Item>& items,
                      const kx::data::UUID& uuid, Key key) {
    // Parse the wanted UUID once: documents hold hundreds of cues and this runs per lookup.
    const std::optional<ZelUUID> wanted = ParseOptionalUUID(uuid);
    if (!wanted) {
        return nullptr;
    }
    for (const Item& item : items) {
        const std::optional<ZelUUID> candidate = ParseOptionalUUID(key(item));
        if (candidate && *candidate == *wanted) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

const google::protobuf::RepeatedPtrField<kx::data::Presentation_Timeline_Cue>&
EffectiveTimelineCues(const kx::data::Presentation_Timeline& timeline) {
    // The lists are never merged: with five entries in `cues` and two in `cues_v2`, only those two
    // count.
    return timeline.cues_v2().empty() ? timeline.cues() : timeline.cues_v2();
}

const kx::data::Cue* FindCueByUuid(const kx::data::Presentation& presentation,
                                   const kx::data::UUID& uuid) {
    return FindFirst(presentation.cues(), uuid,
                     [](const kx::data::Cue& cue) -> const kx::data::UUID& { return cue.uuid(); });
}

const kx::data::Presentation_Arrangement* FindArrangementByUuid(
    const kx::data::Presentation& presentation, const kx::data::UUID& uuid) {
    return FindFirst(
        presentation.arrangements(), uuid,
        [](const kx::data::Presentation_Arrangement& arrangement) -> const kx::data::UUID& {
            return arrangement.uuid();
        });
}

const kx::data::Presentation_CueGroup* FindCueGroupByGroupUuid(
    const kx::data::Presentation& presentation, const kx::data::UUID& group_uuid) {
    return FindFirst(presentation.cue_groups(), group_uuid,
                     [](const kx::data::Presentation_CueGroup& group) -> const kx::data::UUID& {
                         // The key is the UUID of the nested group, which is also what an
                         // arrangement's group identifiers are matched against below.
                         return group.group().uuid();
                     });
}

std::vector<const kx::data::UUID*> CueIdentifiersInPlayingOrder(
    const kx::data::Presentation& presentation, const kx::data::UUID& arrangement_uuid) {
    std::vector<const kx::data::UUID*> order;
    const auto append = [&order](const kx::data::Presentation_CueGroup& group) {
        for (const kx::data::UUID& id : group.cue_identifiers()) {
            // Checked before each identifier is added, so the order never exceeds the cap, and the
            // last group may be cut in the middle.
            if (order.size() >= kMaxPlayingOrderLength) {
                return;
            }
            order.push_back(&id);
        }
    };
    const kx::data::Presentation_Arrangement* arrangement =
        FindArrangementByUuid(presentation, arrangement_uuid);
    // An arrangement UUID that does not parse or matches nothing falls back to every cue group
    // once, in stored order.
    if (arrangement == nullptr) {
        for (const auto& group : presentation.cue_groups()) {
            append(group);
        }
        return order;
    }
    // Arrangements name the same groups again and again: index the groups by UUID value once
    // (the first group of a UUID wins), so each name costs one hash lookup and the whole order
    // is linear in the arrangement and the groups.
    std::unordered_map<ZelUUID, int, UUIDValueHash> group_of;
    group_of.reserve(static_cast<std::size_t>(presentation.cue_groups_size()));
    for (int i = 0; i < presentation.cue_groups_size(); ++i) {
        if (const std::optional<ZelUUID> id =
                ParseOptionalUUID(presentation.cue_groups(i).group().uuid())) {
            // `emplace` leaves an existing entry alone, which keeps the same winner among
            // duplicates as FindCueGroupByGroupUuid.
            group_of.emplace(*id, i);
        }
    }
    for (const kx::data::UUID& wanted_text : arrangement->group_identifiers()) {
        const std::optional<ZelUUID> wanted = ParseOptionalUUID(wanted_text);
        if (!wanted) {
            continue;
        }
        auto found = group_of.find(*wanted);
        if (found != group_of.end()) {
            // If group A holds cues 1 and 2 and group B holds cue 3, the arrangement A, B, A gives
            // 1, 2, 3, 1, 2. A name without a group adds nothing.
            append(presentation.cue_groups(found->second));
        }
        // The cap already holds inside `append`; leaving here saves parsing and looking up the
        // remaining names of a long arrangement.
        if (order.size() >= kMaxPlayingOrderLength) {
            break;
        }
    }
    return order;
}

}  // namespace zel
