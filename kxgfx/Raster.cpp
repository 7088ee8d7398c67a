#include "kxgfx/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kxgfx/CanvasPriv.h"
#include "kxgfx/ShaderPriv.h"

namespace kxgfx {

namespace {

// Blocks kept per thread, by exact size: frame after frame the same sizes come back.
struct ScratchPool {
    static constexpr size_t kMaxKeptBytes = size_t(96) << 20;
    static constexpr size_t kMaxBlocks = 12;
    struct Block {
        void* p;
        size_t bytes;
    };
    std::vector<Block> blocks;
    size_t kept = 0;
    ~ScratchPool() {
        for (Block& b : blocks)
            std::free(b.p);
    }
};

ScratchPool& Pool() {
    static thread_local ScratchPool pool;
    return pool;
}

}  // namespace

void* AcquireScratch(size_t bytes, size_t* granted, size_t room) {
    ScratchPool& pool = Pool();
    // The smallest kept block that holds the request, however much larger: its pages are in
    // memory already, while a new block of this size would be fresh pages from the kernel. A
    // thread drawing bands of a moving shape asks for sizes that change every frame, and which
    // band it draws changes too, so an exact or near fit is often not there.
    size_t best = pool.blocks.size();
    for (size_t i = 0; i < pool.blocks.size(); ++i) {
        const size_t have = pool.blocks[i].bytes;
        if (have >= bytes && (best == pool.blocks.size() || have < pool.blocks[best].bytes))
            best = i;
    }
    if (best < pool.blocks.size()) {
        void* p = pool.blocks[best].p;
        *granted = pool.blocks[best].bytes;
        pool.kept -= *granted;
        pool.blocks.erase(pool.blocks.begin() + ptrdiff_t(best));
        return p;
    }
    // Made a little larger than asked, so the next frames' slightly larger asks still fit; as
    // large as the caller's room when the ask is a fair share of it (growth would otherwise
    // take a fresh block, and its page faults, at every step up to the room).
    size_t rounded = bytes < (size_t(1) << 16) ? bytes : bytes + bytes / 8;
    if (bytes >= (size_t(1) << 16) && room >= bytes && bytes >= room / 4 &&
        room <= ScratchPool::kMaxKeptBytes)
        rounded = room;
    void* p = std::malloc(rounded);
    if (p != nullptr && rounded > bytes) {
        // The pages past the ask are committed now: left untouched, a shape that grows frame
        // by frame would fault a few more of them in on every frame until it filled the block.
        std::memset(static_cast<uint8_t*>(p) + bytes, 0, rounded - bytes);
    }
    *granted = p != nullptr ? rounded : 0;
    return p;
}

void ReleaseScratch(void* p, size_t bytes) {
    ScratchPool& pool = Pool();
    // Small blocks are cheap to get again; only the large ones are worth keeping.
    if (bytes < (size_t(1) << 16) || bytes > ScratchPool::kMaxKeptBytes) {
        std::free(p);
        return;
    }
    // Over the limits the smallest blocks go first: they are the cheapest to make again, and
    // the large ones are what every frame needs.
    while (!pool.blocks.empty() && (pool.kept + bytes > ScratchPool::kMaxKeptBytes ||
                                    pool.blocks.size() >= ScratchPool::kMaxBlocks)) {
        auto smallest =
            std::min_element(pool.blocks.begin(), pool.blocks.end(),
                             [](const ScratchPool::Block& a, const ScratchPool::Block& b) {
                                 return a.bytes < b.bytes;
                             });
        if (smallest->bytes > bytes && pool.kept + bytes <= ScratchPool::kMaxKeptBytes) {
            // Every kept block is larger than this one: this one is the one not worth keeping.
            std::free(p);
            return;
        }
        pool.kept -= smallest->bytes;
        std::free(smallest->p);
        pool.blocks.erase(smallest);
    }
    try {
        pool.blocks.push_back({p, bytes});
        pool.kept += bytes;
    } catch (...) {
        std::free(p);
    }
}

namespace {

// Bytes of an A8 row of `width` pixels (rows padded to 4 bytes).
size_t MaskRowBytes(int width) {
    return size_t((width + 3) & ~3);
}

// Elements of `room` for a plane or mask whose rows take `perRow(width)` elements; 0 when the
// room is unknown or too large to keep.
template <typename PerRow>
size_t RoomElements(const IRect* room, PerRow perRow) {
    if (room == nullptr || room->isEmpty() || room->width64() > kMaxImageSide * 4 ||
        room->height64() > kMaxImageSide * 4)
        return 0;
    const uint64_t n = uint64_t(perRow(room->width())) * uint64_t(room->height64());
    return n < kMaxImageBytes / 4 ? size_t(n) : 0;
}

}  // namespace

bool Mask::allocate(const IRect& r, bool zero, const IRect* room) {
    bounds = r;
    if (r.isEmpty() || r.width64() > kMaxImageSide * 4 || r.height64() > kMaxImageSide * 4) {
        bounds = {};
        pixels.clear();
        rowBytes = 0;
        return !r.isEmpty() ? false : true;
    }
    rowBytes = MaskRowBytes(r.width());
    uint64_t bytes = uint64_t(rowBytes) * uint64_t(r.height());
    if (bytes >= kMaxImageBytes)
        return false;
    const size_t roomBytes = RoomElements(room, MaskRowBytes);
    try {
        if (zero) {
            pixels.assign(size_t(bytes), 0, roomBytes);
        } else {
            pixels.resize(size_t(bytes), roomBytes);
        }
    } catch (...) {
        return false;
    }
    return true;
}

bool Plane::allocate(const IRect& r, bool zero, const IRect* room) {
    bounds = r;
    if (r.isEmpty()) {
        pixels.clear();
        return true;
    }
    uint64_t bytes = uint64_t(r.width64()) * uint64_t(r.height64()) * 4;
    if (r.width64() > kMaxImageSide * 4 || bytes >= kMaxImageBytes)
        return false;
    const size_t roomPixels = RoomElements(room, [](int width) { return size_t(width); });
    try {
        size_t n = size_t(r.width()) * size_t(r.height());
        if (zero) {
            pixels.assign(n, 0, roomPixels);
        } else {
            pixels.resize(n, roomPixels);
        }
    } catch (...) {
        return false;
    }
    return true;
}

Rect DeviceBounds(const Path& path, const Paint& paint, const Matrix& m, bool forceFill) {
    Rect b = path.bounds();
    bool stroke = !forceFill && paint.style() != Paint::Style::Fill;
    if (stroke && paint.strokeWidth() > 0) {
        // Miter joins reach out to miter × w / 2; square caps to w·√2 / 2.
        float reach = paint.strokeWidth() / 2 * std::max({paint.strokeMiter(), 1.5f, 1.0f});
        b.outset(reach, reach);
    }
    Rect dev = m.mapRect(b);
    // Hairlines and anti-aliasing touch one pixel beyond the geometry.
    dev.outset(1, 1);
    return dev;
}

bool RenderCoverage(const Path& path, const Paint& paint, const Matrix& m, bool forceFill,
                    Mask* mask) {
    if (mask->bounds.isEmpty())
        return true;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        mask->pixels.data(), CAIRO_FORMAT_A8, mask->bounds.width(), mask->bounds.height(),
        int(mask->rowBytes));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_set_device_offset(s, -mask->bounds.left, -mask->bounds.top);
    cairo_t* cr = cairo_create(s);
    cairo_set_tolerance(cr, kCurveTolerance);
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m.scaleX(), m.skewY(), m.skewX(), m.scaleY(), m.transX(), m.transY());
    cairo_set_matrix(cr, &cm);
    cairo_set_antialias(cr, paint.isAntiAlias() ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, path.fillType() == PathFillType::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                     : CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_new_path(cr);
    AppendPath(cr, path, m);
    bool stroke = !forceFill && paint.style() != Paint::Style::Fill;
    if (!stroke) {
        cairo_fill(cr);
    } else {
        if (paint.style() == Paint::Style::StrokeAndFill)
            cairo_fill_preserve(cr);
        StrokeCurrentPath(cr, paint, m);
    }
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    return ok;
}

// ---- sweep gradient ----

namespace {

// atan2 by octant reduction and a minimax polynomial on [0, 1] (error below 1e-5 rad), giving
// turns in [0, 1).
inline float FastTurns(float y, float x) {
    // Branch-free, so that a row of them vectorises.
    float ax = std::fabs(x), ay = std::fabs(y);
    float mx = std::max(ax, ay), mn = std::min(ax, ay);
    float a = mn / std::max(mx, 1e-30f);
    float s = a * a;
    // atan(a) / (2π) for a in [0, 1].
    float r = ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
    r *= 0.15915494f;
    r = ay > ax ? 0.25f - r : r;
    r = x < 0 ? 0.5f - r : r;
    r = y < 0 ? 1.0f - r : r;
    return r >= 1.0f ? r - 1.0f : r;
}

struct Lut {
    uint32_t c[1025];
};

void BuildLut(const ShaderImpl& s, float alpha, Lut* lut) {
    for (int i = 0; i <= 1024; ++i) {
        Color4f c = GradientColorAt(s.colors, s.pos, float(i) / 1024.0f);
        c.a *= alpha;
        lut->c[i] = PremulBGRA(c);
    }
}

void RenderSweep(const ShaderImpl& s, const Matrix& total, float alpha, Plane* plane) {
    auto inv = total.invert();
    if (!inv)
        return;
    Lut lut;
    BuildLut(s, alpha, &lut);
    const IRect& r = plane->bounds;
    const float cx = s.p0.x, cy = s.p0.y;
    const float dx = inv->scaleX(), dy = inv->skewY();
    // The angle is computed exactly every kStep pixels and in between by a straight line, which
    // at more than kExact pixels from the centre is off by far less than one of the table's
    // 1,024 steps (the error shrinks with the square of the distance); nearer the centre, and
    // where the angle wraps from 1 back to 0, every pixel is computed.
    constexpr int kStep = 4;
    constexpr float kExact = 64.0f;
    const float step2 = dx * dx + dy * dy;  // one pixel's length squared, in pattern units
    const float near2 = kExact * kExact * step2;
    std::vector<int32_t> index(size_t(r.width()) + kStep);
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* out = plane->row(y - r.top);
        Point p = inv->mapPoint({r.left + 0.5f, y + 0.5f});
        const float px = p.x - cx, py = p.y - cy;
        const int w = r.width();
        int32_t* idx = index.data();
        const auto far = [&](int x) {
            const float ax = px + dx * float(x), ay = py + dy * float(x);
            return ax * ax + ay * ay >= near2;
        };
        float t0 = FastTurns(py, px);
        bool far0 = far(0);
        int x = 0;
        for (; x + kStep <= w; x += kStep) {
            const float t1 = FastTurns(py + dy * float(x + kStep), px + dx * float(x + kStep));
            const bool far1 = far(x + kStep);
            idx[x] = int32_t(t0 * 1024.0f + 0.5f);
            if (far0 && far1 && std::fabs(t1 - t0) < 0.25f) {
                const float slope = (t1 - t0) * (1.0f / kStep);
                for (int k = 1; k < kStep; ++k)
                    idx[x + k] = int32_t((t0 + slope * float(k)) * 1024.0f + 0.5f);
            } else {
                for (int k = 1; k < kStep; ++k) {
                    const float t = FastTurns(py + dy * float(x + k), px + dx * float(x + k));
                    idx[x + k] = int32_t(t * 1024.0f + 0.5f);
                }
            }
            t0 = t1;
            far0 = far1;
        }
        for (; x < w; ++x) {
            const float t = FastTurns(py + dy * float(x), px + dx * float(x));
            idx[x] = int32_t(t * 1024.0f + 0.5f);
        }
        for (int i = 0; i < w; ++i)
            out[i] = lut.c[idx[i]];
    }
}

}  // namespace

bool RenderCubicImage(const ShaderImpl& s, const Matrix& total, float alpha, Plane* plane);

bool RenderSource(const Paint& paintIn, const Matrix& m, Plane* plane) {
    if (plane->bounds.isEmpty())
        return true;
    Paint paint = paintIn;
    ColorFilterPtr cf = paint.colorFilter();
    paint.setColorFilter(nullptr);
    float pa = std::clamp(paint.alphaf(), 0.0f, 1.0f);
    bool ok = true;
    if (!paint.shader()) {
        uint32_t c = PremulBGRA(paint.color4f());
        std::fill(plane->pixels.begin(), plane->pixels.end(), c);
    } else {
        const ShaderImpl& s = AsImpl(*paint.shader());
        Matrix total = s.patternToDevice(m);
        if (s.kind == ShaderKind::Sweep) {
            RenderSweep(s, total, pa, plane);
        } else if (s.kind == ShaderKind::Image && s.sampling.useCubic &&
                   RenderCubicImage(s, total, pa, plane)) {
            ok = true;
        } else {
            cairo_surface_t* surf = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(plane->pixels.data()), CAIRO_FORMAT_ARGB32,
                plane->width(), plane->height(), plane->width() * 4);
            cairo_surface_set_device_offset(surf, -plane->bounds.left, -plane->bounds.top);
            cairo_t* cr = cairo_create(surf);
            cairo_matrix_t cm;
            cairo_matrix_init(&cm, m.scaleX(), m.skewY(), m.skewX(), m.scaleY(), m.transX(),
                              m.transY());
            cairo_set_matrix(cr, &cm);
            double alpha = 1;
            if (SetCairoSource(cr, paint, &alpha)) {
                if (alpha < 1) {
                    // cairo lerps SOURCE towards the plane's old (unset) pixels by a paint
                    // alpha: onto a cleared plane OVER gives the source scaled by alpha.
                    std::fill(plane->pixels.begin(), plane->pixels.end(), 0u);
                    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                } else {
                    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                }
                cairo_paint_with_alpha(cr, alpha);
            }
            ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            cairo_destroy(cr);
            cairo_surface_flush(surf);
            cairo_surface_destroy(surf);
        }
    }
    if (cf)
        ApplyColorFilter(*cf, plane);
    return ok;
}

void ApplyColorFilter(const ColorFilter& filter, Plane* plane) {
    // SrcIn: premul(C) × source alpha.
    Color4f c = filter.color();
    uint32_t pc = PremulBGRA(c);
    uint32_t cb = pc & 0xFF, cg = (pc >> 8) & 0xFF, cr = (pc >> 16) & 0xFF, ca = pc >> 24;
    for (uint32_t& px : plane->pixels) {
        uint32_t a = px >> 24;
        px = (Mul255(ca, a) << 24) | (Mul255(cr, a) << 16) | (Mul255(cg, a) << 8) | Mul255(cb, a);
    }
}

// ---- compositing ----

namespace {

template <BlendMode M>
inline uint32_t BlendChannel(uint32_t s, uint32_t d, uint32_t sa, uint32_t da) {
    switch (M) {
        case BlendMode::Clear:
            return 0;
        case BlendMode::Src:
            return s;
        case BlendMode::Dst:
            return d;
        case BlendMode::SrcOver:
            return s + Mul255(d, 255 - sa);
        case BlendMode::DstOver:
            return d + Mul255(s, 255 - da);
        case BlendMode::SrcIn:
            return Mul255(s, da);
        case BlendMode::DstIn:
            return Mul255(d, sa);
        case BlendMode::SrcOut:
            return Mul255(s, 255 - da);
        case BlendMode::DstOut:
            return Mul255(d, 255 - sa);
        case BlendMode::SrcATop:
            return Mul255(s, da) + Mul255(d, 255 - sa);
        case BlendMode::DstATop:
            return Mul255(d, sa) + Mul255(s, 255 - da);
        case BlendMode::Xor:
            return Mul255(s, 255 - da) + Mul255(d, 255 - sa);
        case BlendMode::Plus:
            return std::min<uint32_t>(s + d, 255);
    }
    return d;
}

template <BlendMode M>
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
    uint32_t sa = s >> 24, da = d >> 24;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t v = BlendChannel<M>((s >> sh) & 0xFF, (d >> sh) & 0xFF, sa, da);
        out |= std::min<uint32_t>(v, 255) << sh;
    }
    return out;
}

inline uint32_t Lerp(uint32_t b, uint32_t d, uint32_t c) {
    if (c == 255)
        return b;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t bv = (b >> sh) & 0xFF, dv = (d >> sh) & 0xFF;
        uint32_t v = (bv * c + dv * (255 - c) + 127) / 255;
        out |= v << sh;
    }
    return out;
}

template <BlendMode M>
void CompositeRows(uint8_t* dst, size_t dstRowBytes, const IRect& dstBounds, const IRect& area,
                   const Plane& src, const Mask* mask) {
    const int w = area.width();
    for (int y = area.top; y < area.bottom; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + size_t(y - dstBounds.top) * dstRowBytes) +
                      (area.left - dstBounds.left);
        const uint32_t* s = src.row(y - src.bounds.top) + (area.left - src.bounds.left);
        const uint8_t* m =
            mask ? mask->row(y - mask->bounds.top) + (area.left - mask->bounds.left) : nullptr;
        for (int x = 0; x < w; ++x) {
            uint32_t c = m ? m[x] : 255;
            if (c == 0)
                continue;
            uint32_t b = BlendPixel<M>(s[x], d[x]);
            d[x] = Lerp(b, d[x], c);
        }
    }
}

}  // namespace

void Composite(uint8_t* dst, size_t dstRowBytes, const IRect& dstBounds, const IRect& limit,
               const Plane& src, const Mask* mask, BlendMode mode) {
    IRect area = dstBounds;
    if (!area.intersect(limit))
        return;
    if (!area.intersect(src.bounds))
        return;
    if (mask && !area.intersect(mask->bounds))
        return;
    switch (mode) {
#define KXGFX_CASE(M)                                                              \
    case BlendMode::M:                                                             \
        CompositeRows<BlendMode::M>(dst, dstRowBytes, dstBounds, area, src, mask); \
        break;
        KXGFX_CASE(Clear)
        KXGFX_CASE(Src)
        KXGFX_CASE(Dst)
        KXGFX_CASE(SrcOver)
        KXGFX_CASE(DstOver)
        KXGFX_CASE(SrcIn)
        KXGFX_CASE(DstIn)
        KXGFX_CASE(SrcOut)
        KXGFX_CASE(DstOut)
        KXGFX_CASE(SrcATop)
        KXGFX_CASE(DstATop)
        KXGFX_CASE(Xor)
        KXGFX_CASE(Plus)
#undef KXGFX_CASE
    }
}

// ---- canvas draws through masks ----

void Canvas::Impl::compositePlane(const Plane& plane, const Mask* mask, BlendMode mode,
                                  bool unbounded) {
    const State& st = state();
    if (st.clipEmpty)
        return;
    unbounded = unbounded && !CairoBounded(mode);
    IRect area = plane.bounds;
    if (!unbounded && mask && !area.intersect(mask->bounds))
        return;
    if (!unbounded && !area.intersect(st.clipBounds))
        return;
    if (unbounded) {
        // The source taken through the mask first (s·m, transparent where the mask does not
        // reach), then composited over the whole clip, where what lies outside the plane counts
        // as transparent.
        // A clip of partial coverage k is a lerp in cairo's rule for these operators:
        // k·((s·m) OP d) + (1 − k)·d. cairo 1.16 does not keep it: cairo_paint takes the clip
        // into the source, (k·s·m) OP d, which clears the clip's anti-aliased rim outside the
        // image and darkens it inside, and cairo_fill in IN drops the source altogether. Such
        // clips go through the layer's compositor with the replayed clip coverage, over a
        // plane spanning the clip's bounds (transparent beyond the source).
        const bool ownClip = !st.clipIsRect;
        Plane masked;
        const Plane* source = &plane;
        if (mask || ownClip) {
            const IRect room = scratchRoom();
            const IRect bounds = ownClip ? st.clipBounds : plane.bounds;
            if (!masked.allocate(bounds, true, &room))
                return;
            IRect both = plane.bounds;
            if (both.intersect(bounds) && (!mask || both.intersect(mask->bounds))) {
                for (int y = both.top; y < both.bottom; ++y) {
                    const uint32_t* s =
                        plane.row(y - plane.bounds.top) + (both.left - plane.bounds.left);
                    uint32_t* d = masked.row(y - bounds.top) + (both.left - bounds.left);
                    if (!mask) {
                        std::memcpy(d, s, size_t(both.width()) * 4);
                        continue;
                    }
                    const uint8_t* c =
                        mask->row(y - mask->bounds.top) + (both.left - mask->bounds.left);
                    for (int x = 0; x < both.width(); ++x) {
                        const uint32_t px = s[x];
                        uint32_t out = 0;
                        for (int sh = 0; sh < 32; sh += 8)
                            out |= Mul255((px >> sh) & 0xFF, c[x]) << sh;
                        d[x] = out;
                    }
                }
            }
            source = &masked;
        }
        if (ownClip) {
            Mask clipMask;
            const IRect& area = st.clipBounds;
            const IRect room = scratchRoom();
            if (!clipMask.allocate(area, false, &room))
                return;
            clipCoverage(area, clipMask.pixels.data(), clipMask.rowBytes);
            cairo_surface_flush(target);
            Composite(pixels, rowBytes, IRect::MakeWH(width, height), area, *source, &clipMask,
                      mode);
            cairo_surface_mark_dirty_rectangle(target, area.left, area.top, area.width(),
                                               area.height());
            return;
        }
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(source->pixels.data())),
            CAIRO_FORMAT_ARGB32, source->width(), source->height(), source->width() * 4);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, ToCairo(mode));
        cairo_set_source_surface(cr, src, source->bounds.left, source->bounds.top);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(src);
        return;
    }
    if (CairoBounded(mode)) {
        // pixman's compositing, with cairo's clip as coverage.
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(plane.pixels.data())),
            CAIRO_FORMAT_ARGB32, plane.width(), plane.height(), plane.width() * 4);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, ToCairo(mode));
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_new_path(cr);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        cairo_clip(cr);
        cairo_set_source_surface(cr, src, plane.bounds.left, plane.bounds.top);
        if (mask) {
            cairo_surface_t* m = cairo_image_surface_create_for_data(
                const_cast<unsigned char*>(mask->pixels.data()), CAIRO_FORMAT_A8,
                mask->bounds.width(), mask->bounds.height(), int(mask->rowBytes));
            cairo_mask_surface(cr, m, mask->bounds.left, mask->bounds.top);
            cairo_surface_destroy(m);
        } else {
            cairo_paint(cr);
        }
        cairo_restore(cr);
        cairo_surface_destroy(src);
        return;
    }
    Mask clipped;
    const Mask* use = mask;
    if (!st.clipIsRect) {
        if (!clipped.allocate(area))
            return;
        clipCoverage(area, clipped.pixels.data(), clipped.rowBytes);
        if (mask) {
            for (int y = area.top; y < area.bottom; ++y) {
                uint8_t* c = clipped.row(y - area.top);
                const uint8_t* m =
                    mask->row(y - mask->bounds.top) + (area.left - mask->bounds.left);
                for (int x = 0; x < area.width(); ++x)
                    c[x] = uint8_t(Mul255(c[x], m[x]));
            }
        }
        use = &clipped;
    }
    cairo_surface_flush(target);
    Composite(pixels, rowBytes, IRect::MakeWH(width, height), area, plane, use, mode);
    cairo_surface_mark_dirty_rectangle(target, area.left, area.top, area.width(), area.height());
}

bool BlurMask(const Mask& src, float sigma, Mask* dst);

void Canvas::Impl::drawGeneral(const Path& path, const Paint& paint, bool forceFill,
                               bool unbounded) {
    const State& st = state();
    const Matrix& m = st.matrix;
    float sigma = 0;
    if (const MaskFilter* mf = paint.maskFilter().get()) {
        sigma = mf->respectTransform() ? mf->sigma() * m.meanScale() : mf->sigma();
        if (!std::isfinite(sigma) || 3 * sigma < 0.5f)
            sigma = 0;
    }
    int reach = sigma > 0 ? int(std::ceil(3 * sigma)) : 0;
    Rect devB = DeviceBounds(path, paint, m, forceFill);
    IRect geo = devB.makeOutset(reach, reach).roundOut();
    IRect out = geo;
    if (!out.intersect(st.clipBounds)) {
        if (unbounded && !st.clipEmpty) {
            // Nothing of the geometry is inside the clip: an unbounded mode still acts on the
            // whole clip, with a transparent source.
            Plane none;
            if (none.allocate(IRect::MakeXYWH(st.clipBounds.left, st.clipBounds.top, 1, 1)))
                compositePlane(none, nullptr, paint.blendMode(), true);
        }
        return;
    }
    // A filled axis-aligned rectangle that covers every pixel of the output whole has coverage
    // 255 throughout: the source goes on without a mask (a sweep over the frame, say).
    if (sigma == 0 && (forceFill || paint.style() == Paint::Style::Fill) && m.isScaleTranslate() &&
        path.countVerbs() == 5 && path.verbs()[0] == Path::Verb::Move &&
        path.verbs()[1] == Path::Verb::Line && path.verbs()[2] == Path::Verb::Line &&
        path.verbs()[3] == Path::Verb::Line && path.verbs()[4] == Path::Verb::Close &&
        path.countPoints() == 4) {
        const auto& pt = path.points();
        const bool axisAligned =
            (pt[0].x == pt[1].x && pt[1].y == pt[2].y && pt[2].x == pt[3].x &&
             pt[3].y == pt[0].y) ||
            (pt[0].y == pt[1].y && pt[1].x == pt[2].x && pt[2].y == pt[3].y && pt[3].x == pt[0].x);
        const Rect dev = m.mapRect(path.bounds());
        if (axisAligned && dev.left <= float(out.left) && dev.top <= float(out.top) &&
            dev.right >= float(out.right) && dev.bottom >= float(out.bottom)) {
            Plane src;
            const IRect room = scratchRoom();
            if (!src.allocate(out, false, &room) || !RenderSource(paint, m, &src))
                return;
            compositePlane(src, nullptr, paint.blendMode(), unbounded);
            return;
        }
    }
    // Coverage is needed over the output plus the blur's reach.
    IRect covArea = out.makeOutset(reach, reach);
    if (!covArea.intersect(devB.roundOut()))
        return;
    Mask cov;
    const IRect covRoom = scratchRoom(reach);
    if (!cov.allocate(covArea, true, &covRoom) || !RenderCoverage(path, paint, m, forceFill, &cov))
        return;
    Mask blurred;
    const Mask* mask = &cov;
    if (sigma > 0) {
        if (!BlurMask(cov, sigma, &blurred))
            return;
        mask = &blurred;
    }
    Plane src;
    const IRect room = scratchRoom();
    if (!src.allocate(out, false, &room) || !RenderSource(paint, m, &src))
        return;
    compositePlane(src, mask, paint.blendMode(), unbounded);
}

void Canvas::Impl::drawArea(const Area& area, const Paint& paint) {
    const State& st = state();
    if (!st.matrixOk || st.clipEmpty || !area.shape.isFinite() || area.shape.isEmpty())
        return;
    const Matrix& m = st.matrix;
    float sigma = 0;
    if (const MaskFilter* mf = paint.maskFilter().get()) {
        sigma = mf->respectTransform() ? mf->sigma() * m.meanScale() : mf->sigma();
        if (!std::isfinite(sigma) || 3 * sigma < 0.5f)
            sigma = 0;
    }
    int reach = sigma > 0 ? int(std::ceil(3 * sigma)) : 0;
    Paint fill = paint;
    fill.setStyle(Paint::Style::Fill);
    Rect devB = DeviceBounds(area.shape, fill, m, true);
    IRect out = devB.makeOutset(reach, reach).roundOut();
    if (!out.intersect(st.clipBounds))
        return;
    IRect covArea = out.makeOutset(reach, reach);
    if (!covArea.intersect(devB.roundOut()))
        return;
    Mask cov;
    const IRect covRoom = scratchRoom(reach);
    if (!cov.allocate(covArea, true, &covRoom) || !RenderCoverage(area.shape, fill, m, true, &cov))
        return;
    if (area.strokeWidth > 0) {
        // The shape minus the stroke's area: the stroke's coverage taken out of the fill's.
        Mask band;
        Paint stroke = fill;
        stroke.setStyle(Paint::Style::Stroke);
        stroke.setStrokeWidth(area.strokeWidth);
        stroke.setStrokeCap(area.cap);
        stroke.setStrokeJoin(area.join);
        stroke.setPathEffect(nullptr);
        if (!band.allocate(covArea, true, &covRoom) ||
            !RenderCoverage(area.shape, stroke, m, false, &band))
            return;
        for (size_t i = 0; i < cov.pixels.size(); ++i) {
            cov.pixels[i] = uint8_t(Mul255(cov.pixels[i], 255 - band.pixels[i]));
        }
    }
    Mask blurred;
    const Mask* mask = &cov;
    if (sigma > 0) {
        if (!BlurMask(cov, sigma, &blurred))
            return;
        mask = &blurred;
    }
    Paint srcPaint = paint;
    srcPaint.setMaskFilter(nullptr);
    Plane src;
    const IRect room = scratchRoom();
    if (!src.allocate(out, false, &room) || !RenderSource(srcPaint, m, &src))
        return;
    compositePlane(src, mask, paint.blendMode());
}

}  // namespace kxgfx
