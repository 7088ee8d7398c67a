// Wire form of the messages that host and engine exchange. Every expected byte string below is
// written by hand from field numbers and wire types, so a renumbered field, a changed type or a
// lost packed flag shows up as a byte difference.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SchemaWireCheck.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using namespace zel::schema_wire_check;

// Each case pairs a builder with the bytes its message must serialize to. A tag is field number *
// 8 + wire type, so in the first case 10, 48 and 78 are fields 2, 9 and 15 as varints. The
// builders are lambdas, so a message is only created when its test runs. Spaces in the hex merely
// group fields for the reader.
const GoldenCase kHostMessageSchemaGoldenCases[] = {
    {"feature_flags",
     [] {
         auto m = std::make_unique<kx::data::ResolvedFeatureFlags>();
         m->set_props_update_enabled(true);
         m->set_core_slide_rendering(true);
         m->set_core_client_sync(true);
         return MessagePtr(std::move(m));
     },
     "10 01  48 01  78 01"},
    {"render_state_report",
     [] {
         auto m = std::make_unique<kx::data::TriggerTransferRenderState>();
         m->set_stage_message("hi");
         auto* slide = m->mutable_presentation();
         slide->mutable_next_cue();  // present with an empty text when there is no next cue
         // A negative number in a plain varint field is sign-extended to 64 bits and takes ten
         // bytes. With the tag that makes 11, and the two neighbouring fields add 2 each, which
         // gives the slide length 0f (15).
         slide->set_current_cue_index(-1);
         slide->set_trigger_source(kx::data::TriggerTransferRenderState_SlideState::Editor);
         m->mutable_capture();  // always present, even at its defaults
         m->mutable_timecode()->set_status(
             kx::data::TriggerTransferRenderState_TimecodeState::Playing);
         // A float is four little-endian bytes: 25.0f is 0x41c80000, written as 00 00 c8 41 after
         // the tag 1d (field 3, fixed 32 bits).
         m->mutable_timecode()->set_fps(25.0f);
         // Varints carry seven bits per byte, lowest group first, with the top bit set on all but
         // the last. 1700000000 therefore takes the five bytes 80 e2 cf aa 06.
         m->set_system_time(1700000000);
         return MessagePtr(std::move(m));
     },
     "12 02 68 69"
     "  3a 0f  22 00  38 ff ff ff ff ff ff ff ff ff 01  50 02"
     "  52 00"
     "  5a 07  08 01  1d 00 00 c8 41"
     "  60 80 e2 cf aa 06"},
    {"send_data_prop_status",
     [] {
         auto m = std::make_unique<kx::data::SendData>();
         m->set_message_id(5);
         // Field numbers from 16 up need a tag of two bytes. Here a2 02 decodes to 34 + 2 * 128 =
         // 290, which is field 36 with wire type 2.
         m->mutable_prop_pause()->mutable_prop_id()->set_string("p");
         // Calling the mutable accessor is enough to make the submessage present, so an empty
         // status still goes out as 22 00. Without this line the length 07 would drop to 05.
         m->mutable_prop_pause()->mutable_status();
         return MessagePtr(std::move(m));
     },
     "08 05  a2 02 07  0a 03 0a 01 70  22 00"},
    {"send_data_response_error",
     [] {
         auto m = std::make_unique<kx::data::SendDataResponse>();
         // Lengths nest from the inside out: the text takes one byte, its tag and length two more,
         // so the exception itself has length 03.
         m->mutable_handled_exception()->set_description("x");
         return MessagePtr(std::move(m));
     },
     "32 03 0a 01 78"},
    {"scale_mode_in_number_order",
     [] {
         auto m = std::make_unique<kx::data::ControlTransport>();
         // The bytes follow field numbers 1, 2, 3 whatever order the setters are called in. Mode
         // and alignment travel as their enum numbers, 1 and 3.
         auto* scale = m->mutable_set_scale_mode();
         scale->set_mode(kx::data::Media::SCALE_BEHAVIOR_FILL);
         scale->set_alignment(kx::data::Media::SCALE_ALIGNMENT_TOP_RIGHT);
         scale->set_is_blurred(true);
         return MessagePtr(std::move(m));
     },
     "7a 06  08 01  10 03  18 01"},
    {"solo_flags_packed",
     [] {
         auto m = std::make_unique<kx::data::ControlTransport>();
         auto* audio = m->mutable_set_audio_properties();
         // An element of a repeated field is written even when false, because its position counts.
         // A singular false without presence would be left out. Both flags share one tag and
         // length, 12 02, instead of having a tag each.
         audio->add_solo(false);
         audio->add_solo(true);
         return MessagePtr(std::move(m));
     },
     "da 01 04  12 02 00 01"},
    {"identifier_path_components",
     [] {
         auto m = std::make_unique<kx::data::NetworkIdentifier>();
         m->add_identifiers()->set_index(0);  // a set oneof member is written even at 0
         m->add_identifiers()->set_name("a");
         // A component with neither index nor name still takes its place in the path and is
         // written as 0a 00, so the path keeps three entries.
         m->add_identifiers();
         return MessagePtr(std::move(m));
     },
     "0a 02 08 00  0a 03 12 01 61  0a 00"},
    {"trigger_options",
     [] {
         auto m = std::make_unique<kx::data::TriggerOptions>();
         m->set_content_destination(kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
         m->set_from_playlist_library(true);
         // Doubles are eight little-endian bytes. 2.0 is 0x4000000000000000, so its only nonzero
         // byte comes last.
         m->set_start_position(2.0);
         m->mutable_network_identifier()->add_identifiers()->set_index(3);
         m->set_request_client_context(true);
         return MessagePtr(std::move(m));
     },
     "08 01  30 01  49 00 00 00 00 00 00 00 40  5a 04 0a 02 08 03  60 01"},
    {"trigger_cue",
     [] {
         auto m = std::make_unique<kx::data::TriggerCue>();
         m->set_trigger_handle(7);
         m->mutable_presentation()->mutable_arrangement_id()->set_string("a");
         m->mutable_presentation()->set_cue_index(2);
         // The largest 64-bit value fills nine bytes with seven bits each, 63 in all, and the last
         // bit goes into the closing 01. These are the same ten bytes that -1 gives in the render
         // state report.
         m->set_client_data(~0ull);
         return MessagePtr(std::move(m));
     },
     "08 07  22 07 12 03 0a 01 61 18 02  30 ff ff ff ff ff ff ff ff ff 01"},
    {"text_render_mask_layer",
     [] {
         auto m = std::make_unique<kx::data::SlideElementTextRenderInfo>();
         auto* layer = m->add_layers();
         layer->set_layer_type(kx::data::SlideElementTextRenderInfo::LAYER_TYPE_MASK);
         // The fill is left empty, yet touching it makes it present, which yields 12 00. A reader
         // can thus tell an empty fill from no fill.
         layer->mutable_cut_out_fill();
         layer->set_text_build_index(1);
         return MessagePtr(std::move(m));
     },
     "0a 06  08 01  12 00  28 01"},
    {"timer_runtime_state",
     [] {
         auto m = std::make_unique<kx::data::TimerRuntimeState>();
         m->set_timer_name("t");
         m->set_is_running(true);
         // DEACTIVATED is 3 on the wire. The action type, field 3, is left at its default and so
         // does not appear between the name and the running flag.
         m->set_state(kx::data::TimerRuntimeState::DEACTIVATED);
         m->set_current_time(-2.0);
         return MessagePtr(std::move(m));
     },
     "12 01 74  20 01  30 03  39 00 00 00 00 00 00 00 c0"},
    {"media_thumbnail_raw_pixels",
     [] {
         auto m = std::make_unique<kx::data::MediaThumbnail>();
         m->set_width(2);
         m->set_height(2);
         m->set_data(Bytes("01 02 03 04"));
         // The message does not tie the sizes to the data: four bytes of data pass unchanged
         // beside a height of 2 and a stride of 8.
         m->set_stride(8);
         return MessagePtr(std::move(m));
     },
     "08 02  10 02  1a 04 01 02 03 04  20 08"},
    {"capture_error",
     [] {
         auto m = std::make_unique<kx::data::CaptureActionRequest>();
         // The low seven bits of -5 are 7b, and the continuation bit turns that into fb. Tag plus
         // ten bytes gives the length 0b (11).
         m->mutable_error()->set_error_code(-5);
         return MessagePtr(std::move(m));
     },
     "1a 0b  08 fb ff ff ff ff ff ff ff ff 01"},
    {"record_request_resi",
     [] {
         auto m = std::make_unique<kx::data::RecordRequest>();
         // The generated accessor is all lower case although the schema spells the field bufSize.
         // 6000 splits into 46 * 128 + 112, hence f0 2e.
         m->mutable_resi()->set_bufsize(6000);
         m->mutable_resi()->set_eventname("E");
         return MessagePtr(std::move(m));
     },
     "1a 06  20 f0 2e  3a 01 45"},
    {"macro_icon",
     [] {
         auto m = std::make_unique<kx::data::MacroIcons>();
         auto* icon = m->add_icons();
         icon->set_image_type(kx::data::MacrosDocument_Macro::ImageTypeStar);
         // A lone 89 byte is not valid UTF-8, so this value could not be read back if the field
         // were declared as a string.
         icon->set_image_data(Bytes("89"));
         return MessagePtr(std::move(m));
     },
     "0a 05  08 1d  12 01 89"},
    {"prop_status_answer",
     [] {
         auto m = std::make_unique<kx::data::PropPauseResponse>();
         m->mutable_prop_id()->set_string("p");
         // The status is field 2 in this answer but field 4 in the prop_pause member of SendData,
         // so the bytes of one cannot be reused for the other.
         m->mutable_status()->set_paused(true);
         m->mutable_status()->set_percentage_complete(0.25);
         return MessagePtr(std::move(m));
     },
     "0a 03 0a 01 70  12 0b  08 01  19 00 00 00 00 00 00 d0 3f"},
    {"web_token_and_cookie",
     [] {
         auto m = std::make_unique<kx::data::WebFillTokenAndCookies>();
         auto* cookie = m->add_cookies();
         cookie->set_name("n");
         // Expiry is field 4 of the cookie. The fields between it and the name are unset and leave
         // no trace in the bytes.
         cookie->set_expiry(1);
         m->set_token("t");
         return MessagePtr(std::move(m));
     },
     "0a 05 0a 01 6e 20 01  12 01 74"},
};

// The fixture adds nothing to the parameter. It exists as a separate type because a gtest suite
// name is bound to one fixture class, and each case table here needs its own suite.
class HostMessageGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(HostMessageGoldenTest, WritesAndReadsTheHandWrittenBytes) {
    const GoldenCase& c = GetParam();
    // The built message is a temporary that lives until the whole expression ends, long enough for
    // the check to use it by reference.
    EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
}

// CaseName supplies the test name suffixes. gtest requires them to be unique within the suite and
// to consist of letters, digits and underscores, which limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(HostMessages, HostMessageGoldenTest,
                         ::testing::ValuesIn(kHostMessageSchemaGoldenCases), CaseName);

// Bytes in, bytes out: what a parse keeps and how it is written back.
const RewriteCase kReparseCases[] = {
    // Fields of undeclared numbers survive and follow the known fields.
    {"response_field_7_kept", "kx.data.SendDataResponse", "38 07  08 01", "08 01  38 07"},
    {"flags_6_7_14_kept", "kx.data.ResolvedFeatureFlags", "30 01  38 01  70 01  48 01",
     "48 01  30 01  38 01  70 01"},
    {"pco_field_1_kept", "kx.data.PCOData", "0a 01 61  12 01 62", "12 01 62  0a 01 61"},
    {"nested_unknown_after_known", "kx.data.TriggerTransferRenderState", "52 05  a0 06 01  08 01",
     "52 05  08 01  a0 06 01"},
    // Enums are open: an undeclared number is kept and written back.
    {"capture_status_9_kept", "kx.data.TriggerTransferRenderState", "52 02 08 09", "52 02 08 09"},
    {"resource_state_9_kept", "kx.data.TimerRuntimeState", "30 09", "30 09"},
    // Packed repeated bools are read in either encoding and written packed.
    {"solo_unpacked_read", "kx.data.ControlTransport", "da 01 04  10 00 10 01",
     "da 01 04  12 02 00 01"},
    // A later oneof member replaces an earlier one.
    {"send_data_last_member_wins", "kx.data.SendData", "ca 01 00  e2 01 00", "e2 01 00"},
    {"transport_last_member_wins", "kx.data.ControlTransport", "0a 00  12 00", "12 00"},
    {"component_name_replaces_index", "kx.data.NetworkIdentifier", "0a 05  08 05  12 01 61",
     "0a 03  12 01 61"},
    {"trigger_item_cue_replaces_action", "kx.data.NetworkTriggerDataItem", "0a 00  12 00", "12 00"},
    {"capture_answer_cancel_replaces_start", "kx.data.CaptureActionResponse",
     "0a 03 0a 01 61  1a 00", "1a 00"},
    // Bytes fields take any bytes; only string fields are checked for UTF-8.
    {"thumbnail_bytes_not_utf8", "kx.data.MediaThumbnail", "1a 02 ff fe", "1a 02 ff fe"},
};

// These cases start from bytes, not from setters, because unknown fields, undeclared enum numbers
// and superseded oneof members cannot be produced through the ordinary generated setters.
class HostMessageReparseTest : public ::testing::TestWithParam<RewriteCase> {};

// Output may be shorter than input. A path component with index 5 followed by name "a" is five
// bytes long; the name displaces the index, three bytes remain, and the enclosing length changes
// from 05 to 03. An unpacked bool list likewise changes its tag from 10 to 12, the same field 2
// with another wire type.
TEST_P(HostMessageReparseTest, KeepsWhatTheSchemaPromises) {
    const RewriteCase& c = GetParam();
    // The type is given by its full name as text, so one test body serves messages of many types.
    EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
}

INSTANTIATE_TEST_SUITE_P(HostMessages, HostMessageReparseTest, ::testing::ValuesIn(kReparseCases),
                         CaseName);

// Each holds one string that is not valid UTF-8; the whole message must fail to parse.
const RefusalCase kHostMessageSchemaInvalidUtf8Cases[] = {
    {"stage_message", "kx.data.TriggerTransferRenderState", "12 02 c3 28"},
    {"media_playlist_name", "kx.data.TriggerTransferRenderState", "1a 04  3a 02 ff fe"},
    {"path_component_name", "kx.data.NetworkIdentifier", "0a 03  12 01 ff"},
    {"timer_name", "kx.data.TimerRuntimeState", "12 01 ff"},
    {"error_description", "kx.data.HandledException", "0a 01 ff"},
    {"web_token", "kx.data.WebFillTokenAndCookies", "12 01 ff"},
    {"cookie_domain", "kx.data.WebFillTokenAndCookies", "0a 03  1a 01 ff"},
    {"web_link", "kx.data.RequestWebFillTokenAndCookies", "12 01 ff"},
    {"resi_event_name", "kx.data.RecordRequest", "1a 03  3a 01 ff"},
    {"envelope_plan_id", "kx.data.SendData", "b2 02 03  1a 01 ff"},
};

// A string field rejects bytes that are not UTF-8 when parsed. ff never occurs in UTF-8, and c3
// opens a two-byte sequence that 28 cannot continue.
class HostMessageUtf8Test : public ::testing::TestWithParam<RefusalCase> {};

// Several inputs hide the bad string one level down, such as b2 02 03 followed by 1a 01 ff: field
// 38 of the envelope holds a submessage whose field 3 is invalid. The failure has to travel up to
// the outer parse.
TEST_P(HostMessageUtf8Test, RefusesInvalidUtf8) {
    const RefusalCase& c = GetParam();
    EXPECT_TRUE(RefusesToParse(c.prototype, c.hex));
}

INSTANTIATE_TEST_SUITE_P(HostMessages, HostMessageUtf8Test,
                         ::testing::ValuesIn(kHostMessageSchemaInvalidUtf8Cases), CaseName);

// Writing is more lenient than reading: the library logs an error but still emits the text. The
// result is exactly the input that the stage_message case above refuses to parse, so such a report
// can be sent but not read.
TEST(HostMessageUtf8, WritingInvalidTextLogsTheFieldAndKeepsTheBytes) {
    kx::data::TriggerTransferRenderState report;
    // The setter takes the bytes without checking them; the UTF-8 check comes with serialization.
    report.set_stage_message(Bytes("c3 28"));
    // The capture has to exist before the report is serialized, or the library's message would be
    // missed.
    CapturedLibraryLog log;
    EXPECT_EQ(Hex(report.SerializeAsString()), NormalHex("12 02 c3 28"));
    // This has to be an ASSERT, because front() on an empty list in the next check would be
    // undefined behaviour.
    ASSERT_FALSE(CapturedLibraryLog::Lines().empty());
    // Only the full field name is looked for, so the rest of the library's wording may change
    // without breaking the test.
    EXPECT_NE(CapturedLibraryLog::Lines().front().find(
                  "kx.data.TriggerTransferRenderState.stage_message"),
              std::string::npos);
}

// Numbers that no field may use: some are reserved, others are merely left free.
const UnusedNumberCase kUnusedNumbers[] = {
    {"kx.data.SendDataResponse", 7, true},
    {"kx.data.ResolvedFeatureFlags", 6, false},
    {"kx.data.ResolvedFeatureFlags", 7, false},
    {"kx.data.ResolvedFeatureFlags", 14, false},
    {"kx.data.PCOData", 1, false},
};

// The last member of each case tells whether the number is expected to be reserved in the schema
// or just not in use.
class HostMessageNumbersTest : public ::testing::TestWithParam<UnusedNumberCase> {};

// The reparse cases depend on these gaps. If 6, 7 and 14 became flags, their bytes would be sorted
// among the known fields as 30, 38, 48, 70 instead of trailing after 48.
TEST_P(HostMessageNumbersTest, NumberIsNotDeclared) {
    const UnusedNumberCase& c = GetParam();
    EXPECT_TRUE(LeavesNumberFree(MessageTypeNamed(c.type), c.number, c.reserved));
}

// No name generator is given here, so gtest names these tests by their index in the table.
// Inserting a row in the middle shifts the names after it.
INSTANTIATE_TEST_SUITE_P(HostMessages, HostMessageNumbersTest, ::testing::ValuesIn(kUnusedNumbers));

// Names that break the file's own conventions, and types that come from other files: the host's
// generated code depends on each exactly as written.
const DeclaredFieldCase kFieldCases[] = {
    {"kx.data.AudioInputSettings", "transitionTime", 2, "double"},
    {"kx.data.RecordRequest.Resi", "segmentSize", 2, "double"},
    {"kx.data.RecordRequest.Resi", "destinationGroupId", 3, "string"},
    {"kx.data.RecordRequest.Resi", "bufSize", 4, "uint32"},
    {"kx.data.RecordRequest.Resi", "eventName", 7, "string"},
    {"kx.data.RecordRequest.Resi", "social_description", 8, "string"},
    {"kx.data.ControlTransport", "fastforward", 4,
     "kx.data.ControlTransport.FastForwardControlType"},
    {"kx.data.ControlTransport", "set_rotation", 18,
     "kx.data.ControlTransport.SetNativeRotationControlType"},
    {"kx.data.ControlTransport", "set_alpha_type", 28,
     "kx.data.ControlTransport.SetAlphaTypeControlType"},
    {"kx.data.ControlTransport.SetNativeRotationControlType", "rotation", 1,
     "kx.data.Media.DrawingProperties.NativeRotationType"},
    {"kx.data.ControlTransport.SetAlphaTypeControlType", "alpha_type", 1, "kx.data.AlphaType"},
    {"kx.data.TriggerOptions", "trigger_source", 10, "kx.data.TriggerSource"},
    {"kx.data.TriggerTransferRenderState.SlideState", "trigger_source", 10,
     "kx.data.TriggerTransferRenderState.SlideState.TriggerSource"},
    {"kx.data.TriggerTransferRenderState.TimerState", "value", 4, "float"},
    {"kx.data.TriggerTransferRenderState.MediaState", "markers", 8,
     "kx.data.Action.MediaType.PlaybackMarker"},
    {"kx.data.MacroIcons.MacroIcon", "image_type", 1, "kx.data.MacrosDocument.Macro.ImageType"},
    {"kx.data.SendData", "workspace", 2, "kx.data.QuorvaneWorkspace"},
    {"kx.data.SendData", "webfill_token_and_cookies", 39, "kx.data.WebFillTokenAndCookies"},
    {"kx.data.SendDataResponse", "media_asset_triggered", 17, "kx.data.MediaAssetTriggered"},
    {"kx.data.TimerRuntimeState", "action_type", 3, "kx.data.Action.TimerType"},
    {"kx.data.CaptureActionRequest.Error", "capture_action", 2, "kx.data.Action.CaptureType"},
};

// This covers what bytes cannot show. Renaming bufSize leaves the wire form as it is but changes
// the generated accessors, and small values of several integer types encode alike.
class HostMessageFieldTest : public ::testing::TestWithParam<DeclaredFieldCase> {};

// Scalars are compared by their schema keyword and messages or enums by their full dotted name, so
// a nested type that moves to another parent counts as a change.
TEST_P(HostMessageFieldTest, FieldHasItsDeclaredNumberAndType) {
    EXPECT_TRUE(DeclaresField(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(HostMessages, HostMessageFieldTest, ::testing::ValuesIn(kFieldCases));

// The wire carries only the number, so its meaning depends on the enum. Capture's Error is 3, and
// a 3 read as a timecode status means Discontinuity.
TEST(HostMessageEnums, UnprefixedStatusValuesDifferWhereTheHostExpectsThem) {
    using State = kx::data::TriggerTransferRenderState;
    EXPECT_EQ(State::CaptureState::Error, 3);
    EXPECT_EQ(State::TimecodeState::Error, 2);
    EXPECT_EQ(State::TimecodeState::Discontinuity, 3);
    // This is the 2 that ends the slide state (50 02) in the render state report above.
    EXPECT_EQ(State::SlideState::Editor, 2);
    // RELEASED comes directly after DEACTIVATED, which the timer golden case writes as 3.
    EXPECT_EQ(kx::data::TimerRuntimeState::RELEASED, 4);
}

// Describes the outline of one schema file. The file name must match the name under which the
// descriptor is registered, as it is the lookup key.
struct FrameCase {
    const char* file;
    std::vector<std::string> imports;
    // Top-level messages only, in the order of declaration. Nested types such as
    // Media.DrawingProperties do not belong here.
    std::vector<std::string> messages;
};

// gtest prints a parameter through this operator; without it the struct would show up as raw
// bytes. It has to stay in the namespace of FrameCase so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const FrameCase& c) {
    return os << c.file;
}

// A new top-level message or import in one of these files needs an entry here too. An empty import
// list is itself an expectation, as for color.proto.
const FrameCase kFrames[] = {
    {"zelCore.proto",
     {"action.proto",
      "alphaType.proto",
      "ccli.proto",
      "cue.proto",
      "effects.proto",
      "graphicsData.proto",
      "input.proto",
      "macros.proto",
      "messages.proto",
      "playlist.proto",
      "preferences.proto",
      "presentation.proto",
      "zelCoreTestPatterns.proto",
      "propDocument.proto",
      "quorvane.proto",
      "slide.proto",
      "recording.proto",
      "stage.proto",
      "timers.proto",
      "url.proto",
      "uuid.proto",
      "zelworkspace.proto",
      "digitalAudio.proto",
      "zelAudienceLook.proto",
      "zelMask.proto",
      "timedPlayback.proto"},
     {"NetworkIdentifier",
      "TriggerOptions",
      "ControlTransport",
      "AudioInputSettings",
      "VideoInputSettings",
      "RecordRequest",
      "TextSegmentRequest",
      "TriggerCue",
      "NetworkTriggerDataItem",
      "SlideElementTextRenderInfo",
      "ValidateEncoderRequest",
      "ValidateEncoderResponse",
      "CaptureActionRequest",
      "CaptureActionResponse",
      "MacroIcons",
      "PropPauseRequest",
      "GenericEvent",
      "MediaThumbnail",
      "PCOData",
      "WebFillTokenAndCookies",
      "SendData",
      "TimerRuntimeState",
      "TimerStateUpdate",
      "HandledException",
      "PropPauseResponse",
      "ShowMessage",
      "GetMediaThumbnail",
      "RequestWebFillTokenAndCookies",
      "MediaAssetTriggered",
      "SendDataResponse",
      "TriggerTransferRenderState"}},
    {"zelCoreFeatureFlags.proto", {}, {"ResolvedFeatureFlags"}},
    {"slide.proto",
     {"alignmentGuide.proto", "color.proto", "effects.proto", "graphicsData.proto", "timers.proto",
      "url.proto", "uuid.proto", "messages.proto"},
     {"Slide"}},
    {"color.proto", {}, {"Color"}},
    {"graphicsData.proto",
     {"alphaType.proto", "color.proto", "digitalAudio.proto", "effects.proto",
      "fileProperties.proto", "font.proto", "intRange.proto", "url.proto", "uuid.proto"},
     {"Graphics", "Media"}},
};

// One suite serves all the listed files, since the checks depend only on the descriptor found by
// name.
class SchemaFileFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SchemaFileFrameTest, FileHasItsFrame) {
    const FrameCase& c = GetParam();
    // Touch one type of each file so that its descriptor is linked in and registered.
    kx::data::ResolvedFeatureFlags::descriptor();
    // zelCore.proto imports slide.proto and graphicsData.proto, and slide.proto imports
    // color.proto, so this one type also covers the three files that are not touched directly.
    kx::data::SendData::descriptor();
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(c.file);
    // The lookup returns null for an unknown name, and the lines below dereference the result, so
    // the test has to stop here.
    ASSERT_NE(file, nullptr) << c.file;
    // The helper returns a description of the problem, with empty text for none. Comparing with ""
    // puts that description into the failure output.
    EXPECT_EQ(FileFrameProblem(file, c.imports), "");
    // Only enums at file level are counted. Enums nested in a message, such as TimerRuntimeState's
    // states, are allowed.
    EXPECT_EQ(file->enum_type_count(), 0);

    // Collecting the names first lets one comparison report a missing, added or reordered message
    // with both full lists.
    std::vector<std::string> messages;
    for (int i = 0; i < file->message_type_count(); ++i) {
        messages.push_back(file->message_type(i)->name());
    }
    EXPECT_EQ(messages, c.messages);
}

// The tests are numbered by position, and the printed parameter tells which schema file a number
// stands for.
INSTANTIATE_TEST_SUITE_P(HostAndSlideFiles, SchemaFileFrameTest, ::testing::ValuesIn(kFrames));

}  // namespace
