#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/ActionHandler.h"

namespace kx::data {
class QuorvaneWorkspace;
}

namespace zel {
namespace triggering {
class SlideTriggerHelper;
}

// Applies an audience look: per screen, which layers show, which mask covers it. Serves look
// actions and the engine's "Update Display Settings" step, which brings a new workspace (its live
// look is applied and what removed screens showed is cleared).
class AudienceLookActionHandler final : public ActionHandler {
public:
    AudienceLookActionHandler();
    ~AudienceLookActionHandler() override;

    int32_t GetExecutionOrder() const override { return 1; }
    // A later look step that replaces this pending one takes over its workspace.
    void AdoptStateFrom(ActionHandler* previous) override;
    // A build index for one of the presentation slide's alternates that this look put on its
    // screens: they are the slide on air there, so they go to the build with the slide they were
    // made from. False when the look made no alternates.
    bool GoToBuild(ActionExecuteContext* context, int32_t* build) override;

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnResolve(ActionResolveContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    void GiveLookTransition(ActionPrerollContext* context, int32_t layer, const ZelUUID& screen);
    void RecordLookAnalytics(TriggerEngine* engine) const;

    ZelUUID lookUUID_{};
    std::string lookName_;
    std::vector<ZelUUID> presentationClearScreens_;
    std::vector<ZelUUID> announcementsClearScreens_;
    std::vector<ZelUUID> removedScreens_;
    std::vector<ZelUUID> maskClearScreens_;
    std::vector<SlideHandle> maskSlides_;
    SlideHandle presentationSlide_{};
    AudienceLookHandle look_{};
    std::shared_ptr<const kx::data::QuorvaneWorkspace> workspace_;
    bool operationHasSlide_ = false;
    std::optional<rendering::RenderTransition> lookTransition_;
    bool lookChanged_ = true;
    // The slides on screens whose look changed: alternates of the presentation slide for screens
    // that start to show it (or from another template), secondary announcements slides for
    // screens that start to show announcements.
    std::unique_ptr<triggering::SlideTriggerHelper> presentationSlides_;
    std::unique_ptr<triggering::SlideTriggerHelper> announcementsSlides_;
};

}  // namespace zel
