#pragma once

#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "action.pb.h"


namespace kx::data {
class Media;
class Media_TransportProperties;
class TriggerTransferRenderState_MediaState;
}  // namespace kx::data

namespace zel {

using PlaybackMarker = kx::data::Action_MediaType_PlaybackMarker;

// The transport of a video or audio media; null for other media and for a media without one.
const kx::data::Media_TransportProperties* FindMediaTransport(const kx::data::Media& media);

// The markers of the media playing on one destination and the four markers chosen for the
// current position. Times are seconds.
struct MarkerDestination {
    // Markers between the in and out points, in the media's order, relative to the in point.
    std::vector<PlaybackMarker> markers;
    double position = 0;
    double clip_length = 0;
    double total_length = 0;
    int playback_behavior = 0;
    PlaybackMarker first, previous, next, last;
};

// Stands in for a first, previous, next or last marker that does not exist: no name, grey.
PlaybackMarker MakeBoundaryMarker(double time);

// Rebuilds the destination from a media state: emptied when there is no media, left alone for a
// media without transport (an image), else the markers and lengths are taken and the position
// updated to the state's current time.
void ApplyMediaState(MarkerDestination& destination,
                     const std::optional<kx::data::TriggerTransferRenderState_MediaState>& state);

// Moves the destination to `currentTime` and chooses its first, previous, next and last markers.
// A clip without a positive length never loops: it is treated like one that plays once.
void UpdateMarkerPosition(MarkerDestination& destination, double currentTime);

// The position within the current pass of a looping clip (the scale of the marker list).
double PositionInPass(const MarkerDestination& destination);

// Whole-text match of `text` against `pattern`, where "*" stands for any run of characters and
// "?" for one; every other character stands for itself. Runs in time bounded by the product of
// the two lengths, whatever the pattern.
bool MatchWildcard(const icu::UnicodeString& text, const icu::UnicodeString& pattern);

// The marker a name link asks for: a name equal to `name`, else equal ignoring case, else the
// first whose name matches `name` with its wildcards, else the same ignoring case. Null when none.
const PlaybackMarker* FindMarkerByName(const std::vector<PlaybackMarker>& markers,
                                       const std::string& name);

}  // namespace zel
