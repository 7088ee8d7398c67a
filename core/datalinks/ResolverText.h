#pragma once

#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <string_view>

#include "color.pb.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace kxtext {
class TextDocument;
}

// Text and running-order functions the data-link resolvers share. None keeps state or takes a
// lock: callers hold whatever guards the data they pass. UUIDs compare by value; an empty or
// malformed UUID equals nothing, not even another empty one.
namespace zel {

// Replaces the whole text of `doc` with `text` in the document's default character settings:
// "\r\n", "\r" and "\n" start paragraphs, tabs become tab runs. `color`, when given, becomes the
// text's solid fill. `tabularDigits` gives every digit the same width (running times).
void SetDocumentText(kxtext::TextDocument& doc, const icu::UnicodeString& text,
                     const std::optional<kx::data::Color>& color, bool tabularDigits);

// SetDocumentText with the localized text of `key` (the key itself when there is none), no
// colour and proportional digits.
void SetLocalizedDocumentText(kxtext::TextDocument& doc, std::string_view key);

// Replaces every occurrence of `search` in `text`, left to right; a replacement is never searched
// again, so matches do not overlap and a replacement holding the search string cannot loop. An
// empty `search` changes nothing.
void StringReplaceAll(std::string& text, std::string_view search, std::string_view replacement);

using TimelineCues = google::protobuf::RepeatedPtrField<kx::data::Presentation_Timeline_Cue>;

// Copies of the timeline cues in force (`cues_v2` when it has any, else `cues`) ordered by
// trigger time; cues with equal times keep no particular order.
TimelineCues CopySortedTimelineCues(const kx::data::Presentation& presentation);

// The cues whose trigger is a cue (not an action).
int CountSlideTimelineCues(const TimelineCues& cues);

// The length of the cue order: under the arrangement named by `arrangement` its groups in order,
// stopping at the first group identifier that names no cue group; with no such arrangement every
// cue group in stored order. Cue identifiers that name no cue still count.
int CountArrangedCues(const kx::data::Presentation& presentation,
                      const kx::data::UUID& arrangement);

struct ArrangedCueLocation {
    const kx::data::Presentation_CueGroup* group = nullptr;  // points into the presentation
    int index_in_group = 0;
    int group_index = 0;  // in `group_identifiers` under an arrangement, else in `cue_groups`
    bool found = false;
};

// Where `position` (0-based, in the cue order above) falls; not found for a negative position,
// one past the end, or one beyond a group identifier that names no cue group.
ArrangedCueLocation LocateArrangedCue(const kx::data::Presentation& presentation, int position,
                                      const kx::data::UUID& arrangement);

// The first cue group (in stored order) that lists `cue`; null when none does.
const kx::data::Presentation_CueGroup* FindCueGroupOfCue(const kx::data::Presentation& presentation,
                                                         const kx::data::UUID& cue);

// `position` or the first later position whose cue is enabled; -1 when a position is not found or
// names no cue of the presentation.
int FindEnabledCuePosition(const kx::data::Presentation& presentation,
                           const kx::data::UUID& arrangement, int position);

// The cue of the n-th (0-based) timeline entry whose trigger is a cue; null when out of range or
// when no cue of the presentation has that identifier.
const kx::data::Cue* FindTimelineSlideCue(const kx::data::Presentation& presentation,
                                          const TimelineCues& sortedCues, int n);

// The presentation item the current playlist item stands for, following planning-centre and
// placeholder items to what they link; null when there is none.
const kx::data::PlaylistItem_Presentation* FindPlaylistPresentationItem(
    const kx::data::TriggerTransferRenderState_SlideState& slideState);

// The arrangement of the playlist's presentation item when there is one, else the presentation's
// selected arrangement; the default (empty) UUID when neither is set.
const kx::data::UUID& ArrangementForSlideState(
    const kx::data::TriggerTransferRenderState_SlideState& slideState);

}  // namespace zel
