// The preroll requests and the execute operations handlers reach the engine and the renderer
// through. Everything here runs on the trigger loop; only the works of preroll jobs run on
// workers, and they touch only the resources and channel they captured.
#include <cfloat>
#include <cmath>
#include <utility>

#include "action.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace detail {
// ClearLayer calls this after the layer's slots are emptied, so the reset comes after the removal.
void ResetClearedLayerState(TriggerEngine* engine, int32_t layer);
}

namespace res = triggering::resources;
using ResourcePtr = std::shared_ptr<res::TriggerableResource>;

namespace {

// Media and slide layers form two pairs, 1 with 2 and 3 with 4. TriggerMedia tests the four as one
// range, from kMediaLayer to kAnnouncementSlideLayer, so they must stay consecutive.
constexpr int32_t kMediaLayer = 1;
constexpr int32_t kSlideLayer = 2;
constexpr int32_t kAnnouncementMediaLayer = 3;
constexpr int32_t kAnnouncementSlideLayer = 4;
// Slides of props are cleared here by prop UUID, while the prop resources themselves are found in
// kControllerLayer.
constexpr int32_t kPropSlideLayer = 5;
constexpr int32_t kMessageSlideLayer = 6;
constexpr int32_t kAudioLayer = 7;
// Props and timers share this layer, so whatever is found in it needs a type check before it is
// cast.
constexpr int32_t kControllerLayer = 13;

// Gives null both for a missing resource and for one of another type, so callers need only one
// test. The cast is not checked at run time: the type constant passed in must be the one that
// belongs to T.
template <class T>
std::shared_ptr<T> As(const ResourcePtr& resource, int32_t type) {
    if (!resource || resource->Type() != type) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(resource);
}

// The IsTriggerable test has to come first, because only a triggerable resource may be cast to the
// class that carries the trigger handle. Callers must be ready for null.
std::shared_ptr<TriggerOperation> OwnerOf(TriggerEngine& engine, const res::ActionResource& r) {
    if (!r.IsTriggerable()) {
        return nullptr;
    }
    return engine.FindOperation(
        static_cast<const res::TriggerableResource&>(r).GetInfo().context.triggerHandle);
}

// Same operation, or operations triggered at the same time.
bool TriggeredTogether(TriggerEngine& engine, const res::TriggerableResource& a,
                       const res::TriggerableResource& b) {
    // Equal handles settle it without a lookup, so this holds even when the operation can no
    // longer be found.
    if (a.GetInfo().context.triggerHandle == b.GetInfo().context.triggerHandle) {
        return true;
    }
    auto first = OwnerOf(engine, a);
    auto second = OwnerOf(engine, b);
    // The tolerance only absorbs the last bit of small values: from 2.0 upwards neighbouring
    // doubles lie further apart than DBL_EPSILON, so two operations must carry the very same time
    // to match.
    return first && second && std::fabs(first->trigger_time - second->trigger_time) <= DBL_EPSILON;
}

// Goes by the action type alone, so a slide step counts whether or not it has executed or has a
// handler.
bool OperationHasSlideStep(const TriggerOperation& operation) {
    for (const auto& step : operation.steps) {
        if (step && step->action_type == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            return true;
        }
    }
    return false;
}

// The transition of the operation's first presentation slide step; null when that slide's
// handler has none.
const rendering::RenderTransition* FirstSlideTransition(const TriggerOperation& operation) {
    for (const auto& step : operation.steps) {
        if (step && step->action_type == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            // The search ends at the first slide step even when it yields null, so a later slide's
            // transition is not used instead. The pointer is not owned by the caller; TriggerMedia
            // copies the value while it holds the operation.
            return step->handler ? step->handler->GetTransition() : nullptr;
        }
    }
    return nullptr;
}

// A looping foreground video under a slide that advances after a time plays once: the slide's
// time is counted from the video's end, which a loop never reaches.
void StopLoopingForTimedSlide(TriggerEngine& engine, res::MediaResource& media) {
    auto operation = OwnerOf(engine, media);
    const rendering::IMedia* object = media.GetRenderMedia();
    if (operation && OperationHasSlideStep(*operation) && media.IsForeground() && object &&
        object->IsLooping() &&
        operation->completion_action_type == kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME) {
        media.StopLooping();
    }
}

// The job's completion gets a fresh preroll context, and only while the step still exists.
ActionPrerollContext ContextFor(TriggerEngine* engine, const std::shared_ptr<TriggerStep>& step) {
    // Built anew because the context that queued the job may be gone by the time the job
    // completes. Callers pass the address of a local copy, so a callback must not keep the pointer
    // after it returns.
    ActionPrerollContext context;
    context.engine = engine;
    context.step = step;
    context.renderFactory = engine->Wiring().renderFactory;
    return context;
}

}  // namespace

// ---- preroll requests ---------------------------------------------------------------------------

void ActionPrerollContext::PrerollMedia(MediaHandle media, double startPosition) {
    auto resource = FindResourceByHandle(engine, media);
    if (!resource) {
        return;
    }
    // Before the work: the render media prerolls with the behaviour it has then.
    StopLoopingForTimedSlide(*engine, *resource);
    // Held weakly so that a queued job does not keep the media alive. If the media is gone when
    // the worker gets to it, the work returns false.
    std::weak_ptr<res::MediaResource> weak = resource;
    engine->Services().QueueChannelJob(step,
                                       [weak, startPosition](triggering::IClientChannel* channel) {
                                           auto media = weak.lock();
                                           return media && media->Preroll(channel, startPosition);
                                       },
                                       {});
}

// Works in two halves: the worker prerolls the slide against the one now in its place, then the
// completion updates the slide and tells the handler. The request itself returns at once, so the
// slide is not ready when this method returns.
void ActionPrerollContext::PrerollSlide(SlideHandle slide, Prerolled onPrerolled) {
    auto resource = FindResourceByHandle(engine, slide);
    if (!resource) {
        return;
    }
    const auto& info = resource->GetInfo();
    // Looked up now, on the trigger loop, so that the worker need not search the engine. It is the
    // slide active in the same layer and item at the time of the request, or null. The work
    // captures both slides strongly, which keeps them alive until it has run.
    auto previous = As<res::SlideResource>(engine->FindResource(info.layer, info.itemUUID, nullptr),
                                           res::kResourceSlide);
    TriggerEngine* owner = engine;
    // The step is held weakly and this context not at all, since either may be gone when the job
    // ends. The engine is kept as a plain pointer and must outlive the job.
    std::weak_ptr<TriggerStep> weakStep = step;
    engine->Services().QueueChannelJob(
        step,
        [resource, previous](triggering::IClientChannel* channel) {
            return resource->PrerollWithPrevious(channel, previous);
        },
        [owner, weakStep, resource, onPrerolled = std::move(onPrerolled)](
            bool ok, triggering::IClientChannel* channel) {
            auto step = weakStep.lock();
            // After a failed preroll, or once the step is gone, neither the update nor onPrerolled
            // runs. A handler gets no call on failure and must not wait for one.
            if (!ok || !step) {
                return;
            }
            // Updated before the callback, so that the handler meets the slide in its updated
            // state.
            resource->Update(owner, channel, {});
            if (onPrerolled) {
                auto context = ContextFor(owner, step);
                onPrerolled(&context);
            }
        });
}

// The queued work does nothing but succeed. The slide is created and prerolled in the completion,
// which runs on the trigger loop, where the factory and the engine may be used.
void ActionPrerollContext::PrerollSecondarySlide(SlideHandle primary, int32_t destination,
                                                 const ZelUUID& screen,
                                                 SecondaryCreated onCreated) {
    TriggerEngine* owner = engine;
    std::weak_ptr<TriggerStep> weakStep = step;
    engine->Services().QueueChannelJob(
        step, [](triggering::IClientChannel*) { return true; },
        [owner, weakStep, primary, destination, screen, onCreated = std::move(onCreated)](
            bool ok, triggering::IClientChannel* channel) {
            auto step = weakStep.lock();
            if (!ok || !step) {
                return;
            }
            auto context = ContextFor(owner, step);
            auto secondary = context.Factory().CreateSecondarySlide(primary, destination, screen);
            if (!secondary) {
                return;
            }
            // The secondary slide takes over the primary's transition so that both change alike.
            // If the primary is gone by now, the secondary keeps the transition it was created
            // with.
            if (auto first = FindResourceByHandle(owner, primary)) {
                secondary->transition = first->transition;
            }
            secondary->PrerollWithPrevious(channel, nullptr);
            if (onCreated) {
                const auto key = secondary->Key();
                // Packs the key into one number: the operation handle in bits 0 to 31, the step in
                // 32 to 47, the resource index in 48 to 63. Handle 5, step 2, index 1 give
                // 0x0001000200000005. NextResourceKeyBits and RequestRemoteStageSlideData build
                // the same layout, so the three must change together.
                SlideHandle handle{static_cast<uint64_t>(key.handle) |
                                   (static_cast<uint64_t>(key.step) << 32) |
                                   (static_cast<uint64_t>(key.index) << 48)};
                onCreated(&context, handle);
            }
        });
}

void ActionPrerollContext::PrerollTestPattern(TestPatternHandle pattern) {
    auto resource = FindResourceByHandle(engine, pattern);
    if (!resource) {
        return;
    }
    // The pattern is captured strongly and stays alive until the work has run. There is no
    // completion, so nothing here acts on the result.
    engine->Services().QueueChannelJob(
        step,
        [resource](triggering::IClientChannel* channel) { return resource->Preroll(channel); }, {});
}

void ActionPrerollContext::RequestEffectiveTransition(int32_t layer) {
    if (!engine) {
        return;
    }
    engine->Services().QueueChannelJob(step,
                                       [layer](triggering::IClientChannel* channel) {
                                           if (channel) {
                                               channel->RequestTransition(layer, nullptr);
                                           }
                                           // Succeeds without a channel too: having no client to
                                           // ask does not count as a failed job.
                                           return true;
                                       },
                                       {});
}

// Returns a handle at once and fills the data behind it later, when the client has answered.
// Readers must look at the answered flag before they use the texts. The handle is empty for a
// slide that is gone or not on the slide layer, for a step without an operation, or when the
// resource is refused.
RemoteStageDataHandle ActionPrerollContext::RequestRemoteStageSlideData(SlideHandle slide) {
    auto resource = FindResourceByHandle(engine, slide);
    if (!resource || resource->GetInfo().layer != kSlideLayer) {
        return {};
    }
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return {};
    }
    // The index is the number of resources the step has now, which is the place the new one will
    // take. It must therefore be read before AddPassiveResource adds it.
    res::ResourceKey key{static_cast<uint32_t>(operation->Handle()),
                         static_cast<uint16_t>(step->index),
                         static_cast<uint16_t>(step->resources.size())};
    auto data = std::make_shared<res::RemoteStageSlideData>(key, resource->GetInfo().resourceUUID);
    if (!engine->Services().AddPassiveResource(step, data)) {
        return {};
    }
    // Copied by value, so the worker reads its own copy and does not touch the slide resource.
    const ZelResourceInfo info = resource->GetInfo();
    // The worker writes only into this separate buffer, and the completion moves it into the
    // resource on the trigger loop. Writing to the resource directly would let the worker change
    // texts while a handler reads them.
    auto answer = std::make_shared<triggering::IClientChannel::RemoteStageTexts>();
    engine->Services().QueueChannelJob(
        step,
        [info, answer](triggering::IClientChannel* channel) {
            if (channel) {
                channel->RequestRemoteStageTexts(info, answer.get());
            }
            return true;
        },
        [data, answer](bool ok, triggering::IClientChannel*) {
            if (ok) {
                data->texts = std::move(*answer);
                data->answered = true;
            }
        });
    return RemoteStageDataHandle{static_cast<uint64_t>(key.handle) |
                                 (static_cast<uint64_t>(key.step) << 32) |
                                 (static_cast<uint64_t>(key.index) << 48)};
}

// ---- execute operations -------------------------------------------------------------------------

void ActionExecuteContext::TriggerMedia(MediaHandle handle,
                                        const rendering::RenderTransition* transition,
                                        bool autoStart) {
    // The short form passes no effects and does not force a retrigger, so media already playing
    // may carry on instead of starting over.
    TriggerMedia(handle, transition, {}, autoStart, false);
}

namespace {

bool SameFloat(float a, float b) {
    return a == b;  // ordered: a NaN is never equal
}

// Compares position by position, so the same two effects in swapped order count as different.
// Values are compared for float variables, and a NaN in one of them makes the lists differ even
// when both sides hold it.
bool SameEffects(const std::vector<const kx::data::Effect*>& a,
                 const std::vector<const kx::data::Effect*>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // A null entry matches only another null entry. Past this block both pointers can be
        // dereferenced.
        if (!a[i] || !b[i]) {
            if (a[i] != b[i]) {
                return false;
            }
            continue;
        }
        if (a[i]->name() != b[i]->name() || a[i]->variables_size() != b[i]->variables_size()) {
            return false;
        }
        for (int v = 0; v < a[i]->variables_size(); ++v) {
            const auto& x = a[i]->variables(v);
            const auto& y = b[i]->variables(v);
            if (x.has_float_() != y.has_float_()) {
                return false;
            }
            if (x.has_float_() &&
                !(SameFloat(x.float_().value(), y.float_().value()) &&
                  SameFloat(x.float_().default_value(), y.float_().default_value()) &&
                  SameFloat(x.float_().min(), y.float_().min()) &&
                  SameFloat(x.float_().max(), y.float_().max()))) {
                return false;
            }
        }
    }
    return true;
}

// The media already on air in the new media's layer keeps playing when it accepts the new one as
// itself; true when it did.
bool ContinueExisting(TriggerEngine& engine, rendering::IRenderer* live,
                      const std::shared_ptr<res::MediaResource>& media,
                      const std::vector<const kx::data::Effect*>& effects) {
    constexpr int32_t kRetriggerAlways = 1;
    constexpr int32_t kRetriggerNever = 2;
    constexpr int32_t kLoop = 1;
    auto* fresh = media->GetRenderMedia();
    // Foreground media starts afresh each time, as does media set to retrigger always.
    if (!fresh || media->IsForeground() || media->Retrigger() == kRetriggerAlways) {
        return false;
    }
    const int32_t layer = fresh->GetLayer();
    if (layer != 0 && layer != 1) {
        return false;
    }
    auto existing =
        As<res::MediaResource>(engine.FindResource(layer, ZelUUID{}, nullptr), res::kResourceMedia);
    // The media may already be the active resource itself, in which case there is nothing to carry
    // over.
    if (!existing || existing == media || existing->IsForeground()) {
        return false;
    }
    auto* playing = existing->GetRenderMedia();
    // With retrigger set to never, whatever plays may carry on. Otherwise only a loop or a still
    // image may, so a video that plays once starts over when its cue is triggered again.
    if (!playing || !(media->Retrigger() == kRetriggerNever || playing->IsLooping() ||
                      playing->IsStillImage())) {
        return false;
    }
    // Both must be of the same kind, video with video or video input with video input. A mixed
    // pair, or two media that are neither, is triggered anew.
    const bool videos = playing->IsMediaVideo() && fresh->IsMediaVideo();
    const bool inputs = playing->IsMediaVideoInput() && fresh->IsMediaVideoInput();
    if (!(videos || inputs) || !playing->HasEqualPrerollProperties(*fresh)) {
        return false;
    }
    // The end is left out of the comparison only when both are looping videos.
    const bool ignoreEnd =
        videos && playing->GetPlaybackBehavior() == kLoop && fresh->GetPlaybackBehavior() == kLoop;
    if (!playing->HasSameTriggerProperties(*fresh, ignoreEnd)) {
        return false;
    }
    // The playing media takes over the effects of the new one. The last argument is true only when
    // they differ from those it has now, so the comparison has to be made against the old list,
    // before the update.
    playing->UpdateEffects(effects, 1.0, !SameEffects(playing->GetEffects(), effects));
    existing->CopySourceUUIDFrom(media);
    engine.Services().SwapResources(existing, media);
    // The caller stops when this function returns true, so the new render media is never triggered
    // and the renderer can let go of it.
    if (live) {
        live->ReleaseMedia(fresh);
    }
    return true;
}

}  // namespace

// Settles the side effects on slides and audio first, then ends in one of four ways: the existing
// media carries on, the renderer refuses, the activation waits for a delayed start, or the media
// is activated at once. Only a successful trigger, or a missing renderer, lets the new media take
// the layer.
void ActionExecuteContext::TriggerMedia(MediaHandle handle,
                                        const rendering::RenderTransition* transition,
                                        const std::vector<const kx::data::Effect*>& effects,
                                        bool autoStart, bool forceRetrigger) {
    auto media = FindResourceByHandle(engine, handle);
    if (!media) {
        return;
    }
    auto operation = step ? step->owner.lock() : nullptr;
    const auto& info = media->GetInfo();
    const bool hasSlideStep = operation && OperationHasSlideStep(*operation);
    // With slides kept to the stage, media that belongs to a slide stays off as well. This covers
    // layers 1 to 4; audio on layer 7 still plays.
    if (hasSlideStep && engine->Stage().SlidesOnStageOnly() && info.layer >= kMediaLayer &&
        info.layer <= kAnnouncementSlideLayer) {
        return;
    }
    // Fetched before anything is cleared or activated, because activating the new media takes over
    // this place. It supplies the media to change from and tells whether audio was paused for it.
    auto previous = As<res::MediaResource>(engine->FindResource(info.layer, info.itemUUID, nullptr),
                                           res::kResourceMedia);
    // An own copy, because a foreground media may swap the caller's transition for that of the
    // slide below.
    std::optional<rendering::RenderTransition> local;
    if (transition) {
        local = *transition;
    }
    bool pausedAudio = false;
    auto live = renderer.lock();
    if (media->IsForeground()) {
        const int32_t slideLayer =
            info.layer == kMediaLayer ? kSlideLayer : kAnnouncementSlideLayer;
        const int32_t destination = info.layer == kMediaLayer ? 0 : 1;
        // A foreground media replaces an unrelated slide.
        auto showing = engine->FindResource(slideLayer, ZelUUID{}, nullptr);
        auto pending = engine->Slots().FindPending(step, slideLayer, ZelUUID{});
        // The slide stays when it came with this media, or when another slide is already waiting
        // for the layer and will replace it.
        if (showing && !TriggeredTogether(*engine, *showing, *media) && !pending) {
            ClearLayer(slideLayer);
        }
        const int32_t behavior = engine->Services().GetForegroundMediaAudioBehavior(destination);
        const bool hasAudio = media->GetRenderMedia()->HasAudioTrack();
        // Behaviours 1 and 2 clear the audio layer, 3 and 4 pause it. The odd values do so in
        // every case, the even ones only when the media has an audio track: with 4, a silent video
        // leaves the music playing. Other values leave audio alone.
        if (behavior == 1 || (behavior == 2 && hasAudio)) {
            engine->ClearSlotEntry(kAudioLayer, ZelUUID{}, true);
        } else if (behavior == 3 || (behavior == 4 && hasAudio)) {
            if (live) {
                kx::data::ControlTransport pause;
                pause.mutable_pause();
                live->ControlAction(kAudioLayer, pause);
            }
            // Audio that is prepared but not yet triggered cannot be paused in the renderer. It is
            // marked instead, and the mark turns off autoStart when its own TriggerMedia call
            // comes.
            if (auto waiting = As<res::MediaResource>(
                    engine->Slots().FindPending(nullptr, kAudioLayer, ZelUUID{}),
                    res::kResourceMedia)) {
                waiting->SetStartPaused(true);
            }
            pausedAudio = true;
        }
        if (hasSlideStep && !media->HasTransition()) {
            // Borrow the whole transition (a push pushes the media in too, not only as long)
            // of the operation's first slide, so the two come in as one; none when that slide
            // has none.
            local.reset();
            // Dereferencing the operation is fine here, since hasSlideStep is true only when there
            // is one.
            if (const rendering::RenderTransition* borrowed = FirstSlideTransition(*operation)) {
                local = *borrowed;
            }
        }
    }
    // Remembered on the media, so that whoever replaces or clears it later knows the audio has to
    // be resumed.
    media->SetPausedAudioLayer(pausedAudio);
    // Resumes audio when the media that paused it gives way to one that does not. If foreground A
    // paused the music and foreground B pauses it too, nothing is resumed here, and B now carries
    // the flag.
    if (!pausedAudio && previous && previous->PausedAudioLayer() && live) {
        kx::data::ControlTransport play;
        play.mutable_play();
        live->ControlAction(kAudioLayer, play);
    }
    // Comes after the audio handling, so paused audio resumes even when the existing media carries
    // on. Nothing is activated on this path, as the existing resource stays on air.
    if (!forceRetrigger && ContinueExisting(*engine, live.get(), media, effects)) {
        return;
    }
    // Without a renderer the engine's state still moves on, so later lookups find this media in
    // its layer.
    if (!live) {
        engine->ActivateResource(media);
        return;
    }
    // Zero means start at once, and is also used when the step has no operation.
    const double renderTime = operation ? operation->render_time : 0.0;
    if (!live->TriggerMedia(media->SharedMedia(), local ? &*local : nullptr, effects,
                            previous ? previous->GetRenderMedia() : nullptr,
                            autoStart && !media->StartPaused(), renderTime)) {
        // Refused by the engine (a file it cannot play, say): nothing went on air, so the
        // resource must not take the layer as if it had.
        LogError("Media could not be triggered on layer %d", info.layer);
        return;
    }
    if (renderTime > 0.0) {
        std::weak_ptr<res::MediaResource> weak = media;
        // The media is to start at a later render time, so it takes the layer only once it reports
        // that it has started. The entry holds the media itself, while its two functions hold it
        // weakly and cope with it being gone. The second one calls off a start that is still to
        // come.
        engine->AddDelayedActivation(
            TriggerEngine::DelayedActivation{media,
                                             [weak] {
                                                 auto m = weak.lock();
                                                 return m && m->GetRenderMedia()->HasStarted();
                                             },
                                             [weak] {
                                                 if (auto m = weak.lock()) {
                                                     m->GetRenderMedia()->AbortDelayedStart();
                                                 }
                                             }});
        return;
    }
    engine->ActivateResource(media);
}

void ActionExecuteContext::TriggerSlide(SlideHandle handle,
                                        const rendering::RenderTransition* transition,
                                        const float* backgroundColor, bool suppressBackground,
                                        int32_t buildIndex, bool clearPairedForegroundMedia) {
    auto slide = FindResourceByHandle(engine, handle);
    if (!slide) {
        return;
    }
    const auto& info = slide->GetInfo();
    auto previous = As<res::SlideResource>(engine->FindResource(info.layer, info.itemUUID, nullptr),
                                           res::kResourceSlide);
    if (engine->Stage().SlidesOnStageOnly() &&
        (info.layer == kSlideLayer || info.layer == kAnnouncementSlideLayer)) {
        // The slide is not rendered, but one with the default item UUID is still activated, so the
        // engine knows which slide is current. Others are dropped.
        if (info.itemUUID == ZelUUID{}) {
            engine->ActivateResource(slide);
        }
        return;
    }
    // The counterpart of the rule in TriggerMedia: a new slide removes unrelated foreground media
    // from its paired layer, 1 for slide layer 2 and 3 for slide layer 4. Media triggered together
    // with the slide stays, or the two would remove each other.
    if (clearPairedForegroundMedia &&
        (info.layer == kSlideLayer || info.layer == kAnnouncementSlideLayer)) {
        const int32_t mediaLayer =
            info.layer == kSlideLayer ? kMediaLayer : kAnnouncementMediaLayer;
        auto media = engine->FindResource(mediaLayer, ZelUUID{}, nullptr);
        if (media && media->IsForeground() && !TriggeredTogether(*engine, *media, *slide)) {
            ClearLayer(mediaLayer);
        }
    }
    // The renderer gets the old slide to change from, which is why previous is looked up at the
    // top, before the activation at the end.
    if (auto live = renderer.lock()) {
        live->TriggerSlide(slide->GetRenderSlide(), transition,
                           previous ? previous->GetRenderSlide().get() : nullptr, backgroundColor,
                           suppressBackground);
    }
    // Through the resource, so its build index follows; a secondary slide mirrors its primary's
    // engine slide and so its builds, and moves nothing itself.
    for (int32_t build = 1; build <= buildIndex; ++build) {
        // Goes through the builds one by one: a buildIndex of 3 steps to 1, 2 and 3, while 0 or
        // less leaves the slide as triggered.
        slide->GoToBuild(build, nullptr, renderer);
    }
    engine->ActivateResource(slide);
}

// A prop already on air is not triggered again; it only takes over the new clear state. Otherwise
// the prop's slide goes on air first and then the prop itself. With singleProp, the other props of
// the same group leave in both cases.
void ActionExecuteContext::TriggerProp(PropHandle handle,
                                       const rendering::RenderTransition* transition,
                                       bool singleProp) {
    auto prop = FindResourceByHandle(engine, handle);
    if (!prop) {
        return;
    }
    std::shared_ptr<res::PropResource> existing;
    std::vector<ZelUUID> leaving;
    engine->Slots().ForEachActive(
        kControllerLayer, [&](const TriggerEngine::SlotEntry&, const ResourcePtr& resource) {
            auto other = As<res::PropResource>(resource, res::kResourceProp);
            if (!other || !(other->GroupUUID() == prop->GroupUUID())) {
                return true;
            }
            if (other->GetInfo().resourceUUID == prop->GetInfo().resourceUUID) {
                existing = other;
                // True goes on with the walk and false ends it. With singleProp the rest of the
                // group must still be collected; without it, nothing is left to look for.
                return singleProp;
            }
            if (singleProp) {
                // Only collected here and cleared after the walk, so the entries do not change
                // while they are being visited.
                leaving.push_back(other->PropUUID());
            }
            return true;
        });
    for (const auto& uuid : leaving) {
        engine->ClearSlotEntry(kPropSlideLayer, uuid, false);
    }
    const double now = engine->GetCurrentTime();
    if (existing) {
        existing->CopyClearStateFrom(*prop, now);
        return;
    }
    // The countdown runs from the moment of triggering, not from when the prop was prepared.
    prop->StartClearCountdown(now);
    TriggerSlide(SlideHandle{prop->SlideHandle()}, transition, nullptr, false, 0, false);
    engine->ActivateResource(prop);
}

void ActionExecuteContext::TriggerMessage(MessageHandle handle,
                                          const rendering::RenderTransition* transition) {
    auto message = FindResourceByHandle(engine, handle);
    if (!message) {
        return;
    }
    // Turns a duration into a point in engine time: 10 seconds triggered at 120 become 130. It
    // must be applied only once to a message.
    message->clear_time += engine->GetCurrentTime();
    // Removes the slide this message may already have on air before the new one is triggered.
    engine->ClearSlotEntry(kMessageSlideLayer, message->MessageUUID(), false);
    TriggerSlide(SlideHandle{message->SlideHandle()}, transition, nullptr, false, 0, true);
    // The references outlive nothing they point to: copied before the timers run.
    const auto timers = message->timers;
    for (const auto& timer : timers) {
        // Each timer starts from its beginning along with the message. The created flag is passed
        // as byHandle: a timer made for this message is found by its handle, any other by UUID or
        // name.
        ApplyTimerAction(TimerHandle{timer.handle}, timer.uuid, timer.created,
                         timer.configuration.get(), res::TimerResource::kResetAndStart, 0.0f,
                         timer.name);
    }
    engine->ActivateResource(message);
}

// Finds the timer, configures it if the action calls for it, applies the action, and then puts it
// on air or hands it to this step. A timer that cannot be found is left alone without an error.
void ActionExecuteContext::ApplyTimerAction(TimerHandle handle, const ZelUUID& timerUUID,
                                            bool byHandle,
                                            const kx::data::Timer_Configuration* configuration,
                                            int32_t action, float increment,
                                            const std::string& timerName) {
    if (!engine) {
        return;
    }
    std::shared_ptr<res::TimerResource> timer;
    if (byHandle) {
        timer = FindResourceByHandle(engine, handle);
    } else {
        timer = As<res::TimerResource>(
            engine->FindResource(kControllerLayer, timerUUID, &timerName), res::kResourceTimer);
        if (!timer) {
            // Another step of this operation filed the timer and has not executed yet: this step
            // puts it on air.
            timer = As<res::TimerResource>(
                engine->Slots().FindPending(step, kControllerLayer, timerUUID),
                res::kResourceTimer);
        }
    }
    if (!timer) {
        return;
    }
    // A timer that two steps of one operation share goes on air with the first to execute; the
    // other takes it up as it would a running timer.
    const bool onAir =
        engine->FindResource(kControllerLayer, timer->GetInfo().itemUUID, nullptr) == timer;
    using Timer = res::TimerResource;
    // A timer found by handle is configured whatever the action. One found by UUID or name is
    // configured on a reset, but on a plain start only if the configuration differs, so starting a
    // paused timer again does not reset it. Stop and increment leave the configuration alone.
    if (configuration &&
        (byHandle || action == Timer::kReset || action == Timer::kResetAndStart ||
         (action == Timer::kStart && timer->ConfigurationDiffers(*configuration)))) {
        timer->Configure(*configuration);
    }
    timer->SetAction(action);
    switch (action) {
        case Timer::kStop:
        case Timer::kReset:
            timer->Stop();
            break;
        case Timer::kStopAndReset:
            // Here the timer is stopped first and configured afterwards, unlike a plain reset,
            // which is configured above and then stopped.
            timer->Stop();
            if (configuration) {
                timer->Configure(*configuration);
            }
            break;
        case Timer::kIncrement:
            timer->Increment(increment);
            break;
        default:  // start, reset and start, and anything unknown
            timer->Start();
            break;
    }
    // A timer already on air is not activated a second time; it is only taken up by this step.
    if (onAir) {
        engine->Slots().Readopt(step, timer);
    } else {
        engine->ActivateResource(timer);
    }
}

void ActionPrerollContext::DeactivateTimer(const ZelUUID& timerUUID, const std::string& timerName) {
    if (!engine) {
        return;
    }
    auto timer = engine->FindResource(kControllerLayer, timerUUID, &timerName);
    // The layer also holds props, so the type is checked before anything is taken off air. Timers
    // that are only pending are not looked for.
    if (timer && timer->Type() == res::kResourceTimer) {
        engine->DeactivateResource(timer);
    }
}

void ActionExecuteContext::TriggerTestPattern(TestPatternHandle handle) {
    auto pattern = FindResourceByHandle(engine, handle);
    if (!pattern) {
        return;
    }
    const auto& info = pattern->GetInfo();
    auto previous = As<res::TestPatternResource>(
        engine->FindResource(info.layer, info.itemUUID, nullptr), res::kResourceTestPattern);
    if (auto live = renderer.lock()) {
        // A pattern goes before a client image. Each is given only a predecessor of its own kind:
        // when an image follows a pattern, the previous image is null.
        if (pattern->Pattern()) {
            live->TriggerTestPattern(*pattern->Pattern(), previous ? previous->Pattern() : nullptr);
        } else if (pattern->ClientImage()) {
            live->TriggerClientImage(*pattern->ClientImage(),
                                     previous ? previous->ClientImage() : nullptr);
        }
    }
    engine->ActivateResource(pattern);
}

void ActionExecuteContext::UpdateTestPatternSettings(
    TestPatternHandle handle, const kx::data::TestPatternRenderSettings& settings) {
    if (auto pattern = FindResourceByHandle(engine, handle)) {
        pattern->UpdateSettings(settings);
    }
}

void ActionExecuteContext::ClearSlot(int32_t layer, const ZelUUID& slot, bool alsoCancelPending) {
    // The short form clears on this machine only.
    ClearSlot(layer, slot, alsoCancelPending, false);
}

void ActionExecuteContext::ClearSlot(int32_t layer, const ZelUUID& slot, bool alsoCancelPending,
                                     bool forwardToLinkedMachines) {
    if (!engine) {
        return;
    }
    // Passed on before the local clear, with the same layer and slot.
    if (forwardToLinkedMachines) {
        engine->Services().ForwardClear(layer, slot);
    }
    engine->ClearSlotEntry(layer, slot, alsoCancelPending);
}

// Empties a whole layer, and resumes the audio if the media shown there had paused it.
void ActionExecuteContext::ClearLayer(int32_t layer) {
    if (!engine) {
        return;
    }
    if (layer >= 0 && layer < TriggerEngine::kLayerCount) {
        // Has to be read before the slots are cleared, since afterwards the media and its paused
        // audio flag can no longer be found.
        auto media = As<res::MediaResource>(engine->FindResource(layer, ZelUUID{}, nullptr),
                                            res::kResourceMedia);
        if (media && media->PausedAudioLayer()) {
            if (auto live = renderer.lock()) {
                kx::data::ControlTransport play;
                play.mutable_play();
                live->ControlAction(kAudioLayer, play);
            }
        }
    }
    engine->Slots().ClearLayer(layer);
    detail::ResetClearedLayerState(engine, layer);
}

// ---- what every context offers -----------------------------------------------------------

bool ActionJobContext::QueueJob(std::function<bool()> work, std::function<void(bool)> then) {
    // Returns false without an engine, in which case neither function will be called.
    return engine && engine->Services().QueueJob(step, std::move(work), std::move(then));
}

// Does nothing once the operation is gone: the host is not told of actions that will not join it.
void ActionResolveContext::AddActions(const std::vector<const kx::data::Action*>& actions) {
    auto operation = step ? step->owner.lock() : nullptr;
    if (engine && operation) {
        // The host hears of each action before it joins the operation.
        if (channel) {
            for (const auto* action : actions) {
                if (action) {
                    channel->SendAction(*action);
                }
            }
        }
        engine->Builders().AddActionsToOperation(operation, actions);
    }
}

// Files the resource as pending for this step; false when there is no engine or the slots refuse
// it.
bool ActionContextBase::AddResource(const ResourcePtr& resource) {
    return engine && engine->Slots().AddPending(step, resource);
}

// Gives the key for the next resource this step adds, in the same layout as slide handles, or 0
// without an operation. The count of resources is the index, so two calls with no resource added
// in between return the same key.
uint64_t ActionContextBase::NextResourceKeyBits() const {
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return 0;
    }
    return (operation->Handle() & 0xffffffffu) |
           (static_cast<uint64_t>(static_cast<uint16_t>(step->index)) << 32) |
           (static_cast<uint64_t>(static_cast<uint16_t>(step->resources.size())) << 48);
}

void ActionExecuteContext::ActivateResource(const ResourcePtr& resource) {
    if (engine) {
        engine->ActivateResource(resource);
    }
}

}  // namespace zel
