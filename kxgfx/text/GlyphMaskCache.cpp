#include "kxgfx/text/GlyphMaskCache.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kxgfx/CanvasPriv.h"

namespace kxgfx {

namespace {

// Enough for the glyphs of several busy slides at 1080p (a 72 px glyph is about 2.5 KB).
constexpr size_t kSharedBudget = 32u << 20;

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

std::shared_ptr<const GlyphMask> RenderGlyphMask(const GlyphOutline& o, float scale, float subX,
                                                 float subY) {
    auto mask = std::make_shared<GlyphMask>();
    if (o.empty() || !(scale > 0) || !std::isfinite(scale))
        return mask;
    // Control points bound the outline; one pixel of margin keeps anti-aliased edges whole.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (size_t k = 0; k + 1 < o.points.size(); k += 2) {
        const double x = double(o.points[k]) * scale + subX;
        const double y = double(o.points[k + 1]) * scale + subY;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    if (!(x0 <= x1) || !(y0 <= y1))
        return mask;
    const int left = int(std::floor(x0)) - 1, top = int(std::floor(y0)) - 1;
    const int width = int(std::ceil(x1)) + 1 - left, height = int(std::ceil(y1)) + 1 - top;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return mask;
    // Rows padded to 16 bytes (zeros past the width): the canvas adds coverage 16 bytes at once.
    const int stride = (width + 15) & ~15;
    std::vector<uint8_t> alpha(size_t(stride) * height, 0);
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(alpha.data(), CAIRO_FORMAT_A8, width, height, stride);
    cairo_t* cr = cairo_create(s);
    // The same rasteriser, tolerance and rule as a path fill of the outline, so a mask matches
    // the fill it replaces at the same sub-pixel position.
    cairo_set_tolerance(cr, kCurveTolerance);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    const double dx = double(subX) - left, dy = double(subY) - top;
    auto X = [&](const float* p) { return double(p[0]) * scale + dx; };
    auto Y = [&](const float* p) { return double(p[1]) * scale + dy; };
    const float* p = o.points.data();
    const float* end = p + o.points.size();
    double cx = 0, cy = 0;  // current point, for raising quadratics
    for (GlyphOutline::Verb v : o.verbs) {
        const size_t need = v == GlyphOutline::kQuad    ? 4
                            : v == GlyphOutline::kCubic ? 6
                            : v == GlyphOutline::kClose ? 0
                                                        : 2;
        if (p + need > end)
            break;
        switch (v) {
            case GlyphOutline::kMove:
                cairo_move_to(cr, cx = X(p), cy = Y(p));
                break;
            case GlyphOutline::kLine:
                cairo_line_to(cr, cx = X(p), cy = Y(p));
                break;
            case GlyphOutline::kQuad: {
                const double qx = X(p), qy = Y(p), ex = X(p + 2), ey = Y(p + 2);
                cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy),
                               ex + 2.0 / 3 * (qx - ex), ey + 2.0 / 3 * (qy - ey), ex, ey);
                cx = ex;
                cy = ey;
                break;
            }
            case GlyphOutline::kCubic:
                cairo_curve_to(cr, X(p), Y(p), X(p + 2), Y(p + 2), cx = X(p + 4), cy = Y(p + 4));
                break;
            case GlyphOutline::kClose:
                cairo_close_path(cr);
                break;
        }
        p += need;
    }
    // Clip and paint, as the canvas fills a path: cairo's clip rasterises a little differently
    // from its fill, and masks are meant to match the canvas's fills.
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    mask->left = left;
    mask->top = top;
    mask->width = width;
    mask->height = height;
    mask->stride = stride;
    mask->alpha = std::move(alpha);
    return mask;
}

size_t GlyphMaskCache::KeyHash::operator()(const Key& k) const {
    uint64_t h = k.face * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(k.sizeBits) << 32 | uint64_t(k.glyph) << 16 | uint64_t(k.subX) << 8 | k.subY) +
         0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return size_t(h ^ (h >> 29));
}

GlyphMaskCache& GlyphMaskCache::Shared() {
    static GlyphMaskCache* cache = new GlyphMaskCache(kSharedBudget);  // outlives late draws
    return *cache;
}

GlyphMaskCache::GlyphMaskCache(size_t byteBudget) : budget_(byteBudget) {}

std::shared_ptr<const GlyphMask> GlyphMaskCache::find(const Typeface& face, float deviceSize,
                                                      uint16_t glyph, int subX, int subY) {
    if (!(deviceSize > 0) || !std::isfinite(deviceSize))
        return nullptr;
    subX = std::clamp(subX, 0, kSubpixel - 1);
    subY = std::clamp(subY, 0, kSubpixel - 1);
    const Key key{face.uniqueId(), FloatBits(deviceSize), glyph, uint8_t(subX), uint8_t(subY)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(key);
        if (it != index_.end()) {
            ++hits_;
            lru_.splice(lru_.begin(), lru_, it->second);
            return it->second->mask;
        }
        ++misses_;
    }
    // Rendered outside the lock: other threads keep drawing from the cache meanwhile. Two
    // threads missing the same glyph both render it; the first stored copy wins.
    auto outline = face.outline(glyph);
    if (!outline)
        return nullptr;
    const int upem = face.metrics().unitsPerEm;
    if (upem <= 0)
        return nullptr;
    auto mask = RenderGlyphMask(*outline, deviceSize / float(upem), float(subX) / kSubpixel,
                                float(subY) / kSubpixel);
    const size_t bytes = mask->alpha.size() + sizeof(GlyphMask) + 64;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second);
        return it->second->mask;
    }
    lru_.push_front(Entry{key, mask, bytes});
    index_.emplace(key, lru_.begin());
    bytes_ += bytes;
    evictLocked();
    return mask;
}

void GlyphMaskCache::evictLocked() {
    // Masks still held by a drawing thread are freed when it lets them go, never under the lock
    // of a holder.
    while (bytes_ > budget_ && lru_.size() > 1) {
        Entry& last = lru_.back();
        bytes_ -= last.bytes;
        index_.erase(last.key);
        lru_.pop_back();
    }
}

GlyphMaskCache::Stats GlyphMaskCache::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Stats{lru_.size(), bytes_, hits_, misses_};
}

void GlyphMaskCache::clear() {
    std::list<Entry> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone.swap(lru_);
        index_.clear();
        bytes_ = 0;
    }
}

}  // namespace kxgfx
