#pragma once

// The local connection to the media-management helper: a Unix domain socket in the user's
// runtime folder, the version handshake, length-prefixed packets, and the client that gives
// every request an id, matches the answers and reconnects every second when the socket breaks.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Channels.h"
#include "MediaCore.h"
#include "MediaMessages.h"
#include "Runtime.h"
#include "common/TimerService.h"

namespace media {

inline constexpr Version kRequestedVersion{1, 0, 0};
inline constexpr std::uint64_t kMaxPacket = 1048576;

struct IoError {
    std::string text;
};

// The folder of the helper's socket: $XDG_RUNTIME_DIR, else a 0700 folder of our own in /tmp.
std::optional<std::string> SocketFolder(std::string* error);
// base + "_" + user + ".sock" inside SocketFolder(); fails for a base that is not a plain name.
std::variant<std::string, IoError> BuildPipeName(const std::string& base);
// Connects and checks that the peer runs as our own user. Returns the socket or the error.
std::variant<int, IoError> OpenPipeAttempt(const std::string& path);

struct HandshakeFailure {
    ServiceError error;
};
// The handshake and the packets on a connected socket: PipePackets.h.

// The client numbers everything the helper tells it (answers, notifications, connection
// changes) in the order it happened on the connection, so that the service can tell which of two
// changes to a reference the helper made last even when they reach it on different threads.
struct ClientEvent {
    enum class Kind { Connected, Disconnected, Data } kind;
    Version version;
    Notification data;
    std::uint64_t sequence = 0;
};

// What a helper call ends with: the helper's response, an error record, or a dead client.
// `sequence` numbers a helper's answer among the events (0 for an answer the client made).
struct ClientReply {
    std::variant<HelperResponse, RequestError, ServiceError> value;
    std::uint64_t sequence = 0;
};

struct ClientTimings {
    std::chrono::milliseconds reconnectInterval{1000};
    std::chrono::milliseconds handshakeLimit{5000};
    // A packet that cannot be written within this time fails its request with 303 and breaks
    // the connection (the peer would otherwise see half a packet).
    std::chrono::milliseconds writeLimit{10000};
    // Starts the client's thread; null: std::thread. Its failure (std::system_error) leaves the
    // constructor.
    ThreadSpawn spawn;
};

// Text of a handshake answer that did not come in time.
inline constexpr const char* kHandshakeTimeoutText = "no answer within the handshake time limit";
// Judges the helper's 8-byte handshake answer.
std::variant<Version, HandshakeFailure> JudgeHandshakeAnswer(const unsigned char answer[8],
                                                             const Version& requested);

// Owns the connection after creation: one thread runs the connection's event loop, on which the
// handshake, the packet reader, the writer and the reconnection run as coroutines. Replies are
// handed to `post` (the service's runtime), never called on the loop's thread nor under a lock.
// Every time limit is measured by `timers`.
class MediaClient {
public:
    using Post = std::function<void(std::function<void()>)>;
    using ReplyFn = std::function<void(ClientReply)>;
    using HandshakeFn = std::function<void(std::variant<Version, HandshakeFailure>)>;

    // Shakes hands on the connected socket `fd` (which it owns from now on) and reports the
    // outcome once through `onHandshake`, on the loop's thread. After a failed first handshake
    // the client does nothing more until Stop().
    MediaClient(std::string base, int fd, ClientTimings timings,
                std::shared_ptr<zel::TimerService> timers, Post post, HandshakeFn onHandshake);
    ~MediaClient();  // Stop()
    MediaClient(const MediaClient&) = delete;
    MediaClient& operator=(const MediaClient&) = delete;

    // Exactly one reply per call: the helper's answer; 303 when the request could not be
    // written; 304 when none came within `limit` (0: no limit); DeadActor after Stop(). A call
    // whose request was written waits through a broken connection and its reconnection, since
    // the helper may still answer it; with `endsWithConnection` it is answered with 304 when the
    // connection it was written on breaks, and its reply runs on the client's own thread (or the
    // caller's, after Stop()), never through the runtime, so it must not block. A reply whose
    // task the runtime dropped is destroyed unanswered.
    void Call(HelperRequest request, std::chrono::milliseconds limit, ReplyFn reply) {
        Call(std::move(request), limit, false, std::move(reply));
    }
    void Call(HelperRequest request, std::chrono::milliseconds limit, bool endsWithConnection,
              ReplyFn reply);

    std::shared_ptr<Broadcast<ClientEvent>> Events() const { return events_; }

    // Ends the connection's loop and answers every pending call with DeadActor. Idempotent.
    void Stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Broadcast<ClientEvent>> events_;
};

}  // namespace media
