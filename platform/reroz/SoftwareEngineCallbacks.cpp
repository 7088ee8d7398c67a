// The software engine's callback registrations and test hooks that raise events; delivery is
// EngineCallbacks' (one thread, no engine lock held).

#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {

// Hands registrations and raised events on to the one callbacks object in impl_, and keeps no
// state of its own. Display-close and input-status listeners are added together with an owner
// pointer, and removal passes that pointer alone, so the owner given on removal must be the one
// used when adding. The test hooks post their events into the same object that holds the
// registrations.
void SoftwareEngine::SetDeviceChangeCallback(DeviceChangeCallback callback, void* owner) {
    impl_->callbacks.SetDeviceChange(callback, owner);
}

void SoftwareEngine::AddDisplayCloseCallback(DisplayCloseCallback callback, void* owner) {
    impl_->callbacks.AddDisplayClose(callback, owner);
}
// With only the owner to go by, a caller cannot single out one of several callbacks it added under
// the same owner.
void SoftwareEngine::RemoveDisplayCloseCallback(void* owner) {
    impl_->callbacks.RemoveDisplayClose(owner);
}
void SoftwareEngine::AddVideoInputStatusCallback(VideoInputStatusCallback callback, void* owner) {
    impl_->callbacks.AddVideoInputStatus(callback, owner);
}
void SoftwareEngine::RemoveVideoInputStatusCallback(void* owner) {
    impl_->callbacks.RemoveVideoInputStatus(owner);
}
void SoftwareEngine::AddAudioInputStatusCallback(AudioInputStatusCallback callback, void* owner) {
    impl_->callbacks.AddAudioInputStatus(callback, owner);
}
void SoftwareEngine::RemoveAudioInputStatusCallback(void* owner) {
    impl_->callbacks.RemoveAudioInputStatus(owner);
}

// Keyed by the media handle rather than by an owner; layer, object and context are passed along
// unchanged.
void SoftwareEngine::SetMediaCallbacks(Handle media, int32_t layer, int32_t object,
                                       MediaProgressCallback progress,
                                       MediaCompletionCallback completion, void* context) {
    impl_->callbacks.SetMedia(media, layer, object, progress, completion, context);
}

// Only posts the event for this render id; no display is touched here.
void SoftwareEngine::CloseDisplay(const std::string& renderId) {
    impl_->callbacks.PostDisplayClose(renderId);
}

void SoftwareEngine::EmitVideoInputStatus(const VideoInputStatus& status) {
    impl_->callbacks.PostVideoInputStatus(status);
}

void SoftwareEngine::EmitAudioInputStatus(const AudioInputStatus& status) {
    impl_->callbacks.PostAudioInputStatus(status);
}

void SoftwareEngine::DrainCallbacks() {
    impl_->callbacks.Drain();
}

}  // namespace reroz
