/*
 * Holds the longer arithmetic of the point, rectangle and colour types. Conversions to integers
 * pin their input to the target range first, since casting an out-of-range or NaN float is
 * undefined.
 */
#include "kxgfx/Types.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kxgfx {

bool Point::isFinite() const {
    return std::isfinite(x) && std::isfinite(y);
}

float Point::length() const {
    // hypot avoids overflow in the squares: (3e20, 4e20) gives 5e20, though 9e40 does not fit a
    // float.
    return std::hypot(x, y);
}

// An empty `r` is never contained, wherever it lies.
bool IRect::contains(const IRect& r) const {
    return !r.isEmpty() && !isEmpty() && left <= r.left && top <= r.top && right >= r.right &&
           bottom >= r.bottom;
}

bool IRect::intersect(const IRect& r) {
    int32_t l = std::max(left, r.left), t = std::max(top, r.top);
    int32_t rr = std::min(right, r.right), b = std::min(bottom, r.bottom);
    // Touching edges do not overlap: {0, 0, 10, 10} and {10, 0, 20, 10} give l = rr = 10.
    if (l >= rr || t >= b)
        return false;
    *this = {l, t, rr, b};
    return true;
}

// One point, or points on a horizontal or vertical line, give a rect that isEmpty() calls empty,
// so join would ignore it.
Rect Rect::Bounds(const Point* pts, int count) {
    if (count <= 0)
        return {};
    Rect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (int i = 1; i < count; ++i) {
        r.left = std::min(r.left, pts[i].x);
        r.top = std::min(r.top, pts[i].y);
        r.right = std::max(r.right, pts[i].x);
        r.bottom = std::max(r.bottom, pts[i].y);
    }
    return r;
}

bool Rect::isFinite() const {
    return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) &&
           std::isfinite(bottom);
}

Rect Rect::makeSorted() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right),
            std::max(top, bottom)};
}

bool Rect::contains(const Rect& r) const {
    return !r.isEmpty() && !isEmpty() && left <= r.left && top <= r.top && right >= r.right &&
           bottom >= r.bottom;
}

bool Rect::intersects(const Rect& r) const {
    return std::max(left, r.left) < std::min(right, r.right) &&
           std::max(top, r.top) < std::min(bottom, r.bottom);
}

bool Rect::intersect(const Rect& r) {
    float l = std::max(left, r.left), t = std::max(top, r.top);
    float rr = std::min(right, r.right), b = std::min(bottom, r.bottom);
    // Negated so that a NaN side counts as no overlap.
    if (!(l < rr && t < b))
        return false;
    *this = {l, t, rr, b};
    return true;
}

void Rect::join(const Rect& r) {
    if (r.isEmpty())
        return;
    // Without this, joining {5, 5, 8, 8} to a default rect would pull in the origin and give {0,
    // 0, 8, 8}.
    if (isEmpty()) {
        *this = r;
        return;
    }
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
}

// Works in double because it holds both int32 limits exactly; float would round the upper one to
// 2147483648, which is out of range. NaN needs its own test, as clamp lets it through.
static int32_t SaturateToInt(double v) {
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return int32_t(std::clamp(v, lo, hi));
}

IRect Rect::roundOut() const {
    return {SaturateToInt(std::floor(double(left))), SaturateToInt(std::floor(double(top))),
            SaturateToInt(std::ceil(double(right))), SaturateToInt(std::ceil(double(bottom)))};
}

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2. Adding 0.5 in float could turn
// 0.49999997 into 1.
IRect Rect::round() const {
    return {SaturateToInt(std::floor(double(left) + 0.5)),
            SaturateToInt(std::floor(double(top) + 0.5)),
            SaturateToInt(std::floor(double(right) + 0.5)),
            SaturateToInt(std::floor(double(bottom) + 0.5))};
}

Color4f Color4f::FromColor(Color c) {
    return {float(ColorGetR(c)) / 255.0f, float(ColorGetG(c)) / 255.0f,
            float(ColorGetB(c)) / 255.0f, float(ColorGetA(c)) / 255.0f};
}

static unsigned ToByte(float v) {
    // Catches NaN as well as zero and negatives. Between the limits, 0.5 becomes 127.5 + 0.5, so
    // 128.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    return unsigned(v * 255.0f + 0.5f);
}

Color Color4f::toColor() const {
    return ColorSetARGB(ToByte(a), ToByte(r), ToByte(g), ToByte(b));
}

}  // namespace kxgfx
