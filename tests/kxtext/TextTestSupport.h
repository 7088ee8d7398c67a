#pragma once

#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "kxtext/TextDocument.h"

namespace kxtext::test {

// Settings that differ from the defaults in one visible way: a bold font.
inline RunSettings Bold() {
    RunSettings settings;
    settings.SetFont(FontDescriptor(u"Arial", u"Bold", u"Arial-BoldMT", 700, 5, false, 0));
    return settings;
}

inline bool IsBold(const RunSettings& settings) {
    return settings.GetFont().IsBold();
}

// One run of a small document: "*x*" is bold text x, "\t\t" (only tabs) a tab run.
struct RunSpec {
    std::u16string text;
    bool bold = false;
};

// Builds a document without normalising, so tests see exactly the runs they asked for.
inline std::unique_ptr<TextDocument> MakeDocument(
    const std::vector<std::vector<RunSpec>>& paragraphs) {
    auto document = std::make_unique<TextDocument>(false);
    for (const auto& runs : paragraphs) {
        auto paragraph = std::make_shared<Paragraph>(ParagraphSettings());
        for (const auto& run : runs) {
            const RunSettings settings = run.bold ? Bold() : RunSettings();
            const bool tabs =
                !run.text.empty() && run.text.find_first_not_of(u'\t') == std::u16string::npos;
            if (tabs)
                paragraph->AppendRun(
                    std::make_shared<TabRun>(static_cast<int32_t>(run.text.size()), settings));
            else
                paragraph->AppendRun(std::make_shared<PlainTextRun>(
                    icu::UnicodeString(run.text.data(), static_cast<int32_t>(run.text.size())),
                    settings));
        }
        document->AppendParagraph(paragraph);
    }
    return document;
}

// Plain paragraphs of one run each.
inline std::unique_ptr<TextDocument> MakePlainDocument(
    const std::vector<std::u16string>& paragraphs) {
    std::vector<std::vector<RunSpec>> specs;
    for (const auto& text : paragraphs)
        specs.push_back({RunSpec{text}});
    return MakeDocument(specs);
}

inline std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// "[ab|*c*][]": one bracket per paragraph, runs separated by '|', bold runs in stars, tab runs as
// "<tN>", a paragraph without runs as "[]" and one empty run as "[~]".
inline std::string Describe(const TextDocument& document) {
    std::string out;
    for (const auto& paragraph : document.GetParagraphs()) {
        out += '[';
        bool first = true;
        for (const auto& run : paragraph->GetRuns()) {
            if (!first)
                out += '|';
            first = false;
            std::string text;
            if (run->GetKind() == RunKind::Tab)
                text = "<t" + std::to_string(run->GetLength()) + ">";
            else if (run->IsEmpty())
                text = "~";
            else
                text = Utf8(run->GetText());
            out += IsBold(run->GetSettings()) ? "*" + text + "*" : text;
        }
        out += ']';
    }
    return out;
}

}  // namespace kxtext::test
