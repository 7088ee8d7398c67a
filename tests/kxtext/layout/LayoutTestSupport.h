/*
 * Gives layout tests a fixed set of fonts and the means to build, arrange and read back text, so
 * that expected lines can be written against known fonts. A test first checks the files with
 * ZEL_REQUIRE_LAYOUT_FONTS, then makes a document, arranges it and compares its lines.
 * FixtureCatalogue hands the fixed file list to the font library.
 */
#pragma once

#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/layout/ArrangedText.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kxtext::layouttest {

inline const std::filesystem::path kTrueType = "/usr/share/fonts/truetype";
inline const std::filesystem::path kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
inline const std::filesystem::path kUnifontUpper =
    "/usr/share/fonts/opentype/unifont/unifont_upper.otf";

// Returned by value, so a caller can append further files for its own library without changing the
// fixture set.
inline std::vector<std::filesystem::path> FixtureFiles() {
    std::vector<std::filesystem::path> files;
    for (const char* f :
         {"liberation2/LiberationSans-Regular.ttf", "liberation2/LiberationSans-Bold.ttf",
          "liberation2/LiberationSans-Italic.ttf", "liberation2/LiberationSans-BoldItalic.ttf",
          "noto/NotoSansHebrew-Regular.ttf", "noto/NotoSansArabic-Regular.ttf",
          "dejavu/DejaVuSans.ttf"}) {
        files.push_back(kTrueType / f);
    }
    files.push_back(kUnifont);
    files.push_back(kUnifontUpper);
    return files;
}

inline bool HaveFixtureFonts() {
    for (const auto& f : FixtureFiles()) {
        if (!std::filesystem::exists(f))
            return false;
    }
    return true;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in the test body;
// inside a helper it would leave only the helper and the test would run on.
#define ZEL_REQUIRE_LAYOUT_FONTS()                     \
    do {                                               \
        if (!::kxtext::layouttest::HaveFixtureFonts()) \
            GTEST_SKIP() << "fixture font absent";     \
    } while (0)

class FixtureCatalogue : public AvailableFontsBase {
public:
    FixtureCatalogue(std::shared_ptr<TypefaceLibrary> library,
                     std::vector<std::filesystem::path> files)
        : files_(std::move(files)) {
        // Loading waits for the constructor body: by now files_ is filled and virtual calls reach
        // this class's overrides, neither of which holds while the base is being constructed.
        LoadFonts(std::move(library));
    }
    void GetFontFiles(std::vector<std::filesystem::path>& files) override { files = files_; }
    int32_t GetLanguageId() const override { return 1033; }

private:
    std::vector<std::filesystem::path> files_;
};

// A font library over the fixture fonts, with Unifont as the last fallback; made once.
std::shared_ptr<FontLibrary> FixtureLibrary();

// Documents of plain runs: one entry per run, paragraphs separated by the caller.
struct RunDesc {
    // UTF-16 text; one of nothing but tabs becomes a tab run in AddParagraph.
    std::u16string text;
    RunSettings settings;
};

std::shared_ptr<Paragraph> AddParagraph(TextDocument& document, const std::vector<RunDesc>& runs,
                                        const ParagraphSettings& settings = {});
std::shared_ptr<TextDocument> PlainDocument(const std::vector<std::u16string>& paragraphs,
                                            double fontSize = 40.0);
RunSettings Sized(double fontSize);

// Width and height may be infinity, for text that should not wrap at the box's edge.
std::shared_ptr<ArrangedText> Arrange(std::shared_ptr<TextDocument> document, double width,
                                      double height, bool showAnnotations = false);

// The characters of a line (not the chords) left to right, as UTF-8.
std::string LineText(const ArrangedLine& line);
std::vector<std::string> AllLineTexts(ArrangedText& text);
// Non-chord characters of a line.
CharacterList TextCharacters(const ArrangedLine& line);

}  // namespace kxtext::layouttest
