#pragma once

// The element factory: chooses the element class for one slide element and, through
// MakeSlideElement, applies the set-up every slide gives its elements. This is the entry point
// render-side slides build their elements through.

#include <functional>
#include <memory>
#include <optional>

#include "core/rendering/ElementKinds.h"
#include "graphicsData.pb.h"

namespace kx::data {
class Slide_Element_DataLink_AlternateElementFill;
}  // namespace kx::data

namespace rendering {

// The fill of the element an alternate-fill link names when that fill has the asked case;
// nothing otherwise. The slide answers (it knows its other elements).
using AlternateFillLookup = std::function<std::optional<kx::data::Graphics_Fill>(
    const kx::data::Slide_Element_DataLink_AlternateElementFill& link,
    kx::data::Graphics_Fill::FillTypeCase fillCase)>;

// Null when the slide element gets no element: its UUID does not parse, its media has no type or
// is sound only, or the media's type is not one the engine draws (reported to the host).
std::unique_ptr<elements::ElementBase> CreateElement(IElementServices& services,
                                                     const kx::data::Slide_Element& element,
                                                     const AlternateFillLookup& alternateFill,
                                                     const SlideTextElementInfo& textInfo);

// CreateElement, then builds, UUID, bounds and owner set, under shared ownership.
std::shared_ptr<elements::ElementBase> MakeSlideElement(IElementServices& services,
                                                        const kx::data::Slide_Element& element,
                                                        const AlternateFillLookup& alternateFill,
                                                        const SlideTextElementInfo& textInfo,
                                                        std::weak_ptr<ISlide> owner);

}  // namespace rendering
