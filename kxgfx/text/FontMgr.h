#pragma once
// Font managers: an ordered list of families, each an ordered list of typefaces. The custom
// manager is filled once by a loader; the directory manager scans one folder. Matching follows
// the CSS font-matching order (width, then slant, then weight); family names compare byte for
// byte and an empty name matches nothing.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxgfx/text/FontScanner.h"
#include "kxgfx/text/Typeface.h"

namespace kxgfx {

struct FontFamily {
    std::string name;
    std::vector<TypefacePtr> typefaces;
};
using FontFamilies = std::vector<FontFamily>;

class FontMgr {
public:
    // The loader fills the family list once, while the manager is made. A list left empty gets
    // one family with an empty name holding the empty typeface.
    using Loader = std::function<void(const FontScanner&, FontFamilies&)>;
    static std::shared_ptr<const FontMgr> MakeCustom(const Loader& loader);
    // The same, but the loader runs on the first question asked of the manager (on that caller's
    // thread, once), so making it costs nothing. The loader is kept until then.
    static std::shared_ptr<const FontMgr> MakeDeferred(Loader loader);
    // Every font file (.ttf, .ttc, .otf, .pfb in any letter case) under folder, recursively.
    static std::shared_ptr<const FontMgr> MakeDirectory(const std::string& folder);
    // Adds the faces of one file to families, the way both managers do (every face, every named
    // instance; a family is found by exact name or appended).
    static void LoadFontFile(const FontScanner& scanner, const std::string& path,
                             FontFamilies& families);

    int countFamilies() const { return int(families().size()); }
    std::string familyName(int index) const;
    const FontFamilies& families() const;

    // Best typeface of the family for the style; null when no family has that name.
    TypefacePtr matchFamilyStyle(const std::string& family, const FontStyle& style) const;
    // A typeface of the face `index` of the file; null when it cannot be read.
    TypefacePtr makeFromFile(const std::string& path, int index = 0) const;
    // The first family's best match for the style, or the empty typeface; never null.
    TypefacePtr legacyMakeTypeface(const std::string& family, const FontStyle& style) const;
    TypefacePtr defaultTypeface() const;

    // Picks the closest style among candidates by CSS Fonts 3 rules; -1 for none.
    static int MatchStyle(const std::vector<FontStyle>& candidates, const FontStyle& want);

private:
    void load() const;

    mutable std::once_flag loaded_;
    mutable Loader loader_;
    mutable FontFamilies families_;
};

using FontMgrPtr = std::shared_ptr<const FontMgr>;

}  // namespace kxgfx
