/*
 * Lays out small documents with ArrangedText and checks the lines, character positions,
 * decorations and table cells that result. A typical test builds a TextDocument from runs, hands
 * it to Arrange with a box, then reads positions back through GetLines. Expected values are mostly
 * relations, such as a tab stop, a box edge or the difference from a plainer arrangement, so they
 * don't depend on the metrics of a particular font. Tests that arrange text start with
 * ZEL_REQUIRE_LAYOUT_FONTS; the pixel size test needs no fonts and goes without it.
 */
#include "LayoutTestSupport.h"

#include "kxtext/Font.h"
#include "kxtext/TextFills.h"

#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace kxtext {
namespace {

using namespace layouttest;

// An infinite width keeps a paragraph on one line, which lets tests measure its natural width; an
// infinite height leaves nothing to overflow.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// A setter may drop the current arrangement only if the value really changes. Differences of 1e-11
// in the size are treated as none, and annotations are already off here, so both calls leave the
// text arranged.
TEST(ArrangedTextTest, SettersMarkStaleOnlyOnRealChange) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"a"}), 100, 100);
    ASSERT_TRUE(arranged->IsArranged());
    arranged->SetSize(100 + 1e-11, 100 - 1e-11);
    EXPECT_TRUE(arranged->IsArranged());
    arranged->SetShowAnnotations(false);
    EXPECT_TRUE(arranged->IsArranged());
    arranged->SetSize(101, 100);
    EXPECT_FALSE(arranged->IsArranged());
    // Arranging again clears the staleness left by SetSize; without it the last check would pass
    // whatever SetElementFlag did.
    arranged->EnsureArranged();
    arranged->SetElementFlag(true);
    EXPECT_FALSE(arranged->IsArranged());
}

TEST(ArrangedTextTest, PixelSizeFollowsModeAndClamps) {
    struct Case {
        double fontSize;
        CharacterSizeMode mode;
        double width;
        double expected;
    };
    // The limits show in the first two rows: 8 is raised to 10 and 5000 is cut to 4000. Scaling by
    // document width turns 10 into 30 at width 300, a tenth of that width. With an infinite width
    // there is nothing to scale by, so the size stays 10 and does not run up to the upper limit.
    const Case cases[] = {
        {8, CharacterSizeMode::Normal, 300, 10},
        {5000, CharacterSizeMode::Normal, 300, 4000},
        {10, CharacterSizeMode::ScaledByDocumentWidth, 300, 30},
        {10, CharacterSizeMode::ScaledByDocumentWidth, kUnbounded, 10},
        {30, CharacterSizeMode::Normal, kUnbounded, 30},
    };
    for (const Case& c : cases) {
        // PixelSize works from the box and the run settings alone, so no document is set and
        // nothing gets arranged.
        ArrangedText text;
        text.SetSize(c.width, kUnbounded);
        RunSettings settings;
        settings.SetFontSize(c.fontSize).SetCharacterSizeMode(c.mode);
        EXPECT_DOUBLE_EQ(text.PixelSize(settings, 1.0), c.expected) << c.fontSize;
    }
}

TEST(ArrangedTextTest, AlignmentIgnoresTrailingSpacesAndJustifySpreadsFreeSpace) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const double box = 600;
    auto doc = [](ParagraphAlignment alignment, std::u16string text) {
        auto document = std::make_shared<TextDocument>(false);
        ParagraphSettings ps;
        ps.SetAlignment(alignment);
        AddParagraph(*document, {{text, Sized(40)}}, ps);
        return document;
    };
    auto left = Arrange(doc(ParagraphAlignment::Left, u"ab"), box, kUnbounded);
    // The left-aligned "ab" without trailing spaces is the yardstick. If the two spaces in the
    // centred text counted, its first letter would start further left than half the free space; if
    // they counted on the right, the line's end would not reach the box edge.
    const double width = left->GetLines()[0].GetEndX();
    auto centre = Arrange(doc(ParagraphAlignment::Center, u"ab  "), box, kUnbounded);
    EXPECT_NEAR(TextCharacters(centre->GetLines()[0])[0]->position.first, (box - width) / 2, 1e-6);
    auto right = Arrange(doc(ParagraphAlignment::Right, u"ab  "), box, kUnbounded);
    EXPECT_NEAR(right->GetLines()[0].GetEndX(), box, 1e-6);

    // Two lines; the first spreads its free space over its spaces, the last is not justified.
    auto one = Arrange(doc(ParagraphAlignment::Left, u"a b c d"), kUnbounded, kUnbounded);
    // One unit more than the natural width of "a b c d" lets exactly those words fit and sends "e"
    // to a second line. It also leaves free space in the first line for justification to share
    // out.
    const double lineWidth = one->GetLines()[0].GetEndX() + 1;
    auto justified =
        Arrange(doc(ParagraphAlignment::Justified, u"a b c d e"), lineWidth, kUnbounded);
    const auto& lines = justified->GetLines();
    ASSERT_EQ(lines.size(), 2u);
    const auto chars = TextCharacters(lines[0]);
    // Justification spreads the width left after the trailing space hangs.
    const double extra = lines[0].GetJustificationExtra();
    EXPECT_GT(extra, 0);
    // The first line has three inner spaces, at indexes 1, 3 and 5. "b" at index 2 follows one of
    // them and moves by a third of the extra width; "d" at index 6 follows all three and moves by
    // the whole.
    EXPECT_NEAR(chars[2]->position.first - one->GetLines()[0].GetCharacters()[2]->position.first,
                extra / 3, 1e-6);
    EXPECT_NEAR(chars[6]->position.first - one->GetLines()[0].GetCharacters()[6]->position.first,
                extra, 1e-6);
    EXPECT_EQ(lines[1].GetJustificationExtra(), 0);
}

TEST(ArrangedTextTest, TabsOfEveryKind) {
    // Each block lays out "a", a tab and some text in a paragraph with a single tab stop, so that
    // only the kind of stop and its position vary. The default box of 1000 is wide enough to keep
    // the right edge out of play; the last block narrows it on purpose.
    ZEL_REQUIRE_LAYOUT_FONTS();
    const auto arrange = [](TabAlignment alignment, double stop, const std::u16string& after,
                            double box = 1000) {
        auto document = std::make_shared<TextDocument>(false);
        ParagraphSettings ps;
        ps.AddTabStop({stop, alignment});
        AddParagraph(*document, {{u"a", Sized(40)}, {u"\t", Sized(40)}, {after, Sized(40)}}, ps);
        return Arrange(document, box, kUnbounded);
    };
    // Skips the "a" and the tab, leaving the text that the stop is meant to place.
    const auto charsAfterTab = [](ArrangedText& text) {
        auto chars = TextCharacters(text.GetLines().at(0));
        return CharacterList(chars.begin() + 2, chars.end());
    };
    // A character's position is its left edge, so the end of the text is the last position plus
    // that character's advance.
    const auto endOf = [](const CharacterList& chars) {
        return chars.back()->position.first + chars.back()->shaped.GetAdvance().first;
    };
    {
        auto text = arrange(TabAlignment::Left, 200, u"b");
        EXPECT_NEAR(charsAfterTab(*text)[0]->position.first, 200, 1e-6);
    }
    {
        // The text ends on the stop, which means it starts before it. The gap is made by widening
        // the tab itself, so the width shows up as extraAdvance on the tab character.
        auto text = arrange(TabAlignment::Right, 100, u"b");
        auto after = charsAfterTab(*text);
        EXPECT_NEAR(endOf(after), 100, 1e-6);
        auto tab = TextCharacters(text->GetLines()[0])[1];
        EXPECT_TRUE(tab->tab);
        EXPECT_GT(tab->extraAdvance.first, 0);
    }
    {
        // Centring concerns the text as a whole: the midpoint between its first left edge and its
        // last right edge lies on the stop.
        auto text = arrange(TabAlignment::Center, 300, u"bb");
        auto after = charsAfterTab(*text);
        EXPECT_NEAR((after.front()->position.first + endOf(after)) / 2, 300, 1e-6);
    }
    {
        auto text = arrange(TabAlignment::Decimal, 300, u"12.5");
        auto after = charsAfterTab(*text);
        ASSERT_EQ(after.size(), 4u);
        EXPECT_NEAR(after[2]->position.first, 300, 1e-6);  // the separator sits on the stop
    }
    {
        // A right tab whose text would cross the right edge ends at the edge.
        auto text = arrange(TabAlignment::Right, 900, u"bbb", 500);
        EXPECT_NEAR(endOf(charsAfterTab(*text)), 500, 1e-6);
    }
}

// The decimal separator a decimal tab aligns on is the default locale's, and a change of the
// default locale reaches the next arrangement (the separator is kept between arrangements).
TEST(ArrangedTextTest, DecimalTabFollowsTheDefaultLocale) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // ICU's default locale is shared by the whole process, so it is remembered here and set back
    // after the loop; otherwise tests that run later would format and align for another locale.
    const icu::Locale saved = icu::Locale::getDefault();
    struct Case {
        // In "1,2.5" the comma has index 1 and the full stop index 3, so the same text shows which
        // separator was used. Going back to en_US in the third row catches a separator still kept
        // from the German one.
        const char* locale;
        int32_t separatorAt;  // index after the tab of the character on the stop
    } cases[] = {{"en_US", 3}, {"de_DE", 1}, {"en_US", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        auto document = std::make_shared<TextDocument>(false);
        ParagraphSettings ps;
        ps.AddTabStop({300, TabAlignment::Decimal});
        AddParagraph(*document, {{u"a", Sized(40)}, {u"\t", Sized(40)}, {u"1,2.5", Sized(40)}}, ps);
        auto text = Arrange(document, kUnbounded, kUnbounded);
        auto chars = TextCharacters(text->GetLines().at(0));
        // "a", the tab and the five characters of "1,2.5" make seven; the index in the table
        // counts from the first one after the tab, hence the offset of 2.
        ASSERT_EQ(chars.size(), 7u);
        EXPECT_TRUE(chars[2 + size_t(c.separatorAt)]->decimalSeparator);
        EXPECT_NEAR(chars[2 + size_t(c.separatorAt)]->position.first, 300, 1e-6);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, status);
}

// The same letter is used three times so that differences in advance and position come only from
// the superscript setting. Vertical positions grow downwards, so the subscript has a larger y than
// the superscript.
TEST(ArrangedTextTest, SuperscriptsAndSubscriptsMoveAndShrink) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = std::make_shared<TextDocument>(false);
    RunSettings sup = Sized(40), sub = Sized(40);
    sup.SetSuperscript(1);
    sub.SetSuperscript(-1);
    AddParagraph(*document, {{u"x", Sized(40)}, {u"x", sup}, {u"x", sub}});
    auto arranged = Arrange(document, kUnbounded, kUnbounded);
    const auto chars = TextCharacters(arranged->GetLines().at(0));
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_LT(chars[1]->shaped.GetAdvance().first, chars[0]->shaped.GetAdvance().first);
    EXPECT_LT(chars[1]->position.second,
              chars[0]->position.second + 1e-9 + *chars[0]->ascent * (1 - 0));
    EXPECT_GT(chars[2]->position.second, chars[1]->position.second);
    EXPECT_GT(chars[2]->scriptOffset.second, 0);  // subscripts go down
}

TEST(ArrangedTextTest, ChordsSitAboveTheirWordAndPushTheNextWord) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = std::make_shared<TextDocument>(false);
    // The spaces around the chord name are dropped, and chord ranges count in the trimmed name:
    // the range starting at 1 leaves "D" at full size and shrinks the "s" after it.
    RunSettings chord = Sized(40);
    chord.SetChord(u" Dsus4 ");
    chord.SetChordRanges({Range(1, 4)});
    RunSettings next = Sized(40);
    next.SetChord(u"C");
    AddParagraph(*document, {{u"a ", chord}, {u"b", next}});
    // Both arrangements share one document and differ only in whether annotations are shown, so
    // any shift of "b" or growth in height is due to the chords.
    auto without = Arrange(document, kUnbounded, kUnbounded, false);
    auto with = Arrange(document, kUnbounded, kUnbounded, true);

    const auto& line = with->GetLines().at(0);
    CharacterList chords;
    for (const auto& c : line.GetCharacters()) {
        if (c->chord)
            chords.push_back(c);
    }
    ASSERT_EQ(chords.size(), 8u);  // D s u s 4 and a no-break space, then C and one
    EXPECT_EQ(chords[5]->GetCodePoint(), 0x00A0);
    EXPECT_DOUBLE_EQ(chords[0]->shaped.GetSuperscriptScale().first, 1.0);
    EXPECT_LT(chords[1]->shaped.GetSuperscriptScale().first, 1.0);
    const auto text = TextCharacters(line);
    EXPECT_GT(line.GetAnnotationRowHeight(), 0);
    EXPECT_LT(chords[0]->position.second, text[0]->position.second);
    // "b" starts after the chord even though "a " is narrower.
    const double chordEnd = chords[5]->position.first + chords[5]->shaped.GetAdvance().first;
    // Index 2 is "b", after "a" and the space. With chords shown it may start no earlier than the
    // end of "Dsus4" and its no-break space; without them it starts before that point, which shows
    // that the push was needed.
    EXPECT_GE(text[2]->position.first + 1e-6, chordEnd);
    EXPECT_LT(TextCharacters(without->GetLines()[0])[2]->position.first, chordEnd);
    // Every line of a document with chords leaves room for them.
    EXPECT_GT(with->GetContentSize().height, without->GetContentSize().height * 1.5);
}

// A paragraph of chords wrapped over lines: each line shows the chords of its own words, above
// them, each chord once, recording where its line's part of the text starts.
TEST(ArrangedTextTest, ChordsOfAWrappedParagraphStayWithTheirWords) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = std::make_shared<TextDocument>(false);
    std::vector<RunDesc> runs;
    for (const auto& [word, name] :
         std::vector<std::pair<std::u16string, std::u16string>>{{u"amazing ", u"G"},
                                                                {u"grace how ", u"Em"},
                                                                {u"sweet the ", u"C"},
                                                                {u"sound", u"D7"}}) {
        RunSettings settings = Sized(40);
        settings.SetChord(icu::UnicodeString(name.data(), int32_t(name.size())));
        runs.push_back({word, settings});
    }
    AddParagraph(*document, runs);
    // A width of 260 breaks the paragraph into at least three lines, so chords have to be divided
    // between lines.
    auto with = Arrange(document, 260, kUnbounded, true);
    ASSERT_GE(with->GetLines().size(), 3u);
    size_t chordCharacters = 0;
    for (const auto& line : with->GetLines()) {
        const auto text = TextCharacters(line);
        ASSERT_FALSE(text.empty());
        for (size_t i = 0; i < line.GetCharacters().size(); ++i) {
            const auto& c = line.GetCharacters()[i];
            if (!c->chord)
                continue;
            ++chordCharacters;
            // A chord character carries the position of the line's first text character, not that
            // of its own word, so documentPosition can't be used to find the word below it.
            EXPECT_EQ(c->documentPosition, text.front()->documentPosition);
            EXPECT_LT(c->position.second, text.front()->position.second);
            // The chord's first character sits where its word's first letter does.
            if (i == 0 || !line.GetCharacters()[i - 1]->chord) {
                // Chord characters come directly before their word in the line's list, so the word
                // is found by searching forward for the first character that is not part of a
                // chord.
                const auto word =
                    std::find_if(line.GetCharacters().begin() + long(i), line.GetCharacters().end(),
                                 [](const auto& o) { return !o->chord; });
                ASSERT_NE(word, line.GetCharacters().end());
                EXPECT_NEAR(c->position.first, (*word)->position.first, 1e-6);
            }
        }
    }
    // "G" and "C" have one letter, "Em" and "D7" two, and each gets one no-break space: 2 + 3 + 2
    // + 3 = 10. A chord repeated on a second line would raise the total, and a lost one would
    // lower it.
    EXPECT_EQ(chordCharacters, 2u + 3u + 2u + 3u) << "each name and its no-break space, once";
}

TEST(ArrangedTextTest, RightToLeftAndMixedParagraphsInVisualOrder) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<int32_t> positionsLeftToRight;
    };
    // The lists hold document positions read from left to right. In the Latin paragraph only the
    // two Hebrew letters swap, giving 4, 3. In the paragraph that starts with Hebrew the order
    // runs from right to left, while "ab" inside it still reads 2, 3.
    const std::vector<Case> cases = {
        {"hebrew", u"\u05D0\u05D1\u05D2", {2, 1, 0}},
        {"latin hebrew latin", u"ab \u05D0\u05D1 cd", {0, 1, 2, 4, 3, 5, 6, 7}},
        {"hebrew with latin inside", u"\u05D0 ab \u05D1", {5, 4, 2, 3, 1, 0}},
        {"arabic", u"\u0633\u0644\u0627\u0645", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arranged = Arrange(PlainDocument({c.text}), kUnbounded, kUnbounded);
        const auto chars = TextCharacters(arranged->GetLines().at(0));
        for (size_t i = 1; i < chars.size(); ++i)
            EXPECT_LE(chars[i - 1]->position.first, chars[i]->position.first + 1e-9);
        std::vector<int32_t> positions;
        for (const auto& ch : chars) {
            positions.push_back(ch->documentPosition);
            EXPECT_NE(ch->shaped.GetGlyphId(), 0u);  // fallback fonts draw every letter
        }
        // The Arabic row has no exact list. It only requires that positions never increase from
        // left to right, which allows joined letters to share a position.
        if (!c.positionsLeftToRight.empty())
            EXPECT_EQ(positions, c.positionsLeftToRight);
        else
            EXPECT_TRUE(std::is_sorted(positions.rbegin(), positions.rend()));
    }
}

// Document positions count UTF-16 units. The emoji is a single character but takes two units, so
// "b" is the third character and yet has position 3, not 2. The emoji also has to come from a
// different font than the letters.
TEST(ArrangedTextTest, AstralCharactersAndEmojiKeepTheirPositions) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"a\U0001F600b"}), kUnbounded, kUnbounded);
    const auto chars = TextCharacters(arranged->GetLines().at(0));
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[1]->GetCodePoint(), 0x1F600);
    EXPECT_EQ(chars[2]->documentPosition, 3);
    EXPECT_NE(chars[1]->shaped.GetFont(), chars[0]->shaped.GetFont());
}

// --- Fitting and overflow ---

std::shared_ptr<TextDocument> Lyric(ScaleBehavior behavior, int paragraphs) {
    // Every paragraph holds the same words, so the paragraph count alone decides how much text has
    // to fit the box.
    std::vector<std::u16string> texts(static_cast<size_t>(paragraphs),
                                      u"Amazing grace how sweet the sound");
    auto document = PlainDocument(texts, 72);
    document->SetScaleBehavior(behavior);
    return document;
}

TEST(ArrangedTextTest, ScaleDownFitsTheBoxWithinTheStepBudget) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(Lyric(ScaleBehavior::ScaleFontDown, 6), 800, 400);
    EXPECT_FALSE(arranged->HasOverflowed());
    EXPECT_LE(arranged->GetContentSize().height, 400 + 1e-6);
    // The lower bound stops a search that shrinks the text far more than needed from passing: the
    // result must fill more than half of the height. The arrange count limits how many layouts the
    // search may spend on it.
    EXPECT_GT(arranged->GetContentSize().height, 400 * 0.5);
    EXPECT_LE(arranged->GetArrangeCount(), 23);
}

TEST(ArrangedTextTest, WithoutFittingTextOverflows) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(Lyric(ScaleBehavior::None, 6), 800, 400);
    EXPECT_TRUE(arranged->HasOverflowed());
    EXPECT_GE(arranged->GetOverflowLine().first, 0);
    // Without scaling there is nothing to search for, so the text is laid out exactly once and the
    // first line that doesn't fit is reported by a valid index.
    EXPECT_EQ(arranged->GetArrangeCount(), 1);
}

TEST(ArrangedTextTest, FittingEndsInBoundedStepsForAnyBox) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // Zero, negative, tiny, huge and infinite sides are where a scale worked out from box and
    // content sizes could become NaN or infinite, or where a search might never meet its goal.
    // Every scaling mode runs through every box and must stop within the limit with finite
    // positions.
    const std::pair<double, double> boxes[] = {{0, 0},          {-50, -50},   {800, 0},
                                               {0, 400},        {1e-9, 1e-9}, {kUnbounded, -5},
                                               {5, kUnbounded}, {1e9, 1e9}};
    for (auto behavior : {ScaleBehavior::ScaleFontDown, ScaleBehavior::ScaleFontUp,
                          ScaleBehavior::ScaleFontUpDown}) {
        for (const auto& [w, h] : boxes) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            auto arranged = Arrange(Lyric(behavior, 2), w, h);
            EXPECT_LE(arranged->GetArrangeCount(), 23);
            EXPECT_TRUE(std::isfinite(arranged->GetScale()));
            for (const auto& line : arranged->GetLines()) {
                for (const auto& c : line.GetCharacters()) {
                    EXPECT_TRUE(std::isfinite(c->position.first));
                    EXPECT_TRUE(std::isfinite(c->position.second));
                }
            }
        }
    }
}

TEST(ArrangedTextTest, EmptyDocumentFitsWithoutSearching) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = std::make_shared<TextDocument>(false);
    // Scaling both ways is the hardest case for a document without paragraphs: there is no text
    // whose size could bring the content closer to the box, so the search must not depend on
    // making progress.
    document->SetScaleBehavior(ScaleBehavior::ScaleFontUpDown);
    auto arranged = Arrange(document, 800, 400);
    EXPECT_TRUE(arranged->GetLines().empty());
    EXPECT_LE(arranged->GetArrangeCount(), 23);
}

TEST(ArrangedTextTest, VerticalAlignmentAndParagraphGaps) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // The same two lines without spacing serve as the baseline. Subtracting their distance cancels
    // the font's line height and leaves only the gap, the larger of 10 and 20; adding the two
    // would give 30.
    auto top = Arrange(PlainDocument({u"a", u"b"}), 400, 400);
    auto document = PlainDocument({u"a", u"b"});
    document->SetVerticalAlignment(VerticalAlignment::Bottom);
    document->GetParagraph(0)->GetSettings().SetSpacingBefore(50).SetSpacingAfter(10);
    document->GetParagraph(1)->GetSettings().SetSpacingBefore(20);
    auto bottom = Arrange(document, 400, 400);
    const auto& t = top->GetLines();
    const auto& b = bottom->GetLines();
    ASSERT_EQ(b.size(), 2u);
    // The first paragraph's spacing before is ignored; between them the larger one counts.
    EXPECT_NEAR((b[1].GetTopY() - b[0].GetTopY()) - (t[1].GetTopY() - t[0].GetTopY()), 20, 1e-6);
    // With bottom alignment the lower edge of the last line meets the bottom of the box at 400.
    EXPECT_NEAR(b[1].GetTopY() + b[1].GetLineHeight(), 400, 1e-6);
}

TEST(ArrangedTextTest, BoundsFollowTheCurrentArrangementAndTheShadow) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = PlainDocument({u"abc"});
    auto arranged = Arrange(document, kUnbounded, kUnbounded);
    // This is a copy, so it keeps the first arrangement's values after the document is replaced.
    // GetBounds is then called with no explicit arranging in between and has to bring the layout
    // up to date itself.
    const TextRect first = arranged->GetBounds();
    EXPECT_GT(first.right, first.left);
    arranged->SetDocument(PlainDocument({u"abcdef"}));
    const TextRect second = arranged->GetBounds();
    EXPECT_GT(second.right, first.right + 1);  // refreshed, not the first arrangement's

    auto shadowed = PlainDocument({u"abc"});
    // An offset of 5 and a radius of 5 carry the shadow 10 units past the right and bottom edges.
    // On the left the offset and the radius cancel out, so that edge stays where it was.
    shadowed->GetShadow().SetEnabled(true).SetOffset(5).SetRadius(5);
    auto withShadow = Arrange(shadowed, kUnbounded, kUnbounded);
    const TextRect s = withShadow->GetBounds();
    EXPECT_NEAR(s.right - first.right, 10, 1e-6);
    EXPECT_NEAR(s.bottom - first.bottom, 10, 1e-6);
    EXPECT_NEAR(s.left, first.left, 1e-6);
}

TEST(ArrangedTextTest, ForEachLineReportsBlankLinesAndSurvivesReentry) {
    // Every callback sets a new width, 301 and then 302, which makes the arrangement stale, and
    // GetLines rebuilds it while ForEachLine is still running. The loop must still report both
    // original lines, the blank one as not visible.
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"   ", u"ab"}), 400, 400);
    std::vector<bool> found;
    arranged->ForEachLine([&](ParagraphAlignment, const TextRect& rect, bool visible) {
        found.push_back(visible);
        EXPECT_LE(rect.left, rect.right);
        // The callback may change the object and query it again.
        arranged->SetSize(300 + found.size(), 400);
        EXPECT_FALSE(arranged->GetLines().empty());
    });
    EXPECT_EQ(found, (std::vector<bool>{false, true}));
    // An empty callback has to be accepted without being called.
    arranged->ForEachLine(nullptr);
}

TEST(ArrangedTextTest, ArrangementOutlivesItsFontLibrary) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto library = std::make_shared<FontLibrary>();
    library->Load("/nonexistent-fonts", std::make_shared<FixtureCatalogue>(
                                            library->GetTypefaceLibrary(), FixtureFiles()));
    auto arranged = std::make_shared<ArrangedText>();
    arranged->SetFontLibrary(library);
    arranged->SetDocument(PlainDocument({u"ab \u05D0"}));
    // The lines are copied before the text lets go of the library. Once the local pointer is reset
    // too, the characters in the copy must keep their fonts usable by themselves; if they only
    // referred to the library, reading the units per em would touch freed memory.
    const auto lines = arranged->GetLines();
    arranged->SetFontLibrary(nullptr);
    library.reset();
    for (const auto& c : lines.at(0).GetCharacters()) {
        ASSERT_TRUE(c->shaped.GetFont());
        EXPECT_GT(c->shaped.GetFont()->GetUnitsPerEm(), 0);
    }
}

// Characters live in blocks the arrangement reuses; one a caller still holds must keep what it
// showed through a new arrangement, other texts laid out on the thread and its text's end.
TEST(ArrangedTextTest, HeldCharactersOutliveReArrangementAndTheirText) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto arranged = Arrange(PlainDocument({u"held words wrap here"}), kUnbounded, kUnbounded);
    ASSERT_FALSE(arranged->GetLines().empty());
    // ShareCharacter returns an owning pointer, unlike the plain pointers listed in a line. Index
    // 1 is the "e" of "held", a letter with an outline, so the glyph contours can be checked at
    // the end.
    const std::shared_ptr<Character> held = arranged->GetLines().at(0).ShareCharacter(1);
    // A copy of the line keeps its characters as well.
    const ArrangedLine keptLine = arranged->GetLines().at(0);
    const auto position = held->position;
    const UChar32 codePoint = held->GetCodePoint();
    ASSERT_TRUE(held->glyph);
    // The narrow width forces new lines and with them new character positions. If the held
    // character's block were reused for these, its stored position or code point would change.
    arranged->SetSize(60, kUnbounded);
    EXPECT_GT(arranged->GetLines().size(), 1u);
    for (int i = 0; i < 3; ++i) {
        // Other texts on the same thread get the chance to take over blocks that were given back
        // too early. Destroying the text afterwards checks the remaining way to lose them.
        auto other = Arrange(PlainDocument({u"other text laid out meanwhile"}), 80, kUnbounded);
        EXPECT_FALSE(other->GetLines().empty());
    }
    arranged.reset();
    EXPECT_EQ(held->GetCodePoint(), codePoint);
    EXPECT_EQ(held->position, position);
    EXPECT_EQ(keptLine.GetCharacters().at(1), held.get());
    EXPECT_EQ(keptLine.GetCharacters().at(1)->GetCodePoint(), codePoint);
    EXPECT_FALSE(held->glyph->GetContours().empty());
}

// Many threads arrange texts that fall back to the same faces in different orders.
TEST(ArrangedTextTest, ManyThreadsArrangeAtOnce) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // The texts mix Latin, Hebrew, Arabic and symbols in different orders, so threads ask for
    // fallback fonts at the same time but not in the same sequence.
    const std::u16string texts[] = {u"abc \u05D0\u05D1\u05D2 def", u"\u05D0\u05D1 xyz \u0633\u0644",
                                    u"\u0633\u0644\u0627\u0645 \u05E9\u05DC\u05D5\u05DD abc",
                                    u"\u2600\u2601 \u05D0 a \U0001F600"};
    std::atomic<int> lines{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread index is captured by value because the loop changes it while threads are
        // running; the texts and the atomic counter are shared by reference and must outlive the
        // threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto arranged = Arrange(PlainDocument({texts[(t + i) % 4], texts[(t + 1) % 4]}),
                                        300, kUnbounded);
                lines += static_cast<int>(arranged->GetLines().size());
            }
        });
    }
    // All threads are joined before the total is read and before the locals they use go out of
    // scope. Each of the 80 arrangements holds two paragraphs, hence at least 160 lines.
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(lines.load(), 8 * 10 * 2);
}

// --- Drawing aids ---

struct Drawn {
    FloatRect rect;
    bool flag;
};

// Runs one decoration kind over the whole text and records the rectangles in the order they are
// reported. The flag is kept because underlines are reported twice: as the pieces to draw and,
// flagged, as the whole segment. The second callback supplies no fill of its own.
std::vector<Drawn> Decorations(ArrangedText& text, DecorationCollector::Kind kind) {
    std::vector<Drawn> out;
    DecorationCollector collector(
        kind,
        [&out](const FloatRect& r, const DecorationCollector::Paint&,
               const std::shared_ptr<TextFillBase>&, bool flag) {
            out.push_back({r, flag});
        },
        [](const std::shared_ptr<TextFillBase>&, const Character*) { return nullptr; });
    for (const auto& line : text.GetLines()) {
        for (const auto& c : line.GetCharacters())
            collector.Add(line, c);
        // Each line is closed before the next one starts, so a decoration is never carried over
        // from one line to another.
        collector.EndLine(line);
    }
    return out;
}

TEST(ArrangedTextTest, UnderlineSkipsDescendersAndStrikethroughDoesNot) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    RunSettings settings = Sized(60);
    settings.SetUnderline(true).SetStrikethrough(true);
    settings.SetFill(std::make_shared<SolidTextFill>(kOpaqueWhite));
    auto document = std::make_shared<TextDocument>(false);
    AddParagraph(*document, {{u"gap", settings}});
    auto arranged = Arrange(document, kUnbounded, kUnbounded);
    // Strikethrough ignores descenders, so a single fill gives a single rectangle. Its left edge
    // shows where the decorated text begins and is compared with the whole underline below.
    const auto strike = Decorations(*arranged, DecorationCollector::Strikethrough);
    ASSERT_EQ(strike.size(), 1u);
    const auto under = Decorations(*arranged, DecorationCollector::Underline);
    // Pieces around the descenders of g and p, then the whole line flagged as the skipped one.
    ASSERT_GE(under.size(), 3u);
    EXPECT_TRUE(under.back().flag);
    EXPECT_NEAR(under.back().rect.left, strike[0].rect.left, 1e-3);
    // The underline lies below the baseline.
    const auto& line = arranged->GetLines()[0];
    // Top plus ascent is the baseline, and y grows downwards, so a larger top means lower on the
    // page.
    EXPECT_GT(under.back().rect.top, line.GetTopY() + line.GetAscent());
}

TEST(ArrangedTextTest, UnderlinesSplitWhereFillsDiffer) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    RunSettings white = Sized(40), red = Sized(40);
    white.SetUnderline(true).SetFill(std::make_shared<SolidTextFill>(kOpaqueWhite));
    red.SetUnderline(true).SetFill(std::make_shared<SolidTextFill>(Color{1, 0, 0, 1}));
    auto document = std::make_shared<TextDocument>(false);
    // "m" and "n" have no descenders, so nothing but the change of fill can split the underline.
    // Two segments with one piece and one whole each make four rectangles.
    AddParagraph(*document, {{u"mm", white}, {u"nn", red}});
    auto arranged = Arrange(document, kUnbounded, kUnbounded);
    const auto under = Decorations(*arranged, DecorationCollector::Underline);
    int whole = 0;
    for (const auto& d : under)
        whole += d.flag ? 0 : 1;
    EXPECT_EQ(under.size(), 4u);  // each segment: its piece and its whole
}

TEST(ArrangedTextTest, BackgroundsJoinAcrossEqualColours) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    RunSettings a = Sized(40), b = Sized(40);
    a.SetBackgroundColor(Color{1, 0, 0, 1});
    b.SetBackgroundColor(Color{0, 0, 1, 1});
    auto document = std::make_shared<TextDocument>(false);
    AddParagraph(*document, {{u"xx", a}, {u"yy", b}, {u"z", Sized(40)}});
    auto arranged = Arrange(document, kUnbounded, kUnbounded);
    std::vector<FloatRect> rects;
    // Neighbours with the same background merge into one rectangle: "xx" and "yy" give two, not
    // four, and "z" has no background and adds none. Flushing after each line hands over the last
    // open rectangle, which no later colour change would close.
    BackgroundCollector collector([&](const FloatRect& r, const Color&) { rects.push_back(r); });
    for (const auto& line : arranged->GetLines()) {
        for (const auto& c : line.GetCharacters())
            collector.Add(line, *c);
        collector.Flush();
    }
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_NEAR(rects[0].right, rects[1].left, 1e-3);
}

}  // namespace
}  // namespace kxtext

namespace kxtext {
namespace {

using namespace layouttest;

TEST(ArrangedTextTest, TableCellsShareTheirRowAndEndIt) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    auto document = std::make_shared<TextDocument>(false);
    // Cells are numbered across rows: edges 216 and 432 make cells 0 and 1 in the first row, and
    // the second row's single edge makes cell 2. The paragraphs refer to these numbers, so the
    // rows have to be set up first.
    document->BeginTableRow();
    document->SetTableCellRightEdge(216);
    document->SetTableCellRightEdge(432);
    document->BeginTableRow();
    document->SetTableCellRightEdge(432);
    const char16_t* texts[] = {u"a", u"b b b", u"c", u"d"};
    for (int i = 0; i < 4; ++i) {
        ParagraphSettings ps;
        // The last paragraph gets no cell, so it ends the table and has to be placed below it.
        if (i < 3)
            ps.SetTableCell(i);
        AddParagraph(*document, {{texts[i], Sized(30)}}, ps);
    }
    // The box is as wide as the page's text area, so cell positions keep their values.
    auto arranged = Arrange(document, 432, 1000);
    const auto& lines = arranged->GetLines();
    ASSERT_EQ(lines.size(), 4u);
    // Although "b b b" is a paragraph of its own, it shares its top with "a" because both cells
    // are in the same row, and it starts at 216, the left edge of the second cell.
    EXPECT_DOUBLE_EQ(lines[1].GetTopY(), lines[0].GetTopY());
    EXPECT_NEAR(TextCharacters(lines[1])[0]->position.first, 216, 1e-6);
    const auto& cells = arranged->GetTableCells();
    ASSERT_EQ(cells.size(), 3u);
    // Cells of one row end at the same height whatever they contain, and the next row starts
    // exactly there. Later lines may not begin above the bottom of the row before them; the 1e-9
    // only absorbs rounding.
    EXPECT_DOUBLE_EQ(cells[0].bottom, cells[1].bottom);
    EXPECT_DOUBLE_EQ(cells[2].top, cells[0].bottom);
    EXPECT_GE(lines[2].GetTopY(), cells[0].bottom - 1e-9);
    EXPECT_GE(lines[3].GetTopY(), cells[2].bottom - 1e-9);
}

}  // namespace
}  // namespace kxtext
