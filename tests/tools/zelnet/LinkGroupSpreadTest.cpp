// Which definition a member's helper keeps when another member sends one.
#include "tools/zelnet/link/LinkGroupSpread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelnet::link {
namespace {

// The character is repeated 16 times to form the identifier, so two definitions count as the same
// group exactly when they are built with the same character: '\x42' by default, '\x07' for a
// stranger's group.
kx::data::ZelLink_GroupDefinition Definition(int64_t seconds, int32_t nanos,
                                             char identifier = '\x42') {
    kx::data::ZelLink_GroupDefinition group;
    group.set_name("front of house");
    group.set_secret("secret");
    group.mutable_group_identifier()->set_string(std::string(16, identifier));
    group.mutable_timestamp()->set_seconds(seconds);
    group.mutable_timestamp()->set_nanos(nanos);
    return group;
}

TEST(LinkGroupSpreadTest, TheNewerDefinitionOfTheSameGroupWins) {
    const auto ours = Definition(100, 500);
    // The unusable definitions are stamped 200, later than our 100, so a refusal of one cannot
    // come from its age.
    auto noSecret = Definition(200, 0);
    noSecret.clear_secret();
    auto crowded = Definition(200, 0);
    // The loop runs up to and including the limit, which gives one member more than is allowed.
    for (int i = 0; i <= kMaxDefinitionMembers; ++i) {
        crowded.add_members()->set_ip("127.0.0.1");
    }
    auto noIdentifier = Definition(200, 0);
    noIdentifier.clear_group_identifier();
    struct Case {
        const char* name;
        std::string bytes;
        SpreadVerdict verdict;
    };
    // Against our 100 s and 500 ns, 99 s and 999 ns is older: seconds decide first and nanoseconds
    // count only when the seconds are equal. Equal stamps are not newer.
    const std::vector<Case> cases = {
        {"newer seconds", Definition(101, 0).SerializeAsString(), SpreadVerdict::kAdopt},
        {"newer nanos", Definition(100, 501).SerializeAsString(), SpreadVerdict::kAdopt},
        {"same time", Definition(100, 500).SerializeAsString(), SpreadVerdict::kNotNewer},
        {"older", Definition(99, 999).SerializeAsString(), SpreadVerdict::kNotNewer},
        {"another group", Definition(300, 0, '\x07').SerializeAsString(),
         SpreadVerdict::kOtherGroup},
        {"no identifier", noIdentifier.SerializeAsString(), SpreadVerdict::kOtherGroup},
        {"no secret", noSecret.SerializeAsString(), SpreadVerdict::kMalformed},
        {"more members than a group has", crowded.SerializeAsString(), SpreadVerdict::kMalformed},
        {"not a definition", std::string("\xff\xff\xff", 3), SpreadVerdict::kMalformed},
        {"too large", std::string(kMaxDefinitionBytes + 1, '\0'), SpreadVerdict::kMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::ZelLink_GroupDefinition out;
        EXPECT_EQ(JudgeSpread(ours, c.bytes, out), c.verdict);
        // An empty message serializes to zero bytes, so this checks that the definition is handed
        // out on kAdopt and that every other verdict leaves it empty.
        EXPECT_EQ(out.ByteSizeLong() > 0, c.verdict == SpreadVerdict::kAdopt);
    }
}

TEST(LinkGroupSpreadTest, AChangeIsStampedNewerThanTheDefinitionItChanges) {
    using std::chrono::seconds;
    const std::chrono::system_clock::time_point now{seconds(1000)};
    struct Case {
        const char* name;
        int64_t wasSeconds;
        int32_t wasNanos;
        int64_t seconds;
        int32_t nanos;
    };
    // With the clock at 1000 s, a stamp of 2000 s and 5 ns cannot be replaced by the current time,
    // which would be older; it moves on by one nanosecond to 6. From 999'999'999 that step carries
    // into the next second: 2001 s and 0 ns.
    const std::vector<Case> cases = {
        {"older stamp: now", 10, 0, 1000, 0},
        {"stamp ahead of our clock", 2000, 5, 2000, 6},
        {"stamp at a second's last nanosecond", 2000, 999'999'999, 2001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = Definition(c.wasSeconds, c.wasNanos);
        // StampNewer changes the definition in place, so the old one is copied first for the
        // comparison below.
        const auto was = group;
        StampNewer(group, now);
        EXPECT_EQ(group.timestamp().seconds(), c.seconds);
        EXPECT_EQ(group.timestamp().nanos(), c.nanos);
        EXPECT_TRUE(NewerDefinition(group, was));
    }
}

}  // namespace
}  // namespace zelnet::link
