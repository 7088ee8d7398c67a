/*
 * Draws shapes, images and colours onto a cairo surface under a stack of matrices and clips. Each
 * saved State is paired with a cairo_save on the same context, so the stack and cairo must be
 * pushed and popped together. Shape calls build a Path and hand it to Impl::draw, which lets cairo
 * render it directly or passes it to drawFiltered or drawGeneral when cairo alone cannot give the
 * wanted result. Clips are applied to cairo at once and also kept as device-space paths, so that
 * clipCoverage can replay them into a mask.
 */
#include "kxgfx/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kxgfx/CanvasPriv.h"
#include "kxgfx/Raster.h"
#include "kxgfx/ShaderPriv.h"

namespace kxgfx {

// ---- helpers shared with the rest of the folder ----

cairo_operator_t ToCairo(BlendMode mode) {
    // The switch has no default label, so a compiler can warn when a new mode lacks a case. A
    // value outside the listed cases ends in the OVER return below.
    switch (mode) {
        case BlendMode::Clear:
            return CAIRO_OPERATOR_CLEAR;
        case BlendMode::Src:
            return CAIRO_OPERATOR_SOURCE;
        case BlendMode::Dst:
            return CAIRO_OPERATOR_DEST;
        case BlendMode::SrcOver:
            return CAIRO_OPERATOR_OVER;
        case BlendMode::DstOver:
            return CAIRO_OPERATOR_DEST_OVER;
        case BlendMode::SrcIn:
            return CAIRO_OPERATOR_IN;
        case BlendMode::DstIn:
            return CAIRO_OPERATOR_DEST_IN;
        case BlendMode::SrcOut:
            return CAIRO_OPERATOR_OUT;
        case BlendMode::DstOut:
            return CAIRO_OPERATOR_DEST_OUT;
        case BlendMode::SrcATop:
            return CAIRO_OPERATOR_ATOP;
        case BlendMode::DstATop:
            return CAIRO_OPERATOR_DEST_ATOP;
        case BlendMode::Xor:
            return CAIRO_OPERATOR_XOR;
        case BlendMode::Plus:
            return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

bool CairoBounded(BlendMode mode) {
    // A bounded mode leaves the destination alone where the source has no coverage. The four
    // listed here do not: SrcIn, for example, clears the destination wherever the source is
    // transparent. A mode missing from this list counts as bounded, and draw() then sends it
    // straight to cairo.
    switch (mode) {
        case BlendMode::SrcIn:
        case BlendMode::DstIn:
        case BlendMode::SrcOut:
        case BlendMode::DstATop:
            return false;
        default:
            return true;
    }
}

void AppendPath(cairo_t* cr, const Path& path, const Matrix& m) {
    // cairo keeps path points in fixed point, so very large device coordinates would overflow.
    // Clamping is decided once from the mapped bounds, and ordinary paths skip the per-point work.
    // The test is a negated "all inside", so NaN bounds also select clamping.
    Rect dev = m.mapRect(path.bounds());
    bool clamp = !(dev.left >= -kCoordLimit && dev.top >= -kCoordLimit &&
                   dev.right <= kCoordLimit && dev.bottom <= kCoordLimit);
    std::optional<Matrix> inv;
    if (clamp)
        inv = m.invert();
    // Limits a point in device space and maps it back, because cr applies its own matrix again
    // when the point is appended. That works only if cr's matrix equals m. Without an inverse the
    // point goes through unchanged.
    auto fix = [&](Point p) -> Point {
        if (!clamp || !inv)
            return p;
        Point d = m.mapPoint(p);
        d.x = float(std::clamp(double(d.x), -kCoordLimit, kCoordLimit));
        d.y = float(std::clamp(double(d.y), -kCoordLimit, kCoordLimit));
        return inv->mapPoint(d);
    };
    path.forEach([&](Path::Verb v, const Point* p) {
        switch (v) {
            case Path::Verb::Move: {
                Point a = fix(p[0]);
                cairo_move_to(cr, a.x, a.y);
                break;
            }
            case Path::Verb::Line: {
                Point a = fix(p[1]);
                cairo_line_to(cr, a.x, a.y);
                break;
            }
            case Path::Verb::Quad: {
                // cairo has no quadratic verb, so the curve is raised to an equal cubic whose
                // control points lie two thirds of the way from each end to the quadratic's
                // control point. With a = (0, 0), b = (3, 3), c = (6, 0) they become (2, 2) and
                // (4, 2).
                Point a = fix(p[0]), b = fix(p[1]), c = fix(p[2]);
                cairo_curve_to(cr, a.x + (b.x - a.x) * 2.0 / 3, a.y + (b.y - a.y) * 2.0 / 3,
                               c.x + (b.x - c.x) * 2.0 / 3, c.y + (b.y - c.y) * 2.0 / 3, c.x, c.y);
                break;
            }
            case Path::Verb::Cubic: {
                Point a = fix(p[1]), b = fix(p[2]), c = fix(p[3]);
                cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
                break;
            }
            case Path::Verb::Close:
                cairo_close_path(cr);
                break;
        }
    });
}

// ---- state ----

Canvas::Impl::Impl(Surface* s, cairo_surface_t* t, uint8_t* px, size_t rb, int w, int h)
    : surface(s), target(t), pixels(px), rowBytes(rb), width(w), height(h) {
    // cairo_create takes its own reference on target, which cairo_destroy in the destructor gives
    // back. The caller's reference is not released here.
    cr = cairo_create(target);
    cairo_set_tolerance(cr, kCurveTolerance);
    // This base state is never popped: restore() stops at one entry, so there is always a current
    // state to read.
    State st;
    st.clipBounds = IRect::MakeWH(w, h);
    stack.push_back(st);
}

Canvas::Impl::~Impl() {
    cairo_destroy(cr);
}

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here rather than in the class because unique_ptr needs the complete Impl type to delete
// it.
Canvas::~Canvas() = default;

static void ToCairoMatrix(const Matrix& m, cairo_matrix_t* cm) {
    // cairo takes its coefficients column by column (xx, yx, xy, yy, x0, y0), so skewY comes
    // before skewX. Swapping them would turn rotations the wrong way.
    cairo_matrix_init(cm, m.scaleX(), m.skewY(), m.skewX(), m.scaleY(), m.transX(), m.transY());
}

void Canvas::Impl::setMatrix(const Matrix& m) {
    State& st = state();
    st.matrix = m;
    // A singular matrix is recorded but not given to cairo, since it would put the context into an
    // error state that cannot be cleared. cairo then keeps its previous matrix, and code that
    // relies on the two agreeing must test matrixOk first.
    st.matrixOk = m.invert().has_value();
    if (st.matrixOk) {
        cairo_matrix_t cm;
        ToCairoMatrix(m, &cm);
        cairo_set_matrix(cr, &cm);
    }
}

int Canvas::save() {
    Impl& d = *impl_;
    // Returns the depth before the push, which is the value restoreToCount() needs to undo it. On
    // a new canvas save() returns 1 and the depth becomes 2; restoreToCount(1) brings it back.
    int before = int(d.stack.size());
    d.stack.push_back(d.stack.back());
    cairo_save(d.cr);
    return before;
}

void Canvas::restore() {
    Impl& d = *impl_;
    if (d.stack.size() <= 1)
        return;
    d.stack.pop_back();
    cairo_restore(d.cr);
}

int Canvas::getSaveCount() const {
    return int(impl_->stack.size());
}

void Canvas::restoreToCount(int count) {
    // The floor of 1 is also what ends the loop: restore() does nothing at depth 1, so a target of
    // 0 would spin forever.
    if (count < 1)
        count = 1;
    while (getSaveCount() > count)
        restore();
}

void Canvas::translate(float dx, float dy) {
    concat(Matrix::Translate(dx, dy));
}
void Canvas::scale(float sx, float sy) {
    concat(Matrix::Scale(sx, sy));
}
void Canvas::rotate(float degrees) {
    concat(Matrix::RotateDeg(degrees));
}
void Canvas::rotate(float degrees, float px, float py) {
    concat(Matrix::RotateDeg(degrees, {px, py}));
}
void Canvas::skew(float kx, float ky) {
    concat(Matrix::Skew(kx, ky));
}
void Canvas::concat(const Matrix& m) {
    impl_->setMatrix(Matrix::Concat(impl_->state().matrix, m));
}
void Canvas::setMatrix(const Matrix& m) {
    impl_->setMatrix(m);
}
void Canvas::resetMatrix() {
    impl_->setMatrix(Matrix());
}
const Matrix& Canvas::getTotalMatrix() const {
    return impl_->state().matrix;
}

// ---- clips ----

void Canvas::Impl::refreshClipBounds(bool isRect) {
    State& st = state();
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    // Clip extents are reported in user space, so the matrix is set to identity for the query to
    // get device pixels, then put back.
    cairo_identity_matrix(cr);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_matrix(cr, &saved);
    IRect b = Rect::MakeLTRB(float(x1), float(y1), float(x2), float(y2)).roundOut();
    if (!b.intersect(IRect::MakeWH(width, height))) {
        st.clipEmpty = true;
        st.clipBounds = {};
        return;
    }
    st.clipBounds = b;
    // Once a clip that is not a whole-pixel rectangle has been added, the flag stays false for
    // this state and for states saved from it. While it holds, clipBounds alone describes the
    // clip, and clipCoverage needs no replay.
    st.clipIsRect = st.clipIsRect && isRect;
}

void Canvas::Impl::clipDevicePath(const Path& path, const Matrix& m, bool aa, PathFillType fill) {
    State& st = state();
    if (st.clipEmpty)
        return;
    // Nothing can lie inside such a clip, so the state is marked empty and cairo gets a zero-size
    // clip to match. No ClipNode is added, because clipCoverage returns zeros for an empty clip
    // before it looks at the list.
    if (!st.matrixOk || !path.isFinite() || path.isEmpty()) {
        st.clipEmpty = true;
        st.clipBounds = {};
        cairo_new_path(cr);
        cairo_rectangle(cr, 0, 0, 0, 0);
        cairo_clip(cr);
        return;
    }
    // Exactly a whole-pixel rectangle: no coverage to replay later.
    bool isRect = false;
    if (m.isScaleTranslate() && path.countVerbs() == 5 && path.verbs()[1] == Path::Verb::Line) {
        Rect dev = m.mapRect(path.bounds());
        auto whole = [](float v) { return std::isfinite(v) && v == std::floor(v); };
        // An edge at or beyond the canvas border also passes, because the canvas cuts it on a
        // pixel boundary anyway. On a canvas 100 wide, left = -3.5 and right = 100.25 pass, while
        // left = 0.5 does not.
        isRect = (whole(dev.left) || dev.left <= 0) && (whole(dev.top) || dev.top <= 0) &&
                 (whole(dev.right) || dev.right >= float(width)) &&
                 (whole(dev.bottom) || dev.bottom >= float(height));
    }
    Path device = path.makeTransform(m);
    device.setFillType(fill);
    cairo_new_path(cr);
    AppendPath(cr, path, m);
    cairo_set_fill_rule(
        cr, fill == PathFillType::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // cairo_clip uses the context's antialias setting, so it is switched for this one call and put
    // back afterwards.
    cairo_antialias_t savedAA = cairo_get_antialias(cr);
    cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_clip(cr);
    cairo_set_antialias(cr, savedAA);
    // The path is stored in device space, so later matrix changes do not move it. Nodes are
    // immutable and link to their parent, so a saved state shares the older part of the list, and
    // restore() simply drops back to the earlier head.
    st.clips = std::make_shared<const ClipNode>(ClipNode{std::move(device), aa, st.clips});
    refreshClipBounds(isRect);
}

void Canvas::clipRect(const Rect& rect, bool antiAlias) {
    Path p;
    // A non-finite rectangle leaves the path empty, which clipDevicePath turns into an empty clip
    // rather than ignoring the call.
    if (rect.isFinite())
        p.addRect(rect.makeSorted());
    impl_->clipDevicePath(p, impl_->state().matrix, antiAlias, PathFillType::Winding);
}

void Canvas::clipRRect(const RRect& rrect, bool antiAlias) {
    Path p;
    if (rrect.rect.isFinite())
        p.addRRect(rrect);
    impl_->clipDevicePath(p, impl_->state().matrix, antiAlias, PathFillType::Winding);
}

void Canvas::clipPath(const Path& path, bool antiAlias) {
    impl_->clipDevicePath(path, impl_->state().matrix, antiAlias, path.fillType());
}

IRect Canvas::getDeviceClipBounds() const {
    const auto& st = impl_->state();
    return st.clipEmpty ? IRect() : st.clipBounds;
}

bool Canvas::isClipEmpty() const {
    return impl_->state().clipEmpty;
}

Rect Canvas::getLocalClipBounds() const {
    const auto& st = impl_->state();
    if (st.clipEmpty || !st.matrixOk)
        return {};
    auto inv = st.matrix.invert();
    if (!inv)
        return {};
    // The bounds grow by one device pixel before mapping, to leave room for antialiased edges.
    // Under rotation the result is the box around the mapped rectangle, so it can be larger than
    // the clip itself.
    return inv->mapRect(Rect::Make(st.clipBounds).makeOutset(1, 1));
}

void Canvas::Impl::clipCoverage(const IRect& area, uint8_t* mask, size_t maskRowBytes) const {
    const State& st = state();
    // Writes one coverage byte per pixel of `area`, 0 outside the clip and 255 fully inside. All
    // rows are zeroed first, so both early returns leave a valid mask. If the clip has to be
    // replayed, maskRowBytes must be a multiple of 4: cairo refuses other strides, and the mask
    // would stay zero.
    int w = area.width(), h = area.height();
    for (int y = 0; y < h; ++y)
        std::memset(mask + size_t(y) * maskRowBytes, 0, size_t(w));
    IRect inside = area;
    if (st.clipEmpty || !inside.intersect(st.clipBounds))
        return;
    if (st.clipIsRect) {
        for (int y = inside.top; y < inside.bottom; ++y) {
            std::memset(mask + size_t(y - area.top) * maskRowBytes + (inside.left - area.left), 255,
                        size_t(inside.width()));
        }
        return;
    }
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(mask, CAIRO_FORMAT_A8, w, h, int(maskRowBytes));
    // The offset lets device coordinates be used unchanged: with area.left = 10, device column 12
    // lands in mask column 2.
    cairo_surface_set_device_offset(s, -area.left, -area.top);
    cairo_t* c = cairo_create(s);
    cairo_set_tolerance(c, kCurveTolerance);
    // Runs from the newest clip to the oldest. The order does not matter, because each cairo_clip
    // intersects with what is already there. The paths are in device space already, hence the
    // identity matrix.
    for (const ClipNode* n = st.clips.get(); n; n = n->parent.get()) {
        cairo_new_path(c);
        AppendPath(c, n->devicePath, Matrix());
        cairo_set_fill_rule(c, n->devicePath.fillType() == PathFillType::EvenOdd
                                   ? CAIRO_FILL_RULE_EVEN_ODD
                                   : CAIRO_FILL_RULE_WINDING);
        cairo_set_antialias(c, n->antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        cairo_clip(c);
    }
    cairo_set_source_rgba(c, 0, 0, 0, 1);
    cairo_paint(c);
    cairo_destroy(c);
    // Flushing makes sure cairo has written all its output to the caller's mask before the surface
    // goes away.
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
}

// ---- sources ----

namespace {

cairo_extend_t ToExtend(TileMode t) {
    switch (t) {
        case TileMode::Clamp:
            return CAIRO_EXTEND_PAD;
        case TileMode::Repeat:
            return CAIRO_EXTEND_REPEAT;
        case TileMode::Mirror:
            return CAIRO_EXTEND_REFLECT;
        case TileMode::Decal:
            return CAIRO_EXTEND_NONE;
    }
    return CAIRO_EXTEND_PAD;
}

double Clamp01(float v) {
    // NaN fails the first comparison and becomes 0, so cairo never gets a NaN colour component
    // from here.
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

}  // namespace

cairo_surface_t* WrapImage(const ImagePtr& image) {
    Pixmap pm;
    // Returns a surface that reads the image's own pixels without copying, or null when the image
    // is missing, has no pixels to lend or is refused by cairo. The caller owns the returned
    // reference.
    if (!image || !image->drawPixels(&pm))
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(pm.writableAddr()), CAIRO_FORMAT_ARGB32, pm.width(),
        pm.height(), int(pm.rowBytes()));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    static cairo_user_data_key_t key;
    // The surface may outlive this call inside a pattern, so it carries its own ImagePtr, deleted
    // when cairo frees the surface. Without it the pixels could be released while still in use.
    auto* keep = new ImagePtr(image);
    cairo_surface_set_user_data(s, &key, keep, [](void* p) { delete static_cast<ImagePtr*>(p); });
    return s;
}

// Whether cairo can draw the paint's source by itself (else the source goes through a plane).
bool CairoSource(const Paint& paint) {
    if (!paint.shader())
        return true;
    const ShaderImpl& s = AsImpl(*paint.shader());
    if (s.kind == ShaderKind::Sweep)
        return false;
    if (s.kind == ShaderKind::Image) {
        if (s.sampling.useCubic)
            return false;
        // cairo has one extend for both axes.
        if (s.tileX != s.tileY)
            return false;
    }
    return true;
}

// Sets cr's source for `paint` (colour or cairo-native shader). Colour filters of the blend
// kind fold into colours; the paint's alpha folds into colours, or comes back in *alpha for
// image shaders. False when nothing should be drawn.
bool SetCairoSource(cairo_t* cr, const Paint& paint, double* alpha) {
    *alpha = 1;
    const ColorFilter* cf = paint.colorFilter().get();
    float pa = paint.alphaf();
    auto color = [&](const Color4f& c) {
        // SrcIn with C: the colour is C's, the alpha C's times the source alpha.
        if (cf)
            return Color4f{cf->color().r, cf->color().g, cf->color().b,
                           float(Clamp01(cf->color().a) * Clamp01(c.a))};
        return c;
    };
    // A plain colour is drawn with its own alpha; `pa` is multiplied in for shader sources only.
    // With a filter, a filter alpha of 0.5 and a colour alpha of 0.5 give 0.25.
    if (!paint.shader()) {
        Color4f c = color(paint.color4f());
        cairo_set_source_rgba(cr, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a));
        return true;
    }
    const ShaderImpl& s = AsImpl(*paint.shader());
    // A local matrix without an inverse flattens the shader, so nothing is drawn, even for the
    // Color kind.
    auto inv = s.localMatrix().invert();
    if (!inv)
        return false;
    cairo_pattern_t* pat = nullptr;
    switch (s.kind) {
        case ShaderKind::Color: {
            Color4f c = color(s.color);
            cairo_set_source_rgba(cr, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b),
                                  Clamp01(c.a) * Clamp01(pa));
            return true;
        }
        case ShaderKind::Linear:
            pat = cairo_pattern_create_linear(s.p0.x, s.p0.y, s.p1.x, s.p1.y);
            break;
        case ShaderKind::Radial:
            pat = cairo_pattern_create_radial(s.p0.x, s.p0.y, 0, s.p0.x, s.p0.y, s.radius);
            break;
        case ShaderKind::Image: {
            if (cf)
                return false;  // needs the plane path
            cairo_surface_t* surf = WrapImage(s.image);
            if (!surf)
                return false;
            pat = cairo_pattern_create_for_surface(surf);
            // The pattern holds its own reference to the surface, so the local one is dropped at
            // once.
            cairo_surface_destroy(surf);
            // Cubic reaches here only as the fallback for transforms pixman cannot hold.
            cairo_pattern_set_filter(pat,
                                     s.sampling.filter == FilterMode::Linear || s.sampling.useCubic
                                         ? CAIRO_FILTER_BILINEAR
                                         : CAIRO_FILTER_NEAREST);
            cairo_pattern_set_extend(pat, ToExtend(s.tileX));
            *alpha = Clamp01(pa);
            break;
        }
        case ShaderKind::Sweep:
            return false;
    }
    if (s.kind == ShaderKind::Linear || s.kind == ShaderKind::Radial) {
        // Filter and paint alpha are folded into every stop, so gradients need no separate alpha
        // and *alpha stays 1.
        for (size_t i = 0; i < s.colors.size(); ++i) {
            Color4f c = color(s.colors[i]);
            cairo_pattern_add_color_stop_rgba(pat, s.pos[i], Clamp01(c.r), Clamp01(c.g),
                                              Clamp01(c.b), Clamp01(c.a) * Clamp01(pa));
        }
        cairo_pattern_set_extend(pat, ToExtend(s.tileX));
    }
    cairo_matrix_t cm;
    // A cairo pattern matrix maps user space to pattern space, hence the inverse. cairo_set_source
    // fixes the pattern to the matrix in force at that moment, so it must run under the user
    // matrix; the switch to identity for hairlines then does not move the source.
    ToCairoMatrix(*inv, &cm);
    cairo_pattern_set_matrix(pat, &cm);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
    return true;
}

void SetStroke(cairo_t* cr, const Paint& paint, double scale) {
    // `scale` applies only to the dashes, not to the width. Width 0 means a hairline, whose 1.0 is
    // one pixel because the caller strokes it under the identity. Dash lengths are in user units:
    // {4, 2} at a mean scale of 3 becomes {12, 6}.
    cairo_set_line_width(cr, paint.strokeWidth() > 0 ? paint.strokeWidth() : 1.0);
    cairo_set_miter_limit(cr, paint.strokeMiter());
    switch (paint.strokeCap()) {
        case Paint::Cap::Butt:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        case Paint::Cap::Round:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            break;
        case Paint::Cap::Square:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            break;
    }
    switch (paint.strokeJoin()) {
        case Paint::Join::Miter:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            break;
        case Paint::Join::Round:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            break;
        case Paint::Join::Bevel:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
            break;
    }
    if (const PathEffect* pe = paint.pathEffect().get()) {
        std::vector<double> d(pe->intervals().begin(), pe->intervals().end());
        for (double& v : d)
            v *= scale;
        cairo_set_dash(cr, d.data(), int(d.size()), pe->phase() * scale);
    } else {
        // Clears any dash pattern already set on the context.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// Strokes (or fills) the geometry into cr: hairlines are stroked 1 px wide in device space.
// The path must already be appended under the user matrix.
void StrokeCurrentPath(cairo_t* cr, const Paint& paint, const Matrix& m) {
    // A real width is stroked under the user matrix, so it scales and skews with it. The hairline
    // branch leaves cr at the identity; callers rely on an enclosing cairo_restore or
    // cairo_pop_group to undo that.
    if (paint.strokeWidth() > 0) {
        SetStroke(cr, paint, 1.0);
        cairo_stroke(cr);
    } else {
        // The appended path is already in device space: stroke it under the identity.
        cairo_identity_matrix(cr);
        SetStroke(cr, paint, double(m.meanScale()));
        cairo_stroke(cr);
    }
}

// ---- draws ----

static bool IsStroke(const Paint& paint, bool forceFill) {
    // StrokeAndFill counts as a stroke here and gets its fill added later. forceFill overrides the
    // style for images and whole-clip paints.
    return !forceFill && paint.style() != Paint::Style::Fill;
}

void Canvas::Impl::draw(const Path& path, const Paint& paint, bool forceFill) {
    State& st = state();
    if (!st.matrixOk || st.clipEmpty || !path.isFinite() || path.isEmpty())
        return;
    // This test comes before the style is looked at, so a bad stroke width also drops a fill.
    if (!std::isfinite(paint.strokeWidth()) || paint.strokeWidth() < 0)
        return;
    if (paint.blendMode() == BlendMode::Dst)
        return;
    if (paint.imageFilter()) {
        drawFiltered(path, paint, forceFill);
        return;
    }
    bool stroke = IsStroke(paint, forceFill);
    bool strokeAndFill = stroke && paint.style() == Paint::Style::StrokeAndFill;
    bool general = paint.maskFilter() || !CairoSource(paint) ||
                   (paint.colorFilter() && paint.shader() &&
                    AsImpl(*paint.shader()).kind == ShaderKind::Image);
    // cairo treats IN, DEST_IN, OUT and DEST_ATOP as unbounded, and under a clip it does not
    // blend them as c·mode(s, d) + (1 − c)·d at partial coverage: anti-aliased fill edges came
    // out up to 17 levels off. Fills and strokes in these modes both go through the layer's own
    // compositor, which applies that rule from one coverage mask.
    if (!CairoBounded(paint.blendMode()))
        general = true;
    // An image source in these modes follows cairo's unbounded rule instead: the source is
    // transparent outside the image's geometry, so the mode acts over the whole clip (a mask
    // drawn in DstIn keeps only what lies under it) and edges blend as (c·s) OP d.
    const bool unbounded = !CairoBounded(paint.blendMode()) && paint.shader() &&
                           AsImpl(*paint.shader()).kind == ShaderKind::Image;
    if (general) {
        drawGeneral(path, paint, forceFill, unbounded);
        return;
    }
    // Operator, source, clip and matrix changes below are all undone by the matching
    // cairo_restore, which each return after this point must call.
    cairo_save(cr);
    cairo_set_antialias(cr, paint.isAntiAlias() ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, path.fillType() == PathFillType::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                     : CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(cr, ToCairo(paint.blendMode()));
    double alpha = 1;
    if (!SetCairoSource(cr, paint, &alpha)) {
        cairo_restore(cr);
        return;
    }
    if (!stroke) {
        // Clip to the geometry, then paint: the clip is a coverage lerp, which bounds every mode.
        cairo_new_path(cr);
        AppendPath(cr, path, st.matrix);
        cairo_clip(cr);
        if (paint.blendMode() == BlendMode::Clear) {
            // Clear ignores the source, its alpha included.
            cairo_paint(cr);
        } else if (paint.blendMode() == BlendMode::Src && alpha < 1) {
            // cairo lerps SOURCE towards the source by a paint alpha instead of scaling the
            // source by it. Clearing under the geometry clip, then adding the source scaled by
            // alpha under the same clip gives c·(a·s) + (1 − c)·d.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            // Example for one channel with coverage 0.5, alpha 0.5, source 1 and destination 0.2:
            // the clear leaves 0.1, the add brings 0.25, and the result is 0.35.
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
            cairo_paint_with_alpha(cr, alpha);
        } else {
            cairo_paint_with_alpha(cr, alpha);
        }
    } else if (!strokeAndFill && alpha >= 1 && paint.blendMode() == BlendMode::SrcOver &&
               path.countVerbs() == 2 && path.verbs()[0] == Path::Verb::Move &&
               path.verbs()[1] == Path::Verb::Line) {
        // One straight segment cannot overlap itself: stroked straight onto the target, without
        // a coverage group (grid patterns draw hundreds of these a frame).
        cairo_new_path(cr);
        // A translucent colour may take this route too, because alpha falls below 1 only for image
        // shaders.
        AppendPath(cr, path, st.matrix);
        StrokeCurrentPath(cr, paint, st.matrix);
    } else {
        // cairo makes a group as large as the clip: narrowed first to the stroke's own device
        // bounds (whole pixels, so nothing it draws changes), a grid line costs its own pixels
        // instead of a canvas-sized mask cleared and composited per line.
        const Matrix& m = st.matrix;
        // The root of the summed squares is never less than the matrix's largest stretch: a
        // uniform scale of 2 gives about 2.83. Too large a reach only costs pixels, while too
        // small a one would cut the stroke.
        const float norm = std::sqrt(m.scaleX() * m.scaleX() + m.skewX() * m.skewX() +
                                     m.skewY() * m.skewY() + m.scaleY() * m.scaleY());
        // A miter tip can extend half the width times the miter limit; the minimum of 1.5 covers
        // square caps, which reach about 1.42 half widths. Width 4, limit 4 and norm 2.83 give
        // about 22.6 pixels.
        const float reach = paint.strokeWidth() > 0 ? 0.5f * paint.strokeWidth() *
                                                          std::max(paint.strokeMiter(), 1.5f) *
                                                          norm
                                                    : 1.0f;
        const Rect clip = Rect::Make(st.clipBounds);
        Rect device = m.mapRect(path.bounds()).makeOutset(reach + 2, reach + 2);
        if (!(std::isfinite(reach) && reach < 1e6f) || !device.isFinite())
            device = clip;
        if (!device.intersect(clip)) {
            cairo_restore(cr);
            return;
        }
        const IRect area = device.roundOut();
        cairo_matrix_t user;
        cairo_get_matrix(cr, &user);
        // The area is in device pixels, so its rectangle is added under the identity. The user
        // matrix must be back before AppendPath runs.
        cairo_identity_matrix(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        cairo_clip(cr);
        cairo_set_matrix(cr, &user);
        // Coverage of the stroke (and fill) as one mask, so overlaps are not drawn twice.
        cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_new_path(cr);
        AppendPath(cr, path, st.matrix);
        // The preserving fill keeps the path for the stroke that follows. Both add opaque black to
        // the same mask, so their overlap still counts once.
        if (strokeAndFill)
            cairo_fill_preserve(cr);
        StrokeCurrentPath(cr, paint, st.matrix);
        cairo_pattern_t* coverage = cairo_pop_group(cr);
        if (alpha < 1 && paint.blendMode() == BlendMode::Src) {
            // As for fills: clear under the coverage, then add the source scaled by alpha.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_mask(cr, coverage);
            cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
        }
        if (alpha < 1 && paint.blendMode() != BlendMode::Clear) {
            // Image sources carry the paint's alpha apart: fold it into the mask.
            cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);  // the group restores the draw's own
            cairo_set_source(cr, coverage);
            // Coverage 0.8 at alpha 0.5 becomes a mask value of 0.4. For Src the clear above has
            // already used the unscaled coverage, so only the added source is weakened.
            cairo_paint_with_alpha(cr, alpha);
            cairo_pattern_destroy(coverage);
            coverage = cairo_pop_group(cr);
            double dummy;
            SetCairoSource(cr, paint, &dummy);
        }
        cairo_mask(cr, coverage);
        cairo_pattern_destroy(coverage);
    }
    cairo_restore(cr);
}

void Canvas::Impl::fillClip(const Paint& paint) {
    if (state().clipEmpty || !state().matrixOk)
        return;
    Rect local = Rect::Make(state().clipBounds);
    auto inv = state().matrix.invert();
    if (!inv)
        return;
    Path p;
    // The clip bounds are enlarged by a pixel and mapped back to user space, so the rectangle
    // covers the whole clip under any invertible matrix and its own soft edges fall outside. The
    // clip then trims the excess.
    p.addRect(inv->mapRect(local.makeOutset(1, 1)));
    draw(p, paint, true);
}

void Canvas::clear(const Color4f& color) {
    // Src replaces the pixels, alpha included, but only inside the current clip.
    drawColor(color, BlendMode::Src);
}

void Canvas::drawColor(const Color4f& color, BlendMode mode) {
    Impl& d = *impl_;
    if (d.state().clipEmpty)
        return;
    // Bounded modes paint the clip directly. The others go through draw(), which hands them to
    // drawGeneral.
    if (CairoBounded(mode)) {
        cairo_save(d.cr);
        cairo_set_operator(d.cr, ToCairo(mode));
        cairo_set_source_rgba(d.cr, Clamp01(color.r), Clamp01(color.g), Clamp01(color.b),
                              Clamp01(color.a));
        cairo_paint(d.cr);
        cairo_restore(d.cr);
        return;
    }
    Paint p(color);
    p.setBlendMode(mode);
    d.fillClip(p);
}

void Canvas::drawPaint(const Paint& paint) {
    impl_->fillClip(paint);
}

void Canvas::drawRect(const Rect& rect, const Paint& paint) {
    if (!rect.isFinite())
        return;
    Path p;
    p.addRect(rect.makeSorted());
    impl_->draw(p, paint);
}

void Canvas::drawRRect(const RRect& rrect, const Paint& paint) {
    if (!rrect.rect.isFinite())
        return;
    Path p;
    p.addRRect(rrect);
    impl_->draw(p, paint);
}

void Canvas::drawOval(const Rect& oval, const Paint& paint) {
    if (!oval.isFinite())
        return;
    Path p;
    p.addOval(oval);
    impl_->draw(p, paint);
}

void Canvas::drawCircle(float cx, float cy, float radius, const Paint& paint) {
    Path p;
    // No check is needed here, since draw() rejects a path that is not finite.
    p.addCircle(cx, cy, radius);
    impl_->draw(p, paint);
}

void Canvas::drawLine(float x0, float y0, float x1, float y1, const Paint& paint) {
    Path p;
    p.moveTo(x0, y0).lineTo(x1, y1);
    Paint stroke = paint;
    // A line has no inside: it is always stroked.
    stroke.setStyle(Paint::Style::Stroke);
    impl_->draw(p, stroke);
}

void Canvas::drawPath(const Path& path, const Paint& paint) {
    impl_->draw(path, paint);
}

void Canvas::drawArea(const Area& area, const Paint& paint) {
    impl_->drawArea(area, paint);
}

void Canvas::Impl::drawImageRect(const ImagePtr& image, const Rect& src, const Rect& dst,
                                 const SamplingOptions& sampling, const Paint* paintIn) {
    if (!image || !src.isFinite() || !dst.isFinite() || src.isEmpty() || dst.isEmpty())
        return;
    auto local = Matrix::RectToRect(src, dst);
    if (!local)
        return;
    Paint paint = paintIn ? *paintIn : Paint();
    // The caller's paint is copied, so these changes stay local. Its shader is replaced by the
    // image, while its alpha, blend mode and filters still apply.
    paint.setStyle(Paint::Style::Fill);
    paint.setPathEffect(nullptr);
    // `local` maps src onto dst. Clamp repeats the border pixels, so bilinear sampling at the
    // image's edge does not mix in transparency; the dst rectangle filled below limits what is
    // drawn.
    paint.setShader(image->makeShader(TileMode::Clamp, TileMode::Clamp, sampling, &*local));
    if (!paint.shader())
        return;
    Path p;
    p.addRect(dst.makeSorted());
    draw(p, paint, true);
}

void Canvas::drawImage(const ImagePtr& image, float x, float y, const SamplingOptions& sampling,
                       const Paint* paint) {
    if (!image)
        return;
    Rect r = Rect::Make(image->bounds());
    impl_->drawImageRect(image, r, r.makeOffset(x, y), sampling, paint);
}

void Canvas::drawImageRect(const ImagePtr& image, const Rect& src, const Rect& dst,
                           const SamplingOptions& sampling, const Paint* paint) {
    impl_->drawImageRect(image, src, dst, sampling, paint);
}

void Canvas::drawImageRect(const ImagePtr& image, const Rect& dst, const SamplingOptions& sampling,
                           const Paint* paint) {
    if (!image)
        return;
    impl_->drawImageRect(image, Rect::Make(image->bounds()), dst, sampling, paint);
}

Surface* Canvas::surface() const {
    return impl_->surface;
}

ImageInfo Canvas::imageInfo() const {
    return impl_->surface->info();
}

cairo_t* Canvas::nativeContext() {
    // Lends the live context, which still belongs to the canvas. Matrix or clip changes made
    // through it are not seen by the State stack, so callers must undo them before using the
    // canvas again.
    return impl_->cr;
}

}  // namespace kxgfx
