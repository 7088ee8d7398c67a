#pragma once

// Inside of surfaces and canvases, shared by the files of this folder only.

#include <cairo.h>

#include <vector>

#include "kxgfx/Canvas.h"
#include "kxgfx/Raster.h"
#include "kxgfx/Surface.h"

namespace kxgfx {

// Device coordinates handed to cairo stay inside ±kCoordLimit: cairo keeps 24.8 fixed point
// (±8.3 M px) and wraps beyond it. Geometry reaching further is clamped first, which moves
// visible edges by far less than a pixel for any surface the layer allows.
constexpr double kCoordLimit = 4194304.0;
// Curves are flattened to within this many device pixels (cairo's default of 0.1 moves
// anti-aliased edges by up to a tenth of a pixel, some 25 levels of coverage).
constexpr double kCurveTolerance = 0.01;

struct Canvas::Impl {
    Surface* surface = nullptr;
    cairo_surface_t* target = nullptr;
    cairo_t* cr = nullptr;
    uint8_t* pixels = nullptr;  // premultiplied BGRA, rowBytes apart
    size_t rowBytes = 0;
    int width = 0;
    int height = 0;

    // Clips so far, as device paths, newest first; replayed when a draw needs clip coverage.
    struct ClipNode {
        Path devicePath;
        bool antiAlias;
        std::shared_ptr<const ClipNode> parent;
    };

    struct State {
        Matrix matrix;
        std::shared_ptr<const ClipNode> clips;
        bool matrixOk = true;  // finite and invertible; otherwise nothing draws
        IRect clipBounds;      // device, inside the surface
        bool clipEmpty = false;
        bool clipIsRect = true;  // the clip is exactly clipBounds (whole pixels, no coverage)
    };
    std::vector<State> stack;

    State& state() { return stack.back(); }
    const State& state() const { return stack.back(); }
    // Device pixels any draw of this canvas may touch until the outermost state changes: a
    // save only narrows the clip, so the bottom state's clip holds every later one. Scratch
    // planes sized by it are reused however the drawn shapes move inside it.
    IRect scratchRoom(int reach = 0) const {
        return stack.front().clipEmpty ? IRect()
                                       : stack.front().clipBounds.makeOutset(reach, reach);
    }

    Impl(Surface* s, cairo_surface_t* t, uint8_t* px, size_t rb, int w, int h);
    ~Impl();

    void setMatrix(const Matrix& m);
    void refreshClipBounds(bool clipIsRect);
    void clipDevicePath(const Path& path, const Matrix& m, bool aa, PathFillType fill);

    void draw(const Path& path, const Paint& paint, bool forceFill = false);
    // Draws through coverage masks and the layer's own compositing (mask filters, span shaders,
    // colour filters, modes cairo does not bound). `unbounded`: the mode also acts where the
    // geometry does not reach, over the whole clip, as cairo composites it.
    void drawGeneral(const Path& path, const Paint& paint, bool forceFill, bool unbounded = false);
    // A8 coverage of the clip over `area` (device), 0 outside it.
    void clipCoverage(const IRect& area, uint8_t* mask, size_t maskRowBytes) const;
    void drawArea(const Area& area, const Paint& paint);
    // Draws with the paint's image filter: the rest of the paint into a temporary, the filter
    // graph over it, the result composited with the paint's blend mode.
    void drawFiltered(const Path& path, const Paint& paint, bool forceFill);
    // Writes `plane` through `mask` (either may be partial) into the target with `mode`,
    // limited to the clip. `unbounded`: cairo's rule for its unbounded operators, (source IN
    // mask) OP destination over the whole clip, where the source and mask are transparent
    // outside their planes (so the four unbounded modes clear the clip outside them).
    void compositePlane(const Plane& plane, const Mask* mask, BlendMode mode,
                        bool unbounded = false);
    void drawImageRect(const ImagePtr& image, const Rect& src, const Rect& dst,
                       const SamplingOptions& sampling, const Paint* paint);
    void fillClip(const Paint& paint);
};

bool SetCairoSource(cairo_t* cr, const Paint& paint, double* alpha);
void StrokeCurrentPath(cairo_t* cr, const Paint& paint, const Matrix& m);
bool CairoSource(const Paint& paint);

// Appends `path` to cr's current path in user space under matrix `m` (which cr holds), clamping
// points whose device position lies beyond kCoordLimit.
void AppendPath(cairo_t* cr, const Path& path, const Matrix& m);
cairo_operator_t ToCairo(BlendMode mode);
// Whether cairo leaves pixels outside the geometry alone for this mode.
bool CairoBounded(BlendMode mode);

// A cairo image surface over an image's drawing pixels (premultiplied BGRA); null when the
// pixels cannot be produced. The surface keeps the image alive.
cairo_surface_t* WrapImage(const ImagePtr& image);

}  // namespace kxgfx
