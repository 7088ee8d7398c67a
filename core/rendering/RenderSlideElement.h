#pragma once

// How the slide resource reaches one render element of a render-side slide: it makes, places
// and draws the element's layers through the slide-element interface, which this view answers
// from the element's own layer operations.

#include <memory>

#include "core/rendering/ISlide.h"
#include "core/rendering/RenderElement.h"

namespace rendering {

class RenderSlideElement final : public ISlideElement {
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
    void GatherVideoInputs(std::unordered_set<int>* inputs) const override;
    void NotifyTriggered() override { element_->ReportMediaTriggered(); }
    void ResetLayers() override { element_->ResetLayers(); }

private:
    std::shared_ptr<elements::ElementBase> element_;
};

}  // namespace rendering
