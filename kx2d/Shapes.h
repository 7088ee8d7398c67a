#pragma once

#include <vector>

#include "kxgfx/Effects.h"
#include "kxgfx/Matrix.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Path.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Types.h"

namespace kx::data {
class Graphics_Element;
class Graphics_Gradient;
class Graphics_Path;
class Graphics_Rect;
class Graphics_Stroke;
class RenderLayer;
}  // namespace kx::data

// Slide element geometry and paints: outlines of the shapes, rotation and flip transforms,
// dashed strokes, gradients and drop shadows. Stateless.
namespace kx2d::renderer {

// The float rectangle of a schema rectangle (origin + size, summed in float).
kxgfx::Rect ElementRect(const kx::data::Graphics_Rect& rect);

kxgfx::Path BuildElementPath(const kx::data::Graphics_Path& path,
                             const kx::data::Graphics_Rect& rect);
kxgfx::Path BuildShapePath(const kx::data::Graphics_Path& path, const kxgfx::Rect& rect);

// Post-concatenates the rotation about the rectangle's centre onto `rotation` (negated when
// `negate`) and the flip about the centre onto `flip`.
void ElementTransforms(const kx::data::Graphics_Element& element, kxgfx::Matrix* rotation,
                       kxgfx::Matrix* flip, const kxgfx::Rect& rect, bool negate);
void LayerTransforms(const kx::data::RenderLayer& layer, kxgfx::Matrix* rotation,
                     kxgfx::Matrix* flip, const kxgfx::Rect& rect, bool negate);

// The (on, gap) dash of a stroke on a perimeter, the gap stretched so whole periods fill it;
// empty for a solid stroke (also when the perimeter is shorter than one period).
std::vector<float> StrokeDashIntervals(const kx::data::Graphics_Stroke& stroke, float perimeter);
kxgfx::Paint MakeStrokePaint(const kx::data::Graphics_Stroke& stroke, float perimeter);

// The stops of a gradient on the unit square (length, blend points and the held last colour
// applied).
void GradientStops(const kx::data::Graphics_Gradient& gradient,
                   std::vector<kxgfx::Color4f>* colors, std::vector<float>* positions);
// Null for an unknown type.
kxgfx::ShaderPtr MakeGradientShader(const kx::data::Graphics_Gradient& gradient,
                                    const kx::data::Graphics_Rect& rect);

kxgfx::ImageFilterPtr MakeDropShadowFilter(float dx, float dy, float sigmaX, float sigmaY,
                                           const kxgfx::Color4f& color, bool shadowOnly);

kxgfx::Rect RotatedBounds(const kxgfx::Rect& rect, float degrees);
kxgfx::Point RotatePoint(kxgfx::Point point, kxgfx::Point center, float degrees);

}  // namespace kx2d::renderer
