/*
 * Turns an element's feather settings into an image filter in two steps. The update step measures
 * the shape's largest inner circle, scales the feather by it and cuts that band off the outline;
 * the filter step draws the remaining area, blurred, into a mask as large as the target surface.
 * Both share an ElementFeather, so the update has to run first and again after any change to the
 * element.
 */
#include "kx2d/ElementFeather.h"

#include <algorithm>
#include <cmath>

#include "graphicsData.pb.h"
#include "kx2d/Shapes.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer {

float InscribedRadius(const kx::data::Graphics_Element& element) {
    using Type = kx::data::Graphics_Path_Shape;
    const double w = element.bounds().size().width();
    const double h = element.bounds().size().height();
    double u = std::min(w, h) * 0.5;
    const auto& shape = element.path().shape();
    switch (shape.type()) {
        // Inradius of a triangle with base w and equal legs s, as w/2 * sqrt((s - w/2) / (s +
        // w/2)). A 6 by 4 box gives s = 5 and a radius of 1.5.
        case Type::TYPE_ISOSCELES_TRIANGLE: {
            const double s = std::sqrt(h * h + w * w * 0.25);
            u = std::sqrt(1 - w / (0.5 * w + s)) * w * 0.5;
            break;
        }
        // Heron's formula divided by the half perimeter p: sides 3 and 4 give c = 5, p = 6 and
        // radius 1. A box of zero size would divide by zero, hence the test on p.
        case Type::TYPE_RIGHT_TRIANGLE: {
            const double c = std::sqrt(w * w + h * h);
            const double p = (w + h + c) * 0.5;
            u = p > 0 ? std::sqrt((p - w) * (p - h) * (p - c) / p) : 0;
            break;
        }
        case Type::TYPE_RHOMBUS:
            u *= 0.70710677;
            break;
        case Type::TYPE_STAR:
            u *= shape.has_star() ? shape.star().inner_radius()
                                  : kx::data::Graphics_Path_Shape_Star().inner_radius();
            break;
        case Type::TYPE_POLYGON:
            u *= std::cos(3.1415927 / double(shape.polygon().number_sides()));
            break;
        case Type::TYPE_RIGHT_ARROW:
        // The larger of two circles wins: half the shaft's height, or the incircle of the head, a
        // triangle of base h and height t. With h = 6, t = 4 and cy = 0.2 these are 1.8 and 1.5.
        case Type::TYPE_DOUBLE_ARROW: {
            const double cx = shape.arrow().corner().x();
            const double cy = shape.arrow().corner().y();
            const double t = w - cx * w;
            const double a = std::sqrt(t * t + h * h * 0.25);
            const double d = std::sqrt((a + 0.5 * h - h) * h * h * 0.25 / (a + 0.5 * h));
            u = std::max(0.5 * h - cy * h, d);
            break;
        }
        default:
            break;
    }
    // Degenerate input, such as a polygon with 0 sides, ends up here as NaN; returning 0 makes the
    // caller leave the feather off.
    return std::isfinite(u) ? static_cast<float>(u) : 0.0f;
}

void UpdateElementFeather(ElementFeather& feather, const kx::data::Graphics_Element& element) {
    // Cleared first so that each early return leaves the feather off, even though bounds and
    // radius may already be new and insetArea still old.
    feather.valid = false;
    if (!element.feather().enable())
        return;
    feather.bounds = ElementRect(element.bounds());
    const float v =
        static_cast<float>(element.feather().radius()) * 0.75f * InscribedRadius(element);
    feather.radius = v;
    if (!(v > 0))
        return;
    kxgfx::Path shape = BuildElementPath(element.path(), element.bounds());
    if (shape.isEmpty() || !shape.isFinite())
        return;
    // A stroke is centred on its outline, so width 2 * v removes a band v deep inside the shape.
    feather.insetArea = kxgfx::Area::ShapeMinusStroke(std::move(shape), 2 * v);
    feather.valid = true;
}

kxgfx::ImageFilterPtr MakeFeatherFilter(const ElementFeather& feather, kxgfx::Canvas& canvas,
                                        const kxgfx::Matrix& rotation, const kxgfx::Matrix& flip) {
    if (!feather.valid || !canvas.surface())
        return nullptr;
    const int32_t width = canvas.surface()->width();
    const int32_t height = canvas.surface()->height();
    auto surface = canvas.surface()->makeCompatible(width, height);
    if (!surface)
        return nullptr;
    kxgfx::Canvas* mask = surface->canvas();
    const kxgfx::Rect& b = feather.bounds;
    // Centres the element's box in the mask: on a width of 200, a box from 30 to 130 moves to 50
    // to 150.
    mask->translate((b.left - b.right + float(width)) * 0.5f,
                    (b.top - b.bottom + float(height)) * 0.5f);
    mask->translate(-b.left, -b.top);
    mask->concat(rotation);
    mask->concat(flip);
    kxgfx::Paint paint(kxgfx::kColor4fWhite);
    paint.setMaskFilter(kxgfx::MaskFilter::MakeBlur(
        kxgfx::BlurStyle::Normal, feather.radius * 0.9f * 0.57735026f + 0.5f, true));
    mask->drawArea(feather.insetArea, paint);
    const kxgfx::SamplingOptions linear(kxgfx::FilterMode::Linear);
    return kxgfx::ImageFilter::MakeBlend(
        kxgfx::BlendMode::SrcIn,
        kxgfx::ImageFilter::MakeImage(kxgfx::Surface::MakeImage(std::move(surface)), linear),
        nullptr);
}

}  // namespace kx2d::renderer
