#pragma once

// One side of a link between two helpers, free of sockets: it is handed the peer's frames one by
// one and answers with the frames to send. Both sides say hello (a fresh nonce, the group's
// identifier, their address and name); each derives the keys from the group's secret and both
// hellos, the dialer proves the secret first, and the acceptor proves it only once the dialer's
// proof matched, so a dialer without the secret learns nothing it could try secrets against.
// Until the peer's proof matched nothing it sends is handed on. Every later frame is sealed with
// AES-256-GCM under a key per direction and a counter nonce; a frame whose counter is not the
// next one (a replay, a reordering, a dropped frame) or whose tag does not match ends the link.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelnet::link {

// What a helper says about itself in its hello.
struct LinkIdentity {
    std::string ip;     // the address it is known by in the group
    uint16_t port = 0;  // its API port, the member's port in the group
    std::string name;
    std::array<uint8_t, 16> group{};  // the group's identifier; public
};

// What travels sealed once the link is up.
enum class MessageKind : uint8_t {
    kNetworkApi = 1,    // a kx.data.NetworkAPI, as its bytes
    kClockRequest = 2,  // u64 sender time (ns)
    kClockReply = 3,    // u64 request's sender time, u64 receipt time, u64 reply time (ns)
    kBye = 4,
};

struct LinkMessage {
    MessageKind kind = MessageKind::kNetworkApi;
    std::string body;
};

class LinkSession {
public:
    enum class Role : uint8_t { kDialer = 0, kAcceptor = 1 };
    enum class State { kIdle, kAwaitHello, kAwaitProof, kEstablished, kFailed };
    enum class Failure {
        kNone,
        kMalformed,   // not a frame of ours, or a hello with a bad address
        kOtherGroup,  // a hello for another group
        kBadProof,    // the peer does not know the secret
        kBadFrame,    // a sealed frame altered, replayed or out of order
        kUnexpected,  // a frame the state does not allow
    };

    // 2: the hello ends with an ephemeral X25519 public key (forward secrecy).
    static constexpr uint8_t kVersion = 2;
    static constexpr size_t kNonceBytes = 32;
    // No frame of the handshake is larger: the largest hello (names of 255 bytes) and the proof.
    static constexpr uint32_t kMaxHandshakeFrame = 1024;
    static constexpr size_t kMaxNameBytes = 255;

    // `secret` must not be empty (the caller refuses to link without one); `nonce` is fresh
    // random bytes for this session (tests fix it).
    LinkSession(Role role, LinkIdentity self, std::string secret,
                std::array<uint8_t, kNonceBytes> nonce);
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // The dialer's hello; the acceptor sends nothing before it heard one.
    void Start(std::vector<std::string>& out);
    // One frame from the peer. False when the link must end (Failure() says why; it never holds
    // the secret). What it unsealed is appended to `received`, what to send to `out`.
    bool OnFrame(std::string_view frame, std::vector<std::string>& out,
                 std::vector<LinkMessage>& received);
    // A sealed frame; only while established.
    std::string Seal(const LinkMessage& message);

    State GetState() const { return state_; }
    Failure GetFailure() const { return failure_; }
    bool Established() const { return state_ == State::kEstablished; }
    // The peer's hello; meaningful once it arrived.
    const LinkIdentity& Peer() const { return peer_; }

    static const char* FailureText(Failure failure);

private:
    std::string EncodeHello() const;
    bool ReadHello(std::string_view frame);
    // False when the peer's ephemeral key gives no shared secret.
    bool DeriveKeys();
    bool Fail(Failure failure);

    Role role_;
    LinkIdentity self_;
    LinkIdentity peer_;
    std::string secret_;
    std::array<uint8_t, kNonceBytes> nonce_;
    std::string peerNonce_;
    std::string ownHello_;
    std::string peerHello_;
    std::string ephemeralPrivate_;  // wiped once the keys are made
    std::string ephemeralPublic_;
    std::string peerEphemeral_;
    std::string transcript_;
    std::string ownProof_;
    std::string peerProof_;
    std::string sendKey_;
    std::string receiveKey_;
    uint64_t sendCounter_ = 0;
    uint64_t receiveCounter_ = 0;
    State state_ = State::kIdle;
    Failure failure_ = Failure::kNone;
};

}  // namespace zelnet::link
