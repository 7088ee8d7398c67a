/*
 * Takes a media document through its life on the engine. The constructor turns the document into
 * preroll and trigger properties, Preroll obtains an engine handle through the kind's own
 * PrerollOnEngine, and Trigger puts the object on a layer. The state goes from New to Prerolled to
 * Triggered; Release and AbortDelayedStart lead to Released. Engine reports enter through
 * OnPlaybackStatus, which stores them under statusMutex_ for the getters and, once Trigger has
 * published a state, copies the progress into the shared render state. On destruction a media with
 * an owner unregisters there, and one without releases its handle itself.
 */
#include "core/rendering/RenderMedia.h"

#include <algorithm>
#include <cmath>

#include "core/engine/IURLResolver.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaRecords.h"
#include "core/rendering/RenderParts.h"
#include "core/rendering/TransportRecord.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "graphicsData.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "url.pb.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

constexpr const char* kInvalidDocument = "invalid proto data!";

std::vector<reroz::ssTransition> ToEngineEffects(const std::vector<kx::data::Effect>& effects) {
    std::vector<reroz::ssTransition> out;
    for (const kx::data::Effect& effect : effects) {
        // Disabled effects are dropped, so positions in the result need not match those in the
        // documents.
        if (effect.enabled()) {
            reroz::ssTransition record;
            record.effect = EffectToSsEffect(effect);
            out.push_back(std::move(record));
        }
    }
    return out;
}

bool SameRouting(const reroz::AudioChannels& a, const reroz::AudioChannels& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].gain != b[i].gain || a[i].delay != b[i].delay || a[i].count != b[i].count) {
            return false;
        }
        // Only the outputs in use are compared: with a count of 2, differences from the third
        // entry on do not matter. The clamp keeps a bad count from reading outside the first 64
        // entries, and a negative count compares none.
        const auto n = static_cast<size_t>(std::clamp(a[i].count, 0, 64));
        if (!std::equal(a[i].outputs.begin(), a[i].outputs.begin() + n, b[i].outputs.begin())) {
            return false;
        }
    }
    return true;
}

bool SamePlayback(const reroz::_prerollAudioProps& a, const reroz::_prerollAudioProps& b) {
    // The start time is not compared, so two media that differ only in where they were asked to
    // start count as equal. Videos pass their own properties here too and compare their extra
    // fields themselves.
    return a.path == b.path && a.playbackBehavior == b.playbackBehavior &&
           a.loopCount == b.loopCount && a.loopTime == b.loopTime && a.softLoop == b.softLoop &&
           a.playRate == b.playRate && a.inPoint == b.inPoint && a.outPoint == b.outPoint &&
           a.fadeIn == b.fadeIn && a.fadeOut == b.fadeOut && a.tailFlag == b.tailFlag;
}

// The render-state property a media of that layer kind publishes into; null for others.
zel_data::MediaStateWrapper* StatePropertyOf(int32_t layer) {
    // There is one property per kind, not per media: the latest trigger on a kind replaces what an
    // earlier media published there.
    auto& store = zel_data::GetRenderStateStore();
    switch (layer) {
        case 1:
            return &store.PresentationMediaState();
        case 3:
            return &store.AnnouncementMediaState();
        case 7:
            return &store.AudioMediaState();
        default:
            return nullptr;
    }
}

}  // namespace

// ---- Media ----------------------------------------------------------------------------------

Media::Media(reroz::ssKXRender* engine, IMediaOwner* controller, const kx::data::Media& media,
             int32_t layer)
    : engine_(engine),
      controller_(controller),
      url_(std::make_unique<kx::data::URL>(media.url())),
      layer_(layer) {
    zel::ParseUUID(media.uuid(), &uuid_);
}

Media::~Media() {
    if (handle_ != 0) {
        // Detach does nothing if the media has already been unregistered, so the engine object is
        // not given back twice. Without a handle there is no object to return.
        if (controller_ != nullptr) {
            Detach();  // the controller gives the engine object back
        } else if (engine_ != nullptr) {
            engine_->ReleaseObject(handle_);
        }
    }
}

bool Media::HasFinished() const {
    switch (state_) {
        case State::Released:
            return true;
        case State::Triggered:
            // Untimed media set this flag in Trigger and so count as finished as soon as they are
            // shown.
            return finished_.load();
        default:
            return false;
    }
}

void Media::CopyProperties(ZelTransportStatus* out) const {
    TransportRecord record;
    {
        // Only the copying happens under the lock; the record is written out after it is released,
        // so a status report does not have to wait for that.
        std::lock_guard lock(statusMutex_);
        if (statusReported_) {
            record = MakeTransportRecord(timed_ ? 1 : 0, engineStatus_);
        } else {
            // Before the engine's first report: the document's rate and the whole length to go,
            // with the sixteen channels a media can carry reading as silent.
            record.kind = timed_ ? 1 : 0;
            record.playRate = playRate_;
            record.timeRemaining = timeRemaining_;
            std::fill_n(record.levelsA.begin(), 16, -100.0);
            std::fill_n(record.levelsB.begin(), 16, -100.0);
        }
    }
    WriteTransportRecord(record, out);
}

MediaPlaybackStatus Media::GetPlaybackStatus() const {
    std::lock_guard lock(statusMutex_);
    if (statusReported_) {
        return status_;
    }
    // No report has arrived yet, so the answer is built from the document's rate and length, with
    // the other fields at their defaults.
    MediaPlaybackStatus status;
    status.rate = playRate_;
    status.timeRemaining = timeRemaining_;
    return status;
}

void Media::OnPlaybackStatus(const reroz::EngineMediaStatus& in) {
    // Reports repeat while a media is paused or ended: those cost one comparison here.
    if (seenAny_ && in.playing == lastSeen_.playing && in.status == lastSeen_.status &&
        in.currentTime == lastSeen_.currentTime && in.timeRemaining == lastSeen_.timeRemaining &&
        in.playRate == lastSeen_.playRate && in.loopCounter == lastSeen_.loopCounter &&
        in.scrubbing == lastSeen_.scrubbing) {
        // lastSeen_ and seenAny_ are used without the lock, so reports for one media must arrive
        // one at a time.
        return;
    }
    const bool timesOnly = seenAny_ && in.playing == lastSeen_.playing;
    seenAny_ = true;
    lastSeen_.playing = in.playing;
    lastSeen_.status = in.status;
    lastSeen_.currentTime = in.currentTime;
    lastSeen_.timeRemaining = in.timeRemaining;
    lastSeen_.playRate = in.playRate;
    lastSeen_.loopCounter = in.loopCounter;
    lastSeen_.scrubbing = in.scrubbing;
    {
        std::lock_guard lock(statusMutex_);
        status_.playing = in.playing != 0;
        status_.scrubbing = in.scrubbing != 0;
        status_.rate = in.playRate;
        status_.currentTime = in.currentTime;
        status_.timeRemaining = in.timeRemaining;
        status_.loopCount = in.loopCounter;
        status_.statusA = in.playing;
        status_.statusB = in.status;
        // The whole report is kept for CopyProperties, while status_ holds the fields
        // GetPlaybackStatus returns. Both change under one lock, so a reader cannot see one report
        // half stored.
        engineStatus_ = in;
        statusReported_ = true;
    }
    zel_data::MediaStateWrapper* property = StatePropertyOf(layer_);
    if (property == nullptr || !published_) {
        return;  // progress follows only a state the trigger published
    }
    // Starts from the current state so that fields not set below, such as the looping mark from
    // Trigger, survive. If the property has been emptied in the meantime, a progress report does
    // not fill it again.
    std::optional<zel_data::MediaState> next = property->Snapshot();
    if (!next) {
        return;
    }
    next->set_is_playing(in.playing != 0);
    next->set_current_time(static_cast<float>(in.currentTime));
    next->set_time_remaining(static_cast<float>(in.timeRemaining));
    (void)timesOnly;
    property->Set(std::move(next));
}

bool Media::HasStarted() const {
    if (state_ != State::Triggered) {
        return false;
    }
    // Without a delay, being triggered is the same as having started. With one, only the engine
    // knows whether the wait is over, and without a handle the answer is no.
    if (triggerProps_.delay <= 0.0) {
        return true;
    }
    return engine_ != nullptr && handle_ != 0 && engine_->IsDelayedStartReady(handle_, 0);
}

void Media::AbortDelayedStart() {
    // If the engine does not abort, nothing here changes and the media goes on as triggered.
    if (engine_ == nullptr || handle_ == 0 || !engine_->AbortDelayedStart(handle_)) {
        return;
    }
    if (controller_ != nullptr) {
        controller_->UnregisterMedia(this);
        detached_ = true;
    } else {
        engine_->ReleaseObject(handle_);
    }
    // Clearing the handle keeps the destructor from giving the object back again. From here on
    // HasFinished is true and HasStarted is false.
    handle_ = 0;
    state_ = State::Released;
}

bool Media::HasSameTriggerProperties(const IMedia& other, bool ignoreEndBehavior) const {
    const auto* media = dynamic_cast<const Media*>(&other);
    if (media == nullptr) {
        return false;
    }
    const reroz::_triggerProps& a = triggerProps_;
    const reroz::_triggerProps& b = media->triggerProps_;
    // Object index, render time and delay belong to a single trigger and are left out. The flag is
    // compared although Trigger sets it, so a media not yet triggered is compared by the value it
    // has so far.
    return a.scaleMode == b.scaleMode && a.cropRect == b.cropRect && a.alignment == b.alignment &&
           a.flipBits == b.flipBits && (ignoreEndBehavior || a.endBehavior == b.endBehavior) &&
           a.triggerFlag == b.triggerFlag && a.gain == b.gain && a.volume == b.volume &&
           SameRouting(a.audioChannels, b.audioChannels);
}

std::vector<const kx::data::Effect*> Media::GetEffects() const {
    std::vector<const kx::data::Effect*> out;
    for (const kx::data::Effect& effect : effectDocuments_) {
        // The pointers lead into effectDocuments_ and are valid only until UpdateEffects replaces
        // that list or the media is destroyed.
        out.push_back(&effect);
    }
    return out;
}

void Media::UpdateEffects(const std::vector<const kx::data::Effect*>& effects, double time,
                          bool apply) {
    if (engine_ == nullptr || handle_ == 0) {
        return;
    }
    // The pointers may come from this media's own GetEffects. Copying everything first keeps them
    // valid until they have been read; filling effectDocuments_ directly would destroy what they
    // point to.
    std::vector<kx::data::Effect> copies;
    for (const kx::data::Effect* effect : effects) {
        if (effect != nullptr) {
            copies.push_back(*effect);
        }
    }
    effectDocuments_ = std::move(copies);
    // Disabled effects stay in the documents, where GetEffects still returns them, but are missing
    // from the engine's list. With apply false both lists are stored and the engine is not called.
    effects_ = ToEngineEffects(effectDocuments_);
    if (apply) {
        engine_->UpdateMediaEffects(handle_, effects_, static_cast<float>(time));
    }
}

void Media::SetForegroundAudioMode(int32_t mode) {
    if (engine_ != nullptr && handle_ != 0) {
        engine_->SetMediaAudioMode(handle_, mode);
    }
}

bool Media::ResolvePath(IURLResolver* resolver, std::string* path) const {
    return resolver != nullptr && url_ && resolver->Resolve(*url_, path);
}

bool Media::Preroll(IURLResolver* resolver, double startTime) {
    if (state_ != State::New) {
        // The report alone does not stop the call; only an existing handle does. A media that was
        // released has none, so it is reported here and then prerolled again.
        zel::SendErrorToHost("attempted to preroll an object multiple times");
    }
    if (handle_ != 0) {
        return false;
    }
    const reroz::Handle handle = engine_ != nullptr ? PrerollOnEngine(resolver, startTime) : 0;
    if (handle == 0) {
        return false;
    }
    handle_ = handle;
    // The engine is asked only when the document gave no usable length, for example when in point
    // and out point are equal. It needs the handle, so this has to follow the assignment above.
    if (duration_ <= 0.0 && timed_) {
        duration_ = engine_->GetMediaDuration(handle_);
    }
    state_ = State::Prerolled;
    detached_ = false;
    return true;
}

bool Media::Trigger(const reroz::ssTransition* transition,
                    const std::vector<reroz::ssTransition>& effects, int32_t engineLayer,
                    int32_t objectIndex, double renderTime, double delay, bool flag) {
    // Without a transition, or with one of no duration, the picture starts at full mix. Otherwise
    // it starts at 0, leaving the transition to bring it in. This has to be set before the object
    // is triggered.
    if (engine_ != nullptr && handle_ != 0 && (IsMediaVideo() || IsMediaVideoInput())) {
        engine_->SetInitialMix(handle_,
                               transition == nullptr || transition->duration <= 0.0 ? 1.0 : 0.0);
    }
    // A caller may pass this media's own list, in which case there is nothing to copy.
    if (&effects != &effects_) {
        effects_ = effects;
    }
    triggerProps_.objectIndex = objectIndex;
    triggerProps_.renderTime = renderTime;
    triggerProps_.delay = delay;
    triggerProps_.triggerFlag = flag ? 1 : 0;
    // A missing engine or handle gives -1, so it takes the same path as a trigger the engine
    // refuses.
    const int32_t result = engine_ != nullptr && handle_ != 0
                               ? engine_->TriggerObject(handle_, engineLayer, objectIndex,
                                                        triggerProps_, transition, effects_)
                               : -1;
    if (result != 0) {
        // Nothing went on air: the media stays as it was, so nothing waits for it to play.
        zel::SendErrorToHost(
            "Assuming that if we've done everything right, a trigger will never fail here.");
        return false;
    }
    objectIndex_ = objectIndex;
    if (!timed_) {
        finished_ = true;  // pictures, inputs and web pages are complete once shown
    }
    if (zel_data::MediaStateWrapper* property = StatePropertyOf(layer_)) {
        // Built from nothing instead of from a snapshot, so no field of the media published before
        // remains. Setting published_ afterwards lets OnPlaybackStatus add progress to it.
        std::optional<zel_data::MediaState> state(std::in_place);
        state->set_is_playing(true);
        state->set_is_looping(looping_);
        state->set_current_time(0.0f);
        state->set_time_remaining(static_cast<float>(duration_));
        property->Set(std::move(state));
        published_ = true;
    }
    state_ = State::Triggered;
    return true;
}

void Media::Release() {
    if (state_ == State::Triggered) {
        // A media on air stays on its layer until the layer or the media is cleared.
        zel::SendErrorToHost("attempted to release an untriggered resource that has been triggered");
        return;
    }
    // A media that is still New or already Released falls through unchanged, so releasing twice is
    // harmless.
    if (state_ == State::Prerolled) {
        if (handle_ != 0 && engine_ != nullptr) {
            engine_->ReleaseObject(handle_);
        }
        handle_ = 0;
        state_ = State::Released;
    }
}

void Media::Detach() {
    if (controller_ != nullptr && !detached_) {
        // Set before the owner is called, so that a call back into Detach during unregistering
        // returns at once instead of unregistering again.
        detached_ = true;
        controller_->UnregisterMedia(this);
    }
}

// ---- Audio ----------------------------------------------------------------------------------

namespace {

// The resolved path as the engine takes it; an over-long path is refused, never cut.
bool EnginePath(bool resolved, const std::string& path, std::string* out) {
    // The path comes by reference and is read only in here, after the caller's ResolvePath
    // argument has filled it. Passed by value, it could be copied while still empty, as the order
    // of arguments is not fixed.
    if (!resolved) {
        return false;
    }
    if (!CopyEnginePath(path, out)) {
        zel::SendErrorToHost("media path is too long for the render engine");
        return false;
    }
    return true;
}

int32_t BusCountOf(IMediaOwner* controller) {
    // A media without an owner is set up for 16 buses.
    return controller != nullptr ? controller->BusCount() : 16;
}

}  // namespace

MediaAudio::MediaAudio(reroz::ssKXRender* engine, IMediaOwner* controller,
                       const kx::data::Media& media, int32_t layer)
    : Media(engine, controller, media, layer) {
    if (media.TypeProperties_case() == kx::data::Media::kAudio) {
        FillPrerollAudioProps(props_, media);
        FillTriggerProps(triggerProps_, media, BusCountOf(controller));
        timed_ = true;
        playRate_ = props_.playRate > 0 ? props_.playRate : 1.0;
        // The length between the points: in 5 and out 65 leave 60. A rate of zero or below has
        // been replaced by 1.0 above.
        timeRemaining_ = static_cast<float>(props_.outPoint - props_.inPoint);
        loops_ = props_.playbackBehavior == 1;
        looping_ = loops_;
    } else {
        zel::SendErrorToHost(kInvalidDocument);
    }
    // Taken after both branches. If the points give no positive length, Preroll asks the engine
    // for the duration.
    duration_ = timeRemaining_;
}

reroz::Handle MediaAudio::PrerollOnEngine(IURLResolver* resolver, double time) {
    std::string path;
    if (!EnginePath(ResolvePath(resolver, &path), path, &props_.path)) {
        // A path that is unresolved or too long gives handle 0, which Preroll treats as failure,
        // leaving the state unchanged.
        return 0;
    }
    props_.startTime = time;
    return engine_->PrerollAudio(props_);
}

// ---- Video and still images -----------------------------------------------------------------

MediaVideo::MediaVideo(reroz::ssKXRender* engine, IMediaOwner* controller,
                       const kx::data::Media& media, int32_t layer, bool foregroundAudioCandidate)
    : Media(engine, controller, media, layer), foregroundAudioCandidate_(foregroundAudioCandidate) {
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kImage:
            FillPrerollVideoProps(props_, media);
            FillTriggerProps(triggerProps_, media, BusCountOf(controller));
            stillImage_ = true;
            break;
        case kx::data::Media::kVideo: {
            FillPrerollVideoProps(props_, media);
            FillTriggerProps(triggerProps_, media, BusCountOf(controller));
            timed_ = true;
            playRate_ = props_.playRate > 0 ? props_.playRate : 1.0;
            inPoint_ = props_.inPoint;
            outPoint_ = props_.outPoint;
            loopTime_ = media.video().transport().loop_time();
            loopCount_ = media.video().transport().times_to_loop();
            // Works from the in and out points, loop time and loop count, so all four must be set
            // before this call.
            SetPlaybackBehavior(props_.playbackBehavior);
            break;
        }
        default:
            zel::SendErrorToHost(kInvalidDocument);
            break;
    }
    // Only a drawing with cropping enabled is kept. The rectangle has to wait for preroll, when
    // the file's path is known.
    if (const auto* drawing = PictureDrawing(media); drawing != nullptr && drawing->crop_enable()) {
        cropDrawing_ = std::make_shared<const kx::data::Media_DrawingProperties>(*drawing);
    }
}

void MediaVideo::SetPlaybackBehavior(int32_t behavior) {
    behavior_ = behavior;
    if (props_.playbackBehavior != behavior) {
        props_.playbackBehavior = behavior;
    }
    // With in 10 and out 40 the length is 30. Behaviours 0 and 1 give 30, the latter for a single
    // pass of an endless loop; behaviour 2 with a count of 4 gives 120; behaviour 3 gives the loop
    // time whatever the length. Any other value keeps the time remaining as it was and takes it as
    // duration.
    const float length = static_cast<float>(outPoint_ - inPoint_);
    float d = static_cast<float>(timeRemaining_);
    switch (behavior) {
        case 0:
        case 1:
            d = length;
            break;
        case 2:
            d = static_cast<float>(loopCount_) * length;
            hasLoopBehavior_ = true;
            break;
        case 3:
            d = static_cast<float>(loopTime_);
            hasLoopBehavior_ = true;
            break;
        default:
            break;
    }
    if (behavior >= 0 && behavior <= 3) {
        timeRemaining_ = d;
    }
    // Only behaviour 1 counts as looping in the published state. Behaviours 2 and 3 end by
    // themselves and set just hasLoopBehavior_, which is not cleared again when the behaviour
    // changes.
    looping_ = behavior == 1;
    if (looping_) {
        hasLoopBehavior_ = true;
    }
    duration_ = d;
}

bool MediaVideo::IsForegroundAudioMedia() const {
    // The engine fills in hasAudioTrack_ during preroll, so the answer can change there. Still
    // images are not timed and never qualify.
    return foregroundAudioCandidate_ && hasAudioTrack_ && timed_ && (layer_ == 1 || layer_ == 2);
}

bool MediaVideo::HasEqualPrerollProperties(const IMedia& other) const {
    const auto* video = dynamic_cast<const MediaVideo*>(&other);
    return video != nullptr && SamePlayback(props_, video->props_) &&
           props_.softLoopDuration == video->props_.softLoopDuration &&
           props_.nativeRotation == video->props_.nativeRotation &&
           props_.premultipliedAlpha == video->props_.premultipliedAlpha;
}

reroz::Handle MediaVideo::PrerollOnEngine(IURLResolver* resolver, double time) {
    std::string path;
    if (!EnginePath(ResolvePath(resolver, &path), path, &props_.path)) {
        return 0;
    }
    if (cropDrawing_) {
        // SizeCropByFile works on a copy, as the stored drawing is const. If it fails, both crop
        // rectangles keep the values they had and preroll goes on.
        kx::data::Media_DrawingProperties drawing = *cropDrawing_;
        if (SizeCropByFile(drawing, engine_, path)) {
            // A still is cut at preroll, a video as it is triggered: both by the same rectangle.
            triggerProps_.cropRect = ComputeCropRect(drawing);
            if (stillImage_) {
                props_.cropRect = triggerProps_.cropRect;
            }
        }
    }
    props_.startTime = time;
    return engine_->PrerollVideo(props_, &hasAudioTrack_);
}

// ---- Live video -----------------------------------------------------------------------------

MediaVideoInput::MediaVideoInput(reroz::ssKXRender* engine, IMediaOwner* controller,
                                 const kx::data::Media& media, int32_t layer)
    : Media(engine, controller, media, layer) {
    if (media.TypeProperties_case() == kx::data::Media::kLiveVideo) {
        const auto& live = media.live_video();
        // The trigger properties must be filled first, because FillLivePrerollProps below receives
        // them along with the preroll properties.
        FillTriggerProps(triggerProps_, media, BusCountOf(controller));
        liveVideoIndex_ = live.live_video().live_video_index();
        props_.deviceId = live.live_video().video_device().unique_id();
        VideoInputEntry input;
        const bool found =
            controller != nullptr && controller->FindVideoInput(liveVideoIndex_, &input);
        // A null entry says that there is no owner or that it does not know this input index. The
        // device id from the document is set in either case.
        FillLivePrerollProps(props_, triggerProps_, media, layer, found ? &input : nullptr);
    } else {
        zel::SendErrorToHost(kInvalidDocument);
    }
}

bool MediaVideoInput::HasEqualPrerollProperties(const IMedia& other) const {
    const auto* input = dynamic_cast<const MediaVideoInput*>(&other);
    // Device, index and scale mode must all agree: the same device under another input index does
    // not count as equal.
    return input != nullptr && props_.deviceId == input->props_.deviceId &&
           liveVideoIndex_ == input->liveVideoIndex_ &&
           triggerProps_.scaleMode == input->triggerProps_.scaleMode;
}

reroz::Handle MediaVideoInput::PrerollOnEngine(IURLResolver*, double) {
    // A live input comes from a device, so there is no path to resolve and no start time to pass.
    // Preroll has already checked engine_, here as for the other kinds.
    return engine_->PrerollLiveVideo(props_);
}

// ---- Web content ----------------------------------------------------------------------------

MediaWeb::MediaWeb(reroz::ssKXRender* engine, IMediaOwner* controller, const kx::data::Media& media,
                   int32_t layer)
    : Media(engine, controller, media, layer) {
    zel::SendErrorToHost("not implemented!");
}

}  // namespace rendering
