// The macro area and the collection/element id rule it shares with props.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/networkapi/MacroRequests.h"
#include "core/networkapi/MacroRequestsIds.h"
#include "base/runtime/WorkspaceStore.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "macros.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Macro.pb.h"
#include "zelCore.pb.h"

namespace {

using kx::data::MacrosDocument;

// Written in lower case, so that an id in capitals can test matching without regard to case.
constexpr const char* kUuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuidB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kUuidC = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kUuidColl = "886313e1-3b8a-5372-9b90-0c9aee199e5d";

// The document owns the new macro, so the returned pointer is good only as long as doc lives.
// Macros are numbered in the order of these calls.
MacrosDocument::Macro* AddMacro(MacrosDocument& doc, const char* uuid, const std::string& name) {
    auto* macro = doc.add_macros();
    macro->mutable_uuid()->set_string(uuid);
    macro->set_name(name);
    return macro;
}

// Three macros (A "Walk in", B "2", C "Intro") and one collection "Sunday Set" holding C, then A,
// then a reference to a deleted macro.
MacrosDocument SampleDocument() {
    MacrosDocument doc;
    AddMacro(doc, kUuidA, "Walk in");
    AddMacro(doc, kUuidB, "2");
    AddMacro(doc, kUuidC, "Intro");
    auto* collection = doc.add_macro_collections();
    collection->mutable_uuid()->set_string(kUuidColl);
    collection->set_name("Sunday Set");
    // Items hold only the UUID of a macro. The order differs from the macro list on purpose:
    // "Intro" is item 0 but macro 2, and "Walk in" is item 1 but macro 0, so mixing up the two
    // kinds of position gives a wrong result.
    collection->add_items()->mutable_macro_id()->set_string(kUuidC);
    collection->add_items()->mutable_macro_id()->set_string(kUuidA);
    collection->add_items()->mutable_macro_id()->set_string("99999999-9999-4999-8999-999999999999");
    return doc;
}

// The expected value is a position in the document's macro list, even where the id goes through a
// collection. For "0/1", collection 0 is "Sunday Set", its item 1 refers to "Walk in", and that is
// macro 0.
TEST(MacroIdRule, ResolvesEachFormOfId) {
    const MacrosDocument doc = SampleDocument();
    struct Case {
        std::string id;
        std::optional<int> expected;
    };
    // The id "2" would be "Intro" by position, but the second macro has that name, so the answer
    // is 1.
    const std::vector<Case> cases = {
        {kUuidA, 0},
        {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", 1},  // UUID in capitals
        {"Intro", 2},
        {"2", 1},        // a name wins over the position
        {"0", 0},
        {" 0", 0},       // leading blank, as a number
        {"0abc", 0},     // trailing text ignored
        {"-1", std::nullopt},
        {"3", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"Sunday Set/Walk in", 0},     // collection by name, macro by name
        {"Sunday%20Set/Intro", 2},     // percent-decoded parts
        {"Sunday+Set/0", 2},           // position inside the collection
        {"0/1", 0},                    // collection by position, item by position
        {"Sunday Set/2", std::nullopt},  // item 2 refers to a deleted macro
        {"Sunday Set/9", std::nullopt},
        {"Sunday Set/-1", std::nullopt},
        {std::string("x/") + kUuidB, 1},  // a macro UUID after the slash wins
        {"Nowhere/0", std::nullopt},      // a slash never falls back to a number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipc_v1::macro::LookupMacro(c.id, doc), c.expected) << "id '" << c.id << "'";
    }
}

TEST(MacroIdRule, WholeTextWithSlashStillMatchesAName) {
    MacrosDocument doc = SampleDocument();
    // Added after the three sample macros, so it is at position 3. No collection is called "AC",
    // so reading the id as collection and element would find nothing.
    AddMacro(doc, "not-a-uuid", "AC/DC");
    EXPECT_EQ(ipc_v1::macro::LookupMacro("AC/DC", doc), 3);
}

TEST(MacroIdRule, CollectionsResolveByTheSameRule) {
    const MacrosDocument doc = SampleDocument();
    EXPECT_EQ(ipc_v1::macro::LookupMacroCollection("Sunday Set", doc), 0);
    EXPECT_EQ(ipc_v1::macro::LookupMacroCollection("0", doc), 0);
    EXPECT_EQ(ipc_v1::macro::LookupMacroCollection(kUuidColl, doc), 0);
    // The document has one collection, so position 1 is already past the end.
    EXPECT_EQ(ipc_v1::macro::LookupMacroCollection("1", doc), std::nullopt);
}

// Calls the macro handler directly, without a dispatcher or a trigger side. The workspace store
// outlives a test, so it is reset on both sides of each one.
class MacroArea : public ::testing::Test {
protected:
    void SetUp() override { zel_data::GetWorkspaceStore().ResetForTesting(); }
    void TearDown() override { zel_data::GetWorkspaceStore().ResetForTesting(); }

    // Waits for the notifications caused by Set, so none is still pending when the test goes on to
    // ask.
    static void Store(const MacrosDocument& doc) {
        zel_data::GetWorkspaceStore().MacrosDocument().Set(doc);
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    // Sends one request; returns whether it was answered.
    static bool Ask(kx::data::API_v1_Macro_Request& request, kx::data::NetworkAPI_v1_Action& reply) {
        return ipc_v1::macro::HandleRequest(request, reply);
    }
};

TEST_F(MacroArea, ListsMacrosAndCollections) {
    MacrosDocument doc = SampleDocument();
    auto* color = doc.mutable_macros(0)->mutable_color();
    // 0.5 and 1.0 are exact in float as well as double, so the comparison with the reply's double
    // values holds. A value such as 0.1f would not compare equal to 0.1.
    color->set_red(0.5f);
    color->set_alpha(1.0f);
    doc.mutable_macros(2)->set_image_type(MacrosDocument::Macro::ImageTypeStar);
    Store(doc);

    kx::data::API_v1_Macro_Request request;
    request.mutable_macros();
    kx::data::NetworkAPI_v1_Action reply;
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_EQ(reply.update_identifier(), "/v1/macros");
    const auto& macros = reply.macro_response().macros().macros();
    ASSERT_EQ(macros.size(), 3);
    EXPECT_EQ(macros[0].id().uuid(), kUuidA);
    EXPECT_EQ(macros[0].id().name(), "Walk in");
    EXPECT_EQ(macros[0].id().index(), 0u);
    EXPECT_DOUBLE_EQ(macros[0].color().red(), 0.5);
    EXPECT_DOUBLE_EQ(macros[0].color().alpha(), 1.0);
    // No image type was set on this macro, so its default is shown, by name and not by number.
    EXPECT_EQ(macros[0].image_type(), "Default");
    EXPECT_EQ(macros[2].image_type(), "Star");
    EXPECT_EQ(macros[2].id().index(), 2u);

    // The same request is used again: choosing another kind takes the place of the first. The
    // reply has to be cleared by hand.
    request.mutable_macro_collections();
    reply.Clear();
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_EQ(reply.update_identifier(), "/v1/macro_collections");
    const auto& collections = reply.macro_response().macro_collections().macro_collections();
    ASSERT_EQ(collections.collections_size(), 1);
    const auto& listed = collections.collections(0).macros();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].id().name(), "Intro");
    EXPECT_EQ(listed[0].id().index(), 0u);  // position inside the collection
    EXPECT_EQ(listed[1].id().name(), "Walk in");
    EXPECT_EQ(listed[1].id().index(), 1u);
    // A deleted macro still takes its place, carrying only its position.
    EXPECT_EQ(listed[2].id().uuid(), "");
    EXPECT_EQ(listed[2].id().index(), 2u);
    // With the macro gone there is no colour to report, so the field is left unset and not filled
    // with zeros.
    EXPECT_FALSE(listed[2].has_color());
}

TEST_F(MacroArea, EmptyDocumentAnswersEmptyMembers) {
    kx::data::API_v1_Macro_Request request;
    kx::data::NetworkAPI_v1_Action reply;
    request.mutable_macros();
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_TRUE(reply.macro_response().has_macros());
    EXPECT_EQ(reply.macro_response().macros().macros_size(), 0);

    reply.Clear();
    request.mutable_macro_collections();
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_TRUE(reply.macro_response().has_macro_collections());
    // With no collections the inner message is missing altogether, although the outer member is
    // there to show which request was answered. A client must not expect it to be present and
    // empty.
    EXPECT_FALSE(reply.macro_response().macro_collections().has_macro_collections());
}

TEST_F(MacroArea, GetMacroReportsTheListPositionEvenThroughACollection) {
    Store(SampleDocument());
    kx::data::API_v1_Macro_Request request;
    // Item 0 of the collection is "Intro", which is macro 2 in the list. The reply gives 2, unlike
    // the collection listing, which gives the place inside the collection.
    request.mutable_get_macro()->set_id("Sunday Set/0");
    kx::data::NetworkAPI_v1_Action reply;
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_EQ(reply.macro_response().get_macro().macro().id().name(), "Intro");
    EXPECT_EQ(reply.macro_response().get_macro().macro().id().index(), 2u);
    // Only the lists come with a path for updates; a single macro does not.
    EXPECT_FALSE(reply.has_update_identifier());

    // An unknown id still counts as answered: the handler returns true and puts the error in the
    // reply.
    request.mutable_get_macro()->set_id("nope");
    reply.Clear();
    ASSERT_TRUE(Ask(request, reply));
    ASSERT_TRUE(reply.has_error_response());
    EXPECT_EQ(reply.error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);

    request.mutable_get_macro_collection()->set_id("Sunday Set");
    reply.Clear();
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_EQ(reply.macro_response().get_macro_collection().macro_collection().id().uuid(),
              kUuidColl);
}

// Covers the three sources of an icon: a custom type uses the macro's own data, a built-in type
// takes the entry with the same image type from the host's set, and a custom type without data has
// none.
TEST_F(MacroArea, IconsComeFromTheMacroOrTheHostSuppliedSet) {
    MacrosDocument doc = SampleDocument();
    doc.mutable_macros(0)->set_image_type(MacrosDocument::Macro::ImageTypeCustom);
    // The length is given explicitly: four escaped bytes and four letters make 8.
    doc.mutable_macros(0)->set_image_data(std::string("\xFF\xD8\xFF\xE0jpeg", 8));
    doc.mutable_macros(1)->set_image_type(MacrosDocument::Macro::ImageTypeBell);
    doc.mutable_macros(2)->set_image_type(MacrosDocument::Macro::ImageTypeCustom);  // no data
    Store(doc);
    kx::data::MacroIcons icons;
    auto* bell = icons.add_icons();
    // The image type is the key that links this entry to the second macro, which has the same type
    // and no data of its own.
    bell->set_image_type(MacrosDocument::Macro::ImageTypeBell);
    bell->set_image_data("\x89PNG-bell");
    zel_data::GetWorkspaceStore().MacroIcons().Set(icons);

    struct Case {
        const char* id;
        bool found;
        std::string contentType;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Walk in", true, "image/png", std::string("\xFF\xD8\xFF\xE0jpeg", 8)},  // named PNG all the same
        {"2", true, "image/png", "\x89PNG-bell"},
        {"Intro", false, "", ""},  // custom without data: no fallback to the host's icons
        {"missing", false, "", ""},
    };
    // The bytes are compared unchanged, and the content type is the same for both icons whatever
    // their bytes are.
    for (const Case& c : cases) {
        kx::data::API_v1_Macro_Request request;
        request.mutable_macro_icon()->set_id(c.id);
        kx::data::NetworkAPI_v1_Action reply;
        ASSERT_TRUE(Ask(request, reply)) << c.id;
        if (!c.found) {
            EXPECT_EQ(reply.error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND)
                << c.id;
            continue;
        }
        EXPECT_EQ(reply.macro_response().macro_icon().content_type(), c.contentType) << c.id;
        EXPECT_EQ(reply.macro_response().macro_icon().icon(), c.bytes) << c.id;
    }
}

TEST_F(MacroArea, UnknownImageTypeNumberDoesNotFailTheList) {
    MacrosDocument doc = SampleDocument();
    // The number 200 stands for a type without a known name. It is shown as "Default", like a
    // macro without a type, and the rest of the list is still answered.
    doc.mutable_macros(0)->set_image_type(static_cast<MacrosDocument::Macro::ImageType>(200));
    Store(doc);
    kx::data::API_v1_Macro_Request request;
    request.mutable_macros();
    kx::data::NetworkAPI_v1_Action reply;
    ASSERT_TRUE(Ask(request, reply));
    EXPECT_EQ(reply.macro_response().macros().macros(0).image_type(), "Default");
}

// The handler must return false for these kinds and leave the request byte for byte as it was,
// since it is the request itself that goes on to the host.
TEST_F(MacroArea, KindsThatChangeMacrosGoToTheHostUntouched) {
    Store(SampleDocument());
    std::vector<kx::data::API_v1_Macro_Request> requests(6);
    requests[0].mutable_put_macro()->set_id("Intro");
    requests[1].mutable_delete_macro()->set_id("Intro");
    requests[2].mutable_post_macro_collections();
    requests[3].mutable_put_macro_collection()->set_id("0");
    requests[4].mutable_delete_macro_collection()->set_id("0");
    requests[5].mutable_put_macro_icon()->set_id("0");
    for (auto& request : requests) {
        // The copy is taken before the call, as the handler gets the request by non-const
        // reference and could change it.
        const kx::data::API_v1_Macro_Request before = request;
        kx::data::NetworkAPI_v1_Action reply;
        EXPECT_FALSE(Ask(request, reply));
        EXPECT_EQ(request.SerializeAsString(), before.SerializeAsString());
    }
    // A request without any kind is handed on in the same way.
    kx::data::API_v1_Macro_Request none;
    kx::data::NetworkAPI_v1_Action reply;
    EXPECT_FALSE(Ask(none, reply));
}

// Triggering through the dispatcher, with the fake trigger side.
class MacroTrigger : public zel::test::NetworkApiTest {
protected:
    void SetUp() override {
        // The base fixture is set up first; the macros are stored after that.
        NetworkApiTest::SetUp();
        MacrosDocument doc = SampleDocument();
        // The first macro gets two actions that can be triggered from here. The second mixes a
        // timer with a prop action, and the prop action alone is enough to send the whole macro to
        // the host. The third has no actions.
        doc.mutable_macros(0)->add_actions()->set_type(kx::data::Action::ACTION_TYPE_CLEAR);
        doc.mutable_macros(0)->add_actions()->set_type(kx::data::Action::ACTION_TYPE_CAPTURE);
        doc.mutable_macros(1)->add_actions()->set_type(kx::data::Action::ACTION_TYPE_TIMER);
        doc.mutable_macros(1)->add_actions()->set_type(kx::data::Action::ACTION_TYPE_PROP);
        zel_data::GetWorkspaceStore().MacrosDocument().Set(doc);
    }

    // Sends a trigger request through the dispatcher. An empty result means that it was left to
    // the host, and forwarded then holds the request in the form meant for it.
    std::optional<kx::data::NetworkAPI_v1_Action> Trigger(const std::string& id,
                                                          kx::data::NetworkAPI_v1_Action* forwarded) {
        kx::data::NetworkAPI_v1_Action request;
        request.mutable_macro_request()->mutable_trigger_macro()->set_id(id);
        return Send(request, forwarded);
    }
};

TEST_F(MacroTrigger, PrerollsOneMacroActionForTheMacro) {
    kx::data::NetworkAPI_v1_Action forwarded;
    const auto reply = Trigger("Sunday Set/1", &forwarded);  // "Walk in", position 0
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->macro_response().has_trigger_macro());
    const auto prerolls = side_->Calls("preroll");
    // The macro holds two actions, yet there is one preroll: a single action that refers to the
    // macro is queued, not the macro's own actions one by one.
    ASSERT_EQ(prerolls.size(), 1u);
    EXPECT_NE(prerolls[0].handle, 0u);
    const auto& action = static_cast<const kx::data::Action&>(*prerolls[0].message);
    EXPECT_EQ(action.name(), "Trigger Macro");
    EXPECT_TRUE(action.isenabled());
    EXPECT_EQ(action.type(), kx::data::Action::ACTION_TYPE_MACRO);
    EXPECT_EQ(action.macro().identification().parameter_uuid().string(), kUuidA);
    EXPECT_EQ(action.macro().identification().parameter_name(), "Walk in");
    // The macro was named through "Sunday Set", but the action refers to the macro alone and keeps
    // nothing of that route.
    EXPECT_FALSE(action.macro().identification().has_parent_collection());
    // The action's own UUID is not a known value, so the test checks only that it is well formed.
    ZelUUID parsed{};
    EXPECT_TRUE(zel::ParseUUIDString(action.uuid().string(), &parsed));
    kx::data::TriggerOptions options;
    // The options were recorded as serialized bytes and have to be parsed before they can be
    // checked.
    ASSERT_TRUE(options.ParseFromString(prerolls[0].optionsBytes));
    ASSERT_EQ(options.network_identifier().identifiers_size(), 1);
    // This is the macro's position in the list, 0, and not the 1 by which the collection was
    // asked.
    EXPECT_EQ(options.network_identifier().identifiers(0).index(), 0);
    EXPECT_TRUE(options.request_client_context());
}

TEST_F(MacroTrigger, ReportsWhatTheTriggerSideDid) {
    kx::data::NetworkAPI_v1_Action forwarded;
    // What the trigger side makes of the queued macro is not the answer's: a refusal is answered
    // as any trigger; only a controller gone meanwhile fails it.
    side_->prerollResult = 2;  // refused
    auto reply = Trigger("Walk in", &forwarded);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->macro_response().has_trigger_macro());
    // Differs from the refusal above: this result says that there was no controller to take the
    // macro, so the reply becomes an error.
    side_->prerollResult = ipc_v1::IEngineSide::kNoTriggerController;
    reply = Trigger("Walk in", &forwarded);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::INTERNAL_ERROR);

    side_->prerollResult = 0;
    // Without a controller from the start the reply is the same error, but the preroll is never
    // attempted, as the count at the end shows.
    side_->hasController = false;
    reply = Trigger("Walk in", &forwarded);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::INTERNAL_ERROR);

    // Brings the controller back, so the error that follows can come only from the unknown id.
    side_->hasController = true;
    reply = Trigger("nothing", &forwarded);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);
    EXPECT_EQ(side_->Calls("preroll").size(), 2u);  // the two with a controller to ask
}

TEST_F(MacroTrigger, MacroWithAHostOnlyActionGoesToTheHostByUuid) {
    kx::data::NetworkAPI_v1_Action forwarded;
    // No macro is named "1", so the id is taken as a position and selects the second macro, whose
    // name is "2".
    EXPECT_FALSE(Trigger("1", &forwarded));  // macro "2" holds a prop action
    // The id "1" has been replaced by the macro's UUID, so the host gets the macro that was
    // selected here and does not have to work out a name or position again.
    EXPECT_EQ(forwarded.macro_request().trigger_macro().id(), kUuidB);
    // Nothing was queued here, so the macro does not run twice, once from this side and once from
    // the host.
    EXPECT_TRUE(side_->Calls("preroll").empty());
}

}  // namespace
