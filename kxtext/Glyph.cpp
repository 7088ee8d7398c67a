/*
 * Turns FreeType outlines into cubic contours ready for drawing, or wraps a bitmap as a glyph.
 * GlyphInfo runs FreeType's decomposition, whose callbacks collect segments in a shared
 * DecomposeState, with lines and quadratic curves rewritten as cubics in 26.6 integers. Glyph then
 * scales those points to doubles, flips y to grow downwards from the ascender and gathers the
 * bounds.
 */
#include "kxtext/Glyph.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>

namespace {

// The callbacks receive only the points that follow the current one, so last carries the pen
// position from one call to the next.
struct DecomposeState {
    std::vector<std::vector<GlyphInfoSegment>> contours;
    GlyphInfoPoint last;
};

GlyphInfoPoint ToPoint(const FT_Vector* v) {
    return {static_cast<int32_t>(v->x), static_cast<int32_t>(v->y)};
}

void Append(DecomposeState& state, const GlyphInfoSegment& segment) {
    // A segment before any move still needs a contour to live in.
    if (state.contours.empty())
        state.contours.emplace_back();
    state.contours.back().push_back(segment);
}

// The start point is kept only in last, not as a segment. Returning 0 here and in the other
// callbacks lets FreeType go on; any other value would stop the decomposition.
int MoveTo(const FT_Vector* to, void* user) {
    auto& state = *static_cast<DecomposeState*>(user);
    state.last = ToPoint(to);
    state.contours.emplace_back();
    return 0;
}

int LineTo(const FT_Vector* to, void* user) {
    auto& state = *static_cast<DecomposeState*>(user);
    GlyphInfoPoint p = ToPoint(to);
    state.last = p;
    // Both control points sit on the end point, which makes the cubic trace a straight line.
    Append(state, {p, p, p});
    return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto& state = *static_cast<DecomposeState*>(user);
    GlyphInfoPoint p = ToPoint(to);
    GlyphInfoSegment segment{p, {}, {}};
    // Must run before last is moved on, because the conversion needs the point where the curve
    // starts.
    GlyphInfo::RaiseConic(state.last, ToPoint(control), p, segment.control1, segment.control2);
    Append(state, segment);
    state.last = p;
    return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto& state = *static_cast<DecomposeState*>(user);
    GlyphInfoPoint p = ToPoint(to);
    Append(state, {p, ToPoint(c1), ToPoint(c2)});
    state.last = p;
    return 0;
}

}  // namespace

GlyphInfo::GlyphInfo(const FT_Outline_& outline, double ascender) : ascender_(ascender) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = MoveTo;
    funcs.line_to = LineTo;
    funcs.conic_to = ConicTo;
    funcs.cubic_to = CubicTo;
    DecomposeState state;
    FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &state);
    contours_ = std::move(state.contours);
}

GlyphInfo::GlyphInfo(std::vector<std::vector<GlyphInfoSegment>> contours, double ascender)
    : contours_(std::move(contours)), ascender_(ascender) {}

// An unknown contour counts as having no segments, while GetSegment throws std::out_of_range for a
// bad index; a negative one becomes a huge size_t and fails the same check.
int GlyphInfo::GetSegmentCount(int contour) const {
    if (contour < 0 || contour >= GetContourCount())
        return 0;
    return static_cast<int>(contours_[static_cast<size_t>(contour)].size());
}

const GlyphInfoSegment& GlyphInfo::GetSegment(int contour, int segment) const {
    return contours_.at(static_cast<size_t>(contour)).at(static_cast<size_t>(segment));
}

// Each cubic control point lies two thirds of the way from its end of the curve to the quadratic
// one. For last (0,0), control (10,10) and end (20,0), 10 * 2 / 3 gives 6, so the results are
// (6,6) and (14,6).
void GlyphInfo::RaiseConic(GlyphInfoPoint last, GlyphInfoPoint control, GlyphInfoPoint end,
                           GlyphInfoPoint& control1, GlyphInfoPoint& control2) {
    control1 = {last.x + (control.x - last.x) * 2 / 3, last.y + (control.y - last.y) * 2 / 3};
    control2 = {end.x + (control.x - end.x) * 2 / 3, end.y + (control.y - end.y) * 2 / 3};
}

namespace kxtext {

// Null info gives a glyph with no contours, ascender 0 and zero bounds.
Glyph::Glyph(std::unique_ptr<GlyphInfo> info) {
    ascender_ = info ? info->GetAscender() : 0;
    if (!info)
        return;
    bool first = true;
    auto widen = [this](const GlyphPoint& p) {
        bounds_.minX = std::min(bounds_.minX, p.x);
        bounds_.minY = std::min(bounds_.minY, p.y);
        bounds_.maxX = std::max(bounds_.maxX, p.x);
        bounds_.maxY = std::max(bounds_.maxY, p.y);
    };
    // 64 units of 26.6 make one whole unit: with ascender 12, a y of 128 becomes 12 - 2 = 10.
    auto convert = [this](GlyphInfoPoint p) {
        return GlyphPoint{p.x / 64.0, ascender_ - p.y / 64.0};
    };
    for (int c = 0; c < info->GetContourCount(); ++c) {
        GlyphContour contour;
        for (int s = 0; s < info->GetSegmentCount(c); ++s) {
            const GlyphInfoSegment& in = info->GetSegment(c, s);
            GlyphSegment out{convert(in.control1), convert(in.control2), convert(in.end)};
            // The box is seeded from the first segment of the glyph; starting from the zero box
            // would always pull the origin into it. Control points are included, so the box can be
            // larger than the curve itself.
            if (first) {
                bounds_ = {std::min(out.control1.x, out.control2.x),
                           std::min(out.control1.y, out.control2.y),
                           std::max(out.control1.x, out.control2.x),
                           std::max(out.control1.y, out.control2.y)};
                first = false;
            }
            widen(out.control1);
            widen(out.control2);
            widen(out.end);
            // Overwritten by each segment, so the last end point remains. FreeType closes a
            // contour at its first point, which makes that end the start as well.
            contour.start = out.end;
            contour.segments.push_back(out);
        }
        contours_.push_back(std::move(contour));
    }
}

// The bounds are the bitmap's size in pixels with the origin at one corner, and the contours stay
// empty.
Glyph::Glyph(const BitmapGlyph& bitmap)
    : ascender_(bitmap.ascender),
      bounds_{0, 0, static_cast<double>(bitmap.width), static_cast<double>(bitmap.rows)},
      bitmap_(bitmap),
      isBitmap_(true) {}

}  // namespace kxtext
