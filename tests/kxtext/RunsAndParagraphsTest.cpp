/*
 * Covers plain and tab runs, the settings of runs and paragraphs, and the paragraph operations
 * that find, cut, join and clear runs. Most tests are tables whose cases each start from a fresh
 * object, make one call and compare the outcome. Splitting keeps the front in the object and
 * returns the rest: a run returns a run even when nothing is left, while a paragraph may return
 * null. Settings must behave as independent values, which one test checks for a long list of
 * setters. Offsets into plain text count UTF-16 units, and a surrogate pair is treated as one
 * character.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "TextTestSupport.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextFills.h"
#include "kxtext/TextRuns.h"

namespace kxtext {
namespace {

using test::Bold;
using test::Describe;
using test::MakeDocument;
using test::Utf8;

TEST(TextRunsTest, PlainSplitNeverCutsASurrogatePair) {
    struct Case {
        int32_t offset;
        // The literals below are broken before "b" because a hex escape takes in every hex digit
        // after it, and "b" is one.
        const char* kept;
        const char* moved;
    } cases[] = {
        {-3, "",
         "a\xF0\x9F\x98\x80"
         "b"},
        {0, "",
         "a\xF0\x9F\x98\x80"
         "b"},
        {1, "a",
         "\xF0\x9F\x98\x80"
         "b"},
        {2, "a",
         "\xF0\x9F\x98\x80"
         "b"},  // inside the pair: moved back to its start
        {3, "a\xF0\x9F\x98\x80", "b"},
        {4,
         "a\xF0\x9F\x98\x80"
         "b",
         ""},
        {9,
         "a\xF0\x9F\x98\x80"
         "b",
         ""},
    };
    for (const auto& c : cases) {
        PlainTextRun run(u"a\U0001F600b", Bold());
        // The text has four units. Offsets outside it are pulled to the nearest end, so -3 acts as
        // 0 and 9 as 4, and the tail is a real, possibly empty, run that keeps kind and settings.
        const std::unique_ptr<RunBase> tail = run.SplitAt(c.offset);
        EXPECT_EQ(c.kept, Utf8(run.GetText())) << c.offset;
        EXPECT_EQ(c.moved, Utf8(tail->GetText())) << c.offset;
        EXPECT_EQ(RunKind::Plain, tail->GetKind());
        EXPECT_TRUE(tail->GetSettings() == Bold());
    }
}

TEST(TextRunsTest, PlainEraseRemovesWholeCodePoints) {
    // The emoji takes units 1 and 2, so either offset removes both halves. Offset 3 is the end of
    // the text and -1 lies before it; neither removes anything.
    struct Case {
        int32_t offset;
        const char* left;
    } cases[] = {{0, "\xF0\x9F\x98\x80"},
                 {1, "a"},
                 {2, "a"},
                 {3, "a\xF0\x9F\x98\x80"},
                 {-1, "a\xF0\x9F\x98\x80"}};
    for (const auto& c : cases) {
        PlainTextRun run(u"a\U0001F600", RunSettings());
        run.EraseCodePoint(c.offset);
        EXPECT_EQ(c.left, Utf8(run.GetText())) << c.offset;
    }
}

TEST(TextRunsTest, TabRuns) {
    EXPECT_EQ(3, TabRun(3, RunSettings()).GetLength());
    EXPECT_EQ("\t\t\t", Utf8(TabRun(3, RunSettings()).GetText()));
    EXPECT_TRUE(TabRun(0, RunSettings()).IsEmpty());
    EXPECT_TRUE(TabRun(-2, RunSettings()).IsEmpty());

    TabRun four(4, RunSettings());
    std::unique_ptr<RunBase> rest = four.SplitAt(1);
    EXPECT_EQ(1, four.GetTabCount());
    EXPECT_EQ(3, rest->GetLength());
    EXPECT_EQ(RunKind::Tab, rest->GetKind());
    // Splitting past the three tabs gives an empty run, not null, so the result can be used
    // without a check.
    EXPECT_TRUE(rest->SplitAt(4)->IsEmpty());

    TabRun two(2, RunSettings());
    // The offset doesn't matter, since one tab is like another: 57 still takes one away. The third
    // erase below finds no tab left and the run stays empty.
    two.EraseCodePoint(57);
    EXPECT_EQ(1, two.GetTabCount());
    two.EraseCodePoint(0);
    two.EraseCodePoint(0);
    EXPECT_TRUE(two.IsEmpty());

    const PlainTextRun plain(u"x", RunSettings());
    // Kinds don't mix in either direction, even with equal settings, because a tab run holds a
    // count and not text.
    EXPECT_FALSE(plain.CanMergeWith(four));
    EXPECT_FALSE(four.CanMergeWith(plain));
    std::unique_ptr<RunBase> clone = four.Clone();
    EXPECT_EQ(RunKind::Tab, clone->GetKind());
    EXPECT_TRUE(clone->TextEquals(four));
}

TEST(RunSettingsTest, EqualityWithTolerances) {
    using Change = std::function<void(RunSettings&)>;
    struct Case {
        const char* name;
        Change change;
        bool equal;
    } cases[] = {
        {"font size within 1e-10", [](RunSettings& s) { s.SetFontSize(12.0 + 1e-11); }, true},
        {"font size beyond 1e-10", [](RunSettings& s) { s.SetFontSize(12.0 + 1e-9); }, false},
        {"spacing", [](RunSettings& s) { s.SetCharacterSpacing(0.5); }, false},
        {"equal solid fill, other object",
         [](RunSettings& s) { s.SetFill(std::make_shared<SolidTextFill>(kOpaqueBlack)); }, true},
        {"fill colour within 1e-6",
         [](RunSettings& s) {
             // 0.0000005 is half the tolerance of 1e-6, so the colour still counts as black.
             s.SetFill(std::make_shared<SolidTextFill>(Color{0.0000005f, 0, 0, 1}));
         },
         true},
        {"fill kind", [](RunSettings& s) { s.SetFill(std::make_shared<CutOutTextFill>()); }, false},
        {"no fill", [](RunSettings& s) { s.SetFill(nullptr); }, false},
        {"stroke colour",
         [](RunSettings& s) {
             s.SetStroke({0.0, Color{1, 1, 1, 0.5f}});
         },
         false},
        {"background colour present", [](RunSettings& s) { s.SetBackgroundColor(Color{}); }, false},
        {"chord", [](RunSettings& s) { s.SetChord(u"G"); }, false},
        {"chord ranges", [](RunSettings& s) { s.SetChordRanges({Range(1, 2)}); }, false},
        {"kerning takes no part", [](RunSettings& s) { s.SetKerning(false); }, true},
        {"ligatures", [](RunSettings& s) { s.SetLigatures(false); }, false},
        {"scale factor", [](RunSettings& s) { s.SetFontScaleFactor(1.5); }, false},
        {"instance index only",
         [](RunSettings& s) {
             // Only the instance index differs from the default font here, and equality ignores
             // it. Code that must tell instances apart can't rely on comparing settings.
             s.SetFont(FontDescriptor(u"Arial", u"Regular", u"ArialMT", 400, 5, false, 4));
         },
         true},
    };
    for (const auto& c : cases) {
        RunSettings changed;
        c.change(changed);
        EXPECT_EQ(c.equal, RunSettings() == changed) << c.name;
        // Both orders are compared because the tolerances and the null fill must give the same
        // answer from either side.
        EXPECT_EQ(c.equal, changed == RunSettings()) << c.name;
    }
}

TEST(RunSettingsTest, ClampsAndFeatureBits) {
    // Sizes are held between 1 and 10000. NaN compares false with both bounds, so two plain
    // comparisons would let it through; the setter must turn it into 1.
    struct Size {
        double in;
        double stored;
    } sizes[] = {{0.5, 1.0}, {20000.0, 10000.0}, {36.0, 36.0}, {NAN, 1.0}};
    for (const auto& s : sizes)
        EXPECT_EQ(s.stored, RunSettings().SetFontSize(s.in).GetFontSize()) << s.in;
    EXPECT_EQ(9.99, ParagraphSettings().SetListMarkerScale(12).GetListMarkerScale());
    EXPECT_EQ(0.01, ParagraphSettings().SetListMarkerScale(0).GetListMarkerScale());

    // Kerning is on by default and is bit 1. Spacing adds bit 16 once its size passes a threshold
    // between 0.004 and 0.006, in either direction, so 0.006 gives 1 + 16 = 17.
    EXPECT_EQ(1u, RunSettings().SetCharacterSpacing(0.004).GetTextFeatures());
    EXPECT_EQ(17u, RunSettings().SetCharacterSpacing(0.006).GetTextFeatures());
    EXPECT_EQ(17u, RunSettings().SetCharacterSpacing(-0.006).GetTextFeatures());
    // Bit 16 appears here without any character spacing, next to the bits 2 and 4 and the default
    // kerning bit.
    EXPECT_EQ(1u + 2u + 4u + 16u, RunSettings()
                                      .SetCapitalization(Capitalization::SmallCaps)
                                      .SetMonospacedDigits(true)
                                      .SetLigatures(false)
                                      .GetTextFeatures());
    EXPECT_EQ(0u, RunSettings().SetKerning(false).GetTextFeatures());
}

TEST(ParagraphSettingsTest, LineHeight) {
    // The natural height is 20, and annotations multiply it by 2.25 to 45. AtLeast takes the
    // larger of that and the spacing, so 10 with annotations gives 45. Exact ignores both the
    // natural height and annotations. The additional spacing is added last, and the sum stops at
    // zero: 18 - 30 gives 0, not -12.
    struct Case {
        LineSpacingMode mode;
        double spacing;
        double additional;
        bool annotations;
        double expected;
    } cases[] = {
        {LineSpacingMode::Multiple, 1.5, 2.0, false, 20 * 1.5 + 2},
        {LineSpacingMode::Multiple, 1.0, 0.0, true, 20 * 2.25},
        {LineSpacingMode::AtLeast, 30.0, 1.0, false, 31.0},
        {LineSpacingMode::AtLeast, 10.0, 0.0, false, 20.0},
        {LineSpacingMode::AtLeast, 10.0, 0.0, true, 45.0},
        {LineSpacingMode::Exact, 18.0, 2.0, true, 20.0},
        // RTF exact spacing arrives negative (\sl-360\slmult0 reads as -18): still 18 high.
        {LineSpacingMode::Exact, -18.0, 0.0, false, 18.0},
        {LineSpacingMode::Exact, -18.0, -30.0, false, 0.0},
    };
    for (const auto& c : cases) {
        ParagraphSettings settings;
        settings.SetLineSpacingMode(c.mode).SetLineSpacing(c.spacing).SetAdditionalLineSpacing(
            c.additional);
        EXPECT_DOUBLE_EQ(c.expected, settings.GetLineHeight(20.0, c.annotations))
            << static_cast<int>(c.mode) << " " << c.spacing;
    }
}

TEST(ParagraphSettingsTest, TabStops) {
    const ParagraphSettings none;
    // Default stops lie at multiples of the interval, and a default stop at x itself is passed
    // over: from 160 the next is 240 and the previous 80.
    struct Case {
        double x;
        double next;
        double previous;
    } defaults[] = {{100, 160, 80}, {160, 240, 80}, {80, 160, 0}, {-10, -80, 0}, {0, 80, -80}};
    for (const auto& c : defaults) {
        EXPECT_EQ(c.next, none.GetNextTabStop(c.x, 80.0, true).position) << c.x;
        EXPECT_EQ(c.previous, none.GetPreviousTabStop(c.x, 80.0, true).position) << c.x;
    }
    // With default stops switched off and none set, there is nowhere to go, so the position comes
    // back unchanged with left alignment.
    EXPECT_EQ(37.0, none.GetNextTabStop(37.0, 80.0, false).position);
    EXPECT_EQ(TabAlignment::Left, none.GetNextTabStop(37.0, 80.0, false).alignment);
    // A zero interval (\deftab0 in outside RTF) has no default stops rather than infinities.
    EXPECT_EQ(37.0, none.GetNextTabStop(37.0, 0.0, true).position);

    ParagraphSettings stops;
    // The stops are added out of order, and 50 is added twice: the later one replaces the earlier,
    // so its alignment becomes Center.
    stops.AddTabStop({200, TabAlignment::Right})
        .AddTabStop({50, TabAlignment::Left})
        .AddTabStop({50, TabAlignment::Center});
    // A stop that was set explicitly counts as the next one even when x is exactly on it, unlike a
    // default stop.
    EXPECT_EQ(TabAlignment::Center, stops.GetNextTabStop(50, true).alignment);
    EXPECT_EQ(200.0, stops.GetNextTabStop(60, true).position);
    // Past the last set stop at 200 the default stops take over, and the first multiple of 80
    // after 250 is 320.
    EXPECT_EQ(320.0, stops.GetNextTabStop(250, true).position);
    EXPECT_EQ(50.0, stops.GetPreviousTabStop(200, true).position);
    EXPECT_EQ(TabAlignment::Center, stops.GetPreviousTabStop(200, true).alignment);
    EXPECT_EQ(0.0, stops.GetPreviousTabStop(50, true).position);
}

// Copies of settings share their fields until one changes; a setter that wrote into the shared
// fields would change every run or paragraph copied from the same settings.
TEST(SharedSettingsTest, ChangingOneCopyLeavesTheOthersAlone) {
    using RunChange = std::function<void(RunSettings&)>;
    // Each change must move its field off the default, or the checks for inequality below would
    // fail. The index in a failure message is the position in this table, from zero.
    const RunChange runChanges[] = {
        [](RunSettings& s) { s.SetFont(FontDescriptor(u"Other", u"Bold", u"Other-Bold")); },
        [](RunSettings& s) { s.SetFontSize(30.0); },
        [](RunSettings& s) { s.SetCharacterSizeMode(CharacterSizeMode::ScaledByDocumentWidth); },
        [](RunSettings& s) { s.SetCharacterSpacing(2.0); },
        [](RunSettings& s) { s.SetSuperscript(1); },
        [](RunSettings& s) { s.SetFill(std::make_shared<CutOutTextFill>()); },
        [](RunSettings& s) { s.SetBackgroundColor(kOpaqueWhite); },
        [](RunSettings& s) {
            s.SetStroke({2.0, kOpaqueBlack});
        },
        [](RunSettings& s) { s.SetUnderline(true); },
        [](RunSettings& s) { s.SetUnderlineColor(kOpaqueWhite); },
        [](RunSettings& s) { s.SetStrikethrough(true); },
        [](RunSettings& s) { s.SetCapitalization(Capitalization::AllCaps); },
        [](RunSettings& s) { s.SetMonospacedDigits(true); },
        [](RunSettings& s) { s.SetChord(icu::UnicodeString(u"Am")); },
        [](RunSettings& s) { s.SetChordRanges({Range(0, 2)}); },
        [](RunSettings& s) { s.SetPreserveForegroundColor(true); },
        [](RunSettings& s) { s.SetLigatures(false); },
        [](RunSettings& s) { s.SetFontScaleFactor(0.5); },
    };
    int index = 0;
    for (const auto& change : runChanges) {
        // Two runs of one document built from the same settings, and a default from scratch.
        PlainTextRun first(icu::UnicodeString(u"abcd"), RunSettings().SetFontSize(20.0));
        // The tail gets its settings from the first run, so the two start out equal and may share
        // their fields. Changing the second must then leave both the first run and the copy in
        // "before" untouched.
        std::unique_ptr<RunBase> second = first.SplitAt(2);
        const RunSettings before = first.GetSettings();
        change(second->GetSettings());
        EXPECT_FALSE(second->GetSettings() == before) << index;
        EXPECT_TRUE(first.GetSettings() == before) << index;
        EXPECT_DOUBLE_EQ(20.0, first.GetSettings().GetFontSize()) << index;
        RunSettings fresh;
        change(fresh);
        // Guards the defaults as well: if new objects shared one set of default fields, the change
        // to "fresh" would show up in every later RunSettings().
        EXPECT_TRUE(RunSettings() == RunSettings().SetFontSize(12.0)) << index;
        EXPECT_FALSE(RunSettings() == fresh) << index;
        ++index;
    }
    // Kerning takes no part in equality; the feature bits show it.
    RunSettings kerning;
    const RunSettings kept = kerning;
    kerning.SetKerning(false);
    EXPECT_EQ(kFeatureKerning, kept.GetTextFeatures() & kFeatureKerning);
    EXPECT_EQ(0u, kerning.GetTextFeatures() & kFeatureKerning);

    using ParagraphChange = std::function<void(ParagraphSettings&)>;
    // Paragraph settings are checked through a predicate for each case, which must be false for
    // the defaults and for the shared settings, and true after the change.
    struct ParagraphCase {
        ParagraphChange change;
        std::function<bool(const ParagraphSettings&)> changed;
    } paragraphCases[] = {
        {[](ParagraphSettings& s) { s.SetAlignment(ParagraphAlignment::Center); },
         [](const ParagraphSettings& s) { return s.GetAlignment() == ParagraphAlignment::Center; }},
        {[](ParagraphSettings& s) { s.SetLineSpacing(3.0); },
         [](const ParagraphSettings& s) { return s.GetLineSpacing() == 3.0; }},
        {[](ParagraphSettings& s) { s.SetSpacingAfter(4.0); },
         [](const ParagraphSettings& s) { return s.GetSpacingAfter() == 4.0; }},
        {[](ParagraphSettings& s) { s.SetListIndex(0).SetListLevel(1); },
         [](const ParagraphSettings& s) { return s.IsListItem(); }},
        {[](ParagraphSettings& s) {
             s.AddTabStop({36.0, TabAlignment::Right});
         },
         [](const ParagraphSettings& s) { return s.GetTabStops().size() == 2; }},
        {[](ParagraphSettings& s) { s.SetTableCell(2); },
         [](const ParagraphSettings& s) { return s.IsInTable(); }},
        {[](ParagraphSettings& s) { s.SetListMarkerText(icu::UnicodeString(u"*")); },
         [](const ParagraphSettings& s) { return s.GetListMarkerText().has_value(); }},
        {[](ParagraphSettings& s) { s.SetDefaultTabInterval(10.0); },
         [](const ParagraphSettings& s) { return s.GetDefaultTabInterval() == 10.0; }},
    };
    index = 0;
    for (const auto& c : paragraphCases) {
        ParagraphSettings shared;
        // One stop is present from the start, so the tab stop case reaches two in "b" while "a"
        // must stay at one. That catches a stop list shared between copies.
        shared.AddTabStop({72.0, TabAlignment::Left});
        Paragraph a{shared};
        Paragraph b{shared};
        c.change(b.GetSettings());
        EXPECT_TRUE(c.changed(b.GetSettings())) << index;
        EXPECT_FALSE(c.changed(a.GetSettings())) << index;
        EXPECT_FALSE(c.changed(shared)) << index;
        EXPECT_EQ(1u, a.GetSettings().GetTabStops().size()) << index;
        ParagraphSettings fresh;
        c.change(fresh);
        EXPECT_FALSE(c.changed(ParagraphSettings())) << index;
        ++index;
    }
}

TEST(ParagraphTest, FindRunAt) {
    auto document = MakeDocument({{{u"ab"}, {u"cde", true}}});
    const Paragraph& paragraph = *document->GetParagraph(0);
    // "ab" covers 0 to 2 and "cde" 2 to 5, so position 2 is on the border. With endBelongs it is
    // the end of the first run, offset 2; without it, the start of the second, offset 0. At 5 no
    // run follows, so without endBelongs nothing is found and the offset is -1.
    struct Case {
        int32_t position;
        bool endBelongs;
        int32_t run;  // -1: none
        int32_t offset;
    } cases[] = {{2, true, 0, 2}, {2, false, 1, 0},   {5, true, 1, 3},  {5, false, -1, -1},
                 {0, true, 0, 0}, {-1, true, -1, -1}, {6, true, -1, -1}};
    for (const auto& c : cases) {
        const Paragraph::RunAt found = paragraph.FindRunAt(c.position, c.endBelongs);
        EXPECT_EQ(c.run, found.run ? paragraph.IndexOfRun(found.run) : -1) << c.position;
        EXPECT_EQ(c.offset, found.offset) << c.position;
    }
}

TEST(ParagraphTest, SplitAt) {
    // Splitting at 0 leaves one empty run behind, shown as "~", while splitting at the end, 5,
    // makes a paragraph with no runs. Positions outside 0 to 5 change nothing and return null.
    struct Case {
        int32_t position;
        const char* kept;
        const char* moved;  // nullptr: no new paragraph
    } cases[] = {
        {0, "[~]", "[ab|*cde*]"},    {1, "[a]", "[b|*cde*]"}, {2, "[ab]", "[*cde*]"},
        {3, "[ab|*c*]", "[*de*]"},   {5, "[ab|*cde*]", "[]"}, {6, "[ab|*cde*]", nullptr},
        {-1, "[ab|*cde*]", nullptr},
    };
    for (const auto& c : cases) {
        auto document = MakeDocument({{{u"ab"}, {u"cde", true}}});
        // The new paragraph is only returned, not added to the document: the caller must insert it
        // or its text is lost. Here a second document takes it so that it can be described.
        std::shared_ptr<Paragraph> moved =
            document->GetParagraph(0)->SplitAt(c.position, ParagraphSettings());
        EXPECT_EQ(c.kept, Describe(*document)) << c.position;
        if (!c.moved) {
            EXPECT_FALSE(moved) << c.position;
            continue;
        }
        ASSERT_TRUE(moved) << c.position;
        auto holder = std::make_unique<TextDocument>(false);
        holder->AppendParagraph(moved);
        EXPECT_EQ(c.moved, Describe(*holder)) << c.position;
    }
    Paragraph empty{ParagraphSettings()};
    // Without any runs there is nothing to cut, so even position 0, valid above, returns null.
    EXPECT_FALSE(empty.SplitAt(0, ParagraphSettings()));
}

TEST(ParagraphTest, MergeRuns) {
    // Neighbouring runs of one kind with equal settings are joined, and tab counts are added: 1 +
    // 2 gives 3. Empty runs disappear beside plain text, even where the settings differ, but one
    // between two tab runs stays and keeps them apart.
    struct Case {
        std::vector<test::RunSpec> runs;
        const char* merged;
    } cases[] = {
        {{{u""}, {u"bold", true}}, "[*bold*]"},
        {{{u"a"}, {u"b"}, {u"c", true}, {u"d", true}}, "[ab|*cd*]"},
        {{{u"a"}, {u"\t"}, {u"b"}}, "[a|<t1>|b]"},
        {{{u"\t"}, {u"\t\t"}, {u"x"}}, "[<t3>|x]"},
        {{{u"\t"}, {u""}, {u"\t"}}, "[<t1>|~|<t1>]"},
        {{{u"x", true}, {u""}, {u""}, {u"y"}}, "[*x*|y]"},
    };
    for (const auto& c : cases) {
        auto document = MakeDocument({c.runs});
        document->GetParagraph(0)->MergeRuns();
        EXPECT_EQ(c.merged, Describe(*document));
    }
}

TEST(ParagraphTest, ClearTextKeepsFirstRunSettings) {
    auto document = MakeDocument({{{u"ab", true}, {u"cd"}}});
    auto paragraph = document->GetParagraph(0);
    paragraph->GetSettings().SetAlignment(ParagraphAlignment::Right);
    paragraph->ClearText();
    // One empty bold run is left, so the formatting of the first run survives for text typed
    // later; the second run's settings are dropped.
    EXPECT_EQ("[*~*]", Describe(*document));
    EXPECT_EQ(ParagraphAlignment::Right, paragraph->GetSettings().GetAlignment());
    Paragraph empty{ParagraphSettings()};
    empty.ClearText();
    // With no first run to take settings from, clearing adds no empty run.
    EXPECT_EQ(0, empty.GetRunCount());
}

}  // namespace
}  // namespace kxtext
