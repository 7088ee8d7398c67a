#include "core/triggering/handlers/SlideCompanions.h"

#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/resources/SlideResource.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

void SlideCompanions::SetSlideState(const kx::data::TriggerTransferRenderState_SlideState& state) {
    helper_.SetSlideState(state);
}

void SlideCompanions::Prepare(ActionPrerollContext* context, SlideHandle main, int32_t destination,
                              bool ignoreAnalytics) {
    helper_.SetDestination(destination);
    auto access = triggering::MakePrerollAccess(*context);
    helper_.PrepareLook(*access);
    triggering::SlideTransition transition;
    // If the handle finds no slide, the helper gets a default-constructed transition.
    if (auto slide = FindResourceByHandle(context->engine, main)) {
        transition = slide->transition;
    }
    helper_.SetPrimarySlide(main, transition, true);
    // Only the presentation destination requests alternate slides, and only for screens that show
    // the presentation foreground.
    if (destination == 0) {
        TriggerEngine* engine = context->engine;
        for (const auto& screen : helper_.GetScreenLooks()) {
            if (!screen.presentationForeground) {
                continue;
            }
            // The callback holds copies of the engine pointer and the flag, not references to this
            // call's locals. A null slide is not recorded.
            helper_.RequestAltSlide(
                *access, screen, [engine, ignoreAnalytics](const kx::data::Slide* slide) {
                    if (slide != nullptr) {
                        handlers::RecordSlideAnalytics(engine, ignoreAnalytics, *slide, 2);
                    }
                });
        }
    }
    // The main slide is prerolled once its copyright content is back.
    helper_.RequestCCLISlide(*access, std::nullopt, nullptr);
}

int32_t SlideCompanions::Execute(ActionExecuteContext* context, const float* backgroundColor,
                                 bool suppressBackground) {
    std::optional<std::array<float, 4>> background;
    // The pointer must lead to four floats, which are copied; null becomes an empty optional, so
    // no colour differs from a black one.
    if (backgroundColor != nullptr) {
        background = std::array<float, 4>{backgroundColor[0], backgroundColor[1],
                                          backgroundColor[2], backgroundColor[3]};
    }
    return helper_.TriggerSlides(*context, background, suppressBackground, true);
}

bool SlideCompanions::GoToBuild(ActionExecuteContext* context, int32_t build, int32_t* reached) {
    return helper_.GoToBuildOnAllSlides(*context, build, reached);
}

}  // namespace zel
