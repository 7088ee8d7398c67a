#pragma once

// The offset of a linked machine's clock from ours and the one-way latency to it, from rounds of
// four timestamps (the link helpers' heartbeats, the render engines' clock exchange): our send
// (t1), its receipt (t2), its reply (t3) and our receipt (t4). Of the last rounds, the one with the
// shortest round trip is trusted, as it was delayed least by queues on either side.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace zel {

struct ClockEstimate {
    int64_t offsetNs = 0;    // the peer's clock minus ours
    uint64_t latencyNs = 0;  // half the round trip, less the peer's own time
    uint64_t roundTripNs = 0;
};

class ClockSyncEstimator {
public:
    static constexpr size_t kSamples = 8;
    // Rounds longer than this say nothing useful about either value.
    static constexpr uint64_t kMaxRoundTripNs = 1'000'000'000;

    // False when the round is impossible (t4 before t1, a reply that took longer than the
    // round, a round above the limit): it is not kept.
    bool AddRound(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);
    std::optional<ClockEstimate> Estimate() const;
    void Reset() { samples_.clear(); }

private:
    std::deque<ClockEstimate> samples_;
};

}  // namespace zel
