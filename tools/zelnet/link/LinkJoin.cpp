/*
 * Runs one join at a time, as inviter or as invitee, and ties together the operator's answers, the
 * channel's connection and the session that speaks the protocol. An inviter goes from Invite
 * through the password question to a dialled connection, and speaks first once it is up. An
 * invitee starts with an accepted connection, exchanges frames until the session waits for its
 * host, asks for confirmation and perhaps a password, then goes on. State changes happen under
 * `mutex_`; calls to the hooks for questions and results are queued as effects and run after it is
 * released, so a hook may call back in. A join that ends by result, loss or timeout goes through
 * FinishLocked.
 */
#include "tools/zelnet/link/LinkJoin.h"

#include <cstdio>

#include "tools/zelnet/link/LinkCrypto.h"

namespace zelnet::link {

namespace {

void JoinLog(const std::string& line) {
    std::fprintf(stderr, "zelnet: %s\n", line.c_str());
}

using Failure = kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure;

// `fill` picks the failure. A protobuf `mutable_` accessor already marks its message as present,
// so `f.mutable_timeout()` alone reports a timeout.
kx::data::ZelApiIn FailureResult(const std::function<void(Failure&)>& fill) {
    kx::data::ZelApiIn envelope;
    fill(*envelope.mutable_handler_in()->mutable_add_connection_result()->mutable_failure());
    return envelope;
}

}  // namespace

namespace {

LinkJoin::Options WithClock(LinkJoin::Options options) {
    if (!options.clock) {
        options.clock = [] { return std::chrono::steady_clock::now(); };
    }
    return options;
}

}  // namespace

// `refusals_` reads its limits and clock from `options_`, so `options_` must be declared before it
// in the class; WithClock has filled in a missing clock by then.
LinkJoin::LinkJoin(Options options, Hooks hooks)
    : options_(WithClock(std::move(options))),
      hooks_(std::move(hooks)),
      refusals_(options_.maxRefusals, options_.refusalWindow, options_.clock) {
    LinkJoinChannel::Callbacks callbacks;
    callbacks.accepted = [this](uint64_t connection, const std::string& address) {
        OnAccepted(connection, address);
    };
    callbacks.connected = [this](uint64_t connection) { OnConnected(connection); };
    callbacks.frame = [this](uint64_t connection, const std::string& frame) {
        OnFrame(connection, frame);
    };
    callbacks.down = [this](uint64_t connection) { OnDown(connection); };
    channel_ = std::make_unique<LinkJoinChannel>(std::move(callbacks), options_.timeout);
}

LinkJoin::~LinkJoin() {
    Stop();
}

// The channel is stopped before the lock is taken: its callbacks lock `mutex_`, so waiting for its
// thread with the lock held could deadlock. A join still under way is dropped without a result to
// the engine.
void LinkJoin::Stop() {
    channel_->Stop();  // joins its thread: no callback of it runs afterwards
    std::lock_guard lock(mutex_);
    Reset();
}

// Called with `mutex_` held. A zero `connection_` makes late callbacks for the old connection fail
// their number check. The secret is wiped before Clear, which need not overwrite the bytes it lets
// go. `inviter_` keeps its old value and means nothing while the step is kNone.
void LinkJoin::Reset() {
    step_ = Step::kNone;
    hostAsked_ = false;
    session_.reset();
    connection_ = 0;
    if (offered_.secret().size() > 0) {
        Wipe(*offered_.mutable_secret());
    }
    offered_.Clear();
    current_.Clear();
}

bool LinkJoin::Pending() const {
    std::lock_guard lock(mutex_);
    return step_ != Step::kNone;
}

// Only queues the question; the envelope is captured by copy because it is sent after the lock is
// gone. `tellEngine` is called without a test, so it must be set, whereas `self` and `joined` may
// be empty.
void LinkJoin::Ask(Effects& effects, bool password, const std::string& name) {
    kx::data::ZelApiIn envelope;
    if (password) {
        envelope.mutable_handler_in()->mutable_group_join_password()->set_name(name);
    } else {
        envelope.mutable_handler_in()->mutable_group_join_confirmation()->set_name(name);
    }
    effects.push_back([this, envelope] { hooks_.tellEngine(envelope); });
}

// True means only that the password question went out; how the invitation ended reaches the engine
// later, from FinishLocked. False means another join is in the way and nothing was changed.
bool LinkJoin::Invite(const std::string& ip, uint16_t port,
                      kx::data::ZelLink_GroupDefinition offered,
                      const kx::data::ZelLink_GroupDefinition& current) {
    Effects effects;
    {
        std::lock_guard lock(mutex_);
        if (step_ == Step::kRunning && !inviter_ && !hostAsked_) {
            // Someone's invitation that has not reached our host yet (a preamble held open, say)
            // must not stand in the way of the operator's own: it ends here, unheard.
            JoinLog("join request ended: the operator invites a machine");
            channel_->Close(connection_);
            Reset();
        }
        if (step_ != Step::kNone) {
            return false;
        }
        inviter_ = true;
        ip_ = ip;
        port_ = port;
        offered_ = std::move(offered);
        current_.Clear();
        *current_.mutable_timestamp() = current.timestamp();
        step_ = Step::kAskPassword;
        // Set once per join and not renewed by later steps, so the time people take to answer
        // counts: with a timeout of 60 s, a password typed after 50 s leaves 10 s for the rest.
        deadline_ = options_.clock() + options_.timeout;
        Ask(effects, true, offered_.name());
    }
    for (auto& effect : effects) {
        effect();
    }
    return true;
}

void LinkJoin::SendLocked(const std::vector<std::string>& frames) {
    for (const auto& frame : frames) {
        channel_->Send(connection_, frame);
    }
}

// Serves both roles, told apart by `inviter_` and the step: the inviter's password starts the
// session and the dial, the invitee's typed one completes the confirmation that OnConfirmation put
// off. In any other step the password is just wiped.
void LinkJoin::OnPassword(std::string password) {
    Effects effects;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        // Whoever takes part in a join can test guesses at the password offline (no
        // password-authenticated key exchange is to be had here), so only a long code holds: a
        // shorter one is never used, on either side.
        const bool tooShort = !password.empty() && password.size() < kMinJoinCode;
        if (inviter_ && step_ == Step::kAskPassword && tooShort) {
            JoinLog("join invitation ended: the join password is shorter than " +
                    std::to_string(kMinJoinCode) + " characters");
            FinishLocked(effects, false, false);  // no session: `could_not_add`
        } else if (inviter_ && step_ == Step::kAskPassword) {
            session_.emplace(LinkJoinSession::Inviter(offered_, std::move(password), current_));
            step_ = Step::kRunning;
            // The lock is held across Dial, so a callback from the channel's thread waits until
            // `connection_` holds the number it is compared with. Zero means there is no
            // connection to wait for, and the join ends at once.
            connection_ = channel_->Dial(ip_, port_);
            if (connection_ == 0) {
                FinishLocked(effects, true, false);
            }
        } else if (!inviter_ && step_ == Step::kAskTypedPassword && session_) {
            if (tooShort) {
                JoinLog("join request declined: the typed password is shorter than " +
                        std::to_string(kMinJoinCode) + " characters");
            }
            // A short password is passed on as a refusal, so the session ends by its own rules.
            // Its frames are sent before FinishLocked, which closes the connection and forgets its
            // number.
            session_->Confirm(!tooShort, tooShort ? std::string() : std::move(password), out);
            step_ = Step::kRunning;
            SendLocked(out);
            if (session_->Ended()) {
                FinishLocked(effects, false, false);
            }
        }
    }
    Wipe(password);  // when no join asked for it
    for (auto& effect : effects) {
        effect();
    }
}

void LinkJoin::OnConfirmation(bool accept) {
    Effects effects;
    {
        std::lock_guard lock(mutex_);
        // An answer that comes after the join ended, or twice, finds another step and is ignored.
        if (inviter_ || step_ != Step::kAskConfirmation || !session_) {
            return;
        }
        std::vector<std::string> out;
        // Accepting is not yet confirming when a password is required: the session hears nothing
        // until OnPassword brings it.
        if (accept && session_->PasswordRequired()) {
            step_ = Step::kAskTypedPassword;
            Ask(effects, true, session_->GroupName());
        } else {
            session_->Confirm(accept, std::string(), out);
            step_ = Step::kRunning;
            SendLocked(out);
            if (session_->Ended()) {
                FinishLocked(effects, false, false);
            }
        }
    }
    for (auto& effect : effects) {
        effect();
    }
}

// Goes round FinishLocked, so the engine gets no result and the peer's address no refusal.
void LinkJoin::Cancel() {
    std::lock_guard lock(mutex_);
    if (step_ == Step::kNone) {
        return;
    }
    JoinLog("join cancelled");
    if (connection_ != 0) {
        channel_->Close(connection_);
    }
    Reset();
}

// Has to be called regularly, since nothing else here compares the clock with the deadline.
void LinkJoin::Tick() {
    Effects effects;
    {
        std::lock_guard lock(mutex_);
        if (step_ == Step::kNone || options_.clock() < deadline_) {
            return;
        }
        FinishLocked(effects, true, true);
    }
    for (auto& effect : effects) {
        effect();
    }
}

void LinkJoin::Sniff(int fd, std::function<void(int fd)> notJoin) {
    channel_->Sniff(fd, std::move(notJoin));
}

void LinkJoin::OnAccepted(uint64_t connection, const std::string& address) {
    // An address with too many refusals is turned away before the manager's state is even asked
    // for.
    if (!refusals_.Allowed(address)) {
        channel_->Close(connection);
        return;
    }
    // Asked before our lock: the manager's state has a lock of its own.
    Self self = hooks_.self ? hooks_.self() : Self{};
    std::lock_guard lock(mutex_);
    // Tested only now, under the lock, because another join may have begun while `self` was being
    // asked.
    if (step_ != Step::kNone || !self.enabled) {
        channel_->Close(connection);  // one join at a time, and none while links are off
        return;
    }
    inviter_ = false;
    peerAddress_ = address;
    session_.emplace(LinkJoinSession::Invitee(std::move(self.group), self.name));
    connection_ = connection;
    step_ = Step::kRunning;
    deadline_ = options_.clock() + options_.timeout;
}

// Only the inviter speaks on connecting; an invitee's session waits for the first frame. The
// number check drops a connection whose join has already been replaced.
void LinkJoin::OnConnected(uint64_t connection) {
    std::lock_guard lock(mutex_);
    if (connection != connection_ || !session_ || !inviter_) {
        return;
    }
    std::vector<std::string> out;
    session_->Start(out);
    SendLocked(out);
}

void LinkJoin::OnFrame(uint64_t connection, const std::string& frame) {
    Effects effects;
    {
        std::lock_guard lock(mutex_);
        if (connection != connection_ || !session_ || step_ != Step::kRunning) {
            return;  // a frame while the host is being asked is out of turn: the session ends it
        }
        std::vector<std::string> out;
        session_->OnFrame(frame, out);
        SendLocked(out);
        if (session_->AwaitingHost()) {
            step_ = Step::kAskConfirmation;
            // Stays set until Reset, also after the step returns to kRunning, so Invite no longer
            // displaces a request that the host has been asked about.
            hostAsked_ = true;
            Ask(effects, false, session_->GroupName());
        } else if (session_->Ended()) {
            FinishLocked(effects, false, false);
        }
    }
    for (auto& effect : effects) {
        effect();
    }
}

void LinkJoin::OnDown(uint64_t connection) {
    Effects effects;
    {
        std::lock_guard lock(mutex_);
        if (connection != connection_ || step_ == Step::kNone) {
            return;
        }
        // The connection is already gone; zero keeps FinishLocked from closing it again.
        connection_ = 0;
        FinishLocked(effects, true, false);
    }
    for (auto& effect : effects) {
        effect();
    }
}

// Called with `mutex_` held and a join under way. Effects get copies of what they need, because
// Reset clears the session and the offer before they run; that also leaves the way free for a hook
// to start the next join.
void LinkJoin::FinishLocked(Effects& effects, bool lost, bool timedOut) {
    using Outcome = LinkJoinSession::Outcome;
    const Outcome outcome = session_ ? session_->Result() : Outcome::kPending;
    if (connection_ != 0) {
        channel_->Close(connection_);  // what the session said last still goes first
    }
    // A timeout outranks the rest, while a lost connection counts only if the session had no
    // outcome yet: a drop after a refusal is still logged as that refusal.
    JoinLog(std::string("join ") + (inviter_ ? "invitation" : "request") + " ended: " +
            (timedOut                               ? "timed out"
             : lost && outcome == Outcome::kPending ? "connection lost"
                                                    : LinkJoinSession::OutcomeText(outcome)));
    // On the invitee's side everything short of joining counts against the peer, timeouts and lost
    // connections included. With `maxRefusals` at 3, the third such end within the window makes
    // OnAccepted close the address's next connection.
    if (!inviter_ && outcome != Outcome::kJoined) {
        refusals_.RecordFailure(peerAddress_);
    }
    // Queued ahead of the engine's result, so the hook has the new definition before the engine
    // hears of success.
    if (outcome == Outcome::kJoined && hooks_.joined) {
        effects.push_back(
            [this, definition = session_->Definition()] { hooks_.joined(definition); });
    }
    if (inviter_) {
        kx::data::ZelApiIn result;
        // Until the peer has given a name, the address and port that were dialled stand in for it.
        const std::string member = session_ && !session_->PeerName().empty()
                                       ? session_->PeerName()
                                       : ip_ + ":" + std::to_string(port_);
        const std::string group = offered_.name();
        const std::string theirs = session_ ? session_->PeerGroupName() : std::string();
        if (timedOut) {
            result = FailureResult([](Failure& f) { f.mutable_timeout(); });
        } else {
            switch (outcome) {
                case Outcome::kJoined:
                    *result.mutable_handler_in()
                         ->mutable_add_connection_result()
                         ->mutable_success()
                         ->mutable_new_group_definition() = session_->Definition();
                    break;
                case Outcome::kAlreadyInGroup:
                    result = FailureResult([&](Failure& f) {
                        f.mutable_already_in_group()->set_member_name(member);
                        f.mutable_already_in_group()->set_group_name(group);
                    });
                    break;
                case Outcome::kInOtherGroup:
                    result = FailureResult([&](Failure& f) {
                        f.mutable_in_other_group()->set_member_name(member);
                        f.mutable_in_other_group()->set_group_name(theirs);
                    });
                    break;
                case Outcome::kDeclined:
                    result = FailureResult([](Failure& f) { f.mutable_declined(); });
                    break;
                case Outcome::kWrongPassword:
                    result = FailureResult(
                        [&](Failure& f) { f.mutable_could_not_join()->set_group_name(group); });
                    break;
                // No verdict was reached: the password was too short to start a session, the dial
                // failed, or the connection was lost midway.
                case Outcome::kPending:
                    result = FailureResult(
                        [&](Failure& f) { f.mutable_could_not_add()->set_member_name(member); });
                    break;
                case Outcome::kMalformed:
                    result = FailureResult([](Failure& f) { f.mutable_unexpected(); });
                    break;
            }
        }
        effects.push_back([this, result] { hooks_.tellEngine(result); });
    }
    Reset();
}

}  // namespace zelnet::link
