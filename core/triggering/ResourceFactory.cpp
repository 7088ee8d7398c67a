/*
 * Makes resources for one trigger step and files them with the engine. Most creators lock the
 * render factory, have it make a render object, wrap that in a resource through CreateResource and
 * return just a packed key, which callers resolve again when they need the resource. Slides come
 * first: a prop or a message makes its slide, then stores the slide's key, and slide elements can
 * also be built later through the handle. The timers a message shows join it through jobs queued
 * on the step, after the message itself exists. Failure comes back as an empty handle or a null
 * pointer.
 */
#include "core/triggering/ResourceFactory.h"

#include <optional>
#include <utility>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "clearGroups.pb.h"
#include "common/Uuid.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITestPattern.h"
#include "core/triggering/Timers.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/timedplayback/SequenceItem.h"
#include "messages.pb.h"
#include "propSlide.pb.h"
#include "slide.pb.h"
#include "testPattern.pb.h"
#include "timers.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel {

namespace res = triggering::resources;

namespace {

// The slide and test pattern layers go to the render factory, the controller layer to the engine's
// slot lookups. The two screen values are compared with ZelScreenInfo::kind.
constexpr int32_t kTestPatternLayer = 14;
constexpr int32_t kFactorySlideLayer = 2;
constexpr int32_t kFactoryAnnouncementSlideLayer = 4;
constexpr int32_t kFactoryPropSlideLayer = 5;
constexpr int32_t kFactoryMessageSlideLayer = 6;
constexpr int32_t kMaskLayer = 9;
constexpr int32_t kStageLayer = 10;
constexpr int32_t kFactoryControllerLayer = 13;
constexpr int32_t kScreenAudience = 1;
constexpr int32_t kScreenStage = 2;

// Each part is widened to 64 bits before its shift, because shifting a 32-bit value by 32 or more
// is undefined. Handle 5, step 2, index 1 gives 0x0001000200000005.
uint64_t KeyBits(res::ResourceKey key) {
    return static_cast<uint64_t>(key.handle) | (static_cast<uint64_t>(key.step) << 32) |
           (static_cast<uint64_t>(key.index) << 48);
}

// The one way a resource joins its step: keyed by its place, filed pending on its slot and
// reported to the host as state 0.
template <class T, class... Args>
std::shared_ptr<T> CreateResource(TriggerEngine* engine, const std::shared_ptr<TriggerStep>& step,
                                  Args&&... args) {
    if (!engine || !step) {
        return nullptr;
    }
    // The step refers to its operation weakly, so a step that outlives its operation gets no new
    // resources.
    auto operation = step->owner.lock();
    if (!operation) {
        return nullptr;
    }
    // The index is the number of resources the step holds at this moment, so an empty step gives
    // 0. The key must be built before the resource, which takes it in its constructor.
    res::ResourceKey key{static_cast<uint32_t>(operation->Handle()),
                         static_cast<uint16_t>(step->index),
                         static_cast<uint16_t>(step->resources.size())};
    auto resource = std::make_shared<T>(operation->identity, key, std::forward<Args>(args)...);
    // When the slot does not take the resource, the caller gets null, which HandleOf turns into an
    // empty handle.
    if (!engine->Slots().AddPending(step, resource)) {
        return nullptr;
    }
    return resource;
}

// N is given by the caller and not derived from T, which may be the base class. It has to be the
// number whose ResourceClassOf entry is the resource's real class, because FindResourceByHandle
// passes that number on and casts to that class. A null resource leaves the key at kNone.
template <int32_t N, class T>
TypedActionResourceHandle<N> HandleOf(const std::shared_ptr<T>& resource) {
    TypedActionResourceHandle<N> handle;
    if (resource) {
        handle.key = KeyBits(resource->Key());
    }
    return handle;
}

// For optional references inside a document: a UUID that does not parse is not an error here. The
// result is reset on failure so that a partly written value cannot leak out.
ZelUUID Parsed(const kx::data::UUID& message) {
    ZelUUID out{};
    if (!ParseUUID(message, &out)) {
        out = ZelUUID{};
    }
    return out;
}

}  // namespace

// A null engine resolves to null, so callers of FindResourceByHandle need not test the engine
// first; a resolved resource also proves that the engine is there.
std::shared_ptr<res::ActionResource> ResolveResourceKey(TriggerEngine* engine, uint64_t key,
                                                        int32_t type) {
    return engine ? engine->Services().FindResourceByKey(key, type) : nullptr;
}

// The render factory is held weakly and locked again inside each method, so a factory object does
// not keep the render side alive between calls.
ResourceFactory::ResourceFactory(TriggerEngine* engine, std::shared_ptr<TriggerStep> step,
                                 std::weak_ptr<rendering::IRenderFactory> renderFactory)
    : engine_(engine), step_(std::move(step)), renderFactory_(std::move(renderFactory)) {}

// With a null engine the weak pointer starts empty, so later locks fail and the creators return
// nothing instead of reading the wiring.
ResourceFactory::ResourceFactory(TriggerEngine* engine, std::shared_ptr<TriggerStep> step)
    : engine_(engine),
      step_(std::move(step)),
      renderFactory_(engine ? engine->Wiring().renderFactory
                            : std::weak_ptr<rendering::IRenderFactory>{}) {}

// The screen's UUID goes to both the client image and the resource made for it.
TestPatternHandle ResourceFactory::CreateScreenTestPattern(const ZelUUID& screen, int32_t width,
                                                           int32_t height) {
    auto factory = renderFactory_.lock();
    if (!engine_ || !factory) {
        return {};
    }
    auto image = factory->CreateClientImage(width, height, kTestPatternLayer, screen);
    if (!image) {
        return {};
    }
    return HandleOf<0>(
        CreateResource<res::TestPatternResource>(engine_, step_, screen, std::move(image)));
}

TestPatternHandle ResourceFactory::CreateTestPattern(
    const ZelUUID& uuid, const kx::data::TestPatternRenderSettings* settings) {
    if (!engine_) {
        return {};
    }
    auto factory = renderFactory_.lock();
    if (!factory) {
        return {};
    }
    // Both arms are existing objects, so this binds without a copy. The default instance lives as
    // long as the program, which keeps the reference valid when no settings are given.
    const kx::data::TestPatternRenderSettings& used =
        settings ? *settings : kx::data::TestPatternRenderSettings::default_instance();
    auto pattern = factory->CreateTestPattern(uuid, used);
    if (!pattern) {
        return {};
    }
    return HandleOf<0>(
        CreateResource<res::TestPatternResource>(engine_, step_, uuid, std::move(pattern)));
}

MediaHandle ResourceFactory::CreateMedia(const kx::data::Action_MediaType& action, int32_t layer,
                                         const ZelUUID& slot, const ZelUUID& source,
                                         bool foreground, bool hasTransition) {
    // A negative layer is turned away before the cast below, where -1 would become 4294967295.
    auto factory = renderFactory_.lock();
    if (!engine_ || !factory || layer < 0) {
        return {};
    }
    auto media = factory->CreateMedia(action.element(), static_cast<uint32_t>(layer), foreground);
    if (!media) {
        return {};
    }
    // Unless the effective retrigger value is 1, a source already triggered on this layer is not
    // made again: the caller gets an empty handle and the media object made above is dropped.
    const int32_t retrigger = triggering::EffectiveRetrigger(action);
    if (retrigger != 1 && engine_->Slots().IsMediaSourceTriggered(layer, source)) {
        return {};
    }
    auto resource = CreateResource<res::MediaResource>(
        engine_, step_, std::move(media), slot, foreground, hasTransition, retrigger, source);
    // A resource here proves that step_ is not null, since CreateResource answers null without a
    // step. The operation is locked again because the marker session needs its full handle, not
    // the 32 bits kept in the key.
    if (resource && action.markers_size() > 0) {
        if (auto operation = step_->owner.lock()) {
            resource->AttachMarkerSession(engine_->Services().SequenceEngine(), operation->Handle(),
                                          action);
        }
    }
    return HandleOf<1>(resource);
}

SlideHandle ResourceFactory::CreateSlide(const kx::data::Slide& slide, int32_t layer,
                                         const ZelUUID& renderUUID, const ZelUUID& slot,
                                         bool buildElements) {
    return CreateSlide(slide, layer, renderUUID, slot, buildElements,
                       rendering::SlideTextElementInfo{});
}

// `renderUUID` names the render slide and `slot` goes to the resource; they may differ, as for
// props and messages, which pass an empty render UUID and their own UUID as slot.
SlideHandle ResourceFactory::CreateSlide(const kx::data::Slide& slide, int32_t layer,
                                         const ZelUUID& renderUUID, const ZelUUID& slot,
                                         bool buildElements,
                                         const rendering::SlideTextElementInfo& textInfo) {
    auto factory = renderFactory_.lock();
    if (!engine_ || !factory || layer < 0) {
        return {};
    }
    auto renderSlide =
        factory->CreateSlide(slide, static_cast<uint32_t>(layer), renderUUID, std::string());
    if (!renderSlide) {
        return {};
    }
    // This fills the render slide before the resource exists, so AddElements is not called on this
    // path, unlike in BuildSlideElements.
    if (buildElements) {
        factory->BuildSlideWithTextInfo(*renderSlide, slide, textInfo);
    }
    return HandleOf<2>(CreateResource<res::SlideResource>(engine_, step_, std::move(renderSlide),
                                                          slide, slot, engine_->Wiring().slides));
}

// One UUID serves as both render UUID and slot. No elements are built here; BuildSlideElements can
// add them through the returned handle.
SlideHandle ResourceFactory::CreateDestinationSlide(const kx::data::Slide& slide,
                                                    int32_t destination, const ZelUUID& uuid) {
    return CreateSlide(
        slide, destination == 1 ? kFactoryAnnouncementSlideLayer : kFactorySlideLayer, uuid, uuid);
}

SlideHandle ResourceFactory::CreateMaskSlide(const kx::data::Slide& slide, const ZelUUID& uuid) {
    return CreateSlide(slide, kMaskLayer, uuid, uuid);
}

// Derives a render slide from the primary's instead of from a document, so the primary handle must
// still resolve when this is called.
std::shared_ptr<res::SlideResource> ResourceFactory::CreateSecondarySlide(SlideHandle primary,
                                                                          int32_t destination,
                                                                          const ZelUUID& uuid) {
    auto primaryResource = FindResourceByHandle(engine_, primary);
    auto factory = renderFactory_.lock();
    if (!primaryResource || !factory) {
        return nullptr;
    }
    const int32_t layer = destination == 1 ? kFactoryAnnouncementSlideLayer : kFactorySlideLayer;
    auto renderSlide = factory->CreateSecondarySlide(
        primaryResource->GetRenderSlide(), static_cast<uint32_t>(layer), uuid, std::string());
    if (!renderSlide) {
        return nullptr;
    }
    // engine_ can be used without a test because the primary would not have resolved without an
    // engine. The slide document is empty, as the content comes from the primary's render slide.
    auto resource = CreateResource<res::SlideResource>(
        engine_, step_, std::move(renderSlide), kx::data::Slide(), uuid, engine_->Wiring().slides);
    if (resource) {
        resource->SetSecondary(true);
    }
    return resource;
}

SlideHandle ResourceFactory::CreateStageSlide(const ZelUUID& screen, const std::string& screenName,
                                              const kx::data::Slide* slide) {
    auto factory = renderFactory_.lock();
    if (!slide || !factory) {
        return {};
    }
    rendering::ZelScreenInfo info;
    // The lookup gets UUID and name, and the screen it finds must be a stage screen; an audience
    // screen yields no slide.
    if (!factory->FindScreen(screen, screenName, &info) || info.kind != kScreenStage) {
        return {};
    }
    if (!engine_) {
        return {};
    }
    // The render slide takes the UUID of the screen that was found, while the resource below is
    // given the UUID the caller asked with.
    auto renderSlide = factory->CreateSlide(*slide, kStageLayer, info.uuid, screenName);
    if (!renderSlide) {
        return {};
    }
    return HandleOf<2>(CreateResource<res::SlideResource>(
        engine_, step_, std::move(renderSlide), *slide, screen, engine_->Wiring().slides));
}

PropHandle ResourceFactory::CreateProp(const kx::data::Action_SlideType& action,
                                       const ZelUUID& propUUID, const ZelUUID& uuid,
                                       const ZelUUID& groupUUID, const kx::data::PropSlide& prop,
                                       const double* clearOverride, SlideHandle* slideOut) {
    // The slide comes from the action's own prop, not from `prop`, which supplies just the
    // auto-clear settings. An action without a base slide still gets a slide, made from an empty
    // document.
    const kx::data::Slide& slide = action.has_prop() && action.prop().has_base_slide()
                                       ? action.prop().base_slide()
                                       : kx::data::Slide::default_instance();
    // The handle is written to `slideOut` before it is tested, so a caller sees an empty handle on
    // failure rather than an old value.
    const SlideHandle slideHandle = CreateSlide(slide, kFactoryPropSlideLayer, ZelUUID{}, propUUID);
    if (slideOut) {
        *slideOut = slideHandle;
    }
    if (slideHandle.IsNone()) {
        return {};
    }
    // The prop keeps the slide's key and not a pointer. The slide is already filed by now, so
    // `slideOut` still names it if making the prop fails.
    return HandleOf<9>(CreateResource<res::PropResource>(
        engine_, step_, propUUID, uuid, groupUUID, slideHandle.key, clearOverride,
        prop.auto_clear_enabled(), prop.auto_clear_duration()));
}

MessageHandle ResourceFactory::CreateMessage(const kx::data::Slide& slide, const ZelUUID& uuid,
                                             const kx::data::Message& message,
                                             SlideHandle* slideOut) {
    return CreateMessage(slide, uuid, message, slideOut, rendering::SlideTextElementInfo{});
}

MessageHandle ResourceFactory::CreateMessage(const kx::data::Slide& slide, const ZelUUID& uuid,
                                             const kx::data::Message& message,
                                             SlideHandle* slideOut,
                                             const rendering::SlideTextElementInfo& textInfo) {
    // Unlike in CreateProp, the output is required: the slide handle is kept there and read back
    // below.
    if (!slideOut) {
        return {};
    }
    // The band and the text are the message slide's elements.
    *slideOut = CreateSlide(slide, kFactoryMessageSlideLayer, ZelUUID{}, uuid, true, textInfo);
    if (slideOut->IsNone()) {
        return {};
    }
    auto resource = CreateResource<res::MessageResource>(engine_, step_, uuid, slideOut->key);
    if (!resource) {
        return {};
    }
    // Clock tokens just set a flag. A timer token counts once both its timer UUID and its own UUID
    // parse, even if no value matches it.
    for (const auto& token : message.tokens()) {
        if (token.has_clock()) {
            resource->has_clock = true;
        } else if (token.has_timer()) {
            ZelUUID timerUUID{};
            ZelUUID tokenUUID{};
            if (ParseUUID(token.timer().timer_uuid(), &timerUUID) &&
                ParseUUID(token.uuid(), &tokenUUID)) {
                resource->has_timer = true;
                // Values are tied to the token by its UUID, and the loop goes on after a match.
                // For token T and values for A, T and T, two jobs are queued.
                for (const auto& value : message.token_values()) {
                    ZelUUID valueUUID{};
                    if (value.has_timer() && ParseUUID(value.token_id(), &valueUUID) &&
                        valueUUID == tokenUUID) {
                        // The job holds the message by shared pointer and fills its timers later,
                        // so `timers` may still be empty when this method returns.
                        QueueMessageTimerJob(resource, timerUUID, token.timer().name(),
                                             value.timer().configuration());
                    }
                }
            }
        }
    }
    switch (message.clear_type()) {
        case kx::data::Message::CLEAR_TYPE_MANUAL:
            resource->clear_type = res::MessageResource::kClearManual;
            break;
        // This is the one case that carries a duration, so clear_time is copied only here.
        case kx::data::Message::CLEAR_TYPE_AFTER_TIME:
            resource->clear_type = res::MessageResource::kClearAfterTime;
            resource->clear_time = message.time_to_remove();
            break;
        case kx::data::Message::CLEAR_TYPE_AFTER_TIMERS:
            resource->clear_type = res::MessageResource::kClearAfterTimers;
            break;
        // Other values leave the clear type as the resource was constructed. Only the two int32
        // extremes, which protobuf reserves as sentinels for open enums, are reported. engine_ is
        // set here, since the slide could not have been made without it.
        default:
            if (message.clear_type() == INT32_MIN || message.clear_type() == INT32_MAX) {
                engine_->ReportError("unexpected case!");
            }
            break;
    }
    return HandleOf<8>(resource);
}

// The shorter overloads add defaults one at a time and end in the one that takes a state, here
// with empty text info and a null state.
void ResourceFactory::BuildSlideElements(SlideHandle handle, const kx::data::Slide& slide) {
    BuildSlideElements(handle, slide, rendering::SlideTextElementInfo{});
}

void ResourceFactory::BuildSlideElements(SlideHandle handle, const kx::data::Slide& slide,
                                         const rendering::SlideTextElementInfo& textInfo) {
    BuildSlideElements(handle, slide, textInfo, nullptr);
}

void ResourceFactory::BuildSlideElements(
    SlideHandle handle, const kx::data::Slide& slide,
    const rendering::SlideTextElementInfo& textInfo,
    const kx::data::TriggerTransferRenderState_SlideState* state) {
    auto resource = FindResourceByHandle(engine_, handle);
    if (!resource) {
        return;
    }
    auto render = resource->GetRenderSlide();
    // Building needs both the render factory and the render slide. Without them this step is
    // skipped, yet AddElements below still runs and may receive a null render slide.
    if (auto factory = renderFactory_.lock(); factory && render) {
        factory->BuildTriggeredSlide(
            *render, slide, textInfo,
            state != nullptr ? state->presentation() : kx::data::Presentation::default_instance(),
            state);
    }
    resource->AddElements(slide, render);
}

void ResourceFactory::PrepareSlideElements(
    SlideHandle handle, const kx::data::Slide& slide,
    const rendering::SlideTextElementInfo& textInfo,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) {
    // The state is set before the build so that it is in place when AddElements runs. An empty
    // state is passed on too, so an earlier one does not linger.
    if (auto resource = FindResourceByHandle(engine_, handle)) {
        resource->SetSlideState(state);
    }
    // The pointer refers into the caller's optional and is meant for the length of this call.
    BuildSlideElements(handle, slide, textInfo, state ? &*state : nullptr);
}

void ResourceFactory::SetMessageElementRate(MessageHandle handle,
                                            const std::optional<ZelUUID>& element,
                                            const kx::data::Message& document) {
    auto message = FindResourceByHandle(engine_, handle);
    if (!element || !message || (!message->has_clock && !message->has_timer)) {
        return;
    }
    // The message stores just the slide's key, so the slide is resolved anew and may be gone by
    // now. An element that already has timed text is left as it is.
    auto slide = FindResourceByHandle(engine_, SlideHandle{message->SlideHandle()});
    if (!slide || slide->HasTimedText(*element)) {
        return;
    }
    int32_t best = 0;
    const kx::data::Message_Token* chosen = nullptr;
    for (const auto& value : document.token_values()) {
        if (!value.has_timer()) {
            continue;
        }
        // A value without any unit set is still shown (as seconds), so it counts too.
        const int32_t rate = TimerUpdateRateOf(value.timer().format());
        // The highest rate wins and the first value keeps a tie: rates 2, 4, 4 settle on the
        // second value. As `best` starts at 0, a rate of 0 or less never counts.
        if (rate <= best) {
            continue;
        }
        best = rate;
        ZelUUID valueUUID{};
        if (!ParseUUID(value.token_id(), &valueUUID)) {
            continue;
        }
        // The value only refers to its token by id, while SetElementTimer needs the token itself,
        // so it is looked up in the same document.
        for (const auto& token : document.tokens()) {
            ZelUUID tokenUUID{};
            if (ParseUUID(token.uuid(), &tokenUUID) && tokenUUID == valueUUID) {
                chosen = &token;
                break;
            }
        }
    }
    // The clock decides while the finest timer rate is below 3. A message with a clock and a timer
    // of rate 2 gets clock updates; with rate 4 and a matching token it follows the timer at 4.
    // With neither a clock nor a matched token the element stays untouched.
    if (message->has_clock && best < 3) {
        slide->SetElementClockUpdates(*element);
    } else if (chosen != nullptr) {
        slide->SetElementTimer(*element, *chosen, best);
    }
}

void ResourceFactory::QueueMessageTimerJob(
    const std::shared_ptr<triggering::resources::MessageResource>& message, const ZelUUID& uuid,
    const std::string& name, const kx::data::Timer_Configuration& configuration) {
    // Shared by both callbacks: the first stores the timer it got, the second reads it.
    auto found = std::make_shared<std::optional<kx::data::Timer>>();
    // The configuration is copied because the caller's reference points into a message document
    // that may be gone when the job runs.
    auto wanted = std::make_shared<const kx::data::Timer_Configuration>(configuration);
    // The members are copied into locals so that the callbacks do not capture `this`: the factory
    // is short-lived and may be destroyed before they run.
    TriggerEngine* engine = engine_;
    auto step = step_;
    auto renderFactory = renderFactory_;
    engine_->Services().QueueJob(
        step_,
        [found, wanted, uuid, name] {
            *found = ApplyTimerAction(uuid, name, wanted.get(), 3, 0.0f);
            // No timer in the result makes the work report false.
            return found->has_value();
        },
        [found, uuid, name, message, engine, step, renderFactory](bool ok) {
            // On failure the message gets no timer entry. The test must come before found->value()
            // below, which throws on an empty optional.
            if (!ok) {
                return;
            }
            // A new factory built from the captured parts, so a timer made here joins the same
            // step as the message.
            ResourceFactory factory(engine, step, renderFactory);
            bool created = true;
            const TimerHandle handle = factory.FindOrCreateTimer(uuid, &created, name);
            res::MessageResource::TimerReference reference;
            reference.handle = handle.key;
            reference.uuid = uuid;
            reference.name = name;
            // The reference keeps the configuration of the timer that came back from the first
            // callback, not the one that was asked for.
            reference.configuration = std::make_shared<const kx::data::Timer_Configuration>(
                found->value().configuration());
            reference.created = created;
            // Entries are added as jobs complete, so their order is that of completion and need
            // not match the order of the tokens.
            message->timers.push_back(std::move(reference));
        });
}

TimerHandle ResourceFactory::FindOrCreateTimer(const ZelUUID& uuid, bool* created,
                                               const std::string& name) {
    if (!engine_) {
        return {};
    }
    // Searches in order: the engine's resources by UUID or name, then those pending for this step,
    // and only then makes a new timer.
    auto found = engine_->FindResource(kFactoryControllerLayer, uuid, &name);
    if (!found) {
        // Another step of this operation may have filed the timer already (a reset-and-start
        // beside a message that counts the timer): the two share it. A second resource would
        // replace the first as the slot's pending one and cancel the other step.
        found = engine_->Slots().FindPending(step_, kFactoryControllerLayer, uuid);
    }
    // Messages and props use this layer too, so a match may be something other than a timer. It is
    // then ignored and a new timer is made; casting it to a timer would be invalid.
    if (found && found->Type() != res::kResourceTimer) {
        found = nullptr;
    }
    // Set before the new resource is made, so it says that no timer was found, not that making one
    // worked.
    if (created) {
        *created = found == nullptr;
    }
    // A shared timer keeps its own key, which may name another step than step_.
    if (found) {
        return HandleOf<7>(found);
    }
    return HandleOf<7>(CreateResource<res::TimerResource>(
        engine_, step_, uuid, name, engine_->Wiring().host, engine_->Wiring().clock));
}

AudienceLookHandle ResourceFactory::CreateAudienceLook(const kx::data::QuorvaneWorkspace& workspace,
                                                       ZelUUID* lookUUID) {
    const auto& look = workspace.live_audience_look();
    // The engine is tested last, so `lookUUID` is filled from a valid look even when there is no
    // engine to hold the resource.
    if (!lookUUID || !ParseUUID(look.uuid(), lookUUID) || !engine_) {
        return {};
    }
    // The resource shares ownership of the look, so it gets its own copy and does not depend on
    // the workspace's lifetime.
    auto copy = std::make_shared<kx::data::ZelAudienceLook>(look);
    auto resource = AddAudienceLookResource(copy, *lookUUID);
    if (!resource) {
        return {};
    }
    // Sizes are an addition: without the render factory the look is still returned, with no widths
    // or heights filled in. The entries must exist first, so this follows AddAudienceLookResource.
    if (auto factory = renderFactory_.lock()) {
        for (const auto& screen : workspace.zel_screens()) {
            rendering::ZelScreenInfo info;
            if (!factory->DescribeScreen(screen, &info) || info.kind != kScreenAudience) {
                continue;
            }
            // Matched by UUID, and only the first entry for a screen gets the size. An audience
            // screen that the look does not mention changes nothing.
            for (auto& entry : resource->ScreenLooks()) {
                if (entry.screen == info.uuid) {
                    entry.width = info.width;
                    entry.height = info.height;
                    break;
                }
            }
        }
    }
    return HandleOf<6>(resource);
}

std::shared_ptr<res::AudienceLookResource> ResourceFactory::AddAudienceLookResource(
    std::shared_ptr<const kx::data::ZelAudienceLook> look, const ZelUUID& lookUUID) {
    if (!look) {
        return nullptr;
    }
    auto resource =
        CreateResource<res::AudienceLookResource>(engine_, step_, lookUUID, lookUUID, look);
    if (!resource) {
        return nullptr;
    }
    // One entry per screen look, in document order. An unparsable UUID leaves just that field
    // empty and the entry is still added; the size is left to CreateAudienceLook.
    for (const auto& screenLook : look->screen_looks()) {
        res::ScreenLook entry;
        entry.mask = Parsed(screenLook.mask_uuid());
        entry.templateSlide = Parsed(screenLook.template_slide_uuid());
        entry.screen = Parsed(screenLook.zel_screen_uuid());
        entry.presentationForeground = screenLook.presentation_foreground_enabled();
        entry.announcements = screenLook.announcements_enabled();
        resource->ScreenLooks().push_back(entry);
    }
    return resource;
}

void ResourceFactory::FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out,
                                     const ZelUUID& group, const std::string& name) {
    if (!out) {
        return;
    }
    // Without the render factory the output is cleared, so that a group left in `out` by an
    // earlier call is not taken for a result.
    if (auto factory = renderFactory_.lock()) {
        factory->FindClearGroup(out, group, name);
    } else {
        out->Clear();
    }
}

}  // namespace zel
