#include "core/rendering/TwoDSlide.h"

#include <exception>
#include <future>
#include <set>

#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/TwoDSlideElement.h"
#include "shared/core/ZelProto/ProtoUUID.h"

namespace rendering {

bool TwoDSlide::Init(const kx::data::Slide& data, int32_t layer) {
    if (!InitFromDocument(data, layer)) {
        return false;
    }
    data_ = data;
    return true;
}

void TwoDSlide::BuildElements(const TwoDElementServices& services, const kx::data::Slide& data,
                              const kx::data::Presentation& presentation,
                              const std::optional<SlideState>& state) {
    // Taken first: a slide no shared pointer owns throws before any element is made.
    const std::weak_ptr<ISlide> self = std::weak_ptr<EngineSlide>(shared_from_this());
    std::vector<int32_t> renderIndex(size_t(data.elements_size()), -1);
    elements_.reserve(elements_.size() + size_t(data.elements_size()));
    for (int j = 0; j < data.elements_size(); ++j) {
        const kx::data::Slide_Element& element = data.elements(j);
        ZelUUID uuid{};
        if (!zel::ParseUUID(element.element().uuid(), &uuid)) {
            continue;
        }
        auto made =
            std::make_shared<elements::TwoDElement>(element, data, presentation, state, services);
        made->SetUUID(uuid);
        made->SetOwner(self);
        renderIndex[size_t(j)] = int32_t(elements_.size());
        views_.push_back(std::make_shared<TwoDSlideElement>(made));
        elements_.push_back(std::move(made));
    }
    builds_.Make(data, elements_, renderIndex, /*unmatchedEndsChain=*/true);
}

elements::TwoDElement* TwoDSlide::ElementAt(size_t index) const {
    return index < elements_.size() ? static_cast<elements::TwoDElement*>(elements_[index].get())
                                    : nullptr;
}

bool TwoDSlide::Preroll(IURLResolver* resolver) {
    if (engineSlide_ != 0 || engine_ == nullptr) {
        return false;
    }
    if (!CreateEngineSlide()) {
        return false;
    }
    // The engine stacks an element layer above those made before it: the document's first
    // element is made first so that later elements draw over it.
    std::vector<std::future<void>> pending;
    // Of several live-video layers showing one input, the first in document order is its first
    // user, unless a slide trigger claimed the inputs for the slides it shows together.
    std::set<int32_t> inputs;
    for (size_t i = 0; i < elements_.size(); ++i) {
        elements::TwoDElement* element = ElementAt(i);
        if (element == nullptr) {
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
        if (!skipElementPreroll_) {
            for (auto& future : element->Preroll()) {
                pending.push_back(std::move(future));
            }
        }
    }
    // Each attachment is bounded by the 2D library's render threads; one that the pool dropped
    // (shutdown) reports a broken promise and leaves its layer without frames.
    for (auto& future : pending) {
        try {
            future.get();
        } catch (const std::exception&) {
        }
    }
    return true;
}

bool TwoDSlide::UsesVideoInput(int32_t inputIndex) const {
    for (const auto& element : data_.elements()) {
        const auto& fill = element.element().fill();
        if (fill.has_media() && fill.media().has_live_video() &&
            fill.media().live_video().live_video().live_video_index() == inputIndex) {
            return true;
        }
    }
    return false;
}

}  // namespace rendering
