// The join by invitation between two sessions, frames passed by hand: the outcomes the host
// hears of, and that the secret only ever leaves sealed, after a matching proof.
#include "tools/zelnet/link/LinkJoinSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelnet::link {
namespace {

using Outcome = LinkJoinSession::Outcome;

// The group's name is the beginning of this text, but the searches look for the whole of it, so
// the name may cross in the clear without being mistaken for the secret.
constexpr char kSecret[] = "front of house secret";

// The stamp of 100 is the reference for the cases below: a copy of the group stamped 40 is behind
// it, one stamped 100 is not. The identifier of sixteen '\x42' makes a copy the same group.
kx::data::ZelLink_GroupDefinition Offered() {
    kx::data::ZelLink_GroupDefinition group;
    group.set_name("front of house");
    group.set_secret(kSecret);
    group.mutable_group_identifier()->set_string(std::string(16, '\x42'));
    group.mutable_timestamp()->set_seconds(100);
    for (const char* ip : {"127.0.0.1", "127.0.0.2"}) {
        auto* member = group.add_members();
        member->set_ip(ip);
        member->set_port(4000);
    }
    return group;
}

bool Contains(const std::vector<std::string>& frames, const std::string& text) {
    for (const auto& frame : frames) {
        if (frame.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs frames between the two until neither has anything to say; the invitee's host answers
// with `accept` and `typed` once asked. Every frame is kept to look for the secret.
struct Exchange {
    // The test fills this struct by position, so the inviter has to stay first, the invitee second
    // and the wire last.
    LinkJoinSession inviter;
    LinkJoinSession invitee;
    std::vector<std::string> wire;

    void Run(bool accept, const std::string& typed) {
        std::vector<std::string> toInvitee;
        inviter.Start(toInvitee);
        std::vector<std::string> toInviter;
        // An invitee that waits for its host has nothing on the wire, so waiting counts as work
        // left. The limit of ten rounds ends the run should two sessions answer each other
        // forever.
        for (int round = 0;
             round < 10 && (!toInvitee.empty() || !toInviter.empty() || invitee.AwaitingHost());
             ++round) {
            for (const auto& frame : toInvitee) {
                // A frame is recorded before it is handled, so even one that the receiver refuses
                // is searched for the secret.
                wire.push_back(frame);
                invitee.OnFrame(frame, toInviter);
            }
            // The inviter's answers are appended to this list further down. Without clearing it
            // here, the invitee would get the same frames again in the next round.
            toInvitee.clear();
            if (invitee.AwaitingHost()) {
                invitee.Confirm(accept, typed, toInviter);
            }
            for (const auto& frame : toInviter) {
                wire.push_back(frame);
                inviter.OnFrame(frame, toInvitee);
            }
            toInviter.clear();
        }
    }
};

TEST(LinkJoinSessionTest, OutcomesOnBothSides) {
    // This group has a name but no identifier and no secret, and the cases expect a machine with
    // such a group to be free to join.
    kx::data::ZelLink_GroupDefinition alone;
    alone.set_name("my own");
    auto alreadyOurs = Offered();
    // The invitee's own copy holds no secret, so one found in its result can only have come from
    // the inviter.
    alreadyOurs.clear_secret();
    // A member that was away while the group changed holds an older copy of it.
    auto missedAChange = alreadyOurs;
    missedAChange.mutable_timestamp()->set_seconds(40);
    auto current = Offered();
    // The inviter's group was at 90 before the change that made the offer 100. A member at 40
    // missed something and may join again to catch up; the one at 100 is up to date and is
    // answered with kAlreadyInGroup.
    current.mutable_timestamp()->set_seconds(90);
    auto otherGroup = Offered();
    otherGroup.mutable_group_identifier()->set_string(std::string(16, '\x07'));
    otherGroup.set_name("balcony");
    struct Case {
        const char* name;
        // An empty text means that the group asks for no password.
        std::string password;  // the group's
        kx::data::ZelLink_GroupDefinition inviteeGroup;
        bool accept;
        std::string typed;
        Outcome inviter;
        Outcome invitee;
        kx::data::ZelLink_GroupDefinition current = {};  // the inviter's group before the change
    };
    // Where the inviter finds that the invitee is already a member or in another group, it settles
    // the join alone and the invitee's session stays kPending. An empty text typed for a group
    // that has a password counts as a wrong one.
    const std::vector<Case> cases = {
        {"no password", "", alone, true, "", Outcome::kJoined, Outcome::kJoined},
        {"right password", "stage left", alone, true, "stage left", Outcome::kJoined,
         Outcome::kJoined},
        {"wrong password", "stage left", alone, true, "stage right", Outcome::kWrongPassword,
         Outcome::kWrongPassword},
        {"empty typed password",
         "stage left",
         {},
         true,
         "",
         Outcome::kWrongPassword,
         Outcome::kWrongPassword},
        {"declined", "stage left", alone, false, "", Outcome::kDeclined, Outcome::kDeclined},
        {"already a member", "", alreadyOurs, true, "", Outcome::kAlreadyInGroup,
         Outcome::kPending},
        {"a member as new as our group", "", alreadyOurs, true, "", Outcome::kAlreadyInGroup,
         Outcome::kPending, alreadyOurs},
        {"a member that missed a change", "stage left", missedAChange, true, "stage left",
         Outcome::kJoined, Outcome::kJoined, current},
        {"a member that missed a change, wrong password", "stage left", missedAChange, true,
         "stage right", Outcome::kWrongPassword, Outcome::kWrongPassword, current},
        {"in another group", "", otherGroup, true, "", Outcome::kInOtherGroup, Outcome::kPending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange{LinkJoinSession::Inviter(Offered(), c.password, c.current),
                          LinkJoinSession::Invitee(c.inviteeGroup, "balcony mac"),
                          {}};
        exchange.Run(c.accept, c.typed);
        EXPECT_EQ(exchange.inviter.Result(), c.inviter);
        EXPECT_EQ(exchange.invitee.Result(), c.invitee);
        // Neither the secret nor a password ever crosses in the clear.
        EXPECT_FALSE(Contains(exchange.wire, kSecret));
        // The check is skipped for an empty password because an empty text is found in every
        // frame.
        if (!c.password.empty()) {
            EXPECT_FALSE(Contains(exchange.wire, c.password));
        }
        // A joined invitee holds the secret and the two offered members. The session does not add
        // the invitee to that list.
        if (c.invitee == Outcome::kJoined) {
            EXPECT_EQ(exchange.invitee.Definition().secret(), kSecret);
            EXPECT_EQ(exchange.invitee.Definition().members_size(), 2);
        } else {
            EXPECT_TRUE(exchange.invitee.Definition().secret().empty());
        }
    }
}

// The frames are passed one at a time to show what each side knows after each: the inviter's
// hello, the invitee's answer with its name, then the offer with the group's name and whether a
// password is needed.
TEST(LinkJoinSessionTest, TheInviteeSeesTheGroupAndWhetherAPasswordIsAskedBeforeAnySecret) {
    auto inviter = LinkJoinSession::Inviter(Offered(), "stage left");
    auto invitee = LinkJoinSession::Invitee({}, "balcony mac");
    std::vector<std::string> toInvitee;
    std::vector<std::string> toInviter;
    inviter.Start(toInvitee);
    // Reading with at() makes a session that stayed silent fail the test with an exception, where
    // an index past the end would be undefined.
    ASSERT_TRUE(invitee.OnFrame(toInvitee.at(0), toInviter));
    toInvitee.clear();
    ASSERT_TRUE(inviter.OnFrame(toInviter.at(0), toInvitee));
    EXPECT_EQ(inviter.PeerName(), "balcony mac");
    toInviter.clear();
    ASSERT_TRUE(invitee.OnFrame(toInvitee.at(0), toInviter));
    EXPECT_TRUE(invitee.AwaitingHost());
    EXPECT_TRUE(invitee.PasswordRequired());
    EXPECT_EQ(invitee.GroupName(), "front of house");
    // The invitee sends nothing more until its host has answered through Confirm.
    EXPECT_TRUE(toInviter.empty());
}

TEST(LinkJoinSessionTest, AlteredOrOutOfTurnFramesEndTheJoinWithoutTheSecret) {
    struct Case {
        const char* name;
        // Counting from 0, the frames are the inviter's hello, the invitee's answer, the offer,
        // the invitee's proof and the definition with the secret.
        size_t frame;  // the index on the wire to alter (inviter frames are even)
        bool flipLast;
        bool replaceWithHello;
    };
    const std::vector<Case> cases = {
        {"definition altered", 4, true, false},
        {"proof altered", 3, true, false},
        {"hello where the offer goes", 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inviter = LinkJoinSession::Inviter(Offered(), "");
        auto invitee = LinkJoinSession::Invitee({}, "balcony mac");
        std::vector<std::string> wire;
        std::vector<std::string> out;
        inviter.Start(out);
        // This is a valid frame of the same join, kept so that it can be sent again at the wrong
        // time.
        std::string hello = out.at(0);
        bool toInvitee = true;
        // Index 5 leaves room for an answer to the definition at index 4. The loop ends earlier
        // when the last receiver had nothing to say.
        for (size_t index = 0; index < 6 && !out.empty(); ++index) {
            std::string frame = out.at(0);
            out.clear();
            if (index == c.frame) {
                if (c.flipLast) {
                    // Flipping the lowest bit of the last byte changes the content and keeps the
                    // length, so the frame can be refused only for what it holds.
                    frame.back() = static_cast<char>(frame.back() ^ 1);
                } else if (c.replaceWithHello) {
                    frame = hello;
                }
            }
            LinkJoinSession& to = toInvitee ? invitee : inviter;
            to.OnFrame(frame, out);
            // Confirm writes into the same list as OnFrame, so the host's answer becomes the next
            // frame on the wire. The typed text is empty because this group has no password.
            if (to.AwaitingHost()) {
                to.Confirm(true, "", out);
            }
            toInvitee = !toInvitee;
        }
        EXPECT_NE(invitee.Result(), Outcome::kJoined);
        // The inviter must not count the join as done merely because it sent the definition: with
        // frame 4 altered it did send it, and the invitee could not use it.
        EXPECT_NE(inviter.Result(), Outcome::kJoined);
        EXPECT_TRUE(invitee.Definition().secret().empty());
    }
}

}  // namespace
}  // namespace zelnet::link
