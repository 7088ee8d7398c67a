/*
 * Checks how a presentation's cues are put in playing order, how cues, groups and arrangements are
 * found by UUID, and which of a timeline's two cue lists counts. Most tests start from Song, a
 * document of three groups built with AddGroup, and then add arrangements or change identifiers to
 * reach a special case. Playing orders are compared through Texts, which shortens each cue
 * identifier to two characters.
 */
#include "PresentationCues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation.pb.h"

namespace {

using kx::data::Presentation;

// Group and cue identities of a small song: verse, chorus, bridge.
constexpr const char* kVerse = "11111111-1111-1111-1111-111111111111";
constexpr const char* kChorus = "22222222-2222-2222-2222-222222222222";
constexpr const char* kBridge = "33333333-3333-3333-3333-333333333333";
// Song stores no group under this identifier, so an arrangement that names it has a dangling
// reference.
constexpr const char* kUnknownGroup = "44444444-4444-4444-4444-444444444444";
// Contains hex letters, so a table row can ask for it in upper case and still expect a match.
constexpr const char* kArrangement = "aaaaaaaa-0000-0000-0000-000000000001";

kx::data::UUID UuidOf(const std::string& text) {
    kx::data::UUID id;
    id.set_string(text);
    return id;
}

// Each cue goes into the document twice, as an identifier in the group and as a stored cue with
// the same UUID text, in the same order. Song's stored cues are therefore v1, v2, c1, b1 at
// positions 0 to 3.
void AddGroup(Presentation& p, const char* group, std::vector<std::string> cues) {
    auto* cue_group = p.add_cue_groups();
    cue_group->mutable_group()->mutable_uuid()->set_string(group);
    for (const auto& cue : cues) {
        cue_group->add_cue_identifiers()->set_string(cue);
        auto* stored = p.add_cues();
        stored->mutable_uuid()->set_string(cue);
        stored->set_name(cue);
    }
}

// The cue identifiers are short labels that do not parse as UUIDs. The playing order hands them on
// regardless, but FindCueByUuid can't match them until a test puts in a real UUID.
Presentation Song() {
    Presentation p;
    AddGroup(p, kVerse, {"v1-0000-0000-0000-000000000000", "v2-0000-0000-0000-000000000000"});
    AddGroup(p, kChorus, {"c1-0000-0000-0000-000000000000"});
    AddGroup(p, kBridge, {"b1-0000-0000-0000-000000000000"});
    return p;
}

std::vector<std::string> Texts(const std::vector<const kx::data::UUID*>& ids) {
    std::vector<std::string> out;
    for (const auto* id : ids)
        out.push_back(id->string().substr(0, 2));
    return out;
}

TEST(PresentationCues, PlayingOrder) {
    struct Case {
        const char* name;
        std::vector<const char*> arrangement;  // empty: the document has no arrangement
        const char* wanted_arrangement;
        std::vector<std::string> order;
    };
    // In the third row the verse is listed twice, so v1 and v2 appear twice. The last row names
    // one unparsable group because an empty vector here would add no arrangement at all and bring
    // back the stored group order.
    const Case cases[] = {
        {"no arrangement: stored group order", {}, kArrangement, {"v1", "v2", "c1", "b1"}},
        {"unset arrangement UUID: stored group order", {kChorus}, "", {"v1", "v2", "c1", "b1"}},
        {"arrangement repeats groups",
         {kVerse, kChorus, kVerse, kChorus, kBridge},
         kArrangement,
         {"v1", "v2", "c1", "v1", "v2", "c1", "b1"}},
        {"unknown group adds nothing and the walk goes on",
         {kChorus, kUnknownGroup, kBridge},
         kArrangement,
         {"c1", "b1"}},
        {"group identifiers compare by value, not by letter case",
         {"22222222-2222-2222-2222-222222222222"},
         "AAAAAAAA-0000-0000-0000-000000000001",
         {"c1"}},
        {"empty arrangement plays nothing", {"not-a-uuid"}, kArrangement, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Presentation p = Song();
        if (!c.arrangement.empty()) {
            auto* arrangement = p.add_arrangements();
            arrangement->mutable_uuid()->set_string(kArrangement);
            for (const char* group : c.arrangement) {
                arrangement->add_group_identifiers()->set_string(group);
            }
        }
        EXPECT_EQ(Texts(zel::CueIdentifiersInPlayingOrder(p, UuidOf(c.wanted_arrangement))), c.order);
    }
}

TEST(PresentationCues, OfTwoGroupsWithOneUuidTheFirstPlays) {
    Presentation p = Song();
    // This second group shares the chorus UUID and comes later in the document, so the arrangement
    // must yield c1 and leave x1 out.
    AddGroup(p, "22222222-2222-2222-2222-222222222222", {"x1-0000-0000-0000-000000000000"});
    auto* arrangement = p.add_arrangements();
    arrangement->mutable_uuid()->set_string(kArrangement);
    arrangement->add_group_identifiers()->set_string(kChorus);
    arrangement->add_group_identifiers()->set_string(kVerse);
    EXPECT_EQ(Texts(zel::CueIdentifiersInPlayingOrder(p, UuidOf(kArrangement))),
              (std::vector<std::string>{"c1", "v1", "v2"}));
}

TEST(PresentationCues, PlayingOrderOfAHostileDocumentIsBounded) {
    Presentation p;
    auto* group = p.add_cue_groups();
    group->mutable_group()->mutable_uuid()->set_string(kVerse);
    // With 1024 references to a group of 2048 cues, a full expansion would have 2,097,152 entries;
    // the result must stop at exactly kMaxPlayingOrderLength.
    for (int i = 0; i < 2048; ++i)
        group->add_cue_identifiers()->set_string(kVerse);
    auto* arrangement = p.add_arrangements();
    arrangement->mutable_uuid()->set_string(kArrangement);
    for (int i = 0; i < 1024; ++i)
        arrangement->add_group_identifiers()->set_string(kVerse);

    EXPECT_EQ(zel::CueIdentifiersInPlayingOrder(p, UuidOf(kArrangement)).size(),
              zel::kMaxPlayingOrderLength);
}

TEST(PresentationCues, Lookups) {
    Presentation p = Song();
    p.add_arrangements()->mutable_uuid()->set_string(kArrangement);

    const auto* cue = zel::FindCueByUuid(p, UuidOf("C1-0000-0000-0000-000000000000"));
    // "c1-0000-..." is not a UUID text (too short a first group), so nothing can match it.
    EXPECT_EQ(cue, nullptr);

    // Position 2 is the chorus cue c1; it gets a parsable UUID in lower case so that the
    // upper-case lookup below can match by value.
    p.mutable_cues(2)->mutable_uuid()->set_string("cccccccc-0000-0000-0000-000000000001");
    cue = zel::FindCueByUuid(p, UuidOf("CCCCCCCC-0000-0000-0000-000000000001"));
    ASSERT_NE(cue, nullptr);
    // Compares addresses: the lookup must return the document's own element, not a copy.
    EXPECT_EQ(cue, &p.cues(2));

    // An empty text does not parse, so it finds nothing.
    EXPECT_EQ(zel::FindCueByUuid(p, UuidOf("")), nullptr);
    EXPECT_EQ(zel::FindArrangementByUuid(p, UuidOf(kArrangement)), &p.arrangements(0));
    EXPECT_EQ(zel::FindCueGroupByGroupUuid(p, UuidOf(kBridge)), &p.cue_groups(2));
    EXPECT_EQ(zel::FindCueGroupByGroupUuid(p, UuidOf(kUnknownGroup)), nullptr);

    // Two unparsable texts are not equal, not even when they are the same text.
    p.mutable_cue_groups(0)->mutable_group()->mutable_uuid()->set_string("x");
    EXPECT_EQ(zel::FindCueGroupByGroupUuid(p, UuidOf("x")), nullptr);
}

TEST(PresentationCues, TimelineListInForce) {
    Presentation::Timeline timeline;
    timeline.add_cues()->set_name("old");
    // With cues_v2 empty, the older list is used.
    EXPECT_EQ(zel::EffectiveTimelineCues(timeline).size(), 1);
    EXPECT_EQ(zel::EffectiveTimelineCues(timeline).Get(0).name(), "old");

    timeline.add_cues_v2()->set_name("new");
    timeline.add_cues_v2()->set_name("newer");
    // The size is 2, not 3: once cues_v2 has entries it replaces the older list and the two are
    // not joined.
    EXPECT_EQ(zel::EffectiveTimelineCues(timeline).size(), 2);
    EXPECT_EQ(zel::EffectiveTimelineCues(timeline).Get(0).name(), "new");

    Presentation::Timeline empty;
    EXPECT_TRUE(zel::EffectiveTimelineCues(empty).empty());
}

}  // namespace
