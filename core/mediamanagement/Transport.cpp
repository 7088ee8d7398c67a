#include "Transport.h"
#include "PipePackets.h"
#include "common/LetGoThreads.h"

#include <errno.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace media {

namespace {
constexpr const char* kActorTarget = "media::transport::actor";
constexpr const char* kClientTarget = "media::client::actor";

std::string Errno(int e) {
    return std::strerror(e);
}

std::string UserName() {
    std::vector<char> buf(4096);
    passwd pw{};
    passwd* out = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_name &&
        *out->pw_name)
        return out->pw_name;
    return "Unknown";
}

std::uint64_t PacketLength(const unsigned char header[8]) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | header[i];
    return length;
}

IoError OversizeError(std::uint64_t length) {
    return IoError{"Size is suspiciously big: " + std::to_string(length) + ". Limit is " +
                   std::to_string(kMaxPacket) + " bytes"};
}

std::string LengthHeader(std::uint64_t n) {
    std::string header(8, '\0');
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return header;
}

// A handshake failure as the debug form of the connection error it ends an attempt with: the
// service error's log text without its "Transport error " lead.
std::string ConnectErrorDebug(const ServiceError& error) {
    constexpr std::string_view kLead = "Transport error ";
    const std::string_view text = error.display;
    return std::string(text.starts_with(kLead) ? text.substr(kLead.size()) : text);
}

HandshakeFailure HandshakeIoFailure(const std::string& text) {
    return HandshakeFailure{ServiceError::Handshake("Version error: IO error: " + text,
                                                    "Version(IO(" + Q(text) + "))")};
}

std::string ByteList(const unsigned char* b, std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? ", " : "") + std::to_string(b[i]);
    return out + "]";
}
}  // namespace

std::optional<std::string> SocketFolder(std::string* error) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        struct stat st {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
            return std::string(xdg);
    }
    // Our own folder: made 0700 and accepted only when it belongs to us and nobody else can
    // enter it, so no other user can put a socket in our place.
    const std::string dir = "/tmp/zelcore-media-" + std::to_string(geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = Errno(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        if (error)
            *error = "the folder " + dir + " is not a private folder of this user";
        return std::nullopt;
    }
    return dir;
}

std::variant<std::string, IoError> BuildPipeName(const std::string& base) {
    const auto nul = base.find('\0');
    if (nul != std::string::npos) {
        return IoError{
            "Custom { kind: InvalidInput, error: \"invalid socket name: invalid nul "
            "value found at position " +
            std::to_string(nul) + "\" }"};
    }
    // The base comes from the host: it names a socket in our folder and never a path elsewhere.
    if (base.find('/') != std::string::npos || base == "." || base == "..") {
        return IoError{
            "Custom { kind: InvalidInput, error: \"invalid socket name: a path "
            "separator is not allowed\" }"};
    }
    std::string error;
    const auto folder = SocketFolder(&error);
    if (!folder)
        return IoError{"Custom { kind: NotFound, error: " + Q(error) + " }"};
    std::string path = *folder + "/" + base + "_" + UserName() + ".sock";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return IoError{"Custom { kind: InvalidInput, error: \"socket path too long\" }"};
    }
    return path;
}

std::variant<int, IoError> OpenPipeAttempt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return IoError{Errno(errno)};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return IoError{Errno(e) + " (os error " + std::to_string(e) + ")"};
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        ::close(fd);
        return IoError{"the process listening on the socket runs as another user"};
    }
    return fd;
}

std::variant<Version, HandshakeFailure> JudgeHandshakeAnswer(const unsigned char answer[8],
                                                             const Version& requested) {
    const Version v{answer[5], answer[6], answer[7]};
    const bool mmv = answer[0] == 'm' && answer[1] == 'm' && answer[2] == 'v';
    if (mmv && answer[3] == 'a' && answer[4] == 'c')
        return v;
    if (mmv && answer[3] == 'n' && answer[4] == 'a') {
        return HandshakeFailure{ServiceError::HandshakeVersion(requested, v)};
    }
    if (mmv && answer[3] == 'e' && answer[4] == 'r') {
        return HandshakeFailure{ServiceError::Handshake(
            "Invalid command Ver (mmver: [109, 109, 118, 101, 114]), expected VER ('mmver') "
            "command " +
                VersionDisplay(v),
            "InvalidCommand(Ver, " + VersionDebug(v) + ")")};
    }
    const std::string bytes = ByteList(answer, 5);
    return HandshakeFailure{ServiceError::Handshake("Version error: Invalid command: " + bytes,
                                                    "Version(Invalid(" + bytes + "))")};
}

namespace {
constexpr auto kAwaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string ReadErrorText(const std::error_code& ec, const char* atEnd) {
    return ec == asio::error::eof ? atEnd : ec.message();
}
}  // namespace

asio::awaitable<std::variant<Version, HandshakeFailure>> PerformHandshake(PipeSocket& socket,
                                                                          Version requested) {
    const unsigned char request[8] = {'m',
                                      'm',
                                      'v',
                                      'e',
                                      'r',
                                      static_cast<unsigned char>(requested.major),
                                      static_cast<unsigned char>(requested.minor),
                                      static_cast<unsigned char>(requested.patch)};
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(request), kAwaitTuple);
    if (wec)
        co_return HandshakeIoFailure(wec.message());
    // The tag, then the three version bytes: a stream that ends inside the tag is an "early eof",
    // one that ends after it a plain end of file. Nothing beyond the 8 bytes is taken.
    unsigned char answer[8];
    auto [tec, tn] = co_await asio::async_read(socket, asio::buffer(answer, 5), kAwaitTuple);
    if (tec)
        co_return HandshakeIoFailure(ReadErrorText(tec, "early eof"));
    auto [vec, vn] = co_await asio::async_read(socket, asio::buffer(answer + 5, 3), kAwaitTuple);
    if (vec)
        co_return HandshakeIoFailure(ReadErrorText(vec, "unexpected end of file"));
    co_return JudgeHandshakeAnswer(answer, requested);
}

asio::awaitable<std::variant<std::string, IoError>> ReadPacket(PipeSocket& socket) {
    unsigned char header[8];
    auto [hec, hn] = co_await asio::async_read(socket, asio::buffer(header), kAwaitTuple);
    if (hec)
        co_return IoError{ReadErrorText(hec, "unexpected end of file")};
    const std::uint64_t length = PacketLength(header);
    if (length > kMaxPacket)
        co_return OversizeError(length);
    std::string payload(static_cast<std::size_t>(length), '\0');
    if (length > 0) {
        auto [pec, pn] = co_await asio::async_read(socket, asio::buffer(payload), kAwaitTuple);
        if (pec)
            co_return IoError{ReadErrorText(pec, "early eof")};
    }
    co_return payload;
}

asio::awaitable<std::optional<IoError>> WritePacket(PipeSocket& socket,
                                                    const std::string& payload) {
    const std::string header = LengthHeader(payload.size());
    auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(header), kAwaitTuple);
    if (hec)
        co_return IoError{hec.message()};
    if (!payload.empty()) {
        auto [pec, pn] = co_await asio::async_write(socket, asio::buffer(payload), kAwaitTuple);
        if (pec)
            co_return IoError{pec.message()};
    }
    co_return std::nullopt;
}

// ------------------------------------------------------------------------------------ client
//
// Everything below the public methods runs on the client's own loop thread, so the pending
// calls, the outbox and the connection need no lock: a reply, a time limit and a broken
// connection are judged one after the other and only the first of them answers a call.

namespace {
using Socket = asio::local::stream_protocol::socket;

// One connection: its socket and its number. Coroutines of an older connection see that theirs
// is no longer the current one and end without touching the new one.
struct Connection {
    Connection(asio::io_context& io, std::uint64_t n) : socket(io), number(n) {}
    Socket socket;
    std::uint64_t number;
};
}  // namespace

struct MediaClient::Impl : std::enable_shared_from_this<MediaClient::Impl> {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
        asio::make_work_guard(io)};
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    // Orders a call's check-and-post against the stop's post: a call that saw the client running
    // is queued before StopOnLoop, which answers it; one queued after would never run, because
    // the loop stops there, and its caller would wait for good.
    std::mutex postMu;

    std::string base;
    ClientTimings timings;
    std::shared_ptr<zel::TimerService> timers;
    Post post;
    std::shared_ptr<Broadcast<ClientEvent>> events;

    // ---- loop thread only ----
    struct Pending {
        ReplyFn fn;
        zel::TimerService::Timer limit;
        bool endsWithConnection = false;
    };
    std::unordered_map<std::string, Pending> pending;  // id text -> call
    struct Outgoing {
        std::string id;
        std::string bytes;
    };
    std::deque<Outgoing> outbox;
    std::shared_ptr<Connection> conn;  // null while not connected
    std::uint64_t connections = 0;
    bool writing = false;                       // a writer coroutine serves `conn`
    std::uint64_t sequence = 0;                 // numbers answers and events in their order
    std::shared_ptr<asio::steady_timer> pause;  // the reconnection pause in progress
    bool stopped = false;
    // The transport runs from the first accepted handshake on; a client whose first handshake
    // failed, or that was stopped before it ended, never carried traffic and says nothing of its
    // end.
    bool transportRunning = false;

    void Answer(ReplyFn fn, ClientReply reply) {
        post([fn = std::move(fn), reply = std::move(reply)]() mutable { fn(std::move(reply)); });
    }
    // A call that ends with its connection (the service's own Start) is answered here, on the
    // loop: its reply only wakes a thread that waits for it, and that thread may be the one a
    // shutdown joins on a runtime worker, while the other workers are inside host callbacks
    // that wait for that shutdown; posted, the reply would never run.
    void Answer(ReplyFn fn, ClientReply reply, bool endsWithConnection) {
        if (endsWithConnection)
            fn(std::move(reply));
        else
            Answer(std::move(fn), std::move(reply));
    }

    // Runs `task` on the loop once `delay` has passed on the clock; nothing runs after the
    // client is gone.
    zel::TimerService::Timer OnLoopAfter(std::chrono::milliseconds delay,
                                         std::function<void()> task) {
        std::weak_ptr<Impl> weak = weak_from_this();
        return timers->After(delay, [weak, task = std::move(task)]() mutable {
            if (auto self = weak.lock())
                asio::post(self->io, std::move(task));
        });
    }

    std::optional<Pending> TakePending(const std::string& id) {
        auto it = pending.find(id);
        if (it == pending.end())
            return std::nullopt;
        Pending p = std::move(it->second);
        pending.erase(it);
        p.limit.Cancel();
        return p;
    }

    void AnswerAllPending(const ClientReply& reply) {
        auto taken = std::move(pending);
        pending.clear();
        outbox.clear();
        for (auto& [id, p] : taken) {
            p.limit.Cancel();
            Answer(std::move(p.fn), reply, p.endsWithConnection);
        }
    }

    void SendEvent(ClientEvent e, const char* message) {
        e.sequence = ++sequence;
        const auto count = events->Send(std::move(e));
        if (count > 0)
            MEDIA_LOG(Info, kClientTarget, message, {{"num_subscribers", std::to_string(count)}});
    }

    // Waits `d` on the clock, or until Stop().
    asio::awaitable<void> Pause(std::chrono::milliseconds d) {
        auto timer =
            std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        pause = timer;
        std::weak_ptr<asio::steady_timer> weakTimer = timer;
        auto wake = OnLoopAfter(d, [weakTimer] {
            if (auto t = weakTimer.lock())
                t->cancel();
        });
        co_await timer->async_wait(kAwaitTuple);
        wake.Cancel();
        if (pause == timer)
            pause.reset();
    }

    asio::awaitable<std::variant<Version, HandshakeFailure>> Handshake(
        std::shared_ptr<Connection> c) {
        // The time limit closes the socket; the pending read then fails and is reported as a
        // handshake without answer. `state` is only touched on the loop.
        struct State {
            bool done = false;
            bool timedOut = false;
        };
        auto state = std::make_shared<State>();
        std::weak_ptr<Connection> weakConn = c;
        auto limit = OnLoopAfter(timings.handshakeLimit, [state, weakConn] {
            auto c = weakConn.lock();
            if (state->done || !c)
                return;
            state->timedOut = true;
            std::error_code ignored;
            c->socket.close(ignored);
        });
        auto outcome = co_await PerformHandshake(c->socket, kRequestedVersion);
        state->done = true;
        limit.Cancel();
        if (state->timedOut)
            co_return HandshakeIoFailure(kHandshakeTimeoutText);
        co_return outcome;
    }

    // The first connection, handed over by the creation.
    asio::awaitable<void> First(std::shared_ptr<Connection> c, HandshakeFn onHandshake) {
        auto outcome = co_await Handshake(c);
        if (stopped)
            co_return;  // Stop() answered; the outcome is dropped with the callback
        if (std::holds_alternative<Version>(outcome)) {
            transportRunning = true;
            Connected(c);
        }
        onHandshake(std::move(outcome));
    }

    void Connected(std::shared_ptr<Connection> c) {
        conn = c;
        asio::co_spawn(io, Read(c), asio::detached);
    }

    asio::awaitable<void> Read(std::shared_ptr<Connection> c) {
        for (;;) {
            auto packet = co_await ReadPacket(c->socket);
            if (auto* failure = std::get_if<IoError>(&packet)) {
                Broken(c, failure->text);
                co_return;
            }
            if (conn != c)
                co_return;
            try {
                Handle(DecodeServerMessage(std::get<std::string>(packet)));
            } catch (const wire::DecodeFailure& f) {
                MEDIA_LOG(Error, kActorTarget, "Unable to decode data from media-manager pipe.",
                          {{"err", f.Text()}});
            }
        }
    }

    // A request that could not be written gets 303, also when its connection broke meanwhile;
    // a connection still current is given up, since the helper may have seen part of the
    // packet.
    void WriteFailed(const std::shared_ptr<Connection>& c, const std::string& id,
                     const std::string& text) {
        if (auto p = TakePending(id)) {
            MEDIA_LOG(Error, kActorTarget, "Transport can't send message.", {{"err", text}});
            Answer(std::move(p->fn), ClientReply{ErrorFromCode(303)}, p->endsWithConnection);
        }
        if (conn == c)
            Broken(c, text);
    }

    asio::awaitable<void> Write(std::shared_ptr<Connection> c) {
        writing = true;
        while (conn == c && !outbox.empty()) {
            Outgoing out = std::move(outbox.front());
            outbox.pop_front();
            // A helper that stops reading must not hold the request (and every later one) for
            // good: past the write limit the write fails.
            // `written` is only touched on the loop: a limit that fires just as the write ends
            // finds it set and leaves the connection alone.
            auto written = std::make_shared<bool>(false);
            std::weak_ptr<Connection> weakConn = c;
            auto limit = OnLoopAfter(timings.writeLimit, [this, weakConn, written, id = out.id] {
                if (*written)
                    return;
                if (auto c = weakConn.lock()) {
                    WriteFailed(c, id,
                                "the packet could not be written within " +
                                    std::to_string(timings.writeLimit.count() / 1000) + " seconds");
                }
            });
            const std::optional<IoError> failed = co_await WritePacket(c->socket, out.bytes);
            *written = true;
            limit.Cancel();
            if (failed) {
                WriteFailed(c, out.id, failed->text);
                break;
            }
        }
        if (conn == c || !conn)
            writing = false;
    }

    void Enqueue(std::string id, std::string bytes, std::chrono::milliseconds limit,
                 bool endsWithConnection, ReplyFn fn) {
        if (stopped)
            return Answer(std::move(fn), ClientReply{ServiceError::DeadActor()},
                          endsWithConnection);
        if (!conn) {
            // While reconnecting there is no stream that could carry the request.
            MEDIA_LOG(Error, kActorTarget, "Transport can't send message.",
                      {{"err", "the connection to media-manager is being re-established"}});
            return Answer(std::move(fn), ClientReply{ErrorFromCode(303)}, endsWithConnection);
        }
        Pending p{std::move(fn), {}, endsWithConnection};
        if (limit.count() > 0) {
            p.limit = OnLoopAfter(limit, [this, id] {
                if (auto taken = TakePending(id)) {
                    MEDIA_LOG(Error, kClientTarget, "No answer from media-manager in time.",
                              {{"uuid", id}});
                    Answer(std::move(taken->fn), ClientReply{ErrorFromCode(304)},
                           taken->endsWithConnection);
                }
            });
        }
        pending.emplace(id, std::move(p));
        outbox.push_back({std::move(id), std::move(bytes)});
        if (!writing)
            asio::co_spawn(io, Write(conn), asio::detached);
    }

    void Handle(ServerMessage message) {
        if (std::holds_alternative<std::monostate>(message.payload)) {
            MEDIA_LOG(Info, kClientTarget, "Ignoring a message with empty payload");
            return;
        }
        if (auto* n = std::get_if<Notification>(&message.payload)) {
            SendEvent({ClientEvent::Kind::Data, {}, std::move(*n)},
                      "Client actor: DATA notification sent to subscribers");
            return;
        }
        auto& env = std::get<ResponseEnvelope>(message.payload);
        if (!env.header) {
            MEDIA_LOG(Error, kClientTarget, "Weird message (can't match to request)",
                      {{"err", "MissingResponseHeader"}});
            return;
        }
        const auto id = ParseMediaUuid(env.header->id);
        if (!id) {
            MEDIA_LOG(Error, kClientTarget, "Failed to parse uuid due to error.",
                      {{"uuid", Q(env.header->id)}, {"err", "Error(Other)"}});
            MEDIA_LOG(Error, kClientTarget, "Weird message (can't match to request)",
                      {{"err", "BadResponseUuid"}});
            return;
        }
        const std::string key = UuidText(*id);
        auto p = TakePending(key);
        if (!p) {
            MEDIA_LOG(Warn, kClientTarget, "Can't find request matching ID.", {{"uuid", key}});
            return;
        }
        ClientReply reply;
        reply.sequence = ++sequence;
        if (auto* r = std::get_if<HelperResponse>(&env.result))
            reply.value = std::move(*r);
        else if (auto* e = std::get_if<RequestError>(&env.result))
            reply.value = std::move(*e);
        else
            reply.value = ErrorFromCode(304);
        Answer(std::move(p->fn), std::move(reply), p->endsWithConnection);
    }

    // The connection `c` failed; the client reconnects. Requests still waiting to be written
    // can no longer go out on it and get 303, as a write to the broken connection would. Those
    // written keep waiting: the helper may still answer them on the next connection. Only the
    // calls that belong to this connection get 304.
    void Broken(const std::shared_ptr<Connection>& c, const std::string& text) {
        if (stopped || conn != c)
            return;
        conn.reset();
        writing = false;
        std::error_code ignored;
        c->socket.close(ignored);
        MEDIA_LOG(Error, kActorTarget, "Connection to media-manager was broken.", {{"err", text}});
        SendEvent({ClientEvent::Kind::Disconnected, {}, {}},
                  "Client actor: DISCONNECTED notification sent to subscribers");
        auto unwritten = std::move(outbox);
        outbox.clear();
        for (auto& out : unwritten) {
            if (auto p = TakePending(out.id)) {
                MEDIA_LOG(Error, kActorTarget, "Transport can't send message.", {{"err", text}});
                Answer(std::move(p->fn), ClientReply{ErrorFromCode(303)}, p->endsWithConnection);
            }
        }
        std::vector<std::string> ending;
        for (const auto& [id, p] : pending)
            if (p.endsWithConnection)
                ending.push_back(id);
        for (const auto& id : ending)
            if (auto p = TakePending(id))
                Answer(std::move(p->fn), ClientReply{ErrorFromCode(304)}, true);
        asio::co_spawn(io, Reconnect(), asio::detached);
    }

    asio::awaitable<void> Reconnect() {
        while (!stopped) {
            MEDIA_LOG(Debug, kActorTarget, "Trying to reconnect to media-manager.");
            // `failure` is the attempt's error in its debug form: Pipe(..), IO(..) or
            // Handshake(..).
            std::string failure;
            auto path = BuildPipeName(base);
            if (auto* e = std::get_if<IoError>(&path)) {
                failure = "Pipe(IOError(" + e->text + "))";
            } else {
                auto c = std::make_shared<Connection>(io, ++connections);
                auto opened = co_await Open(c, std::get<std::string>(path));
                if (stopped)
                    co_return;
                if (opened) {
                    failure = "IO(" + opened->text + ")";
                } else {
                    MEDIA_LOG(Debug, kActorTarget, "Attempting handshake.");
                    auto shake = co_await Handshake(c);
                    if (stopped)
                        co_return;
                    if (auto* v = std::get_if<Version>(&shake)) {
                        MEDIA_LOG(Debug, kActorTarget, "Successful handshake with media-manager.",
                                  {{"got_version", VersionDisplay(*v)},
                                   {"asked_version", VersionDisplay(kRequestedVersion)}});
                        Connected(c);
                        SendEvent({ClientEvent::Kind::Connected, *v, {}},
                                  "Client actor: CONNECTED notification sent to subscribers");
                        MEDIA_LOG(Debug, kActorTarget, "Successfully reconnected.");
                        co_return;
                    }
                    failure = ConnectErrorDebug(std::get<HandshakeFailure>(shake).error);
                }
            }
            MEDIA_LOG(Error, kActorTarget,
                      "Can't establish the connection to media-manager due to error. Next retry "
                      "in 1 second.",
                      {{"err", failure}});
            co_await Pause(timings.reconnectInterval);
        }
    }

    // Connects `c` and checks that the peer runs as our own user.
    asio::awaitable<std::optional<IoError>> Open(std::shared_ptr<Connection> c, std::string path) {
        auto [ec] = co_await c->socket.async_connect(asio::local::stream_protocol::endpoint(path),
                                                     kAwaitTuple);
        if (ec) {
            co_return IoError{ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(c->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != geteuid()) {
            std::error_code ignored;
            c->socket.close(ignored);
            co_return IoError{"the process listening on the socket runs as another user"};
        }
        co_return std::nullopt;
    }

    void StopOnLoop() {
        stopped = true;
        if (transportRunning) {
            // Stop() is the last user of the client going away, and with it the last sender to
            // the transport, whether the transport reads or reconnects.
            MEDIA_LOG(Info, kClientTarget, "Stopping client as no one uses it anymore");
            MEDIA_LOG(Debug, kActorTarget, "Stopping transport as not one is using it");
        }
        if (conn) {
            std::error_code ignored;
            conn->socket.close(ignored);
            conn.reset();
        }
        if (pause)
            pause->cancel();
        AnswerAllPending(ClientReply{ServiceError::DeadActor()});
        if (transportRunning)
            MEDIA_LOG(Debug, kActorTarget, "Actor stopped.");
        guard.reset();
        io.stop();
    }
};

MediaClient::MediaClient(std::string base, int fd, ClientTimings timings,
                         std::shared_ptr<zel::TimerService> timers, Post post,
                         HandshakeFn onHandshake)
    : impl_(std::make_shared<Impl>()), events_(std::make_shared<Broadcast<ClientEvent>>(100)) {
    impl_->base = std::move(base);
    impl_->timings = timings;
    impl_->timers = std::move(timers);
    impl_->post = std::move(post);
    impl_->events = events_;
    auto first = std::make_shared<Connection>(impl_->io, ++impl_->connections);
    std::error_code ec;
    first->socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec)
        ::close(fd);
    asio::co_spawn(impl_->io, impl_->First(first, std::move(onHandshake)), asio::detached);
    impl_->thread = SpawnThread(impl_->timings.spawn, [impl = impl_] {
        for (;;) {
            try {
                impl->io.run();
                // Only this thread touches the flag, and the loop has ended.
                if (impl->transportRunning)
                    MEDIA_LOG(Debug, kActorTarget, "Exiting transport actor");
                return;
            } catch (const std::exception& e) {
                MEDIA_LOG(Error, kActorTarget, "Media client loop failed.", {{"err", e.what()}});
            }
        }
    });
}

MediaClient::~MediaClient() {
    Stop();
}

void MediaClient::Call(HelperRequest request, std::chrono::milliseconds limit,
                       bool endsWithConnection, ReplyFn reply) {
    std::string id = UuidText(NewRequestId());
    ClientMessage message;
    message.request_envelope.emplace();
    message.request_envelope->header = Header{id};
    message.request_envelope->request = std::move(request);
    std::string bytes = EncodeClientMessage(message);
    std::unique_lock lock(impl_->postMu);
    if (impl_->stopRequested.load()) {
        lock.unlock();
        impl_->Answer(std::move(reply), ClientReply{ServiceError::DeadActor()},
                      endsWithConnection);
        return;
    }
    asio::post(impl_->io, [impl = impl_.get(), id = std::move(id), bytes = std::move(bytes), limit,
                           endsWithConnection, reply = std::move(reply)]() mutable {
        impl->Enqueue(std::move(id), std::move(bytes), limit, endsWithConnection,
                      std::move(reply));
    });
}

void MediaClient::Stop() {
    {
        std::lock_guard lock(impl_->postMu);
        if (!impl_->stopRequested.exchange(true)) {
            asio::post(impl_->io, [impl = impl_.get()] { impl->StopOnLoop(); });
        }
    }
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id())
            common::LetGo(std::move(impl_->thread));
        else
            impl_->thread.join();
    }
    events_->Close();
}

}  // namespace media
