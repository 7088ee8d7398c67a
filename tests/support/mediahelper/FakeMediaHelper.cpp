/*
 * Plays the helper's end of the socket on one background thread, serving one connection at a time:
 * accept, handshake, then a loop that reads a packet, records the request and replies. Test
 * threads steer it through setters and wait on its progress. `mu_` guards the state both sides
 * share, and `cv_` is notified after each change that a waiter checks. Handshake settings are read
 * once per connection, so set them before the service connects.
 */
#include "FakeMediaHelper.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "SocketIo.h"
#include "core/mediamanagement/Transport.h"

namespace media::testing {

// The thread starts last because `Run` reads `listen_` without the lock.
FakeMediaHelper::FakeMediaHelper(const std::string& base) {
    auto path = BuildPipeName(base);
    if (auto* e = std::get_if<IoError>(&path)) throw std::runtime_error(e->text);
    path_ = std::get<std::string>(path);
    listen_ = ListenOnPipe(path_);
    thread_ = std::thread([this] { Run(); });
}

// Setting `stop_` and shutting down `conn_` under one lock pairs with the check in `Serve`: a
// connection is either seen here and woken, or sees `stop_` and ends. The join must come before
// the listening socket is closed, as the thread still polls it.
FakeMediaHelper::~FakeMediaHelper() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    }
    cv_.notify_all();
    thread_.join();
    ::close(listen_);
    ::unlink(path_.c_str());
}

void FakeMediaHelper::SetHandshake(Handshake h, Version v) {
    std::lock_guard lock(mu_);
    handshake_ = h;
    version_ = v;
}
void FakeMediaHelper::SetStartReferences(std::vector<MediaReference> refs) {
    std::lock_guard lock(mu_);
    startRefs_ = std::move(refs);
}
void FakeMediaHelper::SetResponder(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
}

std::string FakeMediaHelper::Packet(const std::string& payload) {
    std::string out(8, '\0');
    std::uint64_t n = payload.size();
    // The length goes out lowest byte first: a payload of 300 bytes (0x012C) starts with 2C 01 and
    // six zero bytes.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + payload;
}

// Holding the lock for the whole write keeps these bytes from mixing with a reply from `Serve`,
// and `Run` from closing the descriptor midway.
bool FakeMediaHelper::SendRaw(const std::string& bytes) {
    std::lock_guard lock(mu_);
    return conn_ >= 0 && WriteAll(conn_, bytes.data(), bytes.size());
}
bool FakeMediaHelper::Send(const ServerMessage& m) { return SendRaw(Packet(EncodeServerMessage(m))); }

// Only shuts the socket down, which ends the blocked read in `Serve`; `Run` then closes the
// descriptor and resets `conn_`.
void FakeMediaHelper::DropConnection() {
    std::lock_guard lock(mu_);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
}

ServerMessage FakeMediaHelper::Answer(const std::string& id, HelperResponse r) {
    ResponseEnvelope env;
    env.header = Header{id};
    env.result = std::move(r);
    ServerMessage m;
    m.payload = std::move(env);
    return m;
}
ServerMessage FakeMediaHelper::Failure(const std::string& id, RequestError e) {
    ResponseEnvelope env;
    env.header = Header{id};
    env.result = std::move(e);
    ServerMessage m;
    m.payload = std::move(env);
    return m;
}

std::optional<ServerMessage> FakeMediaHelper::DefaultAnswer(const HelperRequestEnvelope& env) {
    const std::string id = env.header ? env.header->id : "";
    HelperResponse r;
    // Each answer's index is one above its request's. An envelope without a request takes 99, so
    // it reaches the default and gets no reply.
    switch (env.request ? env.request->index() : 99) {
    case 0: {
        std::lock_guard lock(mu_);
        r.response.emplace<1>().media_references = startRefs_;
        break;
    }
    case 1: r.response.emplace<2>(); break;
    case 2: r.response.emplace<3>(); break;
    case 3: r.response.emplace<4>(); break;
    case 4: r.response.emplace<5>(); break;
    case 5: r.response.emplace<6>(); break;
    case 6: r.response.emplace<7>(); break;
    case 7: r.response.emplace<8>(Pong{std::get<7>(*env.request).id}); break;
    default: return std::nullopt;
    }
    return Answer(id, std::move(r));
}

std::optional<HelperRequestEnvelope> FakeMediaHelper::WaitForRequest(std::size_t index,
                                                                     std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return requests_.size() > index; })) return std::nullopt;
    // Returns a copy, since `requests_` may grow once the lock is released.
    return requests_[index];
}

// Also true at once when nothing has connected yet.
bool FakeMediaHelper::WaitForDisconnect(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return conn_ < 0; });
}

std::size_t FakeMediaHelper::Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

bool FakeMediaHelper::WaitForConnections(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return connections_ >= n; });
}

void FakeMediaHelper::Run() {
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stop_) return;
        }
        pollfd pfd{listen_, POLLIN, 0};
        // The 10 ms limit lets an idle loop notice `stop_`.
        if (::poll(&pfd, 1, 10) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        {
            std::lock_guard lock(mu_);
            // Reset and close share one lock, so `SendRaw` never writes to a closed or reused
            // descriptor.
            conn_ = -1;
            ::close(fd);
        }
        cv_.notify_all();
    }
}

void FakeMediaHelper::Serve(int fd) {
    {
        std::lock_guard lock(mu_);
        if (stop_) return;
        conn_ = fd;
    }
    char request[8];
    if (!ReadAll(fd, request, 8)) return;
    Handshake mode;
    Version v;
    {
        std::lock_guard lock(mu_);
        mode = handshake_;
        v = version_;
    }
    const char* tag = mode == Handshake::Nack ? "mmvna"
                      : mode == Handshake::Ver ? "mmver"
                      : mode == Handshake::Garbage ? "MMVAC"
                                                   : "mmvac";
    std::string answer(tag, 5);
    answer += static_cast<char>(v.major);
    answer += static_cast<char>(v.minor);
    answer += static_cast<char>(v.patch);
    if (mode == Handshake::CloseEarly) {
        // Sends the tag without the three version bytes, leaving the peer a short answer.
        WriteAll(fd, answer.data(), 5);
        return;
    }
    if (mode == Handshake::Silence) {
        // Accepts and never answers: wait until the peer gives up or the helper stops.
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {}
        return;
    }
    if (!WriteAll(fd, answer.data(), 8)) return;
    if (mode != Handshake::Ack) return;
    {
        std::lock_guard lock(mu_);
        // Counts completed Ack handshakes only, while `conn_` is set from the accept on.
        ++connections_;
    }
    cv_.notify_all();
    for (;;) {
        char header[8];
        if (!ReadAll(fd, header, 8)) return;
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(header[i]);
        // Over 16 MiB ends the connection before anything is allocated.
        if (n > (16u << 20)) return;
        std::string payload(n, '\0');
        if (n > 0 && !ReadAll(fd, payload.data(), n)) return;
        HelperRequestEnvelope env;
        try {
            env = DecodeClientMessage(payload).request_envelope.value_or(HelperRequestEnvelope{});
        } catch (const wire::DecodeFailure&) {
            // The payload was read in full, so the next read starts at a packet header.
            continue;
        }
        Responder responder;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(env);
            responder = responder_;
        }
        cv_.notify_all();
        // Runs without the lock: `DefaultAnswer` takes it itself, and a responder may call `Send`.
        // The request is already recorded, so `WaitForRequest` can return before the reply is
        // sent.
        std::optional<ServerMessage> reply = responder ? responder(env) : DefaultAnswer(env);
        if (reply) {
            const std::string bytes = Packet(EncodeServerMessage(*reply));
            std::lock_guard lock(mu_);
            if (!WriteAll(fd, bytes.data(), bytes.size())) return;
        }
    }
}

}  // namespace media::testing
