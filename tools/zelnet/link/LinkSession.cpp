/*
 * Runs one end of an authenticated, encrypted link as a state machine that does no I/O: frames to
 * send are appended to a caller's vector, and decrypted messages to another. The dialer's hello is
 * answered by the acceptor's, both ends derive proofs and keys from the two hellos, then the
 * dialer proves the secret first and the acceptor second. After that, Seal makes the outgoing
 * frames and OnFrame opens the incoming ones, each direction under its own key and counter. Both
 * ends must hash the same hello bytes, and sealed frames must arrive complete and in the order
 * they were sealed.
 */
#include "tools/zelnet/link/LinkSession.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "tools/zelnet/link/LinkCrypto.h"

namespace zelnet::link {

namespace {

enum FrameType : uint8_t { kSessionHello = 1, kSessionProof = 2, kSessionSealed = 3 };

constexpr size_t kProofBytes = 32;
constexpr size_t kCounterBytes = 8;
// Hashed in front of the hellos, so ends with different labels get different proofs and never
// establish a link.
constexpr char kLabel[] = "zelnet link v2";

void PutU16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

// Lowest byte first: 0x0102 is written as 02 01 and then six zero bytes. GetU64 reads this order
// back.
void PutU64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Reads in[0] to in[7] unchecked, so the caller makes sure of eight bytes. The cast keeps a byte
// above 0x7f from being sign-extended into the higher bits.
uint64_t GetU64(std::string_view in) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(in[i]);
    }
    return value;
}

bool IsSessionIpLiteral(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// The counter nonce: four zero bytes and the counter. Each direction has a key of its own, so a
// counter never meets the same key twice.
std::string CounterNonce(uint64_t counter) {
    // Four bytes plus the eight of the counter make the 12-byte nonce usual for AES-GCM.
    std::string nonce(4, '\0');
    PutU64(nonce, counter);
    return nonce;
}

}  // namespace

LinkSession::LinkSession(Role role, LinkIdentity self, std::string secret,
                         std::array<uint8_t, kNonceBytes> nonce)
    : role_(role), self_(std::move(self)), secret_(std::move(secret)), nonce_(nonce) {
    if (secret_.empty()) {
        throw std::invalid_argument("a link needs the group's secret");
    }
    // The hello carries the name's length in one byte, so this limit must not exceed 255.
    if (self_.name.size() > kMaxNameBytes) {
        self_.name.resize(kMaxNameBytes);
    }
    // Fresh for this link alone and gone once the keys are made: a recording of the link stays
    // sealed even for someone who learns the group's secret later.
    if (!X25519KeyPair(ephemeralPrivate_, ephemeralPublic_)) {
        throw std::runtime_error("no ephemeral key for a link");
    }
}

// A link that ends before it is established still holds the secret and its own proof, so they are
// wiped here as well as on success.
LinkSession::~LinkSession() {
    Wipe(secret_);
    Wipe(sendKey_);
    Wipe(receiveKey_);
    Wipe(ownProof_);
    Wipe(ephemeralPrivate_);
}

const char* LinkSession::FailureText(Failure failure) {
    switch (failure) {
        case Failure::kNone:
            return "none";
        case Failure::kMalformed:
            return "malformed frame";
        case Failure::kOtherGroup:
            return "peer belongs to another group";
        case Failure::kBadProof:
            return "peer failed to prove the group secret";
        case Failure::kBadFrame:
            return "sealed frame altered, replayed or out of order";
        case Failure::kUnexpected:
            return "unexpected frame";
    }
    return "unknown";
}

// The field order and widths must match ReadHello. The hello travels in the clear, but both ends
// hash it into the transcript, so a byte changed on the way makes the proofs fail.
std::string LinkSession::EncodeHello() const {
    std::string out;
    out.push_back(static_cast<char>(kSessionHello));
    out.push_back(static_cast<char>(kVersion));
    out.push_back(static_cast<char>(role_));
    out.append(reinterpret_cast<const char*>(nonce_.data()), nonce_.size());
    out.append(reinterpret_cast<const char*>(self_.group.data()), self_.group.size());
    PutU16(out, self_.port);
    out.push_back(static_cast<char>(self_.ip.size()));
    out += self_.ip;
    out.push_back(static_cast<char>(self_.name.size()));
    out += self_.name;
    out += ephemeralPublic_;
    return out;
}

// Fills peer_ while parsing, so its address and name are mere claims until the peer's proof has
// been checked.
bool LinkSession::ReadHello(std::string_view frame) {
    constexpr size_t kFixed = 3 + kNonceBytes + 16 + 2;
    // The extra byte is the address length, so every read up to and including that one stays
    // inside the frame.
    if (frame.size() < kFixed + 1 || static_cast<uint8_t>(frame[1]) != kVersion) {
        return Fail(Failure::kMalformed);
    }
    const Role expected = role_ == Role::kDialer ? Role::kAcceptor : Role::kDialer;
    if (static_cast<uint8_t>(frame[2]) != static_cast<uint8_t>(expected)) {
        return Fail(Failure::kMalformed);  // our own hello reflected back, or a confused peer
    }
    size_t at = 3;
    peerNonce_.assign(frame.substr(at, kNonceBytes));
    at += kNonceBytes;
    std::memcpy(peer_.group.data(), frame.data() + at, peer_.group.size());
    at += peer_.group.size();
    peer_.port = static_cast<uint16_t>(static_cast<uint8_t>(frame[at]) |
                                       (static_cast<uint8_t>(frame[at + 1]) << 8));
    at += 2;
    const size_t ipLength = static_cast<uint8_t>(frame[at++]);
    // The added one is the name's length byte, read next.
    if (frame.size() < at + ipLength + 1) {
        return Fail(Failure::kMalformed);
    }
    peer_.ip.assign(frame.substr(at, ipLength));
    at += ipLength;
    const size_t nameLength = static_cast<uint8_t>(frame[at++]);
    // Exact match, so a hello with trailing bytes is refused as well as a short one.
    if (frame.size() != at + nameLength + kX25519Bytes) {
        return Fail(Failure::kMalformed);
    }
    peer_.name.assign(frame.substr(at, nameLength));
    peerEphemeral_.assign(frame.substr(at + nameLength, kX25519Bytes));
    if (!IsSessionIpLiteral(peer_.ip) || peer_.port == 0) {
        return Fail(Failure::kMalformed);
    }
    // Catches our own hello coming back even when its role byte was changed to pass the check
    // above.
    if (EqualConstantTime(peerNonce_, std::string_view(reinterpret_cast<const char*>(nonce_.data()),
                                                       nonce_.size()))) {
        return Fail(Failure::kMalformed);
    }
    if (peer_.group != self_.group) {
        return Fail(Failure::kOtherGroup);
    }
    peerHello_.assign(frame);
    return true;
}

// Needs both hellos stored. The dialer's goes first at either end, whichever is ours, so both
// compute the same transcript.
bool LinkSession::DeriveKeys() {
    const std::string& dialerHello = role_ == Role::kDialer ? ownHello_ : peerHello_;
    const std::string& acceptorHello = role_ == Role::kDialer ? peerHello_ : ownHello_;
    transcript_ = Sha256(std::string(kLabel) + dialerHello + acceptorHello);
    // The proofs rest on the secret alone, so only a member can make them; the sealing keys also
    // on the ephemeral exchange, so only this link's two ends ever hold them.
    auto shared = X25519Shared(ephemeralPrivate_, peerEphemeral_);
    // Wiped before the result is looked at, so a failed exchange leaves no key behind; the
    // derivation can run only once per session.
    Wipe(ephemeralPrivate_);
    if (!shared) {
        return false;
    }
    std::string keyed = secret_ + *shared;
    Wipe(*shared);
    std::string dialerProofKey = HkdfSha256(secret_, transcript_, "dialer proof", kKeyLength);
    std::string acceptorProofKey = HkdfSha256(secret_, transcript_, "acceptor proof", kKeyLength);
    std::string dialerKey = HkdfSha256(keyed, transcript_, "dialer to acceptor", kKeyLength);
    std::string acceptorKey = HkdfSha256(keyed, transcript_, "acceptor to dialer", kKeyLength);
    Wipe(keyed);
    const bool dialer = role_ == Role::kDialer;
    // Each role proves with a key of its own, so a peer cannot pass by echoing our proof back.
    ownProof_ = HmacSha256(dialer ? dialerProofKey : acceptorProofKey, transcript_);
    peerProof_ = HmacSha256(dialer ? acceptorProofKey : dialerProofKey, transcript_);
    sendKey_ = dialer ? dialerKey : acceptorKey;
    receiveKey_ = dialer ? acceptorKey : dialerKey;
    Wipe(dialerProofKey);
    Wipe(acceptorProofKey);
    Wipe(dialerKey);
    Wipe(acceptorKey);
    return true;
}

// The acceptor sends nothing here; its hello waits until the dialer's has been read. Repeated
// calls do nothing.
void LinkSession::Start(std::vector<std::string>& out) {
    if (state_ != State::kIdle) {
        return;
    }
    state_ = State::kAwaitHello;
    if (role_ == Role::kDialer) {
        ownHello_ = EncodeHello();
        out.push_back(ownHello_);
    }
}

// Final: OnFrame then refuses every frame and Seal throws. Returns false so that callers can fail
// and return in one statement.
bool LinkSession::Fail(Failure failure) {
    state_ = State::kFailed;
    failure_ = failure;
    Wipe(sendKey_);
    Wipe(receiveKey_);
    return false;
}

// False means the link is over. Frames added to out belong to the handshake and must be sent in
// order.
bool LinkSession::OnFrame(std::string_view frame, std::vector<std::string>& out,
                          std::vector<LinkMessage>& received) {
    if (state_ == State::kFailed) {
        return false;
    }
    if (state_ == State::kIdle) {
        Start(out);
    }
    if (frame.empty()) {
        return Fail(Failure::kMalformed);
    }
    const auto type = static_cast<uint8_t>(frame[0]);
    switch (state_) {
        case State::kAwaitHello: {
            if (type != kSessionHello) {
                return Fail(Failure::kUnexpected);
            }
            if (!ReadHello(frame)) {
                return false;
            }
            if (role_ == Role::kAcceptor) {
                // Stored before DeriveKeys, which hashes it, but sent only once the keys exist.
                ownHello_ = EncodeHello();
                if (!DeriveKeys()) {
                    return Fail(Failure::kMalformed);  // a peer key that gives no shared secret
                }
                out.push_back(ownHello_);
            } else {
                if (!DeriveKeys()) {
                    return Fail(Failure::kMalformed);
                }
                std::string proof(1, static_cast<char>(kSessionProof));
                out.push_back(proof + ownProof_);
            }
            state_ = State::kAwaitProof;
            return true;
        }
        case State::kAwaitProof: {
            if (type != kSessionProof) {
                return Fail(Failure::kUnexpected);
            }
            if (!EqualConstantTime(frame.substr(1), peerProof_)) {
                return Fail(Failure::kBadProof);
            }
            // The acceptor shows its proof only after the dialer's was accepted, so a stranger who
            // dials in gets none.
            if (role_ == Role::kAcceptor) {
                std::string proof(1, static_cast<char>(kSessionProof));
                out.push_back(proof + ownProof_);
            }
            Wipe(ownProof_);
            Wipe(peerProof_);
            Wipe(secret_);
            state_ = State::kEstablished;
            return true;
        }
        case State::kEstablished: {
            // The last added byte is the message kind, the least a sealed frame holds; an empty
            // body is allowed.
            if (type != kSessionSealed || frame.size() < 1 + kCounterBytes + kTagLength + 1) {
                return Fail(Failure::kBadFrame);
            }
            const uint64_t counter = GetU64(frame.substr(1, kCounterBytes));
            // With 5 expected, a replayed 4 and a 6 that skips ahead both end the link. Refusing
            // the maximum keeps the counter from wrapping to 0 and repeating nonces.
            if (counter != receiveCounter_ || receiveCounter_ == UINT64_MAX) {
                return Fail(Failure::kBadFrame);
            }
            // The type and counter bytes are not encrypted but are authenticated as additional
            // data, so altering them makes opening fail.
            auto plain =
                OpenAesGcm(receiveKey_, CounterNonce(counter), frame.substr(0, 1 + kCounterBytes),
                           frame.substr(1 + kCounterBytes));
            if (!plain || plain->empty()) {
                return Fail(Failure::kBadFrame);
            }
            ++receiveCounter_;
            LinkMessage message;
            message.kind = static_cast<MessageKind>(static_cast<uint8_t>((*plain)[0]));
            message.body = plain->substr(1);
            received.push_back(std::move(message));
            return true;
        }
        // Idle was left by the Start above and failed returned early, so neither gets here; they
        // are listed to complete the switch.
        case State::kIdle:
        case State::kFailed:
            break;
    }
    return Fail(Failure::kUnexpected);
}

// Each call uses up a counter value that the peer will expect, so a sealed frame that is dropped
// or sent out of turn ends the link.
std::string LinkSession::Seal(const LinkMessage& message) {
    if (state_ != State::kEstablished || sendCounter_ == UINT64_MAX) {
        throw std::logic_error("a link seals only while established");
    }
    std::string frame(1, static_cast<char>(kSessionSealed));
    PutU64(frame, sendCounter_);
    std::string plain(1, static_cast<char>(message.kind));
    plain += message.body;
    // At this point frame holds just the type and counter, the same nine bytes the receiver
    // authenticates.
    frame += SealAesGcm(sendKey_, CounterNonce(sendCounter_), frame, plain);
    ++sendCounter_;
    return frame;
}

}  // namespace zelnet::link
