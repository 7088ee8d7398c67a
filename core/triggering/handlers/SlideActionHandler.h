#pragma once

#include <array>
#include <memory>
#include <optional>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/ActionHandler.h"

namespace kx::data {
class Cue;
class Presentation;
class TriggerCue;
class TriggerTransferRenderState_SlideState;
class UUID;
}  // namespace kx::data

namespace zel {

// The companions of a presentation slide: the alternate slides of the audience look's screens
// (destination 0), the secondary slides of the announcements (destination 1) and the copyright
// content. They are prepared with the main slide, whose preroll they take over, and triggered
// with it.
class ISlideCompanions {
public:
    virtual ~ISlideCompanions() = default;
    // The slide state the companions' slides are built with.
    virtual void SetSlideState(const kx::data::TriggerTransferRenderState_SlideState& state) = 0;
    virtual void Prepare(ActionPrerollContext* context, SlideHandle main, int32_t destination,
                         bool ignoreAnalytics) = 0;
    // Triggers the main slide and its companions; the largest build count of the companions.
    virtual int32_t Execute(ActionExecuteContext* context, const float* backgroundColor,
                            bool suppressBackground) = 0;
    // Every slide to the build; false when one did not reach it.
    virtual bool GoToBuild(ActionExecuteContext* context, int32_t build, int32_t* reached) = 0;
};

// A presentation slide on the presentation (2) or announcements (4) slide layer, with its
// transition, background colour, remote stage data and the slide state the host is told about.
class SlideActionHandler final : public ActionHandler {
public:
    SlideActionHandler();
    ~SlideActionHandler() override;

    int32_t GetExecutionOrder() const override { return 4; }
    bool HasTransition() const override { return transition_.has_value(); }
    double GetTransitionDuration() const override {
        return transition_ ? transition_->duration : 0.0;
    }
    const rendering::RenderTransition* GetTransition() const override {
        return transition_ ? &*transition_ : nullptr;
    }
    bool GoToBuild(ActionExecuteContext* context, int32_t* build) override;

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    kx::data::TriggerTransferRenderState_SlideState BuildSlideState() const;

    SlideHandle slide_{};
    std::optional<rendering::RenderTransition> transition_;
    std::optional<std::array<float, 4>> backgroundColor_;
    bool suppressBackground_ = false;
    RemoteStageDataHandle remoteStageData_{};
    bool hasChordChart_ = false;
    bool resetChordChart_ = false;
    int32_t destination_ = 0;
    std::unique_ptr<kx::data::UUID> currentCue_;
    std::unique_ptr<kx::data::UUID> nextCue_;
    double autoAdvanceTime_ = 0.0;
    bool hasAutoAdvance_ = false;
    int32_t cueIndex_ = 0;
    int32_t playlistIndex_ = 0;
    std::shared_ptr<kx::data::TriggerCue> triggerCue_;
    bool isCurrentPosition_ = false;
    int32_t triggerSource_ = 0;
    std::unique_ptr<ISlideCompanions> companions_;
};

}  // namespace zel
