#pragma once

// How the slide resource reaches one render element of a render-side slide: it makes, places
// and draws the element's layers through the slide-element interface, which this view answers
// from the element's own layer operations.

#include <memory>

#include "core/rendering/ISlide.h"
#include "core/rendering/RenderElement.h"

namespace rendering {

class RenderSlideElement : public ISlideElement {
public:
    explicit RenderSlideElement(std::shared_ptr<elements::ElementBase> element);

    elements::ElementBase& Element() const { return *element_; }

    const ZelUUID& GetUUID() const override { return element_->GetUUID(); }
    bool HasLayers() const override { return element_->IsLayered(); }
    int32_t GetLayerCount(int32_t kind) const override { return element_->GetLayerCount(kind); }
    void SetLayerOpacity(int32_t kind, int32_t index, float opacity) override;
    std::optional<bool> HasText(const ZelUUID& uuid, const std::string& name) const override;
    bool PlaceLayer(int32_t kind, int32_t index, ElementPoint origin, ElementSize size) override;
    bool CreateLayer(int32_t kind, int32_t index, ElementPoint origin, ElementSize size,
                     const std::vector<int32_t>& segments) override;
    // False when the element has no such layer or the slide renderer draws slides.
    bool Resize(int32_t kind, int32_t index, ElementPoint origin, ElementSize size, int32_t segment,
                bool slideChanged, const DrawCallback& draw) override;
    void ClaimVideoInputs(std::set<int32_t>& inputs) override {
        element_->ClaimVideoInputs(inputs);
    }
    void NotifyTriggered() override { element_->ReportMediaTriggered(); }
    void ResetLayers() override { element_->ResetLayers(); }

protected:
    std::shared_ptr<elements::ElementBase> element_;
};

// The view of an element whose text scrolls: the slide resource hands it the segments of its
// text layer and links it to the same element of the previous slide, so that the ticker carries
// on where it was.
class ScrollingRenderSlideElement final : public RenderSlideElement,
                                          public IScrollableSlideElement {
public:
    explicit ScrollingRenderSlideElement(std::shared_ptr<elements::ElementBase> element);

    bool ContinueFrom(IScrollableSlideElement& previous) override;
    // Hands the new segment sizes to the scroll layer; true: the segments are to be drawn.
    bool NeedsSegments(ElementPoint origin, ElementSize size,
                       const std::vector<int32_t>& segments) override;
    ElementSize GetSegment(int32_t index) override;
    // The segments are drawn: the scroll (re)starts with them.
    void EndSegments() override;

private:
    std::shared_ptr<IScrollingElement> scrolling_;
};

}  // namespace rendering
