/*
 * Pins the wire format and schema shape of the version-1 network API messages. Golden cases build
 * a message with a lambda and compare it with a hand-written hex string; rewrite and refusal cases
 * start from bytes and check what parsing keeps or rejects. Descriptor tests then walk the
 * compiled schema for numbering, names, imports, options and message counts, while the round-trip
 * suite sends filled requests and answers through ZelApiIn and ZelApiOut. The byte comparison,
 * rewrite and refusal helpers come from SchemaWireCheck.h. Cases build their own messages and
 * share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SchemaWireCheck.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Audio.pb.h"
#include "zelApiV1Color.pb.h"
#include "zelApiV1ErrorResponse.pb.h"
#include "zelApiV1Identifier.pb.h"
#include "zelApiV1Looks.pb.h"
#include "zelApiV1Masks.pb.h"
#include "zelApiV1MediaPlaylistItem.pb.h"
#include "zelApiV1Playlist.pb.h"
#include "zelApiV1Presentation.pb.h"
#include "zelApiV1PresentationPlaylistItem.pb.h"
#include "zelApiV1Stage.pb.h"

// Remote clients decode these bytes with their own generated code; a changed number or an
// empty case that stops being written breaks them silently.
namespace {

using google::protobuf::Message;
using namespace zel::schema_wire_check;
namespace kd = kx::data;

// The largest 32-bit unsigned value. A varint carries seven bits per byte, so 32 set bits need
// five bytes: four of ff for 28 bits, then 0f for the last four. The golden strings therefore show
// it as ff ff ff ff 0f.
constexpr std::uint32_t kNoPosition = 4294967295u;

// Holds no state of its own; what varies between tests is the GoldenCase parameter, so new wire
// cases are added as table rows rather than as test bodies.
class ApiV1Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ApiV1Golden, WritesAndReadsTheseBytes) {
    // The builder hands back a pointer to a Message, which lets one body serve many generated
    // types. The case name is streamed on failure because gtest numbers these tests by index and
    // the number alone would not tell which row broke.
    const auto message = GetParam().build();
    EXPECT_TRUE(MatchesGolden(*message, GetParam().hex)) << GetParam().name;
}

// To read the hex strings: a field starts with a key equal to number * 8 + wire type, where type 0
// is a varint, 1 is eight fixed bytes and 2 is a length followed by that many bytes. So 0a is
// field 1 with a length, 12 is field 2 with a length and 18 is field 3 as a varint.
INSTANTIATE_TEST_SUITE_P(
    SharedRecords, ApiV1Golden,
    ::testing::Values(
        GoldenCase{"identifier with all three fields",
                   Make<kd::API_v1_Identifier>([](kd::API_v1_Identifier& m) {
                       // Gives 0a 01 41 for the uuid, 12 01 42 for the name and 18 02 for the
                       // index. Fields are written in number order, whatever order the setters run
                       // in.
                       m.set_uuid("A");
                       m.set_name("B");
                       m.set_index(2);
                   }),
                   "0a 01 41 12 01 42 18 02"},
        GoldenCase{
            "no position takes five bytes",
            Make<kd::API_v1_Identifier>([](kd::API_v1_Identifier& m) { m.set_index(kNoPosition); }),
            "18 ff ff ff ff 0f"},
        GoldenCase{"bad request", Make<kd::API_v1_Error_Response>([](kd::API_v1_Error_Response& m) {
                       // The enum travels as a plain varint, so 08 01 fixes both the field number
                       // 1 and the numeric value 1 of BAD_REQUEST. Renumbering the enum value
                       // breaks this row even though the name still compiles.
                       m.set_error(kd::API_v1_Error_Response::BAD_REQUEST);
                   }),
                   "08 01"},
        GoldenCase{"half a red channel is exact",
                   Make<kd::API_v1_Color>([](kd::API_v1_Color& m) { m.set_red(0.5); }),
                   "09 00 00 00 00 00 00 e0 3f"},
        // The runtime in use compares the bits of a double, so a negative zero is written; a
        // client reads it back as zero either way.
        GoldenCase{"negative zero alpha",
                   Make<kd::API_v1_Color>([](kd::API_v1_Color& m) { m.set_alpha(-0.0); }),
                   "21 00 00 00 00 00 00 00 80"},
        GoldenCase{"media playlist entry",
                   Make<kd::API_v1_MediaPlaylistItem>([](kd::API_v1_MediaPlaylistItem& m) {
                       // The nested identifier is written first with its own length: 0a 06 wraps
                       // 12 04 and the four letters of the name. The enum value video is pinned as
                       // 2 by 10 02, and the duration 12 appears as 20 0c.
                       m.mutable_id()->set_name("Song");
                       m.set_type(kd::API_v1_MediaPlaylistItem::video);
                       m.set_artist("X");
                       m.set_duration(12);
                   }),
                   "0a 06 12 04 53 6f 6e 67 10 02 1a 01 58 20 0c"},
        GoldenCase{
            "presentation of a playlist entry",
            Make<kd::API_v1_PlaylistPresentationItem>([](kd::API_v1_PlaylistPresentationItem& m) {
                // Both values are plain strings directly in this message, so no inner length
                // prefix appears as it would with a nested identifier.
                m.set_presentation_uuid("A");
                m.set_arrangement_name("B");
            }),
            "0a 01 41 12 01 42"}));

INSTANTIATE_TEST_SUITE_P(
    Presentation, ApiV1Golden,
    ::testing::Values(
        GoldenCase{"trigger slide 3 of the active presentation: both choices are written",
                   Make<kd::API_v1_Presentation_Request>([](kd::API_v1_Presentation_Request& m) {
                       // Two separate choices are set on one trigger. 7a is field 15 with 6 bytes
                       // inside: 12 00 is the empty active message, and 3a 02 08 03 is field 7
                       // holding a wrapper whose value is 3.
                       auto* trigger = m.mutable_trigger();
                       trigger->mutable_active();
                       trigger->mutable_index()->set_value(3);
                   }),
                   "7a 06 12 00 3a 02 08 03"},
        GoldenCase{
            "slide 0 is a set choice",
            Make<kd::API_v1_Presentation_Request_TriggerMessage>(
                [](kd::API_v1_Presentation_Request_TriggerMessage& m) { m.mutable_index(); }),
            "3a 00"},
        GoldenCase{"thumbnail with zero values writes only the presentation",
                   Make<kd::API_v1_Presentation_Request>([](kd::API_v1_Presentation_Request& m) {
                       // The other thumbnail fields stay at zero and are skipped, as proto3 does
                       // for scalars without presence. The three nested lengths count inwards: 05
                       // covers the uuid field, 03 covers its string field, 01 covers the letter
                       // U.
                       m.mutable_thumbnail()->mutable_uuid()->set_string("U");
                   }),
                   "6a 05 0a 03 0a 01 55"},
        GoldenCase{"slide index with no current cue and no position",
                   Make<kd::API_v1_Presentation_Response>([](kd::API_v1_Presentation_Response& m) {
                       // Both index fields are unsigned 32-bit, so -1 and kNoPosition are the same
                       // value and take five bytes. A signed field would take ten for -1 and
                       // change the enclosing lengths 13 and 11, which are hex for 19 and 17.
                       auto* index = m.mutable_slide_index()->mutable_presentation_index();
                       index->set_index(static_cast<std::uint32_t>(-1));
                       index->mutable_presentation_id()->set_uuid("U");
                       index->mutable_presentation_id()->set_index(kNoPosition);
                   }),
                   "12 13 0a 11 08 ff ff ff ff 0f 12 09 0a 01 55 18 ff ff ff ff 0f"},
        GoldenCase{"group without colour and a slide of three lines",
                   Make<kd::API_v1_Presentation>([](kd::API_v1_Presentation& m) {
                       // Calling mutable_color() without setting a channel marks the colour as
                       // present but empty, which gives 12 00. Leaving the call out would drop
                       // those two bytes and shorten the group length from 11 hex to 0f.
                       auto* group = m.add_groups();
                       group->set_name("V");
                       group->mutable_color();
                       auto* slide = group->add_slides();
                       slide->set_enabled(true);
                       // The carriage return is kept in the text as the single byte 0d, so the
                       // string length is 3: 61 0d 62.
                       slide->set_text("a\rb");
                       slide->set_label("L");
                       m.set_has_timeline(true);
                   }),
                   "12 11 0a 01 56 12 00 1a 0a 08 01 1a 03 61 0d 62 2a 01 4c 18 01"},
        GoldenCase{"timeline running at one and a half seconds",
                   Make<kd::API_v1_Presentation_Response>([](kd::API_v1_Presentation_Response& m) {
                       // The time is a double, so key 11 is followed by eight little-endian bytes;
                       // 1.5 has the bit pattern 3ff8000000000000 and ends in f8 3f. With the
                       // flag's 08 01 that makes 2 + 9 = 11 bytes, the 0b after key 62.
                       auto* status = m.mutable_active_presentation_timeline_status();
                       status->set_is_running(true);
                       status->set_current_time(1.5);
                   }),
                   "62 0b 08 01 11 00 00 00 00 00 00 f8 3f"},
        GoldenCase{"trigger acknowledgement has a two-byte key",
                   Make<kd::API_v1_Presentation_Response>([](kd::API_v1_Presentation_Response& m) {
                       // The key is 17 * 8 + 2 = 138, which no longer fits in seven bits and is
                       // written as 8a 01. Fields numbered 16 and above need such a key. The
                       // trailing 00 is the empty message, and it must be written because its
                       // presence is the whole answer.
                       m.mutable_trigger();
                   }),
                   "8a 01 00"}));

INSTANTIATE_TEST_SUITE_P(
    Playlist, ApiV1Golden,
    ::testing::Values(
        GoldenCase{"focused shares the empty message of the active playlist request",
                   Make<kd::API_v1_Playlist_Request>([](kd::API_v1_Playlist_Request& m) {
                       // The body of this choice is empty, so the field number 7 in key 3a is the
                       // one thing that tells the receiver which request was made.
                       m.mutable_focused();
                   }),
                   "3a 00"},
        GoldenCase{"follow a playlist named by nothing yet",
                   Make<kd::API_v1_Playlist_Request>([](kd::API_v1_Playlist_Request& m) {
                       // The key is 28 * 8 + 2 = 226, written as e2 01. The message has no
                       // content, yet its presence still selects the choice.
                       m.mutable_id_updates();
                   }),
                   "e2 01 00"},
        GoldenCase{"thumbnail of quality -1",
                   Make<kd::API_v1_Playlist_Request>([](kd::API_v1_Playlist_Request& m) {
                       // A negative int32 is sign-extended to 64 bits before it is written, so -1
                       // takes ten bytes: nine of ff and a final 01. With its key 18 the body is
                       // 11 bytes, the 0b in the string.
                       m.mutable_active_announcement_thumbnail()->set_quality(-1);
                   }),
                   "f2 01 0b 18 ff ff ff ff ff ff ff ff ff 01"},
        GoldenCase{"nothing live still gives both halves",
                   Make<kd::API_v1_Playlist_Response>([](kd::API_v1_Playlist_Response& m) {
                       // The two calls create empty sub-messages that are present, giving 0a 00
                       // and 12 00. A client can then tell an answer with two idle halves from one
                       // that lacks them.
                       auto* active = m.mutable_get_active_playlist();
                       active->mutable_presentation();
                       active->mutable_announcements();
                   }),
                   "32 04 0a 00 12 00"},
        GoldenCase{"header without colour and video without length",
                   Make<kd::API_v1_Playlist_Response_GetPlaylist>(
                       [](kd::API_v1_Playlist_Response_GetPlaylist& m) {
                           // The header item has 8 bytes: identifier 0a 02 18 01, type 10 02, and
                           // the empty colour 2a 00. The enum values header = 2 and media = 3 are
                           // pinned along the way.
                           auto* header = m.add_items();
                           header->mutable_id()->set_index(1);
                           header->set_type(kd::API_v1_PlaylistItem::header);
                           header->mutable_header_color();
                           auto* video = m.add_items();
                           video->set_type(kd::API_v1_PlaylistItem::media);
                           // The duration is a message, not a bare number, so touching it without
                           // a value writes 32 00. That keeps an entry with a present but zero
                           // duration distinct from one with no duration field.
                           video->mutable_duration();
                       }),
                   "12 08 0a 02 18 01 10 02 2a 00 12 04 10 03 32 00"},
        GoldenCase{"a group holding a playlist",
                   Make<kd::API_v1_Playlist>([](kd::API_v1_Playlist& m) {
                       // The parent's type is left at its zero value and so is not written, while
                       // the child's type playlist has value 1 and appears as 10 01. The child is
                       // encoded with the same layout as its parent, because the message nests
                       // itself.
                       m.mutable_id()->set_name("G");
                       auto* child = m.add_children();
                       child->mutable_id()->set_name("P");
                       child->set_type(kd::API_v1_Playlist::playlist);
                   }),
                   "0a 03 12 01 47 1a 07 0a 03 12 01 50 10 01"}));

INSTANTIATE_TEST_SUITE_P(
    StageLooksAudioMasks, ApiV1Golden,
    ::testing::Values(
        GoldenCase{"show a stage message",
                   Make<kd::API_v1_Stage_Request>([](kd::API_v1_Stage_Request& m) {
                       // Key 22 selects field 4 of the request, and the text sits one message
                       // deeper, hence the second length: 04 covers 0a 02 48 69.
                       m.mutable_put_message()->set_message("Hi");
                   }),
                   "22 04 0a 02 48 69"},
        GoldenCase{"layout map entry of a screen that is not a stage screen",
                   Make<kd::API_v1_Stage_Response>([](kd::API_v1_Stage_Response& m) {
                       // Four messages are nested around one number, so the lengths fall by two at
                       // each step: 0c, 0a, 08, 06. The innermost six bytes are key 18 and the
                       // five-byte index. The entry's other fields are unset and add nothing.
                       auto* entry = m.mutable_get_layout_map()->mutable_map()->add_entries();
                       entry->mutable_screen()->set_index(kNoPosition);
                   }),
                   "0a 0c 0a 0a 0a 08 0a 06 18 ff ff ff ff 0f"},
        GoldenCase{"stage layouts",
                   Make<kd::API_v1_Stage_Response>([](kd::API_v1_Stage_Response& m) {
                       // The chained calls create each level on the way down: answer 4a 07, list
                       // entry 0a 05, identifier 0a 03, then the name as 12 01 4c.
                       m.mutable_get_layouts()->add_layouts()->mutable_id()->set_name("L");
                   }),
                   "4a 07 0a 05 0a 03 12 01 4c"},
        GoldenCase{"read a look by its position",
                   Make<kd::API_v1_Looks_Request>([](kd::API_v1_Looks_Request& m) {
                       // The id is a string, so position 2 travels as the character 32 in hex with
                       // a length, not as the varint 02.
                       m.mutable_get_look()->set_id("2");
                   }),
                   "2a 03 0a 01 32"},
        GoldenCase{"current look with one screen",
                   Make<kd::API_v1_Looks_Response>([](kd::API_v1_Looks_Response& m) {
                       // The identifier takes 10 bytes and the screen 7; with a key and length for
                       // each, the look is 12 + 9 = 21 bytes, the 15 after 0a. Screen flags left
                       // false are not written, so only video input (field 1), props (field 5) and
                       // the mask (field 8) appear.
                       auto* look = m.mutable_get_current_look()->mutable_look();
                       look->mutable_id()->set_name("Sunday");
                       look->mutable_id()->set_index(3);
                       auto* screen = look->add_screens();
                       screen->set_video_input(true);
                       screen->set_props(true);
                       screen->set_mask("M");
                   }),
                   "1a 17 0a 15 0a 0a 12 06 53 75 6e 64 61 79 18 03 12 07 08 01 28 01 42 01 4d"},
        GoldenCase{"second page of an audio playlist",
                   Make<kd::API_v1_Audio_Request>([](kd::API_v1_Audio_Request& m) {
                       // The start value 100 is one varint byte, 64 in hex, because it is below
                       // 128. Together with the nine bytes of the id field this gives the length
                       // 0b.
                       m.mutable_playlist()->set_id("Worship");
                       m.mutable_playlist()->set_start(100);
                   }),
                   "12 0b 0a 07 57 6f 72 73 68 69 70 10 64"},
        GoldenCase{"listed item keeps its playlist position",
                   Make<kd::API_v1_Audio_Response>([](kd::API_v1_Audio_Response& m) {
                       auto* page = m.mutable_playlist();
                       page->mutable_id()->set_name("W");
                       // This is the first item on the page, yet its index is 103 (67 in hex). The
                       // index is thus carried as set and is not derived from the item's place in
                       // the repeated field.
                       auto* item = page->add_items();
                       item->mutable_id()->set_index(103);
                       item->set_duration(12);
                   }),
                   "12 0d 0a 03 12 01 57 12 06 0a 02 18 67 20 0c"},
        GoldenCase{"subscription answer is named update and has no id",
                   Make<kd::API_v1_Audio_Response>([](kd::API_v1_Audio_Response& m) {
                       // The choice is field 3 and has an empty body here, so 1a 00 is the full
                       // message.
                       m.mutable_update();
                   }),
                   "1a 00"},
        GoldenCase{"last acknowledgement has a two-byte key",
                   Make<kd::API_v1_Audio_Response>([](kd::API_v1_Audio_Response& m) {
                       // The key is 20 * 8 + 2 = 162, which takes two bytes, a2 01.
                       m.mutable_playlist_id_previous_trigger();
                   }),
                   "a2 01 00"},
        GoldenCase{"mask thumbnail of quality -1",
                   Make<kd::API_v1_Masks_Request>([](kd::API_v1_Masks_Request& m) {
                       // As a signed int32, -1 takes ten bytes here as well. The key is 10, so
                       // quality is field 2 of this message.
                       m.mutable_get_thumbnail()->set_quality(-1);
                   }),
                   "1a 0b 10 ff ff ff ff ff ff ff ff ff 01"},
        GoldenCase{"first mask with an empty name carries only its uuid",
                   Make<kd::API_v1_Masks_Response>([](kd::API_v1_Masks_Response& m) {
                       // The name is never set and so leaves no bytes, and a uint32 index at zero
                       // is skipped too. A reader sees those fields as their defaults.
                       m.mutable_masks()->add_masks()->set_uuid("U");
                   }),
                   "0a 05 0a 03 0a 01 55"}));

INSTANTIATE_TEST_SUITE_P(
    Envelope, ApiV1Golden,
    ::testing::Values(
        GoldenCase{"not found is an empty error that is still written",
                   Make<kd::NetworkAPI_v1>([](kd::NetworkAPI_v1& m) {
                       // error_response is field 200: 200 * 8 + 2 = 1602, written as c2 0c. The
                       // error enum inside stays at its default and writes nothing, but the
                       // message itself keeps a length of 00, so the receiver still sees an error
                       // case.
                       m.mutable_action()->mutable_error_response();
                   }),
                   "0a 03 c2 0c 00"},
        GoldenCase{"an empty update path is written",
                   Make<kd::NetworkAPI_v1_Action>([](kd::NetworkAPI_v1_Action& m) {
                       // The path belongs to a oneof, which records that it was set even when the
                       // text is empty. A plain proto3 string would disappear from the output. The
                       // key is 201 * 8 + 2 = 1610, written as ca 0c.
                       m.set_update_identifier("");
                   }),
                   "ca 0c 00"},
        GoldenCase{"the last request area has a two-byte key",
                   Make<kd::NetworkAPI_v1_Action>([](kd::NetworkAPI_v1_Action& m) {
                       // Field 24 gives the key 24 * 8 + 2 = 194, written as c2 01.
                       m.mutable_announcement_request();
                   }),
                   "c2 01 00"},
        GoldenCase{"a masks request from a remote client", Make<kd::ZelApiIn>([](kd::ZelApiIn& m) {
                       // The chain walks from the link envelope (field 3) to the network message,
                       // the action, the masks area (field 9) and its list request. The lengths
                       // 06, 04, 02 and 00 count what remains at each level.
                       m.mutable_network_api_v1()
                           ->mutable_action()
                           ->mutable_masks_request()
                           ->mutable_masks();
                   }),
                   "1a 06 0a 04 4a 02 0a 00"},
        GoldenCase{"nothing live, opening the active presentation stream",
                   Make<kd::ZelApiOut>([](kd::ZelApiOut& m) {
                       // The presentation area asks on field 15 and answers on 115, whose key 922
                       // is written as 9a 07. That answer takes 5 bytes and the 23-character path
                       // takes 26 with its key and length, together 31, or 1f in hex.
                       auto* action = m.mutable_network_api_v1()->mutable_action();
                       action->mutable_presentation_response()->mutable_active();
                       action->set_update_identifier("/v1/presentation/active");
                   }),
                   "22 21 0a 1f 9a 07 02 0a 00 ca 0c 17"
                   "2f 76 31 2f 70 72 65 73 65 6e 74 61 74 69 6f 6e 2f 61 63 74 69 76 65"}));

// A row names a prototype, the input bytes and the bytes expected after a parse and a write.
// Output need not equal input: known fields come back in number order, unknown ones follow them,
// and a repeated or competing choice is reduced to one. For instance 22 01 41 08 01 becomes 08 01
// 22 01 41, because field 4 is unknown to the slide.
TEST(ApiV1Rewrite, KeepsWhatClientsSentThroughParseAndWrite) {
    const RewriteCase cases[] = {
        {"a request area from a newer client survives",
         kd::NetworkAPI_v1_Action::default_instance(), "ca 01 00", "ca 01 00"},
        {"unused number 4 of a slide survives",
         kd::API_v1_Presentation_SlideGroup_Slide::default_instance(), "22 01 41 08 01",
         "08 01 22 01 41"},
        {"the later of two playlist cases wins", kd::API_v1_Playlist_Request::default_instance(),
         "1a 03 0a 01 41 3a 00", "3a 00"},
        {"two occurrences of a stage case merge", kd::API_v1_Stage_Request::default_instance(),
         "3a 03 0a 01 41 3a 03 0a 01 42", "3a 03 0a 01 42"},
        {"presentation and cue choices are independent",
         kd::API_v1_Presentation_Request_TriggerMessage::default_instance(), "3a 00 0a 00",
         "0a 00 3a 00"},
        {"undeclared enum numbers survive", kd::API_v1_MediaPlaylistItem::default_instance(),
         "10 07", "10 07"},
        {"an undeclared error type survives", kd::API_v1_Error_Response::default_instance(),
         "08 09", "08 09"},
        {"zero bytes are an envelope without a command", kd::NetworkAPI_v1::default_instance(), "",
         ""},
    };
    // EXPECT rather than ASSERT keeps the loop going, so one run reports every failing row by
    // name.
    for (const RewriteCase& c : cases) {
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output)) << c.name;
    }
}

TEST(ApiV1Rewrite, UnknownRequestAreaLeavesNoCaseSet) {
    // The server passes a request whose case it cannot see on to the host, so the case must
    // read as unset rather than as some neighbouring area.
    kd::NetworkAPI_v1_Action action;
    // ca 01 is the key 202, which is field 25, one past the 24 declared request areas. The parse
    // must still succeed, since protobuf stores unknown fields instead of rejecting them.
    ASSERT_TRUE(action.ParseFromString(Bytes("ca 01 00")));
    // Checking both groups shows that the unknown number did not land in either one.
    EXPECT_EQ(action.Request_case(), kd::NetworkAPI_v1_Action::REQUEST_NOT_SET);
    EXPECT_EQ(action.Response_case(), kd::NetworkAPI_v1_Action::RESPONSE_NOT_SET);
}

// ff never occurs in valid UTF-8, so a single such byte is enough to spoil a proto3 string. The
// expected field is given by its full schema name, with dots between nested messages. The last row
// hides the bad byte five messages deep to show that the failure reaches the outermost parse.
TEST(ApiV1Refusal, TextThatIsNotUtf8FailsTheWholeMessage) {
    const RefusalCase cases[] = {
        {"identifier uuid", kd::API_v1_Identifier::default_instance(), "0a 01 ff",
         "kx.data.API_v1_Identifier.uuid"},
        {"playlist id", kd::API_v1_Playlist_Request_GetPlaylist::default_instance(), "0a 01 ff",
         "kx.data.API_v1_Playlist_Request.GetPlaylist.id"},
        {"stage message", kd::API_v1_Stage_Request_PutMessage::default_instance(), "0a 01 ff",
         "kx.data.API_v1_Stage_Request.PutMessage.message"},
        {"update path", kd::NetworkAPI_v1_Action::default_instance(), "ca 0c 01 ff",
         "kx.data.NetworkAPI_v1.Action.update_identifier"},
        {"mask id, up to the network envelope", kd::ZelApiIn::default_instance(),
         "1a 09 0a 07 4a 05 12 03 0a 01 ff", "kx.data.API_v1_Masks_Request.GetMask.id"},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field)) << c.name;
    }
}

TEST(ApiV1Refusal, BytesFieldsAreNotChecked) {
    // The same kind of content that a string field refuses is accepted in a bytes field, which
    // image data needs. The second check makes sure the two bytes come back unaltered.
    kd::API_v1_Presentation_Response_Thumbnail thumbnail;
    EXPECT_TRUE(thumbnail.ParseFromString(Bytes("0a 02 ff fe")));
    EXPECT_EQ(thumbnail.data(), Bytes("ff fe"));
}

// Each area's answer sits at its request's number plus 100 and carries that area's response
// family; the server builds answers by this rule and the host relies on it.
TEST(ApiV1Envelope, EveryRequestAreaHasItsAnswerAHundredHigher) {
    // Reading the numbers and names from the compiled descriptor lets one loop cover all areas, so
    // a new area is checked without a new row.
    const auto* action = kd::NetworkAPI_v1_Action::descriptor();
    const auto* requests = action->FindOneofByName("Request");
    const auto* responses = action->FindOneofByName("Response");
    ASSERT_NE(requests, nullptr);
    ASSERT_NE(responses, nullptr);
    // The counts differ by one because the answers include error_response, which has no matching
    // request. Adding an area means raising both numbers; they stop the loop below from passing on
    // a shortened list.
    ASSERT_EQ(requests->field_count(), 24);
    ASSERT_EQ(responses->field_count(), 25);
    for (int i = 0; i < requests->field_count(); ++i) {
        const auto* request = requests->field(i);
        // Request areas must be numbered from 1 without gaps, in declaration order, so index 14
        // has to be field 15.
        EXPECT_EQ(request->number(), i + 1);
        // For presentation, request 15 must find answer 115. The lookup covers the whole action,
        // so the test then also checks that the field found belongs to the Response group. A null
        // result stops the test, since the following lines dereference it.
        const auto* response = action->FindFieldByNumber(request->number() + 100);
        ASSERT_NE(response, nullptr) << request->name();
        EXPECT_EQ(response->containing_oneof(), responses) << response->name();
        // Derives the answer's type from the request's type, for example API_v1_Masks_Request
        // becomes API_v1_Masks_Response. The 8 is the length of "_Request". If the suffix were
        // absent, rfind would return npos and replace would throw, which also fails the test.
        std::string expected = request->message_type()->name();
        expected.replace(expected.rfind("_Request"), 8, "_Response");
        EXPECT_EQ(response->message_type()->name(), expected) << request->name();
        // The same substitution on the field name in lower case, for example masks_request to
        // masks_response.
        std::string answer_name = request->name();
        answer_name.replace(answer_name.rfind("_request"), 8, "_response");
        EXPECT_EQ(response->name(), answer_name);
    }
    // The error answer sits outside the plus-100 rule: number 200 would need a request numbered
    // 100, and requests end at 24.
    const auto* error = action->FindFieldByName("error_response");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->number(), 200);
    EXPECT_EQ(error->containing_oneof(), responses);
    // The path is in a oneof of its own, so setting it does not clear the answer beside it. In the
    // Response group, an update could carry a path or an answer but not both.
    const auto* path = action->FindFieldByName("update_identifier");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->number(), 201);
    EXPECT_EQ(path->containing_oneof()->name(), "StreamingUpdateIdentifier");
}

// A request travels to the engine inside ZelApiIn and its answer back inside ZelApiOut; the
// area message must arrive whole and under its own case on both roads.
struct AreaCase {
    // Must be the exact field name in the action schema, because the test looks it up there. It
    // also becomes the test's name suffix, so it has to be unique in the suite and use only
    // letters, digits and underscores.
    const char* request_field;
    // Must set the choice named by request_field; setting another area would fail the case check
    // after parsing.
    std::function<void(kd::NetworkAPI_v1_Action&)> fill_request;
    // Must set the answer of the same area, whose number is the request's plus 100. It may also
    // set the update path, which does not disturb the answer.
    std::function<void(kd::NetworkAPI_v1_Action&)> fill_response;
};

class ApiV1RoundTrip : public ::testing::TestWithParam<AreaCase> {};

// Fills a message, serialises it, parses it into a fresh object and compares the two, first for
// the request and then for the answer. Comparing the objects alone would not show that the right
// area was filled, so the case is also checked against the number from the descriptor.
TEST_P(ApiV1RoundTrip, RequestAndAnswerCrossTheNetworkEnvelopes) {
    const AreaCase& area = GetParam();
    const auto* field = kd::NetworkAPI_v1_Action::descriptor()->FindFieldByName(area.request_field);
    ASSERT_NE(field, nullptr);

    kd::ZelApiIn in;
    area.fill_request(*in.mutable_network_api_v1()->mutable_action());
    kd::ZelApiIn in_back;
    ASSERT_TRUE(in_back.ParseFromString(in.SerializeAsString()));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(in, in_back));
    // The generated case enum uses the field numbers as its values, which is why it can be
    // compared with a descriptor's number directly.
    EXPECT_EQ(in_back.network_api_v1().action().Request_case(), field->number());

    kd::ZelApiOut out;
    area.fill_response(*out.mutable_network_api_v1()->mutable_action());
    kd::ZelApiOut out_back;
    ASSERT_TRUE(out_back.ParseFromString(out.SerializeAsString()));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(out, out_back));
    EXPECT_EQ(out_back.network_api_v1().action().Response_case(), field->number() + 100);
    // An answer must not look like a request on the way back; the two groups are separate, so both
    // could be set on one action.
    EXPECT_EQ(out_back.network_api_v1().action().Request_case(),
              kd::NetworkAPI_v1_Action::REQUEST_NOT_SET);
}

INSTANTIATE_TEST_SUITE_P(
    OwnAreas, ApiV1RoundTrip,
    ::testing::Values(
        AreaCase{
            "presentation_request",
            [](kd::NetworkAPI_v1_Action& a) {
                auto* focus = a.mutable_presentation_request()->mutable_focus();
                focus->set_uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
            },
            [](kd::NetworkAPI_v1_Action& a) {
                auto* presentation =
                    a.mutable_presentation_response()->mutable_active()->mutable_presentation();
                presentation->mutable_id()->set_index(kNoPosition);
                presentation->set_destination(kd::API_v1_Presentation::announcements);
                // The accented letter makes the notes a string with a multi-byte character, which
                // must pass the UTF-8 check on parsing and return unchanged.
                presentation->add_groups()->add_slides()->set_notes("n\u00e9");
                a.set_update_identifier("/v1/presentation/active");
            }},
        AreaCase{"playlist_request",
                 [](kd::NetworkAPI_v1_Action& a) {
                     auto* put = a.mutable_playlist_request()->mutable_put_playlist();
                     put->set_id("Sunday/Morning");
                     // An explicit zero inside the wrapper still leaves the duration present. The
                     // comparison would notice if the field vanished on the way.
                     put->add_items()->mutable_duration()->set_value(0);
                 },
                 [](kd::NetworkAPI_v1_Action& a) {
                     auto* focused = a.mutable_playlist_response()->mutable_focused();
                     focused->mutable_playlist()->mutable_item()->set_index(4);
                     a.set_update_identifier("/v1/playlist/focused");
                 }},
        AreaCase{"stage_request",
                 [](kd::NetworkAPI_v1_Action& a) {
                     auto* set = a.mutable_stage_request()->mutable_set_screen_layout();
                     set->set_id("0");
                     set->set_layout("Band");
                 },
                 [](kd::NetworkAPI_v1_Action& a) {
                     a.mutable_stage_response()->mutable_get_screens()->add_screens()->set_name(
                         "Stage 1");
                 }},
        AreaCase{"looks_request",
                 [](kd::NetworkAPI_v1_Action& a) {
                     // The added screen has no fields set, but an empty element of a repeated
                     // message is still written, so the list must come back with one entry.
                     a.mutable_looks_request()->mutable_put_look()->mutable_look()->add_screens();
                 },
                 [](kd::NetworkAPI_v1_Action& a) {
                     a.mutable_looks_response()->mutable_looks();
                     a.set_update_identifier("/v1/looks");
                 }},
        AreaCase{"audio_request",
                 [](kd::NetworkAPI_v1_Action& a) {
                     a.mutable_audio_request()->mutable_playlist_id_trigger()->set_id("Set/Track");
                 },
                 [](kd::NetworkAPI_v1_Action& a) {
                     auto* active = a.mutable_audio_response()->mutable_playlist_active();
                     active->mutable_item()->set_uuid("C");
                     a.set_update_identifier("/v1/audio/playlist/active");
                 }},
        AreaCase{"masks_request",
                 [](kd::NetworkAPI_v1_Action& a) {
                     a.mutable_masks_request()->mutable_get_mask()->set_id("1");
                 },
                 [](kd::NetworkAPI_v1_Action& a) {
                     // The explicit length 5 keeps the final zero byte in the data. Building the
                     // string from the literal alone would stop at that zero and hold four bytes.
                     // The leading 89 is not valid UTF-8 on its own, so the case depends on the
                     // field being bytes.
                     a.mutable_masks_response()->mutable_get_thumbnail()->set_data(
                         std::string("\x89PNG\0", 5));
                 }}),
    [](const auto& info) { return std::string(info.param.request_field); });

// The host's own generators read the same files, so the frame of each file is part of the
// contract too: package, imports in their order, and the file options.
struct FileFrame {
    const char* file;
    // Direct imports in the order in which the schema file lists them; reordering a row is a
    // change to the expectation.
    std::vector<std::string> imports;
};

TEST(ApiV1Files, KeepTheirPackageImportsAndOptions) {
    const FileFrame frames[] = {
        {"zelApiV1Identifier.proto", {}},
        {"zelApiV1ErrorResponse.proto", {}},
        {"zelApiV1Color.proto", {}},
        {"zelApiV1MediaPlaylistItem.proto", {"zelApiV1Identifier.proto"}},
        {"zelApiV1PresentationPlaylistItem.proto", {}},
        {"zelApiV1Presentation.proto",
         {"google/protobuf/wrappers.proto", "zelApiV1Color.proto", "zelApiV1ContentType.proto",
          "zelApiV1Identifier.proto", "zelApiV1Size.proto", "zelApiV1TimelineOperation.proto",
          "uuid.proto"}},
        {"zelApiV1Playlist.proto",
         {"google/protobuf/wrappers.proto", "zelApiV1Color.proto", "zelApiV1ContentType.proto",
          "zelApiV1Identifier.proto", "zelApiV1PresentationPlaylistItem.proto"}},
        {"zelApiV1Stage.proto", {"zelApiV1Identifier.proto"}},
        {"zelApiV1Looks.proto", {"zelApiV1Identifier.proto"}},
        {"zelApiV1Audio.proto",
         {"zelApiV1Identifier.proto", "zelApiV1MediaPlaylistItem.proto", "zelApiV1Playlist.proto"}},
        {"zelApiV1Masks.proto", {"zelApiV1Identifier.proto"}},
        {"zelApiV1.proto",
         {"zelApiV1Announcement.proto", "zelApiV1Audio.proto",         "zelApiV1Capture.proto",
          "zelApiV1Clear.proto",        "zelApiV1ErrorResponse.proto", "zelApiV1Groups.proto",
          "zelApiV1Link.proto",         "zelApiV1Library.proto",       "zelApiV1Looks.proto",
          "zelApiV1Macro.proto",        "zelApiV1Masks.proto",         "zelApiV1Media.proto",
          "zelApiV1Message.proto",      "zelApiV1Miscellaneous.proto", "zelApiV1Playlist.proto",
          "zelApiV1Preroll.proto",      "zelApiV1Presentation.proto",  "zelApiV1Prop.proto",
          "zelApiV1Stage.proto",        "zelApiV1Status.proto",        "zelApiV1Theme.proto",
          "zelApiV1Timer.proto",        "zelApiV1Transport.proto",     "zelApiV1Trigger.proto",
          "zelApiV1VideoInputs.proto"}},
        {"zelApi.proto",
         {"applicationInfo.proto", "messages.proto", "zelApiV1.proto", "timers.proto",
          "kxtimestamp.proto", "uuid.proto"}},
    };
    // This pool holds the schemas compiled into the test binary, so the test judges what was built
    // and does not read .proto files from disk.
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    // The link schema names its prefix for the Objective-C generator instead of the Swift one.
    google::protobuf::FileOptions link_options = SharedFileOptions();
    // Works on a copy, so the shared options used for the other files keep their Swift prefix.
    link_options.clear_swift_prefix();
    link_options.set_objc_class_prefix("KXData_");
    for (const FileFrame& frame : frames) {
        const auto* file = pool->FindFileByName(frame.file);
        ASSERT_NE(file, nullptr) << frame.file;
        // frame.file is a C string, and wrapping it in std::string makes this compare the text
        // instead of two pointers.
        const bool link = std::string(frame.file) == "zelApi.proto";
        // The helper answers with a description of the mismatch, and an empty text means none was
        // found. Comparing with "" puts that description into the failure output.
        EXPECT_EQ(FileFrameProblem(file, frame.imports, link ? link_options : SharedFileOptions()),
                  "")
            << frame.file;
    }
    // The link schema names its prefix for the Objective-C generator, the version-1 files for
    // the Swift one, as the peers' existing builds expect.
    EXPECT_EQ(pool->FindFileByName("zelApi.proto")->options().objc_class_prefix(), "KXData_");
    EXPECT_EQ(pool->FindFileByName("zelApiV1.proto")->options().swift_prefix(), "KXData_");
}

// Counts a message together with everything nested in it, depth first. A message with two nested
// ones, one of which holds a third, gives 1 + 1 + (1 + 1) = 4. Enums are added to the caller's
// counter, which must be non-null and initialised, since it is never reset here.
int CountMessages(const google::protobuf::Descriptor* message, int* enums) {
    int count = 1;
    *enums += message->enum_type_count();
    for (int i = 0; i < message->nested_type_count(); ++i) {
        count += CountMessages(message->nested_type(i), enums);
    }
    return count;
}

TEST(ApiV1Files, LinkSchemaDeclaresEveryMessageInItsOrder) {
    const auto* file =
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName("zelApi.proto");
    ASSERT_NE(file, nullptr);
    std::vector<std::string> top;
    int messages = 0;
    // Starts with the enums declared at file level, because CountMessages sees only those declared
    // inside messages.
    int enums = file->enum_type_count();
    for (int i = 0; i < file->message_type_count(); ++i) {
        top.push_back(file->message_type(i)->name());
        messages += CountMessages(file->message_type(i), &enums);
    }
    EXPECT_EQ(top,
              (std::vector<std::string>{"ZelApiIn", "ZelApiOut", "AirplayConfiguration",
                                        "ZelApiNetworkConfiguration", "ZelLink", "NetworkAPI"}));
    // These totals cover all nesting levels, so adding or removing a message or enum deep in the
    // file shows up here even though the list of top-level names stays the same.
    EXPECT_EQ(messages, 106);
    EXPECT_EQ(enums, 6);
    std::vector<std::string> link;
    // Looks at the direct children of ZelLink alone. The vector comparison is sensitive to order,
    // so moving a declaration fails the test just as removing one does.
    for (int i = 0; i < kd::ZelLink::descriptor()->nested_type_count(); ++i) {
        link.push_back(kd::ZelLink::descriptor()->nested_type(i)->name());
    }
    EXPECT_EQ(link, (std::vector<std::string>{"GroupDefinition", "ZeroConfig", "TowerMessage",
                                              "MemberStatus", "ClientAction", "HandlerIn",
                                              "HandlerOut"}));
}

}  // namespace
