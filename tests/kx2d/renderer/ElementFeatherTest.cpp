// The inside feather of slide elements: fade widths per shape and the mask under rotation.
#include "kx2d/ElementFeather.h"

#include <gtest/gtest.h>

#include "../../kxgfx/GfxTestUtil.h"
#include "graphicsData.pb.h"
#include "kx2d/Shapes.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer {

// Declared outside the unnamed namespace so that it names the function defined in the other test
// source. Inside, it would be a separate function without a definition, and linking would fail.
void ExpectGoldenImage(kxgfx::Surface& surface, const std::string& name);  // TextRendererTest

namespace {

using kxgfx::test::A;
using kxgfx::test::Px;
using Type = kx::data::Graphics_Path_Shape;

// The radius is a relative strength, not pixels; UpdateElementFeather turns it into a width from
// the element's size and shape.
kx::data::Graphics_Element Element(Type::Type type, double x, double y, double w, double h,
                                   double radius, bool enable = true) {
    kx::data::Graphics_Element element;
    element.mutable_bounds()->mutable_origin()->set_x(x);
    element.mutable_bounds()->mutable_origin()->set_y(y);
    element.mutable_bounds()->mutable_size()->set_width(w);
    element.mutable_bounds()->mutable_size()->set_height(h);
    element.mutable_path()->mutable_shape()->set_type(type);
    element.mutable_feather()->set_enable(enable);
    element.mutable_feather()->set_radius(radius);
    return element;
}

TEST(ElementFeather, FadeWidthFollowsTheInscribedCircle) {
    struct Case {
        const char* name;
        kx::data::Graphics_Element element;
        float radius;
        bool valid;
    };
    auto polygon = Element(Type::TYPE_POLYGON, 0, 0, 200, 100, 1);
    polygon.mutable_path()->mutable_shape()->mutable_polygon()->set_number_sides(5);
    // At radius 1 the fade is 0.75 of the inscribed circle's radius. The rectangle's is 100 / 2 =
    // 50, giving 37.5; the pentagon's is 50 * cos 36 = 40.45, giving 30.34.
    const Case cases[] = {
        {"rectangle", Element(Type::TYPE_RECTANGLE, 0, 0, 200, 100, 1), 37.5f, true},
        {"pentagon", polygon, 30.34f, true},
        {"custom", Element(Type::TYPE_CUSTOM, 0, 0, 200, 100, 1), 37.5f, false},
        {"radius 0", Element(Type::TYPE_RECTANGLE, 0, 0, 200, 100, 0), 0, false},
        {"zero width", Element(Type::TYPE_RECTANGLE, 0, 0, 0, 100, 1), 0, false},
    };
    for (const Case& c : cases) {
        ElementFeather feather;
        UpdateElementFeather(feather, c.element);
        // The width is worked out even where the feather is not valid, as for the custom shape, so
        // callers must look at valid and not at the radius alone.
        EXPECT_NEAR(feather.radius, c.radius, 0.01) << c.name;
        // A custom shape without points has no outline to feather.
        EXPECT_EQ(feather.valid, c.valid) << c.name;
    }
    ElementFeather off;
    UpdateElementFeather(off, Element(Type::TYPE_RECTANGLE, 0, 0, 200, 100, 1, false));
    EXPECT_FALSE(off.valid);
}

// The element drawn, then drawn back through the feather filter with Src, as the element
// renderer applies it.
kxgfx::SurfacePtr Feathered(const kx::data::Graphics_Element& element, float rotation) {
    auto surface = kxgfx::Surface::MakeRasterN32Premul(160, 120);
    kxgfx::Canvas& canvas = *surface->canvas();
    const kxgfx::Rect rect = ElementRect(element.bounds());
    const kxgfx::Matrix rotate =
        kxgfx::Matrix::RotateDeg(rotation, {rect.centerX(), rect.centerY()});
    canvas.save();
    canvas.concat(rotate);
    kxgfx::Paint fill(kxgfx::Color4f{1, 0.6f, 0.1f, 1});
    fill.setAntiAlias(true);
    canvas.drawPath(BuildElementPath(element.path(), element.bounds()), fill);
    // The rotation must end here: the filter receives it as a matrix of its own, and the snapshot
    // drawn back below already holds the turned shape.
    canvas.restore();
    ElementFeather feather;
    UpdateElementFeather(feather, element);
    auto filter = MakeFeatherFilter(feather, canvas, rotate, kxgfx::Matrix());
    // An ASSERT can't be used here, as it needs a function returning void.
    EXPECT_TRUE(filter);
    auto drawn = surface->snapshot();
    kxgfx::Paint paint;
    // Src replaces the opaque pixels already on the surface. With SrcOver the faded ones would
    // blend over them and the edge would stay solid.
    paint.setBlendMode(kxgfx::BlendMode::Src);
    paint.setImageFilter(filter);
    canvas.drawImage(drawn, 0, 0, kxgfx::SamplingOptions(kxgfx::FilterMode::Linear), &paint);
    return surface;
}

TEST(ElementFeather, FadesTowardsTheEdgeAndKeepsTheCentre) {
    auto surface = Feathered(Element(Type::TYPE_RECTANGLE, 20, 20, 120, 80, 0.5), 0);
    // The centre is 40 pixels from the nearest edge, beyond even the full-strength fade of 0.75 *
    // 40 = 30.
    EXPECT_EQ(A(Px(*surface, 80, 60)), 255u);  // centre: opaque
    EXPECT_LT(A(Px(*surface, 21, 60)), 40u);   // at the edge: nearly gone
    EXPECT_EQ(A(Px(*surface, 5, 5)), 0u);      // outside stays empty
}

TEST(ElementFeather, GoldenFeatheredShapes) {
    auto sheet = kxgfx::Surface::MakeRasterN32Premul(320, 120);
    sheet->canvas()->clear(kxgfx::Color4f{0.1f, 0.1f, 0.2f, 1});
    // The turned rectangle shows that the fade follows the shape's own edges and not the canvas
    // axes.
    auto rect = Feathered(Element(Type::TYPE_RECTANGLE, 20, 20, 120, 80, 0.3), 30);
    auto star = Element(Type::TYPE_STAR, 20, 10, 120, 100, 0.3);
    star.mutable_path()->mutable_shape()->mutable_star()->set_inner_radius(0.5);
    star.mutable_path()->mutable_shape()->mutable_star()->set_number_points(5);
    auto starred = Feathered(star, 0);
    // Each picture is 160 wide, so the two fill the sheet side by side. They are drawn over the
    // dark background, where the fade shows as a blend into it.
    sheet->canvas()->drawImage(rect->snapshot(), 0, 0);
    sheet->canvas()->drawImage(starred->snapshot(), 160, 0);
    ExpectGoldenImage(*sheet, "feather-inside");
}

}  // namespace
}  // namespace kx2d::renderer
