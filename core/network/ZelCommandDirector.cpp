/*
 * Keeps the state the network helper needs and hands it to one command handler per kind while a
 * hub connection exists. Setters store their data under the lock and then push it, so a setter
 * called without a helper still takes effect: CreateHandlers pushes the stored configuration and
 * messages again after each start. Configurations are completed on the way in with the AirPlay
 * settings of the workspace's inputs, and a change to those inputs runs the stored configuration
 * through the same path. Handlers are copied out of the map under the lock and pushed to after it
 * is released, because their work can reach host code.
 */
#include "core/network/ZelCommandDirector.h"

#include <array>
#include <climits>
#include <shared_mutex>

#include "core/engine/IIPCHub.h"
#include "core/engine/IRemoteStage.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/ZelMessagesNetworkHandler.h"
#include "core/network/ZelNetworkHelperConfigHandler.h"
#include "core/network/ZelRemoteNetworkHandler.h"
#include "base/runtime/WorkspaceStore.h"
#include "graphicsData.pb.h"
#include "input.pb.h"
#include "platform/ipc/ZelIpc.h"
#include "zelApi.pb.h"

namespace zel {
namespace {

void FillAirplay(const kx::data::Media_VideoDevice& device,
                 kx::data::AirplayConfiguration& airplay) {
    airplay.set_enable(true);
    airplay.set_uuid(device.unique_id());
    airplay.set_service_name(device.aircast().service_name());
    airplay.set_password(device.aircast().password());
    airplay.set_password_enabled(device.aircast().password_enabled());
}

// Both tests are needed: protobuf returns a default message for an unset aircast field, so a
// device with only the type would give an empty service name and password.
bool IsAircast(const kx::data::Media_VideoDevice& device) {
    return device.type() == kx::data::Media_VideoDevice::TYPE_AIRCAST && device.has_aircast();
}

}  // namespace

// The subscriptions live as long as the director, not the connection, so input changes also update
// the stored configuration while no helper runs.
ZelCommandDirector::ZelCommandDirector(HelperSwitch helperSwitch)
    : helperSwitch_(std::move(helperSwitch)) {
    auto& store = zel_data::GetWorkspaceStore();
    subscriptions_.push_back(
        store.VideoInputs().Subscribe([this](const auto&) { OnInputsChanged(); }));
    subscriptions_.push_back(
        store.AudioInputs().Subscribe([this](const auto&) { OnInputsChanged(); }));
}

ZelCommandDirector::~ZelCommandDirector() {
    // Goes first because the subscriptions' callbacks capture this and would push a configuration
    // during the teardown.
    subscriptions_.clear();
    Disconnect();
}

bool ZelCommandDirector::Connected() const {
    std::lock_guard lock(lock_);
    return connection_ != nullptr;
}

void ZelCommandDirector::CreateHandlers() {
    std::vector<std::shared_ptr<ICommandListener>> created;
    {
        std::lock_guard lock(lock_);
        // A second call before Disconnect changes nothing, so the host gets no duplicate
        // registrations.
        if (connection_) {
            return;
        }
        connection_ = ConnectToHub(this, 0);
        // Each handler goes into the map for lookups and into the local list, which the
        // registration loop can walk without the lock.
        auto add = [&](int kind, std::shared_ptr<ICommandListener> handler) {
            handler->SetConnection(connection_);
            handlers_[kind] = handler;
            created.push_back(std::move(handler));
        };
        add(kRemote, std::make_shared<ZelRemoteNetworkHandler>());
        add(kMessages, std::make_shared<ZelMessagesNetworkHandler>());
        add(kNetworkApi, std::make_shared<ZelNetworkAPINetworkHandler>());
        add(kHelperConfig, std::make_shared<ZelNetworkHelperConfigHandler>());
        add(kAirplay, std::make_shared<AirplayReceiver>());
    }
    // Registration calls the host's on_open; no lock of ours is held for host code.
    for (auto& handler : created) {
        handler->RegisterEndpoint(&callbacks_);
    }
    // The observers go to the new network API handler before the configuration does, so the
    // render engine hears the clock-sync switch again after every helper restart.
    MembersObserver members;
    ClockSyncSwitch clockSync;
    {
        std::lock_guard lock(lock_);
        members = membersObserver_;
        clockSync = clockSyncSwitch_;
    }
    SetLinkObservers(std::move(members), std::move(clockSync));
    if (auto handler = Handler(kNetworkApi)) {
        // The cast relies on the kNetworkApi slot holding only this handler type. The keeper
        // stores each definition in the director, so it outlives the handler and PushGroup can
        // give it to the next helper.
        static_cast<ZelNetworkAPINetworkHandler&>(*handler).GroupState().SetKeeper(
            [this](const std::string& definition) {
                std::lock_guard lock(lock_);
                groupDefinition_ = definition;
            });
    }
    // Sends nothing until a configuration has been set, whereas PushMessages also sends an empty
    // message list.
    PushConfiguration();
    PushMessages();
}

void ZelCommandDirector::Disconnect() {
    std::map<int, std::shared_ptr<ICommandListener>> handlers;
    HubConnection connection;
    {
        std::lock_guard lock(lock_);
        if (!connection_) {
            return;
        }
        // Emptying the map and the connection together under the lock makes later Send and push
        // calls find no handler, and makes a second Disconnect return early.
        handlers.swap(handlers_);
        connection = std::move(connection_);
    }
    const WebSocketCallbacks cb = callbacks_.Get();
    if (cb.on_close != nullptr) {
        // Hosts read a 16-byte record behind the last argument of this call: it is all zeros.
        std::array<uint8_t, 16> zeroed{};
        cb.on_close(static_cast<uint64_t>(-1), kDisconnectKind, cb.user_data, zeroed.data());
    }
    for (auto& [kind, handler] : handlers) {
        handler->SetConnection({});
    }
    // Closing waits for the hub's running callbacks into the handlers (a writer elsewhere may
    // still share the handle, so its release is no such point); only then do the handlers go
    // (their destructors call the host).
    zel_ipc_close_connection(connection.get());
    connection.reset();
    handlers.clear();
}

// Returns a shared reference, so the handler stays alive for the caller even if Disconnect empties
// the map. Null means an unknown kind or no connection.
std::shared_ptr<ICommandListener> ZelCommandDirector::Handler(int kind) const {
    std::lock_guard lock(lock_);
    auto it = handlers_.find(kind);
    return it == handlers_.end() ? nullptr : it->second;
}

void ZelCommandDirector::Send(int kind, uint64_t clientId, const ClientDataBuffer& bytes) {
    if (auto handler = Handler(kind)) {
        handler->Send(clientId, bytes);
    }
}

void ZelCommandDirector::SetNetworkMessageData(const ClientDataBuffer& bytes) {
    {
        std::lock_guard lock(lock_);
        // Null data is stored as an empty list whatever length came with it.
        messageData_.assign(bytes.data, bytes.data + (bytes.data ? bytes.length : 0));
    }
    PushMessages();
}

// Parses the bytes, replaces the AirPlay part from the workspace, switches the helper and stores
// the result in serialized form. Bytes that don't parse leave the stored configuration as it was,
// and that one is pushed again.
void ZelCommandDirector::SetConfigurationData(const ClientDataBuffer& bytes) {
    kx::data::ZelApiNetworkConfiguration configuration;
    // ParseFromArray takes an int, so a longer buffer is refused before the cast could change its
    // length.
    if (bytes.length <= static_cast<uint64_t>(INT_MAX) &&
        configuration.ParseFromArray(bytes.data, static_cast<int>(bytes.length))) {
        auto* airplay = configuration.mutable_airplay();
        // AirPlay is on only if one of the passes below finds a device, whatever the incoming
        // configuration said.
        airplay->set_enable(false);
        auto& store = zel_data::GetWorkspaceStore();
        // Each pass stops at its first match, but a later pass overwrites an earlier one. If a
        // video input has device A and an audio input has device B, B is used. FillAirplay sets
        // all five fields, so the two never mix.
        store.VideoInputs().Read([&](const std::vector<kx::data::VideoInput>& videos) {
            for (const auto& input : videos) {
                if (IsAircast(input.video_input_device())) {
                    FillAirplay(input.video_input_device(), *airplay);
                    break;
                }
            }
            for (const auto& input : videos) {
                if (input.has_video_device() && IsAircast(input.video_device())) {
                    FillAirplay(input.video_device(), *airplay);
                    break;
                }
            }
        });
        store.AudioInputs().Read([&](const std::vector<kx::data::AudioInput>& audios) {
            for (const auto& input : audios) {
                if (input.has_video_device() && IsAircast(input.video_device())) {
                    FillAirplay(input.video_device(), *airplay);
                    break;
                }
            }
        });
        // An AirPlay device alone keeps the helper on: with enable_network false and one match
        // above, helperOn is true.
        const bool helperOn = configuration.enable_network() ? true : airplay->enable();
        // Called without the lock, because the switch may start the helper and lead back into
        // CreateHandlers. That pushes the configuration stored so far; the push at the end of this
        // method then delivers the new one.
        if (helperSwitch_) {
            helperSwitch_(helperOn);
        } else if (auto hub = InterfaceRegistry::Instance().Get<IIPCHub>()) {
            hub->SetControlTowerEnabled(helperOn);
        }
        // The engine's stage service checks the same password the helper does.
        if (!configuration.stage_password().empty()) {
            if (auto stage = InterfaceRegistry::Instance().Get<IRemoteStage>()) {
                stage->SetPassword(configuration.stage_password());
            }
        }
        const std::string serialized = configuration.SerializeAsString();
        std::lock_guard lock(lock_);
        configurationData_.assign(serialized.begin(), serialized.end());
        hasConfiguration_ = true;
    }
    PushConfiguration();
}

void ZelCommandDirector::SetServiceStagePassword(const std::string& password) {
    {
        // Kept apart from configurationData_, so a later configuration can't erase it.
        // PushConfiguration adds it only to the copy it sends.
        std::lock_guard lock(lock_);
        serviceStagePassword_ = password;
    }
    PushConfiguration();
}

// Feeds the stored configuration back through SetConfigurationData to work out the AirPlay
// settings and the helper switch again. Before the first configuration there is nothing to update.
// It works on a copy because that method reassigns configurationData_.
void ZelCommandDirector::OnInputsChanged() {
    std::vector<char> copy;
    {
        std::lock_guard lock(lock_);
        if (!hasConfiguration_) {
            return;
        }
        copy = configurationData_;
    }
    SetConfigurationData(ClientDataBuffer{copy.data(), copy.size()});
}

void ZelCommandDirector::SetWebSocketCallbacks(void* userData, ZelWSOpenedCallback open,
                                               ZelWSClosedCallback close,
                                               ZelWSMessageCallback message) {
    callbacks_.Set(WebSocketCallbacks{open, close, message, userData});
}

void ZelCommandDirector::SetLinkObservers(MembersObserver members, ClockSyncSwitch clockSync) {
    std::shared_ptr<ICommandListener> handler;
    {
        std::lock_guard lock(lock_);
        // Copies are kept for handlers created later, and the originals go to the current one.
        // Without a connection, the next CreateHandlers delivers them.
        membersObserver_ = members;
        clockSyncSwitch_ = clockSync;
        auto it = handlers_.find(kNetworkApi);
        if (it != handlers_.end()) {
            handler = it->second;
        }
    }
    if (handler) {
        static_cast<ZelNetworkAPINetworkHandler&>(*handler).SetLinkObservers(std::move(members),
                                                                             std::move(clockSync));
    }
}

// Sends the data that belongs to the reported endpoint again. The result says whether the number
// was one of those handled here.
bool ZelCommandDirector::OnEndpointStatus(int endpoint) {
    switch (endpoint) {
        case 2:
        case 10:
            PushGroup();
            return true;
        case 6:
            PushMessages();
            return true;
        case 12:
            PushConfiguration();
            return true;
        default:
            return false;
    }
}

void ZelCommandDirector::PushGroup() {
    std::shared_ptr<ICommandListener> handler;
    kx::data::ZelApiOut envelope;
    {
        std::lock_guard lock(lock_);
        auto it = handlers_.find(kNetworkApi);
        // The definition is parsed straight into the outgoing envelope, so an empty or unreadable
        // one, or a missing handler, ends the call with nothing sent.
        if (groupDefinition_.empty() || it == handlers_.end() ||
            !envelope.mutable_handler_out()->mutable_group_definition()->ParseFromString(
                groupDefinition_)) {
            return;
        }
        handler = it->second;
    }
    const std::string bytes = envelope.SerializeAsString();
    handler->Send(0, ClientDataBuffer{bytes.data(), bytes.size()});
}

void ZelCommandDirector::PushConfiguration() {
    std::vector<std::shared_ptr<ICommandListener>> handlers;
    std::vector<char> data;
    {
        std::lock_guard lock(lock_);
        if (!hasConfiguration_) {
            return;
        }
        data = configurationData_;
        for (auto& [kind, handler] : handlers_) {
            handlers.push_back(handler);
        }
        // The service password only fills a gap: a configuration with its own stage password goes
        // out unchanged. The change is made to the local copy, so ConfigurationData never returns
        // the service password through this path.
        if (!serviceStagePassword_.empty()) {
            kx::data::ZelApiNetworkConfiguration configuration;
            if (configuration.ParseFromArray(data.data(), static_cast<int>(data.size())) &&
                configuration.stage_password().empty()) {
                configuration.set_stage_password(serviceStagePassword_);
                const std::string serialized = configuration.SerializeAsString();
                data.assign(serialized.begin(), serialized.end());
            }
        }
    }
    // The network API handler hands the configuration to the render engine's observers: they
    // run with no lock of ours held.
    const ClientDataBuffer bytes{data.data(), data.size()};
    for (auto& handler : handlers) {
        handler->SetConfiguration(bytes);
    }
}

void ZelCommandDirector::PushMessages() {
    std::shared_ptr<ICommandListener> handler;
    std::vector<char> data;
    {
        std::lock_guard lock(lock_);
        auto it = handlers_.find(kMessages);
        if (it == handlers_.end()) {
            return;
        }
        handler = it->second;
        // The data is copied together with the handler under one lock, so a concurrent
        // SetNetworkMessageData can't change the bytes while the JSON is built.
        data = messageData_;
    }
    static_cast<ZelMessagesNetworkHandler&>(*handler).BuildMessageJson(
        ClientDataBuffer{data.data(), data.size()});
}

// Returns the configuration as stored, with the AirPlay part already filled in, or an empty vector
// before the first one.
std::vector<char> ZelCommandDirector::ConfigurationData() const {
    std::lock_guard lock(lock_);
    return configurationData_;
}

}  // namespace zel
