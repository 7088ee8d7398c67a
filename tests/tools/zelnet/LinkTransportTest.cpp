// Two helpers' link transports on loopback (port 0), and raw sockets playing a peer that does
// not follow the rules. Waits end as soon as what they wait for happened; their bound only
// matters when the code under test is broken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/zelnet/SocketOptions.h"
#include "tools/zelnet/link/LinkSession.h"
#include "tools/zelnet/link/LinkTransport.h"
#include "zelApi.pb.h"

namespace zelnet::link {
namespace {

using namespace std::chrono_literals;

// Runs real LinkTransport objects over sockets and checks what they report through callbacks. An
// Events object collects those reports under its mutex, and the test thread waits on it for links
// coming up, messages, clock estimates and links going down. Tests that need a misbehaving peer
// use RawConnect for bare bytes or RawPeer for a proper handshake followed by chosen frames.
// Events are declared before the transports that report to them and so outlive them, which the
// callbacks rely on because they hold a plain pointer.
constexpr char kLinkTransportSecret[] = "the group's secret";

// What one transport reported, with a wait for the next report.
struct Events {
    // Guards the four vectors below: reports must arrive on another thread than the test's, which
    // is blocked in WaitFor meanwhile.
    std::mutex mutex;
    std::condition_variable changed;
    // Here and below each entry starts with the link id as the reporting transport knows it, and
    // entries stay in the order reported.
    std::vector<std::pair<uint64_t, LinkIdentity>> ups;
    std::vector<std::pair<uint64_t, LinkMessage>> messages;
    std::vector<std::pair<uint64_t, ClockEstimate>> clocks;
    std::vector<std::pair<uint64_t, std::string>> downs;

    // The predicate runs with the mutex held, so it may read the vectors but must not call WaitFor
    // or Record. The result is the predicate's own last answer, so a report that arrives right at
    // the deadline still counts. The lock is gone on return; a test that reads while reports may
    // still come takes it again.
    template <typename Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return predicate(*this); });
    }

    // The callbacks point at this object, so it must stay in place until its transport has
    // stopped.
    LinkTransport::Callbacks Callbacks() {
        LinkTransport::Callbacks callbacks;
        callbacks.up = [this](uint64_t link, const LinkIdentity& peer) {
            // Arguments are captured by reference and copied into the vector before the callback
            // returns, so nothing borrowed from the transport is kept.
            Record([&] { ups.emplace_back(link, peer); });
        };
        callbacks.message = [this](uint64_t link, const LinkMessage& message) {
            Record([&] { messages.emplace_back(link, message); });
        };
        callbacks.clock = [this](uint64_t link, const ClockEstimate& estimate) {
            Record([&] { clocks.emplace_back(link, estimate); });
        };
        callbacks.down = [this](uint64_t link, const std::string& reason) {
            Record([&] { downs.emplace_back(link, reason); });
        };
        return callbacks;
    }

    // Runs the change under the lock and notifies after releasing it, so that a woken waiter does
    // not run straight into a held mutex. All waiters are woken, as each may wait for something
    // else.
    template <typename Change>
    void Record(Change change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

// The port here is only what the machine announces about itself; the listening port is chosen
// separately in Listening. All options share one group id, so two transports refuse each other
// only over what a test changes.
LinkTransport::Options Options(uint16_t port, const std::string& secret = kLinkTransportSecret) {
    LinkTransport::Options options;
    options.self.ip = "127.0.0.1";
    options.self.port = port;
    options.self.name = "machine " + std::to_string(port);
    options.self.group.fill(7);
    options.secret = secret;
    options.heartbeat = 0ms;  // tests send their own clock probes
    return options;
}

std::unique_ptr<LinkTransport> Listening(const LinkTransport::Options& options, Events& events) {
    auto transport = std::make_unique<LinkTransport>(options, events.Callbacks());
    std::string error;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one. Port 0 lets the system choose a free port, which ListenPort
    // then tells.
    EXPECT_TRUE(transport->Listen("127.0.0.1", 0, error)) << error;
    return transport;
}

// Returns a connected socket that the caller must close, or -1.
int RawConnect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{5, 0};
    // Bounds each read to five seconds, so a peer that neither answers nor closes makes a test
    // fail rather than hang.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A write may take only part of the bytes, hence the loop. A failed ASSERT leaves just this
// helper, not the calling test, which goes on with the failure recorded.
void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// The length counts the frame without its own four bytes: a frame of 33 bytes goes out as 21 00 00
// 00 and then the frame.
std::string Framed(const std::string& frame) {
    std::string out(4, '\0');
    const auto length = static_cast<uint32_t>(frame.size());
    std::memcpy(out.data(), &length, 4);  // little-endian here
    return out + frame;
}

// Reads one length-prefixed frame; empty at EOF.
std::string ReadFrame(int fd) {
    auto readExactly = [fd](size_t count) {
        std::string out(count, '\0');
        size_t done = 0;
        while (done < count) {
            const ssize_t n = read(fd, out.data() + done, count - done);
            // End of stream, an error and a passed receive limit all give an empty string, and
            // bytes already read are dropped. An empty frame looks the same to the caller, so
            // empty can only be taken as "no usable frame".
            if (n <= 0) {
                return std::string();
            }
            done += static_cast<size_t>(n);
        }
        return out;
    };
    const std::string head = readExactly(4);
    if (head.size() != 4) {
        return {};
    }
    uint32_t length = 0;
    std::memcpy(&length, head.data(), 4);
    return readExactly(length);
}

// True once the peer closed the socket.
bool ClosedByPeer(int fd) {
    char byte;
    // Anything the peer sent before it closed is read and dropped, so the answer depends on the
    // close alone.
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        // A socket closed with unread bytes in it may reset the connection instead of ending it in
        // order, so a refusal can show up as ECONNRESET; both count as closed.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return n == 0 || errno == ECONNRESET;
        }
        if (n < 0) {
            return false;  // the receive limit passed
        }
    }
}

// A peer built by hand from LinkSession over a raw socket: it knows the secret, but the test
// decides which frames it sends.
struct RawPeer {
    // The identity comes from Options, so the peer belongs to the transports' group and passes as
    // a member. The connection is opened here, but nothing is sent before Handshake.
    explicit RawPeer(uint16_t port)
        : session(LinkSession::Role::kDialer, Options(9000).self, kLinkTransportSecret, {}) {
        fd = RawConnect(port);
    }
    ~RawPeer() {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool Handshake() {
        std::vector<std::string> out;
        std::vector<LinkMessage> got;
        session.Start(out);
        // The preamble goes out once, unframed and ahead of the first frame; everything after it
        // carries a length.
        WriteAll(fd, std::string(kLinkPreamble, 4) + Framed(out[0]));
        // Two rounds are enough: the acceptor's hello brings out this side's proof, and the
        // acceptor's proof establishes the session without a further reply.
        for (int i = 0; i < 2 && !session.Established(); ++i) {
            out.clear();
            const std::string frame = ReadFrame(fd);
            if (frame.empty() || !session.OnFrame(frame, out, got)) {
                return false;
            }
            for (const auto& reply : out) {
                WriteAll(fd, Framed(reply));
            }
        }
        return session.Established();
    }
    // Open to the tests, which seal frames with the session and write them here in whatever order
    // or state they like. The destructor closes it.
    int fd = -1;
    LinkSession session;
};

TEST(LinkTransportTest, TwoHelpersLinkExchangeAnActionAndMeasureTheirClocks) {
    Events eventsA, eventsB;
    auto optionsA = Options(5001);
    auto optionsB = Options(5002);
    // B's clock runs 5 ms ahead of A's; both follow the same steady clock otherwise.
    const auto origin = std::chrono::steady_clock::now();
    // Counts from one second rather than from zero, on the steady clock both sides share, so the
    // true offset between A and B is exactly the 5 ms added below.
    auto elapsed = [origin] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - origin)
                                         .count()) +
               1'000'000'000ull;
    };
    optionsA.clockNs = elapsed;
    optionsB.clockNs = [elapsed] { return elapsed() + 5'000'000; };
    auto b = Listening(optionsB, eventsB);
    // A only dials and never listens; one listening side is enough for a link.
    LinkTransport a(optionsA, eventsA.Callbacks());

    kx::data::NetworkAPI action;
    action.mutable_action()->mutable_trigger();
    // Queued before the link is up; it goes once the peer proved the secret.
    const uint64_t link = a.Dial("127.0.0.1", b->ListenPort());
    ASSERT_NE(link, 0u);
    ASSERT_TRUE(a.Send(link, {MessageKind::kNetworkApi, action.SerializeAsString()}));

    ASSERT_TRUE(eventsA.WaitFor([](Events& e) { return !e.ups.empty(); }));
    // Up and message are awaited together, because the queued action may arrive some time after
    // the link is reported.
    ASSERT_TRUE(eventsB.WaitFor([](Events& e) { return !e.ups.empty() && !e.messages.empty(); }));
    EXPECT_EQ(eventsA.ups[0].first, link);
    EXPECT_EQ(eventsA.ups[0].second.port, 5002);
    EXPECT_EQ(eventsB.ups[0].second.name, "machine 5001");
    kx::data::NetworkAPI received;
    ASSERT_TRUE(received.ParseFromString(eventsB.messages[0].second.body));
    EXPECT_TRUE(received.action().has_trigger());

    // And back on the acceptor's id for the same link.
    const uint64_t linkAtB = eventsB.ups[0].first;
    ASSERT_TRUE(b->Send(linkAtB, {MessageKind::kNetworkApi, "answer"}));
    ASSERT_TRUE(eventsA.WaitFor([](Events& e) { return !e.messages.empty(); }));
    EXPECT_EQ(eventsA.messages[0].second.body, "answer");

    ASSERT_TRUE(a.SendClockProbe(link));
    ASSERT_TRUE(eventsA.WaitFor([](Events& e) { return !e.clocks.empty(); }));
    const ClockEstimate estimate = eventsA.clocks[0].second;
    const auto error = std::llabs(estimate.offsetNs - 5'000'000);
    // The estimate assumes both ways take equally long. If all the delay lay on one way it would
    // be off by half the round trip, which is the most it can be; 1000 ns are added as slack. With
    // a round trip of 80'000 ns an error up to 41'000 passes.
    EXPECT_LE(static_cast<uint64_t>(error), estimate.roundTripNs / 2 + 1000)
        << "offset " << estimate.offsetNs << " round trip " << estimate.roundTripNs;
    EXPECT_EQ(estimate.latencyNs, estimate.roundTripNs / 2);
    // Clock rounds are the transport's own: nothing of them reaches the message callback.
    EXPECT_EQ(eventsB.messages.size(), 1u);

    a.Close(link);
    ASSERT_TRUE(eventsB.WaitFor([](Events& e) { return !e.downs.empty(); }));
    EXPECT_EQ(eventsB.downs[0].first, linkAtB);
    std::lock_guard lock(eventsA.mutex);
    // Not waited for: by the time B has noticed the end, A must already have reported its own
    // close, and reported it once.
    ASSERT_EQ(eventsA.downs.size(), 1u);
    EXPECT_EQ(eventsA.downs[0].second, "closed here");
}

TEST(LinkTransportTest, AWrongSecretIsRefusedAndRepeatedFailuresLockTheAddressOut) {
    Events eventsA, eventsB;
    auto optionsB = Options(5002);
    // Two failures close the address, which matches the two attempts below.
    optionsB.maxFailures = 2;
    auto b = Listening(optionsB, eventsB);
    LinkTransport guesser(Options(5001, "a guessed secret"), eventsA.Callbacks());

    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint64_t link = guesser.Dial("127.0.0.1", b->ListenPort());
        // Accepted for sending because the link exists, but it must never leave the queue; the
        // empty message list at the end confirms that.
        ASSERT_TRUE(guesser.Send(link, {MessageKind::kNetworkApi, "clear everything"}));
        // Each attempt has to end before the next begins. The exact count also shows that a
        // refused link is reported down once.
        ASSERT_TRUE(eventsA.WaitFor([&](Events& e) { return e.downs.size() == attempt + 1u; }));
    }
    ASSERT_TRUE(eventsB.WaitFor([](Events& e) { return e.downs.size() == 2; }));
    EXPECT_EQ(eventsB.downs[0].second, "peer failed to prove the group secret");
    EXPECT_EQ(b->GetStats().authFailures, 2u);

    // Now even the right secret from that address is turned away without a handshake.
    LinkTransport member(Options(5003), eventsA.Callbacks());
    member.Dial("127.0.0.1", b->ListenPort());
    ASSERT_TRUE(eventsA.WaitFor([](Events& e) { return e.downs.size() == 3; }));
    // Counted apart from authFailures: this peer proved nothing wrong, it was not let in to try.
    EXPECT_EQ(b->GetStats().refused, 1u);
    std::lock_guard lockA(eventsA.mutex);
    std::lock_guard lockB(eventsB.mutex);
    // The guesser can tell its secret was not taken (a member away during a removal learns it
    // must be invited again); a refusal before any hello says nothing of the secret.
    EXPECT_EQ(eventsA.downs[0].second, kProofRefusedReason);
    EXPECT_EQ(eventsA.downs[1].second, kProofRefusedReason);
    EXPECT_NE(eventsA.downs[2].second, kProofRefusedReason);
    EXPECT_TRUE(eventsA.ups.empty());
    EXPECT_TRUE(eventsB.ups.empty());
    EXPECT_TRUE(eventsB.messages.empty());
}

TEST(LinkTransportTest, AReplayedOrAlteredFrameEndsTheLinkAndIsNotHandedOn) {
    // Everything is built anew for each pass, since the first pass ends its link and leaves its
    // counts behind.
    for (const bool replay : {true, false}) {
        SCOPED_TRACE(replay ? "replayed" : "altered");
        Events events;
        auto b = Listening(Options(5002), events);
        RawPeer peer(b->ListenPort());
        ASSERT_TRUE(peer.Handshake());
        ASSERT_TRUE(events.WaitFor([](Events& e) { return !e.ups.empty(); }));

        const std::string first = peer.session.Seal({MessageKind::kNetworkApi, "cue 1"});
        // The replay is the same bytes again, already consumed once. The other case seals a new
        // frame, correct in order, and then flips one bit of it.
        std::string second =
            replay ? first : peer.session.Seal({MessageKind::kNetworkApi, "cue 2"});
        if (!replay) {
            second[12] ^= 0x01;
        }
        // Both frames go out in one write and may be read together; the good first one must still
        // be delivered although the bad one follows directly.
        WriteAll(peer.fd, Framed(first) + Framed(second));
        ASSERT_TRUE(events.WaitFor([](Events& e) { return !e.downs.empty(); }));
        EXPECT_TRUE(ClosedByPeer(peer.fd));
        std::lock_guard lock(events.mutex);
        ASSERT_EQ(events.messages.size(), 1u);
        EXPECT_EQ(events.messages[0].second.body, "cue 1");
        EXPECT_EQ(events.downs[0].second, "sealed frame altered, replayed or out of order");
        EXPECT_EQ(b->GetStats().badFrames, 1u);
    }
}

TEST(LinkTransportTest, WhatIsNotALinkIsClosedUnheard) {
    // The zero bytes need an explicit length of 4, or the string would end at the first of them.
    // In the third entry the length reads as 0x7fffffff, over two billion bytes, and no body
    // follows, so it has to be refused on the length alone. The last is well framed, but sealed
    // before any handshake.
    const std::vector<std::string> openings = {
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string(kLinkPreamble, 4) + std::string("\0\0\0\0", 4),          // an empty frame
        std::string(kLinkPreamble, 4) + std::string("\xff\xff\xff\x7f", 4),  // beyond the limit
        std::string(kLinkPreamble, 4) + Framed(std::string(1, '\x03') + std::string(40, 's')),
    };
    Events events;
    auto b = Listening(Options(5002), events);
    for (size_t i = 0; i < openings.size(); ++i) {
        SCOPED_TRACE(i);
        const int fd = RawConnect(b->ListenPort());
        ASSERT_GE(fd, 0);
        WriteAll(fd, openings[i]);
        EXPECT_TRUE(ClosedByPeer(fd));
        close(fd);
        // Each refused connection is reported down, even one that never showed the preamble.
        // Waiting for it keeps the connections strictly one after another.
        ASSERT_TRUE(events.WaitFor([&](Events& e) { return e.downs.size() == i + 1; }));
    }
    std::lock_guard lock(events.mutex);
    EXPECT_TRUE(events.ups.empty());
}

TEST(LinkTransportTest, TeardownWhileLinksHandshake) {
    // A peer that takes the connection and never answers: the dialer waits in its handshake.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections for a listening socket by itself, so dialing succeeds
    // although accept is never called here.
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t size = sizeof address;
    // Bound to port 0, the socket learns its real port only by asking.
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    const uint16_t silentPort = ntohs(address.sin_port);

    {
        SCOPED_TRACE("closing one link in its handshake");
        Events events;
        LinkTransport a(Options(5001), events.Callbacks());
        const uint64_t link = a.Dial("127.0.0.1", silentPort);
        a.Send(link, {MessageKind::kNetworkApi, "never sent"});
        a.Close(link);
        // Closing twice must be harmless; the single down counted below shows the second call
        // reports nothing.
        a.Close(link);
        ASSERT_TRUE(events.WaitFor([](Events& e) { return !e.downs.empty(); }));
        EXPECT_EQ(a.LinkCount(), 0u);
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.downs.size(), 1u);
        // Called with the events mutex held, so Send must turn a closed link down by its return
        // value and not through a callback on this thread, which would deadlock.
        EXPECT_FALSE(a.Send(link, {MessageKind::kNetworkApi, "late"}));
    }
    {
        SCOPED_TRACE("handshake deadline");
        Events events;
        auto options = Options(5001);
        // Short enough that the deadline, and not the test's own five-second wait, ends the link.
        options.handshakeTimeout = 5ms;
        LinkTransport a(options, events.Callbacks());
        a.Dial("127.0.0.1", silentPort);
        ASSERT_TRUE(events.WaitFor([](Events& e) { return !e.downs.empty(); }));
        EXPECT_EQ(events.downs[0].second, "handshake timed out");
    }
    {
        SCOPED_TRACE("stopping both sides mid-handshake");
        Events eventsA, eventsB;
        auto b = Listening(Options(5002), eventsB);
        auto a = std::make_unique<LinkTransport>(Options(5001), eventsA.Callbacks());
        // Sixteen links, half toward a peer that never answers and half toward one that does, so
        // Stop meets them at different stages.
        for (int i = 0; i < 8; ++i) {
            a->Dial("127.0.0.1", silentPort);
            a->Dial("127.0.0.1", b->ListenPort());
        }
        RawPeer halfway(b->ListenPort());  // said nothing yet
        a->Stop();
        // Read without the lock: once Stop has returned, no callback may run any more, and the
        // comparison below holds the transport to that.
        const size_t downsAfterStop = eventsA.downs.size();
        // Destroyed without a call to Stop, so the destructor itself has to end the links and
        // close their sockets, including the one that has not sent a byte.
        b.reset();
        a.reset();
        EXPECT_EQ(eventsA.downs.size(), downsAfterStop);  // nothing after Stop
        EXPECT_TRUE(ClosedByPeer(halfway.fd));
    }
    close(silent);
}

TEST(LinkTransportTest, NoSecretNoLinks) {
    Events events;
    // Unlike a LinkSession, a transport can be built without a secret; it then refuses each way of
    // getting a link, with id 0 or false.
    LinkTransport unset(Options(5001, ""), events.Callbacks());
    EXPECT_EQ(unset.Dial("127.0.0.1", 5002), 0u);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(unset.Adopt(fd, "127.0.0.1"), 0u);  // and the socket is closed
    // Adopt owns the descriptor even when it refuses, so the caller must not close it again; fcntl
    // fails because the number is no longer open.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    std::string error;
    EXPECT_FALSE(unset.Listen("127.0.0.1", 0, error));
    EXPECT_EQ(error, "no group secret");
    int handed = -1;
    const int sniffed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unset.Sniff(sniffed, "127.0.0.1", [&](int fd) { handed = fd; });
    // Without a secret no socket can be a link, so Sniff hands it on before it returns, and still
    // open: the receiver owns it from then on.
    EXPECT_EQ(handed, sniffed);
    close(sniffed);
    LinkTransport set(Options(5001), events.Callbacks());
    // Dial takes an IP literal and a port other than 0; names are not looked up.
    EXPECT_EQ(set.Dial("machine.local", 5002), 0u);
    EXPECT_EQ(set.Dial("127.0.0.1", 0), 0u);
}

TEST(LinkTransportTest, ALinkTakenOverFromASharedPortWorksLikeAnAcceptedOne) {
    Events eventsA, eventsB;
    // Never calls Listen: the only way to a link here is the adopted socket.
    LinkTransport b(Options(5002), eventsB.Callbacks());
    // A plain listener stands in for the API port that found the preamble.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

    LinkTransport a(Options(5001), eventsA.Callbacks());
    a.Dial("127.0.0.1", ntohs(address.sin_port));
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // Nothing has been read from the socket, so the preamble is still in front for the transport
    // to check. From here on the descriptor belongs to the transport; closing the listener later
    // does not touch it.
    ASSERT_NE(b.Adopt(accepted, "127.0.0.1"), 0u);
    ASSERT_TRUE(eventsA.WaitFor([](Events& e) { return !e.ups.empty(); }));
    ASSERT_TRUE(eventsB.WaitFor([](Events& e) { return !e.ups.empty(); }));
    close(listener);
}

// A frame written while the previous one is unacknowledged must not wait for the peer's delayed
// acknowledgement: every link socket, however it came to be, sends small writes at once.
TEST(LinkTransportTest, LinkSocketsSendSmallFramesAtOnceWhicheverSideOpenedThem) {
    // Two links: A dials B's own listener, and C dials a plain listener whose accepted socket goes
    // to D. That covers both ends of both ways a link can begin.
    Events eventsA, eventsB, eventsC, eventsD;
    auto b = Listening(Options(5002), eventsB);
    LinkTransport a(Options(5001), eventsA.Callbacks());
    ASSERT_NE(a.Dial("127.0.0.1", b->ListenPort()), 0u);
    // And one taken over from a shared port, as the API listener hands it on.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    LinkTransport d(Options(5004), eventsD.Callbacks());
    LinkTransport c(Options(5003), eventsC.Callbacks());
    ASSERT_NE(c.Dial("127.0.0.1", ntohs(address.sin_port)), 0u);
    const int adopted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(adopted, 0);
    close(listener);
    ASSERT_NE(d.Adopt(adopted, "127.0.0.1"), 0u);
    // All four ends must be up first, so that each socket has been through its setup before its
    // options are read.
    for (Events* events : {&eventsA, &eventsB, &eventsC, &eventsD}) {
        ASSERT_TRUE(events->WaitFor([](Events& e) { return !e.ups.empty(); }));
    }

    struct Case {
        const char* name;
        int fd;
    };
    // The dialed ends are looked up by the port they connect to, the accepted end by the port it
    // was reached on. The adopted one needs no lookup, as the test still knows its number.
    const Case cases[] = {
        {"dialed", zelnet_test::FindTcpSocket(0, b->ListenPort())},
        {"accepted by the transport's listener", zelnet_test::FindTcpSocket(b->ListenPort(), 0)},
        {"dialed to a shared port", zelnet_test::FindTcpSocket(0, ntohs(address.sin_port))},
        {"taken over from a shared port", adopted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.fd, 0);
        // Compared with an optional that holds true, so a socket whose option could not be read
        // fails here as well.
        EXPECT_EQ(zelnet_test::SendsAtOnce(c.fd), std::optional<bool>(true));
    }
}

TEST(LinkTransportTest, WhatUnprovenPeersMayHoldOpenIsBounded) {
    // Unproven sockets: one at a time here (apart from the links' places); a second is closed
    // unheard.
    Events events;
    auto options = Options(5002);
    options.maxUnproven = 1;
    auto b = Listening(options, events);
    const int first = RawConnect(b->ListenPort());
    // Sends the preamble and then nothing, so this socket stays unproven and keeps the only place
    // taken.
    WriteAll(first, std::string(kLinkPreamble, 4));
    // The second connection must not start before the first is counted, or either of the two could
    // be the one turned away.
    while (b->LinkCount() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const int second = RawConnect(b->ListenPort());
    EXPECT_TRUE(ClosedByPeer(second));
    EXPECT_EQ(b->GetStats().refused, 1u);
    close(second);
    close(first);
}

TEST(LinkTransportTest, SocketsOfASharedPortGoWhereTheyBelongAndNeverHoldUpStop) {
    // Element 0 goes to the transport and element 1 plays the client. They are connected from the
    // start, so no listener is needed.
    auto pairOf = [] {
        std::array<int, 2> pair{};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
        return pair;
    };
    Events events;
    auto options = Options(5002);
    // Far beyond the test's length, so that a silent socket can be released only by Stop and not
    // by its timeout.
    options.handshakeTimeout = std::chrono::hours(1);
    auto transport = std::make_unique<LinkTransport>(options, events.Callbacks());
    std::mutex mutex;
    std::condition_variable handed;
    std::vector<int> toServer;
    auto notLink = [&](int fd) {
        {
            std::lock_guard lock(mutex);
            toServer.push_back(fd);
        }
        handed.notify_all();
    };
    // An HTTP request goes to the server unread.
    auto http = pairOf();
    WriteAll(http[1], "GET / HTTP/1.1\r\n\r\n");
    transport->Sniff(http[0], "127.0.0.1", notLink);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(handed.wait_for(lock, 5s, [&] { return toServer.size() == 1; }));
        char head[3] = {};
        // The request's first bytes are still there, so Sniff looked at them without taking them.
        // MSG_DONTWAIT makes consumed bytes show as a failure at once instead of blocking.
        EXPECT_EQ(recv(toServer[0], head, 3, MSG_DONTWAIT), 3);
        EXPECT_EQ(std::string(head, 3), "GET");
        // This is http[0], handed over for good, so the receiver closes it.
        close(toServer[0]);
    }
    // A socket that says nothing waits for its first bytes, but not past Stop: it goes back
    // unread to whoever offered it (for the transport that replaces this one), or is closed
    // when nobody takes it; so does one offered once Stop began.
    std::vector<int> givenBack;
    auto handBack = [&](int fd) {
        std::lock_guard lock(mutex);
        givenBack.push_back(fd);
    };
    auto silent = pairOf();
    auto offeredBack = pairOf();
    auto late = pairOf();
    // Offered without anyone to take it back, so Stop has to close it; the other end sees that
    // below.
    transport->Sniff(silent[0], "127.0.0.1", notLink);
    transport->Sniff(offeredBack[0], "127.0.0.1", notLink, handBack);
    transport->Stop();  // it would wait out the hour if the socket kept the thread busy
    EXPECT_TRUE(ClosedByPeer(silent[1]));
    // Offered after Stop, it must come back within the call, as there is nothing left to wait for;
    // the check follows directly.
    transport->Sniff(late[0], "127.0.0.1", notLink, handBack);
    {
        std::lock_guard lock(mutex);
        // Still only the HTTP socket: silence is not taken for a request to the server, even when
        // the wait is cut short.
        EXPECT_EQ(toServer.size(), 1u);
        ASSERT_EQ(givenBack, (std::vector<int>{offeredBack[0], late[0]}));
    }
    // Open and unread: what the client sends now is there for the next one to look at.
    WriteAll(offeredBack[1], "GET / HTTP/1.1\r\n\r\n");
    char head[3] = {};
    EXPECT_EQ(recv(offeredBack[0], head, 3, 0), 3);
    EXPECT_EQ(std::string(head, 3), "GET");
    // silent[0] and http[0] are missing on purpose. Both are closed already, and closing their
    // numbers again could hit a descriptor opened since.
    for (int fd : {silent[1], offeredBack[0], offeredBack[1], late[0], late[1], http[1]}) {
        close(fd);
    }
}

}  // namespace
}  // namespace zelnet::link
