/*
 * Checks RTF tokens in both directions: TokenProvider::FindToken turns a control word into a token
 * object, and Write turns the token back into text. One table drives both steps; further tests
 * cover words that must be refused, the change from RTF integers to the values the tokens hold,
 * and numbers that do not fit 32 bits. The group tests look at the tree that owns the tokens: how
 * its kind is found, how it is flattened, and what happens when it is very deep or its children
 * outlive it.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/Group.h"
#include "kxtext/rtf/TokenProvider.h"
#include "kxtext/rtf/Tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kxtext::rtf {
namespace {

using namespace tokens;
using testing::U;
using testing::Utf8;

// The word is what stands after the backslash in RTF, so an escaped brace is given as the brace
// alone. For example, "'E9zz" reads as a hex character, writes back as "'e9" and leaves "zz" as
// the remainder.
struct WordCase {
    const char* word;
    int32_t kind;
    // Differs from the word where several spellings share a meaning or a number falls back to 0:
    // "sub1" gives "sub", "ulnone" gives "ul0" and "leveljc5" gives "leveljc0". CharacterSpacing
    // writes both of its words, whichever one was read.
    const char* written;  // what the token writes back
    const char* remainder;
};

// One word per registered class (and the alternative spellings that read differently), with
// the text each token writes back.
const WordCase kWordCases[] = {
    {"*", TokenKind::ExtendedMarker, "*", ""},
    {"{", TokenKind::PlainText, "\\{", ""},
    {"}x", TokenKind::PlainText, "\\}", "x"},
    {"\\", TokenKind::PlainText, "\\\\", ""},
    {"slleading40", TokenKind::AdditionalLineSpacing, "slleading40", ""},
    {"qc", TokenKind::Alignment, "qc", ""},
    {"qj", TokenKind::Alignment, "qj", ""},
    {"qr", TokenKind::Alignment, "qr", ""},
    {"ql", TokenKind::Alignment, "ql", ""},
    {"cb3", TokenKind::BackgroundColor, "cb3", ""},
    {"b", TokenKind::Bold, "b", ""},
    {"b0", TokenKind::Bold, "b0", ""},
    {"brdrnil", TokenKind::BorderNil, "brdrnil", ""},
    {"brdrs", TokenKind::BorderSingleWidth, "brdrs", ""},
    {"expnd10", TokenKind::CharacterSpacing, "expnd10\\expndtw50", ""},
    {"expndtw50", TokenKind::CharacterSpacing, "expnd10\\expndtw50", ""},
    {"clcbpat2", TokenKind::CellBackgroundColor, "clcbpat2", ""},
    {"brdrcf4", TokenKind::CellBorderColor, "brdrcf4", ""},
    {"clbrdrt", TokenKind::CellBorder, "clbrdrt", ""},
    {"brdrw15", TokenKind::CellBorderWidth, "brdrw15", ""},
    {"cell", TokenKind::CellEnd, "cell", ""},
    {"clmrg", TokenKind::CellMerge, "clmrg", ""},
    {"clpadb-20", TokenKind::CellPad, "clpadb-20", ""},
    {"cellx1440", TokenKind::CellRightEdge, "cellx1440", ""},
    {"ansicpg1252", TokenKind::CodePage, "ansicpg1252", ""},
    {"cpg1252", TokenKind::CodePage, "cpg1252", ""},
    {"nosupersub", TokenKind::ClearScript, "nosupersub", ""},
    {"green128", TokenKind::ColorComponent, "green128", ""},
    {"cscmyk", TokenKind::ColorSpaceCMYK, "cscmyk", ""},
    {"cspthree", TokenKind::ColorSpaceP3, "cspthree", ""},
    {"cssrgb", TokenKind::ColorSpaceSRGB, "cssrgb", ""},
    {"csgenericrgb", TokenKind::ColorSpaceGenericRGB, "csgenericrgb", ""},
    {"csgray", TokenKind::ColorSpaceGrayscale, "csgray", ""},
    {"colortbl", TokenKind::ColorTable, "colortbl", ""},
    {"pca", TokenKind::DefaultCharacterSet, "pca", ""},
    {"pc", TokenKind::DefaultCharacterSet, "pc", ""},
    {"mac", TokenKind::DefaultCharacterSet, "mac", ""},
    {"rtf1", TokenKind::DocumentVersion, "rtf1", ""},
    {"emdash", TokenKind::EmDash, "emdash", ""},
    {"c50000", TokenKind::ExpandedColorComponent, "c50000", ""},
    {"expandedcolortbl", TokenKind::ExpandedColorTable, "expandedcolortbl", ""},
    {"cf1", TokenKind::FillColor, "cf1", ""},
    {"fi-360", TokenKind::FirstLineIndent, "fi-360", ""},
    {"fcharset204", TokenKind::FontCharacterSet, "fcharset204", ""},
    {"fswiss", TokenKind::FontFamily, "fswiss", ""},
    {"fbidi", TokenKind::FontFamily, "fbidi", ""},
    {"f12", TokenKind::Font, "f12", ""},
    {"fs25", TokenKind::FontSize, "fs25", ""},
    {"fs-4", TokenKind::FontSize, "fs-4", ""},
    {"fonttbl", TokenKind::FontTable, "fonttbl", ""},
    {"'E9zz", TokenKind::HexCharacter, "'e9", "zz"},
    {"highlight2", TokenKind::HighlightColor, "highlight2", ""},
    {"intbl", TokenKind::InTable, "intbl", ""},
    {"i0", TokenKind::Italic, "i0", ""},
    {"li-360", TokenKind::LeftIndent, "li-360", ""},
    {"lquote", TokenKind::LeftQuote, "lquote", ""},
    {"levelfollow1", TokenKind::LevelFollow, "levelfollow1", ""},
    {"ilvl2", TokenKind::LevelIndex, "ilvl2", ""},
    {"leveljc5", TokenKind::LevelJustification, "leveljc0", ""},
    {"leveljcn2", TokenKind::LevelJustification, "leveljcn2", ""},
    {"levelnumbers", TokenKind::LevelNumbers, "levelnumbers", ""},
    {"levelnfc23", TokenKind::LevelNumberType, "levelnfc23", ""},
    {"levelnfcn300", TokenKind::LevelNumberType, "levelnfcn0", ""},
    {"levelstartat3", TokenKind::LevelStartAt, "levelstartat3", ""},
    {"leveltemplateid7", TokenKind::LevelTemplate, "leveltemplateid7", ""},
    {"leveltext", TokenKind::LevelText, "leveltext", ""},
    {"sl-360", TokenKind::LineSpacing, "sl-360", ""},
    {"slmult1", TokenKind::LineSpacingMode, "slmult1", ""},
    {"list", TokenKind::List, "list", ""},
    {"listhybrid", TokenKind::ListHybrid, "listhybrid", ""},
    {"listid5", TokenKind::ListID, "listid5", ""},
    {"ls2", TokenKind::ListIndex, "ls2", ""},
    {"listlevel", TokenKind::ListLevel, "listlevel", ""},
    {"listname", TokenKind::ListName, "listname", ""},
    {"listtext", TokenKind::ListText, "listtext", ""},
    {"listoverride", TokenKind::ListOverride, "listoverride", ""},
    {"listoverridecount0", TokenKind::ListOverrideCount, "listoverridecount0", ""},
    {"listoverridetable", TokenKind::ListOverrideTable, "listoverridetable", ""},
    {"listsimple1", TokenKind::ListSimple, "listsimple1", ""},
    {"listtable", TokenKind::ListTable, "listtable", ""},
    {"listtemplateid3", TokenKind::ListTemplate, "listtemplateid3", ""},
    {"cocoartf2513", TokenKind::MacRTF, "cocoartf2513", ""},
    {"margr720", TokenKind::Margin, "margr720", ""},
    {"~", TokenKind::NonBreakingSpace, "", ""},
    {"~ab", TokenKind::NonBreakingSpace, "", "ab"},
    {"paperw12240", TokenKind::PaperWidth, "paperw12240", ""},
    {"par", TokenKind::ParagraphBreak, "par", ""},
    {"\v", TokenKind::VerticalTab, "\v", ""},
    {"pard", TokenKind::ParagraphReset, "pard", ""},
    {"sb120", TokenKind::ParagraphSpacing, "sb120", ""},
    {"sa-60", TokenKind::ParagraphSpacing, "sa-60", ""},
    {"pardeftab720", TokenKind::ParDefTab, "pardeftab720", ""},
    {"ri100", TokenKind::RightIndent, "ri100", ""},
    {"rquote", TokenKind::RightQuote, "rquote", ""},
    {"row", TokenKind::RowEnd, "row", ""},
    {"plain", TokenKind::RunReset, "plain", ""},
    {"shad0", TokenKind::Shadow, "shad0", ""},
    {"shadc2", TokenKind::ShadowColor, "shadc2", ""},
    {"shado128", TokenKind::ShadowOpacity, "shado128", ""},
    {"shadx40", TokenKind::ShadowPosX, "shadx40", ""},
    {"shady-40", TokenKind::ShadowPosY, "shady-40", ""},
    {"shadr60", TokenKind::ShadowRadius, "shadr60", ""},
    {"strike", TokenKind::Strikethrough, "strike", ""},
    {"strikec3", TokenKind::StrikethroughColor, "strikec3", ""},
    {"strokec4", TokenKind::StrokeColor, "strokec4", ""},
    {"strokewidth-60", TokenKind::StrokeThickness, "strokewidth-60", ""},
    {"stylesheet", TokenKind::StyleSheet, "stylesheet", ""},
    {"sub", TokenKind::Subscript, "sub", ""},
    {"sub1", TokenKind::Subscript, "sub", ""},
    {"sub0", TokenKind::Subscript, "sub0", ""},
    {"super3", TokenKind::Superscript, "super3", ""},
    {"tab", TokenKind::TabCharacter, "tab", ""},
    {"tx720", TokenKind::TabStop, "tx720", ""},
    {"tqc", TokenKind::TabStopCenter, "tqc", ""},
    {"tqr", TokenKind::TabStopRight, "tqr", ""},
    {"tqdec", TokenKind::TabStopDecimal, "tqdec", ""},
    {"trowd", TokenKind::TableRowDefinition, "trowd", ""},
    {"trgaph108", TokenKind::TableRowHorizontalGap, "trgaph108", ""},
    {"trleft-108", TokenKind::TableRowLeft, "trleft-108", ""},
    {"ul", TokenKind::Underline, "ul", ""},
    {"ul0", TokenKind::Underline, "ul0", ""},
    {"ulnone", TokenKind::Underline, "ul0", ""},
    {"uld", TokenKind::Underline, "uld", ""},
    {"uldash", TokenKind::Underline, "uldash", ""},
    {"uldashd", TokenKind::Underline, "uldashd", ""},
    {"uldashdd", TokenKind::Underline, "uldashdd", ""},
    {"ulc5", TokenKind::UnderlineColor, "ulc5", ""},
    {"u8226?", TokenKind::UnicodeCharacter, "u8226", "?"},
    {"u-3913", TokenKind::UnicodeCharacter, "u-3913", ""},
    {"uc0", TokenKind::UnicodeCharacterPlaceholder, "uc0", ""},
    {"AppleTypeServices", TokenKind::AppleTypeServices, "AppleTypeServices", ""},
    {"AppleTypeServicesF2424833", TokenKind::AppleTypeServicesF, "AppleTypeServicesF2424833", ""},
    {"CocoaLigature0", TokenKind::Ligatures, "CocoaLigature0", ""},
};

// The count at the end sees only kinds that have a row, so a newly registered class needs a row of
// its own and a new total.
TEST(TokenProviderTest, EveryRegisteredWordReadsAndWritesBack) {
    std::set<int32_t> kinds;
    for (const auto& c : kWordCases) {
        SCOPED_TRACE(c.word);
        // Filled beforehand to catch a lookup that leaves the remainder alone; rows that expect an
        // empty remainder would otherwise pass by accident.
        icu::UnicodeString remainder(u"stale");
        auto token = TokenProvider::FindToken(U(c.word), remainder);
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->GetType(), c.kind);
        EXPECT_EQ(Utf8(token->Write()), c.written);
        EXPECT_EQ(Utf8(remainder), c.remainder);
        // Just these three kinds count as text. A Unicode character, a tab and an em dash also
        // stand for characters, yet they must answer false.
        EXPECT_EQ(token->IsText(), c.kind == TokenKind::PlainText ||
                                       c.kind == TokenKind::HexCharacter ||
                                       c.kind == TokenKind::NonBreakingSpace);
        kinds.insert(c.kind);
    }
    // Kinds 1 to 110 without 47 and the two unregistered group kinds; the 108 classes share
    // kind 75 between paragraph break and vertical tab.
    EXPECT_EQ(kinds.size(), 107u);
}

// Near misses of accepted spellings: "FS24" has the wrong case, "fs24x" has a letter after the
// number, and "b1" and "b00" fail although "b0" is accepted. 4294967296 is 2 to the power 32 and
// would turn into 0 if it were cut to 32 bits, so the whole word is refused instead. A line break
// or line separator in what follows a good start also refuses the word.
TEST(TokenProviderTest, WordsThatMatchNoPatternGiveNoToken) {
    const char* words[] = {"FS24",
                           "fs",
                           "fs24x",
                           "b1",
                           "",
                           "u-",
                           "'e",
                           "'g0",
                           "ulc",
                           "fcharset-1",
                           "ls-1",
                           "b00",
                           "qx",
                           "expndtw",
                           "levelnfcx1",
                           "tx1.5",
                           "f4294967296",
                           "fs99999999999",
                           "u99999999999?",
                           "'e9a\nb",
                           "\\a\xe2\x80\xa8",
                           "**",
                           "cocoartf"};
    for (const char* word : words) {
        SCOPED_TRACE(word);
        // A failed lookup has to clear the remainder too, so that a caller cannot take leftovers
        // of an earlier word for text of this one.
        icu::UnicodeString remainder(u"stale");
        EXPECT_EQ(TokenProvider::FindToken(U(word), remainder), nullptr);
        EXPECT_TRUE(remainder.isEmpty());
    }
}

// RTF numbers are integers in small units, and Value gives the converted amount: half points for
// fs (25 / 2 = 12.5), quarter points for expnd (10 / 4 = 2.5), twentieths for expndtw and li (-360
// / 20 = -18), 255ths for shado and 100000ths for c.
TEST(TokenProviderTest, ValuesConvertToEngineUnits) {
    icu::UnicodeString remainder;
    auto value = [&](const char* word) -> double {
        auto token = TokenProvider::FindToken(U(word), remainder);
        // ASSERT_NE cannot be used here, because it returns without a value and the lambda returns
        // a double. The failure is recorded and -999 comes back, a number that no check below
        // expects.
        EXPECT_NE(token, nullptr) << word;
        if (!token)
            return -999;
        // static_cast does not check the type, so the kind has to pick the cast. A word of another
        // kind needs its own case, or it yields -999.
        switch (token->GetType()) {
            case TokenKind::FontSize:
                return static_cast<FontSize&>(*token).Value();
            case TokenKind::CharacterSpacing:
                return static_cast<CharacterSpacing&>(*token).Value();
            case TokenKind::LeftIndent:
                return static_cast<LeftIndent&>(*token).Value();
            case TokenKind::ShadowOpacity:
                return static_cast<ShadowOpacity&>(*token).Value();
            case TokenKind::ExpandedColorComponent:
                return static_cast<ExpandedColorComponent&>(*token).Value();
            case TokenKind::UnicodeCharacter:
                return static_cast<UnicodeCharacter&>(*token).Value();
            case TokenKind::HexCharacter:
                return static_cast<HexCharacter&>(*token).Value();
            case TokenKind::Subscript:
                return static_cast<Subscript&>(*token).Value();
            default:
                return -999;
        }
    };
    EXPECT_DOUBLE_EQ(value("fs25"), 12.5);
    EXPECT_DOUBLE_EQ(value("fs-4"), -2.0);
    EXPECT_DOUBLE_EQ(value("fs0024"), 12.0);
    EXPECT_DOUBLE_EQ(value("expnd10"), 2.5);
    EXPECT_DOUBLE_EQ(value("expndtw50"), 2.5);
    EXPECT_DOUBLE_EQ(value("li-360"), -18.0);
    EXPECT_DOUBLE_EQ(value("shado255"), 1.0);
    EXPECT_DOUBLE_EQ(value("c50000"), 0.5);
    EXPECT_DOUBLE_EQ(value("u-3913"), -3913);
    EXPECT_DOUBLE_EQ(value("'E9zz"), 0xE9);
    // A missing number reads as 1, which is why "sub1" in the table above writes back as plain
    // "sub".
    EXPECT_DOUBLE_EQ(value("sub"), 1);
    EXPECT_DOUBLE_EQ(value("sub0"), 0);
    EXPECT_DOUBLE_EQ(value("fs-2147483648"), -1073741824.0);
}

TEST(TokenTest, WrittenValuesTruncateTowardZeroAndSaturate) {
    struct Case {
        std::unique_ptr<IToken> token;
        const char* written;
    };
    // Tokens are built from values, not looked up, so they can hold input that no word gives. An
    // unknown selector falls back: 9 writes as margl and family 42 as fnil. For a margin of 36
    // points, 36 * 20 gives margt720. Plain text escapes its backslashes and braces on writing,
    // and a hex byte is padded to two digits.
    Case cases[] = {
        {std::make_unique<LeftIndent>(12.99), "li259"},
        {std::make_unique<LeftIndent>(-0.06), "li-1"},
        {std::make_unique<FontSize>(12.5), "fs25"},
        {std::make_unique<CharacterSpacing>(2.5), "expnd10\\expndtw50"},
        // Values a document can carry but the RTF number cannot: saturated, never undefined.
        {std::make_unique<CharacterSpacing>(1e12), "expnd2147483647\\expndtw2147483647"},
        {std::make_unique<LeftIndent>(-1e300), "li-2147483648"},
        {std::make_unique<LeftIndent>(std::nan("")), "li0"},
        {std::make_unique<ExpandedColorComponent>(0.5), "c50000"},
        {std::make_unique<Margin>(2, 36.0), "margt720"},
        {std::make_unique<Margin>(9, 1.0), "margl20"},
        {std::make_unique<CellPad>(3, 1.0), "clpadb20"},
        {std::make_unique<Underline>(0), "ul0"},
        {std::make_unique<Superscript>(1), "super"},
        {std::make_unique<LevelNumberType>(true, 23), "levelnfcn23"},
        {std::make_unique<ColorComponent>(2, 255), "blue255"},
        {std::make_unique<HexCharacter>(0x0A), "'0a"},
        {std::make_unique<PlainText>(U("a\\b{c}")), "a\\\\b\\{c\\}"},
        {std::make_unique<DefaultCharacterSet>(0), "ansi"},
        {std::make_unique<FontFamily>(42), "fnil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(c.token->Write()), c.written);
}

// The kind is the type of the first child that is not an ExtendedMarker, and 0 while there is no
// such child. A group that starts with \* is thus known by the word after it.
TEST(GroupTest, KindSkipsExtendedMarkersAndFlattenKeepsOrder) {
    Group group;
    EXPECT_EQ(GetGroupKind(group), 0);
    group.Append(std::make_unique<ExtendedMarker>());
    EXPECT_EQ(GetGroupKind(group), 0);
    group.Append(std::make_unique<FontTable>());
    EXPECT_EQ(GetGroupKind(group), TokenKind::FontTable);

    auto inner = std::make_unique<Group>();
    inner->AppendText(u"a");
    auto innermost = std::make_unique<Group>();
    innermost->AppendText(u"b");
    inner->Append(std::move(innermost));
    group.Append(std::move(inner));
    group.AppendText(u"c");
    group.Flatten();
    std::string flat;
    for (const auto& child : group.Children()) {
        flat += child->GetType() == TokenKind::PlainText
                    ? Utf8(static_cast<const PlainText&>(*child).GetText())
                    : "#" + std::to_string(child->GetType());
    }
    // The marker is kind 1 and the font table kind 40. The letters show that each nested group was
    // replaced in place by its contents: a from the inner group, b from the one inside it, then c
    // from the outer group.
    EXPECT_EQ(flat, "#1#40abc");
}

// Builds a chain of groups, each holding the next. Plain member destruction would nest one
// destructor call per level, so Group has to take the chain apart without nesting the calls.
TEST(GroupTest, VeryDeepTreeIsDestroyedWithoutRecursion) {
    auto root = std::make_unique<Group>();
    Group* current = root.get();
    for (int i = 0; i < 200000; ++i) {
        auto child = std::make_unique<Group>();
        // Taken before the move empties child. Moving a unique_ptr leaves the Group at its
        // address, so this pointer still refers to the new end of the chain.
        Group* next = child.get();
        current->Append(std::move(child));
        current = next;
    }
    root.reset();  // would overflow the stack if destruction recursed
    SUCCEED();
}

TEST(GroupTest, TokensOutliveTheTreeTheyWereReadInto) {
    // Tokens of a read tree share blocks of memory; each must stay valid on its own.
    std::vector<std::unique_ptr<IToken>> kept;
    {
        std::string rtf = "{";
        // Each pass adds three children to the root, a bold word, a text run and a group. That
        // makes 15,000, with "text 4999" second to last.
        for (int i = 0; i < 5000; ++i)
            rtf += "\\b text " + std::to_string(i) + "{\\i x}";
        auto tree = Tokenize(U(rtf + "}"));
        ASSERT_NE(tree, nullptr);
        // Moves ownership out of the tree, so the tree destroyed at the end of this scope does not
        // take the tokens with it.
        kept = tree->TakeChildren();
        // Frees the 14,800 tokens in the middle and keeps 100 at either end, so the survivors lie
        // in the earliest and the latest part of the read.
        kept.erase(kept.begin() + 100, kept.end() - 100);
    }
    EXPECT_EQ(Utf8(kept.front()->Write()), "b");
    ASSERT_EQ(kept[kept.size() - 2]->GetType(), TokenKind::PlainText);
    EXPECT_EQ(Utf8(static_cast<const PlainText&>(*kept[kept.size() - 2]).GetText()), "text 4999");
    EXPECT_EQ(kept.back()->GetType(), TokenKind::Group);
    kept.erase(kept.begin(), kept.begin() + 50);
    EXPECT_EQ(kept.size(), 150u);
}

}  // namespace
}  // namespace kxtext::rtf
