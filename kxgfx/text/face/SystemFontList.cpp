#include "kxgfx/text/face/SystemFontList.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kxgfx {
namespace {

// fontconfig's width (percent of normal) to the OpenType class whose percentage is nearest.
int WidthClass(double percent) {
    static constexpr double kPercents[] = {50, 62.5, 75, 87.5, 100, 112.5, 125, 150, 200};
    int best = 5;
    double distance = 1e9;
    for (int i = 0; i < 9; ++i) {
        const double d = std::fabs(percent - kPercents[i]);
        if (d < distance) {
            distance = d;
            best = i + 1;
        }
    }
    return best;
}

// The names of one kind (family, style, full name) with the languages fontconfig filed them under.
std::vector<LocalizedFontName> NamesOf(const FcPattern* font, const char* object,
                                       const char* languageObject) {
    std::vector<LocalizedFontName> names;
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(font, object, n, &name) == FcResultMatch; ++n) {
        if (name == nullptr) {
            continue;
        }
        LocalizedFontName entry;
        entry.name = reinterpret_cast<const char*>(name);
        FcChar8* language = nullptr;
        if (FcPatternGetString(font, languageObject, n, &language) == FcResultMatch && language) {
            entry.language = reinterpret_cast<const char*>(language);
        }
        names.push_back(std::move(entry));
    }
    return names;
}

// One face as fontconfig describes it; false for a pattern without a file.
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
    entry.families = NamesOf(font, FC_FAMILY, FC_FAMILYLANG);
    entry.styles = NamesOf(font, FC_STYLE, FC_STYLELANG);
    entry.fullNames = NamesOf(font, FC_FULLNAME, FC_FULLNAMELANG);
    if (!entry.families.empty()) {
        entry.family = entry.families.front().name;
    }
    FcChar8* postScript = nullptr;
    if (FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &postScript) == FcResultMatch &&
        postScript) {
        entry.postScriptName = reinterpret_cast<const char*>(postScript);
    }
    double weight = 0;
    if (FcPatternGetDouble(font, FC_WEIGHT, 0, &weight) == FcResultMatch) {
        entry.weight = std::clamp(int(std::lround(FcWeightToOpenTypeDouble(weight))), 1, 1000);
    } else if (int w = 0; FcPatternGetInteger(font, FC_WEIGHT, 0, &w) == FcResultMatch) {
        entry.weight = std::clamp(FcWeightToOpenType(w), 1, 1000);
    }
    double width = 100;
    if (FcPatternGetDouble(font, FC_WIDTH, 0, &width) == FcResultMatch) {
        entry.width = WidthClass(width);
    } else if (int w = 0; FcPatternGetInteger(font, FC_WIDTH, 0, &w) == FcResultMatch) {
        entry.width = WidthClass(w);
    }
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(font, FC_SLANT, 0, &slant) == FcResultMatch) {
        entry.slant = slant == FC_SLANT_ITALIC    ? SystemFontEntry::kItalic
                      : slant == FC_SLANT_OBLIQUE ? SystemFontEntry::kOblique
                                                  : SystemFontEntry::kUpright;
    }
    int spacing = FC_PROPORTIONAL;
    entry.fixedPitch =
        FcPatternGetInteger(font, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
    return true;
}

std::vector<SystemFontEntry> ListFonts(FcConfig* config) {
    std::vector<SystemFontEntry> entries;
    if (config == nullptr) {
        return entries;
    }
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(
        FC_FILE, FC_INDEX, FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_STYLELANG, FC_FULLNAME,
        FC_FULLNAMELANG, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_SPACING, nullptr);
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
