// Wire form of the action record and its payloads: the payload oneof spread over numbers 16 to
// 43, empty payloads that still select a case, reserved numbers of stored documents, and the
// nesting of whole actions inside playback markers.

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <iterator>

#include "SchemaWireCheck.h"
#include "action.pb.h"

namespace {

using namespace zel::schema_wire_check;
using kx::data::Action;

// Each entry holds a name, a function that builds the message when the test runs, and the exact
// bytes expected, with the spaces in the hex text only there to group them. A tag is the field
// number times 8 plus the wire type, written as a varint: number 20 with type 2 gives 162, or a2
// 01.
const GoldenCase kGoldenCases[] = {
    {"enabled image media action",
     [] {
         Action a;
         a.mutable_uuid()->set_string("a");
         a.set_name("n");
         a.set_isenabled(true);
         a.set_type(Action::ACTION_TYPE_MEDIA);
         a.mutable_media()->mutable_image();
         return Own(a);
     },
     // uuid(1) name(2) isEnabled(6) type(9) media(20: tag a2 01){image(6) empty}
     "0a 03 0a 01 61  12 01 6e  30 01  48 02  a2 01 02 32 00"},
    {"label, delay and duration",
     [] {
         // Doubles are stored low byte first, so 0.5 ends in e0 3f and 2.0 in 40. The colour is
         // touched but left empty, and is still written as 1a 00 because a message field keeps
         // track of being present.
         Action a;
         a.mutable_label()->set_text("L");
         a.mutable_label()->mutable_color();
         a.set_delay_time(0.5);
         a.set_duration(2.0);
         return Own(a);
     },
     "1a 05 12 01 4c 1a 00  21 00 00 00 00 00 00 e0 3f  41 00 00 00 00 00 00 00 40"},
    {"empty media payload still selects its case",
     [] {
         // Calling the mutable accessor is enough to select the payload; it is written as its tag
         // and a length of zero.
         Action a;
         a.mutable_media();
         return Own(a);
     },
     "a2 01 00"},
    {"timer increment",
     [] {
         // The payload's length 0b is 11: two bytes for the action type and nine for the tag and
         // the eight bytes of the amount.
         Action a;
         a.set_type(Action::ACTION_TYPE_TIMER);
         auto* timer = a.mutable_timer();
         timer->set_action_type(Action::TimerType::ACTION_INCREMENT);
         timer->set_increment_amount(2.0);
         return Own(a);
     },
     // timer(25: tag ca 01){action_type(2) increment_amount(11, I64: tag 59)}
     "48 03  ca 01 0b 10 05 59 00 00 00 00 00 00 00 40"},
    {"communication with parameters and an empty switcher command",
     [] {
         Action a;
         auto* c = a.mutable_communication();
         c->set_format("f");
         auto* command = c->add_commands();
         // An empty string in a repeated field is an element like any other and is written as 22
         // 00; dropping it would shift the values after it.
         command->add_possible_values("");
         command->add_possible_values("x");
         c->mutable_gvg100_command();
         return Own(a);
     },
     // communication(32: tag 82 02){format(2) commands(4){possible_values(4) x2} gvg100(7)}
     "82 02 0c 12 01 66 22 05 22 00 22 01 78 3a 00"},
    {"sony switcher command keeps its camel-case member",
     [] {
         Action a;
         a.mutable_communication()->mutable_sony_bvs_command()->set_command_action(
             Action::CommunicationType::SonyBVSCommand::COMMAND_ACTION_DSK_OFF);
         return Own(a);
     },
     "82 02 04 42 02 08 04"},
    {"midi command with unsigned extremes",
     [] {
         // The largest 32-bit value takes five varint bytes: four carry 7 bits each, 28 in all,
         // and the last carries the remaining 4 as 0f.
         Action a;
         auto* midi = a.mutable_communication()->mutable_midi_command();
         midi->set_state(Action::CommunicationType::MIDICommand::STATE_OFF);
         midi->set_channel(0xFFFFFFFFu);
         return Own(a);
     },
     "82 02 0a 2a 08 08 01 10 ff ff ff ff 0f"},
    {"media marker nests an action",
     [] {
         // The lengths nest: the inner action takes 2 bytes, the marker 7 and the media payload 9,
         // so a change inside the action changes every length around it.
         Action a;
         auto* marker = a.mutable_media()->add_markers();
         marker->set_name("m");
         marker->add_actions()->set_type(Action::ACTION_TYPE_CLEAR);
         return Own(a);
     },
     // media(20){markers(12){name(4) actions(5){type(9)=5}}}
     "a2 01 09 62 07 22 01 6d 2a 02 48 05"},
    {"media payload fields in number order",
     [] {
         // The setters are called out of number order on purpose of the check: the bytes must
         // still run 1, 4, 5, 8, 10, 11. The length 17 is 23 in decimal: 9 + 2 + 4 + 4 + 2 + 2.
         Action a;
         auto* m = a.mutable_media();
         m->set_always_retrigger(true);
         m->set_layer_type(Action::LAYER_TYPE_INPUT);
         m->mutable_audio()->set_audio_type(
             Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_SOUND);
         m->mutable_element()->mutable_image();
         m->add_effects();
         m->set_transition_duration(1.0);
         return Own(a);
     },
     "a2 01 17 09 00 00 00 00 00 00 f0 3f  22 00  2a 02 2a 00  42 02 20 01  50 03  58 01"},
    {"slide payload with an empty presentation slide",
     [] {
         // The type and the payload are separate fields: the type is written as 48 0b, and the
         // slide follows under number 23 with an empty member 2 inside.
         Action a;
         a.set_type(Action::ACTION_TYPE_PRESENTATION_SLIDE);
         a.mutable_slide()->mutable_presentation();
         return Own(a);
     },
     "48 0b  ba 01 02 12 00"},
    {"clear announcements",
     [] {
         // Both enum values are plain varints: target layer 8 in field 2 and destination 1 in
         // field 4.
         Action a;
         auto* clear = a.mutable_clear();
         clear->set_target_layer(Action::ClearType::CLEAR_TARGET_LAYER_AUDIO_EFFECTS);
         clear->set_content_destination(Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
         return Own(a);
     },
     "d2 01 04 10 08 20 01"},
    {"transport jump",
     [] {
         // Number 42 gives the tag 338, written d2 02. Inside, member 3 holds nine bytes: the tag
         // 09 and the double 1.5.
         Action a;
         a.mutable_transport_control()->mutable_jumptotime()->set_time(1.5);
         return Own(a);
     },
     "d2 02 0b 1a 09 09 00 00 00 00 00 00 f8 3f"},
    {"prop clear selects its case",
     [] {
         Action a;
         a.mutable_prop()->mutable_clear();
         return Own(a);
     },
     "e2 01 02 2a 00"},
    {"capture stop selects its case",
     [] {
         // Number 43 is the highest payload number. The empty stop message is all that tells this
         // command from the others, so its two bytes 12 00 must not be dropped.
         Action a;
         a.mutable_capture()->mutable_stop();
         return Own(a);
     },
     "da 02 02 12 00"},
    {"audio input payload fields 1 to 5",
     [] {
         // An index of -1 is extended to 64 bits before it is written and so takes ten bytes.
         // Together with its tag that is 11 of the 26 (1a) bytes of the payload. The index is set
         // last but written first.
         Action a;
         auto* in = a.mutable_audio_input();
         in->set_volume(1.0);
         in->set_override_volume(true);
         in->mutable_behavior_mode();
         in->set_override_mode(true);
         in->set_index(-1);
         return Own(a);
     },
     "b2 02 1a 08 ff ff ff ff ff ff ff ff ff 01 10 01 1a 00 20 01"
     "  29 00 00 00 00 00 00 f0 3f"},
    {"stage layout with an assignment and a target",
     [] {
         // The assignment is an empty element of a repeated field and still takes two bytes; the
         // target follows as value 2 in field 5.
         Action a;
         auto* stage = a.mutable_stage();
         stage->add_stage_screen_assignments();
         stage->set_slide_target(Action::StageLayoutType::SLIDE_TARGET_ALL);
         return Own(a);
     },
     "da 01 04 22 00 28 02"},
    {"message with misspelt identification and token values",
     [] {
         Action a;
         auto* message = a.mutable_message();
         message->mutable_message_identificaton();
         message->add_content();
         return Own(a);
     },
     "f2 01 04 0a 00 1a 00"},
    {"playlist item",
     [] {
         // The type is 21 (15 in hex) and the payload sits under number 17. The name is its field
         // 2 and the retrigger flag its field 6.
         Action a;
         a.set_type(Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST);
         a.mutable_playlist_item()->set_playlist_name("p");
         a.mutable_playlist_item()->set_always_retrigger(true);
         return Own(a);
     },
     "48 15  8a 01 05 12 01 70 30 01"},
    {"collection element is member 16",
     [] {
         // 16 is the first number whose tag needs two bytes: 16 times 8 plus 2 is 130, written 82
         // 01.
         Action a;
         a.mutable_collection_element();
         return Own(a);
     },
     "82 01 00"},
};

TEST(ActionRecordSchema, GoldenBytes) {
    for (const auto& c : kGoldenCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
    }
}

// Each input is parsed as the type of the given prototype and written again. Fields the schema
// does not know are kept and come out after the known ones, in the order they arrived: in the
// first case 48 02 moves to the front and numbers 31, 10, 13 and 35 follow. Undeclared enum values
// stay in their field. Of two different members of a oneof the later one wins, while the same
// message member given twice is merged, so 10 03 and 18 04 end up in one payload of four bytes.
const RewriteCase kRewriteCases[] = {
    {"undeclared and reserved action numbers come back after the known ones",
     Action::default_instance(), "f8 01 07  50 01  68 01  48 02  9a 02 00",
     "48 02  f8 01 07  50 01  68 01  9a 02 00"},
    {"type 16 and types above 26 survive", Action::default_instance(), "48 10", "48 10"},
    {"negative type survives in ten bytes", Action::default_instance(),
     "48 ff ff ff ff ff ff ff ff ff 01", "48 ff ff ff ff ff ff ff ff ff 01"},
    {"the later payload member wins", Action::default_instance(), "a2 01 02 32 00  ca 01 02 10 01",
     "ca 01 02 10 01"},
    {"the later media kind wins", Action::MediaType::default_instance(), "32 00  3a 00", "3a 00"},
    {"the later slide wins", Action::SlideType::default_instance(), "12 00  1a 00", "1a 00"},
    {"reserved numbers of payloads are kept", Action::TimerType::default_instance(), "08 01  10 01",
     "10 01  08 01"},
    {"reserved stage numbers are kept", Action::StageLayoutType::default_instance(),
     "0a 00  1a 00  28 01", "28 01  0a 00  1a 00"},
    {"reserved message number is kept", Action::MessageType::default_instance(), "12 00", "12 00"},
    {"reserved media number is kept", Action::MediaType::default_instance(), "68 01  58 01",
     "58 01  68 01"},
    {"reserved slide number is kept", Action::SlideType::default_instance(), "0a 00", "0a 00"},
    {"reserved label number is kept", Action::Label::default_instance(), "0a 01 78", "0a 01 78"},
    {"enum values outside their declarations survive", Action::ClearType::default_instance(),
     "10 63  20 ff ff ff ff ff ff ff ff ff 01", "10 63  20 ff ff ff ff ff ff ff ff ff 01"},
    {"deprecated members parse and write like the others", Action::default_instance(),
     "ea 01 02 1a 00  8a 02 02 1a 00", "8a 02 02 1a 00"},
    {"deprecated video fields parse and write", Action::MediaType::Video::default_instance(),
     "08 01  10 02  28 01", "08 01  10 02  28 01"},
    {"merging one communication member merges field by field",
     Action::CommunicationType::default_instance(), "2a 02 10 03  2a 02 18 04",
     "2a 04 10 03 18 04"},
    {"a different communication member replaces the earlier one",
     Action::CommunicationType::default_instance(), "2a 02 10 03  32 02 10 07", "32 02 10 07"},
    {"a jump replaces a play", Action::TransportControlType::default_instance(),
     "0a 00  1a 09 09 00 00 00 00 00 00 f8 3f", "1a 09 09 00 00 00 00 00 00 f8 3f"},
};

// A failure here means that loading and saving a stored document would lose or alter data this
// schema does not declare.
TEST(ActionRecordSchema, ParseAndRewrite) {
    for (const auto& c : kRewriteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
    }
}

// The byte ff cannot occur in UTF-8. The lengths around it are correct, so the bad string is the
// only reason for the parse to fail. The field is named by the message type that declares it, not
// by the path to it: the action nested in a marker is reported as kx.data.Action.name, just like
// the outer one.
const RefusalCase kInvalidUtf8Cases[] = {
    {.prototype = Action::default_instance(), .hex = "12 01 ff", .field = "kx.data.Action.name"},
    {.prototype = Action::default_instance(),
     .hex = "1a 03 12 01 ff",
     .field = "kx.data.Action.Label.text"},
    {.prototype = Action::default_instance(),
     .hex = "3a 03 12 01 ff",
     .field = "kx.data.Action.LayerIdentification.name"},
    {.prototype = Action::default_instance(),
     .hex = "8a 01 03 12 01 ff",
     .field = "kx.data.Action.PlaylistItemType.playlist_name"},
    {.prototype = Action::default_instance(),
     .hex = "8a 01 03 22 01 ff",
     .field = "kx.data.Action.PlaylistItemType.item_name"},
    {.prototype = Action::default_instance(),
     .hex = "9a 01 03 0a 01 ff",
     .field = "kx.data.Action.TransitionType.transition_name"},
    {.prototype = Action::default_instance(),
     .hex = "a2 01 05 62 03 22 01 ff",
     .field = "kx.data.Action.MediaType.PlaybackMarker.name"},
    // The name of an action nested in a marker fails the outer action.
    {.prototype = Action::default_instance(),
     .hex = "a2 01 07 62 05 2a 03 12 01 ff",
     .field = "kx.data.Action.name"},
    {.prototype = Action::default_instance(),
     .hex = "82 02 03 12 01 ff",
     .field = "kx.data.Action.CommunicationType.format"},
    {.prototype = Action::default_instance(),
     .hex = "82 02 03 1a 01 ff",
     .field = "kx.data.Action.CommunicationType.description"},
    {.prototype = Action::default_instance(),
     .hex = "82 02 05 22 03 0a 01 ff",
     .field = "kx.data.Action.CommunicationType.Command.name"},
    {.prototype = Action::default_instance(),
     .hex = "82 02 05 22 03 12 01 ff",
     .field = "kx.data.Action.CommunicationType.Command.value"},
    {.prototype = Action::default_instance(),
     .hex = "82 02 07 22 05 22 00 22 01 ff",
     .field = "kx.data.Action.CommunicationType.Command.possible_values"},
    {.prototype = Action::default_instance(),
     .hex = "a2 02 05 0a 03 12 01 ff",
     .field = "kx.data.URL.relative_path"},
};

// The bad string may sit several messages deep; the parse of the outermost action must still fail,
// and the field is checked so that it fails for the expected reason.
TEST(ActionRecordSchema, InvalidUtf8FailsTheWholeParse) {
    for (const auto& c : kInvalidUtf8Cases) {
        SCOPED_TRACE(c.field);
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field));
    }
}

TEST(ActionRecordSchema, SettingAPayloadDeletesTheOtherOne) {
    Action action;
    action.mutable_media()->set_transition_duration(3);
    // Selecting the timer frees the media payload, so a pointer taken from mutable_media earlier
    // must not be used after this.
    action.mutable_timer();
    EXPECT_EQ(action.ActionTypeData_case(), Action::kTimer);
    EXPECT_FALSE(action.has_media());
    EXPECT_EQ(action.media().transition_duration(), 0);
    // A payload read through another member's accessor is the default instance.
    EXPECT_EQ(action.media().audio().audio_type(),
              Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_TUNE);

    // Merging follows the same rule as setting: when the source has another member selected, it
    // replaces the target's, so the play command is gone and the jump with its time remains.
    Action::TransportControlType target;
    target.mutable_play();
    Action::TransportControlType source;
    source.mutable_jumptotime()->set_time(4);
    target.MergeFrom(source);
    EXPECT_EQ(target.Command_case(), Action::TransportControlType::kJumpToTime);
    EXPECT_EQ(target.jumptotime().time(), 4);

    // Repeated fields are appended on a merge, not matched by name or replaced, so the target ends
    // up with both markers, its own one first.
    Action::MediaType marker_target;
    marker_target.add_markers()->set_name("first");
    Action::MediaType marker_source;
    marker_source.add_markers()->set_name("second");
    marker_target.MergeFrom(marker_source);
    ASSERT_EQ(marker_target.markers_size(), 2);
    EXPECT_EQ(marker_target.markers(1).name(), "second");
}

// Builds a chain in which each round puts a new action into a marker of the previous one, then
// names the innermost action and serializes from the root, which owns the whole chain. A depth of
// 0 gives a single action without media.
std::string NestedMarkerChain(int depth) {
    Action root;
    Action* current = &root;
    for (int i = 0; i < depth; ++i) {
        current = current->mutable_media()->add_markers()->add_actions();
    }
    current->set_name("leaf");
    return root.SerializeAsString();
}

TEST(ActionRecordSchema, MarkerNestingIsBoundedByTheParser) {
    struct Case {
        int depth;  // each level adds three nested messages: media, marker, action
        bool parses;
    };
    // The parser stops by default at 100 nested messages. A depth of 33 makes 99 and passes, 34
    // makes 102 and fails; the two sit on either side of the limit, and 500 shows that a far
    // deeper chain is refused as well.
    for (const Case& c : {Case{10, true}, Case{33, true}, Case{34, false}, Case{500, false}}) {
        SCOPED_TRACE(c.depth);
        Action parsed;
        EXPECT_EQ(parsed.ParseFromString(NestedMarkerChain(c.depth)), c.parses);
    }
}

TEST(ActionRecordSchema, ReservedNumbers) {
    // Each row gives a message type, its reserved numbers and its reserved names. The protobuf
    // compiler rejects a new field that uses a reserved number or name, so an old value in a
    // stored document cannot be read as something else.
    const ReservedCase cases[] = {
        {Action::descriptor(), {31}, {"social_media"}},
        {Action::Label::descriptor(), {1}, {}},
        {Action::MediaType::descriptor(), {13}, {}},
        {Action::SlideType::descriptor(), {1}, {"template"}},
        {Action::TimerType::descriptor(), {1, 3, 5, 6, 7, 8, 9}, {}},
        {Action::ClearType::descriptor(), {1, 3}, {}},
        {Action::StageLayoutType::descriptor(),
         {1, 3},
         {"collection_identification", "action_type"}},
        {Action::PropType::descriptor(), {1, 2}, {}},
        {Action::MaskType::descriptor(), {1, 2}, {}},
        {Action::MessageType::descriptor(), {2}, {}},
        {Action::MultiScreenType::descriptor(), {1, 2}, {}},
        {Action::CommunicationType::descriptor(), {}, {}},
        {Action::DocumentType::descriptor(), {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ReservesExactly(c));
    }
    // Neither declared nor reserved: stored documents may still carry them.
    for (int number : {10, 11, 12, 13, 14, 15, 35}) {
        // A reserved number has no field either, so the first check alone would not tell 10 from
        // 31; the second one does.
        EXPECT_EQ(Action::descriptor()->FindFieldByNumber(number), nullptr) << number;
        EXPECT_FALSE(Action::descriptor()->IsReservedNumber(number)) << number;
    }
}

TEST(ActionRecordSchema, DescriptorShape) {
    const auto* action = Action::descriptor();
    // An optional scalar field in proto3 gets a oneof of its own behind the scenes, so adding one
    // to the action would change this count too.
    ASSERT_EQ(action->oneof_decl_count(), 1);
    EXPECT_EQ(action->oneof_decl(0)->name(), "ActionTypeData");
    // The numbers 16 to 43 are 28; without the reserved 31 and the undeclared 35, 26 members
    // remain.
    EXPECT_EQ(action->oneof_decl(0)->field_count(), 26);
    EXPECT_TRUE(action->FindFieldByName("mask")->options().deprecated());
    EXPECT_TRUE(action->FindFieldByName("multi_screen")->options().deprecated());
    EXPECT_TRUE(
        Action::BlendModeType::descriptor()->FindFieldByName("blend_mode")->options().deprecated());
    // The camel-case name is part of the schema, and looking it up by that spelling guards it
    // along with its number.
    EXPECT_EQ(action->FindFieldByName("isEnabled")->number(), 6);

    // Nested declarations in the order other code and the host's generators rely on.
    const char* const nested[] = {"OldType",
                                  "Label",
                                  "LayerIdentification",
                                  "PlaylistItemType",
                                  "BlendModeType",
                                  "TransitionType",
                                  "DoubleType",
                                  "EffectsType",
                                  "MediaType",
                                  "SlideType",
                                  "BackgroundType",
                                  "TimerType",
                                  "ClearType",
                                  "ClearGroupType",
                                  "TransportControlType",
                                  "StageLayoutType",
                                  "SlideDestinationType",
                                  "PropType",
                                  "MaskType",
                                  "MessageType",
                                  "CommunicationType",
                                  "MultiScreenType",
                                  "DocumentType",
                                  "ExternalPresentationType",
                                  "AudienceLookType",
                                  "AudioInputType",
                                  "MacroType",
                                  "CaptureType"};
    // The count is asserted, not just expected, because the loop below runs over the descriptor's
    // types and would read past the array if there were more of them. A new nested type therefore
    // has to be added to the list at its place of declaration.
    ASSERT_EQ(action->nested_type_count(), static_cast<int>(std::size(nested)));
    for (int i = 0; i < action->nested_type_count(); ++i) {
        EXPECT_EQ(action->nested_type(i)->name(), nested[i]) << i;
    }
    // Asserted for the same reason: the indexes 0 to 2 are valid only if the count holds.
    ASSERT_EQ(action->enum_type_count(), 3);
    EXPECT_EQ(action->enum_type(0)->name(), "ContentDestination");
    EXPECT_EQ(action->enum_type(1)->name(), "LayerType");
    EXPECT_EQ(action->enum_type(2)->name(), "ActionType");
    // Value 16 is a gap in the action types. The rewrite case with 48 10 relies on it being
    // undeclared to show that unknown types survive.
    EXPECT_EQ(Action::ActionType_descriptor()->FindValueByNumber(16), nullptr);
}

}  // namespace
