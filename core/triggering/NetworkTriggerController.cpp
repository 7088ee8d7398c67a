#include "core/triggering/NetworkTriggerController.h"

#include <cmath>
#include <limits>

namespace zel::triggering {

void NetworkTriggerController::SetClockSync(uint64_t latencyNs, double engineSeconds,
                                            uint64_t clockOffset) {
    // The engine's time comes from outside the process's control; a value that does not fit in
    // nanoseconds is clamped instead of being converted with undefined behaviour.
    double ns = engineSeconds * 1e9;
    uint64_t engineNs = 0;
    if (std::isfinite(ns) && ns > 0) {
        engineNs = ns >= static_cast<double>(std::numeric_limits<uint64_t>::max())
                       ? std::numeric_limits<uint64_t>::max()
                       : static_cast<uint64_t>(ns);
    }
    latencyNs_.store(latencyNs);
    engineTimeNs_.store(engineNs);
    clockOffset_.store(clockOffset);
}

}  // namespace zel::triggering
