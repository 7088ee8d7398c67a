/*
 * Runs a framed connection over a local socket, from its first read to a single closing callback.
 * Reads, writes and a periodic timer are chains of asynchronous operations on the I/O thread, and
 * each handler holds a reference that keeps the link alive until it has run. Senders append
 * encoded frames to the queue and post a pump when told to. Socket errors, rejected frames and
 * missed deadlines lead to Finish, which drops the socket at once, while Close first tries to get
 * a BYE out.
 */
#include "platform/ipc/IpcLink.h"

#include "platform/ipc/GatheredWriteQueue.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

namespace zel::ipc {
namespace {

namespace asio = boost::asio;
using StreamSocket = asio::local::stream_protocol::socket;

constexpr size_t kReadChunk = 64u * 1024u;

// Everything but the send queue runs on the runtime's single I/O thread; the queue is shared with
// the writers (any thread) and locks itself.
class AsioLink final : public Link, public std::enable_shared_from_this<AsioLink> {
public:
    AsioLink(int fd, std::shared_ptr<Runtime> runtime, bool expectHello, const Timing& timing)
        : runtime_(std::move(runtime)),
          socket_(runtime_->Io()),
          timer_(runtime_->Io()),
          helloSeen_(!expectHello),
          timing_(timing),
          readBuffer_(kReadChunk) {
        boost::system::error_code ec;
        socket_.assign(asio::local::stream_protocol(), fd, ec);
        // A failed assign leaves the descriptor with us, so it is closed here. The link is then
        // born ended, and Start reports that through onClosed on the I/O thread, where the owner
        // expects it.
        if (ec) {
            ::close(fd);
            done_ = true;
        }
    }

    void Start() override {
        asio::post(runtime_->Io(), [self = shared_from_this()] {
            if (self->done_) {
                self->RunClosed();
                return;
            }
            const auto now = Clock::now();
            // The clocks restart here, so time spent between construction and Start does not count
            // against the HELLO deadline or the silence limit.
            self->created_ = self->lastRecv_ = self->lastSend_ = now;
            self->Read();
            self->ArmTimer();
            self->PumpWrites();
        });
    }

    void SendControl(const Frame& frame) override {
        if (Open()) {
            Append(EncodeFrame(frame), true);
        }
    }

    bool SendData(int32_t endpoint, uint64_t peer, const char* data, size_t length) override {
        if (!Open() || length > kMaxFrameLength) {
            return false;
        }
        std::string bytes = EncodeDataHeader(endpoint, peer, length);
        bytes.append(data, length);
        return Append(std::move(bytes), false);
    }

    void Close() override {
        // The exchange lets only the first call post BeginClose. From here on Open is false, so
        // later sends are turned away even before the I/O thread gets to the BYE.
        if (closeRequested_.exchange(true) || done_) {
            return;
        }
        asio::post(runtime_->Io(), [self = shared_from_this()] { self->BeginClose(); });
    }

    bool Open() const override { return !done_.load() && !closeRequested_.load(); }

private:
    bool Append(std::string bytes, bool control) {
        // Control frames pass no limit and so cannot be refused, though their bytes still count
        // towards what data frames are measured against.
        const auto appended = writes_.Append(
            std::move(bytes), control ? std::nullopt : std::optional<size_t>(timing_.maxQueued));
        if (appended == GatheredWriteQueue::Appended::kRefused) {
            return false;
        }
        if (appended == GatheredWriteQueue::Appended::kPostPump) {
            asio::post(runtime_->Io(), [self = shared_from_this()] { self->PumpWrites(); });
        }
        return true;
    }

    void PumpWrites() {
        // A pump posted before the link ended may run afterwards; passing done_ makes it take
        // nothing. The buffers belong to the queue, which the handler's reference keeps alive
        // during the write.
        const auto* buffers = writes_.TakeBatch(done_);
        if (buffers == nullptr) {
            return;
        }
        asio::async_write(socket_, *buffers,
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              self->OnWritten(ec);
                          });
    }

    void OnWritten(boost::system::error_code ec) {
        if (ec || done_) {
            Finish();
            return;
        }
        lastSend_ = Clock::now();
        // A BYE queued during a write counts as waiting, so this first sends it as the next batch.
        // Only when that batch is done and nothing waits does the link finish.
        if (writes_.FinishBatch()) {
            PumpWrites();
        } else if (byeQueued_) {
            Finish();  // the BYE is out
        }
    }

    void BeginClose() {
        if (done_) {
            return;
        }
        // What is still queued is dropped: the peer only needs to know that we are gone.
        const bool idle =
            writes_.ReplaceWaiting(EncodeFrame(Frame{.type = FrameType::kBye, .payload = {}}));
        byeQueued_ = true;
        // Set together with byeQueued_, which is what makes OnTick look at this deadline.
        closeBy_ = Clock::now() + timing_.byeLinger;
        if (idle) {
            PumpWrites();
        }
    }

    void Read() {
        socket_.async_read_some(asio::buffer(readBuffer_),
                                [self = shared_from_this()](boost::system::error_code ec,
                                                            size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(boost::system::error_code ec, size_t n) {
        if (done_) {
            return;
        }
        if (ec) {
            Finish();
            return;
        }
        lastRecv_ = Clock::now();
        // Once closing, input is thrown away, but reading goes on so that the peer's hang-up is
        // still noticed.
        if (!closeRequested_) {
            reader_.Feed(readBuffer_.data(), n);
            if (!TakeFrames()) {
                Finish();
                return;
            }
        }
        if (!done_) {
            Read();
        }
    }

    // False when the link must end.
    bool TakeFrames() {
        Frame frame;
        for (;;) {
            const auto result = reader_.Next(frame);
            if (result == FrameReader::Result::kNeedMore) {
                return true;
            }
            if (result == FrameReader::Result::kBad) {
                return false;
            }
            // The hub's end needs HELLO as the first frame and accepts it once. The other end
            // starts with helloSeen_ true, so a HELLO there ends the link. An accepted HELLO still
            // goes on to onFrame below.
            if (frame.type == FrameType::kHello) {
                if (helloSeen_) {
                    return false;
                }
                helloSeen_ = true;
            } else if (!helloSeen_) {
                return false;
            }
            if (frame.type == FrameType::kPing) {
                SendControl(Frame{.type = FrameType::kPong, .payload = {}});
                continue;
            }
            if (frame.type == FrameType::kPong) {
                continue;
            }
            if (frame.type == FrameType::kBye || !onFrame || !onFrame(frame)) {
                return false;
            }
            // onFrame may have called Close. Frames left in the reader are then skipped, and true
            // is returned so that the posted BeginClose can still send the BYE.
            if (done_ || closeRequested_) {
                return true;
            }
        }
    }

    void ArmTimer() {
        // Fine enough for the shortest of the link's periods, coarse enough to cost nothing.
        const auto shortest = std::min(
            {timing_.helloTimeout, timing_.pingEvery, timing_.silenceLimit, timing_.byeLinger});
        // With the default timing the shortest period is 1 s, giving a tick of 250 ms; a shortest
        // period of 20 ms gives 5 ms. Deadlines are checked on ticks only, so they can be met up
        // to about a tick late.
        const auto tick = std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(1),
                                                      std::chrono::milliseconds(250));
        timer_.expires_after(tick);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec || self->done_) {
                return;
            }
            self->OnTick(Clock::now());
            if (!self->done_) {
                self->ArmTimer();
            }
        });
    }

    void OnTick(Clock::time_point now) {
        if (byeQueued_ && now >= closeBy_) {
            Finish();  // the peer does not read: the BYE is given up
            return;
        }
        if (!helloSeen_ && now - created_ >= timing_.helloTimeout) {
            Finish();
            return;
        }
        // Whatever bytes arrive reset this, not just a PONG. By default a quiet peer gets a PING
        // after 5 s and has until 15 s to be heard.
        if (now - lastRecv_ >= timing_.silenceLimit) {
            Finish();
            return;
        }
        if (closeRequested_ || now - lastSend_ < timing_.pingEvery) {
            return;
        }
        // Output already queued or being written makes a PING needless. Setting lastSend_ now,
        // before the write completes, keeps the next tick from queuing another.
        if (writes_.Idle()) {
            lastSend_ = now;
            Append(EncodeFrame(Frame{.type = FrameType::kPing, .payload = {}}), true);
        }
    }

    void Finish() {
        // The first caller does the teardown. Closing the socket makes the pending read and write
        // complete with an error, and their handlers then find done_ set and leave the link alone.
        if (done_.exchange(true)) {
            return;
        }
        boost::system::error_code ec;
        timer_.cancel();
        socket_.shutdown(StreamSocket::shutdown_both, ec);
        socket_.close(ec);
        writes_.Clear();
        RunClosed();
    }

    void RunClosed() {
        // Moved out before the call so that it cannot run twice. Clearing both callbacks also
        // releases what they captured, which may include a reference to this very link.
        auto closed = std::move(onClosed);
        onClosed = nullptr;
        onFrame = nullptr;
        if (closed) {
            closed();
        }
    }

    std::shared_ptr<Runtime> runtime_;  // keeps the I/O context alive as long as the socket
    StreamSocket socket_;
    asio::steady_timer timer_;
    bool helloSeen_;
    Timing timing_;
    std::vector<char> readBuffer_;
    FrameReader reader_;
    Clock::time_point created_ = Clock::now();
    Clock::time_point lastRecv_ = created_;
    Clock::time_point lastSend_ = created_;
    Clock::time_point closeBy_{};
    bool byeQueued_ = false;

    GatheredWriteQueue writes_;

    // Both are atomic because Open reads them from the senders' threads; the state above, apart
    // from the queue, changes only on the I/O thread once started.
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> done_{false};
};

}  // namespace

std::shared_ptr<Link> Link::Make(int fd, std::shared_ptr<Runtime> runtime, bool expectHello,
                                 const Timing& timing) {
    return std::make_shared<AsioLink>(fd, std::move(runtime), expectHello, timing);
}

}  // namespace zel::ipc
