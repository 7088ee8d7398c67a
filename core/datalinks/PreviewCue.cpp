/*
 * Picks the one cue a preview should draw for a slide state. A timeline source counts through the
 * sorted timeline entries; other sources count positions through the arranged cue groups, then
 * match the identifier found there against the presentation's cues. The result is a copy, so it
 * outlives the state.
 */
#include "core/datalinks/PreviewCue.h"

#include <cstring>
#include <string>

#include "common/Uuid.h"
#include "core/datalinks/ResolverText.h"

namespace zel {
namespace {

// Compares parsed values, not spelling. Text that does not parse equals nothing, not even itself.
bool SameUuidText(const std::string& a, const std::string& b) {
    ZelUUID x{};
    ZelUUID y{};
    return ParseUUIDString(a, &x) && ParseUUIDString(b, &y) &&
           std::memcmp(&x, &y, sizeof(ZelUUID)) == 0;
}

}  // namespace

std::optional<kx::data::Cue> FindPreviewCue(
    const kx::data::TriggerTransferRenderState_SlideState& state, bool next) {
    const kx::data::Presentation& presentation = state.presentation();
    const bool timeline =
        state.trigger_source() == kx::data::TriggerTransferRenderState_SlideState::Timeline;
    const kx::data::UUID& arrangement = ArrangementForSlideState(state);
    int target = state.current_cue_index();
    if (next) {
        // Gives -1 when no enabled cue follows; LocateArrangedCue reports a negative position as
        // not found, which ends in nullopt below.
        target =
            timeline ? target + 1 : FindEnabledCuePosition(presentation, arrangement, target + 1);
    }
    if (timeline) {
        const kx::data::Cue* cue =
            FindTimelineSlideCue(presentation, CopySortedTimelineCues(presentation), target);
        return cue != nullptr ? std::optional<kx::data::Cue>(*cue) : std::nullopt;
    }
    const ArrangedCueLocation at = LocateArrangedCue(presentation, target, arrangement);
    if (!at.found || at.group == nullptr || at.index_in_group < 0 ||
        at.index_in_group >= at.group->cue_identifiers_size()) {
        return std::nullopt;
    }
    const std::string wanted = at.group->cue_identifiers(at.index_in_group).string();
    for (const auto& cue : presentation.cues()) {
        if (SameUuidText(cue.uuid().string(), wanted)) {
            return cue;
        }
    }
    return std::nullopt;
}

}  // namespace zel
