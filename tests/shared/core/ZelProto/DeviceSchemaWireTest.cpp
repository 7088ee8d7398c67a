// Wire form of the machine set-up records: workspace, screens and outputs, stage layouts, looks,
// inputs, clock sources, audio, recording, media metadata, the renderer's in-process records and
// test patterns. Expected bytes are written out from field numbers and wire types.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <limits>
#include <string>
#include <vector>

#include "SchemaWireCheck.h"
#include "audio.pb.h"
#include "digitalAudio.pb.h"
#include "input.pb.h"
#include "kx2d.pb.h"
#include "mediaMetadata.pb.h"
#include "recording.pb.h"
#include "screens.pb.h"
#include "stage.pb.h"
#include "testPattern.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelClockSource.pb.h"
#include "zelCoreTestPatterns.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

// Deprecated fields are written here on purpose: they must still travel like the others.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using namespace zel::schema_wire_check;
namespace kd = kx::data;

// Each row pairs a builder with the exact bytes it must serialize to. A tag is the field number
// times 8 plus the wire type: 0 for a varint, 1 for eight bytes, 2 for a length-prefixed value, 5
// for four bytes. So 52 (82) is field 10 with a length. Spaces in the hex only group the bytes.
const GoldenCase kDeviceSchemaWireGoldenCases[] = {
    {"bus map packs its bus positions",
     [] {
         // The three positions share one tag and one length. 300 needs two varint bytes, ac 02,
         // which makes the length 4. The 0 is written too, since an element dropped from a list
         // would shift the others.
         kd::DigitalAudio_Device_Map m;
         m.set_channel_index(1);
         m.add_mapped_indices(0);
         m.add_mapped_indices(1);
         m.add_mapped_indices(300);
         return Own(m);
     },
     // channel_index(1,VARINT) mapped_indices(2,LEN packed: 0, 1, 300)
     "08 01  12 04 00 01 ac 02"},
    {"audio setup with a soloed bus and the main output disabled",
     [] {
         kd::DigitalAudio_Setup s;
         kd::DigitalAudio_Bus* bus = s.add_buses();
         bus->set_name("A");
         bus->set_solo(true);
         // An explicit level of 0.0 leaves the same bytes as a level that was never set, so a
         // reader cannot tell the two apart.
         bus->set_master_level(0.0);
         s.set_disable_main_output_device(true);
         return Own(s);
     },
     // buses(1,LEN){name(1) solo(3)}; a level of 0 is not written; disable_main_output_device(7)
     "0a 05 0a 01 41 18 01  38 01"},
    {"device channel level in decibels",
     [] {
         // Tag 29 is field 5 as an eight-byte value. -6.0 has the bits c018000000000000, which
         // appear lowest byte first.
         kd::DigitalAudio_Device_Channel c;
         c.set_mute_enable(true);
         c.set_level(-6.0);
         return Own(c);
     },
     "08 01  29 00 00 00 00 00 00 18 c0"},
    {"clock source with every field",
     [] {
         // The uuid here is a plain string, 0a 01 75. A nested UUID message with the same text
         // would be 0a 03 0a 01 75, so the two forms are not interchangeable on the wire.
         kd::ZelClockSource c;
         c.set_uuid("u");
         c.set_name("n");
         c.set_connected(true);
         c.set_active(true);
         c.set_type(kd::ZelClockSource::TYPE_OUTPUT);
         return Own(c);
     },
     "0a 01 75  12 01 6e  18 01  20 01  28 02"},
    {"output display with keyer, render id and a negative delay",
     [] {
         // Field 12 is an int32, so -1 is sign-extended to 64 bits and takes ten varint bytes. The
         // key mode sits one level down, as 10 01 inside the two-byte blackmagic member.
         kd::OutputDisplay o;
         o.set_modeindex(2);
         o.set_render_id("R");
         o.mutable_blackmagic()->set_key_mode(kd::OutputDisplay_Blackmagic::KEY_MODE_EXTERNAL);
         o.set_video_delay(-1);
         return Own(o);
     },
     // modeIndex(6) render_id(10,LEN) blackmagic(11,LEN){key_mode(2)} video_delay(12, int32 -1)
     "30 02  52 01 52  5a 02 10 01  60 ff ff ff ff ff ff ff ff ff 01"},
    {"keyer options holding only defaults keep their case",
     [] {
         // mutable_blackmagic() alone marks the member as set. Its zero length still tells a
         // reader which kind of options was chosen.
         kd::OutputDisplay o;
         o.mutable_blackmagic();
         return Own(o);
     },
     "5a 00"},
    {"screen with a deprecated gamma and straight alpha",
     [] {
         // Field 18 gives the tag 18 * 8 + 2 = 146, which no longer fits in seven bits and becomes
         // 92 01. Field numbers from 16 up all need such a longer tag.
         kd::Screen s;
         s.mutable_uuid()->set_string("a");
         s.set_gamma(2.0);
         s.mutable_alpha_settings()->set_mode(kd::Screen_AlphaSettings::MODE_STRAIGHT);
         return Own(s);
     },
     // uuid(1) gamma(10,I64) alpha_settings(18,LEN: two-byte tag){mode(1)}
     "0a 03 0a 01 61  51 00 00 00 00 00 00 00 40  92 01 02 08 03"},
    {"corner offsets",
     [] {
         // Only x is set, so the corner holds one tag and eight bytes, length 9. The y value of
         // zero is left out and reads back as zero.
         kd::CornerValues c;
         c.mutable_top_right()->set_x(1.0);
         return Own(c);
     },
     "12 09 09 00 00 00 00 00 00 f0 3f"},
    {"edge blend side",
     [] {
         // The side's length 10 is hexadecimal for 16: 5 bytes of uuid, 2 of mode and 9 of radius.
         kd::EdgeBlend b;
         kd::EdgeBlend_Screen* left = b.mutable_left_screen();
         left->mutable_uuid()->set_string("x");
         left->set_mode(kd::EdgeBlend::MODE_CUBIC);
         left->set_radius(0.5);
         return Own(b);
     },
     // left_screen(7,LEN){uuid(1) mode(5) radius(6,I64)}
     "3a 10 0a 03 0a 01 78 28 01 31 00 00 00 00 00 00 e0 3f"},
    {"combined stage screen",
     [] {
         kd::QuorvaneScreen s;
         s.set_name("S");
         s.set_screen_type(kd::QuorvaneScreen::SCREEN_TYPE_STAGE);
         s.mutable_arrangement_combined()->set_rows(2);
         // The second mutable call returns the member that is already set, so the columns join the
         // rows instead of replacing them: 10 02 18 03.
         s.mutable_arrangement_combined()->set_columns(3);
         s.set_background_color_enabled(true);
         return Own(s);
     },
     "0a 01 53  10 02  22 04 10 02 18 03  40 01"},
    {"stage screen assignment by name and by uuid",
     [] {
         // Both parts can be identified by uuid (field 1) or by name (field 2). The screen uses
         // the name, so its content starts with 12, and the layout uses the uuid, so its content
         // starts with 0a.
         kd::Stage_ScreenAssignment a;
         a.mutable_screen()->set_parameter_name("M");
         a.mutable_layout()->mutable_parameter_uuid()->set_string("u");
         return Own(a);
     },
     "0a 03 12 01 4d  12 05 0a 03 0a 01 75"},
    {"stage document with one named layout",
     [] {
         kd::Stage_Document d;
         d.add_layouts()->set_name("L");
         return Own(d);
     },
     "12 03 12 01 4c"},
    {"empty stage scope", [] { return Own(kd::Stage()); }, ""},
    {"look with a deprecated props switch and an empty mask",
     [] {
         kd::ZelAudienceLook l;
         l.set_name("Look");
         kd::ZelAudienceLook_ZelScreenLook* s = l.add_screen_looks();
         s->set_props_enabled(true);
         // An empty mask uuid is written as 42 00 and so stays distinct from a look in which no
         // mask uuid was set.
         s->mutable_mask_uuid();
         l.set_transition_duration(1.5);
         return Own(l);
     },
     // name(2) screen_looks(3){props_enabled(2) mask_uuid(8, empty)} transition_duration(5,I64)
     "12 04 4c 6f 6f 6b  1a 04 10 01 42 00  29 00 00 00 00 00 00 f8 3f"},
    {"look collection with an empty look",
     [] {
         // Elements of a repeated message are written even when empty, because leaving one out
         // would change the count after a reload.
         kd::AudienceLookCollection c;
         c.add_collection();
         return Own(c);
     },
     "0a 00"},
    {"audio input switched on with linked video inputs",
     [] {
         // The linked inputs keep the order of the add calls, 2 then 0. Their packed field takes 4
         // bytes, and wrapping it in auto_on gives the 6 bytes of behavior_mode.
         kd::AudioInput in;
         in.set_user_description("In");
         kd::AudioInput_BehaviorMode_AutoOn* on = in.mutable_behavior_mode()->mutable_auto_on();
         on->add_linked_video_inputs(2);
         on->add_linked_video_inputs(0);
         return Own(in);
     },
     // user_description(2) behavior_mode(5){auto_on(3){linked_video_inputs(1, packed)}}
     "12 02 49 6e  2a 06 1a 04 0a 02 02 00"},
    {"video input with alternate audio device",
     [] {
         kd::VideoInput in;
         in.mutable_audio_device()->set_renderid("d");
         // Despite its name, NONE is not the zero value of this enum: it has number 1 and is
         // therefore written, as 40 01.
         in.set_audio_type(kd::VideoInput::AUDIO_DEVICE_TYPE_NONE);
         in.set_alpha_type(kd::ALPHA_TYPE_PREMULTIPLIED);
         return Own(in);
     },
     "32 03 12 01 64  40 01  48 02"},
    {"behaviour mode off keeps its case",
     [] {
         // The off member carries no data, so which member is set is all that this message says.
         kd::AudioInput_BehaviorMode m;
         m.mutable_off();
         return Own(m);
     },
     "12 00"},
    {"older audio output set-up with a physical channel",
     [] {
         kd::Audio_OutputSetup s;
         kd::Audio_PhysicalChannel* c = s.add_physical_chanels();
         c->set_index(1);
         c->set_tone_enable(true);
         return Own(s);
     },
     "32 04 08 01 20 01"},
    {"older output channel writes its deprecated switches",
     [] {
         kd::Audio_LogicalChannel_OutputChannel c;
         c.set_index(2);
         c.set_muted(true);
         c.set_test_tone(true);
         return Own(c);
     },
     "08 02  10 01  20 01"},
    {"recording stream with every part",
     [] {
         // The audio map reuses the message of the digital audio set-up. With one position the
         // packed list is 12 01 01, and the whole map comes to 5 bytes.
         kd::Recording_Stream s;
         s.mutable_id()->set_string("s");
         s.mutable_output_screen()->set_screen_name("Main");
         s.mutable_encoder()->set_codec(kd::Recording_Stream::CODEC_HAP);
         s.mutable_encoder()->set_framerate(kd::Recording_Stream::FRAME_RATE_29_97);
         // A bitrate of 0 is the default and leaves no bytes: the encoder's four bytes hold only
         // the codec (08 09) and the frame rate (28 03).
         s.mutable_encoder()->set_audio_bitrate(0);
         kd::Recording_Stream_RTMPDestination* rtmp = s.add_destinations()->mutable_rtmp();
         rtmp->set_address("a");
         rtmp->set_key("k");
         kd::DigitalAudio_Device_Map* map = s.add_audio_map();
         map->set_channel_index(1);
         map->add_mapped_indices(1);
         s.set_isaudiocustommapped(true);
         return Own(s);
     },
     // id(1) output_screen(2){screen_name(2)} encoder(3){codec(1) frameRate(5)}
     // destinations(4){rtmp(2){address(1) key(2)}} audio_map(5){channel_index(1) mapped(2)}
     // isAudioCustomMapped(6)
     "0a 03 0a 01 73  12 06 12 04 4d 61 69 6e  1a 04 08 09 28 03"
     "  22 08 12 06 0a 01 61 12 01 6b  2a 05 08 01 12 01 01  30 01"},
    {"recording settings with only an active preset",
     [] {
         // Only the active preset is present. Nothing else in the document was set, so the output
         // begins directly with field 3.
         kd::Recording_SettingsDocument d;
         d.mutable_active_preset()->set_name("P");
         return Own(d);
     },
     "1a 03 12 01 50"},
    {"empty disk destination keeps its case",
     [] {
         kd::Recording_Stream_Destination d;
         d.mutable_disk();
         return Own(d);
     },
     "0a 00"},
    {"media metadata request",
     [] {
         // Width 320 is 2 * 128 + 64 and becomes c0 02. The rotation enum uses the angle itself as
         // its number, so 90 degrees is 5a. The time is a float, which takes tag 15 and four bytes
         // instead of eight.
         kd::MediaMetadataRequestInfo r;
         r.set_file_path("a.mp3");
         r.set_time(1.5f);
         r.set_width(320);
         r.set_native_rotation(kd::Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90);
         r.set_flipped_vertically(true);
         r.set_buffer_format(kd::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG);
         return Own(r);
     },
     // file_path(1) time(2,I32) width(3) native_rotation(7) flipped_vertically(9)
     // buffer_format(11)
     "0a 05 61 2e 6d 70 33  15 00 00 c0 3f  18 c0 02  38 5a  48 01  58 01"},
    {"media metadata request time NaN is written",
     [] {
         // NaN compares unequal to everything, zero included, so no test for the default value
         // holds it back. The float's bits are 7fc00000.
         kd::MediaMetadataRequestInfo r;
         r.set_time(std::numeric_limits<float>::quiet_NaN());
         return Own(r);
     },
     "15 00 00 c0 7f"},
    // The installed protobuf series writes a negative zero (its bits are not all zero) and reads
    // it back as -0; older series left it out. The engine keeps the library's behaviour.
    {"media metadata request time -0 is written",
     [] {
         // By value -0.0f == 0.0f holds, so only a look at the bits, 80000000 here, tells it from
         // the default that is left out.
         kd::MediaMetadataRequestInfo r;
         r.set_time(-0.0f);
         return Own(r);
     },
     "15 00 00 00 80"},
    {"media metadata response with a large image",
     [] {
         kd::MediaMetadataRequestResponse r;
         r.mutable_metadata()->set_content_type(
             kd::MediaMetadataRequestResponse_Metadata::CONTENT_TYPE_VIDEO);
         // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. As a
         // varint, 2^32 is four 80 bytes, which stand for 28 zero bits, followed by 10, which is
         // 16 * 2^28.
         r.mutable_generated_bitmap_info()->set_size(std::uint64_t{1} << 32);
         return Own(r);
     },
     "0a 02 50 03  12 06 18 80 80 80 80 10"},
    {"identification overlay is written in number order",
     [] {
         kd::IdentificationOverlay o;
         o.set_screen_name("S");
         kd::IdentificationOverlay_Output* out = o.add_outputs();
         // Width 1920 is 15 * 128, so its varint is 80 0f. With its tag that is 3 bytes, and 9
         // more for the frame rate give the length 0c.
         out->set_width(1920);
         out->set_frame_rate(60.0);
         return Own(o);
     },
     // outputs(1){width(3) frame_rate(6,I64)} before screen_name(3)
     "0a 0c 18 80 0f 31 00 00 00 00 00 00 4e 40  1a 01 53"},
    {"scrolling render layer",
     [] {
         // The layer kind is a nested member with a field of its own, segment size 512 (80 04),
         // while flip, rotation and build settings belong to the layer. They can therefore be set
         // with any layer kind.
         kd::RenderLayer l;
         l.mutable_scrolling()->set_segment_size(512);
         l.set_flip_mode(kd::Graphics_Element::FLIP_MODE_HORIZONTAL);
         l.set_rotation(90.0);
         l.set_build_index(1);
         l.set_build_out(true);
         l.set_build_out_index(2);
         return Own(l);
     },
     "32 03 08 80 04  48 02  51 00 00 00 00 00 80 56 40  58 01  60 01  68 02"},
    {"composite render layer has no fields yet keeps its case",
     [] {
         kd::RenderLayer l;
         l.mutable_composite();
         return Own(l);
     },
     "0a 00"},
    {"slide element for a preview",
     [] {
         // The largest int32 takes five bytes: four ff carry 28 bits and 07 the last three. Only
         // negative values of this type grow to ten bytes.
         kd::SlideElement e;
         e.set_build_index(2147483647);
         e.mutable_target_key()->set_music_scale(kd::MusicKeyScale::MUSIC_SCALE_MINOR);
         e.add_cookies()->set_name("c");
         return Own(e);
     },
     "10 ff ff ff ff 07  22 02 10 01  2a 03 0a 01 63"},
    {"media preview keeps both fields, which are no oneof",
     [] {
         // In a oneof the second call would clear the first member and 0a 00 would vanish from the
         // output.
         kd::MediaPreview p;
         p.mutable_action();
         p.mutable_media();
         return Own(p);
     },
     "0a 00  12 00"},
    {"test-pattern definition with a dependent grid spacing",
     [] {
         // The lengths are easiest to check from the inside: 4 bytes for value and min, 6 with the
         // header of int_property, 8 with that of the dependent entry, 10 with that of
         // bool_property. The property's key adds 3 and gives 0d.
         kd::TestPatternDefinition d;
         d.mutable_uuid()->set_string("G");
         d.set_name_localization_key("K");
         kd::TestPatternDefinition_Property* p = d.add_properties();
         p->set_name_localization_key("P");
         kd::TestPatternDefinition_BoolProperty* sw = p->mutable_bool_property();
         // false is the default, so no byte for it appears in the output. The switch still exists
         // for a reader, because the member around it is present.
         sw->set_value(false);
         kd::TestPatternDefinition_IntProperty* spacing =
             sw->add_dependent_properties()->mutable_int_property();
         spacing->set_value(40);
         spacing->set_min(10);
         d.set_is_default(true);
         return Own(d);
     },
     // uuid(1) key(2) properties(3){key(1) bool_property(6){dependent(2){int_property(5)
     // {value(1) min(2)}}}} is_default(5)
     "0a 03 0a 01 47  12 01 4b  1a 0d 0a 01 50 32 08 12 06 2a 04 08 28 10 0a  28 01"},
    {"stored property value uses the lower member numbers",
     [] {
         // The colour has number 2 here and 3 in the definition's property message, so the bytes
         // of one must not be parsed as the other.
         kd::TestPatternDocument_TestPatternData_Property p;
         p.mutable_color_property();
         return Own(p);
     },
     "12 00"},
    {"definition property colour member",
     [] {
         // Number 2 is not declared in this message, which is why its colour member starts with 1a
         // and not 12.
         kd::TestPatternDefinition_Property p;
         p.mutable_color_property();
         return Own(p);
     },
     "1a 00"},
    {"test-pattern render settings",
     [] {
         kd::TestPatternRenderSettings s;
         s.set_screen_name("S");
         s.add_outputs()->set_x(101);
         s.set_logo_type(kd::LOGO_TYPE_USER);
         s.set_render_width(1920);
         s.set_enable_audio(true);
         return Own(s);
     },
     "1a 01 53  22 02 08 65  28 02  38 80 0f  48 01"},
    {"test-pattern state",
     [] {
         // The kind of location and the screen's uuid are separate fields. Setting the uuid does
         // not select SPECIFIC_SCREEN, so code that targets one screen has to set both.
         kd::TestPatternState s;
         s.set_show_pattern(true);
         s.set_display_location(kd::TestPatternState::DISPLAY_LOCATION_SPECIFIC_SCREEN);
         s.mutable_specific_screen()->set_string("x");
         return Own(s);
     },
     "10 01  18 03  22 03 0a 01 78"},
    {"single-message test pattern",
     [] {
         // The byte 09 plays three parts here: it is the number of the type, then the length of
         // the intensity message, then the tag of field 1 as a double inside it.
         kd::TestPattern t;
         t.set_type(kd::TestPattern::TYPE_VIDEO_SYNC);
         t.mutable_intensity()->set_intensity(0.5);
         return Own(t);
     },
     "08 09  22 09 09 00 00 00 00 00 00 e0 3f"},
    {"thumbnail request",
     [] {
         // Width 160 is above 127 and takes two bytes, a0 01, while height 90 fits in one. With
         // the empty pattern the request's body is 7 bytes.
         kd::TestPatternRequest r;
         kd::TestPatternRequest_GetThumbnail* t = r.mutable_get_thumbnail();
         t->mutable_pattern();
         t->set_width(160);
         t->set_height(90);
         return Own(r);
     },
     "22 07 0a 00 10 a0 01 18 5a"},
    {"definitions request is an empty member",
     [] {
         // The request has no parameters, so the choice of the oneof member is the whole request.
         kd::TestPatternRequest r;
         r.mutable_get_definitions();
         return Own(r);
     },
     "0a 00"},
    {"current-state answer has its own number",
     [] {
         // Requests and answers number their members separately: the thumbnail is field 4 in a
         // request (22) and field 3 in an answer (1a).
         kd::TestPatternResponse r;
         r.mutable_get_current_state();
         return Own(r);
     },
     "12 00"},
    {"thumbnail answer",
     [] {
         kd::TestPatternResponse r;
         r.mutable_get_thumbnail()->mutable_pattern();
         // The escape ends at P, which is no hex digit, so the literal has four bytes. 89 cannot
         // start a UTF-8 character, so this content would be refused in a string field.
         r.mutable_get_thumbnail()->set_image(std::string("\x89PNG", 4));
         return Own(r);
     },
     "1a 08 0a 00 12 04 89 50 4e 47"},
    {"workspace",
     [] {
         // Three of the parts are set but empty, and each still leaves a tag and a zero length.
         // Dropping them would lose the screen in the list and the presence of the look and of the
         // audio settings.
         kd::QuorvaneWorkspace w;
         w.add_zel_screens();
         w.mutable_live_audience_look();
         w.add_videoinputs()->mutable_uuid()->set_string("v");
         w.mutable_audio_settings();
         w.set_selected_library_name("Lib");
         w.set_audio_input_transition_time(0.25);
         return Own(w);
     },
     // zel_screens(1) live_audience_look(3) videoInputs(5){uuid} audio_settings(7, empty)
     // selected_library_name(8) audio_input_transition_time(12,I64)
     "0a 00  1a 00  2a 05 0a 03 0a 01 76  3a 00  42 03 4c 69 62"
     "  61 00 00 00 00 00 00 d0 3f"},
    {"workspace transition time -0 is written",
     [] {
         // The sign bit sits in the highest byte, which comes last on the wire, so the value is
         // seven 00 bytes and then 80.
         kd::QuorvaneWorkspace w;
         w.set_audio_input_transition_time(-0.0);
         return Own(w);
     },
     "61 00 00 00 00 00 00 00 80"},
    {"workspace transition time NaN is written",
     [] {
         kd::QuorvaneWorkspace w;
         w.set_audio_input_transition_time(std::numeric_limits<double>::quiet_NaN());
         return Own(w);
     },
     "61 00 00 00 00 00 00 f8 7f"},
};

TEST(DeviceSchema, GoldenBytes) {
    for (const GoldenCase& c : kDeviceSchemaWireGoldenCases) {
        // The trace adds the row's label to a failure. As the check is an EXPECT, the remaining
        // rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
    }
}

// Each row is parsed and written again, and the output differs from the input where the library
// normalises it. With the same arrangement twice, rows 2 is followed by columns 3 and rows 5: the
// result has rows 5 and columns 3, in number order.
const RewriteCase kDeviceSchemaWireRewriteCases[] = {
    // Repeated numbers read unpacked are written packed.
    {"bus positions unpacked", kd::DigitalAudio_Device_Map::default_instance(), "08 01 10 00 10 01",
     "08 01 12 02 00 01"},
    {"linked video inputs unpacked", kd::AudioInput_BehaviorMode_AutoOn::default_instance(),
     "08 03 08 01", "0a 02 03 01"},
    // Oneofs: the last member on the wire wins.
    {"two arrangements", kd::QuorvaneScreen::default_instance(), "1a 00 2a 02 08 02",
     "2a 02 08 02"},
    {"two alternate audio sources", kd::VideoInput::default_instance(), "32 00 3a 00", "3a 00"},
    {"two destinations", kd::Recording_Stream_Destination::default_instance(), "0a 00 12 00",
     "12 00"},
    {"two render layer kinds", kd::RenderLayer::default_instance(), "0a 00 1a 00", "1a 00"},
    {"two request kinds", kd::TestPatternRequest::default_instance(), "0a 00 1a 00", "1a 00"},
    {"two property kinds", kd::TestPatternDefinition_Property::default_instance(),
     "1a 00 32 02 08 01", "32 02 08 01"},
    // The same arrangement twice merges; a repeated scalar takes the later value.
    {"same arrangement twice", kd::QuorvaneScreen::default_instance(),
     "22 02 10 02 22 04 18 03 10 05", "22 04 10 05 18 03"},
    // Open enums keep numbers they do not declare.
    {"clock source type 7", kd::ZelClockSource::default_instance(), "28 07", "28 07"},
    {"output type 9", kd::OutputDisplay::default_instance(), "40 09", "40 09"},
    {"alpha mode 5", kd::Screen_AlphaSettings::default_instance(), "08 05", "08 05"},
    {"codec 16", kd::Recording_Stream_Encoder::default_instance(), "08 10", "08 10"},
    {"content type 5", kd::MediaMetadataRequestResponse_Metadata::default_instance(), "50 05",
     "50 05"},
    {"logo type 3", kd::TestPatternState::default_instance(), "30 03", "30 03"},
    {"display location 4", kd::TestPatternState::default_instance(), "18 04", "18 04"},
    {"layer -1", kd::LayerIdentificationOverlay::default_instance(),
     "08 ff ff ff ff ff ff ff ff ff 01", "08 ff ff ff ff ff ff ff ff ff 01"},
    {"audio device type 3", kd::VideoInput::default_instance(), "40 03", "40 03"},
    // Undeclared numbers, reserved ones and declared ones with a foreign wire type stay with the
    // message and are written after the declared fields.
    {"undeclared number in a stage layout", kd::Stage_Layout::default_instance(), "48 07 12 01 4c",
     "12 01 4c 48 07"},
    {"reserved number in render settings", kd::TestPatternRenderSettings::default_instance(),
     "12 01 41 1a 01 53", "1a 01 53 12 01 41"},
    {"number 2 of a definition property", kd::TestPatternDefinition_Property::default_instance(),
     "12 01 41 0a 01 50", "0a 01 50 12 01 41"},
    {"number 4 of an integer property", kd::TestPatternDefinition_IntProperty::default_instance(),
     "20 05 08 28", "08 28 20 05"},
    {"declared number with another wire type",
     kd::TestPatternDefinition_IntProperty::default_instance(), "0a 01 41", "0a 01 41"},
    {"number 2 of an identification overlay", kd::IdentificationOverlay::default_instance(),
     "10 01", "10 01"},
    {"undeclared number inside a nested screen", kd::QuorvaneWorkspace::default_instance(),
     "0a 02 78 01", "0a 02 78 01"},
    // A request that holds only an undeclared number has no kind.
    {"request with only an undeclared number", kd::TestPatternRequest::default_instance(), "48 01",
     "48 01"},
};

TEST(DeviceSchema, ParseAndRewrite) {
    for (const RewriteCase& c : kDeviceSchemaWireRewriteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
    }
}

TEST(DeviceSchema, ForeignWireTypeLeavesTheDeclaredFieldAlone) {
    kd::TestPatternDefinition_IntProperty p;
    // Field 1 is a varint, so 08 28 sets it to 40. The following 0a 01 41 uses the same number
    // with a length; it neither overwrites the 40 nor fails the parse but lands among the unknown
    // fields.
    ASSERT_TRUE(p.ParseFromString(Bytes("08 28 0a 01 41")));
    EXPECT_EQ(p.value(), 40);
    EXPECT_FALSE(p.GetReflection()->GetUnknownFields(p).empty());

    kd::TestPatternRequest r;
    // 48 is field 9, which the request does not declare. The parse succeeds all the same, so code
    // that dispatches on the case must expect REQUEST_NOT_SET after a successful parse.
    ASSERT_TRUE(r.ParseFromString(Bytes("48 01")));
    EXPECT_EQ(r.Request_case(), kd::TestPatternRequest::REQUEST_NOT_SET);
}

// 0xff never occurs in UTF-8.
const RefusalCase kRefusalCases[] = {
    {"library name", kd::QuorvaneWorkspace::default_instance(), "42 01 ff"},
    {"screen name deep in a workspace", kd::QuorvaneWorkspace::default_instance(),
     "0a 03 0a 01 ff"},
    {"physical screen name", kd::Screen::default_instance(), "12 01 ff"},
    {"output render id", kd::OutputDisplay::default_instance(), "52 01 ff"},
    {"output device name", kd::OutputDisplay::default_instance(), "22 01 ff"},
    {"display mode name", kd::DisplayMode::default_instance(), "0a 01 ff"},
    {"layout name inside a document", kd::Stage_Document::default_instance(), "12 03 12 01 ff"},
    {"look name", kd::ZelAudienceLook::default_instance(), "12 01 ff"},
    {"video input description", kd::VideoInput::default_instance(), "12 01 ff"},
    {"audio input description", kd::AudioInput::default_instance(), "12 01 ff"},
    {"clock source id", kd::ZelClockSource::default_instance(), "0a 01 ff"},
    {"audio device render id", kd::DigitalAudio_Device::default_instance(), "12 01 ff"},
    {"bus name inside a setup", kd::DigitalAudio_Setup::default_instance(), "0a 03 0a 01 ff"},
    {"older logical channel name", kd::Audio_LogicalChannel::default_instance(), "12 01 ff"},
    {"preset name", kd::Recording_Preset::default_instance(), "12 01 ff"},
    {"recorded screen name", kd::Recording_Stream_OutputScreenSource::default_instance(),
     "12 01 ff"},
    {"stream key", kd::Recording_Stream_RTMPDestination::default_instance(), "12 01 ff"},
    {"media file path", kd::MediaMetadataRequestInfo::default_instance(), "0a 01 ff"},
    {"media codec name", kd::MediaMetadataRequestResponse_Metadata::default_instance(), "32 01 ff"},
    {"overlay output name", kd::IdentificationOverlay_Output::default_instance(), "2a 01 ff"},
    {"layer label", kd::LayerIdentificationOverlay::default_instance(), "12 01 ff"},
    {"selector label key", kd::TestPatternDefinition_SelectorProperty::default_instance(),
     "12 01 ff"},
    {"logo file", kd::TestPatternRenderSettings::default_instance(), "32 01 ff"},
    {"pattern key inside a set-state request", kd::TestPatternRequest::default_instance(),
     "12 05 0a 03 12 01 ff"},
};

// These rows give no field name, so they assert only that the input is refused. Several place the
// bad byte in a nested message, where it still has to fail the outermost parse: in 12 05 0a 03 12
// 01 ff it lies two levels down.
TEST(DeviceSchema, InvalidUtf8FailsTheWholeParse) {
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex));
    }
}

TEST(DeviceSchema, SettingAOneofMemberReplacesTheOther) {
    kd::VideoInput in;
    in.mutable_audio_device()->set_renderid("d");
    // The call alone, with nothing set in the video device, discards the audio device and its
    // render id.
    in.mutable_video_device();
    EXPECT_EQ(in.AltAudioSource_case(), kd::VideoInput::kVideoDevice);
    EXPECT_FALSE(in.has_audio_device());

    kd::TestPatternDefinition_Property p;
    p.mutable_bool_property()->set_value(true);
    p.mutable_int_property()->set_value(3);
    EXPECT_EQ(p.PropertyType_case(), kd::TestPatternDefinition_Property::kIntProperty);
    EXPECT_FALSE(p.has_bool_property());

    kd::RenderLayer l;
    l.mutable_scrolling()->set_segment_size(5);
    l.mutable_cut_out();
    EXPECT_EQ(l.LayerType_case(), kd::RenderLayer::kCutOut);
    // This empties the oneof whichever member is set, so a caller need not know the current kind.
    l.clear_LayerType();
    EXPECT_EQ(l.LayerType_case(), kd::RenderLayer::LAYERTYPE_NOT_SET);

    kd::QuorvaneScreen s;
    s.mutable_arrangement_edge_blend()->set_screen_count(2);
    s.mutable_arrangement_single();
    EXPECT_EQ(s.Arrangement_case(), kd::QuorvaneScreen::kArrangementSingle);
    // Reading a member that is not set returns its default instance, so the count is 0 and not the
    // earlier 2. The value alone does not show whether the member is present; the case does.
    EXPECT_EQ(s.arrangement_edge_blend().screen_count(), 0u);
}

TEST(DeviceSchema, ReservedNumbers) {
    // Number 2 may not be declared again. Stored bytes under it, such as 12 01 41 in the rewrite
    // table, remain unknown data that is carried along.
    EXPECT_TRUE(ReservesExactly({kd::TestPatternRenderSettings::descriptor(), {2}, {}}));
    // Numbers that are skipped without being reserved: data in them is merely undeclared.
    EXPECT_TRUE(ReservesExactly({kd::IdentificationOverlay::descriptor(), {}, {}}));
    // The null result fixes that the number is still undeclared. A new field placed there would
    // take over bytes that are now passed through untouched, and this check would fail.
    EXPECT_EQ(kd::IdentificationOverlay::descriptor()->FindFieldByNumber(2), nullptr);
    EXPECT_TRUE(ReservesExactly({kd::TestPatternDefinition_Property::descriptor(), {}, {}}));
    EXPECT_EQ(kd::TestPatternDefinition_Property::descriptor()->FindFieldByNumber(2), nullptr);
    EXPECT_TRUE(ReservesExactly({kd::TestPatternDefinition_IntProperty::descriptor(), {}, {}}));
    EXPECT_EQ(kd::TestPatternDefinition_IntProperty::descriptor()->FindFieldByNumber(4), nullptr);
}

// Names are part of the text and JSON forms, so misspellings that the host relies on stay.
struct FieldNameCase {
    // Generated descriptors live as long as the program, so a static table can hold plain pointers
    // to them.
    const google::protobuf::Descriptor* descriptor;
    const char* name;
    int number;
};

// The binary form carries numbers and no names, so the golden bytes would still match after a
// rename. This table is what catches one.
const FieldNameCase kFieldNames[] = {
    {kd::QuorvaneWorkspace::descriptor(), "zel_screens", 1},
    {kd::QuorvaneWorkspace::descriptor(), "videoInputs", 5},
    {kd::OutputDisplay::descriptor(), "deviceName", 4},
    {kd::OutputDisplay::descriptor(), "modeIndex", 6},
    {kd::DigitalAudio_Device::descriptor(), "renderID", 2},
    {kd::Audio_Device::descriptor(), "renderID", 2},
    {kd::Audio_OutputSetup::descriptor(), "physical_chanels", 6},
    {kd::Recording_Stream::descriptor(), "isAudioCustomMapped", 6},
    {kd::Recording_Stream_Encoder::descriptor(), "frameRate", 5},
    {kd::TestPatternDefinition_DoubleProperty::descriptor(), "viewType", 6},
};

TEST(DeviceSchema, FieldNamesAsTheHostSpellsThem) {
    for (const FieldNameCase& c : kFieldNames) {
        SCOPED_TRACE(c.name);
        // The lookup is case-sensitive and uses the name from the schema, not the C++ accessor:
        // the field is videoInputs although its accessor is add_videoinputs().
        const google::protobuf::FieldDescriptor* field = c.descriptor->FindFieldByName(c.name);
        // The field is dereferenced next, so a missing name ends the test here and later rows are
        // not checked.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), c.number);
    }
    EXPECT_NE(kd::ZelClockSource_Type_descriptor()->FindValueByName("TYPE_UNKOWN"), nullptr);
    // Declared in this order on purpose; written in number order all the same.
    EXPECT_EQ(kd::IdentificationOverlay::descriptor()->field(0)->name(), "screen_name");
}

// Fields kept only for older hosts are marked, so that new host code is warned off them.
TEST(DeviceSchema, DeprecatedFields) {
    // The names are listed in declaration order, because the loop collects them in that order and
    // the vectors are compared element by element.
    const std::vector<std::pair<const google::protobuf::Descriptor*, std::vector<std::string>>>
        expected = {
            {kd::QuorvaneWorkspace::descriptor(), {"audio_settings"}},
            {kd::Screen::descriptor(), {"gamma", "black_level"}},
            {kd::EdgeBlend::descriptor(),
             {"radius", "intensity", "mode", "first_screen", "second_screen"}},
            {kd::EdgeBlend_Screen::descriptor(), {"edge", "black_level"}},
            {kd::ZelAudienceLook_ZelScreenLook::descriptor(), {"props_enabled"}},
            {kd::Audio_LogicalChannel_OutputChannel::descriptor(), {"muted", "solo", "test_tone"}},
        };
    for (const auto& [descriptor, names] : expected) {
        std::vector<std::string> marked;
        // The index runs over positions in the declaration, not over field numbers, so gaps in the
        // numbering do not matter.
        for (int i = 0; i < descriptor->field_count(); ++i) {
            if (descriptor->field(i)->options().deprecated()) {
                marked.push_back(descriptor->field(i)->name());
            }
        }
        // The comparison works in both directions: a field that loses its mark fails, and so does
        // one that is newly marked without being added to the list.
        EXPECT_EQ(marked, names) << descriptor->full_name();
    }
}

}  // namespace
