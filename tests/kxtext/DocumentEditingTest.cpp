/*
 * Checks how a document of paragraphs and runs is read, edited, merged with another and cloned.
 * Positions count UTF-16 units over the whole document, with one more for the break between two
 * paragraphs, and an insert returns the position after what it put in, so that edits can be
 * chained. Small edits are checked against results written out by hand. The faster block
 * operations, multi-line text and whole documents, are checked against slower references that make
 * the same change step by step on a second document. Describe turns a document into one string in
 * which runs, bold text and empty runs can be told apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "TextTestSupport.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/UnicodeText.h"

namespace kxtext {
namespace {

using test::Bold;
using test::Describe;
using test::MakeDocument;
using test::MakePlainDocument;
using test::RunSpec;
using test::Utf8;

using Paragraphs = std::vector<std::vector<RunSpec>>;

// A default document already holds one paragraph with one empty run. The length is the text plus
// one for each separator, which comes to -1 when there are no paragraphs at all. "abc" and an
// empty paragraph give 3 + 1 = 4, and two empty paragraphs count as having text because of the
// separator between them. A paragraph index out of range gives null.
TEST(TextDocumentTest, NewDocumentsAndLengths) {
    const TextDocument withFirst;
    EXPECT_EQ("[~]", Describe(withFirst));
    EXPECT_EQ(0, withFirst.GetLength());
    EXPECT_FALSE(withFirst.HasText());
    const TextDocument empty(false);
    EXPECT_EQ(-1, empty.GetLength());
    EXPECT_EQ("", Utf8(empty.GetAllText()));
    EXPECT_EQ(4, MakePlainDocument({u"abc", u""})->GetLength());
    EXPECT_TRUE(MakePlainDocument({u"", u""})->HasText());
    EXPECT_FALSE(withFirst.GetParagraph(-1));
    EXPECT_FALSE(withFirst.GetParagraph(1));
    EXPECT_EQ("  \u2022  ", Utf8(withFirst.GetDelimiterInEffect()));
}

TEST(TextDocumentTest, GetText) {
    auto document = MakePlainDocument({u"ab", u"cd"});
    // In "ab" and "cd" the separator sits at position 2 and "c" at 3. A default Range reads
    // everything, an end beyond the text is cut back to it, and an empty range gives an empty
    // string.
    struct Case {
        Range range;
        const char* text;
    } cases[] = {{Range(0, 5), "ab\ncd"}, {Range(2, 3), "\n"},  {Range(1, 4), "b\nc"},
                 {Range(), "ab\ncd"},     {Range(3, 99), "cd"}, {Range(4, 4), ""}};
    for (const auto& c : cases)
        EXPECT_EQ(c.text, Utf8(document->GetText(c.range))) << c.range.start << "," << c.range.end;
}

// Reads by range over paragraphs of every shape: an empty run, several runs with a tab, none at
// all, and a character outside the BMP (two positions, four bytes of UTF-8). The whole text is
// "ab" 0-2, "" 3, "cd*é*<t1>" 4-8, (no runs) 9, "x😀y" 10-14; separators at 2, 3, 8 and 9.
TEST(TextDocumentTest, ReadsByRangeAcrossParagraphEnds) {
    const auto document = MakeDocument(Paragraphs{
        {{u"ab"}}, {{u""}}, {{u"cd"}, {u"\u00e9", true}, {u"\t"}}, {}, {{u"x\U0001F600y"}}});
    // The paragraphs hold 2 + 0 + 4 + 0 + 4 positions and the four separators add 4. The tab run
    // counts as one position, the emoji as two.
    ASSERT_EQ(14, document->GetLength());
    struct Case {
        Range range;
        const char* text;
    } cases[] = {
        {Range(), "ab\n\ncd\u00e9\t\n\nx\U0001F600y"},
        {Range(0, 14), "ab\n\ncd\u00e9\t\n\nx\U0001F600y"},
        {Range(-5, 2), "ab"},         // a negative start reads from the beginning
        {Range(0, 2), "ab"},          // up to a paragraph's end, its separator left out
        {Range(2, 3), "\n"},          // the separator alone
        {Range(2, 4), "\n\n"},        // over an empty paragraph
        {Range(1, 5), "b\n\nc"},      // inside one paragraph to inside another, several apart
        {Range(3, 3), ""},            // nothing, at an empty paragraph
        {Range(4, 8), "cd\u00e9\t"},  // exactly a paragraph of several runs
        {Range(5, 7), "d\u00e9"},     // across a run boundary
        {Range(6, 9), "\u00e9\t\n"},  // from inside a run to past its paragraph's end
        {Range(8, 10), "\n\n"},       // over a paragraph without runs
        {Range(9, 13), "\nx\U0001F600"},
        {Range(11, 13), "\U0001F600"},
        {Range(13, 99), "y"},  // an end past the document
        {Range(14, 14), ""},
        {Range(20, 30), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, Utf8(document->GetText(c.range))) << c.range.start << "," << c.range.end;

    // Every range reads what the paragraphs joined by separators hold there, half a surrogate
    // pair included.
    icu::UnicodeString whole;
    for (int32_t i = 0; i < document->GetParagraphCount(); ++i) {
        if (i > 0)
            whole.append(u'\n');
        whole.append(document->GetParagraph(i)->GetText());
    }
    // Both ends run up to 15, one past the length, so reads that begin or stop beyond the document
    // are covered as well.
    for (int32_t start = 0; start <= 15; ++start) {
        for (int32_t end = start; end <= 15; ++end) {
            // The end is cut to the text's length here, and ICU pins the start in the same way, so
            // start 15 expects an empty string. The result may point into the buffer of "whole",
            // which therefore must not change while it is in use.
            const icu::UnicodeString expected =
                whole.tempSubStringBetween(start, std::min(end, whole.length()));
            EXPECT_EQ(expected, document->GetText(Range(start, end))) << start << "," << end;
        }
    }
}

// Edits applied to the paragraphs "ab|*cd*" and "ef".
TEST(TextDocumentTest, InsertTextAtStartMiddleAndEndOfParagraphs) {
    using Edit = std::function<int32_t(TextDocument&)>;
    // Each edit is a function, so that inserts of different kinds share one table. In the starting
    // document "ab" takes positions 0 and 1, "cd" 2 and 3, the separator 4 and "ef" 5 and 6, which
    // makes 7 the end. Without settings the new text takes those of the run it joins; other
    // settings split that run. "returned" is the position after the insert: "x\r\ny" at 1 gives 1
    // + 1 + 1 + 1 = 4, since the line ending counts as one break, and an emoji at 1 gives 3.
    struct Case {
        const char* name;
        Edit edit;
        const char* result;
        int32_t returned;
    } cases[] = {
        {"start takes the first run's settings",
         [](TextDocument& d) { return d.InsertText(0, u"X", std::nullopt); }, "[Xab|*cd*][ef]", 1},
        {"run boundary takes the run before",
         [](TextDocument& d) { return d.InsertText(2, u"X", std::nullopt); }, "[abX|*cd*][ef]", 3},
        {"inside a bold run", [](TextDocument& d) { return d.InsertText(3, u"X", std::nullopt); },
         "[ab|*cXd*][ef]", 4},
        {"inside with other settings splits",
         [](TextDocument& d) { return d.InsertText(3, u"X", RunSettings()); }, "[ab|*c*|X|*d*][ef]",
         4},
        {"end of the first paragraph",
         [](TextDocument& d) { return d.InsertText(4, u"X", std::nullopt); }, "[ab|*cdX*][ef]", 5},
        {"start of the second paragraph",
         [](TextDocument& d) { return d.InsertText(5, u"X", Bold()); }, "[ab|*cd*][*X*|ef]", 6},
        {"end of the document", [](TextDocument& d) { return d.InsertText(7, u"X", std::nullopt); },
         "[ab|*cd*][efX]", 8},
        {"past the end stops at the end",
         [](TextDocument& d) { return d.InsertText(50, u"X", std::nullopt); }, "[ab|*cd*][efX]", 8},
        {"negative goes to the start",
         [](TextDocument& d) { return d.InsertText(-4, u"X", std::nullopt); }, "[Xab|*cd*][ef]", 1},
        {"empty text", [](TextDocument& d) { return d.InsertText(3, u"", std::nullopt); },
         "[ab|*cd*][ef]", 3},
        {"no tabs", [](TextDocument& d) { return d.InsertTabs(3, 0, std::nullopt); },
         "[ab|*cd*][ef]", 3},
        {"text with tabs",
         [](TextDocument& d) { return d.InsertTextWithTabs(7, u"a\tb", std::nullopt); },
         "[ab|*cd*][efa|<t1>|b]", 10},
        {"two tabs merge",
         [](TextDocument& d) { return d.InsertTextWithTabs(0, u"\t\t", std::nullopt); },
         "[<t2>|ab|*cd*][ef]", 2},
        {"multi-line",
         [](TextDocument& d) { return d.InsertMultilineText(1, u"x\r\ny", std::nullopt); },
         "[ax][yb|*cd*][ef]", 4},
        {"multi-line ending in a break",
         [](TextDocument& d) { return d.InsertMultilineText(7, u"a\n", std::nullopt); },
         "[ab|*cd*][efa][~]", 9},
        {"multi-line empty",
         [](TextDocument& d) { return d.InsertMultilineText(1, u"", std::nullopt); },
         "[ab|*cd*][ef]", 1},
        {"surrogate pair",
         [](TextDocument& d) { return d.InsertText(1, u"\U0001F600", std::nullopt); },
         "[a\xF0\x9F\x98\x80"
         "b|*cd*][ef]",
         3},
    };
    for (const auto& c : cases) {
        // Each case starts from a new document, so no edit sees what another left behind.
        auto document = MakeDocument(Paragraphs{{{u"ab"}, {u"cd", true}}, {{u"ef"}}});
        EXPECT_EQ(c.returned, c.edit(*document)) << c.name;
        EXPECT_EQ(c.result, Describe(*document)) << c.name;
    }
}

// Long texts are inserted without editing the whole document once per line; the result must be
// what inserting them line by line through the single-line edits gives.
TEST(TextDocumentTest, MultilineTextMatchesLineByLineEditing) {
    // The slow reference: each line goes in at the position the step before returned, with a break
    // after each line but the last. A text that ends in a line break has an empty last line, so
    // that break is still made.
    auto lineByLine = [](TextDocument& d, int32_t position, const icu::UnicodeString& text) {
        const auto lines = SplitLines(text);
        for (size_t i = 0; i < lines.size(); ++i) {
            position = d.InsertTextWithTabs(position, lines[i], std::nullopt);
            if (i + 1 < lines.size())
                position = d.InsertParagraphBreak(position, std::nullopt);
        }
        return position;
    };
    // Between them these hold both kinds of line ending, empty lines, tabs at different places, a
    // trailing break and a text of nothing but breaks.
    const icu::UnicodeString texts[] = {u"x\ny\nz", u"one\r\n\r\nthree\tfour\n", u"\n\n\n",
                                        u"a\tb\nc\td\ne"};
    for (const icu::UnicodeString& text : texts) {
        // In the document below these positions are the start, inside the plain run, inside the
        // bold run, the end of the first paragraph, the start of the second and its end.
        for (int32_t position : {0, 1, 3, 4, 5, 7}) {
            auto expected = MakeDocument(Paragraphs{{{u"ab"}, {u"cd", true}}, {{u"ef"}}, {{u"g"}}});
            auto actual = MakeDocument(Paragraphs{{{u"ab"}, {u"cd", true}}, {{u"ef"}}, {{u"g"}}});
            const int32_t want = lineByLine(*expected, position, text);
            EXPECT_EQ(want, actual->InsertMultilineText(position, text, std::nullopt))
                << Utf8(text) << " at " << position;
            EXPECT_EQ(Describe(*expected), Describe(*actual)) << Utf8(text) << " at " << position;
        }
    }
}

TEST(TextDocumentTest, ParagraphBreaksAndErasing) {
    using Edit = std::function<int32_t(TextDocument&)>;
    // The starting document is "ab|*cd*" and "ef" again: separator at 4, end at 7. A break within
    // it returns the position one further on, where the new paragraph starts. At the very end it
    // leaves a paragraph without runs, shown as "[]". Beyond the document it appends a paragraph
    // with one empty run, shown as "[~]", and returns the position it was given.
    struct Case {
        const char* name;
        Edit edit;
        const char* result;
        int32_t returned;
    } cases[] = {
        {"break in a run", [](TextDocument& d) { return d.InsertParagraphBreak(3, std::nullopt); },
         "[ab|*c*][*d*][ef]", 4},
        {"break at the start keeps an empty run",
         [](TextDocument& d) { return d.InsertParagraphBreak(0, std::nullopt); },
         "[~][ab|*cd*][ef]", 1},
        {"break at the end of the last paragraph",
         [](TextDocument& d) { return d.InsertParagraphBreak(7, std::nullopt); }, "[ab|*cd*][ef][]",
         8},
        {"break outside appends with the defaults",
         [](TextDocument& d) { return d.InsertParagraphBreak(40, std::nullopt); },
         "[ab|*cd*][ef][~]", 40},
        {"erase in a run",
         [](TextDocument& d) {
             // EraseCharacter gives nothing to compare, so the erasing cases return a fixed 0 to
             // fit the table.
             d.EraseCharacter(3);
             return 0;
         },
         "[ab|*c*][ef]", 0},
        {"erase the separator joins",
         [](TextDocument& d) {
             // Position 4 is the separator after "abcd". Erasing it joins the two paragraphs, and
             // the runs keep their own settings.
             d.EraseCharacter(4);
             return 0;
         },
         "[ab|*cd*|ef]", 0},
        {"erase at the document end does nothing",
         [](TextDocument& d) {
             d.EraseCharacter(7);
             return 0;
         },
         "[ab|*cd*][ef]", 0},
        {"erasing a run's last character merges it away",
         [](TextDocument& d) {
             // The same position is erased twice because "d" moves from 3 to 2 once "c" is gone.
             // The bold run is then empty and must vanish, not stay behind as an empty run.
             d.EraseCharacter(2);
             d.EraseCharacter(2);
             return 0;
         },
         "[ab][ef]", 0},
    };
    for (const auto& c : cases) {
        auto document = MakeDocument(Paragraphs{{{u"ab"}, {u"cd", true}}, {{u"ef"}}});
        EXPECT_EQ(c.returned, c.edit(*document)) << c.name;
        EXPECT_EQ(c.result, Describe(*document)) << c.name;
    }
}

TEST(TextDocumentTest, TextTypedAfterABreakAtTheEnd) {
    auto document = MakeDocument(Paragraphs{{{u"ab", true}}});
    // The break at 2 returns 3, the start of the new paragraph; the "c" typed there then ends at
    // 4.
    int32_t position = document->InsertParagraphBreak(2, std::nullopt);
    EXPECT_EQ("[*ab*][]", Describe(*document));
    // A paragraph without runs gives new text the default run settings.
    position = document->InsertText(position, u"c", std::nullopt);
    EXPECT_EQ("[*ab*][c]", Describe(*document));
    EXPECT_EQ(4, position);
    // A break in a paragraph without runs still makes a paragraph.
    document->InsertParagraphBreak(4, std::nullopt);
    // "c" takes position 3 and ends at 4, so the first break opens a paragraph at 5, and this one
    // splits that empty paragraph again.
    document->InsertParagraphBreak(5, std::nullopt);
    EXPECT_EQ("[*ab*][c][][]", Describe(*document));
}

// With no paragraph to insert into, one has to be made first. The position 5 lies outside and is
// pulled back to the start, so the text ends at 2.
TEST(TextDocumentTest, InsertIntoADocumentWithoutParagraphs) {
    TextDocument document(false);
    EXPECT_EQ(2, document.InsertText(5, u"hi", std::nullopt));
    EXPECT_EQ("[hi]", Describe(document));
}

// Clearing keeps one paragraph with its settings and one empty run in the first run's style, so
// that text typed next looks like the text that was there.
TEST(TextDocumentTest, ClearText) {
    auto document = MakeDocument(Paragraphs{{{u"ab", true}, {u"cd"}}, {{u"ef"}}});
    document->GetParagraph(0)->GetSettings().SetSpacingAfter(7);
    document->ClearText();
    EXPECT_EQ("[*~*]", Describe(*document));
    EXPECT_EQ(7, document->GetParagraph(0)->GetSettings().GetSpacingAfter());

    // A paragraph without runs is given an empty one, so a cleared document has a run in either
    // case.
    TextDocument noRuns(false);
    noRuns.AppendParagraph(std::make_shared<Paragraph>(ParagraphSettings()));
    noRuns.ClearText();
    EXPECT_EQ("[~]", Describe(noRuns));
}

TEST(TextDocumentTest, InsertDocument) {
    auto source = MakeDocument(Paragraphs{{{u"x", true}}, {{u"y"}}});
    // The two source paragraphs differ in alignment, which shows for each target paragraph where
    // its settings came from.
    source->GetParagraph(0)->GetSettings().SetAlignment(ParagraphAlignment::Center);
    source->GetParagraph(1)->GetSettings().SetAlignment(ParagraphAlignment::Right);

    // A blank target paragraph takes the settings of the first source paragraph; one with text
    // keeps its own. In "into text" the "bc" behind the position ends up after the last source
    // paragraph's content and so in its right-aligned paragraph. The returned position follows the
    // last inserted character: 2 + 1 + 1 + 1 = 5 in the first case.
    struct Case {
        const char* name;
        std::vector<std::u16string> target;
        int32_t position;
        const char* result;
        int32_t returned;
        ParagraphAlignment firstAlignment;
    } cases[] = {
        {"into a blank paragraph", {u"  "}, 2, "[  |*x*][y]", 5, ParagraphAlignment::Center},
        {"into text", {u"abc"}, 1, "[a|*x*][ybc]", 4, ParagraphAlignment::Left},
        {"past the end", {u"ab"}, 99, "[ab|*x*][y]", 5, ParagraphAlignment::Left},
    };
    for (const auto& c : cases) {
        auto target = MakePlainDocument(c.target);
        EXPECT_EQ(c.returned, target->InsertDocument(c.position, *source)) << c.name;
        EXPECT_EQ(c.result, Describe(*target)) << c.name;
        EXPECT_EQ(c.firstAlignment, target->GetParagraph(0)->GetSettings().GetAlignment())
            << c.name;
        // Each source paragraph's content keeps that paragraph's settings.
        EXPECT_EQ(ParagraphAlignment::Right, target->GetParagraph(1)->GetSettings().GetAlignment())
            << c.name;
    }

    auto target = MakePlainDocument({u"ab"});
    // A source without text changes nothing and gives the position back, and no empty paragraph is
    // added.
    EXPECT_EQ(1, target->InsertDocument(1, TextDocument()));
    EXPECT_EQ("[ab]", Describe(*target));
    // Source and target are the same object here. The insert has to work from the content as it
    // was at the start and not from the text it is adding, so "ab" at 2 gives "abab" and ends at
    // 4.
    EXPECT_EQ(4, target->InsertDocument(2, *target));
    EXPECT_EQ("[abab]", Describe(*target));
}

// The runs of a source paragraph go in as one block; the document must come out as inserting
// them one by one (each insert normalising) leaves it, empty runs and splits included.
TEST(TextDocumentTest, InsertDocumentLeavesWhatRunByRunInsertsLeave) {
    const auto source = MakeDocument(
        {{{u"x", true}, {u""}, {u"y"}, {u"z", true}}, {{u""}}, {{u"", true}, {u"w"}}, {{u"v"}}});
    // The reference for this test. Each run is cloned so that the target never shares a run object
    // with the source, which is used again for the next case. Each break takes the settings of the
    // source paragraph it opens.
    const auto runByRun = [&](TextDocument& target, int32_t position) {
        for (int32_t i = 0; i < source->GetParagraphCount(); ++i) {
            for (const auto& run : source->GetParagraph(i)->GetRuns()) {
                position = target.InsertNewRun(
                    position,
                    [&run](const RunSettings&) { return std::shared_ptr<RunBase>(run->Clone()); },
                    run->GetSettings());
            }
            if (i + 1 < source->GetParagraphCount())
                position = target.InsertParagraphBreak(
                    position, source->GetParagraph(i + 1)->GetSettings());
        }
        return position;
    };
    // The positions matter because each one meets different neighbours: a run that must be split,
    // a border between two styles, an empty run that may be dropped, or no run at all.
    struct Case {
        const char* name;
        std::vector<std::vector<RunSpec>> target;
        int32_t position;
    } cases[] = {
        {"inside a run", {{{u"abc"}}}, 1},
        {"inside a bold run", {{{u"abc", true}}}, 2},
        {"at a run boundary", {{{u"ab"}, {u"cd", true}}}, 2},
        {"at the start", {{{u"ab", true}}}, 0},
        {"at the end", {{{u"ab"}}}, 2},
        {"into an empty run", {{{u""}}}, 0},
        {"into a paragraph without runs", {{}}, 0},
        {"into the second paragraph", {{{u"ab"}}, {{u"cd", true}, {u"ef"}}}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = MakeDocument(c.target);
        auto single = MakeDocument(c.target);
        const int32_t expected = runByRun(*single, c.position);
        EXPECT_EQ(block->InsertDocument(c.position, *source), expected);
        EXPECT_EQ(Describe(*block), Describe(*single));
        // Run counts and settings are compared one by one as well, so runs left unmerged or
        // holding wrong settings are reported with their paragraph and run index.
        for (int32_t i = 0; i < single->GetParagraphCount(); ++i) {
            EXPECT_EQ(block->GetParagraph(i)->GetRunCount(), single->GetParagraph(i)->GetRunCount());
            for (int32_t r = 0; r < single->GetParagraph(i)->GetRunCount(); ++r) {
                EXPECT_TRUE(block->GetParagraph(i)->GetRun(r)->GetSettings() ==
                            single->GetParagraph(i)->GetRun(r)->GetSettings())
                    << i << "/" << r;
            }
        }
    }
}

// InsertDocument as the runs and breaks one by one leave it: each run through InsertNewRun (every
// insert normalising every paragraph), a break after each source paragraph but the last, a blank
// target paragraph taking the first source paragraph's settings.
int32_t InsertRunByRun(TextDocument& target, int32_t position, const TextDocument& source) {
    // A source without text leaves the target alone, even where a blank paragraph could have taken
    // its settings.
    if (source.GetAllText().isEmpty())
        return position;
    // The paragraph at the position: the first whose end is at or after it.
    std::shared_ptr<Paragraph> blank;
    // Position at which the current paragraph begins; it grows by each paragraph's length plus one
    // for the separator.
    int32_t start = 0;
    for (const auto& paragraph : target.GetParagraphs()) {
        // A position before the document selects no paragraph, so the first one keeps its settings
        // even if it is blank. A position past the end selects none either, because the loop runs
        // out.
        if (position < 0)
            break;
        // With ">=", the position at a paragraph's end still belongs to that paragraph: for "ab"
        // and "cd", position 2 picks the first and 3 the second. Only the paragraph found is
        // tested for being blank, whatever the answer.
        if (start + paragraph->GetLength() >= position) {
            if (IsBlank(paragraph->GetText()))
                blank = paragraph;
            break;
        }
        start += paragraph->GetLength() + 1;
    }
    for (int32_t i = 0; i < source.GetParagraphCount(); ++i) {
        // The settings are replaced before the first run goes in, and "blank" was decided before
        // any insert, since the paragraph stops being blank as soon as it receives text.
        if (i == 0 && blank)
            blank->SetSettings(source.GetParagraph(0)->GetSettings());
        for (const auto& run : source.GetParagraph(i)->GetRuns()) {
            position = target.InsertNewRun(
                position,
                [&run](const RunSettings&) { return std::shared_ptr<RunBase>(run->Clone()); },
                run->GetSettings());
        }
        // No break follows the last source paragraph, so the target's text behind the position
        // joins it.
        if (i + 1 < source.GetParagraphCount())
            position =
                target.InsertParagraphBreak(position, source.GetParagraph(i + 1)->GetSettings());
    }
    return position;
}

// Compares two documents in detail, the one under test first. Describe gives a readable
// difference; the loops then compare paragraph settings, run kinds and run settings.
void ExpectSameDocument(const TextDocument& actual, const TextDocument& expected) {
    EXPECT_EQ(Describe(actual), Describe(expected));
    // The counts are asserted, not just expected, because the loops index both documents by the
    // expected one's counts. A failed assertion leaves only this helper, not the test that called
    // it.
    ASSERT_EQ(actual.GetParagraphCount(), expected.GetParagraphCount());
    for (int32_t i = 0; i < expected.GetParagraphCount(); ++i) {
        const Paragraph& got = *actual.GetParagraph(i);
        const Paragraph& want = *expected.GetParagraph(i);
        // ManyParagraphs numbers its paragraphs through spacing-after, so a difference here tells
        // which source paragraph's settings ended up in the wrong place.
        EXPECT_EQ(got.GetSettings().GetSpacingAfter(), want.GetSettings().GetSpacingAfter()) << i;
        EXPECT_EQ(got.GetSettings().GetAlignment(), want.GetSettings().GetAlignment()) << i;
        ASSERT_EQ(got.GetRunCount(), want.GetRunCount()) << i;
        for (int32_t r = 0; r < want.GetRunCount(); ++r) {
            EXPECT_EQ(got.GetRun(r)->GetKind(), want.GetRun(r)->GetKind()) << i << "/" << r;
            EXPECT_TRUE(got.GetRun(r)->GetSettings() == want.GetRun(r)->GetSettings())
                << i << "/" << r;
        }
    }
}

// A source of many paragraphs in every shape the slide text meets: without runs, one empty run,
// text and tabs in turns of two styles (runs that merge and runs that do not), empty runs between
// and at the edges, and paragraphs without runs at the end (breaks no insert follows). Each
// paragraph's spacing-after names it, and every third is centred.
std::unique_ptr<TextDocument> ManyParagraphs(int count, bool startsWithoutRuns) {
    Paragraphs specs;
    for (int i = 0; i < count; ++i) {
        const std::u16string word = u"p" + std::u16string(1, char16_t(u'a' + i % 26));
        // The shape repeats every seven paragraphs. The flag decides the first one: paragraph 0
        // has no runs when it is set, and otherwise takes shape 1, a single empty run. This
        // matters because the first paragraph's content joins the target's own.
        switch (startsWithoutRuns ? i % 7 : (i + 1) % 7) {
            case 0:
                specs.push_back({});
                break;
            case 1:
                specs.push_back({{u""}});
                break;
            case 2:
                // Two equal bold runs that must merge, followed by two plain ones that must merge
                // with each other but not with the bold text.
                specs.push_back({{word, true}, {word, true}, {u" "}, {word}});
                break;
            case 3:
                // The two tabs side by side should end up in one run, and the empty runs at both
                // edges test that such runs are dropped where they have neighbours.
                specs.push_back({{u""}, {word}, {u"\t"}, {u"\t"}, {word, true}, {u""}});
                break;
            case 4:
                specs.push_back({{u"", true}, {word}});
                break;
            case 5:
                specs.push_back({{word}, {u"\t\t", true}, {u"", true}});
                break;
            default:
                specs.push_back({{word, i % 2 == 0}});
                break;
        }
    }
    // The document therefore has two more paragraphs than "count" asks for: 122 for 120.
    specs.push_back({});
    specs.push_back({});
    auto document = MakeDocument(specs);
    for (int32_t i = 0; i < document->GetParagraphCount(); ++i) {
        auto& settings = document->GetParagraph(i)->GetSettings();
        settings.SetSpacingAfter(i);
        if (i % 3 == 0)
            settings.SetAlignment(ParagraphAlignment::Center);
    }
    return document;
}

// The runs and breaks go in walking on from the last edit and normalising only what changed;
// the document must come out as the one-by-one inserts leave it, wherever it goes in: among
// paragraphs before and after (which are held aside meanwhile), into paragraphs that are not
// yet normalised, or at positions outside the document.
TEST(TextDocumentTest, InsertDocumentOfManyParagraphsLeavesWhatRunByRunInsertsLeave) {
    const Paragraphs unmerged = {
        {{u"a"}, {u"b"}, {u""}}, {{u"c", true}, {u"d", true}}, {{u"e"}, {u""}, {u"f"}}};
    // The positions are worked out from the text: with "ab" and "cdef", 5 lies between "d" and
    // "e", because the second paragraph starts at 3. In "unmerged" 5 is the end of "cd", with one
    // unnormalised paragraph before it and one after.
    struct Case {
        const char* name;
        Paragraphs target;
        int32_t position;
    } cases[] = {
        {"at the end of a blank last paragraph", {{{u"ab"}}, {{u" "}}}, 4},
        {"into a paragraph without runs at the end", {{{u"ab"}}, {}}, 3},
        {"inside a run with paragraphs after", {{{u"ab"}}, {{u"cdef"}}, {{u"gh"}}, {}}, 5},
        {"at a paragraph's start with paragraphs after", {{{u"ab"}}, {{u"cd", true}}, {{u"x"}}}, 3},
        {"at a paragraph's end with paragraphs after", {{{u"ab", true}}, {{u"cd"}}, {{u"x"}}}, 2},
        {"into runs not yet normalised, before and after too", unmerged, 5},
        {"at the start of runs not yet normalised", unmerged, 0},
        {"past the end", {{{u"ab"}}, {{u"cd"}}}, 99},
        {"before the start", {{{u"ab"}}, {{u"cd"}}}, -3},
        {"into a document without paragraphs", {}, 0},
    };
    for (const bool startsWithoutRuns : {false, true}) {
        // One source serves all the targets of a pass, so an insert that altered its source would
        // also disturb the cases after it.
        const auto source = ManyParagraphs(120, startsWithoutRuns);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (startsWithoutRuns ? ", first without runs" : ""));
            auto block = MakeDocument(c.target);
            auto single = MakeDocument(c.target);
            const int32_t expected = InsertRunByRun(*single, c.position, *source);
            EXPECT_EQ(block->InsertDocument(c.position, *source), expected);
            ExpectSameDocument(*block, *single);
            EXPECT_EQ(block->GetLength(), single->GetLength());
        }
    }
}

// The slide text is gathered element after element at the end of one document, each after a new
// paragraph of its own.
TEST(TextDocumentTest, InsertDocumentsInTurnAtTheEndLeaveWhatRunByRunInsertsLeave) {
    const std::unique_ptr<TextDocument> elements[] = {ManyParagraphs(40, false),
                                                      MakePlainDocument({u"", u"title", u""}),
                                                      ManyParagraphs(25, true)};
    // Both documents start with their one empty paragraph and then receive the same elements, one
    // through InsertDocument and the other through the reference.
    TextDocument block;
    TextDocument single;
    for (const auto& element : elements) {
        const TextDocumentAttributes defaults;
        // The first element goes into the paragraph the document starts with; a new one is made
        // only once there is text. The block document decides for both, which is sound only while
        // the two stay equal.
        if (block.HasText()) {
            block.CreateParagraph(defaults.paragraph, defaults.run, true);
            single.CreateParagraph(defaults.paragraph, defaults.run, true);
        }
        // Each document inserts at its own length, so a difference in length left by an earlier
        // element shows up here as a different returned position.
        EXPECT_EQ(block.InsertDocument(block.GetLength(), *element),
                  InsertRunByRun(single, single.GetLength(), *element));
    }
    ExpectSameDocument(block, single);
    EXPECT_EQ(Utf8(block.GetAllText()), Utf8(single.GetAllText()));
}

TEST(TextDocumentTest, InsertDocumentTranslatesLists) {
    auto source = MakePlainDocument({u"item"});
    // The source has a single list, at index 0, told apart by number style 3. Paragraphs refer to
    // lists by index, and an index has no meaning in another document, so inserting has to
    // translate it.
    source->AddList();
    source->AddListLevel(0)->SetNumberStyle(3);
    source->GetParagraph(0)->GetSettings().SetListIndex(0).SetListLevel(0);

    // This target already has an equal list, but at index 1; the list at 0 differs in its number
    // style. The paragraph must be pointed at 1 and no third list added.
    auto holding = MakePlainDocument({u""});
    holding->AddList();
    holding->AddListLevel(0);
    holding->AddList();
    holding->AddListLevel(1)->SetNumberStyle(3);
    holding->InsertDocument(0, *source);
    EXPECT_EQ(2u, holding->GetLists().size());
    EXPECT_EQ(1, holding->GetParagraph(0)->GetSettings().GetListIndex());

    // This target's only list has no levels and so does not match. The source's list is appended
    // behind it and the paragraph points to index 1.
    auto lacking = MakePlainDocument({u""});
    lacking->AddList();
    lacking->InsertDocument(0, *source);
    ASSERT_EQ(2u, lacking->GetLists().size());
    EXPECT_EQ(1, lacking->GetParagraph(0)->GetSettings().GetListIndex());
    EXPECT_TRUE(lacking->GetLists()[1] == source->GetLists()[0]);
}

TEST(TextDocumentTest, InsertDocumentBringsItsTableCells) {
    auto source = MakePlainDocument({u"cell one", u"cell two"});
    source->BeginTableRow();
    // Cells are given by their right edges, so the second cell is 250 - 100 = 150 wide, which is
    // the width checked at the end.
    source->SetTableCellRightEdge(100);
    source->SetTableCellRightEdge(250);
    source->GetParagraph(0)->GetSettings().SetTableCell(0);
    source->GetParagraph(1)->GetSettings().SetTableCell(1);

    auto target = MakePlainDocument({u"mine"});
    target->BeginTableRow();
    target->SetTableCellRightEdge(50);
    target->GetParagraph(0)->GetSettings().SetTableCell(0);
    // "mine" is four characters long, so the break at its end opens a second paragraph at position
    // 5, where the source then goes in.
    target->InsertParagraphBreak(4, std::nullopt);
    // Takes the new paragraph out of the target's cell 0, so that a cell index found on it after
    // the insert must have come from the source.
    target->GetParagraph(1)->GetSettings().SetTableCell(-1);
    target->InsertDocument(5, *source);

    // One cell of the target's own and two from the source. The source's indices 0 and 1 move up
    // by one, since the target's cell 0 stays where it is.
    ASSERT_EQ(3, target->GetTableCellCount());
    // An index at or beyond the count would refer to a cell that does not exist.
    for (const auto& paragraph : target->GetParagraphs()) {
        const int32_t cell = paragraph->GetSettings().GetTableCell();
        EXPECT_LT(cell, target->GetTableCellCount());
    }
    const int32_t first = target->GetParagraph(1)->GetSettings().GetTableCell();
    const int32_t second = target->GetParagraph(2)->GetSettings().GetTableCell();
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_EQ(150.0, target->GetTableCell(second).width);
    // Rows stay distinct from the target's own.
    EXPECT_NE(target->GetTableCell(0).row, target->GetTableCell(first).row);
}

TEST(TextDocumentTest, CloneIsIndependent) {
    auto document = MakeDocument(Paragraphs{{{u"ab", true}, {u"\t"}}, {{u"cd"}}});
    // The document is given something of each kind, from settings and a shadow to a list and a
    // table cell, so that a part left out of the copy is noticed.
    document->SetTransform(TextTransform::OneWordPerLine)
        .SetVerticalAlignment(VerticalAlignment::Bottom);
    document->GetShadow().SetEnabled(true).SetRadius(2.5);
    document->AddList();
    document->BeginTableRow();
    document->SetTableCellRightEdge(90);

    const std::unique_ptr<TextDocument> copy = document->Clone();
    EXPECT_EQ(Describe(*document), Describe(*copy));
    EXPECT_EQ(TextTransform::OneWordPerLine, copy->GetTransform());
    EXPECT_EQ(VerticalAlignment::Bottom, copy->GetVerticalAlignment());
    EXPECT_TRUE(copy->GetShadow().IsEnabled());
    EXPECT_EQ(1u, copy->GetLists().size());
    EXPECT_EQ(1, copy->GetTableCellCount());
    // The cells are copied, but not which one is current: the copy starts with none, although the
    // source has just been given a cell.
    EXPECT_EQ(-1, copy->CurrentTableCellIndex());

    // Changes the text and then a run's settings in the copy only; either would show in the
    // original if the two shared paragraphs or runs.
    copy->InsertText(0, u"Z", std::nullopt);
    copy->GetParagraph(0)->GetRun(0)->GetSettings().SetUnderline(true);
    EXPECT_EQ("[*ab*|<t1>][cd]", Describe(*document));
    EXPECT_FALSE(document->GetParagraph(0)->GetRun(0)->GetSettings().GetUnderline());
    EXPECT_NE(document->GetParagraph(0), copy->GetParagraph(0));
}

}  // namespace
}  // namespace kxtext
