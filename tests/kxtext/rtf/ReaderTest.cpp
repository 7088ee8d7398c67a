/*
 * Checks which callbacks a document produces, and in which order. The RTF text is tokenized into a
 * tree, ParseDocument walks the tree and calls the reader, and RecordingReader turns the calls
 * into strings that are compared with the expected list. Most tests go through Read, which builds
 * a new reader each time, so no state passes from one case to the next. The later tests cover
 * flushing, skipped tokens and the reading of list tables, whose definitions are reported before
 * the body.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/DocumentReader.h"
#include "kxtext/rtf/Tokenizer.h"

#include <gtest/gtest.h>

namespace kxtext::rtf {
namespace {

using testing::RecordingReader;
using testing::U;

// With lists at 0 the reader declines list definitions; the tests that want them pass a positive
// number. Flush events are recorded only on request, which keeps the other expected lists short.
std::vector<std::string> Read(const std::string& rtf, bool recordFlush = false, int lists = 0,
                              bool suppressCellBreak = false) {
    RecordingReader reader(recordFlush, lists);
    reader.suppressCellBreak = suppressCellBreak;
    auto tree = Tokenize(U(rtf));
    EXPECT_NE(tree, nullptr) << rtf;
    ParseDocument(reader, tree.get());
    return reader.events;
}

// The outer group stays open, so a case has to add the closing brace itself. Reading the table
// already reports its font, before any \f0 in the body.
const std::string kHeader = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil Helvetica;}";
// \cocoartf marks a Cocoa document, for which right indents are reported differently and the text
// of \listtext groups is passed on.
const std::string kCocoa = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2513{\\fonttbl\\f0\\fnil A;}";

struct ReadCase {
    const char* name;
    std::string rtf;
    std::vector<std::string> events;
};

// Lengths come in twentieths of a point: \li720 is reported as 36 and \tx10 as 0.5. Font sizes are
// in half points, so \fs25 is 12.5 in the body, but a \listtext group reports it as the whole
// number 12. With \slmult1, \sl counts in 240ths of a line, so 360 becomes 1.5. A tab kind applies
// to the next \tx only, and a shadow offset is reported once both its halves have come.
TEST(ReaderTest, CallsBackForEveryFormattingEvent) {
    // Comes first for cases built on kHeader, from the font table. A case that also selects \f0
    // expects it twice.
    const std::string font = "FontName Helvetica";
    const ReadCase cases[] = {
        {"no font table, no callbacks", "{\\rtf1\\ansi\\b Hello\\par}", {}},
        {"text, sizes and paragraphs",
         kHeader + "\\f0\\fs25 Hello\\par World}",
         {font, font, "FontSize 12.5", "Text Hello", "Par", "Text World"}},
        {"document code page decodes byte escapes", kHeader + "caf\\'e9}", {font, "Text café"}},
        // A font without character set or code page leaves the converter of the font before.
        {"font character set selects the code page",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil A;\\f1\\fnil\\fcharset204 Cyr;"
         "\\f2\\fcharset0 W;}\\'e9\\f1\\'e9\\f0\\'e9\\f2\\'e9}",
         {"FontName A", "Text é", "FontName Cyr", "Text й", "FontName A", "Text й", "FontName W",
          "Text é"}},
        {"font code page beats character set",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil\\fcharset204\\cpg1253 G;}\\f0\\'e1}",
         {"FontName G", "FontName G", "Text α"}},
        {"font number outside the table reports the default font",
         kHeader + "\\f9 x}",
         {font, "FontName ArialMT", "Text x"}},
        {"nested font entry with an escaped name",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil Caf\\'e9;}{\\f1 B;}}\\f1 x}",
         {"FontName Café", "FontName B", "Text x"}},
        {"unicode skips its fallback text", kHeader + "\\uc1\\u8212?a}", {font, "Text —a"}},
        {"unicode skips a fallback byte", kHeader + "\\uc1\\u8212\\'3f}", {font, "Text —"}},
        {"unicode skips as many bytes as uc says",
         kHeader + "\\uc2\\u8212\\'3f\\'3fZ}",
         {font, "Text —Z"}},
        {"uc0 keeps the fallback", kHeader + "\\uc0\\u8212?}", {font, "Text —?"}},
        {"negative unicode counts from the top",
         kHeader + "\\u-4064?}",
         {font, "Text \xEF\x80\xA0"}},
        {"uc holds to the end of its group",
         kHeader + "{\\uc0\\u8212?}\\u8212?}",
         {font, "GroupStart", "Text —?", "GroupEnd", "Text —"}},
        {"semicolon in body text is text", kHeader + "a;b}", {font, "Text a;b"}},
        {"special characters", kHeader + "\\emdash\\lquote\\rquote\\~x}", {font, "Text —‘’ x"}},
        {"vertical tab breaks the paragraph", kHeader + "a\vb}", {font, "Text a", "Par", "Text b"}},
        {"exact line spacing", kHeader + "\\sl-360 x}", {font, "LineSpacing 0 -18", "Text x"}},
        {"multiple line spacing",
         kHeader + "\\sl360\\slmult1 x}",
         {font, "LineSpacing 2 1.5", "Text x"}},
        {"at-least line spacing consumes mode 0",
         kHeader + "\\sl360\\slmult0 x}",
         {font, "LineSpacing 1 18", "Text x"}},
        {"tab stops and their kinds",
         kHeader + "\\tqr\\tx720\\tx1440\\tqdec\\tx10\\tqc x\\tab y}",
         {font, "TabStop 36 1", "TabStop 72 0", "TabStop 0.5 3", "Text x", "Tab", "Text y"}},
        {"colour rule",
         "{\\rtf1{\\fonttbl\\f0 A;}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue0;}"
         "\\highlight0\\highlight7\\highlight1\\ulc5\\ulc1\\cb2\\cf9 x}",
         {"FontName A", "ClearHighlightColor", "ClearHighlightColor", "HighlightColor 1,0,0,1",
          "UnderlineColor 0,0,0,1", "UnderlineColor 1,0,0,1", "BackgroundColor 0,0,0,1",
          "FillColor 0,0,0,1", "Text x"}},
        {"expanded colour table with alpha, grey and CMYK",
         "{\\rtf1{\\fonttbl\\f0 A;}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;"
         "\\red1\\green1\\blue1;\\red9\\green9\\blue9;}{\\*\\expandedcolortbl;"
         "\\cssrgb\\c100000\\c0\\c0"
         "\\c50000;\\csgray\\c50000;\\cscmyk\\c0\\c100000\\c0\\c0;;}\\cf1 a\\cf2 b\\cf3 c\\cf4 d}",
         {"FontName A", "FillColor 1,0,0,0.5", "Text a", "FillColor 0.5,0.5,0.5,1", "Text b",
          "FillColor 1,0,1,1", "Text c", "FillColor 0.0352941,0.0352941,0.0352941,1", "Text d"}},
        {"right indent of a Cocoa document",
         kCocoa + "\\ri2000 x}",
         {"FontName A", "RightIndent 337 cocoa", "Text x"}},
        {"right indent elsewhere", kHeader + "\\ri2000 x}", {font, "RightIndent 100", "Text x"}},
        {"shadow offset pairs in either order",
         kHeader + "\\shadx40\\shady-40\\shady20\\shadx20 \\shady10 x}",
         {font, "ShadowOffset 2 -2", "ShadowOffset 1 1", "Text x"}},
        {"lone shadow offset calls nothing", kHeader + "\\shady10 x}", {font, "Text x"}},
        {"character attributes",
         kHeader + "\\b\\b0\\i\\i0\\ul\\uldash\\ulnone\\strike\\strike0\\shad\\shad0\\super\\sub2"
                   "\\nosupersub\\expnd4\\strokewidth-60\\CocoaLigature0\\CocoaLigature1"
                   "\\AppleTypeServices\\AppleTypeServicesF65539\\plain x}",
         {font,
          "Bold",
          "BoldOff",
          "Italic",
          "ItalicOff",
          "Underline 1",
          "Underline 3",
          "Underline 0",
          "Strike",
          "StrikeOff",
          "Shadow",
          "ShadowOff",
          "Superscript 1",
          "Subscript 2",
          "ClearScript",
          "CharacterSpacing 1",
          "StrokeThickness 3",
          "LigaturesOff",
          "Ligatures",
          "TypeServices",
          "TypeServicesF 65539",
          "RunReset",
          "Text x"}},
        {"paragraph settings",
         kHeader + "\\pard\\qc\\li720\\fi-360\\sb120\\sa60\\slleading40\\pardeftab560\\paperw12240"
                   "\\margl100\\margr200\\margt300\\margb400 x}",
         {font, "ParagraphReset", "Alignment 1", "LeftIndent 36", "FirstLineIndent -18",
          "ParagraphSpacing before 6", "ParagraphSpacing after 3", "AdditionalLineSpacing 2",
          "DefaultTabWidth 28", "PaperWidth 612", "MarginLeft 5", "MarginRight 10", "MarginTop 15",
          "MarginBottom 20", "Text x"}},
        {"table row with cells",
         "{\\rtf1{\\fonttbl\\f0 "
         "A;}{\\colortbl;\\red0\\green255\\blue0;}\\trowd\\trgaph108\\trleft-108"
         "\\clcbpat1\\clcbpat5\\brdrcf1\\brdrw20\\clpadl60\\clmrg\\cellx1440\\intbl a\\cell "
         "b\\cell\\row}",
         {"FontName A", "RowDefinition", "RowGap 5.4", "RowLeft -5.4", "CellBackground 0,1,0,1",
          "CellBorderColor 0,1,0,1", "CellBorderWidth 1", "CellPad 3", "CellMerge",
          "CellRightEdge 72", "InTable", "Text a", "Par", "CellEnd", "Text b", "Par", "CellEnd",
          "RowEnd"}},
        {"list text group reports colour and size, text only in Cocoa documents",
         kHeader + "{\\listtext\\cf0\\fs25 1.}x}",
         {font, "ListTextColor 0,0,0,1", "ListTextFontSize 12", "Text x"}},
        {"Cocoa list text loses its tabs",
         kCocoa + "{\\listtext\t\\cf0\\fs24 \\uc0\\u8226 \t}x}",
         {"FontName A", "ListTextColor 0,0,0,1", "ListTextFontSize 12", "ListText •", "Text x"}},
        {"list marker text skips the fallback after a unicode character",
         kCocoa + "{\\listtext\\u8226 ?\\u8226 ?}x}",
         {"FontName A", "ListText ••", "Text x"}},
        {"list override numbers without a table",
         kHeader + "\\ls0 a\\ls7\\ilvl2 b}",
         {font, "NoList", "Text a", "List 0", "ListLevelIndex 2", "Text b"}},
        {"a second font table is body text",
         kHeader + "{\\fonttbl\\f1 x}}",
         {font, "GroupStart", "FontName ArialMT", "Text x", "GroupEnd"}},
        {"the first style sheet is skipped", kHeader + "{\\stylesheet x}y}", {font, "Text y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole list is compared, so an additional or misplaced callback fails a case just as
        // a missing one does.
        EXPECT_EQ(Read(c.rtf), c.events);
    }
}

TEST(ReaderTest, FlushesBeforeParagraphBreaksAndAtTheEndOfEveryGroup) {
    // The flush comes before GroupEnd and before Par, so pending text is handed over while the
    // formatting it was read with still holds. The outer group ends with a flush too, though it
    // reports no GroupStart or GroupEnd.
    EXPECT_EQ(Read(kHeader + "a{\\b b}c\\par d}", true),
              (std::vector<std::string>{"FontName Helvetica", "Text a", "GroupStart", "Bold",
                                        "Text b", "Flush", "GroupEnd", "Text c", "Flush", "Par",
                                        "Text d", "Flush"}));
}

TEST(ReaderTest, SuppressedCellBreakGivesOnlyTheCellEnd) {
    // Without the flag \cell reports Par and then CellEnd, as the table row case above expects;
    // here Par has to go and the rest has to stay.
    EXPECT_EQ(
        Read(kHeader + "\\intbl a\\cell\\row}", false, 0, true),
        (std::vector<std::string>{"FontName Helvetica", "InTable", "Text a", "CellEnd", "RowEnd"}));
}

TEST(ReaderTest, SkippedTokensAreNotHandled) {
    struct SkipBold : RecordingReader {
        // Returning true drops the token before its callback, so \b leaves no Bold event while the
        // text and \i after it are still reported.
        bool SkipToken(const tokens::IToken& token) override {
            return token.GetType() == tokens::TokenKind::Bold;
        }
    } reader;
    auto tree = Tokenize(U(kHeader + "\\b x\\i}"));
    ParseDocument(reader, tree.get());
    EXPECT_EQ(reader.events, (std::vector<std::string>{"FontName Helvetica", "Text x", "Italic"}));
}

// Three lists, with ids 7, 9 and 11, and overrides that tie \ls1 to id 9, \ls2 to id 7 and \ls3 to
// id 5, which no list has. In \leveltext the first byte is the length and a byte such as \'00
// stands for the number of that level; \levelnumbers gives the positions of those bytes, counted
// from 1. So \'04\'00.\'01. with positions 1 and 3 becomes {0}.{1}. in the events.
const std::string kListTables =
    "{\\*\\listtable"
    "{\\list\\listtemplateid1\\listhybrid"
    "{\\listlevel\\levelnfc23\\levelnfcn23\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1"
    "\\levelspace360{\\*\\levelmarker \\{disc\\}}{\\leveltext\\leveltemplateid1\\'01\\uc0\\u8226 ;}"
    "{\\levelnumbers;}\\fi-360\\li720\\lin720 }"
    "{\\listlevel\\levelnfc0\\levelfollow1\\levelstartat3{\\leveltext\\'04\\'00.\\'01.;}"
    "{\\levelnumbers\\'01\\'03;}}"
    "{\\listname ;}\\listid7}"
    "{\\list\\listhybrid{\\listlevel\\levelnfc4\\levelfollow2{\\leveltext\\'02\\'00);}"
    "{\\levelnumbers\\'01;}}\\listid9}"
    "{\\list\\listid11{\\listlevel\\levelnfc0}}}"
    "{\\*\\listoverridetable{\\listoverride\\listid9\\listoverridecount0\\ls1}"
    "{\\listoverride\\listid7\\listoverridecount0\\ls2}{\\listoverride\\listid5\\ls3}}";

TEST(ReaderTest, ReadsListDefinitionsAndMapsOverrides) {
    const std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl\\f0 A;}" + kListTables + "\\ls1 a\\ls2 b\\ls3 c}";
    // Only the two lists marked \listhybrid are reported, numbered in table order, so \ls1 leads
    // to list 1 and \ls2 to list 0. The unmatched \ls3 falls back to list 0. The follow value is
    // reported as 2 minus \levelfollow, and \levelnfc4 arrives as style 6.
    EXPECT_EQ(Read(rtf, false, 5),
              (std::vector<std::string>{
                  "NewList 0", "ListLevel 0 follow=2 style=0 format=• bullet=1 start=1",
                  "ListLevel 0 follow=1 style=0 format={0}.{1}. bullet=0 start=3", "NewList 1",
                  "ListLevel 1 follow=0 style=6 format={0}) bullet=0 start=1", "FontName A",
                  "List 1", "Text a", "List 0", "Text b", "List 0", "Text c"}));
}

TEST(ReaderTest, ListsAreSkippedWhenTheReaderDeclines) {
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 A;}" + kListTables + "x}";
    // Declining the lists must not let the contents of their tables slip into the body as text.
    EXPECT_EQ(Read(rtf, false, 0), (std::vector<std::string>{"FontName A", "Text x"}));
}

TEST(ReaderTest, LevelTextFormats) {
    struct Case {
        const char* levelText;
        const char* levelNumbers;
        bool cocoa;
        const char* expected;
    };
    // Each case pairs a level text with its number positions. The last two differ only in the
    // Cocoa flag: the same placeholder under a bullet style counts as a number in a Cocoa document
    // and as a bullet elsewhere.
    const Case cases[] = {
        {"\\'02\\'00.", "\\'01", false, "format={0}. bullet=0"},
        {"\\'04\\'00.\\'01.", "\\'01\\'03", false, "format={0}.{1}. bullet=0"},
        // Cut to the length byte.
        {"\\'02\\'00.extra", "\\'01", false, "format={0}. bullet=0"},
        // A non-ASCII character before the number keeps the number's place.
        {"\\'02\\u167 ?\\'00", "\\'02", false, "format=§{0} bullet=0"},
        // Offsets beyond the text end clamp to it instead of failing.
        {"\\'01\\'00", "\\'09\\'00", false, "format={0}{} bullet=0"},
        {"\\'01\\'00", "\\'01", true, "format={0} bullet=0"},
        {"\\'01\\'00", "\\'01", false, "format={0} bullet=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levelText);
        // Selects \levelnfc23, the bullet style, for the Cocoa case as well, although that case
        // expects bullet=0.
        const bool bullet =
            std::string(c.expected).find("bullet=1") != std::string::npos || c.cocoa;
        std::string rtf = std::string("{\\rtf1\\ansi") + (c.cocoa ? "\\cocoartf1" : "") +
                          "{\\fonttbl\\f0 A;}{\\*\\listtable{\\list\\listhybrid{\\listlevel" +
                          (bullet ? "\\levelnfc23" : "\\levelnfc0") + "{\\leveltext " +
                          c.levelText + ";}{\\levelnumbers " + c.levelNumbers +
                          ";}}\\listid1}}{\\*\\listoverridetable}}";
        auto events = Read(rtf, false, 1);
        // The first event is NewList and the second the level. Stopping here keeps a list that was
        // not reported from causing a read past the end below.
        ASSERT_GE(events.size(), 2u);
        EXPECT_NE(events[1].find(c.expected), std::string::npos) << events[1];
    }
}

TEST(ReaderTest, RepeatedLevelNumbersStayCheap) {
    std::string numbers;
    // All 50,000 positions name the same place in the text, so the format must hold one {0}, not
    // one for each repetition.
    for (int i = 0; i < 50000; ++i)
        numbers += "\\'01";
    auto events = Read(
        "{\\rtf1{\\fonttbl\\f0 A;}{\\*\\listtable{\\list\\listhybrid{\\listlevel{\\leveltext"
        "\\'02\\'00.;}{\\levelnumbers " +
            numbers + ";}}}}{\\*\\listoverridetable}x}",
        false, 1);
    ASSERT_GE(events.size(), 2u);
    // The level gives no style, follow or start value, so this also fixes the defaults: style 0,
    // follow 2 and start 1.
    EXPECT_EQ(events[1], "ListLevel 0 follow=2 style=0 format={0}. bullet=0 start=1");
}

}  // namespace
}  // namespace kxtext::rtf
