// Two (or three) helpers' link managers in one process, each behind its own API port listener
// on loopback, with the engine's side played by a recorder of what would go to endpoint 11.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/zelnet/Listener.h"
#include "tools/zelnet/link/LinkManager.h"
#include "zelApi.pb.h"

namespace zelnet::link {
namespace {

using namespace std::chrono_literals;

constexpr char kLinkManagerSecret[] = "front of house secret";

struct LinkManagerManualClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    LinkManager::Clock Function() {
        return [this] {
            std::lock_guard lock(mutex);
            return now;
        };
    }
    void Advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex);
        now += by;
    }
};

// What one manager wrote for its engine.
struct EngineLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint64_t, kx::data::ZelApiIn>> writes;
    // Called with each write on the manager's own thread, after it is recorded: set before the
    // manager starts.
    std::function<void(const kx::data::ZelApiIn&)> onWrite;

    LinkManager::EngineWrite Write() {
        return [this](uint64_t peer, const std::string& bytes) {
            kx::data::ZelApiIn envelope;
            ASSERT_TRUE(envelope.ParseFromString(bytes));
            {
                std::lock_guard lock(mutex);
                writes.emplace_back(peer, envelope);
            }
            changed.notify_all();
            if (onWrite) {
                onWrite(envelope);
            }
        };
    }

    // Until `count` writes satisfy `predicate`.
    template <typename Predicate>
    bool WaitFor(Predicate predicate, size_t count = 1) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] {
            size_t found = 0;
            for (const auto& [peer, envelope] : writes) {
                found += predicate(peer, envelope) ? 1 : 0;
            }
            return found >= count;
        });
    }

    size_t Count(kx::data::ZelApiIn::MessageTypeCase kind) {
        std::lock_guard lock(mutex);
        size_t count = 0;
        for (const auto& [peer, envelope] : writes) {
            count += envelope.MessageType_case() == kind ? 1 : 0;
        }
        return count;
    }
};

bool StatusIs(const kx::data::ZelApiIn& envelope, uint16_t port,
              kx::data::ZelLink_MemberStatus::ConnectionStatus status) {
    if (!envelope.handler_in().has_member_status_change()) {
        return false;
    }
    for (const auto& member : envelope.handler_in().member_status_change().members()) {
        if (member.port() == port && member.connection_status() == status) {
            return true;
        }
    }
    return false;
}

// One helper: its API port, its manager and its engine's log. Sockets that are no link are
// counted and closed, as the API server would take them.
struct Helper {
    explicit Helper(LinkManagerManualClock& clock,
                    std::vector<LinkDiscovery::Peer> discoveryPeers = {}) {
        LinkManager::Options options;
        options.address = "127.0.0.1";
        options.transport.heartbeat = 0ms;
        options.discovery = !discoveryPeers.empty();
        options.discoveryOptions.peers = discoveryPeers;
        options.discoveryOptions.bindAddress = "127.0.0.1";
        options.discoveryOptions.port = 0;
        options.discoveryOptions.multicastGroup.clear();
        options.discoveryOptions.beaconInterval = 0ms;
        options.discoveryOptions.debounce = 0ms;
        options.clock = clock.Function();
        manager = std::make_unique<LinkManager>(options, log.Write());
        listener = std::make_unique<Listener>([this](int fd) {
            manager->Offer(fd, [this](int other) {
                notLinks.fetch_add(1);
                ::close(other);
            });
        });
        std::string error;
        EXPECT_TRUE(listener->Open("127.0.0.1", 0, error)) << error;
        port = listener->BoundPort();
    }
    ~Helper() {
        listener.reset();
        manager.reset();
    }

    void Group(const std::vector<uint16_t>& ports, const std::string& secret = kLinkManagerSecret) {
        kx::data::ZelApiOut envelope;
        auto* group = envelope.mutable_handler_out()->mutable_group_definition();
        group->set_name("front of house");
        group->set_secret(secret);
        group->mutable_group_identifier()->set_string(std::string(16, '\x42'));
        for (uint16_t member : ports) {
            auto* entry = group->add_members();
            entry->set_ip("127.0.0.1");
            entry->set_port(member);
        }
        EXPECT_TRUE(manager->OnEngineMessage(0, envelope));
    }

    bool LinkedTo(uint16_t other) {
        for (const auto& member : manager->Members()) {
            if (member.port == other && member.linked) {
                return true;
            }
        }
        return false;
    }

    uint64_t PeerOf(uint16_t other) {
        for (const auto& member : manager->Members()) {
            if (member.port == other) {
                return member.peer;
            }
        }
        return 0;
    }

    EngineLog log;
    std::unique_ptr<LinkManager> manager;
    std::unique_ptr<Listener> listener;
    std::atomic<int> notLinks{0};
    uint16_t port = 0;
};

// Links only when the dialer (the smaller port) finds the other member listening; so members
// are set up from the largest port down, as their main loops would eventually have it.
void JoinGroup(std::vector<Helper*> helpers, const std::vector<uint16_t>& group) {
    std::sort(helpers.begin(), helpers.end(),
              [](Helper* x, Helper* y) { return x->port > y->port; });
    for (Helper* helper : helpers) {
        helper->manager->Configure(true, helper->port, "machine " + std::to_string(helper->port));
        helper->Group(group);
    }
}

kx::data::ZelApiOut Action(const std::string& timerName) {
    kx::data::ZelApiOut envelope;
    envelope.mutable_network_api()
        ->mutable_action()
        ->mutable_timer()
        ->mutable_start()
        ->mutable_identifier()
        ->set_name(timerName);
    return envelope;
}

// An operator's removal of the member at API port `port` on this machine.
kx::data::ZelApiOut RemoveMember(uint32_t port) {
    kx::data::ZelApiOut remove;
    remove.mutable_client_action()->mutable_remove_connection()->set_ip("127.0.0.1");
    remove.mutable_client_action()->mutable_remove_connection()->set_port(port);
    return remove;
}

bool CarriesTimer(const kx::data::ZelApiIn& envelope, const std::string& name) {
    return envelope.has_network_api() && envelope.network_api().action().has_timer() &&
           envelope.network_api().action().timer().start().identifier().name() == name;
}

TEST(LinkManagerTest, MembersOfOneGroupLinkAndCarryTheEnginesActionsBothWays) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock);
    JoinGroup({&a, &b}, {a.port, b.port});
    ASSERT_TRUE(a.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, b.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(b.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, a.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(a.LinkedTo(b.port));
    ASSERT_TRUE(b.LinkedTo(a.port));

    // To the group (peer 0): B's engine hears it under A's member id.
    ASSERT_TRUE(a.manager->OnEngineMessage(0, Action("countdown")));
    const uint64_t aAtB = b.PeerOf(a.port);
    EXPECT_NE(aAtB & (1ull << 47), 0u);
    ASSERT_TRUE(b.log.WaitFor([&](uint64_t peer, const kx::data::ZelApiIn& e) {
        return peer == aAtB && CarriesTimer(e, "countdown");
    }));
    // An answer to that member only.
    ASSERT_TRUE(b.manager->OnEngineMessage(aAtB, Action("answer")));
    ASSERT_TRUE(a.log.WaitFor([&](uint64_t peer, const kx::data::ZelApiIn& e) {
        return peer == a.PeerOf(b.port) && CarriesTimer(e, "answer");
    }));
    // Everything else on the API port still reaches the API server.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(a.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, "GET /v1/timers HTTP/1.1\r\n\r\n", 27), 27);
    for (int i = 0; i < 500 && a.notLinks.load() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(a.notLinks.load(), 1);
    close(fd);
}

TEST(LinkManagerTest, AMemberWithAnotherSecretIsNeverHeard) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock);
    Helper& acceptor = a.port < b.port ? b : a;
    Helper& dialer = a.port < b.port ? a : b;
    acceptor.manager->Configure(true, acceptor.port, "acceptor");
    acceptor.Group({a.port, b.port});
    dialer.manager->Configure(true, dialer.port, "dialer");
    dialer.Group({a.port, b.port}, "an old secret");
    for (int i = 0; i < 500 && acceptor.manager->TransportStats().authFailures == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(acceptor.manager->TransportStats().authFailures, 1u);
    EXPECT_FALSE(a.LinkedTo(b.port));
    EXPECT_FALSE(b.LinkedTo(a.port));
    a.manager->OnEngineMessage(0, Action("clear all"));
    b.manager->OnEngineMessage(0, Action("clear all"));
    EXPECT_EQ(a.log.Count(kx::data::ZelApiIn::kNetworkApi), 0u);
    EXPECT_EQ(b.log.Count(kx::data::ZelApiIn::kNetworkApi), 0u);
    EXPECT_EQ(a.log.Count(kx::data::ZelApiIn::kHandlerIn), 0u);  // no member came or went
}

TEST(LinkManagerTest, ALostLinkIsToldAndRedialedAfterItsBackOff) {
    LinkManagerManualClock clock;
    auto a = std::make_unique<Helper>(clock);
    auto b = std::make_unique<Helper>(clock);
    // The dialer is the member with the smaller port.
    Helper* dialer = a->port < b->port ? a.get() : b.get();
    Helper* other = dialer == a.get() ? b.get() : a.get();
    JoinGroup({dialer, other}, {a->port, b->port});
    ASSERT_TRUE(dialer->log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, other->port,
                        kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(other->log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, dialer->port,
                        kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    // Links off at the other member: the link drops, the dialer tells its engine.
    other->manager->Configure(false, other->port, "m");
    ASSERT_TRUE(dialer->log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, other->port,
                        kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED);
    }));
    EXPECT_FALSE(dialer->LinkedTo(other->port));
    // The member that turned links off tells its own engine too.
    EXPECT_TRUE(other->log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, dialer->port,
                        kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED);
    }));
    other->manager->Configure(true, other->port, "m");
    // Nothing is dialed before the back-off ends.
    dialer->manager->Tick();
    clock.Advance(999ms);
    dialer->manager->Tick();
    EXPECT_FALSE(dialer->LinkedTo(other->port));
    clock.Advance(1ms);
    dialer->manager->Tick();
    ASSERT_TRUE(dialer->log.WaitFor(
        [&](uint64_t, const kx::data::ZelApiIn& e) {
            return StatusIs(e, other->port,
                            kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
        },
        2));
    EXPECT_TRUE(dialer->LinkedTo(other->port));
}

TEST(LinkManagerTest, OnlyListedMembersAreHeardEvenWithTheSecret) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock), c(clock);
    // C knows the secret and lists A, but A's group (the host's word) has only A and B.
    JoinGroup({&a, &b}, {a.port, b.port});
    JoinGroup({&c}, {a.port, c.port});
    // Whichever of A and C dials, the other hears it out and closes.
    a.manager->Tick();
    c.manager->Tick();
    ASSERT_TRUE(a.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, b.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    c.manager->OnEngineMessage(0, Action("from outside"));
    a.manager->OnEngineMessage(0, Action("inside"));
    ASSERT_TRUE(b.log.WaitFor(
        [&](uint64_t, const kx::data::ZelApiIn& e) { return CarriesTimer(e, "inside"); }));
    EXPECT_FALSE(a.LinkedTo(c.port));
    // Should C have dialed, it took the link for up until A closed it.
    for (int i = 0; i < 2000 && c.LinkedTo(a.port); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(c.LinkedTo(a.port));
    EXPECT_EQ(a.log.Count(kx::data::ZelApiIn::kNetworkApi), 0u);
    EXPECT_EQ(c.log.Count(kx::data::ZelApiIn::kNetworkApi), 0u);
}

TEST(LinkManagerTest, TeardownWhileMembersLink) {
    // Each round ends one side while its link is dialed, handshaking or just up; the other
    // side stays usable and is told the member left when it had heard it came.
    LinkManagerManualClock clock;
    Helper stays(clock);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto goes = std::make_unique<Helper>(clock);
        JoinGroup({&stays, goes.get()}, {stays.port, goes->port});
        if (round % 2 == 0) {
            goes->manager->Configure(false, goes->port, "leaving");  // links off mid-handshake
        }
        const uint16_t port = goes->port;
        goes.reset();
        clock.Advance(10s);
        stays.manager->Tick();
        for (int i = 0; i < 2000 && stays.LinkedTo(port); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(stays.LinkedTo(port));
    }
    // The last notice may still be on its way when the member's state changed.
    auto balance = [&] {
        std::lock_guard lock(stays.log.mutex);
        long difference = 0;
        for (const auto& [peer, e] : stays.log.writes) {
            for (const auto& member : e.handler_in().member_status_change().members()) {
                difference += member.connection_status() ==
                              kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED;
                difference -= member.connection_status() ==
                              kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED;
            }
        }
        return difference;
    };
    for (int i = 0; i < 2000 && balance() != 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(balance(), 0);
}

kx::data::ZelApiOut TwoStep(uint64_t id, bool activate) {
    kx::data::ZelApiOut envelope;
    auto* trigger = envelope.mutable_network_api()->mutable_action()->mutable_two_step_trigger();
    trigger->set_id(id);
    trigger->set_operation(activate
                               ? kx::data::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_ACTIVATE
                               : kx::data::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_PREROLL);
    trigger->mutable_media();
    return envelope;
}

TEST(LinkManagerTest, TwoOriginatorsOperationIdsNeverMeetAtAThirdMember) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock), c(clock);
    JoinGroup({&a, &b, &c}, {a.port, b.port, c.port});
    for (Helper* helper : {&a, &b, &c}) {
        for (Helper* other : {&a, &b, &c}) {
            if (other == helper) {
                continue;
            }
            ASSERT_TRUE(helper->log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
                return StatusIs(e, other->port,
                                kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
            }));
        }
    }
    // A and C both start their operation 1; B's engine must see two operations.
    a.manager->OnEngineMessage(0, TwoStep(1, false));
    c.manager->OnEngineMessage(0, TwoStep(1, false));
    auto prerollFrom = [&](Helper& origin) {
        uint64_t id = 0;
        const uint64_t peer = b.PeerOf(origin.port);
        EXPECT_TRUE(b.log.WaitFor([&](uint64_t from, const kx::data::ZelApiIn& e) {
            if (from == peer && e.network_api().action().has_two_step_trigger()) {
                id = e.network_api().action().two_step_trigger().id();
                return true;
            }
            return false;
        }));
        return id;
    };
    const uint64_t fromA = prerollFrom(a);
    const uint64_t fromC = prerollFrom(c);
    EXPECT_GE(fromA, LinkManager::kFirstLocalId);
    EXPECT_GE(fromC, LinkManager::kFirstLocalId);
    EXPECT_NE(fromA, fromC);
    // The activation follows its preroll's name.
    a.manager->OnEngineMessage(0, TwoStep(1, true));
    ASSERT_TRUE(b.log.WaitFor([&](uint64_t from, const kx::data::ZelApiIn& e) {
        const auto& trigger = e.network_api().action().two_step_trigger();
        return from == b.PeerOf(a.port) &&
               trigger.operation() ==
                   kx::data::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_ACTIVATE &&
               trigger.id() == fromA;
    }));

    // B's engine reports on C's operation to the group: only C hears it, under its own id.
    kx::data::ZelApiOut complete;
    complete.mutable_network_api()->mutable_action()->mutable_preroll_complete()->set_id(fromC);
    complete.mutable_network_api()->mutable_action()->mutable_preroll_complete()->set_latency(7);
    b.manager->OnEngineMessage(0, complete);
    ASSERT_TRUE(c.log.WaitFor([&](uint64_t from, const kx::data::ZelApiIn& e) {
        return from == c.PeerOf(b.port) && e.network_api().action().has_preroll_complete() &&
               e.network_api().action().preroll_complete().id() == 1 &&
               e.network_api().action().preroll_complete().latency() == 7;
    }));
    // A marker behind it on the same link: once A has it, A would have had the report.
    b.manager->OnEngineMessage(b.PeerOf(a.port), Action("marker"));
    ASSERT_TRUE(a.log.WaitFor(
        [&](uint64_t, const kx::data::ZelApiIn& e) { return CarriesTimer(e, "marker"); }));
    std::lock_guard lock(a.log.mutex);
    for (const auto& [peer, e] : a.log.writes) {
        EXPECT_FALSE(e.network_api().action().has_preroll_complete());
    }
}

TEST(LinkManagerTest, AddConnectionAnswersWhyItCannotAdd) {
    LinkManagerManualClock clock;
    Helper a(clock);
    struct Case {
        const char* name;
        bool enabled;
        std::string ip;
        kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure::ReasonCase reason;
    };
    const Case cases[] = {
        {"links off", false, "127.0.0.1",
         kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure::kLinkDisabled},
        {"not an address", true, "stage.local",
         kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure::kInvalidIpAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a.manager->Configure(c.enabled, a.port, "a");
        kx::data::ZelApiOut envelope;
        envelope.mutable_client_action()->mutable_add_connection()->set_ip(c.ip);
        envelope.mutable_client_action()->mutable_add_connection()->set_port(5000);
        ASSERT_TRUE(a.manager->OnEngineMessage(0, envelope));
        std::lock_guard lock(a.log.mutex);
        ASSERT_FALSE(a.log.writes.empty());
        const auto& result = a.log.writes.back().second.handler_in().add_connection_result();
        EXPECT_EQ(result.failure().Reason_case(), c.reason);
    }
    // A valid invitation waits for the host's join password; a second one meanwhile is
    // refused, as the host's answers could not tell the two apart.
    a.manager->Configure(true, a.port, "a");
    kx::data::ZelApiOut invite;
    invite.mutable_client_action()->mutable_add_connection()->set_ip("127.0.0.1");
    invite.mutable_client_action()->mutable_add_connection()->set_port(5000);
    ASSERT_TRUE(a.manager->OnEngineMessage(0, invite));
    {
        std::lock_guard lock(a.log.mutex);
        EXPECT_TRUE(a.log.writes.back().second.handler_in().has_group_join_password());
    }
    ASSERT_TRUE(a.manager->OnEngineMessage(0, invite));
    {
        std::lock_guard lock(a.log.mutex);
        EXPECT_EQ(
            a.log.writes.back().second.handler_in().add_connection_result().failure().Reason_case(),
            kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure::kUnexpected);
    }
    kx::data::ZelApiOut v1;
    v1.mutable_network_api_v1();
    EXPECT_FALSE(a.manager->OnEngineMessage(0, v1));
}

TEST(LinkManagerTest, DiscoveryTellsTheEngineOfAnotherHelperAndNeverSendsTheSecret) {
    // Another helper's discovery, on a port known before the manager starts.
    LinkDiscovery::Options options;
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    options.multicastGroup.clear();
    options.beaconInterval = 0ms;
    options.debounce = 0ms;
    options.minSourceGap = 0ms;  // the manager's beacon with its group follows the first at once
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<LinkDiscovery::Environment> environments;
    LinkDiscovery other(options, [&](const LinkDiscovery::Environment& environment) {
        {
            std::lock_guard lock(mutex);
            environments.push_back(environment);
        }
        seen.notify_all();
    });
    std::string error;
    ASSERT_TRUE(other.Start(error)) << error;

    LinkManagerManualClock clock;
    Helper a(clock, {{"127.0.0.1", other.Port()}});
    a.manager->Configure(true, a.port, "stage left");
    a.Group({a.port, 5999});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(seen.wait_for(lock, 5s, [&] {
            return !environments.empty() && environments.back().available_groups_size() == 1;
        }));
        const auto& found = environments.back();
        ASSERT_EQ(found.available_devices_size(), 1);
        EXPECT_EQ(found.available_devices(0).name(), "stage left");
        EXPECT_EQ(found.available_devices(0).port(), a.port);
        EXPECT_EQ(found.available_groups(0).name(), "front of house");
        EXPECT_TRUE(found.available_groups(0).secret().empty());
    }

    other.SetPeers({{"127.0.0.1", a.manager->DiscoveryPort()}});
    LinkDiscovery::Packet self;
    self.mutable_device()->set_ip("127.0.0.1");
    self.mutable_device()->set_port(6001);
    self.mutable_device()->set_name("stage right");
    other.SetSelf(self);
    ASSERT_TRUE(a.log.WaitFor([](uint64_t peer, const kx::data::ZelApiIn& e) {
        const auto& change = e.handler_in().zeroconfig_network_environment_change();
        return peer == 0 && change.available_devices_size() == 1 &&
               change.available_devices(0).name() == "stage right";
    }));
    // Links off: discovery stops with them.
    a.manager->Configure(false, a.port, "stage left");
    EXPECT_EQ(a.manager->DiscoveryPort(), 0);
}

// The host's side of a join: answers what its helper asks, as the test says.
struct HostAnswers {
    std::string joinPassword;  // the inviter's group password, or what the invitee types
    bool accept = true;
};

kx::data::ZelApiOut HostAnswer(const kx::data::ZelApiIn& question, const HostAnswers& answers) {
    kx::data::ZelApiOut answer;
    if (question.handler_in().has_group_join_password()) {
        answer.mutable_handler_out()->mutable_group_join_password()->set_password(
            answers.joinPassword);
    } else {
        answer.mutable_handler_out()->mutable_group_join_confirmation()->set_accept(answers.accept);
    }
    return answer;
}

// Waits for the helper's `index`-th host question (0-based) and answers it.
bool AnswerQuestion(Helper& helper, size_t index, const HostAnswers& answers,
                    kx::data::ZelApiIn* asked = nullptr) {
    auto isQuestion = [](uint64_t, const kx::data::ZelApiIn& e) {
        return e.handler_in().has_group_join_password() ||
               e.handler_in().has_group_join_confirmation();
    };
    if (!helper.log.WaitFor(isQuestion, index + 1)) {
        return false;
    }
    kx::data::ZelApiIn question;
    {
        std::lock_guard lock(helper.log.mutex);
        size_t seen = 0;
        for (const auto& [peer, envelope] : helper.log.writes) {
            if (isQuestion(peer, envelope) && seen++ == index) {
                question = envelope;
            }
        }
    }
    if (asked != nullptr) {
        *asked = question;
    }
    return helper.manager->OnEngineMessage(0, HostAnswer(question, answers));
}

kx::data::ZelApiOut AddConnection(uint16_t port) {
    kx::data::ZelApiOut envelope;
    auto* add = envelope.mutable_client_action()->mutable_add_connection();
    add->set_ip("127.0.0.1");
    add->set_port(port);
    add->set_group_name("front of house");
    return envelope;
}

// Whether the helper told its engine something that satisfies `predicate`, without waiting.
template <typename Predicate>
bool Told(Helper& helper, Predicate predicate) {
    std::lock_guard lock(helper.log.mutex);
    for (const auto& [peer, envelope] : helper.log.writes) {
        if (predicate(peer, envelope)) {
            return true;
        }
    }
    return false;
}

bool HasAddResult(const kx::data::ZelApiIn& e) {
    return e.handler_in().has_add_connection_result();
}

kx::data::ZelLink_HandlerIn_AddConnectionResult LastAddResult(Helper& helper) {
    std::lock_guard lock(helper.log.mutex);
    for (auto it = helper.log.writes.rbegin(); it != helper.log.writes.rend(); ++it) {
        if (HasAddResult(it->second)) {
            return it->second.handler_in().add_connection_result();
        }
    }
    return {};
}

// The host's operator invites the guest and both operators say yes; the host's result of it.
::testing::AssertionResult InvitedAndAccepted(
    Helper& host, Helper& guest, kx::data::ZelLink_HandlerIn_AddConnectionResult* out) {
    if (!host.manager->OnEngineMessage(0, AddConnection(guest.port)) ||
        !AnswerQuestion(host, 0, {"", true}) || !AnswerQuestion(guest, 0, {"", true})) {
        return ::testing::AssertionFailure() << "the invitation or an answer was refused";
    }
    if (!host.log.WaitFor([](uint64_t, const kx::data::ZelApiIn& e) { return HasAddResult(e); })) {
        return ::testing::AssertionFailure() << "no result of the invitation";
    }
    *out = LastAddResult(host);
    return ::testing::AssertionSuccess();
}

std::string LastGroupSecret(Helper& helper) {
    std::lock_guard lock(helper.log.mutex);
    for (auto it = helper.log.writes.rbegin(); it != helper.log.writes.rend(); ++it) {
        if (it->second.handler_in().has_group_update()) {
            return it->second.handler_in().group_update().secret();
        }
    }
    return {};
}

TEST(LinkManagerTest, AMachineJoinsByInvitationOnlyWithTheRightPassword) {
    struct Case {
        const char* name;
        std::string code;  // the group's join password, as A's host gives it
        std::string typed;
        bool accept;
        kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure::ReasonCase failure;
    };
    using Failure = kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure;
    const std::string code = "k3v9-q2xw-7hzm-p4tc";
    const Case cases[] = {
        {"right password", code, code, true, Failure::REASON_NOT_SET},
        {"wrong password", code, "k3v9-q2xw-7hzm-p4td", true, Failure::kCouldNotJoin},
        {"declined", code, "", false, Failure::kDeclined},
        // A short code could be guessed offline by whoever takes part: it is never used. The
        // invitee declines rather than prove a short typed one.
        {"short typed password", code, "4711", true, Failure::kDeclined},
        {"short join password", "4711", "", true, Failure::kCouldNotAdd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkManagerManualClock clock;
        Helper a(clock), b(clock);
        a.manager->Configure(true, a.port, "front desk");
        b.manager->Configure(true, b.port, "balcony");
        ASSERT_TRUE(a.manager->OnEngineMessage(0, AddConnection(b.port)));
        // A's host gives the group's join password; B's host confirms, then types one.
        kx::data::ZelApiIn asked;
        ASSERT_TRUE(AnswerQuestion(a, 0, {c.code, true}, &asked));
        EXPECT_EQ(asked.handler_in().group_join_password().name(), "front of house");
        if (c.failure == Failure::kCouldNotAdd) {
            ASSERT_TRUE(a.log.WaitFor(
                [](uint64_t, const kx::data::ZelApiIn& e) { return HasAddResult(e); }));
            EXPECT_EQ(LastAddResult(a).failure().Reason_case(), c.failure);
            continue;
        }
        ASSERT_TRUE(AnswerQuestion(b, 0, {"", c.accept}, &asked));
        EXPECT_EQ(asked.handler_in().group_join_confirmation().name(), "front of house");
        if (c.accept) {
            ASSERT_TRUE(AnswerQuestion(b, 1, {c.typed, true}, &asked));
            EXPECT_TRUE(asked.handler_in().has_group_join_password());
        }
        ASSERT_TRUE(
            a.log.WaitFor([](uint64_t, const kx::data::ZelApiIn& e) { return HasAddResult(e); }));
        const auto result = LastAddResult(a);
        if (c.failure != Failure::REASON_NOT_SET) {
            EXPECT_EQ(result.failure().Reason_case(), c.failure);
            a.manager->Tick();
            b.manager->Tick();
            EXPECT_TRUE(LastGroupSecret(b).empty());  // B learnt no group
            EXPECT_TRUE(b.manager->Members().empty());
            continue;
        }
        ASSERT_TRUE(result.has_success());
        const auto& group = result.success().new_group_definition();
        EXPECT_EQ(group.members_size(), 2);
        EXPECT_FALSE(group.secret().empty());
        // Both adopt the group on their main loop, tell their engines, and link; the dialer
        // tries again after its back-off should it have come before the other listened.
        for (int round = 0; round < 20 && !(a.LinkedTo(b.port) && b.LinkedTo(a.port)); ++round) {
            b.manager->Tick();
            a.manager->Tick();
            std::this_thread::sleep_for(5ms);
            clock.Advance(1100ms);
        }
        EXPECT_TRUE(a.LinkedTo(b.port));
        EXPECT_TRUE(b.LinkedTo(a.port));
        EXPECT_EQ(LastGroupSecret(b), group.secret());
        EXPECT_EQ(LastGroupSecret(a), group.secret());
    }
}

TEST(LinkManagerTest, AJoinThatTakesTooLongOrOutlivesItsHelperEndsCleanly) {
    LinkManagerManualClock clock;
    auto a = std::make_unique<Helper>(clock);
    auto b = std::make_unique<Helper>(clock);
    a->manager->Configure(true, a->port, "front desk");
    b->manager->Configure(true, b->port, "balcony");
    // B's host never confirms: the join times out at A.
    ASSERT_TRUE(a->manager->OnEngineMessage(0, AddConnection(b->port)));
    ASSERT_TRUE(AnswerQuestion(*a, 0, {"", true}));
    ASSERT_TRUE(b->log.WaitFor([](uint64_t, const kx::data::ZelApiIn& e) {
        return e.handler_in().has_group_join_confirmation();
    }));
    clock.Advance(11s);
    a->manager->Tick();
    EXPECT_EQ(LastAddResult(*a).failure().Reason_case(),
              kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure::kTimeout);
    // A late confirmation changes nothing.
    b->manager->Tick();
    ASSERT_TRUE(AnswerQuestion(*b, 0, {"", true}));
    EXPECT_TRUE(b->manager->Members().empty());

    // Torn down while the next one waits for B's host: nothing is told afterwards.
    ASSERT_TRUE(a->manager->OnEngineMessage(0, AddConnection(b->port)));
    ASSERT_TRUE(AnswerQuestion(*a, 1, {"", true}));
    ASSERT_TRUE(b->log.WaitFor(
        [](uint64_t, const kx::data::ZelApiIn& e) {
            return e.handler_in().has_group_join_confirmation();
        },
        2));
    b.reset();
    const size_t told = [&] {
        std::lock_guard lock(a->log.mutex);
        return a->log.writes.size();
    }();
    a->manager->Stop();
    // Destruction joins whatever the stop left running, so every write the manager could still
    // make has been made by then: the count is final.
    a->listener.reset();
    a->manager.reset();
    std::lock_guard lock(a->log.mutex);
    EXPECT_LE(a->log.writes.size(), told + 1);  // at most the lost join's own result
}

TEST(LinkManagerTest, AnAddressWhoseInvitationsKeepEndingWithoutAJoinIsTurnedAway) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock);
    a.manager->Configure(true, a.port, "front desk");
    b.manager->Configure(true, b.port, "balcony");
    using Failure = kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure;
    auto countResults = [&] {
        std::lock_guard lock(a.log.mutex);
        size_t count = 0;
        for (const auto& [peer, envelope] : a.log.writes) {
            count += HasAddResult(envelope) ? 1 : 0;
        }
        return count;
    };
    size_t asked = 0;   // A's password questions so far
    size_t bAsked = 0;  // B's confirmation questions so far
    auto invite = [&](bool expectQuestion) {
        const size_t results = countResults();
        ASSERT_TRUE(a.manager->OnEngineMessage(0, AddConnection(b.port)));
        ASSERT_TRUE(AnswerQuestion(a, asked++, {"", true}));
        if (expectQuestion) {
            ASSERT_TRUE(AnswerQuestion(b, bAsked++, {"", false}));
        }
        ASSERT_TRUE(a.log.WaitFor(
            [](uint64_t, const kx::data::ZelApiIn& e) { return HasAddResult(e); }, results + 1));
    };
    for (int i = 0; i < 3; ++i) {
        invite(true);
        EXPECT_EQ(LastAddResult(a).failure().Reason_case(), Failure::kDeclined);
    }
    // B's operator is not asked a fourth time within the minute.
    invite(false);
    EXPECT_EQ(LastAddResult(a).failure().Reason_case(), Failure::kCouldNotAdd);
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(Told(b, [&, seen = size_t{0}](uint64_t, const kx::data::ZelApiIn& e) mutable {
        return e.handler_in().has_group_join_confirmation() && ++seen > 3;
    }));
    clock.Advance(61s);
    invite(true);
    EXPECT_EQ(LastAddResult(a).failure().Reason_case(), Failure::kDeclined);
}

TEST(LinkManagerTest, TheNewestGroupDefinitionSpreadsToEveryMember) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock), c(clock);
    JoinGroup({&a, &b, &c}, {a.port, b.port, c.port});
    for (Helper* helper : {&a, &b, &c}) {
        ASSERT_TRUE(helper->log.WaitFor(
            [&](uint64_t, const kx::data::ZelApiIn& e) {
                return e.handler_in().has_member_status_change();
            },
            2));
    }
    auto send = [](Helper& helper, const std::vector<uint16_t>& ports, int64_t seconds,
                   const std::string& name) {
        kx::data::ZelApiOut envelope;
        auto* group = envelope.mutable_handler_out()->mutable_group_definition();
        group->set_name(name);
        group->set_secret(kLinkManagerSecret);
        group->mutable_group_identifier()->set_string(std::string(16, '\x42'));
        group->mutable_timestamp()->set_seconds(seconds);
        for (uint16_t port : ports) {
            auto* entry = group->add_members();
            entry->set_ip("127.0.0.1");
            entry->set_port(port);
        }
        ASSERT_TRUE(helper.manager->OnEngineMessage(0, envelope));
    };
    auto named = [](const std::string& name) {
        return [name](uint64_t, const kx::data::ZelApiIn& e) {
            return e.handler_in().has_group_update() &&
                   e.handler_in().group_update().name() == name;
        };
    };
    // A's host renames the group: B and C take it from their links on their next tick.
    send(a, {a.port, b.port, c.port}, 20, "renamed");
    for (Helper* helper : {&b, &c}) {
        for (int round = 0; round < 200 && !Told(*helper, named("renamed")); ++round) {
            helper->manager->Tick();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(Told(*helper, named("renamed")));
    }
    // C's host still holds an older one: its members keep the newer.
    send(c, {a.port, b.port, c.port}, 10, "stale");
    std::this_thread::sleep_for(20ms);
    for (Helper* helper : {&a, &b}) {
        helper->manager->Tick();
        std::lock_guard lock(helper->log.mutex);
        for (const auto& [peer, envelope] : helper->log.writes) {
            EXPECT_FALSE(envelope.handler_in().has_group_update() &&
                         envelope.handler_in().group_update().name() == "stale");
        }
    }
    // A newer one from B spreads back to C as well.
    send(b, {a.port, b.port, c.port}, 30, "newest");
    for (int round = 0; round < 200 && !Told(c, named("newest")); ++round) {
        c.manager->Tick();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(Told(c, named("newest")));
}

TEST(LinkManagerTest, ARemovedMemberLeavesEveryMembersDefinition) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock), c(clock);
    JoinGroup({&a, &b, &c}, {a.port, b.port, c.port});
    for (Helper* helper : {&a, &b, &c}) {
        ASSERT_TRUE(helper->log.WaitFor(
            [&](uint64_t, const kx::data::ZelApiIn& e) {
                return e.handler_in().has_member_status_change();
            },
            2));
    }
    ASSERT_TRUE(a.manager->OnEngineMessage(0, RemoveMember(c.port)));
    auto withoutC = [&](uint64_t, const kx::data::ZelApiIn& e) {
        if (!e.handler_in().has_group_update()) {
            return false;
        }
        for (const auto& member : e.handler_in().group_update().members()) {
            if (member.port() == c.port) {
                return false;
            }
        }
        return e.handler_in().group_update().members_size() == 2;
    };
    EXPECT_TRUE(Told(a, withoutC));
    for (int round = 0; round < 200 && !Told(b, withoutC); ++round) {
        b.manager->Tick();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(Told(b, withoutC));
    for (Helper* helper : {&a, &b}) {
        for (const auto& member : helper->manager->Members()) {
            EXPECT_NE(member.port, c.port);
        }
    }
    // The removal came with a new secret, which B got over its old link.
    const std::string rotated = LastGroupSecret(a);
    EXPECT_FALSE(rotated.empty());
    EXPECT_NE(rotated, kLinkManagerSecret);
    EXPECT_EQ(LastGroupSecret(b), rotated);
    // C was told: it forgets the group, its engine hears its members left, and it dials no more.
    for (int round = 0; round < 200 && !c.manager->Members().empty(); ++round) {
        c.manager->Tick();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(c.manager->Members().empty());
    EXPECT_TRUE(Told(c, [&](uint64_t, const kx::data::ZelApiIn& e) {
        for (const auto& member : e.handler_in().member_status_change().members()) {
            if (member.port() == a.port &&
                member.connection_status() ==
                    kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED) {
                return true;
            }
        }
        return false;
    }));
    // A switches to the new secret after its pause; A and B link again under it.
    for (int round = 0; round < 400 && !(round > 2 && a.LinkedTo(b.port) && b.LinkedTo(a.port));
         ++round) {
        clock.Advance(400ms);
        a.manager->Tick();
        b.manager->Tick();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(a.LinkedTo(b.port));
    EXPECT_TRUE(b.LinkedTo(a.port));
}

// A machine removed just as its link came up: the link's greeting (our definition, sent once
// the engine has heard of the link) goes out after the removal, and must not carry the
// definition the machine was removed by, whose new secret would let it back into the group.
TEST(LinkManagerTest, AMachineRemovedAsItsLinkComesUpIsNotHandedTheNewSecret) {
    // Before the helpers: A's thread may still call the hook while they are torn down.
    std::mutex removalMutex;
    std::condition_variable removalChanged;
    bool cUp = false;
    std::atomic<bool> once{false};
    LinkManagerManualClock clock;
    Helper a(clock), b(clock), c(clock);
    // A's engine hears C linked; before A greets C, its operator removes C. After that once,
    // the hook touches nothing but what outlives the helpers.
    const uint16_t cPort = c.port;
    a.log.onWrite = [&, cPort](const kx::data::ZelApiIn& e) {
        if (!StatusIs(e, cPort, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED) ||
            once.exchange(true)) {
            return;
        }
        {
            std::lock_guard lock(removalMutex);
            cUp = true;
        }
        removalChanged.notify_all();
        // Until A's members no longer list C: the removal is under way on the test's thread.
        for (int i = 0; i < 500; ++i) {
            const auto members = a.manager->Members();
            if (std::none_of(members.begin(), members.end(),
                             [&](const auto& member) { return member.port == cPort; })) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    };
    JoinGroup({&a, &b, &c}, {a.port, b.port, c.port});
    {
        std::unique_lock lock(removalMutex);
        ASSERT_TRUE(removalChanged.wait_for(lock, 5s, [&] { return cUp; }));
    }
    ASSERT_TRUE(a.manager->OnEngineMessage(0, RemoveMember(c.port)));
    const std::string rotated = LastGroupSecret(a);
    ASSERT_NE(rotated, kLinkManagerSecret);

    // C is told it was removed, acts on it and never learns the new secret.
    for (int round = 0; round < 300 && !c.manager->Members().empty(); ++round) {
        c.manager->Tick();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(c.manager->Members().empty());
    std::lock_guard lock(c.log.mutex);
    for (const auto& [peer, envelope] : c.log.writes) {
        EXPECT_FALSE(envelope.handler_in().has_group_update() &&
                     envelope.handler_in().group_update().secret() == rotated);
    }
}

TEST(LinkManagerTest, AMachineInvitedWhileARemovalsNewSecretWaitsGetsTheNewSecret) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock), c(clock);
    // Port 1 is a member that never runs; it sorts first, so nobody dials it.
    JoinGroup({&a, &b}, {a.port, b.port, 1});
    ASSERT_TRUE(a.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, b.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(a.manager->OnEngineMessage(0, RemoveMember(1)));
    const std::string rotated = LastGroupSecret(a);
    ASSERT_FALSE(rotated.empty());
    ASSERT_NE(rotated, kLinkManagerSecret);

    // The clock stands still: A's own switch to the new secret is still to come when its
    // operator invites C, and the invitation must not carry the secret the removed member knows.
    c.manager->Configure(true, c.port, "foyer");
    kx::data::ZelLink_HandlerIn_AddConnectionResult result;
    ASSERT_TRUE(InvitedAndAccepted(a, c, &result));
    ASSERT_TRUE(result.has_success());
    EXPECT_EQ(result.success().new_group_definition().secret(), rotated);

    // All three end up under the new secret and linked: the group did not split in two.
    auto allLinked = [&] {
        return a.LinkedTo(b.port) && a.LinkedTo(c.port) && b.LinkedTo(a.port) &&
               b.LinkedTo(c.port) && c.LinkedTo(a.port) && c.LinkedTo(b.port);
    };
    // Real handshakes under load may take seconds; the manual clock only moves the back-offs.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!allLinked() && std::chrono::steady_clock::now() < end) {
        for (Helper* helper : {&a, &b, &c}) {
            helper->manager->Tick();
        }
        std::this_thread::sleep_for(5ms);
        clock.Advance(400ms);
    }
    EXPECT_TRUE(allLinked());
    for (Helper* helper : {&a, &b, &c}) {
        EXPECT_EQ(LastGroupSecret(*helper), rotated);
    }
}

// Until the remover switches to a removal's new secret, every one of its links runs on the old
// secret, which the removed machine still holds: a definition newer than the removal that comes
// over such a link (here a stale one a member's host handed it, an hour ahead, listing the
// removed machine again) is not adopted, and the removal stands.
TEST(LinkManagerTest, ADefinitionOverAnOldSecretLinkCannotUndoARemoval) {
    LinkManagerManualClock clock;
    Helper a(clock), b(clock);
    // Port 2 is the member to remove; it never runs and sorts first, so nobody dials it.
    JoinGroup({&a, &b}, {a.port, b.port, 2});
    // Both ends: B sends its action below, and a link is up at one end before the other.
    ASSERT_TRUE(a.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, b.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(b.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, a.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(a.manager->OnEngineMessage(0, RemoveMember(2)));
    const std::string rotated = LastGroupSecret(a);
    ASSERT_FALSE(rotated.empty());
    ASSERT_NE(rotated, kLinkManagerSecret);

    // The clock stands still: A's switch is still to come. B (not ticked, so it has not taken the
    // removal yet) is handed the stale definition and sends it to A over their old link, then an
    // action, which A hands its engine only after it judged the definition.
    kx::data::ZelApiOut stale;
    auto* group = stale.mutable_handler_out()->mutable_group_definition();
    group->set_name("front of house");
    group->set_secret(kLinkManagerSecret);
    group->mutable_group_identifier()->set_string(std::string(16, '\x42'));
    group->mutable_timestamp()->set_seconds(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count() +
                                            3600);
    for (uint16_t port : {a.port, b.port, uint16_t{2}}) {
        auto* member = group->add_members();
        member->set_ip("127.0.0.1");
        member->set_port(port);
    }
    ASSERT_TRUE(b.manager->OnEngineMessage(0, stale));
    ASSERT_TRUE(b.manager->OnEngineMessage(0, Action("after the definition")));
    ASSERT_TRUE(a.log.WaitFor([](uint64_t, const kx::data::ZelApiIn& e) {
        return CarriesTimer(e, "after the definition");
    }));
    for (int round = 0; round < 5; ++round) {
        a.manager->Tick();
    }
    std::lock_guard lock(a.log.mutex);
    size_t updates = 0;
    for (const auto& [peer, envelope] : a.log.writes) {
        if (envelope.handler_in().has_group_update()) {
            ++updates;
            EXPECT_EQ(envelope.handler_in().group_update().secret(), rotated);
            EXPECT_EQ(envelope.handler_in().group_update().members_size(), 2);
        }
    }
    EXPECT_EQ(updates, 1u);  // the removal's own
}

// A socket comes in on the shared port just as the group changes (a new secret, links turned
// off): the transport that was looking at it goes, and the socket goes on, unread, to what took
// over instead of being cut off. Here a client's request, sent only after the change, reaches
// the API server.
TEST(LinkManagerTest, ASocketThatCameAsTheGroupChangedGoesOnToWhatTookOver) {
    struct Case {
        const char* name;
        std::function<void(Helper&)> change;
    };
    const Case cases[] = {
        {"a new secret",
         [](Helper& h) {
             h.Group({h.port, 1}, "the secret after a removal");
         }},
        {"links turned off", [](Helper& h) { h.manager->Configure(false, h.port, "front desk"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkManagerManualClock clock;
        Helper helper(clock);
        helper.manager->Configure(true, helper.port, "front desk");
        helper.Group({helper.port, 1});  // port 1 sorts first: nobody dials it
        std::array<int, 2> pair{};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
        // The hand-over runs on the manager's thread, which may still be in it when the wait
        // below returns: what it touches is shared, so it outlives this iteration's locals.
        struct Handed {
            std::mutex mutex;
            std::condition_variable cv;
            int fd = -1;
        };
        const auto handed = std::make_shared<Handed>();
        helper.manager->Offer(pair[0], [handed](int fd) {
            std::lock_guard lock(handed->mutex);
            handed->fd = fd;
            handed->cv.notify_all();
        });
        c.change(helper);
        const std::string request = "GET /v1/status HTTP/1.1\r\n\r\n";
        ASSERT_EQ(send(pair[1], request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        int served = -1;
        {
            std::unique_lock lock(handed->mutex);
            ASSERT_TRUE(handed->cv.wait_for(lock, 5s, [&] { return handed->fd >= 0; }));
            served = handed->fd;
        }
        EXPECT_EQ(served, pair[0]);
        std::string got(request.size(), '\0');
        EXPECT_EQ(recv(served, got.data(), got.size(), MSG_DONTWAIT),
                  static_cast<ssize_t>(request.size()));
        EXPECT_EQ(got, request);
        close(pair[0]);
        close(pair[1]);
    }
}

// A removed machine hears of its removal at once but acts on it on its main loop. When its
// operator's colleague invites it back before that loop came round, the group it joined stands:
// the removal was from the group under the old secret.
TEST(LinkManagerTest, AMachineInvitedBackBeforeItTookItsRemovalKeepsTheGroupItJoined) {
    LinkManagerManualClock clock;
    Helper a(clock), c(clock);
    JoinGroup({&a, &c}, {a.port, c.port});
    ASSERT_TRUE(c.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, a.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    }));
    ASSERT_TRUE(a.manager->OnEngineMessage(0, RemoveMember(c.port)));
    // The removal notice comes before the link ends.
    ASSERT_TRUE(c.log.WaitFor([&](uint64_t, const kx::data::ZelApiIn& e) {
        return StatusIs(e, a.port, kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED);
    }));
    kx::data::ZelLink_HandlerIn_AddConnectionResult result;
    ASSERT_TRUE(InvitedAndAccepted(a, c, &result));
    ASSERT_TRUE(result.has_success());
    const std::string joined = result.success().new_group_definition().secret();

    // Now both loops come round: C keeps the group and the two link under its secret.
    auto linked = [&] { return a.LinkedTo(c.port) && c.LinkedTo(a.port); };
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!linked() && std::chrono::steady_clock::now() < end) {
        c.manager->Tick();
        a.manager->Tick();
        std::this_thread::sleep_for(5ms);
        clock.Advance(400ms);
    }
    EXPECT_TRUE(linked());
    EXPECT_EQ(LastGroupSecret(c), joined);
    EXPECT_EQ(LastGroupSecret(a), joined);
}

// A member that was away comes back with the old secret and dials on its back-off until it is
// invited again; its failed proofs turn its address away for a minute. The change of the group
// that takes it back (here the definitions both hosts hand their helpers, as after an
// invitation) vouches for it, and it links at once rather than a minute later.
TEST(LinkManagerTest, AMemberBackWithTheOldSecretLinksOnceTheGroupTakesItAgain) {
    LinkManagerManualClock clock;
    Helper x(clock), y(clock);
    Helper& back = x.port < y.port ? x : y;  // the smaller port dials
    Helper& stayed = x.port < y.port ? y : x;
    const std::string rotated = "the secret after a removal";
    stayed.manager->Configure(true, stayed.port, "front desk");
    stayed.Group({stayed.port, back.port}, rotated);
    back.manager->Configure(true, back.port, "foyer");
    back.Group({stayed.port, back.port});  // what it kept: the old secret
    const auto failed = [&] { return stayed.manager->TransportStats().authFailures; };
    for (auto end = std::chrono::steady_clock::now() + 20s;
         failed() < 5 && std::chrono::steady_clock::now() < end;) {
        back.manager->Tick();
        std::this_thread::sleep_for(20ms);
        clock.Advance(11s);  // past any back-off
    }
    ASSERT_GE(failed(), 5u);

    stayed.Group({stayed.port, back.port}, rotated);
    back.Group({stayed.port, back.port}, rotated);
    auto linked = [&] { return stayed.LinkedTo(back.port) && back.LinkedTo(stayed.port); };
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !linked() && std::chrono::steady_clock::now() < end;) {
        back.manager->Tick();
        stayed.manager->Tick();
        std::this_thread::sleep_for(20ms);
        clock.Advance(400ms);
    }
    EXPECT_TRUE(linked());
}

}  // namespace
}  // namespace zelnet::link
