#pragma once

#include <memory>

#include "core/triggering/ActionHandler.h"

namespace kx::data {
class Action_AudioInputType;
class Action_CommunicationType;
}  // namespace kx::data

namespace zel {

// Device commands: the host carries them out; the engine hands it the action data at execute.
class CommunicationActionHandler final : public ActionHandler {
public:
    CommunicationActionHandler();
    ~CommunicationActionHandler() override;
    int32_t GetExecutionOrder() const override { return 2; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    std::unique_ptr<kx::data::Action_CommunicationType> communication_;
};

// Audio input mode and volume changes, carried out by the host.
class AudioInputActionHandler final : public ActionHandler {
public:
    AudioInputActionHandler();
    ~AudioInputActionHandler() override;
    int32_t GetExecutionOrder() const override { return 3; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    std::unique_ptr<kx::data::Action_AudioInputType> audioInput_;
};

}  // namespace zel
