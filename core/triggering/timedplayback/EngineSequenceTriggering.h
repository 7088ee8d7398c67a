/*
 * Declares the adapter through which sequence items reach the trigger engine; it holds just a
 * reference and forwards each call.
 */
#pragma once
// The sequence engine's road into the trigger engine: items' operations are built, prerolled,
// activated and cancelled like any other trigger, on the trigger loop.
#include <memory>

#include "core/triggering/timedplayback/SequenceTriggering.h"

namespace zel {
// Declared in the outer namespace, where the engine lives; the class below finds it by the normal
// lookup through enclosing namespaces.
class TriggerEngine;
}

namespace zel::triggering {

class EngineSequenceTriggering final : public ISequenceTriggering {
public:
    // `engine` outlives this object (the controller destroys the sequence engine first).
    explicit EngineSequenceTriggering(TriggerEngine& engine) : engine_(engine) {}

    // The create calls take ownership of the options and free them on return. The callback
    // receives a handle and a state number for the operation.
    OperationList CreateOperationForAction(const kx::data::Action& action,
                                           const kx::data::TriggerSource& source, double time,
                                           std::unique_ptr<kx::data::TriggerOptions> options,
                                           StateCallback callback) override;
    OperationList CreateOperationForActions(const std::vector<kx::data::Action>& actions,
                                            const kx::data::TriggerSource& source, double time,
                                            std::unique_ptr<kx::data::TriggerOptions> options,
                                            StateCallback callback) override;
    OperationList CreateOperationsForCue(const kx::data::Cue& cue,
                                         const kx::data::TriggerSource& source, double time,
                                         std::unique_ptr<kx::data::TriggerOptions> options,
                                         StateCallback callback,
                                         std::shared_ptr<kx::data::TriggerCue> triggerCue) override;
    void Preroll(const std::shared_ptr<TriggerOperation>& operation) override;
    void ActivateWithHandle(uint64_t handle) override;
    void CancelOperation(uint64_t handle) override;
    // Reports for the first media resource found on the layer, and does nothing when the handle is
    // not known.
    void ReportPlaybackMarkersUpdate(uint64_t handle, int32_t layer) override;
    void SendError(const std::string& text) override;
    // Can be null, so callers test the result before they use it.
    std::shared_ptr<rendering::IRenderTransport> Transport() override;
    std::shared_ptr<rendering::IRenderTimecode> Timecode() override;

private:
    // A reference, so the object cannot be pointed at another engine later.
    TriggerEngine& engine_;
};

}  // namespace zel::triggering
