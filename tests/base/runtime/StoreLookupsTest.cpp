/*
 * Tests the lookups that turn network identifiers, references and UUIDs into cues, macros,
 * messages, looks, masks, icons and playlist cues. The fixture fills the process-wide workspace
 * store with small documents whose entries carry numbered UUIDs, and the tests compare what a
 * lookup finds with the expected number. The documents hold deliberate traps, such as duplicate
 * names, an empty name and an item without a UUID, so changing one entry can alter the meaning of
 * several cases. The playlist lookup is handed its tree directly and needs no store.
 */
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "action.pb.h"
#include "base/runtime/ItemReference.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "collectionElementType.pb.h"
#include "common/Uuid.h"
#include "cue.pb.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "playlist.pb.h"
#include "propDocument.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelMask.pb.h"

namespace zel {
namespace {

using namespace kx::data;

// A component of a network identifier: an index, a name, or neither.
struct Part {
    // The constructors are implicit so that a braced list such as {1, "x"} converts element by
    // element. A literal 0 becomes an index, because int is an exact match and beats the
    // conversion to a null pointer.
    Part(int i) : value(i) {}
    Part(const char* n) : value(std::string(n)) {}
    Part(std::monostate) : value(std::monostate()) {}
    std::variant<std::monostate, int, std::string> value;
};
// Gives a component that is present and counts towards the length, but has neither field set.
const std::monostate kNeither;

// Builds an identifier with one component per part, in order. A part that is neither an index nor
// a name passes both branches and leaves its component unset.
NetworkIdentifier Id(std::initializer_list<Part> parts) {
    NetworkIdentifier identifier;
    for (const Part& part : parts) {
        auto* component = identifier.add_identifiers();
        if (const int* index = std::get_if<int>(&part.value)) {
            component->set_index(*index);
        } else if (const std::string* name = std::get_if<std::string>(&part.value)) {
            component->set_name(*name);
        }
    }
    return identifier;
}

// Makes a readable UUID from a number, written in hexadecimal: U(10) starts with 0000000a and
// U(104) with 00000068. The result has 36 characters, which fits the buffer with its terminator.
// The letters at the end allow a test in another letter case.
std::string U(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0000%04x-0000-4000-8000-00000000abcd", n);
    return text;
}

UUID Uuid(const std::string& text) {
    UUID uuid;
    uuid.set_string(text);
    return uuid;
}

// Sets both fields even when they are empty, so a test can pass "" as the UUID to make the lookup
// go by name.
CollectionElementType Reference(const std::string& uuid, const std::string& name) {
    CollectionElementType reference;
    reference.mutable_parameter_uuid()->set_string(uuid);
    reference.set_parameter_name(name);
    return reference;
}

// Props: cues "Logo" (1), "Lower third" (2), "" (3), "Logo" (4, a second cue of that name),
// "Loose" (5, in no collection); collection "Branding" (10) holds 1 and 2, "Service" (11) holds
// 4, an item without a UUID and 3.
PropDocument Props() {
    PropDocument props;
    const std::pair<int, const char*> cues[] = {
        {1, "Logo"}, {2, "Lower third"}, {3, ""}, {4, "Logo"}, {5, "Loose"}};
    // Cue 3 has an empty name on purpose, so that an empty or unset component has something to
    // match.
    for (const auto& [n, name] : cues) {
        Cue* cue = props.add_cues();
        cue->mutable_uuid()->set_string(U(n));
        cue->set_name(name);
        // Gives each cue one action numbered 100 above it, so action 104 leads back to cue 4.
        cue->add_actions()->mutable_uuid()->set_string(U(100 + n));
    }
    auto* branding = props.add_prop_collections();
    branding->mutable_uuid()->set_string(U(10));
    branding->set_name("Branding");
    branding->add_items()->mutable_prop_cue_uuid()->set_string(U(1));
    branding->add_items()->mutable_prop_cue_uuid()->set_string(U(2));
    auto* service = props.add_prop_collections();
    service->mutable_uuid()->set_string(U(11));
    service->set_name("Service");
    service->add_items()->mutable_prop_cue_uuid()->set_string(U(4));
    // The empty item takes up position 1, which puts cue 3 at position 2. Removing it would shift
    // the indexes that several cases expect.
    service->add_items();
    service->add_items()->mutable_prop_cue_uuid()->set_string(U(3));
    return props;
}

// Macros: "Start" (20), "Stop" (21), "Reset" (22, in no collection); collection "Show" (30)
// holds 21 then 20.
MacrosDocument Macros() {
    MacrosDocument macros;
    const std::pair<int, const char*> entries[] = {{20, "Start"}, {21, "Stop"}, {22, "Reset"}};
    for (const auto& [n, name] : entries) {
        auto* macro = macros.add_macros();
        macro->mutable_uuid()->set_string(U(n));
        macro->set_name(name);
    }
    auto* show = macros.add_macro_collections();
    show->mutable_uuid()->set_string(U(30));
    show->set_name("Show");
    // The collection reverses the document order: "Start" is macro 0 in the document but item 1
    // here. Mixing up the two positions therefore gives a wrong result.
    show->add_items()->mutable_macro_id()->set_string(U(21));
    show->add_items()->mutable_macro_id()->set_string(U(20));
    return macros;
}

MessageDocument Messages() {
    MessageDocument messages;
    for (const auto& [n, title] : {std::pair{40, "Welcome"}, std::pair{41, "Parking"}}) {
        Message* message = messages.add_messages();
        message->mutable_uuid()->set_string(U(n));
        message->set_title(title);
        // This text shows later whether a found message kept its own token values or took those of
        // an action.
        message->add_token_values()->mutable_text()->set_value("document value");
    }
    return messages;
}

// Fills the shared workspace store afresh for each test and empties it afterwards, so neither the
// order of tests nor their changes matter.
class StoreLookupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::WorkspaceStore& store = zel_data::GetWorkspaceStore();
        store.ResetForTesting();
        store.PropsDocument().Set(Props());
        store.MacrosDocument().Set(Macros());
        store.MessagesDocument().Set(Messages());
        ZelAudienceLook live;
        live.mutable_uuid()->set_string(U(50));
        live.set_name("Live");
        store.LiveAudienceLook().Set(live);
        std::vector<ZelAudienceLook> looks(3);
        looks[0].mutable_uuid()->set_string(U(50));  // same UUID as the live look
        looks[0].set_name("Stored twin");
        looks[1].mutable_uuid()->set_string(U(51));
        looks[1].set_name("Worship");
        looks[2].mutable_uuid()->set_string(U(52));
        // Shares its name with the live look but not its UUID, so a search by name has two
        // candidates that can still be told apart.
        looks[2].set_name("Live");
        store.AudienceLooks().Set(std::move(looks));
        std::vector<ZelMask> masks(2);
        masks[0].set_name("Wide");
        // A mask is identified by the UUID of its base slide. The second mask gets no slide and so
        // has no identity.
        masks[0].mutable_base_slide()->mutable_uuid()->set_string(U(60));
        masks[1].set_name("No slide");
        store.Masks().Set(std::move(masks));
        MacroIcons icons;
        icons.add_icons()->set_image_type(MacrosDocument_Macro::ImageTypeStar);
        icons.add_icons()->set_image_type(MacrosDocument_Macro::ImageTypeCustom);
        icons.mutable_icons(1)->set_image_data("png");
        store.MacroIcons().Set(icons);
    }
    void TearDown() override { zel_data::GetWorkspaceStore().ResetForTesting(); }
};

// Returns the UUID, not the name, because two cues are called "Logo" and the name would not show
// which one was found.
std::string NameOr(const std::optional<Cue>& cue) {
    return cue ? cue->uuid().string() : "none";
}

TEST_F(StoreLookupsTest, PropCueByIdentifierChecksEveryComponentAgainstItsList) {
    struct Case {
        const char* name;
        NetworkIdentifier identifier;
        std::string expected;  // the cue's UUID, or "none"
    };
    // One component searches the cue list by index or exact name, and an unset one acts like the
    // empty name and finds cue 3. With two components, a name counts as index 0 in either place.
    // {"Service", 1} therefore means collection 0, item 1, which is cue 2; had the name been used,
    // it would have hit the item without a UUID and found nothing.
    const Case cases[] = {
        {"no components", Id({}), "none"},
        {"index 0", Id({0}), U(1)},
        {"last index", Id({4}), U(5)},
        {"index equal to the length", Id({5}), "none"},
        {"index -1", Id({-1}), "none"},
        {"huge index", Id({2147483647}), "none"},
        {"name: first of two", Id({"Logo"}), U(1)},
        {"empty name", Id({""}), U(3)},
        {"component holding neither", Id({kNeither}), U(3)},
        {"name not present", Id({"logo"}), "none"},
        {"collection and item", Id({1, 2}), U(3)},
        {"collection name counts as index 0", Id({"Service", 1}), U(2)},
        {"item name counts as index 0", Id({1, "x"}), U(4)},
        {"item without a UUID", Id({1, 1}), "none"},
        {"collection out of range", Id({2, 0}), "none"},
        {"item out of range", Id({0, 2}), "none"},
        {"negative item", Id({0, -1}), "none"},
        {"three components", Id({0, 0, 0}), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOr(FindPropCueByIdentifier(c.identifier)), c.expected);
    }
}

TEST_F(StoreLookupsTest, PropCueByReferenceFollowsUuidThenParentThenName) {
    // "Logo" alone would give cue 1, the first of that name. The parent "Service" makes it cue 4.
    CollectionElementType inService = Reference("", "Logo");
    *inService.mutable_parent_collection() = Reference("", "Service");
    CollectionElementType inMissing = Reference("", "Logo");
    *inMissing.mutable_parent_collection() = Reference(U(99), "Nowhere");
    // The parent's UUID is right and its name wrong, so finding cue 2 shows that the UUID decides
    // for parents too.
    CollectionElementType parentByUuid = Reference("garbage", "Lower third");
    *parentByUuid.mutable_parent_collection() = Reference(U(10), "wrong name");
    CollectionElementType notInParent = Reference("", "Loose");
    *notInParent.mutable_parent_collection() = Reference("", "Branding");
    // A chain of parents: only the first counts, whatever its own parents name.
    CollectionElementType deep = Reference("", "Logo");
    // Each pass creates one more parent inside the previous one. The direct parent is "Service"
    // and the 89 above it are "Nowhere", so a lookup that followed the chain further would fail to
    // find cue 4.
    CollectionElementType* level = &deep;
    for (int i = 0; i < 90; ++i) {
        level = level->mutable_parent_collection();
        level->set_parameter_name(i == 0 ? "Service" : "Nowhere");
    }
    struct Case {
        const char* name;
        CollectionElementType reference;
        std::string expected;
    };
    // The order is UUID, then name, with the name searched inside the parent when one is given. A
    // parent that cannot be found ends the search with nothing; it does not widen to the whole
    // document. The split literal in the first case joins to U(2) in upper case.
    const Case cases[] = {
        {"by UUID in another letter case",
         Reference("0000000"
                   "2-0000-4000-8000-00000000ABCD",
                   ""),
         U(2)},
        {"unparsable UUID falls back to the name", Reference("not a uuid", "Logo"), U(1)},
        {"parent collection narrows the name", inService, U(4)},
        {"missing parent finds nothing although the name exists", inMissing, "none"},
        {"parent found by its UUID", parentByUuid, U(2)},
        {"cue outside its parent", notInParent, "none"},
        {"parents of the parent play no part", deep, U(4)},
        {"nothing matches", Reference(U(77), "Nothing"), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOr(FindPropCue(c.reference)), c.expected);
    }
}

TEST_F(StoreLookupsTest, CollectionIdentifiersReaddressByCollection) {
    struct Case {
        const char* name;
        // A function pointer lets props and macros share one table, as both translations have the
        // same signature.
        NetworkIdentifier (*translate)(const NetworkIdentifier&);
        NetworkIdentifier given;
        NetworkIdentifier expected;
    };
    // "Lower third" is item 1 of collection 0 and becomes {0, 1}. Cue index 2 is item 2 of
    // "Service", counting the empty item, and becomes {1, 2}. Outside any collection the two kinds
    // differ: the prop "Loose" keeps the identifier it was given, while the macro "Reset" is
    // rewritten to its document index 2.
    const Case cases[] = {
        {"prop in a collection", PropCueCollectionIdentifier, Id({"Lower third"}), Id({0, 1})},
        {"prop in the second collection", PropCueCollectionIdentifier, Id({2}), Id({1, 2})},
        {"prop in no collection", PropCueCollectionIdentifier, Id({"Loose"}), Id({"Loose"})},
        {"two components stay", PropCueCollectionIdentifier, Id({0, 0}), Id({0, 0})},
        {"unknown prop stays", PropCueCollectionIdentifier, Id({9}), Id({9})},
        {"macro in a collection", MacroCollectionIdentifier, Id({"Start"}), Id({0, 1})},
        {"macro in no collection gets its own index", MacroCollectionIdentifier, Id({"Reset"}),
         Id({2})},
        {"unknown macro stays", MacroCollectionIdentifier, Id({"Nope"}), Id({"Nope"})},
        {"empty identifier stays", MacroCollectionIdentifier, Id({}), Id({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Protobuf messages have no equality operator, so their serialised bytes are compared.
        EXPECT_EQ(c.translate(c.given).SerializeAsString(), c.expected.SerializeAsString());
    }
}

TEST_F(StoreLookupsTest, MacrosByIdentifierAndReference) {
    CollectionElementType inShow = Reference("", "Start");
    *inShow.mutable_parent_collection() = Reference("", "Show");
    const auto macroUuid = [](const std::optional<MacrosDocument_Macro>& macro) {
        return macro ? macro->uuid().string() : std::string("none");
    };
    struct Case {
        const char* name;
        std::optional<MacrosDocument_Macro> found;
        std::string expected;
    };
    // Here names do count in two-component identifiers, unlike for props: {"Show", "Stop"} gives
    // macro 21. {0, 1} gives macro 20, because the collection lists "Stop" first. "Reset" exists
    // in the document but not in "Show", so it is not found there. The lookups run while this
    // table is built, before the loop starts.
    const Case cases[] = {
        {"one component by name", FindMacroByIdentifier(Id({"Stop"})), U(21)},
        {"one component out of range", FindMacroByIdentifier(Id({3})), "none"},
        {"collection then item index", FindMacroByIdentifier(Id({0, 1})), U(20)},
        {"collection by name then macro name", FindMacroByIdentifier(Id({"Show", "Stop"})), U(21)},
        {"macro name not in the collection", FindMacroByIdentifier(Id({"Show", "Reset"})), "none"},
        {"item index out of range", FindMacroByIdentifier(Id({0, 2})), "none"},
        {"no components", FindMacroByIdentifier(Id({})), "none"},
        {"reference by UUID", FindMacro(Reference(U(22), "")), U(22)},
        {"reference within its parent", FindMacro(inShow), U(20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(macroUuid(c.found), c.expected);
    }
}

TEST_F(StoreLookupsTest, MessagesTakeTheActionsTokenValues) {
    // Two contents are given where the stored message has one token value, so the size check shows
    // that the action's values replace the stored ones and are not merged or appended.
    Action_MessageType twoValues;
    *twoValues.mutable_message_identificaton() = Reference("", "Parking");
    twoValues.add_content()->mutable_text()->set_value("Lot A");
    twoValues.add_content()->mutable_text()->set_value("Lot B");
    const std::optional<Message> withValues = FindMessageForAction(twoValues);
    // Stops the test on an empty result, since the following lines dereference it.
    ASSERT_TRUE(withValues);
    EXPECT_EQ(withValues->uuid().string(), U(41));
    ASSERT_EQ(withValues->token_values_size(), 2);
    EXPECT_EQ(withValues->token_values(1).text().value(), "Lot B");

    // The UUID belongs to "Welcome" and the name says "Parking", so the title shows which one won.
    // Without any content in the action, the message keeps its document value.
    Action_MessageType byUuid;
    *byUuid.mutable_message_identificaton() = Reference(U(40), "Parking");
    const std::optional<Message> keeps = FindMessageForAction(byUuid);
    ASSERT_TRUE(keeps);
    EXPECT_EQ(keeps->title(), "Welcome");
    ASSERT_EQ(keeps->token_values_size(), 1);
    EXPECT_EQ(keeps->token_values(0).text().value(), "document value");

    // An empty reference matches nothing, as there is no message with an empty title or UUID in
    // the document.
    EXPECT_FALSE(FindMessageForAction(Action_MessageType()));
    EXPECT_EQ(FindMessageByIdentifier(Id({"Parking"}))->uuid().string(), U(41));
    // With two messages, index 2 is the first one out of range.
    EXPECT_FALSE(FindMessageByIdentifier(Id({2})));
}

TEST_F(StoreLookupsTest, AudienceLooksPreferTheLiveLook) {
    struct Case {
        const char* name;
        UUID uuid;
        std::string lookName;
        std::string expected;  // the found look's name, or "none"
    };
    // The live look is tried before the stored ones for the UUID, and again for the name. In the
    // second case the UUID finds "Worship" although the name is that of the live look, so a UUID
    // match on a stored look still beats a name match on the live one.
    const Case cases[] = {
        {"live look's UUID wins over a stored twin", Uuid(U(50)), "", "Live"},
        {"stored look by UUID", Uuid(U(51)), "Live", "Worship"},
        {"live look by name wins over a stored look of that name", Uuid(""), "Live", "Live"},
        {"stored look by name", Uuid("junk"), "Worship", "Worship"},
        {"nothing", Uuid(U(99)), "Unknown", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts zeroed, so the check below proves that the lookup filled it in. It must hold the
        // live look's UUID whatever was found, even in the case that finds nothing.
        ZelUUID live{};
        const auto found = FindAudienceLook(ipc_v1::ItemReference(c.uuid, c.lookName), &live);
        EXPECT_EQ(found ? found->name() : "none", c.expected);
        EXPECT_EQ(UUIDToString(live), U(50));
        // The name "Live" also belongs to stored look 52, so the UUID has to confirm that the live
        // look was returned.
        if (c.expected == "Live" && found) {
            EXPECT_EQ(found->uuid().string(), U(50));
        }
    }
    // Indexes count the stored looks and leave out the live one. If it came first, index 1 would
    // be "Stored twin" and index 3 would still be valid.
    EXPECT_EQ(FindAudienceLookByIdentifier(Id({1}))->name(), "Worship");
    EXPECT_FALSE(FindAudienceLookByIdentifier(Id({3})));
}

TEST_F(StoreLookupsTest, PropCollectionsMasksIconsAndActions) {
    // Cue 1 is in "Branding", but the reference names "Service" as its parent, and the named
    // parent wins.
    Action_PropType withParent;
    *withParent.mutable_identification() = Reference(U(1), "Logo");
    *withParent.mutable_identification()->mutable_parent_collection() = Reference("", "Service");
    EXPECT_EQ(FindPropCollection(withParent)->name(), "Service");

    // When the named parent does not exist, the collection that holds the cue is used instead. A
    // cue lookup by reference behaves differently and finds nothing in that situation.
    Action_PropType missingParent = withParent;
    *missingParent.mutable_identification()->mutable_parent_collection() = Reference("", "Gone");
    EXPECT_EQ(FindPropCollection(missingParent)->name(), "Branding");

    EXPECT_EQ(FindPropCollectionOfCue(Uuid(U(3)))->name(), "Service");
    // Cue 5 is in no collection, so there is none to return.
    EXPECT_FALSE(FindPropCollectionOfCue(Uuid(U(5))));
    // Goes from an action's UUID to the cue that contains it; an empty UUID matches no cue.
    EXPECT_EQ(FindPropCueForAction(Uuid(U(104)))->string(), U(4));
    EXPECT_FALSE(FindPropCueForAction(Uuid("")));

    EXPECT_EQ(FindMask(U(60))->name(), "Wide");
    EXPECT_FALSE(FindMask(""));  // the mask without a base slide has no identity to match
    EXPECT_EQ(MaskUuid(ZelMask()).string(), "");

    // Icons are found by image type, not by position, and a type that is not in the list gives no
    // result.
    EXPECT_EQ(FindMacroIcon(MacrosDocument_Macro::ImageTypeCustom)->image_data(), "png");
    EXPECT_FALSE(FindMacroIcon(-1));
}

// Playlist "Root" holds playlists "Sunday" (items: a header, a cue "Intro") and "Empty".
Playlist NestedPlaylists() {
    Playlist root;
    root.set_name("Root");
    Playlist* sunday = root.mutable_playlists()->add_playlists();
    sunday->set_name("Sunday");
    PlaylistItem* header = sunday->mutable_items()->add_items();
    header->set_name("Header");
    // The call alone marks the item as a header; its contents stay empty.
    header->mutable_header();
    PlaylistItem* intro = sunday->mutable_items()->add_items();
    intro->set_name("Intro");
    // The cue's name differs from its item's name, so the tests show that the item is matched by
    // "Intro" while the cue inside it is returned.
    intro->mutable_cue()->set_name("Intro cue");
    root.mutable_playlists()->add_playlists()->set_name("Empty");
    return root;
}

TEST(StoreLookups, PlaylistCueWalksDownTheTree) {
    const Playlist root = NestedPlaylists();
    struct Case {
        const char* name;
        NetworkIdentifier identifier;
        std::string expected;  // "<cue name> in <playlist name>", or "none"
    };
    NetworkIdentifier long_identifier = Id({"Sunday"});
    // Index 1 selects "Intro" within "Sunday", and the other 99,999 components follow after the
    // item has been reached. The lookup must stop there, however long the identifier is.
    for (int i = 0; i < 100000; ++i) {
        long_identifier.add_identifiers()->set_index(1);
    }
    // Components choose a child playlist until a playlist with items is reached, where the next
    // one chooses the item. {0, 1} goes to "Sunday" and then to "Intro". {0} selects a playlist
    // but leaves no component for an item, and {1, 0} ends at "Empty", which has no children to
    // choose from.
    const Case cases[] = {
        {"playlist then item", Id({0, 1}), "Intro cue in Sunday"},
        {"by names", Id({"Sunday", "Intro"}), "Intro cue in Sunday"},
        {"further components are ignored at the items", Id({0, 1, 7, 7}), "Intro cue in Sunday"},
        {"a header holds no cue", Id({0, 0}), "none"},
        {"one component on a playlist of playlists", Id({0}), "none"},
        {"playlist without children", Id({1, 0}), "none"},
        {"item out of range", Id({0, 2}), "none"},
        {"playlist out of range", Id({-1, 0}), "none"},
        {"no components", Id({}), "none"},
        {"a long identifier from a peer", long_identifier, "Intro cue in Sunday"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = FindPlaylistCue(root, c.identifier);
        // The second half of the result is the playlist that directly holds the item, "Sunday",
        // and not the root.
        EXPECT_EQ(found ? found->first.name() + " in " + found->second.name() : "none", c.expected);
    }
}

}  // namespace
}  // namespace zel
