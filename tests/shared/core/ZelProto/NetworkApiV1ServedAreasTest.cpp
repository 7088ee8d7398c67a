// Wire form of the version-1 network API areas the engine serves itself: timers, messages,
// triggers, macros, props, media playlists and video inputs. Expected bytes are worked out by
// hand from field numbers and wire types.

#include "NetworkApiV1AreaSupport.h"
#include "SchemaWireCheck.h"

#include "zelApiV1Macro.pb.h"
#include "zelApiV1Media.pb.h"
#include "zelApiV1Message.pb.h"
#include "zelApiV1Prop.pb.h"
#include "zelApiV1Timer.pb.h"
#include "zelApiV1Trigger.pb.h"
#include "zelApiV1VideoInputs.pb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kx::data;
using zel::network_api_v1_test::DescriptorCase;
using zel::network_api_v1_test::EnumCase;
using zel::network_api_v1_test::EnumSignature;
using zel::network_api_v1_test::FieldSignature;
using zel::network_api_v1_test::FileCase;
using zel::network_api_v1_test::NestedOrder;
using zel::network_api_v1_test::TopLevelOrder;
using namespace zel::schema_wire_check;

// The empty string on the right of the first comparison is the pass value: FileFrameProblem hands
// back a description of what is wrong, so a failure prints the reason next to the .proto name.
// Import order is part of the expectation, so reordering imports in a schema file means editing
// the matching row here.
TEST(NetworkApiV1ServedAreas, FilesCarryTheSharedHeaderAndTheirImportsInOrder) {
    // A file descriptor is reached through one message that the file declares, so moving that
    // message to another .proto silently points the row at a different file. The empty list for
    // the trigger area states that it imports nothing, while the media area needs wrappers.proto
    // because some of its ids are google.protobuf.StringValue.
    const std::vector<FileCase> files = {
        {API_v1_Timer::descriptor()->file(), {"zelApiV1Identifier.proto"}},
        {API_v1_Message::descriptor()->file(), {"zelApiV1Identifier.proto", "zelApiV1Timer.proto"}},
        {API_v1_Trigger_Request::descriptor()->file(), {}},
        {API_v1_Macro::descriptor()->file(), {"zelApiV1Color.proto", "zelApiV1Identifier.proto"}},
        {API_v1_PropData::descriptor()->file(), {"zelApiV1Identifier.proto"}},
        {API_v1_Media_Request::descriptor()->file(),
         {"google/protobuf/wrappers.proto", "zelApiV1Identifier.proto",
          "zelApiV1MediaPlaylistItem.proto", "zelApiV1Playlist.proto", "uuid.proto"}},
        {API_v1_Video_Inputs_Request::descriptor()->file(), {"zelApiV1Identifier.proto"}},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports the
    // problems of the whole list.
    for (const FileCase& file : files) {
        EXPECT_EQ(FileFrameProblem(file.file, file.imports), "") << file.file->name();
    }
    // Top-level messages come before the bar and top-level enums after it, both in declaration
    // order. Nested types are left out: API_v1_TimeUnitDisplayFormat-style enums inside a message
    // do not show up here but in the enum test further down.
    EXPECT_EQ(TopLevelOrder(API_v1_Timer::descriptor()->file()),
              "API_v1_TimerFormat API_v1_TimerValue API_v1_Timer API_v1_Timer_Request "
              "API_v1_Timer_Response | API_v1_TimerState API_v1_TimerOperation");
    // With no top-level enum the string ends directly after the bar, without a trailing space, and
    // the comparison is exact.
    EXPECT_EQ(TopLevelOrder(API_v1_Macro::descriptor()->file()),
              "API_v1_Macro API_v1_Macro_Collection API_v1_Macro_Request API_v1_Macro_Response |");
    EXPECT_EQ(TopLevelOrder(API_v1_PropData::descriptor()->file()),
              "API_v1_PropData API_v1_PropCollection API_v1_Prop_Request API_v1_Prop_Response |");
}

// Field names, numbers, oneofs and labels that clients are generated from. The odd shapes
// (numbers from 6, a response oneof named Request, members out of declaration order) are the
// published schema and must not be tidied up.
TEST(NetworkApiV1ServedAreas, MessagesKeepTheirPublishedShape) {
    // A signature reads name=number, then @ and the oneof that holds the field, or * for a
    // repeated field. So tokens=3* is a repeated field 3 and countdown=3@TimerConfiguration is
    // field 3 inside a oneof. Field types are not part of the notation, which is why some of them
    // are checked separately below. The wrapper rows such as macro_collections=1 have no star: the
    // repeated field sits one level deeper, in the collection message they hold.
    const std::vector<DescriptorCase> cases = {
        {API_v1_TimerFormat::descriptor(), "hour=6 minute=7 second=8 millisecond=9"},
        {API_v1_Timer::descriptor(),
         "id=1 allows_overrun=2 countdown=3@TimerConfiguration "
         "count_down_to_time=4@TimerConfiguration elapsed=5@TimerConfiguration"},
        {API_v1_Timer_Request_CreateTimer::descriptor(),
         "name=1 allows_overrun=2 countdown=3 count_down_to_time=4 elapsed=5"},
        {API_v1_Timer_Request_PutTimerOperation::descriptor(), "id=1 operation=2 timer=3"},
        {API_v1_Timer_Request::descriptor(),
         "timers=1@Request create_timer=2@Request current_times=3@Request "
         "all_timers_operation=4@Request get_timer=5@Request put_timer=6@Request "
         "delete_timer=7@Request timer_operation=8@Request put_timer_operation=9@Request "
         "timer_increment=10@Request system_time=11@Request video_countdown=12@Request"},
        {API_v1_Timer_Response::descriptor(),
         "timers=1@Response create_timer=2@Response current_times=3@Response "
         "all_timers_operation=4@Response get_timer=5@Response put_timer=6@Response "
         "delete_timer=7@Response timer_operation=8@Response put_timer_operation=9@Response "
         "timer_increment=10@Response system_time=11@Response video_countdown=12@Response"},
        {API_v1_Message::descriptor(), "id=1 message=2 tokens=3* theme=4 visible_on_network=5"},
        {API_v1_Message_API_v1_MessageToken::descriptor(),
         "name=1 text=2@TokenType timer=3@TokenType clock=4@TokenType"},
        {API_v1_Message_API_v1_MessageToken_API_v1_TimerToken::descriptor(),
         "id=1 allows_overrun=2 countdown=3@TimerConfiguration "
         "count_down_to_time=4@TimerConfiguration elapsed=5@TimerConfiguration format=6"},
        {API_v1_Message_Request::descriptor(),
         "messages=1@Request create_message=2@Request get_message=3@Request "
         "put_message=4@Request delete_message=5@Request trigger_message=6@Request "
         "clear_message=7@Request"},
        {API_v1_Message_Response::descriptor(),
         "messages=1@Response create_message=2@Response get_message=3@Response "
         "put_message=4@Response delete_message=5@Response trigger_message=6@Response "
         "clear_message=7@Response"},
        {API_v1_Trigger_Request::descriptor(),
         "cue=1@Request playlist=2@Request media=3@Request audio=4@Request "
         "video_input=5@Request library=6@Request next=7@Request previous=8@Request "
         "media_next=9@Request media_previous=10@Request audio_next=11@Request "
         "audio_previous=12@Request"},
        {API_v1_Trigger_Response::descriptor(),
         "cue=1@Response playlist=2@Response media=3@Response audio=4@Response "
         "video_input=5@Response library=6@Response next=7@Response previous=8@Response "
         "media_next=9@Response media_previous=10@Response audio_next=11@Response "
         "audio_previous=12@Response"},
        {API_v1_Macro::descriptor(), "id=1 color=2 image_type=3"},
        {API_v1_Macro_Collection::descriptor(), "id=1 macros=2*"},
        {API_v1_Macro_Request_PutMacro::descriptor(),
         "id=1 name_change=2 color_change=3 image_type_change=4"},
        {API_v1_Macro_Request_PutMacroIcon::descriptor(), "id=1 content_type=2 icon=3"},
        {API_v1_Macro_Response_MacroIcon::descriptor(), "content_type=1 icon=2"},
        {API_v1_Macro_Response_MacroCollections::descriptor(), "macro_collections=1"},
        {API_v1_Macro_Request::descriptor(),
         "macros=1@Request get_macro=2@Request put_macro=3@Request delete_macro=4@Request "
         "trigger_macro=5@Request macro_collections=6@Request get_macro_collection=7@Request "
         "post_macro_collections=8@Request put_macro_collection=9@Request "
         "delete_macro_collection=10@Request macro_icon=11@Request put_macro_icon=12@Request"},
        {API_v1_PropData::descriptor(),
         "id=1 is_active=2 auto_clear_enabled=3 auto_clear_duration=4"},
        {API_v1_PropCollection::descriptor(), "id=1 props=2* single_prop_enabled=3"},
        {API_v1_Prop_Request_PutProp_AutoClearChange::descriptor(),
         "auto_clear_enabled=1 auto_clear_duration=2"},
        {API_v1_Prop_Response_GetPropCollections::descriptor(), "prop_collections=1"},
        {API_v1_Prop_Request::descriptor(),
         "props=1@Request get_prop=2@Request put_prop=3@Request delete_prop=4@Request "
         "trigger_prop=5@Request clear_prop=6@Request get_thumbnail=7@Request "
         "get_prop_collections=8@Request get_prop_collection=9@Request "
         "post_prop_collections=10@Request put_prop_collection=11@Request "
         "delete_prop_collection=12@Request pause_prop=13@Request resume_prop=14@Request"},
        {API_v1_Media_Request_GetPlaylist::descriptor(), "id=1 start=4"},
        {API_v1_Media_Request_FocusMessage::descriptor(),
         "next=1@Playlist previous=2@Playlist active=3@Playlist id=4@Playlist"},
        {API_v1_Media_Request_TriggerMessage::descriptor(),
         "focused=1@Playlist active=2@Playlist playlist_id=3@Playlist start=4@Item "
         "next=5@Item previous=6@Item media_id=7@Item"},
        {API_v1_Media_Request::descriptor(),
         "playlists=1@Request get_playlist=2@Request get_playlist_updates=3@Request "
         "get_thumbnail=4@Request playlist_focused=5@Request playlist_active=6@Request "
         "focus=7@Request trigger=8@Request"},
        {API_v1_Media_Response::descriptor(),
         "playlists=1@Response get_playlist=2@Response get_playlist_updates=3@Response "
         "get_thumbnail=4@Response playlist_focused=5@Response playlist_active=6@Response "
         "focus=7@Response trigger=8@Response"},
        {API_v1_Video_Inputs_Request::descriptor(), "get_all=1@Request trigger=2@Request"},
        {API_v1_Video_Inputs_Response::descriptor(), "get_all=1@Request trigger=2@Request"},
    };
    // The full name is printed because many nested types share a simple name between the request
    // and the response, for example GetThumbnail.
    for (const DescriptorCase& c : cases) {
        EXPECT_EQ(FieldSignature(c.descriptor), c.signature) << c.descriptor->full_name();
    }

    // Types that differ from what the member names suggest.
    const auto* media_response = API_v1_Media_Response::descriptor();
    // FindFieldByName returns null for an unknown name and the result is used directly, so a
    // renamed field must be changed here as well as in the signature table. The member is
    // playlist_focused, yet its type is GetFocusedPlaylist.
    EXPECT_EQ(media_response->FindFieldByName("playlist_focused")->message_type()->name(),
              "GetFocusedPlaylist");
    // Comparing descriptor pointers is a test of type identity, since a descriptor pool holds one
    // descriptor per message type.
    EXPECT_EQ(media_response->FindFieldByName("focus")->message_type(),
              API_v1_Media_Response_EmptyMessage::descriptor());
    // Both types have the simple name EmptyMessage but are nested in different parents. A
    // comparison by name() would take them for the same type, while the pointers tell them apart.
    EXPECT_NE(API_v1_Media_Request_EmptyMessage::descriptor(),
              API_v1_Media_Response_EmptyMessage::descriptor());
    // A wrapped string costs one more length-prefixed layer on the wire than a plain string field.
    // The golden row for a named playlist shows it: the bytes 1a 05 open the wrapper and 0a 03
    // open the text inside it.
    EXPECT_EQ(API_v1_Media_Request_FocusMessage::descriptor()
                  ->FindFieldByName("id")
                  ->message_type()
                  ->full_name(),
              "google.protobuf.StringValue");
    // A double is sent as eight fixed bytes under wire type 1, which gives field 2 the tag 0x11.
    // An integer type would use the varint tag 0x10 and no longer match what clients send.
    EXPECT_EQ(API_v1_Timer_Request_TimerIncrement::descriptor()->FindFieldByName("amount")->type(),
              google::protobuf::FieldDescriptor::TYPE_DOUBLE);
    // The type is checked on the descriptor because the golden bytes cannot settle it: a positive
    // value such as 1700000000 encodes identically as int64 and as uint64.
    EXPECT_EQ(API_v1_Timer_Response_SystemTime::descriptor()->FindFieldByName("time")->type(),
              google::protobuf::FieldDescriptor::TYPE_UINT64);
}

// Declaration order of nested messages has no effect on the encoded bytes, so the golden rows
// would not notice a change. It does determine the nested index in the descriptor, and it differs
// from field-number order: MediaNext stands right after Media although media_next is field 9, and
// PauseProp precedes GetThumbnail although pause_prop is field 13.
TEST(NetworkApiV1ServedAreas, NestedTypesKeepTheirDeclarationOrder) {
    // DescriptorCase is reused here with another meaning for its second member: a space-separated
    // list of nested message names instead of fields. The two media rows differ on purpose, as the
    // answer has GetFocusedPlaylist and GetActivePlaylist where the request has FocusMessage and
    // TriggerMessage.
    const std::vector<DescriptorCase> cases = {
        {API_v1_Trigger_Request::descriptor(),
         "Cue Playlist Media MediaNext MediaPrevious Audio AudioNext AudioPrevious VideoInput "
         "Library Next Previous"},
        {API_v1_Trigger_Response::descriptor(),
         "Cue Playlist Media MediaNext MediaPrevious Audio AudioNext AudioPrevious VideoInput "
         "Library Next Previous"},
        {API_v1_Prop_Request::descriptor(),
         "Props GetProp PutProp DeleteProp TriggerProp ClearProp PauseProp ResumeProp "
         "GetThumbnail GetPropCollections GetPropCollection PostPropCollections "
         "PutPropCollection DeletePropCollection"},
        {API_v1_Prop_Response::descriptor(),
         "Props GetProp PutProp DeleteProp TriggerProp ClearProp PauseProp ResumeProp "
         "GetThumbnail GetPropCollections GetPropCollection PostPropCollections "
         "PutPropCollection DeletePropCollection"},
        {API_v1_Macro_Request::descriptor(),
         "Macros GetMacro PutMacro DeleteMacro TriggerMacro MacroCollections GetMacroCollection "
         "PostMacroCollections PutMacroCollection DeleteMacroCollection MacroIcon PutMacroIcon"},
        {API_v1_Timer_Request::descriptor(),
         "Timers CreateTimer CurrentTimes AllTimersOperation GetTimer PutTimer DeleteTimer "
         "TimerOperation PutTimerOperation TimerIncrement SystemTime VideoCountdown"},
        {API_v1_Media_Request::descriptor(),
         "Playlists GetPlaylist GetPlaylistUpdates GetThumbnail EmptyMessage FocusMessage "
         "TriggerMessage"},
        {API_v1_Media_Response::descriptor(),
         "Playlists GetPlaylist GetPlaylistUpdates GetThumbnail GetFocusedPlaylist "
         "GetActivePlaylist EmptyMessage"},
    };
    for (const DescriptorCase& c : cases) {
        EXPECT_EQ(NestedOrder(c.descriptor), c.signature) << c.descriptor->full_name();
    }
}

TEST(NetworkApiV1ServedAreas, EnumsKeepTheirValues) {
    // Enum values travel as numbers, so renumbering one changes its meaning for existing clients
    // even if the names stay. The value numbered 0 is also the default, which a plain proto3 field
    // leaves off the wire: a stopped timer state is sent as no state field. The names are the
    // schema's own, so long appears here where the C++ constant is long_, because the generator
    // adds an underscore to C++ keywords.
    const std::vector<EnumCase> cases = {
        {API_v1_TimerFormat_API_v1_TimerUnitDisplayFormat_descriptor(),
         "none=0 short=1 long=2 remove_short=3 remove_long=4"},
        {API_v1_Timer_API_v1_TimePeriod_descriptor(), "am=0 pm=1 is_24_hour=2"},
        {API_v1_TimerState_descriptor(), "stopped=0 running=1 complete=2 overrunning=3 overran=4"},
        {API_v1_TimerOperation_descriptor(), "start=0 stop=1 reset=2"},
        {API_v1_Message_API_v1_MessageToken_API_v1_ClockToken_API_v1_ClockTokenFormat_descriptor(),
         "none=0 short=1 medium=2 long=3 full=4"},
    };
    for (const EnumCase& c : cases) {
        EXPECT_EQ(EnumSignature(c.descriptor), c.signature) << c.descriptor->full_name();
    }
}

// A tag byte is the field number times 8 plus the wire type: 0 for varints, 1 for eight fixed
// bytes, 2 for anything with a length prefix. The first row shows it: hour is field 6, 6 * 8 + 0 =
// 0x30, followed by the value 2 for long.
TEST(NetworkApiV1ServedAreas, RequestsAndAnswersWriteTheirGoldenBytes) {
    // Two presence rules explain most of the short rows. Plain scalars and strings at their
    // default value are not written, while a submessage is written as soon as its mutable_
    // accessor has been called, even if it stays empty. That is how a request without parameters,
    // such as "1a 00" for the current times, still says which request it is.
    const std::vector<GoldenCase> cases = {
        // Timers.
        {"format with long hours",
         Make<API_v1_TimerFormat>([](auto& m) { m.set_hour(API_v1_TimerFormat::long_); }), "30 02"},
        {"all-default format", Make<API_v1_TimerFormat>([](auto&) {}), ""},
        {"timer increment", Make<API_v1_Timer_Request>([](auto& m) {
             // Field 10 with a length prefix gives 10 * 8 + 2 = 0x52. The length 0x0c is three
             // bytes for the id plus nine for the amount, whose tag 0x11 is followed by 0.5 in
             // little-endian order, so the significant bytes e0 3f come last.
             m.mutable_timer_increment()->set_id("t");
             m.mutable_timer_increment()->set_amount(0.5);
         }),
         "52 0c 0a 01 74 11 00 00 00 00 00 00 e0 3f"},
        {"increment by zero keeps only the id",
         Make<API_v1_Timer_Request>([](auto& m) { m.mutable_timer_increment()->set_id("t"); }),
         "52 03 0a 01 74"},
        {"current times request",
         Make<API_v1_Timer_Request>([](auto& m) { m.mutable_current_times(); }), "1a 00"},
        {"system time request",
         Make<API_v1_Timer_Request>([](auto& m) { m.mutable_system_time(); }), "5a 00"},
        {"video countdown request",
         Make<API_v1_Timer_Request>([](auto& m) { m.mutable_video_countdown(); }), "62 00"},
        {"create timer with all three configurations", Make<API_v1_Timer_Request>([](auto& m) {
             // CreateTimer declares its three configurations as ordinary fields and not as a
             // oneof, so setting one leaves the others in place. The same calls on API_v1_Timer
             // would keep just the last one. The body is 3 + 4 + 7 + 6 = 20 bytes, the 0x14 after
             // the first tag.
             auto* create = m.mutable_create_timer();
             create->set_name("x");
             create->mutable_countdown()->set_duration(60);
             // A varint carries seven bits per byte, lowest group first: 3600 = 28 * 128 + 16, so
             // it becomes 90 1c, where 0x90 is 16 with the continuation bit set.
             create->mutable_count_down_to_time()->set_time_of_day(3600);
             create->mutable_count_down_to_time()->set_period(API_v1_Timer::pm);
             create->mutable_elapsed()->set_end_time(10);
             create->mutable_elapsed()->set_has_end_time(true);
         }),
         "12 14 0a 01 78 1a 02 08 3c 22 05 08 90 1c 10 01 2a 04 10 0a 18 01"},
        {"get timer answer with a negative countdown", Make<API_v1_Timer_Response>([](auto& m) {
             // Lengths nest from the inside out: the id takes 8 bytes, the timer 10 + 2 + 13 = 25
             // (0x19), and the enclosing answer 27 (0x1b). Changing one inner value therefore
             // usually means correcting several length bytes further left.
             auto* timer = m.mutable_get_timer()->mutable_timer();
             timer->mutable_id()->set_uuid("u");
             timer->mutable_id()->set_name("n");
             timer->mutable_id()->set_index(2);
             timer->set_allows_overrun(true);
             // A negative value in a plain signed integer field is sign-extended to 64 bits, so -1
             // fills ten varint bytes. A zigzag type such as sint32 would send a single byte and
             // break this row.
             timer->mutable_countdown()->set_duration(-1);
         }),
         "2a 1b 0a 19 0a 08 0a 01 75 12 01 6e 18 02 10 01"
         " 1a 0b 08 ff ff ff ff ff ff ff ff ff 01"},
        {"zero-length countdown is still a countdown",
         Make<API_v1_Timer>([](auto& m) { m.mutable_countdown(); }), "1a 00"},
        {"empty current times answer",
         Make<API_v1_Timer_Response>([](auto& m) { m.mutable_current_times(); }), "1a 00"},
        {"current times answer", Make<API_v1_Timer_Response>([](auto& m) {
             // The time is sent as preformatted text, sign included, and takes nine bytes here.
             // The index lands in field 3 of the identifier and the state in field 3 of the timer
             // value, which is why tag 0x18 occurs at two depths with different meanings.
             auto* value = m.mutable_current_times()->add_timers();
             value->mutable_id()->set_index(1);
             value->set_time("-00:00:01");
             value->set_state(API_v1_TimerState::overrunning);
         }),
         "1a 13 0a 11 0a 02 18 01 12 09 2d 30 30 3a 30 30 3a 30 31 18 03"},
        {"system time answer", Make<API_v1_Timer_Response>([](auto& m) {
             // 1700000000 needs 31 bits, hence five groups of seven and a varint of five bytes.
             // With its tag that makes the length 6.
             m.mutable_system_time()->set_time(1700000000);
         }),
         "5a 06 08 80 e2 cf aa 06"},
        // Messages.
        {"trigger message with two tokens", Make<API_v1_Message_Request>([](auto& m) {
             // Fields are written by number, not in the order of these calls. The two tokens are
             // repeated entries of field 2 and keep their insertion order; the second has no name,
             // so its bytes start directly with the clock member, tag 0x22. The body adds up to 3
             // + 10 + 8 + 2 = 23, or 0x17.
             auto* trigger = m.mutable_trigger_message();
             trigger->set_id("m");
             auto* text = trigger->add_tokens();
             text->set_name("a");
             text->mutable_text()->set_text("b");
             auto* clock = trigger->add_tokens()->mutable_clock();
             clock->set_date(API_v1_Message_API_v1_MessageToken_API_v1_ClockToken::long_);
             clock->set_is_24_hours(true);
             trigger->set_requires_confirmation(true);
         }),
         "32 17 0a 01 6d 12 08 0a 01 61 12 03 0a 01 62 12 06 22 04 08 03 18 01 18 01"},
        {"get message answer with an unknown timer token",
         Make<API_v1_Message_Response>([](auto& m) {
             auto* message = m.mutable_get_message()->mutable_message();
             message->mutable_id()->set_uuid("u");
             auto* token = message->add_tokens();
             token->set_name("t");
             auto* timer = token->mutable_timer();
             // The largest unsigned 32-bit value takes five varint bytes, ff ff ff ff 0f. If the
             // index were a signed type holding -1, the same bits would be sent as ten bytes, so
             // this row also guards the field's signedness.
             timer->mutable_id()->set_index(4294967295u);
             timer->mutable_format();
             // Touching the theme and the timer format without filling them writes 22 00 and 32
             // 00. A reader can thus tell a present but default part from an absent one.
             message->mutable_theme();
         }),
         "1a 1a 0a 18 0a 03 0a 01 75 1a 0f 0a 01 74 1a 0a 0a 06 18 ff ff ff ff 0f 32 00 22 00"},
        {"empty messages list",
         Make<API_v1_Message_Response>([](auto& m) { m.mutable_messages(); }), "0a 00"},
        // Triggers.
        {"cue 0", Make<API_v1_Trigger_Request>([](auto& m) { m.mutable_cue(); }), "0a 00"},
        {"cue 3", Make<API_v1_Trigger_Request>([](auto& m) { m.mutable_cue()->set_index(3); }),
         "0a 02 08 03"},
        {"next", Make<API_v1_Trigger_Request>([](auto& m) { m.mutable_next(); }), "3a 00"},
        {"media next", Make<API_v1_Trigger_Request>([](auto& m) { m.mutable_media_next(); }),
         "4a 00"},
        {"audio previous",
         Make<API_v1_Trigger_Request>([](auto& m) { m.mutable_audio_previous(); }), "62 00"},
        {"library by id",
         Make<API_v1_Trigger_Request>([](auto& m) { m.mutable_library()->set_id("L"); }),
         "32 03 0a 01 4c"},
        {"cue acknowledgement", Make<API_v1_Trigger_Response>([](auto& m) { m.mutable_cue(); }),
         "0a 00"},
        {"nothing set", Make<API_v1_Trigger_Request>([](auto&) {}), ""},
        // Macros.
        {"put macro icon", Make<API_v1_Macro_Request>([](auto& m) {
             // Field 12 gives the tag 12 * 8 + 2 = 0x62. The body is 3 bytes of id, 11 of content
             // type and 5 of icon data, together 19 or 0x13.
             auto* icon = m.mutable_put_macro_icon();
             icon->set_id("m");
             icon->set_content_type("image/png");
             icon->set_icon(std::string("\x01\x02\x03", 3));
         }),
         "62 13 0a 01 6d 12 09 69 6d 61 67 65 2f 70 6e 67 1a 03 01 02 03"},
        {"put macro with only a colour", Make<API_v1_Macro_Request>([](auto& m) {
             m.mutable_put_macro()->set_id("m");
             // The empty colour is written as 1a 00 while the unset name and image type leave no
             // trace. Presence of the submessage is what marks the colour as changed, even when
             // its components are zero.
             m.mutable_put_macro()->mutable_color_change();
         }),
         "1a 05 0a 01 6d 1a 00"},
        {"macros answer", Make<API_v1_Macro_Response>([](auto& m) {
             // The colour component is a double, so red alone takes nine bytes: tag 0x09 and eight
             // bytes for 0.5. The components left at zero are not sent.
             auto* macro = m.mutable_macros()->add_macros();
             macro->mutable_id()->set_uuid("u");
             macro->mutable_id()->set_name("M");
             macro->mutable_color()->set_red(0.5);
             macro->set_image_type("Custom");
         }),
         "0a 1d 0a 1b 0a 06 0a 01 75 12 01 4d 12 09 09 00 00 00 00 00 00 e0 3f"
         " 1a 06 43 75 73 74 6f 6d"},
        {"no macro collections",
         Make<API_v1_Macro_Response>([](auto& m) { m.mutable_macro_collections(); }), "32 00"},
        {"collection whose first macro is gone", Make<API_v1_Macro_Response>([](auto& m) {
             // The accessor name appears twice because the answer member wraps a second message
             // that holds the repeated collections. In the bytes these layers are 32 0d, 0a 0b and
             // 0a 09, each two bytes longer than the one inside it.
             auto* collection =
                 m.mutable_macro_collections()->mutable_macro_collections()->add_collections();
             collection->mutable_id()->set_uuid("c");
             // An entry of a repeated message field is written even if it has no content, so a
             // macro reference with an empty id still holds its place in the collection, as 12 02
             // 0a 00.
             collection->add_macros()->mutable_id();
         }),
         "32 0d 0a 0b 0a 09 0a 03 0a 01 63 12 02 0a 00"},
        {"macro icon answer", Make<API_v1_Macro_Response>([](auto& m) {
             m.mutable_macro_icon()->set_content_type("image/png");
             // The explicit length is required because the data contains a zero byte. Built from
             // the bare literal, the string would end before it and hold one byte instead of two.
             m.mutable_macro_icon()->set_icon(std::string("\xff\x00", 2));
         }),
         "5a 0f 0a 09 69 6d 61 67 65 2f 70 6e 67 12 02 ff 00"},
        // Props.
        {"props request", Make<API_v1_Prop_Request>([](auto& m) { m.mutable_props(); }), "0a 00"},
        {"put prop", Make<API_v1_Prop_Request>([](auto& m) {
             // The auto-clear change sets the flag and leaves the duration at zero, so the nested
             // message is just 08 01. On the wire a duration of zero looks the same as one that
             // was not given.
             auto* put = m.mutable_put_prop();
             put->set_id("p");
             put->set_name_change("N");
             put->mutable_auto_clear_change()->set_auto_clear_enabled(true);
         }),
         "1a 0a 0a 01 70 12 01 4e 1a 02 08 01"},
        {"thumbnail with quality -1",
         Make<API_v1_Prop_Request_GetThumbnail>([](auto& m) { m.set_quality(-1); }),
         "10 ff ff ff ff ff ff ff ff ff 01"},
        {"auto-clear change", Make<API_v1_Prop_Request_PutProp_AutoClearChange>([](auto& m) {
             // 2.5 is 0x4004000000000000 as a double, which in little-endian order puts 04 40 at
             // the end.
             m.set_auto_clear_enabled(true);
             m.set_auto_clear_duration(2.5);
         }),
         "08 01 11 00 00 00 00 00 00 04 40"},
        {"resume prop acknowledgement",
         Make<API_v1_Prop_Response>([](auto& m) { m.mutable_resume_prop(); }), "72 00"},
        {"delete prop acknowledgement",
         Make<API_v1_Prop_Response>([](auto& m) { m.mutable_delete_prop(); }), "22 00"},
        {"active prop clearing itself", Make<API_v1_PropData>([](auto& m) {
             // The id is left unset, so the bytes start at field 2. The duration is field 4 with
             // wire type 1, tag 4 * 8 + 1 = 0x21.
             m.set_is_active(true);
             m.set_auto_clear_enabled(true);
             m.set_auto_clear_duration(5.0);
         }),
         "10 01 18 01 21 00 00 00 00 00 00 14 40"},
        {"prop collections answer", Make<API_v1_Prop_Response>([](auto& m) {
             // Same double layer as in the macro collections answer. The arena test at the end
             // parses exactly these bytes, so a change here has to be carried over there.
             auto* collection =
                 m.mutable_get_prop_collections()->mutable_prop_collections()->add_collections();
             collection->mutable_id()->set_name("C");
             collection->set_single_prop_enabled(true);
         }),
         "42 0b 0a 09 0a 07 0a 03 12 01 43 18 01"},
        // Media playlists.
        {"get playlist from 200", Make<API_v1_Media_Request>([](auto& m) {
             // The start position is field 4 although it directly follows id in the message, so
             // its tag is 0x20. The value 200 exceeds seven bits and becomes c8 01.
             m.mutable_get_playlist()->set_id("P");
             m.mutable_get_playlist()->set_start(200);
         }),
         "12 06 0a 01 50 20 c8 01"},
        {"thumbnail by uuid", Make<API_v1_Media_Request>([](auto& m) {
             m.mutable_get_thumbnail()->mutable_uuid()->set_string("u");
             m.mutable_get_thumbnail()->set_quality(5);
         }),
         "22 07 0a 03 0a 01 75 10 05"},
        {"focus next",
         Make<API_v1_Media_Request>([](auto& m) { m.mutable_focus()->mutable_next(); }),
         "3a 02 0a 00"},
        {"playlist focused",
         Make<API_v1_Media_Request>([](auto& m) { m.mutable_playlist_focused(); }), "2a 00"},
        {"trigger next in a named playlist", Make<API_v1_Media_Request>([](auto& m) {
             // The playlist and the item belong to two separate oneofs, so choosing "next" does
             // not clear the playlist id. Within either of them, a second choice would replace the
             // first.
             m.mutable_trigger()->mutable_playlist_id()->set_value("A/B");
             m.mutable_trigger()->mutable_next();
         }),
         "42 09 1a 05 0a 03 41 2f 42 2a 00"},
        {"playlist tree", Make<API_v1_Media_Response>([](auto& m) {
             // The group's type is never set and its default is not written, while the child's
             // type is sent as 10 01. Children are nested inside their parent as field 3, so the
             // length of a group covers its subtree.
             auto* group = m.mutable_playlists()->add_playlists();
             group->mutable_id()->set_name("G");
             auto* child = group->add_children();
             child->mutable_id()->set_name("L");
             child->set_type(API_v1_Playlist::playlist);
         }),
         "0a 10 0a 0e 0a 03 12 01 47 1a 07 0a 03 12 01 4c 10 01"},
        {"playlist page", Make<API_v1_Media_Response>([](auto& m) {
             // The items are field 2 of the page, next to the identifier of the playlist. The
             // single item takes 5 + 2 + 3 + 2 = 12 bytes, and the page 7 + 14 = 21, or 0x15.
             auto* page = m.mutable_get_playlist();
             page->mutable_id()->set_uuid("p");
             page->mutable_id()->set_index(1);
             auto* item = page->add_items();
             item->mutable_id()->set_name("v");
             item->set_type(API_v1_MediaPlaylistItem::video);
             item->set_artist("a");
             item->set_duration(90);
         }),
         "12 15 0a 05 0a 01 70 18 01 12 0c 0a 03 12 01 76 10 02 1a 01 61 20 5a"},
        {"first answer to a watch",
         Make<API_v1_Media_Response>([](auto& m) { m.mutable_get_playlist_updates(); }), "1a 00"},
        {"active item", Make<API_v1_Media_Response>([](auto& m) {
             m.mutable_playlist_active()->mutable_playlist()->set_name("L");
             m.mutable_playlist_active()->mutable_item()->set_uuid("c");
         }),
         "32 0a 0a 03 12 01 4c 12 03 0a 01 63"},
        {"trigger acknowledgement",
         Make<API_v1_Media_Response>([](auto& m) { m.mutable_trigger(); }), "42 00"},
        // Video inputs.
        {"trigger input A",
         Make<API_v1_Video_Inputs_Request>([](auto& m) { m.mutable_trigger()->set_id("A"); }),
         "12 03 0a 01 41"},
        {"empty input list",
         Make<API_v1_Video_Inputs_Response>([](auto& m) { m.mutable_get_all(); }), "0a 00"},
        {"two inputs", Make<API_v1_Video_Inputs_Response>([](auto& m) {
             // Repeated messages are not packed: the tag 0a comes back before the second input.
             // The first one carries no index, since an index of 0 is a default value and is left
             // out.
             m.mutable_get_all()->add_inputs()->set_uuid("u");
             auto* second = m.mutable_get_all()->add_inputs();
             second->set_name("n");
             second->set_index(1);
         }),
         "0a 0c 0a 03 0a 01 75 0a 05 12 01 6e 18 01"},
    };
    // The message is built inside the loop, when its row is checked. The case name is the label to
    // look for in the output, as the message type itself is not printed here.
    for (const GoldenCase& c : cases) {
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex)) << c.name;
    }
}

TEST(NetworkApiV1ServedAreas, ParsingFollowsTheWireRules) {
    // In the first row cue arrives and then next; both share a oneof, so the cue is dropped. In
    // the second the same member arrives twice and its contents merge: id "a" and name "b" end up
    // in one six-byte body. Enums are open in proto3, so state 9, which has no declared name, is
    // kept as a number. In the unknown-field row, field 1 is written after field 6 in spite of its
    // lower number.
    const std::vector<RewriteCase> cases = {
        {"later oneof member wins", API_v1_Trigger_Request::default_instance(), "0a 02 08 03 3a 00",
         "3a 00"},
        {"same member twice merges", API_v1_Macro_Request::default_instance(),
         "1a 03 0a 01 61 1a 03 12 01 62", "1a 06 0a 01 61 12 01 62"},
        {"configuration oneof keeps the later member", API_v1_Timer::default_instance(),
         "1a 02 08 05 2a 02 08 07", "2a 02 08 07"},
        {"create timer keeps all configurations",
         API_v1_Timer_Request_CreateTimer::default_instance(), "2a 00 1a 00 22 00",
         "1a 00 22 00 2a 00"},
        {"undeclared state survives", API_v1_TimerValue::default_instance(), "18 09", "18 09"},
        {"undeclared timer operation survives", API_v1_Timer_Request::default_instance(),
         "42 02 10 03", "42 02 10 03"},
        {"negative operation survives", API_v1_Timer_Request_AllTimersOperation::default_instance(),
         "08 ff ff ff ff ff ff ff ff ff 01", "08 ff ff ff ff ff ff ff ff ff 01"},
        {"unknown fields are written after the declared ones",
         API_v1_TimerFormat::default_instance(), "08 01 30 02", "30 02 08 01"},
        {"unknown field inside a request member", API_v1_Prop_Request::default_instance(),
         "12 05 0a 01 70 78 07", "12 05 0a 01 70 78 07"},
        {"two media oneofs are independent",
         API_v1_Media_Request_TriggerMessage::default_instance(), "3a 03 0a 01 31 0a 00",
         "0a 00 3a 03 0a 01 31"},
        {"icon bytes need not be text", API_v1_Macro_Request_PutMacroIcon::default_instance(),
         "1a 02 ff fe", "1a 02 ff fe"},
    };
    // The input is parsed into a message of the prototype's type and written out again. Rows with
    // equal input and output prove that nothing is lost; the others show how the bytes are
    // normalised, such as create timer members sent as 5, 3, 4 coming back as 3, 4, 5.
    for (const RewriteCase& c : cases) {
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output)) << c.name;
    }

    // The rewrite rows compare bytes; here the same input is read through the generated accessors,
    // as engine code would see it. Byte 31 is the character "1".
    API_v1_Media_Request_TriggerMessage trigger;
    // ASSERT ends the test if the parse fails, because the checks that follow would otherwise read
    // a message that was not filled properly.
    ASSERT_TRUE(trigger.ParseFromString(Bytes("0a 00 3a 03 0a 01 31")));
    EXPECT_EQ(trigger.Playlist_case(), API_v1_Media_Request_TriggerMessage::kFocused);
    EXPECT_EQ(trigger.Item_case(), API_v1_Media_Request_TriggerMessage::kMediaId);
    EXPECT_EQ(trigger.media_id().value(), "1");

    // The response's oneof is called Request in the schema, so the accessor on an answer is
    // Request_case(). Renaming the oneof would leave the bytes alone but break this call.
    API_v1_Video_Inputs_Response answer;
    ASSERT_TRUE(answer.ParseFromString(Bytes("12 00")));
    // An empty member is enough to select the case: 12 00 has no content, yet it identifies the
    // answer as belonging to a trigger.
    EXPECT_EQ(answer.Request_case(), API_v1_Video_Inputs_Response::kTrigger);
}

TEST(NetworkApiV1ServedAreas, InvalidTextFailsTheParseAndNamesTheField) {
    // Proto3 string fields must hold valid UTF-8, and neither ff nor c0 can occur in it. The tags
    // and lengths in these rows are correct, so the text is the sole reason to refuse. The field
    // named is the innermost one holding the text: for a media trigger that is
    // google.protobuf.StringValue.value and not playlist_id. Bytes fields are exempt, as the icon
    // row in the parsing test shows.
    const std::vector<RefusalCase> cases = {
        {.prototype = API_v1_Timer_Response::default_instance(),
         .hex = "62 03 0a 01 ff",
         .field = "kx.data.API_v1_Timer_Response.VideoCountdown.time"},
        {.prototype = API_v1_TimerValue::default_instance(),
         .hex = "12 01 ff",
         .field = "kx.data.API_v1_TimerValue.time"},
        {.prototype = API_v1_Message_Request::default_instance(),
         .hex = "32 03 0a 01 ff",
         .field = "kx.data.API_v1_Message_Request.TriggerMessage.id"},
        {.prototype = API_v1_Message::default_instance(),
         .hex = "12 01 c0",
         .field = "kx.data.API_v1_Message.message"},
        {.prototype = API_v1_Trigger_Request::default_instance(),
         .hex = "12 03 0a 01 ff",
         .field = "kx.data.API_v1_Trigger_Request.Playlist.id"},
        {.prototype = API_v1_Macro::default_instance(),
         .hex = "1a 01 ff",
         .field = "kx.data.API_v1_Macro.image_type"},
        {.prototype = API_v1_Prop_Request::default_instance(),
         .hex = "1a 03 12 01 ff",
         .field = "kx.data.API_v1_Prop_Request.PutProp.name_change"},
        {.prototype = API_v1_Media_Request::default_instance(),
         .hex = "42 05 1a 03 0a 01 ff",
         .field = "google.protobuf.StringValue.value"},
        {.prototype = API_v1_Media_Request::default_instance(),
         .hex = "1a 03 0a 01 ff",
         .field = "kx.data.API_v1_Media_Request.GetPlaylistUpdates.id"},
        {.prototype = API_v1_Video_Inputs_Request::default_instance(),
         .hex = "12 03 0a 01 ff",
         .field = "kx.data.API_v1_Video_Inputs_Request.Trigger.id"},
    };
    // The check covers the reported field name as well as the failed parse, so renaming a message
    // or a field affects these rows even though the input bytes stay the same.
    for (const RefusalCase& c : cases) {
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field)) << c.field;
    }
}

TEST(NetworkApiV1ServedAreas, MessagesLiveOnAnArenaWithTheirParts) {
    // The arena owns the response and the parts parsed into it, so nothing is deleted by hand. It
    // must outlive the pointer and the reference taken below.
    google::protobuf::Arena arena;
    auto* response = google::protobuf::Arena::CreateMessage<API_v1_Prop_Response>(&arena);
    ASSERT_TRUE(response->ParseFromString(Bytes("42 0b 0a 09 0a 07 0a 03 12 01 43 18 01")));
    // This refers into the parsed response without copying. Index 0 is valid because the input
    // holds exactly one collection.
    const auto& collection = response->get_prop_collections().prop_collections().collections(0);
    // A part created during parsing is expected on its parent's arena, three levels down as well.
    // If it were a separate heap object or a copy, GetArena would not return this address.
    EXPECT_EQ(collection.GetArena(), &arena);
    EXPECT_EQ(collection.id().name(), "C");
    EXPECT_TRUE(collection.single_prop_enabled());
}

}  // namespace
