/*
 * Builds a small playlist tree in memory and checks how ids, paths and UUIDs are resolved in it,
 * how it is converted and walked, and how its cues are triggered. Library() returns a fresh tree
 * per call, and the lookup tests hand it straight to the ipc_v1 functions. The CueTrigger tests
 * work through the fixture's side_ instead, which records the calls it receives. Tests there that
 * depend on a cue's place in the tree must put the library in the workspace store before
 * triggering.
 */
#include <gtest/gtest.h>

#include "core/networkapi/PlaylistLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApiV1Identifier.pb.h"
#include "zelApiV1Playlist.pb.h"

namespace {

using namespace zel::test;

const std::string kCueB1 = "0a0b0c0d-0000-4000-8000-0000000000b1";

// Root folder holding folder A (leaves B and C) and leaf D.
kx::data::Playlist Library() {
    return Folder("root", "root-uuid",
                  {Folder("A", "a-uuid",
                          {Leaf("B", "b-uuid", {CueItem("b1", "b1-item", kCueB1)}),
                           Leaf("C", "c-uuid",
                                {CueItem("c0", "c0-item", "c0-cue"), HeaderItem("h", "h-item"),
                                 CueItem("c2", "c2-item", "c2-cue")})}),
                   Leaf("D", "d-uuid")});
}

TEST(PlaylistLookups, PlaylistIdsResolveAsPaths) {
    const kx::data::Playlist root = Library();
    struct Case {
        std::string id;
        std::string name;  // empty: nothing
        uint32_t index;
    };
    // A bare leaf name is found at any depth here ("C" sits under A), while a folder as the target
    // gives nothing. The index is the position within the parent when the last step is a name, so
    // "A/C" gives 1, but "0/1" reaches the same leaf by number and reports 0. Escapes are decoded
    // before splitting, which makes "A%2FC" equal to "A/C", and the trailing slash in "A/C/"
    // leaves an empty last step that matches nothing.
    const std::vector<Case> cases = {
        {"A/C", "C", 1},     {"0/1", "C", 0},    {"A", "", 0},        {"A/C/x", "", 0},
        {"C", "C", 1},       {"A%2FC", "C", 1},  {"A\\\\C", "C", 1},  {"A/C/", "", 0},
        {"b-uuid", "B", 0},  {"1", "D", 0},      {"", "", 0},         {"/A/C", "", 0},
        {"A+", "", 0},       {"%", "", 0},       {"c:/A", "", 0},
    };
    for (const auto& c : cases) {
        auto found = ipc_v1::ResolvePlaylistPath(c.id, root.playlists().playlists());
        if (c.name.empty()) {
            EXPECT_FALSE(found) << "id '" << c.id << "'";
            continue;
        }
        ASSERT_TRUE(found) << "id '" << c.id << "'";
        EXPECT_EQ(found->playlist->name(), c.name) << "id '" << c.id << "'";
        EXPECT_EQ(found->index, c.index) << "id '" << c.id << "'";
    }
}

TEST(PlaylistLookups, CueUuidsFindTheirPlaylistInAnyCase) {
    const kx::data::Playlist root = Library();
    std::string upper = kCueB1;
    for (auto& ch : upper) {
        // The cast to unsigned char is required because std::toupper is undefined for negative
        // char values.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto found = ipc_v1::ResolvePlaylistPath(upper, root.playlists().playlists());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->playlist->name(), "B");
}

TEST(PlaylistLookups, RootAnswersToZeroItsNameAndItsUuid) {
    const kx::data::Playlist root = Library();
    for (const std::string id : {"0", "root", "root-uuid"}) {
        auto found = ipc_v1::ResolvePlaylistOrRoot(id, root);
        ASSERT_TRUE(found) << id;
        // Comparing addresses shows that the result points into the caller's tree, so the tree
        // must outlive it.
        EXPECT_EQ(found->playlist, &root);
        EXPECT_EQ(found->index, 0u);
    }
    EXPECT_EQ(ipc_v1::ResolvePlaylistOrRoot("A/B", root)->playlist->name(), "B");
}

TEST(PlaylistLookups, SplitterKeepsRootsAndTrailingSeparators) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ipc_v1::SplitPlaylistId("a//b"), (V{"a", "b"}));
    EXPECT_EQ(ipc_v1::SplitPlaylistId("/a"), (V{"/", "a"}));
    // Inner empty steps are dropped but a trailing one is kept, which is why "A/C/" fails to
    // resolve.
    EXPECT_EQ(ipc_v1::SplitPlaylistId("a/"), (V{"a", ""}));
    EXPECT_EQ(ipc_v1::SplitPlaylistId("c:\\a"), (V{"c:", "\\", "a"}));
    EXPECT_EQ(ipc_v1::SplitPlaylistId("//srv/a"), (V{"//srv", "/", "a"}));
    // %41 decodes to 'A' and '+' to a space, and the cut-off escape "%2" at the end is dropped.
    EXPECT_EQ(ipc_v1::SplitPlaylistId("%41+b%2"), (V{"A b"}));
    EXPECT_TRUE(ipc_v1::SplitPlaylistId("").empty());
}

TEST(PlaylistLookups, TreeConvertsToGroupsAndPlaylists) {
    const kx::data::Playlist root = Library();
    kx::data::API_v1_Playlist holder;
    // The callback supplies the message for each top-level child. The root itself is not emitted,
    // so holder receives A and D directly.
    ipc_v1::GetPlaylist(root, [&holder] { return holder.add_children(); });
    ASSERT_EQ(holder.children_size(), 2);
    const auto& a = holder.children(0);
    EXPECT_EQ(a.type(), kx::data::API_v1_Playlist::group);
    EXPECT_EQ(a.id().name(), "A");
    ASSERT_EQ(a.children_size(), 2);
    EXPECT_EQ(a.children(1).id().uuid(), "c-uuid");
    EXPECT_EQ(a.children(1).id().index(), 1u);
    EXPECT_EQ(a.children(1).type(), kx::data::API_v1_Playlist::playlist);
    EXPECT_EQ(holder.children(1).id().index(), 1u);
}

TEST(PlaylistLookups, NeighboursAndCueItemsFollowTheirModes) {
    const kx::data::Playlist root = Library();
    // Neighbours are siblings in the same folder: B leads to C, but nothing precedes B and nothing
    // follows D, with no wrap and no climb to the parent level.
    EXPECT_EQ(ipc_v1::FindNeighbourPlaylist(root, "b-uuid", ipc_v1::kNext), "c-uuid");
    EXPECT_EQ(ipc_v1::FindNeighbourPlaylist(root, "b-uuid", ipc_v1::kPrevious), std::nullopt);
    EXPECT_EQ(ipc_v1::FindNeighbourPlaylist(root, "d-uuid", ipc_v1::kNext), std::nullopt);
    EXPECT_EQ(ipc_v1::FindNeighbourPlaylist(root, "a-uuid", ipc_v1::kSame), std::nullopt);

    const kx::data::Playlist& c = root.playlists().playlists(0).playlists().playlists(1);
    struct Case {
        std::string id;
        int mode;
        std::string item;  // empty: none
    };
    // The items of C are c0, header h and c2. Next wraps from c2 to c0, yet previous stops at c0.
    // A move may land on the header, while kSame refuses it by index "1" and by name "h". The
    // unknown mode 7 finds nothing.
    const std::vector<Case> cases = {
        {"c2", ipc_v1::kNext, "c0-item"},     {"c0", ipc_v1::kPrevious, "c0-item"},
        {"c2-cue", ipc_v1::kPrevious, "h-item"}, {"2", ipc_v1::kSame, "c2-item"},
        {"1", ipc_v1::kSame, ""},             {"h", ipc_v1::kSame, ""},
        {"c0", 7, ""},
    };
    for (const auto& k : cases) {
        const auto* item = ipc_v1::FindCueItem(c, k.id, k.mode);
        if (k.item.empty()) {
            EXPECT_EQ(item, nullptr) << k.id;
        } else {
            ASSERT_NE(item, nullptr) << k.id;
            EXPECT_EQ(item->uuid().string(), k.item) << k.id;
        }
    }
}

TEST(PlaylistLookups, ItemsAreLocatedAndNamedByIndices) {
    const kx::data::Playlist root = Library();
    kx::data::API_v1_Identifier playlist;
    kx::data::API_v1_Identifier item;
    // The true argument lets a cue UUID match. With false, "c2-cue" is not found and the item's
    // own UUID is needed.
    ASSERT_TRUE(ipc_v1::LocatePlaylistItem(root, "c2-cue", -1, true, &playlist, &item));
    EXPECT_EQ(playlist.uuid(), "c-uuid");
    EXPECT_EQ(playlist.index(), 1u);
    EXPECT_EQ(item.index(), 2u);
    EXPECT_EQ(item.name(), "c2");
    EXPECT_FALSE(ipc_v1::LocatePlaylistItem(root, "c2-cue", -1, false, &playlist, &item));
    ASSERT_TRUE(ipc_v1::LocatePlaylistItem(root, "c2-item", -1, false, &playlist, &item));

    kx::data::NetworkIdentifier path;
    ASSERT_TRUE(ipc_v1::BuildItemNetworkIdentifier(root, "c2-item", {}, &path));
    // One index per level below the root: folder A is 0, leaf C is 1, item c2 is 2.
    ASSERT_EQ(path.identifiers_size(), 3);
    EXPECT_EQ(path.identifiers(0).index(), 0);
    EXPECT_EQ(path.identifiers(1).index(), 1);
    EXPECT_EQ(path.identifiers(2).index(), 2);
    EXPECT_FALSE(ipc_v1::BuildItemNetworkIdentifier(root, "nothing", {}, &path));
}

using CueTrigger = NetworkApiTest;

TEST_F(CueTrigger, AudioItemsReachTheTriggerSideWithTheirPlace) {
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(Library());
    side_->clientDataFromHost = 77;
    // This item is built apart from the stored library, so its place has to be found through its
    // UUIDs.
    const auto item = CueItem("c2", "c2-item", "c2-cue");
    EXPECT_EQ(ipc_v1::audio::TriggerItem(item), ipc_v1::kAccepted);
    auto cues = side_->Calls("cue");
    ASSERT_EQ(cues.size(), 1u);
    const auto& cue = static_cast<const kx::data::TriggerCue&>(*cues[0].message);
    EXPECT_EQ(cue.playlist().name(), "C");
    EXPECT_EQ(cue.client_data(), 77u);
    EXPECT_EQ(cue.trigger_handle(), 1u);
    EXPECT_EQ(cue.trigger_options().network_identifier().identifiers_size(), 3);
    const auto& location = cue.trigger_options().trigger_source().audio_playlist_location();
    EXPECT_EQ(location.identifier().string(), "c-uuid");
    // The location carries the cue's UUID here, not the item's "c2-item".
    EXPECT_EQ(location.item_identifier().string(), "c2-cue");
    EXPECT_EQ(side_->Calls("notify").size(), 1u);
}

TEST_F(CueTrigger, NothingIsAskedForACueWithoutActionOrWithoutController) {
    EXPECT_EQ(ipc_v1::audio::TriggerItem(CueItem("x", "x-item", "x-cue", 0)), ipc_v1::kNotAccepted);
    EXPECT_EQ(ipc_v1::audio::TriggerItem(HeaderItem("h", "h-item")), ipc_v1::kNotAccepted);
    side_->hasController = false;
    auto cue = std::make_shared<kx::data::TriggerCue>();
    EXPECT_EQ(ipc_v1::SendTriggerCue(CueItem("x", "x-item", "x-cue"), cue), ipc_v1::kNotAccepted);
    // Without a controller the cue gets no handle, so the field keeps its default of 0.
    EXPECT_EQ(cue->trigger_handle(), 0u);
    EXPECT_TRUE(side_->Calls().empty());
    side_->hasController = true;
    side_->triggerCueResult = -1;
    EXPECT_EQ(ipc_v1::SendTriggerCue(CueItem("x", "x-item", "x-cue"), cue), ipc_v1::kNotAccepted);
}

TEST_F(CueTrigger, FirstItemOnlyWhenItIsACueWithAnAction) {
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(Library());
    EXPECT_TRUE(ipc_v1::audio::TriggerFirstItem("A/C"));
    EXPECT_FALSE(ipc_v1::audio::TriggerFirstItem("D"));   // no items
    EXPECT_FALSE(ipc_v1::audio::TriggerFirstItem("A"));   // a folder
    // The two refused attempts must not add a call to the one made for "A/C".
    EXPECT_EQ(side_->Calls("cue").size(), 1u);
}

}  // namespace
