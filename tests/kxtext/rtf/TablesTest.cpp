/*
 * Checks the font, colour and list tables, the groups built from them and the escaping of text
 * directly, without writing a whole document. The table tests compare returned numbers and stored
 * entries, while the group tests compare the exact serialized RTF. Calls within a test build on
 * the entries left by earlier ones, so their order matters.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/rtf/TableGroups.h"

#include <gtest/gtest.h>

namespace kxtext::rtf {
namespace {

using testing::U;
using testing::Utf8;

TEST(FontTableTest, NumbersAndLookups) {
    DocumentFontTable table;
    FontTableEntry helvetica{std::nullopt, std::nullopt, U("Helvetica")};
    EXPECT_EQ(table.FindOrAddFont(helvetica), 0);
    EXPECT_EQ(table.FindOrAddFont(helvetica), 0);
    // Names compare by case, and an absent value differs from 0, so both this entry and the next
    // get numbers of their own.
    EXPECT_EQ(table.FindOrAddFont({std::nullopt, std::nullopt, U("helvetica")}), 1);
    EXPECT_EQ(table.FindOrAddFont({0, std::nullopt, U("Helvetica")}), 2);
    // A free number is taken as given and a used one refused with -1. Passing -1 asks for one
    // above the highest: 6 after 5, not the gap at 3.
    EXPECT_EQ(table.AddFont({std::nullopt, std::nullopt, U("X")}, 5), 5);
    EXPECT_EQ(table.AddFont({std::nullopt, std::nullopt, U("Y")}, 5), -1);
    EXPECT_EQ(table.AddFont({std::nullopt, std::nullopt, U("Y")}, -1), 6);
    table.AddFontAt(std::nullopt, std::nullopt, U("Z"), 5);  // taken: kept as it was
    EXPECT_EQ(Utf8(table.FontAt(5).name), "X");
    EXPECT_EQ(Utf8(table.FontAt(42).name), "ArialMT");
    // With the largest int taken there is no higher number, so the automatic choice gives -1
    // instead of overflowing.
    table.AddFont({std::nullopt, std::nullopt, U("Max")}, INT32_MAX);
    EXPECT_EQ(table.AddFont({std::nullopt, std::nullopt, U("Next")}, -1), -1);
    table.Clear();
    EXPECT_EQ(table.FindOrAddFont(helvetica), 0);
}

TEST(ColorTableTest, WriterLookupsReserveTheAutomaticEntry) {
    DocumentColorTable table;
    EXPECT_EQ(table.FindOrAddColor({0, 0, 0, 1}, false), 1);
    EXPECT_EQ(table.FindOrAddColor({0, 0, 0, 1}, false), 1);
    EXPECT_EQ(table.Size(), 2);
    EXPECT_EQ(table.FindOrAddColor({0.5f, 0.5f, 0.5f, 1}, false), 2);
    // A difference of 0.0000005 still counts as the same colour.
    EXPECT_EQ(table.FindOrAddColor({0.5000005f, 0.5f, 0.5f, 1}, false), 2);
    // The flag picks what the automatic entry and out-of-range indexes yield: opaque black for
    // false, transparent black for true.
    EXPECT_EQ(testing::Rgba(table.ColorAt(0, false)), "0,0,0,1");
    EXPECT_EQ(testing::Rgba(table.ColorAt(0, true)), "0,0,0,0");
    EXPECT_EQ(testing::Rgba(table.ColorAt(-1, false)), "0,0,0,1");
    EXPECT_EQ(testing::Rgba(table.ColorAt(99, true)), "0,0,0,0");
}

TEST(ColorTableTest, ReaderWritesInSequenceAndExpandedEntriesReplace) {
    DocumentColorTable table;
    table.AddAutoColor();
    table.SetColor(1, 0, 0, 1);
    // The second pass starts at entry 0 again: the gray replaces the colour at 1 and the CMYK
    // colour lands on 2, giving three entries, not five.
    table.ResetWriteIndex();
    table.AddAutoColor();  // keeps entry 0
    table.SetGrayColor(0.25f, 0.5f);
    // Red and blue are (1 - 0) * (1 - 0.5) = 0.5 and green is (1 - 1) * 0.5 = 0; the last argument
    // is the alpha.
    table.SetCmykColor(0, 1, 0, 0.5f, 1);
    EXPECT_EQ(table.Size(), 3);
    EXPECT_FALSE(table.Entries()[0].present);
    EXPECT_EQ(testing::Rgba(table.ColorAt(1, false)), "0.25,0.25,0.25,0.5");
    EXPECT_EQ(testing::Rgba(table.ColorAt(2, false)), "0.5,0,0.5,1");
}

TEST(ColorTableTest, ComponentsAreLimitedWhenWritten) {
    DocumentColorTable table;
    // Values are clamped to 0..1 on writing. 0.5 * 255 = 127.5 is cut to 127, while the expanded
    // table holds it as 50000.
    table.FindOrAddColor({0.5f, 1.2f, -0.1f, 2.0f}, false);
    EXPECT_EQ(Utf8(SerializeGroup(BuildColorTableGroup(table).get())),
              "{\\colortbl;\\red127\\green255\\blue0;}");
    EXPECT_EQ(Utf8(SerializeGroup(BuildExpandedColorTableGroup(table).get())),
              "{\\*\\expandedcolortbl;\\csgenericrgb\\c50000\\c100000\\c0\\c100000;}");
}

TEST(ListTableTest, ListIdsAndNumberTypes) {
    DocumentListTable table;
    table.AddList(0);
    table.AddList(1);
    table.AddList(0);
    EXPECT_EQ(table.Lists().size(), 2u);
    EXPECT_EQ(table.FindListId(0), 1);
    EXPECT_EQ(table.FindListId(1), 2);
    EXPECT_EQ(table.FindListId(2), std::nullopt);
    table.AddListLevel(7, 2, 0, U("x"), false, 1);  // undeclared: dropped
    EXPECT_EQ(table.Lists().count(7), 0u);

    const std::pair<int, int> types[] = {{0, 0},   {1, 22}, {2, 5},  {3, 1},  {4, 2},
                                         {5, 3},   {6, 4},  {7, 58}, {8, 59}, {9, 60},
                                         {10, 61}, {11, 0}, {-1, 0}};
    for (auto [style, type] : types)
        EXPECT_EQ(DocumentListTable::NumberTypeOf(style, false), type);
    // For a bullet the style no longer counts: style 3 gives 1 as a number but 23 here.
    EXPECT_EQ(DocumentListTable::NumberTypeOf(3, true), 23);
}

std::string LevelGroups(const char* levelText) {
    DocumentListTable table;
    table.AddList(0);
    table.AddListLevel(0, 2, 0, U(levelText), false, 1);
    std::string all = Utf8(SerializeGroup(BuildListTableGroup(table).get()));
    std::size_t start = all.find("{\\leveltext");
    // Keeps the part from \leveltext through \levelnumbers by dropping the last three characters
    // of the table.
    return all.substr(start, all.size() - start - 3);
}

// The first \'NN is the length, with a placeholder counted as one character, and \levelnumbers
// lists the placeholder positions from 1: "{0}.{1}." has length 4 and placeholders at 1 and 3.
// Doubled braces stand for literal ones, so "{{0}}" is the three characters {0}. In the last case
// 300 keeps only its low byte, 44, or 2c in hex.
TEST(ListTableTest, LevelTextsSplitIntoPiecesAndPlaceholders) {
    const std::pair<const char*, const char*> cases[] = {
        {"{0}.", "{\\leveltext\\leveltemplateid1 \\'02\\'00.;}{\\levelnumbers \\'01;}"},
        {"{0}.{1}.",
         "{\\leveltext\\leveltemplateid1 \\'04\\'00.\\'01.;}{\\levelnumbers \\'01\\'03;}"},
        {"•", "{\\leveltext\\leveltemplateid1 \\'01\\u8226 ?;}{\\levelnumbers;}"},
        {"{{0}}", "{\\leveltext\\leveltemplateid1 \\'03\\{0\\};}{\\levelnumbers;}"},
        {"{{{0}}}", "{\\leveltext\\leveltemplateid1 \\'03\\{\\'00\\};}{\\levelnumbers \\'02;}"},
        {"({2})", "{\\leveltext\\leveltemplateid1 \\'03(\\'02);}{\\levelnumbers \\'02;}"},
        {"no number", "{\\leveltext\\leveltemplateid1 \\'09no number;}{\\levelnumbers;}"},
        {"{a}{", "{\\leveltext\\leveltemplateid1 \\'04\\{a\\}\\{;}{\\levelnumbers;}"},
        // A level number beyond 32 bits stays literal instead of failing the document.
        {"{99999999999}",
         "{\\leveltext\\leveltemplateid1 \\'0d\\{99999999999\\};}{\\levelnumbers;}"},
        {"{300}", "{\\leveltext\\leveltemplateid1 \\'01\\'2c;}{\\levelnumbers \\'01;}"},
    };
    for (const auto& [text, groups] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LevelGroups(text), groups);
    }
}

TEST(EscapedTextTest, AsciiRunsAndUnicodeUnits) {
    tokens::Group group;
    group.AppendText(u"x");  // a first child, so the output shows the separating spaces
    AppendEscapedText(group, U("Café\xF0\x9F\x98\x80!"));
    EXPECT_EQ(Utf8(SerializeGroup(&group)), "{xCaf\\u233 ?\\u-10179 ?\\u-8704 ?!}");
    tokens::Group empty;
    AppendEscapedText(empty, U(""));
    EXPECT_TRUE(empty.Children().empty());
    // A group without children serializes to nothing, not to "{}".
    EXPECT_EQ(Utf8(SerializeGroup(&empty)), "");
}

}  // namespace
}  // namespace kxtext::rtf
