#pragma once

// Drawing into a surface: a stack of (matrix, clip) states and draw calls with a paint.
//
// Conventions: `concat(m)` makes points go through m first, then through the matrix so far, so a
// flip concatenated after a rotation is applied first. Rotations are in degrees, clockwise on
// screen. Clips only ever intersect. Every blend mode is bounded (pixels outside the geometry do
// not change). Non-finite geometry draws nothing; huge coordinates are clamped to the device
// plus a margin before rasterising.

#include <memory>

#include "kxgfx/Image.h"
#include "kxgfx/Matrix.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Path.h"
#include "kxgfx/Sampling.h"
#include "kxgfx/Types.h"

typedef struct _cairo cairo_t;

namespace kxgfx {

class Font;
class Surface;

// An area given by a recipe instead of an outline: the fill of `shape` minus the area that a
// stroke of the shape's own outline covers (width, round or other joins and caps). Drawn through
// Canvas::drawArea; it stands in for path difference with a stroke outline.
struct Area {
    Path shape;
    float strokeWidth = 0;
    Paint::Cap cap = Paint::Cap::Round;
    Paint::Join join = Paint::Join::Round;

    static Area ShapeMinusStroke(Path shape, float strokeWidth, Paint::Cap cap = Paint::Cap::Round,
                                 Paint::Join join = Paint::Join::Round) {
        return Area{std::move(shape), strokeWidth, cap, join};
    }
};

class Canvas {
public:
    // Pushes the matrix and clip; returns the save count before the push.
    int save();
    // Pops one state; does nothing at the bottom of the stack.
    void restore();
    // 1 for a fresh canvas.
    int getSaveCount() const;
    // Pops until the save count is `count` (at least 1).
    void restoreToCount(int count);

    void translate(float dx, float dy);
    void scale(float sx, float sy);
    void rotate(float degrees);
    void rotate(float degrees, float px, float py);
    void skew(float kx, float ky);
    void concat(const Matrix& m);
    void setMatrix(const Matrix& m);
    void resetMatrix();
    const Matrix& getTotalMatrix() const;

    void clipRect(const Rect& rect, bool antiAlias = false);
    void clipRRect(const RRect& rrect, bool antiAlias = true);
    void clipPath(const Path& path, bool antiAlias = true);
    // Device clip bounds (integer, inside the surface); empty when nothing can be drawn.
    IRect getDeviceClipBounds() const;
    // The device clip bounds grown by 1 px (for anti-aliasing), mapped back through the inverse
    // matrix; empty when the clip is empty or the matrix singular.
    Rect getLocalClipBounds() const;
    bool isClipEmpty() const;

    // Replaces every pixel inside the clip with `color` (Src mode).
    void clear(const Color4f& color);
    void clear(Color color) { clear(Color4f::FromColor(color)); }
    // Fills the clip with `color` in `mode`.
    void drawColor(const Color4f& color, BlendMode mode = BlendMode::SrcOver);
    void drawColor(Color color, BlendMode mode = BlendMode::SrcOver) {
        drawColor(Color4f::FromColor(color), mode);
    }
    // Fills the whole clip with the paint.
    void drawPaint(const Paint& paint);

    void drawRect(const Rect& rect, const Paint& paint);
    void drawIRect(const IRect& rect, const Paint& paint) { drawRect(Rect::Make(rect), paint); }
    void drawRRect(const RRect& rrect, const Paint& paint);
    void drawOval(const Rect& oval, const Paint& paint);
    void drawCircle(float cx, float cy, float radius, const Paint& paint);
    void drawLine(float x0, float y0, float x1, float y1, const Paint& paint);
    void drawPath(const Path& path, const Paint& paint);
    void drawArea(const Area& area, const Paint& paint);
    // Glyphs of `font` with their baseline origins at origin + positions[i]. Under a translation
    // and uniform scale, an anti-aliased fill composites cached coverage masks with the paint;
    // under any other transform, or for strokes and paints with effects, the outlines are filled
    // as a path.
    void drawGlyphs(const uint16_t* glyphs, const Point* positions, size_t count, Point origin,
                    const Font& font, const Paint& paint);

    // Draws the image with its top-left at (x, y); touches only the mapped image rectangle.
    void drawImage(const ImagePtr& image, float x, float y,
                   const SamplingOptions& sampling = SamplingOptions(),
                   const Paint* paint = nullptr);
    // Draws the `src` part of the image into `dst`.
    void drawImageRect(const ImagePtr& image, const Rect& src, const Rect& dst,
                       const SamplingOptions& sampling = SamplingOptions(),
                       const Paint* paint = nullptr);
    void drawImageRect(const ImagePtr& image, const Rect& dst,
                       const SamplingOptions& sampling = SamplingOptions(),
                       const Paint* paint = nullptr);

    // The surface this canvas draws into (null never, for canvases made by surfaces).
    Surface* surface() const;
    ImageInfo imageInfo() const;

    // The underlying cairo context, carrying the current matrix and clip, for code in this layer
    // that draws with cairo itself (SVG rendering). Bracket its use with cairo_save/restore and
    // leave the matrix and clip as found.
    cairo_t* nativeContext();

    struct Impl;
    explicit Canvas(std::unique_ptr<Impl> impl);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kxgfx
