#include "platform/reroz/EngineCallbacks.h"

#include "common/LetGoThreads.h"

namespace reroz {

void EngineCallbacks::Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        return;
    }
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    threadId_ = thread_.get_id();
}

void EngineCallbacks::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        thread = std::move(thread_);
    }
    idle_.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    } else if (thread.joinable()) {
        common::LetGo(std::move(thread));  // stopped from a callback: it ends when that returns
    }
}

void EngineCallbacks::Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        idle_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) {
            queue_.clear();
            idle_.notify_all();
            return;
        }
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        lock.unlock();
        job();
        lock.lock();
        delivering_ = false;
        idle_.notify_all();
    }
}

void EngineCallbacks::Drain() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == threadId_) {
        return;
    }
    idle_.wait(lock,
               [&] { return stop_ || !thread_.joinable() || (queue_.empty() && !delivering_); });
}

void EngineCallbacks::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable() || stop_) {
            return;  // not running: nothing is delivered
        }
        queue_.push_back(std::move(job));
    }
    idle_.notify_all();
}

void EngineCallbacks::EndCall() {
    {
        std::lock_guard lock(mutex_);
        --callsRunning_;
    }
    idle_.notify_all();
}

template <typename Entry, typename Call>
void EngineCallbacks::Deliver(List<Entry> EngineCallbacks::*list, Call call) {
    List<Entry> copy;
    {
        std::lock_guard lock(mutex_);
        copy = this->*list;
        if (copy.empty()) {
            return;
        }
        ++callsRunning_;
    }
    for (auto& [fn, owner] : copy) {
        call(fn, owner);
    }
    EndCall();
}

void EngineCallbacks::WaitForCalls(std::unique_lock<std::mutex>& lock) {
    if (std::this_thread::get_id() == threadId_) {
        return;  // a callback removing itself (or another): it would wait for itself
    }
    idle_.wait(lock, [&] { return callsRunning_ == 0; });
}

template <typename Entry>
void EngineCallbacks::Remove(List<Entry>& list, void* owner) {
    std::unique_lock lock(mutex_);
    std::erase_if(list, [&](const auto& entry) { return entry.second == owner; });
    WaitForCalls(lock);
}

void EngineCallbacks::SetDeviceChange(DeviceChangeCallback callback, void* owner) {
    std::unique_lock lock(mutex_);
    deviceChange_ = callback;
    deviceChangeOwner_ = callback != nullptr ? owner : nullptr;
    if (callback == nullptr) {
        WaitForCalls(lock);
    }
}

void EngineCallbacks::AddDisplayClose(DisplayCloseCallback callback, void* owner) {
    std::lock_guard lock(mutex_);
    displayClose_.emplace_back(callback, owner);
}
void EngineCallbacks::RemoveDisplayClose(void* owner) {
    Remove(displayClose_, owner);
}
void EngineCallbacks::AddVideoInputStatus(VideoInputStatusCallback callback, void* owner) {
    std::lock_guard lock(mutex_);
    videoStatus_.emplace_back(callback, owner);
}
void EngineCallbacks::RemoveVideoInputStatus(void* owner) {
    Remove(videoStatus_, owner);
}
void EngineCallbacks::AddAudioInputStatus(AudioInputStatusCallback callback, void* owner) {
    std::lock_guard lock(mutex_);
    audioStatus_.emplace_back(callback, owner);
}
void EngineCallbacks::RemoveAudioInputStatus(void* owner) {
    Remove(audioStatus_, owner);
}

void EngineCallbacks::PostDeviceChange(const DeviceDescription& device, uint32_t flags) {
    Post([this, device, flags] {
        DeviceChangeCallback fn = nullptr;
        void* owner = nullptr;
        {
            std::lock_guard lock(mutex_);
            fn = deviceChange_;
            owner = deviceChangeOwner_;
            if (fn == nullptr) {
                return;
            }
            ++callsRunning_;
        }
        fn(owner, 0, device, flags);
        EndCall();
    });
}

void EngineCallbacks::PostDisplayClose(const std::string& renderId) {
    Post([this, renderId] {
        Deliver(&EngineCallbacks::displayClose_,
                [&](DisplayCloseCallback fn, void* owner) { fn(owner, renderId); });
    });
}

void EngineCallbacks::PostVideoInputStatus(const VideoInputStatus& status) {
    Post([this, status] {
        Deliver(&EngineCallbacks::videoStatus_,
                [&](VideoInputStatusCallback fn, void* owner) { fn(owner, status); });
    });
}

void EngineCallbacks::PostAudioInputStatus(const AudioInputStatus& status) {
    Post([this, status] {
        Deliver(&EngineCallbacks::audioStatus_,
                [&](AudioInputStatusCallback fn, void* owner) { fn(owner, status); });
    });
}

void EngineCallbacks::SetMedia(Handle media, int32_t layer, int32_t object,
                               MediaProgressCallback progress, MediaCompletionCallback completion,
                               void* context) {
    std::unique_lock lock(mutex_);
    if (progress == nullptr && completion == nullptr) {
        if (media_.erase(media) != 0) {
            WaitForCalls(lock);
        }
        return;
    }
    media_[media] = {layer, object, progress, completion, context};
}

bool EngineCallbacks::HasMedia(Handle media) {
    std::lock_guard lock(mutex_);
    return media_.count(media) != 0;
}

void EngineCallbacks::PostMedia(Handle media, std::shared_ptr<EngineMediaStatus> status,
                                bool completed) {
    Post([this, media, status, completed] { DeliverMedia(media, status.get(), completed); });
}

void EngineCallbacks::DeliverMedia(Handle media, const EngineMediaStatus* status, bool completed) {
    MediaRegistration registration;
    {
        std::lock_guard lock(mutex_);
        auto it = media_.find(media);
        if (it == media_.end()) {
            return;  // withdrawn after the report was queued
        }
        registration = it->second;
        ++callsRunning_;
    }
    if (status != nullptr && registration.progress != nullptr) {
        registration.progress(registration.layer, registration.object, media, registration.context,
                              *status);
    }
    if (completed && registration.completion != nullptr) {
        registration.completion(registration.layer, registration.object, media,
                                registration.context);
    }
    EndCall();
}

}  // namespace reroz
