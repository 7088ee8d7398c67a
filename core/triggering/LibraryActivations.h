#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zelcore/zelcore.h"

namespace zel {
struct TriggerOperation;
}

namespace zel::triggering {

// The playlist-library bookkeeping of the trigger engine: which operations were built from the
// playlist library (their options say from_playlist_library) and the record of the last
// resource such an operation put on a layer's default entry, which the host's client channels
// report as the engine's resource. Only the newest library operation keeps its mark. Loop only.
class LibraryActivations {
public:
    using FindOperation = std::function<std::shared_ptr<TriggerOperation>(uint64_t handle)>;

    // A completion target built from the playlist library.
    void Add(std::weak_ptr<TriggerOperation> operation) {
        operations_.push_back(std::move(operation));
    }
    // `operation` put a resource described by `info` on a default entry: every other library
    // operation, and the one of the previous library resource (found with `find`), loses its mark.
    void Track(const std::shared_ptr<TriggerOperation>& operation, const ZelResourceInfo& info,
               const FindOperation& find);
    // The last library resource; null once its cue's resource left (Forget).
    const ZelResourceInfo* Last() const;
    // A resource of that cue left a default entry.
    void Forget(const ZelUUID& cue);

private:
    std::vector<std::weak_ptr<TriggerOperation>> operations_;
    ZelResourceInfo last_{};
};

}  // namespace zel::triggering
