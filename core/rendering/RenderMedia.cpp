#include "core/rendering/RenderMedia.h"

#include <cmath>

#include "core/logging/SendErrorToHost.h"
#include "core/rendering/IURLResolver.h"
#include "core/rendering/RenderEngineController.h"
#include "graphicsData.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "url.pb.h"

namespace rendering {
namespace {

constexpr const char* kInvalidDocument = "invalid proto data!";

void FillFromDrawing(const kx::data::Media::DrawingProperties& drawing,
                     reroz::_triggerProps* props) {
    props->scaleMode = ToEngineScaleMode(drawing.scale_behavior(), drawing.is_blurred());
    props->alignment = ToEngineAlignment(drawing.scale_alignment());
    props->flipBits =
        (drawing.flipped_horizontally() ? 2 : 0) + (drawing.flipped_vertically() ? 1 : 0);
}

}  // namespace

int32_t ToEngineScaleMode(int32_t scaleBehavior, bool blurred) {
    switch (scaleBehavior) {
        case kx::data::Media::SCALE_BEHAVIOR_FIT:
            return blurred ? 4 : 0;
        case kx::data::Media::SCALE_BEHAVIOR_FILL:
            return 1;
        case kx::data::Media::SCALE_BEHAVIOR_STRETCH:
            return 3;
        case kx::data::Media::SCALE_BEHAVIOR_CUSTOM:
            return 2;
        default:
            return 0;
    }
}

int32_t ToEngineAlignment(int32_t scaleAlignment) {
    // The document numbers from the centre clockwise-ish; the engine row by row.
    static constexpr int32_t kGrid[9] = {4, 0, 1, 2, 5, 8, 7, 6, 3};
    return scaleAlignment >= 0 && scaleAlignment < 9 ? kGrid[scaleAlignment] : 4;
}

// ---- Media ----------------------------------------------------------------------------------

Media::Media(reroz::ssKXRender* engine, RenderEngineController* controller,
             const kx::data::Media& media, int32_t layer)
    : engine_(engine),
      controller_(controller),
      url_(std::make_unique<kx::data::URL>(media.url())),
      layer_(layer) {
    zel::ParseUUID(media.uuid(), &uuid_);
}

Media::~Media() {
    if (handle_ != 0) {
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
            return finished_.load();
        default:
            return false;
    }
}

void Media::CopyProperties(ZelTransportStatus*) const {}

MediaPlaybackStatus Media::GetPlaybackStatus() const {
    MediaPlaybackStatus status;
    status.rate = playRate_;
    status.timeRemaining = timeRemaining_;
    return status;
}

bool Media::ResolvePath(IURLResolver* resolver, std::string* path) const {
    return resolver != nullptr && url_ && resolver->Resolve(*url_, path);
}

bool Media::Preroll(IURLResolver* resolver, double startTime) {
    if (state_ != State::New) {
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
    state_ = State::Prerolled;
    detached_ = false;
    return true;
}

void Media::Trigger(const reroz::ssTransition* transition,
                    const std::vector<reroz::ssTransition>& effects, int32_t engineLayer,
                    int32_t objectIndex, double renderTime, double delay, bool flag) {
    if (&effects != &effects_) {
        effects_ = effects;
    }
    triggerProps_.objectIndex = objectIndex;
    triggerProps_.renderTime = renderTime;
    triggerProps_.delay = delay;
    triggerProps_.triggerFlag = flag ? 1 : 0;
    const int32_t result = engine_ != nullptr && handle_ != 0
                               ? engine_->TriggerObject(handle_, engineLayer, objectIndex,
                                                        triggerProps_, transition, effects_)
                               : -1;
    if (result != 0) {
        zel::SendErrorToHost(
            "Assuming that if we've done everything right, a trigger will never fail here.");
    }
    objectIndex_ = objectIndex;
    if (!timed_) {
        finished_ = true;  // pictures, inputs and web pages are complete once shown
    }
    state_ = State::Triggered;
}

void Media::Release() {
    if (state_ == State::Triggered) {
        zel::SendErrorToHost(
            "attempted to release an untriggered resource that has been triggered");
        return;
    }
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
        detached_ = true;
        controller_->UnregisterMedia(this);
    }
}

// ---- Audio ----------------------------------------------------------------------------------

MediaAudio::MediaAudio(reroz::ssKXRender* engine, RenderEngineController* controller,
                       const kx::data::Media& media, int32_t layer)
    : Media(engine, controller, media, layer) {
    if (media.TypeProperties_case() == kx::data::Media::kAudio) {
        const auto& transport = media.audio().transport();
        timed_ = true;
        playRate_ = transport.play_rate() > 0 ? transport.play_rate() : 1.0;
        timeRemaining_ = static_cast<float>(transport.out_point() - transport.in_point());
        loops_ = transport.playback_behavior() ==
                 kx::data::Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP;
        looping_ = loops_;
    } else {
        zel::SendErrorToHost(kInvalidDocument);
    }
    duration_ = timeRemaining_;
}

reroz::Handle MediaAudio::PrerollOnEngine(IURLResolver* resolver, double) {
    std::string path;
    if (!ResolvePath(resolver, &path)) {
        return 0;
    }
    props_.path = path;
    return engine_->PrerollAudio(props_);
}

// ---- Video and still images -----------------------------------------------------------------

MediaVideo::MediaVideo(reroz::ssKXRender* engine, RenderEngineController* controller,
                       const kx::data::Media& media, int32_t layer, bool foregroundAudioCandidate)
    : Media(engine, controller, media, layer), foregroundAudioCandidate_(foregroundAudioCandidate) {
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kImage:
            FillFromDrawing(media.image().drawing(), &triggerProps_);
            stillImage_ = true;
            break;
        case kx::data::Media::kVideo: {
            const auto& video = media.video();
            FillFromDrawing(video.drawing(), &triggerProps_);
            const auto& transport = video.transport();
            timed_ = true;
            playRate_ = transport.play_rate() > 0 ? transport.play_rate() : 1.0;
            inPoint_ = transport.in_point();
            outPoint_ = transport.out_point();
            loopTime_ = transport.loop_time();
            loopCount_ = transport.times_to_loop();
            triggerProps_.endBehavior.kind = video.video().end_behavior();
            SetPlaybackBehavior(transport.playback_behavior());
            break;
        }
        default:
            zel::SendErrorToHost(kInvalidDocument);
            break;
    }
}

void MediaVideo::SetPlaybackBehavior(int32_t behavior) {
    behavior_ = behavior;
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
    looping_ = behavior == 1;
    if (looping_) {
        hasLoopBehavior_ = true;
    }
    duration_ = d;
}

bool MediaVideo::IsForegroundAudioMedia() const {
    return foregroundAudioCandidate_ && hasAudioTrack_ && timed_ && (layer_ == 1 || layer_ == 2);
}

reroz::Handle MediaVideo::PrerollOnEngine(IURLResolver* resolver, double) {
    std::string path;
    if (!ResolvePath(resolver, &path)) {
        return 0;
    }
    props_.path = path;
    return engine_->PrerollVideo(props_, &hasAudioTrack_);
}

// ---- Live video -----------------------------------------------------------------------------

MediaVideoInput::MediaVideoInput(reroz::ssKXRender* engine, RenderEngineController* controller,
                                 const kx::data::Media& media, int32_t layer)
    : Media(engine, controller, media, layer) {
    if (media.TypeProperties_case() == kx::data::Media::kLiveVideo) {
        const auto& live = media.live_video();
        FillFromDrawing(live.drawing(), &triggerProps_);
        liveVideoIndex_ = live.live_video().live_video_index();
        props_.deviceId = live.live_video().video_device().unique_id();
    } else {
        zel::SendErrorToHost(kInvalidDocument);
    }
}

reroz::Handle MediaVideoInput::PrerollOnEngine(IURLResolver*, double) {
    return engine_->PrerollLiveVideo(props_);
}

// ---- Web content ----------------------------------------------------------------------------

MediaWeb::MediaWeb(reroz::ssKXRender* engine, RenderEngineController* controller,
                   const kx::data::Media& media, int32_t layer)
    : Media(engine, controller, media, layer) {
    zel::SendErrorToHost("not implemented!");
}

}  // namespace rendering
