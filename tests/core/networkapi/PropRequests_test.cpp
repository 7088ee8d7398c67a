// The prop area: lists, lookups, ids rewritten for the host, and clear, pause and resume answered
// once handed to the trigger side.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/triggering/TriggerController.h"
#include "cue.pb.h"
#include "propDocument.pb.h"
#include "propSlide.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApiV1Prop.pb.h"

namespace {

using kx::data::NetworkAPI_v1_Action;
using kx::data::PropDocument;

constexpr const char* kLogo = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kLower = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The id of the logo's first action, kept apart from the cue's id because a clear is addressed to
// the action.
constexpr const char* kLogoAction = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kCollection = "886313e1-3b8a-4372-9b90-0c9aee199e5d";

// Fills the props document with three props that differ in what can be resolved: "Logo" at 0 has a
// prop slide and a valid action id, "Lower third" at 1 has an action whose id does not parse, and
// "Bare" at 2 has neither id nor action. The tests refer to these positions as well as to the
// names.
class PropArea : public zel::test::NetworkApiTest {
protected:
    void SetUp() override {
        NetworkApiTest::SetUp();
        PropDocument doc;
        auto* logo = doc.add_cues();
        logo->mutable_uuid()->set_string(kLogo);
        logo->set_name("Logo");
        auto* action = logo->add_actions();
        action->mutable_uuid()->set_string(kLogoAction);
        auto* slide = action->mutable_slide()->mutable_prop();
        slide->set_auto_clear_enabled(true);
        // 7.5 is exact in binary, so the test can compare it without a tolerance.
        slide->set_auto_clear_duration(7.5);
        auto* lower = doc.add_cues();
        lower->mutable_uuid()->set_string(kLower);
        lower->set_name("Lower third");
        lower->add_actions()->mutable_uuid()->set_string("not a uuid");  // no prop slide
        auto* bare = doc.add_cues();
        bare->set_name("Bare");  // no UUID, no actions
        auto* collection = doc.add_prop_collections();
        collection->mutable_uuid()->set_string(kCollection);
        collection->set_name("Sunday");
        collection->set_single_prop_enabled(true);
        // The collection's first item points to the prop at position 1 of the document, so
        // position in the collection and position in the document differ. The second item names a
        // UUID that no cue has.
        collection->add_items()->mutable_prop_cue_uuid()->set_string(kLower);
        collection->add_items()->mutable_prop_cue_uuid()->set_string(
            "99999999-9999-4999-8999-999999999999");
        zel_data::GetWorkspaceStore().PropsDocument().Set(doc);
        // The active list holds the logo's UUID in capitals.
        zel_data::GetRenderStateStore().ActiveProps().Set(
            {zel::test::MakeUuid("0F8FAD5B-D9CB-469F-A165-70867728950E")});
    }

    // Wraps a prop request in an action and sends it. With `forwarded`, the request that goes on
    // to the host is captured there as well. An empty result means that the engine did not answer
    // by itself.
    std::optional<NetworkAPI_v1_Action> Ask(const kx::data::API_v1_Prop_Request& prop,
                                            NetworkAPI_v1_Action* forwarded = nullptr) {
        NetworkAPI_v1_Action request;
        *request.mutable_prop_request() = prop;
        return forwarded ? Send(request, forwarded) : Send(request);
    }
};

TEST_F(PropArea, ListsPropsWithAutoClearAndActiveState) {
    kx::data::API_v1_Prop_Request request;
    request.mutable_props();
    const auto reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/props");
    const auto& props = reply->prop_response().props().props();
    // Cues without a UUID or without actions are listed too, so positions in the reply match those
    // in the document.
    ASSERT_EQ(props.size(), 3);
    EXPECT_EQ(props[0].id().uuid(), kLogo);
    EXPECT_EQ(props[0].id().name(), "Logo");
    EXPECT_TRUE(props[0].auto_clear_enabled());
    EXPECT_DOUBLE_EQ(props[0].auto_clear_duration(), 7.5);
    // The active list was filled from capitals and the document holds lower case, so the match is
    // made on the UUID's value and not on its spelling.
    EXPECT_TRUE(props[0].is_active());
    // Without a prop slide in the first action there are no auto-clear settings to read, and the
    // reply carries false and 0.
    EXPECT_FALSE(props[1].auto_clear_enabled());
    EXPECT_DOUBLE_EQ(props[1].auto_clear_duration(), 0);
    EXPECT_FALSE(props[1].is_active());
    EXPECT_EQ(props[2].id().index(), 2u);
    // A cue without a UUID cannot be matched with the active list.
    EXPECT_FALSE(props[2].is_active());
}

TEST_F(PropArea, CollectionsListTheirPropsByPositionInTheCollection) {
    kx::data::API_v1_Prop_Request request;
    request.mutable_get_prop_collections();
    auto reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/prop_collections");
    const auto& collections = reply->prop_response().get_prop_collections().prop_collections();
    ASSERT_EQ(collections.collections_size(), 1);
    const auto& sunday = collections.collections(0);
    EXPECT_TRUE(sunday.single_prop_enabled());
    ASSERT_EQ(sunday.props_size(), 2);
    EXPECT_EQ(sunday.props(0).id().name(), "Lower third");
    // The same prop has index 1 in the full list; here the index counts within the collection.
    EXPECT_EQ(sunday.props(0).id().index(), 0u);
    EXPECT_EQ(sunday.props(1).id().uuid(), "");  // a deleted prop keeps only its position
    EXPECT_EQ(sunday.props(1).id().index(), 1u);

    // The request members share one oneof, so setting this one removes the list request set above
    // and the message can be used again.
    request.mutable_get_prop_collection()->set_id("Sunday");
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->prop_response().get_prop_collection().prop_collection().id().uuid(),
              kCollection);
    request.mutable_get_prop_collection()->set_id("Monday");
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);
}

TEST_F(PropArea, EmptyDocumentAnswersEmptyMembers) {
    // Replaces the document that SetUp stored, so neither props nor collections are left.
    zel_data::GetWorkspaceStore().PropsDocument().Set(PropDocument());
    kx::data::API_v1_Prop_Request request;
    request.mutable_props();
    auto reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->prop_response().has_props());
    request.mutable_get_prop_collections();
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->prop_response().has_get_prop_collections());
    // The outer member shows which request was answered, while the inner list is left out instead
    // of being sent empty.
    EXPECT_FALSE(reply->prop_response().get_prop_collections().has_prop_collections());
}

TEST_F(PropArea, GetPropByEachFormOfId) {
    struct Case {
        std::string id;
        int expected;  // -1: NOT_FOUND
    };
    // An id may be a position, a name, a UUID in either case, or a collection and a prop joined by
    // a slash. "Sunday/0" is the first item of the collection, which is prop 1 of the document.
    // "Sunday/1" exists as an item but its prop does not, and "3" is one past the last prop; both
    // give NOT_FOUND.
    const std::vector<Case> cases = {{"1", 1},          {"Logo", 0},  {"Sunday/Lower third", 1},
                                     {"Sunday/0", 1},   {"Sunday/1", -1}, {"3", -1},
                                     {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", 1}};
    for (const Case& c : cases) {
        kx::data::API_v1_Prop_Request request;
        request.mutable_get_prop()->set_id(c.id);
        const auto reply = Ask(request);
        ASSERT_TRUE(reply) << c.id;
        if (c.expected < 0) {
            EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND)
                << c.id;
        } else {
            // The index reported is the position in the whole document even when the id went
            // through a collection.
            EXPECT_EQ(reply->prop_response().get_prop().prop().id().index(),
                      static_cast<uint32_t>(c.expected))
                << c.id;
        }
    }
}

TEST_F(PropArea, HostKindsReachTheHostWithTheResolvedUuid) {
    struct Case {
        kx::data::API_v1_Prop_Request request;
        std::string expectedId;
    };
    // The different forms of id must reach the host as UUIDs: "1" and "Sunday/0" both become
    // kLower, and "0" in a collection request becomes kCollection because it is looked up among
    // collections, not props.
    std::vector<Case> cases(7);
    cases[0].request.mutable_trigger_prop()->set_id("1");
    cases[0].expectedId = kLower;
    cases[1].request.mutable_put_prop()->set_id("Logo");
    cases[1].expectedId = kLogo;
    cases[2].request.mutable_delete_prop()->set_id("Sunday/0");
    cases[2].expectedId = kLower;
    cases[3].request.mutable_get_thumbnail()->set_id("nothing");
    cases[3].expectedId = "nothing";  // unresolved ids go on unchanged
    cases[4].request.mutable_put_prop_collection()->set_id("0");
    cases[4].expectedId = kCollection;
    cases[5].request.mutable_delete_prop_collection()->set_id("Sunday");
    cases[5].expectedId = kCollection;
    cases[6].request.mutable_post_prop_collections()->set_name("New");
    // This request has a name and no id, so none of the switch branches below applies and `id`
    // stays empty.
    cases[6].expectedId = "";
    for (const Case& c : cases) {
        NetworkAPI_v1_Action forwarded;
        // No answer from the engine is the expected result here; the check that matters is made on
        // the captured request.
        EXPECT_FALSE(Ask(c.request, &forwarded));
        const auto& prop = forwarded.prop_request();
        std::string id;
        // Each request kind has an id field of its own, so it has to be read through the member
        // that is set.
        switch (prop.Request_case()) {
            case kx::data::API_v1_Prop_Request::kTriggerProp: id = prop.trigger_prop().id(); break;
            case kx::data::API_v1_Prop_Request::kPutProp: id = prop.put_prop().id(); break;
            case kx::data::API_v1_Prop_Request::kDeleteProp: id = prop.delete_prop().id(); break;
            case kx::data::API_v1_Prop_Request::kGetThumbnail: id = prop.get_thumbnail().id(); break;
            case kx::data::API_v1_Prop_Request::kPutPropCollection:
                id = prop.put_prop_collection().id();
                break;
            case kx::data::API_v1_Prop_Request::kDeletePropCollection:
                id = prop.delete_prop_collection().id();
                break;
            default: break;
        }
        EXPECT_EQ(id, c.expectedId) << prop.ShortDebugString();
    }
    // Requests left to the host, the trigger among them, must not also act on the engine's trigger
    // side.
    EXPECT_TRUE(side_->Calls().empty());
}

TEST_F(PropArea, ClearUsesTheFirstActionAndReportsTheTriggerSidesAnswer) {
    kx::data::API_v1_Prop_Request request;
    request.mutable_clear_prop()->set_id("Logo");
    auto reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->prop_response().has_clear_prop());
    auto clears = side_->Calls("clear");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].layer, 5);
    // The clear names the logo's first action, not the cue that the client asked for.
    EXPECT_EQ(zel::UUIDToString(clears[0].slot), kLogoAction);

    // What the trigger side makes of the queued clear is not the answer's; a controller gone
    // meanwhile is.
    side_->clearResult = -1;
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->prop_response().has_clear_prop());
    // This result alone, unlike the -1 before it, turns the answer into an error.
    side_->clearResult = ipc_v1::IEngineSide::kNoTriggerController;
    reply = Ask(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::INTERNAL_ERROR);

    side_->clearResult = 0;
    // Here the controller is missing from the start, so the trigger side is not asked and no clear
    // is recorded.
    side_->hasController = false;
    reply = Ask(request);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::INTERNAL_ERROR);

    // A first action whose UUID does not parse, or no action at all: NOT_FOUND, nothing cleared.
    side_->hasController = true;
    for (const char* id : {"Lower third", "Bare", "missing"}) {
        request.mutable_clear_prop()->set_id(id);
        reply = Ask(request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND)
            << id;
    }
    // The calls counted are those with results 0, -1 and kNoTriggerController. The request made
    // without a controller and the three with NOT_FOUND added none.
    EXPECT_EQ(side_->Calls("clear").size(), 3u);  // the three the trigger side was asked
}

TEST_F(PropArea, PauseAndResumeAreAnsweredOnceHandedOver) {
    struct Case {
        bool pause;
        std::string id;
        bool controller;
        ZelResult result;
        // Holds either -1 or an error code of the API, which is why the comparison below casts the
        // reply's error to int.
        int expectedError;  // -1: acknowledged
    };
    const std::vector<Case> cases = {
        {true, "Logo", true, 0, -1},
        {false, "0", true, 0, -1},
        // Refused (prop updates off): answered as any pause, not as the server failing.
        {true, "Logo", true, 3, -1},
        {false, "Logo", true, 3, -1},
        {true, "Logo", true, ipc_v1::IEngineSide::kNoTriggerController,
         kx::data::API_v1_Error_Response::INTERNAL_ERROR},
        {false, "Logo", false, 0, kx::data::API_v1_Error_Response::INTERNAL_ERROR},
        {true, "missing", true, 0, kx::data::API_v1_Error_Response::NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Both settings are written for every case, so nothing carries over from the one before.
        side_->hasController = c.controller;
        side_->pauseResult = c.result;
        // Recorded calls add up over the whole loop, so each case is measured against the count at
        // its start.
        const std::size_t before = side_->Calls("pause").size();
        kx::data::API_v1_Prop_Request request;
        if (c.pause) {
            request.mutable_pause_prop()->set_id(c.id);
        } else {
            request.mutable_resume_prop()->set_id(c.id);
        }
        const auto reply = Ask(request);
        ASSERT_TRUE(reply);
        if (c.expectedError < 0) {
            EXPECT_TRUE(c.pause ? reply->prop_response().has_pause_prop()
                                : reply->prop_response().has_resume_prop());
            const auto calls = side_->Calls("pause");
            ASSERT_EQ(calls.size(), before + 1);
            // The recorded message is held as a base type. The cast is valid only as long as calls
            // recorded under "pause" carry a PropPauseRequest.
            const auto& sent = static_cast<const kx::data::PropPauseRequest&>(*calls.back().message);
            // "Logo" and "0" lead to the same prop, so one expected id serves every acknowledged
            // case.
            EXPECT_EQ(sent.prop_id().string(), kLogo);
            // Pause and resume travel in the same message type and differ only in which member is
            // set, so both are checked to rule out a mix-up.
            EXPECT_EQ(sent.has_pause(), c.pause);
            EXPECT_EQ(sent.has_resume(), !c.pause);
        } else {
            EXPECT_EQ(static_cast<int>(reply->error_response().error()), c.expectedError)
                << c.id;
        }
        if (c.expectedError == kx::data::API_v1_Error_Response::NOT_FOUND) {
            // The id is resolved before anything is handed over, so an unknown prop leaves the
            // trigger side unasked.
            EXPECT_EQ(side_->Calls("pause").size(), before);
        }
    }
}

// The engine's own side over the engine's trigger controller: with prop updates off (the
// workspace's default) the controller refuses every prop pause, and the client still gets the
// pause's answer, not a server failure.
TEST_F(PropArea, ARefusedPauseIsAnsweredAsAPause) {
    // The test holds the controller through this pointer and drops it later to play the case of a
    // controller that has gone.
    auto controller = std::make_shared<zel::TriggerController>();
    // Clearing removes every registered interface, the hub included, so the hub has to be
    // registered again before a request can be sent.
    zel::InterfaceRegistry::Instance().ClearForTesting();  // no fake side: the engine's own
    zel::InterfaceRegistry::Instance().Set<zel::IIPCHub>(hub_);
    zel::InterfaceRegistry::Instance().Set<zel::triggering::ITriggerController>(controller);
    // Asking the controller directly first shows that it really refuses. Without this check the
    // loop would also pass with a controller that accepts pauses.
    kx::data::PropPauseRequest direct;
    direct.mutable_prop_id()->set_string(kLogo);
    direct.mutable_pause();
    ASSERT_NE(controller->RequestPropPause(direct, 0), 0);  // refused, as in production
    // Both directions are tried, by name and by position; both ids stand for the logo.
    for (const bool pause : {true, false}) {
        kx::data::API_v1_Prop_Request request;
        if (pause) {
            request.mutable_pause_prop()->set_id("Logo");
        } else {
            request.mutable_resume_prop()->set_id("0");
        }
        const auto reply = Ask(request);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->has_error_response()) << pause;
        EXPECT_TRUE(pause ? reply->prop_response().has_pause_prop()
                          : reply->prop_response().has_resume_prop());
    }
    kx::data::API_v1_Prop_Request missing;
    missing.mutable_pause_prop()->set_id("missing");
    // An unknown prop is still reported as such while a controller that refuses is present.
    EXPECT_EQ(Ask(missing)->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);
    // This has to come last, since the requests above need a live controller. It also relies on
    // the registry not keeping the controller alive on its own.
    controller.reset();  // the controller went: that is a failure of the server
    kx::data::API_v1_Prop_Request alone;
    alone.mutable_pause_prop()->set_id("Logo");
    EXPECT_EQ(Ask(alone)->error_response().error(),
              kx::data::API_v1_Error_Response::INTERNAL_ERROR);
}

}  // namespace
