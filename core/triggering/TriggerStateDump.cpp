/*
 * Stores the description of the engine's state under a lock and hands out whole copies, so text
 * and time match.
 */
#include "core/triggering/TriggerStateDump.h"

#include <utility>

namespace zel::triggering {

void TriggerStateDump::Publish(std::string text, double at) {
    std::lock_guard lock(mutex_);
    published_.text = std::move(text);
    published_.at = at;
    publishedVersion_ = version_;
}

TriggerStateDump::Copy TriggerStateDump::Latest() const {
    std::lock_guard lock(mutex_);
    return published_;
}

}  // namespace zel::triggering
