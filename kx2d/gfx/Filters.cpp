/*
 * Copies masks unblurred, turns down cubic image rendering, and sends filtered paths to draw()
 * with the image filter cleared from a copy of the paint.
 */
#include <cstring>

#include "kx2d/gfx/CanvasPriv.h"
#include "kx2d/gfx/Raster.h"
#include "kx2d/gfx/ShaderPriv.h"

namespace kxgfx {

bool BlurMask(const Mask& src, float, Mask* dst) {
    *dst = src;
    return true;
}

bool RenderCubicImage(const ShaderImpl&, const Matrix&, float, Plane*) { return false; }

void Canvas::Impl::drawFiltered(const Path& path, const Paint& paint, bool forceFill) {
    Paint inner = paint;
    inner.setImageFilter(nullptr);
    draw(path, inner, forceFill);
}

}  // namespace kxgfx
