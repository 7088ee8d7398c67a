/*
 * Drives the audio and media playlist requests end to end against playlists placed in the
 * workspace store and focus or active marks placed in the render state store. A test fills those
 * stores, sends an action through the fixture, then inspects the reply, the calls recorded by
 * side_ or the updates collected by hub_. The stores have to be filled before the request is sent,
 * because the answer depends on their content. The same sample tree serves both areas, which shows
 * where they treat identical cues differently.
 */
#include <gtest/gtest.h>

#include <shared_mutex>

#include "action.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApiV1Audio.pb.h"
#include "zelApiV1Media.pb.h"
#include "zelApiV1Trigger.pb.h"

namespace {

using namespace zel::test;
using Error = kx::data::API_v1_Error_Response;
using LibraryAreasItem = kx::data::API_v1_MediaPlaylistItem;

// Builds on the cue from CueItem and lets kind choose the media type of its first action. That
// action must already exist, as mutable_actions(0) only reaches an existing element and does not
// add one.
kx::data::PlaylistItem MediaCue(const std::string& name, const std::string& cue,
                                const std::function<void(kx::data::Action_MediaType*)>& kind) {
    kx::data::PlaylistItem item = CueItem(name, name + "-item", cue);
    kind(item.mutable_cue()->mutable_actions(0)->mutable_media());
    return item;
}

// The positions in "Songs" matter to the tests below: tune 0, clip 1, camera 2, still 3, and the
// header last at 4. "Other" follows "Songs" under the root, so it is the next playlist and itself
// has none after it.
kx::data::Playlist Songs() {
    return Folder("root", "root", {Leaf("Songs", "songs",
        {MediaCue("tune", "tune-cue", [](auto* m) {
             m->mutable_audio();
             m->mutable_element()->mutable_metadata()->set_artist("Band");
             // With no in point set, the range is 61.9 seconds, a value that tells cutting off
             // (61) from rounding (62).
             m->mutable_element()->mutable_audio()->mutable_transport()->set_out_point(61.9);
         }),
         MediaCue("clip", "clip-cue", [](auto* m) {
             m->mutable_video();
             // A non-zero in point shows that the duration is a difference: 11.5 - 1 = 10.5,
             // reported as 10.
             m->mutable_element()->mutable_video()->mutable_transport()->set_in_point(1);
             m->mutable_element()->mutable_video()->mutable_transport()->set_out_point(11.5);
         }),
         MediaCue("camera", "cam-cue", [](auto* m) { m->mutable_live_video(); }),
         MediaCue("still", "still-cue", [](auto* m) { m->mutable_image(); }),
         HeaderItem("header", "header-item")}),
        Leaf("Other", "other", {CueItem("o1", "o1-item", "o1-cue")})});
}

class LibraryAreas : public NetworkApiTest {
protected:
    // Sends an audio request and turns a missing reply into an empty action, so callers need not
    // test for one. An empty action has no response either, so a test that expects no response
    // needs a second check, such as the update path, to prove that a reply came.
    kx::data::NetworkAPI_v1_Action Audio(const std::function<void(kx::data::API_v1_Audio_Request*)>& fill) {
        kx::data::NetworkAPI_v1_Action action;
        fill(action.mutable_audio_request());
        return Send(action).value_or(kx::data::NetworkAPI_v1_Action());
    }
    kx::data::NetworkAPI_v1_Action Media(const std::function<void(kx::data::API_v1_Media_Request*)>& fill) {
        kx::data::NetworkAPI_v1_Action action;
        fill(action.mutable_media_request());
        return Send(action).value_or(kx::data::NetworkAPI_v1_Action());
    }
    // Lists the cue UUIDs in the order in which side_ recorded them. The cast is unchecked and
    // relies on calls of kind "cue" carrying a TriggerCue.
    std::vector<std::string> TriggeredCues() const {
        std::vector<std::string> out;
        for (const auto& call : side_->Calls("cue")) {
            out.push_back(static_cast<const kx::data::TriggerCue&>(*call.message).cue().uuid().string());
        }
        return out;
    }
};

TEST_F(LibraryAreas, EmptyLibrariesAnswerTheUpdatePathAlone) {
    auto audio = Audio([](auto* r) { r->mutable_playlists(); });
    EXPECT_FALSE(audio.has_audio_response());
    EXPECT_EQ(audio.update_identifier(), "/v1/audio/playlists");
    auto media = Media([](auto* r) { r->mutable_playlists(); });
    EXPECT_FALSE(media.has_media_response());
    EXPECT_EQ(media.update_identifier(), "/v1/media/playlists");
    // Once the tree is filled, the same request gets a real response, so the empty answer above
    // came from the empty store.
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(Songs());
    EXPECT_TRUE(Audio([](auto* r) { r->mutable_playlists(); }).audio_response().has_playlists());
}

TEST_F(LibraryAreas, PagesReportEveryCueWithItsAreasKind) {
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(Songs());
    zel_data::GetWorkspaceStore().MediaPlaylist().Set(Songs());
    auto audio = Audio([](auto* r) { r->mutable_playlist()->set_id("Songs"); });
    auto media = Media([](auto* r) { r->mutable_get_playlist()->set_id("Songs"); });
    const auto& a = audio.audio_response().playlist().items();
    const auto& m = media.media_response().get_playlist().items();
    // Four of the five items are reported: the header is left out.
    ASSERT_EQ(a.size(), 4);
    ASSERT_EQ(m.size(), 4);
    // The audio library lists a video file as a picture; only live video is video there.
    const std::vector<LibraryAreasItem::API_v1_MediaPlaylistItemType> audioKinds = {
        LibraryAreasItem::audio, LibraryAreasItem::image, LibraryAreasItem::video,
        LibraryAreasItem::image};
    const std::vector<LibraryAreasItem::API_v1_MediaPlaylistItemType> mediaKinds = {
        LibraryAreasItem::audio, LibraryAreasItem::video, LibraryAreasItem::video,
        LibraryAreasItem::image};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i].type(), audioKinds[i]) << i;
        EXPECT_EQ(m[i].type(), mediaKinds[i]) << i;
    }
    EXPECT_EQ(a[0].artist(), "Band");
    EXPECT_EQ(a[0].duration(), 61u);
    EXPECT_EQ(m[1].duration(), 10u);
    // Only sound has a play range in the audio area.
    EXPECT_EQ(a[1].duration(), 0u);
    // The index is the item's position in the playlist, counted from 0.
    EXPECT_EQ(a[3].id().index(), 3u);
    // Starting just past the last cue is no error: the page is empty but still names its playlist.
    auto late = Audio([](auto* r) { r->mutable_playlist()->set_id("Songs"); r->mutable_playlist()->set_start(4); });
    EXPECT_EQ(late.audio_response().playlist().items_size(), 0);
    EXPECT_EQ(late.audio_response().playlist().id().name(), "Songs");
    // The root is a folder and not a playlist with cues, so it cannot be paged even though its id
    // exists.
    auto folder = Audio([](auto* r) { r->mutable_playlist()->set_id("root"); });
    EXPECT_EQ(folder.error_response().error(), Error::NOT_FOUND);
}

TEST_F(LibraryAreas, FocusMovesReachTheHostOutsideTheStoreLocks) {
    auto& tree = zel_data::GetWorkspaceStore().AudioPlaylist();
    tree.Set(Songs());
    zel_data::GetRenderStateStore().AudioPlaylistFocus().Set(MakeUuid("songs"));
    zel_data::GetWorkspaceStore().MediaPlaylist().Set(Songs());
    bool locked = false;
    side_->onHost = [&] {
        // A host answering through zelSendData would set the tree: it must be free.
        locked = locked || tree.IsLockedForTesting();
    };
    // Moves from "songs" to the playlist after it, which is "other".
    Audio([](auto* r) { r->mutable_playlist_next_focus(); });
    Audio([](auto* r) { r->mutable_playlist_id_focus()->set_id("Other"); });
    Media([](auto* r) { r->mutable_focus()->mutable_id()->set_value("Other"); });
    EXPECT_FALSE(locked);
    const auto calls = side_->Calls("host");
    // One host call for each of the three moves, in the order they were sent.
    ASSERT_EQ(calls.size(), 3u);
    const auto& first = static_cast<const kx::data::SendDataResponse&>(*calls[0].message);
    EXPECT_EQ(first.audio_playlist_focus_uuid().string(), "other");
    // The last playlist has no next one: nothing is asked, the media area says so.
    zel_data::GetRenderStateStore().MediaPlaylistFocus().Set(MakeUuid("other"));
    auto none = Media([](auto* r) { r->mutable_focus()->mutable_next(); });
    EXPECT_EQ(none.error_response().error(), Error::NOT_FOUND);
    // The count is still three, so the failed move sent nothing to the host.
    EXPECT_EQ(side_->Calls("host").size(), 3u);
}

TEST_F(LibraryAreas, StepsTriggerNeighboursOrFallBackToTheFocusedPlaylist) {
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(Songs());
    zel_data::GetRenderStateStore().AudioPlaylistFocus().Set(MakeUuid("songs"));
    kx::data::NetworkAPI_v1_Action next;
    // Sent as a trigger request and not through Audio, since the step belongs to the trigger area,
    // although it works on the audio playlists.
    next.mutable_trigger_request()->mutable_audio_next();
    // Nothing active: the focused playlist starts from its first item.
    auto reply = Send(next).value();
    EXPECT_TRUE(reply.trigger_response().has_audio_next());
    EXPECT_EQ(TriggeredCues(), std::vector<std::string>{"tune-cue"});
    // The clip is active: next is the camera after it.
    zel_data::GetRenderStateStore().ActiveAudioPlaylist().Set(MakeUuid("clip-cue"));
    reply = Send(next).value();
    EXPECT_TRUE(reply.trigger_response().has_audio_next());
    EXPECT_EQ(TriggeredCues(), (std::vector<std::string>{"tune-cue", "cam-cue"}));

    // The part before the slash names the playlist and the part after it the item: position 3 of
    // "Songs" is the still.
    auto byPath = Audio([](auto* r) { r->mutable_playlist_id_trigger()->set_id("Songs/3"); });
    EXPECT_TRUE(byPath.audio_response().has_playlist_id_trigger());
    EXPECT_EQ(TriggeredCues().back(), "still-cue");

    kx::data::NetworkAPI_v1_Action host;
    // A plain next, unlike audio_next, gets no answer here, so Send returns an empty optional.
    host.mutable_trigger_request()->mutable_next();
    EXPECT_FALSE(Send(host));
}

TEST_F(LibraryAreas, MediaTriggersByItemMarkRetriggersAndAPlaylistIdWithAnItemIsRefused) {
    zel_data::GetWorkspaceStore().MediaPlaylist().Set(Songs());
    // A playlist named by its id together with an item: refused whatever the ids, nothing fired.
    for (const char* item : {"clip", "nothing"}) {
        auto refused = Media([&](auto* r) {
            r->mutable_trigger()->mutable_playlist_id()->set_value("Songs");
            r->mutable_trigger()->mutable_media_id()->set_value(item);
        });
        EXPECT_FALSE(refused.has_media_response()) << item;
        EXPECT_EQ(refused.error_response().error(), Error::INTERNAL_ERROR) << item;
    }
    EXPECT_TRUE(TriggeredCues().empty());

    // The named item of the focused playlist is fired, marked as a retrigger.
    zel_data::GetRenderStateStore().MediaPlaylistFocus().Set(MakeUuid("songs"));
    auto reply = Media([](auto* r) {
        r->mutable_trigger()->mutable_focused();
        r->mutable_trigger()->mutable_media_id()->set_value("clip");
    });
    EXPECT_TRUE(reply.media_response().has_trigger());
    ASSERT_EQ(TriggeredCues(), std::vector<std::string>{"clip-cue"});
    const auto& cue = static_cast<const kx::data::TriggerCue&>(*side_->Calls("cue")[0].message);
    // The options name the playlist as the source of the trigger, here by the UUID of the focused
    // one.
    EXPECT_TRUE(cue.trigger_options().force_retrigger());
    EXPECT_EQ(cue.trigger_options().trigger_source().media_playlist_location().identifier().string(),
              "songs");
    auto missing = Media([](auto* r) {
        r->mutable_trigger()->mutable_focused();
        r->mutable_trigger()->mutable_media_id()->set_value("nothing");
    });
    EXPECT_EQ(missing.error_response().error(), Error::NOT_FOUND);
    // A focused trigger that does not say which item to fire is not answered at all, in contrast
    // to the unknown item above, which gets NOT_FOUND.
    kx::data::NetworkAPI_v1_Action incomplete;
    incomplete.mutable_media_request()->mutable_trigger()->mutable_focused();
    EXPECT_FALSE(Send(incomplete));
}

TEST_F(LibraryAreas, LiveVideoIsFoundThroughTheMediaFocus) {
    zel_data::GetWorkspaceStore().MediaPlaylist().Set(Songs());
    // A full UUID text, because the reply's id is compared with it below. No playlist in Songs()
    // has it, so only the live video store can supply the match.
    const std::string live = "44444444-0000-4000-8000-000000000000";
    zel_data::GetWorkspaceStore().LiveVideoPlaylist().Set(
        Leaf("Live", live, {CueItem("cam", "cam-item", "cam-cue")}));
    zel_data::GetRenderStateStore().MediaPlaylistFocus().Set(MakeUuid(live));
    auto focused = Media([](auto* r) { r->mutable_playlist_focused(); });
    EXPECT_EQ(focused.media_response().playlist_focused().id().uuid(), live);
    auto start = Media([](auto* r) {
        r->mutable_trigger()->mutable_focused();
        r->mutable_trigger()->mutable_start();
    });
    EXPECT_TRUE(start.media_response().has_trigger());
    // Start fires the first item, here the only one.
    EXPECT_EQ(TriggeredCues(), std::vector<std::string>{"cam-cue"});
    // The same UUID that worked through the focus is not found when a page is asked for by id.
    auto page = Media([&](auto* r) { r->mutable_get_playlist()->set_id(live); });
    EXPECT_EQ(page.error_response().error(), Error::NOT_FOUND);
}

TEST_F(LibraryAreas, PlaylistStreamsAreWatchedOnce) {
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(Songs());
    // Asks twice for the same stream. Both replies carry the path without any playlist content.
    for (int i = 0; i < 2; ++i) {
        auto reply = Audio([](auto* r) { r->mutable_playlist_updates()->set_id("Other"); });
        // The path is built from the playlist's UUID and not from the name in the request, so the
        // rename below does not change it.
        EXPECT_EQ(reply.update_identifier(), "/v1/audio/playlist/other/updates");
        EXPECT_FALSE(reply.audio_response().update().has_id());
    }
    auto changed = Songs();
    // Index 1 under the root is "Other", the watched playlist.
    changed.mutable_playlists()->mutable_playlists(1)->set_name("Renamed");
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(changed);
    SettleStores();
    const auto updates = hub_->Updates();
    // A watch for each of the two requests would give two updates for this single change.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].audio_response().update().id().name(), "Renamed");
    EXPECT_EQ(updates[0].update_identifier(), "/v1/audio/playlist/other/updates");
}

}  // namespace
