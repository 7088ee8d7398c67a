// The controller's factory and its trigger and clear operations: render objects are made here,
// put on engine layers at the render lock's time and taken off again.

#include <algorithm>
#include <optional>

#include "common/Uuid.h"
#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderMedia.h"
#include "core/rendering/RenderSlide.h"
#include "core/rendering/RenderTransition.h"
#include "core/runtime/MediaStateWrapper.h"
#include "core/runtime/RenderStateStore.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

// Puts render objects (media, slides, client images, test patterns) on engine layers and takes
// them off again. A trigger casts the interface to the type it can drive, finds the engine layer,
// settles on an object index there, selects that slot and hands over to the object's own Trigger
// with the locked render time. The single-object clears reuse the index the object kept from its
// trigger, while ClearSlots empties whole layers. The layer table with its object counts is read
// and changed under stateMutex_, the list of playing media under activeMediaMutex_, and no method
// here holds both at once.
constexpr int32_t kScreenLayerKind = 14;

// The engine's record of a transition; an empty effect id with a duration is the plain
// cross-fade. Null stays null (the layer's own).
std::optional<reroz::ssTransition> ToEngineTransition(const RenderTransition* transition) {
    // No transition and an empty one differ: null gives nullopt, which the trigger methods pass on
    // as a null pointer, while a record with empty fields becomes a dissolve.
    if (transition == nullptr) {
        return std::nullopt;
    }
    reroz::ssTransition out;
    out.effect.renderId =
        transition->effectRenderId.empty() ? reroz::kDissolveRenderId : transition->effectRenderId;
    // The default name is used only when the effect id is empty too. With id "" and name "" the
    // result is called "Dissolve"; with an id but no name, the name stays empty, so a real effect
    // is not mislabelled.
    out.effect.name = transition->name.empty() && transition->effectRenderId.empty()
                          ? std::string("Dissolve")
                          : transition->name;
    // A negative duration becomes 0. The constant stands first on purpose for NaN as well:
    // std::max then returns 0.0, because the comparison with NaN is false.
    out.duration = std::max(0.0, transition->duration);
    for (const auto& variable : transition->variables) {
        reroz::EffectVariableEntry entry;
        entry.name = variable.name;
        // The length of the copy comes from the source array, so entry.value must have room for at
        // least as many elements.
        std::copy(std::begin(variable.value), std::end(variable.value), entry.value.begin());
        out.effect.variables.push_back(entry);
    }
    return out;
}

// Keeps the order of the input but drops null and disabled effects, so positions in the result
// need not match positions in the input. The records carry just the effect; their duration stays
// at the default.
std::vector<reroz::ssTransition> ToEngineEffects(const std::vector<const kx::data::Effect*>& in) {
    std::vector<reroz::ssTransition> out;
    for (const kx::data::Effect* effect : in) {
        if (effect == nullptr || !effect->enabled()) {
            continue;
        }
        reroz::ssTransition record;
        record.effect = EffectToSsEffect(*effect);
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

// ---- Factory --------------------------------------------------------------------------------

std::unique_ptr<IClientImage> RenderEngineController::CreateClientImage(int32_t width,
                                                                        int32_t height,
                                                                        int32_t layer,
                                                                        const ZelUUID& screen) {
    // The image keeps 16-bit sides: a size outside them would wrap into another size.
    if (engine_ == nullptr || width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        return nullptr;
    }
    return std::make_unique<ClientImage>(engine_, width, height, layer, screen);
}

// The message's type case alone picks the class. Images and videos share one class, the only one
// that is told whether the media is foreground. Null comes back when there is no engine or the
// type is not handled.
std::unique_ptr<IMedia> RenderEngineController::CreateMedia(const kx::data::Media& media,
                                                            uint32_t layer, bool foreground) {
    if (engine_ == nullptr) {
        return nullptr;
    }
    const auto kind = static_cast<int32_t>(layer);
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kAudio:
            return std::make_unique<MediaAudio>(engine_, this, media, kind);
        case kx::data::Media::kImage:
        case kx::data::Media::kVideo:
            return std::make_unique<MediaVideo>(engine_, this, media, kind, foreground);
        case kx::data::Media::kLiveVideo:
            return std::make_unique<MediaVideoInput>(engine_, this, media, kind);
        case kx::data::Media::kWebContent:
            return std::make_unique<MediaWeb>(engine_, this, media, kind);
        // Also reached when the message has no type set at all, since protobuf reports that as a
        // case of its own.
        default:
            zel::SendErrorToHost("CreateMedia -- unknown type");
            return nullptr;
    }
}

std::unique_ptr<ITestPattern> RenderEngineController::CreateTestPattern(
    const ZelUUID& screen, const kx::data::TestPatternRenderSettings& settings) {
    // Patterns are built by a maker that is plugged in from elsewhere; until one is set, no
    // pattern can be made and the caller gets null.
    if (engine_ == nullptr || !testPatternMaker_) {
        return nullptr;
    }
    ZelScreenInfo info;
    if (!FindScreen(screen, std::string(), &info) || !(info.uuid == screen)) {
        return nullptr;  // a pattern is made for a screen of the workspace, found by UUID alone
    }
    // The pattern's sound goes to as many channels as the digital-audio setup routes buses.
    return testPatternMaker_(engine_, info, settings, busCount_.load());
}

int32_t RenderEngineController::AttachRenderObject(const AttachableObject& object, int32_t a,
                                                   int32_t b) {
    // An empty callable answers -1; otherwise the callable's own result is passed through
    // unchanged.
    return object ? object(*this, a, b) : -1;
}

// ---- Catalogue ------------------------------------------------------------------------------

std::optional<reroz::ssTransition> RenderEngineController::GetEngineFX(
    const reroz::ssTransition& transition) {
    reroz::ssKXRender* engine = engine_;
    if (engine == nullptr) {
        return std::nullopt;
    }
    // The id decides whenever the caller gives one, and the name is compared only without it. A
    // request with id "" and name "Dissolve" matches by name; a request with an unknown id finds
    // nothing, even if its name is in the catalogue.
    const auto matches = [&](const reroz::ssTransition& t) {
        return transition.effect.renderId.empty() ? t.effect.name == transition.effect.name
                                                  : t.effect.renderId == transition.effect.renderId;
    };
    // Transitions are searched before background effects, so a transition wins when both lists
    // hold a match.
    for (auto list : {engine->GetTransitions(), engine->GetBackgroundEffects()}) {
        for (reroz::ssTransition& t : list) {
            if (matches(t)) {
                // The answer is the catalogue's entry with just the duration taken from the
                // request. Asking with 2.0 seconds returns the engine's own name, id and variables
                // with a duration of 2.0; variables set in the request are not carried over.
                t.duration = transition.duration;
                return t;
            }
        }
    }
    return std::nullopt;
}

std::optional<reroz::ssTransition> RenderEngineController::FindEngineEffectByName(
    std::string_view renderId) {
    reroz::ssKXRender* engine = engine_;
    if (engine == nullptr) {
        return std::nullopt;
    }
    // Despite the method's name, the comparison is on the render id, and display names are not
    // looked at. Transitions and background effects come first because they are already complete
    // records.
    for (auto list : {engine->GetTransitions(), engine->GetBackgroundEffects()}) {
        for (reroz::ssTransition& t : list) {
            if (t.effect.renderId == renderId) {
                return t;
            }
        }
    }
    for (reroz::ssEffect& effect : engine->GetEffects()) {
        if (effect.renderId == renderId) {
            // A plain effect has no transition record, so one is wrapped around it with the
            // default duration. Callers that need a certain length must set it themselves.
            reroz::ssTransition t;
            t.effect = std::move(effect);
            return t;
        }
    }
    return std::nullopt;
}

// ---- Slots ----------------------------------------------------------------------------------

double RenderEngineController::LockedRenderTime() {
    std::lock_guard render(renderMutex_);
    // The stored time counts only while a render lock is held, that is, while the count is above
    // 0. At other times callers pass 0.0 to the engine rather than a time left over from an
    // earlier lock.
    return renderLockCount_ > 0 ? renderTime_ : 0.0;
}

// Looks for the layer by screen UUID first and falls back to the screen's name. Both lookups run
// under one hold of stateMutex_, so the table and the render state cannot change between them.
// Callers must not already hold that mutex, and should use the index only when the result is true.
bool RenderEngineController::FindScreenSlot(int32_t kind, const ZelUUID& screen,
                                            const std::string& name, int32_t* engineIndex) {
    std::lock_guard lock(stateMutex_);
    if (layerTable_.Find(kind, screen, reroz::kLayerIndexInspector, engineIndex) != nullptr) {
        return true;
    }
    if (!renderState_) {
        return false;
    }
    for (const RenderScreen& candidate : renderState_->screens) {
        // The name is used to get the UUID the screen has now, and the table is asked again with
        // that. If an object was made for "Main" under an old UUID, it still finds "Main" under
        // its new one. The first screen with the name settles the answer, even if it has no such
        // layer.
        if (candidate.name == name) {
            return layerTable_.Find(kind, candidate.uuid, reroz::kLayerIndexInspector,
                                    engineIndex) != nullptr;
        }
    }
    return false;
}

// Picks the object index for a trigger. A previous object of the same kind is replaced in place;
// one of another kind gives index 0; with no previous object a new index is handed out and the
// count goes up. With a count of 2, a new object gets 2 and the count becomes 3.
int32_t RenderEngineController::TakeObjectIndex(int32_t engineIndex, bool hasPrevious,
                                                bool sameKind, int32_t previousIndex) {
    std::lock_guard lock(stateMutex_);
    auto& slots = layerTable_.MutableSlots();
    auto it = slots.find(engineIndex);
    if (hasPrevious) {
        if (!sameKind) {
            return 0;
        }
        if (previousIndex >= 0) {
            return previousIndex;
        }
        // The previous object has no index of its own, so the last one handed out is taken: a
        // count of 3 gives 2. After a clear the count is 0, and the clamp keeps the result at 0
        // instead of -1.
        return it != slots.end() ? std::max(0, it->second.objectCount - 1) : 0;
    }
    if (it == slots.end()) {
        return 0;  // the inspector layer has no counted slot
    }
    // Reading and advancing happen under the same lock, so two triggers at once cannot be given
    // the same new index.
    return it->second.objectCount++;
}

// ---- Triggers -------------------------------------------------------------------------------

bool RenderEngineController::TriggerClientImage(IClientImage& image, IClientImage* previous) {
    auto* own = dynamic_cast<ClientImage*>(&image);
    if (engine_ == nullptr || own == nullptr) {
        return false;
    }
    int32_t engineIndex = -1;
    if (!FindScreenSlot(own->GetLayer(), own->GetScreen(), std::string(), &engineIndex)) {
        zel::LogError("Couldn't find destination layer for client image");
        return false;
    }
    auto* before = dynamic_cast<ClientImage*>(previous);
    int32_t object = 0;
    if (before != nullptr) {
        // The previous image's place is reused only if it was made for the same layer. The clamp
        // turns the negative index of an image that was never shown into 0.
        object = before->GetLayer() == own->GetLayer() ? std::max(0, before->GetObjectIndex()) : 0;
    } else {
        std::lock_guard lock(stateMutex_);
        const auto& slots = layerTable_.Slots();
        auto it = slots.find(engineIndex);
        object = it != slots.end() ? it->second.objectCount : 0;  // read, not advanced
    }
    engine_->Select(engineIndex, object);
    return own->Trigger(engineIndex, object, LockedRenderTime());
}

bool RenderEngineController::TriggerMedia(const std::shared_ptr<IMedia>& media,
                                          const RenderTransition* transition,
                                          const std::vector<const kx::data::Effect*>& effects,
                                          IMedia* previous, bool play, double renderTime) {
    auto* own = dynamic_cast<Media*>(media.get());
    if (own == nullptr || engine_ == nullptr) {
        return false;
    }
    const int32_t kind = own->GetLayer();
    // Media layers are found from the kind alone, without a screen, unlike slides and client
    // images, which go through FindScreenSlot.
    const int32_t engineIndex = MapLayerIndex(kind);
    auto* before = dynamic_cast<Media*>(previous);
    const int32_t object = TakeObjectIndex(engineIndex, before != nullptr,
                                           before != nullptr && before->GetLayer() == kind,
                                           before != nullptr ? before->ObjectIndex() : -1);
    if (object < 0) {
        zel::SendErrorToHost("Object index must be >= 0");
        return false;
    }
    {
        std::lock_guard lock(activeMediaMutex_);
        // The list holds a share of the media, which keeps it alive while the engine plays it. The
        // media is entered before Trigger runs, so it is already listed if playback starts at
        // once; a refusal below takes it out again.
        activeMedia_.push_back(media);
    }
    // A positive render time is a delayed start: the media picks its own moment.
    const double time = LockedRenderTime();
    if (renderTime <= 0.0) {
        engine_->Select(engineIndex, object);
    }
    const std::optional<reroz::ssTransition> engineTransition = ToEngineTransition(transition);
    // The engine gets a pointer into the local optional, so that must outlive the call. The last
    // argument is the inverse of play: play set to false passes true.
    if (!own->Trigger(engineTransition ? &*engineTransition : nullptr, ToEngineEffects(effects),
                      engineIndex, object, time, renderTime > 0.0 ? renderTime : 0.0, !play)) {
        // Refused: nothing plays, so nothing may wait for its progress.
        std::shared_ptr<IMedia> removed;
        // The lock is declared after the removed share and so is released first; the share is
        // dropped with the mutex free.
        std::lock_guard lock(activeMediaMutex_);
        auto it = std::find(activeMedia_.begin(), activeMedia_.end(), media);
        if (it != activeMedia_.end()) {
            removed = std::move(*it);
            activeMedia_.erase(it);
        }
        return false;
    }
    // This comes after the refusal check, so media that did not start leaves the foreground audio
    // setting alone. ClearSlots switches the setting off again when it clears a layer of kind 1.
    if (own->IsForegroundAudioMedia()) {
        engine_->SetForegroundAudio(true);
        own->SetForegroundAudioMode(1);
        InputMediaTriggered(media, own->EngineHandle());
    }
    if (own->IsTransportable()) {
        // Withdrawn by UnregisterMedia before the media goes, so the engine never calls into a
        // media that is gone, and no lock is taken per report.
        engine_->SetMediaCallbacks(own->EngineHandle(), engineIndex, object,
                                   &RenderEngineController::OnMediaProgress,
                                   &RenderEngineController::OnMediaCompletion, own);
    }
    return true;
}

void RenderEngineController::OnMediaProgress(int32_t, int32_t, uint64_t, void* context,
                                             const reroz::EngineMediaStatus& status) {
    // The context is the Media pointer given to SetMediaCallbacks. It must be registered as
    // exactly that type: a void pointer made from an IMedia pointer could point to a different
    // address, and this cast would not correct it.
    static_cast<Media*>(context)->OnPlaybackStatus(status);
}

void RenderEngineController::OnMediaCompletion(int32_t, int32_t, uint64_t, void* context) {
    static_cast<Media*>(context)->MarkFinished();
}

void RenderEngineController::SetMediaForegroundAudioMode(IMedia* media, int32_t mode) {
    if (auto* own = dynamic_cast<Media*>(media)) {
        own->SetForegroundAudioMode(mode);
    }
}

// Only kinds 0, 1, 3 and 7 have stored state to reset. Kind 0 is set to no value at all, while the
// others get a default MediaState that is present but blank, so readers see the two differently.
void RenderEngineController::ResetRenderStateOfKind(int32_t kind) {
    auto& store = zel_data::GetRenderStateStore();
    switch (kind) {
        case 0:
            store.LiveVideoMedia().Set(std::optional<kx::data::Media>());
            break;
        case 1:
            store.PresentationMediaState().Set(
                std::optional<zel_data::MediaState>(zel_data::MediaState()));
            break;
        case 3:
            store.AnnouncementMediaState().Set(
                std::optional<zel_data::MediaState>(zel_data::MediaState()));
            break;
        case 7:
            store.AudioMediaState().Set(
                std::optional<zel_data::MediaState>(zel_data::MediaState()));
            break;
        default:
            break;
    }
}

bool RenderEngineController::TriggerSlide(const std::shared_ptr<ISlide>& slide,
                                          const RenderTransition* transition, ISlide* previous,
                                          const float* backgroundColor, bool suppressBackground) {
    auto* own = dynamic_cast<ITriggerableSlide*>(slide.get());
    if (own == nullptr || engine_ == nullptr) {
        return false;
    }
    const int32_t kind = own->GetLayer();
    int32_t engineIndex = -1;
    // The screen is looked up before an index is taken, so a slide whose screen is gone does not
    // use up a place in the layer's count.
    if (!FindScreenSlot(kind, own->GetSourceUUID(), own->GetSourceName(), &engineIndex)) {
        zel::LogError("Tried to trigger a slide to a screen that no longer exists.");
        return false;
    }
    // A previous slide that is null or not triggerable counts as none, and the new slide then gets
    // a fresh index instead of replacing anything.
    auto* before = dynamic_cast<ITriggerableSlide*>(previous);
    const int32_t object = TakeObjectIndex(engineIndex, before != nullptr,
                                           before != nullptr && before->GetLayer() == kind,
                                           before != nullptr ? before->GetObjectIndex() : -1);
    if (object < 0) {
        // A negative index names no object: nothing is triggered.
        zel::SendErrorToHost("Object index must be >= 0");
        return false;
    }
    engine_->Select(engineIndex, object);
    const std::optional<reroz::ssTransition> engineTransition = ToEngineTransition(transition);
    return own->Trigger(engineTransition ? &*engineTransition : nullptr, object, engineIndex,
                        LockedRenderTime(), backgroundColor, suppressBackground);
}

bool RenderEngineController::TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide,
                                                  ISlide* previous) {
    auto* own = dynamic_cast<ITriggerableSlide*>(slide.get());
    if (own == nullptr || engine_ == nullptr) {
        return false;
    }
    int32_t engineIndex = -1;
    // The slide goes to the screen layer, whatever layer it was made for.
    if (!FindScreenSlot(kScreenLayerKind, own->GetSourceUUID(), own->GetSourceName(),
                        &engineIndex)) {
        zel::LogError("Tried to trigger a slide to a screen that no longer exists.");
        return false;
    }
    auto* before = dynamic_cast<ITriggerableSlide*>(previous);
    // Same kind is passed as true because the target is the screen layer for both slides; their
    // own layers do not matter here. The previous slide's index is therefore reused whenever it
    // has one.
    const int32_t object = TakeObjectIndex(engineIndex, before != nullptr, true,
                                           before != nullptr ? before->GetObjectIndex() : -1);
    if (object < 0) {
        zel::SendErrorToHost("Object index must be >= 0");
        return false;
    }
    engine_->Select(engineIndex, object);
    return own->Trigger(nullptr, object, engineIndex, LockedRenderTime(), nullptr, false);
}

bool RenderEngineController::TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous) {
    auto* own = dynamic_cast<IScreenTestPattern*>(&pattern);
    if (own == nullptr || engine_ == nullptr) {
        return false;
    }
    // Nothing was handed to the engine: leave the layer, its selection and its count alone, so
    // whatever shows there now keeps showing.
    if (!own->IsPrerolled()) {
        return false;
    }
    const ZelScreenInfo& screen = own->GetScreenInfo();
    int32_t engineIndex = -1;
    if (!FindScreenSlot(kScreenLayerKind, screen.uuid, screen.name, &engineIndex)) {
        zel::LogError("Tried to trigger a slide to a screen that no longer exists.");
        return false;
    }
    auto* before = dynamic_cast<IScreenTestPattern*>(previous);
    const int32_t object = TakeObjectIndex(engineIndex, before != nullptr, true,
                                           before != nullptr ? before->GetObjectIndex() : -1);
    engine_->Select(engineIndex, object);
    return own->Trigger(object, engineIndex, LockedRenderTime());
}

bool RenderEngineController::GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached) {
    if (slide == nullptr) {
        zel::SendErrorToHost("slideInterface must not be null");
        return false;
    }
    // A slide without builds stays at build 0 as far as its callers are concerned.
    auto* own = dynamic_cast<ITriggerableSlide*>(slide);
    // A slide that cannot be driven is not moved, and its current build is reported instead.
    // Negative answers become 0, so asking for build 0 on a slide that reports -1 succeeds.
    const int32_t at = std::max(0, own != nullptr ? own->GoToBuild(build, LockedRenderTime())
                                                  : slide->GetCurrentBuildIndex());
    if (reached != nullptr) {
        *reached = at;
    }
    // Success means the build was reached or passed: asking for 2 and arriving at 1 is false,
    // arriving at 3 is true.
    return at >= build;
}

// ---- Clears ---------------------------------------------------------------------------------

void RenderEngineController::ReleaseMedia(IMedia* media) {
    if (auto* own = dynamic_cast<Media*>(media)) {
        own->Release();
    }
}

// The order matters: callbacks are withdrawn first, then the engine object is released, and the
// list's share goes last. That share may be the final one, so the caller must not use the pointer
// afterwards unless it holds its own.
void RenderEngineController::UnregisterMedia(IMedia* media) {
    auto* own = dynamic_cast<Media*>(media);
    if (own != nullptr && engine_ != nullptr && own->EngineHandle() != 0) {
        // Waits for a report in progress: none reaches the media after this.
        engine_->SetMediaCallbacks(own->EngineHandle(), 0, 0, nullptr, nullptr, nullptr);
        engine_->ReleaseObject(own->EngineHandle());
    }
    InputMediaEnded(media);
    std::shared_ptr<IMedia> removed;  // its last share goes after the lock
    {
        std::lock_guard lock(activeMediaMutex_);
        // Entries are matched by address. Media that is not in the list, for example after a
        // refused trigger, is simply not found and nothing is erased.
        auto it = std::find_if(activeMedia_.begin(), activeMedia_.end(),
                               [&](const auto& entry) { return entry.get() == media; });
        if (it != activeMedia_.end()) {
            removed = std::move(*it);
            activeMedia_.erase(it);
        }
    }
}

size_t RenderEngineController::ActiveMediaCount() {
    std::lock_guard lock(activeMediaMutex_);
    return activeMedia_.size();
}

void RenderEngineController::ClearMedia(IMedia* media) {
    auto* own = dynamic_cast<Media*>(media);
    if (own == nullptr || engine_ == nullptr) {
        return;
    }
    const int32_t engineIndex = MapLayerIndex(own->GetLayer());
    engine_->Select(engineIndex, own->ObjectIndex());
    engine_->Clear(engineIndex, own->ObjectIndex(), LockedRenderTime(), nullptr);
    // The reset is by kind, not by object, so it affects the state shared by everything on that
    // kind of layer.
    ResetRenderStateOfKind(own->GetLayer());
}

void RenderEngineController::ClearSlide(ISlide* slide, const RenderTransition* transition) {
    auto* own = dynamic_cast<ITriggerableSlide*>(slide);
    // A negative index means the slide is not on a layer. It must not reach Clear, because -1 is
    // what ClearSlots passes to address a whole layer.
    if (own == nullptr || engine_ == nullptr || own->GetObjectIndex() < 0) {
        return;
    }
    int32_t engineIndex = -1;
    if (!FindScreenSlot(own->GetLayer(), own->GetSourceUUID(), own->GetSourceName(),
                        &engineIndex)) {
        zel::LogWarning("Tried to clear a slide on a screen that no longer exists.");
        return;
    }
    engine_->Select(engineIndex, own->GetObjectIndex());
    const std::optional<reroz::ssTransition> engineTransition = ToEngineTransition(transition);
    engine_->Clear(engineIndex, own->GetObjectIndex(), LockedRenderTime(),
                   engineTransition ? &*engineTransition : nullptr);
}

void RenderEngineController::ClearTestPattern(ITestPattern* pattern) {
    auto* own = dynamic_cast<IScreenTestPattern*>(pattern);
    if (own == nullptr || engine_ == nullptr || own->GetObjectIndex() < 0) {
        return;
    }
    int32_t engineIndex = -1;
    {
        std::lock_guard lock(stateMutex_);
        // Only the UUID is tried here, whereas the trigger also accepts the screen's name.
        if (layerTable_.Find(kScreenLayerKind, own->GetScreenInfo().uuid,
                             reroz::kLayerIndexInspector, &engineIndex) == nullptr) {
            engineIndex = -1;
        }
    }
    if (engineIndex < 0) {
        zel::LogWarning("Tried to clear a test pattern on a screen that no longer exists.");
        return;
    }
    engine_->Select(engineIndex, own->GetObjectIndex());
    engine_->Clear(engineIndex, own->GetObjectIndex(), LockedRenderTime(), nullptr);
}

void RenderEngineController::ClearClientImage(IClientImage* image) {
    auto* own = dynamic_cast<ClientImage*>(image);
    if (own == nullptr || engine_ == nullptr || own->GetObjectIndex() < 0) {
        return;
    }
    int32_t engineIndex = -1;
    if (!FindScreenSlot(own->GetLayer(), own->GetScreen(), std::string(), &engineIndex)) {
        return;
    }
    engine_->Select(engineIndex, own->GetObjectIndex());
    engine_->Clear(engineIndex, own->GetObjectIndex(), LockedRenderTime(), nullptr);
}

// Works in two passes: the matching slots are collected and their counts reset under stateMutex_,
// then the engine is called with the lock released. The predicate runs under the lock, so it must
// not call anything that takes stateMutex_.
void RenderEngineController::ClearSlots(const std::function<bool(int32_t)>& which,
                                        bool stopAfterRun) {
    std::vector<std::pair<int32_t, int32_t>> indexes;  // engine index, kind
    {
        std::lock_guard lock(stateMutex_);
        auto& slots = layerTable_.MutableSlots();
        for (auto& [index, slot] : slots) {
            // Ends the walk at the first slot of a kind above 8 rather than skipping it, so slots
            // that follow are left alone whatever their kind. The result depends on the order of
            // the table.
            if (stopAfterRun && slot.kind > 8) {
                break;
            }
            if (which(slot.kind)) {
                indexes.emplace_back(index, slot.kind);
                // With the count back at 0, the next new object on this layer starts again at
                // index 0.
                slot.objectCount = 0;
            }
        }
    }
    // The time is read once, so all the layers in this call are cleared at the same moment.
    const double time = LockedRenderTime();
    for (const auto& [index, kind] : indexes) {
        if (kind == 1) {
            engine_->SetForegroundAudio(false);
        }
        engine_->Select(index, -1);
        engine_->Clear(index, -1, time, nullptr);
        ResetRenderStateOfKind(kind);
    }
}

void RenderEngineController::ClearLayer(int32_t layer) {
    if (engine_ == nullptr || layer < 0 || layer > 16) {
        return;
    }
    // The inspector layer has no counted slot for ClearSlots to find, so it is cleared directly
    // through its fixed index.
    if (layer == LayerTable::kInspectorKind) {
        engine_->Select(reroz::kLayerIndexInspector, -1);
        engine_->Clear(reroz::kLayerIndexInspector, -1, LockedRenderTime(), nullptr);
        return;
    }
    // The walk does not stop early here, so kinds above 8 are reached too: layer 14 clears the
    // screen layer's slot for each screen in the table.
    ClearSlots([layer](int32_t kind) { return kind == layer; }, false);
}

void RenderEngineController::ClearLayersExcept(int32_t keep) {
    if (engine_ == nullptr) {
        return;
    }
    // Stopping early leaves the kinds above 8 untouched. With keep set to 3, kinds 0 to 2 and 4 to
    // 8 in that first run are cleared, while a screen layer of kind 14 goes on showing.
    ClearSlots([keep](int32_t kind) { return kind != keep; }, true);
}

}  // namespace rendering
