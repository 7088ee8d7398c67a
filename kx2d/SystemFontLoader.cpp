/*
 * Fills a list of font families from the added sources, taken in the order they were added. The
 * system source goes through fontconfig's list and a folder source is walked recursively; both
 * filter files by extension and hand the rest to the font manager's file loader. Loading changes
 * nothing in the loader, so the same sources can be loaded again.
 */
#include "kx2d/SystemFontLoader.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <utility>

#include "kxgfx/text/Typeface.h"
#include "kxgfx/text/face/SystemFontList.h"

namespace kx2d {
namespace fs = std::filesystem;

void SystemFontLoader::AddSystemFontsFolder() {
    sources_.push_back({true, {}});
}

void SystemFontLoader::AddFolder(const std::string& folder) {
    sources_.push_back({false, folder});
}

// The extension runs from the last dot and is lowered in ASCII only: "Sans.TTF" gives ".ttf" and
// passes, "sans.ttf.gz" gives ".gz" and does not.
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
    // Device and inode identify a folder whatever path leads to it. The set spans all folder
    // sources, so one nested in an earlier source is not walked twice.
    std::set<std::pair<dev_t, ino_t>> walked;
    const auto firstVisit = [&walked](const fs::path& dir) {
        struct stat st {};
        // A folder that stat cannot reach is treated like a visited one and skipped.
        if (::stat(dir.c_str(), &st) != 0) {
            return false;
        }
        return walked.emplace(st.st_dev, st.st_ino).second;
    };
    for (const Source& source : sources_) {
        if (source.system) {
            // fontconfig lists one entry per face and named instance, ordered by path: each file
            // is read once, with all its faces, as a folder's file would be.
            const std::string* last = nullptr;
            for (const kxgfx::SystemFontEntry& entry : kxgfx::SystemFonts()) {
                if (last != nullptr && *last == entry.path) {
                    continue;
                }
                last = &entry.path;
                if (IsFontFileName(fs::path(entry.path).filename().string())) {
                    kxgfx::FontMgr::LoadFontFile(scanner, entry.path, families);
                }
            }
            continue;
        }
        const std::string& folder = source.folder;
        std::error_code ec;
        if (folder.empty() || !firstVisit(folder)) {
            continue;
        }
        fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            // A failed type query has its own code, so it does not end the loop, which tests ec.
            std::error_code typeError;
            if (entry.is_directory(typeError)) {
                if (!firstVisit(entry.path())) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            if (IsFontFileName(entry.path().filename().string())) {
                kxgfx::FontMgr::LoadFontFile(scanner, entry.path().string(), families);
            }
        }
    }
    if (families.empty()) {
        families.push_back(kxgfx::FontFamily{"", {kxgfx::Typeface::MakeEmpty()}});
    }
}

}  // namespace kx2d
