// Element outlines, transforms, dashes, gradient stops and shadows.

#include <gtest/gtest.h>

#include <cmath>

#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "kx2d/Shapes.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer {
namespace {

using kx::data::Graphics_Path;
using kx::data::Graphics_Path_Shape;
using kxgfx::Path;
using kxgfx::Point;
using kxgfx::Rect;

std::vector<Point> Points(const Path& path) { return path.points(); }

// Compares the points in order, each within 0.01. The size check comes first so the loop can't
// index past the shorter list; it leaves only this helper, so the calling test carries on with its
// later checks. The what label tells the table cases apart.
void ExpectPoints(const Path& path, const std::vector<Point>& expect, const std::string& what) {
    const auto got = Points(path);
    ASSERT_EQ(got.size(), expect.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, expect[i].x, 0.01) << what << " point " << i;
        EXPECT_NEAR(got[i].y, expect[i].y, 0.01) << what << " point " << i;
    }
}

// A close verb adds no point, so the point lists can't show whether an outline is closed; the last
// verb does. The emptiness test must come first, since back() on an empty vector is undefined.
bool EndsWithClose(const Path& path) {
    return !path.verbs().empty() && path.verbs().back() == Path::Verb::Close;
}

// Only the type is set. Arrow corners, side counts and roundness stay at their defaults until a
// test fills them in.
Graphics_Path Shape(Graphics_Path_Shape::Type type) {
    Graphics_Path path;
    path.mutable_shape()->set_type(type);
    return path;
}

TEST(ShapePathTest, PolygonShapes) {
    const Rect r = Rect::MakeLTRB(0, 0, 100, 100);
    struct Case {
        const char* what;
        Graphics_Path path;
        std::vector<Point> expect;
    };
    Graphics_Path arrow = Shape(Graphics_Path_Shape::TYPE_RIGHT_ARROW);
    // The corner is a fraction of the rectangle. On 100 x 100 the head starts at x = 60 and the
    // shaft's upper edge lies at y = 25, its lower edge mirrored at 100 - 25 = 75.
    arrow.mutable_shape()->mutable_arrow()->mutable_corner()->set_x(0.6);
    arrow.mutable_shape()->mutable_arrow()->mutable_corner()->set_y(0.25);
    // The same corner serves both heads: the right one starts at x = 60 and the left one is its
    // mirror at 100 - 60 = 40.
    Graphics_Path twoHeads = Shape(Graphics_Path_Shape::TYPE_DOUBLE_ARROW);
    *twoHeads.mutable_shape()->mutable_arrow() = arrow.shape().arrow();
    Graphics_Path polygon = Shape(Graphics_Path_Shape::TYPE_POLYGON);
    // Corners lie on a circle of radius 50 about (50, 50), starting at the top and going round by
    // the left. The second is 120 degrees on: x = 50 - 50 * sin 120 = 6.70, y = 50 + 25 = 75.
    polygon.mutable_shape()->mutable_polygon()->set_number_sides(3);
    const std::vector<Case> cases = {
        {"isosceles", Shape(Graphics_Path_Shape::TYPE_ISOSCELES_TRIANGLE),
         {{0, 100}, {50, 0}, {100, 100}}},
        {"right triangle", Shape(Graphics_Path_Shape::TYPE_RIGHT_TRIANGLE),
         {{0, 100}, {0, 0}, {100, 100}}},
        {"rhombus", Shape(Graphics_Path_Shape::TYPE_RHOMBUS),
         {{0, 50}, {50, 0}, {100, 50}, {50, 100}}},
        {"polygon 3", polygon, {{50, 0}, {6.70f, 75}, {93.30f, 75}}},
        {"right arrow", arrow,
         {{0, 25}, {60, 25}, {60, 0}, {100, 50}, {60, 100}, {60, 75}, {0, 75}}},
        {"double arrow", twoHeads,
         {{0, 50}, {40, 0}, {40, 25}, {60, 25}, {60, 0}, {100, 50}, {60, 100}, {60, 75},
          {40, 75}, {40, 100}}},
    };
    for (const Case& c : cases) {
        const Path path = BuildShapePath(c.path, r);
        ExpectPoints(path, c.expect, c.what);
        EXPECT_TRUE(EndsWithClose(path)) << c.what;
    }
}

TEST(ShapePathTest, StarAlternatesOuterAndInnerPoints) {
    Graphics_Path star = Shape(Graphics_Path_Shape::TYPE_STAR);
    star.mutable_shape()->mutable_star()->set_number_points(5);
    star.mutable_shape()->mutable_star()->set_inner_radius(0.5);
    const Path path = BuildShapePath(star, Rect::MakeWH(100, 100));
    const auto pts = Points(path);
    ASSERT_EQ(pts.size(), 10u);  // the move and nine lines
    EXPECT_NEAR(pts[0].x, 50, 1e-3);
    EXPECT_NEAR(pts[0].y, 0, 1e-3);
    // Even indices are the tips at radius 50, odd ones the notches at 50 * 0.5 = 25. The first
    // point is the top tip, which fixes the parity.
    for (size_t i = 0; i < pts.size(); ++i) {
        const float radius = std::hypot(pts[i].x - 50, pts[i].y - 50);
        EXPECT_NEAR(radius, i % 2 == 0 ? 50 : 25, 0.01) << i;
    }
    EXPECT_TRUE(EndsWithClose(path));
    // Without a point count the star comes down to a single point, not to an empty path.
    Graphics_Path none = Shape(Graphics_Path_Shape::TYPE_STAR);
    EXPECT_EQ(Points(BuildShapePath(none, Rect::MakeWH(10, 10))).size(), 1u);
}

TEST(ShapePathTest, RectanglesOvalsAndRoundness) {
    const Rect r = Rect::MakeLTRB(0, 0, 200, 100);
    const Path rect = BuildShapePath(Shape(Graphics_Path_Shape::TYPE_RECTANGLE), r);
    ExpectPoints(rect, {{0, 0}, {200, 0}, {200, 100}, {0, 100}}, "rectangle");
    const Path oval = BuildShapePath(Shape(Graphics_Path_Shape::TYPE_ELLIPSE), r);
    const Rect ob = oval.computeTightBounds();
    EXPECT_NEAR(ob.width(), 200, 0.01);
    EXPECT_NEAR(ob.height(), 100, 0.01);

    Graphics_Path rounded = Shape(Graphics_Path_Shape::TYPE_ROUNDED_RECTANGLE);
    // Full roundness makes the radius half the shorter side, here 100 / 2, so the short ends
    // become half circles.
    rounded.mutable_shape()->mutable_rounded_rectangle()->set_roundness(1);
    const Path rr = BuildShapePath(rounded, r);
    // Radius 50: the outline meets the top edge only from x = 50 to 150.
    const auto extents = rr.bandExtents(0, 0.5f);
    ASSERT_TRUE(extents);
    // Half a pixel below the top, the corner circle is sqrt(50 * 50 - 49.5 * 49.5), about 7, away
    // from its centre line. The band therefore spans about 43 to 157, and the limits leave a
    // little room on both sides.
    EXPECT_GT(extents->first, 40);
    EXPECT_LT(extents->second, 160);
    EXPECT_NEAR(rr.computeTightBounds().width(), 200, 0.01);
}

TEST(ShapePathTest, CustomPathsAndBezierSegments) {
    Graphics_Path p;
    // Custom points are fractions of the element's bounds: (1, 1) becomes (10 + 1 * 100, 20 + 1 *
    // 50) = (110, 70).
    for (auto [x, y] : {std::pair{0., 0.}, {1., 0.}, {1., 1.}}) {
        auto* pt = p.add_points();
        pt->mutable_point()->set_x(x);
        pt->mutable_point()->set_y(y);
    }
    kx::data::Graphics_Rect rect;
    rect.mutable_origin()->set_x(10);
    rect.mutable_origin()->set_y(20);
    rect.mutable_size()->set_width(100);
    rect.mutable_size()->set_height(50);
    const Path open = BuildElementPath(p, rect);
    ExpectPoints(open, {{10, 20}, {110, 20}, {110, 70}}, "open");
    EXPECT_FALSE(EndsWithClose(open));
    p.set_closed(true);
    const Path closed = BuildElementPath(p, rect);
    // Closing draws a line back to the first point before the close verb, hence the repeated (10,
    // 20). The built-in shapes above end without such a repeat.
    ExpectPoints(closed, {{10, 20}, {110, 20}, {110, 70}, {10, 20}}, "closed");
    EXPECT_TRUE(EndsWithClose(closed));

    // Only the second point curved: the first control point is the first point itself.
    Graphics_Path curve;
    auto* a = curve.add_points();
    a->mutable_point()->set_x(0);
    a->mutable_q1()->set_x(0.9);  // ignored: a is not curved
    auto* b = curve.add_points();
    b->mutable_point()->set_x(1);
    b->mutable_point()->set_y(1);
    b->mutable_q0()->set_x(0.5);
    b->set_curved(true);
    const Path bezier = BuildShapePath(curve, Rect::MakeWH(10, 10));
    // The curved point's own q0 is the second control point: 0.5 * 10 = 5, with the unset y read
    // as 0. Had the q1 of the first point been used, the second entry would be (9, 0).
    ExpectPoints(bezier, {{0, 0}, {0, 0}, {5, 0}, {10, 10}}, "bezier");
    EXPECT_TRUE(BuildShapePath(Graphics_Path(), Rect::MakeWH(5, 5)).isEmpty());
}

TEST(ElementTransformTest, RotationAndFlipsAboutTheCentre) {
    kx::data::Graphics_Element element;
    element.set_rotation(90);
    element.set_flipmode(kx::data::Graphics_Element::FLIP_MODE_HORIZONTAL);
    kxgfx::Matrix rotation, flip;
    const Rect r = Rect::MakeLTRB(0, 0, 20, 10);
    // Flip and rotation come back as separate matrices, both about the centre (10, 5). The point
    // goes through the flip first and the rotation second; the other order would end somewhere
    // else.
    ElementTransforms(element, &rotation, &flip, r, false);
    Point p{0, 0};
    flip.mapPoints(&p, 1);
    EXPECT_NEAR(p.x, 20, 1e-4);
    EXPECT_NEAR(p.y, 0, 1e-4);
    rotation.mapPoints(&p, 1);  // (20, 0) turned clockwise by 90 about (10, 5)
    EXPECT_NEAR(p.x, 15, 1e-4);
    EXPECT_NEAR(p.y, 15, 1e-4);

    kx::data::RenderLayer layer;
    layer.set_rotation(90);
    layer.set_flip_mode(kx::data::Graphics_Element::FLIP_MODE_BOTH);
    kxgfx::Matrix lr, lf;
    // The last argument reverses the sense of the rotation. The flip takes no part in that:
    // FLIP_MODE_BOTH still sends (0, 0) to the opposite corner (20, 10).
    LayerTransforms(layer, &lr, &lf, r, true);
    Point q{20, 0};
    lr.mapPoints(&q, 1);  // negated: counter-clockwise
    EXPECT_NEAR(q.x, 5, 1e-4);
    EXPECT_NEAR(q.y, -5, 1e-4);
    Point f{0, 0};
    lf.mapPoints(&f, 1);
    EXPECT_NEAR(f.x, 20, 1e-4);
    EXPECT_NEAR(f.y, 10, 1e-4);

    // A quarter turn about the centre (10, 5) swaps the sides: 10 wide and 20 high gives x from 5
    // to 15 and y from -5 to 15.
    const Rect bounds = RotatedBounds(Rect::MakeLTRB(0, 0, 20, 10), 90);
    EXPECT_NEAR(bounds.left, 5, 1e-4);
    EXPECT_NEAR(bounds.top, -5, 1e-4);
    EXPECT_NEAR(bounds.right, 15, 1e-4);
    EXPECT_NEAR(bounds.bottom, 15, 1e-4);
    // The second argument is the pivot. With y pointing down, a positive angle turns clockwise on
    // screen, so (1, 0) goes to (0, 1).
    const Point turned = RotatePoint({1, 0}, {0, 0}, 90);
    EXPECT_NEAR(turned.x, 0, 1e-6);
    EXPECT_NEAR(turned.y, 1, 1e-6);
}

// Dashes keep their length and the gaps take up the remainder, so that the pattern meets itself at
// the end of the outline. A square dash of width 2 has a period of 4: a perimeter of 21 holds
// five, and 21 / 5 = 4.2 leaves a gap of 2.2. A perimeter of 3 is shorter than one period and
// gives no dashes, while 0 leaves the pattern unstretched.
TEST(StrokePaintTest, DashStretchedToWholePeriods) {
    struct Case {
        int style;
        double width;
        float perimeter;
        std::vector<float> expect;
    };
    using S = kx::data::Graphics_Stroke;
    const Case cases[] = {
        {S::STYLE_SQUARE_DASH, 2, 21, {2, 2.2f}},
        {S::STYLE_SQUARE_DASH, 2, 3, {}},
        {S::STYLE_SHORT_DASH, 1, 8, {2, 2}},
        {S::STYLE_LONG_DASH, 1, 13.5f, {4, 2.75f}},
        {S::STYLE_SOLID_LINE, 2, 100, {}},
        {S::STYLE_SQUARE_DASH, 2, 0, {2, 2}},
    };
    for (const Case& c : cases) {
        S stroke;
        stroke.set_style(S::Style(c.style));
        stroke.set_width(c.width);
        const auto got = StrokeDashIntervals(stroke, c.perimeter);
        ASSERT_EQ(got.size(), c.expect.size()) << c.style << " " << c.perimeter;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.expect[i], 1e-5) << c.style << " " << c.perimeter;
        }
        const kxgfx::Paint paint = MakeStrokePaint(stroke, c.perimeter);
        // An empty interval list means a solid line, so the paint must carry no path effect then.
        // Width and miter limit are set in both cases.
        EXPECT_EQ(paint.pathEffect() != nullptr, !c.expect.empty());
        EXPECT_EQ(paint.strokeWidth(), float(c.width));
        EXPECT_EQ(paint.strokeMiter(), 5.f);
    }
}

// Stop i gets the red value i, so a red in the result tells which stop it came from, or which two
// were mixed. Green and blue stay unset.
kx::data::Graphics_Gradient Gradient(std::vector<std::pair<double, double>> stops,
                                     double length = 0) {
    kx::data::Graphics_Gradient g;
    g.set_length(length);
    float shade = 0;
    for (auto [position, blend] : stops) {
        auto* s = g.add_stops();
        s->set_position(position);
        s->set_blend_point(blend);
        s->mutable_color()->set_red(shade);
        s->mutable_color()->set_alpha(1);
        shade += 1;
    }
    return g;
}

TEST(GradientTest, StopsLengthsAndBlendPoints) {
    struct Case {
        const char* what;
        kx::data::Graphics_Gradient gradient;
        std::vector<float> positions;
        std::vector<float> reds;
    };
    // Stops that all sit at 0 are spread evenly. A length of 0.5 halves the positions and repeats
    // the last colour at 1, while a length of 0 leaves them unscaled. A blend point other than 0.5
    // adds a stop there with the mean of its neighbours: at 0.25, red (0 + 1) / 2 = 0.5.
    const std::vector<Case> cases = {
        {"all at zero", Gradient({{0, 0.5}, {0, 0.5}, {0, 0.5}}), {0, 0.5f, 1}, {0, 1, 2}},
        {"half length", Gradient({{0, 0.5}, {1, 0.5}}, 0.5), {0, 0.5f, 1}, {0, 1, 1}},
        {"blend point", Gradient({{0, 0.25}, {1, 0.5}}), {0, 0.25f, 1}, {0, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        std::vector<kxgfx::Color4f> colors;
        std::vector<float> positions;
        GradientStops(c.gradient, &colors, &positions);
        ASSERT_EQ(positions.size(), c.positions.size()) << c.what;
        for (size_t i = 0; i < positions.size(); ++i) {
            EXPECT_NEAR(positions[i], c.positions[i], 1e-6) << c.what;
            EXPECT_NEAR(colors[i].r, c.reds[i], 1e-6) << c.what;
        }
    }
}

TEST(GradientTest, LinearAngleRunsFromBottomLeftAt45) {
    // Black to white at 45 degrees on a 64 x 64 element: dark at the bottom-left corner, light
    // at the top-right one, mid grey on the other diagonal.
    kx::data::Graphics_Gradient g = Gradient({{0, 0.5}, {1, 0.5}});
    // The helper already gave this stop a red and an alpha of 1; green and blue turn it white.
    g.mutable_stops(1)->mutable_color()->set_red(1);
    g.mutable_stops(1)->mutable_color()->set_green(1);
    g.mutable_stops(1)->mutable_color()->set_blue(1);
    g.set_angle(45);
    kx::data::Graphics_Rect rect;
    rect.mutable_size()->set_width(64);
    rect.mutable_size()->set_height(64);
    auto shader = MakeGradientShader(g, rect);
    ASSERT_NE(shader, nullptr);
    auto surface = kxgfx::Surface::MakeRasterN32Premul(64, 64);
    kxgfx::Paint paint;
    paint.setShader(shader);
    surface->canvas()->drawRect(Rect::MakeWH(64, 64), paint);
    auto red = [&](int x, int y) {
        uint8_t px[4];
        surface->readPixels(kxgfx::ImageInfo::MakeN32Premul(1, 1), px, 4, x, y);
        // N32 pixels are read here as blue, green, red, alpha, so red is the byte at index 2.
        return int(px[2]);
    };
    // Pixel centres lie slightly inside the corners: this one is 1/128 of the way along, a level
    // of about 2, and the opposite one is at 127/128, about 253.
    EXPECT_LT(red(0, 63), 10);
    EXPECT_GT(red(63, 0), 245);
    EXPECT_NEAR(red(0, 0), 128, 8);
    EXPECT_NEAR(red(63, 63), 128, 8);

    // A type the builder has no gradient for yields a null shader, which callers must expect.
    // Radial and angle gradients work with the same stops and rectangle.
    g.set_type(kx::data::Graphics_Gradient::Type(7));
    EXPECT_EQ(MakeGradientShader(g, rect), nullptr);
    g.set_type(kx::data::Graphics_Gradient::TYPE_RADIAL);
    EXPECT_NE(MakeGradientShader(g, rect), nullptr);
    g.set_type(kx::data::Graphics_Gradient::TYPE_ANGLE);
    EXPECT_NE(MakeGradientShader(g, rect), nullptr);
}

TEST(DropShadowTest, ShadowFallsByTheOffsetAndShadowOnlyDropsTheSource) {
    for (bool shadowOnly : {false, true}) {
        auto surface = kxgfx::Surface::MakeRasterN32Premul(40, 40);
        kxgfx::Paint paint;
        paint.setColor(kxgfx::Color4f{1, 0, 0, 1});
        paint.setImageFilter(MakeDropShadowFilter(10, 10, 0.5f, 0.5f, {0, 0, 1, 1}, shadowOnly));
        surface->canvas()->drawRect(Rect::MakeLTRB(5, 5, 15, 15), paint);
        uint8_t px[4];
        // The source covers 5 to 15 and its shadow 15 to 25, so (22, 22) can only be shadow and
        // (7, 7) only source. Both lie at least 2 pixels from an edge, out of reach of the slight
        // blur.
        surface->readPixels(kxgfx::ImageInfo::MakeN32Premul(1, 1), px, 4, 22, 22);
        EXPECT_GT(px[0], 200) << "blue shadow at +10, +10";
        surface->readPixels(kxgfx::ImageInfo::MakeN32Premul(1, 1), px, 4, 7, 7);
        EXPECT_EQ(px[2] > 200, !shadowOnly) << "source drawn unless shadow only";
    }
}

}  // namespace
}  // namespace kx2d::renderer
