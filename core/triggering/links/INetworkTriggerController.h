#pragma once

#include <cstdint>

namespace kx::data {
class Action;
class NetworkAPI_Action;
class NetworkIdentifier;
class TriggerOptions;
}  // namespace kx::data

namespace zel::triggering {

// The linked-machine side of triggering: what this machine triggers goes to the other machines
// of its link group, and what they trigger is carried out here.
class INetworkTriggerController {
public:
    virtual ~INetworkTriggerController() = default;

    // Offers a trigger to the linked machines. True when it went out as a two-step trigger whose
    // shared trigger time is set later (the operation then waits for that time). Without links
    // nothing is forwarded.
    virtual bool ForwardTrigger(uint64_t /*handle*/, const kx::data::Action& /*action*/,
                                const kx::data::TriggerOptions& /*options*/) {
        return false;
    }
    // Passes a clear of the props (5) or messages (6) layer on to the linked group that
    // triggered what it clears.
    virtual void ForwardClear(int32_t /*layer*/, const kx::data::NetworkIdentifier& /*item*/) {}
    // Linked machines follow a build change of a presentation trigger.
    virtual void ForwardSlideTrigger(const kx::data::TriggerOptions& /*options*/) {}
    // The operation executes at `triggerTime` (engine seconds): what waits for it goes out.
    virtual void ActivatePending(uint64_t /*handle*/, double /*triggerTime*/) {}
    // The engine canceled an operation that had not executed.
    virtual void OperationCanceled(uint64_t /*handle*/) {}
    // Once per operation, when it is about to become Ready.
    virtual void PrerollComplete(uint64_t /*handle*/) {}
    // An action from a linked machine: false when it was taken here, true when other handlers
    // must see it.
    virtual bool LinkMessageReceived(const kx::data::NetworkAPI_Action& /*action*/) { return true; }
    virtual void SetLinkEnabled(bool /*enabled*/) {}
    // A clock-sync report: the measured latency in nanoseconds, the render engine's time in
    // seconds and its clock offset.
    virtual void SetClockSync(uint64_t latencyNs, double engineSeconds, uint64_t clockOffset) = 0;
};

}  // namespace zel::triggering
