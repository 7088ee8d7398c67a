/*
 * Implements the companions interface of the slide handler with one slide trigger helper, so that
 * the handler itself depends only on the interface.
 */
#pragma once

#include "core/triggering/SlideTriggerHelper.h"
#include "core/triggering/handlers/SlideActionHandler.h"

namespace zel {

// The slide handler's companions on the slide trigger helper.
class SlideCompanions final : public ISlideCompanions {
public:
    void SetSlideState(const kx::data::TriggerTransferRenderState_SlideState& state) override;
    void Prepare(ActionPrerollContext* context, SlideHandle main, int32_t destination,
                 bool ignoreAnalytics) override;
    int32_t Execute(ActionExecuteContext* context, const float* backgroundColor,
                    bool suppressBackground) override;
    bool GoToBuild(ActionExecuteContext* context, int32_t build, int32_t* reached) override;

    const triggering::SlideTriggerHelper& Helper() const { return helper_; }

private:
    // Owned by value and kept for the object's lifetime, so what SetSlideState and Prepare put in
    // is still there for Execute and GoToBuild.
    triggering::SlideTriggerHelper helper_;
};

}  // namespace zel
