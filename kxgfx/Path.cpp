/*
 * Builds paths as two lists, verbs and points, and answers geometric questions about them. The
 * segment calls append to both lists and, through needsMove_ and lastMoveIndex_, make sure a
 * contour starts with a Move before anything is drawn. Arcs, ovals and round rectangles are first
 * worked out in double as a chain of Seg pieces and then replayed through those same calls. The
 * queries walk the lists with forEach, which supplies the current point that the lists do not
 * repeat; length and bandExtents also rely on Flatten to split curves.
 */
#include "kxgfx/Path.h"

#include <algorithm>
#include <cmath>

namespace kxgfx {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Carrying the start point makes a piece self-contained, so a chain can be reversed before it is
// added to a path. A Line uses only p[0] and p[1], so its end is p[1], while a Cubic ends at p[3].
struct Seg {
    Path::Verb verb;  // Line or Cubic
    Point p[4];       // start, then the verb's points
};

// Adds the cubics of an elliptical arc about (cx, cy) with radii (rx, ry), rotated by `rot`
// (radians), from angle a0 over `sweep` (radians, parametric), in pieces of at most 45°.
void ArcCubics(double cx, double cy, double rx, double ry, double rot, double a0, double sweep,
               std::vector<Seg>* out) {
    // The small subtraction keeps rounding from adding a piece: a full turn divided by 45° must
    // give 8, not 9. A zero sweep still yields one piece, so the division below is defined and the
    // output is not empty.
    int n = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 4) - 1e-9)));
    double step = sweep / n;
    // Handle length, on the unit circle, that makes a cubic follow an arc of `step`: about 0.2652
    // for 45°. A negative sweep makes k negative, which turns the handles to the other direction
    // of travel without a separate case.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double cr = std::cos(rot), sr = std::sin(rot);
    // Takes a point of the unit circle to the ellipse: scale by the radii, rotate, then move to
    // the centre. The handles go through the same map, so they stay tangent to the ellipse.
    auto map = [&](double ux, double uy) {
        double x = ux * rx, y = uy * ry;
        return Point{float(cx + x * cr - y * sr), float(cy + x * sr + y * cr)};
    };
    double a = a0;
    for (int i = 0; i < n; ++i) {
        // The last piece ends at a0 + sweep itself, so the rounding of repeated additions does not
        // reach the arc's end.
        double b = (i == n - 1) ? a0 + sweep : a + step;
        double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        Seg s;
        s.verb = Path::Verb::Cubic;
        s.p[0] = map(ca, sa);
        s.p[1] = map(ca - k * sa, sa + k * ca);
        s.p[2] = map(cb + k * sb, sb - k * cb);
        s.p[3] = map(cb, sb);
        out->push_back(s);
        // The next piece starts from the very angle this one ended at, so its p[0] equals this
        // p[3] and callers may drop it.
        a = b;
    }
}

// Reverses both the order of the pieces and the points inside each one. Doing only one of the two
// would break the chain, in which each piece starts where the previous one ends.
std::vector<Seg> Reverse(const std::vector<Seg>& segs) {
    std::vector<Seg> r;
    r.reserve(segs.size());
    for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
        Seg s = *it;
        if (s.verb == Path::Verb::Cubic) {
            std::swap(s.p[0], s.p[3]);
            std::swap(s.p[1], s.p[2]);
        } else {
            std::swap(s.p[0], s.p[1]);
        }
        r.push_back(s);
    }
    return r;
}

// Flattens one verb into points after p[0], appended to `out` (p[0] excluded).
void Flatten(Path::Verb v, const Point* p, double tol, std::vector<Point>* out) {
    // For Close, forEach passes the current point and the contour's start, so p[1] is the end of
    // the closing line.
    if (v == Path::Verb::Line || v == Path::Verb::Close) {
        out->push_back(p[1]);
        return;
    }
    Point c[4];
    if (v == Path::Verb::Quad) {
        c[0] = p[0];
        // Raises the quad to the cubic with the same shape, whose handles lie two thirds of the
        // way from each end to the quad's control point. One error bound and one evaluation then
        // serve both kinds.
        c[1] = p[0] + (p[1] - p[0]) * (2.0f / 3);
        c[2] = p[2] + (p[1] - p[2]) * (2.0f / 3);
        c[3] = p[2];
    } else {
        std::copy(p, p + 4, c);
    }
    // m is the larger second difference of the control points, which bounds how strongly the cubic
    // bends. With m = 100 and tol = 0.05 the formula below gives sqrt(600 / 0.4) = 38.7, so 39
    // pieces.
    double m = 0;
    for (int i = 0; i < 2; ++i) {
        double dx = double(c[i].x) - 2.0 * c[i + 1].x + c[i + 2].x;
        double dy = double(c[i].y) - 2.0 * c[i + 1].y + c[i + 2].y;
        m = std::max(m, std::hypot(dx, dy));
    }
    // Chord error of n pieces is at most 6·m / (8·n²).
    int n = int(std::ceil(std::sqrt(6.0 * m / (8.0 * tol))));
    // Evenly spaced points on a line give m = 0 and so n = 0; the lower limit still emits the end
    // point. The upper limit bounds the output for huge curves, at the price of the tolerance.
    n = std::clamp(n, 1, 4096);
    for (int i = 1; i <= n; ++i) {
        double t = double(i) / n, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
        out->push_back({float(a * c[0].x + b * c[1].x + cc * c[2].x + d * c[3].x),
                        float(a * c[0].y + b * c[1].y + cc * c[2].y + d * c[3].y)});
    }
}

}  // namespace

// Cleans the input in order: sorts the rectangle, turns unusable radii into 0, then shrinks the
// radii until they fit. The shrinking needs the sorted, non-negative sides.
RRect RRect::MakeRectRadii(const Rect& rect, const Point radii[4]) {
    RRect rr;
    rr.rect = rect.makeSorted();
    double w = rr.rect.width(), h = rr.rect.height();
    for (int i = 0; i < 4; ++i) {
        float x = std::isfinite(radii[i].x) ? std::max(0.0f, radii[i].x) : 0.0f;
        float y = std::isfinite(radii[i].y) ? std::max(0.0f, radii[i].y) : 0.0f;
        // A corner with one zero radius has no curve, so both become 0 and later code can treat it
        // as square.
        if (x == 0 || y == 0)
            x = y = 0;
        rr.radii[i] = {x, y};
    }
    // One factor serves all eight radii, taken from the tightest side, so the corners keep their
    // proportions. On a side of 100 with radii 80 and 120, the factor is 100 / 200 = 0.5 and they
    // become 40 and 60.
    double scale = 1;
    auto limit = [&scale](double side, double a, double b) {
        if (a + b > side && a + b > 0)
            scale = std::min(scale, side / (a + b));
    };
    // Each side is checked with the two corners it joins: top, bottom, left, then right. The
    // indices follow the order top-left, top-right, bottom-right, bottom-left.
    limit(w, rr.radii[0].x, rr.radii[1].x);
    limit(w, rr.radii[3].x, rr.radii[2].x);
    limit(h, rr.radii[0].y, rr.radii[3].y);
    limit(h, rr.radii[1].y, rr.radii[2].y);
    if (scale < 1) {
        for (auto& r : rr.radii)
            r = {float(r.x * scale), float(r.y * scale)};
    }
    return rr;
}

RRect RRect::MakeRectXY(const Rect& rect, float rx, float ry) {
    Point r[4] = {{rx, ry}, {rx, ry}, {rx, ry}, {rx, ry}};
    return MakeRectRadii(rect, r);
}

// Sorting comes first because a flipped rectangle would give negative half sides, which
// MakeRectRadii turns into square corners.
RRect RRect::MakeOval(const Rect& rect) {
    Rect s = rect.makeSorted();
    return MakeRectXY(s, s.width() / 2, s.height() / 2);
}

// Starts a contour when a segment is added without a moveTo. On an empty path it starts at (0, 0),
// so a first lineTo(5, 5) draws from the origin. The segment methods call this before they push
// their own verb, as the Move has to come first in both lists.
void Path::injectMoveToIfNeeded() {
    if (!needsMove_)
        return;
    Point p = points_.empty()
                  ? Point{}
                  : (lastMoveIndex_ >= 0 ? points_[size_t(lastMoveIndex_)] : points_.back());
    // After a close the next segment starts at the closed contour's start.
    moveTo(p);
}

Path& Path::moveTo(float x, float y) {
    verbs_.push_back(Verb::Move);
    // Taken before the push, so it is the index of the point about to be added.
    lastMoveIndex_ = int(points_.size());
    points_.push_back({x, y});
    needsMove_ = false;
    return *this;
}

Path& Path::lineTo(float x, float y) {
    injectMoveToIfNeeded();
    verbs_.push_back(Verb::Line);
    points_.push_back({x, y});
    return *this;
}

Path& Path::quadTo(float x1, float y1, float x2, float y2) {
    injectMoveToIfNeeded();
    verbs_.push_back(Verb::Quad);
    points_.push_back({x1, y1});
    points_.push_back({x2, y2});
    return *this;
}

Path& Path::cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
    injectMoveToIfNeeded();
    verbs_.push_back(Verb::Cubic);
    points_.push_back({x1, y1});
    points_.push_back({x2, y2});
    points_.push_back({x3, y3});
    return *this;
}

// Stores a verb but no point; forEach derives the closing line from the contour's start. Closing
// an empty or already closed path does nothing, so there are no doubled Close verbs. Setting
// needsMove_ makes the next segment open a new contour.
Path& Path::close() {
    if (!verbs_.empty() && verbs_.back() != Verb::Close && !needsMove_) {
        verbs_.push_back(Verb::Close);
        needsMove_ = true;
    }
    return *this;
}

std::optional<Point> Path::lastPoint() const {
    if (points_.empty())
        return std::nullopt;
    // After a close this is still the last stored point, not the contour's start from which the
    // next segment would be drawn.
    return points_.back();
}

Path& Path::arcTo(const Rect& oval, float startDeg, float sweepDeg, bool forceMoveTo) {
    if (!oval.isFinite() || !std::isfinite(startDeg) || !std::isfinite(sweepDeg))
        return *this;
    Rect o = oval.makeSorted();
    double cx = (double(o.left) + o.right) / 2, cy = (double(o.top) + o.bottom) / 2;
    double rx = (double(o.right) - o.left) / 2, ry = (double(o.bottom) - o.top) / 2;
    // More than a full turn is cut to one: a sweep of 720 draws the same as 360.
    double sweep = std::clamp(double(sweepDeg), -360.0, 360.0) * kPi / 180;
    double a0 = double(startDeg) * kPi / 180;
    Point start{float(cx + rx * std::cos(a0)), float(cy + ry * std::sin(a0))};
    // needsMove_ is also set after a close, so the arc then opens a contour at its own start
    // instead of drawing a line from the closed contour's start.
    if (forceMoveTo || verbs_.empty() || needsMove_) {
        moveTo(start);
    } else {
        lineTo(start);
    }
    if (sweep == 0)
        return *this;
    std::vector<Seg> segs;
    ArcCubics(cx, cy, rx, ry, 0, a0, sweep, &segs);
    // p[0] is skipped because the current point already sits at the arc's start, and each later
    // piece starts where the last ended.
    for (const Seg& s : segs)
        cubicTo(s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y, s.p[3].x, s.p[3].y);
    return *this;
}

Path& Path::arcTo(float rxIn, float ryIn, float xAxisRotateDeg, ArcSize size,
                  PathDirection sweepDir, float x, float y) {
    // Has to run before points_.back() is read: after a close the last stored point is not the
    // current point, and on an empty path there is none.
    injectMoveToIfNeeded();
    Point p0 = points_.back();
    if (p0.x == x && p0.y == y)
        return *this;
    double rx = std::fabs(double(rxIn)), ry = std::fabs(double(ryIn));
    if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry))
        return lineTo(x, y);
    // Endpoint to centre parameterisation, following the SVG implementation notes.
    double phi = double(xAxisRotateDeg) * kPi / 180;
    double cp = std::cos(phi), sp = std::sin(phi);
    double dx2 = (double(p0.x) - x) / 2, dy2 = (double(p0.y) - y) / 2;
    double x1p = cp * dx2 + sp * dy2, y1p = -sp * dx2 + cp * dy2;
    // Above 1 the ellipse is too small to reach both ends, and both radii grow by sqrt(lambda).
    // From (0, 0) to (10, 0) with radii 3, lambda is 25 / 9, so the radii become 5 and the centre
    // falls midway.
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // After the radii were enlarged num should be 0 but may round to just below it; the max keeps
    // the square root defined.
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    bool large = size == ArcSize::Large, cw = sweepDir == PathDirection::CW;
    // Two ellipses of these radii pass through both points, and the sign picks the centre. From
    // (10, 0) to (0, 10) with radius 10, clockwise, the small arc keeps coef = 1 and gets centre
    // (0, 0); the large arc takes -1 and gets (10, 10).
    if (large == cw)
        coef = -coef;
    double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    double cx = cp * cxp - sp * cyp + (double(p0.x) + x) / 2;
    double cy = sp * cxp + cp * cyp + (double(p0.y) + y) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    // u and v are the start and end points seen from the centre, with the radii and rotation
    // divided out, so their angles are the parametric ones ArcCubics expects.
    double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    double theta = angle(1, 0, ux, uy);
    double dtheta = angle(ux, uy, vx, vy);
    // atan2 returns the short way round, within half a turn. When its sign disagrees with the
    // wanted direction, a full turn is added or removed: the large clockwise arc above measures
    // -90° and becomes 270°.
    if (!cw && dtheta > 0)
        dtheta -= 2 * kPi;
    if (cw && dtheta < 0)
        dtheta += 2 * kPi;
    std::vector<Seg> segs;
    ArcCubics(cx, cy, rx, ry, phi, theta, dtheta, &segs);
    for (size_t i = 0; i < segs.size(); ++i) {
        Point e = segs[i].p[3];
        if (i + 1 == segs.size())
            e = {x, y};  // land exactly on the requested end
        cubicTo(segs[i].p[1].x, segs[i].p[1].y, segs[i].p[2].x, segs[i].p[2].y, e.x, e.y);
    }
    return *this;
}

// Expects a connected chain: only the first piece's p[0] is used, and every later piece is drawn
// from wherever the previous one ended.
static void AddContour(Path* path, const std::vector<Seg>& segs) {
    if (segs.empty())
        return;
    path->moveTo(segs[0].p[0]);
    for (const Seg& s : segs) {
        if (s.verb == Path::Verb::Cubic) {
            path->cubicTo(s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y, s.p[3].x, s.p[3].y);
        } else {
            path->lineTo(s.p[1]);
        }
    }
    path->close();
}

static Seg LineSeg(Point a, Point b) {
    Seg s;
    s.verb = Path::Verb::Line;
    s.p[0] = a;
    s.p[1] = b;
    return s;
}

// The corners are used as given, without sorting, so a rectangle flipped on one axis winds the
// opposite way from `dir`. The fourth side comes from close().
Path& Path::addRect(const Rect& r, PathDirection dir) {
    Point tl{r.left, r.top}, tr{r.right, r.top}, br{r.right, r.bottom}, bl{r.left, r.bottom};
    if (dir == PathDirection::CW) {
        moveTo(tl).lineTo(tr).lineTo(br).lineTo(bl);
    } else {
        moveTo(tl).lineTo(bl).lineTo(br).lineTo(tr);
    }
    return close();
}

Path& Path::addOval(const Rect& r, PathDirection dir) {
    Rect o = r.makeSorted();
    std::vector<Seg> segs;
    ArcCubics((double(o.left) + o.right) / 2, (double(o.top) + o.bottom) / 2,
              (double(o.right) - o.left) / 2, (double(o.bottom) - o.top) / 2, 0, 0, 2 * kPi, &segs);
    // The full turn begins and ends at angle 0, so the reversed chain still starts at the
    // rightmost point.
    if (dir == PathDirection::CCW)
        segs = Reverse(segs);
    // The last point repeats the start exactly so the contour closes without a sliver.
    segs.back().p[dir == PathDirection::CW ? 3 : 3] = segs.front().p[0];
    AddContour(this, segs);
    return *this;
}

Path& Path::addCircle(float cx, float cy, float radius, PathDirection dir) {
    // Written as a negation so that a NaN radius is rejected too.
    if (!(radius > 0))
        return *this;
    return addOval(Rect::MakeLTRB(cx - radius, cy - radius, cx + radius, cy + radius), dir);
}

Path& Path::addRRect(const RRect& rrIn, PathDirection dir) {
    // RRect is a plain struct whose fields can be set directly, so the radii are made to fit again
    // before the corner centres are derived from them.
    RRect rr = RRect::MakeRectRadii(rrIn.rect, rrIn.radii);
    const Rect& r = rr.rect;
    bool square = std::all_of(std::begin(rr.radii), std::end(rr.radii),
                              [](Point p) { return p.x == 0 || p.y == 0; });
    if (square)
        return addRect(r, dir);
    const Point* rad = rr.radii;
    std::vector<Seg> segs;
    auto corner = [&segs](double cx, double cy, Point rd, double a0) {
        if (rd.x == 0 || rd.y == 0)
            return;
        ArcCubics(cx, cy, rd.x, rd.y, 0, a0, kPi / 2, &segs);
    };
    // Leaves out edges of no length, such as those between the corners of an ellipse, where the
    // radii use up the whole side.
    auto link = [&segs](Point a, Point b) {
        if (!(a == b))
            segs.push_back(LineSeg(a, b));
    };
    // From here the outline is collected clockwise, starting where the top-left corner ends: an
    // edge, then the quarter turn after it. The corners begin at -90°, 0°, 90° and 180°, so that
    // each one leaves along the next edge.
    double l = r.left, t = r.top, rt = r.right, b = r.bottom;
    Point p0{float(l + rad[0].x), float(t)};
    Point p1{float(rt - rad[1].x), float(t)};
    link(p0, p1);
    corner(rt - rad[1].x, t + rad[1].y, rad[1], -kPi / 2);
    Point p2{float(rt), float(t + rad[1].y)};
    Point p3{float(rt), float(b - rad[2].y)};
    link(p2, p3);
    corner(rt - rad[2].x, b - rad[2].y, rad[2], 0);
    Point p4{float(rt - rad[2].x), float(b)};
    Point p5{float(l + rad[3].x), float(b)};
    link(p4, p5);
    corner(l + rad[3].x, b - rad[3].y, rad[3], kPi / 2);
    Point p6{float(l), float(b - rad[3].y)};
    Point p7{float(l), float(t + rad[0].y)};
    link(p6, p7);
    corner(l + rad[0].x, t + rad[0].y, rad[0], kPi);
    // Stitch exact joints: each piece starts where the previous one ended.
    for (size_t i = 1; i < segs.size(); ++i)
        segs[i].p[0] = segs[i - 1].verb == Verb::Cubic ? segs[i - 1].p[3] : segs[i - 1].p[1];
    // Not empty here, since at least one corner is round. Making the end equal to the start leaves
    // no sliver for close() to draw and lets the reversed chain begin at the same point. The
    // joints have to be stitched before the reversal, which turns start points into end points.
    Seg& last = segs.back();
    (last.verb == Verb::Cubic ? last.p[3] : last.p[1]) = segs.front().p[0];
    if (dir == PathDirection::CCW)
        segs = Reverse(segs);
    AddContour(this, segs);
    return *this;
}

Path& Path::addPoly(const Point pts[], int count, bool closeIt) {
    if (count <= 0)
        return *this;
    // A single point gives a contour with only a Move, plus a Close if asked for.
    moveTo(pts[0]);
    for (int i = 1; i < count; ++i)
        lineTo(pts[i]);
    if (closeIt)
        close();
    return *this;
}

Path& Path::addPath(const Path& src, const Matrix& m) {
    // Working on a copy also allows `src` to be this path, since the inserts below may reallocate
    // the lists they would otherwise read from.
    Path copy = src.makeTransform(m);
    size_t base = points_.size();
    verbs_.insert(verbs_.end(), copy.verbs_.begin(), copy.verbs_.end());
    points_.insert(points_.end(), copy.points_.begin(), copy.points_.end());
    if (!copy.verbs_.empty()) {
        // The drawing state follows the appended contours, so a later lineTo continues the last of
        // them. The start index shifts by the points already present: with 4 points before, index
        // 0 becomes 4. An empty source leaves the state alone. The fill type of `src` is not taken
        // over.
        needsMove_ = copy.needsMove_;
        lastMoveIndex_ = copy.lastMoveIndex_ >= 0 ? int(base) + copy.lastMoveIndex_ : -1;
    }
    return *this;
}

void Path::transform(const Matrix& m) {
    if (m.isIdentity())
        return;
    // Only the points change; verbs, contour starts and the pending-move flag stay valid because
    // no point is added or removed.
    m.mapPoints(points_.data(), int(points_.size()));
}

Path Path::makeTransform(const Matrix& m) const {
    Path p = *this;
    p.transform(m);
    return p;
}

// Also returns the fill type to Winding.
void Path::reset() {
    *this = Path();
}

bool Path::isFinite() const {
    return std::all_of(points_.begin(), points_.end(), [](Point p) { return p.isFinite(); });
}

Rect Path::bounds() const {
    return Rect::Bounds(points_.data(), int(points_.size()));
}

Rect Path::computeTightBounds() const {
    if (points_.empty())
        return {};
    // Collects points that lie on the outline and may be extreme: the ends of the verbs, and the
    // places inside curves where x or y turns round. The box around them bounds the curve without
    // its control points.
    std::vector<Point> extreme;
    forEach([&extreme](Verb v, const Point* p) {
        switch (v) {
            case Verb::Move:
                extreme.push_back(p[0]);
                break;
            case Verb::Line:
            case Verb::Close:
                extreme.push_back(p[1]);
                break;
            case Verb::Quad: {
                extreme.push_back(p[2]);
                for (int axis = 0; axis < 2; ++axis) {
                    auto c = [axis](Point q) { return double(axis ? q.y : q.x); };
                    // The coordinate turns where its derivative is 0. For x values 0, 10, 0, den
                    // is -20 and t is -10 / -20 = 0.5, where x is 5, so the box reaches 5 and not
                    // 10. With den = 0 the coordinate has no single turning point to add.
                    double den = c(p[0]) - 2 * c(p[1]) + c(p[2]);
                    if (den == 0)
                        continue;
                    double t = (c(p[0]) - c(p[1])) / den;
                    // Only turns strictly inside the curve matter, as both ends are already
                    // collected.
                    if (t > 0 && t < 1) {
                        double u = 1 - t;
                        extreme.push_back(
                            {float(u * u * p[0].x + 2 * u * t * p[1].x + t * t * p[2].x),
                             float(u * u * p[0].y + 2 * u * t * p[1].y + t * t * p[2].y)});
                    }
                }
                break;
            }
            case Verb::Cubic: {
                extreme.push_back(p[3]);
                auto at = [p](double t) {
                    double u = 1 - t;
                    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                    return Point{float(a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x),
                                 float(a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y)};
                };
                for (int axis = 0; axis < 2; ++axis) {
                    auto c = [axis](Point q) { return double(axis ? q.y : q.x); };
                    // Derivative / 3 = a·t² + b·t + c.
                    double a = -c(p[0]) + 3 * c(p[1]) - 3 * c(p[2]) + c(p[3]);
                    double b = 2 * (c(p[0]) - 2 * c(p[1]) + c(p[2]));
                    double cc = c(p[1]) - c(p[0]);
                    double roots[2];
                    int n = 0;
                    // The quadratic formula divides by a, so a vanishing a is solved as a linear
                    // equation. For x values 0, 10, 10, 0, a is 0, b is -20 and cc is 10, giving t
                    // = 0.5 and x = 7.5.
                    if (std::fabs(a) < 1e-12) {
                        if (b != 0)
                            roots[n++] = -cc / b;
                    } else {
                        double disc = b * b - 4 * a * cc;
                        // A negative value means the derivative has no real root: the coordinate
                        // only rises or only falls.
                        if (disc >= 0) {
                            double s = std::sqrt(disc);
                            roots[n++] = (-b + s) / (2 * a);
                            roots[n++] = (-b - s) / (2 * a);
                        }
                    }
                    for (int i = 0; i < n; ++i) {
                        if (roots[i] > 0 && roots[i] < 1)
                            extreme.push_back(at(roots[i]));
                    }
                }
                break;
            }
        }
    });
    return Rect::Bounds(extreme.data(), int(extreme.size()));
}

double Path::length(bool forceClosed) const {
    double total = 0;
    std::vector<Point> flat;
    Point cur{}, start{};
    bool open = false;
    // `open` is true between a Move and its Close. A contour that has its own Close was already
    // measured in the Line branch, so forceClosed adds nothing to it.
    auto closeContour = [&]() {
        if (open && forceClosed)
            total += std::hypot(double(start.x) - cur.x, double(start.y) - cur.y);
        open = false;
    };
    forEach([&](Verb v, const Point* p) {
        if (v == Verb::Move) {
            closeContour();
            cur = start = p[0];
            open = true;
            return;
        }
        if (v == Verb::Line || v == Verb::Close) {
            total += std::hypot(double(p[1].x) - p[0].x, double(p[1].y) - p[0].y);
            cur = p[1];
            if (v == Verb::Close)
                open = false;
            return;
        }
        // Curves: the pieces a 0.05-unit flattening would make, each integrated exactly enough
        // by 3-point Gauss-Legendre (chords alone would come up short by ~1e-4 of a circle).
        flat.clear();
        // Only the number of points is used, to decide how many spans of t to integrate; the
        // points themselves are discarded.
        Flatten(v, p, 0.05, &flat);
        int n = int(flat.size());
        Point c[4];
        if (v == Verb::Quad) {
            c[0] = p[0];
            c[1] = p[0] + (p[1] - p[0]) * (2.0f / 3);
            c[2] = p[2] + (p[1] - p[2]) * (2.0f / 3);
            c[3] = p[2];
        } else {
            std::copy(p, p + 4, c);
        }
        // Length of the cubic's derivative at t; integrating it over 0..1 gives the arc length.
        auto speed = [&c](double t) {
            double u = 1 - t;
            double dx = 3 * (u * u * (c[1].x - c[0].x) + 2 * u * t * (c[2].x - c[1].x) +
                             t * t * (c[3].x - c[2].x));
            double dy = 3 * (u * u * (c[1].y - c[0].y) + 2 * u * t * (c[2].y - c[1].y) +
                             t * t * (c[3].y - c[2].y));
            return std::hypot(dx, dy);
        };
        // The rule samples each span at its middle m and at m ± g·h, with weights 5/9, 8/9, 5/9
        // that add up to 2, hence the factor h, half the span.
        const double g = std::sqrt(0.6);
        for (int i = 0; i < n; ++i) {
            double a = double(i) / n, b = double(i + 1) / n, h = (b - a) / 2, m = (a + b) / 2;
            total +=
                h * (5.0 / 9 * speed(m - g * h) + 8.0 / 9 * speed(m) + 5.0 / 9 * speed(m + g * h));
        }
        cur = v == Verb::Quad ? p[2] : p[3];
    });
    closeContour();
    return total;
}

std::optional<std::pair<float, float>> Path::bandExtents(float y0, float y1) const {
    if (y0 > y1)
        std::swap(y0, y1);
    // Reversed infinities mean nothing found yet; the first segment in the band replaces both.
    float lo = INFINITY, hi = -INFINITY;
    auto segment = [&](Point a, Point b) {
        // Ordering the ends by y means only `a` can need clipping at y0 and only `b` at y1.
        if (a.y > b.y)
            std::swap(a, b);
        if (b.y < y0 || a.y > y1)
            return;
        auto xAt = [&](float y) {
            if (b.y == a.y)
                return a.x;
            return float(a.x + (double(b.x) - a.x) * (double(y) - a.y) / (double(b.y) - a.y));
        };
        // A straight piece has its extreme x at the ends of its clipped part. From (0, 0) to (10,
        // 10), the band 2..4 gives 2 and 4. An edge lying on the band's border counts.
        float xa = a.y < y0 ? xAt(y0) : a.x;
        float xb = b.y > y1 ? xAt(y1) : b.x;
        lo = std::min({lo, xa, xb});
        hi = std::max({hi, xa, xb});
    };
    std::vector<Point> flat;
    Point start{}, cur{};
    bool open = false;
    forEach([&](Verb v, const Point* p) {
        if (v == Verb::Move) {
            if (open)
                segment(cur, start);  // filled contours close implicitly
            cur = start = p[0];
            open = true;
            return;
        }
        flat.clear();
        Flatten(v, p, 0.05, &flat);
        Point prev = p[0];
        for (Point q : flat) {
            segment(prev, q);
            prev = q;
        }
        cur = prev;
        if (v == Verb::Close)
            open = false;
    });
    // The last contour has no Move after it, so its implied closing edge is added here. A contour
    // of a lone Move gives a segment of no length, and its point counts if it lies in the band.
    if (open)
        segment(cur, start);
    if (!(lo <= hi))
        return std::nullopt;
    return std::make_pair(lo, hi);
}

// lastMoveIndex_ and needsMove_ are not compared; both follow from the verbs.
bool operator==(const Path& a, const Path& b) {
    return a.fillType_ == b.fillType_ && a.verbs_ == b.verbs_ && a.points_ == b.points_;
}

}  // namespace kxgfx
