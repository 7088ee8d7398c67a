#include "Transport.h"

#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace media {

namespace {
constexpr const char* kActorTarget = "media::transport::actor";
constexpr const char* kClientTarget = "media::client::actor";
constexpr int kWriteLimitSeconds = 10;

std::string Errno(int e) { return std::strerror(e); }

std::string UserName() {
    std::vector<char> buf(4096);
    passwd pw{};
    passwd* out = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_name &&
        *out->pw_name)
        return out->pw_name;
    return "Unknown";
}

// Sends all bytes; false with errno kept on failure.
bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) { errno = EPIPE; return false; }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

enum class ReadResult { Ok, Eof, Error, Timeout };
ReadResult ReadExact(int fd, char* p, std::size_t n, int timeoutMs, int& err) {
    while (n > 0) {
        if (timeoutMs >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, timeoutMs);
            if (r == 0) return ReadResult::Timeout;
            if (r < 0) {
                if (errno == EINTR) continue;
                err = errno;
                return ReadResult::Error;
            }
        }
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got == 0) return ReadResult::Eof;
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return ReadResult::Error;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return ReadResult::Ok;
}

std::string ByteList(const unsigned char* b, std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::to_string(b[i]);
    return out + "]";
}
}  // namespace

std::optional<std::string> SocketFolder(std::string* error) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        struct stat st{};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg);
    }
    // Our own folder: made 0700 and accepted only when it belongs to us and nobody else can
    // enter it, so no other user can put a socket in our place.
    const std::string dir = "/tmp/zelcore-media-" + std::to_string(geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = Errno(errno);
        return std::nullopt;
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        if (error) *error = "the folder " + dir + " is not a private folder of this user";
        return std::nullopt;
    }
    return dir;
}

std::variant<std::string, IoError> BuildPipeName(const std::string& base) {
    const auto nul = base.find('\0');
    if (nul != std::string::npos) {
        return IoError{"Custom { kind: InvalidInput, error: \"invalid socket name: invalid nul "
                       "value found at position " +
                       std::to_string(nul) + "\" }"};
    }
    // The base comes from the host: it names a socket in our folder and never a path elsewhere.
    if (base.find('/') != std::string::npos || base == "." || base == "..") {
        return IoError{"Custom { kind: InvalidInput, error: \"invalid socket name: a path "
                       "separator is not allowed\" }"};
    }
    std::string error;
    const auto folder = SocketFolder(&error);
    if (!folder) return IoError{"Custom { kind: NotFound, error: " + Q(error) + " }"};
    std::string path = *folder + "/" + base + "_" + UserName() + ".sock";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return IoError{"Custom { kind: InvalidInput, error: \"socket path too long\" }"};
    }
    return path;
}

std::variant<int, IoError> OpenPipeAttempt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return IoError{Errno(errno)};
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
    // A helper that stops reading must not hold a writer (and the client's stop) for good: a
    // write that cannot go on for this long fails and the request is answered with 303.
    timeval limit{kWriteLimitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

std::variant<Version, HandshakeFailure> PerformHandshake(int fd, const Version& requested,
                                                         std::chrono::milliseconds limit) {
    auto ioFailure = [](const std::string& text) {
        return HandshakeFailure{ServiceError::Handshake("Version error: IO error: " + text,
                                                        "Version(IO(" + Q(text) + "))")};
    };
    const unsigned char request[8] = {'m', 'm', 'v', 'e', 'r',
                                      static_cast<unsigned char>(requested.major),
                                      static_cast<unsigned char>(requested.minor),
                                      static_cast<unsigned char>(requested.patch)};
    if (!SendAll(fd, reinterpret_cast<const char*>(request), 8)) return ioFailure(Errno(errno));
    unsigned char answer[8];
    int err = 0;
    switch (ReadExact(fd, reinterpret_cast<char*>(answer), 8, static_cast<int>(limit.count()), err)) {
    case ReadResult::Ok: break;
    case ReadResult::Eof: return ioFailure("unexpected end of file");
    case ReadResult::Timeout: return ioFailure("no answer within the handshake time limit");
    case ReadResult::Error: return ioFailure(Errno(err));
    }
    const Version v{answer[5], answer[6], answer[7]};
    const bool mmv = answer[0] == 'm' && answer[1] == 'm' && answer[2] == 'v';
    if (mmv && answer[3] == 'a' && answer[4] == 'c') return v;
    if (mmv && answer[3] == 'n' && answer[4] == 'a') {
        return HandshakeFailure{ServiceError::HandshakeVersion(requested, v)};
    }
    if (mmv && answer[3] == 'e' && answer[4] == 'r') {
        return HandshakeFailure{ServiceError::Handshake(
            "Invalid command Ver (mmver: [109, 109, 118, 101, 114]), expected VER ('mmver') "
            "command " + VersionDisplay(v),
            "InvalidCommand(Ver, " + VersionDebug(v) + ")")};
    }
    const std::string bytes = ByteList(answer, 5);
    return HandshakeFailure{ServiceError::Handshake("Version error: Invalid command: " + bytes,
                                                    "Version(Invalid(" + bytes + "))")};
}

std::variant<std::string, IoError> ReadPacket(int fd) {
    unsigned char header[8];
    int err = 0;
    switch (ReadExact(fd, reinterpret_cast<char*>(header), 8, -1, err)) {
    case ReadResult::Ok: break;
    case ReadResult::Eof: return IoError{"unexpected end of file"};
    default: return IoError{Errno(err)};
    }
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
    if (length > kMaxPacket) {
        return IoError{"Size is suspiciously big: " + std::to_string(length) + ". Limit is " +
                       std::to_string(kMaxPacket) + " bytes"};
    }
    std::string payload(static_cast<std::size_t>(length), '\0');
    if (length > 0) {
        switch (ReadExact(fd, payload.data(), payload.size(), -1, err)) {
        case ReadResult::Ok: break;
        case ReadResult::Eof: return IoError{"early eof"};
        default: return IoError{Errno(err)};
        }
    }
    return payload;
}

std::optional<IoError> WritePacket(int fd, const std::string& payload) {
    char header[8];
    std::uint64_t n = payload.size();
    for (int i = 0; i < 8; ++i) header[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    if (!SendAll(fd, header, 8)) return IoError{Errno(errno)};
    if (!payload.empty() && !SendAll(fd, payload.data(), payload.size())) return IoError{Errno(errno)};
    return std::nullopt;
}

// ------------------------------------------------------------------------------------ client

struct MediaClient::Impl {
    std::string base;
    ClientTimings timings;
    Post post;
    std::shared_ptr<Broadcast<ClientEvent>> events;

    std::mutex writeMu;  // one packet at a time; guards fd for writers
    int fd = -1;

    std::mutex mu;  // pending, stopping, connected, readFd
    std::condition_variable cv;
    std::unordered_map<std::string, ReplyFn> pending;  // id text -> reply
    bool stopping = false;
    int readFd = -1;
    std::thread reader;

    void Answer(ReplyFn fn, ClientReply reply) {
        auto task = [fn = std::move(fn), reply = std::move(reply)]() mutable { fn(std::move(reply)); };
        post(std::move(task));
    }

    // Pending calls can never be answered on a broken connection: they get 304 instead of
    // waiting for good.
    void FailPending(ClientReply reply) {
        std::unordered_map<std::string, ReplyFn> taken;
        {
            std::lock_guard lock(mu);
            taken.swap(pending);
        }
        for (auto& [id, fn] : taken) Answer(std::move(fn), reply);
    }

    void Handle(ServerMessage message) {
        if (std::holds_alternative<std::monostate>(message.payload)) {
            MEDIA_LOG(Info, kClientTarget, "Ignoring a message with empty payload");
            return;
        }
        if (auto* n = std::get_if<Notification>(&message.payload)) {
            const auto count = events->Send({ClientEvent::Kind::Data, {}, std::move(*n)});
            if (count > 0)
                MEDIA_LOG(Info, kClientTarget, "Client actor: DATA notification sent to subscribers",
                          {{"num_subscribers", std::to_string(count)}});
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
        ReplyFn fn;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(key);
            if (it != pending.end()) {
                fn = std::move(it->second);
                pending.erase(it);
            }
        }
        if (!fn) {
            MEDIA_LOG(Warn, kClientTarget, "Can't find request matching ID.", {{"uuid", key}});
            return;
        }
        ClientReply reply;
        if (auto* r = std::get_if<HelperResponse>(&env.result)) reply.value = std::move(*r);
        else if (auto* e = std::get_if<RequestError>(&env.result)) reply.value = std::move(*e);
        else reply.value = ErrorFromCode(304);
        Answer(std::move(fn), std::move(reply));
    }

    bool Stopping() {
        std::lock_guard lock(mu);
        return stopping;
    }

    // Waits `d` or until Stop(); true when stopping.
    bool Pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, d, [&] { return stopping; });
    }

    void SendEvent(ClientEvent e, const char* message) {
        const auto count = events->Send(std::move(e));
        if (count > 0)
            MEDIA_LOG(Info, kClientTarget, message, {{"num_subscribers", std::to_string(count)}});
    }

    void Run() {
        for (;;) {
            int rfd;
            {
                std::lock_guard lock(mu);
                if (stopping) return;
                rfd = readFd;
            }
            if (rfd < 0) {
                Reconnect();
                continue;
            }
            auto packet = ReadPacket(rfd);
            if (auto* err = std::get_if<IoError>(&packet)) {
                if (Stopping()) return;
                MEDIA_LOG(Error, kActorTarget, "Connection to media-manager was broken.",
                          {{"err", err->text}});
                {
                    std::lock_guard lock(mu);
                    readFd = -1;  // the old socket stays for writers until a new one arrives
                }
                SendEvent({ClientEvent::Kind::Disconnected, {}, {}},
                          "Client actor: DISCONNECTED notification sent to subscribers");
                FailPending(ClientReply{ErrorFromCode(304)});
                continue;
            }
            try {
                Handle(DecodeServerMessage(std::get<std::string>(packet)));
            } catch (const wire::DecodeFailure& f) {
                MEDIA_LOG(Error, kActorTarget, "Unable to decode data from media-manager pipe.",
                          {{"err", f.Text()}});
            }
        }
    }

    void Reconnect() {
        MEDIA_LOG(Debug, kActorTarget, "Trying to reconnect to media-manager.");
        std::string failure;
        auto path = BuildPipeName(base);
        if (auto* e = std::get_if<IoError>(&path)) {
            failure = e->text;
        } else {
            auto opened = OpenPipeAttempt(std::get<std::string>(path));
            if (auto* e2 = std::get_if<IoError>(&opened)) {
                failure = e2->text;
            } else {
                const int nfd = std::get<int>(opened);
                auto shake = PerformHandshake(nfd, kRequestedVersion, timings.handshakeLimit);
                if (auto* v = std::get_if<Version>(&shake)) {
                    int old;
                    {
                        std::lock_guard wlock(writeMu);
                        old = fd;
                        fd = nfd;
                    }
                    if (old >= 0) ::close(old);
                    {
                        std::lock_guard lock(mu);
                        if (stopping) return;  // Stop() closes fd
                        readFd = nfd;
                    }
                    SendEvent({ClientEvent::Kind::Connected, *v, {}},
                              "Client actor: CONNECTED notification sent to subscribers");
                    MEDIA_LOG(Debug, kActorTarget, "Successfully reconnected.");
                    return;
                }
                ::close(nfd);
                failure = std::get<HandshakeFailure>(shake).error.display;
            }
        }
        MEDIA_LOG(Error, kActorTarget,
                  "Can't establish the connection to media-manager due to error. Next retry in 1 "
                  "second.",
                  {{"err", failure}});
        Pause(timings.reconnectInterval);
    }
};

MediaClient::MediaClient(std::string base, int fd, Version, ClientTimings timings, Post post)
    : impl_(std::make_shared<Impl>()), events_(std::make_shared<Broadcast<ClientEvent>>(100)) {
    impl_->base = std::move(base);
    impl_->timings = timings;
    impl_->post = std::move(post);
    impl_->events = events_;
    impl_->fd = fd;
    impl_->readFd = fd;
    impl_->reader = std::thread([impl = impl_] { impl->Run(); });
}

MediaClient::~MediaClient() { Stop(); }

void MediaClient::Call(HelperRequest request, ReplyFn reply) {
    const std::string id = UuidText(NewRequestId());
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopping) {
            impl_->Answer(std::move(reply), ClientReply{ServiceError::DeadActor()});
            return;
        }
        // Entered before the write so an answer that overtakes the write still finds it.
        impl_->pending.emplace(id, std::move(reply));
    }
    ClientMessage message;
    message.request_envelope.emplace();
    message.request_envelope->header = Header{id};
    message.request_envelope->request = std::move(request);
    const std::string bytes = EncodeClientMessage(message);
    std::optional<IoError> failed;
    {
        std::lock_guard lock(impl_->writeMu);
        failed = impl_->fd >= 0 ? WritePacket(impl_->fd, bytes) : IoError{"not connected"};
    }
    if (!failed) return;
    MEDIA_LOG(Error, kActorTarget, "Transport can't send message.", {{"err", failed->text}});
    ReplyFn fn;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->pending.find(id);
        if (it != impl_->pending.end()) {
            fn = std::move(it->second);
            impl_->pending.erase(it);
        }
    }
    if (fn) impl_->Answer(std::move(fn), ClientReply{ErrorFromCode(303)});
}

void MediaClient::Stop() {
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopping) return;
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    {
        std::lock_guard lock(impl_->writeMu);
        if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);  // wakes the reading thread
    }
    if (impl_->reader.joinable()) {
        if (impl_->reader.get_id() == std::this_thread::get_id()) impl_->reader.detach();
        else impl_->reader.join();
    }
    {
        std::lock_guard lock(impl_->writeMu);
        if (impl_->fd >= 0) ::close(impl_->fd);
        impl_->fd = -1;
    }
    impl_->FailPending(ClientReply{ServiceError::DeadActor()});
    events_->Close();
}

}  // namespace media
