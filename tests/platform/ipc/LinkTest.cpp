// The link on its own, over a socket pair whose other end the test drives by hand, with periods
// short enough that the heartbeat, the deadlines and the closing paths all happen in a test.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "IpcTestSupport.h"
#include "platform/ipc/IpcLink.h"

using namespace zel::ipc;
using zel::ipc::test::Eventually;

namespace {

using namespace std::chrono_literals;

// The far end of the link: raw frames in and out.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(fd_); }
    void Send(const Frame& frame) {
        const std::string bytes = EncodeFrame(frame);
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until a frame of `type` arrives (true) or the link ends (false).
    bool WaitFor(FrameType type) {
        for (;;) {
            Frame frame;
            while (reader_.Next(frame) == FrameReader::Result::kFrame) {
                seen_.push_back(frame.type);
                if (frame.type == type) {
                    return true;
                }
            }
            if (!ReadSome()) {
                return false;
            }
        }
    }
    // Reads until end of stream; true when it came.
    bool WaitForEnd() {
        Frame frame;
        for (;;) {
            while (reader_.Next(frame) == FrameReader::Result::kFrame) {
                seen_.push_back(frame.type);
            }
            if (!ReadSome()) {
                return eof_;
            }
        }
    }
    const std::vector<FrameType>& Seen() const { return seen_; }
    void StopReading() { shutdown(fd_, SHUT_RD); }

private:
    bool ReadSome() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) {
            return false;  // only when the code under test is broken
        }
        std::vector<char> buffer(1 << 20);
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            eof_ = n == 0;
            return false;
        }
        reader_.Feed(buffer.data(), static_cast<size_t>(n));
        return true;
    }

    int fd_;
    FrameReader reader_;
    std::vector<FrameType> seen_;
    bool eof_ = false;
};

struct Observed {
    std::mutex mutex;
    std::vector<FrameType> frames;
    std::atomic<int> closed{0};
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_ = AcquireRuntime(); }
    void TearDown() override {
        link_.reset();
        runtime_.reset();
    }

    // The hub's end of a fresh pair; the test keeps the other.
    std::unique_ptr<Peer> Open(const Link::Timing& timing, bool expectHello = true) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        link_ = Link::Make(pair[0], runtime_, expectHello, timing);
        // A link may outlive the test's handle until its pending I/O completes: the callbacks
        // own what they touch.
        link_->onFrame = [observed = observed_](Frame& frame) {
            std::lock_guard lock(observed->mutex);
            observed->frames.push_back(frame.type);
            return frame.type != FrameType::kUnregister;  // the test's "rule breaking" frame
        };
        link_->onClosed = [observed = observed_] { ++observed->closed; };
        link_->Start();
        return std::make_unique<Peer>(pair[1]);
    }

    static Link::Timing Quiet() {
        // Nothing fires on its own within a test unless a case shortens it.
        return Link::Timing{
            .helloTimeout = 60s, .pingEvery = 60s, .silenceLimit = 60s, .byeLinger = 60s};
    }

    std::shared_ptr<Runtime> runtime_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
};

TEST_F(LinkTest, HeartbeatPingsAnIdlePeerAndAnswersItsPing) {
    auto timing = Quiet();
    timing.pingEvery = 5ms;
    auto peer = Open(timing);
    peer->Send(
        Frame{.type = FrameType::kHello, .version = kLinkVersion, .clientId = 1, .payload = {}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer->WaitFor(FrameType::kPing)) << i;
        peer->Send(Frame{.type = FrameType::kPong, .payload = {}});
    }
    peer->Send(Frame{.type = FrameType::kPing, .payload = {}});
    ASSERT_TRUE(peer->WaitFor(FrameType::kPong));
    EXPECT_TRUE(link_->Open());
    EXPECT_EQ(observed_->closed.load(), 0);
    std::lock_guard lock(observed_->mutex);
    // Heartbeat frames stay inside the link.
    EXPECT_EQ(observed_->frames, std::vector<FrameType>{FrameType::kHello});
}

TEST_F(LinkTest, DeadlinesAndBrokenRulesEndTheLinkOnce) {
    struct Case {
        const char* name;
        Link::Timing timing;
        std::vector<Frame> peerSends;
    };
    const Frame hello{
        .type = FrameType::kHello, .version = kLinkVersion, .clientId = 1, .payload = {}};
    const Frame reg{.type = FrameType::kRegister, .endpoint = 2, .payload = {}};
    auto noHello = Quiet();
    noHello.helloTimeout = 10ms;
    auto silent = Quiet();
    silent.silenceLimit = 20ms;
    const Case cases[] = {
        {"no HELLO in time", noHello, {}},
        {"silence after HELLO", silent, {hello}},
        {"a frame before HELLO", Quiet(), {reg}},
        {"a second HELLO", Quiet(), {hello, hello}},
        {"BYE from the peer", Quiet(), {hello, Frame{.type = FrameType::kBye, .payload = {}}}},
        {"a frame the owner refuses",
         Quiet(),
         {hello, Frame{.type = FrameType::kUnregister, .endpoint = 2, .payload = {}}}},
    };
    for (const Case& c : cases) {
        observed_->closed = 0;
        auto peer = Open(c.timing);
        for (const Frame& f : c.peerSends) {
            peer->Send(f);
        }
        EXPECT_TRUE(peer->WaitForEnd()) << c.name;
        EXPECT_TRUE(Eventually([&] { return observed_->closed.load() == 1; })) << c.name;
        EXPECT_FALSE(link_->Open()) << c.name;
        EXPECT_FALSE(link_->SendData(3, 1, "x", 1)) << c.name;
    }
}

TEST_F(LinkTest, CloseSendsByeAfterTheFrameBeingWrittenAndDropsTheRest) {
    auto peer = Open(Quiet(), /*expectHello=*/false);
    ASSERT_TRUE(link_->SendData(3, 7, "before", 6));
    ASSERT_TRUE(peer->WaitFor(FrameType::kData));
    link_->Close();
    EXPECT_FALSE(link_->SendData(3, 7, "after", 5));
    EXPECT_TRUE(peer->WaitForEnd());
    EXPECT_EQ(peer->Seen(), (std::vector<FrameType>{FrameType::kData, FrameType::kBye}));
    EXPECT_TRUE(Eventually([&] { return observed_->closed.load() == 1; }));
    link_->Close();  // idempotent
    EXPECT_EQ(observed_->closed.load(), 1);
}

TEST_F(LinkTest, ClosingTowardsAPeerThatNeverReadsGivesUpAfterTheLinger) {
    auto timing = Quiet();
    timing.byeLinger = 20ms;
    auto peer = Open(timing, /*expectHello=*/false);
    // Fill the socket buffers: the peer reads nothing, so the write stays in flight.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(link_->SendData(3, 1, chunk.data(), chunk.size()));
    }
    link_->Close();
    EXPECT_TRUE(Eventually([&] { return observed_->closed.load() == 1; }));
}

TEST_F(LinkTest, DataBeyondTheQueueLimitIsRefusedWhileControlFramesStillGo) {
    auto timing = Quiet();
    timing.maxQueued = 1u << 20;
    auto peer = Open(timing, /*expectHello=*/false);
    const std::string big(256u << 10, 'x');
    int accepted = 0;
    while (accepted < 16 && link_->SendData(3, 1, big.data(), big.size())) {
        ++accepted;
    }
    // What is being written still counts against the limit.
    EXPECT_LE(accepted, 4);
    EXPECT_GE(accepted, 3);
    link_->SendControl(
        Frame{.type = FrameType::kEndpoint, .endpoint = 2, .flag = true, .payload = {}});
    EXPECT_TRUE(peer->WaitFor(FrameType::kEndpoint));
}

TEST_F(LinkTest, ReleasingEveryHandleWithIoPendingTearsDownCleanly) {
    // The link, its runtime reference and the socket outlive the test's handles until the
    // pending read and timer complete; the runtime must then go without being joined twice.
    for (int round = 0; round < 3; ++round) {
        auto peer = Open(Quiet(), /*expectHello=*/false);
        ASSERT_TRUE(link_->SendData(3, 1, "x", 1));
        link_->Close();
        link_.reset();
        runtime_.reset();
        EXPECT_TRUE(peer->WaitForEnd()) << round;
        runtime_ = AcquireRuntime();
    }
}

}  // namespace
