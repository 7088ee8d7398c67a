#pragma once

#include <cstdint>
#include <memory>

#include "core/triggering/TriggerOperation.h"

namespace zel {
class TriggerEngine;
}  // namespace zel

namespace zel::triggering {

// Cancels operations in whatever state they are, and takes their pending and active resources
// off the layer slots. Loop only.
class TriggerCancellation {
public:
    explicit TriggerCancellation(TriggerEngine& engine) : engine_(engine) {}

    TriggerCancellation(const TriggerCancellation&) = delete;
    TriggerCancellation& operator=(const TriggerCancellation&) = delete;

    // Cancels the live operation with that handle, and an activation still waiting for it.
    void CancelOperation(uint64_t handle);
    void CancelOperationInState(const std::shared_ptr<TriggerOperation>& operation);
    // Cancels the step's (the operation's) resources still pending on their slots.
    void ClearPendingResources(TriggerStep& step);
    void ClearPendingResources(const std::shared_ptr<TriggerOperation>& operation);

private:
    void CancelBeforeActive(const std::shared_ptr<TriggerOperation>& operation, int32_t expected,
                            const char* what, bool clearPending);
    void CancelActiveOperation(const std::shared_ptr<TriggerOperation>& operation);
    void ClearActiveResources(const std::shared_ptr<TriggerOperation>& operation);

    TriggerEngine& engine_;
};

}  // namespace zel::triggering
