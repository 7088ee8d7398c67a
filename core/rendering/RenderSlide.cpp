#include "core/rendering/RenderSlide.h"

#include <set>

#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/ElementFactory.h"
#include "core/rendering/ElementKinds.h"
#include "core/rendering/RenderSlideElement.h"
#include "core/rendering/SlideAlternateFill.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"

namespace rendering {

// ---- Slide ----------------------------------------------------------------------------------

bool Slide::InitFromPrimary(const std::shared_ptr<ISlide>& primary, int32_t layer) {
    if (!primary) {
        zel::SendErrorToHost("primary must not be null");
        return false;
    }
    uuid_ = primary->GetUUID();
    primary->GetSize(&width_, &height_);
    layer_ = layer;
    primary_ = primary;
    return true;
}

bool Slide::Preroll(IURLResolver* resolver) {
    if (engineSlide_ != 0 || engine_ == nullptr) {
        return false;
    }
    if (primary_) {
        // Only a slide of this family has an engine object to mirror.
        const auto* primary = dynamic_cast<const ITriggerableSlide*>(primary_.get());
        const reroz::Handle source = primary != nullptr ? primary->GetEngineHandle() : 0;
        engineSlide_ = source != 0 ? engine_->CreateSecondarySlideObject(source) : 0;
    } else {
        CreateEngineSlide();
    }
    if (engineSlide_ == 0) {
        return false;
    }
    // The elements' layers are made when the host first draws them; here they learn where.
    // Of several live-video elements showing one input, the first in document order is its
    // first user, unless a slide trigger claimed the inputs for the slides it shows together.
    std::set<int32_t> inputs;
    for (const auto& element : elements_) {
        if (!element) {
            continue;
        }
        if (!element->VideoInputsClaimed()) {
            element->RegisterVideoInput(inputs);
        }
        element->SetParentHandle(engineSlide_);
        element->SetEngine(engine_);
        if (resolver != nullptr) {
            element->ResolveMedia(*resolver);
        }
    }
    return true;
}

int32_t Slide::GoToBuild(int32_t build, double time) {
    // A secondary slide shows its primary's builds; it has none of its own to move.
    return primary_ ? 0 : EngineSlide::GoToBuild(build, time);
}

void Slide::BuildElements(IElementServices& services, const kx::data::Slide& data,
                          const SlideTextElementInfo& textInfo) {
    if (primary_) {
        return;
    }
    const AlternateFillLookup alternateFill =
        [&data](const kx::data::Slide_Element_DataLink_AlternateElementFill& link,
                kx::data::Graphics_Fill::FillTypeCase fillCase)
        -> std::optional<kx::data::Graphics_Fill> {
        ZelUUID uuid{};
        if (!zel::ParseUUID(link.other_element_uuid(), &uuid)) {
            uuid = ZelUUID{};
        }
        const kx::data::Graphics_Fill* found = FindAlternateFill(
            data, uuid, link.other_element_name(), [fillCase](const kx::data::Graphics_Fill& fill) {
                return fill.FillType_case() == fillCase;
            });
        if (found == nullptr) {
            return std::nullopt;
        }
        return *found;
    };
    // Which render element shows document element j: the builds address elements through it,
    // so an element that got none never shifts the ones after it.
    std::vector<int32_t> renderIndex(size_t(data.elements_size()), -1);
    elements_.reserve(elements_.size() + size_t(data.elements_size()));
    for (int j = 0; j < data.elements_size(); ++j) {
        auto element =
            MakeSlideElement(services, data.elements(j), alternateFill, textInfo, weak_from_this());
        if (element) {
            renderIndex[size_t(j)] = int32_t(elements_.size());
            if (data.elements(j).text_scroller().should_scroll() &&
                std::dynamic_pointer_cast<IScrollingElement>(element)) {
                views_.push_back(std::make_shared<ScrollingRenderSlideElement>(element));
            } else {
                views_.push_back(std::make_shared<RenderSlideElement>(element));
            }
            elements_.push_back(std::move(element));
        }
    }
    builds_.Make(data, elements_, renderIndex);
}

void Slide::OffsetTimedBuilds(double seconds) {
    if (!primary_) {
        builds_.DelayFirst(seconds, elements_);
    }
}

double Slide::GetBuildDuration(int32_t build) const {
    return primary_ ? 0.0 : builds_.Duration(build);
}

bool Slide::UsesVideoInput(int32_t inputIndex) const {
    for (const auto& element : elements_) {
        const auto* live = dynamic_cast<const elements::LiveVideoElement*>(element.get());
        if (live != nullptr && live->InputIndex() == inputIndex) {
            return true;
        }
    }
    return false;
}

// ---- Client image ---------------------------------------------------------------------------

ClientImage::ClientImage(reroz::ssKXRender* engine, int32_t width, int32_t height,
                         int32_t layerKind, const ZelUUID& screen)
    : engine_(engine),
      screen_(screen),
      layerKind_(layerKind),
      width_(static_cast<uint16_t>(width)),
      height_(static_cast<uint16_t>(height)) {}

ClientImage::~ClientImage() {
    // The engine keeps an object that is on a layer until the layer lets it go.
    if (handle_ != 0 && engine_ != nullptr) {
        engine_->ReleaseObject(handle_);
    }
}

bool ClientImage::Preroll() {
    if (handle_ != 0 || engine_ == nullptr) {
        return false;
    }
    reroz::_prerollImageProps props;
    props.format = 0;
    props.width = width_;
    props.height = height_;
    handle_ = engine_->CreateImageObject(props);
    return handle_ != 0;
}

void ClientImage::Lock(const DrawCallback& draw) {
    if (handle_ == 0 || engine_ == nullptr) {
        zel::SendErrorToHost("Can't lock before prerolling.");
        return;
    }
    engine_->LockSurface(handle_, 0, 0, width_, height_, false, false,
                         [&draw](int32_t w, int32_t h, uint8_t* pixels) { draw(w, h, pixels); });
}

bool ClientImage::Trigger(int32_t engineLayer, int32_t objectIndex, double renderTime) {
    reroz::_triggerProps props;
    props.scaleMode = 3;
    props.flipBits = 1;
    props.renderTime = renderTime;
    const int32_t result =
        engine_ != nullptr && handle_ != 0
            ? engine_->TriggerObject(handle_, engineLayer, objectIndex, props, nullptr, {})
            : -1;
    objectIndex_ = objectIndex;
    return result == 0;
}

}  // namespace rendering
