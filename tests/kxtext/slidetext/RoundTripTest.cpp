/*
 * Checks that slide text survives being read into a TextDocument and written back as a message.
 * Slides builds messages on the common base that Slide lays down; ProtoReader turns each into a
 * document, DocumentToProto writes it out, and Difference compares the next reading with the
 * first, giving the place where they part. The table slide is kept out of that list in a global
 * that Slides fills, so its own test has to call Slides first. The last test skips the reader and
 * checks single fields that DocumentToProto writes for a document built by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "SlideTextTestSupport.h"
#include "graphicsData.pb.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "kxtext/slidetext/ProtoReader.h"

namespace kxtext {
namespace {

using test::Utf8;
using Message = kx::data::Graphics_Text;
using Attributes = kx::data::Graphics_Text_Attributes;

// The tolerance is absolute and far below one twip, 0.05 points, so a value that slips by a twip
// in a cycle is reported.
bool Near(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}

// The first difference between two documents, empty when they are equal. Compares everything a
// reader fills that shows, so not the flag telling whether the margins came from the slide, and
// the list reference and marker of a paragraph only when it is in a list (half a reference or
// the marker settings of a paragraph outside lists draw nothing and are not written).
std::string Difference(const TextDocument& a, const TextDocument& b) {
    std::ostringstream out;
    // Writes at most one message, as the checks form one chain, into the shared stream; a
    // non-empty stream is also what ends the paragraph loop below.
    auto paragraphDiff = [&](const ParagraphSettings& x, const ParagraphSettings& y,
                             const std::string& where) {
        if (x.GetAlignment() != y.GetAlignment())
            out << where << ": alignment";
        else if (x.GetLineSpacingMode() != y.GetLineSpacingMode() ||
                 !Near(x.GetLineSpacing(), y.GetLineSpacing()))
            out << where << ": line spacing " << static_cast<int>(x.GetLineSpacingMode()) << " "
                << x.GetLineSpacing() << " vs " << static_cast<int>(y.GetLineSpacingMode()) << " "
                << y.GetLineSpacing();
        else if (!Near(x.GetAdditionalLineSpacing(), y.GetAdditionalLineSpacing()) ||
                 !Near(x.GetSpacingBefore(), y.GetSpacingBefore()) ||
                 !Near(x.GetSpacingAfter(), y.GetSpacingAfter()))
            out << where << ": spacing";
        else if (!Near(x.GetLeftIndent(), y.GetLeftIndent()) ||
                 !Near(x.GetRightIndent(), y.GetRightIndent()) ||
                 !Near(x.GetFirstLineIndent(), y.GetFirstLineIndent()) ||
                 x.GetRightIndentFlag() != y.GetRightIndentFlag())
            out << where << ": indents";
        else if (x.IsListItem() != y.IsListItem() ||
                 (x.IsListItem() &&
                  (x.GetListIndex() != y.GetListIndex() || x.GetListLevel() != y.GetListLevel())))
            out << where << ": list " << x.GetListIndex() << "/" << x.GetListLevel() << " vs "
                << y.GetListIndex() << "/" << y.GetListLevel();
        else if (x.IsListItem() && (!NearlyEquals(x.GetListMarkerColor(), y.GetListMarkerColor()) ||
                                    !Near(x.GetListMarkerScale(), y.GetListMarkerScale()) ||
                                    x.GetListMarkerText() != y.GetListMarkerText()))
            out << where << ": list marker";
        else if (x.GetTabStops() != y.GetTabStops())
            out << where << ": tab stops";
        else if (x.GetTableCell() != y.GetTableCell())
            out << where << ": table cell";
        else if (!Near(x.GetDefaultTabInterval(), y.GetDefaultTabInterval()))
            out << where << ": default tab interval";
    };
    // The delimiter is compared as it takes effect, not as stored: for SingleLine a stored " / "
    // is written as a single space, so the stored texts could differ after a cycle that changes
    // nothing visible.
    if (a.GetVerticalAlignment() != b.GetVerticalAlignment() ||
        a.GetTransform() != b.GetTransform() || a.GetScaleBehavior() != b.GetScaleBehavior() ||
        a.GetDelimiterInEffect() != b.GetDelimiterInEffect())
        return "box settings";
    if (!Near(a.GetPaperWidth(), b.GetPaperWidth()) ||
        !Near(a.GetMargins().left, b.GetMargins().left) ||
        !Near(a.GetMargins().top, b.GetMargins().top) ||
        !Near(a.GetMargins().right, b.GetMargins().right) ||
        !Near(a.GetMargins().bottom, b.GetMargins().bottom))
        return "page";
    const TextShadow& s = a.GetShadow();
    const TextShadow& t = b.GetShadow();
    if (s.IsEnabled() != t.IsEnabled() || !Near(s.GetAngle(), t.GetAngle()) ||
        !Near(s.GetOffset(), t.GetOffset()) || !Near(s.GetRadius(), t.GetRadius()) ||
        !Near(s.GetOpacity(), t.GetOpacity()) || !s.GetColor().NearlyEquals(t.GetColor()))
        return "shadow";
    const ChordZudSettings& c = a.GetChordDisplay();
    const ChordZudSettings& d = b.GetChordDisplay();
    if (c.enabled != d.enabled || c.notation != d.notation || !NearlyEquals(c.color, d.color))
        return "chord display";
    if (a.GetLists() != b.GetLists())
        return "lists: " + std::to_string(a.GetLists().size()) + " vs " +
               std::to_string(b.GetLists().size());
    if (!(a.GetAttributes().run == b.GetAttributes().run))
        return "default run settings";
    // A difference found here stays in the stream: the table and count checks below can still
    // return a message of their own, otherwise the paragraph loop is passed over and this one is
    // returned.
    paragraphDiff(a.GetAttributes().paragraph, b.GetAttributes().paragraph, "defaults");
    if (a.GetTableCellCount() != b.GetTableCellCount())
        return "table cells";
    for (int i = 0; i < a.GetTableCellCount(); ++i) {
        const TableCell& x = a.GetTableCell(i);
        const TableCell& y = b.GetTableCell(i);
        if (x.row != y.row || x.mergedInto != y.mergedInto || !Near(x.left, y.left) ||
            !Near(x.width, y.width))
            return "table cell " + std::to_string(i);
    }
    if (a.GetParagraphCount() != b.GetParagraphCount())
        return "paragraph count " + std::to_string(a.GetParagraphCount()) + " vs " +
               std::to_string(b.GetParagraphCount());
    for (int p = 0; p < a.GetParagraphCount() && out.str().empty(); ++p) {
        const Paragraph& x = *a.GetParagraph(p);
        const Paragraph& y = *b.GetParagraph(p);
        const std::string where = "paragraph " + std::to_string(p);
        paragraphDiff(x.GetSettings(), y.GetSettings(), where);
        // Checked before the run loop, which walks both paragraphs with one index and could run
        // past the end of the shorter. It returns at once, so a run count takes precedence over a
        // settings message already in the stream.
        if (x.GetRunCount() != y.GetRunCount())
            return where + ": run count " + std::to_string(x.GetRunCount()) + " vs " +
                   std::to_string(y.GetRunCount());
        for (int r = 0; r < x.GetRunCount() && out.str().empty(); ++r) {
            const RunBase& u = *x.GetRun(r);
            const RunBase& v = *y.GetRun(r);
            if (u.GetKind() != v.GetKind() || !u.TextEquals(v))
                out << where << " run " << r << ": text " << Utf8(u.GetText()) << " vs "
                    << Utf8(v.GetText());
            else if (!(u.GetSettings() == v.GetSettings()))
                out << where << " run " << r << ": settings";
        }
    }
    return out.str();
}

void SetRgba(kx::data::Color* color, float r, float g, float b, float a = 1.0f) {
    color->set_red(r);
    color->set_green(g);
    color->set_blue(b);
    color->set_alpha(a);
}

// What every slide of the table shares: a font, a fill, a paragraph style and chord display.
Message Slide(const std::string& body, const std::string& tables = "") {
    Message message;
    // Colour 1 is white, 2 red and 3 blue; entry 0 is the empty one before the first semicolon.
    // The list or table definitions of a slide go in after this header and ahead of \pard, so the
    // body starts centred, in 60-point white ArialMT.
    message.set_rtf_data(R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 ArialMT;}{\f1 Georgia;}})"
                         R"({\colortbl;\red255\green255\blue255;\red255\green0\blue0;)"
                         R"(\red0\green128\blue255;})" +
                         tables + R"(\pard\qc\f0\fs120\cf1 )" + body + "}");
    auto* attributes = message.mutable_attributes();
    auto* font = attributes->mutable_font();
    font->set_name("ArialMT");
    font->set_family("Arial");
    font->set_face("Regular");
    font->set_size(60);
    SetRgba(attributes->mutable_text_solid_fill(), 1, 1, 1);
    auto* style = attributes->mutable_paragraph_style();
    style->set_alignment(Attributes::ALIGNMENT_CENTER);
    style->set_line_height_multiple(1.0);
    message.mutable_chord_zud()->set_enabled(false);
    message.set_vertical_alignment(kx::data::Graphics_Text::VERTICAL_ALIGNMENT_MIDDLE);
    return message;
}

// The end is exclusive and positions run on through the document, a paragraph break taking one.
// The returned entry belongs to the message and must not be used after the message is gone.
Attributes::CustomAttribute* AddCustom(Message& message, int start, int end) {
    auto* custom = message.mutable_attributes()->add_custom_attributes();
    custom->mutable_range()->set_start(start);
    custom->mutable_range()->set_end(end);
    return custom;
}

Message tableSlide;

struct SlideCase {
    std::string name;
    Message message;
};

std::vector<SlideCase> Slides() {
    std::vector<SlideCase> slides;

    Message lyrics =
        Slide(R"(Amazing grace, how sweet the sound\par That saved a wretch like me\par )"
              R"(I once was lost, but now am found\par Was blind, but now I see)");
    lyrics.set_scale_behavior(kx::data::Graphics_Text::SCALE_BEHAVIOR_SCALE_FONT_DOWN);
    auto* shadow = lyrics.mutable_shadow();
    shadow->set_enable(true);
    shadow->set_angle(315);
    shadow->set_offset(4);
    shadow->set_radius(6);
    shadow->set_opacity(0.5);
    SetRgba(shadow->mutable_color(), 0, 0, 0);
    auto* margins = lyrics.mutable_margins();
    margins->set_left(10);
    margins->set_right(10);
    margins->set_top(5);
    margins->set_bottom(5);
    // The list gets a copy, so changes to the message have to come before this line; the same
    // holds for the slides below.
    slides.push_back({"lyrics with shadow and scaling", lyrics});

    // \ls1 leads to a bullet list and \ls2 to one with lower-case roman numbers. In \leveltext the
    // first byte is a length: \'01 for the bullet alone, \'02 for a number and its dot.
    const std::string bulletList =
        R"({\*\listtable{\list\listhybrid{\listlevel\levelnfc23\levelfollow0\levelstartat1)"
        R"({\leveltext\'01\u8226 ?;}{\levelnumbers;}}\listid1})"
        R"({\list\listhybrid{\listlevel\levelnfc2\levelfollow0\levelstartat1)"
        R"({\leveltext\'02\'00.;}{\levelnumbers\'01;}}\listid2}})"
        R"({\*\listoverridetable{\listoverride\listid1\ls1}{\listoverride\listid2\ls2}})";
    // The markers are red in white text, and that of the roman paragraph has \fs60, half the
    // text's size, so colour and scale of a marker each have something to lose. The closing \ls0
    // puts a paragraph outside lists behind them.
    Message bullets = Slide(R"(\ls1\ilvl0\li40\fi-20 {\listtext\cf2\fs120 \u8226 ?}One\par )"
                            R"({\listtext\cf2\fs120 \u8226 ?}Two\par\pard\ls2\ilvl0 )"
                            R"({\listtext\cf2\fs60 i.}Roman\par\ls0 none)",
                            bulletList);
    // The defaults bring a list of their own beside the two of the RTF. A cycle must neither drop
    // it nor add it again, which could also shift the list numbers of the paragraphs.
    auto* list = bullets.mutable_attributes()->mutable_paragraph_style()->mutable_text_list();
    list->set_is_enabled(true);
    list->set_number_type(kx::data::Graphics_Text_Attributes_Paragraph_TextList::NUMBER_TYPE_DISC);
    slides.push_back({"lists with a text list of the defaults", bullets});

    for (int type : {7, 8, 9, 10, 11, 0, 1, 3, 5, 6}) {
        Message numbered = Slide(R"(first\par second)");
        auto* textList =
            numbered.mutable_attributes()->mutable_paragraph_style()->mutable_text_list();
        textList->set_is_enabled(true);
        textList->set_number_type(
            static_cast<kx::data::Graphics_Text_Attributes_Paragraph_TextList_NumberType>(type));
        slides.push_back({"number type " + std::to_string(type), numbered});
    }

    // Tables are read but the writer has no table operations: only a table's text comes back
    // (see TableTextSurvivesACycle).
    tableSlide = Slide(R"(\trowd\trgaph100\trleft50\clcbpat2\clbrdrt\brdrw20\brdrcf3\cellx2000)"
                       R"(\clmrg\cellx4000\cellx6000\intbl one\cell skipped\cell three\cell\row )"
                       R"(\pard after)");

    // Groups end their own colours, and \pard is missing until the last paragraph, so the "at
    // least" paragraph still has the spacing and tab stops of the one before. The three line
    // spacings are exactly 18 points, at least 24, and 1.5 lines.
    Message colours = Slide(
        R"(\cf2 red {\cf3\ul\ulc2 blue underlined}\highlight3  marked\highlight0 )"
        R"(\strike struck\strike0  {\strokewidth40\strokec2 outlined} \expndtw40 wide\expndtw0 )"
        R"(\super2 up\nosupersub\sub1 down\nosupersub \f1 serif\tab tabbed)"
        R"(\par\sl-360\slmult0\sb120\sa240\tqc\tx720\tqr\tx2880 exact\par\sl480 at least)"
        R"(\par\pard\sl360\slmult1\li720\ri360 multiple)");
    colours.mutable_attributes()->set_kerning(1.5);
    SetRgba(colours.mutable_attributes()->mutable_stroke_color(), 0, 0, 0);
    colours.mutable_attributes()->set_stroke_width(2);
    slides.push_back({"colours, scripts, spacing", colours});

    Message chords = Slide(R"(Amazing grace\par how sweet)");
    chords.mutable_chord_zud()->set_enabled(true);
    chords.mutable_chord_zud()->set_notation(kx::data::Graphics_Text_ChordZud::NOTATION_NUMBERS);
    SetRgba(chords.mutable_chord_zud()->mutable_color(), 1, 0, 0);
    AddCustom(chords, 0, 1)->set_chord("G");
    AddCustom(chords, 8, 10)->set_chord("C/E");
    // "Amazing grace" fills positions 0 to 12 and the break takes 13, so 14 is the "h" of "how",
    // in the second paragraph.
    AddCustom(chords, 14, 15)->set_chord("D7");
    slides.push_back({"chords", chords});

    // Each range below covers the word named after its attribute and leaves out the space behind
    // it: "gradient" is 0 to 8, "cutout" 9 to 15. The plain spaces in between keep neighbouring
    // settings apart, so the runs have to be split at both ends of a word.
    Message custom = Slide(R"(gradient cutout media blur invert caps sized kept)");
    custom.set_transform(kx::data::Graphics_Text::TRANSFORM_SINGLE_LINE);
    custom.set_transformdelimiter(" / ");
    auto* gradient = AddCustom(custom, 0, 8)->mutable_text_gradient_fill();
    gradient->set_stretch_to_document_bounds(true);
    gradient->mutable_gradient()->set_angle(90);
    SetRgba(gradient->mutable_gradient()->add_stops()->mutable_color(), 1, 0, 0);
    SetRgba(gradient->mutable_gradient()->add_stops()->mutable_color(), 0, 0, 1);
    AddCustom(custom, 9, 15)->mutable_cut_out_fill();
    AddCustom(custom, 16, 21)->mutable_media_fill()->mutable_media();
    auto* blur = AddCustom(custom, 22, 26)->mutable_background_effect()->mutable_backgroundblur();
    blur->set_blur_amount(0.25);
    blur->set_saturation(0.75);
    AddCustom(custom, 27, 33)->mutable_background_effect()->mutable_backgroundinvert();
    AddCustom(custom, 34, 38)->set_capitalization(Attributes::CAPITALIZATION_ALL_CAPS);
    AddCustom(custom, 39, 44)
        ->set_character_size_mode(Attributes::CHARACTER_SIZE_MODE_SCALED_BY_DOCUMENT_WIDTH);
    AddCustom(custom, 45, 49)->set_should_preserve_foreground_color(true);
    slides.push_back({"custom attributes", custom});

    Message fancyDefaults = Slide("");
    auto* attributes = fancyDefaults.mutable_attributes();
    attributes->mutable_font()->set_bold(true);
    attributes->mutable_font()->set_italic(true);
    attributes->set_capitalization(Attributes::CAPITALIZATION_SMALL_CAPS);
    attributes->mutable_underline_style()->set_style(
        kx::data::Graphics_Text_Attributes_Underline::STYLE_SINGLE);
    SetRgba(attributes->mutable_underline_color(), 0, 1, 0);
    attributes->mutable_strikethrough_style()->set_style(
        kx::data::Graphics_Text_Attributes_Underline::STYLE_SINGLE);
    // The alpha has to be above 0, as the reader takes a fully transparent background for none.
    SetRgba(attributes->mutable_background_color(), 0, 0, 1, 0.5f);
    attributes->set_ligature_style(Attributes::LIGATURE_STYLE_NONE);
    auto* background = attributes->mutable_background_effect()->mutable_backgroundblur();
    background->set_blur_amount(3);
    auto* style = attributes->mutable_paragraph_style();
    style->set_head_indent(12);
    style->add_tab_stops()->set_location(100);
    style->set_paragraph_spacing(6);
    slides.push_back({"empty slide with rich defaults", fancyDefaults});
    return slides;
}

// Read, write and read again, three times over: every read equals the first, so nothing
// grows or drifts with repeated cycles (data links rewrite slide text on every tick).
TEST(SlideTextRoundTripTest, TypicalSlidesSurviveRepeatedCycles) {
    for (SlideCase& slide : Slides()) {
        SCOPED_TRACE(slide.name);
        ProtoReader reader;
        // One message is read twice: the first document stays untouched as the reference, and the
        // second goes through the cycles. That both agree also shows that the first read leaves
        // nothing in the reader that alters the second.
        std::unique_ptr<TextDocument> first = reader.Read(slide.message);
        std::unique_ptr<TextDocument> current = reader.Read(slide.message);
        ASSERT_EQ(Difference(*first, *current), "");
        for (int cycle = 1; cycle <= 3; ++cycle) {
            const Message written = DocumentToProto(current.get());
            // Without this mark a reader in mode 1 would convert superscripts again, so that
            // script 3 at 10 points would come back as 2 at 40.
            EXPECT_TRUE(written.is_superscript_standardized());
            current = reader.Read(written);
            // Comparing with the first reading and not with the previous one catches small drifts
            // that add up. A failure ends the test, so slides further down are then not tried.
            ASSERT_EQ(Difference(*first, *current), "") << "cycle " << cycle << "\n"
                                                        << written.rtf_data();
        }
    }
}

TEST(SlideTextRoundTripTest, TableTextSurvivesACycle) {
    Slides();
    ProtoReader reader;
    auto first = reader.Read(tableSlide);
    ASSERT_EQ(first->GetTableCellCount(), 3);
    // Cell 1 is merged into its neighbour by \clmrg, so it still counts as a cell but its text
    // "skipped" makes no paragraph; paragraph 1 is "three", in cell 2.
    EXPECT_EQ(first->GetParagraph(1)->GetSettings().GetTableCell(), 2);
    auto back = reader.Read(DocumentToProto(first.get()));
    EXPECT_EQ(test::Layout(*back), test::Layout(*first));
    EXPECT_EQ(test::Layout(*back), "one|three|after");
}

TEST(SlideTextRoundTripTest, WrittenFieldsOfADocument) {
    TextDocument document;
    document.SetScaleBehavior(ScaleBehavior::ScaleFontDown)
        .SetTransform(TextTransform::SingleLine)
        .SetTransformDelimiter(u" / ");
    // Three of these change on the way out: 12.7 is cut to 12, the null fill becomes an opaque
    // solid one, and AllLowercase is written as no capitalization.
    document.GetAttributes()
        .run.SetFontSize(12.7)
        .SetFill(nullptr)
        .SetUnderline(true)
        .SetCapitalization(Capitalization::AllLowercase);
    // The document has no list 4, so the text list is written but not enabled.
    document.GetAttributes().paragraph.SetListIndex(4).SetListLevel(0);
    // "ab" takes 0 to 2, the break position 2, and "cd" 3 to 5, which gives the ranges expected at
    // the end.
    document.InsertText(0, u"ab", std::nullopt);
    document.InsertParagraphBreak(2, std::nullopt);
    document.InsertText(3, u"cd", std::nullopt);
    RunSettings cut;
    cut.SetFill(std::make_shared<CutOutTextFill>());
    for (const auto& paragraph : document.GetParagraphs())
        paragraph->GetRun(0)->SetSettings(cut);

    const Message message = DocumentToProto(&document);
    EXPECT_EQ(message.transformdelimiter(), " ");
    EXPECT_EQ(message.scale_behavior(), kx::data::Graphics_Text::SCALE_BEHAVIOR_SCALE_FONT_DOWN);
    const Attributes& attributes = message.attributes();
    EXPECT_DOUBLE_EQ(attributes.font().size(), 12);
    EXPECT_EQ(attributes.capitalization(), Attributes::CAPITALIZATION_NONE);
    ASSERT_TRUE(attributes.has_text_solid_fill());
    EXPECT_FLOAT_EQ(attributes.text_solid_fill().alpha(), 1.0f);
    EXPECT_FLOAT_EQ(attributes.underline_color().green(), 1.0f);
    EXPECT_TRUE(attributes.paragraph_style().has_text_list());
    EXPECT_FALSE(attributes.paragraph_style().text_list().is_enabled());
    // The shadow was never touched and still gets a colour, whereas the chord display, which was
    // not touched either, gets none.
    EXPECT_TRUE(message.shadow().has_color());
    EXPECT_FALSE(message.chord_zud().has_color());
    // Per run: original size, scale factor and the cut-out fill, with the run's range.
    std::vector<std::string> entries;
    for (const auto& custom : attributes.custom_attributes()) {
        // Attribute_case gives the field number of the member that is set, so "3@0-2" is the
        // original size on "ab".
        entries.push_back(std::to_string(custom.Attribute_case()) + "@" +
                          std::to_string(custom.range().start()) + "-" +
                          std::to_string(custom.range().end()));
    }
    // Entries come run by run in document order, and the break at 2 falls in neither range.
    EXPECT_EQ(entries,
              (std::vector<std::string>{"3@0-2", "4@0-2", "8@0-2", "3@3-5", "4@3-5", "8@3-5"}));
}

}  // namespace
}  // namespace kxtext
