// Discovery beacons between two helpers on loopback, by unicast (the multicast route belongs to
// the machine, not the test), and raw UDP packets that a beacon must not be.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/zelnet/link/LinkDiscovery.h"

namespace zelnet::link {
namespace {

using namespace std::chrono_literals;

// Keeps every report in arrival order, so the tests can count them and read the newest. The mutex
// guards `environments`, because the callback may run on a thread other than the test's.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LinkDiscovery::Environment> environments;

    // The callback captures `this`, so a Reports must outlive the LinkDiscovery it is given to.
    // The tests declare it first for that reason: locals are destroyed in reverse order.
    LinkDiscovery::Changed Callback() {
        return [this](const LinkDiscovery::Environment& environment) {
            {
                std::lock_guard lock(mutex);
                environments.push_back(environment);
            }
            // Notified after the inner block has released the mutex, so a woken waiter can take it
            // at once.
            changed.notify_all();
        };
    }
    // `count` is the total since the start, not the number of further reports: after
    // WaitForCount(1), the next one to wait for is 2. Reports that came before the call count too.
    // False after 5 s of real time, whatever the manual clock says.
    bool WaitForCount(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return environments.size() >= count; });
    }
    // Returns a copy taken under the lock, so a later report cannot change it in the caller's
    // hands. There must be at least one report, as back() on an empty vector is undefined; call it
    // after WaitForCount has succeeded.
    LinkDiscovery::Environment Last() {
        std::lock_guard lock(mutex);
        return environments.back();
    }
};

// Time that moves only through Advance, so ages and gaps in the tests are exact however slowly the
// machine runs.
struct ManualClock {
    // An hour past the epoch, so `now` differs from a default-constructed time_point.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    std::mutex mutex;
    // The returned function refers to this clock, which must outlive every LinkDiscovery made with
    // it. Two helpers given the same clock age together.
    LinkDiscovery::Clock Function() {
        return [this] {
            std::lock_guard lock(mutex);
            return now;
        };
    }
    // Takes the same mutex as the reading function, since a discovery may ask for the time
    // meanwhile. Moving the clock wakes nobody: a test follows it with Expire() or a new beacon to
    // make the change show.
    void Advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex);
        now += by;
    }
};

// Options shared by the tests: loopback only, no multicast group, and no debounce or source gap
// unless a test sets one.
LinkDiscovery::Options Unicast(ManualClock& clock) {
    LinkDiscovery::Options options;
    options.bindAddress = "127.0.0.1";
    // The kernel picks a free port, so tests can run side by side; the real number is read from
    // Port() after Start.
    options.port = 0;
    options.multicastGroup.clear();
    options.beaconInterval = 0ms;
    options.debounce = 0ms;
    options.minSourceGap = 0ms;
    options.clock = clock.Function();
    return options;
}

// `port` is wider than a UDP port so that a test can put 70000 into a packet. The group is the
// same in every beacon, so packets differ only by device.
LinkDiscovery::Packet Beacon(const std::string& ip, uint32_t port, const std::string& name) {
    LinkDiscovery::Packet packet;
    packet.mutable_device()->set_ip(ip);
    packet.mutable_device()->set_port(port);
    packet.mutable_device()->set_name(name);
    packet.mutable_group()->set_name("front of house");
    // A marker text: the first test looks for it in the encoded bytes to show that Encode leaves
    // the secret out.
    packet.mutable_group()->set_secret("never on the air");
    packet.mutable_group()->add_members()->set_ip(ip);
    return packet;
}

// The socket is not bound, so the kernel gives it a source port, and its packets come from
// 127.0.0.1. SendFrom below is for tests where the sender's address matters.
void SendRaw(uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    close(fd);
}

TEST(LinkDiscoveryTest, EachHelperFindsTheOtherWithoutItsSecretAndForgetsItWhenSilent) {
    ManualClock clock;
    Reports reportsA, reportsB;
    LinkDiscovery a(Unicast(clock), reportsA.Callback());
    LinkDiscovery b(Unicast(clock), reportsB.Callback());
    std::string error;
    ASSERT_TRUE(a.Start(error)) << error;
    ASSERT_TRUE(b.Start(error)) << error;
    // Each port is known only after that helper's Start, so the peers are set afterwards. They
    // come before SetSelf, because no Beacon() call follows: the reports awaited below rest on
    // SetSelf reaching peers already known.
    a.SetPeers({{"127.0.0.1", b.Port()}});
    b.SetPeers({{"127.0.0.1", a.Port()}});
    a.SetSelf(Beacon("127.0.0.1", 5001, "stage left"));
    b.SetSelf(Beacon("127.0.0.1", 5002, "stage right"));

    ASSERT_TRUE(reportsA.WaitForCount(1));
    ASSERT_TRUE(reportsB.WaitForCount(1));
    const auto seenByB = reportsB.Last();
    ASSERT_EQ(seenByB.available_devices_size(), 1);
    EXPECT_EQ(seenByB.available_devices(0).name(), "stage left");
    EXPECT_EQ(seenByB.available_devices(0).port(), 5001u);
    ASSERT_EQ(seenByB.available_groups_size(), 1);
    EXPECT_EQ(seenByB.available_groups(0).name(), "front of house");
    EXPECT_TRUE(seenByB.available_groups(0).secret().empty());
    EXPECT_EQ(reportsA.Last().available_devices(0).name(), "stage right");
    // Checks the bytes themselves, not just the parsed field, so a secret placed anywhere in the
    // packet would be found.
    EXPECT_EQ(LinkDiscovery::Encode(Beacon("127.0.0.1", 1, "x")).find("never on the air"),
              std::string::npos);

    // A peer silent for the expiry goes.
    clock.Advance(6s);
    b.Expire();
    // At 6 s the entry is still there; the further second below brings its age to 7 s, where it
    // goes. Together the two steps pin the limit between them.
    EXPECT_EQ(b.Current().available_devices_size(), 1);
    clock.Advance(1s);
    b.Expire();
    ASSERT_TRUE(reportsB.WaitForCount(2));
    EXPECT_EQ(reportsB.Last().available_devices_size(), 0) << "silent for 7 s, kept";
    // The clock is shared, so a's entry for b is 7 s old as well and goes in the same way.
    a.Expire();
    ASSERT_TRUE(reportsA.WaitForCount(2));
    EXPECT_EQ(b.Current().available_devices_size(), 0);
}

TEST(LinkDiscoveryTest, PacketsThatAreNotGoodBeaconsAreIgnored) {
    ManualClock clock;
    Reports reports;
    auto options = Unicast(clock);
    options.maxDevices = 2;
    LinkDiscovery discovery(options, reports.Callback());
    std::string error;
    ASSERT_TRUE(discovery.Start(error)) << error;
    // Gives the discovery an identity, so the "our own beacon" case, with the same address and
    // port 5000, has something to match.
    discovery.SetSelf(Beacon("127.0.0.1", 5000, "self"));
    const uint16_t port = discovery.Port();

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each packet has one thing wrong with it, so each rule is tried separately.
    const Case cases[] = {
        {"not a beacon", "\xff\xff\xff garbage"},
        {"not an IP literal", LinkDiscovery::Encode(Beacon("stage.local", 5001, "a"))},
        {"no port", LinkDiscovery::Encode(Beacon("127.0.0.1", 0, "b"))},
        {"port out of range", LinkDiscovery::Encode(Beacon("127.0.0.1", 70000, "c"))},
        {"our own beacon", LinkDiscovery::Encode(Beacon("127.0.0.1", 5000, "self"))},
        {"too large", LinkDiscovery::Encode(Beacon("127.0.0.1", 5003, std::string(1500, 'n')))},
    };
    // An ignored packet gives nothing to wait for. The good beacons sent afterwards show that
    // these were handled: had one been taken, it would hold one of the two places and "first"
    // would not be at index 0.
    for (const auto& c : cases) {
        SendRaw(port, c.bytes);
    }
    // Three good ones for a table of two: the third is not taken.
    SendRaw(port, LinkDiscovery::Encode(Beacon("127.0.0.1", 5010, "first")));
    // An IPv6 literal is a good address too, though the packet itself travels over IPv4.
    SendRaw(port, LinkDiscovery::Encode(Beacon("::1", 5011, "second")));
    SendRaw(port, LinkDiscovery::Encode(Beacon("127.0.0.1", 5012, "third")));
    ASSERT_TRUE(reports.WaitForCount(2));
    const auto environment = discovery.Current();  // after every packet sent before
    ASSERT_EQ(environment.available_devices_size(), 2);
    EXPECT_EQ(environment.available_devices(0).name(), "first");
    EXPECT_EQ(environment.available_devices(1).name(), "second");
}

// A beacon from `source`, one of loopback's many addresses.
void SendFrom(const std::string& source, uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    // The port is left at 0, so only the address is fixed. On a failed bind the ASSERT leaves just
    // this function, not the calling test.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

TEST(LinkDiscoveryTest, OneSenderCannotFillTheTableAndMachinesThatAnsweredStay) {
    ManualClock clock;
    Reports reports;
    auto options = Unicast(clock);
    options.maxDevices = 8;
    LinkDiscovery discovery(options, reports.Callback());
    std::string error;
    ASSERT_TRUE(discovery.Start(error)) << error;
    const uint16_t port = discovery.Port();
    const auto names = [&] {
        std::vector<std::string> list;
        // Held in a local so that the device list stays alive for the whole loop.
        const auto environment = discovery.Current();
        for (const auto& device : environment.available_devices()) {
            list.push_back(device.name());
        }
        return list;
    };
    // Polls the table instead of counting reports, since the number of reports a burst gives is
    // not fixed. The deadline uses the real clock, as the manual one stands still here.
    const auto eventually = [&](const std::function<bool(const std::vector<std::string>&)>& ok) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!ok(names()) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
        }
        return ok(names());
    };
    const auto has = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // A real machine beacons twice, a second apart: it answered.
    SendFrom("127.0.0.1", port, LinkDiscovery::Encode(Beacon("127.0.0.1", 6000, "balcony")));
    ASSERT_TRUE(eventually([&](const auto& list) { return has(list, "balcony"); }));
    clock.Advance(1000ms);
    SendFrom("127.0.0.1", port, LinkDiscovery::Encode(Beacon("127.0.0.1", 6000, "balcony")));
    // 64 made-up beacons from one sender: four are kept.
    for (uint32_t i = 0; i < 64; ++i) {
        SendFrom("127.0.0.2", port,
                 LinkDiscovery::Encode(Beacon("10.0.0." + std::to_string(i + 1), 5000 + i,
                                              "made up " + std::to_string(i))));
    }
    // Indices 0 to 3 are the four that are kept, so "made up 3" is the last to appear.
    ASSERT_TRUE(eventually([&](const auto& list) { return has(list, "made up 3"); }));
    SendFrom("127.0.0.9", port, LinkDiscovery::Encode(Beacon("10.9.0.1", 5000, "marker")));
    ASSERT_TRUE(eventually([&](const auto& list) { return has(list, "marker"); }));
    // balcony, four made-up machines and marker: 1 + 4 + 1 = 6. The marker was sent after the
    // flood, so its showing up means the rest of the flood was read too.
    EXPECT_EQ(names().size(), 6u);
    // Other senders fill the table; once entries went quiet, a newcomer takes the place of one
    // that never answered, never the machine's.
    for (int source = 3; source < 5; ++source) {
        SendFrom("127.0.0." + std::to_string(source), port,
                 LinkDiscovery::Encode(Beacon("10.1.0." + std::to_string(source), 7000,
                                              "other " + std::to_string(source))));
    }
    // The two other senders bring 6 to 8, which is maxDevices.
    ASSERT_TRUE(eventually([](const auto& list) { return list.size() == 8; }));
    // The clock has not moved since the table filled, so no entry is quiet yet and there is no
    // place to give up.
    SendFrom("127.0.0.5", port, LinkDiscovery::Encode(Beacon("10.1.0.5", 7000, "too early")));
    // The machine's next beacon is read after it: once it shows, "too early" was turned away.
    SendFrom("127.0.0.1", port, LinkDiscovery::Encode(Beacon("127.0.0.1", 6000, "balcony 2")));
    ASSERT_TRUE(eventually([&](const auto& list) { return has(list, "balcony 2"); }));
    EXPECT_FALSE(has(names(), "too early"));
    // Every entry is now at least a second old, balcony's too, so it is not kept for being fresher
    // than the others but for having answered.
    clock.Advance(1000ms);
    SendFrom("127.0.0.6", port, LinkDiscovery::Encode(Beacon("10.1.0.6", 7000, "newcomer")));
    ASSERT_TRUE(eventually([&](const auto& list) { return has(list, "newcomer"); }));
    const auto list = names();
    // Still 8: the newcomer replaced an entry and did not add a ninth.
    EXPECT_EQ(list.size(), 8u);
    EXPECT_TRUE(has(list, "balcony 2"));
}

TEST(LinkDiscoveryTest, ASourceSendingTooFastIsHeardAtItsRate) {
    ManualClock clock;
    Reports reports;
    auto options = Unicast(clock);
    options.minSourceGap = 200ms;
    LinkDiscovery discovery(options, reports.Callback());
    std::string error;
    ASSERT_TRUE(discovery.Start(error)) << error;
    // This one only sends, so it needs no callback.
    LinkDiscovery sender(Unicast(clock), nullptr);
    ASSERT_TRUE(sender.Start(error)) << error;
    sender.SetPeers({{"127.0.0.1", discovery.Port()}});
    sender.SetSelf(Beacon("127.0.0.1", 5001, "one"));
    ASSERT_TRUE(reports.WaitForCount(1));
    // No clock time has passed since "one" was heard, so both this and the Beacon() below fall
    // inside the 200 ms gap.
    sender.SetSelf(Beacon("127.0.0.1", 5001, "renamed too soon"));
    sender.Beacon();
    sender.Port();  // its queued sends went out
    // Another source's beacon behind them: once it is reported, they were handled.
    SendRaw(discovery.Port(), LinkDiscovery::Encode(Beacon("127.0.0.1", 5009, "marker")));
    ASSERT_TRUE(reports.WaitForCount(2));
    EXPECT_EQ(reports.Last().available_devices(0).name(), "one");
    // Exactly the gap, which is already enough: the next beacon is heard.
    clock.Advance(200ms);
    sender.SetSelf(Beacon("127.0.0.1", 5001, "renamed"));
    // The third report overall, after "one" and the marker; the beacons sent too soon added none.
    ASSERT_TRUE(reports.WaitForCount(3));
    EXPECT_EQ(reports.Last().available_devices(0).name(), "renamed");
}

TEST(LinkDiscoveryTest, StartRefusesWhatCannotBeBound) {
    ManualClock clock;
    auto options = Unicast(clock);
    // A host name, not an address literal: Start must refuse it rather than look it up.
    options.bindAddress = "stage.local";
    LinkDiscovery notAnAddress(options, nullptr);
    std::string error;
    EXPECT_FALSE(notAnAddress.Start(error));
    // Checked before the second Start, which shares the string, so the text can only come from
    // this failure.
    EXPECT_FALSE(error.empty());
    options = Unicast(clock);
    options.multicastGroup = "10.0.0.1";
    LinkDiscovery notMulticast(options, nullptr);
    EXPECT_FALSE(notMulticast.Start(error));
    // Stop must be harmless after a failed Start, and Port() then gives 0.
    notMulticast.Stop();
    EXPECT_EQ(notMulticast.Port(), 0);
}

}  // namespace
}  // namespace zelnet::link
