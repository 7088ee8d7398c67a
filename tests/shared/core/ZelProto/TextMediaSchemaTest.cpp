// Wire form of slide text and of the media record: fills selected by empty messages, fields
// declared out of number order, unsigned and signed edge values, and the media kind oneof whose
// case numbers other code switches on.

#include <gtest/gtest.h>

#include <limits>

#include "SchemaWireCheck.h"
#include "graphicsData.pb.h"

namespace {

using namespace zel::schema_wire_check;
using kx::data::Graphics;
using kx::data::Media;
using Text = kx::data::Graphics_Text;
using Attributes = kx::data::Graphics_Text_Attributes;

// Each row pairs a builder with the exact bytes expected. A tag is the field number times 8 plus
// the wire type, so 1a is field 3 with a length-prefixed value; numbers from 16 up need two tag
// bytes.
const GoldenCase kTextMediaSchemaGoldenCases[] = {
    {"text with cut-out fill, raw rtf, delimiter and an empty alternate",
     [] {
         Text t;
         t.mutable_attributes()->mutable_cut_out_fill();
         t.set_rtf_data(std::string("\xff", 1));
         // The generated C++ accessor is the field name in lower case, hence no capital here
         // although the schema says transformDelimiter.
         t.set_transformdelimiter(",");
         auto* alt = t.add_alternate_texts();
         alt->set_key("k");
         // Setting an empty string still marks the field as present, which is why 12 00 is
         // written. The next case leaves it unset and those two bytes vanish.
         alt->set_plain_text("");
         return Own(t);
     },
     // attributes(3){cut_out_fill(16): two-byte tag 82 01, length 0} rtf_data(5)
     // transformDelimiter(11) alternate_texts(13){key(1) plain_text(2) empty but set}
     "1a 03 82 01 00  2a 01 ff  5a 01 2c  6a 05 0a 01 6b 12 00"},
    {"alternate text without content writes only its key",
     [] {
         Text t;
         t.add_alternate_texts()->set_key("k");
         return Own(t);
     },
     "6a 03 0a 01 6b"},
    {"text enums and switch",
     [] {
         // Four varint fields, 6, 7, 9 and 10, each one tag byte and one value byte: 30 02 is
         // field 6 with value 2.
         Text t;
         t.set_vertical_alignment(Text::VERTICAL_ALIGNMENT_BOTTOM);
         t.set_scale_behavior(Text::SCALE_BEHAVIOR_SCALE_FONT_UP_DOWN);
         t.set_is_superscript_standardized(true);
         t.set_transform(Text::TRANSFORM_REPLACE_LINE_RETURNS);
         return Own(t);
     },
     "30 02  38 04  48 01  50 04"},
    {"attributes: fill members stand among the fields by number",
     [] {
         // The setters run out of number order on purpose of the check: output follows field
         // numbers, not call order. A superscript of -1 is sign-extended to 64 bits and so takes
         // ten bytes, and the empty custom attribute still writes 6a 00.
         Attributes a;
         a.set_ligature_style(Attributes::LIGATURE_STYLE_NONE);
         a.add_custom_attributes();
         a.set_superscript(-1);
         a.mutable_text_solid_fill();
         a.set_capitalization(Attributes::CAPITALIZATION_ALL_CAPS);
         return Own(a);
     },
     // capitalization(2) text_solid_fill(3) superscript(8, ten-byte varint)
     // custom_attributes(13) ligature_style(19: tag 98 01)
     "10 01  1a 00  40 ff ff ff ff ff ff ff ff ff 01  6a 00  98 01 01"},
    {"attributes: gradient fill after the custom attributes",
     [] {
         // Kerning is a double, written as eight little-endian bytes after tag 39 (field 7, wire
         // type 1). The gradient is field 14 and the background colour field 15, so both follow it
         // with one-byte tags.
         Attributes a;
         a.set_kerning(1.0);
         a.mutable_text_gradient_fill()->set_stretch_to_document_bounds(true);
         a.mutable_background_color();
         return Own(a);
     },
     "39 00 00 00 00 00 00 f0 3f  72 02 10 01  7a 00"},
    {"attributes: background effect is the last fill number",
     [] {
         Attributes a;
         a.mutable_background_effect();
         // The cast puts the bare number 5 into the enum field, and it is written as it stands
         // after the effect's field 18.
         a.set_ligature_style(static_cast<Attributes::LigatureStyle>(5));
         return Own(a);
     },
     "92 01 00  98 01 05"},
    {"media: uuid and empty web content",
     [] {
         Media m;
         m.mutable_uuid()->set_string("u");
         // Touching the member selects the media kind, so it is written as tag 42 with length 0
         // although it has no content.
         m.mutable_web_content();
         return Own(m);
     },
     "0a 03 0a 01 75  42 00"},
    {"media: video drawing writes is_blurred last",
     [] {
         Media m;
         auto* drawing = m.mutable_video()->mutable_drawing();
         // Set first but written last, because its number 16 is the highest of the three. The
         // drawing holds 2 + 2 + 3 = 7 bytes, and its own tag and length make the video 9.
         drawing->set_is_blurred(true);
         drawing->set_native_rotation(
             kx::data::Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90);
         drawing->set_alpha_type(kx::data::ALPHA_TYPE_PREMULTIPLIED);
         return Own(m);
     },
     // video(6){drawing(1){native_rotation(10)=90 alpha_type(15)=2 is_blurred(16: 80 01)}}
     "32 09 0a 07 50 5a 78 02 80 01 01"},
    {"media: audio transport and channel outputs",
     [] {
         Media m;
         auto* audio = m.mutable_audio();
         auto* channel = audio->mutable_audio()->add_audio_channels();
         // An unsigned 32-bit maximum takes five varint bytes, whereas the signed -1 below takes
         // ten. The lengths follow: the output is 11 bytes (0b), the channel 6 + 13 = 19 (13), the
         // inner audio 21 (15) and the whole member 23 + 6 = 29 (1d).
         channel->set_index(std::numeric_limits<uint32_t>::max());
         channel->add_outputs()->set_channel_index(-1);
         // Both calls return the same transport message, so its two fields land in one four-byte
         // record.
         audio->mutable_transport()->set_times_to_loop(3);
         audio->mutable_transport()->set_retrigger(
             kx::data::Media_TransportProperties::RETRIGGER_SETTING_NEVER);
         return Own(m);
     },
     // audio(4){audio(1){audio_channels(2){index(1) uint32 max, outputs(5){channel_index(2) -1}}}
     //          transport(2){times_to_loop(14) retrigger(15)}}
     "22 1d  0a 15 12 13 08 ff ff ff ff 0f 2a 0b 10 ff ff ff ff ff ff ff ff ff 01"
     "  12 04 70 03 78 02"},
    {"media: live video devices",
     [] {
         Media m;
         auto* live = m.mutable_live_video()->mutable_live_video();
         // Repeated mutable calls reach the same device, which therefore carries both its type and
         // its aircast part. The inner live video adds up to 10 + 8 + 11 = 29 bytes (1d), and 31
         // (1f) with its own tag and length.
         live->mutable_video_device()->set_type(kx::data::Media_VideoDevice::TYPE_AIRCAST);
         live->mutable_video_device()->mutable_aircast()->set_password("pw");
         live->mutable_audio_device()->set_channel_count(std::numeric_limits<uint32_t>::max());
         live->set_live_video_index(-1);
         return Own(m);
     },
     // live_video(7){live_video(3){video_device(1){type(1)=8 aircast(7){password(2)}}
     //   audio_device(2){channel_count(4)} live_video_index(3) -1}}
     "3a 1f 1a 1d 0a 08 08 08 3a 04 12 02 70 77  12 06 20 ff ff ff ff 0f"
     "  18 ff ff ff ff ff ff ff ff ff 01"},
    {"media: metadata and image file",
     [] {
         Media m;
         // The artist is field 4 and the empty URL field 2, so 12 00 comes out ahead of the artist
         // although it was set later.
         m.mutable_metadata()->set_artist("a");
         m.mutable_metadata()->mutable_manufacture_url();
         m.mutable_image()->mutable_file()->mutable_local_url()->set_absolute_string("f");
         return Own(m);
     },
     "1a 05 12 00 22 01 61  2a 07 12 05 0a 03 0a 01 66"},
    {"media without a kind writes nothing for the oneof", [] { return Own(Media()); }, ""},
};

// Builds each message afresh and compares its bytes; the trace adds the case name to a failure,
// which would otherwise only point at this shared line.
TEST(TextMediaSchema, GoldenBytes) {
    for (const auto& c : kTextMediaSchemaGoldenCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
    }
}

// Each row is a message type, the bytes to parse and the bytes expected when it is written again.
// Known fields come out in number order, then unknown ones in the order they arrived: in the first
// row 48 01 moves ahead of fields 1 and 2. For a oneof, a different member replaces the earlier
// one, while the same member merges: video with 0a 00 and then 12 00 becomes one video of four
// bytes. In the last row 08 01 is unknown because field 1 expects a length-prefixed value, not a
// varint.
const RewriteCase kTextMediaSchemaRewriteCases[] = {
    {"reserved text numbers are kept after the known fields", Text::default_instance(),
     "0a 01 78  10 05  48 01", "48 01  0a 01 78  10 05"},
    {"is_blurred parses wherever it stands", kx::data::Media_DrawingProperties::default_instance(),
     "80 01 01  08 01", "08 01  80 01 01"},
    {"native rotation outside the enum survives",
     kx::data::Media_DrawingProperties::default_instance(), "50 2d", "50 2d"},
    {"scale behaviour and alignment outside their enums survive",
     kx::data::Media_DrawingProperties::default_instance(), "08 0c  10 0c", "08 0c  10 0c"},
    {"reserved transport numbers are kept", kx::data::Media_TransportProperties::default_instance(),
     "21 00 00 00 00 00 00 f0 3f  09 00 00 00 00 00 00 f0 3f",
     "09 00 00 00 00 00 00 f0 3f  21 00 00 00 00 00 00 f0 3f"},
    {"reserved output number is kept", kx::data::Media_Audio_Channel_Output::default_instance(),
     "08 03  10 01", "10 01  08 03"},
    {"an empty audio scope keeps what it was given", kx::data::Media_Audio::default_instance(),
     "08 01", "08 01"},
    {"video device type outside the enum survives", kx::data::Media_VideoDevice::default_instance(),
     "08 09", "08 09"},
    {"transform outside the enum survives", Text::default_instance(), "50 07", "50 07"},
    {"later fill member wins", Attributes::default_instance(), "1a 00  82 01 00", "82 01 00"},
    {"later media kind wins and nothing of the earlier survives", Media::default_instance(),
     "22 02 0a 00  32 02 12 00", "32 02 12 00"},
    {"two occurrences of one media kind merge", Media::default_instance(),
     "32 02 0a 00  32 02 12 00", "32 04 0a 00 12 00"},
    {"undeclared number and mismatched wire type are kept", Media::default_instance(),
     "48 01  08 01  42 00", "42 00  48 01  08 01"},
};

// Input and output differ in several rows, so this checks the normal form after a round trip and
// not only that bytes survive.
TEST(TextMediaSchema, ParseAndRewrite) {
    for (const auto& c : kTextMediaSchemaRewriteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
    }
}

// The byte ff cannot occur in UTF-8, so one of them spoils a string. The length prefixes must stay
// correct, or the parse would fail for being cut short instead. In 1a 05 0a 03 0a 01 ff,
// attributes hold 5 bytes, the font 3 and its name 1. The field given is the innermost one, by its
// full schema name.
const RefusalCase kTextMediaSchemaInvalidUtf8Cases[] = {
    {.prototype = Text::default_instance(),
     .hex = "5a 01 ff",
     .field = "kx.data.Graphics.Text.transformDelimiter"},
    {.prototype = Text::default_instance(),
     .hex = "6a 03 0a 01 ff",
     .field = "kx.data.Graphics.Text.AlternateText.key"},
    {.prototype = Text::default_instance(),
     .hex = "6a 03 12 01 ff",
     .field = "kx.data.Graphics.Text.AlternateText.plain_text"},
    // The font of the text attributes.
    {.prototype = Text::default_instance(),
     .hex = "1a 05 0a 03 0a 01 ff",
     .field = "kx.data.Font.name"},
    {.prototype = Media::default_instance(),
     .hex = "1a 03 0a 01 ff",
     .field = "kx.data.Media.Metadata.manufacture_name"},
    {.prototype = Media::default_instance(),
     .hex = "1a 03 2a 01 ff",
     .field = "kx.data.Media.Metadata.format"},
    {.prototype = kx::data::Media_VideoDevice::default_instance(),
     .hex = "12 01 ff",
     .field = "kx.data.Media.VideoDevice.name"},
    {.prototype = kx::data::Media_VideoDevice::default_instance(),
     .hex = "3a 03 0a 01 ff",
     .field = "kx.data.Media.VideoDevice.AirCast.service_name"},
    // Deep inside a live video record.
    {.prototype = Media::default_instance(),
     .hex = "3a 07 1a 05 12 03 12 01 ff",
     .field = "kx.data.Media.AudioDevice.unique_id"},
    // The location of web content.
    {.prototype = Media::default_instance(),
     .hex = "42 05 12 03 0a 01 ff",
     .field = "kx.data.URL.absolute_string"},
};

// A bad string in a nested message makes the outermost parse fail too; the field name doubles as
// the trace label.
TEST(TextMediaSchema, InvalidUtf8FailsTheWholeParse) {
    for (const auto& c : kTextMediaSchemaInvalidUtf8Cases) {
        SCOPED_TRACE(c.field);
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field));
    }
}

// Unlike the string fields above, this one is of type bytes and is not checked for UTF-8.
TEST(TextMediaSchema, RtfDataTakesAnyBytes) {
    Text text;
    // The explicit length of 11 is needed because the text contains a zero byte; without it the
    // string would end after 9 characters and the test would lose the part it is about.
    const std::string raw("{\\rtf1 \xff\xfe\x00}", 11);
    text.set_rtf_data(raw);
    Text parsed;
    ASSERT_TRUE(parsed.ParseFromString(text.SerializeAsString()));
    EXPECT_EQ(parsed.rtf_data(), raw);
}

// Follows the oneof through selection, merging and clearing, using the C++ accessors where the
// table above used bytes.
TEST(TextMediaSchema, MediaKindReplacementAndMerge) {
    Media media;
    media.mutable_audio()->mutable_transport()->set_play_rate(2);
    // Selecting the image destroys the audio member together with its transport.
    media.mutable_image();
    EXPECT_EQ(media.TypeProperties_case(), 5);
    EXPECT_FALSE(media.has_audio());
    // Reading a member that is not selected gives the default instance, so the earlier rate of 2
    // is gone and the read does not select audio again.
    EXPECT_EQ(media.audio().transport().play_rate(), 0);

    Media target;
    target.mutable_uuid()->set_string("t");
    target.mutable_audio()->mutable_transport()->set_play_rate(2);
    Media source;
    source.mutable_video()->mutable_video()->set_frame_rate(25);
    // The source holds a different kind, so the target's audio is dropped and the video taken
    // over. The uuid survives because the source has none set.
    target.MergeFrom(source);
    EXPECT_EQ(target.TypeProperties_case(), Media::kVideo);
    // Comparing the serialized video shows that it arrived whole, with nothing added.
    EXPECT_EQ(target.video().SerializeAsString(), source.video().SerializeAsString());
    EXPECT_EQ(target.uuid().string(), "t");

    // A source without a kind leaves the target's member alone.
    target.MergeFrom(Media());
    EXPECT_EQ(target.TypeProperties_case(), Media::kVideo);

    target.Clear();
    EXPECT_EQ(target.TypeProperties_case(), Media::TYPEPROPERTIES_NOT_SET);
    EXPECT_FALSE(target.has_uuid());
}

// A case number is also the field number on the wire: kVideo is 6, which gives the tag 32 seen in
// the tables. Renumbering a kind would therefore change both the switch values and the reading of
// stored data.
TEST(TextMediaSchema, MediaKindCaseNumbersAreFixed) {
    // The render bridge switches on these numbers.
    EXPECT_EQ(Media::kAudio, 4);
    EXPECT_EQ(Media::kImage, 5);
    EXPECT_EQ(Media::kVideo, 6);
    EXPECT_EQ(Media::kLiveVideo, 7);
    EXPECT_EQ(Media::kWebContent, 8);
}

// Each entry lists a descriptor, its reserved numbers and its reserved names. Reserved numbers
// cannot be declared again, so old data that carries them is not read as some new field; the
// rewrite table shows such data being kept.
TEST(TextMediaSchema, ReservedNumbers) {
    EXPECT_TRUE(ReservesExactly({Text::descriptor(), {1, 2}, {}}));
    EXPECT_TRUE(ReservesExactly({kx::data::Media_Audio_Channel_Output::descriptor(), {1}, {}}));
    EXPECT_TRUE(ReservesExactly({kx::data::Media_TransportProperties::descriptor(),
                                 {4, 5, 6},
                                 {"start_ramp_time", "end_ramp_time", "fade_start_position"}}));
    // These types must reserve nothing at all, neither numbers nor names.
    for (const auto* d :
         {Attributes::descriptor(), kx::data::Graphics_Text_AlternateText::descriptor(),
          Media::descriptor(), kx::data::Media_DrawingProperties::descriptor(),
          kx::data::Media_VideoDevice::descriptor()}) {
        EXPECT_TRUE(ReservesExactly({d, {}, {}}));
    }
}

// Reflection lists fields and nested types in the order the schema declares them, which is
// separate from the number order used on the wire. Code that walks a descriptor by index depends
// on this order, so moving a declaration matters even when its number stays the same.
TEST(TextMediaSchema, DeclarationOrderSeenByReflection) {
    const auto* drawing = kx::data::Media_DrawingProperties::descriptor();
    // Second by declaration, yet number 16, which is why it is written last in the drawing case
    // above.
    EXPECT_EQ(drawing->field(1)->name(), "is_blurred");
    EXPECT_EQ(drawing->field(1)->number(), 16);

    const auto* attributes = Attributes::descriptor();
    // The five fill members are declared together right after capitalization.
    const char* const expected[] = {
        "font",         "capitalization", "text_solid_fill",   "text_gradient_fill",
        "cut_out_fill", "media_fill",     "background_effect", "underline_style"};
    // The bound must match the length of the list above; fields declared after these eight are not
    // checked here.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(attributes->field(i)->name(), expected[i]) << i;
    }

    const auto* media = Media::descriptor();
    // A fatal check, because the lookups below use indexes up to 13 and would run out of range
    // with fewer nested types.
    ASSERT_EQ(media->nested_type_count(), 14);
    EXPECT_EQ(media->nested_type(0)->name(), "Metadata");
    EXPECT_EQ(media->nested_type(8)->name(), "LiveVideoProperties");
    EXPECT_EQ(media->nested_type(13)->name(), "WebContentTypeProperties");
    // Taken from the count, not a fixed index, so only the last place is pinned and types may be
    // added ahead of it.
    EXPECT_EQ(Graphics::descriptor()
                  ->nested_type(Graphics::descriptor()->nested_type_count() - 1)
                  ->name(),
              "Text");
    // Text's own nested messages are indexed from 0 as well, so these two positions shift if a
    // message is declared before them.
    EXPECT_EQ(Text::descriptor()->nested_type(5)->name(), "Attributes");
    EXPECT_EQ(Text::descriptor()->nested_type(6)->name(), "AlternateText");
}

}  // namespace
