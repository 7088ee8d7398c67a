// The controller's audio and video input lists: host updates, monitoring and the media that
// auto-off inputs follow.

#include "core/rendering/RenderEngineController.h"
#include "zelCore.pb.h"

namespace rendering {

void RenderEngineController::StartInputLists() {
    videoInputs_->SetEngine(engine_);
}

void RenderEngineController::StopInputLists() {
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

}  // namespace rendering
