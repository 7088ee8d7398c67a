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

bool UpdateMediaStateValue(MediaStateWrapper& property, std::optional<MediaState>& stored,
                           std::optional<MediaState>&& newValue) {
    if (!stored.has_value() || !newValue.has_value()) {
        if (stored.has_value() == newValue.has_value()) {
            return false;
        }
        stored = std::move(newValue);
        newValue.reset();
        return true;
    }
    if (TimesDiffer(*stored, *newValue)) {
        stored->set_current_time(newValue->current_time());
        stored->set_time_remaining(newValue->time_remaining());
        if (MessagesEqual(*stored, *newValue)) {
            property.timeChanged.Raise(newValue->current_time(), newValue->time_remaining());
            return false;
        }
    } else if (MessagesEqual(*stored, *newValue)) {
        return false;
    }
    stored = std::move(newValue);
    newValue.reset();
    return true;
}

bool MediaStateWrapper::Set(std::optional<MediaState>&& newValue) {
    return Mutate([&](std::optional<MediaState>& stored) {
        return UpdateMediaStateValue(*this, stored, std::move(newValue));
    });
}

}  // namespace zel_data
