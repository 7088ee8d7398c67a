/*
 * Presents a TwoDElement through the slide element interface, addressing its layers by position in
 * the element's key list. Layers are counted only under kAllLayers; other kinds have none.
 * ApplyResolvedElement parks a resolved element under a mutex, and the next PlaceLayer of
 * kAllLayers takes it out and refreshes the element with it.
 */
#include "core/rendering/TwoDSlideElement.h"

#include <algorithm>
#include <utility>

#include "core/rendering/TwoDElement.h"

namespace rendering {

TwoDSlideElement::TwoDSlideElement(std::shared_ptr<elements::TwoDElement> element)
    : element_(std::move(element)) {}

const ZelUUID& TwoDSlideElement::GetUUID() const {
    return element_->GetUUID();
}

int32_t TwoDSlideElement::GetLayerCount(int32_t kind) const {
    return kind == kAllLayers ? int32_t(element_->Keys().size()) : 0;
}

void TwoDSlideElement::SetLayerOpacity(int32_t kind, int32_t index, float opacity) {
    if (kind != kAllLayers || index < 0) {
        return;
    }
    // With three keys, index 2 picks the last layer and index 3 changes nothing.
    const std::vector<uint32_t> keys = element_->Keys();
    if (size_t(index) >= keys.size()) {
        return;
    }
    if (layers::TwoDLayerBase* layer = element_->LayerAt(keys[size_t(index)])) {
        layer->SetOpacity(std::max(0.0f, opacity));
    }
}

bool TwoDSlideElement::PlaceLayer(int32_t kind, int32_t, ElementPoint, ElementSize) {
    if (kind != kAllLayers) {
        return true;
    }
    std::optional<kx::data::Slide_Element> resolved;
    {
        std::lock_guard lock(pendingMutex_);
        resolved = std::move(pending_);
        // A moved-from optional still holds a value, so without the reset the next call would pass
        // a moved-from element instead of null.
        pending_.reset();
    }
    return element_->Refresh(resolved ? &*resolved : nullptr);
}

void TwoDSlideElement::ClaimVideoInputs(std::set<int32_t>& inputs) {
    element_->ClaimVideoInputs(inputs);
}

void TwoDSlideElement::NotifyTriggered() {
    element_->ReportMediaTriggered();
}

void TwoDSlideElement::ResetLayers() {
    for (const uint32_t key : element_->Keys()) {
        if (layers::TwoDLayerBase* layer = element_->LayerAt(key)) {
            layer->ClearEngineLayer();
        }
    }
}

void TwoDSlideElement::ApplyResolvedElement(const kx::data::Slide_Element& element) {
    std::lock_guard lock(pendingMutex_);
    // A second call before PlaceLayer replaces the first, so only the newest element is applied.
    pending_ = element;
}

bool TwoDSlideElement::ContinueFrom(IScrollableSlideElement& previous) {
    auto* other = dynamic_cast<TwoDSlideElement*>(&previous);
    if (other == nullptr || other == this) {
        return false;
    }
    return element_->LinkScroll(other->element_);
}

}  // namespace rendering
