/*
 * Fills a list of font families through a loader and picks typefaces from it by closeness of
 * style. Lookups reach the list through families(), which runs load() first, so a deferred loader
 * does its work on the first lookup. After that one load the list no longer changes, which is why
 * it is read without a lock. A loader must not query the manager it is filling, since that would
 * re-enter the same call_once.
 */
#include "kxgfx/text/FontMgr.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

namespace kxgfx {

namespace fs = std::filesystem;

namespace {

bool IsFontFile(const fs::path& p) {
    std::string ext = p.extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".pfb";
}

// Walks a folder recursively, following directory links; an error ends the walk of that folder
// and keeps what was found. Links that loop are cut by visiting each directory once.
void ScanFolder(const FontScanner& scanner, const std::string& folder, FontFamilies& families) {
    std::error_code ec;
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(
        folder, fs::directory_options::follow_directory_symlink, ec);
    std::vector<std::pair<dev_t, ino_t>> seen;
    struct stat root;
    // The root counts as visited from the start, so a link back to it is not walked again.
    if (::stat(folder.c_str(), &root) == 0) {
        seen.emplace_back(root.st_dev, root.st_ino);
    }
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        // Separate from ec, so an entry that cannot be examined, such as a dangling link, does not
        // end the whole walk.
        std::error_code sec;
        if (e.is_directory(sec)) {
            struct stat st;
            if (::stat(e.path().c_str(), &st) == 0) {
                const auto key = std::make_pair(st.st_dev, st.st_ino);
                // Device and inode identify a directory whatever path led to it. Recursion has to
                // be turned off before the loop's increment, which is what would descend.
                if (std::find(seen.begin(), seen.end(), key) != seen.end() || it.depth() > 32) {
                    it.disable_recursion_pending();
                } else {
                    seen.push_back(key);
                }
            }
            continue;
        }
        if (IsFontFile(e.path())) {
            files.push_back(e.path());
        }
    }
    // Families are created in the order files were met, and that order decides the fallback in
    // legacyMakeTypeface.
    for (const auto& f : files) {
        FontMgr::LoadFontFile(scanner, f.string(), families);
    }
}

}  // namespace

void FontMgr::LoadFontFile(const FontScanner& scanner, const std::string& path,
                           FontFamilies& families) {
    int faces = 0;
    if (!scanner.countFaces(path, &faces)) {
        return;
    }
    // FreeType packs the face into the low 16 bits of an index and the named instance into the 15
    // bits above, hence the two loop limits.
    for (int f = 0; f < faces && f <= 0xFFFF; ++f) {
        int instances = 0;
        if (!scanner.countInstances(path, f, &instances)) {
            continue;
        }
        // Instance 0 is the default one, so the count is inclusive: a static face with 0 named
        // instances is scanned once, a face with 9 is scanned ten times.
        for (int i = 0; i <= instances && i <= 0x7FFF; ++i) {
            std::string name;
            FontStyle style;
            bool fixed = false;
            if (!scanner.scanInstance(path, f, i, &name, &style, &fixed)) {
                continue;
            }
            auto typeface = Typeface::MakeScanned(path, f, name, style, fixed);
            auto fam = std::find_if(families.begin(), families.end(),
                                    [&](const FontFamily& x) { return x.name == name; });
            if (fam == families.end()) {
                families.push_back({name, {}});
                // push_back may reallocate the list and invalidate fam, so it is taken afresh.
                fam = families.end() - 1;
            }
            fam->typefaces.push_back(std::move(typeface));
        }
    }
}

std::shared_ptr<const FontMgr> FontMgr::MakeCustom(const Loader& loader) {
    auto mgr = MakeDeferred(loader);
    mgr->load();
    return mgr;
}

std::shared_ptr<const FontMgr> FontMgr::MakeDeferred(Loader loader) {
    auto mgr = std::make_shared<FontMgr>();
    mgr->loader_ = std::move(loader);
    return mgr;
}

void FontMgr::load() const {
    std::call_once(loaded_, [this] {
        FontScanner scanner;
        if (loader_) {
            loader_(scanner, families_);
        }
        // Releases whatever the loader captured, as it will not run again.
        loader_ = nullptr;
        // Drop what a loader may have left unusable.
        for (auto& fam : families_) {
            // Both matching methods call fontStyle() on each entry without a null check.
            fam.typefaces.erase(std::remove(fam.typefaces.begin(), fam.typefaces.end(), nullptr),
                                fam.typefaces.end());
        }
        if (families_.empty()) {
            families_.push_back({"", {Typeface::MakeEmpty()}});
        }
    });
}

const FontFamilies& FontMgr::families() const {
    load();
    return families_;
}

std::shared_ptr<const FontMgr> FontMgr::MakeDirectory(const std::string& folder) {
    // The folder is captured by value, so the loader does not depend on the caller's string.
    return MakeCustom([folder](const FontScanner& scanner, FontFamilies& families) {
        ScanFolder(scanner, folder, families);
    });
}

std::string FontMgr::familyName(int index) const {
    return index >= 0 && index < countFamilies() ? families()[size_t(index)].name : std::string();
}

int FontMgr::MatchStyle(const std::vector<FontStyle>& c, const FontStyle& want) {
    if (c.empty()) {
        return -1;
    }
    // Width: the exact width, else the nearest narrower when the wanted width is normal or
    // narrower, the nearest wider otherwise (then the other direction).
    auto widthScore = [&](int w) {
        if (w == want.width) return 0;
        const bool narrowFirst = want.width <= 5;
        const bool narrower = w < want.width;
        const int dist = std::abs(w - want.width);
        // Wanting 5, width 3 scores 2 and width 6 scores 101, so the narrower one wins although it
        // is further away. The 100 separates the directions as long as widths differ by less than
        // that.
        return (narrower == narrowFirst ? 0 : 100) + dist;
    };
    // Slant: italic prefers italic, then oblique, then upright; oblique prefers oblique, italic,
    // upright; upright prefers upright, oblique, italic.
    auto slantScore = [&](FontStyle::Slant s) {
        // Rows are the wanted slant and columns the candidate's, both indexed by the enum's value,
        // so the table must follow the order upright, italic, oblique.
        static const int kOrder[3][3] = {
            /* want upright */ {0, 2, 1},
            /* want italic  */ {2, 0, 1},
            /* want oblique */ {2, 1, 0}};
        return kOrder[want.slant][s];
    };
    // Weight: 400 tries 500 first, then lighter, then heavier; 500 tries 400 first; below 400
    // lighter first; above 500 heavier first.
    auto weightScore = [&](int w) {
        // The offsets form bands that distance cannot cross for weights up to 1000. Wanting 400,
        // the scores are 101 for 500, 1100 for 300 and 3300 for 700; wanting 700, 900 scores 201
        // and 400 scores 2300.
        const int t = want.weight;
        if (w == t) return 0;
        if (t >= 400 && t <= 500) {
            if (w > t && w <= 500) return 1 + (w - t);
            if (w < t) return 1000 + (t - w);
            return 3000 + (w - t);
        }
        if (t < 400) {
            return w < t ? 1 + (t - w) : 2000 + (w - t);
        }
        return w > t ? 1 + (w - t) : 2000 + (t - w);
    };
    int best = 0;
    for (size_t i = 1; i < c.size(); ++i) {
        const auto key = [&](const FontStyle& s) {
            // Tuples compare left to right, so weight counts only when width and slant scores tie.
            return std::make_tuple(widthScore(s.width), slantScore(s.slant), weightScore(s.weight));
        };
        // Strictly less, so among equal candidates the earliest in the family stays chosen.
        if (key(c[i]) < key(c[size_t(best)])) {
            best = int(i);
        }
    }
    return best;
}

TypefacePtr FontMgr::matchFamilyStyle(const std::string& family, const FontStyle& style) const {
    if (family.empty()) {
        return nullptr;
    }
    for (const auto& fam : families()) {
        if (fam.name != family) {
            continue;
        }
        // Built in parallel with the typefaces, so the index from MatchStyle applies to both.
        std::vector<FontStyle> styles;
        for (const auto& t : fam.typefaces) {
            styles.push_back(t->fontStyle());
        }
        const int i = MatchStyle(styles, style);
        // The first family with the name settles the answer, even if it holds no typefaces and
        // yields null.
        return i < 0 ? nullptr : fam.typefaces[size_t(i)];
    }
    return nullptr;
}

TypefacePtr FontMgr::makeFromFile(const std::string& path, int index) const {
    return Typeface::MakeFromFile(path, index);
}

TypefacePtr FontMgr::legacyMakeTypeface(const std::string& family, const FontStyle& style) const {
    if (auto t = matchFamilyStyle(family, style)) {
        return t;
    }
    // Reached when the name is empty or unknown, or its family has no typefaces. Families without
    // typefaces are passed over here too.
    for (const auto& fam : families()) {
        std::vector<FontStyle> styles;
        for (const auto& t : fam.typefaces) {
            styles.push_back(t->fontStyle());
        }
        const int i = MatchStyle(styles, style);
        if (i >= 0) {
            return fam.typefaces[size_t(i)];
        }
    }
    return Typeface::MakeEmpty();
}

// The empty name matches no family, so this goes straight to the fallback loop.
TypefacePtr FontMgr::defaultTypeface() const { return legacyMakeTypeface("", FontStyle::Normal()); }

}  // namespace kxgfx
