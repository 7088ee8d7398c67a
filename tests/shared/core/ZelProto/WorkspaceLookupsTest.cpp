// Lookups of presets, stage layouts, looks and stage screens by the references that actions and
// network clients hold.

#include "WorkspaceLookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace kd = kx::data;

// kUpperA and kLowerA spell one UUID value in two letter cases, so a lookup that compared the text
// would fail the cases that mix them. kB is a different value.
constexpr const char* kUpperA = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr const char* kLowerA = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kB = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kWorkspaceLookupsNull = "00000000-0000-0000-0000-000000000000";

// A null text leaves the field unset, which stands for a reference that carries no UUID.
kd::UUID Uuid(const char* text) {
    kd::UUID u;
    if (text != nullptr)
        u.set_string(text);
    return u;
}

// Entries of a small list: {uuid text or null for none, name}.
struct Entry {
    // Null means the tests never touch the UUID field of the message; that differs from a text
    // that does not parse, such as "not-a-uuid".
    const char* uuid;
    const char* name;
};

// Presets and layouts share one rule: the value of the UUID first, then the name byte for byte.
// Position -1 means "no match".
struct ByIdOrNameCase {
    const char* what;
    const char* uuid;
    const char* name;
    // Index into kEntries, so inserting or reordering entries there shifts the expected values
    // here.
    int expected;
};

// The repeats are deliberate: "Main" stands at 0 and 4 and "Side" at 1 and 2, so a wrong order of
// the two rules, or a search that returns the last match, gives another position.
const Entry kEntries[] = {
    {kUpperA, "Main"},           {"not-a-uuid", "Side"}, {nullptr, "Side"},
    {kWorkspaceLookupsNull, ""}, {kB, "Main"},
};

// Example: kB with "Main" has to give 4, although a pass over the names alone would stop at 0.
// kLowerA with "Side" gives 0 for the same reason, although the name points at 1.
const ByIdOrNameCase kByIdOrNameCases[] = {
    {"uuid in another letter case", kLowerA, "Side", 0},
    {"uuid before an earlier name match", kB, "Main", 4},
    {"uuid that does not parse falls back to the name", "not-a-uuid", "Side", 1},
    {"two entries with one name: the first", nullptr, "Main", 0},
    {"empty name finds the first unnamed entry", nullptr, "", 3},
    {"the null uuid matches an entry holding it", kWorkspaceLookupsNull, "x", 3},
    {"unknown uuid and unknown name", "11111111-2222-3333-4444-555555555555", "Other", -1},
    {"name compares byte for byte", nullptr, "main", -1},
};

TEST(WorkspaceLookups, RecordingPresetByIdOrName) {
    google::protobuf::RepeatedPtrField<kd::Recording_Preset> presets;
    for (const Entry& e : kEntries) {
        kd::Recording_Preset* p = presets.Add();
        // mutable_id() creates the submessage just by being called, so the check keeps entry 2
        // without any id instead of with an empty one.
        if (e.uuid != nullptr)
            p->mutable_id()->set_string(e.uuid);
        p->set_name(e.name);
    }
    for (const ByIdOrNameCase& c : kByIdOrNameCases) {
        SCOPED_TRACE(c.what);
        const auto it = zel::FindRepeatedPresetByIdOrName(presets, Uuid(c.uuid), c.name);
        // The lookup reports a miss as end(), which is turned into the -1 of the table.
        const int position = it == presets.end() ? -1 : static_cast<int>(it - presets.begin());
        EXPECT_EQ(position, c.expected);
    }
}

// Runs the same table as the preset test, so both lookups are held to one rule. Here the result is
// a pointer, and null means no match.
TEST(WorkspaceLookups, StageLayoutByReference) {
    kd::Stage_Document document;
    for (const Entry& e : kEntries) {
        kd::Stage_Layout* l = document.add_layouts();
        if (e.uuid != nullptr)
            l->mutable_uuid()->set_string(e.uuid);
        l->set_name(e.name);
    }
    for (const ByIdOrNameCase& c : kByIdOrNameCases) {
        SCOPED_TRACE(c.what);
        kd::CollectionElementType reference;
        if (c.uuid != nullptr)
            reference.mutable_parameter_uuid()->set_string(c.uuid);
        reference.set_parameter_name(c.name);
        // A parent collection is not part of a layout reference.
        reference.mutable_parent_collection()->set_parameter_name("ignored");
        const kd::Stage_Layout* found = zel::FindStageLayout(document, reference);
        // The position is found by address, so the result must point into this document. Null, or
        // a pointer to a copy, equals no element and leaves -1.
        int position = -1;
        for (int i = 0; i < document.layouts_size(); ++i) {
            if (&document.layouts(i) == found)
                position = i;
        }
        EXPECT_EQ(position, c.expected);
    }
    // With no layouts there is nothing that even an empty name could match.
    EXPECT_EQ(zel::FindStageLayout(kd::Stage_Document(), kd::CollectionElementType()), nullptr);
}

// Fixes the order of four steps: live look by UUID, stored look by UUID, live look by name, stored
// look by name.
TEST(WorkspaceLookups, AudienceLookPrefersTheLiveLook) {
    kd::ZelAudienceLook live;
    live.mutable_uuid()->set_string(kUpperA);
    live.set_name("Live");

    google::protobuf::RepeatedPtrField<kd::ZelAudienceLook> looks;
    // The first stored look shares its UUID value with the live look and the second shares its
    // name, so in those cases two looks qualify and only the order of the steps decides.
    const Entry stored[] = {{kLowerA, "Copy of live"}, {kB, "Live"}, {nullptr, "Plain"}};
    for (const Entry& e : stored) {
        kd::ZelAudienceLook* l = looks.Add();
        if (e.uuid != nullptr)
            l->mutable_uuid()->set_string(e.uuid);
        l->set_name(e.name);
    }

    struct Case {
        const char* what;
        const char* uuid;
        const char* name;
        // An address, so the test checks which object comes back and not merely an equal one. The
        // table is built after looks is filled because it refers to its elements.
        const kd::ZelAudienceLook* expected;
    };
    const Case cases[] = {
        {"live look by uuid over a stored look with the same uuid", kLowerA, "", &live},
        {"stored look by uuid before the live look by name", kB, "Live", &looks[1]},
        {"live look by name before a stored look of that name", "bad", "Live", &live},
        {"stored look by name", nullptr, "Plain", &looks[2]},
        {"nothing", nullptr, "Missing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zel::FindAudienceLookByUuidOrName(live, looks, Uuid(c.uuid), c.name), c.expected);
    }
}

TEST(WorkspaceLookups, AudienceLookWithoutLiveLook) {
    // Without a live look the store holds an empty one, whose empty name is a name like any other.
    const kd::ZelAudienceLook empty_live;
    google::protobuf::RepeatedPtrField<kd::ZelAudienceLook> looks;
    looks.Add()->set_name("A");
    // Neither the live look nor the reference has a UUID here. If two missing UUIDs counted as
    // equal, the live look would be returned instead of the one named "A".
    EXPECT_EQ(zel::FindAudienceLookByUuidOrName(empty_live, looks, Uuid(nullptr), "A"), &looks[0]);
    EXPECT_EQ(zel::FindAudienceLookByUuidOrName(empty_live, looks, Uuid(nullptr), ""), &empty_live);
}

// Either an equal name or an equal UUID value is enough. Unlike in the lookups above, differing
// UUIDs do not overrule equal names, and equal text that does not parse as a UUID counts for
// nothing.
TEST(WorkspaceLookups, AssignmentsAimingAtTheSameScreen) {
    struct Side {
        const char* uuid;
        const char* name;
    };
    struct Case {
        const char* what;
        Side a;
        Side b;
        bool same;
    };
    const Case cases[] = {
        {"equal names", {nullptr, "Stage"}, {kB, "Stage"}, true},
        {"two empty names", {kUpperA, ""}, {kB, ""}, true},
        {"uuids equal as values", {kUpperA, "One"}, {kLowerA, "Two"}, true},
        {"different names and uuids", {kUpperA, "One"}, {kB, "Two"}, false},
        {"same text that is no uuid", {"bad", "One"}, {"bad", "Two"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kd::Stage_ScreenAssignment a;
        kd::Stage_ScreenAssignment b;
        if (c.a.uuid != nullptr)
            a.mutable_screen()->mutable_parameter_uuid()->set_string(c.a.uuid);
        if (c.b.uuid != nullptr)
            b.mutable_screen()->mutable_parameter_uuid()->set_string(c.b.uuid);
        a.mutable_screen()->set_parameter_name(c.a.name);
        b.mutable_screen()->set_parameter_name(c.b.name);
        // Checked in both directions, since the answer must not depend on which assignment comes
        // first.
        EXPECT_EQ(zel::AssignmentsNameSameScreen(a, b), c.same);
        EXPECT_EQ(zel::AssignmentsNameSameScreen(b, a), c.same);
    }
}

TEST(WorkspaceLookups, ArrangedScreensOfEveryArrangement) {
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*arrange)(kd::QuorvaneScreen&);
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"no arrangement", [](kd::QuorvaneScreen&) {}, {}},
        {"single",
         [](kd::QuorvaneScreen& s) {
             // Both calls reach the same submessage, so the second screen is appended after the
             // first.
             s.mutable_arrangement_single()->add_screens()->set_name("a");
             s.mutable_arrangement_single()->add_screens()->set_name("b");
         },
         {"a", "b"}},
        {"combined",
         [](kd::QuorvaneScreen& s) {
             s.mutable_arrangement_combined()->add_screens()->set_name("c");
         },
         {"c"}},
        {"edge blend, whatever its count says",
         [](kd::QuorvaneScreen& s) {
             // The count of 5 disagrees with the two screens added below; the result has to follow
             // the list and not the count.
             s.mutable_arrangement_edge_blend()->set_screen_count(5);
             s.mutable_arrangement_edge_blend()->add_screens()->set_name("l");
             s.mutable_arrangement_edge_blend()->add_screens()->set_name("r");
         },
         {"l", "r"}},
        {"an arrangement replaced by an empty one",
         [](kd::QuorvaneScreen& s) {
             // This screen must not show up in the result once the combined arrangement has been
             // selected, even though that one has no screens.
             s.mutable_arrangement_single()->add_screens()->set_name("gone");
             s.mutable_arrangement_combined();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kd::QuorvaneScreen screen;
        c.arrange(screen);
        std::vector<std::string> names;
        for (const kd::Screen& physical : zel::ArrangedScreens(screen)) {
            names.push_back(physical.name());
        }
        // Comparing vectors checks the order of the screens as well as their names.
        EXPECT_EQ(names, c.names);
    }
}

}  // namespace
