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

// The media-state compare-and-assign. Callers hold `property.mutex` and `property.lock`
// exclusively, pass the property's stored value and raise the whole-value event themselves when
// this answers true; a time-only change raises `timeChanged` from here and answers false.
bool UpdateMediaStateValue(MediaStateWrapper& property, std::optional<MediaState>& stored,
                           std::optional<MediaState>&& newValue);

}  // namespace zel_data
