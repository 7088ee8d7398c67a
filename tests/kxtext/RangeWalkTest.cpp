/*
 * Checks the walks that hand a document's paragraphs and runs to a callback, and the state the
 * document is left in. Positions count through the whole text with one position between
 * paragraphs, so after "ab" the next paragraph starts at 3. A splitting walk cuts runs at the
 * range ends before the callback sees them, and neighbours with equal settings are joined again
 * afterwards, so a cut lasts only where the callback changed something. A default Range covers the
 * whole document. The last test holds the walk over many ranges against one walk per range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextTestSupport.h"
#include "kxtext/TextDocument.h"

namespace kxtext {
namespace {

using test::Bold;
using test::Describe;
using test::MakeDocument;
using test::MakePlainDocument;
using test::RunSpec;
using test::Utf8;

using Paragraphs = std::vector<std::vector<RunSpec>>;
using Ranges = std::vector<std::pair<int32_t, int32_t>>;

TEST(RangeWalkTest, ForEachParagraphAndRunGiveRanges) {
    auto document = MakeDocument(Paragraphs{{{u"ab"}}, {{u"c"}, {u"d", true}}, {}});
    Ranges paragraphs;
    document->ForEachParagraph([&](const Range& range, const std::shared_ptr<Paragraph>&) {
        paragraphs.emplace_back(range.start, range.end);
    });
    // The paragraph without runs still has a range, the empty one at 6: "cd" ends at 5 and the
    // separator takes one position. The run walk below has nothing to report for it.
    EXPECT_EQ((Ranges{{0, 2}, {3, 5}, {6, 6}}), paragraphs);
    Ranges runs;
    document->ForEachRun([&](const Range& range, const std::shared_ptr<RunBase>&) {
        runs.emplace_back(range.start, range.end);
    });
    EXPECT_EQ((Ranges{{0, 2}, {3, 4}, {4, 5}}), runs);
}

TEST(RangeWalkTest, ForEachParagraphInRange) {
    // Touching a paragraph's end or start is enough to visit it: in (2,3), 2 is the end of "ab"
    // and 3 the start of "cd". The text ends at 5, so (5,5) still reaches "cd" while (6,9) reaches
    // nothing.
    struct Case {
        Range range;
        std::vector<std::string> visited;
    } cases[] = {
        {Range(2, 3), {"ab", "cd"}}, {Range(0, 2), {"ab"}}, {Range(), {"ab", "cd"}},
        {Range(3, 3), {"cd"}},       {Range(6, 9), {}},     {Range(5, 5), {"cd"}},
    };
    auto document = MakePlainDocument({u"ab", u"cd"});
    for (const auto& c : cases) {
        std::vector<std::string> visited;
        document->ForEachParagraphInRange(c.range, [&](const std::shared_ptr<Paragraph>& p) {
            visited.push_back(Utf8(p->GetText()));
        });
        EXPECT_EQ(c.visited, visited) << c.range.start << "," << c.range.end;
    }
}

// Each case walks a range of the paragraphs "hello" and "wor|*ld*" (bold "ld") and makes every
// run it is handed underlined; the description marks underlined runs with an underscore.
TEST(RangeWalkTest, ForEachRunInRangeSplitsAtTheRangeEnds) {
    struct Case {
        // "hello" covers 0 to 5, "wor" 6 to 9 and "ld" 9 to 11. So (3,10) cuts "hello" at 3 and
        // "ld" at 10, giving "lo", "wor" and "l". An empty range cuts only at its start: (2,2)
        // hands over "llo", the rest of the run.
        Range range;
        // Without splitting, a run that the range only partly covers is handed over whole, and the
        // change spreads to all of it.
        bool split;
        std::vector<std::string> handed;
        const char* after;
    } cases[] = {
        {Range(1, 4), true, {"ell"}, "[h|_ell|o][wor|*ld*]"},
        {Range(1, 4), false, {"hello"}, "[_hello][wor|*ld*]"},
        {Range(0, 5), true, {"hello"}, "[_hello][wor|*ld*]"},
        {Range(3, 10), true, {"lo", "wor", "l"}, "[hel|_lo][_wor|*_l*|*d*]"},
        // A range ending at a run's start hands over an empty piece cut off there.
        {Range(3, 9), true, {"lo", "wor", ""}, "[hel|_lo][_wor|*ld*]"},
        {Range(), false, {"hello", "wor", "ld"}, "[_hello][_wor|*_ld*]"},
        {Range(2, 2), true, {"llo"}, "[he|_llo][wor|*ld*]"},
        {Range(5, 5), true, {}, "[hello][wor|*ld*]"},
        {Range(9, 9), true, {""}, "[hello][wor|*ld*]"},
        {Range(0, 6), true, {"hello", ""}, "[_hello][wor|*ld*]"},
        {Range(40, 50), true, {}, "[hello][wor|*ld*]"},
    };
    for (const auto& c : cases) {
        auto document = MakeDocument(Paragraphs{{{u"hello"}}, {{u"wor"}, {u"ld", true}}});
        std::vector<std::string> handed;
        document->ForEachRunInRange(c.range, c.split, [&](const std::shared_ptr<RunBase>& run) {
            handed.push_back(Utf8(run->GetText()));
            // Empty pieces are recorded but not styled. They are gone once the walk ends, so the
            // expected descriptions have no empty part beside a bar.
            if (!run->IsEmpty())
                run->GetSettings().SetUnderline(true);
        });
        EXPECT_EQ(c.handed, handed) << c.range.start << "," << c.range.end;
        std::string described;
        for (const auto& paragraph : document->GetParagraphs()) {
            described += '[';
            for (int32_t i = 0; i < paragraph->GetRunCount(); ++i) {
                const auto& run = paragraph->GetRun(i);
                std::string text = Utf8(run->GetText());
                if (run->GetSettings().GetUnderline())
                    text = "_" + text;
                // The stars go on after the underscore, so a run with both reads "*_l*".
                if (test::IsBold(run->GetSettings()))
                    text = "*" + text + "*";
                described += (i ? "|" : "") + text;
            }
            described += ']';
        }
        EXPECT_EQ(c.after, described) << c.range.start << "," << c.range.end;
    }
}

TEST(RangeWalkTest, SplitWalkWithoutChangesLeavesRunsWhole) {
    auto document = MakePlainDocument({u"hello"});
    // The walk cuts "hello" into "h", "ell" and "o", but the callback leaves their settings equal,
    // so they are joined again.
    document->ForEachRunInRange(Range(1, 4), true, [](const std::shared_ptr<RunBase>&) {});
    EXPECT_EQ("[hello]", Describe(*document));

    // Surrogate pairs are never cut: a range ending inside one leaves the pair whole.
    auto emoji = MakePlainDocument({u"a\U0001F600b"});
    std::vector<std::string> handed;
    // Offsets count UTF-16 units: "a" is unit 0 and the emoji units 1 and 2. The range end 2 falls
    // between its halves, so the cut moves back to 1 and only "a" is handed over.
    emoji->ForEachRunInRange(Range(0, 2), true, [&](const std::shared_ptr<RunBase>& run) {
        handed.push_back(Utf8(run->GetText()));
        run->GetSettings().SetUnderline(true);
    });
    EXPECT_EQ((std::vector<std::string>{"a"}), handed);
    EXPECT_EQ(Utf8(u"a\U0001F600b"), Utf8(emoji->GetAllText()));
}

TEST(RangeWalkTest, EmptyParagraphsAndParagraphsWithoutRuns) {
    auto document = MakeDocument(Paragraphs{{{u"ab"}}, {{u""}}, {{u"cd"}}});
    std::vector<std::string> handed;
    document->ForEachRunInRange(Range(), false, [&](const std::shared_ptr<RunBase>& run) {
        handed.push_back(Utf8(run->GetText()));
    });
    EXPECT_EQ((std::vector<std::string>{"ab", "", "cd"}), handed);

    // A paragraph without runs ends the walk there; normalisation still runs.
    auto stops = MakeDocument(Paragraphs{{{u"a"}, {u"b"}}, {}, {{u"cd"}}});
    handed.clear();
    stops->ForEachRunInRange(Range(), false, [&](const std::shared_ptr<RunBase>& run) {
        handed.push_back(Utf8(run->GetText()));
    });
    // "a" and "b" arrive separately because joining comes after the callbacks; the description
    // below shows them as one run.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), handed);
    EXPECT_EQ("[ab][][cd]", Describe(*stops));
}

TEST(RangeWalkTest, IndentList) {
    auto document = MakePlainDocument({u"one", u"two", u"plain"});
    // Only the first two paragraphs become list items. "plain" keeps list level -1, which
    // IndentList leaves alone.
    for (int i = 0; i < 2; ++i)
        document->GetParagraph(i)->GetSettings().SetListIndex(0).SetListLevel(0);
    document->GetParagraph(1)->GetSettings().SetLeftIndent(30).SetFirstLineIndent(-10);

    // "one" covers 0 to 3 and "two" 4 to 7, so this range reaches both and stops short of "plain".
    document->IndentList(Range(0, 5), true);
    // The lambda returns a copy, so call it again after each IndentList; a kept result would show
    // the old indents.
    auto settingsOf = [&](int i) { return document->GetParagraph(i)->GetSettings(); };
    EXPECT_EQ(1, settingsOf(0).GetListLevel());
    EXPECT_EQ(80.0, settingsOf(0).GetLeftIndent());
    EXPECT_EQ(1, settingsOf(1).GetListLevel());
    // The left indent moves by the same 60 as the first line: 30 + 60 = 90.
    EXPECT_EQ(90.0, settingsOf(1).GetLeftIndent());  // first line moves from 20 to 80
    EXPECT_EQ(-1, settingsOf(2).GetListLevel());

    document->IndentList(Range(0, 0), true);
    EXPECT_EQ(2, settingsOf(0).GetListLevel());
    EXPECT_EQ(160.0, settingsOf(0).GetLeftIndent());

    document->IndentList(Range(), false);
    EXPECT_EQ(1, settingsOf(0).GetListLevel());
    EXPECT_EQ(80.0, settingsOf(0).GetLeftIndent());
    EXPECT_EQ(0, settingsOf(1).GetListLevel());
    document->IndentList(Range(4, 4), false);
    EXPECT_EQ(0, settingsOf(1).GetListLevel());  // level 0 goes no shallower
    // The outdent over the whole document covered this paragraph too, but it is no list item and
    // keeps its indent.
    EXPECT_EQ(0.0, settingsOf(2).GetLeftIndent());
}

// Ranges walked in one go (a slide text's chord runs, in ascending order) leave the document, and
// hand the callback the runs, that one walk per range leaves and hands: ranges inside runs, over
// run and paragraph edges, empty, at a paragraph's end and past the document's end, over runs
// not yet normalised, empty runs, tabs and paragraphs without runs.
TEST(RangeWalkTest, ForEachRunInRangesLeavesWhatOneWalkPerRangeLeaves) {
    // Six paragraph shapes repeat fifteen times. One round holds 21 characters and six separators,
    // 27 positions, so the text ends at 15 * 27 - 1 = 404.
    Paragraphs many;
    for (int i = 0; i < 90; ++i) {
        switch (i % 6) {
            case 0:
                many.push_back({});
                break;
            case 1:
                many.push_back({{u""}});
                break;
            case 2:
                many.push_back({{u"ab"}, {u"cd", true}, {u""}, {u"\t"}, {u"ef"}});
                break;
            case 3:
                many.push_back({{u"gh", true}, {u"ij", true}, {u"k"}});
                break;
            case 4:
                many.push_back({{u"", true}, {u"lmnop"}});
                break;
            default:
                many.push_back({{u"\t\t", true}, {u"q"}, {u"r"}});
                break;
        }
    }
    const Paragraphs few = {{{u"hello"}}, {{u"wor"}, {u"ld", true}}, {}};
    struct Case {
        const char* name;
        // A reference, so the paragraph lists must outlive the cases; both are locals declared
        // before the table.
        const Paragraphs& document;
        std::vector<Range> ranges;
    };
    std::vector<Range> stepping;  // every start, lengths 0 to 3, past the end as well
    // The start advances by 1, 2 and 3 in turn while the length cycles through 0 to 3, giving
    // (0,0), (1,2), (3,5), (6,9), (7,7) and so on. Some ranges therefore overlap, and the starts
    // above 404 lie past the end of the text.
    for (int32_t start = 0, n = 0; start < 420; start += 1 + n % 3, ++n)
        stepping.emplace_back(start, start + n % 4);
    const Case cases[] = {
        {"many paragraphs, ranges at every step", many, stepping},
        {"adjacent ranges over run and paragraph edges", few,
         {Range(0, 2), Range(2, 5), Range(5, 7), Range(7, 11), Range(11, 12)}},
        {"empty ranges and one past the end", few, {Range(3, 3), Range(5, 5), Range(6, 6), Range(20, 22)}},
        {"a range before the last one starts over", few, {Range(6, 9), Range(1, 4)}},
        {"the whole document after a range", few, {Range(2, 3), Range()}},
    };
    for (const auto& c : cases) {
        for (const bool split : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (split ? ", split" : ""));
            // Walking changes the document, so each way of walking needs its own copy built from
            // the same description.
            auto together = MakeDocument(c.document);
            auto apart = MakeDocument(c.document);
            std::vector<std::string> handedTogether;
            std::vector<std::string> handedApart;
            auto mark = [](size_t i, const std::shared_ptr<RunBase>& run,
                           std::vector<std::string>& handed) {
                // The range's index is written as the chord. Runs marked by different ranges then
                // have unequal settings and stay apart, and where ranges overlap the chord tells
                // which one came last.
                run->GetSettings().SetChord(icu::UnicodeString::fromUTF8(std::to_string(i)));
                handed.push_back(std::to_string(i) + ":" + Utf8(run->GetText()));
            };
            together->ForEachRunInRanges(c.ranges, split,
                                         [&](size_t i, const std::shared_ptr<RunBase>& run) {
                                             mark(i, run, handedTogether);
                                         });
            for (size_t i = 0; i < c.ranges.size(); ++i) {
                apart->ForEachRunInRange(c.ranges[i], split,
                                         [&](const std::shared_ptr<RunBase>& run) {
                                             mark(i, run, handedApart);
                                         });
            }
            EXPECT_EQ(handedTogether, handedApart);
            EXPECT_EQ(Describe(*together), Describe(*apart));
            // These counts are asserted, not just expected, because the loops below index both
            // documents with the same numbers.
            ASSERT_EQ(together->GetParagraphCount(), apart->GetParagraphCount());
            for (int32_t p = 0; p < apart->GetParagraphCount(); ++p) {
                const Paragraph& got = *together->GetParagraph(p);
                const Paragraph& want = *apart->GetParagraph(p);
                ASSERT_EQ(got.GetRunCount(), want.GetRunCount()) << p;
                for (int32_t r = 0; r < want.GetRunCount(); ++r) {
                    EXPECT_EQ(got.GetRun(r)->GetKind(), want.GetRun(r)->GetKind()) << p << "/" << r;
                    // Comparing settings also compares the chords, so a run marked by the wrong
                    // range fails here even if its text matches.
                    EXPECT_TRUE(got.GetRun(r)->GetSettings() == want.GetRun(r)->GetSettings())
                        << p << "/" << r;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kxtext
