#include "kx2d/SystemFontLoader.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "kx2d/gfx/text/Typeface.h"

namespace kx2d {
namespace fs = std::filesystem;

namespace {

bool Inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

void SystemFontLoader::AddSystemFontsFolder() {
    std::vector<std::string> dirs;
    FcConfig* config = FcInitLoadConfig();
    if (config != nullptr) {
        FcStrList* list = FcConfigGetFontDirs(config);
        if (list != nullptr) {
            while (FcChar8* dir = FcStrListNext(list)) {
                dirs.emplace_back(reinterpret_cast<const char*>(dir));
            }
            FcStrListDone(list);
        }
        FcConfigDestroy(config);
    }
    // fontconfig lists the folders below its configured ones too; the walk finds those itself.
    for (const std::string& dir : dirs) {
        const bool nested = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& other) {
            return Inside(dir, other);
        });
        std::error_code ec;
        if (!nested && std::filesystem::is_directory(dir, ec) &&
            std::find(folders_.begin(), folders_.end(), dir) == folders_.end()) {
            folders_.push_back(dir);
        }
    }
}

void SystemFontLoader::AddFolder(const std::string& folder) { folders_.push_back(folder); }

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
