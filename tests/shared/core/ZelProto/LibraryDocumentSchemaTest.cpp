// Wire form of the library documents, the preferences record and the small files they share
// with presentations and actions. Expected bytes are written out from field numbers and wire
// types.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SchemaWireCheck.h"
#include "applicationInfo.pb.h"
#include "ccli.pb.h"
#include "clearGroups.pb.h"
#include "collectionElementType.pb.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "hotKey.pb.h"
#include "labels.pb.h"
#include "layers.pb.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "musicKeyScale.pb.h"
#include "planningCenter.pb.h"
#include "playlist.pb.h"
#include "preferences.pb.h"
#include "propDocument.pb.h"
#include "propSlide.pb.h"
#include "quorvane.pb.h"
#include "template.pb.h"
#include "templateIdentification.pb.h"
#include "timers.pb.h"
#include "version.pb.h"
#include "zelMask.pb.h"

// The old blend fields of a layer are deprecated in the schema, yet stored documents still carry
// them; these tests read and write them on purpose.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using namespace zel::schema_wire_check;
using namespace kx::data;

// Each entry holds a title, a builder that runs only when the test calls build(), and the expected
// bytes in hex. To check an entry by hand, read each tag as field number times 8 plus wire type:
// 0x22 is 34, so field 4 with wire type 2, and a length byte follows. A parent's length covers the
// tags and lengths of its children, so a change in an inner field alters every length around it.
const GoldenCase kLibraryDocumentSchemaGoldenCases[] = {
    {"version of a converted document",
     [] {
         // Only fields that differ from their default are written. Major version 7 gives 08 07 and
         // the five characters of the build text give 22 05 and the text; the version parts left
         // at zero take no bytes.
         Version v;
         v.set_major_version(7);
         v.set_build("7.0.0");
         return Own(v);
     },
     "08 07 22 05 37 2e 30 2e 30"},
    {"application header",
     [] {
         // 19045 needs three varint bytes, low seven bits first: e5 gives 101, 94 gives 20 * 128 =
         // 2560 and 01 gives 16384, which add up to 19045. With its tag and the two bytes for
         // major version 10, the platform version is 6 bytes long.
         ApplicationInfo info;
         info.set_platform(ApplicationInfo_Platform_PLATFORM_WINDOWS);
         info.mutable_platform_version()->set_major_version(10);
         info.mutable_platform_version()->set_patch_version(19045);
         info.set_application(ApplicationInfo_Application_APPLICATION_QUORVANE);
         info.mutable_application_version()->set_major_version(7);
         return Own(info);
     },
     "08 02 12 06 08 0a 18 e5 94 01 18 01 22 02 08 07"},
    {"hot key",
     [] {
         // The enumeration has its own numbering, not character codes: Q is written as 0x11, which
         // is 17, while the letter Q in ASCII is 81.
         HotKey key;
         key.set_code(KEY_CODE_ANSI_Q);
         key.set_control_identifier("k");
         return Own(key);
     },
     "08 11 12 01 6b"},
    {"music key",
     [] {
         MusicKeyScale key;
         key.set_music_key(MusicKeyScale_MusicKey_MUSIC_KEY_G_SHARP);
         key.set_music_scale(MusicKeyScale_MusicScale_MUSIC_SCALE_MINOR);
         return Own(key);
     },
     "08 14 10 01"},
    {"template identification with a slide index past int32",
     [] {
         // 2147483648 is 2^31, one more than a signed 32-bit field can hold. As an unsigned varint
         // it takes five bytes, 80 80 80 80 08, where the last byte is 8 shifted left by 28. A
         // negative int32 would be sign-extended to ten bytes instead, so this case pins the
         // unsigned type.
         TemplateIdentification id;
         id.mutable_uuid()->set_string("a");
         id.set_name("t");
         id.mutable_slide_uuid()->set_string("b");
         id.set_slide_name("s");
         id.set_slide_index(2147483648u);
         return Own(id);
     },
     "0a 03 0a 01 61 12 01 74 1a 03 0a 01 62 22 01 73 28 80 80 80 80 08"},
    {"template document",
     [] {
         Template_Document doc;
         doc.mutable_application_info()->set_platform(ApplicationInfo_Platform_PLATFORM_MACOS);
         Template_Slide* slide = doc.add_slides();
         // Calling the mutable accessor is enough to make a submessage present, even if nothing in
         // it is set. That is why 0a 00 appears for the base slide; the empty action gives 1a 00
         // in the same way. The slide is then 2 + 3 + 2 = 7 bytes long.
         slide->mutable_base_slide();
         slide->set_name("n");
         slide->add_actions();
         return Own(doc);
     },
     "0a 02 08 01 1a 07 0a 00 12 01 6e 1a 00"},
    {"effect with a double variable",
     [] {
         Effect effect;
         effect.mutable_uuid()->set_string("u");
         effect.set_enabled(true);
         effect.set_name("N");
         effect.set_render_id("R");
         Effect_EffectVariable* variable = effect.add_variables();
         variable->set_name("v");
         // The accessor ends in an underscore because double is a C++ keyword. Doubles are eight
         // bytes, low byte first, so 0.5 ends in e0 3f. The variable holds 3 bytes of name, 2 of
         // tag and length and 9 of value, which is the 0e in front of it.
         variable->mutable_double_()->set_value(0.5);
         return Own(effect);
     },
     "0a 03 0a 01 75 10 01 1a 01 4e 22 01 52 3a 0e 0a 01 76 3a 09 09 00 00 00 00 00 00 e0 3f"},
    {"direction variable holds bits",
     [] {
         Effect_EffectVariable variable;
         auto* direction = variable.mutable_direction();
         direction->set_direction(
             Effect_EffectVariable_EffectDirection_EffectDirection_EFFECT_DIRECTION_BOTTOM_RIGHT);
         // 511 has its lowest nine bits set and is written ff 03, that is 127 + 3 * 128. The
         // single direction above is 256, the highest of those nine bits, written 80 02.
         // Renumbering the directions in sequence would break stored sets of them.
         direction->set_available_directions(511);
         return Own(variable);
     },
     "32 06 08 80 02 18 ff 03"},
    {"transition",
     [] {
         Transition transition;
         transition.set_duration(1.5);
         transition.mutable_effect()->set_enabled(true);
         return Own(transition);
     },
     "09 00 00 00 00 00 00 f8 3f 1a 02 10 01"},
    // The installed library writes a negative zero; it is a value that differs from the default.
    {"transition of negative zero length",
     [] {
         // Negative zero compares equal to 0.0, so a plain comparison would drop the field. Its
         // sign bit is the 80 in the last of the eight bytes.
         Transition transition;
         transition.set_duration(-0.0);
         return Own(transition);
     },
     "09 00 00 00 00 00 00 00 80"},
    {"prop slide",
     [] {
         PropSlide prop;
         prop.mutable_transition()->set_duration(2.0);
         prop.set_auto_clear_enabled(true);
         prop.set_auto_clear_duration(-1.0);
         return Own(prop);
     },
     "12 09 09 00 00 00 00 00 00 00 40 18 01 21 00 00 00 00 00 00 f0 bf"},
    {"layer with a white matte and the old blend mode",
     [] {
         // The old blend mode is field 6 and the new blend setting is field 15. Both are written
         // when both are set; neither replaces the other. The matte kind is an empty message, so
         // 22 00 alone carries the choice of white.
         Layer layer;
         layer.set_name("L");
         layer.set_blend_mode(Layer_BlendMode_BLEND_MODE_MULTIPLY);
         layer.mutable_blend()->mutable_matte()->mutable_white();
         return Own(layer);
     },
     "12 01 4c 30 03 7a 04 12 02 22 00"},
    {"preferences in ascending field order",
     [] {
         Preferences prefs;
         prefs.mutable_general()->set_analytics(true);
         prefs.mutable_general()->set_language("de");
         // The order of the setters does not matter to the output. Scaling is set before the image
         // here, yet it is field 7 and comes out as 38 01 after the image, which is field 3. The
         // import part is 2 + 15 + 2 = 19 bytes, hence the length 13 in hex.
         Preferences_Import* import = prefs.mutable_import();
         import->set_background_is_blurred(true);
         import->set_foreground_scaling(Media_ScaleBehavior_SCALE_BEHAVIOR_FILL);
         import->mutable_image()->mutable_duration()->mutable_time()->set_time(5.0);
         auto* search = prefs.mutable_advanced()->mutable_search_paths();
         search->set_automatically_relink(true);
         auto* path = search->add_paths();
         path->set_enable(true);
         path->set_path("/m");
         path->set_url_root(URL_LocalRelativePath_Root_ROOT_SHOW);
         prefs.mutable_updates()->set_update_channel(Preferences_Updates_Channel_beta);
         return Own(prefs);
     },
     "0a 06 18 01 2a 02 64 65"
     " 1a 13 08 01 1a 0d 12 0b 12 09 09 00 00 00 00 00 00 14 40 38 01"
     " 3a 0e 3a 0c 08 01 12 08 08 01 1a 02 2f 6d 20 0a"
     " 42 02 10 01"},
    {"playlist with a header and a filled placeholder",
     [] {
         Playlist playlist;
         playlist.mutable_uuid()->set_string("p");
         playlist.set_name("P");
         // An item's kind is shown by which submessage is present, so the header must be created
         // even though it stays empty: 1a 00 is all that marks this item as a header.
         PlaylistItem* header = playlist.mutable_items()->add_items();
         header->set_name("h");
         header->mutable_header();
         PlaylistItem* placeholder = playlist.mutable_items()->add_items();
         placeholder->set_name("x");
         // The linked data is itself a playlist item, so a placeholder nests a complete item with
         // its own name and kind. The hidden flag set further down belongs to the outer item and
         // is therefore written as 48 01 after the nested one has ended.
         PlaylistItem* linked = placeholder->mutable_placeholder()->mutable_linked_data();
         linked->set_name("y");
         linked->mutable_presentation()->set_arrangement_name("A");
         placeholder->set_is_hidden(true);
         return Own(playlist);
     },
     "0a 03 0a 01 70 12 01 50 6a 1a 0a 05 12 01 68 1a 00"
     " 0a 11 12 01 78 42 0a 0a 08 12 01 79 22 03 2a 01 41 48 01"},
    {"media playlist document",
     [] {
         PlaylistDocument doc;
         doc.set_type(PlaylistDocument_Type_TYPE_MEDIA);
         doc.mutable_root_node()->set_name("r");
         doc.add_tags()->set_name("t");
         doc.mutable_live_video_playlist()->set_name("l");
         return Own(doc);
     },
     "10 02 1a 03 12 01 72 22 03 12 01 74 2a 03 12 01 6c"},
    {"settings document",
     [] {
         SettingsDocument doc;
         doc.add_labels()->set_text("x");
         return Own(doc);
     },
     "12 03 12 01 78"},
    {"timers document",
     [] {
         TimersDocument doc;
         doc.mutable_clock()->set_format("f");
         Timer* timer = doc.add_timers();
         timer->mutable_uuid()->set_string("t");
         timer->set_name("T");
         // The configuration is field 10 of a timer, directly after the reserved numbers 3 to 9.
         // Its length 0f is 13 bytes for the countdown kind plus 2 for the overrun flag, which
         // sits beside the kind and not inside it.
         auto* to_time = timer->mutable_configuration()->mutable_countdown_to_time();
         to_time->set_time_of_day(60.0);
         to_time->set_period(
             Timer_Configuration_TimerTypeCountdownToTime_TimePeriod_TIME_PERIOD_PM);
         timer->mutable_configuration()->set_allows_overrun(true);
         return Own(doc);
     },
     "12 03 0a 01 66 1a 19 0a 03 0a 01 74 12 01 54 52 0f 12 0b 09 00 00 00 00 00 00 4e 40 10 01"
     " 20 01"},
    {"messages document",
     [] {
         MessageDocument doc;
         Message* message = doc.add_messages();
         message->set_title("M");
         // The accessor is called template_ because template is a C++ keyword; the field on the
         // wire is plain field 6.
         message->mutable_template_()->set_slide_name("s");
         message->set_clear_type(Message_ClearType_CLEAR_TYPE_AFTER_TIMERS);
         message->set_message_text("${a}");
         message->add_tokens()->mutable_text()->set_name("n");
         // The chain creates three levels at once: the token value, its clock and the clock's
         // format. Each level adds a tag and a length, so four bytes of format settings become 62
         // 08 22 06 0a 04 followed by those four bytes.
         auto* format = message->add_token_values()->mutable_clock()->mutable_format();
         format->set_date_type(Clock_Format_DateFormatterStyle_DATE_FORMATTER_STYLE_SHORT);
         format->set_military_time_enabled(true);
         return Own(doc);
     },
     "12 21 12 01 4d 32 03 22 01 73 48 02 52 04 24 7b 61 7d 5a 05 12 03 0a 01 6e"
     " 62 08 22 06 0a 04 10 01 20 01"},
    {"reference with two levels of parents",
     [] {
         CollectionElementType ref;
         ref.mutable_parameter_uuid()->set_string("u");
         ref.set_parameter_name("n");
         ref.mutable_parent_collection()->set_parameter_name("c");
         // A second call to the same mutable accessor returns the parent made by the line before,
         // so its name c is kept and a further parent is put inside it. The inner parent takes 5
         // bytes and the name 3, which gives the length 08.
         ref.mutable_parent_collection()->mutable_parent_collection()->set_parameter_name("d");
         return Own(ref);
     },
     "0a 03 0a 01 75 12 01 6e 1a 08 12 01 63 1a 03 12 01 64"},
    {"default reference writes nothing", [] { return Own(CollectionElementType()); }, ""},
    {"plan with an identifier at the 32-bit limit",
     [] {
         PlanningCenterPlan plan;
         // This is the largest value of 32 unsigned bits, written in five bytes with 0f at the
         // end. The numeric identifier and the text identifier are separate fields, and setting
         // one leaves the other alone.
         plan.set_plan_id_num(4294967295u);
         plan.set_plan_title("p");
         plan.mutable_update_date()->set_seconds(1);
         plan.set_plan_id_str("x");
         return Own(plan);
     },
     "08 ff ff ff ff 0f 22 01 70 3a 02 08 01 4a 01 78"},
    {"plan header item with a song sequence",
     [] {
         PlanningCenterPlan_PlanItem item;
         item.set_item_type(PlanningCenterPlan_PlanItem_PlanItemType_PLAN_ITEM_TYPE_HEADER);
         auto* sequence = item.mutable_linked_song()->mutable_sequence();
         // Repeated strings cannot be packed, so each name repeats its tag and length: 1a 01 61
         // and then 1a 01 62. Their order is the order in which they were added.
         sequence->add_group_names("a");
         sequence->add_group_names("b");
         return Own(item);
     },
     "08 03 42 08 22 06 1a 01 61 1a 01 62"},
    {"ccli document",
     [] {
         CCLIDocument doc;
         doc.set_enable_ccli_display(true);
         // The license is text, not a number: 42 is written as the two characters 34 32 after a
         // length.
         doc.set_ccli_license("42");
         doc.set_display_type(CCLIDocument_DisplayType_DISPLAY_TYPE_ALL_SLIDES);
         doc.mutable_template_()->set_name("t");
         return Own(doc);
     },
     "10 01 1a 02 34 32 20 03 2a 03 12 01 74"},
    {"copyright layout",
     [] {
         CopyrightLayout layout;
         layout.add_tokens()->set_text("c");
         // The first token has only text and this one only a type, so each shows that the part
         // left at its default takes no bytes.
         layout.add_tokens()->set_token_type(CopyrightLayout_TokenType_SongNumber);
         return Own(layout);
     },
     "12 03 12 01 63 12 02 08 07"},
    {"mask collection",
     [] {
         MaskCollection masks;
         ZelMask* mask = masks.add_collection();
         mask->mutable_base_slide();
         mask->set_name("m");
         return Own(masks);
     },
     "0a 05 0a 00 12 01 6d"},
    {"macros document with a custom icon of any bytes",
     [] {
         MacrosDocument doc;
         MacrosDocument_Macro* macro = doc.add_macros();
         macro->mutable_uuid()->set_string("m");
         macro->set_name("M");
         macro->set_image_type(MacrosDocument_Macro_ImageType_ImageTypeCustom);
         // The length is passed explicitly because the data contains a zero byte, at which a plain
         // C string would end. The field holds bytes and not text, so ff is accepted here, while
         // the same byte in a string field makes the parse fail.
         macro->set_image_data(std::string("\xff\x00", 2));
         MacrosDocument_MacroCollection* collection = doc.add_macro_collections();
         collection->set_name("C");
         collection->add_items()->mutable_macro_id()->set_string("m");
         return Own(doc);
     },
     "12 0e 0a 03 0a 01 6d 12 01 4d 30 3e 3a 02 ff 00 1a 0a 12 01 43 1a 05 0a 03 0a 01 6d"},
    {"clear groups with packed timeline targets",
     [] {
         ClearGroupsDocument doc;
         ClearGroupsDocument_ClearGroup* group = doc.add_groups();
         group->set_name("g");
         Action_ClearType* target = group->add_layer_targets();
         target->set_target_layer(Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_SLIDE);
         target->set_content_destination(
             Action_ContentDestination_CONTENT_DESTINATION_ANNOUNCEMENTS);
         group->set_image_type(ClearGroupsDocument_ClearGroup_ImageType_ImageTypeExclamation);
         // This destination is number 0. As a single field it would be left out, but elements of a
         // repeated field are kept even when they are zero, so the packed list is 4a 02 00 01.
         // Dropping the zero would lose a target and shift the rest.
         group->add_timeline_targets(Action_ContentDestination_CONTENT_DESTINATION_GLOBAL);
         group->add_timeline_targets(Action_ContentDestination_CONTENT_DESTINATION_ANNOUNCEMENTS);
         group->set_clear_presentation_next_slide(true);
         return Own(doc);
     },
     "12 11 12 01 67 1a 04 10 05 20 01 30 20 4a 02 00 01 50 01"},
    {"props document",
     [] {
         PropDocument doc;
         doc.add_cues();
         doc.mutable_transition()->set_duration(0.5);
         PropDocument_PropCollection* collection = doc.add_prop_collections();
         collection->set_name("c");
         collection->add_items()->mutable_prop_cue_uuid()->set_string("x");
         // An item with nothing set still counts as an element and is written as 1a 00. The
         // collection is 3 + 7 + 2 + 2 = 14 bytes long.
         collection->add_items();
         collection->set_single_prop_enabled(true);
         return Own(doc);
     },
     "12 00 1a 09 09 00 00 00 00 00 00 e0 3f 22 0e 12 01 63 1a 05 0a 03 0a 01 78 1a 00 20 01"},
    {"labels",
     [] {
         ZelLabelsDocument labels;
         Action_Label* label = labels.add_labels();
         label->set_text("L");
         // Colour parts are floats, so the tag 0d announces four bytes, not the eight of a double.
         // 1.0 is 00 00 80 3f.
         label->mutable_color()->set_red(1.0f);
         return Own(labels);
     },
     "0a 0a 12 01 4c 1a 05 0d 00 00 80 3f"},
};

// Carries one golden case per test, so a wrong byte in one document fails under its own test name
// and does not stop the others.
class LibraryGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(LibraryGolden, WritesAndReadsTheExpectedBytes) {
    const MessagePtr message = GetParam().build();
    EXPECT_TRUE(MatchesGolden(*message, GetParam().hex));
}

// The last argument makes the name suffix of each generated test. GoogleTest needs these suffixes
// to be unique within one instantiation. The Schema prefix can be shared by the three tables
// because the suite names differ.
INSTANTIATE_TEST_SUITE_P(Schema, LibraryGolden,
                         ::testing::ValuesIn(kLibraryDocumentSchemaGoldenCases), CaseName);

// Bytes that parse and are written back unchanged or in canonical form: unrecognised and
// reserved numbers stay with the message, enumerations keep undeclared numbers, a oneof keeps the
// member read last, and repeated enumerations are read unpacked and written packed.
const RewriteCase kLibraryDocumentSchemaRewriteCases[] = {
    {"template document keeps reserved 2", &Template_Document::default_instance(),
     "0a 02 08 01 12 01 61", "0a 02 08 01 12 01 61"},
    {"template keeps anything", &Template::default_instance(), "08 05 12 01 61", "08 05 12 01 61"},
    {"message keeps reserved 5 7 8", &Message::default_instance(), "12 01 4d 2a 01 61 38 01 42 00",
     "12 01 4d 2a 01 61 38 01 42 00"},
    {"timer keeps reserved 3 to 9", &Timer::default_instance(), "18 05 4a 01 61", "18 05 4a 01 61"},
    {"clock format keeps reserved 1", &Clock_Format::default_instance(), "08 01 10 02",
     "10 02 08 01"},
    {"matte keeps reserved 3", &Layer_Blending_Matte::default_instance(), "1a 00", "1a 00"},
    {"settings document keeps reserved 1", &SettingsDocument::default_instance(), "0a 01 61",
     "0a 01 61"},
    {"copyright layout keeps undeclared 1", &CopyrightLayout::default_instance(), "08 01", "08 01"},
    {"undeclared macro icon number", &MacrosDocument_Macro::default_instance(), "30 3f", "30 3f"},
    {"undeclared plan item type", &PlanningCenterPlan_PlanItem::default_instance(), "08 09",
     "08 09"},
    {"undeclared blend mode", &Layer_Blending_Standard::default_instance(), "08 1b", "08 1b"},
    {"timeline targets read unpacked, written packed",
     &ClearGroupsDocument_ClearGroup::default_instance(), "48 00 48 01 48 07", "4a 03 00 01 07"},
    {"blending keeps the member read last", &Layer_Blending::default_instance(), "0a 00 12 00",
     "12 00"},
    {"matte kind replaced", &Layer_Blending_Matte::default_instance(), "22 00 0a 00", "0a 00"},
    {"node kind replaced", &Playlist::default_instance(), "62 00 6a 00", "6a 00"},
    {"item kind replaced", &PlaylistItem::default_instance(), "1a 00 2a 00", "2a 00"},
    {"image duration replaced", &Preferences_Import_Image_Duration::default_instance(),
     "0a 00 1a 00", "1a 00"},
    {"variable kind replaced", &Effect_EffectVariable::default_instance(), "1a 00 22 00", "22 00"},
    {"token value kind replaced", &Message_TokenValue::default_instance(), "12 00 1a 00", "1a 00"},
    {"timer kind replaced", &Timer_Configuration::default_instance(), "0a 00 1a 00", "1a 00"},
    {"parent given twice merges level by level", &CollectionElementType::default_instance(),
     "1a 03 12 01 61 1a 02 1a 00", "1a 05 12 01 61 1a 00"},
};

// Each case gives a prototype that fixes the message type, the input bytes and the bytes expected
// after parsing and writing again.
class LibraryRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(LibraryRewrite, ParsesAndWritesCanonicalBytes) {
    // Input and output differ where writing imposes an order or a merge. Known fields come before
    // unrecognised ones, so 08 01 10 02 in a clock format returns as 10 02 08 01. A submessage
    // that occurs twice is merged, so a parent with a name and a second one with only a further
    // parent become one parent of 5 bytes holding both.
    EXPECT_TRUE(RewritesTo(GetParam().prototype, GetParam().input, GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Schema, LibraryRewrite,
                         ::testing::ValuesIn(kLibraryDocumentSchemaRewriteCases), CaseName);

// A string that is not UTF-8 fails the parse of the whole message that carries it.
const RefusalCase kLibraryDocumentSchemaRefusalCases[] = {
    {"version build", &Version::default_instance(), "22 01 ff"},
    {"hot key identifier", &HotKey::default_instance(), "12 01 ff"},
    {"template slide name", &TemplateIdentification::default_instance(), "22 01 ff"},
    {"template slide inside ccli", &CCLIDocument::default_instance(), "2a 03 12 01 ff"},
    {"effect render id", &Effect::default_instance(), "22 01 ff"},
    {"layer name", &Layer::default_instance(), "12 01 ff"},
    {"language", &Preferences::default_instance(), "0a 03 2a 01 ff"},
    {"search path", &Preferences::default_instance(), "3a 07 3a 05 12 03 1a 01 ff"},
    {"label text inside preferences", &Preferences::default_instance(),
     "22 07 12 05 0a 03 12 01 ff"},
    {"playlist name", &Playlist::default_instance(), "12 01 ff"},
    {"arrangement name deep in a tree", &PlaylistDocument::default_instance(),
     "1a 09 6a 07 0a 05 22 03 2a 01 ff"},
    {"timer name", &TimersDocument::default_instance(), "1a 03 12 01 ff"},
    {"clock format", &TimersDocument::default_instance(), "12 03 0a 01 ff"},
    {"message title", &MessageDocument::default_instance(), "12 03 12 01 ff"},
    {"token value text", &Message::default_instance(), "62 05 12 03 0a 01 ff"},
    {"reference name", &CollectionElementType::default_instance(), "12 01 ff"},
    {"song group name", &PlanningCenterPlan_PlanItem::default_instance(),
     "42 07 22 05 1a 03 61 62 ff"},
    {"license", &CCLIDocument::default_instance(), "1a 01 ff"},
    {"copyright token text", &CopyrightLayout::default_instance(), "12 03 12 01 ff"},
    {"mask name", &MaskCollection::default_instance(), "0a 03 12 01 ff"},
    {"macro name", &MacrosDocument::default_instance(), "12 03 12 01 ff"},
    {"clear group name", &ClearGroupsDocument::default_instance(), "12 03 12 01 ff"},
    {"prop collection name", &PropDocument::default_instance(), "22 03 12 01 ff"},
    {"label", &ZelLabelsDocument::default_instance(), "0a 03 12 01 ff"},
};

// Each case plants the byte ff, which can never occur in UTF-8, in one string field. Several of
// those fields lie deep in a tree, because a bad string in a child must fail the outermost message
// too.
class LibraryRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LibraryRefusal, RefusesInvalidUtf8) {
    EXPECT_TRUE(RefusesToParse(GetParam().prototype, GetParam().hex));
    // The same bytes with the bad byte made a letter parse, so the refusal is the text's doing.
    std::string valid = GetParam().hex;
    // One byte replaces one byte, so all the length prefixes stay right; 03 61 62 ff becomes 03 61
    // 62 61. The loop ends because 61 brings in no new ff. It replaces every ff in the entry, so a
    // case must not use that byte as a tag, a length or a number.
    for (std::size_t at = valid.find("ff"); at != std::string::npos; at = valid.find("ff")) {
        valid.replace(at, 2, "61");
    }
    // The prototype is only a read-only default instance. New() makes an empty message of the same
    // concrete type through the base class, and the caller must delete it, which the unique_ptr
    // does.
    std::unique_ptr<google::protobuf::Message> parsed(GetParam().prototype.get()->New());
    EXPECT_TRUE(parsed->ParseFromString(Bytes(valid)));
}

INSTANTIATE_TEST_SUITE_P(Schema, LibraryRefusal,
                         ::testing::ValuesIn(kLibraryDocumentSchemaRefusalCases), CaseName);

// These are the same numbers that the rewrite cases feed in as unrecognised data. If a new field
// took one of them, bytes in stored documents would be read as that field instead of being carried
// along.
TEST(LibraryReserved, NumbersStayFree) {
    const ReservedCase cases[] = {
        {Template_Document::descriptor(), {2}, {}},
        {Layer_Blending_Matte::descriptor(), {3}, {}},
        {SettingsDocument::descriptor(), {1}, {}},
        {Timer::descriptor(), {3, 4, 5, 6, 7, 8, 9}, {}},
        {Clock_Format::descriptor(), {1}, {}},
        {Message::descriptor(), {5, 7, 8}, {}},
    };
    for (const ReservedCase& reserved : cases) {
        // All the types share one test, so the full name is added to the message to tell which of
        // them failed.
        EXPECT_TRUE(ReservesExactly(reserved)) << reserved.descriptor->full_name();
    }
}

// The network API turns these names into text at run time; a renamed value would change what
// clients see.
TEST(LibraryEnumNames, KeepTheirSpelling) {
    // Names are compared letter for letter, and number and name are tied to one enumeration.
    // ImageTypeCustom is 62 for macros but 0 for clear groups, so an icon number cannot be moved
    // from one to the other.
    const struct {
        const google::protobuf::EnumDescriptor* descriptor;
        int number;
        const char* name;
    } cases[] = {
        {KeyCode_descriptor(), 117, "KEY_CODE_JIS_KANA"},
        {KeyCode_descriptor(), 85, "KEY_CODE_FUNCTION"},
        {KeyCode_descriptor(), 64, "KEY_CODE_ANSI_KEYPAD_9"},
        {MusicKeyScale_MusicKey_descriptor(), 14, "MUSIC_KEY_E_SHARP"},
        {Layer_BlendMode_descriptor(), 26, "BLEND_MODE_LUMINOSITY"},
        {Timer_Format_Style_descriptor(), 0, "STYE_NONE"},
        {MacrosDocument_Macro_ImageType_descriptor(), 10, "ImageTypeZero"},
        {MacrosDocument_Macro_ImageType_descriptor(), 62, "ImageTypeCustom"},
        {ClearGroupsDocument_ClearGroup_ImageType_descriptor(), 0, "ImageTypeCustom"},
        {ClearGroupsDocument_ClearGroup_ImageType_descriptor(), 32, "ImageTypeExclamation"},
        {CopyrightLayout_TokenType_descriptor(), 5, "CopyrightYear"},
        {Preferences_Updates_Channel_descriptor(), 0, "production"},
        {Effect_EffectVariable_EffectDirection_EffectDirection_descriptor(), 16,
         "EFFECT_DIRECTION_CENTER"},
    };
    for (const auto& c : cases) {
        const auto* value = c.descriptor->FindValueByNumber(c.number);
        // A missing number must end the test here, because the next line dereferences the result.
        // The counts below are then not checked either.
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->name(), c.name);
    }
    // The counts catch values that were added or removed without touching a name listed above.
    // Each count is one more than the highest number checked for that enumeration, such as 118 and
    // 117. The rewrite cases use 63 as an undeclared macro icon and 27 as an undeclared blend
    // mode, so whoever adds a value there must change those cases as well.
    EXPECT_EQ(KeyCode_descriptor()->value_count(), 118);
    EXPECT_EQ(MacrosDocument_Macro_ImageType_descriptor()->value_count(), 63);
    EXPECT_EQ(ClearGroupsDocument_ClearGroup_ImageType_descriptor()->value_count(), 33);
    EXPECT_EQ(Layer_BlendMode_descriptor()->value_count(), 27);
}

TEST(LibraryDefaults, AbsentPartsReadAsDefaults) {
    Layer layer;
    // Empty input is a valid message with every field absent, so the parse must succeed and leave
    // only defaults to read.
    ASSERT_TRUE(layer.ParseFromString(""));
    EXPECT_EQ(layer.blend_mode(), Layer_BlendMode_BLEND_MODE_NORMAL);
    EXPECT_EQ(layer.opacity(), 0.0);
    EXPECT_FALSE(layer.has_blend());
    // Reading an absent submessage yields its default instance and does not create it. Code that
    // must tell an absent blend from an empty one has to ask has_blend(), since the kind reads as
    // not set in both cases.
    EXPECT_EQ(layer.blend().BlendingType_case(), Layer_Blending::BLENDINGTYPE_NOT_SET);

    PlaylistItem item;
    // Only the outer part is created. The plan item inside is still absent, and its type reads as
    // the enumeration's default.
    item.mutable_planning_center();
    EXPECT_EQ(item.planning_center().item().item_type(),
              PlanningCenterPlan_PlanItem_PlanItemType_PLAN_ITEM_TYPE_ITEM);

    // Setting the old blend fields leaves the new setting alone and the reverse.
    layer.set_blend_mode(Layer_BlendMode_BLEND_MODE_SCREEN);
    // The two modes are chosen to differ, so a setter that wrote to the wrong field would show up
    // in one of the checks below.
    layer.mutable_blend()->mutable_standard()->set_mode(Layer_BlendMode_BLEND_MODE_HUE);
    EXPECT_EQ(layer.blend_mode(), Layer_BlendMode_BLEND_MODE_SCREEN);
    EXPECT_EQ(layer.blend().standard().mode(), Layer_BlendMode_BLEND_MODE_HUE);
}

TEST(LibraryMerge, AppendsRepeatedAndReplacesOtherNodeKind) {
    Playlist target;
    // The child playlists and the items are alternatives in one oneof. This child is there to be
    // lost: merging a source that holds items clears it and does not keep both.
    target.mutable_playlists()->add_playlists()->set_name("group child");
    Playlist source;
    source.mutable_items()->add_items()->set_name("item");
    target.MergeFrom(source);
    // This must hold before the first item is read by index below, as an index outside a repeated
    // field is not a valid access.
    ASSERT_TRUE(target.has_items());
    EXPECT_FALSE(target.has_playlists());
    EXPECT_EQ(target.items().items(0).name(), "item");

    Template_Document doc;
    doc.add_slides()->set_name("a");
    Template_Document more;
    more.add_slides()->set_name("b");
    // Repeated fields are joined, with the source's elements after those already present, so the
    // slides are a and then b. Slides with equal content would not be combined either.
    doc.MergeFrom(more);
    ASSERT_EQ(doc.slides_size(), 2);
    EXPECT_EQ(doc.slides(1).name(), "b");
}

}  // namespace
