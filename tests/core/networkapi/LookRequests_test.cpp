// The looks area: stored looks, one look by id, and the live look matched by its screen settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/networkapi/LookRequests.h"
#include "base/runtime/WorkspaceStore.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Looks.pb.h"
#include "zelAudienceLook.pb.h"

namespace {

using kx::data::ZelAudienceLook;

// Builds a look whose screens differ from one another: live video is on for the first screen only,
// and each mask is numbered by its screen. Two looks made with the same screens and props
// therefore have equal screen settings whatever their UUID and name, which the current look test
// relies on.
ZelAudienceLook MakeLook(const std::string& uuid, const std::string& name, int screens,
                         bool props) {
    ZelAudienceLook look;
    look.mutable_uuid()->set_string(uuid);
    look.set_name(name);
    for (int i = 0; i < screens; ++i) {
        auto* screen = look.add_screen_looks();
        screen->set_live_video_enabled(i == 0);
        screen->set_props_layer_enabled(props);
        screen->mutable_mask_uuid()->set_string("mask-" + std::to_string(i));
    }
    return look;
}

// Calls the looks handler directly, without the dispatcher. The workspace store is shared by the
// whole process, so it is reset both before and after each test to keep looks from leaking into
// another one.
class LookArea : public ::testing::Test {
protected:
    void SetUp() override { zel_data::GetWorkspaceStore().ResetForTesting(); }
    void TearDown() override { zel_data::GetWorkspaceStore().ResetForTesting(); }

    // Replaces the whole list; a look's place in the vector is the index reported for it.
    static void StoreLooks(const std::vector<ZelAudienceLook>& looks) {
        zel_data::GetWorkspaceStore().AudienceLooks().Set(looks);
    }

    // Expects an answer for any id: an unknown one is also answered, with an error in the reply,
    // and is not passed on.
    static kx::data::NetworkAPI_v1_Action GetLook(const std::string& id) {
        kx::data::API_v1_Looks_Request request;
        request.mutable_get_look()->set_id(id);
        kx::data::NetworkAPI_v1_Action reply;
        EXPECT_TRUE(ipc_v1::looks::HandleRequest(request, reply));
        return reply;
    }

    // Checks the update path on each call, so every test of the live look covers it too.
    static kx::data::NetworkAPI_v1_Action CurrentLook() {
        kx::data::API_v1_Looks_Request request;
        request.mutable_get_current_look();
        kx::data::NetworkAPI_v1_Action reply;
        EXPECT_TRUE(ipc_v1::looks::HandleRequest(request, reply));
        EXPECT_EQ(reply.update_identifier(), "/v1/look/current");
        return reply;
    }
};

TEST_F(LookArea, ListsEveryLookWithItsScreens) {
    kx::data::API_v1_Looks_Request request;
    request.mutable_looks();
    kx::data::NetworkAPI_v1_Action reply;
    ASSERT_TRUE(ipc_v1::looks::HandleRequest(request, reply));
    // An empty store still gives a looks member, just without entries.
    EXPECT_TRUE(reply.looks_response().has_looks());
    EXPECT_EQ(reply.looks_response().looks().looks_size(), 0);
    EXPECT_EQ(reply.update_identifier(), "/v1/looks");

    ZelAudienceLook full = MakeLook("0f8fad5b-d9cb-469f-a165-70867728950e", "Full", 2, true);
    // Turns on the switches that MakeLook leaves off, on the second screen only, so that the two
    // screens must be reported separately.
    auto* screen = full.mutable_screen_looks(1);
    screen->set_presentation_background_enabled(true);
    screen->set_presentation_foreground_enabled(true);
    screen->set_announcements_enabled(true);
    screen->set_messages_layer_enabled(true);
    screen->mutable_template_slide_uuid()->set_string("slide-uuid");
    StoreLooks({MakeLook("a", "Empty", 0, false), full});
    // The reply is used again, so what the first answer left in it has to go first.
    reply.Clear();
    ASSERT_TRUE(ipc_v1::looks::HandleRequest(request, reply));
    const auto& looks = reply.looks_response().looks().looks();
    ASSERT_EQ(looks.size(), 2);
    EXPECT_EQ(looks[1].id().uuid(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(looks[1].id().name(), "Full");
    EXPECT_EQ(looks[1].id().index(), 1u);
    ASSERT_EQ(looks[1].screens_size(), 2);
    EXPECT_TRUE(looks[1].screens(0).video_input());
    EXPECT_TRUE(looks[1].screens(0).props());
    // Nothing turned the presentation background on for this screen.
    EXPECT_FALSE(looks[1].screens(0).media());
    const auto& second = looks[1].screens(1);
    EXPECT_FALSE(second.video_input());
    EXPECT_TRUE(second.media());
    EXPECT_TRUE(second.slide());
    EXPECT_TRUE(second.announcements());
    EXPECT_TRUE(second.messages());
    // The presentation field carries the UUID of the screen's template slide.
    EXPECT_EQ(second.presentation(), "slide-uuid");
    EXPECT_EQ(second.mask(), "mask-1");
}

TEST_F(LookArea, GetLookFollowsTheIdRule) {
    StoreLooks({MakeLook("0f8fad5b-d9cb-469f-a165-70867728950e", "Worship", 1, false),
                MakeLook("7c9e6679-7425-40de-944b-e07fc1f90ae7", "Sermon", 1, true)});
    struct Case {
        std::string id;
        int expected;  // -1: NOT_FOUND
    };
    // Trailing text after a number is ignored, so "1x" gives 1, but "1/2" is not cut at the slash
    // and finds nothing. The UUID in capitals matches the stored lower-case one.
    const std::vector<Case> cases = {
        {"1", 1},  {"1x", 1}, {"-1", -1}, {"9", -1}, {"1/2", -1}, {"Worship", 0},
        {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", 1},
    };
    for (const Case& c : cases) {
        const auto reply = GetLook(c.id);
        if (c.expected < 0) {
            EXPECT_EQ(reply.error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND)
                << c.id;
            continue;
        }
        EXPECT_EQ(reply.looks_response().get_look().look().id().index(),
                  static_cast<uint32_t>(c.expected))
            << c.id;
        // A single look is answered without a path for updates.
        EXPECT_FALSE(reply.has_update_identifier());
    }
    // The reply carries the UUID text as stored, not as the client wrote it.
    EXPECT_EQ(GetLook("7C9E6679-7425-40DE-944B-E07FC1F90AE7").looks_response().get_look().look().id().uuid(),
              "7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

TEST_F(LookArea, CurrentLookIsMatchedByScreenSettingsButKeepsItsOwnName) {
    // No stored looks, no live look: index 0 and an empty look.
    auto reply = CurrentLook();
    EXPECT_EQ(reply.looks_response().get_current_look().look().id().index(), 0u);
    EXPECT_EQ(reply.looks_response().get_current_look().look().id().uuid(), "");

    // Only "Three" has both two screens and props on, as the live look does: "One" differs in the
    // number of screens and "Two" in the props switch.
    StoreLooks({MakeLook("a", "One", 1, false), MakeLook("b", "Two", 2, false),
                MakeLook("c", "Three", 2, true)});
    // Neither the UUID nor the name occurs among the stored looks, so a match can come only from
    // the screen settings.
    ZelAudienceLook live = MakeLook("live-uuid", "Live edit", 2, true);
    zel_data::GetWorkspaceStore().LiveAudienceLook().Set(live);
    reply = CurrentLook();
    const auto& look = reply.looks_response().get_current_look().look();
    EXPECT_EQ(look.id().index(), 2u);
    EXPECT_EQ(look.id().name(), "Live edit");
    EXPECT_EQ(look.id().uuid(), "live-uuid");
    EXPECT_EQ(look.screens_size(), 2);

    // One changed switch on one screen is enough to lose the match. The index is then 3, the
    // number of stored looks, just as it was 0 with none stored.
    live.mutable_screen_looks(0)->set_messages_layer_enabled(true);
    zel_data::GetWorkspaceStore().LiveAudienceLook().Set(live);
    EXPECT_EQ(CurrentLook().looks_response().get_current_look().look().id().index(), 3u);
}

TEST_F(LookArea, KindsThatChangeLooksGoToTheHost) {
    // Five of the six get a kind below. The last stays empty and shows that a request without a
    // kind is not answered either.
    std::vector<kx::data::API_v1_Looks_Request> requests(6);
    requests[0].mutable_create_look();
    requests[1].mutable_put_current_look();
    requests[2].mutable_put_look()->set_id("0");
    requests[3].mutable_delete_look()->set_id("0");
    requests[4].mutable_trigger_look()->set_id("0");
    for (auto& request : requests) {
        kx::data::NetworkAPI_v1_Action reply;
        EXPECT_FALSE(ipc_v1::looks::HandleRequest(request, reply));
        // A request that is not answered must leave no trace in the reply.
        EXPECT_EQ(reply.ByteSizeLong(), 0u);
    }
}

}  // namespace
