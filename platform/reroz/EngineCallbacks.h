#pragma once

// The software engine's callbacks to its host: the registrations and the one thread that
// delivers them, with no engine lock held. A removal returns only after calls into that
// registration ended, except when made from the callback thread itself (it would wait for
// itself). Nothing is delivered while the thread is not running.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/SerialExecutor.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

class EngineCallbacks {
public:
    EngineCallbacks() = default;
    ~EngineCallbacks() { Stop(); }
    EngineCallbacks(const EngineCallbacks&) = delete;
    EngineCallbacks& operator=(const EngineCallbacks&) = delete;

    void Start();
    // Drops what is queued and joins the thread (lets it go when called on it).
    void Stop();
    // Blocks until every queued callback was delivered (returns at once on the callback thread).
    void Drain();
    void Post(std::function<void()> job);

    void SetDeviceChange(DeviceChangeCallback callback, void* owner);
    void AddDisplayClose(DisplayCloseCallback callback, void* owner);
    void RemoveDisplayClose(void* owner);
    void AddVideoInputStatus(VideoInputStatusCallback callback, void* owner);
    void RemoveVideoInputStatus(void* owner);
    void AddAudioInputStatus(AudioInputStatusCallback callback, void* owner);
    void RemoveAudioInputStatus(void* owner);

    void PostDeviceChange(const DeviceDescription& device, uint32_t flags);
    void PostDisplayClose(const std::string& renderId);
    void PostVideoInputStatus(const VideoInputStatus& status);
    void PostAudioInputStatus(const AudioInputStatus& status);

    // Media progress and completion by media handle; both null withdraws (waiting for a report
    // in progress).
    void SetMedia(Handle media, int32_t layer, int32_t object, MediaProgressCallback progress,
                  MediaCompletionCallback completion, void* context);
    bool HasMedia(Handle media);
    // `status` may be null (nothing but the completion to tell).
    void PostMedia(Handle media, std::shared_ptr<EngineMediaStatus> status, bool completed);

private:
    struct MediaRegistration {
        int32_t layer = 0;
        int32_t object = 0;
        MediaProgressCallback progress = nullptr;
        MediaCompletionCallback completion = nullptr;
        void* context = nullptr;
    };
    template <typename Entry>
    using List = std::vector<std::pair<Entry, void*>>;

    // True on the thread delivering this object's callbacks (of this run or an earlier one).
    bool OnCallbackThread() const;
    void WaitForCalls(std::unique_lock<std::mutex>& lock);
    template <typename Entry>
    void Remove(List<Entry>& list, void* owner);
    // Runs `call` for each registration copied under the lock, counted as running so that a
    // removal can wait for it.
    template <typename Entry, typename Call>
    void Deliver(List<Entry> EngineCallbacks::*list, Call call);
    void DeliverMedia(Handle media, const EngineMediaStatus* status, bool completed);
    void EndCall();

    std::mutex mutex_;
    std::condition_variable idle_;  // a registration's call ended
    // Between Start and Stop; shared so that a post or a drain goes on outside the lock.
    std::shared_ptr<common::SerialExecutor> executor_;
    int32_t callsRunning_ = 0;
    DeviceChangeCallback deviceChange_ = nullptr;
    void* deviceChangeOwner_ = nullptr;
    List<DisplayCloseCallback> displayClose_;
    List<VideoInputStatusCallback> videoStatus_;
    List<AudioInputStatusCallback> audioStatus_;
    std::map<Handle, MediaRegistration> media_;
};

}  // namespace reroz
