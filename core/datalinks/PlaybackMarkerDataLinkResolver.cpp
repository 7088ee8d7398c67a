/*
 * Fills text and colours from the markers of playing media. Subscriptions to three media layers
 * feed one marker record each, with state changes and playback positions arriving separately.
 * Drawing looks a marker up through FindMarker and takes its name, colour or the time left until
 * it. One mutex covers the records on both sides, and a marker found may only be used while it is
 * held.
 */
#include "core/datalinks/PlaybackMarkerDataLinkResolver.h"

#include <cmath>

#include "core/datalinks/ResolverText.h"
#include "base/localization/LocalizedStringsImpl.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "shared/core/ZelProto/TimerText.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using Identifier = kx::data::Slide_Element_DataLink_PlaybackMarkerIdentifier;
using MediaState = kx::data::TriggerTransferRenderState_MediaState;

// Rounds to the nearest millisecond, so 1.5006 seconds become 1501. The test is written in the
// negative so that NaN also fails it and yields 0; casting NaN or a value beyond the 64-bit range
// would be undefined.
std::int64_t RoundedMilliseconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(std::fabs(ms) < 9.2e18)) {
        return 0;  // boundary markers of an endless loop lie far beyond any clock
    }
    return static_cast<std::int64_t>(ms);
}

}  // namespace

PlaybackMarkerDataLinkResolver::PlaybackMarkerDataLinkResolver() {
    auto& store = zel_data::GetRenderStateStore();
    // The order here fixes which record each layer writes to. FindMarker indexes the same records
    // with the link's destination number, so the two must agree.
    zel_data::MediaStateWrapper* layers[] = {&store.PresentationMediaState(),
                                             &store.AnnouncementMediaState(), &store.AudioMediaState()};
    for (std::size_t i = 0; i < 3; ++i) {
        MarkerDestination* destination = &destinations_[i];
        // Each layer uses two slots, 2i for its state and 2i + 1 for its times, six in all. The
        // callbacks hold this and a pointer into destinations_, so the resolver must stay at its
        // address while subscribed.
        subscriptions_[2 * i] =
            layers[i]->Subscribe([this, destination](const std::optional<MediaState>& state) {
                std::lock_guard lock(mutex_);
                ApplyMediaState(*destination, state);
            });
        subscriptions_[2 * i + 1] =
            layers[i]->SubscribeToTimes([this, destination](float current, float) {
                std::lock_guard lock(mutex_);
                UpdateMarkerPosition(*destination, current);
            });
    }
}

PlaybackMarkerDataLinkResolver::~PlaybackMarkerDataLinkResolver() {
    // Comes before any member is destroyed, because the callbacks use mutex_ and destinations_.
    for (auto& subscription : subscriptions_) {
        subscription.Remove();
    }
}

// Call with mutex_ held, and keep it for as long as the result is used: the marker pointer leads
// into the shared records. It is null for a destination or type out of range and for a name that
// is not found.
MarkerLookup PlaybackMarkerDataLinkResolver::FindMarker(const Identifier& identifier) {
    MarkerLookup lookup;
    const int destination = identifier.destination();
    const int type = identifier.type();
    if (destination < 0 || destination > 2 || type < 0 || type > 4) {
        return lookup;
    }
    const MarkerDestination& d = destinations_[static_cast<std::size_t>(destination)];
    // The four positional markers are members of the record, so their pointers are set even when
    // the media has no markers. This flag lets a caller tell the difference.
    lookup.no_markers = d.markers.empty();
    lookup.position = d.position;
    switch (type) {
        case Identifier::PLAYBACK_MARKER_IDENTIFIER_FIRST:
            lookup.marker = &d.first;
            break;
        case Identifier::PLAYBACK_MARKER_IDENTIFIER_PREVIOUS:
            lookup.marker = &d.previous;
            break;
        case Identifier::PLAYBACK_MARKER_IDENTIFIER_NEXT:
            lookup.marker = &d.next;
            break;
        case Identifier::PLAYBACK_MARKER_IDENTIFIER_LAST:
            lookup.marker = &d.last;
            break;
        default:
            lookup.marker = FindMarkerByName(d.markers, identifier.name());
            if (lookup.marker != nullptr) {
                // A marker found by name is measured against PositionInPass, the four positional
                // ones against the stored position.
                lookup.position = PositionInPass(d);
            }
            break;
    }
    return lookup;
}

bool PlaybackMarkerDataLinkResolver::ResolveText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (link.PropertyType_case() != Link::kPlaybackMarkerText || !doc) {
        return false;
    }
    const auto& member = link.playback_marker_text();
    std::string text;
    std::optional<kx::data::Color> color;
    bool tabular = false;
    {
        // Held only while text and colour are copied out; the document is changed after the lock
        // is gone.
        std::lock_guard lock(mutex_);
        const MarkerLookup lookup = FindMarker(member.identifier());
        if (lookup.marker != nullptr) {
            if (member.should_use_marker_color() && lookup.marker->has_color()) {
                color = lookup.marker->color();
            }
            if (member.has_time()) {
                // Marker time less position: a marker at 90 seconds with playback at 75.5 gives
                // 14500 ms. Once playback has passed the marker the value is negative.
                text = FormatDuration(member.time().format(),
                                      RoundedMilliseconds(lookup.marker->time() - lookup.position));
                tabular = true;
            } else if (member.has_name()) {
                text = lookup.marker->name();
            }
        }
    }
    // Reached without a marker too: the text is then empty and the link still counts as resolved,
    // so old text does not stay on screen.
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), color, tabular);
    return true;
}

void PlaybackMarkerDataLinkResolver::PlaceholderText(const Link& link,
                                                     std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return;
    }
    const auto& member = link.playback_marker_text();
    // The sample value is in milliseconds and stands for 12:34:56.780, which gives the hour,
    // minute, second and fraction fields distinct digits.
    const std::string text =
        member.has_time() ? FormatDuration(member.time().format(), 45296780)
                          : GetLocalizedStrings().GetString("TEXT_LINK_PLAYBACK_MARKER_NAME_title");
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
}

bool PlaybackMarkerDataLinkResolver::ResolveFill(const Link& link, kx::data::Graphics_Fill& fill) {
    if (link.PropertyType_case() != Link::kPlaybackMarkerColor) {
        return false;
    }
    std::lock_guard lock(mutex_);
    const MarkerLookup lookup = FindMarker(link.playback_marker_color());
    // Needs a real marker with a colour of its own; no_markers rules out positional ones from
    // media without any.
    if (lookup.marker != nullptr && lookup.marker->has_color() && !lookup.no_markers) {
        *fill.mutable_color() = lookup.marker->color();
    } else {
        // With no colour to show, the fill is switched off and true is still returned, so the link
        // counts as resolved with nothing drawn.
        fill.set_enable(false);
    }
    return true;
}

void PlaybackMarkerDataLinkResolver::PlaceholderFill(const Link& link, kx::data::Graphics_Fill& fill) {
    // A link of another kind leaves the fill as it was; a marker colour link gets opaque black.
    if (link.PropertyType_case() != Link::kPlaybackMarkerColor) {
        return;
    }
    auto* color = fill.mutable_color();
    color->set_red(0);
    color->set_green(0);
    color->set_blue(0);
    color->set_alpha(1);
}

}  // namespace zel
