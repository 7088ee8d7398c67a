/*
 * Checks the RTF text that DocumentWriter emits by calling its operations on a fresh writer and
 * comparing the result with exact strings. Write wraps the calls in BeginDocument and EndDocument,
 * and Body cuts the header off, so the case table can list body tokens alone. Whole documents are
 * compared too, because fonts, colours and lists named by body calls must also turn up in the
 * header tables under the same numbers. The last test does without Write's fixed order of calls
 * and checks a writer that is begun never, twice or late.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/DocumentWriter.h"

#include <gtest/gtest.h>

#include <functional>

namespace kxtext::rtf {
namespace {

using testing::U;
using testing::Utf8;

// Components run from 0 to 1 with alpha last; the writer scales them to 255 in the colour table
// and to 100000 in the expanded one.
constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kRed{1, 0, 0, 1};

std::string Write(const std::function<void(DocumentWriter&)>& operations) {
    DocumentWriter writer;
    writer.BeginDocument();
    operations(writer);
    return Utf8(writer.EndDocument());
}

// The body of a written document: what follows the header's "\uc1", without the final brace
// and without the space that separates "\uc1" from leading text.
std::string Body(const std::string& document) {
    std::size_t start = document.find("\\uc1");
    EXPECT_NE(start, std::string::npos);
    std::string body = document.substr(start + 4, document.size() - start - 5);
    if (!body.empty() && body.front() == ' ')
        body.erase(0, 1);
    return body;
}

TEST(WriterTest, WritesWholeDocuments) {
    // With no calls the header still carries its empty tables. The lone semicolon is colour entry
    // 0, which is why written colours start at 1.
    EXPECT_EQ(Write([](DocumentWriter&) {}),
              "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl}{\\colortbl;}{\\*\\expandedcolortbl;}"
              "{\\*\\listtable}{\\*\\listoverridetable}\\uc1}");
    EXPECT_EQ(
        Write([](DocumentWriter& w) {
            // The calls fill both ends of the document: the font is listed as \f0 and black as
            // entry 1 before the body refers to them. Size 12 comes out as \fs24 because RTF
            // counts half-points.
            w.WriteFont(U("ArialMT"));
            w.WriteFontSize(12);
            w.WriteTextColor(kBlack);
            w.WriteText(U("Hi"));
        }),
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil ArialMT;}{\\colortbl;\\red0\\green0"
        "\\blue0;}{\\*\\expandedcolortbl;\\csgenericrgb\\c0\\c0\\c0\\c100000;}{\\*\\listtable}"
        "{\\*\\listoverridetable}\\uc1\\f0\\fs24\\cf1 Hi}");
    EXPECT_EQ(Write([](DocumentWriter& w) {
                  w.WriteFont(U("Helvetica"));
                  w.WriteFont(U("ArialMT"));
                  w.WriteTextColor(kRed);
                  // Alpha survives in the expanded table alone, where 0.5 becomes \c50000; the
                  // plain table gives blue as 0, 0, 255.
                  w.WriteTextColor(Color{0, 0, 1, 0.5f});
              }),
              "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil Helvetica;\\f1\\fnil ArialMT;}"
              "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}{\\*\\expandedcolortbl;"
              "\\csgenericrgb\\c100000\\c0\\c0\\c100000;\\csgenericrgb\\c0\\c0\\c100000\\c50000;}"
              "{\\*\\listtable}{\\*\\listoverridetable}\\uc1\\f0\\f1\\cf1\\cf2}");
    EXPECT_EQ(Write([](DocumentWriter& w) {
                  // List 0 is written as \listid1 and \ls1, one above the caller's index. In the
                  // level text, \'02 is the length of "{0}." once the placeholder counts as one
                  // character, \'00 stands for that placeholder, and the \'01 of \levelnumbers
                  // gives its position.
                  w.AddList(0);
                  w.AddListLevel(0, 2, 0, U("{0}."), false, 1);
                  w.WriteListIndex(0);
              }),
              "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl}{\\colortbl;}{\\*\\expandedcolortbl;}"
              "{\\*\\listtable{\\list\\listid1\\listtemplateid1\\listhybrid{\\listlevel\\levelnfc0"
              "\\levelnfcn0\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1{\\leveltext"
              "\\leveltemplateid1 \\'02\\'00.;}{\\levelnumbers \\'01;}}}}{\\*\\listoverridetable"
              "{\\listoverride\\listid1\\listoverridecount0\\ls1}}\\uc1\\ls1}");
}

struct BodyCase {
    const char* name;
    std::function<void(DocumentWriter&)> operations;
    const char* body;
};

TEST(WriterTest, WritesBodyTokens) {
    const BodyCase cases[] = {
        {"no break before the first paragraph",
         [](DocumentWriter& w) {
             w.WriteParagraphBreak();
             w.WriteText(U("A"));
             w.WriteParagraphBreak();
             w.WriteText(U("B"));
         },
         "A\\par B"},
        {"text escapes", [](DocumentWriter& w) { w.WriteText(U("a{b}\\c")); }, "a\\{b\\}\\\\c"},
        {"non-ASCII", [](DocumentWriter& w) { w.WriteText(U("€5")); }, "\\u8364 ?5"},
        {"replacement character", [](DocumentWriter& w) { w.WriteText(U("\xEF\xBF\xBD")); },
         "\\u-3 ?"},
        {"supplementary character as two units",
         [](DocumentWriter& w) { w.WriteText(U("\xF0\x9F\x98\x80")); }, "\\u-10179 ?\\u-8704 ?"},
        {"empty text", [](DocumentWriter& w) { w.WriteText(U("")); }, ""},
        {"fonts numbered by first use",
         [](DocumentWriter& w) {
             // Names are matched with case: the second "A" reuses number 0, but "a" gets a new
             // one, 3.
             for (const char* name : {"A", "B", "A", "C", "a"})
                 w.WriteFont(U(name));
         },
         "\\f0\\f1\\f0\\f2\\f3"},
        {"one colour entry per colour, never 0",
         [](DocumentWriter& w) {
             w.WriteTextColor(kBlack);
             w.WriteParagraphBreak();
             w.WriteParagraphBreak();
             // This blue differs from 0 so little that the colour counts as black and reuses entry
             // 1; red then takes 2, from the table that text and stroke share.
             w.WriteTextColor(Color{0, 0, 0.0000001f, 1});
             w.WriteStrokeColor(kRed);
         },
         "\\cf1\\par\\cf1\\strokec2"},
        {"cleared underline colour", [](DocumentWriter& w) { w.ClearUnderlineColor(); }, "\\ulc0"},
        {"cleared highlight and background share transparent black",
         [](DocumentWriter& w) {
             w.ClearHighlightColor();
             w.ClearBackgroundColor();
             w.WriteHighlightColor(kRed);
         },
         "\\highlight1\\cb1\\highlight2"},
        {"tab stops",
         [](DocumentWriter& w) {
             // Kinds 2, 1 and 3 put \tqc, \tqr or \tqdec before the position; 0 and the unknown 9
             // add no token. Positions are points times 20.
             w.WriteTabStop(36, 2);
             w.WriteTabStop(36, 0);
             w.WriteTabStop(1, 1);
             w.WriteTabStop(2, 3);
             w.WriteTabStop(3, 9);
         },
         "\\tqc\\tx720\\tx720\\tqr\\tx20\\tqdec\\tx40\\tx60"},
        {"line spacing modes",
         [](DocumentWriter& w) {
             // Mode 2 counts in 240ths of a line, so 1.5 gives 360. Mode 0 ends up negative for
             // either sign of input, and mode 1 keeps 14 points as 280.
             w.WriteLineSpacing(2, 1.5);
             w.WriteLineSpacing(0, 14);
             w.WriteLineSpacing(0, -14);  // as a reader delivers exact spacing
             w.WriteLineSpacing(1, 14);
         },
         "\\sl360\\slmult1\\sl-280\\slmult0\\sl-280\\slmult0\\sl280\\slmult0"},
        {"list marker rounds its size, runs truncate theirs",
         [](DocumentWriter& w) {
             // The size is rounded to whole points before it is doubled: 11.5 becomes 12 and
             // \fs24, 12.5 becomes 13 and \fs26. Doubling first would give 23 and 25.
             w.WriteListMarker(kBlack, 11.5, U("1."));
             w.WriteListMarker(kBlack, 12.5, U("•"));
             w.WriteFontSize(12);
         },
         "{\\listtext\\cf1\\fs24 1.}{\\listtext\\cf1\\fs26\\u8226 ?}\\fs24"},
        {"undeclared list", [](DocumentWriter& w) { w.WriteListIndex(4); }, "\\ls0"},
        {"tabs",
         [](DocumentWriter& w) {
             w.WriteTabs(3);
             w.WriteTabs(0);
             w.WriteTabs(-2);
         },
         "\\tab\\tab\\tab"},
        {"type services",
         [](DocumentWriter& w) {
             w.WriteSmallCapsOn();
             w.WriteSmallCapsOff();
             w.WriteMonospacedNumbersOn();
             w.WriteMonospacedNumbersOff();
         },
         "\\AppleTypeServices\\AppleTypeServicesF2424833\\AppleTypeServices\\AppleTypeServices"
         "\\AppleTypeServicesF393216\\AppleTypeServices"},
        {"character switches",
         [](DocumentWriter& w) {
             w.WriteBoldOn();
             w.WriteBoldOff();
             w.WriteItalicOn();
             w.WriteItalicOff();
             w.WriteUnderlineOn();
             w.WriteUnderlineOff();
             w.WriteUnderlineStyle(4);
             w.WriteStrikethroughOn();
             w.WriteStrikethroughOff();
             w.WriteShadowOn();
             w.WriteShadowOff();
             w.WriteLigaturesOn();
             w.WriteLigaturesOff();
             w.WriteSubscript(1);
             w.WriteSuperscript(2);
             w.WriteNoScript();
             w.WriteRunReset();
             w.WriteNoList();
         },
         "\\b\\b0\\i\\i0\\ul\\ul0\\uldashd\\strike\\strike0\\shad\\shad0\\CocoaLigature1"
         "\\CocoaLigature0\\sub\\super2\\nosupersub\\plain\\ls0"},
        {"paragraph and page lengths in twips",
         [](DocumentWriter& w) {
             w.WritePaperWidth(612);
             w.WriteLeftMargin(1);
             w.WriteRightMargin(2);
             w.WriteTopMargin(3);
             w.WriteBottomMargin(4);
             w.WriteParagraphReset();
             w.WriteLeftIndent(36);
             w.WriteFirstLineIndent(-18);
             // 12.99 points are 259.8 twips, and the fraction is cut off, not rounded.
             w.WriteRightIndent(12.99);
             w.WriteAlignment(3);
             w.WriteParagraphSpacing(true, 6);
             w.WriteParagraphSpacing(false, 3);
             w.WriteAdditionalLineSpacing(2);
             w.WriteDefaultTabWidth(28);
             // Spacing goes out twice, in quarter-points as \expnd4 and in twips as \expndtw20.
             w.WriteCharacterSpacing(1);
             w.WriteStrokeWidth(-3);
             w.WriteListLevel(2);
         },
         "\\paperw12240\\margl20\\margr40\\margt60\\margb80\\pard\\li720\\fi-360\\ri259\\qj\\sb120"
         "\\sa60\\slleading40\\pardeftab560\\expnd4\\expndtw20\\strokewidth-60\\ilvl2"},
        {"shadow",
         [](DocumentWriter& w) {
             w.WriteShadowRadius(3);
             w.WriteShadowColor(kRed);
             // 0.5 of 255 is 127.5, cut to 127.
             w.WriteShadowOpacity(0.5);
             w.WriteShadowOffset(2, -2);
         },
         "\\shadr60\\shadc1\\shado127\\shadx40\\shady-40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Body(Write(c.operations)), c.body);
    }
}

TEST(WriterTest, DocumentLifecycle) {
    DocumentWriter never;
    // Without BeginDocument the result is empty, not a bare header.
    EXPECT_EQ(Utf8(never.EndDocument()), "");

    DocumentWriter twice;
    twice.BeginDocument();
    twice.WriteText(U("kept"));
    twice.BeginDocument();  // a second begin changes nothing
    EXPECT_EQ(Body(Utf8(twice.EndDocument())), "kept");

    DocumentWriter early;
    // Text that arrives before the document is begun is discarded, not kept for later.
    early.WriteText(U("dropped"));
    early.BeginDocument();
    early.WriteText(U("x"));
    EXPECT_EQ(Body(Utf8(early.EndDocument())), "x");
}

}  // namespace
}  // namespace kxtext::rtf
