#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/ClockSyncMachine.h"
#include "core/network/IpcClient.h"

namespace kx::data {
class ZelApiIn;
class ZelApiOut;
class ZelApiNetworkConfiguration;
class ZelLink_GroupDefinition;
}  // namespace kx::data

namespace zel {

using MembersObserver = std::function<void(const std::vector<ClockSync::SyncMachine>&)>;
using ClockSyncSwitch = std::function<void(bool enable, uint16_t port)>;
// Told every group definition that passes (the host's, or the helper's after a join, a removal
// or a newer one spread), serialized: the director keeps the newest for a restarted helper.
using GroupKeeper = std::function<void(const std::string& definition)>;

// Turns the linked group's members into the machines the render engine syncs its clock with, and
// the link configuration into the link controller's switch and the clock-sync switch. The
// observers run outside the lock.
class LinkGroupState {
public:
    void SetObservers(MembersObserver members, ClockSyncSwitch clockSync);
    void SetKeeper(GroupKeeper keeper);
    void OnApiIn(const kx::data::ZelApiIn& envelope);
    void OnApiOut(const kx::data::ZelApiOut& envelope);
    void OnConfiguration(const kx::data::ZelApiNetworkConfiguration& configuration);
    void UpdateMembers(const kx::data::ZelLink_GroupDefinition& group);
    std::vector<ClockSync::SyncMachine> Members() const;

private:
    void Keep(const kx::data::ZelLink_GroupDefinition& group);
    mutable std::mutex mutex_;
    MembersObserver membersObserver_;
    ClockSyncSwitch clockSyncSwitch_;
    GroupKeeper keeper_;
    std::vector<ClockSync::SyncMachine> members_;
};

// The network API and linked machines (director kind 7): envelopes from endpoint 11 go to the
// host as kind 3; answers go back on endpoint 10.
class ZelNetworkAPINetworkHandler final : public ICommandListener {
public:
    static constexpr int kInEndpoint = 11;
    static constexpr int kOutEndpoint = 10;
    static constexpr uint64_t kHostId = 6;
    static constexpr int32_t kHostKind = 3;

    ZelNetworkAPINetworkHandler();
    ~ZelNetworkAPINetworkHandler() override;

    void OnData(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void Send(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) override;
    void SetConfiguration(const ClientDataBuffer& bytes) override;

    void SetLinkObservers(MembersObserver members, ClockSyncSwitch clockSync);
    LinkGroupState& GroupState() { return *groupState_; }

private:
    WebSocketCallbacks callbacks_;  // copied at registration
    std::atomic<bool> registered_{false};
    std::unique_ptr<LinkGroupState> groupState_;
};

}  // namespace zel
