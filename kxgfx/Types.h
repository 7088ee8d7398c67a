#pragma once

// Value types of the 2D graphics layer: points, sizes, rectangles and colours. Plain values, free
// to copy and share between threads.

#include <cstdint>

namespace kxgfx {

struct Point {
    float x = 0;
    float y = 0;

    static constexpr Point Make(float x, float y) { return {x, y}; }
    bool isFinite() const;
    float length() const;
    friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
};

struct Size {
    float width = 0;
    float height = 0;
    bool isEmpty() const { return !(width > 0 && height > 0); }
    friend constexpr bool operator==(Size a, Size b) = default;
};

struct ISize {
    int32_t width = 0;
    int32_t height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend constexpr bool operator==(ISize a, ISize b) = default;
};

// Integer rectangle, right and bottom exclusive.
struct IRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    static constexpr IRect MakeLTRB(int32_t l, int32_t t, int32_t r, int32_t b) {
        return {l, t, r, b};
    }
    static constexpr IRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
        return {x, y, x + w, y + h};
    }
    static constexpr IRect MakeWH(int32_t w, int32_t h) { return {0, 0, w, h}; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    int64_t width64() const { return int64_t(right) - left; }
    int64_t height64() const { return int64_t(bottom) - top; }
    bool isEmpty() const { return left >= right || top >= bottom; }
    bool contains(const IRect& r) const;
    // Intersects in place; false (and this unchanged) when the two do not overlap.
    bool intersect(const IRect& r);
    IRect makeOffset(int32_t dx, int32_t dy) const {
        return {left + dx, top + dy, right + dx, bottom + dy};
    }
    IRect makeOutset(int32_t dx, int32_t dy) const {
        return {left - dx, top - dy, right + dx, bottom + dy};
    }
    friend constexpr bool operator==(const IRect& a, const IRect& b) = default;
};

// Float rectangle; "sorted" when left <= right and top <= bottom.
struct Rect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    static constexpr Rect MakeLTRB(float l, float t, float r, float b) { return {l, t, r, b}; }
    static constexpr Rect MakeXYWH(float x, float y, float w, float h) {
        return {x, y, x + w, y + h};
    }
    static constexpr Rect MakeWH(float w, float h) { return {0, 0, w, h}; }
    static Rect Make(const IRect& r) {
        return {float(r.left), float(r.top), float(r.right), float(r.bottom)};
    }
    // Bounds of `count` points; empty rect for none.
    static Rect Bounds(const Point* pts, int count);

    float x() const { return left; }
    float y() const { return top; }
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    float centerX() const { return 0.5f * (left + right); }
    float centerY() const { return 0.5f * (top + bottom); }
    Point center() const { return {centerX(), centerY()}; }
    bool isEmpty() const { return !(left < right && top < bottom); }
    bool isFinite() const;
    bool isSorted() const { return left <= right && top <= bottom; }
    Rect makeSorted() const;
    Rect makeOffset(float dx, float dy) const {
        return {left + dx, top + dy, right + dx, bottom + dy};
    }
    Rect makeOutset(float dx, float dy) const {
        return {left - dx, top - dy, right + dx, bottom + dy};
    }
    Rect makeInset(float dx, float dy) const { return makeOutset(-dx, -dy); }
    void offset(float dx, float dy) { *this = makeOffset(dx, dy); }
    void outset(float dx, float dy) { *this = makeOutset(dx, dy); }
    void inset(float dx, float dy) { *this = makeInset(dx, dy); }
    bool contains(float x, float y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    bool contains(const Rect& r) const;
    bool intersects(const Rect& r) const;
    // Intersects in place; false (and this unchanged) when the two do not overlap.
    bool intersect(const Rect& r);
    // Grows to hold `r`; an empty `r` changes nothing, an empty this becomes `r`.
    void join(const Rect& r);
    // Smallest integer rectangle holding this one (saturated to the int32 range).
    IRect roundOut() const;
    // Each side rounded to the nearest integer.
    IRect round() const;
    friend constexpr bool operator==(const Rect& a, const Rect& b) = default;
};

// 32-bit colour, 8 bits each of A, R, G, B from the top byte down, unpremultiplied.
using Color = uint32_t;
using Alpha = uint8_t;

constexpr Color ColorSetARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (Color(a & 0xFF) << 24) | (Color(r & 0xFF) << 16) | (Color(g & 0xFF) << 8) |
           Color(b & 0xFF);
}
constexpr unsigned ColorGetA(Color c) {
    return (c >> 24) & 0xFF;
}
constexpr unsigned ColorGetR(Color c) {
    return (c >> 16) & 0xFF;
}
constexpr unsigned ColorGetG(Color c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned ColorGetB(Color c) {
    return c & 0xFF;
}

constexpr Color kColorTransparent = 0x00000000;
constexpr Color kColorBlack = 0xFF000000;
constexpr Color kColorWhite = 0xFFFFFFFF;
constexpr Color kColorRed = 0xFFFF0000;
constexpr Color kColorGreen = 0xFF00FF00;
constexpr Color kColorBlue = 0xFF0000FF;

// Four float components, unpremultiplied, no colour space. Components are used as given; drawing
// clamps them to [0, 1].
struct Color4f {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    // ARGB bytes divided by 255.
    static Color4f FromColor(Color c);
    // Rounded to the nearest byte after clamping.
    Color toColor() const;
    Color4f withAlpha(float alpha) const { return {r, g, b, alpha}; }
    bool isOpaque() const { return a >= 1.0f; }
    friend constexpr bool operator==(const Color4f& x, const Color4f& y) = default;
};

constexpr Color4f kColor4fBlack{0, 0, 0, 1};
constexpr Color4f kColor4fWhite{1, 1, 1, 1};
constexpr Color4f kColor4fTransparent{0, 0, 0, 0};

// Degrees to radians as the callers of this layer compute them: in float, with pi as 3.1415927.
constexpr float DegreesToRadians(float degrees) {
    return degrees * 3.1415927f / 180.0f;
}

}  // namespace kxgfx
