// The client of the helper connection on its own loop, driven by a hand-moved clock: time limits
// of the handshake, of requests and of writes, broken connections, Stop(), and the channels.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/LetGoThreads.h"
#include "core/mediamanagement/Runtime.h"
#include "core/mediamanagement/Transport.h"
#include "support/mediahelper/FakeMediaHelper.h"
#include "support/mediahelper/ManualTimers.h"

namespace media {
namespace {

using namespace std::chrono_literals;
using testing::FakeMediaHelper;
using testing::ManualTimers;

constexpr auto kWait = 5s;  // upper bound only; every wait ends as soon as its event arrives

// Everything the client hands out: handshake outcome and replies, in arrival order.
struct Outcomes {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::variant<Version, HandshakeFailure>> handshake;
    std::vector<ClientReply> replies;

    MediaClient::Post Post() {
        return [](std::function<void()> task) { task(); };  // replies run on the loop itself
    }
    MediaClient::HandshakeFn OnHandshake() {
        return [this](std::variant<Version, HandshakeFailure> v) {
            {
                std::lock_guard lock(mu);
                handshake = std::move(v);
                cv.notify_all();  // under the lock: the waiter may destroy us next
            }
        };
    }
    MediaClient::ReplyFn OnReply() {
        return [this](ClientReply r) {
            {
                std::lock_guard lock(mu);
                replies.push_back(std::move(r));
                cv.notify_all();  // under the lock: the waiter may destroy us next
            }
        };
    }
    bool WaitHandshake() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kWait, [&] { return handshake.has_value(); });
    }
    bool WaitReplies(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kWait, [&] { return replies.size() >= n; });
    }
    std::size_t ReplyCount() {
        std::lock_guard lock(mu);
        return replies.size();
    }
    // The host-facing code of a reply (0 for a helper response).
    int CodeOf(std::size_t i) {
        std::lock_guard lock(mu);
        const auto& v = replies.at(i).value;
        if (auto* e = std::get_if<RequestError>(&v))
            return e->code;
        if (auto* e = std::get_if<ServiceError>(&v))
            return e->code;
        return 0;
    }
};

// The helper's end of a socket pair, written and read by the test.
struct Peer {
    int fd = -1;
    ~Peer() { Close(); }
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void Write(const std::string& s) {
        ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    std::string Read(std::size_t n) {
        std::string s(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, s.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        s.resize(got);
        return s;
    }
    // The next request the client wrote.
    HelperRequestEnvelope ReadRequest() {
        const std::string header = Read(8);
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(header[i]);
        return DecodeClientMessage(Read(static_cast<std::size_t>(n))).request_envelope.value();
    }
    void Answer(const std::string& id, int pong) {
        HelperResponse r;
        r.response.emplace<8>(Pong{pong});
        Write(FakeMediaHelper::Packet(EncodeServerMessage(FakeMediaHelper::Answer(id, r))));
    }
};

class MediaClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zel-media-client-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    static void TearDownTestSuite() { ::rmdir(folder_.c_str()); }

    // A client on one end of a socket pair; the helper's end is `peer`.
    std::unique_ptr<MediaClient> Make(Peer& peer, ClientTimings timings = {}) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer.fd = fds[1];
        return std::make_unique<MediaClient>("nobody_listens_here", fds[0], timings, clock_->timers,
                                             out_.Post(), out_.OnHandshake());
    }
    // A client that has shaken hands with `peer`.
    std::unique_ptr<MediaClient> Connected(Peer& peer, ClientTimings timings = {}) {
        auto client = Make(peer, timings);
        EXPECT_EQ(peer.Read(8), std::string("mmver\x01\x00\x00", 8));
        peer.Write(std::string("mmvac\x01\x00\x00", 8));
        EXPECT_TRUE(out_.WaitHandshake());
        EXPECT_TRUE(std::holds_alternative<Version>(*out_.handshake));
        return client;
    }

    std::shared_ptr<ManualTimers> clock_ = std::make_shared<ManualTimers>();
    Outcomes out_;
    static std::string folder_;
};
std::string MediaClientTest::folder_;

TEST_F(MediaClientTest, HandshakeAnswersAndTheLimit) {
    struct Case {
        const char* name;
        std::string answer;  // empty: silence until the limit passes
        bool close;
        int code;  // 0: accepted
        std::string text;
    };
    const std::vector<Case> cases = {
        {"ack", std::string("mmvac\x02\x05\x01", 8), false, 0, ""},
        {"nack", std::string("mmvna\x00\x09\x02", 8), false, 302,
         "Version mismatch. Requested: Version { 1.0.0 }; latest available: Version { 0.9.2 }"},
        {"request instead of answer", std::string("mmver\x01\x00\x00", 8), false, 301,
         "Error occured during handshake: Invalid command Ver (mmver: [109, 109, 118, 101, 114]), "
         "expected VER ('mmver') command Version { 1.0.0 }"},
        {"closed after five bytes", "mmvac", true, 301,
         "Error occured during handshake: Version error: IO error: unexpected end of file"},
        {"silence", "", false, 301,
         "Error occured during handshake: Version error: IO error: no answer within the "
         "handshake time limit"},
    };
    for (const auto& c : cases) {
        out_.handshake.reset();
        Peer peer;
        auto client = Make(peer);
        EXPECT_EQ(peer.Read(8), std::string("mmver\x01\x00\x00", 8)) << c.name;
        if (c.answer.empty()) {
            ASSERT_TRUE(clock_->WaitArmed(1)) << c.name;
            clock_->Advance(4999ms);
            EXPECT_FALSE(out_.handshake) << c.name;
            clock_->Advance(1ms);
        } else {
            peer.Write(c.answer);
            if (c.close)
                peer.Close();
        }
        ASSERT_TRUE(out_.WaitHandshake()) << c.name;
        if (c.code == 0) {
            ASSERT_TRUE(std::holds_alternative<Version>(*out_.handshake)) << c.name;
            EXPECT_EQ(VersionDisplay(std::get<Version>(*out_.handshake)), "Version { 2.5.1 }");
        } else {
            ASSERT_TRUE(std::holds_alternative<HandshakeFailure>(*out_.handshake)) << c.name;
            const auto& e = std::get<HandshakeFailure>(*out_.handshake).error;
            EXPECT_EQ(e.code, c.code) << c.name;
            EXPECT_EQ(e.description, c.text) << c.name;
        }
        client->Stop();
        clock_->Advance(1h);  // a limit left behind after the answer does nothing
    }
}

TEST_F(MediaClientTest, RequestLimitAnswersOnceAndALateAnswerIsDropped) {
    Peer peer;
    auto client = Connected(peer);
    client->Call(Ping{1}, 2s, out_.OnReply());
    const auto first = peer.ReadRequest();
    ASSERT_TRUE(clock_->WaitArmed(1));
    clock_->Advance(1999ms);
    EXPECT_EQ(out_.ReplyCount(), 0u);
    clock_->Advance(1ms);
    ASSERT_TRUE(out_.WaitReplies(1));
    EXPECT_EQ(out_.CodeOf(0), 304);

    // The answer after the limit finds nothing; an answer before the limit is the only reply,
    // and the limit passing afterwards adds none.
    peer.Answer(first.header->id, 1);
    client->Call(Ping{2}, 2s, out_.OnReply());
    const auto second = peer.ReadRequest();
    peer.Answer(second.header->id, 2);
    ASSERT_TRUE(out_.WaitReplies(2));
    ASSERT_TRUE(clock_->WaitArmedExactly(0));  // the answered request's limits are gone
    clock_->Advance(1h);
    client->Call(Ping{3}, 2s, out_.OnReply());  // a round trip after the late answer
    peer.Answer(peer.ReadRequest().header->id, 3);
    ASSERT_TRUE(out_.WaitReplies(3));
    EXPECT_EQ(out_.ReplyCount(), 3u);
    EXPECT_EQ(std::get<Pong>(std::get<HelperResponse>(out_.replies[1].value).response).id, 2);
}

TEST_F(MediaClientTest, AWriteThatCannotCompleteFailsAndBreaksTheConnection) {
    Peer peer;
    auto client = Connected(peer);
    Broadcast<ClientEvent>::Receiver events(*client->Events());
    // The peer reads nothing: a request larger than the socket's buffers never completes.
    ChangeShowDirectory big{std::string(8u << 20, 'p')};
    client->Call(big, 0ms, out_.OnReply());
    ASSERT_TRUE(clock_->WaitArmed(1));  // the write limit
    clock_->Advance(9999ms);
    EXPECT_EQ(out_.ReplyCount(), 0u);
    clock_->Advance(1ms);
    ASSERT_TRUE(out_.WaitReplies(1));
    EXPECT_EQ(out_.CodeOf(0), 303);
    auto e = events.Recv([] { return false; });
    ASSERT_TRUE(e && std::holds_alternative<ClientEvent>(*e));
    EXPECT_EQ(std::get<ClientEvent>(*e).kind, ClientEvent::Kind::Disconnected);
    // While it reconnects (nobody listens) a request cannot be carried: 303 at once.
    client->Call(Ping{1}, 2s, out_.OnReply());
    ASSERT_TRUE(out_.WaitReplies(2));
    EXPECT_EQ(out_.CodeOf(1), 303);
}

TEST_F(MediaClientTest, BrokenConnectionKeepsWrittenCallsAndAFullRingNeverBlocksTheReader) {
    Peer peer;
    auto client = Connected(peer);
    // A subscriber that reads nothing while the helper floods notifications.
    Broadcast<ClientEvent>::Receiver idle(*client->Events());
    ServerMessage note;
    note.payload =
        Notification{MediaReference{"00112233-4455-4677-8899-aabbccddeeff", State{Progress{}}}};
    std::string flood;
    for (int i = 0; i < 500; ++i)
        flood += FakeMediaHelper::Packet(EncodeServerMessage(note));
    peer.Write(flood);
    client->Call(Ping{4}, 0ms, out_.OnReply());
    peer.Answer(peer.ReadRequest().header->id, 4);
    ASSERT_TRUE(out_.WaitReplies(1));
    EXPECT_EQ(out_.CodeOf(0), 0);
    auto first = idle.Recv([] { return false; });
    ASSERT_TRUE(first && std::holds_alternative<Broadcast<ClientEvent>::Lagged>(*first));
    EXPECT_EQ(std::get<Broadcast<ClientEvent>::Lagged>(*first).count, 400u);

    // Written calls outlive the broken connection (the helper may still answer them after the
    // reconnection); only one tied to that connection is answered, with 304.
    client->Call(Ping{5}, 0ms, out_.OnReply());
    client->Call(Ping{6}, 0ms, true, out_.OnReply());
    client->Call(Ping{7}, 0ms, out_.OnReply());
    for (int i = 0; i < 3; ++i)
        peer.ReadRequest();
    peer.Close();
    ASSERT_TRUE(out_.WaitReplies(2));
    EXPECT_EQ(out_.CodeOf(1), 304);
    EXPECT_EQ(out_.ReplyCount(), 2u);
    client->Stop();  // the two still waiting end with the client
    ASSERT_TRUE(out_.WaitReplies(4));
    EXPECT_EQ(std::get<ServiceError>(out_.replies[2].value).kind, ServiceError::Kind::DeadActor);
    EXPECT_EQ(std::get<ServiceError>(out_.replies[3].value).kind, ServiceError::Kind::DeadActor);
}

TEST_F(MediaClientTest, StopAnswersPendingAndLaterCallsAsDead) {
    Peer peer;
    auto client = Connected(peer);
    client->Call(Ping{1}, 0ms, out_.OnReply());
    peer.ReadRequest();
    client->Stop();
    client->Stop();  // idempotent
    ASSERT_TRUE(out_.WaitReplies(1));
    EXPECT_EQ(out_.CodeOf(0), 300);
    EXPECT_EQ(std::get<ServiceError>(out_.replies[0].value).kind, ServiceError::Kind::DeadActor);
    client->Call(Ping{2}, 0ms, out_.OnReply());
    ASSERT_TRUE(out_.WaitReplies(2));
    EXPECT_EQ(std::get<ServiceError>(out_.replies[1].value).kind, ServiceError::Kind::DeadActor);
    EXPECT_EQ(peer.Read(1), "");  // the connection was closed
}

// A call racing the stop is answered either way: before, it is queued ahead of the stop and
// answered by it; after, it is answered at once. None may be left waiting behind the stopped loop.
TEST_F(MediaClientTest, CallsRacingTheStopAreAllAnswered) {
    constexpr int kRounds = 100;
    constexpr int kCalls = 50;
    for (int round = 0; round < kRounds; ++round) {
        Outcomes out;
        Peer peer;
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer.fd = fds[1];
        auto client = std::make_unique<MediaClient>("nobody_listens_here", fds[0], ClientTimings{},
                                                    clock_->timers, out.Post(), out.OnHandshake());
        std::thread caller([&] {
            for (int i = 0; i < kCalls; ++i)
                client->Call(Ping{i}, 0ms, out.OnReply());
        });
        client->Stop();
        caller.join();
        ASSERT_TRUE(out.WaitReplies(kCalls)) << "round " << round << ": " << out.ReplyCount();
    }
}

TEST_F(MediaClientTest, StopDuringTheHandshakeAndWhileReconnecting) {
    {
        Peer peer;
        auto client = Make(peer);
        peer.Read(8);
        client.reset();  // the handshake never finished; the callback is dropped unanswered
        EXPECT_FALSE(out_.handshake);
    }
    Peer peer;
    auto client = Connected(peer);
    Broadcast<ClientEvent>::Receiver events(*client->Events());
    peer.Close();
    auto e = events.Recv([] { return false; });
    ASSERT_TRUE(e && std::holds_alternative<ClientEvent>(*e));
    ASSERT_TRUE(clock_->WaitArmed(1));  // the pause between attempts
    clock_->Advance(1s);                // one more failed attempt
    ASSERT_TRUE(clock_->WaitArmed(1));
    client->Stop();
    auto closed = events.Recv([] { return false; });
    ASSERT_TRUE(closed);
    EXPECT_TRUE(std::holds_alternative<Broadcast<ClientEvent>::Closed>(*closed));
}

TEST_F(MediaClientTest, ReconnectsToTheHelperWhenItListensAgain) {
    FakeMediaHelper helper("reconnecting");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Peer first;
    first.fd = fds[1];
    auto client = std::make_unique<MediaClient>("reconnecting", fds[0], ClientTimings{},
                                                clock_->timers, out_.Post(), out_.OnHandshake());
    first.Read(8);
    first.Write(std::string("mmvac\x01\x00\x00", 8));
    ASSERT_TRUE(out_.WaitHandshake());
    Broadcast<ClientEvent>::Receiver events(*client->Events());
    first.Close();  // the client goes to the helper's socket at once
    auto down = events.Recv([] { return false; });
    auto up = events.Recv([] { return false; });
    ASSERT_TRUE(down && up);
    EXPECT_EQ(std::get<ClientEvent>(*down).kind, ClientEvent::Kind::Disconnected);
    EXPECT_EQ(std::get<ClientEvent>(*up).kind, ClientEvent::Kind::Connected);
    client->Call(Ping{9}, 0ms, out_.OnReply());
    ASSERT_TRUE(out_.WaitReplies(1));
    EXPECT_EQ(std::get<Pong>(std::get<HelperResponse>(out_.replies[0].value).response).id, 9);
    // Answers and events are numbered in the order the helper sent them.
    EXPECT_LT(std::get<ClientEvent>(*down).sequence, std::get<ClientEvent>(*up).sequence);
    EXPECT_LT(std::get<ClientEvent>(*up).sequence, out_.replies[0].sequence);
}

// Stopped on its own loop thread (inside the handshake's outcome), the client cannot join that
// thread: it is let go and ends once the call returns; the teardown that follows joins it.
TEST_F(MediaClientTest, StoppedOnItsOwnLoopTheClientLeavesTheThreadForTheTeardown) {
    Peer peer;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer.fd = fds[1];
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    std::atomic<MediaClient*> self{nullptr};
    auto client = std::make_unique<MediaClient>("nobody_listens_here", fds[0], ClientTimings{},
                                                clock_->timers, out_.Post(),
                                                [&](std::variant<Version, HandshakeFailure>) {
                                                    self.load()->Stop();
                                                    std::lock_guard lock(mu);
                                                    stopped = true;
                                                    cv.notify_all();
                                                });
    self = client.get();
    EXPECT_EQ(peer.Read(8), std::string("mmver\x01\x00\x00", 8));
    peer.Write(std::string("mmvac\x01\x00\x00", 8));
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return stopped; }));
    }
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    client.reset();
}

TEST(OneShot, ValueOnceOrClosedWhenEverySenderIsGone) {
    OneShot<int> a;
    {
        auto s1 = a.MakeSender();
        auto s2 = s1;
        EXPECT_TRUE(s2.Send(1));
        EXPECT_FALSE(s1.Send(2));
    }
    EXPECT_EQ(a.Wait(), 1);

    OneShot<int> dropped;
    std::thread t([s = dropped.MakeSender()] {});  // the only sender goes away unused
    EXPECT_EQ(dropped.Wait(), std::nullopt);
    t.join();
}

TEST(Runtime, TimersFollowTheClockAndShutdownDropsWork) {
    auto clock = std::make_shared<ManualTimers>();
    auto runtime = Runtime::Create(clock->timers);
    std::mutex mu;
    std::condition_variable cv;
    int ran = 0;
    auto bump = [&] {
        std::lock_guard lock(mu);
        ++ran;
        cv.notify_all();
    };
    runtime->After(5s, bump);
    ASSERT_TRUE(runtime->Post(bump));
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return ran == 1; }));
    }
    clock->Advance(4s);
    clock->Advance(1s);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return ran == 2; }));
    }
    runtime->Shutdown();
    auto capture = std::make_shared<int>(0);
    EXPECT_FALSE(runtime->Post([capture] {}));
    EXPECT_EQ(capture.use_count(), 1);  // released by the refused Post
    runtime->After(1s, bump);
    runtime->After(1s, [capture] {});
    EXPECT_EQ(capture.use_count(), 1);  // refused at once: nothing is armed after the shutdown
    EXPECT_EQ(clock->timers->Armed(), 0u);
    clock->Advance(1s);
    EXPECT_EQ(ran, 2);
}

// The runtime's own timers run on the steady clock: a cancel releases the task at once, and the
// shutdown drops what is still armed.
TEST(Runtime, SteadyClockCancelReleasesTheTask) {
    auto runtime = Runtime::Create();
    auto capture = std::make_shared<int>(0);
    auto timer = runtime->Timers()->After(1h, [capture] {});
    EXPECT_EQ(capture.use_count(), 2);
    timer.Cancel();
    EXPECT_EQ(capture.use_count(), 1);
    auto armed = std::make_shared<int>(0);
    runtime->After(1h, [armed] {});
    EXPECT_EQ(armed.use_count(), 2);
    runtime->Shutdown();
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(armed.use_count(), 1);
}

// Shut down from one of its own tasks, the runtime cannot join the worker running that task: the
// worker is let go with the loop's state and ends when the task returns; the teardown joins it.
TEST(Runtime, ShutdownFromItsOwnTaskLeavesTheWorkerForTheTeardown) {
    auto runtime = Runtime::Create();
    std::mutex mu;
    std::condition_variable cv;
    bool shutDown = false;
    ASSERT_TRUE(runtime->Post([&, runtime] {
        runtime->Shutdown();
        std::lock_guard lock(mu);
        shutDown = true;
        cv.notify_all();
    }));
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return shutDown; }));
    }
    EXPECT_FALSE(runtime->Post([] {}));
    runtime.reset();
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
}

}  // namespace
}  // namespace media
