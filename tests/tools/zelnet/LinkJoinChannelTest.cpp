// The join channel's sniffing of an accepted socket: a join is adopted however its preamble is
// split into segments, anything else goes on unread.
#include "tools/zelnet/link/LinkJoinChannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/zelnet/SocketOptions.h"
#include "tools/zelnet/link/LinkFrames.h"

namespace zelnet::link {
namespace {

using namespace std::chrono_literals;

// A connected loopback TCP pair: [0] the accepted side, [1] the client, which sends each write
// at once (no coalescing), so that a split write arrives as two segments.
std::array<int, 2> JoinChannelLoopbackPair() {
    // The checks in here are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function that returns void.
    std::array<int, 2> pair{-1, -1};
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    // The socket was bound with port 0, so the system picked a free one. This call writes that
    // port into the address, which the connect below then uses.
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    pair[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(pair[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The system completes a connection into the listener's backlog before anyone accepts it, so
    // one thread can connect first and accept afterwards without blocking.
    EXPECT_EQ(connect(pair[1], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pair[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Closing the listener leaves the accepted connection open.
    close(listener);
    return pair;
}

// MSG_NOSIGNAL turns a send to a closed peer into an error that the check reports, where SIGPIPE
// would end the whole test program.
void JoinChannelSend(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

TEST(LinkJoinChannelTest, AJoinIsAdoptedHoweverItsPreambleArrivesAndOtherSocketsGoOn) {
    // Each outcome is recognised by its own callback: a frame arrives, the descriptor is handed
    // on, or the connection is reported down.
    enum class Outcome { kJoined, kHandedOn, kClosed };
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // sent with a pause between them
        Outcome outcome;
    };
    const std::string frame = LengthPrefixed("hello");
    const Case cases[] = {
        {"preamble and frame at once", {"ZJON" + frame}, Outcome::kJoined},
        {"preamble split", {"ZJ", "ON" + frame}, Outcome::kJoined},
        {"one byte, then the rest", {"Z", "JON" + frame}, Outcome::kJoined},
        {"a web request", {"GET / HTTP/1.1\r\n\r\n"}, Outcome::kHandedOn},
        // Taken for a join by its first segment; the join's own check of the whole preamble
        // ends it before any frame is read.
        {"agrees at first, then differs", {"ZJ", "XY" + frame}, Outcome::kClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callbacks hold references to these locals and run while the test waits. They are
        // declared before the channel, so they are destroyed after it, even when a failed ASSERT
        // returns early.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> frames;
        int accepted = 0;
        int down = 0;
        int handedOn = -1;
        LinkJoinChannel::Callbacks callbacks;
        callbacks.accepted = [&](uint64_t, const std::string& address) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(address, "127.0.0.1");
            ++accepted;
            changed.notify_all();
        };
        callbacks.down = [&](uint64_t) {
            std::lock_guard lock(mutex);
            ++down;
            changed.notify_all();
        };
        callbacks.frame = [&](uint64_t, const std::string& received) {
            std::lock_guard lock(mutex);
            frames.push_back(received);
            changed.notify_all();
        };
        LinkJoinChannel channel(callbacks, 10s);
        const auto pair = JoinChannelLoopbackPair();
        JoinChannelSend(pair[1], c.writes[0]);
        // From here the accepted descriptor belongs to the channel. The test closes it only when
        // it comes back through this function.
        channel.Sniff(pair[0], [&](int fd) {
            std::lock_guard lock(mutex);
            handedOn = fd;
            changed.notify_all();
        });
        for (size_t i = 1; i < c.writes.size(); ++i) {
            // Sending without delay is not enough to keep the pieces apart, since bytes that wait
            // unread in the receiver's buffer run together. The pause gives the channel time to
            // look at the first piece alone.
            std::this_thread::sleep_for(30ms);
            JoinChannelSend(pair[1], c.writes[i]);
        }
        {
            // The callbacks take the same mutex. The wait releases it while it sleeps, and the
            // enclosing block ends before Stop, so a callback that is still running then can
            // finish.
            std::unique_lock lock(mutex);
            switch (c.outcome) {
                case Outcome::kJoined:
                    // The predicate is checked before the first sleep, so a frame that arrived
                    // before the wait began is not missed.
                    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !frames.empty(); }));
                    EXPECT_EQ(frames[0], "hello");
                    EXPECT_EQ(accepted, 1);
                    EXPECT_EQ(handedOn, -1);
                    break;
                case Outcome::kHandedOn: {
                    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return handedOn >= 0; }));
                    char head[3] = {};
                    // Had the sniffing consumed anything, the first three bytes here would not be
                    // "GET". MSG_DONTWAIT makes a missing request fail at once where a plain read
                    // would hang.
                    EXPECT_EQ(recv(handedOn, head, 3, MSG_DONTWAIT), 3);  // left unread
                    EXPECT_EQ(std::string(head, 3), "GET");
                    close(handedOn);
                    EXPECT_EQ(accepted, 0);
                    break;
                }
                case Outcome::kClosed:
                    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return down == 1; }));
                    EXPECT_TRUE(frames.empty());
                    EXPECT_EQ(handedOn, -1);
                    break;
            }
        }
        channel.Stop();
        close(pair[1]);
    }
}

// An invitation's frames follow each other closely: neither side's socket holds a small frame
// back until the previous one is acknowledged.
TEST(LinkJoinChannelTest, JoinSocketsSendSmallFramesAtOnceWhicheverSideOpenedThem) {
    std::mutex mutex;
    std::condition_variable changed;
    int accepted = 0;
    int connected = 0;
    LinkJoinChannel::Callbacks callbacks;
    callbacks.accepted = [&](uint64_t, const std::string&) {
        std::lock_guard lock(mutex);
        ++accepted;
        changed.notify_all();
    };
    callbacks.connected = [&](uint64_t) {
        std::lock_guard lock(mutex);
        ++connected;
        changed.notify_all();
    };
    LinkJoinChannel channel(callbacks, 10s);
    const auto pair = JoinChannelLoopbackPair();
    // The preamble and a whole frame are already sent when the sniffing starts, so this socket is
    // a join and the null hand-on function below is not needed.
    JoinChannelSend(pair[1], "ZJON" + LengthPrefixed("hello"));
    channel.Sniff(pair[0], nullptr);

    // This listener only gives Dial somewhere to connect. Nothing accepts from it: the backlog is
    // enough for the dialed side to count as connected.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_NE(channel.Dial("127.0.0.1", ntohs(address.sin_port)), 0u);
    {
        std::unique_lock lock(mutex);
        // The two sockets come up independently, so both reports are awaited before their options
        // are read.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return accepted == 1 && connected == 1; }));
    }
    // Comparing with a filled optional fails for an empty result as well as for false, so an
    // option that could not be read does not pass.
    EXPECT_EQ(zelnet_test::SendsAtOnce(pair[0]), std::optional<bool>(true)) << "accepted";
    // The channel does not give out the descriptor it dialed with, so the test finds the socket by
    // the listener's port.
    const int dialed = zelnet_test::FindTcpSocket(0, ntohs(address.sin_port));
    ASSERT_GE(dialed, 0);
    EXPECT_EQ(zelnet_test::SendsAtOnce(dialed), std::optional<bool>(true)) << "dialed";
    // Stop comes after both options were read, while the sockets were still sure to be the
    // channel's open ones.
    channel.Stop();
    close(listener);
    close(pair[1]);
}

}  // namespace
}  // namespace zelnet::link
