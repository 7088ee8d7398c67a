/*
 * Connects the engine's hub with the network side. Data from the hub enters through OnData, which
 * hands it to the server, the links or the configuration code; a configuration opens the
 * listeners, and each socket accepted on the API port is offered to the links first, with the
 * server as the fallback. Answers and the listening state go back through connection_, which is
 * atomic because several threads load it. mutex_ guards the applied settings and the listeners,
 * and methods ending in Locked expect it held. Tick has to be called regularly, since failed binds
 * are retried only there.
 */
#include "tools/zelnet/ZelnetApp.h"

#include <climits>
#include <cstdio>

#include "platform/ipc/ZelIpc.h"
#include "zelApi.pb.h"

namespace zelnet {
namespace {

void Log(const std::string& line) {
    std::fprintf(stderr, "zelnet: %s\n", line.c_str());
}

// What went as it should: the engine logs the helper's standard output as information and its
// error output as errors.
void Note(const std::string& line) {
    std::fprintf(stdout, "zelnet: %s\n", line.c_str());
    // Standard output into a pipe is block-buffered, so without the flush a line could sit unseen
    // until the buffer fills.
    std::fflush(stdout);
}

void OnData(void* context, int endpoint, uint64_t peer, const char* data, uint64_t length, void*) {
    auto* app = static_cast<ZelnetApp*>(context);
    switch (endpoint) {
        case 12:
            app->OnConfiguration(data, length);
            break;
        case 6:
            app->OnMessageList(data, length);
            break;
        case 10:
            app->OnApiData(peer, data, length);
            break;
        case 2:
        case 4:
            app->Server().OnRelayData(endpoint, peer, data, length);
            break;
        case 8:
            app->Server().OnImageData(peer, data, length);
            break;
        default:
            break;  // AirPlay is not served
    }
}

void OnNotice(void* context, int endpoint, int up) {
    static_cast<ZelnetApp*>(context)->OnEndpointNotice(endpoint, up);
}

}  // namespace

ZelnetApp::ZelnetApp(std::vector<std::string> bindAddresses, api::ApiServer::Options serverOptions,
                     link::LinkManager::Options linkOptions)
    : bindAddresses_(std::move(bindAddresses)) {
    serverOptions.announce = [this](int endpoint, uint64_t peer, bool open) {
        // Loaded afresh on each call: the server and the links are built before Connect sets the
        // pointer, and until then their output is dropped.
        if (auto* connection = connection_.load()) {
            zel_ipc_announce_client(connection, endpoint, peer, open ? 1 : 0);
        }
    };
    server_ = std::make_unique<api::ApiServer>(
        std::move(serverOptions), [this](int endpoint, uint64_t peer, const std::string& bytes) {
            // write_data copies and never blocks; a dead link drops the write.
            if (auto* connection = connection_.load()) {
                write_data(connection, endpoint, peer, bytes.data(),
                           static_cast<int>(bytes.size()));
            }
        });
    if (!bindAddresses_.empty()) {
        linkOptions.address = bindAddresses_.front();
    }
    links_ = std::make_unique<link::LinkManager>(
        std::move(linkOptions), [this](uint64_t peer, const std::string& bytes) {
            if (auto* connection = connection_.load()) {
                write_data(connection, kNetworkApiIn, peer, bytes.data(),
                           static_cast<int>(bytes.size()));
            }
        });
}

ZelnetApp::~ZelnetApp() {
    Stop();
}

bool ZelnetApp::Connect(int fd) {
    // A notice may arrive before this assignment is done. It then finds a null connection and
    // reports nothing, which loses nothing: the configuration endpoint is registered only below,
    // and applying the first configuration reports the state.
    connection_ = zel_ipc_link_connect_fd(fd, this, 1, &OnNotice);
    return RegisterOutEndpoints();
}

bool ZelnetApp::ConnectSocket(const std::string& path, const std::string& token) {
    connection_ = zel_ipc_link_connect_socket(path.c_str(), token.c_str(), this, 1, &OnNotice);
    return RegisterOutEndpoints();
}

bool ZelnetApp::RegisterOutEndpoints() {
    auto* connection = connection_.load();
    if (connection == nullptr) {
        return false;
    }
    for (int endpoint : kOutEndpoints) {
        register_endpoint(connection, endpoint, &OnData, nullptr);
    }
    return true;
}

bool ZelnetApp::LinkOpen() const {
    auto* connection = connection_.load();
    return connection != nullptr && zel_ipc_link_is_open(connection) != 0;
}

void ZelnetApp::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Destroying a Listener joins its accept thread, so after this block no listener can hand
        // another socket to the links or the server.
        listeners_.clear();
        tcpStream_.reset();
    }
    auto* connection = connection_.load();
    if (connection != nullptr) {
        // No callback runs after this, and writes from the server's thread do nothing; the
        // handle itself stays valid until the server has stopped.
        zel_ipc_close_connection(connection);
    }
    // After the callbacks (a configuration would start them again), before the server: a
    // socket the links are still looking at may yet go to it.
    links_->Stop();
    server_.reset();
    if (connection != nullptr) {
        // Cleared so that LinkOpen answers false and a second Stop, such as the destructor's, does
        // not disconnect again.
        connection_ = nullptr;
        disconnect_from_hub(connection);
    }
}

void ZelnetApp::OnConfiguration(const char* data, uint64_t length) {
    kx::data::ZelApiNetworkConfiguration config;
    // ParseFromArray takes an int, so a longer length has to be refused before the cast.
    if (length > static_cast<uint64_t>(INT_MAX) ||
        !config.ParseFromArray(data, static_cast<int>(length))) {
        Log("configuration does not parse; keeping the last one");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Kept out of the comparison in ApplyConfigurationLocked: these two concern only the
        // links, and UpdateLinks passes them on every time, so a new name does not reopen the
        // listeners.
        linkEnable_ = config.link_enable();
        networkName_ = config.network_name();
        ApplyConfigurationLocked(config);
    }
    UpdateLinks();
    std::lock_guard lock(mutex_);
    // Written last, so whoever waits for these bytes finds the listeners and the links already
    // updated.
    appliedConfiguration_.assign(data, length);
}

void ZelnetApp::ApplyConfigurationLocked(const kx::data::ZelApiNetworkConfiguration& config) {
    // Only these four settings reopen the listeners; any other change reaches the server alone and
    // leaves the sockets open. The first configuration counts as a change even if it equals the
    // defaults, so its state is reported.
    const bool changed = !haveConfiguration_ || config.enable_network() != enableNetwork_ ||
                         config.port() != port_ || config.tcp_stream_enable() != tcpStreamEnable_ ||
                         config.tcp_stream_port() != tcpStreamPort_;
    haveConfiguration_ = true;
    // Done before the listeners open, so their first client already meets the new settings.
    if (server_) {
        server_->Configure(config);
    }
    enableNetwork_ = config.enable_network();
    port_ = config.port();
    tcpStreamEnable_ = config.tcp_stream_enable();
    tcpStreamPort_ = config.tcp_stream_port();
    if (config.airplay().enable()) {
        Log("AirPlay is not available on this platform");
    }
    if (changed) {
        ApplyLocked();
    }
}

void ZelnetApp::ApplyLocked() {
    // The old sockets must be closed first, or binding the same port again would fail.
    listeners_.clear();
    tcpStream_.reset();
    bindFailed_ = false;
    lastAttempt_ = std::chrono::steady_clock::now();
    if (enableNetwork_) {
        // The cast below would wrap: 65616 would become port 80.
        if (port_ > 65535) {
            Log("configured port is out of range");
            bindFailed_ = true;
        } else {
            uint16_t port = static_cast<uint16_t>(port_);
            for (const auto& address : bindAddresses_) {
                auto listener = std::make_unique<Listener>(
                    [server = server_.get(), links = links_.get()](int fd) {
                        links->Offer(fd, [server](int other) { server->Adopt(other); });
                    });
                std::string error;
                // Every address shares the port the first one got.
                if (listener->Open(address, port, error)) {
                    // If port_ is 0 and the first address gets 40123, the second one is opened on
                    // 40123 too.
                    port = listener->BoundPort();
                    Note("listening on " + address + " port " + std::to_string(port));
                    listeners_.push_back(std::move(listener));
                } else {
                    Log("cannot listen on " + address + ": " + error);
                    // Empty here means the first address failed, and only that schedules a retry;
                    // a later address that fails is just logged. So listeners_.front() stands for
                    // the first bind address wherever the list is not empty.
                    if (listeners_.empty()) {
                        bindFailed_ = true;
                        break;
                    }
                }
            }
        }
        if (tcpStreamEnable_ && tcpStreamPort_ <= 65535 && !bindAddresses_.empty()) {
            auto stream = std::make_unique<Listener>(
                [server = server_.get()](int fd) { server->AdoptStream(fd); });
            std::string error;
            if (stream->Open(bindAddresses_.front(), static_cast<uint16_t>(tcpStreamPort_),
                             error)) {
                tcpStream_ = std::move(stream);
            } else {
                Log("cannot open the TCP stream listener: " + error);
                bindFailed_ = true;
            }
        }
    }
    ReportStateLocked();
}

void ZelnetApp::ReportStateLocked() {
    auto* connection = connection_.load();
    if (connection == nullptr || !haveConfiguration_) {
        return;
    }
    kx::data::ZelApiIn envelope;
    auto* state = envelope.mutable_handler_in()->mutable_server_state();
    // A disabled network and a failed bind look the same in the report: no success, port 0 and an
    // empty address.
    const bool up = enableNetwork_ && !listeners_.empty();
    state->set_success(up);
    state->set_port(up ? listeners_.front()->BoundPort() : 0);
    state->set_local_ip(up ? listeners_.front()->Address() : std::string());
    state->set_public_ip(std::string());  // no outbound lookups
    state->set_tcp_stream_success(tcpStream_ != nullptr);
    state->set_tcp_stream_port(tcpStream_ ? tcpStream_->BoundPort() : 0);
    const std::string bytes = envelope.SerializeAsString();
    write_data(connection, kNetworkApiIn, 0, bytes.data(), static_cast<int>(bytes.size()));
}

void ZelnetApp::Tick(std::chrono::steady_clock::time_point now) {
    bool applied = false;
    {
        std::lock_guard lock(mutex_);
        if (bindFailed_ && now - lastAttempt_ >= std::chrono::seconds(5)) {
            ApplyLocked();
            applied = true;
        }
    }
    // A retry can change the port or open the first listener, so the links need the new values.
    // UpdateLinks takes mutex_ itself and has to run after the block above.
    if (applied) {
        UpdateLinks();
    }
    links_->Tick();
}

void ZelnetApp::UpdateLinks() {
    bool enabled = false;
    uint16_t port = 0;
    std::string name;
    {
        std::lock_guard lock(mutex_);
        enabled = enableNetwork_ && linkEnable_ && !listeners_.empty();
        port = listeners_.empty() ? 0 : listeners_.front()->BoundPort();
        name = networkName_;
    }
    links_->Configure(enabled, port, name);
}

void ZelnetApp::OnMessageList(const char* data, uint64_t length) {
    std::string list(data, static_cast<size_t>(length));
    // Called before the lock is taken, so the server does not run under mutex_. The move comes
    // last because it empties the list.
    server_->OnMessageList(list);
    std::lock_guard lock(mutex_);
    messageList_ = std::move(list);
}

void ZelnetApp::OnApiData(uint64_t peer, const char* data, uint64_t length) {
    // A ZelApiOut holds one member, so its first byte is that member's tag: handler_out (1),
    // client_action (2) and network_api (3) are the links'; version-1 answers (4) the server's.
    if (length > 0 && length <= static_cast<uint64_t>(INT_MAX)) {
        const auto tag = static_cast<uint8_t>(data[0]);
        // A protobuf tag is the field number times 8 plus the wire type, 2 for an embedded
        // message: field 1 gives 0x0a, field 2 gives 0x12 and field 3 gives 0x1a. A message with
        // such a tag that does not parse is dropped and does not go on to the server.
        if (tag == 0x0a || tag == 0x12 || tag == 0x1a) {
            kx::data::ZelApiOut envelope;
            if (envelope.ParseFromArray(data, static_cast<int>(length))) {
                links_->OnEngineMessage(peer, envelope);
            }
            return;
        }
    }
    server_->OnEngineData(peer, data, length);
}

std::string ZelnetApp::AppliedConfiguration() const {
    // The getters return copies made under the lock, since a delivery thread may replace the value
    // at any moment.
    std::lock_guard lock(mutex_);
    return appliedConfiguration_;
}

uint16_t ZelnetApp::ApiPort() const {
    std::lock_guard lock(mutex_);
    return listeners_.empty() ? 0 : listeners_.front()->BoundPort();
}

uint16_t ZelnetApp::TcpStreamPort() const {
    std::lock_guard lock(mutex_);
    return tcpStream_ ? tcpStream_->BoundPort() : 0;
}

std::string ZelnetApp::MessageList() const {
    std::lock_guard lock(mutex_);
    return messageList_;
}

void ZelnetApp::OnEndpointNotice(int endpoint, int up) {
    if (endpoint == kNetworkApiIn) {
        // The server hears of both up and down, while only up makes the state be sent again.
        // Before the first configuration ReportStateLocked sends nothing.
        server_->OnEngineEndpoint(up != 0);
    }
    if (endpoint == kNetworkApiIn && up != 0) {
        // A new network API handler: it has not heard the state yet.
        std::lock_guard lock(mutex_);
        ReportStateLocked();
    }
}

}  // namespace zelnet
