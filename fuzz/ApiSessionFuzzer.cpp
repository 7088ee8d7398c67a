// Whole connections to the network helper's API server over loopback, as a client on the
// network would open them: the first byte picks the door (plain HTTP, a websocket on `/v1/ws`
// after a valid upgrade, the newline-delimited TCP stream port), the rest is what the client
// sends. Requests that reach the engine are answered by a stand-in engine, so answers, pushes
// and the sessions' bookkeeping run too. The connection ends when the server closes it or the
// client has sent everything and gone quiet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzTarget.h"
#include "tools/zelnet/api/ApiServer.h"
#include "zelApi.pb.h"

namespace {

using zelnet::api::ApiServer;

// The engine's answer to every request: a small JSON body, written back on the hub's side.
std::string CannedAnswer() {
    kx::data::ZelApiOut out;
    out.mutable_network_api_v1()->mutable_action()->set_update_identifier("status/slide");
    return out.SerializeAsString();
}

struct Harness {
    int listener = -1;
    sockaddr_in address{};
    std::unique_ptr<ApiServer> server;

    Harness() {
        ApiServer::Options options;
        options.ioThreads = 1;
        options.allowPasswordless = true;
        options.headerTimeout = std::chrono::seconds(1);
        options.keepAlive = std::chrono::seconds(1);
        options.wsAuthTimeout = std::chrono::seconds(1);
        options.requestTimeout = std::chrono::milliseconds(200);
        server = std::make_unique<ApiServer>(
            options, [this](int endpoint, uint64_t peer, const std::string&) {
                if (endpoint == 11) {
                    const std::string answer = CannedAnswer();
                    server->OnEngineData(peer, answer.data(), answer.size());
                }
            });
        kx::data::ZelApiNetworkConfiguration configuration;
        configuration.set_enable_network(true);
        configuration.set_remote_enable(true);
        configuration.set_remote_control_enable(true);
        configuration.set_remote_observe_enable(true);
        configuration.set_stage_enable(true);
        server->Configure(configuration);
        server->OnEngineEndpoint(true);

        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(listener, 16);
    }

    // A connected pair: the client's end, and the server's end handed to the API server.
    int Connect(bool streamPort) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            return -1;
        }
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            ::close(client);
            return -1;
        }
        if (streamPort) {
            server->AdoptStream(accepted);
        } else {
            server->Adopt(accepted);
        }
        return client;
    }
};

void SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Reads until the server closes, or nothing more comes for a short while.
void Drain(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) <= 0) {
            return;
        }
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}

constexpr char kUpgrade[] =
    "GET /v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace

ZEL_FUZZ_TARGET(ApiSession) {
    if (size < 1) {
        return 0;
    }
    static Harness harness;
    const int door = data[0] % 3;
    const int client = harness.Connect(door == 2);
    if (client < 0) {
        return 0;
    }
    if (door == 1) {
        SendAll(client, kUpgrade, sizeof kUpgrade - 1);
    }
    SendAll(client, reinterpret_cast<const char*>(data) + 1, size - 1);
    ::shutdown(client, SHUT_WR);
    Drain(client);
    ::close(client);
    return 0;
}
