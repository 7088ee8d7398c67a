// Media made, put on engine layers at the render lock's time and taken off again, and the
// layer clears.

#include <algorithm>
#include <optional>

#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaPlayback.h"
#include "core/rendering/RenderMedia.h"
#include "core/rendering/RenderTransition.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

// Null and disabled effects are left out and the order of the rest is kept: of three effects with
// the second disabled, the engine gets the first and third.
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

// Only makes the object; `TriggerMedia` gives it an object index and puts it on a layer. Images
// and videos share one class, and `foreground` matters to that class alone. An unset or unknown
// type is reported to the host and gives null.
std::unique_ptr<IMedia> MediaPlayback::CreateMedia(const kx::data::Media& media, uint32_t layer,
                                                   bool foreground) {
    if (context_.Engine() == nullptr) {
        return nullptr;
    }
    const auto kind = static_cast<int32_t>(layer);
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kAudio:
            return std::make_unique<MediaAudio>(context_.Engine(), this, media, kind);
        case kx::data::Media::kImage:
        case kx::data::Media::kVideo:
            return std::make_unique<MediaVideo>(context_.Engine(), this, media, kind, foreground);
        case kx::data::Media::kLiveVideo:
            return std::make_unique<MediaVideoInput>(context_.Engine(), this, media, kind);
        case kx::data::Media::kWebContent:
            return std::make_unique<MediaWeb>(context_.Engine(), this, media, kind);
        default:
            zel::SendErrorToHost("CreateMedia -- unknown type");
            return nullptr;
    }
}

// Picks an object index, lists the media as active, triggers it and last registers its callbacks.
// False means that it was not started and is not left in the active list by this call.
bool MediaPlayback::TriggerMedia(const std::shared_ptr<IMedia>& media,
                                 const RenderTransition* transition,
                                 const std::vector<const kx::data::Effect*>& effects,
                                 IMedia* previous, bool play, double renderTime) {
    // The cast also gives null for a null `media`, so both cases are refused below.
    auto* own = dynamic_cast<Media*>(media.get());
    reroz::ssKXRender* const engine = context_.Engine();
    if (own == nullptr || engine == nullptr) {
        return false;
    }
    const int32_t kind = own->GetLayer();
    const int32_t engineIndex = screens_.MapLayerIndex(kind);
    auto* before = dynamic_cast<Media*>(previous);
    // The choice of index depends on whether there is a previous media, whether it is of the same
    // kind and which index it holds; -1 stands for no previous one.
    const int32_t object = screens_.TakeObjectIndex(engineIndex, before != nullptr,
                                                    before != nullptr && before->GetLayer() == kind,
                                                    before != nullptr ? before->ObjectIndex() : -1);
    // Checked before the media is listed, so there is nothing to undo.
    if (object < 0) {
        zel::SendErrorToHost("Object index must be >= 0");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Listed before the trigger, so the list already holds a share while the media starts; a
        // refusal takes it out again.
        activeMedia_.push_back(media);
    }
    // A positive render time is a delayed start: the media picks its own moment.
    const double time = clock_.LockedRenderTime();
    if (renderTime <= 0.0) {
        engine->Select(engineIndex, object);
    }
    const std::optional<reroz::ssTransition> engineTransition = ToEngineTransition(transition);
    // A render time of -2.0 is passed on as 0.0, while 3.5 stays 3.5. The last argument is the
    // reverse of `play`.
    if (!own->Trigger(engineTransition ? &*engineTransition : nullptr, ToEngineEffects(effects),
                      engineIndex, object, time, renderTime > 0.0 ? renderTime : 0.0, !play)) {
        // Refused: nothing plays, so nothing may wait for its progress.
        std::shared_ptr<IMedia> removed;
        // `removed` is declared before the lock, so it is destroyed after the unlock; dropping a
        // share cannot run a media destructor under `mutex_`.
        std::lock_guard lock(mutex_);
        auto it = std::find(activeMedia_.begin(), activeMedia_.end(), media);
        if (it != activeMedia_.end()) {
            removed = std::move(*it);
            activeMedia_.erase(it);
        }
        return false;
    }
    // The engine's foreground audio is switched on here and off again when a slot of kind 1 is
    // cleared in `ClearSlotsOf`.
    if (own->IsForegroundAudioMedia()) {
        engine->SetForegroundAudio(true);
        own->SetForegroundAudioMode(1);
        inputs_.InputMediaTriggered(media, own->EngineHandle());
    }
    // The engine is given a bare pointer to the media. The share in `activeMedia_` keeps the
    // object alive for as long as it is registered.
    if (own->IsTransportable()) {
        // Withdrawn by UnregisterMedia before the media goes, so the engine never calls into a
        // media that is gone, and no lock is taken per report.
        engine->SetMediaCallbacks(own->EngineHandle(), engineIndex, object,
                                  &MediaPlayback::OnMediaProgress,
                                  &MediaPlayback::OnMediaCompletion, own);
    }
    return true;
}

void MediaPlayback::OnMediaProgress(int32_t, int32_t, uint64_t, void* context,
                                    const reroz::EngineMediaStatus& status) {
    // The context is the `Media*` that `TriggerMedia` registered. A void pointer carries no type,
    // so registering a pointer of another type would break this cast.
    static_cast<Media*>(context)->OnPlaybackStatus(status);
}

void MediaPlayback::OnMediaCompletion(int32_t, int32_t, uint64_t, void* context) {
    static_cast<Media*>(context)->MarkFinished();
}

void MediaPlayback::SetMediaForegroundAudioMode(IMedia* media, int32_t mode) {
    if (auto* own = dynamic_cast<Media*>(media)) {
        own->SetForegroundAudioMode(mode);
    }
}

// Resets what the render state store says about a layer kind. Kind 0 gets an empty optional,
// whereas kinds 1, 3 and 7 get a present but default state, so their readers still find a value.
// Other kinds have no entry to reset here.
void MediaPlayback::ResetRenderStateOfKind(int32_t kind) {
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

void MediaPlayback::ReleaseMedia(IMedia* media) {
    if (auto* own = dynamic_cast<Media*>(media)) {
        own->Release();
    }
}

// The callbacks go first, then the engine object, then the input bookkeeping and last the list's
// share. That share may be the last one, so a caller without its own must not use `media`
// afterwards.
void MediaPlayback::UnregisterMedia(IMedia* media) {
    auto* own = dynamic_cast<Media*>(media);
    if (own != nullptr && context_.Engine() != nullptr && own->EngineHandle() != 0) {
        // Waits for a report in progress: none reaches the media after this.
        context_.Engine()->SetMediaCallbacks(own->EngineHandle(), 0, 0, nullptr, nullptr, nullptr);
        context_.Engine()->ReleaseObject(own->EngineHandle());
    }
    inputs_.InputMediaEnded(media);
    std::shared_ptr<IMedia> removed;  // its last share goes after the lock
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(activeMedia_.begin(), activeMedia_.end(),
                               [&](const auto& entry) { return entry.get() == media; });
        if (it != activeMedia_.end()) {
            removed = std::move(*it);
            activeMedia_.erase(it);
        }
    }
}

// Counts the media that are listed for a trigger and not yet unregistered.
size_t MediaPlayback::ActiveMediaCount() {
    std::lock_guard lock(mutex_);
    return activeMedia_.size();
}

// Clears just this media's object index, so other objects on the same layer are not addressed. The
// media stays listed and keeps its callbacks until `UnregisterMedia`.
void MediaPlayback::ClearMedia(IMedia* media) {
    auto* own = dynamic_cast<Media*>(media);
    if (own == nullptr || context_.Engine() == nullptr) {
        return;
    }
    const int32_t engineIndex = screens_.MapLayerIndex(own->GetLayer());
    context_.Engine()->Select(engineIndex, own->ObjectIndex());
    context_.Engine()->Clear(engineIndex, own->ObjectIndex(), clock_.LockedRenderTime(), nullptr);
    ResetRenderStateOfKind(own->GetLayer());
}

void MediaPlayback::ClearLayer(int32_t layer) {
    if (context_.Engine() == nullptr || layer < 0 || layer > 16) {
        return;
    }
    // The inspector is addressed by the engine's own constant and not through the layer table. Its
    // stored handle is not touched here; `ClearInspector` takes that one.
    if (layer == LayerTable::kInspectorKind) {
        context_.Engine()->Select(reroz::kLayerIndexInspector, -1);
        context_.Engine()->Clear(reroz::kLayerIndexInspector, -1, clock_.LockedRenderTime(),
                                 nullptr);
        return;
    }
    // The test looks at the kind alone, so for kind 2 it accepts the global slot and the
    // per-screen slots alike.
    ClearSlotsOf(screens_.ResetSlots([layer](int32_t kind) { return kind == layer; }, false));
}

void MediaPlayback::ClearLayersExcept(int32_t keep) {
    if (context_.Engine() == nullptr) {
        return;
    }
    // The reverse test: with `keep` 1, it accepts the slots of each kind but 1.
    ClearSlotsOf(screens_.ResetSlots([keep](int32_t kind) { return kind != keep; }, true));
}

void MediaPlayback::ClearSlotsOf(const std::vector<std::pair<int32_t, int32_t>>& indexes) {
    reroz::ssKXRender* const engine = context_.Engine();
    // Read once before the loop, so all the layers are cleared at the same render time.
    const double time = clock_.LockedRenderTime();
    for (const auto& [index, kind] : indexes) {
        if (kind == 1) {
            engine->SetForegroundAudio(false);
        }
        engine->Select(index, -1);
        engine->Clear(index, -1, time, nullptr);
        // A kind with several slots is reset once per slot, which only stores the same value
        // again.
        ResetRenderStateOfKind(kind);
    }
}

}  // namespace rendering
