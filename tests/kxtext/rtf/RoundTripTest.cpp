/*
 * Builds small documents as plain structs, writes them through DocumentWriter, tokenizes the
 * resulting RTF and replays it into a DocumentReader subclass that rebuilds the same structs for
 * comparison. Paragraph callbacks change the last paragraph, while character callbacks change a
 * running look that is stamped on the next run. The comparison covers whole documents, so a model
 * must already have the form the reader produces: neighbouring runs have to differ in look or in
 * being text or tabs. Two further tests cover text right after a list marker and the plain text
 * reader.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/DocumentReader.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/rtf/PlainTextReader.h"
#include "kxtext/rtf/Tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>

// A small document model of the tests' own, written through the writer in the order the text
// engine uses and read back through a reader: what goes in must come out.
namespace kxtext::rtf {
namespace {

using testing::U;
using testing::Utf8;

// A run is either text or tabs: with tabs above zero, WriteModel ignores the text. The defaults
// are also the look ModelReader assumes before the first character event.
struct RunModel {
    icu::UnicodeString text;  // empty for a tab run
    int tabs = 0;
    std::string font = "ArialMT";
    int size = 12;
    bool bold = false;
    bool italic = false;
    Color color{0, 0, 0, 1};

    // Leaves out text and tabs, so it tells whether more characters may join an existing run;
    // operator== compares the content too.
    bool SameLook(const RunModel& o) const {
        return font == o.font && size == o.size && bold == o.bold && italic == o.italic &&
               color == o.color;
    }
    bool operator==(const RunModel&) const = default;
};

// Filled by position in the reader and in the case list. Swapping follow and style, both ints,
// would still compile.
struct LevelModel {
    int follow = 2;
    int style = 0;
    std::string format;
    bool bullet = false;
    int start = 1;
    bool operator==(const LevelModel&) const = default;
};

struct ParagraphModel {
    int alignment = 0;
    double leftIndent = 0;
    double firstIndent = 0;
    double spaceBefore = 0;
    std::pair<int, double> lineSpacing{2, 1.0};
    std::optional<std::pair<int, int>> list;  // list key (as read: list index) and level
    std::vector<std::pair<double, int>> tabStops;
    std::vector<RunModel> runs;
    bool operator==(const ParagraphModel&) const = default;
};

struct DocumentModel {
    // The position in the outer vector is the key WriteModel passes to AddList, and so also the
    // index that paragraphs refer to.
    std::vector<std::vector<LevelModel>> lists;
    std::vector<ParagraphModel> paragraphs;
    bool operator==(const DocumentModel&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. List definitions,
// tab stops, first-line indent and spacing before are not printed, so two unequal documents can
// have the same printout.
void PrintTo(const DocumentModel& doc, std::ostream* os) {
    for (const auto& p : doc.paragraphs) {
        *os << "\n  paragraph align=" << p.alignment << " li=" << p.leftIndent
            << " ls=" << p.lineSpacing.first << "/" << p.lineSpacing.second;
        if (p.list)
            *os << " list=" << p.list->first << "/" << p.list->second;
        for (const auto& r : p.runs) {
            *os << "\n    [" << Utf8(r.text) << "] tabs=" << r.tabs << " " << r.font << " "
                << r.size << (r.bold ? " b" : "") << (r.italic ? " i" : "") << " "
                << testing::Rgba(r.color);
        }
    }
}

std::string WriteModel(const DocumentModel& doc) {
    DocumentWriter writer;
    IDocumentWriter& w = writer;
    w.BeginDocument();
    // Lists are declared before their levels, because the list table drops a level whose list it
    // does not know.
    for (std::size_t key = 0; key < doc.lists.size(); ++key) {
        w.AddList(static_cast<int>(key));
        for (const auto& level : doc.lists[key]) {
            w.AddListLevel(static_cast<int>(key), level.follow, level.style, U(level.format),
                           level.bullet, level.start);
        }
    }
    // Page width and margins have no field in the model and ModelReader does not override their
    // callbacks, so these values are not compared.
    w.WritePaperWidth(612);
    w.WriteLeftMargin(0);
    w.WriteRightMargin(0);
    w.WriteTopMargin(0);
    w.WriteBottomMargin(0);
    for (const auto& p : doc.paragraphs) {
        // The first paragraph gets a break too. For three paragraphs the writer gets three breaks,
        // but the reader, which starts with one paragraph, must see only two to end up with three.
        w.WriteParagraphBreak();
        // Has to come before the settings: on a reset ModelReader puts everything but the runs
        // back to defaults, so a later one would wipe the tab stops and indents.
        w.WriteParagraphReset();
        for (auto [position, kind] : p.tabStops)
            w.WriteTabStop(position, kind);
        if (p.list) {
            w.WriteListIndex(p.list->first);
            w.WriteListLevel(p.list->second);
            // The same marker text is written for every list paragraph, bullets included. It must
            // not come back as part of a run.
            w.WriteListMarker(Color{0, 0, 0, 1}, 12, U("1."));
        }
        w.WriteLeftIndent(p.leftIndent);
        w.WriteFirstLineIndent(p.firstIndent);
        w.WriteRightIndent(0);
        w.WriteAlignment(p.alignment);
        w.WriteParagraphSpacing(true, p.spaceBefore);
        w.WriteParagraphSpacing(false, 0);
        w.WriteLineSpacing(p.lineSpacing.first, p.lineSpacing.second);
        w.WriteAdditionalLineSpacing(0);
        w.WriteDefaultTabWidth(80);
        // Attributes are written only where they differ from the run before. The pointer is null
        // again for each paragraph, so a first run states all five and does not lean on the
        // previous paragraph.
        const RunModel* previous = nullptr;
        for (const auto& r : p.runs) {
            if (!previous || previous->font != r.font)
                w.WriteFont(U(r.font));
            if (!previous || previous->size != r.size)
                w.WriteFontSize(r.size);
            if (!previous || previous->bold != r.bold)
                r.bold ? w.WriteBoldOn() : w.WriteBoldOff();
            if (!previous || previous->italic != r.italic) {
                r.italic ? w.WriteItalicOn() : w.WriteItalicOff();
            }
            if (!previous || !(previous->color == r.color))
                w.WriteTextColor(r.color);
            if (r.tabs > 0) {
                w.WriteTabs(r.tabs);
            } else {
                w.WriteText(r.text);
            }
            previous = &r;
        }
    }
    return Utf8(w.EndDocument());
}

// The character state sits in look_, outside the paragraphs, so it outlives breaks and resets
// until another event changes it.
class ModelReader final : public DocumentReader {
public:
    DocumentModel doc;

    // One paragraph exists from the start, so Current() has an element to return even when the
    // input holds no break.
    ModelReader() { doc.paragraphs.emplace_back(); }

    // The position of the new list serves as its handle: the first gets 0, the second 1.
    int OnNewList() override {
        doc.lists.emplace_back();
        return static_cast<int>(doc.lists.size()) - 1;
    }
    void OnListLevelDefinition(int list, int follow, int style, const icu::UnicodeString& format,
                               bool bullet, int start) override {
        // A negative index becomes a huge size_t, for which at() throws instead of reading outside
        // the vector.
        doc.lists.at(static_cast<std::size_t>(list))
            .push_back(LevelModel{follow, style, Utf8(format), bullet, start});
    }
    void OnParagraphBreak() override { doc.paragraphs.emplace_back(); }
    void OnParagraphReset() override {
        auto& p = Current();
        // Filled by position: alignment, three doubles, line spacing, list, tab stops, runs. The
        // runs are moved into the new value before the assignment, so text already read survives
        // the reset. A field added to ParagraphModel needs its place here.
        p = ParagraphModel{{}, {}, {}, {}, {2, 1.0}, {}, {}, std::move(p.runs)};
    }
    void OnTabStop(double position, int type) override {
        Current().tabStops.emplace_back(position, type);
    }
    void OnAlignment(int alignment) override { Current().alignment = alignment; }
    void OnLeftIndent(double indent) override { Current().leftIndent = indent; }
    void OnFirstLineIndent(double indent) override { Current().firstIndent = indent; }
    void OnParagraphSpacing(bool before, double points) override {
        // WriteModel writes a spacing after of 0 right after the spacing before; without this test
        // that 0 would replace a value such as 6.
        if (before)
            Current().spaceBefore = points;
    }
    void OnLineSpacing(int mode, double value) override { Current().lineSpacing = {mode, value}; }
    void OnList(int index) override { Current().list = std::pair<int, int>{index, 0}; }
    // OnList starts at level 0, so the index has to arrive before the level; a level without a
    // list is ignored.
    void OnListLevel(int level) override {
        if (Current().list)
            Current().list->second = level;
    }
    void OnFontName(const icu::UnicodeString& name) override { look_.font = Utf8(name); }
    // The model holds whole points, so 12.5 would be cut to 12.
    void OnFontSize(double points) override { look_.size = static_cast<int>(points); }
    void OnBold() override { look_.bold = true; }
    void OnBoldOff() override { look_.bold = false; }
    void OnItalic() override { look_.italic = true; }
    void OnItalicOff() override { look_.italic = false; }
    void OnFillColor(const Color& color) override { look_.color = color; }
    void OnText(const icu::UnicodeString& text) override {
        auto& runs = Current().runs;
        // One written string may arrive in several pieces. Pieces with the same look join, so "a"
        // and "b" give one run "ab", while a tab or a change of look between them starts a new
        // run.
        if (runs.empty() || runs.back().tabs > 0 || !runs.back().SameLook(look_)) {
            RunModel run = look_;
            run.text.remove();
            runs.push_back(run);
        }
        runs.back().text.append(text);
    }
    void OnTab() override {
        auto& runs = Current().runs;
        // A new run starts at 0 and the increment below makes it 1, so two tabs in a row end as
        // one run with tabs = 2.
        if (runs.empty() || runs.back().tabs == 0 || !runs.back().SameLook(look_)) {
            RunModel run = look_;
            run.text.remove();
            run.tabs = 0;
            runs.push_back(run);
        }
        ++runs.back().tabs;
    }

private:
    // A break can reallocate the vector, so fetch the reference anew in each callback instead of
    // keeping it.
    ParagraphModel& Current() { return doc.paragraphs.back(); }
    RunModel look_;
};

// The tree is owned here and stays alive while ParseDocument works on the plain pointer.
DocumentModel ReadModel(const std::string& rtf) {
    ModelReader reader;
    auto tree = Tokenize(U(rtf));
    EXPECT_NE(tree, nullptr) << rtf;
    ParseDocument(reader, tree.get());
    return reader.doc;
}

RunModel Text(std::string text) {
    RunModel run;
    run.text = U(text);
    return run;
}

ParagraphModel Paragraph(std::vector<RunModel> runs) {
    ParagraphModel p;
    p.runs = std::move(runs);
    return p;
}

struct RoundTripCase {
    const char* name;
    DocumentModel doc;
};

std::vector<RoundTripCase> Cases() {
    std::vector<RoundTripCase> cases;
    // In the nested braces the first {} is the empty set of lists, the second holds the
    // paragraphs.
    cases.push_back({"one plain paragraph", {{}, {Paragraph({Text("Hello world")})}}});
    cases.push_back({"characters RTF escapes", {{}, {Paragraph({Text("a{b}\\c; d  e ")})}}});
    // In RTF one space after a control word is swallowed as its delimiter, and digits would be
    // read as its parameter.
    cases.push_back(
        {"text starting with spaces and digits", {{}, {Paragraph({Text("  12 leading")})}}});
    // RTF readers skip raw CR and LF, so these need escaping. The tab must come back through
    // OnText, since OnTab would split the run.
    cases.push_back({"line breaks and other control characters in a run",
                     {{}, {Paragraph({Text("one\ntwo\r\nthree\tfour\vfive\x01")})}}});
    {
        // A semicolon ends a font table entry, so an unescaped one would cut the name to "Odd".
        RunModel odd = Text("odd font");
        odd.font = "Odd;Näme";
        cases.push_back({"font name holding a semicolon", {{}, {Paragraph({Text("a"), odd})}}});
    }
    cases.push_back({"non-ASCII and astral text", {{}, {Paragraph({Text("Café — 日本語 😀 ∑")})}}});
    cases.push_back({"several paragraphs, one empty",
                     {{}, {Paragraph({Text("one")}), Paragraph({}), Paragraph({Text("three")})}}});
    {
        RunModel bold = Text("bold");
        bold.bold = true;
        bold.font = "Helvetica-Bold";
        bold.size = 36;
        RunModel colored = Text(" half red");
        // The plain colour table holds only red, green and blue, so the alpha depends on the
        // expanded table.
        colored.color = Color{1, 0, 0, 0.5f};
        colored.italic = true;
        // Look and attributes equal those of the run before, so nothing is written between them
        // and only the change from text to tabs starts a new run.
        RunModel tabs;
        tabs.tabs = 2;
        tabs.color = colored.color;
        tabs.italic = true;
        cases.push_back({"character attributes, colours with alpha, tab runs",
                         {{}, {Paragraph({Text("plain "), bold, colored, tabs, Text("end")})}}});
    }
    {
        ParagraphModel p = Paragraph({Text("settings")});
        p.alignment = 2;
        p.leftIndent = 36;
        p.firstIndent = -18;
        p.spaceBefore = 6;
        p.lineSpacing = {2, 1.5};
        p.tabStops = {{36, 0}, {72, 1}, {108, 2}, {144, 3}};
        ParagraphModel atLeast = Paragraph({Text("at least")});
        atLeast.lineSpacing = {1, 14};
        // Exact spacing comes back negative; the text engine's reader takes it from there.
        ParagraphModel exact = Paragraph({Text("exact")});
        exact.lineSpacing = {0, 14};
        cases.push_back({"paragraph settings", {{}, {p, atLeast, exact}}});
    }
    {
        DocumentModel doc;
        // In "§{0}" the placeholder follows a character that takes two bytes in UTF-8 but one
        // UTF-16 unit, so a position counted in bytes would be off by one.
        doc.lists = {{LevelModel{2, 3, "{0}.", false, 1}, LevelModel{1, 0, "{0}.{1})", false, 4}},
                     {LevelModel{0, 0, "•", true, 1}, LevelModel{2, 6, "§{0}", false, 1}}};
        ParagraphModel first = Paragraph({Text("first")});
        first.list = std::pair<int, int>{0, 0};
        ParagraphModel nested = Paragraph({Text("nested")});
        nested.list = std::pair<int, int>{0, 1};
        ParagraphModel bullet = Paragraph({Text("bullet")});
        bullet.list = std::pair<int, int>{1, 0};
        doc.paragraphs = {first, nested, bullet};
        cases.push_back({"lists with numbered and bullet levels", doc});
    }
    return cases;
}

TEST(RoundTripTest, WhatIsWrittenReadsBack) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        DocumentModel expected = c.doc;
        // Exact spacing is stored negated.
        for (auto& p : expected.paragraphs) {
            // Only mode 0 changes: {0, 14} is expected back as {0, -14}, while {1, 14} stays as it
            // is.
            if (p.lineSpacing.first == 0)
                p.lineSpacing.second = -p.lineSpacing.second;
        }
        std::string rtf = WriteModel(c.doc);
        EXPECT_EQ(ReadModel(rtf), expected) << rtf;
    }
}

// No break, font or size call stands between marker and text. The result must be neither "tem" nor
// "1.Item".
TEST(RoundTripTest, TextRightAfterAListMarkerKeepsItsFirstCharacter) {
    DocumentWriter writer;
    writer.BeginDocument();
    writer.WriteListMarker(Color{0, 0, 0, 1}, 12, U("1."));
    writer.WriteText(U("Item"));
    std::string rtf = Utf8(writer.EndDocument());
    DocumentModel doc = ReadModel(rtf);
    // ASSERT ends the test here, because the indexing below needs an element.
    ASSERT_EQ(doc.paragraphs.size(), 1u) << rtf;
    ASSERT_EQ(doc.paragraphs[0].runs.size(), 1u) << rtf;
    EXPECT_EQ(Utf8(doc.paragraphs[0].runs[0].text), "Item") << rtf;
}

TEST(RoundTripTest, PlainTextOfAWrittenDocument) {
    DocumentModel doc{{}, {Paragraph({Text("Grüße")}), Paragraph({Text("a;b")})}};
    PlainTextReader reader;
    // Two paragraphs give one CR LF, between them, with none at the start or end.
    EXPECT_EQ(Utf8(reader.Read(U(WriteModel(doc)))), "Grüße\r\na;b");
}

}  // namespace
}  // namespace kxtext::rtf
