#pragma once

// Float path of contours (move, line, quad, cubic, close), with the queries the renderer needs.
// Arcs and ovals are stored as cubics of at most 45° each.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kxgfx/Matrix.h"
#include "kxgfx/Types.h"

namespace kxgfx {

enum class PathFillType : uint8_t { Winding, EvenOdd };
enum class PathDirection : uint8_t { CW, CCW };  // clockwise on screen (y down)

// Rectangle with elliptical corners; radii in order top-left, top-right, bottom-right,
// bottom-left, each (x, y).
struct RRect {
    Rect rect;
    Point radii[4];

    // Negative radii become 0; all radii scale by min(1, w / (sum of x radii on a side), h / (sum
    // of y radii on a side)), so oversize radii give a stadium or an ellipse.
    static RRect MakeRectXY(const Rect& rect, float rx, float ry);
    static RRect MakeRectRadii(const Rect& rect, const Point radii[4]);
    static RRect MakeOval(const Rect& rect);
    bool isEmpty() const { return rect.isEmpty(); }
};

class Path {
public:
    enum class Verb : uint8_t { Move, Line, Quad, Cubic, Close };
    enum class ArcSize : uint8_t { Small, Large };

    Path() = default;

    PathFillType fillType() const { return fillType_; }
    void setFillType(PathFillType t) { fillType_ = t; }

    Path& moveTo(float x, float y);
    Path& moveTo(Point p) { return moveTo(p.x, p.y); }
    Path& lineTo(float x, float y);
    Path& lineTo(Point p) { return lineTo(p.x, p.y); }
    Path& quadTo(float x1, float y1, float x2, float y2);
    Path& cubicTo(float x1, float y1, float x2, float y2, float x3, float y3);
    Path& close();

    // Arc on the ellipse inscribed in `oval`, from startDeg over sweepDeg (degrees from +x,
    // clockwise on screen). A line joins the current point to the arc's start, or the arc starts
    // a new contour when there is no current point or forceMoveTo is set.
    Path& arcTo(const Rect& oval, float startDeg, float sweepDeg, bool forceMoveTo = false);
    // SVG elliptical arc to (x, y); `sweep` CW is the SVG sweep-flag 1. Radii are corrected as
    // the SVG rules say; zero radii give a line.
    Path& arcTo(float rx, float ry, float xAxisRotateDeg, ArcSize size, PathDirection sweep,
                float x, float y);

    // Closed contours. Rectangles start at the top-left corner. Ovals start at the rightmost
    // point (angle 0); round rectangles at the top edge's end of the top-left corner.
    Path& addRect(const Rect& r, PathDirection dir = PathDirection::CW);
    Path& addOval(const Rect& r, PathDirection dir = PathDirection::CW);
    Path& addCircle(float cx, float cy, float radius, PathDirection dir = PathDirection::CW);
    Path& addRRect(const RRect& rr, PathDirection dir = PathDirection::CW);
    Path& addPoly(const Point pts[], int count, bool close);
    // Appends `src` mapped by `m` as new contours.
    Path& addPath(const Path& src, const Matrix& m = Matrix());
    Path& addPath(const Path& src, float dx, float dy) {
        return addPath(src, Matrix::Translate(dx, dy));
    }

    void transform(const Matrix& m);
    Path makeTransform(const Matrix& m) const;
    void offset(float dx, float dy) { transform(Matrix::Translate(dx, dy)); }
    void reset();

    bool isEmpty() const { return verbs_.empty(); }
    bool isFinite() const;
    int countVerbs() const { return int(verbs_.size()); }
    int countPoints() const { return int(points_.size()); }
    const std::vector<Verb>& verbs() const { return verbs_; }
    const std::vector<Point>& points() const { return points_; }
    std::optional<Point> lastPoint() const;

    // Bounds of every point, control points included; empty for an empty path.
    Rect bounds() const;
    // Bounds of the drawn curve itself (curve extrema instead of control points).
    Rect computeTightBounds() const;
    // Length of every contour, counting a closing segment only where the contour is closed
    // (or every contour when forceClosed); curves flattened to 0.05 units.
    double length(bool forceClosed = false) const;
    // Smallest and largest x where the outline (as flattened segments) crosses the band
    // y0 <= y <= y1; nothing when it does not.
    std::optional<std::pair<float, float>> bandExtents(float y0, float y1) const;

    // Calls fn(verb, pts) per verb; pts holds the verb's points preceded by the current point
    // (Move: 1 point; Line: 2; Quad: 3; Cubic: 4; Close: the contour's last and first point).
    template <typename Fn>
    void forEach(Fn&& fn) const;

    friend bool operator==(const Path& a, const Path& b);

private:
    void injectMoveToIfNeeded();

    std::vector<Verb> verbs_;
    std::vector<Point> points_;
    PathFillType fillType_ = PathFillType::Winding;
    int lastMoveIndex_ = -1;  // index in points_ of the last contour's start
    bool needsMove_ = true;
};

template <typename Fn>
void Path::forEach(Fn&& fn) const {
    size_t pi = 0;
    Point cur{}, start{};
    for (Verb v : verbs_) {
        switch (v) {
            case Verb::Move: {
                Point p[1] = {points_[pi++]};
                cur = start = p[0];
                fn(v, p);
                break;
            }
            case Verb::Line: {
                Point p[2] = {cur, points_[pi++]};
                cur = p[1];
                fn(v, p);
                break;
            }
            case Verb::Quad: {
                Point p[3] = {cur, points_[pi], points_[pi + 1]};
                pi += 2;
                cur = p[2];
                fn(v, p);
                break;
            }
            case Verb::Cubic: {
                Point p[4] = {cur, points_[pi], points_[pi + 1], points_[pi + 2]};
                pi += 3;
                cur = p[3];
                fn(v, p);
                break;
            }
            case Verb::Close: {
                Point p[2] = {cur, start};
                cur = start;
                fn(v, p);
                break;
            }
        }
    }
}

}  // namespace kxgfx
