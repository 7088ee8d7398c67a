#pragma once

#include <string>
#include <vector>

#include "kxgfx/text/FontMgr.h"

namespace kx2d {

// Lists the fonts for the graphics kit's custom font manager: the installed fonts as fontconfig's
// cache describes them (no file is opened) and the font files of a few folders (the library's
// extra fonts folder).
class SystemFontLoader {
public:
    // Takes the installed fonts from the process's one fontconfig listing.
    void AddSystemFonts() { systemFonts_ = true; }
    void AddFolder(const std::string& folder);
    const std::vector<std::string>& Folders() const { return folders_; }

    // The installed fonts first (when asked for), then every folder walked recursively,
    // following directory links but never into a folder it has already walked (a link loop ends
    // there); a file the installed list already has is not read again. An error while walking
    // one folder ends that folder's walk; faces found so far stay. Leaves one empty-named family
    // with the empty typeface when nothing was found.
    void loadSystemFonts(const kxgfx::FontScanner& scanner, kxgfx::FontFamilies& families) const;

    static bool IsFontFileName(const std::string& name);

private:
    bool systemFonts_ = false;
    std::vector<std::string> folders_;
};

}  // namespace kx2d
