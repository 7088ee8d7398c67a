#pragma once

// One side of a join by invitation, free of sockets. A helper already in a group (the inviter,
// whose host asked to add a machine) invites a machine that knows no secret yet (the invitee).
// The two agree a key by X25519 with fresh keys on both sides, so a passive listener learns
// nothing; the inviter asks the invitee's group status (already ours, in another group) and
// offers its group, secret cleared; the invitee's host confirms the join and, when the group has
// a join password, types it; the invitee proves key and password with an HMAC under
// HKDF(shared key and password, transcript), which the inviter compares in constant time before
// it sends anything secret; only then the group definition, secret included, travels sealed
// with AES-256-GCM under a key from the same derivation. The password itself never travels.
// An active man in the middle without the password learns the invitee's proof and could guess
// a weak password offline; without a join password it could take the secret: the confirmation
// on the invitee's side is the guard then.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zelApi.pb.h"

namespace zelnet::link {

class LinkJoinSession {
public:
    enum class Role : uint8_t { kInviter = 0, kInvitee = 1 };
    enum class Outcome {
        kPending,
        kJoined,          // both: the invitee holds the definition and accepted it
        kAlreadyInGroup,  // inviter: the invitee is a member of our group already
        kInOtherGroup,    // inviter: the invitee belongs to another group with other members
        kDeclined,        // the invitee's host refused
        kWrongPassword,   // the invitee's proof did not match (or the key was not ours)
        kMalformed,       // a frame out of turn, too large or not ours
    };

    static constexpr uint8_t kVersion = 1;
    static constexpr size_t kMaxFrameBytes = 96 * 1024;

    // The inviter: `offered` is the group as it will be with the invitee added (secret, newer
    // timestamp); `joinPassword` is the group's join password, empty for none. `current` is
    // our group as it stands (only its timestamp is kept): an invitee whose copy of our group
    // is older missed a change (a removal's new secret while it was away) and is offered the
    // group again rather than turned away as a member already.
    static LinkJoinSession Inviter(kx::data::ZelLink_GroupDefinition offered,
                                   std::string joinPassword,
                                   const kx::data::ZelLink_GroupDefinition& current = {});
    // The invitee: `own` is its current group (may be empty), `name` its machine name.
    static LinkJoinSession Invitee(kx::data::ZelLink_GroupDefinition own, std::string name);
    ~LinkJoinSession();
    LinkJoinSession(LinkJoinSession&& other) noexcept;
    LinkJoinSession& operator=(LinkJoinSession&&) = delete;
    LinkJoinSession(const LinkJoinSession&) = delete;
    LinkJoinSession& operator=(const LinkJoinSession&) = delete;

    // The inviter's first frame.
    void Start(std::vector<std::string>& out);
    // One frame of the peer; false when the join ended (Result() says how).
    bool OnFrame(std::string_view frame, std::vector<std::string>& out);
    // Invitee: the offer arrived and the host must now confirm (and type the password when
    // PasswordRequired()).
    bool AwaitingHost() const { return state_ == State::kAwaitHost; }
    bool PasswordRequired() const { return passwordRequired_; }
    // The offered group's name, for the host's questions; its secret is not known yet.
    const std::string& GroupName() const { return groupName_; }
    // Invitee: the host's answer. A refusal ends the join as kDeclined.
    void Confirm(bool accept, std::string password, std::vector<std::string>& out);

    Outcome Result() const { return outcome_; }
    bool Ended() const { return state_ == State::kEnded; }
    // The invitee's name and group as it reported them (inviter; for the host's failure kinds).
    const std::string& PeerName() const { return peerName_; }
    const std::string& PeerGroupName() const { return peerGroupName_; }
    // The group the invitee joined (both sides, once kJoined).
    const kx::data::ZelLink_GroupDefinition& Definition() const { return definition_; }

    static const char* OutcomeText(Outcome outcome);

private:
    enum class State {
        kIdle,
        kAwaitStatus,
        kAwaitHello,
        kAwaitOffer,
        kAwaitHost,
        kAwaitProof,
        kAwaitDefinition,
        kAwaitAnswer,
        kEnded
    };

    LinkJoinSession(Role role);
    bool End(Outcome outcome);
    std::string PublicKey() const;
    bool Agree(std::string_view peerPublic);
    void DeriveKeys(const std::string& password);

    Role role_;
    State state_ = State::kIdle;
    Outcome outcome_ = Outcome::kPending;
    void* key_ = nullptr;  // our X25519 key (EVP_PKEY), kept out of this header
    std::array<uint8_t, 32> nonce_{};
    std::string shared_;
    std::string transcript_;
    std::string proofKey_;
    std::string sealKey_;
    std::string password_;
    bool passwordRequired_ = false;
    std::string name_;
    std::string groupName_;
    std::string peerName_;
    std::string peerGroupName_;
    kx::data::ZelLink_GroupDefinition definition_;  // offered (inviter), joined (invitee)
    kx::data::ZelLink_GroupDefinition own_;
    kx::data::ZelLink_GroupDefinition current_;  // inviter: only our group's timestamp
};

}  // namespace zelnet::link
