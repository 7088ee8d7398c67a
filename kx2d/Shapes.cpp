/*
 * Turns slide-element messages into drawing objects: outline paths, rotation and flip matrices,
 * stroke paints, gradient shaders and drop-shadow filters. Preset shapes are computed directly in
 * the coordinates of the element's rectangle, while custom paths and gradients live on a unit
 * square that is scaled and then translated onto the rectangle. Because y grows downwards,
 * counter-clockwise angles are handled by subtracting sines or negating the angle. No function
 * keeps state, so calls need no order; the outline's length, measured by the caller, is what ties
 * a dashed stroke to its path.
 */
#include "kx2d/Shapes.h"

#include <cmath>

#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "shared/core/ZelProto/GraphicsValues.h"

namespace kx2d::renderer {
namespace {

using kx::data::Graphics_Path_Shape;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

kxgfx::Point ToPoint(const kx::data::Graphics_Point& p) { return {float(p.x()), float(p.y())}; }

kxgfx::Color4f ToColor(const kx::data::Color& c) {
    return {c.red(), c.green(), c.blue(), c.alpha()};
}

// Mirrors about (cx, cy), so the centre stays where it is: with cx = 50 a horizontal flip sends x
// = 20 to 80. A mode that flips neither axis leaves the matrix as it came.
void AddFlip(int mode, kxgfx::Matrix* flip, float cx, float cy) {
    const zel::FlipAxes axes = zel::FlipAxesOf(mode);
    if (axes.horizontal || axes.vertical) {
        flip->postScale(axes.horizontal ? -1 : 1, axes.vertical ? -1 : 1, cx, cy);
    }
}

// Rotation and flip go into two matrices so that a caller can apply one without the other, as the
// layer drawing does when it drops the flip before text. Both use the same centre, that of the
// rectangle passed in, which need not be the element's own.
void Transforms(double degrees, int flipMode, kxgfx::Matrix* rotation, kxgfx::Matrix* flip,
                const kxgfx::Rect& rect, bool negate) {
    const float cx = rect.centerX();
    const float cy = rect.centerY();
    const float rho = float(negate ? -degrees : degrees);
    rotation->postRotate(rho, cx, cy);
    AddFlip(flipMode, flip, cx, cy);
}

// Returns an empty path when there are no points. The points are connected in unit-square
// coordinates first and moved onto the rectangle at the end.
kxgfx::Path CustomPath(const kx::data::Graphics_Path& p, const kxgfx::Rect& r) {
    kxgfx::Path path;
    const int m = p.points_size();
    if (m == 0) {
        return path;
    }
    path.moveTo(ToPoint(p.points(0).point()));
    const int c = p.closed() ? 1 : 0;
    // An open path of m points has m - 1 segments and a closed one has m, the last wrapping to
    // point 0 through the modulo. With four closed points i runs from 0 to 3 and the final segment
    // is 3 to 0; with one open point the loop does not run.
    for (int i = 0; i <= m - 2 + c; ++i) {
        const auto& a = p.points(i);
        const auto& b = p.points((i + 1) % m);
        if (!a.curved() && !b.curved()) {
            path.lineTo(ToPoint(b.point()));
            continue;
        }
        // A segment is curved if either end is. It leaves a through q1 and enters b through q0; an
        // end that is not curved uses its own point as the control point, so its handle has zero
        // length.
        const kxgfx::Point c1 = ToPoint(a.curved() ? a.q1() : a.point());
        const kxgfx::Point c2 = ToPoint(b.curved() ? b.q0() : b.point());
        const kxgfx::Point end = ToPoint(b.point());
        path.cubicTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
    }
    if (p.closed()) {
        path.close();
    }
    // Scale must come before the translation. With a rectangle from (100, 50) to (300, 150), the
    // point (0.5, 0.5) becomes (100, 50) and then (200, 100).
    kxgfx::Matrix m2 = kxgfx::Matrix::Scale(r.width(), r.height());
    m2.postTranslate(r.left, r.top);
    path.transform(m2);
    return path;
}

}  // namespace

kxgfx::Rect ElementRect(const kx::data::Graphics_Rect& rect) {
    const float x = float(rect.origin().x());
    const float y = float(rect.origin().y());
    return kxgfx::Rect::MakeLTRB(x, y, x + float(rect.size().width()),
                                 y + float(rect.size().height()));
}

kxgfx::Path BuildElementPath(const kx::data::Graphics_Path& path,
                             const kx::data::Graphics_Rect& rect) {
    return BuildShapePath(path, ElementRect(rect));
}

// Branches that break share the close at the end. Rectangles, ovals and rounded rectangles return
// early because they are added as whole contours, and a custom path returns early because its
// message decides whether it closes.
kxgfx::Path BuildShapePath(const kx::data::Graphics_Path& p, const kxgfx::Rect& r) {
    const float l = r.left, t = r.top, rr = r.right, b = r.bottom;
    // The two edges are added in double so the sum is not rounded to float before it is halved.
    const float cx = float((double(l) + double(rr)) / 2.0);
    const float cy = float((double(t) + double(b)) / 2.0);
    const float w = rr - l;
    const float h = b - t;
    const auto& shape = p.shape();
    kxgfx::Path path;
    switch (shape.type()) {
        case Graphics_Path_Shape::TYPE_RECTANGLE:
            path.addRect(r);
            return path;
        case Graphics_Path_Shape::TYPE_ELLIPSE:
            path.addOval(r);
            return path;
        case Graphics_Path_Shape::TYPE_ROUNDED_RECTANGLE: {
            // Roundness is a fraction of half the shorter side: on a 200 by 100 rectangle, 1 gives
            // a radius of 50 and fully round ends, 0 gives square corners.
            const float radius =
                std::min(w, h) * float(shape.rounded_rectangle().roundness() * 0.5);
            path.addRRect(kxgfx::RRect::MakeRectXY(r, radius, radius));
            return path;
        }
        case Graphics_Path_Shape::TYPE_ISOSCELES_TRIANGLE:
            path.moveTo(l, b).lineTo(cx, t).lineTo(rr, b);
            break;
        case Graphics_Path_Shape::TYPE_RIGHT_TRIANGLE:
            path.moveTo(l, b).lineTo(l, t).lineTo(rr, b);
            break;
        case Graphics_Path_Shape::TYPE_RHOMBUS:
            path.moveTo(l, cy).lineTo(cx, t).lineTo(rr, cy).lineTo(cx, b);
            break;
        case Graphics_Path_Shape::TYPE_STAR: {
            const int32_t n = int32_t(shape.star().number_points());
            // The inner radius is a fraction of the outer one, so it is halved here to scale the
            // full width and height: 0.5 gives k = 0.25, a notch a quarter of the width from the
            // centre.
            const float k = float(shape.star().inner_radius() * 0.5);
            path.moveTo(cx, t);
            for (int32_t i = 0; i < n; ++i) {
                // Starts at 90 degrees, the top, and runs counter-clockwise. Five points put tips
                // at 90, 162, 234 degrees and so on, with notches 36 degrees after each tip. Tip 0
                // is the moveTo above, hence the check on i. With n = 0 the loop is skipped and
                // nothing is divided by zero.
                const float alpha = float(i) * kTwoPi / float(n) + kHalfPi;
                if (i > 0) {
                    path.lineTo(w * 0.5f * std::cos(alpha) + cx,
                                h * -0.5f * std::sin(alpha) + cy);
                }
                const float beta = alpha + kPi / float(n);
                path.lineTo(w * k * std::cos(beta) + cx, cy - h * k * std::sin(beta));
            }
            break;
        }
        case Graphics_Path_Shape::TYPE_POLYGON: {
            const int32_t n = int32_t(shape.polygon().number_sides());
            path.moveTo(cx, t);
            // Corners lie on the ellipse inscribed in the rectangle, so a rectangle that is not
            // square stretches the polygon. Corner 0 is the moveTo; n = 4 adds the corners at 180,
            // 270 and 360 degrees, which makes a diamond.
            for (int32_t i = 1; i < n; ++i) {
                const float alpha = float(i) * kTwoPi / float(n) + kHalfPi;
                path.lineTo(w * 0.5f * std::cos(alpha) + cx, h * -0.5f * std::sin(alpha) + cy);
            }
            break;
        }
        case Graphics_Path_Shape::TYPE_RIGHT_ARROW: {
            // The corner gives the length of the shaft and its inset from top and bottom. On 200
            // by 100 a corner of (0.6, 0.25) makes a = 120 and s = 25: a shaft 120 long between y
            // = 25 and 75, then a head 80 long.
            const float a = w * float(shape.arrow().corner().x());
            const float s = h * float(shape.arrow().corner().y());
            path.moveTo(l, t + s)
                .lineTo(l + a, t + s)
                .lineTo(l + a, t)
                .lineTo(rr, cy)
                .lineTo(l + a, b)
                .lineTo(l + a, b - s)
                .lineTo(l, b - s);
            break;
        }
        case Graphics_Path_Shape::TYPE_DOUBLE_ARROW: {
            // Here a is measured from the far side of each head. With a width of 200 and corner x
            // 0.7, a = 140: the left head ends at rr - a = 60 and the right one starts at l + a =
            // 140.
            const float a = w * float(shape.arrow().corner().x());
            const float s = h * float(shape.arrow().corner().y());
            path.moveTo(l, cy)
                .lineTo(rr - a, t)
                .lineTo(rr - a, t + s)
                .lineTo(l + a, t + s)
                .lineTo(l + a, t)
                .lineTo(rr, cy)
                .lineTo(l + a, b)
                .lineTo(l + a, b - s)
                .lineTo(rr - a, b - s)
                .lineTo(rr - a, b);
            break;
        }
        default:
            return CustomPath(p, r);
    }
    path.close();
    return path;
}

void ElementTransforms(const kx::data::Graphics_Element& element, kxgfx::Matrix* rotation,
                       kxgfx::Matrix* flip, const kxgfx::Rect& rect, bool negate) {
    Transforms(element.rotation(), int(element.flipmode()), rotation, flip, rect, negate);
}

void LayerTransforms(const kx::data::RenderLayer& layer, kxgfx::Matrix* rotation,
                     kxgfx::Matrix* flip, const kxgfx::Rect& rect, bool negate) {
    Transforms(layer.rotation(), int(layer.flip_mode()), rotation, flip, rect, negate);
}

std::vector<float> StrokeDashIntervals(const kx::data::Graphics_Stroke& stroke,
                                       float perimeter) {
    const float w = float(stroke.width());
    float on = 0, gap = 0, period = 0;
    switch (stroke.style()) {
        case kx::data::Graphics_Stroke::STYLE_SQUARE_DASH:
            on = w, gap = w, period = 2 * w;
            break;
        case kx::data::Graphics_Stroke::STYLE_SHORT_DASH:
            on = 2 * w, gap = 2 * w, period = 4 * w;
            break;
        case kx::data::Graphics_Stroke::STYLE_LONG_DASH:
            on = 4 * w, gap = 2 * w, period = 6 * w;
            break;
        default:
            return {};
    }
    // Spreads the leftover length over the gaps so the pattern ends where it began. A short dash
    // of width 2 has a period of 8; on a perimeter of 100 that is 12.5 periods, so 12 are kept and
    // each gap grows by 0.5 * 8 / 12 to 4.33. A perimeter of 0 or less leaves the dash unfitted.
    if (perimeter > 0 && period > 0) {
        const float periods = perimeter / period;
        const float whole = std::floor(periods);
        if (!(whole >= 1) || !std::isfinite(periods)) {
            return {};  // shorter than one period: solid
        }
        gap += (periods - whole) * period / whole;
    }
    return {on, gap};
}

kxgfx::Paint MakeStrokePaint(const kx::data::Graphics_Stroke& stroke, float perimeter) {
    kxgfx::Paint paint;
    paint.setColor(ToColor(stroke.color()));
    paint.setAntiAlias(true);
    paint.setStyle(kxgfx::Paint::Style::Stroke);
    paint.setStrokeWidth(float(stroke.width()));
    // LayerBounds in the element renderer widens a layer by five half-widths to leave room for
    // these mitred corners, so the two values must change together.
    paint.setStrokeMiter(5);
    const std::vector<float> intervals = StrokeDashIntervals(stroke, perimeter);
    if (!intervals.empty()) {
        paint.setPathEffect(kxgfx::PathEffect::MakeDash(intervals.data(), 2, 0));
    }
    return paint;
}

// Fills both lists in step, a position for each colour, because the shader takes one count for the
// two. A length of 0 is read as 1, the full extent. No stops leave both lists empty.
void GradientStops(const kx::data::Graphics_Gradient& g, std::vector<kxgfx::Color4f>* colors,
                   std::vector<float>* positions) {
    colors->clear();
    positions->clear();
    float s = float(g.length());
    if (s == 0) {
        s = 1;
    }
    const int n = g.stops_size();
    bool allZero = true;
    for (const auto& stop : g.stops()) {
        allZero = allZero && stop.position() == 0;
    }
    // Stops that all sit at 0 are spread evenly: three stops at length 1 land on 0, 0.5 and 1. A
    // single stop stays at 0, which avoids dividing by n - 1.
    if (allZero) {
        for (int j = 0; j < n; ++j) {
            colors->push_back(ToColor(g.stops(j).color()));
            positions->push_back(n > 1 ? float(j) * s / float(n - 1) : 0.f);
        }
    } else {
        for (int j = 0; j < n; ++j) {
            const auto& stop = g.stops(j);
            colors->push_back(ToColor(stop.color()));
            positions->push_back(float(stop.position()) * s);
            // A blend point moves the place where two colours are mixed equally, by adding their
            // average as an extra stop. Between stops at 0.2 and 0.6 a blend point of 0.25 puts it
            // at 0.3. At 0.5 linear interpolation already passes through the average there, so
            // nothing is added.
            if (j + 1 < n && stop.blend_point() != 0.5) {
                const auto& next = g.stops(j + 1);
                const kxgfx::Color4f a = ToColor(stop.color());
                const kxgfx::Color4f b = ToColor(next.color());
                colors->push_back({(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2,
                                   (a.a + b.a) / 2});
                const double at = stop.position() +
                                  stop.blend_point() * (next.position() - stop.position());
                positions->push_back(float(at) * s);
            }
        }
    }
    if (s < 1 && !colors->empty()) {
        colors->push_back(colors->back());
        positions->push_back(1);
    }
}

// Returns null when the gradient has no stops as well as for an unknown type, so callers must
// allow for a missing shader.
kxgfx::ShaderPtr MakeGradientShader(const kx::data::Graphics_Gradient& g,
                                    const kx::data::Graphics_Rect& rect) {
    std::vector<kxgfx::Color4f> colors;
    std::vector<float> positions;
    GradientStops(g, &colors, &positions);
    if (colors.empty()) {
        return nullptr;
    }
    kxgfx::Matrix local = kxgfx::Matrix::Scale(float(rect.size().width()),
                                               float(rect.size().height()));
    local.postTranslate(float(rect.origin().x()), float(rect.origin().y()));
    const int count = int(colors.size());
    switch (g.type()) {
        case kx::data::Graphics_Gradient::TYPE_LINEAR: {
            const float a = float(g.angle()) * kPi / 180.f;
            // Folds the angle into the first quadrant, since the line's half-length depends only
            // on its slope. The four cases cover 0 to 360 degrees; 135 folds to 45 and 300 to 60.
            float folded;
            if (a < kHalfPi) {
                folded = a;
            } else if (a < kPi) {
                folded = kPi - a;
            } else if (a < 3 * kHalfPi) {
                folded = a - kPi;
            } else {
                folded = kTwoPi - a;
            }
            // The half-diagonal projected on the gradient's direction, so the end colours fall on
            // the corners of the square. At 0 degrees d = 0.5 and the line runs from (0, 0.5) to
            // (1, 0.5); at 45 degrees d = 0.707 and it runs from (0, 1) to (1, 0).
            const float d = std::sqrt(0.5f) * std::cos(kPi / 4 - folded);
            const kxgfx::Point p0{0.5f - d * std::cos(a), 0.5f + d * std::sin(a)};
            const kxgfx::Point p1{0.5f + d * std::cos(a), 0.5f - d * std::sin(a)};
            return kxgfx::Shader::MakeLinear(p0, p1, colors.data(), positions.data(), count,
                                             kxgfx::TileMode::Clamp, &local);
        }
        case kx::data::Graphics_Gradient::TYPE_RADIAL:
            // The square root of 0.5 is the distance from the centre to a corner of the unit
            // square, so the last position is reached exactly at the corners.
            return kxgfx::Shader::MakeRadial({0.5f, 0.5f}, std::sqrt(0.5f), colors.data(),
                                             positions.data(), count, kxgfx::TileMode::Clamp,
                                             &local);
        case kx::data::Graphics_Gradient::TYPE_ANGLE:
            // Prepended, so the turn happens on the unit square, about its own centre, before the
            // stretch to the rectangle.
            local.preRotate(-float(g.angle()), 0.5f, 0.5f);
            return kxgfx::Shader::MakeSweep({0.5f, 0.5f}, colors.data(), positions.data(), count,
                                            &local);
        default:
            return nullptr;
    }
}

kxgfx::ImageFilterPtr MakeDropShadowFilter(float dx, float dy, float sigmaX, float sigmaY,
                                           const kxgfx::Color4f& color, bool shadowOnly) {
    return shadowOnly ? kxgfx::ImageFilter::MakeDropShadowOnly(dx, dy, sigmaX, sigmaY, color)
                      : kxgfx::ImageFilter::MakeDropShadow(dx, dy, sigmaX, sigmaY, color);
}

// Gives the upright box around the turned rectangle, with the same centre: 100 by 20 turned by 90
// degrees becomes 20 by 100.
kxgfx::Rect RotatedBounds(const kxgfx::Rect& rect, float degrees) {
    return kxgfx::Matrix::RotateDeg(degrees, {rect.centerX(), rect.centerY()}).mapRect(rect);
}

kxgfx::Point RotatePoint(kxgfx::Point point, kxgfx::Point center, float degrees) {
    kxgfx::Matrix::RotateDeg(degrees, center).mapPoints(&point, 1);
    return point;
}

}  // namespace kx2d::renderer
