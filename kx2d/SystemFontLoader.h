#pragma once

#include <string>
#include <vector>

#include "kxgfx/text/FontMgr.h"

namespace kx2d {

// Lists the fonts for the graphics kit's custom font manager: the system's fonts (fontconfig's
// list of installed font files stands in for a system fonts folder) and the font files of a few
// folders (the library's extra fonts folder). Every file is read by the kit's scanner: family,
// style and fixed pitch come from each face itself.
class SystemFontLoader {
public:
    // Appends the system's fonts: the files of the process's one fontconfig listing.
    void AddSystemFontsFolder();
    void AddFolder(const std::string& folder);

    // The sources in the order they were added: the system's fonts as one source, each folder
    // walked recursively, following directory links but never into a folder it has already
    // walked (a link loop would otherwise list its fonts again at every level until the path
    // holds too many links, and two loops multiply the paths past any end). Every file with a
    // font extension goes through the scanner (FontMgr::LoadFontFile); a family found in two
    // sources collects the typefaces of both. An error while walking one folder ends that
    // folder's walk; faces found so far stay. Leaves one empty-named family with the empty
    // typeface when nothing was found.
    void loadSystemFonts(const kxgfx::FontScanner& scanner, kxgfx::FontFamilies& families) const;

    static bool IsFontFileName(const std::string& name);

private:
    struct Source {
        bool system = false;  // the system's fonts, else `folder`
        std::string folder;
    };
    std::vector<Source> sources_;
};

}  // namespace kx2d
