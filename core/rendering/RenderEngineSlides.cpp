// The controller's side of render-side slides: making them (drawn by the 2D library when the
// workspace's feature flags ask for it), building their elements (with what ElementServices
// answers them) and finding a screen of the render state under its lock.

#include "common/Uuid.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderLayer.h"
#include "core/rendering/RenderSlide.h"
#include "core/rendering/TwoDElement.h"
#include "core/rendering/TwoDSlide.h"
#include "slide.pb.h"

namespace rendering {

std::shared_ptr<ISlide> RenderEngineController::CreateSlide(const kx::data::Slide& slide,
                                                            uint32_t layer, const ZelUUID& sourceId,
                                                            const std::string& sourceName) {
    if (engine_ == nullptr) {
        return nullptr;
    }
    // The flag is read once per slide (a copy under the store's lock): a slide keeps the way it
    // was made for its whole life.
    if (CoreSlideRenderingEnabled()) {
        auto out = std::make_shared<TwoDSlide>(engine_);
        if (!out->Init(slide, static_cast<int32_t>(layer))) {
            return nullptr;
        }
        out->SetSource(sourceId, &sourceName);
        return out;
    }
    auto out = std::make_shared<Slide>(engine_);
    if (!out->Init(slide, static_cast<int32_t>(layer))) {
        return nullptr;
    }
    out->SetSource(sourceId, &sourceName);
    return out;
}

// A secondary slide mirrors its primary's engine object, whichever way the primary is drawn.
std::shared_ptr<ISlide> RenderEngineController::CreateSecondarySlide(
    const std::shared_ptr<ISlide>& primary, uint32_t layer, const ZelUUID& sourceId,
    const std::string& sourceName) {
    if (engine_ == nullptr) {
        return nullptr;
    }
    auto out = std::make_shared<Slide>(engine_);
    if (!out->InitFromPrimary(primary, static_cast<int32_t>(layer))) {
        return nullptr;
    }
    out->SetSource(sourceId, &sourceName);
    return out;
}

TwoDElementServices RenderEngineController::MakeTwoDElementServices() {
    TwoDElementServices services = TwoDElementServices::Defaults(&GetElementServices(), nullptr);
    if (twoDServicesCompleter_) {
        twoDServicesCompleter_(services);
    }
    return services;
}

bool RenderEngineController::BuildSlide(ISlide& slide, const kx::data::Slide& document) {
    return BuildSlideWithTextInfo(slide, document, SlideTextElementInfo{});
}

bool RenderEngineController::BuildSlideWithTextInfo(ISlide& slide, const kx::data::Slide& document,
                                                    const SlideTextElementInfo& textInfo) {
    if (auto* drawn = dynamic_cast<TwoDSlide*>(&slide); drawn != nullptr && engine_ != nullptr) {
        const TwoDElementServices services = MakeTwoDElementServices();
        // The elements resolve their links against the live presentation state; the slide
        // resource hands each element its own resolution again when it prerolls.
        std::optional<SlideState> state;
        if (services.slideState) {
            state = services.slideState();
        }
        const kx::data::Presentation presentation =
            state ? state->presentation() : kx::data::Presentation();
        drawn->BuildElements(services, document, presentation, state);
        return drawn->GetElementCount() > 0;
    }
    auto* own = dynamic_cast<Slide*>(&slide);
    if (own == nullptr || engine_ == nullptr) {
        return false;
    }
    // The 2D library lays its text out itself; engine-drawn elements make their text layers from
    // what the host described.
    own->BuildElements(GetElementServices(), document, textInfo);
    return own->GetElementCount() > 0;
}

bool RenderEngineController::FindScreenInfo(const ZelUUID& screen, const char* name,
                                            ZelScreenInfo* out, ZelUUID* found) {
    if (out == nullptr) {
        zel::SendErrorToHost("target is an out argument and should not be nullptr");
        return false;
    }
    // The workspace thread replaces the render state; it is read under its lock.
    std::lock_guard lock(stateMutex_);
    if (!renderState_) {
        return false;
    }
    const auto& screens = renderState_->screens;
    const RenderScreen* match = nullptr;
    for (const RenderScreen& entry : screens) {
        if (entry.uuid == screen) {
            match = &entry;
            break;
        }
    }
    if (match == nullptr && name != nullptr) {
        for (const RenderScreen& entry : screens) {
            if (entry.name == name) {
                match = &entry;
                break;
            }
        }
    }
    if (match == nullptr) {
        for (const RenderScreen& entry : screens) {
            if (!entry.stage) {
                match = &entry;
                break;
            }
        }
    }
    if (match == nullptr) {
        return false;
    }
    *out = match->info;
    out->uuid = match->uuid;
    out->name = match->name;
    out->width = std::max(0, match->width);
    out->height = std::max(0, match->height);
    out->kind = match->stage ? 2 : 1;
    if (found != nullptr) {
        *found = match->uuid;
    }
    return true;
}

}  // namespace rendering
