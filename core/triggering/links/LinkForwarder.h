#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kx::data {
class Action;
class NetworkAPI;
class NetworkIdentifier;
class TriggerOptions;
}  // namespace kx::data

namespace zel::event_loop {
class Timer;
}  // namespace zel::event_loop

namespace zel::triggering {

class NetworkTriggerController;

// One trigger this machine forwarded, waiting for its local operation to execute.
struct PendingLinkMessage {
    uint64_t handle = 0;
    std::weak_ptr<event_loop::Timer> timeoutTimer;
    bool prerollCompleteReceived = false;
    std::shared_ptr<kx::data::NetworkAPI> message;
};

// The sending side of a link group: what the operator triggers or clears here goes to the other
// machines, and a two-step trigger this machine started waits here for the members' preroll
// reports, then sends the activation with the shared render time.
class LinkForwarder {
public:
    explicit LinkForwarder(NetworkTriggerController& owner) : owner_(owner) {}

    LinkForwarder(const LinkForwarder&) = delete;
    LinkForwarder& operator=(const LinkForwarder&) = delete;

    // True when the operation must wait for the group's reports (a two-step trigger went out).
    bool ForwardTrigger(uint64_t handle, const kx::data::Action& action,
                        const kx::data::TriggerOptions& options);
    void ForwardClear(int32_t layer, const kx::data::NetworkIdentifier& item);
    void ForwardSlideTrigger(const kx::data::TriggerOptions& options);
    // Loop: the operation executes; its activation goes to the group.
    void ActivatePending(uint64_t handle, double triggerTime);
    // Loop: the operation prerolled; the group gets one time-out from now to report.
    void ArmTimeouts(uint64_t handle);
    // The operation was canceled: its entries go, with their time-outs.
    void DropPending(uint64_t handle);
    // A member's preroll report for a trigger this machine forwarded.
    void ReceivePrerollComplete(uint64_t linkId, bool failed, uint64_t latency);
    // Forgets every entry; answers the time-outs still armed, to be removed.
    std::vector<std::shared_ptr<event_loop::Timer>> Clear();
    size_t PendingCount() const;

private:
    // Under pendingMutex_: the one-second wait for the group's reports on `entry`.
    void ArmTimeoutLocked(PendingLinkMessage& entry, uint64_t handle);
    bool BuildLinkMessages(kx::data::NetworkAPI& immediate, kx::data::NetworkAPI& activation,
                           uint64_t linkId, const kx::data::Action& action,
                           const kx::data::TriggerOptions& options);

    NetworkTriggerController& owner_;
    std::atomic<uint64_t> nextLinkId_{1};
    // Guards pending_. Taken before the clock values' lock and the loop's timer table; never
    // held while the engine, the sink or the host is called, nor with the receiver's lock.
    mutable std::mutex pendingMutex_;
    std::unordered_map<uint64_t, PendingLinkMessage> pending_;
};

}  // namespace zel::triggering
