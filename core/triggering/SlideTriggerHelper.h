#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Uuid.h"
#include "core/rendering/RenderTransition.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/resources/SimpleResources.h"

namespace kx::data {
class Slide;
class TriggerTransferRenderState_SlideState;
}  // namespace kx::data

namespace zel {
struct ActionExecuteContext;
struct ActionPrerollContext;
}  // namespace zel

namespace zel::triggering {

class IClientChannel;

using SlideTransition = std::optional<rendering::RenderTransition>;

// What the helper needs of a step's preroll. The engine's ActionPrerollContext provides it
// (MakePrerollAccess); tests stand in for it.
class SlideTriggerPrerollAccess {
public:
    virtual ~SlideTriggerPrerollAccess() = default;

    // The look this operation prerolls on layer 12, else the live one, else none.
    virtual AudienceLookHandle LookHandle() = 0;
    // The transition of look changes (the look's duration).
    virtual SlideTransition LookTransition() = 0;
    // The operation also has a presentation-slide step.
    virtual bool HasSlideStep() = 0;
    // The screens of the live look (layer 12's default entry); empty when there is none.
    virtual std::optional<std::vector<resources::ScreenLook>> LiveLookScreens() = 0;
    virtual std::optional<std::vector<resources::ScreenLook>> LookScreens(AudienceLookHandle) = 0;
    virtual std::optional<ZelUUID> EffectiveLookUUID(AudienceLookHandle) = 0;
    virtual std::shared_ptr<resources::SlideResource> FindSlide(SlideHandle) = 0;

    // A job of the step while it prerolls: `work` on a worker with the operation's channel,
    // `then` on the loop with a fresh access, only while the operation still prerolls.
    using Then = std::function<void(SlideTriggerPrerollAccess&, IClientChannel*)>;
    virtual void QueueJob(std::function<void(IClientChannel*)> work, Then then) = 0;
    virtual SlideHandle CreateDestinationSlide(const kx::data::Slide& slide, int32_t destination,
                                               const ZelUUID& uuid) = 0;
    // Builds the slide's elements into the resource of `handle`.
    virtual void PrepareSlide(
        SlideHandle handle, const kx::data::Slide& slide, IClientChannel* channel,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) = 0;
    virtual void PrerollSlide(SlideHandle handle,
                              std::function<void(SlideTriggerPrerollAccess&)> done) = 0;
    virtual void PrerollSecondarySlide(
        SlideHandle primary, int32_t destination, const ZelUUID& screen,
        std::function<void(SlideTriggerPrerollAccess&, SlideHandle)> created) = 0;
};

// What the helper needs of an operation's execution.
class SlideTriggerExecuteAccess {
public:
    virtual ~SlideTriggerExecuteAccess() = default;
    virtual void TriggerSlide(SlideHandle slide, const rendering::RenderTransition* transition,
                              const float* backgroundColor, bool first, int32_t buildIndex,
                              bool second) = 0;
    virtual int32_t GetSlideBuildIndex(SlideHandle slide) = 0;
    virtual int32_t GetSlideBuildCount(SlideHandle slide) = 0;
    // All zero when the slide or its render side is gone.
    virtual std::array<float, 4> GetSlideBackgroundColor(SlideHandle slide) = 0;
    virtual bool GoToSlideBuild(SlideHandle slide, int32_t build, int32_t* reached) = 0;
};

std::unique_ptr<SlideTriggerPrerollAccess> MakePrerollAccess(const ActionPrerollContext& context);
std::unique_ptr<SlideTriggerExecuteAccess> MakeExecuteAccess(const ActionExecuteContext& context);

// The part of a slide trigger beyond its primary slide: the alternate slide of each screen whose
// look shows the destination (built by the host from the screen's template), the copyright
// content the host adds, and secondary slides for other screens. It gathers every extra slide
// with its transition so that the handler triggers them together with the primary slide.
// Everything runs on the trigger loop; requests to the host run as jobs of the handler's step.
//
// Call order (slide and audience-look handlers): resolve SetDestination; create SetSlideState;
// preroll PrepareLook, SetPrimarySlide, RequestAltSlide per screen, RequestCCLISlide for the
// primary, AddSecondarySlide / ClaimVideoInputs (looks); execute TriggerSlides; build
// changes GoToBuildOnAllSlides.
class SlideTriggerHelper {
public:
    struct SecondarySlide {
        SlideHandle slide;
        bool drawsBackground = false;
        SlideTransition transition;
        ZelUUID screen{};
    };

    void SetDestination(int32_t destination) { destination_ = destination == 1 ? 1 : 0; }
    int32_t Destination() const { return destination_; }
    void SetSlideState(const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state);
    void PrepareLook(SlideTriggerPrerollAccess& access);
    void SetPrimarySlide(SlideHandle slide, SlideTransition transition, bool triggerPrimary);
    const std::vector<resources::ScreenLook>& GetScreenLooks() const { return screenLooks_; }

    // `onReply` sees the host's alternate slide before it is prepared; it never runs when the
    // primary slide or the look no longer resolves.
    void RequestAltSlide(SlideTriggerPrerollAccess& access, const resources::ScreenLook& screen,
                         std::function<void(const kx::data::Slide*)> onReply);
    void RequestCCLISlide(SlideTriggerPrerollAccess& access, std::optional<SlideHandle> slide,
                          std::function<void(SlideTriggerPrerollAccess&)> onReply);
    void AddSecondarySlide(SlideTriggerPrerollAccess& access, const ZelUUID& screen);
    // Hands the claimed live video inputs to the primary slide: its elements become the first
    // users of the inputs they show, so that the one other slide the claim reaches after it
    // (HandleCCLISlideResponse) shares them instead of using them first again.
    void ClaimVideoInputs(SlideTriggerPrerollAccess& access);

    // Triggers the primary (when asked) and every secondary slide; the secondary slides follow
    // the order of the look's screens. Returns the largest build count of the secondary slides.
    int32_t TriggerSlides(SlideTriggerExecuteAccess& access,
                          const std::optional<std::array<float, 4>>& background, bool first,
                          bool second);
    bool GoToBuildOnAllSlides(SlideTriggerExecuteAccess& access, int32_t build, int32_t* reached);

    // The same, through the engine's contexts.
    void PrepareLook(const ActionPrerollContext& context);
    int32_t TriggerSlides(const ActionExecuteContext& context,
                          const std::optional<std::array<float, 4>>& background, bool first,
                          bool second);
    bool GoToBuildOnAllSlides(const ActionExecuteContext& context, int32_t build, int32_t* reached);

    // Inspection.
    // The screen modes: 0 shows the destination as before, 1 does not show it, 2 starts to show
    // it (or from another template), 3 stops showing it. -1 for a screen of no look seen.
    int32_t ScreenMode(const ZelUUID& screen) const;
    // In trigger order.
    std::vector<SecondarySlide> SecondarySlides() const;
    SlideHandle PrimarySlide() const { return primary_; }
    AudienceLookHandle LookHandleOf() const { return lookHandle_; }
    const SlideTransition& LookTransitionOf() const { return lookTransition_; }
    std::set<int32_t> ClaimedVideoInputs() const;

    // The effective transition of a look change for a slide: the slide's transition with the
    // look's duration, or the look's transition when the slide has none or a zero duration.
    static SlideTransition EffectiveTransition(const SlideTransition& slide,
                                               const SlideTransition& look);

private:
    void HandleAltSlideResponse(SlideTriggerPrerollAccess& access, const kx::data::Slide& slide,
                                IClientChannel* channel, const ZelUUID& screen);
    void HandleCCLISlideResponse(SlideTriggerPrerollAccess& access, SlideHandle handle,
                                 const kx::data::Slide* slide, IClientChannel* channel);
    void AddAlternateSlide(bool useEffective, SlideHandle handle, bool drawsBackground,
                           const ZelUUID& screen);

    int32_t destination_ = 0;
    SlideHandle primary_;
    SlideTransition slideTransition_;
    SlideTransition lookTransition_;
    AudienceLookHandle lookHandle_;
    std::vector<SecondarySlide> secondarySlides_;
    std::vector<resources::ScreenLook> screenLooks_;
    bool triggerPrimary_ = true;
    bool operationHasSlideStep_ = false;
    std::shared_ptr<const kx::data::TriggerTransferRenderState_SlideState> slideState_;
    std::unordered_map<ZelUUID, int32_t, UUIDHash> screenModes_;
    // Guards the hand-over of the claimed inputs to a slide resource.
    mutable std::mutex videoInputsLock_;
    std::set<int32_t> claimedVideoInputs_;
    // Set once the claim went to a slide other than the global primary: at most once per helper.
    bool videoInputsClaimed_ = false;
    // Lives as long as the helper: late job completions find it gone.
    std::shared_ptr<SlideTriggerHelper*> alive_ = std::make_shared<SlideTriggerHelper*>(this);
};

}  // namespace zel::triggering
