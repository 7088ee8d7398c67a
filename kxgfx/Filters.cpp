// Mask blurs, cubic image sampling and the image-filter graph.

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kxgfx/Blur.h"
#include "kxgfx/CanvasPriv.h"
#include "kxgfx/EffectsPriv.h"
#include "kxgfx/Raster.h"
#include "kxgfx/ShaderPriv.h"

namespace kxgfx {

// Outputs a mask larger than its input: with a reach of 6, a 10 × 10 mask becomes 22 × 22, still
// centred on the same device pixels. Callers must therefore read dst->bounds again instead of
// assuming those of src.
bool BlurMask(const Mask& src, float sigma, Mask* dst) {
    int R = BlurReach(sigma);
    // A zero reach means the blur would change nothing, so the mask is passed on with its bounds
    // as they are.
    if (R == 0) {
        *dst = src;
        return true;
    }
    IRect grown = src.bounds.makeOutset(R, R);
    if (!dst->allocate(grown, false))
        return false;
    return GaussianBlur(src.pixels.data(), src.rowBytes, src.bounds.width(), src.bounds.height(), 1,
                        sigma, dst->pixels.data(), dst->rowBytes);
}

// Four-channel counterpart of BlurMask. The pixels go to GaussianBlur as bytes, four per pixel,
// with row strides of width × 4 because plane rows are tightly packed.
static bool BlurPlane(const Plane& src, float sigma, Plane* dst) {
    int R = BlurReach(sigma);
    // An empty plane has to leave here: outsetting its bounds by R could turn them into a
    // non-empty rectangle with no pixels behind it.
    if (R == 0 || src.bounds.isEmpty()) {
        *dst = src;
        return true;
    }
    if (!dst->allocate(src.bounds.makeOutset(R, R), false))
        return false;
    return GaussianBlur(reinterpret_cast<const uint8_t*>(src.pixels.data()),
                        size_t(src.width()) * 4, src.width(), src.height(), 4, sigma,
                        reinterpret_cast<uint8_t*>(dst->pixels.data()), size_t(dst->width()) * 4);
}

// ---- cubic sampling ----

static pixman_repeat_t ToPixman(TileMode t) {
    switch (t) {
        case TileMode::Clamp:
            return PIXMAN_REPEAT_PAD;
        case TileMode::Repeat:
            return PIXMAN_REPEAT_NORMAL;
        case TileMode::Mirror:
            return PIXMAN_REPEAT_REFLECT;
        case TileMode::Decal:
            return PIXMAN_REPEAT_NONE;
    }
    // Reached only by a value outside the enumerators; it is then treated like Clamp.
    return PIXMAN_REPEAT_PAD;
}

// A repeating pattern looks the same shifted by whole periods: bring the translation near the
// origin so that pixman's fixed point can hold far-off pixels.
static Matrix PeriodicReduce(const Matrix& m, const ShaderImpl& s, int w, int h) {
    // Brings t into [0, period). With a size of 100 and Repeat, -130 gives -130 - 100 ×
    // floor(-1.3) = 70. Mirror repeats only after a forward and a reversed copy, so its period is
    // 200 and 250 becomes 50.
    auto reduce = [](float t, TileMode mode, int size) {
        double period =
            mode == TileMode::Repeat ? size : (mode == TileMode::Mirror ? 2.0 * size : 0);
        // Clamp and Decal have no period, so their offset must stay exact. A non-finite offset
        // also passes through, and the range check in RenderCubicImage then rejects it.
        if (period <= 0 || !std::isfinite(t))
            return t;
        return float(t - period * std::floor(double(t) / period));
    };
    return Matrix::MakeAll(m.scaleX(), m.skewX(), reduce(m.transX(), s.tileX, w), m.skewY(),
                           m.scaleY(), reduce(m.transY(), s.tileY, h));
}

// Fills an already allocated plane with the image, cubic-sampled, by letting pixman walk the
// destination pixels and look up the source through the inverse matrix. Every false return comes
// before the plane is written, so the caller can still render it another way.
bool RenderCubicImage(const ShaderImpl& s, const Matrix& total, float alpha, Plane* plane) {
    Pixmap pm;
    if (!s.image || !s.image->drawPixels(&pm))
        return false;
    // Sampling goes from device to image, so a matrix that flattens the image to a line or a point
    // cannot be used.
    auto inv = total.invert();
    if (!inv)
        return false;
    // pixman addresses with 16.16 fixed point; the layer's sides (≤ 32 767) stay inside it.
    const IRect& r = plane->bounds;
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, pm.width(), pm.height(),
                                 static_cast<uint32_t*>(pm.writableAddr()), int(pm.rowBytes()));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, r.width(), r.height(),
                                                   plane->pixels.data(), r.width() * 4);
    bool ok = src && dst;
    if (ok) {
        // Destination pixel (i, j) is device (i + left, j + top); pixman maps destination
        // positions through the transform into the source.
        Matrix m =
            PeriodicReduce(Matrix::Concat(*inv, Matrix::Translate(float(r.left), float(r.top))), s,
                           pm.width(), pm.height());
        // 16.16 fixed point holds ±32 767: beyond it (extreme zooms, far-off pixels) the caller
        // falls back to bilinear sampling.
        Rect reach = m.mapRect(Rect::MakeWH(float(r.width()), float(r.height())));
        // Checks the coefficients and also the mapped corners of the plane, since small
        // coefficients can still add up to a far position across a wide plane. The negated
        // comparison makes NaN fail too.
        for (float v : {m.scaleX(), m.skewX(), m.skewY(), m.scaleY(), reach.left, reach.top,
                        reach.right, reach.bottom}) {
            if (!(std::fabs(v) < 32000.0f))
                ok = false;
        }
        // A decal pattern seen only far outside itself is simply transparent.
        Rect image = Rect::MakeWH(float(pm.width()), float(pm.height())).makeOutset(3, 3);
        // Both axes must be decal, because any other tile mode would still put colour out there.
        // The outset of 3 covers the cubic kernel, which reaches 2 pixels past the image edge.
        // This counts as success, so no fallback is needed.
        if (!ok && s.tileX == TileMode::Decal && s.tileY == TileMode::Decal && reach.isFinite() &&
            !reach.intersects(image)) {
            std::fill(plane->pixels.begin(), plane->pixels.end(), 0u);
            if (src)
                pixman_image_unref(src);
            if (dst)
                pixman_image_unref(dst);
            return true;
        }
    }
    if (ok) {
        Matrix m =
            PeriodicReduce(Matrix::Concat(*inv, Matrix::Translate(float(r.left), float(r.top))), s,
                           pm.width(), pm.height());
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        // Converts to 16.16 fixed point, where 1.5 becomes 98304. The values have passed the 32000
        // limit above, so they fit.
        auto fx = [](float v) { return pixman_double_to_fixed(double(v)); };
        t.matrix[0][0] = fx(m.scaleX());
        t.matrix[0][1] = fx(m.skewX());
        t.matrix[0][2] = fx(m.transX());
        t.matrix[1][0] = fx(m.skewY());
        t.matrix[1][1] = fx(m.scaleY());
        t.matrix[1][2] = fx(m.transY());
        pixman_image_set_transform(src, &t);
        int n = 0;
        // Cubic reconstruction, impulse sampling: point-sampled, no prefilter on downscale.
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &n, pixman_int_to_fixed(1), pixman_int_to_fixed(1), PIXMAN_KERNEL_CUBIC,
            PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 8, 8);
        ok = params && pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
        // pixman_image_set_filter keeps its own copy of the parameters, so the table can be freed
        // at once, whether or not the call succeeded.
        free(params);
        pixman_image_set_repeat(src, ToPixman(s.tileX));
        if (ok) {
            // PIXMAN_OP_SRC overwrites the destination, so what the plane held before does not
            // show through.
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, r.width(),
                                     r.height());
        }
    }
    // Dropping the images frees only pixman's wrappers; the pixel buffers were passed in and stay
    // with the image and the plane.
    if (src)
        pixman_image_unref(src);
    if (dst)
        pixman_image_unref(dst);
    if (!ok)
        return false;
    // Alpha becomes a byte once for the whole plane: 0.5 gives 127.5, rounded to 128.
    uint32_t a8 = uint32_t(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
    for (uint32_t& px : plane->pixels) {
        // The cubic's negative lobes can push a colour above its alpha: keep it premultiplied.
        uint32_t a = px >> 24;
        // For example 0x80FF4020 has red 255 over alpha 128, so red is cut to 128 while green and
        // blue stay. The clamp comes before the scaling by a8, which then treats all four channels
        // alike and keeps the order.
        uint32_t rr = std::min((px >> 16) & 0xFF, a), g = std::min((px >> 8) & 0xFF, a),
                 b = std::min(px & 0xFF, a);
        if (a8 != 255) {
            a = Mul255(a, a8), rr = Mul255(rr, a8), g = Mul255(g, a8), b = Mul255(b, a8);
        }
        px = (a << 24) | (rr << 16) | (g << 8) | b;
    }
    return true;
}

// ---- image-filter graph ----

namespace {

// Read-only surroundings of one graph evaluation, handed unchanged to every node. drawFiltered
// fills it in stages: ctm and scale first, as Reach needs them, then limit, which depends on the
// reach, and source last, before Eval runs.
struct Ctx {
    const Plane* source;
    Matrix ctm;
    float scale;  // lengths in local units × scale = device pixels
    IRect limit;  // nothing outside this is ever needed
};

// Device reach of a graph beyond its inputs (blur radii and offsets).
int Reach(const ImageFilter* f, const Ctx& ctx) {
    if (!f)
        return 0;
    const ImageFilter::Node& n = f->node();
    int inner = 0;
    for (const auto& in : n.inputs)
        inner = std::max(inner, Reach(in.get(), ctx));
    switch (n.kind) {
        case ImageFilter::Node::Kind::Blur:
            return inner + BlurReach(std::max(n.sigmaX, n.sigmaY) * ctx.scale);
        case ImageFilter::Node::Kind::Transform: {
            // The sum |x| + |y| is never less than the length of the offset, and the extra 1
            // leaves room for resampling at the edge. A device offset of (3, 4) over a blur
            // reaching 6 gives 6 + 7 + 1 = 14.
            Point v = ctx.ctm.mapVector({n.matrix.transX(), n.matrix.transY()});
            return inner + int(std::ceil(std::fabs(v.x) + std::fabs(v.y))) + 1;
        }
        default:
            return inner;
    }
}

bool Eval(const ImageFilter* f, const Ctx& ctx, Plane* out);

// dst = src over dst where they overlap (pixman's SIMD path).
void OverPlane(Plane* dst, const Plane& src) {
    if (src.bounds.isEmpty() || dst->bounds.isEmpty())
        return;
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dst->width(), dst->height(),
                                                 dst->pixels.data(), dst->width() * 4);
    pixman_image_t* s =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, src.width(), src.height(),
                                 const_cast<uint32_t*>(src.pixels.data()), src.width() * 4);
    if (d && s) {
        // The two planes may start at different device positions, so the source is placed by the
        // difference: with dst starting at x = 10 and src at 14, it lands at column 4. pixman
        // clips what falls outside dst.
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0,
                                 src.bounds.left - dst->bounds.left,
                                 src.bounds.top - dst->bounds.top, src.width(), src.height());
    }
    if (s)
        pixman_image_unref(s);
    if (d)
        pixman_image_unref(d);
}

// A copy of `src` over `bounds`, transparent where src has nothing.
bool Reframe(const Plane& src, const IRect& bounds, Plane* out) {
    // The plane comes back cleared, which is what makes the uncovered parts transparent and lets
    // the function stop early when the two rectangles do not meet.
    if (!out->allocate(bounds))
        return false;
    IRect both = bounds;
    if (!both.intersect(src.bounds))
        return true;
    for (int y = both.top; y < both.bottom; ++y) {
        // Each side converts device columns to its own. If bounds starts at 10 and src at 6, the
        // copy begins at column 0 of out and column 4 of src.
        std::memcpy(out->row(y - bounds.top) + (both.left - bounds.left),
                    src.row(y - src.bounds.top) + (both.left - src.bounds.left),
                    size_t(both.width()) * 4);
    }
    return true;
}

// Draws `src` transformed by the device matrix `m` into a new plane.
// `src` may be moved from.
bool TransformPlane(Plane& src, const Matrix& m, const SamplingOptions& sampling,
                    const IRect& limit, Plane* out) {
    if (src.bounds.isEmpty()) {
        *out = std::move(src);
        return true;
    }
    // A whole-pixel shift needs no resampling: the buffer is taken over and only its bounds move,
    // without clipping to limit. The 1e7 bound keeps the conversions to int in range.
    if (m.isTranslate() && m.transX() == std::floor(m.transX()) &&
        m.transY() == std::floor(m.transY()) && std::fabs(m.transX()) < 1e7 &&
        std::fabs(m.transY()) < 1e7) {
        IRect moved = src.bounds.makeOffset(int(m.transX()), int(m.transY()));
        *out = std::move(src);
        out->bounds = moved;
        return true;
    }
    IRect b = m.mapRect(Rect::Make(src.bounds)).roundOut();
    // Clipping before allocating keeps a strong enlargement from asking for a huge plane. No
    // overlap is an empty result, not a failure.
    if (!b.intersect(limit)) {
        out->allocate({});
        return true;
    }
    // Cleared on purpose: cairo paints with its default OVER operator, and pixels the transformed
    // source does not cover must stay transparent.
    if (!out->allocate(b))
        return false;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(src.pixels.data())),
        CAIRO_FORMAT_ARGB32, src.width(), src.height(), src.width() * 4);
    cairo_surface_t* d = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(out->pixels.data()), CAIRO_FORMAT_ARGB32, b.width(),
        b.height(), b.width() * 4);
    // Lets the drawing below use device coordinates although the buffer begins at b.left, b.top.
    cairo_surface_set_device_offset(d, -b.left, -b.top);
    cairo_t* cr = cairo_create(d);
    // Cairo sees the source with its first pixel at (0, 0), so it is moved to its device position
    // before m applies.
    Matrix full =
        Matrix::Concat(m, Matrix::Translate(float(src.bounds.left), float(src.bounds.top)));
    cairo_matrix_t cm;
    // Cairo takes the coefficients column by column, so skewY comes before skewX.
    cairo_matrix_init(&cm, full.scaleX(), full.skewY(), full.skewX(), full.scaleY(), full.transX(),
                      full.transY());
    cairo_set_matrix(cr, &cm);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr),
                             sampling.filter == FilterMode::Linear || sampling.useCubic
                                 ? CAIRO_FILTER_BILINEAR
                                 : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_paint(cr);
    // Cairo objects that could not be created carry an error state, which ends up in the context.
    // One check here therefore covers all the calls above, but it must come before cairo_destroy.
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // The surfaces only borrow the pixels of src and out, so pending drawing is flushed and both
    // are released before the planes go back to the caller.
    cairo_surface_flush(d);
    cairo_surface_destroy(d);
    cairo_surface_destroy(s);
    return ok;
}

// premul(C) × blur(alpha of src), kept inside `limit`.
bool TintedAlphaBlur(const Plane& src, float sigma, const ColorFilter& cf, const IRect& limit,
                     Plane* out) {
    Mask alpha;
    if (!alpha.allocate(src.bounds, false))
        return false;
    for (int y = 0; y < src.height(); ++y) {
        const uint32_t* s = src.row(y);
        uint8_t* a = alpha.row(y);
        for (int x = 0; x < src.width(); ++x)
            a[x] = uint8_t(s[x] >> 24);
    }
    Mask blurred;
    if (!BlurMask(alpha, sigma, &blurred))
        return false;
    IRect keep = blurred.bounds;
    if (!keep.intersect(limit))
        return out->allocate({});
    // No clearing is needed, as the loop below writes every pixel of keep.
    if (!out->allocate(keep, false))
        return false;
    uint32_t pc = PremulBGRA(cf.color());
    uint32_t cb = pc & 0xFF, cg = (pc >> 8) & 0xFF, cr = (pc >> 16) & 0xFF, ca = pc >> 24;
    for (int y = keep.top; y < keep.bottom; ++y) {
        const uint8_t* a = blurred.row(y - blurred.bounds.top) + (keep.left - blurred.bounds.left);
        uint32_t* o = out->row(y - keep.top);
        for (int x = 0; x < keep.width(); ++x) {
            uint32_t v = a[x];
            // All four channels are scaled by the same coverage, so the result stays
            // premultiplied.
            o[x] = (Mul255(ca, v) << 24) | (Mul255(cr, v) << 16) | (Mul255(cg, v) << 8) |
                   Mul255(cb, v);
        }
    }
    return true;
}

// Evaluates the graph recursively: each node first renders its inputs into planes of their own and
// then combines them into out. Planes carry device bounds, so inputs of different size and
// position can be mixed. An empty plane with a true result means nothing to show; false abandons
// the whole draw.
bool Eval(const ImageFilter* f, const Ctx& ctx, Plane* out) {
    if (!f) {
        *out = *ctx.source;
        return true;
    }
    const ImageFilter::Node& n = f->node();
    using K = ImageFilter::Node::Kind;
    switch (n.kind) {
        case K::Blur: {
            Plane in;
            if (!Eval(n.inputs[0].get(), ctx, &in))
                return false;
            // σx = σy everywhere the layer is used; an uneven pair blurs with the larger one.
            float sigma = std::max(n.sigmaX, n.sigmaY) * ctx.scale;
            Plane blurred;
            if (!BlurPlane(in, sigma, &blurred))
                return false;
            IRect keep = blurred.bounds;
            if (!keep.intersect(ctx.limit))
                return out->allocate({});
            // When nothing was cut off, the blurred plane is handed on without another copy.
            if (keep == blurred.bounds) {
                *out = std::move(blurred);
                return true;
            }
            return Reframe(blurred, keep, out);
        }
        case K::ColorFilter: {
            const ImageFilter* in = n.inputs[0].get();
            if (in && in->node().kind == K::Blur) {
                // A tint of a blur (the shadow of a drop shadow) needs only the blurred alpha:
                // blur one channel instead of four, then colour it.
                const ImageFilter::Node& blur = in->node();
                Plane src;
                // Evaluates the input of the blur, stepping over the blur node itself, because
                // TintedAlphaBlur does that node's work.
                if (!Eval(blur.inputs[0].get(), ctx, &src))
                    return false;
                return TintedAlphaBlur(src, std::max(blur.sigmaX, blur.sigmaY) * ctx.scale,
                                       *n.colorFilter, ctx.limit, out);
            }
            if (!Eval(in, ctx, out))
                return false;
            ApplyColorFilter(*n.colorFilter, out);
            return true;
        }
        case K::Transform: {
            Plane in;
            if (!Eval(n.inputs[0].get(), ctx, &in))
                return false;
            // The local transform seen in device space: ctm · m · ctm⁻¹.
            auto inv = ctx.ctm.invert();
            if (!inv)
                return false;
            // The planes are in device space while the node's matrix is in local units. With a ctm
            // that scales by 2, a local shift of 5 becomes a device shift of 10.
            Matrix dev = Matrix::Concat(Matrix::Concat(ctx.ctm, n.matrix), *inv);
            return TransformPlane(in, dev, n.sampling, ctx.limit, out);
        }
        case K::Merge: {
            // The inputs are all evaluated before anything is drawn, because the size of the
            // output is known only from the union of their bounds.
            std::vector<Plane> parts(n.inputs.size());
            IRect u;
            bool any = false;
            for (size_t i = 0; i < n.inputs.size(); ++i) {
                if (!Eval(n.inputs[i].get(), ctx, &parts[i]))
                    return false;
                // An empty part is left out of the union, as its coordinates would otherwise
                // stretch the output towards a place where nothing is drawn.
                if (parts[i].bounds.isEmpty())
                    continue;
                if (!any) {
                    u = parts[i].bounds;
                    any = true;
                } else {
                    u = {std::min(u.left, parts[i].bounds.left),
                         std::min(u.top, parts[i].bounds.top),
                         std::max(u.right, parts[i].bounds.right),
                         std::max(u.bottom, parts[i].bounds.bottom)};
                }
            }
            if (!out->allocate(any ? u : IRect()))
                return false;
            // List order is paint order: the first input lies at the bottom.
            for (const Plane& p : parts)
                OverPlane(out, p);
            return true;
        }
        case K::Blend: {
            Plane bg, fg;
            if (!Eval(n.inputs[0].get(), ctx, &bg) || !Eval(n.inputs[1].get(), ctx, &fg)) {
                return false;
            }
            IRect u = bg.bounds;
            if (u.isEmpty()) {
                u = fg.bounds;
            } else if (!fg.bounds.isEmpty()) {
                u = {std::min(u.left, fg.bounds.left), std::min(u.top, fg.bounds.top),
                     std::max(u.right, fg.bounds.right), std::max(u.bottom, fg.bounds.bottom)};
            }
            Plane fgFull;
            // Both inputs are spread over the union, since some blend modes change the background
            // even where the foreground is transparent. With x ranges 0–10 and 5–20, both planes
            // cover 0–20.
            if (!Reframe(bg, u, out) || !Reframe(fg, u, &fgFull))
                return false;
            if (u.isEmpty())
                return true;
            Composite(reinterpret_cast<uint8_t*>(out->pixels.data()), size_t(u.width()) * 4, u, u,
                      fgFull, nullptr, n.mode);
            return true;
        }
        case K::Image: {
            // Without a mapping between the two rectangles there is no image to place, which gives
            // an empty plane and not an error.
            auto local = Matrix::RectToRect(n.src, n.dst);
            if (!local)
                return out->allocate({});
            IRect b = ctx.ctm.mapRect(n.dst).roundOut();
            if (!b.intersect(ctx.limit))
                return out->allocate({});
            if (!out->allocate(b, false))
                return false;
            Paint p;
            p.setShader(n.image->makeShader(TileMode::Decal, TileMode::Decal, n.sampling, &*local));
            if (!p.shader())
                return true;
            // Only the destination rectangle shows the image.
            if (!RenderSource(p, ctx.ctm, out))
                return false;
            Mask cov;
            Path rect;
            rect.addRect(n.dst);
            Paint fill;
            fill.setAntiAlias(true);
            // The rectangle is drawn as an antialiased mask, so a destination edge that falls
            // between device pixels, or is rotated, comes out soft.
            if (!cov.allocate(b) || !RenderCoverage(rect, fill, ctx.ctm, true, &cov))
                return false;
            for (int y = 0; y < b.height(); ++y) {
                uint32_t* px = out->row(y);
                const uint8_t* c = cov.row(y);
                for (int x = 0; x < b.width(); ++x) {
                    if (c[x] == 255)
                        continue;
                    uint32_t v = px[x], k = c[x];
                    // Scales colour and alpha together by the coverage to keep the pixel
                    // premultiplied: with coverage 128, a channel of 255 becomes 128.
                    px[x] = (Mul255(v >> 24, k) << 24) | (Mul255((v >> 16) & 0xFF, k) << 16) |
                            (Mul255((v >> 8) & 0xFF, k) << 8) | Mul255(v & 0xFF, k);
                }
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// Renders the draw without its filter into a temporary plane, runs the graph on that plane and
// composites the result onto the canvas. A failure on the way leaves the canvas without this draw.
void Canvas::Impl::drawFiltered(const Path& path, const Paint& paint, bool forceFill) {
    const State& st = state();
    Ctx ctx;
    ctx.ctm = st.matrix;
    ctx.scale = st.matrix.meanScale();
    ctx.limit = {};
    // Must run before limit is set, since the limit is derived from it; Reach itself reads only
    // ctm and scale.
    int reach = Reach(paint.imageFilter().get(), ctx);
    // Source pixels are needed over the clip grown by everything the graph can pull inwards.
    IRect need = st.clipBounds.makeOutset(reach, reach);
    ctx.limit = need;
    Paint inner = paint;
    // Filter and blend mode belong to the finished result. Left on the inner paint, they would
    // also act on the intermediate draw.
    inner.setImageFilter(nullptr);
    inner.setBlendMode(BlendMode::SrcOver);
    IRect area = DeviceBounds(path, inner, st.matrix, forceFill).roundOut();
    if (inner.maskFilter()) {
        const MaskFilter& mf = *inner.maskFilter();
        // A mask blur spreads past the shape. Its sigma is in local units only when it respects
        // the transform, so only then is it scaled.
        int r = BlurReach(mf.respectTransform() ? mf.sigma() * ctx.scale : mf.sigma());
        area = area.makeOutset(r, r);
    }
    Plane source;
    // Even with no source pixels the graph still runs, because an Image node brings its own
    // content.
    if (!area.intersect(need)) {
        source.allocate({});
    } else {
        // The draw goes straight into the (pooled, cleared) source plane.
        if (!source.allocate(area))
            return;
        auto tmp = Surface::WrapPixels(ImageInfo::MakeN32Premul(area.width(), area.height()),
                                       source.pixels.data(), size_t(area.width()) * 4);
        if (!tmp)
            return;
        Canvas* c = tmp->canvas();
        // The offset is set before the matrix, so it applies in device space and device pixel
        // (left, top) lands on the plane's first pixel.
        c->translate(float(-area.left), float(-area.top));
        c->concat(st.matrix);
        c->impl().draw(path, inner, forceFill);
        Pixmap flushed;
        tmp->peekPixels(&flushed);
    }
    ctx.source = &source;
    Plane result;
    if (!Eval(paint.imageFilter().get(), ctx, &result))
        return;
    if (result.bounds.isEmpty())
        return;
    // The paint's blend mode takes effect here, once, on the filtered result.
    compositePlane(result, nullptr, paint.blendMode());
}

}  // namespace kxgfx
