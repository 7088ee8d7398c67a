// Matrices and paths: conventions, queries and the shapes the renderer builds.

#include <gtest/gtest.h>

#include <cmath>

#include "kxgfx/Matrix.h"
#include "kxgfx/Path.h"

namespace kxgfx {
namespace {

constexpr double kPi = 3.14159265358979323846;

void ExpectNear(Point got, Point want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
}

TEST(MatrixConventions, RotationOrderAndFlips) {
    struct Case {
        const char* name;
        Matrix m;
        Point in, out;
    };
    Matrix preThenPost = Matrix::Translate(5, 0);
    preThenPost.preScale(2, 2);  // scale first, then translate
    Matrix postAfter = Matrix::Translate(5, 0);
    postAfter.postScale(2, 2);  // translate first, then scale
    Matrix flipThenRotate = Matrix::RotateDeg(90);
    flipThenRotate.preConcat(Matrix::Scale(-1, 1));  // concat: the flip applies first
    const Case cases[] = {
        {"rotate 90 is clockwise on screen", Matrix::RotateDeg(90), {10, 0}, {0, 10}},
        {"rotate about a point", Matrix::RotateDeg(180, {5, 5}), {10, 5}, {0, 5}},
        {"pre applies before", preThenPost, {1, 1}, {7, 2}},
        {"post applies after", postAfter, {1, 1}, {12, 2}},
        {"flip then rotate", flipThenRotate, {10, 0}, {0, -10}},
        {"orientation swap", Matrix::MakeAll(0, -1, 0, -1, 0, 0), {3, 4}, {-4, -3}},
        {"rotate by -30 about a centre keeps it",
         Matrix::RotateDeg(-30, {50, 25}),
         {50, 25},
         {50, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectNear(c.m.mapPoint(c.in), c.out);
    }
}

TEST(MatrixConventions, InverseRectToRectAndMapRect) {
    Matrix m = Matrix::RotateDeg(30, {4, 7});
    m.postScale(2, 3);
    m.postTranslate(-5, 9);
    auto inv = m.invert();
    ASSERT_TRUE(inv);
    ExpectNear(inv->mapPoint(m.mapPoint({13, -2})), {13, -2}, 1e-3f);
    EXPECT_FALSE(Matrix::Scale(0, 1).invert());
    EXPECT_FALSE(Matrix::MakeAll(NAN, 0, 0, 0, 1, 0).invert());

    auto fill = Matrix::RectToRect(Rect::MakeWH(1, 1), Rect::MakeXYWH(10, 20, 200, 100));
    ASSERT_TRUE(fill);
    ExpectNear(fill->mapPoint({1, 1}), {210, 120});
    auto center =
        Matrix::RectToRect(Rect::MakeWH(10, 10), Rect::MakeWH(40, 20), Matrix::ScaleToFit::Center);
    ASSERT_TRUE(center);
    ExpectNear(center->mapPoint({0, 0}), {10, 0});
    EXPECT_FALSE(Matrix::RectToRect(Rect(), Rect::MakeWH(1, 1)));

    Rect r = Matrix::RotateDeg(45).mapRect(Rect::MakeLTRB(-1, -1, 1, 1));
    EXPECT_NEAR(r.right, std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(r.top, -std::sqrt(2.0), 1e-5);
}

TEST(PathShapes, RectanglesOvalsAndRoundRectsStartWhereDocumented) {
    Path rect;
    rect.addRect(Rect::MakeLTRB(10, 20, 110, 70));
    ASSERT_EQ(rect.countVerbs(), 5);
    ExpectNear(rect.points()[0], {10, 20});
    ExpectNear(rect.points()[1], {110, 20});  // clockwise: along the top first

    Path ccw;
    ccw.addRect(Rect::MakeLTRB(10, 20, 110, 70), PathDirection::CCW);
    ExpectNear(ccw.points()[1], {10, 70});

    Path oval;
    oval.addOval(Rect::MakeLTRB(0, 0, 100, 50));
    ExpectNear(oval.points()[0], {100, 25});        // rightmost point
    ExpectNear(oval.points()[6], {50, 50}, 1e-3f);  // a quarter turn later: the bottom
    EXPECT_EQ(oval.countVerbs(), 1 + 8 + 1);        // 45° pieces

    Path rr;
    rr.addRRect(RRect::MakeRectXY(Rect::MakeLTRB(0, 0, 200, 100), 10, 20));
    ExpectNear(rr.points()[0], {10, 0});  // end of the top-left corner on the top edge
    ExpectNear(rr.points()[1], {190, 0});
}

TEST(PathShapes, RoundRectRadiiAreScaledDownTogether) {
    struct Case {
        float w, h, rx, ry;
        Point want;
    };
    const Case cases[] = {
        {200, 100, 10, 10, {10, 10}},
        {200, 100, 50, 50, {50, 50}},    // roundness 1 on the short side
        {200, 100, 150, 150, {50, 50}},  // one scale for all: min(200/300, 100/300)
        {200, 100, -5, 10, {0, 0}},      // a negative radius squares the corner
    };
    for (const Case& c : cases) {
        RRect rr = RRect::MakeRectXY(Rect::MakeWH(c.w, c.h), c.rx, c.ry);
        EXPECT_NEAR(rr.radii[0].x, c.want.x, 1e-3) << c.rx;
        EXPECT_NEAR(rr.radii[0].y, c.want.y, 1e-3) << c.ry;
    }
}

TEST(PathArcs, ArcToStartsOnTheOvalAndJoinsTheCurrentPoint) {
    Path p;
    p.moveTo(0, 0);
    p.arcTo(Rect::MakeLTRB(0, 0, 100, 100), 270, 90);
    // A line from the current point to the arc's start at the top, then the arc to the right.
    ASSERT_GE(p.countVerbs(), 3);
    EXPECT_EQ(p.verbs()[1], Path::Verb::Line);
    ExpectNear(p.points()[1], {50, 0}, 1e-3f);
    ExpectNear(*p.lastPoint(), {100, 50}, 1e-3f);
    // Midpoint of the arc lies on the circle.
    Rect tight = p.computeTightBounds();
    EXPECT_NEAR(tight.right, 100, 1e-3);

    Path fresh;
    fresh.arcTo(Rect::MakeLTRB(0, 0, 100, 100), 0, 90);
    EXPECT_EQ(fresh.verbs()[0], Path::Verb::Move);
    ExpectNear(fresh.points()[0], {100, 50}, 1e-3f);
    ExpectNear(*fresh.lastPoint(), {50, 100}, 1e-3f);  // clockwise: down
}

TEST(PathArcs, SvgArcsFollowTheFlags) {
    struct Case {
        Path::ArcSize size;
        PathDirection sweep;
        float wantTop;  // the arc's extreme y
    };
    // A half circle of radius 50 from (0, 50) to (100, 50): sweep-flag 1 passes over the top.
    const Case cases[] = {
        {Path::ArcSize::Small, PathDirection::CW, 0},
        {Path::ArcSize::Small, PathDirection::CCW, 100},
    };
    for (const Case& c : cases) {
        Path p;
        p.moveTo(0, 50);
        p.arcTo(50, 50, 0, c.size, c.sweep, 100, 50);
        Rect b = p.computeTightBounds();
        ExpectNear(*p.lastPoint(), {100, 50});
        if (c.wantTop == 0) {
            EXPECT_NEAR(b.top, 0, 1e-2);
        } else {
            EXPECT_NEAR(b.bottom, 100, 1e-2);
        }
    }
    // Radii too small to reach are scaled up; zero radii give a line.
    Path small;
    small.moveTo(0, 0);
    small.arcTo(1, 1, 0, Path::ArcSize::Small, PathDirection::CW, 100, 0);
    EXPECT_NEAR(small.computeTightBounds().top, -50, 1e-2);
    Path line;
    line.moveTo(0, 0);
    line.arcTo(0, 5, 0, Path::ArcSize::Large, PathDirection::CW, 10, 0);
    EXPECT_EQ(line.verbs().back(), Path::Verb::Line);
}

TEST(PathQueries, BoundsTightBoundsAndLengths) {
    Path bulge;
    bulge.moveTo(0, 0).cubicTo(0, -100, 100, -100, 100, 0);
    EXPECT_FLOAT_EQ(bulge.bounds().top, -100);
    EXPECT_NEAR(bulge.computeTightBounds().top, -75, 1e-3);  // the curve's peak

    Path rect;
    rect.addRect(Rect::MakeWH(30, 20));
    EXPECT_NEAR(rect.length(), 100, 1e-9);

    Path circle;
    circle.addCircle(0, 0, 100);
    EXPECT_NEAR(circle.length(), 2 * kPi * 100, 2 * kPi * 100 * 1e-4);

    Path open;
    open.moveTo(0, 0).lineTo(30, 0).lineTo(30, 40);
    EXPECT_NEAR(open.length(), 70, 1e-9);
    EXPECT_NEAR(open.length(true), 120, 1e-9);  // forced closed: plus the hypotenuse
    Path closed = open;
    closed.close();
    EXPECT_NEAR(closed.length(), 120, 1e-9);
}

TEST(PathQueries, BandExtentsOfAnOutline) {
    Path tri;
    tri.moveTo(0, 0).lineTo(100, 100).lineTo(0, 100).close();
    auto band = tri.bandExtents(40, 60);
    ASSERT_TRUE(band);
    EXPECT_NEAR(band->first, 0, 1e-4);
    EXPECT_NEAR(band->second, 60, 1e-4);
    EXPECT_FALSE(tri.bandExtents(150, 160));
}

TEST(PathEdits, TransformsAppendsAndCloses) {
    Path p;
    p.moveTo(1, 2).lineTo(3, 4).close().lineTo(5, 6);  // after a close: a new contour at (1, 2)
    EXPECT_EQ(p.verbs()[3], Path::Verb::Move);
    ExpectNear(p.points()[2], {1, 2});
    Path q;
    q.addPath(p, Matrix::Translate(10, 0));
    ExpectNear(q.points()[0], {11, 2});
    p.offset(1, 1);
    ExpectNear(p.points()[0], {2, 3});
    Path bad;
    bad.moveTo(NAN, 0).lineTo(1, 1);
    EXPECT_FALSE(bad.isFinite());
}

}  // namespace
}  // namespace kxgfx
