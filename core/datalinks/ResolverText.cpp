/*
 * Holds two groups of helpers: writing plain text into a text document, and finding cues in a
 * presentation's running order. WalkArrangedGroups defines that order, and counting, locating a
 * position and looking for an enabled cue all rest on it. Timeline cues have an order of their
 * own, made by CopySortedTimelineCues and indexed by FindTimelineSlideCue. The cue and group
 * searches return pointers into the presentation passed in, which must stay alive and unchanged
 * while they are used.
 */
#include "core/datalinks/ResolverText.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/localization/LocalizedStringsImpl.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "shared/core/ZelProto/PlaylistRules.h"
#include "shared/core/ZelProto/ProtoUUID.h"

namespace zel {

void SetDocumentText(kxtext::TextDocument& doc, const icu::UnicodeString& text,
                     const std::optional<kx::data::Color>& color, bool tabularDigits) {
    doc.ClearText();
    // A copy, so the fill and digit width set below reach the inserted text without changing the
    // document's own settings.
    kxtext::RunSettings settings = doc.GetAttributes().run;
    if (color) {
        settings.SetFill(std::make_shared<kxtext::SolidTextFill>(
            kxtext::Color{color->red(), color->green(), color->blue(), color->alpha()}));
    }
    settings.SetMonospacedDigits(tabularDigits);
    doc.InsertMultilineText(0, text, settings);
}

void SetLocalizedDocumentText(kxtext::TextDocument& doc, std::string_view key) {
    const std::string localized = GetLocalizedStrings().GetString(key);
    SetDocumentText(doc, icu::UnicodeString::fromUTF8(localized), std::nullopt, false);
}

void StringReplaceAll(std::string& text, std::string_view search, std::string_view replacement) {
    // An empty search string would match at every position and the loop would never end.
    if (search.empty() || text.size() < search.size()) {
        return;
    }
    std::string::size_type at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Goes on behind the inserted text: replacing "a" with "aa" in "aba" gives "aabaa" and
        // stops.
        at += replacement.size();
    }
}

TimelineCues CopySortedTimelineCues(const kx::data::Presentation& presentation) {
    const kx::data::Presentation_Timeline& timeline = presentation.timeline();
    // The two lists are not merged: a single entry in `cues_v2` hides everything in `cues`.
    // Sorting the copy leaves the presentation as it was.
    TimelineCues copy = timeline.cues_v2_size() > 0 ? timeline.cues_v2() : timeline.cues();
    std::sort(copy.begin(), copy.end(),
              [](const kx::data::Presentation_Timeline_Cue& a,
                 const kx::data::Presentation_Timeline_Cue& b) {
                  return a.trigger_time() < b.trigger_time();
              });
    return copy;
}

// With count c, FindTimelineSlideCue has entries for n from 0 to c - 1.
int CountSlideTimelineCues(const TimelineCues& cues) {
    return static_cast<int>(
        std::count_if(cues.begin(), cues.end(), [](const kx::data::Presentation_Timeline_Cue& cue) {
            return cue.trigger_info_case() == kx::data::Presentation_Timeline_Cue::kCueId;
        }));
}

namespace {

// Null tells WalkArrangedGroups to fall back to the stored group order; an empty UUID gets there
// too, since it equals nothing.
const kx::data::Presentation_Arrangement* MatchingArrangement(
    const kx::data::Presentation& presentation, const kx::data::UUID& arrangement) {
    for (const auto& candidate : presentation.arrangements()) {
        if (UUIDStringsEqual(candidate.uuid(), arrangement)) {
            return &candidate;
        }
    }
    return nullptr;
}

const kx::data::Presentation_CueGroup* CueGroupByGroupId(const kx::data::Presentation& presentation,
                                                         const kx::data::UUID& groupId) {
    for (const auto& group : presentation.cue_groups()) {
        if (UUIDStringsEqual(group.group().uuid(), groupId)) {
            return &group;
        }
    }
    return nullptr;
}

// Walks the groups of the cue order until `visit` returns true or a group identifier of the
// arrangement names no cue group (the walk then ends). `visit` gets the group and its index.
template <typename Visit>
void WalkArrangedGroups(const kx::data::Presentation& presentation,
                        const kx::data::UUID& arrangement, Visit visit) {
    if (const auto* arranged = MatchingArrangement(presentation, arrangement)) {
        int index = 0;
        // An arrangement may name one group several times. Each appearance is visited with its own
        // index, which is how callers tell repeats apart.
        for (const auto& groupId : arranged->group_identifiers()) {
            const auto* group = CueGroupByGroupId(presentation, groupId);
            if (group == nullptr || visit(*group, index)) {
                return;
            }
            ++index;
        }
        return;
    }
    int index = 0;
    for (const auto& group : presentation.cue_groups()) {
        if (visit(group, index)) {
            return;
        }
        ++index;
    }
}

}  // namespace

int CountArrangedCues(const kx::data::Presentation& presentation,
                      const kx::data::UUID& arrangement) {
    // Repeated groups can make the order longer than the document; the count stops at INT_MAX.
    int64_t count = 0;
    WalkArrangedGroups(presentation, arrangement,
                       [&](const kx::data::Presentation_CueGroup& group, int) {
                           count += group.cue_identifiers_size();
                           // Ends the walk once the result can grow no further.
                           return count >= std::numeric_limits<int>::max();
                       });
    return static_cast<int>(std::min<int64_t>(count, std::numeric_limits<int>::max()));
}

ArrangedCueLocation LocateArrangedCue(const kx::data::Presentation& presentation, int position,
                                      const kx::data::UUID& arrangement) {
    ArrangedCueLocation location;
    if (position < 0) {
        return location;
    }
    // 64-bit so that a repeated group cannot overflow the running start.
    int64_t start = 0;
    WalkArrangedGroups(presentation, arrangement,
                       [&](const kx::data::Presentation_CueGroup& group, int index) {
                           // `end` is the position just after this group. With groups of 3 and 2
                           // cues, position 4 passes the first group (end 3) and falls in the
                           // second (end 5) at index 4 - 3 = 1. An empty group has `end` equal to
                           // `start` and is never chosen.
                           const int64_t end = start + group.cue_identifiers_size();
                           if (end > position) {
                               location.group = &group;
                               location.index_in_group = static_cast<int>(position - start);
                               location.group_index = index;
                               location.found = true;
                               return true;
                           }
                           start = end;
                           return false;
                       });
    return location;
}

const kx::data::Presentation_CueGroup* FindCueGroupOfCue(const kx::data::Presentation& presentation,
                                                         const kx::data::UUID& cue) {
    for (const auto& group : presentation.cue_groups()) {
        for (const auto& id : group.cue_identifiers()) {
            if (UUIDStringsEqual(id, cue)) {
                return &group;
            }
        }
    }
    return nullptr;
}

int FindEnabledCuePosition(const kx::data::Presentation& presentation,
                           const kx::data::UUID& arrangement, int position) {
    // With positions 2 and 3 disabled and 4 enabled, a start at 2 returns 4. The search does not
    // wrap round: past the last cue LocateArrangedCue finds nothing, which ends the loop. Each
    // step walks the groups from the start again.
    while (true) {
        const ArrangedCueLocation location = LocateArrangedCue(presentation, position, arrangement);
        if (!location.found) {
            return -1;
        }
        const kx::data::UUID& id = location.group->cue_identifiers(location.index_in_group);
        const kx::data::Cue* cue = nullptr;
        for (const auto& candidate : presentation.cues()) {
            if (UUIDStringsEqual(candidate.uuid(), id)) {
                cue = &candidate;
                break;
            }
        }
        if (cue == nullptr) {
            return -1;
        }
        if (cue->isenabled()) {
            return position;
        }
        ++position;
    }
}

const kx::data::Cue* FindTimelineSlideCue(const kx::data::Presentation& presentation,
                                          const TimelineCues& sortedCues, int n) {
    if (n < 0) {
        return nullptr;
    }
    int seen = 0;
    for (const auto& entry : sortedCues) {
        if (entry.trigger_info_case() != kx::data::Presentation_Timeline_Cue::kCueId) {
            continue;
        }
        // `seen` counts only entries that trigger a cue. In the order action, cue A, action, cue
        // B, n = 1 means cue B.
        if (seen++ == n) {
            for (const auto& cue : presentation.cues()) {
                if (UUIDStringsEqual(cue.uuid(), entry.cue_id())) {
                    return &cue;
                }
            }
            // The n-th entry is settled here; when its cue is missing, no later entry takes its
            // place.
            return nullptr;
        }
    }
    return nullptr;
}

const kx::data::PlaylistItem_Presentation* FindPlaylistPresentationItem(
    const kx::data::TriggerTransferRenderState_SlideState& slideState) {
    if (!slideState.has_playlist()) {
        return nullptr;
    }
    const kx::data::PlaylistItem* item =
        EffectivePresentationItem(slideState.playlist(), slideState.current_playlist_index());
    return item != nullptr ? &item->presentation() : nullptr;
}

const kx::data::UUID& ArrangementForSlideState(
    const kx::data::TriggerTransferRenderState_SlideState& slideState) {
    // A playlist item decides even when its own arrangement is unset. The empty UUID then matches
    // no arrangement, so the groups run in stored order and the presentation's selected
    // arrangement is not consulted.
    if (const kx::data::PlaylistItem_Presentation* item =
            FindPlaylistPresentationItem(slideState)) {
        return item->arrangement();
    }
    return slideState.presentation().selected_arrangement();
}

}  // namespace zel
