#include "core/network/ZelNetworkAPINetworkHandler.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <google/protobuf/arena.h>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/UpdateStreams.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "zelApi.pb.h"

namespace zel {

void LinkGroupState::SetObservers(MembersObserver members, ClockSyncSwitch clockSync) {
    std::lock_guard lock(mutex_);
    membersObserver_ = std::move(members);
    clockSyncSwitch_ = std::move(clockSync);
}

void LinkGroupState::SetKeeper(GroupKeeper keeper) {
    std::lock_guard lock(mutex_);
    keeper_ = std::move(keeper);
}

void LinkGroupState::OnApiIn(const kx::data::ZelApiIn& envelope) {
    if (!envelope.has_handler_in()) {
        return;
    }
    const auto& in = envelope.handler_in();
    // A join's result is not read: the helper follows it with the group's update.
    if (in.has_group_update()) {
        UpdateMembers(in.group_update());
    }
}

void LinkGroupState::OnApiOut(const kx::data::ZelApiOut& envelope) {
    if (!envelope.has_handler_out()) {
        return;
    }
    const auto& out = envelope.handler_out();
    if (out.has_configuration()) {
        OnConfiguration(out.configuration());
    } else if (out.has_group_definition()) {
        UpdateMembers(out.group_definition());
    }
}

void LinkGroupState::Keep(const kx::data::ZelLink_GroupDefinition& group) {
    GroupKeeper keeper;
    {
        std::lock_guard lock(mutex_);
        keeper = keeper_;
    }
    if (keeper) {
        keeper(group.SerializeAsString());
    }
}

void LinkGroupState::UpdateMembers(const kx::data::ZelLink_GroupDefinition& group) {
    Keep(group);
    MembersObserver observer;
    std::vector<ClockSync::SyncMachine> copy;
    {
        std::lock_guard lock(mutex_);
        if (!membersObserver_) {
            return;  // the list stays as it was
        }
        members_.clear();
        members_.reserve(static_cast<size_t>(group.members_size()));
        for (const auto& m : group.members()) {
            members_.push_back(
                ClockSync::SyncMachine{m.ip(), static_cast<uint16_t>(m.port()), group.secret()});
        }
        observer = membersObserver_;
        copy = members_;
    }
    observer(copy);
}

void LinkGroupState::OnConfiguration(const kx::data::ZelApiNetworkConfiguration& configuration) {
    // One place for both roads a configuration comes by (the export and a host's answer inside
    // a ZelApiOut): the clock sync and the trigger side always hear the same switch.
    const bool linking = configuration.enable_network() && configuration.link_enable();
    ClockSyncSwitch clockSync;
    MembersObserver observer;
    std::vector<ClockSync::SyncMachine> copy;
    {
        std::lock_guard lock(mutex_);
        clockSync = clockSyncSwitch_;
        observer = membersObserver_;
        copy = members_;
    }
    if (clockSync) {
        clockSync(linking, static_cast<uint16_t>(configuration.port()));
    }
    if (observer) {
        observer(copy);
    }
    if (auto links = InterfaceRegistry::Instance().Get<triggering::INetworkTriggerController>()) {
        links->SetLinkEnabled(linking);
    }
}

std::vector<ClockSync::SyncMachine> LinkGroupState::Members() const {
    std::lock_guard lock(mutex_);
    return members_;
}

ZelNetworkAPINetworkHandler::ZelNetworkAPINetworkHandler()
    : groupState_(std::make_unique<LinkGroupState>()) {}

ZelNetworkAPINetworkHandler::~ZelNetworkAPINetworkHandler() {
    // Nobody is left to follow an update stream once the helper's connection goes: the monitors
    // and their pending sends go with it, and the next request starts them anew.
    ipc_v1::MonitorRegistry::Clear();
    if (auto links = InterfaceRegistry::Instance().Get<triggering::INetworkTriggerController>()) {
        links->SetLinkEnabled(false);
    }
    if (registered_ && callbacks_.on_close != nullptr) {
        callbacks_.on_close(kHostId, kHostKind, callbacks_.user_data, this);
    }
}

void ZelNetworkAPINetworkHandler::RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) {
    callbacks_ = callbacks != nullptr ? callbacks->Get() : WebSocketCallbacks{};
    if (!Register(kInEndpoint, this)) {
        SendErrorToHost(std::string(client_texts::kRegisterApi));
        return;
    }
    registered_ = true;
    if (callbacks_.on_open != nullptr) {
        void* slot = nullptr;
        callbacks_.on_open(kHostId, callbacks_.user_data,
                           reinterpret_cast<void*>(intptr_t{kHostKind}), &slot);
    }
}

void ZelNetworkAPINetworkHandler::OnData(uint64_t clientId, const ClientDataBuffer& bytes) {
    // Without the host's network data callback nothing that arrives is parsed, answered or
    // forwarded: not the engine's own areas either, nor a linked machine's actions.
    if (!registered_ || callbacks_.on_message == nullptr) {
        return;
    }
    HostDataRecord in;
    in.buffer.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data));
    in.buffer.length = bytes.length;
    in.flag = 1;
    kx::data::ZelApiIn envelope;
    std::string reserialized;
    if (bytes.length <= static_cast<uint64_t>(INT_MAX) &&
        envelope.ParseFromArray(bytes.data, static_cast<int>(bytes.length))) {
        // Linked machines' actions go to the trigger side first; what it takes ends here.
        if (envelope.has_network_api() && envelope.network_api().has_action()) {
            auto links = InterfaceRegistry::Instance().Get<triggering::INetworkTriggerController>();
            if (links && !links->LinkMessageReceived(envelope.network_api().action())) {
                groupState_->OnApiIn(envelope);
                return;
            }
        }
        // Version-1 requests of the areas the engine answers are answered here, on this thread;
        // everything else goes on to the host, re-serialized (a handler may have rewritten an
        // id to the UUID it resolved).
        // The answer is built on an arena: a large one (a presentation's slides, a playlist's
        // items) is hundreds of small messages and strings, freed here in one go.
        google::protobuf::Arena arena;
        auto* reply = google::protobuf::Arena::CreateMessage<kx::data::ZelApiOut>(&arena);
        if (ipc_v1::DispatchAction(envelope, *reply)) {
            const std::string bytes = reply->SerializeAsString();
            // An engine answer is a version-1 action and never a handler message, so it skips the
            // parse that Send makes of what it writes to follow the link group.
            if (!bytes.empty()) {
                Write(kOutEndpoint, clientId, ClientDataBuffer{bytes.data(), bytes.size()});
            }
            groupState_->OnApiIn(envelope);
            return;
        }
        reserialized = envelope.SerializeAsString();
        in.buffer.data = reinterpret_cast<uint8_t*>(reserialized.data());
        in.buffer.length = reserialized.size();
    } else {
        envelope.Clear();
    }
    HostDataRecord out;
    callbacks_.on_message(clientId, kHostKind, callbacks_.user_data, this, &in.buffer, &out.buffer);
    if (out.buffer.data != nullptr && out.buffer.length != 0) {
        Send(clientId,
             ClientDataBuffer{reinterpret_cast<const char*>(out.buffer.data), out.buffer.length});
    }
    std::free(out.buffer.data);
    groupState_->OnApiIn(envelope);
}

void ZelNetworkAPINetworkHandler::Send(uint64_t clientId, const ClientDataBuffer& bytes) {
    if (bytes.data == nullptr || bytes.length == 0) {
        return;
    }
    Write(kOutEndpoint, clientId, bytes);  // not started: nothing written, nothing reported
    kx::data::ZelApiOut envelope;
    if (bytes.length <= static_cast<uint64_t>(INT_MAX) &&
        envelope.ParseFromArray(bytes.data, static_cast<int>(bytes.length))) {
        groupState_->OnApiOut(envelope);
    }
}

void ZelNetworkAPINetworkHandler::SetConfiguration(const ClientDataBuffer& bytes) {
    kx::data::ZelApiNetworkConfiguration configuration;
    if (bytes.length > static_cast<uint64_t>(INT_MAX) ||
        !configuration.ParseFromArray(bytes.data, static_cast<int>(bytes.length))) {
        return;
    }
    groupState_->OnConfiguration(configuration);
}

void ZelNetworkAPINetworkHandler::SetLinkObservers(MembersObserver members,
                                                   ClockSyncSwitch clockSync) {
    groupState_->SetObservers(std::move(members), std::move(clockSync));
}

}  // namespace zel
