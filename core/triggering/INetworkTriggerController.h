#pragma once

#include <cstdint>

namespace kx::data {
class Action;
class NetworkIdentifier;
class TriggerOptions;
}  // namespace kx::data

namespace zel::triggering {

// The linked-machine side of triggering.
class INetworkTriggerController {
public:
    virtual ~INetworkTriggerController() = default;

    // A clock-sync report: the measured latency in nanoseconds, the render engine's time in
    // seconds and its clock offset.
    virtual void SetClockSync(uint64_t latencyNs, double engineSeconds, uint64_t clockOffset) = 0;

    // Offers a trigger to the linked machines. True when it went out as a two-step trigger whose
    // shared trigger time is set later (the operation then waits for that time). Without links
    // nothing is forwarded.
    virtual bool ForwardTrigger(uint64_t /*handle*/, const kx::data::Action& /*action*/,
                                const kx::data::TriggerOptions& /*options*/) {
        return false;
    }
    // Linked machines follow a build change of a presentation trigger.
    virtual void ForwardSlideTrigger(const kx::data::TriggerOptions& /*options*/) {}
    // Once per operation, when it is about to become Ready.
    virtual void PrerollComplete(uint64_t /*handle*/) {}
    // Drops the forwarded trigger still waiting for its shared trigger time.
    virtual void CancelPendingTrigger(uint64_t /*handle*/) {}
    // Passes a clear of a layer on to the linked group that triggered what it clears.
    virtual void ForwardClear(int32_t /*layer*/, const kx::data::NetworkIdentifier& /*group*/) {}
};

}  // namespace zel::triggering
