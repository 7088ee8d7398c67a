/*
 * Pins the protobuf wire format of the link and network messages against hand-written hex. The
 * golden cases build a message in a lambda and compare it with fixed bytes, in two instantiations
 * of one parameterised test. The rewrite tests start from bytes instead and check what is written
 * after a parse, including unknown fields, merges and different types that share a layout. The
 * refusal tests feed input that must fail to parse. The tests share no state. Read the hex as tag,
 * length, payload, where a tag is the field number times eight plus the wire type: 12 is field 2,
 * length-delimited.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "SchemaWireCheck.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"

// The linked-machine messages and network actions are what other machines and the network
// helper process read: their field numbers and the way empty cases are written are the contract.
namespace {

using google::protobuf::Message;
using namespace zel::schema_wire_check;
namespace kd = kx::data;

// The fixture has no state of its own; it exists so that both instantiations below can run the
// same test body over their own case lists.
class NetworkEnvelopeGolden : public ::testing::TestWithParam<GoldenCase> {};

// Each case builds its message afresh inside the test, so cases cannot influence one another. The
// case name is streamed because gtest otherwise identifies a parameter by its position in the
// list.
TEST_P(NetworkEnvelopeGolden, WritesAndReadsTheseBytes) {
    const auto message = GetParam().build();
    EXPECT_TRUE(MatchesGolden(*message, GetParam().hex)) << GetParam().name;
}

// With no name generator given, gtest numbers the cases by position, so inserting one in the
// middle renumbers those after it in test filters and reports.
INSTANTIATE_TEST_SUITE_P(
    LinkMessages, NetworkEnvelopeGolden,
    ::testing::Values(
        GoldenCase{"an empty cancel still marks its case, inside the outgoing envelope",
                   Make<kd::ZelApiOut>([](kd::ZelApiOut& m) {
                       // Calling the mutable accessor is enough to select the case; nothing needs
                       // to be set inside it. The result is field 2 holding two bytes, which are
                       // field 3 with length 0.
                       m.mutable_client_action()->mutable_cancel_action();
                   }),
                   "12 02 1a 00"},
        GoldenCase{"add connection: address, two-byte port, group",
                   Make<kd::ZelLink_ClientAction>([](kd::ZelLink_ClientAction& m) {
                       auto* add = m.mutable_add_connection();
                       add->set_ip("127.0.0.2");
                       // 300 does not fit in seven bits, so it is split low group first: 300 = 2 *
                       // 128 + 44, giving ac (44 with the continuation bit) and then 02.
                       add->set_port(300);
                       add->set_group_name("A");
                   }),
                   "0a 11 0a 09 31 32 37 2e 30 2e 30 2e 32 10 ac 02 1a 01 41"},
        GoldenCase{
            "render time at the largest latency",
            Make<kd::ZelLink_ClientAction_RenderTime>([](kd::ZelLink_ClientAction_RenderTime& m) {
                // A varint carries seven bits per byte, so 64 set bits need nine full bytes and a
                // tenth holding the last bit, which is the 01 before the next tag.
                m.set_latency(UINT64_MAX);
                m.set_render_time(1);
            }),
            "08 ff ff ff ff ff ff ff ff ff 01 10 01"},
        GoldenCase{"group name request from the helper", Make<kd::ZelApiIn>([](kd::ZelApiIn& m) {
                       m.mutable_handler_in()->mutable_group_name();
                   }),
                   "0a 02 0a 00"},
        GoldenCase{"a member whose port needs more than 16 bits",
                   Make<kd::ZelLink_HandlerIn>([](kd::ZelLink_HandlerIn& m) {
                       // The nested lengths must agree: the member is 11 bytes of address plus 4
                       // of port, so 0f, and the enclosing update adds a tag and a length, so 11
                       // hex.
                       auto* member = m.mutable_group_update()->add_members();
                       member->set_ip("127.0.0.1");
                       // 65536 is the first value past the 16-bit range. It is 4 * 128 * 128,
                       // hence 80 80 04, and shows that the schema itself does not narrow a port.
                       member->set_port(65536);
                   }),
                   "32 11 22 0f 0a 09 31 32 37 2e 30 2e 30 2e 31 10 80 80 04"},
        GoldenCase{"add connection timed out",
                   Make<kd::ZelLink_HandlerIn_AddConnectionResult>(
                       [](kd::ZelLink_HandlerIn_AddConnectionResult& m) {
                           // Two nested cases are chosen without any value: field 2 for the
                           // failure, and field 3 inside it for the timeout.
                           m.mutable_failure()->mutable_timeout();
                       }),
                   "12 02 1a 00"},
        GoldenCase{"log line of an undeclared severity",
                   Make<kd::ZelLink_HandlerIn_LogRequest>([](kd::ZelLink_HandlerIn_LogRequest& m) {
                       // Enums travel as varints, and a negative one is sign-extended to 64 bits
                       // first, so -1 takes ten bytes. The cast is needed because no declared
                       // enumerator has this value.
                       m.set_severity(static_cast<kd::ZelLink_HandlerIn_LogRequest_Severity>(-1));
                   }),
                   "08 ff ff ff ff ff ff ff ff ff 01"},
        GoldenCase{"refused join: the case alone carries the answer",
                   Make<kd::ZelLink_HandlerOut>([](kd::ZelLink_HandlerOut& m) {
                       // A false bool without presence tracking is left out, so the body is empty.
                       // The reader still sees field 3 and can tell a refusal from no answer.
                       m.mutable_group_join_confirmation()->set_accept(false);
                   }),
                   "1a 00"},
        GoldenCase{"machine info answers under number 5, not the request's 8",
                   Make<kd::ZelLink_HandlerOut>([](kd::ZelLink_HandlerOut& m) {
                       // The leading 2a is 5 * 8 + 2, so the answer sits in field 5; the platform
                       // value 2 is the only content.
                       m.mutable_quorvane_info()->set_platform(
                           kd::ApplicationInfo_Platform_PLATFORM_WINDOWS);
                   }),
                   "2a 02 08 02"},
        GoldenCase{"configuration answers under number 6 with the link switches",
                   Make<kd::ZelLink_HandlerOut>([](kd::ZelLink_HandlerOut& m) {
                       // Fields are written by number, whatever the order of the setters. Here 58
                       // is field 11 (the link switch) and 7a is field 15 (the nested airplay
                       // message), after the low-numbered network switch and port.
                       auto* config = m.mutable_configuration();
                       config->set_enable_network(true);
                       // 70000 is another port above 16 bits: 4 * 16384 + 34 * 128 + 112, written
                       // low group first as f0 a2 04.
                       config->set_port(70000);
                       config->set_link_enable(true);
                       config->mutable_airplay()->set_enable(true);
                   }),
                   "32 0c 08 01 10 f0 a2 04 58 01 7a 02 08 01"},
        GoldenCase{"declined for being in the group: the zero enum case is still written",
                   Make<kd::ZelLink_TowerMessage_TowerAddMemberResponse>(
                       [](kd::ZelLink_TowerMessage_TowerAddMemberResponse& m) {
                           // The enum value is 0, yet 18 00 appears because a oneof member records
                           // that it was chosen. Moving the field out of the oneof would make this
                           // answer vanish from the wire.
                           m.set_decline_reason(
                               kd::ZelLink_TowerMessage_TowerAddMemberResponse::ALREADY_IN_GROUP);
                       }),
                   "18 00"},
        GoldenCase{"member status at its zero values writes nothing",
                   Make<kd::ZelLink_MemberStatus>([](kd::ZelLink_MemberStatus& m) {
                       // This is the counterpart of the decline reason: a plain field holding its
                       // zero value is not written, so an explicit zero and an unset status look
                       // the same to the reader.
                       m.set_connection_status(kd::ZelLink_MemberStatus::CONNECTION_STATUS_UNKNOWN);
                   }),
                   ""}));

// The suite is instantiated a second time, so it needs a prefix different from the first one; both
// lists run through the same test body.
INSTANTIATE_TEST_SUITE_P(
    NetworkActions, NetworkEnvelopeGolden,
    ::testing::Values(
        GoldenCase{"clear all layers from a linked machine",
                   Make<kd::ZelApiIn>([](kd::ZelApiIn& m) {
                       // The layer is written as 08 00 although its value is 0, so this field
                       // tracks presence, unlike the connection status above. A reader can tell a
                       // chosen zero layer from an absent one.
                       m.mutable_network_api()->mutable_action()->mutable_clear()->set_layer(
                           kd::NetworkAPI_Action_API_Clear::LAYER_UNKNOWN);
                   }),
                   "12 06 0a 04 0a 02 08 00"},
        GoldenCase{"preroll with id 0 and an empty media path",
                   Make<kd::NetworkAPI_Action_API_TwoStepTrigger>(
                       [](kd::NetworkAPI_Action_API_TwoStepTrigger& m) { m.mutable_media(); }),
                   "2a 00"},
        GoldenCase{"activation of a prop at one second of the shared clock",
                   Make<kd::NetworkAPI_Action>([](kd::NetworkAPI_Action& m) {
                       auto* step = m.mutable_two_step_trigger();
                       step->set_id(7);
                       step->set_operation(
                           kd::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_ACTIVATE);
                       // The value is one second in nanoseconds. It needs five varint bytes, 80 94
                       // eb dc 03, because it is larger than 28 bits can hold.
                       step->set_render_time(1000000000);
                       // The identifier sits two messages deep: 42 opens field 8 with 8 bytes, 0a
                       // its identifier with 6, and 12 the name with its 4 letters.
                       step->mutable_prop()->mutable_identifier()->set_name("Logo");
                   }),
                   "62 14 08 07 10 01 18 80 94 eb dc 03 42 08 0a 06 12 04 4c 6f 67 6f"},
        GoldenCase{"failed preroll answer with its latency",
                   Make<kd::NetworkAPI_Action>([](kd::NetworkAPI_Action& m) {
                       auto* done = m.mutable_preroll_complete();
                       done->set_id(7);
                       done->set_failed(true);
                       // 2000000 is 122 * 16384 + 9 * 128 + 0, so it is written as 80 89 7a.
                       done->set_latency(2000000);
                   }),
                   "6a 08 08 07 10 01 18 80 89 7a"},
        GoldenCase{
            "library presentation by three components",
            Make<kd::NetworkAPI_Action_API_Trigger>([](kd::NetworkAPI_Action_API_Trigger& m) {
                auto* lib = m.mutable_presentation()->mutable_library_index_path();
                // Index 0 must still appear as 08 00, since it is a chosen oneof case. Without it
                // the first component would be an empty identifier rather than the first position.
                lib->mutable_library_component()->set_index(0);
                lib->mutable_presentation_component()->set_name("Song");
                lib->mutable_cue_component()->set_index(2);
            }),
            "0a 12 1a 10 0a 02 08 00 12 06 12 04 53 6f 6e 67 1a 02 08 02"},
        GoldenCase{
            "transport layer is written ahead of the chosen step",
            Make<kd::NetworkAPI_Action_API_Transport>([](kd::NetworkAPI_Action_API_Transport& m) {
                // The layer has field number 1 and the step number 4, so the layer comes first in
                // the bytes by number, not because it is set first here.
                m.set_layer(kd::NetworkAPI_Action_API_Transport::TRANSPORT_LAYER_AUDIO);
                // The negative count uses the ordinary sign-extended encoding and fills ten bytes.
                // A zigzag type such as sint32 would write -5 as the single byte 09, so changing
                // the field type would break this.
                m.mutable_skip_backward()->set_seconds(-5);
            }),
            "08 03 22 0b 08 fb ff ff ff ff ff ff ff ff 01"},
        GoldenCase{"timer configuration without a configuration",
                   Make<kd::NetworkAPI_Action>([](kd::NetworkAPI_Action& m) {
                       // Only the identifier is touched. Nothing is written for the configuration
                       // itself, so the reader can see that it is absent.
                       m.mutable_timer()->mutable_configure()->mutable_identifier()->set_index(2);
                   }),
                   "2a 06 22 04 0a 02 08 02"},
        GoldenCase{"message clear travels as field 6",
                   Make<kd::NetworkAPI_Action>([](kd::NetworkAPI_Action& m) {
                       // The tag 32 is 6 * 8 + 2, which is field 6; inside it the clear case is
                       // field 2, followed by the identifier and its name.
                       m.mutable_message_()->mutable_clear()->mutable_identifier()->set_name(
                           "Doors");
                   }),
                   "32 0b 12 09 0a 07 12 05 44 6f 6f 72 73"},
        GoldenCase{"stage message for the host",
                   Make<kd::NetworkAPI_Action_API_Stage>([](kd::NetworkAPI_Action_API_Stage& m) {
                       // Three levels wrap the text: field 2 for the message, field 1 for the show
                       // case and field 1 again for the text, each adding a tag and a length byte.
                       m.mutable_message()->mutable_show_message()->set_message("Hi");
                   }),
                   "12 06 0a 04 0a 02 48 69"},
        GoldenCase{"a negative member port takes ten bytes",
                   Make<kd::NetworkAPI_GroupInvite>([](kd::NetworkAPI_GroupInvite& m) {
                       // The length 0b counts the port's tag and its ten value bytes; -1 is
                       // sign-extended just as the negative severity is.
                       m.mutable_prospect()->set_port(-1);
                   }),
                   "1a 0b 10 ff ff ff ff ff ff ff ff ff 01"},
        GoldenCase{"identifier index 0 is written because the case is set",
                   Make<kd::NetworkAPI_IndexOrNameIdentifier>(
                       [](kd::NetworkAPI_IndexOrNameIdentifier& m) { m.set_index(0); }),
                   "08 00"}));

// What the engine passes on is parsed and written again; these rules decide what a peer or the
// host receives after that.
TEST(NetworkEnvelopeRewrite, KeepsWhatPeersSentThroughParseAndWrite) {
    // Each row gives a type, the input and the expected output. Known fields are written by number
    // and unknown ones follow them, so in the presentation row unknown 1 ends up behind known 2.
    // The tag f8 01 is 248, field 31 as a varint. When a singular message field arrives twice, its
    // repeated parts are appended: two bodies of 5 bytes become one of 0a, or 10. In the
    // wrong-type row, 12 claims field 2 is length-delimited while the port is a varint, so the
    // bytes are kept but not read as a port.
    const RewriteCase cases[] = {
        {"unknown top-level field of an incoming envelope survives",
         kd::ZelApiIn::default_instance(), "12 06 0a 04 0a 02 08 00 f8 01 05",
         "12 06 0a 04 0a 02 08 00 f8 01 05"},
        {"unused numbers 3 and 4 of a command come back after the known fields",
         kd::NetworkAPI::default_instance(), "18 01 0a 00", "0a 00 18 01"},
        {"reserved number 1 of a presentation trigger is kept as unknown",
         kd::NetworkAPI_Action_API_Trigger_Presentation::default_instance(), "0a 00 12 00",
         "12 00 0a 00"},
        {"two group updates merge into one member list", kd::ZelLink_HandlerIn::default_instance(),
         "32 05 22 03 0a 01 41 32 05 22 03 0a 01 42", "32 0a 22 03 0a 01 41 22 03 0a 01 42"},
        {"a later case replaces an earlier one", kd::ZelLink_ClientAction::default_instance(),
         "0a 03 0a 01 41 1a 00", "1a 00"},
        {"merged path components grow in order",
         kd::NetworkAPI_Action_API_TwoStepTrigger::default_instance(),
         "2a 04 0a 02 08 01 2a 04 0a 02 08 02", "2a 08 0a 02 08 01 0a 02 08 02"},
        {"a bool written as 2 reads as true",
         kd::NetworkAPI_Action_API_PrerollComplete::default_instance(), "10 02", "10 01"},
        {"a known number with the wrong wire type is kept as unknown",
         kd::ZelLink_ClientAction_AddConnection::default_instance(), "12 01 41", "12 01 41"},
        {"an undeclared clear layer survives", kd::NetworkAPI_Action_API_Clear::default_instance(),
         "08 09", "08 09"},
        {"a kick reads as a status with the same member",
         kd::NetworkAPI_GroupStatus::default_instance(), "0a 03 0a 01 41", "0a 03 0a 01 41"},
        {"zero bytes are an envelope without a case", kd::ZelApiOut::default_instance(), "", ""},
    };
    // The loop uses EXPECT, so one failing row does not hide the others, and the streamed name
    // tells which row it was.
    for (const RewriteCase& c : cases) {
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output)) << c.name;
    }
}

TEST(NetworkEnvelopeRewrite, SameComponentBytesAsTheHostPathComponent) {
    // The engine copies components between the two types case by case; both must read the
    // other's bytes the same way.
    const std::string bytes[] = {Bytes("08 07"), Bytes("12 03 41 62 63"), Bytes("")};
    // The three inputs cover the index case (7), the name case (\"abc\") and no case at all.
    for (const std::string& wire : bytes) {
        kd::NetworkAPI_IndexOrNameIdentifier sent;
        kd::NetworkIdentifier_IndexOrName host;
        ASSERT_TRUE(sent.ParseFromString(wire));
        ASSERT_TRUE(host.ParseFromString(wire));
        // Byte equality is not enough here: a type that did not know the field would keep it as
        // unknown and still write the same bytes. Comparing the selected case catches that. The
        // casts are needed because each message has its own enum type.
        EXPECT_EQ(static_cast<int>(sent.Component_case()), static_cast<int>(host.Component_case()));
        EXPECT_EQ(sent.SerializeAsString(), host.SerializeAsString());
        // Comparing with the original input as well rules out both types agreeing on a changed
        // result.
        EXPECT_EQ(host.SerializeAsString(), wire);
    }
}

TEST(NetworkEnvelopeRewrite, OneOfThreeSamePathMessagesReadsTheOthers) {
    kd::NetworkAPI_Action_API_Trigger_Presentation_PlaylistPresentation playlist;
    // One component uses the index and the other the name, so both cases of the identifier pass
    // through the chain.
    playlist.add_index_path_components()->set_index(1);
    playlist.add_index_path_components()->set_name("x");
    kd::NetworkAPI_Action_API_Trigger_Media media;
    kd::NetworkAPI_Action_API_Trigger_Audio audio;
    ASSERT_TRUE(media.ParseFromString(playlist.SerializeAsString()));
    // Audio reads what media wrote, not the playlist bytes, so the data passes through two parses
    // and two writes.
    ASSERT_TRUE(audio.ParseFromString(media.SerializeAsString()));
    // This must be an ASSERT, because the next check reads element 1 and would be out of range on
    // a shorter list.
    ASSERT_EQ(audio.index_path_components_size(), 2);
    EXPECT_EQ(audio.index_path_components(1).name(), "x");
    // No unknown fields means audio decoded everything it was given under its own field numbers
    // instead of merely carrying some of it along.
    EXPECT_TRUE(audio.GetReflection()->GetUnknownFields(audio).empty());
}

TEST(NetworkEnvelopeRefusal, RejectsBrokenInputAndNamesTheBadText) {
    // The first six rows break text, and the last column is the full name of the string field to
    // be reported; in the deep envelope that is the innermost field, not the envelope. c3 28 fails
    // because c3 opens a two-byte character and 28 cannot continue it. The last three rows break
    // the framing, so no string field is to blame: 05 promises five bytes where one follows, ff
    // has its continuation bit set at the end of input, and 0c closes field 1 as a group that was
    // never opened.
    const RefusalCase cases[] = {
        {"address not UTF-8", kd::ZelLink_ClientAction_AddConnection::default_instance(),
         "0a 01 ff", "kx.data.ZelLink.ClientAction.AddConnection.ip"},
        {"member address not UTF-8", kd::ZelLink_GroupDefinition_Member::default_instance(),
         "0a 02 c3 28", "kx.data.ZelLink.GroupDefinition.Member.ip"},
        {"identifier name not UTF-8", kd::NetworkAPI_IndexOrNameIdentifier::default_instance(),
         "12 01 ff", "kx.data.NetworkAPI.IndexOrNameIdentifier.name"},
        {"stage text not UTF-8",
         kd::NetworkAPI_Action_API_Stage_StageMessage_ShowMessage::default_instance(), "0a 01 80",
         "kx.data.NetworkAPI.Action.API_Stage.StageMessage.ShowMessage.message"},
        {"password not UTF-8", kd::AirplayConfiguration::default_instance(), "22 01 ff",
         "kx.data.AirplayConfiguration.password"},
        {"a bad name deep inside fails the whole envelope", kd::ZelApiIn::default_instance(),
         "12 09 0a 07 42 05 0a 03 12 01 ff", "kx.data.NetworkAPI.IndexOrNameIdentifier.name"},
        {"length beyond the end", kd::ZelApiIn::default_instance(), "12 05 0a", ""},
        {"truncated varint", kd::NetworkAPI_Action_API_PrerollComplete::default_instance(), "08 ff",
         ""},
        {"end-group without a start", kd::ZelApiOut::default_instance(), "0c", ""},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field)) << c.name;
    }
}

TEST(NetworkEnvelopeRefusal, NestingBeyondTheLimitFails) {
    // No message of the schema contains itself, but unknown groups may nest without end;
    // the parser's depth limit must stop a peer that sends them 200 levels deep.
    std::string wire = Bytes("08 01");
    // Each pass wraps the bytes so far, so the message grows from the inside out to 402 bytes.
    // Starts and ends stay balanced, leaving depth as the only reason to fail. Protobuf's default
    // limit is 100 levels, well below 200.
    for (int depth = 0; depth < 200; ++depth) {
        // 0b and 0c are field 1 with wire types 3 and 4. The envelope's own field 1 is a
        // length-delimited message, so the parser takes these groups as unknown data.
        wire = Bytes("0b") + wire + Bytes("0c");  // field 1 as a start and end group
    }
    kd::ZelApiIn envelope;
    EXPECT_FALSE(envelope.ParseFromString(wire));
}

}  // namespace
