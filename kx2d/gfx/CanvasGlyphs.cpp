// The canvas's glyph drawing: cached coverage masks composited with the paint where the
// transform keeps glyphs upright and unsheared, outlines filled as paths elsewhere.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kx2d/gfx/CanvasPriv.h"
#include "kx2d/gfx/ShaderPriv.h"
#include "kx2d/gfx/text/Font.h"
#include "kx2d/gfx/text/GlyphMaskCache.h"
#include "kx2d/gfx/text/TextDraw.h"

namespace kxgfx {

namespace {

// Whether `paint` can be drawn as coverage through cairo's mask operation: an anti-aliased
// fill whose source cairo draws itself, bounded by the mask, with no effects of its own.
bool MaskablePaint(const Paint& paint) {
    if (paint.style() != Paint::Style::Fill || !paint.isAntiAlias())
        return false;
    if (paint.maskFilter() || paint.imageFilter() || !CairoSource(paint))
        return false;
    if (paint.colorFilter() && paint.shader() && AsImpl(*paint.shader()).kind == ShaderKind::Image)
        return false;
    return CairoBounded(paint.blendMode());
}

// dst += src per byte, saturating at 255: the coverage of glyphs that share a pixel. Whole
// 16-byte blocks may run past n while `room` allows: mask rows are zero past their width, and
// plane rows have padding past theirs.
void AddCoverage(uint8_t* dst, const uint8_t* src, int n, int room) {
    int x = 0;
#if defined(__SSE2__)
    const int blocks = std::min((n + 15) & ~15, room & ~15);
    for (; x < blocks; x += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_adds_epu8(d, s));
    }
#else
    (void)room;
#endif
    for (; x < n; ++x) {
        const unsigned sum = unsigned(dst[x]) + src[x];
        dst[x] = uint8_t(sum > 255 ? 255 : sum);
    }
}

struct Placed {
    std::shared_ptr<const GlyphMask> mask;
    int x, y;  // device position of the mask's top-left
};

}  // namespace

void Canvas::drawGlyphs(const uint16_t* glyphs, const Point* positions, size_t count, Point origin,
                        const Font& font, const Paint& paint) {
    if (!glyphs || !positions || count == 0 || !(font.size() > 0) || font.scale() <= 0)
        return;
    Impl& im = *impl_;
    const Impl::State& st = im.state();
    if (!st.matrixOk || st.clipEmpty || paint.blendMode() == BlendMode::Dst)
        return;
    const Matrix& m = st.matrix;
    const float deviceSize = font.size() * m.scaleX();
    const bool upright = m.skewX() == 0 && m.skewY() == 0 && m.scaleX() == m.scaleY() &&
                         m.scaleX() > 0 && std::isfinite(deviceSize) &&
                         deviceSize <= GlyphMaskCache::kMaxSize;
    if (!upright || !MaskablePaint(paint)) {
        std::vector<float> xs(count), ys(count);
        for (size_t i = 0; i < count; ++i) {
            xs[i] = positions[i].x;
            ys[i] = positions[i].y;
        }
        GlyphOutline o;
        font.appendGlyphOutlines(glyphs, xs.data(), ys.data(), count, origin.x, origin.y, &o);
        Path path;
        AppendOutline(o, &path);
        if (!path.isEmpty())
            im.draw(path, paint);
        return;
    }

    // Place every glyph's mask in device pixels and gather them into one coverage plane over
    // their bounds within the clip, so overlapping and touching glyphs add up as one fill would
    // and cairo composites the paint once.
    GlyphMaskCache& cache = GlyphMaskCache::Shared();
    const Typeface& face = *font.typeface();
    constexpr int kSub = GlyphMaskCache::kSubpixel;
    std::vector<Placed> placed;
    placed.reserve(count);
    const IRect clip = st.clipBounds;
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (size_t i = 0; i < count; ++i) {
        const double dx = (double(origin.x) + positions[i].x) * m.scaleX() + m.transX();
        const double dy = (double(origin.y) + positions[i].y) * m.scaleY() + m.transY();
        if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > kCoordLimit ||
            std::fabs(dy) > kCoordLimit)
            continue;
        const long long qx = std::llround(dx * kSub), qy = std::llround(dy * kSub);
        const long long px = qx >= 0 ? qx / kSub : -((-qx + kSub - 1) / kSub);
        const long long py = qy >= 0 ? qy / kSub : -((-qy + kSub - 1) / kSub);
        auto mask =
            cache.find(face, deviceSize, glyphs[i], int(qx - px * kSub), int(qy - py * kSub));
        if (!mask || mask->empty())
            continue;
        const int x = int(px) + mask->left, y = int(py) + mask->top;
        if (x >= clip.right || y >= clip.bottom || x + mask->width <= clip.left ||
            y + mask->height <= clip.top)
            continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + mask->width);
        bottom = std::max(bottom, y + mask->height);
        placed.push_back(Placed{std::move(mask), x, y});
    }
    left = std::max(left, clip.left);
    top = std::max(top, clip.top);
    right = std::min(right, clip.right);
    bottom = std::min(bottom, clip.bottom);
    if (placed.empty() || left >= right || top >= bottom)
        return;

    const int w = right - left, h = bottom - top;
    const int stride = ((w + 15) & ~15) + 16;  // room for whole 16-byte blocks
    thread_local std::vector<uint8_t> plane;
    plane.assign(size_t(stride) * h, 0);
    for (const Placed& g : placed) {
        const GlyphMask& mk = *g.mask;
        const int x0 = std::max(g.x, left), x1 = std::min(g.x + mk.width, right);
        const int y0 = std::max(g.y, top), y1 = std::min(g.y + mk.height, bottom);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = mk.alpha.data() + size_t(y - g.y) * mk.stride + (x0 - g.x);
            uint8_t* dst = plane.data() + size_t(y - top) * stride + (x0 - left);
            AddCoverage(dst, src, x1 - x0, std::min(mk.stride - (x0 - g.x), stride - (x0 - left)));
        }
    }

    cairo_t* cr = im.cr;
    cairo_save(cr);
    cairo_set_operator(cr, ToCairo(paint.blendMode()));
    double alpha = 1;
    // The source is set under the draw's matrix (cairo locks shaders to the user space at this
    // point); the plane is then placed in device pixels.
    if (SetCairoSource(cr, paint, &alpha)) {
        if (alpha < 1) {
            const unsigned a = unsigned(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
            for (uint8_t& c : plane)
                c = uint8_t((c * a + 127) / 255);
        }
        cairo_surface_t* s =
            cairo_image_surface_create_for_data(plane.data(), CAIRO_FORMAT_A8, w, h, stride);
        cairo_identity_matrix(cr);
        cairo_mask_surface(cr, s, left, top);
        cairo_surface_destroy(s);
    }
    cairo_restore(cr);
}

}  // namespace kxgfx
