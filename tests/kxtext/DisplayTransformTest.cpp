/*
 * Checks two ways of changing a text document for display. The first sets a transform on a
 * document and asks for a transformed copy, in which paragraphs are joined into one line or split
 * by word or character, while the source stays as it was. The second transposes chords in place,
 * rewriting the chord held in each run's settings but not the words. Documents are built from
 * short run lists and compared through Describe, so the expected strings show paragraphs, runs and
 * bold text together.
 */
#include <gtest/gtest.h>

#include "TextTestSupport.h"
#include "kxtext/TextDocument.h"
#include "musicKeyScale.pb.h"

namespace kxtext {
namespace {

using test::Bold;
using test::Describe;
using test::MakeDocument;
using test::RunSpec;
using test::Utf8;

using Paragraphs = std::vector<std::vector<RunSpec>>;

TEST(DisplayTransformTest, TransformsOfSmallDocuments) {
    // In the result strings each pair of brackets is a paragraph, "|" parts its runs, asterisks
    // mark bold and "~" is an empty run. Spaces stay with the word before them, as in "[two  ]",
    // and leading ones with the first word. Between source paragraphs the word split leaves one
    // empty line and the character split two, so the two separators around an empty paragraph give
    // four. A surrogate pair counts as one character.
    struct Case {
        TextTransform transform;
        Paragraphs paragraphs;
        const char* result;
    } cases[] = {
        {TextTransform::SingleLine, {{{u"a"}}, {{u"b"}}, {{u"c"}}}, "[a b c]"},
        {TextTransform::ReplaceLineReturns,
         {{{u"a"}}, {{u"b"}}, {{u"c"}}},
         "[a  \xE2\x80\xA2  b  \xE2\x80\xA2  c]"},
        {TextTransform::SingleLine, {{{u"only", true}}}, "[*only*]"},
        {TextTransform::SingleLine, {{{u"a", true}}, {{u"b"}}}, "[*a *|b]"},
        {TextTransform::SingleLine, {{}, {}}, "[ ]"},
        {TextTransform::OneWordPerLine, {{{u"one two  three"}}}, "[one ][two  ][three]"},
        {TextTransform::OneWordPerLine, {{{u"a b"}}, {{u"c"}}}, "[a ][b][~][c]"},
        {TextTransform::OneWordPerLine, {{{u"  lead x"}}}, "[  lead ][x]"},
        {TextTransform::OneWordPerLine, {{{u"trail  "}}}, "[trail  ]"},
        {TextTransform::OneCharacterPerLine, {{{u"abc"}}}, "[a][b][c]"},
        {TextTransform::OneCharacterPerLine, {{{u"a"}}}, "[a]"},
        {TextTransform::OneCharacterPerLine, {{{u"ab"}}, {{u"cd"}}}, "[a][b][~][~][c][d]"},
        {TextTransform::OneCharacterPerLine, {{{u"a"}, {u"b", true}}}, "[a][*b*]"},
        {TextTransform::OneCharacterPerLine, {{{u"\U0001F600x"}}}, "[\xF0\x9F\x98\x80][x]"},
        {TextTransform::OneCharacterPerLine, {{{u"a"}}, {{u""}}, {{u"b"}}}, "[a][~][~][~][~][b]"},
        {TextTransform::None, {{{u"a b"}}, {{u"c"}}}, "[a b][c]"},
    };
    for (const auto& c : cases) {
        auto document = MakeDocument(c.paragraphs);
        document->SetTransform(c.transform);
        // Taken before the copy is made, so that the later comparison can show that making it did
        // not alter the source.
        const std::string before = Describe(*document);
        const std::unique_ptr<TextDocument> copy = document->CreateTransformedCopy();
        EXPECT_EQ(c.result, Describe(*copy)) << static_cast<int>(c.transform) << " " << before;
        // The copy's transform is reset, otherwise transforming the copy again would split or join
        // text that has already been through it.
        EXPECT_EQ(TextTransform::None, copy->GetTransform());
        EXPECT_EQ(before, Describe(*document));
        EXPECT_EQ(c.transform, document->GetTransform());
    }
}

TEST(DisplayTransformTest, DelimiterCarriesTheFirstRunsSettings) {
    auto document = MakeDocument(Paragraphs{{{u"a", true}}, {{u"b"}}, {{u"c"}}});
    document->SetTransform(TextTransform::ReplaceLineReturns).SetTransformDelimiter(u" / ");
    const auto copy = document->CreateTransformedCopy();
    // Both delimiters are bold because the document's first run is. The first one merges into the
    // bold "a"; the second stands alone as a bold run between the plain "b" and "c".
    EXPECT_EQ("[*a / *|b|* / *|c]", Describe(*copy));
}

TEST(DisplayTransformTest, OneCharacterPerLineKeepsSettings) {
    auto document = MakeDocument(Paragraphs{{{u"ab", true}}, {{u"c"}}});
    document->GetParagraph(0)->GetSettings().SetAlignment(ParagraphAlignment::Center);
    document->GetParagraph(1)->GetSettings().SetAlignment(ParagraphAlignment::Right);
    document->SetTransform(TextTransform::OneCharacterPerLine);
    const auto copy = document->CreateTransformedCopy();
    ASSERT_EQ("[*a*][*b*][~][~][c]", Describe(*copy));
    // The centred "ab" accounts for the first three lines, its two characters and the empty line
    // after them. The right-aligned "c" accounts for the last two, the empty line before it and
    // itself.
    const ParagraphAlignment expected[] = {ParagraphAlignment::Center, ParagraphAlignment::Center,
                                           ParagraphAlignment::Center, ParagraphAlignment::Right,
                                           ParagraphAlignment::Right};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], copy->GetParagraph(i)->GetSettings().GetAlignment()) << i;
    // The break made after the last character of a paragraph leaves an empty line in the
    // attributes of a new run; the break at the next paragraph's start keeps its first run's.
    EXPECT_FALSE(test::IsBold(copy->GetParagraph(2)->GetRun(0)->GetSettings()));
}

TEST(DisplayTransformTest, OneCharacterPerLineOfALongText) {
    // Thousands of lines: a transform that walks the document per character would crawl here.
    icu::UnicodeString text;
    for (int i = 0; i < 20000; ++i)
        text.append(static_cast<char16_t>(u'a' + i % 26));
    auto document = std::make_unique<TextDocument>();
    document->InsertText(0, text, std::nullopt);
    document->SetTransform(TextTransform::OneCharacterPerLine);
    const auto copy = document->CreateTransformedCopy();
    ASSERT_EQ(20000, copy->GetParagraphCount());
    EXPECT_EQ("z", Utf8(copy->GetParagraph(25)->GetText()));
}

// The key is cast from a plain int so that a test can also pass a number the transposition does
// not know, such as 25.
kx::data::MusicKeyScale Key(int key, bool minor = false) {
    kx::data::MusicKeyScale scale;
    scale.set_music_key(static_cast<kx::data::MusicKeyScale_MusicKey>(key));
    scale.set_music_scale(minor ? kx::data::MusicKeyScale_MusicScale_MUSIC_SCALE_MINOR
                                : kx::data::MusicKeyScale_MusicScale_MUSIC_SCALE_MAJOR);
    return scale;
}

// Builds one paragraph with a run "word " for each chord. The document starts without paragraphs
// (false), since a starting one would shift the paragraph index the tests use.
std::unique_ptr<TextDocument> ChordDocument(const std::vector<const char16_t*>& chords) {
    auto document = std::make_unique<TextDocument>(false);
    auto paragraph = std::make_shared<Paragraph>(ParagraphSettings());
    for (const char16_t* chord : chords) {
        RunSettings settings;
        // The range 0 to 9 is longer than the chords whose ranges are checked, so it cannot be
        // mistaken for a range worked out by the transposition.
        settings.SetChord(chord).SetChordRanges({Range(0, 9)});
        paragraph->AppendRun(std::make_shared<PlainTextRun>(u"word ", settings));
    }
    document->AppendParagraph(paragraph);
    return document;
}

// Gathers the chords in document order. A run without a chord adds an empty string, so the result
// lines up index by index with the chords given to ChordDocument.
std::vector<std::string> ChordsOf(const TextDocument& document) {
    std::vector<std::string> chords;
    document.ForEachRun([&](const Range&, const std::shared_ptr<RunBase>& run) {
        chords.push_back(Utf8(run->GetSettings().GetChord()));
    });
    return chords;
}

constexpr int kC = 7, kD = 10, kG = 19, kBFlat = 3, kA = 1;

TEST(DisplayTransformTest, TransposeAllChords) {
    struct Case {
        int from;
        int to;
        int notation;
        std::vector<const char16_t*> chords;
        std::vector<std::string> expected;
    } cases[] = {
        {kC, kD, 0, {u"C", u"G7", u"Am", u""}, {"D", "A7", "Bm", ""}},
        {kG, kC, 0, {u"D/F#"}, {"G/B"}},
        {kC, kBFlat, 0, {u"F"}, {"Eb"}},
        {25, kD, 0, {u"C"}, {"D"}},             // an unknown key counts as C
        {kC, kC, 4, {u"G"}, {"G"}},             // an unknown notation counts as letters
        {kC, kA, 1, {u"C", u"G"}, {"1", "5"}},  // numbers keep the degree
        {kC, kD, 0, {u"not a chord"}, {"not a chord"}},
    };
    for (const auto& c : cases) {
        auto document = ChordDocument(c.chords);
        // The notation has to be set before transposing, because the chords are written out in it
        // at that moment.
        document->GetChordDisplay().notation = c.notation;
        document->TransposeAllChords(Key(c.from), Key(c.to));
        EXPECT_EQ(c.expected, ChordsOf(*document)) << c.from << "->" << c.to;
        // The words must come through unchanged, one "word " for each chord.
        std::string words;
        for (size_t i = 0; i < c.chords.size(); ++i)
            words += "word ";
        EXPECT_EQ(words, Utf8(document->GetAllText()));
    }
}

TEST(DisplayTransformTest, TransposeReplacesChordRanges) {
    auto document = ChordDocument({u"G7", u"D", u""});
    // "G7" becomes "C7" and "D" becomes "G". In "C7" the extension takes the one position from 1
    // up to, but not including, 2.
    document->TransposeAllChords(Key(kG), Key(kC));
    const auto& runs = document->GetParagraph(0)->GetRuns();
    // The extension "7" is reported where it lands; a plain triad reports none and its old
    // ranges go; a run without a chord keeps its settings untouched.
    ASSERT_EQ(1u, runs[0]->GetSettings().GetChordRanges().size());
    EXPECT_EQ(Range(1, 2), runs[0]->GetSettings().GetChordRanges()[0]);
    EXPECT_TRUE(runs[1]->GetSettings().GetChordRanges().empty());
    EXPECT_EQ(1u, runs[2]->GetSettings().GetChordRanges().size());
}

}  // namespace
}  // namespace kxtext
