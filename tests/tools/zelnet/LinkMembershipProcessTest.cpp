// Group membership between real zelnet processes on loopback, with this test as every engine's
// hub: a link counts for the member at the address it was dialed at or came from, whatever its
// hello claims; a removed member is cut off and its old secret no longer links; a restarted
// helper handed the newest definition links again; a member that was away during a removal is
// let back in by an invitation. Peers that know a secret but lie about who they are are played
// by hand with the helper's own handshake over raw sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/zelnet/HelperProcess.h"
#include "tools/zelnet/link/LinkGroupSpread.h"
#include "tools/zelnet/link/LinkSession.h"

namespace {

using namespace zelnet_test;
using zelnet::link::LinkIdentity;
using zelnet::link::LinkMessage;
using zelnet::link::LinkSession;

constexpr char kMembershipSecret[] = "house lights down at five past";

// What a helper told its engine so far about the group: kept across waits, so nothing read
// while waiting for one thing is lost for the next.
struct Seen {
    std::map<uint16_t, bool> connected;  // by member port, the last status
    std::vector<std::pair<uint16_t, std::string>> connectedNames;  // every CONNECTED, in order
    std::optional<kx::data::ZelLink_GroupDefinition> update;       // the last group_update
    std::vector<kx::data::ZelLink_GroupDefinition> updates;        // every group_update
    bool addSucceeded = false;
    bool addFailed = false;
};

bool Until(HelperProcess& helper, Seen& seen, const std::function<bool(const Seen&)>& done) {
    if (done(seen)) {
        return true;
    }
    return helper.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
        const auto& in = e.handler_in();
        for (const auto& member : in.member_status_change().members()) {
            const bool up = member.connection_status() ==
                            kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED;
            seen.connected[static_cast<uint16_t>(member.port())] = up;
            if (up) {
                seen.connectedNames.emplace_back(member.port(), member.name());
            }
        }
        if (in.has_group_update()) {
            seen.update = in.group_update();
            seen.updates.push_back(in.group_update());
        }
        seen.addSucceeded = seen.addSucceeded || in.add_connection_result().has_success();
        seen.addFailed = seen.addFailed || in.add_connection_result().has_failure();
        return done(seen);
    });
}

bool IsUp(const Seen& seen, uint16_t port) {
    auto it = seen.connected.find(port);
    return it != seen.connected.end() && it->second;
}

bool IsDown(const Seen& seen, uint16_t port) {
    auto it = seen.connected.find(port);
    return it != seen.connected.end() && !it->second;
}

// A listening socket on `address`; its port in `port`.
int ListenOn(const char* address, uint16_t& port, bool listening = true) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t size = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        (listening && listen(fd, 8) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(at.sin_port);
    return fd;
}

// The next connection to `listener` within 30 s; -1 if none came.
int AcceptWithin(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 30'000) != 1) {
        return -1;
    }
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads exactly `count` bytes into `buffer` (beyond what it holds) within 10 s.
bool ReadExactly(int fd, std::string& buffer, size_t count) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (buffer.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        bool closed = false;
        buffer += ReadFor(fd, std::min(left, std::chrono::milliseconds(100)), &closed);
        if (closed && buffer.size() < count) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ReadLinkFrame(int fd, std::string& buffer) {
    if (!ReadExactly(fd, buffer, 4)) {
        return std::nullopt;
    }
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) {
        length = (length << 8) | static_cast<uint8_t>(buffer[static_cast<size_t>(i)]);
    }
    if (length > 65536 || !ReadExactly(fd, buffer, 4 + length)) {
        return std::nullopt;
    }
    std::string frame = buffer.substr(4, length);
    buffer.erase(0, 4 + length);
    return frame;
}

// A peer that knows `secret` and claims to be `ip`:`port` in its hello, over the socket `fd`
// (already connected). True once both proofs matched.
bool HandshakeAs(int fd, LinkSession::Role role, const std::string& ip, uint16_t port,
                 const std::string& name, const std::string& secret) {
    LinkIdentity self;
    self.ip = ip;
    self.port = port;
    self.name = name;
    self.group.fill(0x11);
    std::array<uint8_t, LinkSession::kNonceBytes> nonce{};
    nonce.fill(static_cast<uint8_t>(port));
    nonce[0] = static_cast<uint8_t>(role);
    nonce[1] = static_cast<uint8_t>(name.size());
    LinkSession session(role, self, secret, nonce);
    std::vector<std::string> out;
    std::vector<LinkMessage> got;
    std::string buffer;
    if (role == LinkSession::Role::kDialer) {
        session.Start(out);
        if (!SendAll(fd, "ZLNK" + LinkFrame(out.at(0)))) {
            return false;
        }
    } else if (!ReadExactly(fd, buffer, 4) || buffer.compare(0, 4, "ZLNK") != 0) {
        return false;
    } else {
        buffer.erase(0, 4);
    }
    while (!session.Established()) {
        auto frame = ReadLinkFrame(fd, buffer);
        out.clear();
        if (!frame || !session.OnFrame(*frame, out, got)) {
            return false;
        }
        for (const auto& reply : out) {
            if (!SendAll(fd, LinkFrame(reply))) {
                return false;
            }
        }
    }
    return true;
}

// True when the other end closes the socket within 15 s (whatever it sent before).
bool ClosedByHelper(int fd) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        bool closed = false;
        ReadFor(fd, 200ms, &closed);
        if (closed) {
            return true;
        }
    }
    return false;
}

TEST(LinkMembershipProcessTest, ALinkCountsOnlyForTheMemberAtItsAddress) {
    HelperProcess b("stage right");
    b.Configure(true);
    const uint16_t portB = b.WaitForPort();
    ASSERT_NE(portB, 0);
    // Members B dials (their address sorts after its own): one the test answers for at
    // 127.0.0.2, and one at the same address whose port takes no connection. Member 127.0.0.1
    // port 1 sorts before B, so B only ever hears from it.
    uint16_t answeredPort = 0;
    uint16_t silentPort = 0;
    const int listener = ListenOn("127.0.0.2", answeredPort);
    const int reserved = ListenOn("127.0.0.2", silentPort, false);
    ASSERT_GE(listener, 0);
    ASSERT_GE(reserved, 0);
    b.Write(10, 0,
            GroupMessage(GroupOf({{"127.0.0.1", portB},
                                  {"127.0.0.2", silentPort},
                                  {"127.0.0.2", answeredPort},
                                  {"127.0.0.1", 1}},
                                 kMembershipSecret)));
    Seen seen;

    struct Dialed {
        const char* name;
        const char* claimedIp;
        uint16_t claimedPort;
        bool kept;
    };
    const std::vector<Dialed> dialed = {
        {"another member at the dialed address", "127.0.0.2", silentPort, false},
        {"the dialed port at another address", "127.0.0.3", answeredPort, false},
        {"the member dialed", "127.0.0.2", answeredPort, true},
    };
    for (const auto& row : dialed) {
        SCOPED_TRACE(row.name);
        const int fd = AcceptWithin(listener);  // B dials again after each refusal's back-off
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(HandshakeAs(fd, LinkSession::Role::kAcceptor, row.claimedIp, row.claimedPort,
                                row.name, kMembershipSecret));
        if (row.kept) {
            EXPECT_TRUE(Until(b, seen, [&](const Seen& s) { return IsUp(s, answeredPort); }));
        } else {
            EXPECT_TRUE(ClosedByHelper(fd));
        }
        close(fd);
    }

    struct Accepted {
        const char* name;
        const char* source;
        bool kept;
    };
    const std::vector<Accepted> accepted = {
        {"from another address", "127.0.0.9", false},
        {"from the member's address", "127.0.0.1", true},
    };
    for (const auto& row : accepted) {
        SCOPED_TRACE(row.name);
        const int fd = Dial(portB, row.source);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(HandshakeAs(fd, LinkSession::Role::kDialer, "127.0.0.1", 1, row.name,
                                kMembershipSecret));
        if (row.kept) {
            EXPECT_TRUE(Until(b, seen, [](const Seen& s) { return IsUp(s, 1); }));
        } else {
            EXPECT_TRUE(ClosedByHelper(fd));
        }
        close(fd);
    }
    // Only the two honest links were ever told to the engine as members.
    const std::vector<std::pair<uint16_t, std::string>> expected = {
        {answeredPort, "the member dialed"}, {1, "from the member's address"}};
    EXPECT_EQ(seen.connectedNames, expected);
    close(reserved);
    close(listener);
}

// Waits until `helper` reports each of `ports` linked.
void ExpectLinked(HelperProcess& helper, Seen& seen, const std::vector<uint16_t>& ports) {
    EXPECT_TRUE(Until(helper, seen,
                      [&](const Seen& s) {
                          return std::all_of(ports.begin(), ports.end(),
                                             [&](uint16_t p) { return IsUp(s, p); });
                      }))
        << "port " << ports.front();
}

kx::data::ZelApiOut RemoveConnection(uint16_t port) {
    kx::data::ZelApiOut remove;
    remove.mutable_client_action()->mutable_remove_connection()->set_ip("127.0.0.1");
    remove.mutable_client_action()->mutable_remove_connection()->set_port(port);
    return remove;
}

TEST(LinkMembershipProcessTest, ARemovedMemberIsCutOffAndARestartedHelperLinksWithTheNewest) {
    auto a = std::make_unique<HelperProcess>("front");
    auto b = std::make_unique<HelperProcess>("balcony");
    HelperProcess c("booth");
    a->Configure(true);
    b->Configure(true);
    c.Configure(true);
    const uint16_t portA = a->WaitForPort();
    const uint16_t portB = b->WaitForPort();
    const uint16_t portC = c.WaitForPort();
    ASSERT_TRUE(portA != 0 && portB != 0 && portC != 0);
    const auto first = GroupOf({{"127.0.0.1", portA}, {"127.0.0.1", portB}, {"127.0.0.1", portC}},
                               kMembershipSecret);
    for (HelperProcess* helper : {a.get(), b.get(), &c}) {
        helper->Write(10, 0, GroupMessage(first));
    }
    Seen seenA, seenB, seenC;
    ExpectLinked(*a, seenA, {portB, portC});
    ExpectLinked(*b, seenB, {portA, portC});
    ExpectLinked(c, seenC, {portA, portB});

    // A's operator removes C: the group gets a new secret, which reaches B; C is told and
    // leaves; every engine hears which links ended; A and B link again under the new secret.
    a->Write(10, 0, RemoveConnection(portC).SerializeAsString());
    ASSERT_TRUE(Until(*a, seenA, [](const Seen& s) { return s.update.has_value(); }));
    const auto newest = *seenA.update;
    EXPECT_EQ(newest.members_size(), 2);
    EXPECT_FALSE(newest.secret().empty());
    EXPECT_NE(newest.secret(), kMembershipSecret);
    EXPECT_TRUE(Until(*a, seenA, [&](const Seen& s) { return IsDown(s, portC); }));
    EXPECT_TRUE(Until(*b, seenB, [&](const Seen& s) {
        return s.update && s.update->secret() == newest.secret() && IsDown(s, portC);
    }));
    EXPECT_EQ(seenB.update->members_size(), 2);
    EXPECT_TRUE(
        Until(c, seenC, [&](const Seen& s) { return IsDown(s, portA) && IsDown(s, portB); }));
    seenA.connected.clear();
    ExpectLinked(*a, seenA, {portB});

    // C's old secret no longer links: a peer with it, at C's address and claiming C, fails
    // the handshake with both remaining members.
    for (uint16_t port : {portA, portB}) {
        const int fd = Dial(port, "127.0.0.1");
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(HandshakeAs(fd, LinkSession::Role::kDialer, "127.0.0.1", portC, "booth",
                                 kMembershipSecret));
        close(fd);
    }

    // B's helper dies and comes back on its port; its engine hands it the newest definition it
    // was told, and it links with A under the new secret.
    ASSERT_TRUE(seenB.update.has_value());
    const auto keptByB = *seenB.update;
    b.reset();
    ASSERT_TRUE(Until(*a, seenA, [&](const Seen& s) { return IsDown(s, portB); }));
    b = std::make_unique<HelperProcess>("balcony");
    kx::data::ZelApiNetworkConfiguration configuration;
    configuration.set_enable_network(true);
    configuration.set_port(portB);
    configuration.set_network_name("balcony");
    configuration.set_link_enable(true);
    b->Configure(configuration);
    ASSERT_EQ(b->WaitForPort(), portB);
    b->Write(10, 0, GroupMessage(keptByB));
    Seen seenB2;
    ExpectLinked(*b, seenB2, {portA});
    ExpectLinked(*a, seenA, {portB});
}

// The remover goes on accepting the old secret for a moment after a removal, so that the members
// still linked get the new one over their links. The removed machine, which holds the old secret
// and shares its address with a member that stays (here one that is away: nobody is linked as
// it), dials in during that moment claiming to be that member: it is not heard, gets no new
// secret, and its own definition (an hour ahead, listing itself) undoes nothing. Afterwards the
// two real helpers link under the new secret and the removed machine stays out.
TEST(LinkMembershipProcessTest, ARemovedMachinePosingAsAMemberOfItsAddressStaysOut) {
    HelperProcess a("front");
    HelperProcess b("balcony");
    a.Configure(true);
    b.Configure(true);
    const uint16_t portA = a.WaitForPort();
    const uint16_t portB = b.WaitForPort();
    ASSERT_TRUE(portA != 0 && portB != 0);
    // Port 1 is the member that stays but is away, port 2 the machine to remove; both sort
    // before the helpers, so nobody dials them.
    constexpr uint16_t kAway = 1;
    constexpr uint16_t kRemoved = 2;
    const auto first = GroupOf(
        {{"127.0.0.1", portA}, {"127.0.0.1", portB}, {"127.0.0.1", kAway}, {"127.0.0.1", kRemoved}},
        kMembershipSecret);
    a.Write(10, 0, GroupMessage(first));
    b.Write(10, 0, GroupMessage(first));
    Seen seenA, seenB;
    ExpectLinked(a, seenA, {portB});

    // The removed machine starts its handshake with A as the away member and holds its proof
    // back until A has made the removal.
    const int fd = Dial(portA, "127.0.0.1");
    ASSERT_GE(fd, 0);
    LinkIdentity posing;
    posing.ip = "127.0.0.1";
    posing.port = kAway;
    posing.name = "booth";
    posing.group.fill(0x11);
    std::array<uint8_t, LinkSession::kNonceBytes> nonce{};
    nonce.fill(0x5a);
    LinkSession session(LinkSession::Role::kDialer, posing, kMembershipSecret, nonce);
    std::vector<std::string> out;
    std::vector<LinkMessage> got;
    std::string buffer;
    session.Start(out);
    ASSERT_TRUE(SendAll(fd, "ZLNK" + LinkFrame(out.at(0))));
    auto hello = ReadLinkFrame(fd, buffer);
    ASSERT_TRUE(hello);
    out.clear();
    ASSERT_TRUE(session.OnFrame(*hello, out, got));
    ASSERT_EQ(out.size(), 1u);  // the proof, held back

    a.Write(10, 0, RemoveConnection(kRemoved).SerializeAsString());
    ASSERT_TRUE(Until(a, seenA, [](const Seen& s) { return s.update.has_value(); }));
    const std::string newSecret = seenA.update->secret();
    ASSERT_FALSE(newSecret.empty());
    ASSERT_NE(newSecret, kMembershipSecret);

    ASSERT_TRUE(SendAll(fd, LinkFrame(out[0])));
    auto proof = ReadLinkFrame(fd, buffer);
    if (!proof || !session.OnFrame(*proof, out, got) || !session.Established()) {
        close(fd);
        GTEST_SKIP() << "A switched to the new secret before the proof arrived (a slow machine): "
                        "the race did not run";
    }
    // Its definition: the old secret, an hour ahead, itself listed again.
    auto forged = GroupOf(
        {{"127.0.0.1", portA}, {"127.0.0.1", portB}, {"127.0.0.1", kAway}, {"127.0.0.1", kRemoved}},
        kMembershipSecret, static_cast<int64_t>(std::time(nullptr)) + 3600);
    SendAll(
        fd,
        LinkFrame(session.Seal({zelnet::link::kGroupDefinitionKind, forged.SerializeAsString()})));
    // Whatever A sends before it closes the link, none of it is a definition or the new secret.
    bool heardDefinition = false;
    bool heardSecret = false;
    while (auto frame = ReadLinkFrame(fd, buffer)) {
        got.clear();
        out.clear();
        if (!session.OnFrame(*frame, out, got)) {
            break;
        }
        for (const auto& message : got) {
            heardDefinition = heardDefinition || message.kind == zelnet::link::kGroupDefinitionKind;
            heardSecret = heardSecret || message.body.find(newSecret) != std::string::npos;
        }
    }
    EXPECT_FALSE(heardDefinition);
    EXPECT_FALSE(heardSecret);
    close(fd);

    // After the switch A and B link under the new secret, and the group is still the removal's.
    EXPECT_TRUE(Until(b, seenB, [&](const Seen& s) {
        return s.update && s.update->secret() == newSecret;
    }));
    seenA.connected.clear();
    ExpectLinked(a, seenA, {portB});
    for (const auto& update : seenA.updates) {
        EXPECT_EQ(update.secret(), newSecret);
        EXPECT_EQ(update.members_size(), 3);
    }
    for (const auto& [port, name] : seenA.connectedNames) {
        EXPECT_NE(port, kAway) << "the removed machine was taken for the away member";
    }
    // And the old secret links no more.
    const int again = Dial(portA, "127.0.0.1");
    ASSERT_GE(again, 0);
    EXPECT_FALSE(HandshakeAs(again, LinkSession::Role::kDialer, "127.0.0.1", kAway, "booth",
                             kMembershipSecret));
    close(again);
}

// Long under load (a helper can take seconds to start), and the members that stayed dial the
// one that was away only when the back-off its absence built up ends: up to ten seconds after
// it joined again.
TEST(LinkMembershipProcessTest, AMemberAwayDuringARemovalIsLetBackByAnInvitation) {
    HelperProcess a("front");
    HelperProcess b("balcony");
    auto d = std::make_unique<HelperProcess>("foyer");
    a.Configure(true);
    b.Configure(true);
    d->Configure(true);
    const uint16_t portA = a.WaitForPort();
    const uint16_t portB = b.WaitForPort();
    const uint16_t portD = d->WaitForPort();
    ASSERT_TRUE(portA != 0 && portB != 0 && portD != 0);
    // The member to remove (port 1) never runs; it sorts first, so nobody dials it.
    const auto first = GroupOf(
        {{"127.0.0.1", portA}, {"127.0.0.1", portB}, {"127.0.0.1", portD}, {"127.0.0.1", 1}},
        kMembershipSecret);
    for (HelperProcess* helper : {&a, &b, d.get()}) {
        helper->Write(10, 0, GroupMessage(first));
    }
    Seen seenA, seenB;
    ExpectLinked(a, seenA, {portB, portD});

    // D is away while A removes the other member: D misses the new secret.
    d.reset();
    ASSERT_TRUE(Until(a, seenA, [&](const Seen& s) { return IsDown(s, portD); }));
    a.Write(10, 0, RemoveConnection(1).SerializeAsString());
    ASSERT_TRUE(Until(a, seenA, [](const Seen& s) { return s.update.has_value(); }));
    const auto newest = *seenA.update;
    ASSERT_TRUE(Until(b, seenB, [&](const Seen& s) {
        return s.update && s.update->secret() == newest.secret();
    }));

    // D comes back with what its host kept: the old definition. Its old secret cannot link,
    // so A's operator invites it again; D's operator confirms and types the join code.
    d = std::make_unique<HelperProcess>("foyer");
    kx::data::ZelApiNetworkConfiguration configuration;
    configuration.set_enable_network(true);
    configuration.set_port(portD);
    configuration.set_network_name("foyer");
    configuration.set_link_enable(true);
    d->Configure(configuration);
    ASSERT_EQ(d->WaitForPort(), portD);
    d->Write(10, 0, GroupMessage(first));
    kx::data::ZelApiOut add;
    add.mutable_client_action()->mutable_add_connection()->set_ip("127.0.0.1");
    add.mutable_client_action()->mutable_add_connection()->set_port(portD);
    a.Write(10, 0, add.SerializeAsString());
    const std::string code = "walk-in music at seven";
    Answer(a, true, code);
    Answer(*d, false, "");
    Answer(*d, true, code);
    ASSERT_TRUE(Until(a, seenA, [](const Seen& s) { return s.addSucceeded || s.addFailed; }));
    EXPECT_TRUE(seenA.addSucceeded);
    Seen seenD;
    EXPECT_TRUE(Until(*d, seenD, [&](const Seen& s) {
        return s.update && s.update->secret() == newest.secret();
    }));
    ExpectLinked(*d, seenD, {portA, portB});
    ExpectLinked(a, seenA, {portD});
    EXPECT_EQ(seenD.update->members_size(), 3);
}

}  // namespace
