// Wire form of slides, data links, colours and the drawable graphics element. Expected bytes are
// written by hand from field numbers and wire types.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SchemaWireCheck.h"
#include "color.pb.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace {

using google::protobuf::Descriptor;
using namespace zel::schema_wire_check;

using DataLink = kx::data::Slide_Element_DataLink;

// Doubles used below, little-endian.
#define D_0_25 "00 00 00 00 00 00 d0 3f"
// 0.5 is 2^-1, so the biased exponent is 1022, or 0x3fe. The top bytes are 3f e0, and they come
// last because the wire is little-endian.
#define D_0_5 "00 00 00 00 00 00 e0 3f"
#define D_0_75 "00 00 00 00 00 00 e8 3f"
#define D_1 "00 00 00 00 00 00 f0 3f"
#define D_2 "00 00 00 00 00 00 00 40"
#define D_10 "00 00 00 00 00 00 24 40"
#define D_20 "00 00 00 00 00 00 34 40"
#define D_30 "00 00 00 00 00 00 3e 40"
#define D_40 "00 00 00 00 00 00 44 40"
#define D_60 "00 00 00 00 00 00 4e 40"
// 90 is 1.40625 * 64: exponent 1029 is 0x405 and the fraction starts with 0x68, giving 40 56 80
// from the top. It is the one value here with three non-zero bytes.
#define D_90 "00 00 00 00 00 80 56 40"
#define D_100 "00 00 00 00 00 00 59 40"
// Differs from D_2 only in the sign bit, which turns the last byte from 40 into c0.
#define D_MINUS_2 "00 00 00 00 00 00 00 c0"
// A float takes four bytes, not eight, so its fields carry wire type 5 instead of the 1 used for
// doubles.
#define F_1 "00 00 80 3f"

// Each row pairs a builder with the bytes it must produce. The builders run inside the test, not
// when the table is set up. The macros expand to string literals that the compiler joins with
// their neighbours, and the uneven spacing only groups fields, since Bytes() skips blanks. A tag
// is the field number times 8 plus the wire type: 0 for varints, 1 for doubles, 2 for
// length-prefixed data and 5 for floats.
const GoldenCase kSlideGraphicsSchemaGoldenCases[] = {
    {"color_opaque_white",
     [] {
         // Floats in fields 1 to 4 have tags 1 * 8 + 5 = 0x0d, then 0x15, 0x1d and 0x25.
         auto m = std::make_unique<kx::data::Color>();
         m->set_red(1);
         m->set_green(1);
         m->set_blue(1);
         m->set_alpha(1);
         return MessagePtr(std::move(m));
     },
     "0d " F_1 "  15 " F_1 "  1d " F_1 "  25 " F_1},
    // The 3.21 library writes a negative zero; the older series left it out.
    {"color_negative_zero_is_written",
     [] {
         // -0.0f compares equal to 0, so the field appears only if the writer looks at the bits
         // rather than the value. The sign is the top bit of the last byte, hence 80.
         auto m = std::make_unique<kx::data::Color>();
         m->set_red(-0.0f);
         return MessagePtr(std::move(m));
     },
     "0d 00 00 00 80"},
    {"edge_insets_left_right_top_bottom",
     [] {
         // Four different values make a swap of two sides visible; equal values would hide it. The
         // tags 09, 11, 19 and 21 are fields 1 to 4 with wire type 1.
         auto m = std::make_unique<kx::data::Graphics_EdgeInsets>();
         m->set_left(10);
         m->set_right(20);
         m->set_top(30);
         m->set_bottom(40);
         return MessagePtr(std::move(m));
     },
     "09 " D_10 "  11 " D_20 "  19 " D_30 "  21 " D_40},
    {"graphics_element",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Element>();
         m->mutable_uuid()->set_string("a");
         m->set_name("n");
         // Each level adds its own tag and length: two doubles with tags take 18 bytes (0x12), and
         // wrapping that size inside the bounds gives 2 + 18 = 20 (0x14).
         m->mutable_bounds()->mutable_size()->set_width(100);
         m->mutable_bounds()->mutable_size()->set_height(40);
         m->set_rotation(90);
         m->set_opacity(1);
         // The colour takes 2 + 5 = 7 bytes and the enable flag 2, so the fill's length is 9.
         m->mutable_fill()->mutable_color()->set_alpha(1);
         m->mutable_fill()->set_enable(true);
         // Calling the mutable accessor is enough to make the member present. It has no content,
         // so it is written as tag 0x72 (14 * 8 + 2) and length 0.
         m->mutable_text_line_mask();
         m->set_flipmode(kx::data::Graphics_Element::FLIP_MODE_HORIZONTAL);
         // Field 16 is the first whose tag needs two bytes: 16 * 8 = 128 is written as the varint
         // 80 01, followed by the value 01.
         m->set_hidden(true);
         return MessagePtr(std::move(m));
     },
     "0a 03 0a 01 61  12 01 6e"
     "  1a 14 12 12 09 " D_100 " 11 " D_40 "  21 " D_90 "  29 " D_1 "  4a 09 0a 05 25 " F_1 " 20 01"
     "  72 00  78 02  80 01 01"},
    {"path_right_arrow",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Path>();
         m->set_closed(true);
         auto* shape = m->mutable_shape();
         // The type is an ordinary field and the arrow a oneof member, so the two are set
         // separately. The shape is 2 bytes of type plus 2 + 20 bytes of arrow, 24 in total
         // (0x18).
         shape->set_type(kx::data::Graphics_Path_Shape::TYPE_RIGHT_ARROW);
         shape->mutable_arrow()->mutable_corner()->set_x(0.75);
         shape->mutable_arrow()->mutable_corner()->set_y(0.25);
         return MessagePtr(std::move(m));
     },
     "08 01  1a 18  08 09  2a 14 0a 12 09 " D_0_75 " 11 " D_0_25},
    {"stroke_with_packed_pattern",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Stroke>();
         m->set_style(kx::data::Graphics_Stroke::STYLE_SQUARE_DASH);
         m->set_width(2);
         // Repeated doubles are packed: a single tag 0x22, the byte length 0x10 for two values of
         // 8 bytes, then the values without tags of their own.
         m->add_pattern(1);
         m->add_pattern(2);
         m->set_enable(true);
         return MessagePtr(std::move(m));
     },
     "08 01  11 " D_2 "  22 10 " D_1 " " D_2 "  28 01"},
    {"fill_background_blur_after_enable",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Fill>();
         auto* blur = m->mutable_backgroundeffect()->mutable_backgroundblur();
         blur->set_saturation(0.5);
         blur->set_blur_amount(10);
         // Set last but written first: output follows field numbers, and enable is field 4 while
         // the background effect is field 5.
         m->set_enable(true);
         return MessagePtr(std::move(m));
     },
     "20 01  2a 14 12 12 09 " D_0_5 " 11 " D_10},
    {"sweep_gradient_stop",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Gradient>();
         m->set_type(kx::data::Graphics_Gradient::TYPE_ANGLE);
         m->set_angle(90);
         // The stop holds a colour of 7 bytes and two doubles of 9 bytes with their tags, 25 in
         // all, which is the length 0x19.
         auto* stop = m->add_stops();
         stop->mutable_color()->set_green(1);
         stop->set_position(1);
         stop->set_blend_point(0.25);
         return MessagePtr(std::move(m));
     },
     "08 02  11 " D_90 "  22 19 0a 05 15 " F_1 " 11 " D_1 " 19 " D_0_25},
    {"shadow",
     [] {
         // The first tag is 0x19, field 3 with wire type 1; fields 1 and 2 are left unset and
         // therefore take no bytes.
         auto m = std::make_unique<kx::data::Graphics_Shadow>();
         m->set_offset(10);
         m->set_radius(2);
         m->mutable_color()->set_alpha(1);
         m->set_opacity(0.5);
         m->set_enable(true);
         return MessagePtr(std::move(m));
     },
     "19 " D_10 "  21 " D_2 "  2a 05 25 " F_1 "  31 " D_0_5 "  38 01"},
    {"line_mask_interleaved_numbers",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Text_LineFillMask>();
         m->set_enabled(true);
         // Opposite signs keep the height and vertical offsets apart. The mask style, field 4,
         // sits between doubles in the number order, so its varint appears in the middle of the
         // output.
         m->set_height_offset(2);
         m->set_vertical_offset(-2);
         m->set_mask_style(kx::data::Graphics_Text_LineFillMask::LINE_MASK_STYLE_MAX_LINE_WIDTH);
         m->set_width_offset(10);
         m->set_horizontal_offset(0.5);
         return MessagePtr(std::move(m));
     },
     "08 01  11 " D_2 "  19 " D_MINUS_2 "  20 02  29 " D_10 "  31 " D_0_5},
    {"custom_attribute_chord",
     [] {
         auto m = std::make_unique<kx::data::Graphics_Text_Attributes_CustomAttribute>();
         // Both range values are below 128 and take one varint byte each, so the range is 4 bytes
         // long. The chord is field 7, tag 0x3a, and 'G' is 0x47.
         m->mutable_range()->set_start(3);
         m->mutable_range()->set_end(8);
         m->set_chord("G");
         return MessagePtr(std::move(m));
     },
     "0a 04 08 03 10 08  3a 01 47"},
    {"slide_with_element",
     [] {
         auto m = std::make_unique<kx::data::Slide>();
         auto* element = m->add_elements();
         element->mutable_element()->set_name("e");
         // The two flags are combined into one number and written as a single varint, 03.
         element->set_info(kx::data::Slide_Element::INFO_IS_TEMPLATE_ELEMENT |
                           kx::data::Slide_Element::INFO_IS_TEXT_ELEMENT);
         // Field 32 gives the tag 32 * 8 + 2 = 258, written as the varint 82 02. With the length
         // byte and 5 bytes of content the link is 8 bytes long.
         auto* marker = element->add_data_links()->mutable_playback_marker_color();
         marker->set_type(kx::data::Slide_Element_DataLink_PlaybackMarkerIdentifier::
                              PLAYBACK_MARKER_IDENTIFIER_NAME);
         marker->set_name("x");
         // The element adds up to 5 bytes for its graphics element, 2 for info, 10 for the link
         // and 4 for this child build: 21, or 0x15.
         element->add_childbuilds()->set_index(1);
         m->set_draws_background_color(true);
         m->mutable_uuid()->set_string("u");
         return MessagePtr(std::move(m));
     },
     "0a 15  0a 03 12 01 65  20 03  32 08 82 02 05 10 04 1a 01 78  3a 02 20 01"
     "  20 01  3a 03 0a 01 75"},
    {"element_build",
     [] {
         auto m = std::make_unique<kx::data::Slide_Element_Build>();
         m->mutable_uuid()->set_string("b");
         m->set_start(kx::data::Slide_Element_Build::START_AFTER_PREVIOUS);
         m->set_delaytime(0.5);
         // The transition is present but empty and must still be written, as 2a 00. Field 2 is not
         // set, so the output goes from tag 0a straight to 18.
         m->mutable_transition();
         return MessagePtr(std::move(m));
     },
     "0a 03 0a 01 62  18 02  21 " D_0_5 "  2a 00"},
    {"text_scroller",
     [] {
         auto m = std::make_unique<kx::data::Slide_Element_TextScroller>();
         m->set_should_scroll(true);
         m->set_scroll_rate(0.5);
         m->set_scrolling_direction(kx::data::Slide_Element_TextScroller::DIRECTION_DOWN);
         // Field 8 holds a double, so its tag is 8 * 8 + 1 = 0x41. Fields between the ones set
         // here are left out, which shows in the jumps from 11 to 28 to 41.
         m->set_fade_right(2);
         return MessagePtr(std::move(m));
     },
     "08 01  11 " D_0_5 "  28 03  41 " D_2},
    {"timer_link_with_trigger",
     [] {
         auto m = std::make_unique<DataLink>();
         auto* timer = m->mutable_timer_text();
         timer->set_timer_name("T");
         // A trigger is 9 bytes of time plus 2 + 5 of colour, 16 (0x10). The timer is then 3 bytes
         // of name plus 2 + 16, which gives 21 (0x15).
         auto* trigger = timer->add_color_triggers();
         trigger->set_time(60);
         trigger->mutable_color()->set_red(1);
         return MessagePtr(std::move(m));
     },
     "1a 15  12 01 54  2a 10 09 " D_60 " 12 05 0d " F_1},
    {"clock_link_format_string",
     [] {
         auto m = std::make_unique<DataLink>();
         // The text is plain data to the schema, including the dollar sign and braces: 8
         // characters behind a tag and a length, so the outer length is 10 (0x0a).
         m->mutable_clock_text()->set_clock_format_string("${clock}");
         return MessagePtr(std::move(m));
     },
     "22 0a 0a 08 24 7b 63 6c 6f 63 6b 7d"},
    {"visibility_link",
     [] {
         auto m = std::make_unique<DataLink>();
         auto* link = m->mutable_visibility_link();
         link->set_visibility_criterion(
             kx::data::Slide_Element_DataLink_VisibilityLink::VISIBILITY_CRITERION_ANY);
         // Lengths grow from the inside out: the UUID field takes 5 bytes and the criterion 2,
         // making 7. The condition is 9, and the link is 2 + 2 + 9 = 13 (0x0d).
         auto* timer = link->add_conditions()->mutable_timer_visibility();
         timer->mutable_timer_uuid()->set_string("t");
         timer->set_visibility_criterion(
             kx::data::Slide_Element_DataLink_VisibilityLink_Condition_TimerVisibility::
                 TIMER_VISIBILITY_CRITERION_IS_RUNNING);
         return MessagePtr(std::move(m));
     },
     "4a 0d  08 01  12 09 12 07 0a 03 0a 01 74 18 02"},
    {"playback_marker_time_link",
     [] {
         auto m = std::make_unique<DataLink>();
         auto* text = m->mutable_playback_marker_text();
         text->mutable_identifier()->set_destination(
             kx::data::Slide_Element_DataLink_PlaybackMarkerIdentifier::
                 PLAYBACK_MARKER_DESTINATION_AUDIO);
         // Selects the time member of the oneof without giving it content; the bytes 1a 00 are
         // what tells a reader which member was chosen. The enclosing tag f2 01 is 242, which is
         // 30 * 8 + 2.
         text->mutable_time();
         text->set_should_use_marker_color(true);
         return MessagePtr(std::move(m));
     },
     "f2 01 08  0a 02 08 02  1a 00  20 01"},
};

// Holds no state; it gives the suite its name and ties the parameter type to the tests below.
class SlideGraphicsGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SlideGraphicsGoldenTest, WritesAndReadsTheHandWrittenBytes) {
    const GoldenCase& c = GetParam();
    // The built message is a temporary whose owner lives until the end of the full expression, so
    // the reference passed on stays valid during the check.
    EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
}

// The suite is registered during static initialisation, which reads the table, so the table must
// be defined above this line. CaseName takes the test names from the rows.
INSTANTIATE_TEST_SUITE_P(SlideGraphics, SlideGraphicsGoldenTest,
                         ::testing::ValuesIn(kSlideGraphicsSchemaGoldenCases), CaseName);

// Input that is legal but not in the form the library writes, beside the form it must become. In
// the row for background effect field 1, the unknown 08 05 moves behind the known 1a 00. In the
// unpacked pattern row, tag 21 (field 4, wire type 1) is rewritten as 22 08, a packed block of one
// double. In the merge row, parts of 9 and 2 bytes become one member of 11 bytes (0x0b), whereas
// different members in the rows above it leave only the last.
const RewriteCase kSlideGraphicsReparseCases[] = {
    // Unknown numbers survive and follow the known fields.
    {"data_link_field_31_kept", "kx.data.Slide.Element.DataLink", "fa 01 00", "fa 01 00"},
    {"background_effect_field_1_kept", "kx.data.Graphics.BackgroundEffect", "08 05  1a 00",
     "1a 00  08 05"},
    // Open enums keep undeclared values.
    {"flip_mode_5_kept", "kx.data.Graphics.Element", "78 05", "78 05"},
    {"shape_type_12_kept", "kx.data.Graphics.Path.Shape", "08 0c", "08 0c"},
    {"chord_notation_7_kept", "kx.data.Graphics.Text.ChordZud", "10 07", "10 07"},
    {"scroll_direction_9_kept", "kx.data.Slide.Element.TextScroller", "28 09", "28 09"},
    // Empty members still select their case.
    {"empty_line_mask_kept", "kx.data.Graphics.Element", "72 00", "72 00"},
    {"empty_invert_kept", "kx.data.Graphics.BackgroundEffect", "1a 00", "1a 00"},
    // Packed doubles are read unpacked as well.
    {"pattern_unpacked_read", "kx.data.Graphics.Stroke", "21 " D_1, "22 08 " D_1},
    // A later oneof member replaces an earlier one; the same member merges.
    {"data_link_last_kind_wins", "kx.data.Slide.Element.DataLink", "22 00  1a 00", "1a 00"},
    {"fill_last_kind_wins", "kx.data.Graphics.Fill", "0a 00  12 00", "12 00"},
    {"shape_other_parameters_replace", "kx.data.Graphics.Path.Shape", "12 00  22 00", "22 00"},
    {"shape_same_parameters_merge", "kx.data.Graphics.Path.Shape",
     "22 09 09 " D_0_5 "  22 02 10 05", "22 0b 09 " D_0_5 " 10 05"},
    {"capture_text_last_kind_wins", "kx.data.Slide.Element.DataLink.CaptureStatusText",
     "0a 00  12 00", "12 00"},
};

class SlideGraphicsReparseTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(SlideGraphicsReparseTest, KeepsWhatTheSchemaPromises) {
    const RewriteCase& c = GetParam();
    // A row gives its type as a name, which becomes a Prototype and is looked up only here; an
    // unknown name fails the test with that name in the message.
    EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
}

INSTANTIATE_TEST_SUITE_P(SlideGraphics, SlideGraphicsReparseTest,
                         ::testing::ValuesIn(kSlideGraphicsReparseCases), CaseName);

// Covers the same replacement as the reparse rows, but through MergeFrom between two objects
// instead of two occurrences in one input.
TEST(SlideGraphicsMerge, SetMemberOfSourceReplacesADifferentMemberOfTarget) {
    kx::data::Graphics_Path_Shape target;
    target.mutable_star()->set_number_points(5);
    kx::data::Graphics_Path_Shape source;
    source.mutable_polygon()->set_number_sides(3);
    target.MergeFrom(source);
    EXPECT_EQ(target.AdditionalData_case(), kx::data::Graphics_Path_Shape::kPolygon);
    EXPECT_EQ(target.polygon().number_sides(), 3u);
    // Reading a member that is not selected returns its default instance, so 0 here shows that the
    // 5 set above is gone.
    EXPECT_EQ(target.star().number_points(), 0u);
}

// The byte ff cannot occur in UTF-8, so each row places it as a string of length 1 in one string
// field. The row inside a slide checks that a failure deep down rejects the whole message: 12 01
// ff is wrapped as 0a 03 and again as 0a 05. Rows leave `field` at its default.
const RefusalCase kSlideGraphicsSchemaInvalidUtf8Cases[] = {
    {"element_name", "kx.data.Graphics.Element", "12 01 ff"},
    {"element_name_inside_slide", "kx.data.Slide", "0a 05 0a 03 12 01 ff"},
    {"name_to_match", "kx.data.Slide.Element.DataLink", "52 03 22 01 ff"},
    {"marker_name", "kx.data.Slide.Element.DataLink.PlaybackMarkerIdentifier", "1a 01 ff"},
    {"timer_format_string", "kx.data.Slide.Element.DataLink.TimerText", "22 01 ff"},
    {"rss_delimiter", "kx.data.Slide.Element.DataLink.RSSFeed", "1a 01 ff"},
    {"chord", "kx.data.Graphics.Text.Attributes.CustomAttribute", "3a 01 ff"},
    {"list_prefix", "kx.data.Graphics.Text.Attributes.Paragraph.TextList", "1a 01 ff"},
};

class SlideGraphicsUtf8Test : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SlideGraphicsUtf8Test, RefusesInvalidUtf8) {
    const RefusalCase& c = GetParam();
    // Without a field argument any parse failure passes, so the rows depend on their bytes being
    // well formed apart from the string content.
    EXPECT_TRUE(RefusesToParse(c.prototype, c.hex));
}

INSTANTIATE_TEST_SUITE_P(SlideGraphics, SlideGraphicsUtf8Test,
                         ::testing::ValuesIn(kSlideGraphicsSchemaInvalidUtf8Cases), CaseName);

// The last member tells two situations apart: true means the schema reserves the number, false
// that it is merely unused. Number 31 is of the second kind, and the reparse table uses the same
// number as an unknown field.
const UnusedNumberCase kSlideGraphicsUnusedNumbers[] = {
    {"kx.data.Graphics.BackgroundEffect", 1, true},
    {"kx.data.Slide.Element.DataLink.PCOLive", 1, true},
    {"kx.data.Slide.Element.DataLink.ClockText", 2, true},
    {"kx.data.Slide.Element.DataLink.ClockText", 3, true},
    {"kx.data.Slide.Element.DataLink.ClockText", 4, true},
    {"kx.data.Slide.Element.DataLink", 31, false},
};

class SlideGraphicsNumbersTest : public ::testing::TestWithParam<UnusedNumberCase> {};

TEST_P(SlideGraphicsNumbersTest, NumberIsNotDeclared) {
    const UnusedNumberCase& c = GetParam();
    // The lookup may return null for a mistyped name; the check turns that into a failure, so no
    // separate test for null is needed here.
    EXPECT_TRUE(LeavesNumberFree(MessageTypeNamed(c.type), c.number, c.reserved));
}

// These rows have no `name` member, which CaseName would need, so gtest numbers the tests and
// shows each row through its stream operator.
INSTANTIATE_TEST_SUITE_P(SlideGraphics, SlideGraphicsNumbersTest,
                         ::testing::ValuesIn(kSlideGraphicsUnusedNumbers));

TEST(SlideGraphicsNumbers, LayerNameStaysReserved) {
    // Names and numbers are reserved independently, so the number table cannot cover this.
    EXPECT_TRUE(ReservesName(kx::data::Graphics_BackgroundEffect::descriptor(), "layer"));
}

// Camel-case names beside snake-case siblings, types from other files and deprecation marks:
// all of them are part of what the host's generated code sees.
const DeclaredFieldCase kSlideGraphicsFieldCases[] = {
    {"kx.data.Graphics.Element", "flipMode", 15, "kx.data.Graphics.Element.FlipMode", false},
    {"kx.data.Graphics.Element", "text_line_mask", 14, "kx.data.Graphics.Text.LineFillMask", false},
    {"kx.data.Graphics.Fill", "media", 3, "kx.data.Media", false},
    {"kx.data.Graphics.Fill", "backgroundEffect", 5, "kx.data.Graphics.BackgroundEffect", false},
    {"kx.data.Graphics.BackgroundEffect", "backgroundBlur", 2,
     "kx.data.Graphics.BackgroundEffect.BackgroundEffectBlur", false},
    {"kx.data.Graphics.BackgroundEffect", "backgroundInvert", 3,
     "kx.data.Graphics.BackgroundEffect.BackgroundEffectInvert", false},
    {"kx.data.Graphics.BackgroundEffect.BackgroundEffectBlur", "blur_amount", 2, "double", false},
    {"kx.data.Graphics.Stroke", "pattern", 4, "double", false},
    {"kx.data.Slide", "size", 6, "kx.data.Graphics.Size", false},
    {"kx.data.Slide", "guidelines", 3, "kx.data.AlignmentGuide", false},
    {"kx.data.Slide.Element", "element", 1, "kx.data.Graphics.Element", false},
    {"kx.data.Slide.Element", "childBuilds", 7, "kx.data.Slide.Element.ChildBuild", false},
    {"kx.data.Slide.Element.Build", "elementUUID", 2, "kx.data.UUID", false},
    {"kx.data.Slide.Element.Build", "delayTime", 4, "double", false},
    {"kx.data.Slide.Element.Build", "transition", 5, "kx.data.Transition", false},
    {"kx.data.Slide.Element.ChildBuild", "start", 2, "kx.data.Slide.Element.Build.Start", false},
    {"kx.data.Slide.Element.ChildBuild", "delayTime", 3, "double", false},
    {"kx.data.Slide.Element.DataLink", "ticker", 1, "kx.data.Slide.Element.DataLink.Ticker", true},
    {"kx.data.Slide.Element.DataLink", "slide_Label_Text", 25,
     "kx.data.Slide.Element.DataLink.SlideLabelText", false},
    {"kx.data.Slide.Element.DataLink", "slide_Label_Color", 26,
     "kx.data.Slide.Element.DataLink.SlideLabelColor", false},
    {"kx.data.Slide.Element.DataLink", "chord_zud_chart", 29,
     "kx.data.Slide.Element.DataLink.ChordZudChart", true},
    {"kx.data.Slide.Element.DataLink", "playback_marker_color", 32,
     "kx.data.Slide.Element.DataLink.PlaybackMarkerIdentifier", false},
    {"kx.data.Slide.Element.DataLink", "message_text", 35, "kx.data.Message", false},
    {"kx.data.Slide.Element.DataLink.AlternateElementText", "text_transform_options", 3, "uint32",
     true},
    {"kx.data.Slide.Element.DataLink.AlternateElementText", "text_transform", 4,
     "kx.data.Slide.Element.DataLink.AlternateElementText.TextTransformOption", true},
    {"kx.data.Slide.Element.DataLink.SlideText", "element_text_transform", 5,
     "kx.data.Slide.Element.DataLink.AlternateElementText.TextTransformOption", true},
    {"kx.data.Slide.Element.DataLink.GroupColor", "groupSource", 1,
     "kx.data.Slide.Element.DataLink.GroupSourceType", false},
    {"kx.data.Slide.Element.DataLink.PlaylistItem", "playlistItemSource", 1,
     "kx.data.Slide.Element.DataLink.PlaylistItem.PlaylistItemSourceType", false},
    {"kx.data.Slide.Element.DataLink.PlaylistItem", "showArrangement", 2, "bool", false},
    {"kx.data.Slide.Element.DataLink.SlideCount", "slideCountSourceType", 1,
     "kx.data.Slide.Element.DataLink.SlideCount.SlideCountSourceType", false},
    {"kx.data.Slide.Element.DataLink.TimerText", "timer_format", 3, "kx.data.Timer.Format", false},
    {"kx.data.Slide.Element.DataLink.ClockText", "format", 5, "kx.data.Clock.Format", false},
    {"kx.data.Slide.Element.DataLink.PlaybackMarkerIdentifier", "destination", 1,
     "kx.data.Slide.Element.DataLink.PlaybackMarkerIdentifier.Destination", false},
    {"kx.data.Slide.Element.DataLink.Ticker.RSSType", "content", 2,
     "kx.data.Slide.Element.DataLink.Ticker.RSSType.ContentType", false},
};

// Rows are found by type and field name, so a renamed field fails as missing even if its number is
// unchanged.
class SlideGraphicsFieldTest : public ::testing::TestWithParam<DeclaredFieldCase> {};

TEST_P(SlideGraphicsFieldTest, FieldHasItsDeclaredNumberTypeAndMark) {
    EXPECT_TRUE(DeclaresField(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(SlideGraphics, SlideGraphicsFieldTest,
                         ::testing::ValuesIn(kSlideGraphicsFieldCases));

struct OneofCase {
    const char* type;
    const char* oneof;
    // Member names in the order the schema declares them; the comparison below depends on that
    // order.
    std::vector<std::string> members;
};

std::ostream& operator<<(std::ostream& os, const OneofCase& c) {
    return os << c.type << "." << c.oneof;
}

// A field that slips out of its oneof (or into one) changes what a parse keeps.
const OneofCase kOneofCases[] = {
    {"kx.data.Graphics.Element", "Mask", {"text_line_mask"}},
    {"kx.data.Graphics.Fill", "FillType", {"color", "gradient", "media", "backgroundEffect"}},
    {"kx.data.Graphics.BackgroundEffect", "EffectType", {"backgroundBlur", "backgroundInvert"}},
    {"kx.data.Graphics.Path.Shape",
     "AdditionalData",
     {"rounded_rectangle", "polygon", "star", "arrow"}},
    {"kx.data.Slide.Element.DataLink.Ticker", "SourceType", {"text_type", "rss_type", "file_type"}},
    {"kx.data.Slide.Element.DataLink.PlaybackMarkerText", "TextType", {"name", "time"}},
    {"kx.data.Slide.Element.DataLink.VisibilityLink.Condition",
     "ConditionType",
     {"element_visibility", "timer_visibility", "video_countdown_visibility",
      "capture_session_visibility", "video_input_visibility", "audio_countdown_visibility"}},
    {"kx.data.SlideElementTextRenderInfo.Layer",
     "AdvancedFill",
     {"cut_out_fill", "media_fill", "background_effect"}},
    {"kx.data.NetworkIdentifier.IndexOrName", "Component", {"index", "name"}},
    {"kx.data.GetMediaThumbnail", "MediaType", {"media", "action"}},
};

class SchemaOneofTest : public ::testing::TestWithParam<OneofCase> {};

TEST_P(SchemaOneofTest, OneofHoldsExactlyItsMembers) {
    const OneofCase& c = GetParam();
    const Descriptor* d = MessageTypeNamed(c.type);
    // ASSERT rather than EXPECT, because the next line dereferences the descriptor and must not
    // run when the lookup failed. The oneof gets the same treatment.
    ASSERT_NE(d, nullptr);
    const auto* oneof = d->FindOneofByName(c.oneof);
    ASSERT_NE(oneof, nullptr);
    std::vector<std::string> members;
    for (int i = 0; i < oneof->field_count(); ++i) {
        members.push_back(oneof->field(i)->name());
    }
    // Equality of whole vectors finds missing, additional and reordered members at once, and the
    // failure output lists both sides.
    EXPECT_EQ(members, c.members);
}

INSTANTIATE_TEST_SUITE_P(SlideGraphicsAndHost, SchemaOneofTest, ::testing::ValuesIn(kOneofCases));

// Counts nested message types at every depth, without `d` itself. With two nested types, one of
// which contains another, the result is (1 + 1) + (1 + 0) = 3.
int CountNested(const Descriptor* d) {
    int n = 0;
    for (int i = 0; i < d->nested_type_count(); ++i) {
        n += 1 + CountNested(d->nested_type(i));
    }
    return n;
}

struct OneofSizeCase {
    // A function pointer rather than a descriptor, so the table can be set up without calling into
    // the generated code; the test makes the call.
    const Descriptor* (*descriptor)();
    const char* oneof;
    int members;
    // Number of the first member in declaration order, not a computed minimum; the same holds for
    // the last one below. For the data link, 34 members between 1 and 35 leave one number out,
    // which agrees with 31 in the unused-number table.
    int first_number;
    int last_number;
};

std::ostream& operator<<(std::ostream& os, const OneofSizeCase& c) {
    return os << c.oneof;
}

// The large envelopes: counts and end numbers catch a dropped or renumbered member.
const OneofSizeCase kLargeOneofs[] = {
    {&DataLink::descriptor, "PropertyType", 34, 1, 35},
    {&kx::data::SendData::descriptor, "MessageType", 38, 2, 39},
    {&kx::data::SendDataResponse::descriptor, "MessageType", 15, 2, 17},
    {&kx::data::ControlTransport::descriptor, "ControlType", 28, 1, 28},
};

class SchemaLargeOneofTest : public ::testing::TestWithParam<OneofSizeCase> {};

TEST_P(SchemaLargeOneofTest, OneofHasAllItsMembers) {
    const OneofSizeCase& c = GetParam();
    const Descriptor* d = c.descriptor();
    const auto* oneof = d->FindOneofByName(c.oneof);
    ASSERT_NE(oneof, nullptr);
    // Has to stop the test on a mismatch, since the row's count is used below as an index and
    // would otherwise reach past the last member.
    ASSERT_EQ(oneof->field_count(), c.members);
    EXPECT_EQ(oneof->field(0)->number(), c.first_number);
    EXPECT_EQ(oneof->field(c.members - 1)->number(), c.last_number);
    // Every field of these envelopes but message_id belongs to the oneof.
    EXPECT_LE(d->field_count() - oneof->field_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(SlideGraphicsAndHost, SchemaLargeOneofTest,
                         ::testing::ValuesIn(kLargeOneofs));

TEST(SlideGraphicsNesting, DataLinkDeclaresAllKindMessagesAndSharedEnums) {
    const Descriptor* d = DataLink::descriptor();
    // The total includes types nested inside the kinds, such as conditions within the visibility
    // link, so adding or removing a message at any depth changes it.
    EXPECT_EQ(CountNested(d), 48);
    // Only enums declared directly in the data link are counted, not those inside its nested
    // messages. The assertion also keeps the three index accesses below in range.
    ASSERT_EQ(d->enum_type_count(), 3);
    EXPECT_EQ(d->enum_type(0)->name(), "SlideSourceType");
    EXPECT_EQ(d->enum_type(1)->name(), "GroupSourceType");
    EXPECT_EQ(d->enum_type(2)->name(), "SlideLabelSource");

    std::vector<std::string> graphics;
    const Descriptor* g = kx::data::Graphics::descriptor();
    // Graphics serves purely as a scope for its nested types and has no data of its own.
    EXPECT_EQ(g->field_count(), 0);
    for (int i = 0; i < g->nested_type_count(); ++i) {
        graphics.push_back(g->nested_type(i)->name());
    }
    const std::vector<std::string> expected = {
        "Element",          "Rect",     "Point",  "Size",   "EdgeInsets", "Path", "Fill",
        "BackgroundEffect", "Gradient", "Shadow", "Stroke", "Feather",    "Text"};
    // Only the direct children are collected, in declaration order, so inserting or moving a type
    // fails here even when the set of names is otherwise as expected.
    EXPECT_EQ(graphics, expected);
}

}  // namespace
