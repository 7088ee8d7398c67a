/*
 * Carries LinkSession handshakes and sealed messages over TCP sockets that are dialed, accepted,
 * adopted as descriptors or picked out of a shared port by their first bytes. One I/O thread works
 * on the sockets, timers and link table; calls from other threads post a job to it, and those that
 * need an answer wait for it. Incoming bytes go from Read to Consume, which cuts out frames, then
 * through OnFrame and the session to Deliver. Outgoing frames pass through Queue and WriteNext,
 * one write at a time. Close takes a link out of the table, and Stop ends them all before the
 * thread is joined.
 */
#include "tools/zelnet/link/LinkTransport.h"
#include "tools/zelnet/link/FirstBytes.h"
#include "tools/zelnet/link/LinkFrames.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/AddressKey.h"
#include "common/Random.h"
#include "tools/zelnet/link/LinkCrypto.h"
#include "tools/zelnet/link/LinkFailureLimiter.h"

namespace zelnet::link {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The most one read takes in. The buffer is part of each Connection, so a link costs this much
// memory even when idle; larger frames gather in `input` over several reads.
constexpr size_t kReadChunk = 64 * 1024;

// A monotonic reading does not jump when the wall clock is set, but its zero point means nothing
// to the peer, so two helpers' readings can only be related through the clock rounds. 5 s and 20
// ns give 5,000,000,020.
uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<uint64_t>(now.tv_nsec);
}

// Lowest byte first whatever the host's byte order, so both sides read the same number: 258 goes
// out as 02 01 and six zero bytes.
void PutFrameU64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// The reverse of PutFrameU64, from the highest byte down. It checks no bounds: the caller makes
// sure that `at` + 8 lies within `in`.
uint64_t GetU64(const std::string& in, size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        // The cast matters where char is signed: a byte such as 0xff would otherwise widen to a
        // negative number and set all the higher bits.
        value = (value << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    }
    return value;
}

}  // namespace

// Apart from the atomics, the call counter and the limiter, the state that changes here belongs to
// the I/O thread and has no lock. A method reached from outside must therefore go through RunOnIo
// or a posted job.
struct LinkTransport::Impl {
    // A socket of a shared port whose first bytes are awaited.
    struct Sniffing {
        explicit Sniffing(Impl& impl) : owner(impl), socket(impl.io), timer(impl.io) {}
        // The table holds only weak pointers, so the pending handlers keep a Sniffing alive and
        // its entry goes with the last of them. This runs on the I/O thread, which is why the
        // table needs no lock.
        ~Sniffing() { owner.sniffers.erase(this); }
        void Close() {
            // Set before the cancelled waits report back, so that their handlers see the matter is
            // settled and leave the socket alone.
            done = true;
            timer.cancel();
            boost::system::error_code ignored;
            socket.close(ignored);
        }
        Impl& owner;
        tcp::socket socket;
        asio::steady_timer timer;
        bool done = false;
        // Takes the descriptor if the transport stops before the first bytes have decided where it
        // belongs.
        std::function<void(int fd)> handBack;
    };

    // The table holds one reference and each pending handler another, so a closed link stays valid
    // until its last handler has run. Handlers therefore check `closed` before they touch anything
    // else.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(asio::io_context& io, uint64_t linkId) : id(linkId), socket(io), timer(io) {}

        uint64_t id;
        tcp::socket socket;
        // Shared by the handshake deadline, the heartbeat and the grace period of CloseAfterSend.
        // Arming it for one ends the wait of the one before.
        asio::steady_timer timer;
        std::unique_ptr<LinkSession> session;
        std::string address;
        std::string addressKey;  // what per-address limits count under
        bool accepted = false;
        // Set only on accepted sockets: the dialer sends the preamble, and the acceptor's first
        // bytes are already a frame.
        bool awaitingPreamble = false;
        // Not the same as the session being established: an accepted link whose proof matched is
        // still refused when the link slots are full, and only then is this left false.
        bool up = false;
        bool closed = false;
        bool closeWhenSent = false;
        std::array<char, kReadChunk> readBuffer{};
        std::string input;
        // How much of `input` has been consumed. Frames are stepped over with it and the bytes
        // erased once per read, not once per frame.
        size_t inputOffset = 0;
        std::deque<std::string> output;
        bool writing = false;
        std::vector<LinkMessage> waiting;  // sent before the link was up
        std::chrono::steady_clock::time_point lastHeard;
        ClockSyncEstimator clock;
        // Our clock's reading in the latest probe. The peer sends it back unchanged, so it also
        // tells which probe an answer belongs to.
        uint64_t probeSentAt = 0;
        bool probeOutstanding = false;
    };

    Impl(Options opts, Callbacks cbs)
        : options(std::move(opts)),
          callbacks(std::move(cbs)),
          limiter(
              options.maxFailures, options.failureWindow,
              options.limiterClock ? options.limiterClock
                                   : [] { return std::chrono::steady_clock::now(); }),
          work(asio::make_work_guard(io)),
          acceptor(io),
          acceptRetry(io) {
        // Has to be settled before the thread starts, since handlers call clockNs without checking
        // it.
        if (!options.clockNs) {
            options.clockNs = MonotonicNs;
        }
        // Started last, when every member is built. The work guard keeps io.run() from returning
        // while there is nothing to do yet.
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() { Stop(); }

    bool OnIoThread() const { return std::this_thread::get_id() == thread.get_id(); }

    // Runs `job` on the I/O thread and waits for it; inline when already there. Once Stop began
    // it answers `stopped` without running the job; Stop waits for the calls already under way,
    // so none of them waits on a thread that has gone.
    template <typename Job, typename Result = decltype(std::declval<Job>()())>
    Result RunOnIo(Job job, Result stoppedResult) {
        // Posting and waiting here would block the thread on itself, so a call made from within a
        // callback runs its job directly.
        if (OnIoThread()) {
            return stopping.load() ? stoppedResult : job();
        }
        if (!EnterCall()) {
            return stoppedResult;
        }
        // Declared before the task so that it is destroyed after it: the call stays counted until
        // its result has been fetched.
        const CallInFlight counted{*this};
        // The job may capture the caller's locals by reference because the caller waits below. If
        // it throws, the exception travels through the future and comes out of get() on the
        // calling thread.
        std::packaged_task<Result()> task(std::move(job));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    // A call from another thread that posts to the I/O thread is counted: Stop lets the thread
    // finish only once every such call has posted its job (so the job runs) or waited for it.
    // False once Stop began; then nothing may be posted.
    bool EnterCall() {
        // Stop sets `stopping` under the same mutex, so a call is either counted before Stop looks
        // at the counter or sees the flag and posts nothing.
        std::lock_guard lock(callMutex);
        if (stopping.load()) {
            return false;
        }
        ++callsInFlight;
        return true;
    }
    // Counts out what EnterCall counted, on every path (a job that threw included), or Stop
    // would wait for it.
    struct CallInFlight {
        Impl& impl;
        ~CallInFlight() {
            {
                std::lock_guard lock(impl.callMutex);
                --impl.callsInFlight;
            }
            impl.callsDone.notify_all();
        }
    };

    // Each session draws its own nonce. The keys are derived from both hellos, so a repeated nonce
    // would take away part of what makes one session's keys differ from another's.
    std::unique_ptr<LinkSession> NewSession(LinkSession::Role role) {
        std::array<uint8_t, LinkSession::kNonceBytes> nonce{};
        zel::FillRandomBytes(nonce.data(), nonce.size());
        return std::make_unique<LinkSession>(role, options.self, options.secret, nonce);
    }

    // Keeps one accept pending: the handler asks for the next one itself, after handling a socket
    // or after the pause that follows an error. A closed acceptor or a stop ends the chain.
    void StartAccept() {
        acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (stopping.load() || !acceptor.is_open()) {
                return;
            }
            if (error) {
                // Out of descriptors, say: try again shortly instead of spinning on it.
                acceptRetry.expires_after(std::chrono::milliseconds(100));
                acceptRetry.async_wait([this](const boost::system::error_code& waited) {
                    if (!waited && !stopping.load() && acceptor.is_open()) {
                        StartAccept();
                    }
                });
                return;
            }
            // The peer may already have left, and then its address can't be read. The socket is
            // passed on with an empty address instead of breaking the accept chain.
            boost::system::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            AdoptOnIo(std::move(socket), ignored ? std::string() : remote.address().to_string(),
                      NextId());
            StartAccept();
        });
    }

    // Atomic because Dial and Adopt take ids on the caller's thread while the accept handler takes
    // them on the I/O thread. Counting starts at 1, which leaves 0 free to mean that no link was
    // made.
    uint64_t NextId() { return nextId.fetch_add(1); }

    // Accepted sockets that have not proven the secret yet, of `key` (empty: of any address).
    size_t UnprovenCount(const std::string& key) const {
        // Counted afresh from the table each time, so there is no separate counter to keep in step
        // when a link comes up or closes.
        size_t count = 0;
        for (const auto& [id, connection] : connections) {
            if (connection->accepted && !connection->up &&
                (key.empty() || connection->addressKey == key)) {
                ++count;
            }
        }
        return count;
    }
    // Links up or being dialed: what `maxLinks` bounds.
    size_t LinkSlotsTaken() const { return connections.size() - UnprovenCount(std::string()); }

    void AdoptOnIo(tcp::socket socket, const std::string& address, uint64_t id) {
        // Limits count under this key, not the address text. Forgive builds its key the same way,
        // and the two must agree or a pardon would miss its entry.
        const std::string key = common::AddressKey(address);
        const bool member = options.knownAddress && options.knownAddress(address);
        // A known address is let past the overall limit, so a crowd of strangers can't keep
        // members out. It is still held to the failure limiter and the limit per address. With
        // maxUnproven at 64 and 64 waiting, a stranger is turned away while a member with none
        // pending gets in.
        if (!limiter.Allowed(key) ||
            (!member && UnprovenCount(std::string()) >= options.maxUnproven) ||
            UnprovenCount(key) >= options.maxUnprovenPerAddress) {
            refused.fetch_add(1);
            boost::system::error_code ignored;
            socket.close(ignored);
            return;  // turned away before a link exists: no callback follows for it
        }
        auto connection = std::make_shared<Connection>(io, id);
        connection->socket = std::move(socket);
        SendAtOnce(connection->socket);
        connection->address = address;
        connection->addressKey = key;
        connection->accepted = true;
        connection->awaitingPreamble = true;
        connection->session = NewSession(LinkSession::Role::kAcceptor);
        // Entered before the first read, so that the socket counts as unproven for whichever one
        // arrives next.
        connections[id] = connection;
        ArmHandshake(connection);
        Read(connection);
    }

    // Runs after Dial has already returned an id, so a refusal can only be told through the down
    // callback. The new connection isn't in the table yet, so with maxLinks at 8 the eighth dial
    // passes and the ninth is refused.
    void DialOnIo(uint64_t id, tcp::endpoint endpoint) {
        if (LinkSlotsTaken() >= options.maxLinks) {
            if (callbacks.down && !stopping.load()) {
                callbacks.down(id, "too many links");
            }
            return;
        }
        auto connection = std::make_shared<Connection>(io, id);
        connection->address = endpoint.address().to_string();
        connection->session = NewSession(LinkSession::Role::kDialer);
        connections[id] = connection;
        // Armed before connecting, so one deadline covers both the TCP connect and the handshake.
        ArmHandshake(connection);
        connection->socket.async_connect(
            endpoint, [this, connection](const boost::system::error_code& error) {
                // The deadline or a call to Close may have ended the link while it was connecting.
                // Its down callback has been made by then, and the socket is closed.
                if (connection->closed) {
                    return;
                }
                if (error) {
                    Close(connection, "connect failed: " + error.message());
                    return;
                }
                SendAtOnce(connection->socket);
                std::vector<std::string> frames;
                connection->session->Start(frames);
                // The preamble has to be the first thing on the wire: the other side compares it
                // before it reads any length, and Sniff tells links from other traffic by it.
                Queue(connection, std::string(kLinkPreamble, kPreambleBytes));
                for (const auto& frame : frames) {
                    Queue(connection, LengthPrefixed(frame));
                }
                Read(connection);
            });
    }

    void ArmHandshake(const std::shared_ptr<Connection>& connection) {
        // Accepted sockets have a time limit of their own, so how long a stranger may hold one can
        // be set apart from how long a dial may take.
        connection->timer.expires_after(connection->accepted ? options.unprovenTimeout
                                                             : options.handshakeTimeout);
        connection->timer.async_wait([this, connection](const boost::system::error_code& error) {
            // The error check alone isn't enough: a timer that ran out just before it was
            // cancelled still reports success, by which time the link may be up.
            if (!error && !connection->closed && !connection->up) {
                Close(connection, "handshake timed out");
            }
        });
    }

    void ArmHeartbeat(const std::shared_ptr<Connection>& connection) {
        // A heartbeat of zero switches off the silence check along with the probes, since both
        // hang on this timer.
        if (options.heartbeat.count() <= 0) {
            return;
        }
        connection->timer.expires_after(options.heartbeat);
        connection->timer.async_wait([this, connection](const boost::system::error_code& error) {
            if (error || connection->closed) {
                return;
            }
            // Looked at only on a tick, so a link may outlive the limit by up to one heartbeat.
            // With a 5 s heartbeat and a 12 s limit, a peer last heard at 0 passes the ticks at 5
            // and 10 and is closed at 15.
            if (options.silenceLimit.count() > 0 &&
                std::chrono::steady_clock::now() - connection->lastHeard > options.silenceLimit) {
                Close(connection, "link silent");
                return;
            }
            Probe(connection);
            // Armed again after each probe. If the probe's write has closed the link, the next
            // tick sees `closed` and ends there.
            ArmHeartbeat(connection);
        });
    }

    // One read is pending at a time, and the next is asked for only when Consume has finished. The
    // buffer is thus free to reuse, and a link closed by a callback isn't read again.
    void Read(const std::shared_ptr<Connection>& connection) {
        connection->socket.async_read_some(
            asio::buffer(connection->readBuffer),
            [this, connection](const boost::system::error_code& error, size_t length) {
                if (connection->closed) {
                    return;
                }
                if (error) {
                    // A member closes on a proof that does not match: ours was sent and its
                    // own never came, so our secret is not the group's (any more).
                    const bool proofRefused =
                        error == asio::error::eof && connection->session && !connection->accepted &&
                        connection->session->GetState() == LinkSession::State::kAwaitProof;
                    Close(connection, proofRefused ? kProofRefusedReason
                                      : error == asio::error::eof
                                          ? "link closed by peer"
                                          : "read failed: " + error.message());
                    return;
                }
                connection->input.append(connection->readBuffer.data(), length);
                if (Consume(connection) && !connection->closed) {
                    Read(connection);
                }
            });
    }

    // Takes every whole frame out of the input. False when the link was closed.
    bool Consume(const std::shared_ptr<Connection>& connection) {
        auto& input = connection->input;
        if (connection->awaitingPreamble) {
            // Compares as much of the preamble as has arrived, so a wrong first byte ends the link
            // without waiting for the rest. While it is incomplete the bytes stay in `input`, and
            // the next read compares again from the start.
            const size_t have = std::min(input.size(), kPreambleBytes);
            if (std::memcmp(input.data(), kLinkPreamble, have) != 0) {
                Fail(connection, LinkSession::Failure::kMalformed);
                return false;
            }
            if (have < kPreambleBytes) {
                return true;
            }
            connection->inputOffset = kPreambleBytes;
            connection->awaitingPreamble = false;
        }
        // Read once for all frames of this pass and before any of them is opened, so that the time
        // spent on unsealing doesn't count as travel time in a clock reply.
        const uint64_t receivedAt = options.clockNs();
        while (input.size() - connection->inputOffset >= 4) {
            const auto* head =
                reinterpret_cast<const uint8_t*>(input.data() + connection->inputOffset);
            // The length is sent lowest byte first: 2c 01 00 00 is 300. The top byte is widened to
            // unsigned first, because shifting a value of 128 or more by 24 would overflow int.
            const uint32_t length =
                head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
            // Before the proof no frame is larger than the largest hello: a peer nobody knows
            // cannot make us hold megabytes for it.
            const uint32_t limit =
                connection->up
                    ? options.maxFrameBytes
                    : std::min<uint32_t>(options.maxFrameBytes, LinkSession::kMaxHandshakeFrame);
            if (length == 0 || length > limit) {
                Fail(connection, connection->up ? LinkSession::Failure::kBadFrame
                                                : LinkSession::Failure::kMalformed);
                return false;
            }
            // The rest of the frame is still on its way. The offset hasn't moved, so the next read
            // starts again at this length field.
            if (input.size() - connection->inputOffset - 4 < length) {
                break;
            }
            // Points into `input`, which must not grow or shrink until OnFrame has returned.
            const std::string_view frame(input.data() + connection->inputOffset + 4, length);
            connection->inputOffset += 4 + length;
            if (!OnFrame(connection, frame, receivedAt)) {
                return false;
            }
        }
        // Drops what was consumed and moves an unfinished frame to the front. Of 310 bytes holding
        // one frame of 300 and its length field, 6 remain.
        input.erase(0, connection->inputOffset);
        connection->inputOffset = 0;
        return true;
    }

    bool OnFrame(const std::shared_ptr<Connection>& connection, std::string_view frame,
                 uint64_t receivedAt) {
        if (connection->accepted && !connection->up && !limiter.Allowed(connection->addressKey)) {
            // Its address failed too often meanwhile, on other sockets: no proof of it is
            // checked any more, whichever socket carries it.
            refused.fetch_add(1);
            Close(connection, "refused: too many failed handshakes");
            return false;
        }
        std::vector<std::string> out;
        std::vector<LinkMessage> received;
        const bool ok = connection->session->OnFrame(frame, out, received);
        // Handshake answers are queued before anything below is sealed, so our proof is ahead of
        // the first sealed frame. The peer could not accept them the other way round.
        for (const auto& reply : out) {
            Queue(connection, LengthPrefixed(reply));
        }
        if (!ok) {
            Fail(connection, connection->session->GetFailure());
            return false;
        }
        // Any frame the session accepted counts as a sign of life, so a busy link isn't closed
        // because a clock reply is late.
        connection->lastHeard = std::chrono::steady_clock::now();
        if (!connection->up && connection->session->Established()) {
            // This link still counts as unproven here, so it isn't among the slots taken: with
            // maxLinks at 8 and 7 taken it becomes the eighth. Dials were checked in DialOnIo.
            if (connection->accepted && LinkSlotsTaken() >= options.maxLinks) {
                refused.fetch_add(1);
                Close(connection, "too many links");
                return false;
            }
            // Set before the callback, so that a Send made inside it is sealed at once. Such a
            // message goes out ahead of those in `waiting`.
            connection->up = true;
            // Ends the handshake deadline even when the heartbeat is off and ArmHeartbeat leaves
            // the timer alone.
            connection->timer.cancel();
            ArmHeartbeat(connection);
            if (callbacks.up && !stopping.load()) {
                callbacks.up(connection->id, connection->session->Peer());
            }
            if (connection->closed) {
                return false;  // the callback closed it
            }
            auto waiting = std::move(connection->waiting);
            for (auto& message : waiting) {
                Queue(connection, LengthPrefixed(connection->session->Seal(message)));
            }
        }
        // Delivered after the up callback, so the owner hears of a link before its first message.
        // Deliver returns false as soon as a message or a callback has closed the link, and the
        // rest is dropped.
        for (auto& message : received) {
            if (!Deliver(connection, message, receivedAt)) {
                return false;
            }
        }
        return true;
    }

    bool Deliver(const std::shared_ptr<Connection>& connection, LinkMessage& message,
                 uint64_t receivedAt) {
        switch (message.kind) {
            case MessageKind::kClockRequest: {
                if (message.body.size() != 8) {
                    Close(connection, "bad clock request");
                    return false;
                }
                // The reply is 24 bytes: the 8 of the request as they came, the receipt time and
                // the time of answering. The asker can thus take out the time we spent between the
                // last two.
                LinkMessage reply{MessageKind::kClockReply, message.body};
                PutFrameU64(reply.body, receivedAt);
                PutFrameU64(reply.body, options.clockNs());
                Queue(connection, LengthPrefixed(connection->session->Seal(reply)));
                return true;
            }
            case MessageKind::kClockReply: {
                // Read first thing, as the round's arrival time; `receivedAt` is not used for
                // replies.
                const uint64_t now = options.clockNs();
                if (message.body.size() != 24) {
                    Close(connection, "bad clock reply");
                    return false;
                }
                const uint64_t t1 = GetU64(message.body, 0);
                // Only the answer to our outstanding probe counts; a late or repeated answer
                // would pair the peer's times with the wrong send time.
                if (!connection->probeOutstanding || t1 != connection->probeSentAt) {
                    // Ignored without closing the link. If probes went out at 1000 and 2000, an
                    // answer carrying 1000 is dropped and the one carrying 2000 is still awaited.
                    return true;
                }
                connection->probeOutstanding = false;
                if (connection->clock.AddRound(t1, GetU64(message.body, 8),
                                               GetU64(message.body, 16), now)) {
                    if (auto estimate = connection->clock.Estimate();
                        estimate && callbacks.clock && !stopping.load()) {
                        callbacks.clock(connection->id, *estimate);
                    }
                }
                return !connection->closed;
            }
            case MessageKind::kBye:
                Close(connection, "peer left");
                return false;
            default:
                // Takes kNetworkApi and any kind value not named above, so the callback has to
                // look at the kind itself.
                if (callbacks.message && !stopping.load()) {
                    callbacks.message(connection->id, message);
                }
                return !connection->closed;
        }
    }

    void Probe(const std::shared_ptr<Connection>& connection) {
        if (!connection->up || connection->closed) {
            return;
        }
        // A new probe replaces one that is still unanswered, so at most one round is open per
        // link.
        connection->probeSentAt = options.clockNs();
        connection->probeOutstanding = true;
        LinkMessage probe{MessageKind::kClockRequest, {}};
        PutFrameU64(probe.body, connection->probeSentAt);
        Queue(connection, LengthPrefixed(connection->session->Seal(probe)));
    }

    // Sealed frames carry a running counter, so they must be queued in the order they were sealed.
    // Callers seal and queue in one go on the I/O thread, which keeps the two orders the same.
    void Queue(const std::shared_ptr<Connection>& connection, std::string bytes) {
        if (connection->closed) {
            return;
        }
        connection->output.push_back(std::move(bytes));
        if (!connection->writing) {
            WriteNext(connection);
        }
    }

    void WriteNext(const std::shared_ptr<Connection>& connection) {
        // Reached with an empty queue once the last write is done. Clearing `writing` lets the
        // next Queue start a write again.
        if (connection->output.empty() || connection->closed) {
            connection->writing = false;
            if (connection->closeWhenSent && !connection->closed) {
                Close(connection, "closed after its last frame");
            }
            return;
        }
        connection->writing = true;
        // The buffer refers to the string at the front of the queue, so it is popped only in the
        // handler. Frames added at the back of a deque meanwhile don't move it.
        asio::async_write(connection->socket, asio::buffer(connection->output.front()),
                          [this, connection](const boost::system::error_code& error, size_t) {
                              if (connection->closed) {
                                  return;
                              }
                              if (error) {
                                  Close(connection, "write failed: " + error.message());
                                  return;
                              }
                              connection->output.pop_front();
                              WriteNext(connection);
                          });
    }

    void Fail(const std::shared_ptr<Connection>& connection, LinkSession::Failure failure) {
        // Every failure other than a bad sealed frame counts as a failed handshake. It is held
        // against the address only for accepted sockets, so dialing a peer that answers wrongly
        // doesn't lock out its address.
        if (failure == LinkSession::Failure::kBadFrame) {
            badFrames.fetch_add(1);
        } else {
            authFailures.fetch_add(1);
            if (connection->accepted) {
                limiter.RecordFailure(connection->addressKey);
            }
        }
        // The socket closes at once: nothing more of the peer is read and nothing queued goes.
        Close(connection, LinkSession::FailureText(failure));
    }

    void CloseAfterSendOnIo(uint64_t id) {
        auto it = connections.find(id);
        if (it == connections.end()) {
            return;
        }
        auto connection = it->second;
        connection->closeWhenSent = true;
        // No write under way means the queue is empty, so there is nothing to wait for.
        if (!connection->writing) {
            Close(connection, "closed after its last frame");
            return;
        }
        connection->timer.cancel();
        // A peer that stops reading would hold the last frame back forever, so the link is closed
        // after 2 s even if it hasn't gone out. Until then WriteNext closes it as soon as the
        // queue is empty.
        connection->timer.expires_after(std::chrono::seconds(2));
        connection->timer.async_wait([this, connection](const boost::system::error_code& error) {
            if (!error && !connection->closed) {
                Close(connection, "closed after its last frame");
            }
        });
    }

    // By value: the caller's reference may be the table entry this erases.
    void Close(std::shared_ptr<Connection> connection, const std::string& reason) {
        if (connection->closed) {
            return;
        }
        // Set first, so that a second Close, from a handler or from within the down callback, does
        // nothing and the callback comes once per link.
        connection->closed = true;
        connection->timer.cancel();
        boost::system::error_code ignored;
        connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
        connection->socket.close(ignored);
        connection->output.clear();
        connection->waiting.clear();
        // The link leaves the table before the callback runs, so a callback that calls back in
        // with this id finds no link.
        connections.erase(connection->id);
        if (callbacks.down && !stopping.load()) {
            callbacks.down(connection->id, reason);
        }
    }

    // A socket this transport had not yet looked at goes back unread to whoever offered it,
    // or is closed when nobody takes it.
    static void HandBack(int fd, const std::function<void(int fd)>& handBack) {
        if (handBack) {
            handBack(fd);
        } else {
            ::close(fd);
        }
    }

    // Releases the descriptor from Asio without closing it and passes it to `handBack`. `done` is
    // set first, so the timer and first-bytes handlers that are now cancelled don't treat the
    // socket as theirs.
    void GiveBack(Sniffing& sniffing) {
        if (sniffing.done) {
            return;
        }
        sniffing.done = true;
        sniffing.timer.cancel();
        boost::system::error_code failed;
        const int raw = sniffing.socket.release(failed);
        if (failed || raw < 0) {
            sniffing.socket.close(failed);
            return;
        }
        HandBack(raw, sniffing.handBack);
    }

    // Only the first call does the work; later ones return at once. From `stopping` on no callback
    // is started, so links closed here are not reported as down.
    void Stop() {
        if (stopped.exchange(true)) {
            return;
        }
        {
            std::lock_guard lock(callMutex);
            stopping.store(true);
        }
        auto closeAll = [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            acceptRetry.cancel();
            // Strong references are gathered before any socket is given back: if the last one went
            // during the walk, ~Sniffing would erase from the very table being walked.
            std::vector<std::shared_ptr<Sniffing>> looking;
            for (auto& [raw, weak] : sniffers) {
                if (auto sniffing = weak.lock()) {
                    looking.push_back(std::move(sniffing));
                }
            }
            for (auto& sniffing : looking) {
                GiveBack(*sniffing);  // its pending waits end, so the I/O thread can finish
            }
            // Close erases from `connections`, so the walk goes over a copy moved out of it.
            auto all = std::move(connections);
            connections.clear();
            for (auto& [id, connection] : all) {
                Close(connection, "stopped");
            }
        };
        // Reached from a callback. Waiting for other threads' calls or joining would block this
        // thread on itself, as their jobs run here.
        if (OnIoThread()) {
            closeAll();
            work.reset();
            return;  // the destructor of the owner, off this thread, joins
        }
        asio::post(io, closeAll);
        {
            std::unique_lock lock(callMutex);
            // The work guard is kept until the counted calls are through, so the thread can't run
            // dry while one of them is still posting or waiting.
            callsDone.wait(lock, [this] { return callsInFlight == 0; });
        }
        work.reset();
        if (thread.joinable()) {
            thread.join();
        }
    }

    Options options;
    Callbacks callbacks;
    LinkFailureLimiter limiter;
    // Declared before the I/O context: handlers it still holds when it goes may own a Sniffing,
    // which leaves this table as it goes.
    std::unordered_map<Sniffing*, std::weak_ptr<Sniffing>> sniffers;  // I/O thread only
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    tcp::acceptor acceptor;
    asio::steady_timer acceptRetry;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread only
    // An id is used up even when its socket is refused later, so ids have gaps but aren't reused.
    std::atomic<uint64_t> nextId{1};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopped{false};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> authFailures{0};
    std::atomic<uint64_t> badFrames{0};
    std::mutex callMutex;
    std::condition_variable callsDone;
    int callsInFlight = 0;
    std::thread thread;
};

LinkTransport::LinkTransport(Options options, Callbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(callbacks))) {}

LinkTransport::~LinkTransport() {
    Stop();
    // Needed when Stop ran inside a callback and had to leave without joining. Destroying a thread
    // that is still joinable would end the program.
    if (impl_->thread.joinable() && !impl_->OnIoThread()) {
        impl_->thread.join();
    }
}

bool LinkTransport::Listen(const std::string& address, uint16_t port, std::string& error) {
    boost::system::error_code code;
    const auto ip = asio::ip::make_address(address, code);
    if (code) {
        error = "not an IP address: " + address;
        return false;
    }
    if (impl_->options.secret.empty()) {
        error = "no group secret";
        return false;
    }
    // Set in advance: if the transport has stopped, the job never runs and this text is what the
    // caller finds. The job replaces or clears it otherwise.
    error = "stopped";
    return impl_->RunOnIo(
        [this, ip, port, &error] {
            boost::system::error_code failure;
            auto& acceptor = impl_->acceptor;
            const tcp::endpoint endpoint(ip, port);
            acceptor.open(endpoint.protocol(), failure);
            if (!failure) {
                // Lets a restarted helper bind its port while connections of the previous run
                // still linger in TIME_WAIT.
                acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
            }
            if (!failure) {
                acceptor.bind(endpoint, failure);
            }
            if (!failure) {
                acceptor.listen(asio::socket_base::max_listen_connections, failure);
            }
            if (failure) {
                boost::system::error_code ignored;
                // Leaves the acceptor closed after a failure, so that a later Listen can open it
                // again, with another port for instance.
                acceptor.close(ignored);
                error = "cannot listen: " + failure.message();
                return false;
            }
            // Asked of the socket and not taken from `port`, because port 0 lets the system choose
            // one.
            listenPort_.store(acceptor.local_endpoint(failure).port());
            impl_->StartAccept();
            error.clear();
            return true;
        },
        false);
}

// Returns 0 when nothing was started; any other value only means the dial is scheduled. How it
// went comes through the up or down callback on the I/O thread, possibly before this call has
// returned the id.
uint64_t LinkTransport::Dial(const std::string& ip, uint16_t port) {
    boost::system::error_code code;
    const auto address = asio::ip::make_address(ip, code);
    if (code || port == 0 || impl_->options.secret.empty() || impl_->stopping.load()) {
        return 0;
    }
    const uint64_t id = impl_->NextId();
    asio::post(impl_->io, [impl = impl_.get(), id, endpoint = tcp::endpoint(address, port)] {
        if (!impl->stopping.load()) {
            impl->DialOnIo(id, endpoint);
        }
    });
    return id;
}

// Takes over `fd` in every case, also when it returns 0. A nonzero id is no promise of a link:
// AdoptOnIo may still turn the socket away, and then no callback mentions the id.
uint64_t LinkTransport::Adopt(int fd, const std::string& peerAddress) {
    // Closes the socket on every path that does not hand it to Asio, including a job dropped
    // unrun because the I/O thread had already gone.
    auto owned = std::shared_ptr<int>(new int(fd), [](int* held) {
        if (*held >= 0) {
            ::close(*held);
        }
        delete held;
    });
    if (impl_->options.secret.empty() || impl_->stopping.load()) {
        return 0;
    }
    const uint64_t id = impl_->NextId();
    asio::post(impl_->io, [impl = impl_.get(), id, owned, peerAddress] {
        if (impl->stopping.load()) {
            return;
        }
        tcp::socket socket(impl->io);
        boost::system::error_code code;
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        // Asio has to be told the protocol of a descriptor it didn't open, so the socket's own
        // address family is looked up. Anything but IPv6 is taken for IPv4.
        const bool v6 = getsockname(*owned, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                        local.ss_family == AF_INET6;
        socket.assign(v6 ? tcp::v6() : tcp::v4(), *owned, code);
        // Asio didn't take the descriptor, so `owned` still holds it and closes it when the job is
        // released.
        if (code) {
            return;
        }
        *owned = -1;
        impl->AdoptOnIo(std::move(socket), peerAddress, id);
    });
    return id;
}

// Decides by the first bytes whether a socket is a link. A match is adopted under a new id that
// the caller learns from the up callback; anything else goes to `notLink`, and a stop before the
// decision sends it to `handBack`. Depending on the path these run on the calling thread or on the
// I/O thread, so they must cope with both.
void LinkTransport::Sniff(int fd, const std::string& peerAddress,
                          std::function<void(int fd)> notLink,
                          std::function<void(int fd)> handBack) {
    auto owned = std::shared_ptr<int>(new int(fd), [](int* held) {
        if (*held >= 0) {
            ::close(*held);
        }
        delete held;
    });
    auto handOn = [owned](const std::function<void(int fd)>& to) {
        // The number is taken out of `owned` before it is passed on, or the deleter would later
        // close a descriptor that belongs to someone else.
        const int raw = *owned;
        *owned = -1;
        Impl::HandBack(raw, to);
    };
    if (impl_->options.secret.empty()) {
        // Without a secret nothing here is a link.
        handOn(notLink);
        return;
    }
    // Counted as a call: the job below runs, and the socket is handed on rather than lost with
    // the queue when the transport stops.
    if (!impl_->EnterCall()) {
        handOn(handBack);
        return;
    }
    const Impl::CallInFlight counted{*impl_};
    asio::post(impl_->io, [impl = impl_.get(), owned, peerAddress, handOn,
                           notLink = std::move(notLink), handBack = std::move(handBack)]() mutable {
        if (impl->stopping.load()) {
            handOn(handBack);
            return;
        }
        // With too many sockets waiting, this one isn't looked at but treated as other traffic, so
        // the port's other service keeps working. A link caught by this has to dial again.
        if (impl->sniffers.size() >= impl->options.maxSniffing) {
            handOn(notLink);
            return;
        }
        auto sniffing = std::make_shared<Impl::Sniffing>(*impl);
        boost::system::error_code code;
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        const bool v6 = getsockname(*owned, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                        local.ss_family == AF_INET6;
        sniffing->socket.assign(v6 ? tcp::v6() : tcp::v4(), *owned, code);
        if (code) {
            return;
        }
        *owned = -1;
        sniffing->handBack = std::move(handBack);
        // Stored as a weak pointer: a strong one would keep the object, and with it this entry,
        // alive for good.
        impl->sniffers[sniffing.get()] = sniffing;
        sniffing->timer.expires_after(impl->options.handshakeTimeout);
        sniffing->timer.async_wait([sniffing](const boost::system::error_code& error) {
            if (!error && !sniffing->done) {
                // A peer that connects and says nothing is closed, not passed to `notLink`.
                // Cancelling the wait for first bytes lets go of the last references.
                sniffing->Close();
            }
        });
        AwaitFirstBytes(
            sniffing->socket,
            [impl, sniffing, peerAddress, notLink = std::move(notLink)](
                const boost::system::error_code& error, const char* head, ssize_t n) {
                if (sniffing->done) {
                    return;
                }
                if (impl->stopping.load()) {
                    impl->GiveBack(*sniffing);  // Stop's own pass may come after this
                    return;
                }
                sniffing->done = true;
                sniffing->timer.cancel();
                // The socket stays with `sniffing` and is closed when that goes with this handler.
                if (error) {
                    return;
                }
                // A short first segment that agrees so far is taken for a link: the
                // transport checks the rest of the preamble itself.
                const bool link =
                    n > 0 && std::memcmp(head, kLinkPreamble, static_cast<size_t>(n)) == 0;
                if (link) {
                    // The new connection checks the preamble from its first byte, so this depends
                    // on the bytes looked at still being in the socket.
                    impl->AdoptOnIo(std::move(sniffing->socket), peerAddress, impl->NextId());
                    return;
                }
                boost::system::error_code ignored;
                const int raw = sniffing->socket.release(ignored);
                if (ignored || raw < 0) {
                    return;
                }
                Impl::HandBack(raw, notLink);
            });
    });
}

// True means queued, or kept until the handshake is done, not that the peer has it. Kept messages
// are dropped if the link closes before it comes up.
bool LinkTransport::Send(uint64_t link, LinkMessage message) {
    // Room for 64 bytes beyond the body is kept free. With maxFrameBytes at 1000 a body of 936
    // bytes passes and one of 937 is refused.
    if (message.body.size() + 64 > impl_->options.maxFrameBytes) {
        return false;  // the peer would take it for a broken link
    }
    return impl_->RunOnIo(
        [this, link, &message] {
            auto it = impl_->connections.find(link);
            if (it == impl_->connections.end()) {
                return false;
            }
            auto connection = it->second;
            if (!connection->up) {
                connection->waiting.push_back(std::move(message));
                return true;
            }
            impl_->Queue(connection, LengthPrefixed(connection->session->Seal(message)));
            return true;
        },
        false);
}

// Sends a probe outside the heartbeat's rhythm. It replaces one still unanswered, so calls in
// quick succession can keep rounds from completing.
bool LinkTransport::SendClockProbe(uint64_t link) {
    return impl_->RunOnIo(
        [this, link] {
            auto it = impl_->connections.find(link);
            if (it == impl_->connections.end() || !it->second->up) {
                return false;
            }
            impl_->Probe(it->second);
            return true;
        },
        false);
}

void LinkTransport::Close(uint64_t link) {
    impl_->RunOnIo(
        [this, link] {
            auto it = impl_->connections.find(link);
            if (it != impl_->connections.end()) {
                impl_->Close(it->second, "closed here");
            }
            return true;
        },
        false);
}

// Fills `address` and `accepted` only when it returns true; for an unknown id or after a stop they
// keep what they held.
bool LinkTransport::LinkAddress(uint64_t link, std::string& address, bool& accepted) {
    return impl_->RunOnIo(
        [this, link, &address, &accepted] {
            auto it = impl_->connections.find(link);
            if (it == impl_->connections.end()) {
                return false;
            }
            address = it->second->address;
            accepted = it->second->accepted;
            return true;
        },
        false);
}

void LinkTransport::CloseAfterSend(uint64_t link) {
    impl_->RunOnIo(
        [this, link] {
            impl_->CloseAfterSendOnIo(link);
            return true;
        },
        false);
}

void LinkTransport::Stop() {
    impl_->Stop();
}

void LinkTransport::Forgive(const std::string& address) {
    // Runs on the caller's thread while the I/O thread consults the same limiter, so
    // LinkFailureLimiter has to do its own locking.
    impl_->limiter.Forgive(common::AddressKey(address));
}

LinkTransport::Stats LinkTransport::GetStats() const {
    // The three counters are read one after the other, so they need not belong to the same
    // instant.
    return Stats{impl_->refused.load(), impl_->authFailures.load(), impl_->badFrames.load()};
}

size_t LinkTransport::LinkCount() const {
    // Counts dials in progress and unproven sockets too, not just links that are up. Gives 0 once
    // Stop has begun.
    return impl_->RunOnIo([this] { return impl_->connections.size(); }, size_t{0});
}

}  // namespace zelnet::link
