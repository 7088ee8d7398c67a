#pragma once

#include "core/triggering/ActionHandler.h"

namespace zel {

// Switches the slides-on-stage-only mode; also the step of the engine's "Slides on Stage Only"
// operation (which hands the wanted value in its step data).
class SlideDestinationActionHandler final : public ActionHandler {
public:
    int32_t GetExecutionOrder() const override { return 2; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    bool hasTarget_ = false;
    bool stageOnly_ = false;
};

}  // namespace zel
