#pragma once

// A join by invitation as the helper runs it: one at a time, between the host's questions and
// the LinkJoinSession on a LinkJoinChannel connection. The inviting side (its host asked
// `add_connection`) asks its host the group's join password (`group_join_password`; empty: the
// group has none), dials the machine and reports the outcome as `add_connection_result`. The
// invited side asks its host to confirm (`group_join_confirmation` with the group's name) and,
// when the group has a join password, to supply the typed one (`group_join_password`). A joined
// definition goes to the link manager to adopt. Host answers carry no reference, which is why a
// join is one at a time; a second one meanwhile is refused. A join that takes longer than the
// time-out (host questions included) ends as `timeout`. Passwords are wiped after use and never
// logged. Anyone on the network can start an invitation, and each one puts a question before
// the operator: an address whose invitations ended without a join too often lately is turned
// away before its host is asked anything.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelnet/link/LinkFailureLimiter.h"
#include "tools/zelnet/link/LinkJoinChannel.h"
#include "tools/zelnet/link/LinkJoinSession.h"
#include "zelApi.pb.h"

namespace zelnet::link {

class LinkJoin {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // What the manager is now, for an invitation that comes in.
    struct Self {
        bool enabled = false;
        std::string name;
        kx::data::ZelLink_GroupDefinition group;  // empty without one
    };

    struct Hooks {
        std::function<void(const kx::data::ZelApiIn& envelope)> tellEngine;  // to peer 0
        std::function<Self()> self;
        // A definition to adopt: the inviter's group with the new member, or the group joined.
        std::function<void(kx::data::ZelLink_GroupDefinition definition)> joined;
    };

    struct Options {
        Clock clock;
        std::chrono::milliseconds timeout{10'000};
        // Invitations from one address that may end without a join per window.
        size_t maxRefusals = 3;
        std::chrono::steady_clock::duration refusalWindow = std::chrono::minutes(1);
    };

    // The shortest join password used: a join can be watched by whoever takes part in it, and
    // a shorter one could be guessed offline. Empty (no password) stays allowed: the invitee's
    // confirmation is the guard then.
    static constexpr size_t kMinJoinCode = 16;

    LinkJoin(Options options, Hooks hooks);
    ~LinkJoin();  // Stop
    LinkJoin(const LinkJoin&) = delete;
    LinkJoin& operator=(const LinkJoin&) = delete;

    // Invites `ip`:`port` into `offered` (our group with it added, newer); `current` is our
    // group as it stands (see LinkJoinSession::Inviter). False while another join is under way.
    bool Invite(const std::string& ip, uint16_t port, kx::data::ZelLink_GroupDefinition offered,
                const kx::data::ZelLink_GroupDefinition& current = {});
    // The host's answers.
    void OnConfirmation(bool accept);
    void OnPassword(std::string password);
    // Ends the join under way without a result (the host's cancel_action, links turned off).
    void Cancel();
    // Ends a join past its time-out; the main loop calls it.
    void Tick();
    // An accepted socket of the API port that is no link (see LinkJoinChannel::Sniff).
    void Sniff(int fd, std::function<void(int fd)> notJoin);
    bool Pending() const;
    // No callback or hook runs afterwards. Never from inside a hook.
    void Stop();

private:
    enum class Step { kNone, kAskPassword, kAskConfirmation, kAskTypedPassword, kRunning };
    using Effects = std::vector<std::function<void()>>;

    void OnAccepted(uint64_t connection, const std::string& address);
    void OnConnected(uint64_t connection);
    void OnFrame(uint64_t connection, const std::string& frame);
    void OnDown(uint64_t connection);
    void SendLocked(const std::vector<std::string>& frames);
    // Ends the join; `lost`: the connection ended before the session did.
    void FinishLocked(Effects& effects, bool lost, bool timedOut);
    void Ask(Effects& effects, bool password, const std::string& name);
    void Reset();

    Options options_;
    Hooks hooks_;
    mutable std::mutex mutex_;
    Step step_ = Step::kNone;
    bool inviter_ = false;
    bool hostAsked_ = false;  // an invitation that came in has reached our host
    std::string ip_;
    uint16_t port_ = 0;
    kx::data::ZelLink_GroupDefinition offered_;
    kx::data::ZelLink_GroupDefinition current_;  // only our group's timestamp
    std::optional<LinkJoinSession> session_;
    uint64_t connection_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    std::string peerAddress_;  // an invitation's sender, while one is under way
    LinkFailureLimiter refusals_;
    // Last: its thread runs callbacks on the members above until it stops.
    std::unique_ptr<LinkJoinChannel> channel_;
};

}  // namespace zelnet::link
