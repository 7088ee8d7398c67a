// zelnet: the engine's network helper process. It reaches the engine's hub over the socket the
// engine hands it (ZEL_IPC_FD) or, started by hand with ZEL_IPC_MODE=socket, over the hub's
// listening socket (ZEL_IPC_SOCKET, with the token from ZEL_IPC_TOKEN or the "token" file beside
// the socket). It exits on SIGTERM, SIGINT or when the hub goes away. Links to the other members
// of a group share the API port; discovery is set with ZELNET_DISCOVERY* (see LinkOptions).

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/HexDigit.h"
#include "tools/zelnet/ZelnetApp.h"

namespace {

// A comma-separated list from the environment, `fallback` when unset or empty.
std::vector<std::string> ListSetting(const char* name, const char* fallback = "") {
    std::vector<std::string> items;
    const char* configured = std::getenv(name);
    std::stringstream list(configured != nullptr && *configured != '\0' ? configured : fallback);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

std::vector<std::string> BindAddresses() {
    return ListSetting("ZELNET_BIND", "127.0.0.1,::1");
}

int LinkFd() {
    const char* text = std::getenv("ZEL_IPC_FD");
    if (text == nullptr) {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || fd < 3 || fd > 1024) {
        return -1;
    }
    return static_cast<int>(fd);
}

// The token of a hand-started helper: ZEL_IPC_TOKEN, else the first line of the hub's token
// file beside its socket.
std::string SocketToken(const std::string& socketPath) {
    if (const char* token = std::getenv("ZEL_IPC_TOKEN"); token != nullptr && *token != '\0') {
        return token;
    }
    std::ifstream file(socketPath.substr(0, socketPath.rfind('/') + 1) + "token");
    std::string line;
    std::getline(file, line);
    return line;
}

// The engine's session key (64 hex digits), the same for every helper it starts: session
// tokens made by an earlier helper stay valid. Taken out of the environment once read.
std::string SessionKey() {
    const char* text = std::getenv("ZELNET_SESSION_KEY");
    std::string key;
    if (text != nullptr && std::strlen(text) == 64) {
        for (size_t i = 0; i < 64; i += 2) {
            const int high = common::HexDigitValue(text[i]);
            const int low = common::HexDigitValue(text[i + 1]);
            if (high < 0 || low < 0) {
                key.clear();
                break;
            }
            key.push_back(static_cast<char>(high * 16 + low));
        }
    }
    unsetenv("ZELNET_SESSION_KEY");
    return key;
}

// Discovery: multicast on the LAN when the API listens beyond loopback, else only the unicast
// peers of ZELNET_DISCOVERY_PEERS ("ip:port,..."); ZELNET_DISCOVERY=off turns it off and
// ZELNET_DISCOVERY_PORT moves it from 45454.
zelnet::link::LinkManager::Options LinkOptions(const std::vector<std::string>& bind) {
    zelnet::link::LinkManager::Options options;
    const char* switchText = std::getenv("ZELNET_DISCOVERY");
    options.discovery = switchText == nullptr || std::string(switchText) != "off";
    auto& discovery = options.discoveryOptions;
    if (const char* port = std::getenv("ZELNET_DISCOVERY_PORT"); port != nullptr) {
        const long value = std::strtol(port, nullptr, 10);
        if (value > 0 && value <= 65535) {
            discovery.port = static_cast<uint16_t>(value);
        }
    }
    if (const char* peers = std::getenv("ZELNET_DISCOVERY_PEERS"); peers != nullptr) {
        std::stringstream list(peers);
        std::string item;
        while (std::getline(list, item, ',')) {
            const auto colon = item.rfind(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string ip = item.substr(0, colon);
            if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') {
                ip = ip.substr(1, ip.size() - 2);
            }
            const long port = std::strtol(item.c_str() + colon + 1, nullptr, 10);
            if (port > 0 && port <= 65535) {
                discovery.peers.push_back({ip, static_cast<uint16_t>(port)});
            }
        }
    }
    const std::string first = bind.empty() ? std::string("127.0.0.1") : bind.front();
    if (first.rfind("127.", 0) == 0 || first == "::1") {
        // Loopback only: nothing is announced beyond this machine.
        discovery.bindAddress = first;
        discovery.multicastGroup.clear();
    }
    return options;
}

bool SocketMode() {
    const char* mode = std::getenv("ZEL_IPC_MODE");
    return mode != nullptr && std::string(mode) == "socket";
}

}  // namespace

int main() {
    // Signals are taken synchronously by this thread; every thread started later inherits the
    // mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    zelnet::api::ApiServer::Options options;
    options.sessionKey = SessionKey();
    // The access settings docs/http-api.md names: peers beside loopback that may use an empty
    // password, everyone (closed networks only), and host names accepted beside IP literals.
    options.trusted = ListSetting("ZELNET_TRUSTED");
    const char* passwordless = std::getenv("ZELNET_ALLOW_PASSWORDLESS");
    options.allowPasswordless = passwordless != nullptr && std::string(passwordless) == "1";
    options.hostNames = ListSetting("ZELNET_HOSTS");
    const auto bind = BindAddresses();
    zelnet::ZelnetApp app(bind, std::move(options), LinkOptions(bind));
    bool connected = false;
    if (SocketMode()) {
        const char* path = std::getenv("ZEL_IPC_SOCKET");
        if (path == nullptr || *path == '\0') {
            std::fprintf(stderr, "zelnet: ZEL_IPC_SOCKET does not name the hub socket\n");
            return 2;
        }
        connected = app.ConnectSocket(path, SocketToken(path));
    } else {
        const int fd = LinkFd();
        if (fd < 0) {
            std::fprintf(stderr, "zelnet: ZEL_IPC_FD does not name the hub link\n");
            return 2;
        }
        connected = app.Connect(fd);
    }
    if (!connected) {
        std::fprintf(stderr, "zelnet: cannot use the hub link\n");
        return 2;
    }
    const timespec wait{0, 100'000'000};
    for (;;) {
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal > 0) {
            std::fprintf(stderr, "zelnet: exiting on signal %d\n", signal);
            break;
        }
        if (!app.LinkOpen()) {
            std::fprintf(stderr, "zelnet: the hub went away, exiting\n");
            break;
        }
        app.Tick(std::chrono::steady_clock::now());
    }
    app.Stop();
    return 0;
}
