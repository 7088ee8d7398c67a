// The canvas's glyph drawing: cached coverage masks composited with the paint where the
// transform keeps glyphs upright and unsheared, outlines filled as paths elsewhere.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kxgfx/CanvasPriv.h"
#include "kxgfx/ShaderPriv.h"
#include "kxgfx/text/Font.h"
#include "kxgfx/text/GlyphMaskCache.h"
#include "kxgfx/text/TextDraw.h"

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

// One 8-bit channel of a cairo solid source: cairo rounds the premultiplied value to 16 bits and
// pixman keeps the high byte.
uint32_t SolidChannel(double v) {
    return uint32_t(v * 65535.0 + 0.5) >> 8;
}

// What cairo_set_source_rgba keeps of a component: [0, 1], NaN as 0.
double Unit(float v) {
    return v > 0 ? (v < 1 ? double(v) : 1.0) : 0.0;
}

// (t * 257) >> 16 with t = x + 128: x / 255 rounded, as pixman divides.
inline unsigned Div255(unsigned x) {
    const unsigned t = x + 0x80;
    return (t + (t >> 8)) >> 8;
}

// The premultiplied source `src` (0xAARRGGBB) over `n` premultiplied pixels through coverage
// `cov`: pixman's over_n_8_8888 arithmetic, with blocks of no coverage skipped. Glyph planes
// are mostly empty, and this saves cairo's set-up and the composite of the empty parts.
void BlendSolid(uint32_t* dst, const uint8_t* cov, int n, uint32_t src) {
    const bool opaque = (src >> 24) == 0xFF;
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i s16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(src)), zero);
    const __m128i k80 = _mm_set1_epi16(0x80), k101 = _mm_set1_epi16(0x0101);
    const __m128i k255 = _mm_set1_epi16(0xFF);
    const __m128i solid = _mm_set1_epi32(int(src));
    const auto div255 = [&](__m128i v) { return _mm_mulhi_epu16(_mm_add_epi16(v, k80), k101); };
    const auto blend2 = [&](__m128i m16, __m128i d16) {
        const __m128i in = div255(_mm_mullo_epi16(s16, m16));
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(in, 0xFF), 0xFF);
        return _mm_adds_epu16(in, div255(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, a))));
    };
    for (; x + 16 <= n; x += 16) {
        const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cov + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(c16, zero)) == 0xFFFF)
            continue;
        for (int k = 0; k < 16; k += 4) {
            uint32_t m4;
            std::memcpy(&m4, cov + x + k, 4);
            if (m4 == 0)
                continue;
            __m128i* d = reinterpret_cast<__m128i*>(dst + x + k);
            if (m4 == 0xFFFFFFFFu && opaque) {
                _mm_storeu_si128(d, solid);
                continue;
            }
            __m128i m = _mm_cvtsi32_si128(int(m4));
            m = _mm_unpacklo_epi8(m, m);
            m = _mm_unpacklo_epi16(m, m);
            const __m128i dv = _mm_loadu_si128(d);
            const __m128i lo = blend2(_mm_unpacklo_epi8(m, zero), _mm_unpacklo_epi8(dv, zero));
            const __m128i hi = blend2(_mm_unpackhi_epi8(m, zero), _mm_unpackhi_epi8(dv, zero));
            _mm_storeu_si128(d, _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (; x < n; ++x) {
        const unsigned m = cov[x];
        if (m == 0)
            continue;
        if (m == 0xFF && opaque) {
            dst[x] = src;
            continue;
        }
        uint32_t in = 0;
        for (int sh = 0; sh < 32; sh += 8)
            in |= Div255(((src >> sh) & 0xFF) * m) << sh;
        const unsigned inv = 0xFF - (in >> 24);
        uint32_t out = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            const unsigned v = ((in >> sh) & 0xFF) + Div255(((dst[x] >> sh) & 0xFF) * inv);
            out |= uint32_t(std::min(v, 0xFFu)) << sh;
        }
        dst[x] = out;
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

    // A plain colour over a surface clipped to a rectangle: blended here, straight into the
    // pixels (cairo is told they changed).
    if (!paint.shader() && !paint.colorFilter() && paint.blendMode() == BlendMode::SrcOver &&
        st.clipIsRect && im.pixels && im.target) {
        const Color4f c = paint.color4f();
        const double a = Unit(c.a);
        const uint32_t src = SolidChannel(a) << 24 | SolidChannel(Unit(c.r) * a) << 16 |
                             SolidChannel(Unit(c.g) * a) << 8 | SolidChannel(Unit(c.b) * a);
        if (src == 0)
            return;
        cairo_surface_flush(im.target);
        for (int y = 0; y < h; ++y) {
            BlendSolid(
                reinterpret_cast<uint32_t*>(im.pixels + size_t(top + y) * im.rowBytes) + left,
                plane.data() + size_t(y) * stride, w, src);
        }
        cairo_surface_mark_dirty_rectangle(im.target, left, top, w, h);
        return;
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
