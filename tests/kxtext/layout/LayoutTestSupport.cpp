/*
 * Builds the documents, the font library and the finished arrangements that layout tests compare.
 * A test describes text as runs, Arrange lays the document out, and the line helpers turn the
 * result back into characters or UTF-8 strings. Arrange uses one FontLibrary for the whole
 * process, loaded on first use from a temporary folder.
 */
#include "LayoutTestSupport.h"

#include "kxtext/Typeface.h"

#include <cstdlib>
#include <mutex>

namespace kxtext::layouttest {

namespace {

// The engine's fonts folder layout, its default fallback font being the installed Unifont.
std::filesystem::path FontsFolder() {
    static const std::filesystem::path folder = [] {
        // The process id keeps test programs running at the same time from using, and at exit
        // deleting, one another's folder.
        auto path = std::filesystem::temp_directory_path() /
                    ("zel-layout-fonts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "Unifont");
        std::error_code ignored;
        std::filesystem::create_symlink(kUnifont, path / "Unifont" / "unifont-10.0.04.ttf",
                                        ignored);
        return path;
    }();
    return folder;
}

}  // namespace

std::shared_ptr<FontLibrary> FixtureLibrary() {
    // Two threads may ask first at the same moment, as when a test arranges one document twice at
    // once; the static is initialised once and the second thread waits.
    static std::shared_ptr<FontLibrary> library = [] {
        auto made = std::make_shared<FontLibrary>();
        // Building the folder path here, before the exit handler is registered, means the handler
        // runs before that path is destroyed.
        made->Load(FontsFolder(),
                   std::make_shared<FixtureCatalogue>(made->GetTypefaceLibrary(), FixtureFiles()));
        // Faces open when text first needs them, so the folder stays until the program ends.
        std::atexit([] { std::filesystem::remove_all(FontsFolder()); });
        return made;
    }();
    return library;
}

RunSettings Sized(double fontSize) {
    RunSettings settings;
    settings.SetFontSize(fontSize);
    return settings;
}

std::shared_ptr<Paragraph> AddParagraph(TextDocument& document, const std::vector<RunDesc>& runs,
                                        const ParagraphSettings& settings) {
    auto paragraph = std::make_shared<Paragraph>(settings);
    for (const RunDesc& run : runs) {
        const icu::UnicodeString text(run.text.data(), static_cast<int32_t>(run.text.size()));
        // A run made wholly of tabs becomes one TabRun: two tabs give a count of 2, while a letter
        // and a tab stay plain text. The empty test is needed because the search also returns npos
        // for an empty string.
        const bool tabs =
            !run.text.empty() && run.text.find_first_not_of(u'\t') == std::u16string::npos;
        if (tabs)
            paragraph->AppendRun(
                std::make_shared<TabRun>(static_cast<int32_t>(run.text.size()), run.settings));
        else
            paragraph->AppendRun(std::make_shared<PlainTextRun>(text, run.settings));
    }
    document.AppendParagraph(paragraph);
    return paragraph;
}

std::shared_ptr<TextDocument> PlainDocument(const std::vector<std::u16string>& paragraphs,
                                            double fontSize) {
    auto document = std::make_shared<TextDocument>(false);
    // An empty string still gets a run, so an empty paragraph keeps a font size to take its height
    // from.
    for (const auto& text : paragraphs)
        AddParagraph(*document, {{text, Sized(fontSize)}});
    return document;
}

std::shared_ptr<ArrangedText> Arrange(std::shared_ptr<TextDocument> document, double width,
                                      double height, bool showAnnotations) {
    auto text = std::make_shared<ArrangedText>();
    text->SetFontLibrary(FixtureLibrary());
    text->SetDocument(std::move(document));
    text->SetSize(width, height);
    text->SetShowAnnotations(showAnnotations);
    text->EnsureArranged();
    return text;
}

CharacterList TextCharacters(const ArrangedLine& line) {
    CharacterList out;
    for (const auto& c : line.GetCharacters()) {
        if (!c->chord)
            out.push_back(c);
    }
    return out;
}

std::string LineText(const ArrangedLine& line) {
    icu::UnicodeString text;
    // A code point above U+FFFF is appended as a surrogate pair, so U+1F600 comes out as four
    // UTF-8 bytes.
    for (const auto& c : TextCharacters(line))
        text.append(static_cast<UChar32>(c->GetCodePoint()));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<std::string> AllLineTexts(ArrangedText& text) {
    std::vector<std::string> out;
    for (const ArrangedLine& line : text.GetLines())
        out.push_back(LineText(line));
    return out;
}

}  // namespace kxtext::layouttest
