#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct FT_Outline_;

// One bitmap of a colour-bitmap strike, as the face delivers it. All zero means no bitmap.
struct BitmapGlyph {
    uint32_t width = 0;
    uint32_t rows = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> pixels;
    int64_t advanceX = 0;  // 26.6
    int64_t advanceY = 0;  // 26.6
    double ascender = 0;   // font units
    int32_t top = 0;       // rows above the baseline, at the strike's size
};

struct GlyphInfoPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// One cubic segment in FreeType's 26.6 units.
struct GlyphInfoSegment {
    GlyphInfoPoint end;
    GlyphInfoPoint control1;
    GlyphInfoPoint control2;
};

// A glyph outline turned into cubic segments; transient, made under the typeface's lock.
class GlyphInfo {
public:
    GlyphInfo(const FT_Outline_& outline, double ascender);
    GlyphInfo(std::vector<std::vector<GlyphInfoSegment>> contours, double ascender);
    GlyphInfo(const GlyphInfo&) = delete;
    GlyphInfo& operator=(const GlyphInfo&) = delete;
    virtual ~GlyphInfo() = default;

    int GetContourCount() const { return static_cast<int>(contours_.size()); }
    int GetSegmentCount(int contour) const;
    const GlyphInfoSegment& GetSegment(int contour, int segment) const;
    double GetAscender() const { return ascender_; }

    // The conversion of one quadratic control point to the two cubic ones, in integer 26.6
    // arithmetic that truncates toward zero.
    static void RaiseConic(GlyphInfoPoint last, GlyphInfoPoint control, GlyphInfoPoint end,
                           GlyphInfoPoint& control1, GlyphInfoPoint& control2);

private:
    std::vector<std::vector<GlyphInfoSegment>> contours_;
    double ascender_ = 0;
};

namespace kxtext {

struct GlyphPoint {
    double x = 0;
    double y = 0;
};

struct GlyphSegment {
    GlyphPoint control1;
    GlyphPoint control2;
    GlyphPoint end;
};

struct GlyphContour {
    std::vector<GlyphSegment> segments;
    GlyphPoint start;
};

struct GlyphBounds {
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
};

// A drawable glyph: cubic contours in font units with y growing down from the ascender line, or
// a bitmap. Immutable once built.
class Glyph {
public:
    explicit Glyph(std::unique_ptr<GlyphInfo> info);
    explicit Glyph(const BitmapGlyph& bitmap);

    bool IsBitmap() const { return isBitmap_; }
    const std::vector<GlyphContour>& GetContours() const { return contours_; }
    double GetAscender() const { return ascender_; }
    const GlyphBounds& GetBounds() const { return bounds_; }
    const BitmapGlyph& GetBitmap() const { return bitmap_; }

private:
    std::vector<GlyphContour> contours_;
    double ascender_ = 0;
    GlyphBounds bounds_;
    BitmapGlyph bitmap_;
    bool isBitmap_ = false;
};

}  // namespace kxtext
