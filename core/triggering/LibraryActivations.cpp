/*
 * Clears the library mark of older operations when a newer one is tracked, and holds one resource
 * record whose cue UUID doubles as its validity flag.
 */
#include "core/triggering/LibraryActivations.h"

#include <cstring>

#include "core/triggering/TriggerOperation.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

bool SameUUID(const ZelUUID& a, const ZelUUID& b) {
    return std::memcmp(&a, &b, sizeof(ZelUUID)) == 0;
}

}  // namespace

void LibraryActivations::Track(const std::shared_ptr<TriggerOperation>& operation,
                               const ZelResourceInfo& info, const FindOperation& find) {
    // `operation` itself leaves the list along with the expired ones; a later Track can still
    // reach it through the handle kept in last_.
    std::vector<std::weak_ptr<TriggerOperation>> kept;
    for (const auto& weak : operations_) {
        auto other = weak.lock();
        if (other && other != operation) {
            kept.push_back(weak);
            if (other->options) {
                other->options->set_from_playlist_library(false);
            }
        }
    }
    operations_ = std::move(kept);
    // Runs before last_ is overwritten, because the handle comes from the old record.
    if (const ZelResourceInfo* last = Last()) {
        auto previous = find(last->context.triggerHandle);
        if (previous && previous != operation && previous->options) {
            previous->options->set_from_playlist_library(false);
        }
    }
    last_ = info;
}

const ZelResourceInfo* LibraryActivations::Last() const {
    return SameUUID(last_.context.cueUUID, ZelUUID{}) ? nullptr : &last_;
}

void LibraryActivations::Forget(const ZelUUID& cue) {
    if (Last() != nullptr && SameUUID(last_.context.cueUUID, cue)) {
        // Zeroing the UUID is enough to make Last answer null; the other fields stay.
        last_.context.cueUUID = ZelUUID{};
    }
}

}  // namespace zel::triggering
