#pragma once

// How the slide resource reaches one element of a TwoDSlide: the element redraws itself as a
// whole (kAllLayers) from the document the resource resolved, and its layers fade through the
// same call the resource uses to show or hide elements.

#include <memory>
#include <mutex>
#include <optional>

#include "core/rendering/ISlide.h"
#include "slide.pb.h"

namespace rendering {

namespace elements {
class TwoDElement;
}

class TwoDSlideElement final : public ISlideElement, public IScrollableSlideElement {
public:
    explicit TwoDSlideElement(std::shared_ptr<elements::TwoDElement> element);

    elements::TwoDElement& Element() const { return *element_; }

    const ZelUUID& GetUUID() const override;
    // Only kAllLayers counts: the layers the 2D library split the element into.
    int32_t GetLayerCount(int32_t kind) const override;
    void SetLayerOpacity(int32_t kind, int32_t index, float opacity) override;
    // With kAllLayers: applies the element last handed to ApplyResolvedElement (or resolves it
    // afresh) and redraws. Other kinds place nothing: the 2D library lays the layers out.
    bool PlaceLayer(int32_t kind, int32_t index, ElementPoint origin, ElementSize size) override;
    void ClaimVideoInputs(std::set<int32_t>& inputs) override;
    void NotifyTriggered() override;
    void ResetLayers() override;
    void ApplyResolvedElement(const kx::data::Slide_Element& element) override;

    // A ticker carries on where the same ticker (same bounds, repeating) of the slide before
    // is; the link is taken when this slide's layers are made, so it must come before preroll.
    // Answers false, so the previous slide's other tickers are tried too.
    bool ContinueFrom(IScrollableSlideElement& previous) override;
    // The 2D library cuts and draws its own segments: nothing is copied in.
    bool NeedsSegments(ElementPoint, ElementSize, const std::vector<int32_t>&) override {
        return false;
    }
    ElementSize GetSegment(int32_t) override { return {}; }
    void EndSegments() override {}

private:
    std::shared_ptr<elements::TwoDElement> element_;
    // Redraws run on the resource's pool while the loop may hand over the next document.
    std::mutex pendingMutex_;
    std::optional<kx::data::Slide_Element> pending_;
};

}  // namespace rendering
