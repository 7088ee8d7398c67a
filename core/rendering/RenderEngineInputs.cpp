// The controller's audio and video input lists: host updates, monitoring and the media that
// auto-off inputs follow.

#include <utility>

#include "core/rendering/RenderEngineController.h"
#include "zelCore.pb.h"

namespace rendering {

void RenderEngineController::StartInputLists() {
    videoInputs_->SetEngine(engine_);
    // Live video of slide elements finds its input in the list, at the size its format gives.
    elementServices_->SetVideoInputLookup([this](int32_t index, VideoInputEntry* out) {
        VideoInput input;
        if (!videoInputs_->Get(index, &input)) {
            return false;
        }
        out->name = input.deviceName;
        out->mode = input.formatIndex;
        out->channels = input.routing.channels;
        const VideoInputFormat format = GetVideoInputFormat(index);
        out->width = format.width;
        out->height = format.height;
        return true;
    });
}

void RenderEngineController::StopInputLists() {
    elementServices_->SetVideoInputLookup(nullptr);
    // The preview goes before the engine does.
    if (const reroz::Handle preview = TakeVideoInputPreview(); preview != 0 && engine_ != nullptr) {
        engine_->Clear(reroz::kLayerIndexInputPreview, -1, 0.0, nullptr);
        engine_->ReleaseObject(preview);
    }
    // After this no store notification reaches the engine, and every input is closed.
    videoInputs_->SetEngine(nullptr);
    std::shared_ptr<IMedia> held;  // let go of after the lock: its end may come back here
    std::lock_guard lock(audioInputMutex_);
    held = audioInputs_.Clear(engine_);
}

void RenderEngineController::InputMediaTriggered(const std::shared_ptr<IMedia>& media,
                                                 reroz::Handle engineMedia) {
    std::shared_ptr<IMedia> previous;  // let go of after the lock
    std::lock_guard lock(audioInputMutex_);
    previous = audioInputs_.OnMediaTriggered(engine_, media, engineMedia);
}

void RenderEngineController::InputMediaEnded(const IMedia* media) {
    std::shared_ptr<IMedia> ended;  // let go of after the lock
    std::lock_guard lock(audioInputMutex_);
    ended = audioInputs_.MediaEnded(engine_, media);
}

ZelResult RenderEngineController::UpdateAudioInputs(const uint8_t* data, int32_t length) {
    kx::data::AudioInputSettings settings;
    if (data == nullptr || length < 0 || !settings.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    std::lock_guard lock(audioInputMutex_);
    audioInputs_.Apply(engine_, settings);
    return 0;
}

ZelResult RenderEngineController::StartMonitoringAudioInput(int32_t index) {
    std::lock_guard lock(audioInputMutex_);
    return engine_ != nullptr && audioInputs_.StartMonitoring(engine_, index)
               ? 0
               : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::StopMonitoringAudioInput(int32_t index) {
    std::lock_guard lock(audioInputMutex_);
    return engine_ != nullptr && audioInputs_.StopMonitoring(engine_, index)
               ? 0
               : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::StartMonitoringVideoInputAudio(int32_t index) {
    return videoInputs_->StartMonitoring(index) ? 0 : ZEL_RESULT_INVALID_ARGUMENT;
}

ZelResult RenderEngineController::StopMonitoringVideoInputAudio(int32_t index) {
    return videoInputs_->StopMonitoring(index) ? 0 : ZEL_RESULT_INVALID_ARGUMENT;
}

VideoInputFormat RenderEngineController::GetVideoInputFormat(int32_t index) {
    reroz::ssKXRender* const engine = engine_;
    reroz::ssKXRender::VideoInputFormatRecord record;
    if (engine == nullptr || index < 0 || !engine->GetVideoInputFormat(index, &record)) {
        return {};
    }
    return {record.width, record.height, record.frameRate, record.audioChannels};
}

reroz::Handle RenderEngineController::TakeVideoInputPreview() {
    std::lock_guard lock(videoInputPreviewMutex_);
    return std::exchange(videoInputPreview_, 0);
}

reroz::Handle RenderEngineController::VideoInputPreviewMedia() {
    std::lock_guard lock(videoInputPreviewMutex_);
    return videoInputPreview_;
}

ZelResult RenderEngineController::PreviewVideoInput(int32_t index) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    // One preview command at a time: the one shown and the one stored stay the same object.
    std::lock_guard lock(videoInputPreviewMutex_);
    // By index: the engine opens whatever its input list holds there, also for an index the
    // bridge's list does not know yet.
    reroz::_prerollLiveVideoProps props;
    props.inputName = "useIndex";
    props.inputIndex = index;
    props.enabled = 1;
    VideoInput input;
    if (videoInputs_->Get(index, &input)) {
        props.deviceId = input.deviceUniqueId;
        props.formatIndex = input.formatIndex;
        props.inputMode = input.formatIndex;
    }
    const reroz::Handle handle = engine->PrerollLiveVideo(props);
    if (handle == 0) {
        // Nothing to show: a preview reported as made would leave the host waiting for pictures.
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    reroz::_triggerProps trigger;
    trigger.objectIndex = 0;
    for (int32_t channel = 0; channel < reroz::kAudioBuses; ++channel) {
        reroz::_audioChannelInfo& info = trigger.audioChannels[size_t(channel)];
        info.gain = 1.0f;
        info.count = 1;
        info.outputs[0] = channel;
    }
    engine->SetInitialMix(handle, 1.0);
    if (engine->TriggerObject(handle, reroz::kLayerIndexInputPreview, 0, trigger, nullptr, {}) !=
        0) {
        engine->ReleaseObject(handle);
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // The trigger took the replaced preview's place on the layer; it can go now.
    const reroz::Handle replaced = std::exchange(videoInputPreview_, handle);
    if (replaced != 0) {
        engine->ReleaseObject(replaced);
    }
    return 0;
}

ZelResult RenderEngineController::TriggerClearLayerAction(int32_t destination, int32_t layer,
                                                          int32_t value) {
    reroz::ssKXRender* const engine = engine_;
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    // Held throughout, so no preview command comes between the clear and the release.
    std::lock_guard lock(videoInputPreviewMutex_);
    const ZelResult result = engine->ClearLayerAction(destination, layer, value);
    // The engine took the preview off its layer; the bridge lets go of it.
    if (const reroz::Handle preview = std::exchange(videoInputPreview_, 0); preview != 0) {
        engine->ReleaseObject(preview);
    }
    return result;
}

ZelResult RenderEngineController::UpdateNDIFinderSettings(bool enabled, uint64_t first,
                                                          uint64_t second) {
    reroz::ssKXRender* const engine = engine_;
    return engine != nullptr ? engine->UpdateNDIFinderSettings(enabled, first, second) : 0;
}

}  // namespace rendering
