#pragma once

#include "kxgfx/Canvas.h"
#include "kxgfx/Effects.h"
#include "kxgfx/Matrix.h"
#include "kxgfx/Types.h"

namespace kx::data {
class Graphics_Element;
}

namespace kx2d::renderer {

// The inside feather of a slide element: the element's shape less a band along its outline,
// blurred into a mask that fades the drawn element towards its edge. The band's width follows
// the largest circle that fits the shape, so thin shapes fade less than wide ones.
struct ElementFeather {
    bool valid = false;
    // The shape minus the area a round stroke of width 2 × radius along its outline covers.
    kxgfx::Area insetArea;
    kxgfx::Rect bounds{};
    float radius = 0;
};

// The radius of the largest circle inside the element's shape (in the element's box).
float InscribedRadius(const kx::data::Graphics_Element& element);

void UpdateElementFeather(ElementFeather& feather, const kx::data::Graphics_Element& element);

// The filter that keeps the drawn content's colour and takes the mask's alpha; null when the
// feather is not valid. `rotation` and `flip` are those the element is drawn with in the
// picture the filter is for: the flip applies first.
kxgfx::ImageFilterPtr MakeFeatherFilter(const ElementFeather& feather, kxgfx::Canvas& canvas,
                                        const kxgfx::Matrix& rotation, const kxgfx::Matrix& flip);

}  // namespace kx2d::renderer
