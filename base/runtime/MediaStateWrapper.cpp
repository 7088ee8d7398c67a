/*
 * Stores a new media state and sorts the change into none, times only or whole, which decides the
 * event to raise. Set does this under its own locks and raises afterwards, while
 * UpdateMediaStateValue serves a caller that is already inside a write.
 */
#include "base/runtime/MediaStateWrapper.h"

#include <utility>

namespace zel_data {

namespace {

// A NaN on either side counts as a difference, as `!=` already says.
bool TimesDiffer(const MediaState& stored, const MediaState& incoming) {
    return stored.current_time() != incoming.current_time() ||
           stored.time_remaining() != incoming.time_remaining();
}

}  // namespace

MediaStateChange AssignMediaStateValue(std::optional<MediaState>& stored,
                                       std::optional<MediaState>&& newValue) {
    // Two empty states are no change; going from empty to filled or back is a whole change.
    if (!stored.has_value() || !newValue.has_value()) {
        if (stored.has_value() == newValue.has_value()) {
            return MediaStateChange::None;
        }
        stored = std::move(newValue);
        newValue.reset();
        return MediaStateChange::Whole;
    }
    if (TimesDiffer(*stored, *newValue)) {
        // Copying the times first lets the full comparison test the other fields. Stored times
        // 10/50 and incoming 11/49 give TimesOnly if the rest matches; otherwise the whole state
        // is replaced below. A NaN time makes MessagesEqual fail, so it ends as Whole.
        stored->set_current_time(newValue->current_time());
        stored->set_time_remaining(newValue->time_remaining());
        if (MessagesEqual(*stored, *newValue)) {
            return MediaStateChange::TimesOnly;
        }
    } else if (MessagesEqual(*stored, *newValue)) {
        return MediaStateChange::None;
    }
    stored = std::move(newValue);
    // A moved-from optional still holds a value, so it is emptied explicitly.
    newValue.reset();
    return MediaStateChange::Whole;
}

bool UpdateMediaStateValue(MediaStateWrapper& property, std::optional<MediaState>& stored,
                           std::optional<MediaState>&& newValue) {
    const MediaStateChange change = AssignMediaStateValue(stored, std::move(newValue));
    if (change == MediaStateChange::TimesOnly) {
        // `stored` already has the new times here.
        property.timeChanged_.RaiseQueued(stored->current_time(), stored->time_remaining());
    }
    return change == MediaStateChange::Whole;
}

bool MediaStateWrapper::Set(std::optional<MediaState>&& newValue) {
    // Both waits come before the locks; a time subscriber that reads the value takes the lock
    // shared, so nothing may wait on it while the lock is held exclusively.
    event_.WaitBeforeRaise();
    timeChanged_.WaitBeforeRaise();
    detail::ExclusiveHold hold(mutex_, lock_);
    const MediaStateChange change = AssignMediaStateValue(value_, std::move(newValue));
    // Subscribers read under the shared lock, so exclusive access ends before anything is raised.
    hold.ReleaseExclusive();
    if (change != MediaStateChange::None) {
        std::shared_lock reading(lock_);
        if (change == MediaStateChange::TimesOnly) {
            timeChanged_.RaiseQueued(value_->current_time(), value_->time_remaining());
        } else {
            event_.RaiseQueued(value_);
        }
    }
    return change == MediaStateChange::Whole;
}

void MediaStateWrapper::WaitForPendingNotifications() {
    DataWrapper::WaitForPendingNotifications();
    timeChanged_.WaitForPendingRaise();
}

}  // namespace zel_data
