#include "core/analytics/AnalyticManager.h"

#include <cstdlib>
#include <shared_mutex>

#include "analyticsEvent.pb.h"
#include "common/ThreadPool.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/analytics/AnalyticsRecorder.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/EventLoop.h"
#include "base/runtime/Timer.h"
#include "base/runtime/WorkspaceStore.h"
#include "preferences.pb.h"

namespace zel::analytics {

namespace {

constexpr uint64_t kCacheLimitBytes = 5000000;
constexpr uint64_t kPreferencesFallbackNs = 30ULL * 1000 * 1000 * 1000;

class RecorderSink final : public IEventSink {
public:
    explicit RecorderSink(std::unique_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    void Record(const std::string& event) override { recorder_->Record(event); }
    void Keep(const std::string& event) override { recorder_->Keep(event); }

private:
    std::unique_ptr<Recorder> recorder_;
};

std::unique_ptr<IEventSink> CreateDefaultSink(const std::atomic<bool>* cancel) {
    const std::string folder = AnalyticManager::DefaultFolder();
    if (folder.empty()) {
        return nullptr;
    }
    const CollectorSettings settings = LoadCollectorSettings();
    RecorderOptions options;
    options.collectorUrl = settings.url;
    options.cancel = cancel;
    return std::make_unique<RecorderSink>(std::make_unique<Recorder>(
        ToValidUtf8(folder), kCacheLimitBytes, ToValidUtf8(settings.authorization),
        &OnAnalyticsCacheReset, std::move(options)));
}

}  // namespace

AnalyticManager* AnalyticManager::instance_ = nullptr;
std::mutex AnalyticManager::instanceMutex_;

std::string AnalyticManager::DefaultFolder() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return base + "/Kexora/Quorvane/Analytics";
}

AnalyticManager::AnalyticManager(AnalyticManagerOptions options) : options_(std::move(options)) {
    if (!options_.createSink) {
        // Destruction cancels an upload under way (the creation flush can take the whole
        // time-out) instead of waiting for it; what was not delivered stays cached.
        options_.createSink = [this] { return CreateDefaultSink(&stopping_); };
    }
    eventLoop_ = std::make_unique<event_loop::EventLoop>(options_.clock);
    bool duplicate = false;
    {
        std::lock_guard lock(instanceMutex_);
        duplicate = instance_ != nullptr;
    }
    if (duplicate) {
        SendErrorToHost("AnalyticManager object should only get created once!");
    }
    eventLoop_->Start(0);
    eventLoop_->Post([this] { CreateRecorder(); });
    {
        std::lock_guard lock(instanceMutex_);
        instance_ = this;
    }
    // The timer exists before the subscription: a preferences change on another thread runs
    // ApplyPreferences at once, and that reads the timer.
    preferencesTimer_ = eventLoop_->CreateTimer([this] { ApplyStoredPreferences(); },
                                                kPreferencesFallbackNs, true);
    preferencesSubscription_ = zel_data::GetWorkspaceStore().Preferences().Subscribe(
        [this](const kx::data::Preferences& preferences) { ApplyPreferences(preferences); });
}

AnalyticManager::~AnalyticManager() {
    // Uploads still queued from here on go straight to the cache: each could take the whole
    // upload time-out, and destruction must not wait for all of them.
    stopping_.store(true);
    {
        std::lock_guard lock(instanceMutex_);
        if (instance_ == this) {
            instance_ = nullptr;
        }
    }
    // No preferences handler may start a flush once teardown has begun.
    preferencesSubscription_ = zel_data::EventId();
    // Removed on the loop itself, so a fallback that is firing right now has finished as well.
    try {
        eventLoop_->WaitEvent([this] {
            if (preferencesTimer_) {
                eventLoop_->RemoveTimer(preferencesTimer_);
            }
        });
    } catch (const event_loop::EventLoopNotRunning&) {
    }
    if (flushTask_.valid()) {
        flushTask_.wait();
    }
    try {
        eventLoop_->WaitEvent([this] {
            recorder_.store(nullptr);
            sink_.reset();
        });
    } catch (const event_loop::EventLoopNotRunning&) {
        SendErrorToHost("Event loop must be running");
    }
    preferencesTimer_.reset();
    eventLoop_->Stop();
    eventLoop_.reset();
    sink_.reset();
}

void AnalyticManager::SubmitEvent(const std::string& event) {
    // Every event is logged, whatever becomes of it: queued, posted or dropped.
    LogInfo("Analytic Event: %s", event.c_str());
    bool registered = false;
    {
        std::lock_guard lock(instanceMutex_);
        if (instance_ != nullptr) {
            registered = true;
            instance_->AddEvent(event);
        }
    }
    if (!registered) {
        SendErrorToHost("AnalyticManager object does not exist.... Event will not POST!");
    }
}

void AnalyticManager::AddEvent(const std::string& event) {
    std::lock_guard lock(mutex_);
    if (!analyticsEnabled_.has_value()) {
        pendingEvents_.push_back(event);
    } else if (*analyticsEnabled_) {
        RecordEvent(event);
    }
}

void AnalyticManager::RecordEvent(const std::string& event) {
    // Posted even while the recorder is still being made: its creation runs on the same loop
    // (and may wait for the cached events' upload), so the event reaches it once it exists.
    eventLoop_->Post([this, event] {
        IEventSink* sink = recorder_.load();
        if (sink == nullptr) {
            return;
        }
        if (stopping_.load()) {
            sink->Keep(event);
        } else {
            sink->Record(event);
        }
    });
}

void AnalyticManager::ApplyPreferences(const kx::data::Preferences& preferences) {
    if (preferencesTimer_) {
        eventLoop_->RemoveTimer(preferencesTimer_);
    }
    std::lock_guard lock(mutex_);
    analyticsEnabled_ = preferences.has_general() && preferences.general().analytics();
    // The queue follows the first answer: a later change must not replay what was queued
    // while the user's choice was still "off".
    const bool record = analyticsEnabled_.value_or(false);
    std::call_once(flushOnce_, [this, record] {
        // On the shared pool: it waits for this lock, which ApplyPreferences still holds. A
        // flush the pool refuses at exit leaves a broken future, which the destructor's wait
        // takes as done.
        flushTask_ =
            common::ThreadPool::Shared().Submit([this, record] { FlushPendingEvents(record); });
    });
}

std::optional<bool> AnalyticManager::AnalyticsEnabled() {
    std::lock_guard lock(mutex_);
    return analyticsEnabled_;
}

void AnalyticManager::ApplyStoredPreferences() {
    ApplyPreferences(zel_data::GetWorkspaceStore().Preferences().Snapshot());
}

void AnalyticManager::FlushPendingEvents(bool record) {
    std::lock_guard lock(mutex_);
    if (record) {
        for (const std::string& event : pendingEvents_) {
            RecordEvent(event);
        }
    }
    pendingEvents_.clear();
    pendingEvents_.shrink_to_fit();
}

void AnalyticManager::CreateRecorder() {
    std::unique_ptr<IEventSink> sink;
    try {
        sink = options_.createSink();
    } catch (...) {
        sink.reset();
    }
    if (!sink) {
        SendErrorToHost("AnalyticManager: Creation of analyticsRecorder failed.");
        return;
    }
    sink_ = std::move(sink);
    recorder_.store(sink_.get());
}

void OnAnalyticsCacheReset() {
    kx::analytics::Event event;
    event.mutable_analytic_reset();
    RecordAnalyticsMessage(event);
}

}  // namespace zel::analytics
