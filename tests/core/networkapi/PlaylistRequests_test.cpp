// The library playlist area: the tree, one playlist's items, active and focused state, focus
// moves asked of the host, and the playlist streams.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/networkapi/PlaylistRequests.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApiV1Playlist.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using kx::data::NetworkAPI_v1_Action;
using kx::data::Playlist;
using zel::test::Folder;
using zel::test::Leaf;

constexpr const char* kRoot = "00000000-0000-4000-8000-000000000000";
constexpr const char* kSunday = "11111111-1111-4111-8111-111111111111";
constexpr const char* kMorning = "22222222-2222-4222-8222-222222222222";
constexpr const char* kEvening = "33333333-3333-4333-8333-333333333333";
constexpr const char* kYouth = "44444444-4444-4444-8444-444444444444";
constexpr const char* kItemSong = "55555555-5555-4555-8555-555555555555";

kx::data::PlaylistItem PresentationItem(const std::string& name, const std::string& uuid) {
    kx::data::PlaylistItem item;
    item.mutable_uuid()->set_string(uuid);
    item.set_name(name);
    item.mutable_presentation();
    return item;
}

// Kind 0 is an image, 1 a video, 2 audio, and any other value live video. The in and out points
// are used for video and audio alone. The item is left without a UUID, which the focus test relies
// on.
kx::data::PlaylistItem MediaCue(const std::string& name, int kind, double in, double out,
                                bool elementMatches = true) {
    kx::data::PlaylistItem item;
    item.set_name(name);
    auto* media = item.mutable_cue()->add_actions()->mutable_media();
    switch (kind) {
        case 0: media->mutable_image(); break;
        case 1: media->mutable_video(); break;
        case 2: media->mutable_audio(); break;
        default: media->mutable_live_video(); break;
    }
    if (kind == 1 && elementMatches) {
        auto* transport = media->mutable_element()->mutable_video()->mutable_transport();
        transport->set_in_point(in);
        transport->set_out_point(out);
    } else if (kind == 2 && elementMatches) {
        auto* transport = media->mutable_element()->mutable_audio()->mutable_transport();
        transport->set_in_point(in);
        transport->set_out_point(out);
    } else if (!elementMatches) {
        // Gives the media an image element whatever its kind, so a video can be paired with an
        // element that has no video transport to read.
        media->mutable_element()->mutable_image();
    }
    return item;
}

// root: folder "Sunday" {leaf "Morning" [song, header, video cue], leaf "Evening" []}, leaf "Youth".
Playlist PlaylistRequestsLibrary() {
    kx::data::PlaylistItem header = zel::test::HeaderItem("Welcome", "66666666-6666-4666-8666-666666666666");
    // 0.5 is exact in both float and double, so the later comparison with the double 0.5 holds.
    header.mutable_header()->mutable_color()->set_red(0.5f);
    // The order matters to the tests: the song is item 0, the header 1 and the video cue 2.
    Playlist morning = Leaf("Morning", kMorning,
                            {PresentationItem("Amazing Grace", kItemSong), header,
                             MediaCue("Intro video", 1, 2.5, 10.9)});
    Playlist root = Folder("Library", kRoot,
                           {Folder("Sunday", kSunday, {morning, Leaf("Evening", kEvening)}),
                            Leaf("Youth", kYouth)});
    return root;
}

class PlaylistArea : public zel::test::NetworkApiTest {
protected:
    // The feature flag has to be switched on here, since with default flags these requests are
    // left to the host. SettleStores runs after both writes, so the test body starts from a
    // settled library.
    void SetUp() override {
        NetworkApiTest::SetUp();
        kx::data::ResolvedFeatureFlags flags;
        flags.set_core_networkapi_playlist(true);
        zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
        zel_data::GetWorkspaceStore().LibraryPlaylist().Set(PlaylistRequestsLibrary());
        SettleStores();
    }

    // Wraps the playlist request in an action and sends it. An empty result means it was not
    // answered here but left to the host.
    std::optional<NetworkAPI_v1_Action> Ask(const kx::data::API_v1_Playlist_Request& playlist) {
        NetworkAPI_v1_Action request;
        *request.mutable_playlist_request() = playlist;
        return Send(request);
    }

    // Selects a request member by its field number through reflection. MutableMessage marks the
    // member as present even while it is empty, which is enough for kinds without parameters;
    // other tests fill in the id afterwards. The number must belong to a singular message field,
    // because FindFieldByNumber returns null for an unknown one.
    static kx::data::API_v1_Playlist_Request Kind(int kind) {
        kx::data::API_v1_Playlist_Request request;
        auto* field = request.GetDescriptor()->FindFieldByNumber(kind);
        request.GetReflection()->MutableMessage(&request, field);
        return request;
    }

    // Flattens the recorded host calls into readable strings in the order they were made, so a
    // test can compare a whole sequence at once. A response that carries neither focus field adds
    // nothing.
    std::vector<std::string> FocusRequests() {
        std::vector<std::string> focus;
        for (const auto& call : side_->Calls("host")) {
            // The cast is unchecked and holds as long as calls recorded under "host" carry a
            // SendDataResponse.
            const auto& response = static_cast<const kx::data::SendDataResponse&>(*call.message);
            if (response.has_library_playlist_focus_uuid()) {
                focus.push_back("playlist " + response.library_playlist_focus_uuid().string());
            }
            if (response.has_library_playlist_item_focus_uuid()) {
                focus.push_back("item " + response.library_playlist_item_focus_uuid().string());
            }
        }
        return focus;
    }

    // Writes the slide state of one destination, the presentation when the flag is true and the
    // announcement otherwise. The index is stored unchecked, so tests can pass values outside the
    // playlist. The document UUID is the same for both destinations.
    static void SetSlideState(bool presentation, const Playlist& playlist, int index) {
        kx::data::TriggerTransferRenderState_SlideState state;
        *state.mutable_playlist() = playlist;
        state.set_current_playlist_index(index);
        state.mutable_presentation()->mutable_uuid()->set_string("presentation-doc");
        auto& render = zel_data::GetRenderStateStore();
        (presentation ? render.PresentationSlideState() : render.AnnouncementSlideState()).Set(state);
    }
};

TEST_F(PlaylistArea, FeatureFlagOffLeavesEverythingToTheHost) {
    // A default message has the flag off, which overrides what SetUp stored.
    zel_data::GetWorkspaceStore().FeatureFlags().Set(kx::data::ResolvedFeatureFlags());
    EXPECT_FALSE(Ask(Kind(1)));
    EXPECT_FALSE(Ask(Kind(6)));
}

TEST_F(PlaylistArea, TreeListsFoldersAsGroups) {
    const auto reply = Ask(Kind(1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/playlists");
    const auto& top = reply->playlist_response().playlists().playlists();
    // The root folder is not listed; the answer starts with its two children, Sunday and Youth.
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0].type(), kx::data::API_v1_Playlist::group);
    EXPECT_EQ(top[0].id().name(), "Sunday");
    ASSERT_EQ(top[0].children_size(), 2);
    EXPECT_EQ(top[0].children(1).id().name(), "Evening");
    // Indices count within the parent, so Evening is 1 inside Sunday just as Youth is 1 at the top
    // level.
    EXPECT_EQ(top[0].children(1).id().index(), 1u);
    EXPECT_EQ(top[1].type(), kx::data::API_v1_Playlist::playlist);

    // A library without playlists is answered by the update path alone, no playlist member.
    zel_data::GetWorkspaceStore().LibraryPlaylist().Set(Playlist());
    const auto empty = Ask(Kind(1));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->update_identifier(), "/v1/playlists");
    EXPECT_FALSE(empty->has_playlist_response());
}

TEST_F(PlaylistArea, GetPlaylistDescribesEachItemKind) {
    auto request = Kind(3);
    request.mutable_get_playlist()->set_id("Sunday/Morning");
    const auto reply = Ask(request);
    ASSERT_TRUE(reply);
    const auto& answer = reply->playlist_response().get_playlist();
    EXPECT_EQ(answer.id().uuid(), kMorning);
    EXPECT_EQ(answer.id().index(), 0u);
    ASSERT_EQ(answer.items_size(), 3);
    EXPECT_EQ(answer.items(0).type(), kx::data::API_v1_PlaylistItem::presentation);
    // The presentation UUID reported here is the playlist item's own UUID, as the item's
    // presentation holds no other.
    EXPECT_EQ(answer.items(0).presentation_info().presentation_uuid(), kItemSong);
    EXPECT_EQ(answer.items(1).type(), kx::data::API_v1_PlaylistItem::header);
    EXPECT_DOUBLE_EQ(answer.items(1).header_color().red(), 0.5);
    EXPECT_EQ(answer.items(2).type(), kx::data::API_v1_PlaylistItem::media);
    // The length is out point minus in point in whole units: 10.9 - 2.5 = 8.4 becomes 8.
    EXPECT_EQ(answer.items(2).duration().value(), 8u);
    EXPECT_EQ(answer.items(2).id().index(), 2u);
    // Unlike the tree, a single playlist is answered without an update path.
    EXPECT_FALSE(reply->has_update_identifier());

    // Four ways to miss: a folder, a step below a leaf, an unknown name, and a number beyond the
    // two top-level entries. They are still answered, with an error, rather than left to the host.
    for (const char* id : {"Sunday", "Sunday/Morning/x", "Nowhere", "5"}) {
        request.mutable_get_playlist()->set_id(id);
        const auto missing = Ask(request);
        ASSERT_TRUE(missing) << id;
        EXPECT_EQ(missing->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND)
            << id;
    }
}

TEST_F(PlaylistArea, MediaCueKindsAndDurations) {
    struct Case {
        kx::data::PlaylistItem item;
        kx::data::API_v1_PlaylistItem::API_v1_PlaylistItemType type;
        std::optional<uint32_t> duration;
    };
    // A missing duration differs from a duration of 0. Images, live video and plain cues have
    // none, while a video always reports one: 0 when its element has no video transport, and 0
    // when the points run backwards, since 2 - 10 = -8 does not fit an unsigned value. For audio,
    // 61.5 - 1 = 60.5 becomes 60, not 61.
    const std::vector<Case> cases = {
        {MediaCue("image", 0, 0, 0), kx::data::API_v1_PlaylistItem::media, std::nullopt},
        {MediaCue("video", 1, 2.5, 10.9), kx::data::API_v1_PlaylistItem::media, 8u},
        {MediaCue("video on an image", 1, 0, 0, false), kx::data::API_v1_PlaylistItem::media, 0u},
        {MediaCue("backwards", 1, 10, 2), kx::data::API_v1_PlaylistItem::media, 0u},
        {MediaCue("audio", 2, 1, 61.5), kx::data::API_v1_PlaylistItem::audio, 60u},
        {MediaCue("live", 3, 0, 0), kx::data::API_v1_PlaylistItem::livevideo, std::nullopt},
        {zel::test::CueItem("plain cue", "", "77777777-7777-4777-8777-777777777777"),
         kx::data::API_v1_PlaylistItem::presentation, std::nullopt},
    };
    for (const Case& c : cases) {
        kx::data::API_v1_PlaylistItem out;
        // The index 4 is arbitrary; it must come back unchanged in the id, because the caller
        // knows the position and the item does not.
        ipc_v1::playlist::FillPlaylistItem(c.item, 4, &out);
        EXPECT_EQ(out.type(), c.type) << c.item.name();
        EXPECT_EQ(out.has_duration(), c.duration.has_value()) << c.item.name();
        if (c.duration) {
            EXPECT_EQ(out.duration().value(), *c.duration) << c.item.name();
        }
        EXPECT_EQ(out.id().index(), 4u);
    }
}

TEST_F(PlaylistArea, ActivePlaylistFromBothDestinations) {
    auto reply = Ask(Kind(6));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/playlist/active");
    // With no slide state set, the presentation member is still present but names no playlist.
    EXPECT_TRUE(reply->playlist_response().get_active_playlist().has_presentation());
    EXPECT_FALSE(reply->playlist_response().get_active_playlist().presentation().has_playlist());

    Playlist morning =
        PlaylistRequestsLibrary().playlists().playlists(0).playlists().playlists(0);
    SetSlideState(true, morning, 0);
    // The announcement's copy holds an item the library no longer has, at an index beyond it.
    Playlist stale = morning;
    // The added item gets index 3, while the library's Morning ends at 2. The answer therefore has
    // to take the UUID and index from the slide state's copy, and the name stays empty because the
    // library has no such item to supply it.
    stale.mutable_items()->add_items()->mutable_uuid()->set_string("gone");
    SetSlideState(false, stale, 3);
    reply = Ask(Kind(6));
    ASSERT_TRUE(reply);
    const auto& active = reply->playlist_response().get_active_playlist();
    EXPECT_EQ(active.presentation().playlist().uuid(), kMorning);
    EXPECT_EQ(active.presentation().item().uuid(), kItemSong);
    EXPECT_EQ(active.presentation().item().name(), "Amazing Grace");
    EXPECT_EQ(active.announcements().item().uuid(), "gone");
    EXPECT_EQ(active.announcements().item().name(), "");
    EXPECT_EQ(active.announcements().item().index(), 3u);

    // An index outside the slide state's own playlist names no item (and does not crash).
    SetSlideState(true, morning, 42);
    SetSlideState(false, morning, -1);
    reply = Ask(Kind(6));
    ASSERT_TRUE(reply);
    // A bad index costs the item alone; the playlist is still reported.
    EXPECT_EQ(reply->playlist_response().get_active_playlist().presentation().playlist().uuid(),
              kMorning);
    EXPECT_FALSE(reply->playlist_response().get_active_playlist().presentation().has_item());
    EXPECT_FALSE(reply->playlist_response().get_active_playlist().announcements().has_item());
}

TEST_F(PlaylistArea, FocusedPlaylistAndItem) {
    // The library holds an item without a UUID; no focus must not report it as focused.
    auto reply = Ask(Kind(7));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->playlist_response().has_focused());
    // The focused member is present but has no playlist inside, which is how an absent focus is
    // answered.
    EXPECT_FALSE(reply->playlist_response().focused().has_playlist());

    auto& render = zel_data::GetRenderStateStore();
    // The two focus values are set independently: the playlist is Youth, while the item is the
    // header in Morning. The item is therefore looked up across the library, and its index 1 is
    // its place in Morning.
    render.LibraryPlaylistFocus().Set(zel::test::MakeUuid(kYouth));
    render.LibraryPlaylistItemFocus().Set(
        zel::test::MakeUuid("66666666-6666-4666-8666-666666666666"));
    reply = Ask(Kind(7));
    ASSERT_TRUE(reply);
    const auto& focused = reply->playlist_response().focused().playlist();
    EXPECT_EQ(focused.playlist().name(), "Youth");
    EXPECT_EQ(focused.playlist().index(), 1u);
    EXPECT_EQ(focused.item().name(), "Welcome");
    EXPECT_EQ(focused.item().index(), 1u);
}

TEST_F(PlaylistArea, FocusMovesAskTheHostWithoutWrapping) {
    // No focus yet: next focuses the first playlist, depth first.
    ASSERT_TRUE(Ask(Kind(8)));
    // A focus request does not move the stored focus by itself in this test, so the test sets it
    // between requests, standing in for the host.
    auto& focus = zel_data::GetRenderStateStore().LibraryPlaylistFocus();
    focus.Set(zel::test::MakeUuid(kYouth));
    // The request is still answered at the end of the library, but no host call is made, so it has
    // no entry in the expected list.
    auto reply = Ask(Kind(8));  // last: no next
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->playlist_response().has_next_focus());
    // The order is depth first over the leaves: Morning, Evening, Youth. Stepping back from Youth
    // therefore enters the Sunday folder and lands on its last leaf, without stopping at the
    // folder itself.
    ASSERT_TRUE(Ask(Kind(9)));  // previous of Youth: Evening
    focus.Set(zel::test::MakeUuid(kMorning));
    ASSERT_TRUE(Ask(Kind(9)));  // first: no previous
    ASSERT_TRUE(Ask(Kind(8)));  // next of Morning: Evening

    auto request = Kind(21);
    request.mutable_id_focus()->set_id("Youth");
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->playlist_response().has_id_focus());
    // A folder cannot take the focus, so it is refused with an error and nothing is sent to the
    // host.
    request.mutable_id_focus()->set_id("Sunday");
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);

    // Active focus without a slide state sends nothing; with one, the presentation document.
    ASSERT_TRUE(Ask(Kind(10)));
    // An empty playlist is enough here, since the focus request uses the document UUID that
    // SetSlideState fills in.
    SetSlideState(false, Playlist(), 0);
    reply = Ask(Kind(11));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->playlist_response().has_active_announcement_focus());

    // In order: next without a focus, previous of Youth, next of Morning, the focus by id, and the
    // active announcement. Requests at either end, for the folder and without a slide state leave
    // no trace.
    const std::vector<std::string> expected = {
        std::string("playlist ") + kMorning, std::string("playlist ") + kEvening,
        std::string("playlist ") + kEvening, std::string("playlist ") + kYouth,
        "item presentation-doc"};
    EXPECT_EQ(FocusRequests(), expected);
}

TEST_F(PlaylistArea, KindsThatChangeOrTriggerGoToTheHost) {
    // These are the field numbers from 1 to 30 without the kinds answered here: 1, 3, 6 to 11, 21
    // and 28, which the other tests ask for. A kind that gains an answer of its own must leave
    // this list.
    for (int kind : {2, 4, 5, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 29, 30}) {
        NetworkAPI_v1_Action forwarded;
        NetworkAPI_v1_Action request;
        *request.mutable_playlist_request() = Kind(kind);
        EXPECT_FALSE(Send(request, &forwarded)) << kind;
    }
    // Leaving a request to the host must have no side effect here, so no call may have been
    // recorded.
    EXPECT_TRUE(side_->Calls().empty());
}

TEST_F(PlaylistArea, StreamsOfTheTreeAndTheActivePlaylist) {
    // Asking for a streamed kind also starts watching it, so these requests must come before the
    // library changes.
    ASSERT_TRUE(Ask(Kind(1)));
    ASSERT_TRUE(Ask(Kind(6)));
    ASSERT_TRUE(Ask(Kind(1)));  // served by the same monitor
    Playlist library = PlaylistRequestsLibrary();
    library.mutable_playlists()->mutable_playlists(1)->set_name("Youth night");
    zel_data::GetWorkspaceStore().LibraryPlaylist().Set(library);
    SettleStores();
    // The update is held back for 100 steps of the stream clock: nothing may appear after 99, and
    // one more step releases it.
    AdvanceStreams(99);
    EXPECT_TRUE(hub_->Updates().empty());
    AdvanceStreams(1);
    const auto updates = hub_->Updates();
    ASSERT_EQ(updates.size(), 1u);  // the active playlist's answer did not change
    EXPECT_EQ(updates[0].update_identifier(), "/v1/playlists");
    EXPECT_EQ(updates[0].playlist_response().playlists().playlists(1).id().name(), "Youth night");
}

TEST_F(PlaylistArea, IdUpdatesWatchEachPlaylistOnce) {
    auto request = Kind(28);
    request.mutable_id_updates()->set_id("Youth");
    auto reply = Ask(request);
    ASSERT_TRUE(reply);
    // The path holds the resolved UUID, not the id that was asked for. Asking by "Youth" and then
    // by its UUID therefore names the same stream.
    EXPECT_EQ(reply->update_identifier(), std::string("/v1/playlist/") + kYouth + "/updates");
    request.mutable_id_updates()->set_id(kYouth);
    ASSERT_TRUE(Ask(request));
    // Evening is watched as well but never changed, so an update for it would show that changes
    // are not told apart by playlist.
    request.mutable_id_updates()->set_id("Sunday/Evening");
    ASSERT_TRUE(Ask(request));
    request.mutable_id_updates()->set_id("Sunday");
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);

    // Only Youth changes: one bare update for it.
    Playlist library = PlaylistRequestsLibrary();
    *library.mutable_playlists()->mutable_playlists(1)->mutable_items()->add_items() =
        PresentationItem("New song", "88888888-8888-4888-8888-888888888888");
    zel_data::GetWorkspaceStore().LibraryPlaylist().Set(library);
    SettleStores();
    AdvanceStreams(100);
    const auto updates = hub_->Updates();
    // Youth was asked for twice, yet it must yield a single update.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].update_identifier(), std::string("/v1/playlist/") + kYouth + "/updates");
    EXPECT_TRUE(updates[0].playlist_response().has_id_updates());
}

}  // namespace
