#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/Event.h"

namespace kx::data {
class Preferences;
}

namespace zel {
class IClock;
}
namespace zel::event_loop {
class EventLoop;
class Timer;
}  // namespace zel::event_loop

namespace zel::analytics {

// Where accepted events go: the recorder in the engine, a fake in tests.
class IEventSink {
public:
    virtual ~IEventSink() = default;
    // Delivers the event or caches it; may block for one network request.
    virtual void Record(const std::string& event) = 0;
    // Keeps the event for the next start without any network work (used while shutting down).
    virtual void Keep(const std::string& event) = 0;
};

struct AnalyticManagerOptions {
    // Drives the 30-second fallback for the preferences; the steady clock when empty.
    std::shared_ptr<IClock> clock;
    // Made on the manager's loop thread; null means creation failed. Defaults to the recorder
    // in the user's analytics folder with the collector settings.
    std::function<std::unique_ptr<IEventSink>()> createSink;
};

// The engine's one gatekeeper for usage events: holds them until the user's analytics
// preference is known, drops them while analytics is off, and hands accepted ones to the
// recorder on a loop thread of its own, so no caller waits on the network.
class AnalyticManager {
public:
    explicit AnalyticManager(AnalyticManagerOptions options = {});
    ~AnalyticManager();
    AnalyticManager(const AnalyticManager&) = delete;
    AnalyticManager& operator=(const AnalyticManager&) = delete;

    // Any thread. Goes to the registered manager; reported to the host when there is none.
    static void SubmitEvent(const std::string& event);

    // The preferences handler; public so the engine's tests can drive it.
    void ApplyPreferences(const kx::data::Preferences& preferences);

    // Empty until the first preferences were applied, then the user's choice.
    std::optional<bool> AnalyticsEnabled();

    // `$XDG_DATA_HOME/Kexora/Quorvane/Analytics` (or under ~/.local/share); empty without either.
    static std::string DefaultFolder();

private:
    void AddEvent(const std::string& event);
    void RecordEvent(const std::string& event);  // with mutex_ held
    void ApplyStoredPreferences();
    void FlushPendingEvents(bool record);
    void CreateRecorder();

    static AnalyticManager* instance_;
    static std::mutex instanceMutex_;

    AnalyticManagerOptions options_;
    std::vector<std::string> pendingEvents_;
    std::mutex mutex_;
    std::unique_ptr<IEventSink> sink_;       // owned by the loop thread
    std::atomic<IEventSink*> recorder_{nullptr};  // published once creation returned
    std::atomic<bool> stopping_{false};
    std::unique_ptr<event_loop::EventLoop> eventLoop_;
    std::optional<bool> analyticsEnabled_;
    zel_data::EventId preferencesSubscription_;
    std::once_flag flushOnce_;
    std::future<void> flushTask_;
    std::shared_ptr<event_loop::Timer> preferencesTimer_;
};

// The reset callback given to the recorder: records one analytic_reset event.
void OnAnalyticsCacheReset();

}  // namespace zel::analytics
