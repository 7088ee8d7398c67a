#include "core/rendering/TwoDSlide.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>

#include "common/Uuid.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/IURLResolver.h"
#include "core/rendering/TwoDSlideElement.h"
#include "shared/core/ZelProto/ProtoUUID.h"

namespace rendering {

TwoDSlide::TwoDSlide(reroz::ssKXRender* engine) : engine_(engine) {}

TwoDSlide::~TwoDSlide() {
    // A triggered slide's engine object is the engine's to drop when its layer is cleared; an
    // untriggered one would stay in the engine for good.
    if (engineSlide_ != 0 && objectIndex_ == -1 && engine_ != nullptr) {
        engine_->ReleaseObject(engineSlide_);
    }
}

bool TwoDSlide::Init(const kx::data::Slide& data, int32_t layer) {
    ZelUUID uuid{};
    if (!zel::ParseUUID(data.uuid(), &uuid)) {
        return false;
    }
    uuid_ = uuid;
    width_ = static_cast<float>(data.size().width());
    height_ = static_cast<float>(data.size().height());
    layer_ = layer;
    if (data.draws_background_color()) {
        drawsBackgroundColor_ = true;
        const auto& c = data.background_color();
        backgroundColor_ = {c.red(), c.green(), c.blue(), c.alpha()};
    }
    data_ = data;
    return true;
}

void TwoDSlide::SetSource(const ZelUUID& id, const std::string* name) {
    sourceUUID_ = id;
    if (name != nullptr) {
        sourceName_ = *name;
    }
}

void TwoDSlide::GetSize(float* width, float* height) const {
    if (width != nullptr) {
        *width = width_;
    }
    if (height != nullptr) {
        *height = height_;
    }
}

void TwoDSlide::BuildElements(const TwoDElementServices& services, const kx::data::Slide& data,
                              const kx::data::Presentation& presentation,
                              const std::optional<SlideState>& state) {
    // Taken first: a slide no shared pointer owns throws before any element is made.
    const std::weak_ptr<ISlide> self = std::weak_ptr<TwoDSlide>(shared_from_this());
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
    // Sizes round up: a 1919.2-point slide needs 1920 pixels. Sizes that are not finite or are
    // out of the engine's range make no object.
    const double w = std::ceil(double(width_));
    const double h = std::ceil(double(height_));
    if (w >= 1.0 && h >= 1.0 && w <= 65535.0 && h <= 65535.0) {
        engineSlide_ = engine_->CreateSlideObject(int32_t(w), int32_t(h), 0);
    }
    if (engineSlide_ == 0) {
        return false;
    }
    // The engine stacks an element layer above those made before it: the document's first
    // element is made first so that later elements draw over it.
    std::vector<std::future<void>> pending;
    for (size_t i = 0; i < elements_.size(); ++i) {
        elements::TwoDElement* element = ElementAt(i);
        if (element == nullptr) {
            continue;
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

bool TwoDSlide::Trigger(const reroz::ssTransition* transition, int32_t objectIndex,
                        int32_t engineLayer, double time, const float* colour, bool clearColor) {
    if (clearColor) {
        backgroundColor_ = {0, 0, 0, 0};
    } else if (colour != nullptr && !drawsBackgroundColor_) {
        backgroundColor_ = {colour[0], colour[1], colour[2], colour[3]};
    }
    const int32_t result = engine_ != nullptr && engineSlide_ != 0
                               ? engine_->TriggerSlide(engineSlide_, engineLayer, objectIndex,
                                                       backgroundColor_, transition, time)
                               : -1;
    if (result != 0) {
        // Not on its layer: no build runs as if it were, and the object stays ours to release.
        zel::SendErrorToHost(
            "Assuming we've done everything right a trigger will never fail here.");
        return false;
    }
    engineLayer_ = engineLayer;
    objectIndex_ = objectIndex;
    if (builds_.Count() > 0) {
        builds_.RunUpTo(0, BuildBaseTime(time), elements_, engineSlide_);
    }
    return true;
}

double TwoDSlide::BuildBaseTime(double time) const {
    // Time 0 asks for the next frame; build steps are placed after a base that is a real time.
    return time > 0.0 || engine_ == nullptr ? time : engine_->GetTime();
}

int32_t TwoDSlide::GoToBuild(int32_t build, double time) {
    return builds_.GoTo(build, BuildBaseTime(time), objectIndex_ >= 0, elements_, engineSlide_);
}

std::shared_ptr<ISlideElement> TwoDSlide::FindElement(const ZelUUID& uuid) {
    for (const auto& view : views_) {
        if (view && view->GetUUID() == uuid) {
            return view;
        }
    }
    return nullptr;
}

int32_t TwoDSlide::GetBuildCount() const {
    return std::max<int32_t>(storedBuildCount_, int32_t(builds_.Count()));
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
