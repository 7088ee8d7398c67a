#include "LayoutTestSupport.h"

#include "kxtext/ListLevelFormat.h"

#include <cmath>
#include <limits>
#include <thread>

namespace kxtext {
namespace {

using namespace layouttest;

constexpr double kNoWidthLimit = std::numeric_limits<double>::infinity();

// Width of a text on one line at the size the break tests use.
double WidthOf(const std::u16string& text) {
    auto arranged = Arrange(PlainDocument({text}), kNoWidthLimit, kNoWidthLimit);
    return arranged->GetLines().at(0).GetEndX();
}

struct BreakCase {
    const char* name;
    std::u16string text;
    std::u16string fits;  // the widest text that must fit on a line
    std::vector<std::string> lines;
    bool wordSplit;
};

TEST(LineBreakingTest, BreaksOnlyAfterBreakableWhiteSpace) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const std::vector<BreakCase> cases = {
        {"spaces", u"aaa bbb ccc", u"aaa bb", {"aaa ", "bbb ", "ccc"}, false},
        {"no-break space", u"a\u00A0b c", u"a\u00A0b", {"a\u00A0b ", "c"}, false},
        // Hyphens are no break opportunity: the word moves down whole.
        {"hyphen", u"xx well-known", u"well-known", {"xx ", "well-known"}, false},
        {"long word", u"mmmmmmmmmm", u"mmmm", {"mmmm", "mmmm", "mm"}, true},
        {"cjk",
         u"\u4E00\u4E8C\u4E09\u56DB\u4E94",
         u"\u4E00\u4E8C",
         {"\u4E00\u4E8C", "\u4E09\u56DB", "\u4E94"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double width = WidthOf(c.fits) + 0.5;
        auto arranged = Arrange(PlainDocument({c.text}), width, kNoWidthLimit);
        std::vector<std::string> expected;
        for (const auto& l : c.lines)
            expected.push_back(l);
        // UTF-8 of the expected lines
        std::vector<std::string> want;
        for (const auto& l : c.lines)
            want.push_back(l);
        EXPECT_EQ(AllLineTexts(*arranged), want);
        EXPECT_EQ(arranged->GetWordSplit(), c.wordSplit);
    }
}

TEST(LineBreakingTest, FirstCharacterWiderThanTheLineStillMakesALine) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"WW"}), 5, kNoWidthLimit);
    EXPECT_EQ(AllLineTexts(*arranged), (std::vector<std::string>{"W", "W"}));
}

TEST(LineBreakingTest, MarksAndSurrogatePairsStayWithTheirBase) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // Each line holds one cluster: the line never ends between a base and its mark, nor inside
    // a surrogate pair.
    auto arranged =
        Arrange(PlainDocument({u"e\u0301e\u0301\U0001F600\U0001F600"}), 10, kNoWidthLimit);
    const auto& lines = arranged->GetLines();
    ASSERT_EQ(lines.size(), 4u);
    std::vector<int32_t> firstPositions;
    for (const auto& line : lines)
        firstPositions.push_back(TextCharacters(line).at(0)->documentPosition);
    EXPECT_EQ(firstPositions, (std::vector<int32_t>{0, 2, 4, 6}));
}

TEST(LineBreakingTest, LineSeparatorEndsALineAndIsNotDrawn) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"ab\u2028cd"}), kNoWidthLimit, kNoWidthLimit);
    EXPECT_EQ(AllLineTexts(*arranged), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(TextCharacters(arranged->GetLines()[1]).at(0)->documentPosition, 3);
}

TEST(LineBreakingTest, UnboundedWidthGivesOneLinePerParagraph) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"one two three four five six seven", u"x"}),
                            kNoWidthLimit, kNoWidthLimit);
    EXPECT_EQ(arranged->GetLines().size(), 2u);
    // Document positions count one separator between paragraphs.
    EXPECT_EQ(TextCharacters(arranged->GetLines()[1]).at(0)->documentPosition, 34);
}

TEST(LineBreakingTest, EmptyParagraphIsAsTallAsItsFont) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"a", u"", u"b"}), 500, kNoWidthLimit);
    const auto& lines = arranged->GetLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].GetCharacters().empty());
    EXPECT_NEAR(lines[1].GetLineHeight(), lines[0].GetLineHeight(), 1e-9);
    EXPECT_GT(lines[2].GetTopY(), lines[1].GetTopY());
    // An empty line between lines of another size takes its own run's size, not the size of the
    // line before it: the line after it stands where it stands after a "." of that size.
    const struct {
        const char* name;
        double around, empty;
    } cases[] = {{"large empty line", 30, 200}, {"small empty line", 200, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bottomTop = [&](const std::u16string& middle) {
            auto document = std::make_shared<TextDocument>(false);
            AddParagraph(*document, {{u"Top", Sized(c.around)}});
            AddParagraph(*document, {{middle, Sized(c.empty)}});
            AddParagraph(*document, {{u"Bottom", Sized(c.around)}});
            auto laid = Arrange(document, 2000, kNoWidthLimit);
            EXPECT_EQ(laid->GetLines().size(), 3u);
            return laid->GetLines().size() == 3 ? laid->GetLines()[2].GetTopY() : -1.0;
        };
        EXPECT_NEAR(bottomTop(u""), bottomTop(u"."), 1e-6);
    }
}

// A word split by the box's width: each line's part is shaped on its own, so an Arabic letter at
// a line's edge takes the form of a letter that ends (or starts) its text, as the line shows it,
// not the joined form it has inside the unbroken word.
TEST(LineBreakingTest, EachLinesPartOfAWordIsShapedOnItsOwn) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    RunSettings arabic = Sized(60);
    arabic.SetFont(FontDescriptor(u"Noto Sans Arabic", u"Regular", u""));
    const auto glyphs = [&](const std::u16string& text, double width) {
        auto document = std::make_shared<TextDocument>(false);
        AddParagraph(*document, {{text, arabic}});
        auto laid = Arrange(document, width, kNoWidthLimit);
        std::vector<std::vector<uint32_t>> lines;
        for (const auto& line : laid->GetLines()) {
            lines.emplace_back();
            for (const Character* c : line.GetCharacters())
                lines.back().push_back(c->shaped.GetGlyphId());
        }
        return lines;
    };
    const auto alone = glyphs(u"\u0628", kNoWidthLimit);  // beh, isolated
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(alone[0].size(), 1u);
    const auto joined = glyphs(u"\u0628\u0628\u0628", kNoWidthLimit);
    ASSERT_EQ(joined.size(), 1u);
    ASSERT_EQ(joined[0].size(), 3u);
    EXPECT_NE(joined[0][0], alone[0][0]) << "inside the word the letters join";
    // A box narrower than one letter: a letter a line, each standing alone.
    const auto split = glyphs(u"\u0628\u0628\u0628", 1);
    ASSERT_EQ(split.size(), 3u);
    for (const auto& line : split)
        EXPECT_EQ(line, alone[0]);
}

// --- List markers ---

std::shared_ptr<TextDocument> ListDocument(const std::vector<std::pair<int32_t, int32_t>>& items,
                                           int32_t start = 1) {
    auto document = std::make_shared<TextDocument>(false);
    for (int list = 0; list < 2; ++list) {
        document->AddList();
        for (int level = 0; level < 2; ++level) {
            ListLevelFormat format;
            format.SetIsBullet(false);
            format.SetLevel(level);
            format.SetStart(level == 0 ? start : 1);
            format.SetFollowKind(0);
            document->AddListLevel(list, format);
            document->GetListLevel(list, level)->SetFormatText(level == 0 ? u"{0}." : u"{0}.{1}");
        }
    }
    for (const auto& [list, level] : items) {
        ParagraphSettings ps;
        ps.SetListIndex(list).SetListLevel(level);
        AddParagraph(*document, {{u"x", Sized(30)}}, ps);
    }
    return document;
}

std::string Marker(const ArrangedLine& line) {
    std::string text = LineText(line);
    return text.substr(0, text.size() - 1);  // without the item's own "x"
}

TEST(LineBreakingTest, ListMarkersCountPerLevelAndList) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> items;
        int32_t start;
        std::vector<std::string> markers;
    };
    const std::vector<Case> cases = {
        {"start number", {{0, 0}, {0, 0}, {0, 0}}, 3, {"3.", "4.", "5."}},
        {"other list restarts", {{0, 0}, {0, 0}, {1, 0}, {0, 0}}, 1, {"1.", "2.", "1.", "1."}},
        {"nested", {{0, 0}, {0, 1}, {0, 1}, {0, 0}, {0, 1}}, 1, {"1.", "1.1", "1.2", "2.", "2.1"}},
        {"list beyond the table", {{0, 0}, {5, 0}}, 1, {"1.", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arranged = Arrange(ListDocument(c.items, c.start), kNoWidthLimit, kNoWidthLimit);
        std::vector<std::string> markers;
        for (const auto& line : arranged->GetLines())
            markers.push_back(Marker(line));
        EXPECT_EQ(markers, c.markers);
    }
}

// Arranging reads the caller's document in place when nothing would change it; a transform and
// list levels the document lacks are worked on a copy, so the document stays as given.
TEST(LineBreakingTest, ArrangingLeavesTheDocumentAsGiven) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    struct Case {
        const char* name;
        std::shared_ptr<TextDocument> document;
        std::vector<std::string> lines;
    };
    auto joined = PlainDocument({u"one", u"two"});
    joined->SetTransform(TextTransform::SingleLine);
    const std::vector<Case> cases = {
        {"plain", PlainDocument({u"one", u"two"}), {"one", "two"}},
        {"single line", joined, {"one two"}},
        // Level 3 is not in the list: the arrangement adds levels 2 and 3 to its copy.
        {"missing list level", ListDocument({{0, 0}, {0, 3}}), {"1.x", "1x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextTransform transform = c.document->GetTransform();
        const icu::UnicodeString text = c.document->GetText(Range(0, c.document->GetLength()));
        std::vector<size_t> levels;
        for (const auto& list : c.document->GetLists())
            levels.push_back(list.size());
        const size_t paragraphs = c.document->GetParagraphs().size();
        // Two arrangements of the one document at once: both only read it.
        std::shared_ptr<ArrangedText> other;
        std::thread thread([&] { other = Arrange(c.document, kNoWidthLimit, kNoWidthLimit); });
        auto arranged = Arrange(c.document, kNoWidthLimit, kNoWidthLimit);
        thread.join();
        EXPECT_EQ(AllLineTexts(*arranged), c.lines);
        EXPECT_EQ(AllLineTexts(*other), c.lines);
        EXPECT_EQ(c.document->GetTransform(), transform);
        EXPECT_EQ(c.document->GetText(Range(0, c.document->GetLength())), text);
        std::vector<size_t> levelsAfter;
        for (const auto& list : c.document->GetLists())
            levelsAfter.push_back(list.size());
        EXPECT_EQ(levelsAfter, levels);
        EXPECT_EQ(c.document->GetParagraphs().size(), paragraphs);
    }
}

TEST(LineBreakingTest, HangingMarkerGetsLeadingAndFollowingTabs) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = ListDocument({{0, 0}});
    document->GetListLevel(0, 0)->SetFollowKind(2);
    auto& ps = document->GetParagraph(0)->GetSettings();
    ps.SetFirstLineIndent(-40).SetLeftIndent(60);
    ps.SetTabStops({TabStop{60, TabAlignment::Left}});
    auto arranged = Arrange(document, 400, kNoWidthLimit);
    const auto chars = TextCharacters(arranged->GetLines().at(0));
    ASSERT_EQ(chars.size(), 5u);  // tab, "1", ".", tab, "x"
    EXPECT_TRUE(chars[0]->tab);
    EXPECT_TRUE(chars[3]->tab);
    EXPECT_EQ(chars[1]->GetCodePoint(), u'1');
    // The text after the marker starts on a tab stop.
    EXPECT_NEAR(
        std::fmod(chars[4]->position.first, 80.0) * std::fmod(chars[4]->position.first - 60, 80.0),
        0, 1e-6);
}

// Capitals can be longer than the text they come from (a sharp s becomes SS): every letter is
// still drawn, on one line or wrapped, and the runs after the longer one keep theirs.
TEST(LineBreakingTest, CapitalsLongerThanTheirTextAreDrawnWhole) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    RunSettings caps = Sized(40);
    caps.SetCapitalization(Capitalization::AllCaps);
    RunSettings lower = Sized(40);
    lower.SetCapitalization(Capitalization::AllLowercase);
    struct Case {
        const char* name;
        std::vector<RunDesc> runs;
        double width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"one line", {{u"stra\u00DFe ab", caps}}, kNoWidthLimit, {"STRASSE AB"}},
        {"runs after",
         {{u"\u00DF\u00DF", caps}, {u"cd ef", Sized(40)}},
         kNoWidthLimit,
         {"SSSScd ef"}},
        {"wrapped", {{u"\u00DF\u00DF xy", caps}}, WidthOf(u"SSSS ") + 0.5, {"SSSS ", "XY"}},
        // A dotted capital I lowers to i and a combining dot, which shares the i's cluster (and
        // so reads as a second i here).
        {"lower", {{u"\u0130Z AB", lower}}, kNoWidthLimit, {"iiz ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = std::make_shared<TextDocument>(false);
        AddParagraph(*document, c.runs);
        auto arranged = Arrange(document, c.width, kNoWidthLimit);
        EXPECT_EQ(AllLineTexts(*arranged), c.lines);
        // Positions stay the paragraph's: the last letter is its last character.
        const auto last = TextCharacters(arranged->GetLines().back());
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back()->documentPosition, document->GetParagraph(0)->GetLength() - 1);
        EXPECT_TRUE(last.back()->paragraphEnd);
    }
    // The paragraph after such capitals breaks at its own spaces: nothing of where the
    // capitals' units came from is carried over to it.
    auto document = std::make_shared<TextDocument>(false);
    AddParagraph(*document, {{u"stra\u00DFe", caps}});
    AddParagraph(*document, {{u"hello world", Sized(40)}});
    auto arranged =
        Arrange(document, std::max(WidthOf(u"hello "), WidthOf(u"world")) + 0.5, kNoWidthLimit);
    const auto lines = AllLineTexts(*arranged);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"hello ", "world"}));
}

}  // namespace
}  // namespace kxtext
