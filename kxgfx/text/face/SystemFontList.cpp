#include "kxgfx/text/face/SystemFontList.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <tuple>

namespace kxgfx {
namespace {

// One face as fontconfig lists it; false for a pattern without a file.
bool DescribeFace(const FcPattern* font, SystemFontEntry& entry) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return false;
    }
    entry.path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index >= 0) {
        entry.index = index;
    }
    return true;
}

std::vector<SystemFontEntry> ListFonts(FcConfig* config) {
    std::vector<SystemFontEntry> entries;
    if (config == nullptr) {
        return entries;
    }
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
        SystemFontEntry entry;
        if (DescribeFace(set->fonts[i], entry)) {
            entries.push_back(std::move(entry));
        }
    }
    if (set != nullptr) {
        FcFontSetDestroy(set);
    }
    if (objects != nullptr) {
        FcObjectSetDestroy(objects);
    }
    if (pattern != nullptr) {
        FcPatternDestroy(pattern);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.path, a.index) < std::tie(b.path, b.index);
    });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto& a, const auto& b) {
                                  return a.path == b.path && a.index == b.index;
                              }),
                  entries.end());
    return entries;
}

}  // namespace

std::vector<SystemFontEntry> ListSystemFonts() {
    // A configuration of our own, released after the listing, rather than the library's
    // process-wide one that would stay allocated until exit. Building its font set reads
    // fontconfig's cache; only folders whose cache is missing or stale are scanned.
    FcConfig* config = FcInitLoadConfigAndFonts();
    std::vector<SystemFontEntry> fonts = ListFonts(config);
    if (config != nullptr) {
        FcConfigDestroy(config);
    }
    return fonts;
}

const std::vector<SystemFontEntry>& SystemFonts() {
    static const std::vector<SystemFontEntry> fonts = ListSystemFonts();
    return fonts;
}

std::vector<SystemFontEntry> ListFontsOfConfig(const std::string& configFile) {
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) {
        return {};
    }
    std::vector<SystemFontEntry> entries;
    if (FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(configFile.c_str()),
                             FcTrue) &&
        FcConfigBuildFonts(config)) {
        entries = ListFonts(config);
    }
    FcConfigDestroy(config);
    return entries;
}

}  // namespace kxgfx
