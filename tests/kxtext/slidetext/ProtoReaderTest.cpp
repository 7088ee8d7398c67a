/*
 * Feeds hand-built protobuf messages to ProtoReader and checks the TextDocument that comes back. A
 * message has two sources that meet in one document: its RTF gives paragraphs and runs, and its
 * attributes give defaults, lists and settings laid over character ranges. The tests pin down
 * which source wins, how values outside the schema or the allowed range are replaced, and how the
 * reader's mode changes superscripts. They go through the helper Read, which makes a new reader
 * each time, apart from the notes at the end, where one reader serves two reads.
 */
#include "kxtext/slidetext/ProtoReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SlideTextTestSupport.h"
#include "graphicsData.pb.h"
#include "presentationSlide.pb.h"

namespace kxtext {
namespace {

using test::Layout;
using test::Utf8;
using Message = kx::data::Graphics_Text;

// \fs40 is 20 points, which tells a size from the RTF apart from the sizes the tests put in the
// attributes.
const std::string kRtf = R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0\fs40 Hello world\par again})";

void SetColor(kx::data::Color* color, float r, float g, float b, float a) {
    color->set_red(r);
    color->set_green(g);
    color->set_blue(b);
    color->set_alpha(a);
}

std::unique_ptr<TextDocument> Read(const Message& message, int mode = 2) {
    ProtoReader reader(mode);
    return reader.Read(message);
}

TEST(ProtoReaderTest, EmptyTextTakesTheDefaults) {
    Message message;
    auto* attributes = message.mutable_attributes();
    attributes->mutable_font()->set_size(30);
    attributes->mutable_font()->set_family("Liberation Sans");
    attributes->mutable_font()->set_bold(true);
    attributes->mutable_paragraph_style()->set_alignment(
        kx::data::Graphics_Text_Attributes::ALIGNMENT_CENTER);
    auto document = Read(message);
    ASSERT_EQ(document->GetParagraphCount(), 1);
    const auto& paragraph = *document->GetParagraph(0);
    EXPECT_EQ(paragraph.GetSettings().GetAlignment(), ParagraphAlignment::Center);
    EXPECT_EQ(paragraph.GetSettings().GetLineSpacingMode(), LineSpacingMode::Multiple);
    // Even without text there is one run, which gives the default font a place to be read from.
    ASSERT_EQ(paragraph.GetRunCount(), 1);
    const RunSettings& run = paragraph.GetRun(0)->GetSettings();
    EXPECT_DOUBLE_EQ(run.GetFontSize(), 30.0);
    EXPECT_EQ(run.GetFont().GetWeight(), 700);
    EXPECT_EQ(Utf8(run.GetFont().GetLocalFamilyName()), "Liberation Sans");
}

TEST(ProtoReaderTest, RtfStopsAtTheFirstZeroByte) {
    Message message;
    std::string rtf = kRtf;
    // The zero replaces the "w". The string knows its own length, so the bytes behind the zero do
    // reach the message and it is the reader that stops.
    rtf[rtf.find("world")] = '\0';
    message.set_rtf_data(rtf);
    // Cut before its closing brace, the RTF is no document: nothing after the zero byte was
    // read (it would have given "Hello world|again").
    EXPECT_EQ(Layout(*Read(message)), "");
    // Here the document is closed before the zero, so it reads in full and the second one behind
    // it is ignored.
    message.set_rtf_data(kRtf + std::string(1, '\0') + "{\\rtf1 more}");
    EXPECT_EQ(Layout(*Read(message)), "Hello world|again");
}

TEST(ProtoReaderTest, BoxSettingsMapFromTheirSchemaValues) {
    struct Case {
        int vertical;
        VerticalAlignment wantVertical;
        int scale;
        ScaleBehavior wantScale;
        int transform;
        TextTransform wantTransform;
    };
    // Numbers without a mapping of their own fall back per field: 7 and -1 give Middle like 1,
    // while 9 gives None for both scale and transform.
    const std::vector<Case> cases = {
        {0, VerticalAlignment::Top, 0, ScaleBehavior::None, 0, TextTransform::None},
        {2, VerticalAlignment::Bottom, 1, ScaleBehavior::AdjustContainerHeight, 1,
         TextTransform::SingleLine},
        {7, VerticalAlignment::Middle, 2, ScaleBehavior::ScaleFontDown, 4,
         TextTransform::ReplaceLineReturns},
        {-1, VerticalAlignment::Middle, 3, ScaleBehavior::ScaleFontUp, 2,
         TextTransform::OneWordPerLine},
        {1, VerticalAlignment::Middle, 9, ScaleBehavior::None, 9, TextTransform::None},
    };
    for (const Case& c : cases) {
        Message message;
        message.set_vertical_alignment(
            static_cast<kx::data::Graphics_Text_VerticalAlignment>(c.vertical));
        message.set_scale_behavior(static_cast<kx::data::Graphics_Text_ScaleBehavior>(c.scale));
        message.set_transform(static_cast<kx::data::Graphics_Text_Transform>(c.transform));
        auto document = Read(message);
        EXPECT_EQ(document->GetVerticalAlignment(), c.wantVertical) << c.vertical;
        EXPECT_EQ(document->GetScaleBehavior(), c.wantScale) << c.scale;
        EXPECT_EQ(document->GetTransform(), c.wantTransform) << c.transform;
        EXPECT_TRUE(document->GetTransformDelimiter().isEmpty());
    }
}

TEST(ProtoReaderTest, MarginsOfTheMessageOnlyWhenTheRtfHasNone) {
    Message message;
    auto* margins = message.mutable_margins();
    margins->set_left(1);
    margins->set_right(2);
    margins->set_top(3);
    margins->set_bottom(4);
    message.set_rtf_data(kRtf);
    auto document = Read(message);
    EXPECT_DOUBLE_EQ(document->GetMargins().left, 1);
    EXPECT_DOUBLE_EQ(document->GetMargins().top, 3);
    EXPECT_DOUBLE_EQ(document->GetMargins().right, 2);
    EXPECT_DOUBLE_EQ(document->GetMargins().bottom, 4);
    EXPECT_TRUE(document->GetMarginsFromSlide());

    // 400 twips are 20 points. A single margin in the RTF displaces the four of the message: the
    // right one reads 0, not 2.
    message.set_rtf_data(R"({\rtf1{\fonttbl{\f0 Arial;}}\margl400 x})");
    document = Read(message);
    EXPECT_DOUBLE_EQ(document->GetMargins().left, 20);
    EXPECT_DOUBLE_EQ(document->GetMargins().right, 0);
    EXPECT_FALSE(document->GetMarginsFromSlide());
}

TEST(ProtoReaderTest, DefaultRunAttributes) {
    struct Case {
        double size;
        double wantSize;
        int ligature;
        bool wantLigatures;
        float backgroundAlpha;
        bool wantBackground;
    };
    // Sizes are held between 1 and 10000, so 0 becomes 1 and 20000 becomes 10000. Of the ligature
    // styles tried, 1 alone turns ligatures off; 7 leaves them on like 0. A background of alpha 0
    // counts as no background.
    const std::vector<Case> cases = {
        {0, 1, 1, false, 0.0f, false},
        {20000, 10000, 0, true, 0.5f, true},
        {24, 24, 7, true, 1.0f, true},
    };
    for (const Case& c : cases) {
        Message message;
        message.set_rtf_data(kRtf);
        auto* attributes = message.mutable_attributes();
        attributes->mutable_font()->set_size(c.size);
        attributes->set_ligature_style(
            static_cast<kx::data::Graphics_Text_Attributes_LigatureStyle>(c.ligature));
        SetColor(attributes->mutable_background_color(), 1, 0, 0, c.backgroundAlpha);
        // A copy, since the document that Read returns is destroyed at the end of this statement
        // and a reference into it would dangle.
        const RunSettings run = Read(message)->GetAttributes().run;
        EXPECT_DOUBLE_EQ(run.GetFontSize(), c.wantSize);
        EXPECT_EQ(run.GetLigatures(), c.wantLigatures);
        EXPECT_EQ(run.GetBackgroundColor().has_value(), c.wantBackground);
    }
}

TEST(ProtoReaderTest, StrokeColourFallsBackToTheFill) {
    Message message;
    SetColor(message.mutable_attributes()->mutable_text_solid_fill(), 1, 0, 0, 1);
    EXPECT_TRUE(
        Read(message)->GetAttributes().run.GetStroke().color.NearlyEquals(Color{1, 0, 0, 1}));
    // A cut-out fill has no colour to lend, so the stroke is left with that of a default Color.
    message.mutable_attributes()->mutable_cut_out_fill();
    EXPECT_TRUE(Read(message)->GetAttributes().run.GetStroke().color.NearlyEquals(Color{}));
}

TEST(ProtoReaderTest, CustomAttributesOnRangesAndDefaults) {
    Message message;
    message.set_rtf_data(kRtf);  // "Hello world" and "again": positions 0..11, 12..17
    auto* attributes = message.mutable_attributes();
    attributes->set_capitalization(kx::data::Graphics_Text_Attributes::CAPITALIZATION_ALL_CAPS);
    auto add = [&](int start, int end) {
        auto* custom = attributes->add_custom_attributes();
        custom->mutable_range()->set_start(start);
        custom->mutable_range()->set_end(end);
        return custom;
    };
    add(0, -1)->set_chord("C");  // whole document: chords take no part
    // A range from 0 to -1 means the whole document: it changes the defaults, where title case
    // replaces the all-caps set above, and splits no run.
    add(0, -1)->set_capitalization(kx::data::Graphics_Text_Attributes::CAPITALIZATION_TITLE_CASE);
    // A negative start is raised to 0, so the chord covers "Hel".
    add(-5, 3)->set_chord("Am");
    // Ends in the wrong order are swapped: 8 to 6 is read as 6 to 8, the "wo" of "world".
    add(8, 6)->mutable_cut_out_fill();
    add(14, 16)->set_should_preserve_foreground_color(true);
    attributes->add_custom_attributes()->set_original_font_size(50);  // no range: (0, 0)
    auto document = Read(message);

    EXPECT_EQ(document->GetAttributes().run.GetCapitalization(), Capitalization::TitleCase);
    EXPECT_TRUE(document->GetAttributes().run.GetChord().isEmpty());
    // A slash parts runs and a bar parts paragraphs. The cuts fall at 3, 6, 8, 14 and 16, the
    // edges of the ranges; the empty one at 0 leaves no cut.
    EXPECT_EQ(Layout(*document), "Hel/lo /wo/rld|ag/ai/n");
    const auto& first = *document->GetParagraph(0);
    EXPECT_EQ(Utf8(first.GetRun(0)->GetSettings().GetChord()), "Am");
    EXPECT_TRUE(first.GetRun(1)->GetSettings().GetChord().isEmpty());
    EXPECT_EQ(first.GetRun(2)->GetSettings().GetFill()->GetKind(), TextFillKind::CutOut);
    EXPECT_EQ(first.GetRun(3)->GetSettings().GetFill()->GetKind(), TextFillKind::Solid);
    EXPECT_TRUE(document->GetParagraph(1)->GetRun(1)->GetSettings().GetPreserveForegroundColor());
    EXPECT_DOUBLE_EQ(first.GetRun(1)->GetSettings().GetFontSize(), 20.0);
}

TEST(ProtoReaderTest, TextListsAndTabStopsOfTheParagraphStyle) {
    struct Case {
        int numberType;
        bool bullet;
        int bulletIndex;
        int numberStyle;
    };
    // Types map to a number style or, with bullet true, to a bullet index; the other column is
    // then unused. Type 40 falls back to bullet 0.
    const std::vector<Case> cases = {
        {8, false, 0, 6},                                      // lower-case letters
        {11, false, 0, 3}, {7, false, 0, 0}, {4, true, 2, 0},  // disc
        {0, true, 8, 0},                                       // box
        {40, true, 0, 0},                                      // outside the enum
    };
    for (const Case& c : cases) {
        Message message;
        auto* style = message.mutable_attributes()->mutable_paragraph_style();
        style->mutable_text_list()->set_is_enabled(true);
        style->mutable_text_list()->set_number_type(
            static_cast<kx::data::Graphics_Text_Attributes_Paragraph_TextList_NumberType>(
                c.numberType));
        auto* stop = style->add_tab_stops();
        stop->set_location(36);
        stop->set_alignment(kx::data::Graphics_Text_Attributes::ALIGNMENT_RIGHT);
        style->add_tab_stops()->set_location(72);
        auto document = Read(message);
        // The enabled text list becomes a list of the document, which the defaults then point to
        // as index 0, level 0.
        ASSERT_EQ(document->GetLists().size(), 1u);
        const ListLevelFormat& level = document->GetLists()[0].at(0);
        EXPECT_EQ(level.IsBullet(), c.bullet) << c.numberType;
        if (c.bullet) {
            EXPECT_EQ(level.GetBulletIndex(), c.bulletIndex) << c.numberType;
        } else {
            EXPECT_EQ(level.GetNumberStyle(), c.numberStyle) << c.numberType;
        }
        const ParagraphSettings& defaults = document->GetAttributes().paragraph;
        EXPECT_EQ(defaults.GetListIndex(), 0);
        EXPECT_EQ(defaults.GetListLevel(), 0);
        // Only the location of a stop is taken: the one at 36 was given as right-aligned and reads
        // as left.
        EXPECT_EQ(defaults.GetTabStops(),
                  (std::vector<TabStop>{{36, TabAlignment::Left}, {72, TabAlignment::Left}}));
    }
}

TEST(ProtoReaderTest, LegacySuperscriptsOnlyInModeOne) {
    struct Case {
        int mode;
        bool standardized;
        int script;
        int wantScript;
        double wantSize;
    };
    // In mode 1, script 3 becomes 2 with the size multiplied by four, 10 to 40, and -3 becomes -1
    // with the size doubled to 20. The other modes tried, or a message marked as standardized,
    // keep script and size.
    const std::vector<Case> cases = {
        {1, false, 3, 2, 40}, {1, false, -3, -1, 20}, {1, false, 0, 0, 10},
        {1, true, 3, 3, 10},  {2, false, 3, 3, 10},   {0, false, 3, 3, 10},
    };
    for (const Case& c : cases) {
        Message message;
        // \sub takes a positive number, so the sign goes into the choice of control word.
        const std::string script = c.script < 0 ? "\\sub" + std::to_string(-c.script)
                                                : "\\super" + std::to_string(c.script);
        message.set_rtf_data(R"({\rtf1{\fonttbl{\f0 Arial;}}\f0\fs20)" + script + " x}");
        message.set_is_superscript_standardized(c.standardized);
        message.mutable_attributes()->set_superscript(c.script);
        message.mutable_attributes()->mutable_font()->set_size(10);
        auto document = Read(message, c.mode);
        const RunSettings& run = document->GetParagraph(0)->GetRun(0)->GetSettings();
        EXPECT_EQ(run.GetSuperscript(), c.wantScript) << c.mode << " " << c.script;
        EXPECT_DOUBLE_EQ(run.GetFontSize(), c.wantSize) << c.mode << " " << c.script;
        // The attributes carry the same script and size as the RTF, 10 points being \fs20, so runs
        // and defaults must be converted alike.
        EXPECT_EQ(document->GetAttributes().run.GetSuperscript(), c.wantScript);
        EXPECT_DOUBLE_EQ(document->GetAttributes().run.GetFontSize(), c.wantSize);
    }
}

TEST(ProtoReaderTest, ChordDisplayAndNotes) {
    Message message;
    message.mutable_chord_zud()->set_enabled(true);
    message.mutable_chord_zud()->set_notation(
        static_cast<kx::data::Graphics_Text_ChordZud_Notation>(9));
    auto document = Read(message);
    EXPECT_TRUE(document->GetChordDisplay().enabled);
    EXPECT_EQ(document->GetChordDisplay().notation, 0);
    ASSERT_TRUE(document->GetChordDisplay().color.has_value());  // absent reads as (0,0,0,0)

    kx::data::PresentationSlide_Notes notes;
    notes.set_rtf_data(kRtf);
    notes.mutable_attributes()->mutable_font()->set_size(33);
    ProtoReader reader;
    document = reader.Read(notes);
    EXPECT_EQ(Layout(*document), "Hello world|again");
    EXPECT_DOUBLE_EQ(document->GetAttributes().run.GetFontSize(), 33);
    // The same reader serves a further read from a fresh document.
    EXPECT_EQ(Layout(*reader.Read(notes)), "Hello world|again");
}

}  // namespace
}  // namespace kxtext
