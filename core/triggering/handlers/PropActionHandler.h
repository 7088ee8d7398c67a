#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/ActionHandler.h"

namespace zel {

// A prop of the props document: its cue is resolved in a preroll job, the prop is built from the
// cue's first action, or, for a clear, the prop leaves the props layer.
class PropActionHandler final : public ActionHandler {
public:
    int32_t GetExecutionOrder() const override { return 5; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    void RecordPropAnalytics(TriggerEngine* engine, const std::string& transition) const;

    bool isClear_ = false;
    ZelUUID slotUUID_{};
    ZelUUID propUUID_{};
    ZelUUID collectionUUID_{};
    std::string propName_;
    std::string collectionName_;
    PropHandle prop_{};
    SlideHandle slide_{};
    std::optional<rendering::RenderTransition> transition_;
    std::optional<double> autoClearOverride_;
    bool singleProp_ = false;
    int32_t autoClearKind_ = 0;
};

// The prop slide action of a prop cue, triggered from the prop bin: the prop is built at create.
class PropSlideActionHandler final : public ActionHandler {
public:
    int32_t GetExecutionOrder() const override { return 4; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    ZelUUID slotUUID_{};
    PropHandle prop_{};
    SlideHandle slide_{};
    std::optional<rendering::RenderTransition> transition_;
    bool singleProp_ = false;
    bool autoClearEnabled_ = false;
};

}  // namespace zel
