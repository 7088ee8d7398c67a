/*
 * Checks that PlainTextReader reduces an RTF document to its text, with paragraph, cell and
 * vertical-tab breaks as CRLF. The first tests cover ordinary input and the reuse of one reader;
 * the later ones feed it extreme nesting, numbers, code pages and damaged tables and expect
 * whatever text can still be read. A document without a font table, or one whose groups are not
 * closed, gives an empty string, so the cases that expect text supply both.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/PlainTextReader.h"
#include "kxtext/rtf/Tokenizer.h"

#include <gtest/gtest.h>

namespace kxtext::rtf {
namespace {

using testing::U;
using testing::Utf8;

TEST(PlainTextReaderTest, KeepsOnlyTextAndBreaks) {
    // Tabs are dropped without a space in their place, so a\tab b reads as "ab". List marker text,
    // pictures and the tables in the header leave nothing behind either.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"not rtf at all", ""},
        {"{\\rtf1 no font table}", ""},
        {"{\\rtf1{\\fonttbl\\f0 A;}One\\par Two\\par}", "One\r\nTwo\r\n"},
        {"{\\rtf1{\\fonttbl\\f0 A;}a\\tab b}", "ab"},
        {"{\\rtf1{\\fonttbl\\f0 A;}\\b bold\\b0 , {\\i nested}\\cell x\vy}",
         "bold, nested\r\nx\r\ny"},
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0 A;}{\\colortbl;\\red1\\green2\\blue3;}"
         "{\\*\\listtable{\\list\\listhybrid{\\listlevel{\\leveltext\\'01x;}}}}"
         "{\\*\\listoverridetable}\\ls1{\\listtext 1.}caf\\'e9 \\u8364 ?}",
         "café €"},
        {"{\\rtf1{\\fonttbl\\f0 A;}before {\\pict\\pngblip 89504e470d0a}after\\par}",
         "before after\r\n"},
        {"{\\rtf1{\\fonttbl\\f0 A;}truncated", ""},
    };
    for (const auto& [rtf, text] : cases) {
        SCOPED_TRACE(rtf);
        PlainTextReader reader;
        EXPECT_EQ(Utf8(reader.Read(U(rtf))), text);
    }
}

TEST(PlainTextReaderTest, ASecondReadReturnsOnlyItsOwnText) {
    PlainTextReader reader;
    reader.Read(U("{\\rtf1{\\fonttbl\\f0 A;}first}"));
    EXPECT_EQ(Utf8(reader.Read(U("{\\rtf1{\\fonttbl\\f0 A;}second}"))), "second");
}

}  // namespace
}  // namespace kxtext::rtf

namespace kxtext::rtf {
namespace {

using testing::U;
using testing::Utf8;

// Leaves the outer group open: each case adds its body and the closing brace, without which the
// result would be empty.
const std::string kStart = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0 A;}";

std::string Repeat(const std::string& part, int count) {
    std::string out;
    out.reserve(part.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

// Documents from anywhere: each degrades to the text that could be read, never a crash.
TEST(HostileInputTest, DegradesToTheReadableText) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        {"nesting far beyond the limit",
         kStart + Repeat("{x", 200000) + Repeat("}", 200000) + "end}",
         std::string(kMaxGroupDepth - 1, 'x') + "end"},
        {"numbers beyond 32 bits", kStart + "\\fs99999999999 a\\ls99999999999 b\\u99999999999 c}",
         "abc"},
        {"largest numbers",
         kStart + "\\ls2147483647\\ilvl2147483647\\f2147483647 \\cf2147483647 x}", "x"},
        {"huge fallback count", kStart + "\\uc2147483647\\u8212 abc\\u8212\\'41\\'42}", "——"},
        {"unicode at the end of the document", kStart + "\\u8212}", "—"},
        {"unknown code page switched to many times",
         "{\\rtf1\\ansi\\ansicpg99999{\\fonttbl\\f0\\cpg99998 A;}" + Repeat("\\f0\\'41", 5000) +
             "}",
         std::string(5000, 'A')},
        {"bytes unassigned in the font's code page fall back to the document's",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fcharset128 J;}\\f0\\'82\\'a0\\'ff}", "あÿ"},
        {"list table with broken levels",
         kStart + "{\\*\\listtable{\\list\\listhybrid{\\listlevel{\\leveltext\\'ff;}{\\levelnumbers"
                  "\\'00\\'ff\\'80;}}}}{\\*\\listoverridetable{\\listoverride\\ls1}}x}",
         "x"},
        {"colour table out of step",
         kStart + "{\\colortbl\\red999;;;}{\\*\\expandedcolortbl\\c-5;"
                  "\\cscmyk\\c1\\c2\\c3\\c4\\c5\\c6\\c7;}\\cf1000 x}",
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainTextReader reader;
        EXPECT_EQ(Utf8(reader.Read(U(c.rtf))), c.text);
    }
}

TEST(HostileInputTest, UnclosedGroupsGiveNothingQuickly) {
    PlainTextReader reader;
    // 4 << 20 is 4,194,304 opening braces with no closing one. The next line opens a single group
    // and fills it with 100,000 control words instead.
    EXPECT_TRUE(reader.Read(U(std::string(4 << 20, '{'))).isEmpty());
    EXPECT_TRUE(reader.Read(U("{" + Repeat("\\b ", 100000))).isEmpty());
}

}  // namespace
}  // namespace kxtext::rtf
