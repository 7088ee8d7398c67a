/*
 * Sorts data link kinds by the part of a slide element they set. The overload for a record only
 * extracts its oneof case number and hands it to the switch in DataLinkTargetOfKind, so both entry
 * points give the same answer for the same kind.
 */
#include "DataLinkKinds.h"

#include "slide.pb.h"

namespace zel {

namespace {
using Link = kx::data::Slide_Element_DataLink;
}  // namespace

// A link with no kind set has case 0, which no label below matches, so it comes out as kNone.
DataLinkTarget DataLinkTargetOf(const Link& link) noexcept {
    return DataLinkTargetOfKind(static_cast<std::int32_t>(link.PropertyType_case()));
}

DataLinkTarget DataLinkTargetOfKind(std::int32_t kind_number) noexcept {
    // The switch runs over a plain integer, so a new kind in the schema falls into the default and
    // yields kNone until it is given a label here.
    switch (kind_number) {
        case Link::kTicker:
        case Link::kAlternateText:
        case Link::kTimerText:
        case Link::kClockText:
        case Link::kSlideText:
        case Link::kStageMessage:
        case Link::kVideoCountdown:
        case Link::kCcliText:
        case Link::kGroupName:
        case Link::kPresentationNotes:
        case Link::kPlaylistItem:
        case Link::kAutoAdvanceTimeRemaining:
        case Link::kCaptureStatusText:
        case Link::kSlideCount:
        case Link::kAudioCountdown:
        case Link::kPresentation:
        case Link::kSlideLabelText:
        case Link::kRssFeed:
        case Link::kFileFeed:
        case Link::kChordZudChart:
        case Link::kPlaybackMarkerText:
        case Link::kTimecodeText:
        case Link::kMessageText:
            return DataLinkTarget::kText;
        // The chord chart belongs to the fill kinds, unlike kChordZudChart, which sets text.
        case Link::kChordChart:
        case Link::kAlternateFill:
        case Link::kGroupColor:
        case Link::kCaptureStatusColor:
        case Link::kSlideLabelColor:
        case Link::kPlaybackMarkerColor:
        // The timecode status paints a colour; it never yields text.
        case Link::kTimecodeStatus:
            return DataLinkTarget::kFill;
        case Link::kPcoLive:
            return DataLinkTarget::kTextAndFill;
        case Link::kOutputScreen:
        case Link::kSlideImage:
            return DataLinkTarget::kContent;
        case Link::kVisibilityLink:
            return DataLinkTarget::kVisibility;
        default:
            return DataLinkTarget::kNone;
    }
}

}  // namespace zel
