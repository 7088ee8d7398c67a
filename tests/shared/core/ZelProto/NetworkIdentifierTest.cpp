/*
 * Checks four operations on paths whose components hold an index, a name or neither: reading a
 * received path, writing one for sending, comparing two, and finding the list position a component
 * refers to. The tables describe a path as a vector of variants, which MakePath turns into the
 * stored message and Describe turns back. Expected wire bytes are spelled out in hex, so an error
 * made the same way in reading and writing still shows. The tests share no state and can run in
 * any order.
 */
#include "NetworkIdentifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "SchemaWireCheck.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"

namespace {

namespace ni = zel::network_identifier;
using zel::schema_wire_check::Bytes;
using zel::schema_wire_check::Hex;

using Component = std::variant<std::monostate, std::int32_t, std::string>;
using Path = std::vector<Component>;

// A component with neither member set becomes std::monostate, which lets a table tell it from an
// empty name, which comes out as an empty std::string.
Path Describe(const kx::data::NetworkIdentifier& path) {
    Path out;
    for (const auto& c : path.identifiers()) {
        switch (c.Component_case()) {
            case kx::data::NetworkIdentifier_IndexOrName::kIndex:
                out.emplace_back(c.index());
                break;
            case kx::data::NetworkIdentifier_IndexOrName::kName:
                out.emplace_back(c.name());
                break;
            default:
                out.emplace_back(std::monostate{});
        }
    }
    return out;
}

// Adds the component before looking at its kind, so std::monostate still takes up a position with
// both members unset: {2, std::monostate{}} gives two identifiers, not one.
kx::data::NetworkIdentifier MakePath(const Path& components) {
    kx::data::NetworkIdentifier path;
    for (const Component& c : components) {
        auto* added = path.add_identifiers();
        if (const auto* index = std::get_if<std::int32_t>(&c)) {
            added->set_index(*index);
        } else if (const auto* name = std::get_if<std::string>(&c)) {
            added->set_name(*name);
        }
    }
    return path;
}

// Received paths arrive as the repeated components of an action; the bytes below are those
// components as a linked machine writes them (field 1 of a media trigger).
struct ParseCase {
    const char* what;
    const char* wire;
    // std::nullopt means ParsePath must reject the components; an empty Path means it must accept
    // them and return a path of length zero.
    std::optional<Path> expected;
};

class ParsePathTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePathTest, TurnsReceivedComponentsIntoALocalPath) {
    const ParseCase& c = GetParam();
    kx::data::NetworkAPI_Action_API_Trigger_Media media;
    ASSERT_TRUE(media.ParseFromString(Bytes(c.wire)));
    const auto path = ni::ParsePath(media.index_path_components());
    // Stops the case on a mismatch, because the comparison below dereferences c.expected whenever
    // path holds a value.
    ASSERT_EQ(path.has_value(), c.expected.has_value());
    if (path) {
        EXPECT_EQ(Describe(*path), *c.expected);
    }
}

// In "0a 05 08 03 12 01 41", 0a 05 opens a component of five bytes, 08 03 sets index 3 and 12 01
// 41 sets the name "A"; both belong to one oneof, so the later replaces the earlier. The index -1
// is sign-extended to 64 bits and takes ten bytes, which with its tag gives the length 0b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePathTest,
    ::testing::Values(
        ParseCase{"index", "0a 02 08 03", Path{3}},
        ParseCase{"index zero is still an index", "0a 02 08 00", Path{0}},
        ParseCase{"name", "0a 03 12 01 41", Path{std::string("A")}},
        ParseCase{"empty name is a name", "0a 02 12 00", Path{std::string()}},
        ParseCase{"index then name keeps the name", "0a 05 08 03 12 01 41", Path{std::string("A")}},
        ParseCase{"name then index keeps the index", "0a 05 12 01 41 08 03", Path{3}},
        ParseCase{"negative index passes unchanged", "0a 0b 08 ff ff ff ff ff ff ff ff ff 01",
                  Path{-1}},
        ParseCase{"several components in order", "0a 02 08 01 0a 04 12 02 53 32 0a 02 08 07",
                  Path{1, std::string("S2"), 7}},
        ParseCase{"neither index nor name", "0a 00", std::nullopt},
        ParseCase{"one empty component spoils the path", "0a 02 08 01 0a 00 0a 02 08 02",
                  std::nullopt},
        ParseCase{"no components is an empty path", "", Path{}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NetworkIdentifierParse, SingleIdentifierBecomesAOneComponentPath) {
    kx::data::NetworkAPI_IndexOrNameIdentifier id;
    // A new identifier has no member chosen, and that must be refused, not read as index 0.
    EXPECT_FALSE(ni::ParsePath(id).has_value());
    id.set_name("Doors");
    EXPECT_EQ(Describe(*ni::ParsePath(id)), (Path{std::string("Doors")}));
}

TEST(NetworkIdentifierBuild, WholePathSendsEveryPositionEvenEmptyOnes) {
    // The middle component has neither member, yet it goes out as 0a 02 12 00, an empty name, so
    // "x" stays in third position.
    const auto path = MakePath({2, std::monostate{}, std::string("x")});
    kx::data::NetworkAPI_Action_API_Trigger_Media media;
    media.add_index_path_components()->set_index(99);  // replaced, not appended to
    ni::BuildComponents(path, media.mutable_index_path_components());
    EXPECT_EQ(Hex(media.SerializeAsString()),
              Hex(Bytes("0a 02 08 02  0a 02 12 00  0a 03 12 01 78")));
}

TEST(NetworkIdentifierBuild, SingleComponentCopiesCaseAndValue) {
    kx::data::NetworkAPI_IndexOrNameIdentifier sent;
    // Index 0 is still written, as 08 00, because a oneof member is sent whenever it is chosen,
    // even at its default value.
    ni::CopyComponent(MakePath({0}).identifiers(0), &sent);
    EXPECT_EQ(Hex(sent.SerializeAsString()), "08 00");
    ni::CopyComponent(MakePath({std::string("Song")}).identifiers(0), &sent);
    EXPECT_EQ(Hex(sent.SerializeAsString()), Hex(Bytes("12 04 53 6f 6e 67")));
    // The target still holds "Song" from the step before, so copying a component with neither
    // member must also clear what was there.
    ni::CopyComponent(MakePath({std::monostate{}}).identifiers(0), &sent);
    EXPECT_EQ(sent.Component_case(), kx::data::NetworkAPI_IndexOrNameIdentifier::COMPONENT_NOT_SET);
}

TEST(NetworkIdentifierBuild, SentPathReadsBackAsTheSamePath) {
    // Holds an empty name but no unset component: BuildComponents would send that as an empty
    // name, and SamePath tells the two apart.
    const auto path = MakePath({std::string("Library"), 4, std::string(""), -2});
    kx::data::NetworkAPI_Action_API_Trigger_Audio audio;
    ni::BuildComponents(path, audio.mutable_index_path_components());
    kx::data::NetworkAPI_Action_API_Trigger_Audio received;
    ASSERT_TRUE(received.ParseFromString(audio.SerializeAsString()));
    const auto back = ni::ParsePath(received.index_path_components());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(ni::SamePath(*back, path));
}

struct CompareCase {
    const char* what;
    Path a;
    Path b;
    bool same;
};

TEST(NetworkIdentifierCompare, PathsAreEqualOnlyComponentForComponent) {
    // The explicit length 3 keeps the zero byte inside "a\0b"; a comparison that stopped at the
    // first zero would wrongly find it equal to "a".
    const CompareCase cases[] = {
        {"equal", {1, std::string("Intro")}, {1, std::string("Intro")}, true},
        {"both empty paths", {}, {}, true},
        {"index against its decimal name", {0}, {std::string("0")}, false},
        {"names differ in letter case", {std::string("intro")}, {std::string("Intro")}, false},
        {"prefix of the other", {1, 2}, {1, 2, 3}, false},
        {"same components other order", {1, 2}, {2, 1}, false},
        {"empty name against no component", {std::string()}, {}, false},
        {"empty name against empty component", {std::string()}, {std::monostate{}}, false},
        {"name with an embedded zero byte", {std::string("a\0b", 3)}, {std::string("a")}, false},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(ni::SamePath(MakePath(c.a), MakePath(c.b)), c.same) << c.what;
        // The same pair the other way round, since a check that walks only the first path could
        // accept a prefix in one direction.
        EXPECT_EQ(ni::SamePath(MakePath(c.b), MakePath(c.a)), c.same) << c.what << " (swapped)";
    }
}

struct LookupCase {
    const char* what;
    Component component;
    std::optional<std::size_t> position;
};

TEST(NetworkIdentifierLookup, IndexCountsFromZeroAndNameTakesTheFirstExactMatch) {
    const std::vector<std::string> timers = {"Intro", "Walk-in", "intro", "Intro"};
    // at() throws for a position outside the list, so a lookup that asks for a name past the end
    // fails the test. The views point into timers, which must outlive the calls.
    const ni::NameAt name_at = [&](std::size_t i) { return std::string_view(timers.at(i)); };
    const LookupCase cases[] = {
        {"first by index", 0, 0},
        {"third timer is index 2", 2, 2},
        {"last index", 3, 3},
        {"index equal to the length", 4, std::nullopt},
        {"negative index", -1, std::nullopt},
        {"largest index", INT32_MAX, std::nullopt},
        {"smallest index", INT32_MIN, std::nullopt},
        {"name matches case-sensitively", std::string("intro"), 2},
        {"duplicate name takes the first", std::string("Intro"), 0},
        {"unknown name", std::string("Outro"), std::nullopt},
        {"empty name", std::string(), std::nullopt},
        {"neither", std::monostate{}, std::nullopt},
    };
    for (const LookupCase& c : cases) {
        // Kept in a variable because identifiers(0) is a reference into the path.
        const auto path = MakePath({c.component});
        EXPECT_EQ(ni::FindListPosition(path.identifiers(0), timers.size(), name_at), c.position)
            << c.what;
    }
}

TEST(NetworkIdentifierLookup, EmptyListMatchesNothing) {
    // Fails the test if it is called at all: with length 0 the lookup must give up before reading
    // a name, for an index and for a name alike.
    const ni::NameAt never = [](std::size_t) -> std::string_view {
        ADD_FAILURE() << "no name to read in an empty list";
        return {};
    };
    EXPECT_FALSE(ni::FindListPosition(MakePath({0}).identifiers(0), 0, never).has_value());
    EXPECT_FALSE(
        ni::FindListPosition(MakePath({std::string("a")}).identifiers(0), 0, never).has_value());
}

}  // namespace
