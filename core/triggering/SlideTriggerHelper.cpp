/*
 * Plans and runs the slides a trigger puts on its screens: a primary slide plus secondary slides
 * for single screens, as an audience look calls for them. In preroll, PrepareLook gives each
 * screen a mode, then queued host requests come back to completions that create, prepare and
 * preroll slides and append them to secondarySlides_. In execute, TriggerSlides and
 * GoToBuildOnAllSlides walk that list along with the primary. Two access classes put the engine's
 * preroll and execute contexts behind the interfaces the helper works with. Because replies arrive
 * later, completions reach the helper through a weak reference to alive_.
 */
#include "core/triggering/SlideTriggerHelper.h"

#include <algorithm>
#include <limits>

#include "base/logging/Log.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/resources/SlideResource.h"
#include "slide.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

constexpr int32_t kLookLayer = 12;
constexpr int32_t kPresentationSlideAction = 11;
// The effect of look-change transitions.
constexpr const char* kLookTransitionEffect = "EC52A828-AD85-4602-B70C-1DEE7C904DB6";

// Packs a resource key into the single number a typed handle carries: handle from bit 0, step from
// bit 32, index from bit 48. Handle 5, step 2 and index 1 give 0x0001000200000005. The parts stay
// apart only while the handle fits 32 bits and the step 16.
template <int32_t N>
TypedActionResourceHandle<N> HandleOf(const resources::ActionResource& resource) {
    const resources::ResourceKey key = resource.Key();
    return TypedActionResourceHandle<N>{static_cast<uint64_t>(key.handle) |
                                        (static_cast<uint64_t>(key.step) << 32) |
                                        (static_cast<uint64_t>(key.index) << 48)};
}

// The static cast checks nothing itself, so the type test has to come first; a resource of another
// type comes back as null, just like a missing one.
std::shared_ptr<resources::AudienceLookResource> AsLook(
    const std::shared_ptr<resources::TriggerableResource>& resource) {
    if (!resource || resource->Type() != resources::kResourceAudienceLook) {
        return nullptr;
    }
    return std::static_pointer_cast<resources::AudienceLookResource>(resource);
}

// Destination 1 reads the announcements flag; every other value falls through to the presentation
// foreground flag.
bool Shown(const resources::ScreenLook& screen, int32_t destination) {
    return destination == 1 ? screen.announcements : screen.presentationForeground;
}

// ---- the engine's contexts as the helper's accesses -----------------------------------------

class PrerollAccess final : public SlideTriggerPrerollAccess {
public:
    explicit PrerollAccess(const ActionPrerollContext& context) : context_(context) {}

    // A look pending for this step wins over the one the engine already holds, so the screens are
    // planned against the look that is about to apply. With neither, the handle is default-made,
    // and PrepareLook tests for that with IsNone.
    AudienceLookHandle LookHandle() override {
        auto look = AsLook(context_.engine->Slots().FindPending(context_.step, kLookLayer, {}));
        if (!look) {
            look = AsLook(context_.engine->FindResource(kLookLayer, ZelUUID{}, nullptr));
        }
        return look ? HandleOf<6>(*look) : AudienceLookHandle{};
    }
    // Returns a transition even when no look is found: the effect is set regardless, and only the
    // duration comes from the look, keeping its default otherwise.
    SlideTransition LookTransition() override {
        rendering::RenderTransition transition;
        transition.effectRenderId = kLookTransitionEffect;
        if (auto look = FindResourceByHandle(context_.engine, LookHandle())) {
            if (look->Look() != nullptr) {
                transition.duration = static_cast<float>(look->Look()->transition_duration());
            }
        }
        return transition;
    }
    // An operation that is already gone counts as having no slide step. The answer decides in
    // AddAlternateSlide whether the look's transition replaces the slide's.
    bool HasSlideStep() override {
        auto operation = context_.step ? context_.step->owner.lock() : nullptr;
        if (!operation) {
            return false;
        }
        for (const auto& step : operation->steps) {
            if (step && step->action_type == kPresentationSlideAction) {
                return true;
            }
        }
        return false;
    }
    // Skips the pending look that LookHandle prefers, which gives PrepareLook a "before" to
    // compare the new look with.
    std::optional<std::vector<resources::ScreenLook>> LiveLookScreens() override {
        auto look = AsLook(context_.engine->FindResource(kLookLayer, ZelUUID{}, nullptr));
        if (!look) {
            return std::nullopt;
        }
        return look->ScreenLooks();
    }
    std::optional<std::vector<resources::ScreenLook>> LookScreens(
        AudienceLookHandle handle) override {
        auto look = FindResourceByHandle(context_.engine, handle);
        if (!look) {
            return std::nullopt;
        }
        return look->ScreenLooks();
    }
    std::optional<ZelUUID> EffectiveLookUUID(AudienceLookHandle handle) override {
        auto look = FindResourceByHandle(context_.engine, handle);
        if (!look) {
            return std::nullopt;
        }
        return look->GetEffectiveLookUUID();
    }
    std::shared_ptr<resources::SlideResource> FindSlide(SlideHandle handle) override {
        return FindResourceByHandle(context_.engine, handle);
    }
    // `work` runs in the job and `then` in its completion. This access may be gone by that time,
    // so the completion locks the step again and builds a new context and access around it. If the
    // job failed or the step has expired, `then` is dropped without a call, so no caller may count
    // on it running.
    void QueueJob(std::function<void(IClientChannel*)> work, Then then) override {
        TriggerEngine* engine = context_.engine;
        std::weak_ptr<TriggerStep> weakStep = context_.step;
        auto factory = context_.renderFactory;
        engine->Services().QueueChannelJob(
            context_.step,
            [work = std::move(work)](IClientChannel* channel) {
                work(channel);
                // `work` has no result to pass on, so a request the host refused still reaches
                // `then`; callers carry the outcome in state that both lambdas share.
                return true;
            },
            [engine, weakStep, factory, then = std::move(then)](bool ok, IClientChannel* channel) {
                auto step = weakStep.lock();
                if (!ok || !step) {
                    return;
                }
                ActionPrerollContext fresh;
                fresh.engine = engine;
                fresh.step = step;
                fresh.renderFactory = factory;
                PrerollAccess access(fresh);
                then(access, channel);
            });
    }
    SlideHandle CreateDestinationSlide(const kx::data::Slide& slide, int32_t destination,
                                       const ZelUUID& uuid) override {
        return context_.Factory().CreateDestinationSlide(slide, destination, uuid);
    }
    void PrepareSlide(
        SlideHandle handle, const kx::data::Slide& slide, IClientChannel* channel,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) override {
        // The host says how each element's text is layered before the render side makes the
        // elements: the layers it names decide which builds the text takes part in.
        const rendering::SlideTextElementInfo textInfo = RequestStepSlideTextRenderInfo(
            *context_.engine, context_.step, channel, slide, handle.key);
        // A handle that does not resolve gets no elements, although the text requests for it have
        // already gone out.
        if (FindSlide(handle)) {
            // The elements are made with the presentation and position the trigger holds, as a
            // main slide's are, not with the live state's.
            context_.Factory().PrepareSlideElements(handle, slide, textInfo, state);
        }
    }
    void PrerollSlide(SlideHandle handle,
                      std::function<void(SlideTriggerPrerollAccess&)> done) override {
        auto context = context_;
        context.PrerollSlide(handle, [done = std::move(done)](ActionPrerollContext* fresh) {
            // Without a context there is nothing to build an access from, so `done` is skipped and
            // whatever it would have added is never added.
            if (done && fresh) {
                PrerollAccess access(*fresh);
                done(access);
            }
        });
    }
    void PrerollSecondarySlide(
        SlideHandle primary, int32_t destination, const ZelUUID& screen,
        std::function<void(SlideTriggerPrerollAccess&, SlideHandle)> created) override {
        auto context = context_;
        context.PrerollSecondarySlide(
            primary, destination, screen,
            [created = std::move(created)](ActionPrerollContext* fresh, SlideHandle handle) {
                if (created && fresh) {
                    PrerollAccess access(*fresh);
                    created(access, handle);
                }
            });
    }

private:
    // Held by value, so an access from MakePrerollAccess does not depend on the lifetime of the
    // context it was made from.
    ActionPrerollContext context_;
};

class ExecuteAccess final : public SlideTriggerExecuteAccess {
public:
    explicit ExecuteAccess(const ActionExecuteContext& context) : context_(context) {}

    void TriggerSlide(SlideHandle slide, const rendering::RenderTransition* transition,
                      const float* backgroundColor, bool first, int32_t buildIndex,
                      bool second) override {
        context_.TriggerSlide(slide, transition, backgroundColor, first, buildIndex, second);
    }
    int32_t GetSlideBuildIndex(SlideHandle slide) override {
        return context_.GetSlideBuildIndex(slide);
    }
    int32_t GetSlideBuildCount(SlideHandle slide) override {
        return context_.GetSlideBuildCount(slide);
    }
    // Four zeros stand in when the slide or its render side cannot be found, so TriggerSlides
    // still has a colour to pass.
    std::array<float, 4> GetSlideBackgroundColor(SlideHandle slide) override {
        auto resource = FindResourceByHandle(context_.engine, slide);
        auto render = resource ? resource->GetRenderSlide() : nullptr;
        return render ? render->GetBackgroundColor() : std::array<float, 4>{};
    }
    bool GoToSlideBuild(SlideHandle slide, int32_t build, int32_t* reached) override {
        return context_.GoToSlideBuild(slide, build, reached);
    }

private:
    ActionExecuteContext context_;
};

}  // namespace

std::unique_ptr<SlideTriggerPrerollAccess> MakePrerollAccess(const ActionPrerollContext& context) {
    return std::make_unique<PrerollAccess>(context);
}

std::unique_ptr<SlideTriggerExecuteAccess> MakeExecuteAccess(const ActionExecuteContext& context) {
    return std::make_unique<ExecuteAccess>(context);
}

// ---- the helper -------------------------------------------------------------------------------

void SlideTriggerHelper::SetSlideState(
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) {
    // Keeps a copy of its own, so the caller's state may go away. Null stands for no state, and
    // the reply handlers turn it back into an empty optional.
    slideState_ =
        state ? std::make_shared<const kx::data::TriggerTransferRenderState_SlideState>(*state)
              : nullptr;
}

void SlideTriggerHelper::SetPrimarySlide(SlideHandle slide, SlideTransition transition,
                                         bool triggerPrimary) {
    primary_ = slide;
    slideTransition_ = std::move(transition);
    triggerPrimary_ = triggerPrimary;
}

// Has to run before alternate slides are added: AddAlternateSlide reads the transition and the
// slide step flag set here, and the reply handlers read the modes. Without a look those two are
// still set, but screenLooks_ and screenModes_ stay as they were.
void SlideTriggerHelper::PrepareLook(SlideTriggerPrerollAccess& access) {
    const auto live = access.LiveLookScreens();
    lookHandle_ = access.LookHandle();
    lookTransition_ = access.LookTransition();
    operationHasSlideStep_ = access.HasSlideStep();
    if (lookHandle_.IsNone()) {
        return;
    }
    screenLooks_ = access.LookScreens(lookHandle_).value_or(std::vector<resources::ScreenLook>{});
    for (const auto& screen : screenLooks_) {
        const bool shown = Shown(screen, destination_);
        const resources::ScreenLook* before = nullptr;
        if (live) {
            for (const auto& candidate : *live) {
                if (candidate.screen == screen.screen) {
                    before = &candidate;
                    break;
                }
            }
        }
        // Mode 0 is shown with the same template, or shown on a screen the live look does not
        // list; 1 is hidden now and not shown before; 2 is newly shown, or shown with another
        // template; 3 is shown before and hidden now. A screen live with template A gets 0 if the
        // new look keeps A, 2 if it names B, and 3 if it turns the screen off.
        int32_t mode;
        if (before == nullptr) {
            mode = shown ? 0 : 1;
        } else if (Shown(*before, destination_)) {
            mode = !shown ? 3 : (before->templateSlide == screen.templateSlide ? 0 : 2);
        } else {
            mode = shown ? 2 : 1;
        }
        // An existing entry is kept: if the look lists a screen twice the first mode stands, and
        // so does a mode left by an earlier call.
        screenModes_.emplace(screen.screen, mode);
    }
}

// -1 marks a screen that PrepareLook gave no mode. It equals none of the modes tested for, so such
// a screen does not ask for the effective transition.
int32_t SlideTriggerHelper::ScreenMode(const ZelUUID& screen) const {
    auto it = screenModes_.find(screen);
    return it == screenModes_.end() ? -1 : it->second;
}

// Keeps the slide's effect but runs it for the look's duration, so that screens change in step
// with the look. A slide duration of 0.5 and a look duration of 2 give the slide's effect over 2;
// a slide duration of 0 gives the look's transition whole. A missing look makes the duration 0.
SlideTransition SlideTriggerHelper::EffectiveTransition(const SlideTransition& slide,
                                                        const SlideTransition& look) {
    if (!slide) {
        LogError("originalTransition is not expected to be null. Using duration transition");
        return look;
    }
    if (slide->duration != 0.0) {
        SlideTransition result = slide;
        result->duration = look ? look->duration : 0.0;
        return result;
    }
    return look;
}

// Asks the host for the slide the effective look puts on one screen. The job works on copies and
// writes only to `reply` and `ok`, which it shares with the completion; the helper is touched only
// in the completion, once alive_ is known to exist. If the primary slide or the look is not found,
// nothing is queued and onReply is never called.
void SlideTriggerHelper::RequestAltSlide(SlideTriggerPrerollAccess& access,
                                         const resources::ScreenLook& screen,
                                         std::function<void(const kx::data::Slide*)> onReply) {
    auto primary = access.FindSlide(primary_);
    const auto look = access.EffectiveLookUUID(lookHandle_);
    if (!primary || !look) {
        return;
    }
    const ZelResourceInfo info = primary->GetInfo();
    auto reply = std::make_shared<kx::data::Slide>();
    auto ok = std::make_shared<bool>(false);
    std::weak_ptr<SlideTriggerHelper*> alive = alive_;
    const ZelUUID lookUUID = *look;
    access.QueueJob(
        [lookUUID, screen, info, reply, ok](IClientChannel* channel) {
            if (channel != nullptr) {
                *ok = channel->RequestAltSlide(lookUUID, screen.screen, screen.width, screen.height,
                                               &info, reply.get());
            }
        },
        [alive, reply, ok, screen, onReply = std::move(onReply), lookUUID](
            SlideTriggerPrerollAccess& fresh, IClientChannel* channel) {
            auto self = alive.lock();
            if (!self) {
                return;
            }
            // A null channel ends here too, since `ok` is then never set. Unlike in
            // RequestCCLISlide, a failure stops the chain, and the screen gets no alternate slide.
            if (!*ok) {
                LogError("%s",
                         ("Error request for alt slide with look ID: " + UUIDToString(lookUUID) +
                          " and screen ID: " + UUIDToString(screen.screen))
                             .c_str());
                return;
            }
            // Called only for a successful reply and before a slide is made from it. The pointer
            // belongs to `reply`, so a callback that needs the data later has to copy it.
            if (onReply) {
                onReply(reply.get());
            }
            (*self)->HandleAltSlideResponse(fresh, *reply, channel, screen.screen);
        });
}

// Turns a reply into a destination slide and then sends that slide through RequestCCLISlide, which
// leads on to its preroll. Creation has to come first, because PrepareSlide looks the handle up
// before it makes elements.
void SlideTriggerHelper::HandleAltSlideResponse(SlideTriggerPrerollAccess& access,
                                                const kx::data::Slide& slide,
                                                IClientChannel* channel, const ZelUUID& screen) {
    const SlideHandle handle = access.CreateDestinationSlide(slide, destination_, screen);
    if (handle.IsNone()) {
        return;
    }
    std::optional<kx::data::TriggerTransferRenderState_SlideState> state;
    if (slideState_) {
        state = *slideState_;
    }
    access.PrepareSlide(handle, slide, channel, state);
    // Read now, because `slide` belongs to the reply and may be gone when the next completion
    // runs.
    const bool drawsBackground = slide.draws_background_color();
    std::weak_ptr<SlideTriggerHelper*> alive = alive_;
    RequestCCLISlide(
        access, handle,
        [alive, screen, handle, drawsBackground](SlideTriggerPrerollAccess&) {
            // Runs ahead of HandleCCLISlideResponse, so the slide is listed before its own preroll
            // starts.
            if (auto self = alive.lock()) {
                (*self)->AddAlternateSlide((*self)->ScreenMode(screen) == 2, handle,
                                           drawsBackground, screen);
            }
        });
}

// Without a `slide` the primary is meant. A slide that cannot be found ends the call at once, with
// no job and no onReply; otherwise onReply runs in the completion, before the reply is handled,
// whether or not the host agreed.
void SlideTriggerHelper::RequestCCLISlide(SlideTriggerPrerollAccess& access,
                                          std::optional<SlideHandle> slide,
                                          std::function<void(SlideTriggerPrerollAccess&)> onReply) {
    const SlideHandle target = slide.value_or(primary_);
    auto resource = access.FindSlide(target);
    if (!resource) {
        return;
    }
    const ZelResourceInfo info = resource->GetInfo();
    float width = 0.0f;
    float height = 0.0f;
    // Without a render slide the request goes out with a size of 0 by 0.
    if (auto render = resource->GetRenderSlide()) {
        render->GetSize(&width, &height);
    }
    // Negative sizes are raised to 0 first, because converting a negative float to an unsigned
    // integer is undefined. Fractions are cut off: 1920.7 becomes 1920.
    const auto w = static_cast<int32_t>(static_cast<uint32_t>(std::max(width, 0.0f)));
    const auto h = static_cast<int32_t>(static_cast<uint32_t>(std::max(height, 0.0f)));
    auto reply = std::make_shared<kx::data::Slide>();
    std::weak_ptr<SlideTriggerHelper*> alive = alive_;
    access.QueueJob(
        [w, h, info, reply](IClientChannel* channel) {
            // A refused request may have left a partly filled reply, so it is emptied. The
            // completion carries on with the empty slide, and the target slide is still prerolled.
            if (channel != nullptr && !channel->RequestCCLISlide(w, h, &info, reply.get())) {
                reply->Clear();
            }
        },
        [alive, target, reply, onReply = std::move(onReply)](SlideTriggerPrerollAccess& fresh,
                                                             IClientChannel* channel) {
            auto self = alive.lock();
            if (!self) {
                return;
            }
            if (onReply) {
                onReply(fresh);
            }
            (*self)->HandleCCLISlideResponse(fresh, target, reply.get(), channel);
        });
}

// Adds the reply's elements to the slide, gives it the trigger's transition, settles who claims
// the video inputs and starts the preroll. The order matters: the transition, the claim and the
// skip flag are on the resource before PrerollSlide is called.
void SlideTriggerHelper::HandleCCLISlideResponse(SlideTriggerPrerollAccess& access,
                                                 SlideHandle handle, const kx::data::Slide* slide,
                                                 IClientChannel* channel) {
    std::optional<kx::data::TriggerTransferRenderState_SlideState> state;
    if (slideState_) {
        state = *slideState_;
    }
    if (slide != nullptr) {
        access.PrepareSlide(handle, *slide, channel, state);
    }
    if (auto resource = access.FindSlide(handle)) {
        resource->transition = slideTransition_;
        bool primaryGlobal = false;
        {
            // The lock covers the claimed set and its flag together, so two slides cannot both
            // take the claim meant for one.
            std::lock_guard lock(videoInputsLock_);
            primaryGlobal = destination_ == 0 && handle == primary_;
            // The first slide to get here that is not the primary of destination 0 claims the
            // inputs, and later ones are passed over. That primary is left to the separate
            // ClaimVideoInputs call, and it is also the one slide told to skip its element
            // preroll.
            if (!primaryGlobal && !videoInputsClaimed_) {
                resource->ClaimVideoInputs(&claimedVideoInputs_);
                videoInputsClaimed_ = true;
            }
        }
        resource->SetSkipElementPreroll(primaryGlobal);
    }
    std::function<void(SlideTriggerPrerollAccess&)> done;
    // For destination 1 the screens' own slides are derived from the primary, so they are asked
    // for only once this preroll is done. Other destinations pass an empty callback, which
    // PrerollSlide accepts.
    if (destination_ == 1) {
        std::weak_ptr<SlideTriggerHelper*> alive = alive_;
        done = [alive](SlideTriggerPrerollAccess& fresh) {
            auto self = alive.lock();
            if (!self) {
                return;
            }
            SlideTriggerHelper& helper = **self;
            // In the look's screen order, not the map's.
            for (const auto& screen : helper.screenLooks_) {
                const int32_t mode = helper.ScreenMode(screen.screen);
                // Only screens that show the destination under the new look get a slide; modes 1
                // and 3 mean it is hidden there.
                if (mode != 0 && mode != 2) {
                    continue;
                }
                // Copied, because the callback outlives this pass over screenLooks_.
                const ZelUUID uuid = screen.screen;
                fresh.PrerollSecondarySlide(
                    helper.primary_, helper.destination_, uuid,
                    [alive, mode, uuid](SlideTriggerPrerollAccess&, SlideHandle made) {
                        if (auto again = alive.lock()) {
                            (*again)->AddAlternateSlide(mode == 2, made, false, uuid);
                        }
                    });
            }
        };
    }
    access.PrerollSlide(handle, std::move(done));
}

// Settles the transition when the slide is added, so a later SetPrimarySlide does not change
// entries already listed.
void SlideTriggerHelper::AddAlternateSlide(bool useEffective, SlideHandle handle,
                                           bool drawsBackground, const ZelUUID& screen) {
    SlideTransition transition =
        useEffective ? EffectiveTransition(slideTransition_, lookTransition_) : slideTransition_;
    // With no slide step in the operation only the look is changing, so its transition replaces
    // whichever was picked above, even when useEffective is false.
    if (!operationHasSlideStep_) {
        transition = lookTransition_;
    }
    secondarySlides_.push_back({handle, drawsBackground, std::move(transition), screen});
}

// Adds a slide that always takes the slide's own transition, with no regard to look or mode. The
// primary is read now but the transition only when the preroll calls back, so a change in between
// shows up in the entry.
void SlideTriggerHelper::AddSecondarySlide(SlideTriggerPrerollAccess& access,
                                           const ZelUUID& screen) {
    std::weak_ptr<SlideTriggerHelper*> alive = alive_;
    access.PrerollSecondarySlide(
        primary_, destination_, screen,
        [alive, screen](SlideTriggerPrerollAccess&, SlideHandle made) {
            if (auto self = alive.lock()) {
                (*self)->secondarySlides_.push_back(
                    {made, false, (*self)->slideTransition_, screen});
            }
        });
}

// Claims for the primary without testing or setting videoInputsClaimed_, so a secondary slide can
// still make its own claim afterwards.
void SlideTriggerHelper::ClaimVideoInputs(SlideTriggerPrerollAccess& access) {
    if (auto resource = access.FindSlide(primary_)) {
        std::lock_guard lock(videoInputsLock_);
        resource->ClaimVideoInputs(&claimedVideoInputs_);
    }
}

// Returns a copy made under the lock, so the caller can go through it while prerolls are still
// claiming.
std::set<int32_t> SlideTriggerHelper::ClaimedVideoInputs() const {
    std::lock_guard lock(videoInputsLock_);
    return claimedVideoInputs_;
}

std::vector<SlideTriggerHelper::SecondarySlide> SlideTriggerHelper::SecondarySlides() const {
    // In the order they became ready (the host's answers and the prerolls complete in any order).
    return secondarySlides_;
}

// Returns the highest build count among the secondary slides, which leaves the primary's count for
// the caller to weigh: secondaries with 3 and 5 builds give 5, and no secondaries give 0. The
// transition and colour pointers handed to TriggerSlide point into locals and members, so they are
// good only for the length of that call.
int32_t SlideTriggerHelper::TriggerSlides(SlideTriggerExecuteAccess& access,
                                          const std::optional<std::array<float, 4>>& background,
                                          bool first, bool second) {
    if (triggerPrimary_) {
        access.TriggerSlide(primary_, slideTransition_ ? &*slideTransition_ : nullptr,
                            background ? background->data() : nullptr, first, 0, true);
    }
    // Read after the primary has been triggered, so the secondaries start at the build it is on
    // now. If the primary is not triggered here, its present build is used.
    const int32_t primaryBuild = access.GetSlideBuildIndex(primary_);
    int32_t result = 0;
    for (const auto& entry : SecondarySlides()) {
        result = std::max(result, access.GetSlideBuildCount(entry.slide));
        std::array<float, 4> colour{};
        // The caller's background is used only for slides that do not draw their own; a slide that
        // does, or a call without a background, uses the slide's own colour.
        if (background && !entry.drawsBackground) {
            colour = *background;
        } else {
            colour = access.GetSlideBackgroundColor(entry.slide);
        }
        access.TriggerSlide(entry.slide, entry.transition ? &*entry.transition : nullptr,
                            colour.data(), first, primaryBuild, second);
    }
    return result;
}

// Moves the secondaries first and the primary last, and returns true only if every move succeeded.
// `reached` may be null; otherwise the caller has to set it beforehand, because it is compared
// before it is written. Starting at 4, secondaries that reach 3 and 2 bring it down to 2 before it
// is passed on to the primary's move.
bool SlideTriggerHelper::GoToBuildOnAllSlides(SlideTriggerExecuteAccess& access, int32_t build,
                                              int32_t* reached) {
    bool all = true;
    for (const auto& entry : SecondarySlides()) {
        // Starts at 0, so a move that fails without writing a build counts as having reached build
        // 0.
        int32_t local = 0;
        if (!access.GoToSlideBuild(entry.slide, build, &local)) {
            all = false;
        }
        if (reached != nullptr && local < *reached) {
            *reached = local;
        }
    }
    // Kept in a variable of its own so that the primary is moved even after a secondary has
    // failed; `all && ...` with the call inside would skip it.
    const bool primaryMoved = access.GoToSlideBuild(primary_, build, reached);
    return primaryMoved && all;
}

// The access lives only for this call, which is enough because PrepareLook queues no jobs.
void SlideTriggerHelper::PrepareLook(const ActionPrerollContext& context) {
    PrerollAccess access(context);
    PrepareLook(access);
}

int32_t SlideTriggerHelper::TriggerSlides(const ActionExecuteContext& context,
                                          const std::optional<std::array<float, 4>>& background,
                                          bool first, bool second) {
    ExecuteAccess access(context);
    return TriggerSlides(access, background, first, second);
}

bool SlideTriggerHelper::GoToBuildOnAllSlides(const ActionExecuteContext& context, int32_t build,
                                              int32_t* reached) {
    ExecuteAccess access(context);
    return GoToBuildOnAllSlides(access, build, reached);
}

}  // namespace zel::triggering
