#pragma once

// A stand-in for the media-management helper process: listens on the service's socket, speaks
// the version handshake and the packets, answers requests (by default: Start with the configured
// references, Pong for Ping, acknowledgements for the rest) and can misbehave on demand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mediamanagement/MediaMessages.h"

namespace media::testing {

class FakeMediaHelper {
public:
    enum class Handshake { Ack, Nack, Ver, Garbage, Silence, CloseEarly };

    // Listens on the socket the service forms from `base` (the caller sets XDG_RUNTIME_DIR).
    explicit FakeMediaHelper(const std::string& base);
    ~FakeMediaHelper();

    void SetHandshake(Handshake h, Version v = {1, 0, 0});
    void SetStartReferences(std::vector<MediaReference> refs);
    // Replaces the default answers; returning nullopt sends nothing.
    using Responder = std::function<std::optional<ServerMessage>(const HelperRequestEnvelope&)>;
    void SetResponder(Responder r);

    // Sends to the connected service.
    bool Send(const ServerMessage& m);
    bool SendRaw(const std::string& bytes);  // raw bytes after the handshake (packets or garbage)
    static std::string Packet(const std::string& payload);
    // Closes the current connection; the helper keeps listening for the next one.
    void DropConnection();

    // Requests received so far (in order), waiting up to `limit` for the n-th.
    std::optional<HelperRequestEnvelope> WaitForRequest(std::size_t index,
                                                        std::chrono::milliseconds limit);
    std::size_t Connections() const;
    // Waits until no service is connected.
    bool WaitForDisconnect(std::chrono::milliseconds limit);
    bool WaitForConnections(std::size_t n, std::chrono::milliseconds limit);
    std::string Path() const { return path_; }

    static ServerMessage Answer(const std::string& id, HelperResponse r);
    static ServerMessage Failure(const std::string& id, RequestError e);

private:
    void Run();
    void Serve(int fd);
    std::optional<ServerMessage> DefaultAnswer(const HelperRequestEnvelope& env);

    std::string path_;
    int listen_ = -1;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    int conn_ = -1;
    std::size_t connections_ = 0;
    Handshake handshake_ = Handshake::Ack;
    Version version_{1, 0, 0};
    std::vector<MediaReference> startRefs_;
    Responder responder_;
    std::vector<HelperRequestEnvelope> requests_;
    std::thread thread_;
};

}  // namespace media::testing
