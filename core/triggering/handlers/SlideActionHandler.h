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

// The per-screen companions of a presentation slide (secondary slides on the audience looks'
// screens, look alternates, the CCLI slide). Not in the tree yet: when it lands, the slide
// handler hands it its main slide at preroll and lets it trigger the companions at execute.
class ISlideCompanions {
public:
    virtual ~ISlideCompanions() = default;
    virtual void Prepare(ActionPrerollContext* context, SlideHandle main, int32_t destination) = 0;
    // The largest build count among the companions.
    virtual int32_t Execute(ActionExecuteContext* context, const float* backgroundColor,
                            bool suppressBackground) = 0;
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
    bool GoToBuild(ActionExecuteContext* context, int32_t* build) override;

    // The cue UUID at a flat position of a presentation (the arrangement's groups when it is one
    // of the presentation's, else the cue groups in order); empty when out of range.
    static std::optional<kx::data::UUID> CueAt(const kx::data::Presentation& presentation,
                                               const kx::data::UUID& arrangement, int32_t index);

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
