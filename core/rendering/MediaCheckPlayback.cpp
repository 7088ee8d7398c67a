// MediaPlayback's calls for a single clip an operator checks before using it: the clip plays on
// the engine's own layer for it, away from the audience, and its play position goes to the host
// under layer 11. The second half starts, stops and reads the engine's timecode reader, which the
// playback clocks follow.

#include <cstring>

#include "action.pb.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/IURLResolver.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaPlayback.h"
#include "core/rendering/MediaRecords.h"
#include "core/rendering/TransportRecord.h"
#include "graphicsData.pb.h"

namespace rendering {
namespace {

// The layer kind the host sees in the resource. The engine calls below use
// `reroz::kLayerIndexInspector` instead, so the two must not be swapped.
constexpr int32_t kInspectorKind = 11;
void SendTransportRecord(const TransportRecord& record) {
    ZelResourceInfo resource{};
    resource.layer = kInspectorKind;
    // The status is written into an aligned buffer of the record's full size on this stack, so the
    // pointer given to the callback is good only until this function returns.
    alignas(8) unsigned char bytes[sizeof(TransportRecord)];
    auto* status = reinterpret_cast<ZelTransportStatus*>(bytes);
    WriteTransportRecord(record, status);
    zel::InvokeTransportStatusChangedCallback(&resource, status);
}

// Takes the effects by value so that each can be moved into its record; the other transition
// fields keep their defaults.
std::vector<reroz::ssTransition> AsTransitions(std::vector<reroz::ssEffect> effects) {
    std::vector<reroz::ssTransition> out;
    out.reserve(effects.size());
    for (auto& effect : effects) {
        reroz::ssTransition record;
        record.effect = std::move(effect);
        out.push_back(std::move(record));
    }
    return out;
}

// The engine's path field holds under 1024 bytes; a longer path is refused, never cut.
bool ResolveForEngine(IURLResolver& resolver, const kx::data::URL& url, std::string* out) {
    // An empty path counts as a failure even when the resolver reports success. A path of 1023
    // bytes passes and one of 1024 is refused.
    return resolver.Resolve(url, out) && !out->empty() && out->size() < 1024;
}

}  // namespace

reroz::Handle MediaPlayback::InspectorMedia() {
    std::lock_guard lock(mutex_);
    return inspectorMedia_;
}

// Hands the current handle to the caller, who must release it. The exchange under the lock means
// that two callers cannot both get the same handle; the later one gets 0.
reroz::Handle MediaPlayback::TakeInspectorMedia() {
    reroz::Handle taken = 0;
    {
        std::lock_guard lock(mutex_);
        taken = std::exchange(inspectorMedia_, 0);
    }
    // Outside the lock: withdrawing waits for a report in progress.
    if (taken != 0 && context_.Engine() != nullptr) {
        context_.Engine()->SetMediaCallbacks(taken, 0, 0, nullptr, nullptr, nullptr);
    }
    return taken;
}

// Sends a default record, for the moments when no timed clip is there to report a position.
void MediaPlayback::SendIdleInspectorTransport() {
    SendTransportRecord(TransportRecord{});
}

void MediaPlayback::OnInspectorProgress(int32_t, int32_t, uint64_t, void*,
                                        const reroz::EngineMediaStatus& status) {
    TransportRecord record = MakeTransportRecord(1, status);
    // Replaces whatever the shared conversion put in this field: only status 1 counts as playing.
    record.playing = status.status == 1 ? 1 : 0;
    SendTransportRecord(record);
}

// Prerolls the new clip, triggers it on the inspector layer and only then swaps it for the old
// one. Each failure returns before the swap, so `inspectorMedia_` and the old clip's callbacks
// stay as they were.
ZelResult MediaPlayback::InspectAction(const kx::data::Action& action, IURLResolver& resolver) {
    if (!action.has_media() || !action.media().has_element()) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // A copy, because the crop sizing below writes into the drawing and the action is const.
    kx::data::Media media = action.media().element();
    const auto kind = media.TypeProperties_case();
    std::string path;
    // Only these kinds are resolved to a file; live video is opened by device or input index.
    if (kind == kx::data::Media::kAudio || kind == kx::data::Media::kImage ||
        kind == kx::data::Media::kVideo) {
        if (!ResolveForEngine(resolver, media.url(), &path)) {
            return ZEL_RESULT_MEDIA_UNAVAILABLE;
        }
    }
    // A crop counts on the file's own size, as on air.
    if (kind == kx::data::Media::kImage) {
        SizeCropByFile(*media.mutable_image()->mutable_drawing(), context_.Engine(), path);
    } else if (kind == kx::data::Media::kVideo) {
        SizeCropByFile(*media.mutable_video()->mutable_drawing(), context_.Engine(), path);
    }
    reroz::Handle handle = 0;
    std::vector<reroz::ssTransition> effects;
    // Decides at the end whether the clip reports its position: set for audio and video, left
    // false for images and live video.
    bool timed = false;
    switch (kind) {
        case kx::data::Media::kAudio: {
            reroz::_prerollAudioProps props;
            FillPrerollAudioProps(props, media);
            props.path = path;
            handle = context_.Engine()->PrerollAudio(props);
            timed = true;
            break;
        }
        case kx::data::Media::kImage:
        case kx::data::Media::kVideo: {
            reroz::_prerollVideoProps props;
            FillPrerollVideoProps(props, media);
            // Set after the fill so that the engine gets the resolved path.
            props.path = path;
            bool hasAudio = false;
            handle = context_.Engine()->PrerollVideo(props, &hasAudio);
            const auto& drawing =
                kind == kx::data::Media::kImage ? media.image().drawing() : media.video().drawing();
            effects = AsTransitions(EffectsToSsEffects(drawing.effects()));
            timed = kind == kx::data::Media::kVideo;
            break;
        }
        case kx::data::Media::kLiveVideo: {
            reroz::_prerollLiveVideoProps props;
            // The device id named in the media is the fallback. When the index belongs to a
            // configured input, that input's format, audio and channels are used, and the id only
            // tells the engine to go by index.
            props.deviceId = media.live_video().live_video().video_device().unique_id();
            const int32_t index = int32_t(media.live_video().live_video().live_video_index());
            VideoInput input;
            if (inputs_.GetVideoInput(index, &input)) {
                props.deviceId = "useIndex";
                props.inputIndex = index;
                props.formatIndex = input.formatIndex;
                props.audioId = input.defaultAudio ? std::string("default") : input.audioId;
                props.channelCount = input.routing.channelCount;
                props.channels = input.routing.channels;
            }
            handle = context_.Engine()->PrerollLiveVideo(props);
            effects = AsTransitions(EffectsToSsEffects(media.live_video().drawing().effects()));
            break;
        }
        case kx::data::Media::kWebContent:
            zel::SendErrorToHost("web content inspector not implemented!");
            return ZEL_RESULT_GENERIC_FAILURE;
        default:
            zel::SendErrorToHost("cannot inspect unknown media type!");
            return ZEL_RESULT_GENERIC_FAILURE;
    }
    if (handle == 0) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    context_.Engine()->SetInitialMix(handle, 1.0);
    reroz::_triggerProps trigger;
    FillTriggerProps(trigger, media, context_.BusCount());
    // Set after the fill, since the inspector layer is triggered at object index 0 and the
    // callbacks below are registered for the same index.
    trigger.objectIndex = 0;
    // Nonzero means failure here. The handle is not stored anywhere yet, so this is the place that
    // must release it.
    if (context_.Engine()->TriggerObject(handle, reroz::kLayerIndexInspector, 0, trigger, nullptr,
                                         effects) != 0) {
        context_.Engine()->ReleaseObject(handle);
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // The media it replaced leaves the engine's callbacks before the new one reports.
    const reroz::Handle replaced = TakeInspectorMedia();
    if (replaced != 0) {
        context_.Engine()->ReleaseObject(replaced);
    }
    // An image or live input sends one idle record instead, which replaces the last position the
    // previous clip left at the host.
    if (timed) {
        context_.Engine()->SetMediaCallbacks(handle, reroz::kLayerIndexInspector, 0,
                                             &MediaPlayback::OnInspectorProgress, nullptr, this);
    } else {
        SendIdleInspectorTransport();
    }
    // The lock covers only the store; the engine calls above run without it.
    std::lock_guard lock(mutex_);
    inspectorMedia_ = handle;
    return 0;
}

// Gives the clip back without clearing the layer or telling the host; `ClearInspector` does both.
void MediaPlayback::ReleaseInspector() {
    reroz::ssKXRender* const engine = context_.Engine();
    if (const reroz::Handle inspected = TakeInspectorMedia(); inspected != 0 && engine != nullptr) {
        engine->ReleaseObject(inspected);
    }
}

ZelResult MediaPlayback::ClearInspector() {
    // Taken first: once the callbacks are withdrawn, no late report of this clip can follow the
    // idle record sent below. Without an engine that record still goes out.
    const reroz::Handle shown = TakeInspectorMedia();
    if (context_.Engine() != nullptr) {
        context_.Engine()->Clear(reroz::kLayerIndexInspector, -1, 0.0, nullptr);
        if (shown != 0) {
            context_.Engine()->ReleaseObject(shown);
        }
    }
    SendIdleInspectorTransport();
    return 0;
}

// ---- Timecode --------------------------------------------------------------------------------

int32_t MediaPlayback::StartTimecodeInput(const char* device, int32_t channel, float rate,
                                          double offset) {
    // A rate of exactly 0 passes this check and is handed to the engine.
    if (device == nullptr || channel < 0 || rate < 0.0f) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (context_.Engine() == nullptr ||
        !context_.Engine()->StartTimecode(device, channel, rate, offset)) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return 0;
}

int32_t MediaPlayback::StopTimecodeInput() {
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // The stop gives no answer, so having an engine is all that success means here.
    context_.Engine()->StopTimecode();
    return 0;
}

int32_t MediaPlayback::ReadTimecode(double* seconds, int32_t* flags) {
    if (seconds == nullptr || flags == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (context_.Engine() == nullptr || !context_.Engine()->ReadTimecode(seconds, flags)) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return 0;
}

int32_t MediaPlayback::SetTimecodeMonitoring(bool on) {
    // This engine call signals failure by a nonzero value, whereas starting and reading the
    // timecode signal it by false.
    if (context_.Engine() == nullptr || context_.Engine()->SetTimecodeMonitoring(on) != 0) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    return 0;
}

}  // namespace rendering
