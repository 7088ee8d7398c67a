// The cue at a position of a presentation's play order, with and without an arrangement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/triggering/CueIdentifier.h"
#include "presentation.pb.h"
#include "uuid.pb.h"

namespace zel {
namespace {

kx::data::UUID Id(const std::string& text) {
    kx::data::UUID uuid;
    uuid.set_string(text);
    return uuid;
}

// Groups A (cues a1 a2), B (b1), C (c1 c2 c3); arrangement "arr": B A B, then a group the
// presentation lacks, then C.
kx::data::Presentation Sample() {
    kx::data::Presentation presentation;
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"00000000-0000-0000-0000-00000000000a", {"a1", "a2"}},
        {"00000000-0000-0000-0000-00000000000b", {"b1"}},
        {"00000000-0000-0000-0000-00000000000c", {"c1", "c2", "c3"}}};
    for (const auto& [uuid, cues] : groups) {
        auto* group = presentation.add_cue_groups();
        *group->mutable_group()->mutable_uuid() = Id(uuid);
        for (const auto& cue : cues) {
            *group->add_cue_identifiers() = Id(cue);
        }
    }
    auto* arrangement = presentation.add_arrangements();
    *arrangement->mutable_uuid() = Id("00000000-0000-0000-0000-0000000000ff");
    for (const char* group :
         {"00000000-0000-0000-0000-00000000000B", "00000000-0000-0000-0000-00000000000a",
          "00000000-0000-0000-0000-00000000000b", "00000000-0000-0000-0000-0000000000ee",
          "00000000-0000-0000-0000-00000000000c"}) {
        *arrangement->add_group_identifiers() = Id(group);
    }
    return presentation;
}

TEST(CueIdentifierAtIndex, CountsThroughTheArrangementOrTheGroups) {
    const auto presentation = Sample();
    const auto arrangement = Id("00000000-0000-0000-0000-0000000000ff");
    const auto none = Id("00000000-0000-0000-0000-000000000099");
    const struct {
        const kx::data::UUID* arrangement;
        int32_t position;
        std::string cue;  // empty: none
    } cases[] = {
        {&none, 0, "a1"},        {&none, 2, "b1"},        {&none, 5, "c3"},
        {&none, 6, ""},          {&none, -1, ""},         {&arrangement, 0, "b1"},
        {&arrangement, 1, "a1"}, {&arrangement, 3, "b1"}, {&arrangement, 4, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CueIdentifierAtIndex(presentation, *c.arrangement, c.position).string(), c.cue)
            << c.position;
    }
}

}  // namespace
}  // namespace zel
