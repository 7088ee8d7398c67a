// The controller's side of render-side slides: building their elements (with what ElementServices
// answers them) and finding a screen of the render state under its lock.

#include "common/Uuid.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderSlide.h"
#include "slide.pb.h"

namespace rendering {

bool RenderEngineController::BuildSlide(ISlide& slide, const kx::data::Slide& document) {
    auto* own = dynamic_cast<Slide*>(&slide);
    if (own == nullptr || engine_ == nullptr) {
        return false;
    }
    // The text renderer's per-element layers are not handed to the bridge yet: text elements
    // get one layer per child build.
    own->BuildElements(GetElementServices(), document, SlideTextElementInfo{});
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
