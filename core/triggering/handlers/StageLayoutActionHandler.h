#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/triggering/ActionHandler.h"

namespace kx::data {
class Stage_Document;
}

namespace zel {

// Assigns stage layouts to stage screens: the layouts' slides go to the stage layer of their
// screens, and the remote stage hears of the layouts and the assignments.
class StageLayoutActionHandler final : public ActionHandler {
public:
    StageLayoutActionHandler();
    ~StageLayoutActionHandler() override;
    int32_t GetExecutionOrder() const override { return 2; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnResolve(ActionResolveContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    struct Assignment {
        std::optional<ZelUUID> layout;  // empty when the reference's UUID text does not parse
        std::string layoutName;
        ZelUUID screen{};
        std::string screenName;
    };
    // `channel` is the stage document job's: it asks the host for the slides' text layers.
    void MakeSlides(ActionPrerollContext* context, triggering::IClientChannel* channel);

    std::vector<Assignment> assignments_;
    std::vector<SlideHandle> slides_;
    std::unique_ptr<kx::data::Stage_Document> stageDocument_;
    bool forceRetrigger_ = false;
    int32_t totalStageScreens_ = 0;
    int32_t layoutCount_ = 0;
};

}  // namespace zel
