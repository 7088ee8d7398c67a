// Wire form of the version-1 network API areas the engine only carries to the host (capture,
// clear, link, groups, library, miscellaneous, preroll, status, theme, transport, announcement)
// and of the small value types they share. Expected bytes are worked out by hand.

#include "NetworkApiV1AreaSupport.h"
#include "SchemaWireCheck.h"

#include "zelApiV1Announcement.pb.h"
#include "zelApiV1Capture.pb.h"
#include "zelApiV1Clear.pb.h"
#include "zelApiV1ContentType.pb.h"
#include "zelApiV1Groups.pb.h"
#include "zelApiV1LayerType.pb.h"
#include "zelApiV1Library.pb.h"
#include "zelApiV1Link.pb.h"
#include "zelApiV1Miscellaneous.pb.h"
#include "zelApiV1Preroll.pb.h"
#include "zelApiV1Size.pb.h"
#include "zelApiV1Status.pb.h"
#include "zelApiV1Theme.pb.h"
#include "zelApiV1TimelineOperation.pb.h"
#include "zelApiV1Transport.pb.h"

#include <gtest/gtest.h>

#include <limits>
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

// A file is reached through any message or enum declared in it, so a row's type need not carry the
// area's name: API_v1_GroupMember stands for the file that also declares the link request and
// answer. Moving a type to another file makes its row check that other file.
TEST(NetworkApiV1CarriedAreas, FilesCarryTheSharedHeaderAndTheirImportsInOrder) {
    const std::vector<FileCase> files = {
        {API_v1_Size::descriptor()->file(), {}},
        {API_v1_ContentType_descriptor()->file(), {}},
        {API_v1_TimelineOperation_descriptor()->file(), {}},
        {API_v1_LayerType_descriptor()->file(), {}},
        {API_v1_CaptureSettings::descriptor()->file(), {"zelApiV1Size.proto", "uuid.proto"}},
        {API_v1_ClearGroup::descriptor()->file(),
         {"zelApiV1Color.proto", "zelApiV1Identifier.proto", "zelApiV1LayerType.proto"}},
        {API_v1_GroupMember::descriptor()->file(), {"kxtimestamp.proto", "uuid.proto"}},
        {API_v1_Groups_Request::descriptor()->file(),
         {"zelApiV1Color.proto", "zelApiV1Identifier.proto"}},
        {API_v1_Library_Request::descriptor()->file(), {"zelApiV1Identifier.proto"}},
        {API_v1_Miscellaneous_Request::descriptor()->file(), {}},
        {API_v1_Preroll_Request::descriptor()->file(), {"zelApiV1Identifier.proto"}},
        {API_v1_Status_Request::descriptor()->file(),
         {"zelApiV1Identifier.proto", "zelApiV1Size.proto"}},
        {API_v1_Theme_Request::descriptor()->file(),
         {"zelApiV1Color.proto", "zelApiV1Identifier.proto", "zelApiV1Size.proto"}},
        {API_v1_Transport_Request::descriptor()->file(), {"zelApiV1LayerType.proto", "uuid.proto"}},
        {API_v1_Announcement_Request::descriptor()->file(),
         {"zelApiV1Presentation.proto", "zelApiV1TimelineOperation.proto"}},
    };
    for (const FileCase& file : files) {
        // The empty string is the passing result. Otherwise the returned text appears in the
        // failure beside the file name.
        EXPECT_EQ(FileFrameProblem(file.file, file.imports), "") << file.file->name();
    }

    // Expected text in the format of TopLevelOrder: messages, a bar, then enums. A type that is
    // added, renamed or moved within one of these files changes the text, even when every field
    // number stays the same.
    const std::vector<std::pair<const google::protobuf::FileDescriptor*, const char*>> orders = {
        {API_v1_ContentType_descriptor()->file(), "| API_v1_ContentType"},
        {API_v1_CaptureSettings::descriptor()->file(),
         "API_v1_CaptureSettings API_v1_AudioRouting API_v1_DiskCapture API_v1_RTMPCapture "
         "API_v1_ResiCapture API_v1_Capture_Request API_v1_Capture_Response | "
         "API_v1_CaptureDestination API_v1_CaptureStatus"},
        {API_v1_GroupMember::descriptor()->file(),
         "API_v1_GroupMember API_v1_GroupMemberStatus API_v1_GroupDefinition "
         "API_v1_Link_Request API_v1_Link_Response |"},
        {API_v1_Status_Request::descriptor()->file(),
         "API_v1_SlideDisplayDetails API_v1_ScreenConfig API_v1_Status_Request "
         "API_v1_Status_Response | API_v1_ScreenType"},
        {API_v1_Theme_Request::descriptor()->file(),
         "API_v1_ThemeGroup API_v1_Theme API_v1_ThemeSlide API_v1_Theme_Request "
         "API_v1_Theme_Response |"},
    };
    for (const auto& [file, order] : orders) {
        // TopLevelOrder returns a std::string, so this compares the characters and not the address
        // of the literal.
        EXPECT_EQ(TopLevelOrder(file), order) << file->name();
    }
}

// Pins field names, numbers, oneof membership and repetition through FieldSignature. That summary
// says nothing about field types or packing, so the checks after the loop cover those for chosen
// fields. Fields are listed in declaration order, which means that reordering them fails here
// although the wire form would not change.
TEST(NetworkApiV1CarriedAreas, MessagesKeepTheirPublishedShape) {
    // Some rows hold irregular details that must stay: the oneof of API_v1_Announcement_Response
    // is called Request, API_v1_Preroll_Response has no number 2, and delete_group is 7 in the
    // clear request but 5 in the clear answer.
    const std::vector<DescriptorCase> cases = {
        {API_v1_Size::descriptor(), "width=1 height=2"},
        {API_v1_CaptureSettings::descriptor(),
         "source=1 audio_routing=2* disk=3@Destination rtmp=4@Destination resi=5@Destination"},
        {API_v1_DiskCapture::descriptor(), "file_location=1 codec=2 resolution=3 frame_rate=4"},
        {API_v1_RTMPCapture::descriptor(),
         "server=1 key=2 encoding=3 save_local=4 file_location=5"},
        {API_v1_ResiCapture::descriptor(),
         "event_name=1 event_description=2 destination_group=3 encoding=4"},
        {API_v1_Capture_Request::descriptor(),
         "get_status=1@Request operation=2@Request get_settings=3@Request "
         "set_settings=4@Request get_encodings=5@Request"},
        {API_v1_Capture_Response::descriptor(),
         "get_status=1@Response operation=2@Response get_settings=3@Response "
         "set_settings=4@Response get_encodings=5@Response"},
        {API_v1_Capture_Response_GetStatus::descriptor(), "status=1 capture_time=2 status_text=3"},
        {API_v1_ClearGroup::descriptor(),
         "id=1 icon=2 tint=3 layers=4* stop_timeline_announcements=5 "
         "stop_timeline_presentation=6 clear_next_presentation=7"},
        {API_v1_Clear_Request::descriptor(),
         "clear_layer=1@Request create_group=2@Request get_group=3@Request put_group=4@Request "
         "get_group_icon=5@Request put_group_icon=6@Request delete_group=7@Request "
         "trigger_group=8@Request get_groups=9@Request"},
        {API_v1_Clear_Response::descriptor(),
         "clear_layer=1@Response create_group=2@Response get_group=3@Response "
         "put_group=4@Response delete_group=5@Response trigger_group=6@Response "
         "get_groups=7@Response get_group_icon=8@Response put_group_icon=9@Response"},
        {API_v1_Clear_Request_PutGroupIcon::descriptor(), "id=1 content_type=2 icon=3"},
        {API_v1_GroupMemberStatus::descriptor(),
         "ip=1 port=2 name=3 platform=4 os_version=5 host_description=6 api_version=7 "
         "connection_status=8"},
        {API_v1_GroupDefinition::descriptor(),
         "timestamp=1 secret=2 name=3 members=4* group_identifier=5"},
        {API_v1_Link_Request_AddMember::descriptor(),
         "group_definition=1@AddType member_details=2@AddType"},
        {API_v1_Link_Response_AddMember::descriptor(),
         "group_definition=1@Result accept=2@Result decline=3@Result"},
        {API_v1_Link_Response::descriptor(),
         "heartbeat=1@Response status=2@Response add_member=3@Response remove_member=4@Response"},
        {API_v1_Groups_Response::descriptor(), "groups=1@Response trigger_group=2@Response"},
        {API_v1_Library_Request_Trigger::descriptor(), "library_id=1 presentation_id=2 index=3"},
        {API_v1_Library_Response::descriptor(),
         "libraries=1@Response library=2@Response triggger=3@Response"},
        {API_v1_Miscellaneous_Response::descriptor(), "find_my_mouse=1@Response"},
        {API_v1_Preroll_Request::descriptor(),
         "preroll_cue=1@Request preroll_playlist_item=2@Request preroll_media_item=3@Request "
         "preroll_audio_item=4@Request preroll_video_input=5@Request "
         "preroll_library_item=6@Request preroll_next=7@Request preroll_previous=8@Request "
         "activate_preroll_item=9@Request cancel_preroll_item=10@Request"},
        {API_v1_Preroll_Response::descriptor(),
         "preroll_ready=1@Response activate_preroll_item=3@Response "
         "cancel_preroll_item=4@Response"},
        {API_v1_Preroll_Request_PrerollNext::descriptor(), "preroll_id=1"},
        {API_v1_Preroll_Response_PrerollReady::descriptor(), "id=1 latency=2 time=3"},
        {API_v1_ScreenConfig::descriptor(), "id=1 size=2 screen_type=3"},
        {API_v1_Status_Response_GetLayers::descriptor(),
         "video_input=1 media=2 slide=3 announcements=4 props=5 messages=6 audio=7"},
        {API_v1_Status_Response_GetSlide::descriptor(), "current=1 next=2"},
        {API_v1_ThemeGroup::descriptor(), "id=1 groups=2* themes=3*"},
        {API_v1_Theme_Request_GetThemeSlideThumbnail::descriptor(), "id=1 theme_slide=2 quality=3"},
        {API_v1_Theme_Response_GetTheme::descriptor(), "theme=1@Value group=2@Value"},
        {API_v1_Theme_Response::descriptor(),
         "get_all=1@Response get_theme=2@Response delete_theme=3@Response "
         "get_theme_name=4@Response put_theme_name=5@Response get_theme_slide=6@Response "
         "put_theme_slide=7@Response delete_theme_slide=8@Response "
         "get_theme_slide_thumbnail=9@Response"},
        {API_v1_Transport_Request::descriptor(),
         "play=1@Request pause=2@Request skip_backward=3@Request skip_forward=4@Request "
         "go_to_end=5@Request get_time=6@Request put_time=7@Request get_auto_advance=8@Request "
         "delete_auto_advance=9@Request get_current_media=10@Request"},
        {API_v1_Transport_Request_GoToEnd::descriptor(), "layer=1 seconds=2"},
        {API_v1_Transport_Response_GetCurrentMedia::descriptor(),
         "is_playing=1 uuid=2 name=3 artist=4 audio_only=5 duration=6"},
        {API_v1_Announcement_Request::descriptor(),
         "active_timeline_operation=1@Request active_timeline_status=2@Request "
         "active=3@Request slide_index=4@Request active_focus=5@Request "
         "active_trigger=6@Request active_next_trigger=7@Request "
         "active_previous_trigger=8@Request active_index_trigger=9@Request"},
        {API_v1_Announcement_Response::descriptor(),
         "active_timeline_operation=1@Request active_timeline_status=2@Request "
         "active=3@Request slide_index=4@Request active_focus=5@Request "
         "active_trigger=6@Request active_next_trigger=7@Request "
         "active_previous_trigger=8@Request active_index_trigger=9@Request"},
    };
    for (const DescriptorCase& c : cases) {
        EXPECT_EQ(FieldSignature(c.descriptor), c.signature) << c.descriptor->full_name();
    }

    // Packed means one key and one length for the whole list, as in 0a 04 00 01 ac 02. Unpacked,
    // each value would repeat the key, and the golden bytes for routing and group layers would no
    // longer match.
    EXPECT_TRUE(API_v1_AudioRouting::descriptor()->FindFieldByName("map")->is_packed());
    EXPECT_TRUE(API_v1_ClearGroup::descriptor()->FindFieldByName("layers")->is_packed());
    // The integer kind decides how negatives look. As int32, an index of -1 takes ten varint
    // bytes; as sint32 it would be the single byte 01.
    EXPECT_EQ(API_v1_Preroll_Request_PrerollCue::descriptor()->FindFieldByName("index")->type(),
              google::protobuf::FieldDescriptor::TYPE_INT32);
    // The two sides of slide_index use differently named types: AnnouncementIndex nested in the
    // request, SlideIndex nested in the answer.
    EXPECT_EQ(API_v1_Announcement_Request::descriptor()
                  ->FindFieldByName("slide_index")
                  ->message_type()
                  ->name(),
              "AnnouncementIndex");
    // The full name shows that the field holds the top-level API_v1_SlideIndex and not the nested
    // SlideIndex that contains it.
    EXPECT_EQ(API_v1_Announcement_Response_SlideIndex::descriptor()
                  ->FindFieldByName("announcement_index")
                  ->message_type()
                  ->full_name(),
              "kx.data.API_v1_SlideIndex");
    // The request side calls this type Status, while the answer's counterpart is GetStatus.
    EXPECT_EQ(
        API_v1_Capture_Request::descriptor()->FindFieldByName("get_status")->message_type()->name(),
        "Status");
    // There are two layer enums with different numbering. In API_v1_LayerType 5 is media, in the
    // clear group's own enum 5 is presentation, so using the wrong one here would make the same
    // bytes clear another layer.
    EXPECT_EQ(API_v1_Clear_Request_ClearLayer::descriptor()->FindFieldByName("layer")->enum_type(),
              API_v1_LayerType_descriptor());
}

// Declaration order of nested types is independent of field numbers: the clear answer declares
// PutGroup second, although create_group holds number 2 and put_group number 4.
TEST(NetworkApiV1CarriedAreas, NestedTypesKeepTheirDeclarationOrder) {
    // The signature column holds NestedOrder text here, plain names without numbers, unlike the
    // rows of the shape test.
    const std::vector<DescriptorCase> cases = {
        {API_v1_Capture_Request::descriptor(),
         "Status Operation GetSettings SetSettings Encodings"},
        {API_v1_Capture_Response::descriptor(),
         "GetStatus Operation GetSettings SetSettings Encodings"},
        {API_v1_Clear_Request::descriptor(),
         "ClearLayer CreateGroup GetGroup PutGroup GetGroupIcon PutGroupIcon DeleteGroup "
         "TriggerGroup GetGroups"},
        {API_v1_Clear_Response::descriptor(),
         "ClearLayer PutGroup DeleteGroup TriggerGroup CreateGroup GetGroup GetGroups "
         "GetGroupIcon PutGroupIcon"},
        {API_v1_Link_Response_AddMember::descriptor(), "RemoteMachineAccepts RemoteMachineDecline"},
        {API_v1_Preroll_Request::descriptor(),
         "PrerollCue PrerollPlaylistItem PrerollMediaItem PrerollAudioItem PrerollVideoInput "
         "PrerollLibraryItem PrerollNext PrerollPrevious ActivatePrerollItem CancelPrerollItem"},
        {API_v1_Announcement_Request::descriptor(),
         "ActiveTimelineOperation ActiveTimelineStatus Active AnnouncementIndex ActiveFocus "
         "ActiveTrigger ActiveNextTrigger ActivePreviousTrigger ActiveIndexTrigger"},
        {API_v1_Announcement_Response::descriptor(),
         "ActiveTimelineOperation ActiveTimelineStatus Active SlideIndex ActiveFocus "
         "ActiveTrigger ActiveNextTrigger ActivePreviousTrigger ActiveIndexTrigger"},
    };
    for (const DescriptorCase& c : cases) {
        EXPECT_EQ(NestedOrder(c.descriptor), c.signature) << c.descriptor->full_name();
    }
}

// The value numbered 0 is what a reader sees when the field is absent, so it gives every empty
// message its meaning: audio for a layer, play for a timeline operation, ALREADY_IN_GROUP for a
// decline reason. Renumbering an enum would change what such messages say without changing their
// bytes.
TEST(NetworkApiV1CarriedAreas, EnumsKeepTheirValues) {
    // The two layer lists are easy to confuse: props is 1 in API_v1_LayerType and 2 in the clear
    // group's enum, and video_input is 6 in one and 7 in the other.
    const std::vector<EnumCase> cases = {
        {API_v1_ContentType_descriptor(), "PNG=0 JPEG=1"},
        {API_v1_TimelineOperation_descriptor(), "play=0 pause=1 rewind=2"},
        {API_v1_LayerType_descriptor(),
         "audio=0 props=1 messages=2 announcements=3 slide=4 media=5 video_input=6"},
        {API_v1_ClearGroup_API_v1_ClearGroupLayerType_descriptor(),
         "music=0 audio_effects=1 props=2 messages=3 announcements=4 presentation=5 "
         "presentation_media=6 video_input=7"},
        {API_v1_CaptureDestination_descriptor(), "disk=0 rtmp=1 resi=2"},
        {API_v1_CaptureStatus_descriptor(), "active=0 inactive=1 caution=2 error=3"},
        {API_v1_Capture_Request_Operation_CaptureOperation_descriptor(), "start=0 stop=1"},
        {API_v1_GroupMemberStatus_API_v1_GroupMemberStatus_ConnectionStatus_descriptor(),
         "CONNECTION_STATUS_UNKNOWN=0 CONNECTION_STATUS_CONNECTED=1 "
         "CONNECTION_STATUS_DISCONNECTED=2"},
        {API_v1_GroupMemberStatus_API_v1_GroupMemberStatus_Platform_descriptor(),
         "PLATFORM_UNKNOWN=0 PLATFORM_MACOS=1 PLATFORM_WIN32=2 PLATFORM_WEB=3"},
        {API_v1_Link_Response_AddMember_RemoteMachineDecline_DeclineReason_descriptor(),
         "ALREADY_IN_GROUP=0 USER_DECLINED=1"},
        {API_v1_Library_Response_Library_UpdateType_descriptor(), "all=0 add=1 remove=2"},
        {API_v1_ScreenType_descriptor(), "audience=0 stage=1"},
    };
    for (const EnumCase& c : cases) {
        EXPECT_EQ(EnumSignature(c.descriptor), c.signature) << c.descriptor->full_name();
    }
}

// Two rules explain most of the short rows. A plain scalar or enum at its zero value is left out,
// while a message that has been set is written even when empty, as a key and 00. So "0a 00" says
// that member 1 was chosen and everything in it is at its default.
TEST(NetworkApiV1CarriedAreas, RequestsAndAnswersWriteTheirGoldenBytes) {
    // Each key is the field number times 8 plus the wire type: 0 for varints, 1 for doubles, 2 for
    // strings, messages and packed lists. In the first row 10 is field 2 as a varint, and 1080 = 8
    // * 128 + 56 is written b8 08, low seven bits first. The width of 0 leaves no trace.
    const std::vector<GoldenCase> cases = {
        // Shared value types.
        {"size 0 x 1080", Make<API_v1_Size>([](auto& m) { m.set_height(1080); }), "10 b8 08"},
        {"size 0 x 0", Make<API_v1_Size>([](auto&) {}), ""},
        // Capture.
        {"capture status", Make<API_v1_Capture_Request>([](auto& m) { m.mutable_get_status(); }),
         "0a 00"},
        {"capture start", Make<API_v1_Capture_Request>([](auto& m) { m.mutable_operation(); }),
         "12 00"},
        {"capture stop", Make<API_v1_Capture_Request>([](auto& m) {
             // Stop is 1 and therefore written. Start is 0, which is why the row before it has an
             // empty operation.
             m.mutable_operation()->set_operation(API_v1_Capture_Request_Operation::stop);
         }),
         "12 02 08 01"},
        {"encodings for resi", Make<API_v1_Capture_Request>([](auto& m) {
             // The resi destination is 2. Asking for disk, value 0, would leave the body empty.
             m.mutable_get_encodings()->set_type(API_v1_CaptureDestination::resi);
         }),
         "2a 02 08 02"},
        {"routing map", Make<API_v1_AudioRouting>([](auto& m) {
             // A zero inside a repeated field is an element and is written, unlike a zero in a
             // plain field. The values take 1, 1 and 2 bytes (300 = 2 * 128 + 44, so ac 02), which
             // gives the length 4.
             m.add_map(0);
             m.add_map(1);
             m.add_map(300);
         }),
         "0a 04 00 01 ac 02"},
        {"disk capture", Make<API_v1_DiskCapture>([](auto& m) {
             m.set_file_location("f");
             m.set_codec("c");
             // Both calls return the same submessage, so width and height end up in one record: 1a
             // 06, then 08 80 0f for 1920 = 15 * 128 and 10 b8 08 for 1080.
             m.mutable_resolution()->set_width(1920);
             m.mutable_resolution()->set_height(1080);
             // Doubles are eight bytes, lowest byte first: 30.0 has the bits 403e000000000000, so
             // 3e 40 comes last.
             m.set_frame_rate(30.0);
         }),
         "0a 01 66 12 01 63 1a 06 08 80 0f 10 b8 08 21 00 00 00 00 00 00 3e 40"},
        {"frame rate NaN is written", Make<API_v1_DiskCapture>([](auto& m) {
             // NaN is not zero, so it is not dropped as a default. Comparing bytes is what makes
             // this checkable, since NaN never equals itself as a number.
             m.set_frame_rate(std::numeric_limits<double>::quiet_NaN());
         }),
         "21 00 00 00 00 00 00 f8 7f"},
        // The library writes any double whose bits are not all zero, so -0.0 keeps its sign
        // on the wire.
        {"frame rate -0.0 keeps its sign",
         Make<API_v1_DiskCapture>([](auto& m) { m.set_frame_rate(-0.0); }),
         "21 00 00 00 00 00 00 00 80"},
        {"settings answer", Make<API_v1_Capture_Response>([](auto& m) {
             // The three parts take 5 bytes for the source, 5 for one routing entry and 10 for the
             // rtmp block, 20 together (14). With the settings key and length that is 22, the 16
             // at the front.
             auto* settings = m.mutable_get_settings()->mutable_settings();
             settings->mutable_source()->set_string("s");
             settings->add_audio_routing()->add_map(2);
             // The first call selects rtmp in the Destination oneof, and the next two return the
             // same message. Touching mutable_disk or mutable_resi in between would discard what
             // was set.
             settings->mutable_rtmp()->set_server("r");
             settings->mutable_rtmp()->set_key("k");
             settings->mutable_rtmp()->set_save_local(true);
         }),
         "1a 16 0a 14 0a 03 0a 01 73 12 03 0a 01 02 22 08 0a 01 72 12 01 6b 20 01"},
        {"operation acknowledgement",
         Make<API_v1_Capture_Response>([](auto& m) { m.mutable_operation(); }), "12 00"},
        {"encodings answer", Make<API_v1_Capture_Response>([](auto& m) {
             // Strings cannot be packed, so each encoding gets its own key and length: twice six
             // bytes, 0c in all.
             m.mutable_get_encodings()->add_encodings("h264");
             m.mutable_get_encodings()->add_encodings("hevc");
         }),
         "2a 0c 0a 04 68 32 36 34 0a 04 68 65 76 63"},
        // Clear.
        {"list clear groups", Make<API_v1_Clear_Request>([](auto& m) { m.mutable_get_groups(); }),
         "4a 00"},
        {"delete group request",
         Make<API_v1_Clear_Request>([](auto& m) { m.mutable_delete_group(); }), "3a 00"},
        {"delete group acknowledgement",
         Make<API_v1_Clear_Response>([](auto& m) { m.mutable_delete_group(); }), "2a 00"},
        {"two empty clear groups", Make<API_v1_Clear_Response>([](auto& m) {
             // Empty elements of a repeated message are written too, so the number of groups
             // survives even when none has content.
             m.mutable_get_groups()->add_groups();
             m.mutable_get_groups()->add_groups();
         }),
         "3a 04 0a 00 0a 00"},
        {"clear the audio layer",
         Make<API_v1_Clear_Request>([](auto& m) { m.mutable_clear_layer(); }), "0a 00"},
        {"clear the media layer", Make<API_v1_Clear_Request>([](auto& m) {
             // Media is 5 in API_v1_LayerType. The row before sets no layer, and since audio is 0
             // an empty clear_layer is a request about the audio layer.
             m.mutable_clear_layer()->set_layer(API_v1_LayerType::media);
         }),
         "0a 02 08 05"},
        {"group layers", Make<API_v1_ClearGroup>([](auto& m) {
             // Music is 0 and is still written because it is a list element. The 5 is presentation
             // here, not media, since groups use their own layer enum.
             m.add_layers(API_v1_ClearGroup::music);
             m.add_layers(API_v1_ClearGroup::presentation);
         }),
         "22 02 00 05"},
        {"group stopping the presentation timeline",
         Make<API_v1_ClearGroup>([](auto& m) { m.set_stop_timeline_presentation(true); }), "30 01"},
        {"create group", Make<API_v1_Clear_Request>([](auto& m) {
             // The group adds up to 24 bytes (18): 5 for the id, 3 for the icon name, 11 for the
             // tint, 3 for the layer list and 2 for the flag. The tint is one double, alpha as
             // field 4 (key 21), because the colours left at 0 are omitted.
             auto* group = m.mutable_create_group()->mutable_group();
             group->mutable_id()->set_name("G");
             group->set_icon("i");
             group->mutable_tint()->set_alpha(1.0);
             group->add_layers(API_v1_ClearGroup::props);
             group->set_clear_next_presentation(true);
         }),
         "12 1a 0a 18 0a 03 12 01 47 12 01 69 1a 09 21 00 00 00 00 00 00 f0 3f 22 01 02 38 01"},
        {"put group icon", Make<API_v1_Clear_Request>([](auto& m) {
             m.mutable_put_group_icon()->set_id("g");
             m.mutable_put_group_icon()->set_content_type("image/png");
             // The icon is a bytes field, so ff is valid content here. In the content_type string
             // beside it the same byte would make a parse fail.
             m.mutable_put_group_icon()->set_icon("\xff");
         }),
         "32 11 0a 01 67 12 09 69 6d 61 67 65 2f 70 6e 67 1a 01 ff"},
        {"group icon answer", Make<API_v1_Clear_Response>([](auto& m) {
             // content_type is field 1 (0a) in the answer but field 2 (12) in the put request,
             // where the group id comes first.
             m.mutable_get_group_icon()->set_content_type("image/png");
         }),
         "42 0b 0a 09 69 6d 61 67 65 2f 70 6e 67"},
        // Link.
        {"link status", Make<API_v1_Link_Request>([](auto& m) { m.mutable_status(); }), "12 00"},
        {"empty heartbeat", Make<API_v1_Link_Request>([](auto& m) { m.mutable_heartbeat(); }),
         "0a 00"},
        {"heartbeat", Make<API_v1_Link_Request>([](auto& m) {
             // Port is field 1 in the heartbeat (08 50) but field 2 in the member details of the
             // next row (10 01), where ip holds number 1.
             m.mutable_heartbeat()->set_port(80);
             m.mutable_heartbeat()->set_if_modified_since("x");
         }),
         "0a 05 08 50 12 01 78"},
        {"add member by address", Make<API_v1_Link_Request>([](auto& m) {
             m.mutable_add_member()->mutable_member_details()->set_ip("h");
             m.mutable_add_member()->mutable_member_details()->set_port(1);
         }),
         "1a 07 12 05 0a 01 68 10 01"},
        {"heartbeat answer", Make<API_v1_Link_Response>([](auto& m) {
             // The definition takes 19 bytes (13): timestamp 4, secret 3, one member 7, identifier
             // 5. Its name is unset and leaves a gap at field 3. The status takes 13 (0d). With
             // two bytes of key and length for each, the heartbeat comes to 36, which is 24 in
             // hex.
             auto* group = m.mutable_heartbeat()->mutable_group_definition();
             group->mutable_timestamp()->set_seconds(1);
             group->set_secret("s");
             auto* member = group->add_members();
             member->set_ip("1");
             member->set_port(80);
             group->mutable_group_identifier()->set_string("g");
             auto* status = m.mutable_heartbeat()->mutable_status();
             // The declared platforms end at 3. Proto3 enums are open, so 7 is stored and written
             // like a declared value.
             status->set_platform(
                 static_cast<API_v1_GroupMemberStatus_API_v1_GroupMemberStatus_Platform>(7));
             // Negative enum values are sign-extended to 64 bits before they are written, so -1
             // takes nine ff bytes and a final 01.
             status->set_connection_status(
                 static_cast<API_v1_GroupMemberStatus_API_v1_GroupMemberStatus_ConnectionStatus>(
                     -1));
         }),
         "0a 24 0a 13 0a 02 08 01 12 01 73 22 05 0a 01 31 10 50 2a 03 0a 01 67"
         " 12 0d 20 07 40 ff ff ff ff ff ff ff ff ff 01"},
        {"declined as already in group",
         Make<API_v1_Link_Response>([](auto& m) { m.mutable_add_member()->mutable_decline(); }),
         "1a 02 1a 00"},
        {"declined by the user", Make<API_v1_Link_Response>([](auto& m) {
             // The user's refusal is 1 and is written. The reason in the row before is 0 and
             // leaves only 1a 00, so there the presence of decline is the whole message.
             m.mutable_add_member()->mutable_decline()->set_reason(
                 API_v1_Link_Response_AddMember_RemoteMachineDecline::USER_DECLINED);
         }),
         "1a 04 1a 02 08 01"},
        // Groups, library, miscellaneous.
        {"list groups", Make<API_v1_Groups_Request>([](auto& m) { m.mutable_groups_request(); }),
         "0a 00"},
        {"trigger group",
         Make<API_v1_Groups_Request>([](auto& m) { m.mutable_trigger_group()->set_id("g"); }),
         "12 03 0a 01 67"},
        {"group without colour", Make<API_v1_Groups_Response>([](auto& m) {
             // Creating the id without filling it writes 0a 00 inside the group. The missing
             // colour writes nothing, so a reader can tell that no colour was given.
             m.mutable_groups()->add_groups()->mutable_id();
         }),
         "0a 04 0a 02 0a 00"},
        {"group with colour", Make<API_v1_Groups_Response>([](auto& m) {
             auto* group = m.mutable_groups()->add_groups();
             group->mutable_id();
             // Only red is nonzero, so the colour is nine bytes: key 09 and the double 1.0, whose
             // last bytes are f0 3f. The group is then 2 + 11 = 13 bytes (0d).
             group->mutable_color()->set_red(1.0);
         }),
         "0a 0f 0a 0d 0a 00 12 09 09 00 00 00 00 00 00 f0 3f"},
        {"library trigger acknowledgement",
         Make<API_v1_Library_Response>([](auto& m) { m.mutable_triggger(); }), "1a 00"},
        {"library with everything",
         Make<API_v1_Library_Response>([](auto& m) { m.mutable_library(); }), "12 00"},
        {"library removals", Make<API_v1_Library_Response>([](auto& m) {
             // Remove is 2. The row before leaves the type at 0, which is all, so an empty library
             // message stands for a full listing and not for a missing one.
             m.mutable_library()->set_update_type(API_v1_Library_Response_Library::remove);
         }),
         "12 02 08 02"},
        {"libraries", Make<API_v1_Library_Response>([](auto& m) {
             m.mutable_libraries()->add_libraries()->set_name("A");
         }),
         "0a 05 0a 03 12 01 41"},
        {"trigger library item", Make<API_v1_Library_Request>([](auto& m) {
             // The index shows up as 18 02 because it is not 0. With index 0 the message would end
             // after the presentation id, as in the row below where nothing is set and no bytes
             // are written.
             m.mutable_trigger()->set_library_id("L");
             m.mutable_trigger()->set_presentation_id("P");
             m.mutable_trigger()->set_index(2);
         }),
         "1a 08 0a 01 4c 12 01 50 18 02"},
        {"empty library trigger", Make<API_v1_Library_Request_Trigger>([](auto&) {}), ""},
        {"find my mouse",
         Make<API_v1_Miscellaneous_Request>([](auto& m) { m.mutable_find_my_mouse(); }), "0a 00"},
        {"find my mouse acknowledgement",
         Make<API_v1_Miscellaneous_Response>([](auto& m) { m.mutable_find_my_mouse(); }), "0a 00"},
        // Preroll.
        {"activate preroll 5", Make<API_v1_Preroll_Request>([](auto& m) {
             // The member number 9 gives the key 4a, and the id inside is field 1.
             m.mutable_activate_preroll_item()->set_id(5);
         }),
         "4a 02 08 05"},
        {"preroll cue -1",
         Make<API_v1_Preroll_Request>([](auto& m) { m.mutable_preroll_cue()->set_index(-1); }),
         "0a 0b 08 ff ff ff ff ff ff ff ff ff 01"},
        {"preroll next", Make<API_v1_Preroll_Request>([](auto& m) { m.mutable_preroll_next(); }),
         "3a 00"},
        {"preroll playlist item by path", Make<API_v1_Preroll_Request>([](auto& m) {
             // Each add_path call appends a new element, so this path has two parts, one given by
             // name and one by index. Setting both on one element would give a single record with
             // both fields.
             auto* item = m.mutable_preroll_playlist_item();
             item->add_path()->set_name("a");
             item->add_path()->set_index(1);
             item->set_preroll_id(7);
         }),
         "12 0b 0a 03 12 01 61 0a 02 18 01 10 07"},
        {"preroll ready", Make<API_v1_Preroll_Response>([](auto& m) {
             // id, latency and time are three varints in field order, two bytes each for values
             // below 128, so the length is 6.
             m.mutable_preroll_ready()->set_id(1);
             m.mutable_preroll_ready()->set_latency(2);
             m.mutable_preroll_ready()->set_time(3);
         }),
         "0a 06 08 01 10 02 18 03"},
        {"activation succeeded", Make<API_v1_Preroll_Response>([](auto& m) {
             // Success is written as 08 01 under key 1a. A failure is false and not written, so
             // the next row's empty cancellation answer reads as not succeeded.
             m.mutable_activate_preroll_item()->set_success(true);
         }),
         "1a 02 08 01"},
        {"cancellation failed",
         Make<API_v1_Preroll_Response>([](auto& m) { m.mutable_cancel_preroll_item(); }), "22 00"},
        // Status.
        {"get layers", Make<API_v1_Status_Request>([](auto& m) { m.mutable_get_layers(); }),
         "0a 00"},
        {"stage screens off",
         Make<API_v1_Status_Request>([](auto& m) { m.mutable_put_stage_screens(); }), "1a 00"},
        {"stage screens on", Make<API_v1_Status_Request>([](auto& m) {
             // The row before sends put_stage_screens with nothing in it, and that means off. The
             // receiver has to look at whether the member is set, not at whether its body has
             // bytes.
             m.mutable_put_stage_screens()->set_enabled(true);
         }),
         "1a 02 08 01"},
        {"only the slide layer",
         Make<API_v1_Status_Response>([](auto& m) { m.mutable_get_layers()->set_slide(true); }),
         "0a 02 18 01"},
        {"bare audience screen",
         Make<API_v1_Status_Response>([](auto& m) { m.mutable_get_screens()->add_screens(); }),
         "32 02 0a 00"},
        {"stage screen", Make<API_v1_Status_Response>([](auto& m) {
             // The screen takes 15 bytes (0f): 5 for the id, 8 for the size and 2 for the type.
             // The stage type is 1 and is written, while the bare screen before has type 0,
             // audience, and is an empty element.
             auto* screen = m.mutable_get_screens()->add_screens();
             screen->mutable_id()->set_name("S");
             screen->mutable_size()->set_width(1920);
             screen->mutable_size()->set_height(1080);
             screen->set_screen_type(API_v1_ScreenType::stage);
         }),
         "32 11 0a 0f 0a 03 12 01 53 12 06 08 80 0f 10 b8 08 18 01"},
        {"current slide only",
         Make<API_v1_Status_Response>([](auto& m) { m.mutable_get_slide()->mutable_current(); }),
         "3a 02 0a 00"},
        // Theme.
        {"slide thumbnail", Make<API_v1_Theme_Request>([](auto& m) {
             auto* thumbnail = m.mutable_get_theme_slide_thumbnail();
             thumbnail->set_id("t");
             thumbnail->set_theme_slide("s");
             // A negative quality is sign-extended like every negative int32 and takes ten value
             // bytes. With its key that is 11, and the two one-letter strings add 6, which gives
             // the length 17 (11 in hex).
             thumbnail->set_quality(-1);
         }),
         "4a 11 0a 01 74 12 01 73 18 ff ff ff ff ff ff ff ff ff 01"},
        {"put theme slide", Make<API_v1_Theme_Request>([](auto& m) {
             auto* put = m.mutable_put_theme_slide();
             put->set_id("t");
             put->set_theme_slide("s");
             // Only the width is set, so the slide holds 12 02 08 01: its size as field 2, and in
             // that the width. The height of 0 is absent and not written as a zero.
             put->mutable_slide()->mutable_size()->set_width(1);
         }),
         "3a 0c 0a 01 74 12 01 73 1a 04 12 02 08 01"},
        {"nothing themed", Make<API_v1_Theme_Response>([](auto& m) { m.mutable_get_all(); }),
         "0a 00"},
        {"one theme", Make<API_v1_Theme_Response>([](auto& m) {
             // Setting theme selects that side of the Value oneof. The theme is 18 bytes (12): 5
             // for the id and 13 for one slide whose background carries only alpha.
             auto* theme = m.mutable_get_theme()->mutable_theme();
             theme->mutable_id()->set_name("T");
             theme->add_slides()->mutable_background()->set_alpha(1.0);
         }),
         "12 14 0a 12 0a 03 12 01 54 12 0b 1a 09 21 00 00 00 00 00 00 f0 3f"},
        // Transport.
        {"skip media forward 5 s", Make<API_v1_Transport_Request>([](auto& m) {
             // These 13 bytes are the same ones that follow aa 01 0d when the request travels
             // inside an action.
             m.mutable_skip_forward()->set_layer(API_v1_LayerType::media);
             m.mutable_skip_forward()->set_seconds(5.0);
         }),
         "22 0b 08 05 11 00 00 00 00 00 00 14 40"},
        {"play audio", Make<API_v1_Transport_Request>([](auto& m) { m.mutable_play(); }), "0a 00"},
        {"time answer",
         Make<API_v1_Transport_Response>([](auto& m) { m.mutable_get_time()->set_seconds(1.5); }),
         "32 09 09 00 00 00 00 00 00 f8 3f"},
        {"auto-advance answer", Make<API_v1_Transport_Response>([](auto& m) {
             // The answer nests a message and a flag that are both called auto_advance: 42 02
             // opens member 8, and 08 01 is the flag.
             m.mutable_get_auto_advance()->set_auto_advance(true);
         }),
         "42 02 08 01"},
        {"current media", Make<API_v1_Transport_Response>([](auto& m) {
             // All six fields are set to nonzero values, so each key from 08 to 31 appears once in
             // field order. The lengths 2, 5, 3, 3, 2 and 9 add up to 24, the 18 after the key.
             auto* media = m.mutable_get_current_media();
             media->set_is_playing(true);
             media->mutable_uuid()->set_string("u");
             media->set_name("n");
             media->set_artist("a");
             media->set_audio_only(true);
             media->set_duration(2.0);
         }),
         "52 18 08 01 12 03 0a 01 75 1a 01 6e 22 01 61 28 01 31 00 00 00 00 00 00 00 40"},
        // Announcement.
        {"trigger announcement slide 3", Make<API_v1_Announcement_Request>([](auto& m) {
             // Index 3 is written as 08 03. The next row shows that index 0 leaves an empty
             // trigger, so a body without bytes still points at the first slide.
             m.mutable_active_index_trigger()->set_index(3);
         }),
         "4a 02 08 03"},
        {"announcement slide 0",
         Make<API_v1_Announcement_Request>([](auto& m) { m.mutable_active_index_trigger(); }),
         "4a 00"},
        {"play the timeline",
         Make<API_v1_Announcement_Request>([](auto& m) { m.mutable_active_timeline_operation(); }),
         "0a 00"},
        {"rewind the timeline", Make<API_v1_Announcement_Request>([](auto& m) {
             // Rewind is 2. Play is 0, so the row before is an operation message with no content.
             m.mutable_active_timeline_operation()->set_operation(API_v1_TimelineOperation::rewind);
         }),
         "0a 02 08 02"},
        {"timeline running at 12.5", Make<API_v1_Announcement_Response>([](auto& m) {
             m.mutable_active_timeline_status()->set_is_running(true);
             m.mutable_active_timeline_status()->set_current_time(12.5);
         }),
         "12 0b 08 01 11 00 00 00 00 00 00 29 40"},
        {"no active announcement",
         Make<API_v1_Announcement_Response>([](auto& m) { m.mutable_active(); }), "1a 00"},
        {"announcement slide index", Make<API_v1_Announcement_Response>([](auto& m) {
             // The answer wraps twice: slide_index holds announcement_index, and that holds the
             // index and the presentation id. The inner part is 2 + 5 = 7 bytes, the outer one 9.
             auto* index = m.mutable_slide_index()->mutable_announcement_index();
             index->set_index(2);
             index->mutable_presentation_id()->set_name("P");
         }),
         "22 09 0a 07 08 02 12 03 12 01 50"},
    };
    for (const GoldenCase& c : cases) {
        // Each row is checked on its own, and its name shows which one failed.
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex)) << c.name;
    }
}

// Each row parses the input and compares what is written back. Known fields come out in number
// order with unknown ones behind them, lists come out packed, the last member of a oneof wins, and
// the same message member seen twice is merged. Enum numbers without a name are kept as they are.
TEST(NetworkApiV1CarriedAreas, ParsingFollowsTheWireRules) {
    // In the merge row two disk records, one with a file location and one with a codec, become
    // one: 3 + 3 bytes give 1a 06. In the order rows 48 01 is field 9, which the member status
    // does not declare, and 12 00 is field 2, which the preroll answer does not use, so both move
    // behind the declared fields.
    const std::vector<RewriteCase> cases = {
        {"unpacked routing values are packed again", API_v1_AudioRouting::default_instance(),
         "08 00 08 01 08 ac 02", "0a 04 00 01 ac 02"},
        {"packed and unpacked routing values append in order",
         API_v1_AudioRouting::default_instance(), "0a 01 05 08 06", "0a 02 05 06"},
        {"later destination wins", API_v1_CaptureSettings::default_instance(), "1a 00 22 00",
         "22 00"},
        {"same destination twice merges", API_v1_CaptureSettings::default_instance(),
         "1a 03 0a 01 61 1a 03 12 01 62", "1a 06 0a 01 61 12 01 62"},
        {"undeclared capture status survives",
         API_v1_Capture_Response_GetStatus::default_instance(), "08 07", "08 07"},
        {"unpacked group layers are packed again", API_v1_ClearGroup::default_instance(),
         "20 00 20 05", "22 02 00 05"},
        {"undeclared group layer survives", API_v1_ClearGroup::default_instance(), "22 01 09",
         "22 01 09"},
        {"add member keeps the later choice", API_v1_Link_Request_AddMember::default_instance(),
         "0a 00 12 00", "12 00"},
        {"undeclared platform survives", API_v1_GroupMemberStatus::default_instance(), "20 07",
         "20 07"},
        {"unknown member status field follows the declared ones",
         API_v1_GroupMemberStatus::default_instance(), "48 01 40 01", "40 01 48 01"},
        {"undeclared update type survives", API_v1_Library_Response_Library::default_instance(),
         "08 09", "08 09"},
        {"later preroll request wins", API_v1_Preroll_Request::default_instance(),
         "0a 02 08 01 52 00", "52 00"},
        {"unused preroll answer number is kept", API_v1_Preroll_Response::default_instance(),
         "12 00 1a 00", "1a 00 12 00"},
        {"undeclared screen type survives", API_v1_ScreenConfig::default_instance(), "18 02",
         "18 02"},
        {"later theme request wins", API_v1_Theme_Request::default_instance(),
         "12 03 0a 01 61 1a 03 0a 01 62", "1a 03 0a 01 62"},
        {"same theme request merges, later id wins", API_v1_Theme_Request::default_instance(),
         "12 03 0a 01 61 12 03 0a 01 62", "12 03 0a 01 62"},
        {"theme or group, the later one", API_v1_Theme_Response_GetTheme::default_instance(),
         "0a 00 12 00", "12 00"},
        {"thumbnail data need not be text", API_v1_Theme_Response::default_instance(),
         "4a 04 0a 02 ff fe", "4a 04 0a 02 ff fe"},
        {"undeclared layer survives", API_v1_Transport_Request_Play::default_instance(), "08 2a",
         "08 2a"},
        {"negative layer survives", API_v1_Transport_Request_Play::default_instance(),
         "08 ff ff ff ff ff ff ff ff ff 01", "08 ff ff ff ff ff ff ff ff ff 01"},
        {"repeated skip merges and keeps the layer", API_v1_Transport_Request::default_instance(),
         "22 02 08 05 22 09 11 00 00 00 00 00 00 14 40", "22 0b 08 05 11 00 00 00 00 00 00 14 40"},
        {"pause after play leaves pause", API_v1_Transport_Request::default_instance(),
         "0a 00 12 00", "12 00"},
        {"unknown field inside play survives", API_v1_Transport_Request::default_instance(),
         "0a 02 18 01", "0a 02 18 01"},
        {"undeclared timeline operation survives", API_v1_Announcement_Request::default_instance(),
         "0a 02 08 07", "0a 02 08 07"},
        {"icon bytes need not be text", API_v1_Clear_Request::default_instance(), "32 03 1a 01 ff",
         "32 03 1a 01 ff"},
    };
    // The prototype only supplies the message type the bytes are read as. The same bytes can mean
    // different things under another type.
    for (const RewriteCase& c : cases) {
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output)) << c.name;
    }

    // Request and answer numbers differ in the clear area: 3A 00 is a delete request but a
    // list answer.
    API_v1_Clear_Response clear;
    // ASSERT, because the checks that follow would say nothing about the bytes after a failed
    // parse.
    ASSERT_TRUE(clear.ParseFromString(Bytes("3a 00")));
    EXPECT_EQ(clear.Response_case(), API_v1_Clear_Response::kGetGroups);
    // The list is chosen but has no entries, which is the answer when there are no clear groups.
    EXPECT_EQ(clear.get_groups().groups_size(), 0);

    API_v1_Link_Response link;
    ASSERT_TRUE(link.ParseFromString(Bytes("1a 02 1a 00")));
    // Has to be checked before the reason: on an answer without decline, decline() returns a
    // default message whose reason also reads ALREADY_IN_GROUP.
    ASSERT_EQ(link.add_member().Result_case(), API_v1_Link_Response_AddMember::kDecline);
    EXPECT_EQ(link.add_member().decline().reason(),
              API_v1_Link_Response_AddMember_RemoteMachineDecline::ALREADY_IN_GROUP);

    API_v1_Status_Response status;
    ASSERT_TRUE(status.ParseFromString(Bytes("3a 02 0a 00")));
    // Presence is what counts here. The current slide is an empty message but set, while next
    // never appeared, and both would read as the same default content.
    EXPECT_TRUE(status.get_slide().has_current());
    EXPECT_FALSE(status.get_slide().has_next());

    API_v1_Announcement_Response announcement;
    ASSERT_TRUE(announcement.ParseFromString(Bytes("1a 00")));
    // The accessor is Request_case although this is an answer, because the oneof in the answer
    // carries that name.
    EXPECT_EQ(announcement.Request_case(), API_v1_Announcement_Response::kActive);
    // An active answer without an announcement inside is how "nothing is active" arrives, so
    // callers have to test for it before reading the announcement.
    EXPECT_FALSE(announcement.active().has_announcement());
}

// Every row ends in ff, which is invalid in UTF-8, placed in a string field at a different depth.
// The parse must fail and name the field that holds the text, not the message that was being
// parsed. Bytes fields such as the group icon and the thumbnail data are exempt, as the rewrite
// rows show.
TEST(NetworkApiV1CarriedAreas, InvalidTextFailsTheParseAndNamesTheField) {
    // The first row read from outside in: 22 07 is set_settings, 0a 05 its settings, 22 03 the
    // rtmp block and 12 01 ff the key. Each length counts what follows it, so a changed payload
    // needs every enclosing length changed too; otherwise the parse could fail for a broken length
    // and not for the text.
    const std::vector<RefusalCase> cases = {
        {.prototype = API_v1_Capture_Request::default_instance(),
         .hex = "22 07 0a 05 22 03 12 01 ff",
         .field = "kx.data.API_v1_RTMPCapture.key"},
        {.prototype = API_v1_DiskCapture::default_instance(),
         .hex = "0a 01 ff",
         .field = "kx.data.API_v1_DiskCapture.file_location"},
        {.prototype = API_v1_Capture_Response::default_instance(),
         .hex = "2a 03 0a 01 ff",
         .field = "kx.data.API_v1_Capture_Response.Encodings.encodings"},
        {.prototype = API_v1_Clear_Request::default_instance(),
         .hex = "32 03 12 01 ff",
         .field = "kx.data.API_v1_Clear_Request.PutGroupIcon.content_type"},
        {.prototype = API_v1_ClearGroup::default_instance(),
         .hex = "12 01 ff",
         .field = "kx.data.API_v1_ClearGroup.icon"},
        {.prototype = API_v1_GroupDefinition::default_instance(),
         .hex = "12 01 ff",
         .field = "kx.data.API_v1_GroupDefinition.secret"},
        {.prototype = API_v1_Groups_Request::default_instance(),
         .hex = "12 03 0a 01 ff",
         .field = "kx.data.API_v1_Groups_Request.TriggerGroup.id"},
        {.prototype = API_v1_Library_Request::default_instance(),
         .hex = "1a 03 12 01 ff",
         .field = "kx.data.API_v1_Library_Request.Trigger.presentation_id"},
        {.prototype = API_v1_Preroll_Request::default_instance(),
         .hex = "2a 03 0a 01 ff",
         .field = "kx.data.API_v1_Preroll_Request.PrerollVideoInput.id"},
        {.prototype = API_v1_Status_Response::default_instance(),
         .hex = "3a 05 0a 03 0a 01 ff",
         .field = "kx.data.API_v1_SlideDisplayDetails.text"},
        {.prototype = API_v1_Theme_Request::default_instance(),
         .hex = "2a 03 12 01 ff",
         .field = "kx.data.API_v1_Theme_Request.PutThemeName.name"},
        {.prototype = API_v1_Transport_Response::default_instance(),
         .hex = "52 03 1a 01 ff",
         .field = "kx.data.API_v1_Transport_Response.GetCurrentMedia.name"},
        {.prototype = API_v1_Announcement_Response::default_instance(),
         .hex = "1a 05 0a 03 22 01 ff",
         .field = "kx.data.API_v1_Presentation.presentation_path"},
    };
    for (const RefusalCase& c : cases) {
        // A parse that fails for another reason is not enough, because the expected field name is
        // handed over as well.
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field)) << c.field;
    }
}

}  // namespace
