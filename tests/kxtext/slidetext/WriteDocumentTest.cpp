/*
 * Writes documents as RTF and checks them in two ways: by looking for control words in the written
 * body, and by reading the RTF back and comparing the settings. Documents are built from
 * paragraphs and runs by the small helpers, or come from the reader or from inserted text. Body
 * cuts off the header, so that a search does not hit the tables before the first paragraph.
 */
#include "kxtext/slidetext/WriteDocument.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SlideTextTestSupport.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/slidetext/TextDocumentReader.h"

namespace kxtext {
namespace {

using test::Utf8;

// The body of the written RTF: what follows the header and tables.
std::string Body(const TextDocument& document) {
    rtf::DocumentWriter writer;
    const std::string rtf = Utf8(WriteDocument(writer, &document));
    // The search also stops at \pardeftab, which begins with the same letters. If nothing is
    // found, the whole text is returned, and a failing test then shows what was written.
    const size_t start = rtf.find("\\pard");
    return start == std::string::npos ? rtf : rtf.substr(start);
}

std::shared_ptr<Paragraph> AddParagraph(TextDocument& document) {
    return document.CreateParagraph(ParagraphSettings(), RunSettings(), false);
}

void AddRun(Paragraph& paragraph, const char16_t* text, const RunSettings& settings) {
    paragraph.AppendRun(std::make_shared<PlainTextRun>(icu::UnicodeString(text), settings));
}

TEST(WriteDocumentTest, NullAndEmptyDocuments) {
    rtf::DocumentWriter writer;
    // No document gives an empty string and not an RTF shell without text.
    EXPECT_TRUE(WriteDocument(writer, nullptr).isEmpty());

    TextDocument empty;
    const std::string body = Body(empty);
    // \pardeftab is removed first because it contains \pard. The search starts at 1 to pass over
    // the \pard at the very start, so the check says that there is no second one.
    EXPECT_EQ(std::regex_replace(body, std::regex("\\\\pardeftab"), "").find("\\pard", 1),
              std::string::npos);
    // A plain search for \par would also hit \pard. A space or a backslash after the word tells
    // them apart, hence the two checks.
    EXPECT_EQ(body.find("\\par "), std::string::npos);
    EXPECT_EQ(body.find("\\par\\"), std::string::npos);
    EXPECT_NE(body.find("\\fs24"), std::string::npos);  // the first run's settings, forced
    EXPECT_NE(body.find("\\b0"), std::string::npos);
}

TEST(WriteDocumentTest, OnlyChangedCharacterAttributesAfterTheFirstRun) {
    TextDocument document(false);
    auto paragraph = AddParagraph(document);
    RunSettings first;
    // In half points this would be 25, but the fraction is dropped before the doubling.
    first.SetFontSize(12.5);
    RunSettings second = first;
    second.SetFontSize(30);
    AddRun(*paragraph, u"aa", first);
    AddRun(*paragraph, u"bb", second);
    const std::string body = Body(document);
    // 12.5 points truncate to 12; the second run writes its size and nothing else.
    EXPECT_NE(body.find("\\fs24"), std::string::npos);
    const size_t a = body.find("aa");
    // Without a match, substr below would throw, so the test stops here.
    ASSERT_NE(a, std::string::npos);
    // What stands between the two texts is the full cost of the change: 30 points as \fs60. The
    // space ends the control word and is not part of the text.
    EXPECT_EQ(body.substr(a, body.find("bb") - a), "aa\\fs60 ");
}

TEST(WriteDocumentTest, FillAndScriptChanges) {
    TextDocument document(false);
    auto paragraph = AddParagraph(document);
    RunSettings solid;
    solid.SetFill(std::make_shared<SolidTextFill>(Color{1, 0, 0, 1})).SetSuperscript(2);
    // Each set of settings starts as a copy of the one before, so neighbouring runs differ in just
    // what is set here.
    RunSettings cutOut = solid;
    cutOut.SetFill(std::make_shared<CutOutTextFill>()).SetSuperscript(0);
    RunSettings sub = cutOut;
    sub.SetSuperscript(-1);
    AddRun(*paragraph, u"a", solid);
    AddRun(*paragraph, u"b", cutOut);
    AddRun(*paragraph, u"c", sub);

    rtf::DocumentWriter writer;
    TextDocumentReader reader;
    auto back = reader.Read(WriteDocument(writer, &document));
    ASSERT_EQ(back->GetParagraph(0)->GetRunCount(), 3);
    const auto& runs = back->GetParagraph(0)->GetRuns();
    // The level itself has to survive the trip, not merely the fact that the run is raised.
    EXPECT_EQ(runs[0]->GetSettings().GetSuperscript(), 2);
    EXPECT_EQ(runs[1]->GetSettings().GetSuperscript(), 0);
    EXPECT_EQ(runs[2]->GetSettings().GetSuperscript(), -1);
    // An advanced fill is written as the transparent colour.
    EXPECT_TRUE(runs[1]->GetSettings().GetFill()->GetColor().NearlyEquals(Color{0, 0, 0, 0}));
    const std::string body = Body(document);
    // Superscript stays on until something ends it, so going from 2 to 0 has to be written out.
    EXPECT_NE(body.find("\\nosupersub"), std::string::npos);
    EXPECT_NE(body.find("\\sub"), std::string::npos);
}

TEST(WriteDocumentTest, ListParagraphsWriteTheirMarker) {
    TextDocument document(false);
    ParagraphSettings item;
    // The index points at a list although the document has none.
    item.SetListIndex(3).SetListLevel(0).SetListMarkerScale(2.0);
    RunSettings run;
    run.SetFontSize(20);
    auto paragraph = document.CreateParagraph(item, run, false);
    AddRun(*paragraph, u"x", run);
    // List 3 does not exist: a default level stands in, whose marker is a hyphen.
    const std::string body = Body(document);
    EXPECT_NE(body.find("{\\listtext\\cf"), std::string::npos);
    // The marker's size is the run's size times the marker scale: 20 * 2.0 = 40 points, written as
    // \fs80.
    EXPECT_NE(body.find("\\fs80 -}"), std::string::npos);
}

TEST(WriteDocumentTest, ExactLineSpacingStaysExact) {
    rtf::DocumentWriter writer;
    TextDocumentReader first;
    auto document = first.Read(icu::UnicodeString(
        uR"({\rtf1{\fonttbl{\f0 Arial;}}\sl-360\slmult0 a\par\sl480\slmult0 b})"));
    TextDocumentReader second;
    auto back = second.Read(WriteDocument(writer, document.get()));
    const ParagraphSettings& exact = back->GetParagraph(0)->GetSettings();
    EXPECT_EQ(exact.GetLineSpacingMode(), LineSpacingMode::Exact);
    // The minus sign has to be written back. A positive \sl with \slmult0 is read as a minimum
    // height, as the second paragraph shows with 480 / 20 = 24.
    EXPECT_DOUBLE_EQ(exact.GetLineSpacing(), -18.0);
    const ParagraphSettings& atLeast = back->GetParagraph(1)->GetSettings();
    EXPECT_EQ(atLeast.GetLineSpacingMode(), LineSpacingMode::AtLeast);
    EXPECT_DOUBLE_EQ(atLeast.GetLineSpacing(), 24.0);
}

// A long document's RTF is written in pieces and joined once: every paragraph after the first
// adds the same text as the second one does, however many pieces the text takes, and the
// document inserted line by line holds every line.
TEST(WriteDocumentTest, LongDocumentsAreWrittenParagraphAfterParagraph) {
    // Builds a document of the given number of lines, checks that its text comes back unchanged,
    // and returns its RTF. The line break goes before each line but the first, so there is no
    // empty paragraph at the end.
    auto rtfOf = [](int lines) {
        icu::UnicodeString text;
        for (int i = 0; i < lines; ++i) {
            text.append(i > 0 ? u"\nDoors open at 7" : u"Doors open at 7");
        }
        TextDocument document;
        document.InsertMultilineText(0, text, document.GetAttributes().run);
        EXPECT_EQ(document.GetAllText(), text);
        rtf::DocumentWriter writer;
        return WriteDocumentUtf8(writer, &document);
    };
    const std::string one = rtfOf(1);
    const std::string two = rtfOf(2);
    ASSERT_EQ(one.back(), '}');
    // Without its closing brace the RTF for one line must be the start of the RTF for two. The cut
    // below relies on this.
    ASSERT_EQ(two.compare(0, one.size() - 1, one, 0, one.size() - 1), 0);
    // The second paragraph's share starts where the closing brace of the shorter text stood. With
    // lengths of 100 and 140, it is the 40 characters from position 99.
    const std::string paragraph = two.substr(one.size() - 1, two.size() - one.size());
    for (const int lines : {300, 2000}) {  // one piece and a few, then about ten
        SCOPED_TRACE(lines);
        // The common start, then one copy for each further line, then the brace: 300 lines need
        // 299 copies.
        std::string expected = one.substr(0, one.size() - 1);
        for (int i = 1; i < lines; ++i) {
            expected += paragraph;
        }
        expected += '}';
        EXPECT_EQ(rtfOf(lines), expected);
    }
}

}  // namespace
}  // namespace kxtext
