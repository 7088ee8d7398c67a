#pragma once

// The render engines of a link group share one clock: each engine asks every other member for
// its time over UDP on the link port (four timestamps a round, the shortest round of the last few
// trusted) and takes the group's first member as the clock everybody follows. Requests are
// answered only for members of the group, replies are taken only for a request we sent (a random
// nonce), and with a group secret every packet carries an HMAC-SHA256 under it, so that nobody
// outside the group can move our clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace reroz {

class ClockSyncListener {
public:
    using Receiver = std::function<void(uint64_t latencyNs)>;
    using NowNs = std::function<int64_t()>;

    // Rounds go to every member this often; the receiver hears the latency about every 10 ms.
    static constexpr int64_t kRoundIntervalNs = 100'000'000;
    static constexpr int64_t kReportIntervalNs = 10'000'000;
    // A member that answered nothing for this long is measured afresh when it answers again (it
    // may have restarted with another clock).
    static constexpr int64_t kSilenceNs = 1'000'000'000;

    // `now` is the engine clock; `outputLatencyNs` the time our outputs need to show a frame.
    ClockSyncListener(NowNs now, uint64_t outputLatencyNs);
    ~ClockSyncListener();
    ClockSyncListener(const ClockSyncListener&) = delete;
    ClockSyncListener& operator=(const ClockSyncListener&) = delete;

    // 0, or -1 when the port cannot be opened. A running listener is stopped first.
    int32_t Start(uint16_t port, Receiver receiver);
    // Waits for the listener's thread; the receiver is not called after this returns.
    void Stop();
    void SetMembers(const std::vector<ClockSyncPeer>& members, const std::string& secret);

    // The group clock minus ours, in wrapping nanoseconds (0 while unmeasured or when we are the
    // clock everybody follows).
    uint64_t Offset() const { return offset_.load(); }
    // Our output latency plus the longest one-way trip to a member that answers.
    uint64_t Latency() const;
    // Rounds whose reply arrived since the start (tests and benchmarks).
    uint64_t Rounds() const { return rounds_.load(); }

private:
    struct State;
    void Run(int fd, uint16_t port, const Receiver& receiver);

    NowNs now_;
    uint64_t outputLatencyNs_;
    std::atomic<uint64_t> offset_{0};
    std::atomic<uint64_t> rounds_{0};
    std::atomic<bool> stop_{false};
    std::mutex threadMutex_;  // guards thread_ (Start and Stop)
    std::thread thread_;
    std::unique_ptr<State> state_;
};

}  // namespace reroz
