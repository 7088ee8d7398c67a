// The network API's start-up as a host must do it (callbacks first, then the configuration), the
// link group's settings handed to the helper, and the clients' messages answered by the host.
#include "ApiNetwork.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "HostApi.h"
#include "HostCommon.h"
#include "HostLink.h"

namespace zelhost {

namespace {

using SetWSCallbacksFn = ZelResult (*)(ZelCoreInstance, void*, ZelWSOpenedCallback,
                                       ZelWSClosedCallback, ZelWSMessageCallback);
using SetConfigurationFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);

void OnClientOpened(uint64_t clientId, void*, void*, void**) {
    Print("  network client %llu opened\n", static_cast<unsigned long long>(clientId));
}
void OnClientClosed(uint64_t clientId, int32_t code, void*, void*) {
    Print("  network client %llu closed (%d)\n", static_cast<unsigned long long>(clientId), code);
}
int32_t OnClientMessage(uint64_t clientId, int32_t, void*, void*, const ZelDataBuffer* received,
                        ZelDataBuffer* reply) {
    if (received == nullptr || received->data == nullptr || reply == nullptr) {
        return 0;
    }
    const std::string_view in(reinterpret_cast<const char*>(received->data),
                              static_cast<size_t>(received->length));
    std::string answer = g_hostLink.Answer(in);
    if (answer.empty()) {
        answer = g_hostApi.Answer(in);
    }
    if (answer.empty()) {
        return 0;  // the helper's own messages (its port, its log lines) need no answer
    }
    // The engine frees the reply: it must come from the library's allocator.
    auto* data = g_transferAlloc != nullptr && answer.size() <= UINT32_MAX
                     ? static_cast<uint8_t*>(g_transferAlloc(static_cast<uint32_t>(answer.size())))
                     : nullptr;
    if (data == nullptr) {
        Print("  network request from %llu not answered (no buffer)\n",
              static_cast<unsigned long long>(clientId));
        return 0;
    }
    std::memcpy(data, answer.data(), answer.size());
    reply->data = data;
    reply->length = answer.size();
    Print("  network request from %llu answered (%zu byte(s))\n",
          static_cast<unsigned long long>(clientId), answer.size());
    return 1;
}

}  // namespace

// A port free for both the helper's listener (TCP) and the render engine's clock listener (UDP
// on every address), or 0 when none was found. The engine measures the group's shared clock on
// the port the configuration names, which is where the other members send: asked for port 0,
// the helper would take one port and the clock listener another, and no offset would ever be
// measured. Another program may take the port before the helper binds it; the helper then says
// it cannot listen, as for a port given on the command line.
uint32_t PickApiPort() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int tcp = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        uint32_t port = 0;
        if (tcp >= 0 && udp >= 0) {
            int off = 0;
            setsockopt(tcp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            setsockopt(udp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            socklen_t size = sizeof(address);
            if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                port = ntohs(address.sin6_port);
            }
        }
        if (tcp >= 0) {
            close(tcp);
        }
        if (udp >= 0) {
            close(udp);
        }
        if (port != 0) {
            return port;
        }
    }
    return 0;
}

bool StartApi(void* handle, ZelCoreInstance instance, const ApiOptions& api) {
    auto setCallbacks = reinterpret_cast<SetWSCallbacksFn>(dlsym(handle, "zelNetSetWSCallbacks"));
    auto setConfiguration =
        reinterpret_cast<SetConfigurationFn>(dlsym(handle, "zelNetSetConfigurationData"));
    if (setCallbacks == nullptr || setConfiguration == nullptr) {
        Print("zelhost: this library lacks the network calls\n");
        return false;
    }
    // The callbacks first: requests for the host that arrive before them are dropped.
    const ZelResult callbacks =
        setCallbacks(instance, nullptr, &OnClientOpened, &OnClientClosed, &OnClientMessage);
    const std::string configuration = zelhost::NetworkConfiguration(api);
    zelhost::HostLink::Settings link;
    link.enabled = api.link;
    link.groupName = api.groupName;
    link.joinPassword = api.joinPassword;
    link.configuration = configuration;
    g_hostLink.Configure(std::move(link));
    g_hostLink.SetSay([](const std::string& line) { Print("%s\n", line.c_str()); });
    // A client's requests to add or remove a member go to the helper as --link-invite does.
    using SendFn = ZelResult (*)(ZelCoreInstance, ZelDataBuffer*);
    g_hostLink.SetSender([instance,
                          send = reinterpret_cast<SendFn>(dlsym(
                              handle, "zelNetSendNetworkAPIMessage"))](const std::string& message) {
        // The engine frees what it takes.
        auto* data =
            g_transferAlloc != nullptr && send != nullptr && message.size() <= UINT32_MAX
                ? static_cast<uint8_t*>(g_transferAlloc(static_cast<uint32_t>(message.size())))
                : nullptr;
        if (data == nullptr) {
            return false;
        }
        std::memcpy(data, message.data(), message.size());
        ZelDataBuffer buffer{data, message.size()};
        const ZelResult sent = send(instance, &buffer);
        if (sent != 0) {
            std::free(data);
        }
        Print("zelhost: link: a network client's change of the group went to the helper -> %d\n",
              sent);
        return sent == 0;
    });
    const ZelResult configured =
        setConfiguration(instance, reinterpret_cast<const uint8_t*>(configuration.data()),
                         static_cast<int32_t>(configuration.size()));
    Print(
        "zelhost: network API on port %u%s (zelNetSetWSCallbacks -> %d, "
        "zelNetSetConfigurationData -> %d)\n",
        api.port, api.port == 0 ? " (any free port; zelnet logs the one it took)" : "", callbacks,
        configured);
    return callbacks == 0 && configured == 0;
}

bool ApiListening(const ApiOptions& api) {
    const auto state = g_hostApi.WaitForServerState(std::chrono::seconds(60));
    if (!state) {
        Print("zelhost: the network helper did not report its listener within 60 s\n");
        return false;
    }
    if (!state->listening) {
        Print(
            "zelhost: error: the network API cannot listen on port %u: another program may be "
            "using it (choose another with --api-port, or 0 for any free port)\n",
            api.port);
        return false;
    }
    Print("zelhost: network API listening on 127.0.0.1 port %u\n", state->port);
    return true;
}

void InviteMachine(void* handle, ZelCoreInstance instance, const ApiOptions& api) {
    using SendFn = ZelResult (*)(ZelCoreInstance, ZelDataBuffer*);
    const auto send = reinterpret_cast<SendFn>(dlsym(handle, "zelNetSendNetworkAPIMessage"));
    const std::string invitation = g_hostLink.Invitation(api.inviteIp, api.invitePort);
    // The engine frees what it is handed.
    auto* data =
        g_transferAlloc != nullptr && send != nullptr
            ? static_cast<uint8_t*>(g_transferAlloc(static_cast<uint32_t>(invitation.size())))
            : nullptr;
    if (data == nullptr) {
        Print("zelhost: link: cannot invite %s port %u (this library cannot send to its helper)\n",
              api.inviteIp.c_str(), api.invitePort);
        return;
    }
    std::memcpy(data, invitation.data(), invitation.size());
    ZelDataBuffer message{data, invitation.size()};
    Print("zelhost: link: inviting %s port %u into group \"%s\" -> %d\n", api.inviteIp.c_str(),
          api.invitePort, api.groupName.c_str(), send(instance, &message));
}

}  // namespace zelhost
