#pragma once

#include <memory>
#include <string>

#include "core/triggering/ActionHandler.h"

namespace kx::data {
class Timer_Configuration;
}

namespace zel {

// Start, stop, reset, reset-and-start, stop-and-reset or increment one timer of the timers
// document. Preroll only looks the timer up and files its resource; the timer's runtime state
// and its resource change at execute, so an operation canceled before that changes no timer.
class TimerActionHandler final : public ActionHandler {
public:
    TimerActionHandler();
    ~TimerActionHandler() override;
    int32_t GetExecutionOrder() const override { return 2; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    ZelUUID timerUUID_{};
    std::string timerName_;
    std::shared_ptr<kx::data::Timer_Configuration> configuration_;
    std::shared_ptr<kx::data::Timer_Configuration> documentConfiguration_;
    int32_t action_ = 0;
    float increment_ = 0.0f;
    TimerHandle timer_{};
    bool isNewResource_ = false;
};

}  // namespace zel
