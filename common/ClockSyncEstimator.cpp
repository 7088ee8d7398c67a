#include "common/ClockSyncEstimator.h"

namespace zel {

bool ClockSyncEstimator::AddRound(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4) {
    if (t4 < t1 || t3 < t2) {
        return false;
    }
    const uint64_t total = t4 - t1;
    const uint64_t peerTime = t3 - t2;
    if (peerTime > total || total - peerTime > kMaxRoundTripNs) {
        return false;
    }
    ClockEstimate sample;
    sample.roundTripNs = total - peerTime;
    sample.latencyNs = sample.roundTripNs / 2;
    // Each difference is bounded by the clocks' distance plus one second, so the signed halves
    // cannot overflow for clocks of one era; the wrap-around subtraction keeps the sign.
    const auto there = static_cast<int64_t>(t2 - t1);
    const auto back = static_cast<int64_t>(t3 - t4);
    sample.offsetNs = there / 2 + back / 2 + (there % 2 + back % 2) / 2;
    samples_.push_back(sample);
    if (samples_.size() > kSamples) {
        samples_.pop_front();
    }
    return true;
}

std::optional<ClockEstimate> ClockSyncEstimator::Estimate() const {
    if (samples_.empty()) {
        return std::nullopt;
    }
    const ClockEstimate* best = &samples_.front();
    for (const auto& sample : samples_) {
        if (sample.roundTripNs < best->roundTripNs) {
            best = &sample;
        }
    }
    return *best;
}

}  // namespace zel
