#pragma once

#include "TextTestSupport.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/Typeface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kxtext::testing {

// The Debian package files the font tests are pinned to.
inline const std::filesystem::path kFontRoot = "/usr/share/fonts/truetype";
inline std::filesystem::path FixtureFont(const std::string& relative) {
    return kFontRoot / relative;
}

inline bool HaveFonts(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        if (!std::filesystem::exists(file))
            return false;
    }
    return true;
}

#define ZEL_REQUIRE_FONTS(...)                          \
    do {                                                \
        if (!::kxtext::testing::HaveFonts(__VA_ARGS__)) \
            GTEST_SKIP() << "fixture font absent";      \
    } while (0)

// A catalogue over a fixed list of files.
class FixtureFonts : public AvailableFontsBase {
public:
    FixtureFonts(std::shared_ptr<TypefaceLibrary> library, std::vector<std::filesystem::path> files)
        : files_(std::move(files)) {
        LoadFonts(std::move(library));
    }
    void GetFontFiles(std::vector<std::filesystem::path>& files) override { files = files_; }
    int32_t GetLanguageId() const override { return 1033; }

private:
    std::vector<std::filesystem::path> files_;
};

inline std::vector<std::filesystem::path> LiberationSansFiles() {
    return {FixtureFont("liberation2/LiberationSans-Regular.ttf"),
            FixtureFont("liberation2/LiberationSans-Bold.ttf"),
            FixtureFont("liberation2/LiberationSans-Italic.ttf"),
            FixtureFont("liberation2/LiberationSans-BoldItalic.ttf")};
}

// One helper for both: a test file compiled in a batch with the text tests sees both namespaces.
using test::Utf8;

}  // namespace kxtext::testing
