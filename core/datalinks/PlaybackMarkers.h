#pragma once

#include <cstdint>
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

// How long a marker name may take to match, in the regular expression engine's steps (each of
// the order of a millisecond), and the backtracking memory it may use: enough for any name a
// person writes, and a pattern that runs away gives up without a match.
inline constexpr int32_t kMarkerNameMatchSteps = 20;
inline constexpr int32_t kMarkerNameMatchStackBytes = 1 << 20;

// `name` as a regular expression that matches it literally, but for its wildcards: "*" stands
// for any run of characters and "?" for one.
icu::UnicodeString EscapeRegexSpecialCharacters(const icu::UnicodeString& name);

// Whole-text match of `text` against the regular expression `pattern`, ignoring case when asked.
// A pattern that does not compile, or that runs past the step or memory limits above, does not
// match.
bool MatchNameCaseInsensitive(const icu::UnicodeString& text, const icu::UnicodeString& pattern,
                              bool ignoreCase);

// The marker a name link asks for: a name equal to `name`, else equal ignoring case, else the
// first whose name matches `name` with its wildcards, else the same ignoring case, else the first
// whose name matches `name` taken as a regular expression, else the same ignoring case. Null when
// none.
const PlaybackMarker* FindMarkerByName(const std::vector<PlaybackMarker>& markers,
                                       const std::string& name);

}  // namespace zel
