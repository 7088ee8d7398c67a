#pragma once

#include <atomic>
#include <cstdint>

#include "core/triggering/INetworkTriggerController.h"

namespace zel::triggering {

// Triggers shared with linked machines. This build keeps the clock-sync state; forwarding and
// receiving triggers come with the links.
class NetworkTriggerController final : public INetworkTriggerController {
public:
    void SetClockSync(uint64_t latencyNs, double engineSeconds, uint64_t clockOffset) override;

    uint64_t LatencyNs() const { return latencyNs_.load(); }
    uint64_t EngineTimeNs() const { return engineTimeNs_.load(); }
    uint64_t ClockOffset() const { return clockOffset_.load(); }

private:
    std::atomic<uint64_t> latencyNs_{0};
    std::atomic<uint64_t> engineTimeNs_{0};
    std::atomic<uint64_t> clockOffset_{0};
};

}  // namespace zel::triggering
