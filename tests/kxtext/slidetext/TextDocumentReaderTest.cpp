/*
 * Reads RTF strings with TextDocumentReader and checks the paragraphs, runs, lists, tables and
 * settings that come out. ReadBody puts a short body behind a shared header with two fonts and two
 * colours, while tests that need their own header call the reader themselves. Layout gives a quick
 * view of the text split, and the getters then check the values behind it. RTF counts lengths in
 * twentieths of a point and font sizes in half points, so the expected values are the written
 * numbers divided by 20 or by 2.
 */
#include "kxtext/slidetext/TextDocumentReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SlideTextTestSupport.h"

namespace kxtext {
namespace {

using test::Layout;
using test::U;
using test::Utf8;

// Colour entry 0 is the empty one before the first semicolon, so \cf1 is red and \cf2 is blue. The
// outermost group stays open here, and whoever uses the string has to close it.
const std::string kHead = R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1 Times;}})"
                          R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})";

// The added brace closes the group that kHead opens, so a body must balance its own braces. A new
// reader for each call keeps settings of one body out of the next.
std::unique_ptr<TextDocument> ReadBody(const std::string& body) {
    TextDocumentReader reader;
    return reader.Read(U(kHead + body + "}"));
}

// The result refers into the document, so it must not be used after the document variable is given
// a new one. Paragraph and run count from 0 and must exist.
const RunSettings& RunOf(const TextDocument& document, int paragraph, int run) {
    return document.GetParagraph(paragraph)->GetRun(run)->GetSettings();
}

TEST(TextDocumentReaderTest, ParagraphsRunsAndTheirSettings) {
    // \fs48 is 24 points. Nothing resets the characters at \par, so B has the same size and font
    // as A.
    auto document = ReadBody(R"(\f0\fs48 A\par B)");
    EXPECT_EQ(Layout(*document), "A|B");
    EXPECT_DOUBLE_EQ(RunOf(*document, 0, 0).GetFontSize(), 24.0);
    EXPECT_DOUBLE_EQ(RunOf(*document, 1, 0).GetFontSize(), 24.0);
    EXPECT_EQ(Utf8(RunOf(*document, 0, 0).GetFont().GetFamilyName()), "Arial");

    // Character formatting inside a group ends with it; paragraph formatting carries over.
    document = ReadBody(R"(\qc{\ul\cf1 red }plain\tab x\par\f1 next)");
    // The closing brace brings back the settings from before the group, which splits "red " from
    // "plain". The tab is a run of its own, so the text after it starts another one.
    EXPECT_EQ(Layout(*document), "red /plain/<t>/x|next");
    EXPECT_TRUE(RunOf(*document, 0, 0).GetUnderline());
    // Colour components run from 0 to 1, so \red255 becomes 1.
    EXPECT_TRUE(RunOf(*document, 0, 0).GetFill()->GetColor().NearlyEquals(Color{1, 0, 0, 1}));
    EXPECT_FALSE(RunOf(*document, 0, 1).GetUnderline());
    EXPECT_EQ(document->GetParagraph(1)->GetSettings().GetAlignment(), ParagraphAlignment::Center);
    EXPECT_EQ(Utf8(RunOf(*document, 1, 0).GetFont().GetFamilyName()), "Times");

    // \pard resets the paragraph but not the characters; \plain the characters only.
    document = ReadBody(R"(\li400\tx720\fs60 a\par\pard b\par\qr\plain c)");
    const ParagraphSettings& second = document->GetParagraph(1)->GetSettings();
    // \li400 would be 20 points; had \pard not reset the paragraph, that value would show up here.
    EXPECT_DOUBLE_EQ(second.GetLeftIndent(), 0.0);
    EXPECT_TRUE(second.GetTabStops().empty());
    // The \fs60 of the first paragraph outlives \pard: 60 / 2 = 30.
    EXPECT_DOUBLE_EQ(RunOf(*document, 1, 0).GetFontSize(), 30.0);
    EXPECT_EQ(document->GetParagraph(2)->GetSettings().GetAlignment(), ParagraphAlignment::Right);
    // \plain goes back to RTF's default of 24 half points, not to the last size that was set.
    EXPECT_DOUBLE_EQ(RunOf(*document, 2, 0).GetFontSize(), 12.0);
}

TEST(TextDocumentReaderTest, EmptyParagraphsTakeTheSettingsAtTheirBreak) {
    auto document = ReadBody(R"(\fs20 A\par\fs60\par B)");
    ASSERT_EQ(Layout(*document), "A||B");
    // An empty paragraph still has one run, which holds its settings. \fs60 is read before the
    // second \par, so the run gets 60 / 2 = 30 points and not the 10 of the line above.
    EXPECT_DOUBLE_EQ(RunOf(*document, 1, 0).GetFontSize(), 30.0);

    // A group's end also ends the text of a paragraph that has none yet: the empty run takes the
    // settings inside the group, and the next paragraph starts from them.
    document = ReadBody(R"(\fs20{\fs60}\par{\ul B}{\fs30}C)");
    // The {\fs30} group leaves no run behind because its paragraph already holds B. An empty run
    // there would show as "B//C".
    ASSERT_EQ(Layout(*document), "|B/C");
    EXPECT_DOUBLE_EQ(RunOf(*document, 0, 0).GetFontSize(), 30.0);
    EXPECT_EQ(document->GetParagraph(1)->GetRunCount(), 2);
    // \fs30 ended with its group, so C is back at the outer \fs20, which is 10 points.
    EXPECT_DOUBLE_EQ(RunOf(*document, 1, 1).GetFontSize(), 10.0);

    // So does the end of the document: a last empty line is as high as the settings at the end.
    struct Case {
        const char* body;
        // Expected size in points of the last paragraph's run, half the \fs number in force at the
        // end: \fs96 gives 48. The body with \fs80 alone has no \par and no text, yet it still
        // makes one paragraph with a run of 40 points.
        double lastSize;
    };
    for (const Case& c : {Case{R"(\fs24 A\par\fs96 )", 48.0}, Case{R"(\fs24 A\par)", 12.0},
                          Case{R"(\fs24 A\par{\fs96})", 48.0}, Case{R"(\fs80 )", 40.0}}) {
        SCOPED_TRACE(c.body);
        document = ReadBody(c.body);
        const Paragraph& last = *document->GetParagraph(document->GetParagraphCount() - 1);
        // Checked with ASSERT because the next line takes run 0.
        ASSERT_EQ(last.GetRunCount(), 1);
        EXPECT_DOUBLE_EQ(last.GetRun(0)->GetSettings().GetFontSize(), c.lastSize);
    }
}

TEST(TextDocumentReaderTest, PlaceholderTextNeverEntersADocument) {
    // The whole text has to match for it to be dropped; with one more word, as in the second body,
    // it is kept as ordinary text.
    EXPECT_EQ(Layout(*ReadBody("Double-click to edit")), "");
    EXPECT_EQ(Layout(*ReadBody("Double-click to edit now")), "Double-click to edit now");
}

TEST(TextDocumentReaderTest, ParagraphValues) {
    // \tqc applies to the next \tx and is then used up: 720 / 20 = 36 points is centred, while
    // 1440 / 20 = 72 points is left-aligned again.
    auto document = ReadBody(R"(\tqc\tx720\tx1440\sl-360\slmult0 a\par\pard\tqc\sl360\slmult1 b)");
    const ParagraphSettings& first = document->GetParagraph(0)->GetSettings();
    ASSERT_EQ(first.GetTabStops().size(), 2u);
    EXPECT_EQ(first.GetTabStops()[0], (TabStop{36.0, TabAlignment::Center}));
    EXPECT_EQ(first.GetTabStops()[1], (TabStop{72.0, TabAlignment::Left}));
    // With \slmult0 a negative \sl means an exact height. The sign is kept in the value: -360 / 20
    // = -18.
    EXPECT_EQ(first.GetLineSpacingMode(), LineSpacingMode::Exact);
    EXPECT_DOUBLE_EQ(first.GetLineSpacing(), -18.0);
    const ParagraphSettings& second = document->GetParagraph(1)->GetSettings();
    EXPECT_TRUE(second.GetTabStops().empty());  // a lone \tqc adds nothing
    EXPECT_EQ(second.GetLineSpacingMode(), LineSpacingMode::Multiple);
    // With \slmult1 the number counts 240ths of a line, so 360 / 240 = 1.5 lines.
    EXPECT_DOUBLE_EQ(second.GetLineSpacing(), 1.5);
}

TEST(TextDocumentReaderTest, ColoursSetAndClear) {
    auto document = ReadBody(R"(\ulc1\highlight2 a\ulc0\highlight0 b\ulc9\cb1 c\cb7 d)");
    // Each letter has different colours from the one before, so the text splits into four runs.
    // ASSERT guards the indexes up to 3 used below.
    ASSERT_EQ(document->GetParagraph(0)->GetRunCount(), 4);
    EXPECT_TRUE(RunOf(*document, 0, 0).GetUnderlineColor().has_value());
    EXPECT_TRUE(RunOf(*document, 0, 0).GetBackgroundColor()->NearlyEquals(Color{0, 0, 1, 1}));
    // Index 0 takes the colour away again, so the setting is empty rather than black.
    EXPECT_FALSE(RunOf(*document, 0, 1).GetUnderlineColor().has_value());
    EXPECT_FALSE(RunOf(*document, 0, 1).GetBackgroundColor().has_value());
    // \ulc9 names no entry (opaque black, kept); \cb7 none either (transparent, cleared).
    EXPECT_TRUE(RunOf(*document, 0, 2).GetBackgroundColor().has_value());
    EXPECT_FALSE(RunOf(*document, 0, 3).GetBackgroundColor().has_value());
}

TEST(TextDocumentReaderTest, ListsAndMarkers) {
    // Two lists are defined: id 7 is a bullet, id 9 a Roman numbering that starts at 3. The
    // override table links \ls1 to id 7 and \ls2 to id 9. The first byte of \leveltext is the
    // number of characters that follow: \'02 covers the placeholder \'00 and the full stop.
    const std::string lists =
        R"({\*\listtable{\list\listhybrid{\listlevel\levelnfc23\levelfollow0\levelstartat1)"
        R"({\leveltext\'01\u8226 ?;}{\levelnumbers;}}\listid7})"
        R"({\list\listhybrid{\listlevel\levelnfc2\levelfollow0\levelstartat3)"
        R"({\leveltext\'02\'00.;}{\levelnumbers\'01;}}\listid9}})"
        R"({\*\listoverridetable{\listoverride\listid7\ls1}{\listoverride\listid9\ls2}})";
    auto document = ReadBody(lists + R"(\ls2\ilvl0{\listtext\cf1\fs36 iii.}\fs24 a\par\ls0 b)");
    ASSERT_EQ(document->GetLists().size(), 2u);
    const ListLevelFormat& bullet = document->GetLists()[0].at(0);
    EXPECT_TRUE(bullet.IsBullet());
    EXPECT_EQ(Utf8(bullet.FormatMarker(0)), "\u2022");
    const ListLevelFormat& roman = document->GetLists()[1].at(0);
    EXPECT_FALSE(roman.IsBullet());
    EXPECT_EQ(roman.GetNumberStyle(), 4);  // lower-case Roman
    EXPECT_EQ(roman.GetStart(), 3);
    // The placeholder byte \'00 stands for the number of level 0 and turns into {0}; the full stop
    // after it is kept as text.
    EXPECT_EQ(Utf8(roman.GetFormatText()), "{0}.");

    const ParagraphSettings& item = document->GetParagraph(0)->GetSettings();
    // \ls2 leads through the override to list id 9, which is the second list and so has index 1.
    EXPECT_EQ(item.GetListIndex(), 1);
    EXPECT_EQ(item.GetListLevel(), 0);
    EXPECT_DOUBLE_EQ(item.GetListMarkerScale(), 1.5);  // 18 point marker over 12 point text
    // The colour comes from \cf1 inside the \listtext group. The group gives the marker its look,
    // but its "iii." does not become paragraph text.
    EXPECT_TRUE(item.GetListMarkerColor()->NearlyEquals(Color{1, 0, 0, 1}));
    EXPECT_FALSE(item.GetListMarkerText().has_value());  // only Cocoa documents keep it
    // \ls0 takes the paragraph out of its list, and -1 stands for no list.
    EXPECT_EQ(document->GetParagraph(1)->GetSettings().GetListIndex(), -1);
}

// A level text that ends in a line end still names its bullet; two line ends leave it numbered.
TEST(TextDocumentReaderTest, LevelTextEndingInALineEndIsABullet) {
    const std::string lists =
        R"({\*\listtable{\list\listhybrid{\listlevel\levelnfc0\levelfollow0\levelstartat1)"
        R"({\leveltext\'03\u8226 ?\u13 ?\u10 ?;}{\levelnumbers;}}\listid7})"
        R"({\list\listhybrid{\listlevel\levelnfc0\levelfollow0\levelstartat1)"
        R"({\leveltext\'03\u8226 ?\u10 ?\u10 ?;}{\levelnumbers;}}\listid9}})"
        R"({\*\listoverridetable{\listoverride\listid7\ls1}{\listoverride\listid9\ls2}})";
    auto document = ReadBody(lists + R"(\ls1\ilvl0 a\par\ls2\ilvl0 b)");
    ASSERT_EQ(document->GetLists().size(), 2u);
    const ListLevelFormat& crlf = document->GetLists()[0].at(0);
    EXPECT_EQ(Utf8(crlf.GetFormatText()), "\u2022\r\n");
    EXPECT_TRUE(crlf.IsBullet());
    EXPECT_EQ(crlf.GetBulletIndex(), 2);
    // The line end stays in the format text and is not split off as a suffix.
    EXPECT_EQ(Utf8(crlf.GetSuffix()), "");
    const ListLevelFormat& twoLines = document->GetLists()[1].at(0);
    EXPECT_EQ(Utf8(twoLines.GetFormatText()), "\u2022\n\n");
    EXPECT_FALSE(twoLines.IsBullet());
}

TEST(TextDocumentReaderTest, TablesFollowTheirCells) {
    auto document = ReadBody(R"(\trowd\trgaph100\clcbpat1\cellx1000\clmrg\cellx2000\cellx3000)"
                             R"(\intbl a\cell merged\cell c\cell\row after)");
    // The second cell is merged into the first by \clmrg, so its text is dropped and makes no
    // paragraph.
    EXPECT_EQ(Layout(*document), "a|c|after");
    // The merged cell still counts as a cell. That is why the paragraph "c" below belongs to cell
    // 2 and not to cell 1.
    ASSERT_EQ(document->GetTableCellCount(), 3);
    EXPECT_TRUE(document->GetTableCell(0).backgroundColor.NearlyEquals(Color{1, 0, 0, 1}));
    EXPECT_EQ(document->GetParagraph(0)->GetSettings().GetTableCell(), 0);
    EXPECT_EQ(document->GetParagraph(1)->GetSettings().GetTableCell(), 2);
}

TEST(TextDocumentReaderTest, CocoaDocument) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
        "\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
        "{\\colortbl;\\red255\\green255\\blue255;\\red255\\green0\\blue0;}\n"
        "{\\*\\expandedcolortbl;;\\csgenericrgb\\c100000\\c0\\c0;}\n"
        "{\\*\\listtable{\\list\\listtemplateid1\\listhybrid{\\listlevel\\levelnfc23"
        "\\levelnfcn23\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1\\levelspace360"
        "\\levelindent0{\\*\\levelmarker \\{disc\\}}{\\leveltext\\leveltemplateid1\\'01\\uc0"
        "\\u8226 ;}{\\levelnumbers;}\\fi-360\\li720\\lin720 }{\\listname ;}\\listid1}}\n"
        "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}\n"
        "\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n"
        "\\pard\\tx220\\tx720\\pardirnatural\\ri20\\partightenfactor0\n"
        "\\ls1\\ilvl0\n"
        "\\f0\\fs24 \\cf2 \\CocoaLigature0 {\\listtext\t\\uc0\\u8226 \t}One\\\n"
        "{\\listtext\t\\uc0\\u8226 \t}Two \\'93quoted\\'94}";
    TextDocumentReader reader;
    auto document = reader.Read(U(rtf));
    // Code page 1252 has the curly quotes at \'93 and \'94. The two \listtext groups add nothing
    // to the text.
    EXPECT_EQ(Layout(*document), "One|Two \u201Cquoted\u201D");
    ASSERT_EQ(document->GetLists().size(), 1u);
    EXPECT_TRUE(document->GetLists()[0][0].IsBullet());
    const ParagraphSettings& second = document->GetParagraph(1)->GetSettings();
    // The second paragraph has no \ls of its own; it goes on with the list of the first.
    EXPECT_EQ(second.GetListIndex(), 0);
    ASSERT_TRUE(second.GetListMarkerText().has_value());
    // The tabs on both sides of the bullet in \listtext are cut off.
    EXPECT_EQ(Utf8(*second.GetListMarkerText()), "\u2022");
    EXPECT_DOUBLE_EQ(second.GetRightIndent(), 436.0);
    EXPECT_EQ(second.GetRightIndentFlag(), 1);
    EXPECT_DOUBLE_EQ(document->GetMargins().left, 72.0);
    // 11900 / 20 = 595 points, and the left margin above is 1440 / 20 = 72.
    EXPECT_DOUBLE_EQ(document->GetPaperWidth(), 595.0);
    const RunSettings& run = RunOf(*document, 1, 0);
    // Counting the empty entry as 0, \cf2 is red. It was set in the first paragraph and still
    // holds in the second.
    EXPECT_TRUE(run.GetFill()->GetColor().NearlyEquals(Color{1, 0, 0, 1}));
    EXPECT_FALSE(run.GetLigatures());
    EXPECT_EQ(Utf8(run.GetFont().GetFamilyName()), "Helvetica");
}

TEST(TextDocumentReaderTest, CodePagesOfDocumentAndFonts) {
    TextDocumentReader reader;
    auto document = reader.Read(
        U(R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fnil\fcharset0 Calibri;})"
          R"({\f1\fnil\fcharset204 Arial Cyr;}}\f0\fs22 caf\'e9 \'93q\'94 \'80\par\f1 \'e0\'e1})"));
    // The font's character set goes before the document's code page: \'e0 and \'e1 under \f1 are
    // Cyrillic because of \fcharset204, while \'e9 and \'80 under \f0 are read as code page 1252.
    EXPECT_EQ(Layout(*document), "caf\u00e9 \u201Cq\u201D \u20AC|\u0430\u0431");
}

// Whatever arrives, a read returns a document with what could be read before the fault.
TEST(TextDocumentReaderTest, MalformedInputDegradesToReadableText) {
    // The case that uses this closes all the groups again, so it tries the depth of nesting and
    // not a missing brace.
    const std::string deep(20000, '{');
    struct Case {
        std::string rtf;
        // Expected start of the layout, not all of it. An empty string means that the text is left
        // open, and the case checks just that a document with a paragraph comes back.
        std::string layout;
    };
    // The last row passes its length, because a string made from the literal alone would end at
    // the \0 byte.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text, no RTF at all", ""},
        {R"({\rtf1 no font table\par here})", ""},
        // The tokeniser reads nothing of a document whose groups are not all closed.
        {kHead + R"(\f0 Hello\par Wor)", ""},
        {kHead + R"(\f0 a}}}}}\par b)", "a"},
        {kHead + R"(\fs99999999999999 big\sl-99999999999 x})", "bigx"},
        {kHead + R"(\f77\cf99\ls42\ilvl-5\ulc-3\listtext\fs-9 odd})", "odd"},
        {kHead + R"(\u-99999999? \'zz\'4})", ""},
        {kHead + deep + "deep" + std::string(20000, '}') + "}", ""},
        {kHead + R"(\trowd\cell\cell\row\cellx-5\clmrg\clmrg\cell x\row y})", ""},
        {kHead + R"(\intbl\cell\row\cell a\trowd\clmrg\cellx1\cell\cell b})", ""},
        {kHead + R"({\*\listtable{\list\listhybrid{\listlevel\levelnfc999{\leveltext\'09;}}}})"
                 R"(\ls1\ilvl99 x})",
         "x"},
        {std::string("{\\rtf1{\\fonttbl{\\f0 A;}}\0\xff\xfe bytes}", 31), ""},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters, or the deeply nested case would fill the log with braces.
        SCOPED_TRACE(c.rtf.substr(0, 80));
        TextDocumentReader reader;
        std::unique_ptr<TextDocument> document;
        ASSERT_NO_THROW(document = reader.Read(U(c.rtf)));
        ASSERT_NE(document, nullptr);
        // Even an empty input gives one paragraph, so callers can take paragraph 0 without asking
        // first.
        ASSERT_GE(document->GetParagraphCount(), 1);
        if (!c.layout.empty()) {
            EXPECT_EQ(Layout(*document).substr(0, c.layout.size()), c.layout);
        }
    }
}

}  // namespace
}  // namespace kxtext
