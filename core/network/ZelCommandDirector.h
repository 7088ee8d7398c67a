#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/IpcClient.h"
#include "core/network/ZelNetworkAPINetworkHandler.h"
#include "base/runtime/Event.h"

namespace zel {

class IIPCHub;

// The hub's client 0. Connected only while the network helper runs (its start callback calls
// CreateHandlers, its exit callback Disconnect); keeps across restarts what the helper must get
// again: the host's callbacks, the message data, the configuration and the link observers.
class ZelCommandDirector {
public:
    enum Kind : int {
        kRemote = 1,
        kMessages = 5,
        kNetworkApi = 7,
        kHelperConfig = 9,
        kAirplay = 11
    };
    static constexpr int32_t kDisconnectKind = 2147483647;

    // Switches the network helper on or off; when empty the registry's IIPCHub is asked.
    using HelperSwitch = std::function<void(bool)>;
    explicit ZelCommandDirector(HelperSwitch helperSwitch = {});
    ~ZelCommandDirector();

    void CreateHandlers();
    void Disconnect();
    bool Connected() const;

    void Send(int kind, uint64_t clientId, const ClientDataBuffer& bytes);
    void SetNetworkMessageData(const ClientDataBuffer& bytes);
    void SetConfigurationData(const ClientDataBuffer& bytes);
    void SetWebSocketCallbacks(void* userData, ZelWSOpenedCallback open, ZelWSClosedCallback close,
                               ZelWSMessageCallback message);
    void SetLinkObservers(MembersObserver members, ClockSyncSwitch clockSync);
    bool OnEndpointStatus(int endpoint);
    void PushConfiguration();
    void PushMessages();
    // Hands a (re)started helper the newest group definition seen, so it links again by itself.
    void PushGroup();
    // The stage password the host gave through its service record. The helper checks stage
    // displays against the configuration's `stage_password`, so a configuration without one goes
    // to the helper with this one: the host gives the password once, in either place.
    void SetServiceStagePassword(const std::string& password);

    std::vector<char> ConfigurationData() const;

private:
    void OnInputsChanged();
    std::shared_ptr<ICommandListener> Handler(int kind) const;

    HelperSwitch helperSwitch_;
    mutable std::recursive_mutex lock_;
    std::map<int, std::shared_ptr<ICommandListener>> handlers_;
    std::vector<char> messageData_;
    std::vector<char> configurationData_;
    std::string groupDefinition_;  // serialized; empty before any passed
    bool hasConfiguration_ = false;
    std::string serviceStagePassword_;  // a secret: never logged
    SharedWebSocketCallbacks callbacks_;
    HubConnection connection_;
    MembersObserver membersObserver_;
    ClockSyncSwitch clockSyncSwitch_;
    std::vector<zel_data::EventId> subscriptions_;
};

}  // namespace zel
