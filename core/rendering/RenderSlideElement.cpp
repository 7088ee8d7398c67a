/*
 * Passes slide-element calls on to the wrapped element's layer operations, turning origins and
 * sizes into the element's own types on the way. A layer is created first and then drawn through
 * Resize, which paints with the caller's callback. The scrolling view works on the same element
 * through a second interface: NeedsSegments hands over the segment sizes, GetSegment reads them
 * back for drawing, and EndSegments starts the scroll.
 */
#include "core/rendering/RenderSlideElement.h"

#include "core/rendering/ElementKinds.h"

namespace rendering {

RenderSlideElement::RenderSlideElement(std::shared_ptr<elements::ElementBase> element)
    : element_(std::move(element)) {}

void RenderSlideElement::SetLayerOpacity(int32_t kind, int32_t index, float opacity) {
    element_->SetLayerOpacity(kind, index, opacity);
}

std::optional<bool> RenderSlideElement::HasText(const ZelUUID& uuid,
                                                const std::string& name) const {
    return element_->HasText(uuid, name);
}

bool RenderSlideElement::PlaceLayer(int32_t kind, int32_t index, ElementPoint origin,
                                    ElementSize size) {
    if (kind == kAllLayers) {
        return true;  // only elements the slide renderer draws redraw as a whole
    }
    return element_->SetLayerPosition(kind, index, ZelPoint{origin.x, origin.y},
                                      ZelIntSize{size.width, size.height});
}

bool RenderSlideElement::CreateLayer(int32_t kind, int32_t index, ElementPoint origin,
                                     ElementSize size, const std::vector<int32_t>& segments) {
    return element_->PrerollLayer(kind, index, ZelPoint{origin.x, origin.y},
                                  ZelIntSize{size.width, size.height}, segments);
}

bool RenderSlideElement::Resize(int32_t kind, int32_t index, ElementPoint origin, ElementSize size,
                                int32_t segment, bool slideChanged, const DrawCallback& draw) {
    // A layer must exist before it can be drawn, so false here means that nothing was painted.
    if (CoreSlideRenderingEnabled() || element_->GetLayer(kind, index) == nullptr) {
        return false;
    }
    // The function refers to the caller's callback, so it is good only during this call. With an
    // empty callback the layer is still resized, but no pixels are written.
    const layers::Layer::DrawFunction paint = [&draw](int width, int height, void* pixels) {
        if (draw) {
            draw(width, height, static_cast<uint8_t*>(pixels));
        }
    };
    element_->Resize(kind, index, ZelPoint{origin.x, origin.y}, ZelIntSize{size.width, size.height},
                     segment, slideChanged, paint);
    return true;
}

// The cast gives null for an element that does not scroll, so the methods below test scrolling_
// before using it.
ScrollingRenderSlideElement::ScrollingRenderSlideElement(
    std::shared_ptr<elements::ElementBase> element)
    : RenderSlideElement(element),
      scrolling_(std::dynamic_pointer_cast<IScrollingElement>(element)) {}

// Links the two scroll interfaces. False when either side does not scroll or when a view is asked
// to continue from itself.
bool ScrollingRenderSlideElement::ContinueFrom(IScrollableSlideElement& previous) {
    auto* other = dynamic_cast<ScrollingRenderSlideElement*>(&previous);
    if (scrolling_ == nullptr || other == nullptr || other == this ||
        other->scrolling_ == nullptr) {
        return false;
    }
    return scrolling_->LinkScroll(other->scrolling_);
}

bool ScrollingRenderSlideElement::NeedsSegments(ElementPoint origin, ElementSize size,
                                                const std::vector<int32_t>& segments) {
    if (scrolling_ == nullptr || CoreSlideRenderingEnabled()) {
        return false;
    }
    scrolling_->UpdateScroll(ZelPoint{origin.x, origin.y}, ZelIntSize{size.width, size.height},
                             segments);
    return true;
}

ElementSize ScrollingRenderSlideElement::GetSegment(int32_t index) {
    const ZelIntSize size =
        scrolling_ != nullptr ? scrolling_->GetSegmentSize(index) : ZelIntSize{};
    return ElementSize{size.width, size.height};
}

void ScrollingRenderSlideElement::EndSegments() {
    if (scrolling_ != nullptr) {
        scrolling_->StartScroll();
    }
}

}  // namespace rendering
