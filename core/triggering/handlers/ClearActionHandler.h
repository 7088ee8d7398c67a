#pragma once

#include <cstdint>

#include "core/triggering/ActionHandler.h"

namespace zel {

// Takes content off one layer, one slot of a layer, or every layer (optionally keeping one).
// Serves clear actions and the engine's own "Clear" and "Logo" steps.
class ClearActionHandler final : public ActionHandler {
public:
    int32_t GetExecutionOrder() const override { return 0; }
    // Whether it clears everything or the presentation slide layer.
    bool ClearsSlideLayer() const { return clearAll_ || layer_ == 2; }
    int32_t Layer() const { return layer_; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    void ClearEverything(ActionExecuteContext* context) const;
    void ClearOneLayer(ActionExecuteContext* context) const;

    int32_t layer_ = 17;
    bool clearAll_ = false;
    ZelUUID slot_{};
    int32_t destination_ = 0;
    int32_t keepLayer_ = -1;
};

}  // namespace zel
