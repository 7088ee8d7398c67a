/*
 * Turns engine calls into text lines in `calls_` and keeps selected arguments, so a test can check
 * what was asked and in which order, while answers come from public fields the test sets
 * beforehand. Callbacks registered through the Add and Set methods are stored with their owner or
 * context and run when a test calls one of the Fire methods, which start a thread and join it.
 * `mutex_` guards the recorded state and is not recursive, so methods call `Record` before they
 * lock it and callbacks run with it released. Layer creation funnels through `NextElementLayer`,
 * whose handles `LockSurface` later recognises.
 */
#include "support/RecordingRenderEngine.h"

#include <algorithm>
#include <thread>

namespace zel::testing {

// Takes `mutex_` itself, so a caller that already holds it would deadlock. Methods that also store
// arguments therefore lock a second time afterwards, and another thread can see the call line
// shortly before the stored arguments.
void RecordingRenderEngine::Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so calls recorded later do not change a list the test
// already holds.
std::vector<std::string> RecordingRenderEngine::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Compares whole lines, arguments included: after `SetCacheSize(512)`, "SetCacheSize 512" is found
// but "SetCacheSize" alone is not.
bool RecordingRenderEngine::Called(const std::string& call) {
    std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

std::vector<reroz::OutputRecord> RecordingRenderEngine::LastOutputs() {
    std::lock_guard lock(mutex_);
    return outputs_;
}

// Compositions are kept as a history over all layers, so the search runs from the newest entry
// back. With entries for layers 0, 1, 0 it returns the third for layer 0 and the second for layer
// 1.
std::vector<reroz::CompositionRecord> RecordingRenderEngine::LastComposition(int32_t layer) {
    std::lock_guard lock(mutex_);
    for (auto it = compositions_.rbegin(); it != compositions_.rend(); ++it) {
        if (it->first == layer) {
            return it->second;
        }
    }
    // A layer that was never composed gives the same empty list as one last composed with no
    // records.
    return {};
}

// The lambda can capture `status` by reference because the join keeps this call, and so the
// reference, alive until the last callback has returned.
void RecordingRenderEngine::FireVideoInputStatus(const reroz::VideoInputStatus& status) {
    std::thread([&] {
        std::vector<std::pair<reroz::VideoInputStatusCallback, void*>> copy;
        {
            // The list is copied under the lock and walked without it. A callback may then call
            // the engine again, even to add or remove registrations, without deadlocking or
            // disturbing the loop; such changes take effect from the next status on.
            std::lock_guard lock(mutex_);
            copy = videoStatus_;
        }
        for (auto& [fn, owner] : copy) {
            fn(owner, status);
        }
    }).join();
}

// Works like the video variant on its own list: snapshot under the lock, callbacks without it,
// then join.
void RecordingRenderEngine::FireAudioInputStatus(const reroz::AudioInputStatus& status) {
    std::thread([&] {
        std::vector<std::pair<reroz::AudioInputStatusCallback, void*>> copy;
        {
            std::lock_guard lock(mutex_);
            copy = audioStatus_;
        }
        for (auto& [fn, owner] : copy) {
            fn(owner, status);
        }
    }).join();
}

bool RecordingRenderEngine::HasVideoInputStatusCallback() {
    std::lock_guard lock(mutex_);
    return !videoStatus_.empty();
}

bool RecordingRenderEngine::HasDeviceChangeCallback() {
    std::lock_guard lock(mutex_);
    return deviceChange_ != nullptr;
}

int32_t RecordingRenderEngine::Initialize() {
    Record("Initialize");
    return initializeResult;
}

void RecordingRenderEngine::SetCacheSize(int32_t megabytes) {
    Record("SetCacheSize " + std::to_string(megabytes));
}

// There is one slot, not a list: a new callback replaces the old one together with its owner, and
// null clears it. The recorded line tells the two cases apart.
void RecordingRenderEngine::SetDeviceChangeCallback(reroz::DeviceChangeCallback callback,
                                                    void* owner) {
    Record(callback != nullptr ? "SetDeviceChangeCallback" : "SetDeviceChangeCallback null");
    std::lock_guard lock(mutex_);
    deviceChange_ = callback;
    deviceOwner_ = owner;
}

void RecordingRenderEngine::AddDisplayCloseCallback(reroz::DisplayCloseCallback callback,
                                                    void* owner) {
    Record("AddDisplayCloseCallback");
    std::lock_guard lock(mutex_);
    displayClose_.emplace_back(callback, owner);
}

void RecordingRenderEngine::RemoveDisplayCloseCallback(void* owner) {
    Record("RemoveDisplayCloseCallback");
    std::lock_guard lock(mutex_);
    // The owner pointer is the key, so each registration of that owner goes, duplicates too; an
    // unknown owner changes nothing.
    std::erase_if(displayClose_, [&](const auto& e) { return e.second == owner; });
}

void RecordingRenderEngine::AddVideoInputStatusCallback(reroz::VideoInputStatusCallback callback,
                                                        void* owner) {
    Record("AddVideoInputStatusCallback");
    std::lock_guard lock(mutex_);
    videoStatus_.emplace_back(callback, owner);
}

void RecordingRenderEngine::RemoveVideoInputStatusCallback(void* owner) {
    Record("RemoveVideoInputStatusCallback");
    std::lock_guard lock(mutex_);
    std::erase_if(videoStatus_, [&](const auto& e) { return e.second == owner; });
}

void RecordingRenderEngine::AddAudioInputStatusCallback(reroz::AudioInputStatusCallback callback,
                                                        void* owner) {
    Record("AddAudioInputStatusCallback");
    std::lock_guard lock(mutex_);
    audioStatus_.emplace_back(callback, owner);
}

void RecordingRenderEngine::RemoveAudioInputStatusCallback(void* owner) {
    Record("RemoveAudioInputStatusCallback");
    std::lock_guard lock(mutex_);
    std::erase_if(audioStatus_, [&](const auto& e) { return e.second == owner; });
}

// The recorded line holds just the number of outputs. The records replace the previous set as a
// whole and are read back through `LastOutputs`.
void RecordingRenderEngine::ConfigureOutputs(const std::vector<reroz::OutputRecord>& outputs) {
    Record("ConfigureOutputs " + std::to_string(outputs.size()));
    std::lock_guard lock(mutex_);
    outputs_ = outputs;
}

int32_t RecordingRenderEngine::StartOutputs() {
    Record("StartOutputs");
    // The outputs count as running when the scripted result is 0 and `startRunsOutputs` is set. A
    // start that fails also clears the flag, even if an earlier start had set it.
    outputsRunning_ = startOutputsResult == 0 && startRunsOutputs;
    return startOutputsResult;
}

// `full` affects the recorded text alone. With `stopStopsOutputs` off the running flag keeps its
// value, which lets a test play outputs that go on after a stop.
void RecordingRenderEngine::StopOutputs(bool full) {
    Record(full ? "StopOutputs full" : "StopOutputs");
    if (stopStopsOutputs) {
        outputsRunning_ = false;
    }
}

std::vector<reroz::DeviceDescription> RecordingRenderEngine::GetDeviceDescriptions() {
    std::lock_guard lock(mutex_);
    return devices;
}

void RecordingRenderEngine::SetLayerCount(int32_t count) {
    Record("SetLayerCount " + std::to_string(count));
}

// Leaves no line in `Calls()`; a test sees compositions through `LastComposition`. The transition
// time is dropped.
void RecordingRenderEngine::SetLayerComposition(
    int32_t layer, const std::vector<reroz::CompositionRecord>& records, double) {
    std::lock_guard lock(mutex_);
    compositions_.emplace_back(layer, records);
}

reroz::Handle RecordingRenderEngine::CreateRenderView(const reroz::RenderViewDescriptor& descriptor,
                                                      void*, void*) {
    Record("CreateRenderView " + std::to_string(descriptor.location) + " " + descriptor.screenId);
    std::lock_guard lock(mutex_);
    // A refused view is still recorded above, but does not advance the counter.
    if (viewHandle == 0) {
        return 0;
    }
    // `nextView_` starts at 0, so with `viewHandle` 50 the views get 50, 51, 52. Destroying a view
    // does not give its number back.
    return viewHandle + nextView_++;
}

// Live views are not tracked: any handle is recorded and answered with 0, also one that was never
// handed out.
int32_t RecordingRenderEngine::DestroyRenderView(reroz::Handle view, void*, void*) {
    Record("DestroyRenderView " + std::to_string(view));
    return 0;
}

void RecordingRenderEngine::UpdateRenderView(reroz::Handle view,
                                             const reroz::RenderViewDescriptor& descriptor) {
    Record("UpdateRenderView " + std::to_string(view) + " " + descriptor.screenId + " " +
           std::to_string(descriptor.width) + "x" + std::to_string(descriptor.height) + " " +
           descriptor.screenName);
}

void RecordingRenderEngine::ShowOutput(const std::string& renderId, bool visible) {
    Record("ShowOutput " + renderId + (visible ? " on" : " off"));
}

void RecordingRenderEngine::SetIdentification(const std::string& renderId, bool on) {
    Record("SetIdentification " + renderId + (on ? " on" : " off"));
}

bool RecordingRenderEngine::CheckGpu(int32_t* out, int32_t, int32_t) {
    // The caller may pass null when it wants just the return value.
    if (out != nullptr) {
        *out = 1;
    }
    return true;
}

// A fixed list of two effects in this order, with nothing but the name filled in.
std::vector<reroz::ssTransition> RecordingRenderEngine::GetBackgroundEffects() {
    reroz::ssTransition invert;
    invert.effect.name = "Background Invert";
    reroz::ssTransition blur;
    blur.effect.name = "Background Blur";
    return {invert, blur};
}

void RecordingRenderEngine::Select(int32_t layer, int32_t object) {
    Record("Select " + std::to_string(layer) + " " + std::to_string(object));
}

void RecordingRenderEngine::Clear(int32_t layer, int32_t object, double time,
                                  const reroz::ssTransition*) {
    // `std::to_string` writes floating-point values with six decimals, so a time of 1.5 is
    // recorded as "at 1.500000". Expected lines for mixes, positions, opacities and build times
    // need the same form.
    Record("Clear " + std::to_string(layer) + " " + std::to_string(object) + " at " +
           std::to_string(time));
}

// ---- Objects and media

reroz::Handle RecordingRenderEngine::CreateImageObject(const reroz::_prerollImageProps& props) {
    Record("CreateImageObject " + std::to_string(props.width) + "x" + std::to_string(props.height));
    return imageHandle;
}

// Draws synchronously into a temporary buffer that is gone on return, so `draw` must not keep the
// pointer. The recorded line holds the size the caller asked for, even where another size is
// drawn. Returns 0 after drawing and -1, without calling `draw`, when refused.
int32_t RecordingRenderEngine::LockSurface(reroz::Handle object, int32_t x, int32_t y,
                                           int32_t width, int32_t height, bool, bool,
                                           const reroz::LockDrawFunction& draw) {
    Record("LockSurface " + std::to_string(object) + " " + std::to_string(x) + " " +
           std::to_string(y) + " " + std::to_string(width) + " " + std::to_string(height));
    bool elementLayer = false;
    {
        // The lock covers the lookup alone and is released before `draw` runs, so the draw
        // function may call the engine.
        std::lock_guard lock(mutex_);
        elementLayer = object != 0 && elementLayers_.count(object) != 0;
    }
    // The scripted size applies to element layers and not to the image object. It is put in before
    // the range check below, so a scripted width or height of 0 makes the lock fail.
    if (elementLayer && lockDrawSize) {
        width = lockDrawSize->first;
        height = lockDrawSize->second;
    }
    // The zero test comes first because `imageHandle` is 0 by default, and a zero object would
    // otherwise match it.
    if (object == 0 || (object != imageHandle && !elementLayer) || width <= 0 || height <= 0) {
        return -1;
    }
    // Four bytes per pixel, zero-filled: 4 by 2 gives 32 bytes. Widening to `size_t` before
    // multiplying keeps large sizes from overflowing 32-bit arithmetic.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    draw(width, height, pixels.data());
    return 0;
}

void RecordingRenderEngine::ReleaseObject(reroz::Handle object) {
    Record("ReleaseObject " + std::to_string(object));
}

int32_t RecordingRenderEngine::TriggerObject(reroz::Handle object, int32_t layer, int32_t index,
                                             const reroz::_triggerProps& props,
                                             const reroz::ssTransition*,
                                             const std::vector<reroz::ssTransition>&) {
    Record("TriggerObject " + std::to_string(object) + " " + std::to_string(layer) + " " +
           std::to_string(index));
    // The properties are kept whatever the scripted answer is, so a test can inspect a refused
    // trigger too.
    std::lock_guard lock(mutex_);
    lastTrigger_ = props;
    return triggerObjectResult;
}

reroz::Handle RecordingRenderEngine::PrerollVideo(const reroz::_prerollVideoProps& props,
                                                  bool* hasAudio) {
    Record("PrerollVideo " + props.path);
    {
        std::lock_guard lock(mutex_);
        lastVideo_ = props;
    }
    // `hasAudio` is optional for the caller, and is filled even when the scripted handle is 0.
    if (hasAudio != nullptr) {
        *hasAudio = prerollHasAudio;
    }
    return prerollHandle;
}

// Answers the same `prerollHandle` as video. Unless the test changes it between prerolls, several
// media share one handle and so one entry in `media_`.
reroz::Handle RecordingRenderEngine::PrerollAudio(const reroz::_prerollAudioProps& props) {
    Record("PrerollAudio " + props.path);
    return prerollHandle;
}

void RecordingRenderEngine::SetInitialMix(reroz::Handle media, double mix) {
    Record("SetInitialMix " + std::to_string(media) + " " + std::to_string(mix));
}

void RecordingRenderEngine::UpdateMediaEffects(reroz::Handle media,
                                               const std::vector<reroz::ssTransition>& effects,
                                               double) {
    Record("UpdateMediaEffects " + std::to_string(media) + " " + std::to_string(effects.size()));
}

bool RecordingRenderEngine::AbortDelayedStart(reroz::Handle media) {
    Record("AbortDelayedStart " + std::to_string(media));
    return abortDelayedStartResult;
}

void RecordingRenderEngine::SetMediaAudioMode(reroz::Handle media, int32_t mode) {
    Record("SetMediaAudioMode " + std::to_string(media) + " " + std::to_string(mode));
}

// Registers or withdraws the callbacks of one media. A withdrawal returns after running deliveries
// have ended, so the caller may then free `context`. It must not be made from inside a media
// callback, as it would wait for that very call to finish.
void RecordingRenderEngine::SetMediaCallbacks(reroz::Handle media, int32_t layer, int32_t object,
                                              reroz::MediaProgressCallback progress,
                                              reroz::MediaCompletionCallback completion,
                                              void* context) {
    Record(std::string(progress != nullptr ? "SetMediaCallbacks " : "WithdrawMediaCallbacks ") +
           std::to_string(media));
    // A `unique_lock` is needed here because the condition variable releases the mutex while
    // waiting; a delivery needs it to count itself out.
    std::unique_lock lock(mutex_);
    if (progress == nullptr && completion == nullptr) {
        // Erasing before the wait keeps new deliveries for this media from starting. The count
        // spans all media, so a running delivery for another one is waited for as well.
        media_.erase(media);
        mediaIdle_.wait(lock, [&] { return mediaCalls_ == 0; });
        return;
    }
    // Registering again for the same media replaces the earlier entry.
    media_[media] = {progress, completion, context, layer, object};
}

bool RecordingRenderEngine::HasMediaCallbacks(reroz::Handle media) {
    std::lock_guard lock(mutex_);
    return media_.count(media) != 0;
}

// Runs the progress callback on a new thread and reports whether a registration was found. The
// join orders the write to `delivered` before the read at the end, so a plain bool is enough.
bool RecordingRenderEngine::FireMediaProgress(reroz::Handle media,
                                              const reroz::EngineMediaStatus& status) {
    bool delivered = false;
    std::thread([&] {
        MediaRegistration registration;
        {
            std::lock_guard lock(mutex_);
            // Lookup and count happen under one lock. A withdrawal therefore either erases first,
            // and nothing is delivered, or sees the raised count and waits.
            auto it = media_.find(media);
            if (it == media_.end()) {
                return;
            }
            registration = it->second;
            ++mediaCalls_;
        }
        // Called without the lock, on a copy of the registration, so the callback can use the
        // engine and the map may change meanwhile.
        registration.progress(registration.layer, registration.object, media, registration.context,
                              status);
        delivered = true;
        // The count drops after the callback has returned, and the notification wakes a withdrawal
        // waiting for it to reach 0.
        std::lock_guard lock(mutex_);
        --mediaCalls_;
        mediaIdle_.notify_all();
    }).join();
    return delivered;
}

// Follows the same protocol as `FireMediaProgress`. The registration stays in place after
// completion, so a test can fire again until it is withdrawn.
bool RecordingRenderEngine::FireMediaCompletion(reroz::Handle media) {
    bool delivered = false;
    std::thread([&] {
        MediaRegistration registration;
        {
            std::lock_guard lock(mutex_);
            auto it = media_.find(media);
            if (it == media_.end()) {
                return;
            }
            registration = it->second;
            ++mediaCalls_;
        }
        registration.completion(registration.layer, registration.object, media,
                                registration.context);
        delivered = true;
        std::lock_guard lock(mutex_);
        --mediaCalls_;
        mediaIdle_.notify_all();
    }).join();
    return delivered;
}

void RecordingRenderEngine::Transport(int32_t layer, int32_t object,
                                      const reroz::TransportCommand& command) {
    // The line names layer and object but not the command; commands are appended in order and read
    // through `TransportCommands`.
    Record("Transport " + std::to_string(layer) + " " + std::to_string(object));
    std::lock_guard lock(mutex_);
    transport_.push_back(command);
}

void RecordingRenderEngine::SetAudioChannels(const reroz::AudioChannels& channels, int32_t count,
                                             int32_t layer, int32_t object) {
    Record("SetAudioChannels " + std::to_string(count) + " " + std::to_string(layer) + " " +
           std::to_string(object));
    std::lock_guard lock(mutex_);
    // The whole channel set is kept, whatever `count` says; `count` appears in the recorded line
    // alone.
    lastChannels_ = channels;
}

void RecordingRenderEngine::SetForegroundAudio(bool on) {
    Record(std::string("SetForegroundAudio ") + (on ? "on" : "off"));
}

reroz::_triggerProps RecordingRenderEngine::LastTriggerProps() {
    std::lock_guard lock(mutex_);
    return lastTrigger_;
}

reroz::_prerollVideoProps RecordingRenderEngine::LastPrerollVideo() {
    std::lock_guard lock(mutex_);
    return lastVideo_;
}

reroz::AudioChannels RecordingRenderEngine::LastAudioChannels() {
    std::lock_guard lock(mutex_);
    return lastChannels_;
}

std::vector<reroz::TransportCommand> RecordingRenderEngine::TransportCommands() {
    std::lock_guard lock(mutex_);
    return transport_;
}

// Shared last step of the layer creation methods. It takes `mutex_` itself, so they must have
// released it before calling.
reroz::Handle RecordingRenderEngine::NextElementLayer(const reroz::LayerProps& props) {
    std::lock_guard lock(mutex_);
    // Stored before the refusal check, so `LastLayerProps` also shows the properties of a refused
    // creation.
    lastLayerProps_ = props;
    if (elementLayerHandle == 0) {
        return 0;
    }
    // With `elementLayerHandle` 100 the layers get 100, 101, 102, one sequence across all kinds of
    // layer.
    const reroz::Handle handle = elementLayerHandle + nextElementLayer_++;
    // Remembering the handle is what lets `LockSurface` accept it later. Handles are not removed
    // again, not even by `ReleaseObject`.
    elementLayers_.insert(handle);
    return handle;
}

reroz::LayerProps RecordingRenderEngine::LastLayerProps() {
    std::lock_guard lock(mutex_);
    return lastLayerProps_;
}

reroz::EngineScrollRecord RecordingRenderEngine::LastScrollRecord() {
    std::lock_guard lock(mutex_);
    return lastScroll_;
}

reroz::EngineMediaLayerRecord RecordingRenderEngine::LastMediaLayerRecord() {
    std::lock_guard lock(mutex_);
    return lastMediaLayer_;
}

std::vector<reroz::ssEffect> RecordingRenderEngine::LastLayerEffects() {
    std::lock_guard lock(mutex_);
    return lastLayerEffects_;
}

reroz::Handle RecordingRenderEngine::CreateLayer(reroz::Handle parent,
                                                 const reroz::LayerProps& props) {
    Record("CreateLayer " + std::to_string(parent));
    return NextElementLayer(props);
}

reroz::Handle RecordingRenderEngine::CreateMediaLayer(reroz::Handle parent,
                                                      const reroz::EngineMediaLayerRecord& record,
                                                      const std::vector<reroz::ssEffect>& effects) {
    Record("CreateMediaLayer " + std::to_string(parent) + " " + record.path);
    {
        // The inner block ends the lock before `NextElementLayer` takes it again; without it the
        // call would deadlock.
        std::lock_guard lock(mutex_);
        lastMediaLayer_ = record;
        lastLayerEffects_ = effects;
    }
    return NextElementLayer(record.layer);
}

reroz::Handle RecordingRenderEngine::CreateLiveVideoLayer(
    reroz::Handle parent, const reroz::EngineLiveVideoLayerRecord& record,
    const std::vector<reroz::ssEffect>& effects, bool firstInputUser) {
    // The flag is cast so that it is written as a number. Of the record itself, just its layer
    // properties are kept, by `NextElementLayer`; the input index shows in this line alone.
    Record("CreateLiveVideoLayer " + std::to_string(parent) + " " +
           std::to_string(record.inputIndex) + " " + std::to_string(int(record.layerFlag)) + " " +
           (firstInputUser ? "first" : "shared"));
    {
        std::lock_guard lock(mutex_);
        lastLayerEffects_ = effects;
    }
    return NextElementLayer(record.layer);
}

reroz::Handle RecordingRenderEngine::CreateOutputScreenLayer(
    reroz::Handle parent, const reroz::LayerProps& props, const reroz::EngineScreenInfo& screen) {
    Record("CreateOutputScreenLayer " + std::to_string(parent) + " " + screen.uuid);
    return NextElementLayer(props);
}

reroz::Handle RecordingRenderEngine::CreateMultiSegmentLayer(
    reroz::Handle parent, const reroz::LayerProps& props, const reroz::EngineScrollRecord& scroll) {
    Record("CreateMultiSegmentLayer " + std::to_string(parent));
    {
        std::lock_guard lock(mutex_);
        lastScroll_ = scroll;
    }
    return NextElementLayer(props);
}

// Overwrites the same last properties and scroll record that creation sets, and does so even when
// the scripted answer is false. Whether `layer` exists is not checked.
bool RecordingRenderEngine::UpdateSegments(reroz::Handle parent, const reroz::LayerProps& props,
                                           reroz::Handle layer,
                                           const reroz::EngineScrollRecord& scroll) {
    Record("UpdateSegments " + std::to_string(parent) + " " + std::to_string(layer));
    std::lock_guard lock(mutex_);
    lastLayerProps_ = props;
    lastScroll_ = scroll;
    return updateSegmentsResult;
}

void RecordingRenderEngine::ApplySegmentUpdate(reroz::Handle layer) {
    Record("ApplySegmentUpdate " + std::to_string(layer));
}

void RecordingRenderEngine::SetLayerPosition(reroz::Handle layer, float x, float y) {
    Record("SetLayerPosition " + std::to_string(layer) + " " + std::to_string(x) + " " +
           std::to_string(y));
}

void RecordingRenderEngine::SetLayerOpacity(reroz::Handle layer, float opacity) {
    Record("SetLayerOpacity " + std::to_string(layer) + " " + std::to_string(opacity));
}

// Accepts any layer and segment and draws at a fixed 16 by 16, a buffer of 1024 bytes. The pixels
// are dropped on return, so a test sees what its own draw function noted.
void RecordingRenderEngine::LockSegment(reroz::Handle layer, uint32_t segment,
                                        const reroz::LockDrawFunction& draw) {
    Record("LockSegment " + std::to_string(layer) + " " + std::to_string(segment));
    std::vector<uint8_t> pixels(16 * 16 * 4);
    draw(16, 16, pixels.data());
}

void RecordingRenderEngine::TriggerLayerBuild(reroz::Handle slide, reroz::Handle layer, bool out,
                                              double time) {
    // A build in of layer 100 on slide 3 at 0.5 reads "TriggerLayerBuild 3 100 in 0.500000".
    Record("TriggerLayerBuild " + std::to_string(slide) + " " + std::to_string(layer) + " " +
           (out ? "out" : "in") + " " + std::to_string(time));
}

}  // namespace zel::testing
