// The stage area: layout map, screens, one screen's layout, layouts, the stage message; and the
// four stage update streams.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectionElementType.pb.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "stage.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApiV1Stage.pb.h"
#include "zelscreen.pb.h"

namespace {

using kx::data::NetworkAPI_v1_Action;
using kx::data::QuorvaneScreen;

// The ids are stored in lower case. Tests that need another spelling of one build an upper-case
// copy, which tells a comparison of UUIDs from a comparison of plain text.
constexpr const char* kStageA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAudience = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kStageB = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kLayout1 = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
constexpr const char* kLayout2 = "a8098c1a-f86e-41d0-8c5d-5c7a66b0a8a1";

// The stage flag decides whether the screen takes a number in the stage screen list or is left out
// of it.
QuorvaneScreen Screen(const char* uuid, const std::string& name, bool stage) {
    QuorvaneScreen screen;
    screen.mutable_uuid()->set_string(uuid);
    screen.set_name(name);
    screen.set_screen_type(stage ? QuorvaneScreen::SCREEN_TYPE_STAGE
                                 : QuorvaneScreen::SCREEN_TYPE_AUDIENCE);
    return screen;
}

// The stored screen name is built from the first four characters of the id, so kStageB gives
// "named 16fd". It differs from the name in the Screens store, so a test can see which of the two
// a reply or a lookup used. No layout name is stored, so a layout name in a reply has to come from
// the stage document.
kx::data::Stage_ScreenAssignment Assign(const std::string& screen, const std::string& layout) {
    kx::data::Stage_ScreenAssignment assignment;
    assignment.mutable_screen()->mutable_parameter_uuid()->set_string(screen);
    assignment.mutable_screen()->set_parameter_name("named " + screen.substr(0, 4));
    assignment.mutable_layout()->mutable_parameter_uuid()->set_string(layout);
    return assignment;
}

// The order of the list is the order in the document, and the layout indexes in replies follow it:
// with kLayout1 first and kLayout2 second, kLayout2 has index 1.
kx::data::Stage_Document Layouts(const std::vector<std::pair<const char*, std::string>>& list) {
    kx::data::Stage_Document document;
    for (const auto& [uuid, name] : list) {
        auto* layout = document.add_layouts();
        layout->mutable_uuid()->set_string(uuid);
        layout->set_name(name);
    }
    return document;
}

class StageArea : public zel::test::NetworkApiTest {
protected:
    void SetUp() override {
        NetworkApiTest::SetUp();
        auto& workspace = zel_data::GetWorkspaceStore();
        // The audience screen stands between the two stage screens, so Stage B is at 2 in the
        // whole list but at 1 among stage screens. Without that gap a test could not tell the two
        // ways of counting apart.
        workspace.Screens().Set({Screen(kStageA, "Stage A", true), Screen(kAudience, "Main", false),
                                 Screen(kStageB, "Stage B", true)});
        workspace.StageDocument().Set(Layouts({{kLayout1, "Lyrics"}, {kLayout2, "Clock"}}));
        // Stream tests settle the stores after a write before they look at the updates. A plain
        // request is expected to see a new value without it, as the layout map test shows.
        SettleStores();
    }

    // An empty result means that the request got no direct answer, as with the kinds that go to
    // the host. Tests therefore assert the reply before they read it.
    std::optional<NetworkAPI_v1_Action> Ask(const kx::data::API_v1_Stage_Request& stage) {
        NetworkAPI_v1_Action request;
        *request.mutable_stage_request() = stage;
        return Send(request);
    }

    // Picks the request by its protobuf field number instead of a generated accessor, so that
    // tests can loop over kinds. The number must belong to a single message field of the request,
    // because an unknown one gives a null descriptor.
    static kx::data::API_v1_Stage_Request Kind(int kind) {
        kx::data::API_v1_Stage_Request request;
        auto* field = request.GetDescriptor()->FindFieldByNumber(kind);
        // MutableMessage marks the field as present even though nothing is set in it. That
        // presence is what tells the receiver which kind was asked for.
        request.GetReflection()->MutableMessage(&request, field);
        return request;
    }

    // Keeps the hub's order, so a test with several open streams can count and index the updates
    // of one path alone.
    std::vector<NetworkAPI_v1_Action> UpdatesAt(const std::string& path) {
        std::vector<NetworkAPI_v1_Action> found;
        for (const auto& update : hub_->Updates()) {
            if (update.update_identifier() == path) {
                found.push_back(update);
            }
        }
        return found;
    }
};

TEST_F(StageArea, ScreensAreNumberedAmongStageScreens) {
    const auto reply = Ask(Kind(6));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/stage/screens");
    const auto& screens = reply->stage_response().get_screens().screens();
    // Three screens are stored and two are listed, because the audience screen is left out.
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0].name(), "Stage A");
    EXPECT_EQ(screens[0].index(), 0u);
    EXPECT_EQ(screens[1].uuid(), kStageB);
    // Stage B is third in the store, but its index counts stage screens only, so it is 1 and not
    // 2.
    EXPECT_EQ(screens[1].index(), 1u);
}

TEST_F(StageArea, LayoutMapNamesScreensAndLayouts) {
    auto reply = Ask(Kind(1));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->stage_response().has_get_layout_map());
    EXPECT_FALSE(reply->stage_response().get_layout_map().has_map());  // no assignments

    // The assignments are in another order than the screens, and the entries must come back in
    // assignment order. The third one names a screen that is not stored and a layout id that
    // matches no layout, which covers both failed lookups in one entry.
    zel_data::GetWorkspaceStore().StageLayoutMappings().Set(
        {Assign(kStageB, kLayout2), Assign(kAudience, kLayout1),
         Assign("11111111-1111-4111-8111-111111111111", "no layout")});
    reply = Ask(Kind(1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/stage/layout_map");
    const auto& entries = reply->stage_response().get_layout_map().map().entries();
    ASSERT_EQ(entries.size(), 3);
    // This is the name from the Screens store, not the "named 16fd" kept in the assignment.
    EXPECT_EQ(entries[0].screen().name(), "Stage B");
    EXPECT_EQ(entries[0].screen().index(), 1u);
    EXPECT_EQ(entries[0].layout().name(), "Clock");
    EXPECT_EQ(entries[0].layout().index(), 1u);
    // An audience screen keeps its name but has no stage index.
    EXPECT_EQ(entries[1].screen().name(), "Main");
    // This is the largest uint32_t, the value that -1 becomes in an unsigned 32-bit field. It
    // marks an entry without an index, so a reader must not use it as a position.
    EXPECT_EQ(entries[1].screen().index(), 4294967295u);
    // For an unknown screen the name is empty; the name kept in the assignment does not fill in
    // for it.
    EXPECT_EQ(entries[2].screen().name(), "");
    EXPECT_EQ(entries[2].screen().index(), 4294967295u);
    // The layout id is passed on as it was stored, even though no layout has it.
    EXPECT_EQ(entries[2].layout().uuid(), "no layout");
    EXPECT_EQ(entries[2].layout().index(), 4294967295u);
}

TEST_F(StageArea, ScreenLayoutByAssignmentIdButLayoutByExactText) {
    // The same id as kLayout2 except for letter case, so a lookup that fails on it can only have
    // failed on the case.
    std::string upperLayout = kLayout2;
    for (char& c : upperLayout) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    zel_data::GetWorkspaceStore().StageLayoutMappings().Set(
        {Assign(kStageB, kLayout2), Assign(kStageA, upperLayout)});
    struct Case {
        std::string id;
        // Zero or more is the expected layout index; the negative values stand for errors and are
        // never compared with an index.
        int expectedLayout;  // -1 NOT_FOUND, -2 INTERNAL_ERROR
    };
    std::string upperScreen = kStageB;
    for (char& c : upperScreen) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // An index counts assignments, not stage screens: "0" finds the first assignment, Stage B, and
    // so layout 1, while stage screen 0 would be Stage A and end in an error. The upper-case UUID
    // still matches, and so does the name kept in the assignment. " 0" is not trimmed to 0, and
    // "5" is past the two assignments. For kStageA the screen is found but its layout is not,
    // which is an internal error and not NOT_FOUND.
    const std::vector<Case> cases = {
        {"0", 1},  {upperScreen, 1}, {"named 16fd", 1}, {"02", -1}, {" 0", -1}, {"5", -1},
        {kStageA, -2},  // its layout UUID is stored in other letter case
    };
    for (const Case& c : cases) {
        auto request = Kind(7);
        request.mutable_get_screen_layout()->set_id(c.id);
        const auto reply = Ask(request);
        ASSERT_TRUE(reply) << c.id;
        // Unlike the layout map and the screens list, this reply names no update path, whether it
        // succeeds or fails.
        EXPECT_FALSE(reply->has_update_identifier());
        if (c.expectedLayout == -1) {
            EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND)
                << c.id;
        } else if (c.expectedLayout == -2) {
            EXPECT_EQ(reply->error_response().error(),
                      kx::data::API_v1_Error_Response::INTERNAL_ERROR)
                << c.id;
        } else {
            const auto& id = reply->stage_response().get_screen_layout().id();
            EXPECT_EQ(id.index(), static_cast<uint32_t>(c.expectedLayout)) << c.id;
            EXPECT_EQ(id.name(), "Clock");
        }
    }
}

TEST_F(StageArea, StageMessageShowAndHideAreReportedTruthfully) {
    auto request = Kind(4);
    request.mutable_put_message()->set_message("Doors close in 5");
    auto reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->stage_response().has_put_message());
    // The fake side keeps every call, so the counts in this test are running totals: two shows
    // after the second message, three host calls after the hide.
    ASSERT_EQ(side_->Calls("stage-show").size(), 1u);
    EXPECT_EQ(side_->Calls("stage-show")[0].text, "Doors close in 5");
    auto host = side_->Calls("host");
    ASSERT_EQ(host.size(), 1u);
    // The recorder holds the message by a base type, and the cast is right only because host calls
    // here carry a SendDataResponse. The reference belongs to the current contents of host, so it
    // must not be read after host is fetched again below.
    const auto& shown = static_cast<const kx::data::SendDataResponse&>(*host[0].message);
    EXPECT_EQ(shown.show_message().message(), "Doors close in 5");

    // An empty text hides the message on the trigger side, while the host is still told of a
    // show with that empty text.
    request.mutable_put_message()->set_message("");
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->stage_response().has_put_message());
    ASSERT_EQ(side_->Calls("stage-show").size(), 2u);
    EXPECT_EQ(side_->Calls("stage-show")[1].text, "");
    host = side_->Calls("host");
    ASSERT_EQ(host.size(), 2u);
    const auto& emptyShow = static_cast<const kx::data::SendDataResponse&>(*host[1].message);
    ASSERT_TRUE(emptyShow.has_show_message());
    EXPECT_EQ(emptyShow.show_message().message(), "");
    EXPECT_FALSE(emptyShow.has_hide_message());

    // Deleting also tells the host, which brings its total from two to three.
    reply = Ask(Kind(5));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->stage_response().has_delete_message());
    EXPECT_EQ(side_->Calls("stage-hide").size(), 1u);
    EXPECT_EQ(side_->Calls("host").size(), 3u);

    // Without a trigger controller nothing changes and the host is not told.
    side_->hasController = false;
    // Kind 4 has no text here, yet an empty text was accepted above, so the error comes from the
    // missing controller and not from the message.
    for (int kind : {4, 5}) {
        reply = Ask(Kind(kind));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::INTERNAL_ERROR);
    }
    EXPECT_EQ(side_->Calls("host").size(), 3u);
}

TEST_F(StageArea, KindsThatChangeTheStageGoToTheHost) {
    for (int kind : {2, 8, 10, 11}) {
        NetworkAPI_v1_Action forwarded;
        NetworkAPI_v1_Action request;
        *request.mutable_stage_request() = Kind(kind);
        EXPECT_FALSE(Send(request, &forwarded)) << kind;
    }
    NetworkAPI_v1_Action none;
    // The stage request is present but no kind is chosen in it; that gets no answer either.
    none.mutable_stage_request();
    EXPECT_FALSE(Send(none));
}

TEST_F(StageArea, MessageLayoutsAndScreensStreamsSendAtOnce) {
    // Set before the stream opens, so that the reply the client gets holds "Hello" and the later
    // empty text counts as a change.
    zel_data::GetRenderStateStore().StageMessage().Set("Hello");
    SettleStores();
    for (int kind : {3, 6, 9}) {
        // Asking also opens the stream for that path, and the reply given here is what later
        // states are compared with.
        ASSERT_TRUE(Ask(Kind(kind)));
        ASSERT_TRUE(Ask(Kind(kind)));  // a second request makes no second monitor
    }
    // Opening a stream sends nothing by itself, because the client already has the reply.
    EXPECT_TRUE(hub_->Updates().empty());

    zel_data::GetRenderStateStore().StageMessage().Set("");
    SettleStores();
    auto messages = UpdatesAt("/v1/stage/message");
    // Two requests were made for this path, so a second monitor would show here as a second
    // update.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].stage_response().get_message().message(), "");

    // Renaming a layout sends the layouts at once.
    zel_data::GetWorkspaceStore().StageDocument().Set(Layouts({{kLayout1, "Words"}, {kLayout2, "Clock"}}));
    SettleStores();
    auto layouts = UpdatesAt("/v1/stage/layouts");
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].stage_response().get_layouts().layouts(0).id().name(), "Words");

    // Changing the audience screen alone sends no screens update; a stage screen change does.
    zel_data::GetWorkspaceStore().Screens().Set({Screen(kStageA, "Stage A", true),
                                                 Screen(kAudience, "Main 2", false),
                                                 Screen(kStageB, "Stage B", true)});
    SettleStores();
    // The monitor starts from an empty list, so the first change with stage screens sends.
    ASSERT_EQ(UpdatesAt("/v1/stage/screens").size(), 1u);
    // The last list built now holds both stage screens. Going from "Main 2" to "Main 3" leaves
    // that list equal, so nothing more is sent.
    zel_data::GetWorkspaceStore().Screens().Set({Screen(kStageA, "Stage A", true),
                                                 Screen(kAudience, "Main 3", false),
                                                 Screen(kStageB, "Stage B", true)});
    SettleStores();
    EXPECT_EQ(UpdatesAt("/v1/stage/screens").size(), 1u);
    // Two things change in one write, the audience screen goes and Stage B is renamed, and they
    // give one update.
    zel_data::GetWorkspaceStore().Screens().Set({Screen(kStageA, "Stage A", true),
                                                 Screen(kStageB, "Stage Left", true)});
    SettleStores();
    const auto screens = UpdatesAt("/v1/stage/screens");
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1].stage_response().get_screens().screens(1).name(), "Stage Left");
    for (const auto& sent : hub_->All()) {
        EXPECT_EQ(sent.kind, 7);
        EXPECT_EQ(sent.clientId, 0u);
    }
}

TEST_F(StageArea, LayoutMapStreamCoalescesChangesThatAlterIt) {
    auto& mappings = zel_data::GetWorkspaceStore().StageLayoutMappings();
    // Assigned before the request, so the answered map already holds Stage A with kLayout1 and
    // later changes are compared with that.
    mappings.Set({Assign(kStageA, kLayout1)});
    SettleStores();
    ASSERT_TRUE(Ask(Kind(1)));

    // A change that leaves the map as it was answered sends nothing.
    zel_data::GetWorkspaceStore().Screens().Set({Screen(kStageA, "Stage A", true),
                                                 Screen(kAudience, "Main", false),
                                                 Screen(kStageB, "Stage B", true),
                                                 Screen("22222222-2222-4222-8222-222222222222", "Spare", false)});
    SettleStores();
    // Far longer than the 100 ms wait, so a send that had been scheduled would have gone out by
    // now.
    AdvanceStreams(500);
    EXPECT_TRUE(UpdatesAt("/v1/stage/layout_map").empty());

    // Three changes 30 ms apart: one update, carrying the third state, 100 ms after the third.
    mappings.Set({Assign(kStageA, kLayout2)});
    SettleStores();
    // Each change that alters the map starts the 100 ms wait again. The changes come at 0, 30 and
    // 60 ms, so the send is due at 160: 30 + 30 + 99 = 159 shows nothing, and one more millisecond
    // sends it.
    AdvanceStreams(30);
    mappings.Set({Assign(kStageB, kLayout2)});
    SettleStores();
    AdvanceStreams(30);
    mappings.Set({Assign(kStageB, kLayout1)});
    SettleStores();
    AdvanceStreams(99);
    EXPECT_TRUE(UpdatesAt("/v1/stage/layout_map").empty());  // 159 ms after the first change
    AdvanceStreams(1);
    auto updates = UpdatesAt("/v1/stage/layout_map");
    ASSERT_EQ(updates.size(), 1u);
    // The reference points into updates, so it is valid only until updates is assigned again
    // below.
    const auto& entry = updates[0].stage_response().get_layout_map().map().entries(0);
    EXPECT_EQ(entry.screen().name(), "Stage B");
    EXPECT_EQ(entry.layout().name(), "Lyrics");

    // Renaming a layout in use changes the map's names too.
    zel_data::GetWorkspaceStore().StageDocument().Set(Layouts({{kLayout1, "Words"}, {kLayout2, "Clock"}}));
    SettleStores();
    // The rename is a single change, so one full wait is enough.
    AdvanceStreams(100);
    updates = UpdatesAt("/v1/stage/layout_map");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].stage_response().get_layout_map().map().entries(0).layout().name(), "Words");
}

TEST_F(StageArea, ClearingTheRegistryEndsTheStreams) {
    ASSERT_TRUE(Ask(Kind(1)));
    ASSERT_TRUE(Ask(Kind(3)));
    // The map was answered without assignments, so this differs from it and starts the wait. The
    // clock is not advanced before the registry is cleared, which leaves the send pending.
    zel_data::GetWorkspaceStore().StageLayoutMappings().Set({Assign(kStageA, kLayout1)});
    SettleStores();
    // The layout map's send is pending when its monitor goes; it must never run.
    ipc_v1::MonitorRegistry::Clear();
    // The message stream sends at once on a change, so this write would show if its monitor were
    // still listening.
    zel_data::GetRenderStateStore().StageMessage().Set("after");
    SettleStores();
    AdvanceStreams(500);
    EXPECT_TRUE(hub_->Updates().empty());
}

}  // namespace
