#include "kx2d/SystemFontLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "kxgfx/text/Typeface.h"
#include "kxgfx/text/face/SystemFontList.h"

namespace kx2d {
namespace fs = std::filesystem;

void SystemFontLoader::AddFolder(const std::string& folder) {
    folders_.push_back(folder);
}

bool SystemFontLoader::IsFontFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name == "." || name == "..") {
        return false;
    }
    std::string ext = name.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".pfb";
}

void SystemFontLoader::loadSystemFonts(const kxgfx::FontScanner& scanner,
                                       kxgfx::FontFamilies& families) const {
    std::set<std::string> listed;
    if (systemFonts_) {
        for (const kxgfx::SystemFontEntry& entry : kxgfx::SystemFonts()) {
            kxgfx::FontStyle style;
            style.weight = entry.weight;
            style.width = entry.width;
            style.slant = entry.slant == kxgfx::SystemFontEntry::kItalic ? kxgfx::FontStyle::kItalic
                          : entry.slant == kxgfx::SystemFontEntry::kOblique
                              ? kxgfx::FontStyle::kOblique
                              : kxgfx::FontStyle::kUpright;
            auto typeface = kxgfx::Typeface::MakeScanned(entry.path, entry.index, entry.family,
                                                         style, entry.fixedPitch);
            auto family =
                std::find_if(families.begin(), families.end(),
                             [&](const kxgfx::FontFamily& f) { return f.name == entry.family; });
            if (family == families.end()) {
                families.push_back({entry.family, {}});
                family = families.end() - 1;
            }
            family->typefaces.push_back(std::move(typeface));
            listed.insert(entry.path);
        }
    }
    std::set<std::pair<dev_t, ino_t>> walked;
    const auto firstVisit = [&walked](const fs::path& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            return false;
        }
        return walked.emplace(st.st_dev, st.st_ino).second;
    };
    for (const std::string& folder : folders_) {
        std::error_code ec;
        if (folder.empty() || !firstVisit(folder)) {
            continue;
        }
        fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code typeError;
            if (entry.is_directory(typeError)) {
                if (!firstVisit(entry.path())) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            if (IsFontFileName(entry.path().filename().string()) &&
                listed.count(entry.path().string()) == 0) {
                kxgfx::FontMgr::LoadFontFile(scanner, entry.path().string(), families);
            }
        }
    }
    if (families.empty()) {
        families.push_back(kxgfx::FontFamily{"", {kxgfx::Typeface::MakeEmpty()}});
    }
}

}  // namespace kx2d
