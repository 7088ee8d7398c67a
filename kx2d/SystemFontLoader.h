#pragma once

#include <string>
#include <vector>

#include "kx2d/gfx/text/FontMgr.h"

namespace kx2d {

// Lists the font files of a few folders for the graphics kit's custom font manager: the system's
// font folders (fontconfig's) and the library's extra fonts folder.
class SystemFontLoader {
public:
    // Appends fontconfig's font folders (those not inside another one listed).
    void AddSystemFontsFolder();
    void AddFolder(const std::string& folder);
    const std::vector<std::string>& Folders() const { return folders_; }

    // Walks every folder recursively, following directory links but never into a folder it has
    // already walked (a link loop ends there). An error while walking one folder ends that
    // folder's walk; faces found so far stay. Leaves one empty-named family with the empty
    // typeface when nothing was found.
    void loadSystemFonts(const kxgfx::FontScanner& scanner, kxgfx::FontFamilies& families) const;

    static bool IsFontFileName(const std::string& name);

private:
    std::vector<std::string> folders_;
};

}  // namespace kx2d
