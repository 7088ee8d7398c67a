#pragma once

#include <optional>
#include <utility>

#include "base/runtime/DataWrapper.h"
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

    // Calls `subscriber(current_time, time_remaining)` after every time-only change; the
    // subscription lasts as long as the returned token holds it.
    template <typename Subscriber>
    [[nodiscard]] EventId SubscribeToTimes(Subscriber&& subscriber) {
        return timeChanged_.Add(std::forward<Subscriber>(subscriber));
    }

    // Waits for the whole-value and the time notifications started so far.
    void WaitForPendingNotifications();

private:
    friend bool UpdateMediaStateValue(MediaStateWrapper& property,
                                      std::optional<MediaState>& stored,
                                      std::optional<MediaState>&& newValue);

    Event<float, float> timeChanged_;
};

// What a media-state set changed.
enum class MediaStateChange {
    None,       // nothing
    TimesOnly,  // only `current_time` and `time_remaining`: stored, reported through timeChanged
    Whole,      // anything else: stored, reported through the whole-value event
};

// The media-state compare-and-assign, which raises nothing; MediaStateWrapper::Set calls it under
// its exclusive hold and raises after releasing it.
MediaStateChange AssignMediaStateValue(std::optional<MediaState>& stored,
                                       std::optional<MediaState>&& newValue);

// The same compare-and-assign for a mutator passed to `property.Write`, given the stored value it
// received: answers true for a whole-value change, and for a time-only change queues the time
// notification itself (without waiting, so it is safe under the write's locks) and answers false.
bool UpdateMediaStateValue(MediaStateWrapper& property, std::optional<MediaState>& stored,
                           std::optional<MediaState>&& newValue);

}  // namespace zel_data
