// Discovery between real zelnet processes on loopback. A helper bound to loopback beacons only to
// the unicast peers it is given (ZELNET_DISCOVERY_PEERS) from the port ZELNET_DISCOVERY_PORT
// names, so every beacon here stays on 127.0.0.0/8: one helper listens, a second one announces
// itself to it from another loopback address as a real machine would, and this test sends
// made-up beacons from loopback addresses of its own and watches what the listener tells its
// engine (zeroconfig_network_environment_change).
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/zelnet/HelperProcess.h"
#include "tools/zelnet/link/LinkDiscovery.h"

namespace {

using namespace zelnet_test;
using zelnet::link::LinkDiscovery;
using Clock = std::chrono::steady_clock;

// A UDP socket bound to `address` (port 0: any); its port in `port`. -1 on failure.
int UdpOn(const char* address, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t size = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(at.sin_port);
    return fd;
}

// A UDP port on `address` that nothing holds right now, for a helper to take.
std::string FreeUdpPort(const char* address) {
    uint16_t port = 0;
    const int fd = UdpOn(address, port);
    EXPECT_GE(fd, 0);
    close(fd);
    return std::to_string(port);
}

// The made-up beacon `index` of the flood source `source`: a device nobody runs.
constexpr char kMadeUp[] = "made-up ";
std::string MadeUpBeacon(int source, int index) {
    LinkDiscovery::Packet packet;
    packet.mutable_device()->set_ip("127.0." + std::to_string(10 + source) + "." +
                                    std::to_string(1 + index));
    packet.mutable_device()->set_port(static_cast<uint32_t>(9000 + index));
    packet.mutable_device()->set_name(kMadeUp + std::to_string(source) + "/" +
                                      std::to_string(index));
    return LinkDiscovery::Encode(packet);
}

// Sends `bytes` from `source` to 127.0.0.1:`port`, each time from a new socket (a new source
// port, as a flood would come).
void SendFrom(const std::string& source, uint16_t port, const std::string& bytes) {
    uint16_t any = 0;
    const int fd = UdpOn(source.c_str(), any);
    ASSERT_GE(fd, 0) << source;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// The next beacon named `name` that reaches `fd` within 20 s, and when it came.
std::optional<Clock::time_point> NextBeaconOf(int fd, const std::string& name) {
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) {
            continue;
        }
        char buffer[LinkDiscovery::kMaxPacketBytes];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        LinkDiscovery::Packet packet;
        if (n > 0 && packet.ParseFromArray(buffer, static_cast<int>(n)) &&
            packet.device().name() == name) {
            return Clock::now();
        }
    }
    return std::nullopt;
}

// What the listening helper told its engine about its neighbourhood, report by report.
struct Neighbourhood {
    std::vector<std::string> names;  // of the last report
    Clock::time_point at;            // when the last report came
    // The most entries any one flood source had in any report, and the most entries at all.
    std::map<int, size_t> mostPerSource;
    size_t most = 0;

    bool Lists(const std::string& name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    size_t FromSources(int first, int last) const {
        size_t count = 0;
        for (const auto& name : names) {
            if (name.rfind(kMadeUp, 0) == 0) {
                const int source = std::stoi(name.substr(sizeof kMadeUp - 1));
                count += source >= first && source <= last ? 1 : 0;
            }
        }
        return count;
    }
};

bool UntilReported(HelperProcess& helper, Neighbourhood& seen,
                   const std::function<bool(const Neighbourhood&)>& done) {
    return helper.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
        if (!e.handler_in().has_zeroconfig_network_environment_change()) {
            return false;
        }
        seen.names.clear();
        std::map<int, size_t> perSource;
        for (const auto& device :
             e.handler_in().zeroconfig_network_environment_change().available_devices()) {
            seen.names.push_back(device.name());
            if (device.name().rfind(kMadeUp, 0) == 0) {
                ++perSource[std::stoi(device.name().substr(sizeof kMadeUp - 1))];
            }
        }
        seen.at = Clock::now();
        seen.most = std::max(seen.most, seen.names.size());
        for (const auto& [source, count] : perSource) {
            seen.mostPerSource[source] = std::max(seen.mostPerSource[source], count);
        }
        return done(seen);
    });
}

TEST(LinkDiscoveryProcessTest, MadeUpBeaconsNeitherHideARealMachineNorPushOutOneThatAnswered) {
    // The test hears both helpers' beacons too: to know the listener's discovery is up, and
    // when the real machine last announced itself.
    uint16_t watchPort = 0;
    const int watch = UdpOn("127.0.0.1", watchPort);
    ASSERT_GE(watch, 0);
    const std::string watcher = "127.0.0.1:" + std::to_string(watchPort);
    const std::string listenerBeacons = FreeUdpPort("127.0.0.1");
    HelperProcess house("house", {"ZELNET_DISCOVERY=on", "ZELNET_DISCOVERY_PORT=" + listenerBeacons,
                                  "ZELNET_DISCOVERY_PEERS=" + watcher});
    house.Configure(true);
    ASSERT_NE(house.WaitForPort(), 0);
    ASSERT_TRUE(NextBeaconOf(watch, "house"));
    const auto beaconPort = static_cast<uint16_t>(std::stoi(listenerBeacons));

    // One host makes up 64 machines before the real one starts: it keeps 4 places, no more.
    for (int index = 0; index < 64; ++index) {
        SendFrom("127.0.0.10", beaconPort, MadeUpBeacon(0, index));
    }
    auto real = std::make_unique<HelperProcess>(
        "real machine", std::vector<std::string>{
                            "ZELNET_BIND=127.0.0.2", "ZELNET_DISCOVERY=on",
                            "ZELNET_DISCOVERY_PORT=" + FreeUdpPort("127.0.0.2"),
                            "ZELNET_DISCOVERY_PEERS=127.0.0.1:" + listenerBeacons + "," + watcher});
    real->Configure(true);
    ASSERT_NE(real->WaitForPort(), 0);
    Neighbourhood seen;
    EXPECT_TRUE(UntilReported(house, seen, [](const Neighbourhood& s) {
        return s.Lists("real machine") && s.mostPerSource.count(0) != 0;
    }));
    EXPECT_EQ(seen.mostPerSource[0], 4u);

    // The real machine announces itself again a beacon interval (2 s) later, which makes it one
    // that answered; then it goes quiet (stopped, not gone: its entry lasts 7 s after its last
    // beacon). Once it has been quiet for longer than an interval, 17 hosts make up 4 machines
    // each, more than the table's 64 places: the places of entries that never answered go, the
    // real machine's stays.
    const auto first = NextBeaconOf(watch, "real machine");
    ASSERT_TRUE(first);
    std::optional<Clock::time_point> again;
    while ((again = NextBeaconOf(watch, "real machine")) && *again - *first < 2300ms) {
    }
    ASSERT_TRUE(again);
    real->Signal(SIGSTOP);
    // Only the protocol's own quiet time is waited out here: nothing can be polled for it.
    std::this_thread::sleep_until(Clock::now() + 3s);
    for (int index = 0; index < 4; ++index) {
        for (int source = 1; source <= 17; ++source) {
            SendFrom("127.0.0." + std::to_string(10 + source), beaconPort,
                     MadeUpBeacon(source, index));
        }
    }
    EXPECT_TRUE(UntilReported(house, seen, [](const Neighbourhood& s) {
        return s.names.size() == 64 && s.FromSources(1, 17) >= 59;
    }));
    // Judged only while the quiet machine's entry cannot have expired yet.
    ASSERT_LT(seen.at - *again, 6500ms) << "the listener's report came too late to judge";
    EXPECT_TRUE(seen.Lists("real machine"));
    EXPECT_LE(seen.most, 64u);
    for (const auto& [source, count] : seen.mostPerSource) {
        EXPECT_LE(count, 4u) << "source " << source;
    }
    real->Signal(SIGCONT);
    real.reset();
    close(watch);
}

}  // namespace
