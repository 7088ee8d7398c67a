#pragma once

// Software engines on real clocks that share one clock over loopback, as the render engines of a
// link group do, for tests and benchmarks. A skew moves one engine's clock, so that engines on
// one machine stand for machines whose clocks differ; the skew is the truth the measured offset
// is checked against.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"

namespace reroz::clocktest {

// A UDP port nobody uses right now (the kernel's pick, released again).
inline uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin6_port);
}

// Polls `done` for up to `seconds` (generous: the machine may be loaded).
inline bool WaitFor(const std::function<bool()>& done, double seconds = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The engine's clock offset as signed milliseconds.
inline double OffsetMs(SoftwareEngine& engine) {
    return static_cast<double>(static_cast<int64_t>(engine.GetClockOffset())) / 1e6;
}

// One member: a running engine (steady clock moved by `skew` seconds) with one small audience
// output and its clock-sync listener on `port`.
struct LinkedEngine {
    static constexpr const char* kOutput = "VIRTUAL-1";
    static constexpr int32_t kLayer = 2;

    LinkedEngine(double skew, const std::vector<ClockSyncPeer>& group, const std::string& secret,
                 uint16_t listenPort)
        : port(listenPort) {
        ssRenderCreateOptions options;
        options.options = "fps=60;clockskew=" + std::to_string(skew);
        engine = std::make_unique<SoftwareEngine>(options);
        engine->Initialize();
        OutputRecord output;
        output.renderId = kOutput;
        output.mode.width = 32;
        output.mode.height = 18;
        output.backgroundColour = {0, 0, 0, 1};
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kLayer, {CompositionRecord{}}, 0.0);
        engine->SetClockSyncMachines(group, secret);
        Start();
    }
    ~LinkedEngine() { engine->Shutdown(); }

    int32_t Start() {
        return engine->StartClockSyncListener(port,
                                              [counter = reports, last = latency](uint64_t value) {
                                                  last->store(value);
                                                  counter->fetch_add(1);
                                              });
    }
    int Reports() const { return reports->load(); }
    uint64_t LastLatency() const { return latency->load(); }
    // Engine time in group time and back, as the link controller converts render times.
    uint64_t ToGroupNs(double engineSeconds) {
        return static_cast<uint64_t>(engineSeconds * 1e9) + engine->GetClockOffset();
    }
    double FromGroupNs(uint64_t groupNs) {
        return static_cast<double>(groupNs - engine->GetClockOffset()) / 1e9;
    }

    uint16_t port;
    std::unique_ptr<SoftwareEngine> engine;
    std::shared_ptr<std::atomic<int>> reports = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<uint64_t>> latency = std::make_shared<std::atomic<uint64_t>>(0);
};

// Watches an output until `colour`'s red channel shows and tells the engine time of the first
// frame that showed it; 0 when it never showed or a frame went by unseen in between.
inline double FirstFrameShowing(SoftwareEngine& engine, uint8_t red, double seconds = 5.0) {
    uint64_t lastWithout = 0;
    double found = 0.0;
    WaitFor(
        [&] {
            const auto before = engine.DescribeOutput(LinkedEngine::kOutput);
            const auto pixel = engine.SamplePixel(LinkedEngine::kOutput, 16, 9);
            const auto after = engine.DescribeOutput(LinkedEngine::kOutput);
            if (before.frameCounter != after.frameCounter) {
                return false;  // a frame came between the reads: look again
            }
            if (pixel[0] != red) {
                lastWithout = after.frameCounter;
                return false;
            }
            found =
                lastWithout != 0 && after.frameCounter == lastWithout + 1 ? after.frameTime : -1.0;
            return true;
        },
        seconds);
    return found > 0 ? found : 0.0;
}

}  // namespace reroz::clocktest
