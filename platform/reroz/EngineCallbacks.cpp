/*
 * Queues engine events on one serial executor and calls the host's registered functions from its
 * thread with mutex_ released. The post methods capture their arguments by value; when the job
 * runs it looks up the registration under the lock, raises callsRunning_, makes the call and
 * lowers the count through EndCall. Removals erase under the same lock and then wait for that
 * count to reach zero. Start must come before any post that is to be delivered, while
 * registrations do not depend on it and outlast a Stop.
 */
#include "platform/reroz/EngineCallbacks.h"

namespace reroz {

namespace {

// The callbacks object whose callback is running on this thread, so that a removal or a drain
// made from inside a callback does not wait for itself.
thread_local const EngineCallbacks* t_deliveringCallbacksOf = nullptr;

}  // namespace

void EngineCallbacks::Start() {
    std::lock_guard lock(mutex_);
    // A second Start keeps the running executor and its queue.
    if (!executor_) {
        executor_ = std::make_shared<common::SerialExecutor>();
    }
}

void EngineCallbacks::Stop() {
    std::shared_ptr<common::SerialExecutor> executor;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but shut down after it is released: a running job needs mutex_
        // to finish its call, so joining while holding it would deadlock. The member is null from
        // here on, so later posts are dropped and a second Stop does nothing.
        executor = std::move(executor_);
    }
    if (executor) {
        // From a callback this waits for nothing, and the executor lets its thread go when the
        // last copy goes: that thread ends when the callback returns.
        executor->Shutdown(common::SerialExecutor::Queued::Drop);
    }
}

bool EngineCallbacks::OnCallbackThread() const {
    return t_deliveringCallbacksOf == this;
}

void EngineCallbacks::Drain() {
    if (OnCallbackThread()) {
        return;
    }
    std::shared_ptr<common::SerialExecutor> executor;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the executor alive if Stop runs meanwhile, and the wait happens without
        // mutex_, which the queued jobs need.
        executor = executor_;
    }
    if (executor) {
        executor->WaitIdle();
    }
}

void EngineCallbacks::Post(std::function<void()> job) {
    std::shared_ptr<common::SerialExecutor> executor;
    {
        std::lock_guard lock(mutex_);
        executor = executor_;
    }
    if (!executor) {
        return;  // not running: nothing is delivered
    }
    executor->Post([this, job = std::move(job)] {
        // Clears the thread's mark however the job ends, so that later removals on this thread are
        // not mistaken for ones made inside a callback.
        struct Delivering {
            explicit Delivering(const EngineCallbacks* of) { t_deliveringCallbacksOf = of; }
            ~Delivering() { t_deliveringCallbacksOf = nullptr; }
        } delivering(this);
        job();
    });
}

void EngineCallbacks::EndCall() {
    {
        std::lock_guard lock(mutex_);
        --callsRunning_;
    }
    // Several removals can be waiting at once, so all are woken.
    idle_.notify_all();
}

// Takes a pointer to member so that one body serves all three lists. The loop walks a copy, so a
// callback may add or remove registrations without disturbing it; such a change shows from the
// next event on.
template <typename Entry, typename Call>
void EngineCallbacks::Deliver(List<Entry> EngineCallbacks::*list, Call call) {
    List<Entry> copy;
    {
        std::lock_guard lock(mutex_);
        copy = this->*list;
        // Returns before the count is raised, so no EndCall is owed.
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

// The caller holds `lock`; the wait releases it, which lets EndCall in. The count is shared by all
// registrations, so a removal also waits for a call into somebody else's.
void EngineCallbacks::WaitForCalls(std::unique_lock<std::mutex>& lock) {
    if (OnCallbackThread()) {
        return;  // a callback removing itself (or another): it would wait for itself
    }
    idle_.wait(lock, [&] { return callsRunning_ == 0; });
}

template <typename Entry>
void EngineCallbacks::Remove(List<Entry>& list, void* owner) {
    std::unique_lock lock(mutex_);
    // Erases before waiting, so no later delivery can pick the entry up. All entries of this owner
    // go, whichever function they name.
    std::erase_if(list, [&](const auto& entry) { return entry.second == owner; });
    WaitForCalls(lock);
}

void EngineCallbacks::SetDeviceChange(DeviceChangeCallback callback, void* owner) {
    std::unique_lock lock(mutex_);
    deviceChange_ = callback;
    deviceChangeOwner_ = callback != nullptr ? owner : nullptr;
    // Only clearing waits. Replacing one function with another returns at once, while a call to
    // the earlier one may still be running.
    if (callback == nullptr) {
        WaitForCalls(lock);
    }
}

void EngineCallbacks::AddDisplayClose(DisplayCloseCallback callback, void* owner) {
    std::lock_guard lock(mutex_);
    // Duplicates are kept: the same pair added twice is called twice for each event, and one
    // removal takes out both.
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
            // Read at delivery, not when posted: an event queued before the callback was changed
            // goes to the new one, and to nobody if it was cleared.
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
        // An unknown handle has nothing to withdraw and returns without waiting.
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
    // The captured shared_ptr keeps the status alive until the job has run.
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
        // Copied because the callbacks below may call SetMedia for this same handle, which erases
        // or overwrites the map entry.
        registration = it->second;
        ++callsRunning_;
    }
    if (status != nullptr && registration.progress != nullptr) {
        registration.progress(registration.layer, registration.object, media, registration.context,
                              *status);
    }
    // Completion comes after progress, so a final report carrying a status reaches both functions
    // in that order.
    if (completed && registration.completion != nullptr) {
        registration.completion(registration.layer, registration.object, media,
                                registration.context);
    }
    EndCall();
}

}  // namespace reroz
