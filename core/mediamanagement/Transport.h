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
std::variant<Version, HandshakeFailure> PerformHandshake(int fd, const Version& requested,
                                                         std::chrono::milliseconds limit);

// Packets: u64 little-endian length, then the payload. Reads over kMaxPacket fail.
std::variant<std::string, IoError> ReadPacket(int fd);
std::optional<IoError> WritePacket(int fd, const std::string& payload);

struct ClientEvent {
    enum class Kind { Connected, Disconnected, Data } kind;
    Version version;
    Notification data;
};

// What a helper call ends with: the helper's response, an error record, or a dead client.
struct ClientReply {
    std::variant<HelperResponse, RequestError, ServiceError> value;
};

struct ClientTimings {
    std::chrono::milliseconds reconnectInterval{1000};
    std::chrono::milliseconds handshakeLimit{5000};
};

// Owns the connection after creation. Replies are handed to `post` (the service's runtime),
// never called on the reading thread and never under a lock.
class MediaClient {
public:
    using Post = std::function<void(std::function<void()>)>;
    using ReplyFn = std::function<void(ClientReply)>;

    MediaClient(std::string base, int fd, Version accepted, ClientTimings timings, Post post);
    ~MediaClient();  // Stop()
    MediaClient(const MediaClient&) = delete;
    MediaClient& operator=(const MediaClient&) = delete;

    // Exactly one reply per call: the helper's answer, 303 when the request could not be
    // written, 304 when the connection broke before the answer, DeadActor after Stop().
    void Call(HelperRequest request, ReplyFn reply);

    std::shared_ptr<Broadcast<ClientEvent>> Events() const { return events_; }

    // Ends the reading thread and answers every pending call with DeadActor. Idempotent.
    void Stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Broadcast<ClientEvent>> events_;
};

}  // namespace media
