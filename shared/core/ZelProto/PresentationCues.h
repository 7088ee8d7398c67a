#pragma once

#include <cstddef>
#include <vector>

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace kx::data {
class Cue;
class Presentation;
class Presentation_Arrangement;
class Presentation_CueGroup;
class Presentation_Timeline;
class Presentation_Timeline_Cue;
class UUID;
}  // namespace kx::data

// Reading the cues of a presentation document the way the document means them. UUIDs compare by
// value (letter case does not matter) and a text that does not parse matches nothing. Results
// point into the presentation and stay valid as long as it does; null means no match.
namespace zel {

// The timeline entries in force: `cues_v2` whenever it holds at least one entry, else `cues`.
// The lists are not sorted; order them by `trigger_time` where that matters.
const google::protobuf::RepeatedPtrField<kx::data::Presentation_Timeline_Cue>&
EffectiveTimelineCues(const kx::data::Presentation_Timeline& timeline);

// The first cue of `cues` with this UUID.
const kx::data::Cue* FindCueByUuid(const kx::data::Presentation& presentation,
                                   const kx::data::UUID& uuid);

// The first arrangement with this UUID.
const kx::data::Presentation_Arrangement* FindArrangementByUuid(
    const kx::data::Presentation& presentation, const kx::data::UUID& uuid);

// The first cue group whose `group.uuid` is this UUID.
const kx::data::Presentation_CueGroup* FindCueGroupByGroupUuid(
    const kx::data::Presentation& presentation, const kx::data::UUID& group_uuid);

// Because groups repeat in arrangements, a hostile document could ask for a playing order far
// larger than itself; the order ends after this many entries.
inline constexpr std::size_t kMaxPlayingOrderLength = std::size_t{1} << 20;

// The cue identifiers in playing order. Under the arrangement named by `arrangement_uuid`: group
// after group in the order of its `group_identifiers`, the `cue_identifiers` of the first cue
// group whose group UUID matches; an identifier that no cue group carries adds nothing, and a
// group named twice plays twice. When no arrangement matches (an unset or unparsable UUID
// included), the cue groups play in stored order.
std::vector<const kx::data::UUID*> CueIdentifiersInPlayingOrder(
    const kx::data::Presentation& presentation, const kx::data::UUID& arrangement_uuid);

}  // namespace zel
