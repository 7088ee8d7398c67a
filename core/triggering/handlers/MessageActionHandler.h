#pragma once

#include <memory>
#include <optional>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/ActionHandler.h"

namespace kx::data {
class Action_MessageType;
}

namespace zel {

// Shows one message of the messages document on the messages layer: the host supplies the slide
// that renders it, the document the message (with the action's token values).
class MessageActionHandler final : public ActionHandler {
public:
    MessageActionHandler();
    ~MessageActionHandler() override;
    int32_t GetExecutionOrder() const override { return 4; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    void RecordAnalytics(TriggerEngine* engine) const;

    std::shared_ptr<kx::data::Action_MessageType> messageAction_;
    MessageHandle message_{};
    ZelUUID messageUUID_{};
    SlideHandle slide_{};
    std::optional<rendering::RenderTransition> transition_;
};

}  // namespace zel
