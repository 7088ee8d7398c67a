// zelnet: the engine's network helper process. It reaches the engine's hub over the socket the
// engine hands it (ZEL_IPC_FD) and exits on SIGTERM, SIGINT or when the hub goes away.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/zelnet/ZelnetApp.h"

namespace {

std::vector<std::string> BindAddresses() {
    std::vector<std::string> addresses;
    const char* configured = std::getenv("ZELNET_BIND");
    std::stringstream list(configured != nullptr && *configured != '\0' ? configured
                                                                         : "127.0.0.1,::1");
    std::string item;
    while (std::getline(list, item, ',')) {
        if (!item.empty()) {
            addresses.push_back(item);
        }
    }
    return addresses;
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

    const int fd = LinkFd();
    if (fd < 0) {
        std::fprintf(stderr, "zelnet: ZEL_IPC_FD does not name the hub link\n");
        return 2;
    }
    zelnet::ZelnetApp app(BindAddresses());
    if (!app.Connect(fd)) {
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
