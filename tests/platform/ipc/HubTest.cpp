/*
 * Runs the hub, its connections and the helper's end of a link in one process, and checks how
 * writes, registrations, peers and shutdown behave. Writers send to an endpoint number, and the
 * hub passes the bytes to the callback registered for it. Callbacks run on other threads and note
 * what they get in a Received or Blocking object, so the tests poll with Eventually or wait on a
 * latch before they look. The object given as context has to live until its connection is closed
 * or the hub has stopped.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IpcTestSupport.h"
#include "platform/ipc/ZelIpc.h"

using zel::ipc::test::Eventually;
using zel::ipc::test::Latch;

namespace {

// Log of what the callbacks received. One mutex guards the three lists. Tests read data directly
// only after DataCount has reached the number they expect, when no further write is on its way.
struct Received {
    std::mutex mutex;
    std::vector<std::tuple<int, uint64_t, std::string>> data;  // endpoint, peer, bytes
    std::vector<std::pair<int, uint64_t>> registrations;       // registered, peer
    std::vector<std::pair<int, int>> notices;                  // endpoint, up

    size_t DataCount() {
        std::lock_guard lock(mutex);
        return data.size();
    }
    // The peers seen as registered now, after every notice so far.
    std::map<uint64_t, int> PeerStates() {
        // Notices are applied in the order they came, so the last one for a peer wins: 1 and then
        // 0 leaves 0. A peer without a notice is not in the map, which differs from a peer with
        // state 0.
        std::lock_guard lock(mutex);
        std::map<uint64_t, int> states;
        for (const auto& [registered, peer] : registrations) {
            states[peer] = registered;
        }
        return states;
    }
    size_t RegistrationCount() {
        std::lock_guard lock(mutex);
        return registrations.size();
    }
    bool HasNotice(int endpoint, int up) {
        std::lock_guard lock(mutex);
        return std::find(notices.begin(), notices.end(), std::pair{endpoint, up}) != notices.end();
    }
};

// The context is the first argument of connect_to_hub. The bytes are copied here, so the log does
// not depend on the buffer after the callback returns.
void OnData(void* context, int endpoint, uint64_t peer, const char* data, uint64_t length, void*) {
    auto* r = static_cast<Received*>(context);
    std::lock_guard lock(r->mutex);
    r->data.emplace_back(endpoint, peer, std::string(data, length));
}

void OnRegistration(void* context, int registered, uint64_t peer, void*) {
    auto* r = static_cast<Received*>(context);
    std::lock_guard lock(r->mutex);
    r->registrations.emplace_back(registered, peer);
}

// An endpoint number with up 1 means that it is registered. Endpoint -1 with up 0 tells that the
// link itself has ended.
void OnNotice(void* context, int endpoint, int up) {
    auto* r = static_cast<Received*>(context);
    std::lock_guard lock(r->mutex);
    r->notices.emplace_back(endpoint, up);
}

// Gives each test a running hub and a record of its status reports. A second hub is refused while
// one runs, so a test that needs to start its own hub stands outside this fixture.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture itself is the user pointer, which is how the static OnStatus finds its
        // members. The hub must therefore stop before the fixture goes away.
        hub_ = zel_ipc_hub_start(this, &HubTest::OnStatus, nullptr, nullptr, nullptr);
        ASSERT_NE(hub_, nullptr);
    }
    // Also runs after a test that has stopped the hub itself; a second stop does nothing.
    void TearDown() override { zel_ipc_hub_stop(hub_); }

    // The tests rely on these statuses: 1 is starting, 0 is up, 3 is an endpoint registered and 4
    // an endpoint gone, with its number as the value.
    static void OnStatus(void* user, int status, int* value) {
        auto* self = static_cast<HubTest*>(user);
        std::lock_guard lock(self->statusMutex_);
        self->statuses_.emplace_back(status, *value);
    }
    // Takes statusMutex_, which is not recursive, so a test must not call this while it holds the
    // lock.
    bool SawStatus(int status, int value) {
        std::lock_guard lock(statusMutex_);
        return std::find(statuses_.begin(), statuses_.end(), std::pair{status, value}) !=
               statuses_.end();
    }
    // The helper's side of a fresh link, run in this process.
    zel_ipc_connection* ConnectHelper(Received& helper) {
        const int fd = zel_ipc_hub_create_child_link(hub_);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a connection.
        EXPECT_GE(fd, 0);
        return zel_ipc_link_connect_fd(fd, &helper, 1, &OnNotice);
    }
    zel_ipc_stats Stats() {
        zel_ipc_stats s{};
        zel_ipc_hub_get_stats(hub_, &s);
        return s;
    }

    zel_ipc_hub* hub_ = nullptr;
    std::mutex statusMutex_;
    std::vector<std::pair<int, int>> statuses_;
};

TEST_F(HubTest, StartReportsStartingThenUpAndASecondHubIsRefused) {
    ASSERT_TRUE(Eventually([&] { return SawStatus(0, 0); }));
    std::lock_guard lock(statusMutex_);
    // The wait above was for the up report; the first report of all has to be the starting one.
    EXPECT_EQ(statuses_.front(), (std::pair{1, 0}));
    EXPECT_EQ(zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(HubTest, WriteWithoutRegistrantIsDroppedThenDeliveredWithPeerAndEndpoint) {
    Received engine;
    auto* writer = connect_to_hub(nullptr, 2, nullptr);
    auto* reader = connect_to_hub(&engine, 0, nullptr);
    write_data(writer, 7, 42, "early", 5);
    // Read without waiting: a write that finds no registrant is counted before write_data returns.
    EXPECT_EQ(Stats().dropped_writes, 1u);

    register_endpoint(reader, 7, &OnData, nullptr);
    ASSERT_TRUE(Eventually([&] { return SawStatus(3, 7); }));
    write_data(writer, 7, 42, "late", 4);
    write_data(writer, 7, 43, nullptr, 0);  // an empty image reply is legal
    // Two and not three, since "early" is not kept for a registrant that comes later.
    ASSERT_TRUE(Eventually([&] { return engine.DataCount() == 2; }));
    EXPECT_EQ(engine.data[0], (std::tuple{7, uint64_t{42}, std::string("late")}));
    EXPECT_EQ(engine.data[1], (std::tuple{7, uint64_t{43}, std::string()}));
    disconnect_from_hub(reader);
    disconnect_from_hub(writer);
    EXPECT_TRUE(Eventually([&] { return SawStatus(4, 7); }));
}

TEST_F(HubTest, NewerRegistrationWinsAndSurvivesTheOldDisconnect) {
    Received oldSide, newSide;
    auto* oldConn = connect_to_hub(&oldSide, 2, nullptr);
    auto* newConn = connect_to_hub(&newSide, 2, nullptr);
    auto* writer = connect_to_hub(nullptr, 0, nullptr);
    register_endpoint(oldConn, 5, &OnData, nullptr);
    register_endpoint(newConn, 5, &OnData, nullptr);
    // A disconnect may remove just the registrations its own connection still holds. If it cleared
    // endpoint 5 by number, the newer registration would go too and "x" would be dropped.
    disconnect_from_hub(oldConn);
    write_data(writer, 5, 1, "x", 1);
    ASSERT_TRUE(Eventually([&] { return newSide.DataCount() == 1; }));
    EXPECT_EQ(oldSide.DataCount(), 0u);
    EXPECT_EQ(Stats().dropped_writes, 0u);
    disconnect_from_hub(newConn);
    disconnect_from_hub(writer);
}

TEST_F(HubTest, OneEndpointKeepsWriteOrder) {
    Received engine;
    auto* reader = connect_to_hub(&engine, 0, nullptr);
    auto* writer = connect_to_hub(nullptr, 1, nullptr);
    register_endpoint(reader, 11, &OnData, nullptr);
    constexpr int kCount = 2000;
    for (int i = 0; i < kCount; ++i) {
        const std::string text = std::to_string(i);
        // The running number is the content, so the order of arrival can be checked against the
        // index.
        write_data(writer, 11, 9, text.data(), static_cast<int>(text.size()));
    }
    ASSERT_TRUE(Eventually([&] { return engine.DataCount() == kCount; }));
    for (int i = 0; i < kCount; ++i) {
        // ASSERT ends the test at the first entry out of place, instead of reporting all that
        // follow it.
        ASSERT_EQ(std::get<2>(engine.data[i]), std::to_string(i));
    }
    disconnect_from_hub(reader);
    disconnect_from_hub(writer);
}

TEST_F(HubTest, HelperLinkCarriesBothDirectionsAndItsLossUnregisters) {
    Received engine, helper;
    auto* engineConn = connect_to_hub(&engine, 0, nullptr);
    // Registered before the helper connects, so the helper can learn of endpoint 11 only if the
    // hub tells it afterwards.
    register_endpoint(engineConn, 11, &OnData, nullptr);
    auto* helperConn = ConnectHelper(helper);
    // The helper hears of endpoints registered before it came.
    ASSERT_TRUE(Eventually([&] { return helper.HasNotice(11, 1); }));
    register_endpoint(helperConn, 10, &OnData, nullptr);
    // The helper's registration has to travel over the link first. Without this wait the reply
    // below could be handled before it and be dropped.
    ASSERT_TRUE(Eventually([&] { return SawStatus(3, 10); }));

    write_data(helperConn, 11, 77, "request", 7);
    // The reply carries the peer number of the request, 77, in the other direction.
    write_data(engineConn, 10, 77, "reply", 5);
    ASSERT_TRUE(Eventually([&] { return engine.DataCount() == 1 && helper.DataCount() == 1; }));
    EXPECT_EQ(engine.data[0], (std::tuple{11, uint64_t{77}, std::string("request")}));
    EXPECT_EQ(helper.data[0], (std::tuple{10, uint64_t{77}, std::string("reply")}));

    disconnect_from_hub(helperConn);
    EXPECT_TRUE(Eventually([&] { return SawStatus(4, 10); }));
    write_data(engineConn, 10, 77, "gone", 4);
    // Endpoint 10 went away with its link, so the write finds no registrant and is counted as
    // dropped.
    EXPECT_TRUE(Eventually([&] { return Stats().dropped_writes == 1; }));
    disconnect_from_hub(engineConn);
}

TEST_F(HubTest, PeersAreReplayedToALateRegistrantAndClosedWithTheirLink) {
    Received engine, helper;
    auto* helperConn = ConnectHelper(helper);
    // The arguments after the connection are the endpoint, the peer, and 1 for registered or 0 for
    // gone. Peer 1002 comes and leaves again before the engine connects.
    zel_ipc_announce_client(helperConn, 3, 1001, 1);
    zel_ipc_announce_client(helperConn, 3, 1002, 1);
    zel_ipc_announce_client(helperConn, 3, 1002, 0);
    ASSERT_TRUE(Eventually([&] { return Stats().links_opened == 1; }));

    auto* engineConn = connect_to_hub(&engine, 0, nullptr);
    register_endpoint(engineConn, 3, &OnData, &engine);
    set_client_registration_callback(engineConn, 3, &OnRegistration);
    // The announcements may reach the hub before or after the registration: replayed or live,
    // the registrant ends up seeing 1001 registered and 1002 not.
    using States = std::map<uint64_t, int>;
    ASSERT_TRUE(Eventually([&] {
        const States states = engine.PeerStates();
        // Peer 1002 may be absent, if its leaving was handled before the registration, or present
        // as 0, if the registrant saw it live.
        return states.count(1001) == 1 && states.at(1001) == 1 &&
               (states.count(1002) == 0 || states.at(1002) == 0);
    }));

    disconnect_from_hub(helperConn);
    // 1001 was seen as registered above and stays in the log, so 0 here means that a closing
    // notice arrived when the helper's link went down.
    ASSERT_TRUE(Eventually([&] { return engine.PeerStates()[1001] == 0; }));
    disconnect_from_hub(engineConn);
}

TEST_F(HubTest, LinkBreakingTheRulesIsClosed) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A HELLO, then the violation.
    const std::string hello("\x09\0\0\0\x01\x01\0\0\0\x01\0\0\0", 13);
    // The frames contain zero bytes, so their lengths are passed along; a string made from the
    // literal alone would end at the first zero.
    const std::vector<Case> cases = {
        {"garbage before hello", "GET / HTTP/1.1\r\n\r\n"},
        {"registers an in-endpoint", hello + std::string("\x05\0\0\0\x02\x0b\0\0\0", 9)},
        {"writes to an out-endpoint",
         hello + std::string("\x0d\0\0\0\x04\x0a\0\0\0", 9) + std::string(8, '\0')},
        {"second hello", hello + hello},
    };
    uint64_t closed = Stats().links_closed;
    for (const auto& c : cases) {
        // The test writes to the bare descriptor and does not wrap it in a connection, since the
        // library's own helper side would not send such bytes.
        const int fd = zel_ipc_hub_create_child_link(hub_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        char buffer[256];
        // The hub answers a broken link by closing it: read reaches EOF.
        ssize_t n;
        // Reads away whatever the hub sent before it closed. The loop ends with 0 at the end of
        // the stream or -1 on an error, and the check below accepts only 0.
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        }
        EXPECT_EQ(n, 0) << c.name;
        close(fd);
        EXPECT_TRUE(Eventually([&] { return Stats().links_closed == closed + 1; })) << c.name;
        // The next case counts from here, so each one has to raise the number by exactly one.
        closed = Stats().links_closed;
    }
}

// Lets a test hold a callback at a known point: entered opens once the callback runs, and release
// lets it finish. calls shows whether queued writes still got through. self is for the callback
// that closes its own connection.
struct Blocking {
    Latch entered;
    Latch release;
    std::atomic<int> calls{0};
    zel_ipc_connection* self = nullptr;
};

void BlockingData(void* context, int, uint64_t, const char*, uint64_t, void*) {
    auto* b = static_cast<Blocking*>(context);
    ++b->calls;
    b->entered.Open();
    b->release.Wait();
}

void DisconnectingData(void* context, int, uint64_t, const char*, uint64_t, void*) {
    auto* b = static_cast<Blocking*>(context);
    ++b->calls;
    disconnect_from_hub(b->self);  // must not wait for itself
    // Opened after the disconnect, so a test that gets past entered knows that the call returned
    // inside the callback.
    b->entered.Open();
}

TEST_F(HubTest, DisconnectWaitsForARunningCallbackAndNothingRunsAfterIt) {
    Blocking b;
    auto* conn = connect_to_hub(&b, 0, nullptr);
    auto* writer = connect_to_hub(nullptr, 1, nullptr);
    register_endpoint(conn, 7, &BlockingData, nullptr);
    write_data(writer, 7, 1, "a", 1);
    write_data(writer, 7, 1, "b", 1);  // queued behind the running one
    b.entered.Wait();
    std::atomic<bool> returned{false};
    // Closing blocks until the running callback ends, and that callback waits for this test. On
    // the test's own thread the two would wait for each other for good.
    std::thread t([&] {
        zel_ipc_close_connection(conn);
        returned = true;
    });
    // A closed connection refuses registrations: from then on the close is under way.
    while (register_endpoint(conn, 99, &BlockingData, nullptr) == 0) {
        std::this_thread::yield();
    }
    // The close has begun but the callback is still held, so the call cannot have returned yet.
    EXPECT_FALSE(returned.load());
    b.release.Open();
    t.join();
    EXPECT_TRUE(returned.load());
    // The write "b" was still queued when the close began, and it is dropped, not delivered.
    EXPECT_EQ(b.calls.load(), 1);
    disconnect_from_hub(conn);
    disconnect_from_hub(writer);
}

TEST_F(HubTest, CallbackMayDisconnectItsOwnConnection) {
    Blocking b;
    // Set before the endpoint is registered, so the callback cannot run while self is still null.
    b.self = connect_to_hub(&b, 0, nullptr);
    auto* writer = connect_to_hub(nullptr, 1, nullptr);
    register_endpoint(b.self, 7, &DisconnectingData, nullptr);
    write_data(writer, 7, 1, "a", 1);
    write_data(writer, 7, 1, "b", 1);
    b.entered.Wait();
    EXPECT_TRUE(Eventually([&] { return SawStatus(4, 7); }));
    // The second write must not arrive after the callback has disconnected. The handle was given
    // up there, so the test disconnects the writer alone.
    EXPECT_EQ(b.calls.load(), 1);
    disconnect_from_hub(writer);
}

// The token lies next to the socket in the same folder. Returns its first line without the line
// end, or an empty string if the file cannot be read, which then fails the length check in the
// test.
std::string ReadTokenFile(const std::string& socketPath) {
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    std::string token;
    if (FILE* f = std::fopen((folder + "/token").c_str(), "r")) {
        // Room for the 64 digits, the line end and the closing zero.
        char line[128] = {};
        if (std::fgets(line, sizeof line, f) != nullptr) {
            token = line;
        }
        std::fclose(f);
    }
    if (!token.empty() && token.back() == '\n') {
        token.pop_back();
    }
    return token;
}

// lstat looks at the entry itself and does not follow a symbolic link. The mask leaves the
// permission bits; a missing path gives 0, which matches none of the expected modes.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(HubTest, HandStartedHelperGetsInOnlyWithTheToken) {
    char path[256] = {};
    // Creates the folder with the socket and the token file, and writes the socket's path into the
    // buffer.
    ASSERT_EQ(zel_ipc_hub_listen(hub_, path, sizeof path), 0);
    const std::string socketPath = path;
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    // The owner alone may enter the folder, and the socket and token inside it are open to the
    // owner alone as well.
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(socketPath), 0600u);
    EXPECT_EQ(ModeOf(folder + "/token"), 0600u);
    const std::string token = ReadTokenFile(socketPath);
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(zel_ipc_hub_listen(hub_, path, sizeof path), -1);  // one listener per hub

    std::string wrong = token;
    // Changes one digit but keeps 64 hex digits. The helper's own check then lets the token
    // through, and it is the hub that has to refuse it.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string token;
        bool admitted;
    };
    const Case cases[] = {{"the token", token, true}, {"another token", wrong, false}};
    for (const Case& c : cases) {
        Received helper, engine;
        const uint64_t refusedBefore = Stats().bad_frames;
        auto* link =
            zel_ipc_link_connect_socket(socketPath.c_str(), c.token.c_str(), &helper, 1, &OnNotice);
        // Connecting succeeds even with the wrong token. The refusal comes later, when the hub
        // closes the link.
        ASSERT_NE(link, nullptr) << c.name;
        if (c.admitted) {
            auto* conn = connect_to_hub(&engine, 0, nullptr);
            register_endpoint(conn, 11, &OnData, nullptr);
            write_data(link, 11, 5, "hi", 2);
            // The arrival of the data shows that the link was admitted, which a link that is
            // merely open would not.
            EXPECT_TRUE(Eventually([&] { return engine.DataCount() == 1; })) << c.name;
            disconnect_from_hub(conn);
            EXPECT_EQ(zel_ipc_link_is_open(link), 1) << c.name;
        } else {
            EXPECT_TRUE(Eventually([&] { return zel_ipc_link_is_open(link) == 0; })) << c.name;
            // A refused token counts as one bad frame, compared with the number taken before this
            // case.
            EXPECT_EQ(Stats().bad_frames, refusedBefore + 1) << c.name;
        }
        disconnect_from_hub(link);
    }
    // A token that is not 64 hex digits never leaves the helper.
    for (const char* bad : {"", "abc", "zz"}) {
        EXPECT_EQ(zel_ipc_link_connect_socket(socketPath.c_str(), bad, nullptr, 1, nullptr),
                  nullptr)
            << bad;
    }
    // Stopped here and not left to TearDown, so that the clean-up of the folder can be checked.
    zel_ipc_hub_stop(hub_);
    EXPECT_EQ(::access(folder.c_str(), F_OK), -1);  // socket, token and folder are gone
}

TEST(HubLifecycle, StopWithCallbacksInFlightThenStartAgain) {
    // The second round shows that a new hub can start once the first has stopped.
    for (int round = 0; round < 2; ++round) {
        auto* hub = zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hub, nullptr) << round;
        Blocking b;
        auto* conn = connect_to_hub(&b, 0, nullptr);
        auto* writer = connect_to_hub(nullptr, 1, nullptr);
        register_endpoint(conn, 7, &BlockingData, nullptr);
        for (int i = 0; i < 10; ++i) {
            // The first write is held in its callback while the rest wait in the queue behind it.
            write_data(writer, 7, 1, "a", 1);
        }
        b.entered.Wait();
        // The stop below blocks until the callback ends, so the release has to come from another
        // thread. It writes to endpoint 8, which has no registrant, so its attempts do not reach
        // the callback and do not change the count.
        std::thread releaser([&] {
            // Once the writer's handle refuses writes, the stop is under way.
            while (write_data(writer, 8, 1, "p", 1) != -1) {
                std::this_thread::yield();
            }
            b.release.Open();
        });
        zel_ipc_hub_stop(hub);  // waits for the running callback, drops the queued ones
        releaser.join();
        // The nine writes that were still queued were dropped by the stop.
        EXPECT_EQ(b.calls.load(), 1);
        // Handles outlive the hub and do nothing.
        EXPECT_EQ(write_data(writer, 7, 1, "a", 1), -1);
        EXPECT_EQ(register_endpoint(conn, 9, &BlockingData, nullptr), -1);
        zel_ipc_hub_stop(hub);  // idempotent
        // The connections are still handed back after the stop; the hub does not do this for its
        // clients.
        disconnect_from_hub(conn);
        disconnect_from_hub(writer);
    }
}

TEST(HubLifecycle, HelperSeesTheLinkEndWhenTheHubStops) {
    auto* hub = zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr);
    Received helper;
    const int fd = zel_ipc_hub_create_child_link(hub);
    // The helper's end is opened in this process, so both sides of the same link can be watched
    // when the hub goes.
    auto* conn = zel_ipc_link_connect_fd(fd, &helper, 1, &OnNotice);
    EXPECT_EQ(zel_ipc_link_is_open(conn), 1);
    zel_ipc_hub_stop(hub);
    EXPECT_TRUE(Eventually([&] { return helper.HasNotice(-1, 0); }));
    // Read without waiting: by the time the end of the link is reported, the link already counts
    // as closed.
    EXPECT_EQ(zel_ipc_link_is_open(conn), 0);
    disconnect_from_hub(conn);
}

}  // namespace
