/*
 * Runs both sides of the join handshake as a state machine without any sockets: frames come in
 * through OnFrame, and replies are appended to `out` for the caller to send. Start makes the
 * inviter's hello; status, offer, proof, definition and answer then alternate between the sides,
 * and the invitee waits after the offer until Confirm brings its host's decision. Both sides
 * gather the first three frames in one transcript. The keys come from it, the X25519 secret and
 * the join password, so the proof matches only when all of these agree. The group's secret is sent
 * only after that, sealed.
 */
#include "tools/zelnet/link/LinkJoinSession.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/Random.h"
#include "tools/zelnet/link/LinkCrypto.h"
#include "tools/zelnet/link/LinkGroupSpread.h"

namespace zelnet::link {

namespace {

// The first byte of each frame. The values go over the wire and into the transcript, so both sides
// must use the same ones.
enum JoinFrameType : uint8_t {
    kHello = 1,       // inviter: version, nonce, X25519 public key
    kStatus = 2,      // invitee: nonce, public key, TowerStatusResponse (secret cleared)
    kOffer = 3,       // inviter: password flag, TowerAddMemberRequest (secret cleared)
    kProof = 4,       // invitee: HMAC over the transcript
    kDefinition = 5,  // inviter: the definition, sealed
    kAnswer = 6,      // TowerAddMemberResponse: the invitee's decline or accept
    kRefused = 7,     // inviter: the proof did not match
};

constexpr size_t kPublicBytes = 32;
constexpr size_t kNonceBytes = 32;
// Starts the transcript on both sides; a different label gives different keys, and the proof
// fails.
constexpr char kJoinLabel[] = "zelnet join v1";

EVP_PKEY* AsKey(void* key) {
    return static_cast<EVP_PKEY*>(key);
}

}  // namespace

// A new key pair and nonce for each session, so two joins with the same password still have
// different transcripts and keys. Throws when no key can be made.
LinkJoinSession::LinkJoinSession(Role role) : role_(role) {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (key_ == nullptr) {
        throw std::runtime_error("X25519 key generation failed");
    }
    zel::FillRandomBytes(nonce_.data(), nonce_.size());
}

// Takes over the key and clears the source's pointer, or both destructors would free it. A field
// added to the class has to be added here too, or it is lost when a session is moved.
LinkJoinSession::LinkJoinSession(LinkJoinSession&& other) noexcept
    : role_(other.role_),
      state_(other.state_),
      outcome_(other.outcome_),
      key_(other.key_),
      nonce_(other.nonce_),
      shared_(std::move(other.shared_)),
      transcript_(std::move(other.transcript_)),
      proofKey_(std::move(other.proofKey_)),
      sealKey_(std::move(other.sealKey_)),
      password_(std::move(other.password_)),
      passwordRequired_(other.passwordRequired_),
      name_(std::move(other.name_)),
      groupName_(std::move(other.groupName_)),
      peerName_(std::move(other.peerName_)),
      peerGroupName_(std::move(other.peerGroupName_)),
      definition_(std::move(other.definition_)),
      own_(std::move(other.own_)),
      current_(std::move(other.current_)) {
    other.key_ = nullptr;
}

// A moved-from session has a null key, which EVP_PKEY_free accepts.
LinkJoinSession::~LinkJoinSession() {
    EVP_PKEY_free(AsKey(key_));
    Wipe(shared_);
    Wipe(proofKey_);
    Wipe(sealKey_);
    Wipe(password_);
    if (definition_.secret().size() > 0) {
        Wipe(*definition_.mutable_secret());
    }
}

// `offered` keeps its secret inside the session, to be sealed once the proof has matched. Of
// `current` only the timestamp is kept, for the comparison with the invitee's copy when its status
// arrives.
LinkJoinSession LinkJoinSession::Inviter(kx::data::ZelLink_GroupDefinition offered,
                                         std::string joinPassword,
                                         const kx::data::ZelLink_GroupDefinition& current) {
    LinkJoinSession session(Role::kInviter);
    *session.current_.mutable_timestamp() = current.timestamp();
    session.definition_ = std::move(offered);
    session.password_ = std::move(joinPassword);
    // Read from the member, as `joinPassword` has been moved from.
    session.passwordRequired_ = !session.password_.empty();
    session.groupName_ = session.definition_.name();
    return session;
}

LinkJoinSession LinkJoinSession::Invitee(kx::data::ZelLink_GroupDefinition own, std::string name) {
    LinkJoinSession session(Role::kInvitee);
    session.own_ = std::move(own);
    session.own_.clear_secret();  // told to an unproven peer: never the secret
    session.name_ = std::move(name);
    return session;
}

const char* LinkJoinSession::OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::kPending:
            return "pending";
        case Outcome::kJoined:
            return "joined";
        case Outcome::kAlreadyInGroup:
            return "already in the group";
        case Outcome::kInOtherGroup:
            return "in another group";
        case Outcome::kDeclined:
            return "declined";
        case Outcome::kWrongPassword:
            return "join password did not match";
        case Outcome::kMalformed:
            return "malformed or unexpected frame";
    }
    return "unknown";
}

// True for kJoined alone, so OnFrame can return a failure straight through as its false; the
// joined paths ignore the result and return false themselves. The secret in definition_ stays
// until the destructor, because after a join the definition is the result.
bool LinkJoinSession::End(Outcome outcome) {
    state_ = State::kEnded;
    outcome_ = outcome;
    Wipe(shared_);
    Wipe(proofKey_);
    Wipe(sealKey_);
    Wipe(password_);
    return outcome == Outcome::kJoined;
}

std::string LinkJoinSession::PublicKey() const {
    std::string out(kPublicBytes, '\0');
    size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(AsKey(key_), reinterpret_cast<unsigned char*>(out.data()),
                                    &length) != 1 ||
        length != kPublicBytes) {
        throw std::runtime_error("X25519 public key unavailable");
    }
    return out;
}

// `own` is a copy of the private key and is wiped on every way out. A failure is returned and not
// thrown, so a bad key from the peer ends the join as malformed.
bool LinkJoinSession::Agree(std::string_view peerPublic) {
    std::string own(kPublicBytes, '\0');
    size_t length = own.size();
    if (EVP_PKEY_get_raw_private_key(AsKey(key_), reinterpret_cast<unsigned char*>(own.data()),
                                     &length) != 1 ||
        length != kPublicBytes) {
        Wipe(own);
        return false;
    }
    // A low-order peer key (no shared secret) is refused there.
    auto shared = X25519Shared(own, peerPublic);
    Wipe(own);
    if (!shared) {
        return false;
    }
    shared_ = std::move(*shared);
    return true;
}

// Needs shared_ and the transcript complete with hello, status and offer. A 16-byte password gives
// 32 + 16 = 48 bytes of material, no password the 32 of the shared secret alone. The two labels
// keep the proof key and the seal key apart.
void LinkJoinSession::DeriveKeys(const std::string& password) {
    const std::string digest = Sha256(transcript_);
    std::string material = shared_ + password;
    proofKey_ = HkdfSha256(material, digest, "join proof", kKeyLength);
    sealKey_ = HkdfSha256(material, digest, "join definition", kKeyLength);
    Wipe(material);
}

void LinkJoinSession::Start(std::vector<std::string>& out) {
    if (role_ != Role::kInviter || state_ != State::kIdle) {
        return;
    }
    // Type, version, nonce and public key: 1 + 1 + 32 + 32 = 66 bytes, the exact size the invitee
    // insists on.
    std::string hello(1, static_cast<char>(kHello));
    hello.push_back(static_cast<char>(kVersion));
    hello.append(reinterpret_cast<const char*>(nonce_.data()), nonce_.size());
    hello += PublicKey();
    transcript_ = std::string(kJoinLabel) + hello;
    out.push_back(std::move(hello));
    state_ = State::kAwaitStatus;
}

// True while the join goes on. On false `out` may still hold a last frame (the refusal, or the
// invitee's accept), which has to be sent before the connection is closed.
bool LinkJoinSession::OnFrame(std::string_view frame, std::vector<std::string>& out) {
    if (state_ == State::kEnded) {
        return false;
    }
    if (frame.empty() || frame.size() > kMaxFrameBytes) {
        return End(Outcome::kMalformed);
    }
    const auto type = static_cast<uint8_t>(frame[0]);
    // The invitee has no Start; its first frame moves it on.
    if (role_ == Role::kInvitee && state_ == State::kIdle) {
        state_ = State::kAwaitHello;
    }
    switch (state_) {
        case State::kAwaitHello: {  // invitee
            if (type != kHello || frame.size() != 2 + kNonceBytes + kPublicBytes ||
                static_cast<uint8_t>(frame[1]) != kVersion ||
                !Agree(frame.substr(2 + kNonceBytes))) {
                return End(Outcome::kMalformed);
            }
            // The frame goes in as received, so both transcripts hold the same bytes without being
            // serialized again.
            transcript_ = std::string(kJoinLabel) + std::string(frame);
            kx::data::ZelLink_TowerMessage_TowerStatusResponse status;
            // An invitee without a group leaves the field out, and the inviter then reads an empty
            // identifier and no members.
            if (own_.ByteSizeLong() > 0) {
                *status.mutable_group_definition() = own_;
            }
            status.set_member_name(name_);
            std::string reply(1, static_cast<char>(kStatus));
            reply.append(reinterpret_cast<const char*>(nonce_.data()), nonce_.size());
            reply += PublicKey();
            reply += status.SerializeAsString();
            transcript_ += reply;
            out.push_back(std::move(reply));
            state_ = State::kAwaitOffer;
            return true;
        }
        case State::kAwaitStatus: {  // inviter
            kx::data::ZelLink_TowerMessage_TowerStatusResponse status;
            // The size test comes first because the calls after it cut at fixed offsets. At
            // exactly 65 bytes the status is empty, which parses as no name and no group.
            if (type != kStatus || frame.size() < 1 + kNonceBytes + kPublicBytes ||
                !Agree(frame.substr(1 + kNonceBytes, kPublicBytes)) ||
                !status.ParseFromArray(
                    frame.data() + 1 + kNonceBytes + kPublicBytes,
                    static_cast<int>(frame.size() - 1 - kNonceBytes - kPublicBytes))) {
                return End(Outcome::kMalformed);
            }
            transcript_ += std::string(frame);
            peerName_ = status.member_name();
            peerGroupName_ = status.group_definition().name();
            const auto& theirs = status.group_definition().group_identifier().string();
            // An empty identifier never counts as ours, even if the offered definition had none
            // either.
            const bool ours = !theirs.empty() && theirs == definition_.group_identifier().string();
            // A member whose copy is older than ours missed a change (it was away when a
            // removal gave the group a new secret): it cannot link, so it may be invited again,
            // under the same confirmation and join password as anyone.
            if (ours && !NewerDefinition(current_, status.group_definition())) {
                // Nothing is put into `out` here or for kInOtherGroup: the invitee gets no frame
                // that tells it why.
                return End(Outcome::kAlreadyInGroup);
            }
            // A group of one member does not stand in the way of joining ours; from two members on
            // the invitation ends.
            if (!ours && status.group_definition().members_size() > 1) {
                return End(Outcome::kInOtherGroup);
            }
            kx::data::ZelLink_TowerMessage_TowerAddMemberRequest request;
            *request.mutable_group_definition() = definition_;
            // The proof is still to come, so the copy that is sent loses its secret; definition_
            // keeps it for later.
            request.mutable_group_definition()->clear_secret();
            std::string offer(1, static_cast<char>(kOffer));
            offer.push_back(passwordRequired_ ? 1 : 0);
            offer += request.SerializeAsString();
            // The transcript ends with the offer. The password flag is part of it, so a flag
            // changed on the way makes the proof fail.
            transcript_ += offer;
            out.push_back(std::move(offer));
            state_ = State::kAwaitProof;
            return true;
        }
        case State::kAwaitOffer: {  // invitee
            kx::data::ZelLink_TowerMessage_TowerAddMemberRequest request;
            if (type != kOffer || frame.size() < 2 || static_cast<uint8_t>(frame[1]) > 1 ||
                !request.ParseFromArray(frame.data() + 2, static_cast<int>(frame.size() - 2)) ||
                !request.has_group_definition() ||
                request.group_definition().group_identifier().string().empty()) {
                return End(Outcome::kMalformed);
            }
            transcript_ += std::string(frame);
            passwordRequired_ = frame[1] == 1;
            groupName_ = request.group_definition().name();
            // Its identifier is compared later with the definition that arrives, so the group
            // joined is the one the host was asked about.
            definition_ = request.group_definition();  // secret arrives with the definition
            state_ = State::kAwaitHost;
            return true;
        }
        case State::kAwaitProof: {  // inviter
            // An answer in place of the proof means the host declined. An accept at this point is
            // malformed, since no definition has been sent yet.
            if (type == kAnswer) {
                kx::data::ZelLink_TowerMessage_TowerAddMemberResponse answer;
                answer.ParseFromArray(frame.data() + 1, static_cast<int>(frame.size() - 1));
                return End(answer.has_accept() ? Outcome::kMalformed : Outcome::kDeclined);
            }
            if (type != kProof) {
                return End(Outcome::kMalformed);
            }
            DeriveKeys(password_);
            const std::string expected = HmacSha256(proofKey_, Sha256(transcript_));
            // Compared in constant time, so that the time taken does not tell how many bytes of a
            // guess were right.
            if (!EqualConstantTime(frame.substr(1), expected)) {
                out.emplace_back(1, static_cast<char>(kRefused));
                return End(Outcome::kWrongPassword);
            }
            std::string sealed(1, static_cast<char>(kDefinition));
            std::string plain = definition_.SerializeAsString();
            // The seal key is new for each session and seals this one message, so the fixed nonce
            // is not used twice with it. The invitee must pass the same nonce and "definition"
            // text to open it.
            sealed += SealAesGcm(sealKey_, std::string(kNonceLength, '\0'), "definition", plain);
            Wipe(plain);
            out.push_back(std::move(sealed));
            state_ = State::kAwaitAnswer;
            return true;
        }
        case State::kAwaitDefinition: {  // invitee
            if (type == kRefused) {
                return End(Outcome::kWrongPassword);
            }
            if (type != kDefinition) {
                return End(Outcome::kMalformed);
            }
            auto plain = OpenAesGcm(sealKey_, std::string(kNonceLength, '\0'), "definition",
                                    frame.substr(1));
            kx::data::ZelLink_GroupDefinition joined;
            // `plain` is tested first: it is empty when the frame does not open with our key.
            const bool ok =
                plain && joined.ParseFromString(*plain) && !joined.secret().empty() &&
                joined.members_size() <= kMaxDefinitionMembers &&
                joined.group_identifier().string() == definition_.group_identifier().string();
            // Wiped whether or not the checks passed, as the serialized text contains the group's
            // secret.
            if (plain) {
                Wipe(*plain);
            }
            if (!ok) {
                return End(Outcome::kMalformed);
            }
            definition_ = std::move(joined);
            kx::data::ZelLink_TowerMessage_TowerAddMemberResponse answer;
            // Only marks the empty accept message as present; the inviter looks for exactly that
            // with has_accept().
            answer.mutable_accept();
            out.push_back(std::string(1, static_cast<char>(kAnswer)) + answer.SerializeAsString());
            End(Outcome::kJoined);
            return false;  // nothing more to say: the join is over
        }
        // Only an accept ends this well; a decline after the definition was sent counts as
        // malformed, unlike one before the proof.
        case State::kAwaitAnswer: {  // inviter
            kx::data::ZelLink_TowerMessage_TowerAddMemberResponse answer;
            if (type != kAnswer ||
                !answer.ParseFromArray(frame.data() + 1, static_cast<int>(frame.size() - 1)) ||
                !answer.has_accept()) {
                return End(Outcome::kMalformed);
            }
            End(Outcome::kJoined);
            return false;
        }
        // No frame is due while the invitee's host decides, nor before the inviter's Start, so one
        // that comes then ends the join.
        case State::kAwaitHost:
        case State::kIdle:
        case State::kEnded:
            break;
    }
    return End(Outcome::kMalformed);
}

// Does nothing outside kAwaitHost, so a second or late answer from the host changes nothing. The
// password is wiped on every path.
void LinkJoinSession::Confirm(bool accept, std::string password, std::vector<std::string>& out) {
    if (role_ != Role::kInvitee || state_ != State::kAwaitHost) {
        Wipe(password);
        return;
    }
    if (!accept) {
        kx::data::ZelLink_TowerMessage_TowerAddMemberResponse answer;
        answer.set_decline_reason(
            kx::data::ZelLink_TowerMessage_TowerAddMemberResponse::USER_DECLINED);
        out.push_back(std::string(1, static_cast<char>(kAnswer)) + answer.SerializeAsString());
        Wipe(password);
        End(Outcome::kDeclined);
        return;
    }
    // Without a join password anything typed is ignored and both sides derive from an empty one;
    // otherwise stray input would spoil the proof.
    DeriveKeys(passwordRequired_ ? password : std::string());
    Wipe(password);
    out.push_back(std::string(1, static_cast<char>(kProof)) +
                  HmacSha256(proofKey_, Sha256(transcript_)));
    // The proof was its only use. sealKey_ stays, to open the definition.
    Wipe(proofKey_);
    state_ = State::kAwaitDefinition;
}

}  // namespace zelnet::link
