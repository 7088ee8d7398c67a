#include "kx2d/TextRendererGlyphs.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "kxtext/Font.h"
#include "kxtext/Glyph.h"

namespace kx2d::renderer {

namespace {

struct Entry {
    std::weak_ptr<kxtext::Font> font;
    kxgfx::TypefacePtr typeface;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<const kxtext::Font*, Entry> entries;
    size_t pruneAt = 64;
};

Registry& Shared() {
    static Registry* registry = new Registry;  // outlives renderers torn down at exit
    return *registry;
}

// The glyph's contours (font units, y down from the ascender line) as an outline with its
// baseline at 0, the same cubics the outline fill draws.
std::shared_ptr<const kxgfx::GlyphOutline> OutlineOf(const kxtext::Glyph& glyph) {
    auto out = std::make_shared<kxgfx::GlyphOutline>();
    const double ascender = glyph.GetAscender();
    const auto add = [&](const kxtext::GlyphPoint& p) {
        out->points.push_back(static_cast<float>(p.x));
        out->points.push_back(static_cast<float>(p.y - ascender));
    };
    for (const kxtext::GlyphContour& contour : glyph.GetContours()) {
        if (contour.segments.empty())
            continue;
        out->verbs.push_back(kxgfx::GlyphOutline::kMove);
        add(contour.start);
        for (const kxtext::GlyphSegment& s : contour.segments) {
            out->verbs.push_back(kxgfx::GlyphOutline::kCubic);
            add(s.control1);
            add(s.control2);
            add(s.end);
        }
        out->verbs.push_back(kxgfx::GlyphOutline::kClose);
    }
    return out;
}

}  // namespace

kxgfx::TypefacePtr GlyphTypefaceFor(const std::shared_ptr<kxtext::Font>& font) {
    if (!font || font->GetUnitsPerEm() == 0)
        return nullptr;
    Registry& r = Shared();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(font.get());
    // An expired entry at the same address belongs to a font that died; its typeface is stale.
    if (it != r.entries.end() && !it->second.font.expired())
        return it->second.typeface;
    // The loader holds the font weakly: a typeface kept by a cached mask or a late draw must not
    // keep a font library's faces open.
    std::weak_ptr<kxtext::Font> weak = font;
    auto typeface = kxgfx::Typeface::MakeFromOutlines(
        font->GetUnitsPerEm(), [weak](uint16_t id) -> std::shared_ptr<const kxgfx::GlyphOutline> {
            const std::shared_ptr<kxtext::Font> owner = weak.lock();
            if (!owner)
                return nullptr;
            const std::shared_ptr<kxtext::Glyph> glyph = owner->GetGlyph(id, -1);
            if (!glyph || glyph->IsBitmap())
                return nullptr;
            return OutlineOf(*glyph);
        });
    r.entries[font.get()] = Entry{font, typeface};
    if (r.entries.size() >= r.pruneAt) {
        for (auto e = r.entries.begin(); e != r.entries.end();) {
            if (e->second.font.expired())
                e = r.entries.erase(e);
            else
                ++e;
        }
        r.pruneAt = std::max<size_t>(64, r.entries.size() * 2);
    }
    return typeface;
}

}  // namespace kx2d::renderer
