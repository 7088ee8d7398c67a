#pragma once

#include <optional>

#include "core/runtime/DataWrapper.h"
#include "zelCore.pb.h"

namespace zel_data {

using MediaState = kx::data::TriggerTransferRenderState_MediaState;

// The optional media state of one playing layer. Playback moves its two times many times a
// second; a change of nothing but `current_time` and `time_remaining` is stored and reported
// through `timeChanged` alone, so that those updates do not copy the whole state to every
// whole-value subscriber.
class MediaStateWrapper : public DataWrapper<std::optional<MediaState>> {
public:
    // True when the whole-value event was raised (or would have been, were the engine not
    // shutting down); a time-only change answers false. The argument is left moved-from.
    bool Set(std::optional<MediaState>&& newValue);

    // Subscribers receive the media's `current_time` and `time_remaining`.
    Event<float, float> timeChanged;
};

// What a media-state set changed.
enum class MediaStateChange {
    None,       // nothing
    TimesOnly,  // only `current_time` and `time_remaining`: stored, reported through timeChanged
    Whole,      // anything else: stored, reported through the whole-value event
};

// The media-state compare-and-assign, which raises nothing: callers hold `property.mutex` and
// `property.lock` exclusively, pass the property's stored value, and raise after releasing the
// exclusive hold (timeChanged with the stored times for TimesOnly, the whole-value event for
// Whole), having called WaitBeforeRaise on both events before taking the locks.
MediaStateChange AssignMediaStateValue(std::optional<MediaState>& stored,
                                       std::optional<MediaState>&& newValue);

// The same compare-and-assign for callers that follow the older protocol: answers true for a
// whole-value change, and for a time-only change queues `timeChanged` itself (without waiting,
// so it is safe under the caller's locks) and answers false.
bool UpdateMediaStateValue(MediaStateWrapper& property, std::optional<MediaState>& stored,
                           std::optional<MediaState>&& newValue);

}  // namespace zel_data
