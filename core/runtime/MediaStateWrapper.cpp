/*
 * Stores a new media state and tells a change of nothing but the two times from a larger one, so
 * that frequent time updates raise timeChanged alone. AssignMediaStateValue compares and stores;
 * Set surrounds it with the waits, locks and raises, while UpdateMediaStateValue serves callers
 * that already hold the locks.
 */
#include "core/runtime/MediaStateWrapper.h"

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
    if (!stored.has_value() || !newValue.has_value()) {
        // Both empty means no change; a state that appears or disappears is a whole change.
        if (stored.has_value() == newValue.has_value()) {
            return MediaStateChange::None;
        }
        stored = std::move(newValue);
        // Moving out of an optional leaves it engaged, so it is emptied explicitly.
        newValue.reset();
        return MediaStateChange::Whole;
    }
    if (TimesDiffer(*stored, *newValue)) {
        // With the times copied over, the full comparison shows whether anything else differs: a
        // stored time of 1.0 against 1.5 in otherwise equal states ends as TimesOnly.
        stored->set_current_time(newValue->current_time());
        stored->set_time_remaining(newValue->time_remaining());
        if (MessagesEqual(*stored, *newValue)) {
            return MediaStateChange::TimesOnly;
        }
    } else if (MessagesEqual(*stored, *newValue)) {
        return MediaStateChange::None;
    }
    stored = std::move(newValue);
    newValue.reset();
    return MediaStateChange::Whole;
}

bool UpdateMediaStateValue(MediaStateWrapper& property, std::optional<MediaState>& stored,
                           std::optional<MediaState>&& newValue) {
    const MediaStateChange change = AssignMediaStateValue(stored, std::move(newValue));
    if (change == MediaStateChange::TimesOnly) {
        property.timeChanged.RaiseQueued(stored->current_time(), stored->time_remaining());
    }
    // A whole change is not raised here; the caller does that on true.
    return change == MediaStateChange::Whole;
}

bool MediaStateWrapper::Set(std::optional<MediaState>&& newValue) {
    // Both waits come before the locks; a time subscriber that reads the value takes `lock`
    // shared, so nothing may wait on it while `lock` is held exclusively.
    event.WaitBeforeRaise();
    timeChanged.WaitBeforeRaise();
    detail::ExclusiveHold hold(mutex, lock);
    const MediaStateChange change = AssignMediaStateValue(value, std::move(newValue));
    hold.ReleaseExclusive();
    if (change != MediaStateChange::None) {
        std::shared_lock reading(lock);
        // TimesOnly requires a state on both sides, so value can be dereferenced.
        if (change == MediaStateChange::TimesOnly) {
            timeChanged.RaiseQueued(value->current_time(), value->time_remaining());
        } else {
            event.RaiseQueued(value);
        }
    }
    return change == MediaStateChange::Whole;
}

}  // namespace zel_data
