#pragma once

#include <cstdint>

namespace zel::triggering {

// The linked-machine side of triggering.
class INetworkTriggerController {
public:
    virtual ~INetworkTriggerController() = default;

    // A clock-sync report: the measured latency in nanoseconds, the render engine's time in
    // seconds and its clock offset.
    virtual void SetClockSync(uint64_t latencyNs, double engineSeconds, uint64_t clockOffset) = 0;
};

}  // namespace zel::triggering
