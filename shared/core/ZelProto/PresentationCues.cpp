#include "PresentationCues.h"

#include "ProtoUUID.h"
#include "presentation.pb.h"

namespace zel {

namespace {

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
                         return group.group().uuid();
                     });
}

std::vector<const kx::data::UUID*> CueIdentifiersInPlayingOrder(
    const kx::data::Presentation& presentation, const kx::data::UUID& arrangement_uuid) {
    std::vector<const kx::data::UUID*> order;
    const auto append = [&order](const kx::data::Presentation_CueGroup& group) {
        for (const kx::data::UUID& id : group.cue_identifiers()) {
            if (order.size() >= kMaxPlayingOrderLength) {
                return;
            }
            order.push_back(&id);
        }
    };
    const kx::data::Presentation_Arrangement* arrangement =
        FindArrangementByUuid(presentation, arrangement_uuid);
    if (arrangement == nullptr) {
        for (const auto& group : presentation.cue_groups()) {
            append(group);
        }
        return order;
    }
    // Arrangements name the same few groups again and again; parse each group's UUID once.
    std::vector<std::optional<ZelUUID>> group_ids;
    group_ids.reserve(static_cast<std::size_t>(presentation.cue_groups_size()));
    for (const auto& group : presentation.cue_groups()) {
        group_ids.push_back(ParseOptionalUUID(group.group().uuid()));
    }
    for (const kx::data::UUID& wanted_text : arrangement->group_identifiers()) {
        const std::optional<ZelUUID> wanted = ParseOptionalUUID(wanted_text);
        if (!wanted) {
            continue;
        }
        for (std::size_t i = 0; i < group_ids.size(); ++i) {
            if (group_ids[i] && *group_ids[i] == *wanted) {
                append(presentation.cue_groups(static_cast<int>(i)));
                break;
            }
        }
        if (order.size() >= kMaxPlayingOrderLength) {
            break;
        }
    }
    return order;
}

}  // namespace zel
