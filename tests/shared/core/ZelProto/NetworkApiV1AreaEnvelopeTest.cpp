// The version-1 request and answer areas inside the network envelope: the bytes a client sees
// around each area, and that what the engine parses it writes back without loss (requests it
// does not answer go to the host as the engine's own re-encoding).

#include "SchemaWireCheck.h"

#include "zelApi.pb.h"
#include "zelApiV1.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kx::data;
using V1Action = NetworkAPI_v1_Action;
using namespace zel::schema_wire_check;

// One table row: fill puts content into an empty action, hex holds the bytes expected for it, and
// name is printed when they differ.
struct ActionCase {
    const char* name;
    std::function<void(V1Action&)> fill;
    const char* hex;
};

// A member's key is its field number times 8 plus 2, written as a varint, so numbers from 16 up
// take two bytes: 12 is field 2, b2 06 is 0x32 + 6 * 128 = 818, which is field 102. Capture,
// clearing and announcement each place their answer 100 above their request, so a request and its
// answer never share a key.
TEST(NetworkApiV1AreaEnvelope, AreasSitBehindTheirActionKeys) {
    // Rows called empty set an area with no member chosen. The area still writes its key and a
    // zero length, which lets the receiver tell an empty request from no request.
    const std::vector<ActionCase> cases = {
        {"capture status request",
         [](V1Action& a) { a.mutable_capture_request()->mutable_get_status(); }, "12 02 0a 00"},
        {"capture operation acknowledgement",
         [](V1Action& a) { a.mutable_capture_response()->mutable_operation(); }, "b2 06 02 12 00"},
        {"empty capture request", [](V1Action& a) { a.mutable_capture_request(); }, "12 00"},
        {"clear group list request",
         [](V1Action& a) { a.mutable_clearing_request()->mutable_get_groups(); }, "1a 02 4a 00"},
        {"clear group delete acknowledgement",
         [](V1Action& a) { a.mutable_clearing_response()->mutable_delete_group(); },
         "ba 06 02 2a 00"},
        {"empty groups request", [](V1Action& a) { a.mutable_groups_request(); }, "22 00"},
        {"empty link request", [](V1Action& a) { a.mutable_link_request(); }, "2a 00"},
        {"empty library request", [](V1Action& a) { a.mutable_library_request(); }, "32 00"},
        {"empty miscellaneous request", [](V1Action& a) { a.mutable_miscellaneous_request(); },
         "62 00"},
        {"empty preroll request", [](V1Action& a) { a.mutable_preroll_request(); }, "72 00"},
        {"layer status request",
         [](V1Action& a) { a.mutable_status_request()->mutable_get_layers(); }, "92 01 02 0a 00"},
        {"empty theme request", [](V1Action& a) { a.mutable_theme_request(); }, "9a 01 00"},
        {"skip media forward 5 s",
         [](V1Action& a) {
             // The skip body is 08 05 for the layer and 11 plus eight little-endian bytes for 5.0,
             // 11 bytes in all (0b). With its own key and length that makes 13, the 0d after the
             // transport key.
             auto* skip = a.mutable_transport_request()->mutable_skip_forward();
             skip->set_layer(API_v1_LayerType::media);
             skip->set_seconds(5.0);
         },
         "aa 01 0d 22 0b 08 05 11 00 00 00 00 00 00 14 40"},
        {"empty transport request", [](V1Action& a) { a.mutable_transport_request(); }, "aa 01 00"},
        {"trigger announcement slide 3",
         [](V1Action& a) {
             // Counted from the inside: 08 03 is the index, 4a 02 wraps it as member 9 of the
             // announcement request, and c2 01 04 wraps those four bytes as field 24.
             a.mutable_announcement_request()->mutable_active_index_trigger()->set_index(3);
         },
         "c2 01 04 4a 02 08 03"},
        {"empty announcement request", [](V1Action& a) { a.mutable_announcement_request(); },
         "c2 01 00"},
        {"announcement timeline running at 12.5",
         [](V1Action& a) {
             // This one is an answer, so it goes under e2 07 (field 124) and not under the request
             // key c2 01 (field 24).
             auto* status = a.mutable_announcement_response()->mutable_active_timeline_status();
             status->set_is_running(true);
             status->set_current_time(12.5);
         },
         "e2 07 0d 12 0b 08 01 11 00 00 00 00 00 00 29 40"},
        {"current timer readings request",
         [](V1Action& a) { a.mutable_timer_request()->mutable_current_times(); }, "a2 01 02 1a 00"},
        {"next trigger request", [](V1Action& a) { a.mutable_trigger_request()->mutable_next(); },
         "b2 01 02 3a 00"},
        {"props list answer with its update path",
         [](V1Action& a) {
             // The update path is field 201 of the action itself, not part of the prop answer.
             // Fields are written in number order, so ca 0c follows the area at 116 whatever the
             // order of these two calls.
             a.mutable_prop_response()->mutable_props();
             a.set_update_identifier("/v1/props");
         },
         "a2 07 02 0a 00 ca 0c 09 2f 76 31 2f 70 72 6f 70 73"},
        {"empty video input list answer",
         [](V1Action& a) { a.mutable_video_inputs_response()->mutable_get_all(); },
         "da 07 02 0a 00"},
        {"media request for the focused playlist",
         [](V1Action& a) { a.mutable_media_request()->mutable_playlist_focused(); }, "52 02 2a 00"},
        {"macro request", [](V1Action& a) { a.mutable_macro_request()->mutable_macros(); },
         "42 02 0a 00"},
        {"message answer", [](V1Action& a) { a.mutable_message_response()->mutable_messages(); },
         "fa 06 02 0a 00"},
    };
    // EXPECT, not ASSERT, lets the remaining rows run after one has failed.
    for (const ActionCase& c : cases) {
        // A new action for each row keeps the area and update path of one row out of the next.
        V1Action action;
        c.fill(action);
        EXPECT_TRUE(MatchesGolden(action, c.hex)) << c.name;
    }
}

// The action is one type in both directions, but the envelopes hold network_api_v1 under different
// numbers: field 3 (1a) in ZelApiIn and field 4 (22) in ZelApiOut.
TEST(NetworkApiV1AreaEnvelope, ClientEnvelopeCarriesTheAreaWhole) {
    ZelApiIn in;
    in.mutable_network_api_v1()->mutable_action()->mutable_timer_request()->mutable_current_times();
    EXPECT_TRUE(MatchesGolden(in, "1a 07 0a 05 a2 01 02 1a 00"));

    // The action holds 5 bytes of timer answer and 13 of update path (two key bytes, a length, ten
    // characters), hence 12 hex for 18. Its key and length make that 20, the 14 after 22.
    ZelApiOut out;
    auto* action = out.mutable_network_api_v1()->mutable_action();
    action->mutable_timer_response()->mutable_timers();
    action->set_update_identifier("/v1/timers");
    EXPECT_TRUE(
        MatchesGolden(out, "22 14 0a 12 c2 07 02 0a 00 ca 0c 0a 2f 76 31 2f 74 69 6d 65 72 73"));
}

// Every member of every request and answer of these areas, set in an envelope, comes back out
// of a parse with the same member set and the same bytes.
TEST(NetworkApiV1AreaEnvelope, EveryAreaMemberSurvivesTheEnvelope) {
    // The list is kept by hand: an area that is added to the action but not here goes untested,
    // and nothing in this test reports it.
    const std::vector<const google::protobuf::Descriptor*> areas = {
        API_v1_Timer_Request::descriptor(),         API_v1_Timer_Response::descriptor(),
        API_v1_Message_Request::descriptor(),       API_v1_Message_Response::descriptor(),
        API_v1_Trigger_Request::descriptor(),       API_v1_Trigger_Response::descriptor(),
        API_v1_Macro_Request::descriptor(),         API_v1_Macro_Response::descriptor(),
        API_v1_Prop_Request::descriptor(),          API_v1_Prop_Response::descriptor(),
        API_v1_Media_Request::descriptor(),         API_v1_Media_Response::descriptor(),
        API_v1_Video_Inputs_Request::descriptor(),  API_v1_Video_Inputs_Response::descriptor(),
        API_v1_Capture_Request::descriptor(),       API_v1_Capture_Response::descriptor(),
        API_v1_Clear_Request::descriptor(),         API_v1_Clear_Response::descriptor(),
        API_v1_Groups_Request::descriptor(),        API_v1_Groups_Response::descriptor(),
        API_v1_Link_Request::descriptor(),          API_v1_Link_Response::descriptor(),
        API_v1_Library_Request::descriptor(),       API_v1_Library_Response::descriptor(),
        API_v1_Miscellaneous_Request::descriptor(), API_v1_Miscellaneous_Response::descriptor(),
        API_v1_Preroll_Request::descriptor(),       API_v1_Preroll_Response::descriptor(),
        API_v1_Status_Request::descriptor(),        API_v1_Status_Response::descriptor(),
        API_v1_Theme_Request::descriptor(),         API_v1_Theme_Response::descriptor(),
        API_v1_Transport_Request::descriptor(),     API_v1_Transport_Response::descriptor(),
        API_v1_Announcement_Request::descriptor(),  API_v1_Announcement_Response::descriptor(),
    };
    const auto* action_type = V1Action::descriptor();
    for (const auto* area : areas) {
        // Looks for the action field by comparing descriptor pointers, so the field may have any
        // name. It stays null when no field has this area as its type.
        const google::protobuf::FieldDescriptor* slot = nullptr;
        for (int i = 0; i < action_type->field_count(); ++i) {
            if (action_type->field(i)->message_type() == area) {
                slot = action_type->field(i);
            }
        }
        // Must stop the test here, because the reflection calls below would be handed a null
        // field.
        ASSERT_NE(slot, nullptr) << area->full_name() << " has no place in the action";
        // Only oneof 0 is walked below, so a second oneof would go untested. A proto3 optional
        // field would trip this too, since protobuf counts a oneof of its own for it.
        ASSERT_EQ(area->oneof_decl_count(), 1) << area->full_name();
        const auto* oneof = area->oneof_decl(0);
        for (int m = 0; m < oneof->field_count(); ++m) {
            const auto* member = oneof->field(m);
            ZelApiIn in;
            auto* action = in.mutable_network_api_v1()->mutable_action();
            auto* container = action->GetReflection()->MutableMessage(action, slot);
            // Creating the member is enough to select it: an empty message in a oneof is still
            // written as a key and length 0. MutableMessage accepts only message fields, so a
            // scalar member in one of these oneofs would abort here.
            container->GetReflection()->MutableMessage(container, member);
            const std::string written = in.SerializeAsString();

            ZelApiIn parsed;
            ASSERT_TRUE(parsed.ParseFromString(written)) << member->full_name();
            const auto& parsed_action = parsed.network_api_v1().action();
            // GetMessage returns a default instance for an unset field, so without this check a
            // lost area would only show up later as a missing member.
            ASSERT_TRUE(parsed_action.GetReflection()->HasField(parsed_action, slot))
                << member->full_name();
            const auto& parsed_container =
                parsed_action.GetReflection()->GetMessage(parsed_action, slot);
            // Yields null when nothing in the oneof is set, so the comparison below catches a lost
            // member as well as a wrong one.
            const auto* set =
                parsed_container.GetReflection()->GetOneofFieldDescriptor(parsed_container, oneof);
            EXPECT_EQ(set, member) << member->full_name();
            // Comparing the hex text and not the raw strings keeps the bytes readable in a failure
            // message.
            EXPECT_EQ(Hex(parsed.SerializeAsString()), Hex(written)) << member->full_name();
        }
    }
}

TEST(NetworkApiV1AreaEnvelope, ForwardedRequestsKeepWhatTheEngineDoesNotKnow) {
    // Transport plays inside client envelopes: one with an undeclared field 3, one with a layer
    // the schema does not name and an undeclared field 15. The host must receive all of it.
    const std::vector<const char*> inputs = {
        "1a 09 0a 07 aa 01 04 0a 02 18 01",
        "1a 0c 0a 0a aa 01 07 0a 05 08 2a 78 e7 07",
    };
    // The same text is input and expected output. That can hold because the unknown fields already
    // stand behind the known ones, where the serializer puts them. In the second row 08 2a is
    // layer 42, kept as an open enum value, and 78 e7 07 is field 15 with value 999.
    for (const char* hex : inputs) {
        EXPECT_TRUE(RewritesTo(ZelApiIn::default_instance(), hex, hex)) << hex;
    }
}

// The byte ff can never occur in UTF-8, and a proto3 string field must be valid UTF-8. One such
// byte deep in an area makes the parse of the whole client envelope fail, and the field named is
// the innermost one.
TEST(NetworkApiV1AreaEnvelope, BadTextInsideAnAreaFailsTheWholeEnvelope) {
    // The third row puts a transport answer (ca 07, field 121) into the client envelope, which is
    // possible because requests and answers share the action type.
    const struct {
        const char* hex;
        const char* field;
    } cases[] = {
        {"1a 09 0a 07 72 05 2a 03 0a 01 ff", "kx.data.API_v1_Preroll_Request.PrerollVideoInput.id"},
        {"1a 0a 0a 08 b2 01 05 12 03 0a 01 ff", "kx.data.API_v1_Trigger_Request.Playlist.id"},
        {"1a 0a 0a 08 ca 07 05 52 03 1a 01 ff",
         "kx.data.API_v1_Transport_Response.GetCurrentMedia.name"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(RefusesToParse(ZelApiIn::default_instance(), c.hex, c.field)) << c.field;
    }
}

// Theme groups nest inside themselves. Inside a client envelope the outermost group of a get_all
// answer sits at nesting level 5; the parser accepts groups down to level 100 and refuses 101.
std::string Wrap(const std::string& key, const std::string& body) {
    // Builds one length-delimited record: the key bytes as given, the body size as a varint, then
    // the body.
    std::string out = key;
    std::size_t size = body.size();
    // Emits the low seven bits first, with the top bit set while more follow. A size of 128
    // becomes 80 01; sizes below 128 skip the loop, and an empty body gets a single 00.
    while (size >= 0x80) {
        out += static_cast<char>((size & 0x7f) | 0x80);
        size >>= 7;
    }
    out += static_cast<char>(size);
    return out + body;
}

// Works from the inside out, since each length needs the finished body. The loop wraps once per
// level below 5: level 7 gives 12 02 12 00 before the outer layers go on, and level 5 leaves the
// group empty.
std::string ThemeTreeEnvelope(int deepest_level) {
    std::string group;  // the deepest group, empty
    for (int level = deepest_level; level > 5; --level) {
        group = Wrap("\x12", group);  // ThemeGroup.groups
    }
    const std::string get_all = Wrap("\x0a", group);        // GetAll.groups
    const std::string response = Wrap("\x0a", get_all);     // get_all
    const std::string action = Wrap("\xba\x07", response);  // theme_response
    const std::string v1 = Wrap("\x0a", action);            // action
    return Wrap("\x1a", v1);                                // network_api_v1
}

// Levels 100 and 101 are the two sides of the limit. These trees also need Wrap's longer lengths:
// each wrapper adds two bytes, so the 65th has a body of 128 bytes.
TEST(NetworkApiV1AreaEnvelope, ThemeGroupNestingStopsAtTheParserLimit) {
    const struct {
        int deepest_level;
        bool parses;
    } cases[] = {{5, true}, {99, true}, {100, true}, {101, false}, {140, false}};
    for (const auto& c : cases) {
        ZelApiIn in;
        EXPECT_EQ(in.ParseFromString(ThemeTreeEnvelope(c.deepest_level)), c.parses)
            << "deepest group at level " << c.deepest_level;
    }
}

}  // namespace
