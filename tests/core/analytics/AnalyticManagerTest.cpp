/*
 * Drives an AnalyticManager against a fake recorder and checks which submitted events reach it, in
 * what order, and when they are dropped or kept. Make builds the manager with a manual clock and a
 * sink factory, and FakeSink writes into a shared SinkLog that the test thread waits on. The
 * preference lives in a process-wide store, so the usual order is to make the manager, set the
 * preference, wait for its notifications and then submit. Final comparisons come after the manager
 * is destroyed, so a late extra event would show up too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "AnalyticsTestSupport.h"
#include "core/analytics/AnalyticManager.h"
#include "base/runtime/Clock.h"
#include "base/runtime/WorkspaceStore.h"
#include "preferences.pb.h"

namespace zel::analytics {
namespace {

using namespace std::chrono_literals;

// What reached the recorder, in order; Record may be held to simulate a slow upload.
struct SinkLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> recorded;
    std::vector<std::string> kept;
    bool holdRecords = false;
    bool created = false;
    bool recordStarted = false;

    // The predicate runs with mutex held, so it may read the fields directly but must not call
    // anything that locks the same log, such as Recorded(). The result is false when five seconds
    // pass without the condition coming true, which keeps a failing case from hanging.
    template <typename Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return predicate(); });
    }
};

class FakeSink final : public IEventSink {
public:
    explicit FakeSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
    void Record(const std::string& event) override {
        // recordStarted is set before the hold and the event is appended after it, so a test can
        // tell a recording in progress from a finished one. Waiting releases the mutex, which lets
        // the test thread clear holdRecords and notify.
        std::unique_lock lock(log_->mutex);
        log_->recordStarted = true;
        log_->changed.notify_all();
        log_->changed.wait(lock, [&] { return !log_->holdRecords; });
        log_->recorded.push_back(event);
        log_->changed.notify_all();
    }
    void Keep(const std::string& event) override {
        std::lock_guard lock(log_->mutex);
        log_->kept.push_back(event);
        log_->changed.notify_all();
    }

private:
    std::shared_ptr<SinkLog> log_;
};

void SetAnalyticsPreference(std::optional<bool> enabled) {
    kx::data::Preferences preferences;
    if (enabled.has_value()) {
        preferences.mutable_general()->set_analytics(*enabled);
    }
    zel_data::GetWorkspaceStore().Preferences().Set(preferences);
}

class AnalyticManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is process-wide: start every case from "no preferences yet", unobserved.
        zel_data::GetWorkspaceStore().Preferences().Set(kx::data::Preferences());
        zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    }

    std::unique_ptr<AnalyticManager> Make(bool sinkFails = false) {
        {
            // A test may call Make twice on one log. Without this reset the wait below would
            // succeed on the flag left by the first manager.
            std::lock_guard lock(log_->mutex);
            log_->created = false;
        }
        AnalyticManagerOptions options;
        options.clock = clock_;
        // The factory holds its own reference to the log, so a manager keeps writing to the log it
        // was made with even if the test later replaces log_.
        options.createSink = [log = log_, sinkFails]() -> std::unique_ptr<IEventSink> {
            if (sinkFails) {
                return nullptr;
            }
            std::lock_guard lock(log->mutex);
            log->created = true;
            log->changed.notify_all();
            return std::make_unique<FakeSink>(log);
        };
        auto manager = std::make_unique<AnalyticManager>(std::move(options));
        // The cases below are about what happens once the recorder exists.
        if (!sinkFails) {
            EXPECT_TRUE(log_->WaitFor([&] { return log_->created; }));
        }
        return manager;
    }

    std::vector<std::string> Recorded() {
        std::lock_guard lock(log_->mutex);
        return log_->recorded;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<SinkLog> log_ = std::make_shared<SinkLog>();
    test::HostErrors errors_;
};

TEST_F(AnalyticManagerTest, EventsWaitForTheFirstPreferences) {
    struct Case {
        std::optional<bool> preference;
        std::vector<std::string> expected;
    };
    // The unset case stores what the store already holds, so no notification arrives and the three
    // events are still undecided when the manager goes.
    const Case cases[] = {{true, {"a", "b", "c"}}, {false, {}}, {std::nullopt, {}}};
    for (const auto& c : cases) {
        // gtest runs SetUp once per test, so each pass resets the store by hand and takes a fresh
        // log; otherwise the first case's preference and events would carry over.
        SetUp();
        log_ = std::make_shared<SinkLog>();
        auto manager = Make();
        for (const char* event : {"a", "b", "c"}) {
            AnalyticManager::SubmitEvent(event);
        }
        EXPECT_TRUE(Recorded().empty());
        SetAnalyticsPreference(c.preference);
        if (c.preference.value_or(false)) {
            ASSERT_TRUE(log_->WaitFor([&] { return log_->recorded.size() == 3; }));
        }
        manager.reset();
        EXPECT_EQ(Recorded(), c.expected);
    }
}

TEST_F(AnalyticManagerTest, FallbackAppliesTheStoredPreferencesAfterThirtySeconds) {
    auto manager = Make();
    AnalyticManager::SubmitEvent("queued");
    // 29 s is just short of the fallback and leaves the setting undecided; the further 1 s below
    // reaches 30 s exactly.
    clock_->AdvanceNs(29'000'000'000);
    SetAnalyticsPreference(std::nullopt);  // unchanged value: no notification
    EXPECT_FALSE(manager->AnalyticsEnabled().has_value());
    clock_->AdvanceNs(1'000'000'000);
    // The store holds no general section: analytics is off and the queue is discarded. A later
    // "on" records only what comes afterwards.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The fallback may be applied on another thread after the clock moves, so the result is
    // polled, for at most five seconds of real time.
    while (!manager->AnalyticsEnabled().has_value() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(manager->AnalyticsEnabled(), std::optional<bool>(false));
    SetAnalyticsPreference(true);
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    AnalyticManager::SubmitEvent("later");
    ASSERT_TRUE(log_->WaitFor([&] { return !log_->recorded.empty(); }));
    manager.reset();
    EXPECT_EQ(Recorded(), std::vector<std::string>{"later"});
}

TEST_F(AnalyticManagerTest, SwitchingOffDropsAndNothingIsReplayed) {
    auto manager = Make();
    SetAnalyticsPreference(true);
    // Each change is followed by this wait before the next submission. Without it an event could
    // still be judged by the preceding preference, and the recorded list would depend on timing.
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    AnalyticManager::SubmitEvent("on-1");
    SetAnalyticsPreference(false);
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    AnalyticManager::SubmitEvent("off");
    SetAnalyticsPreference(true);
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    AnalyticManager::SubmitEvent("on-2");
    ASSERT_TRUE(log_->WaitFor([&] { return log_->recorded.size() == 2; }));
    manager.reset();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"on-1", "on-2"}));
}

TEST_F(AnalyticManagerTest, FailuresAreReportedToTheHost) {
    AnalyticManager::SubmitEvent("nobody");
    {
        // The inner block destroys the manager before the error texts are read. Make skips its
        // wait here because a failing factory never sets created.
        auto manager = Make(/*sinkFails=*/true);
        SetAnalyticsPreference(true);
        zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
        AnalyticManager::SubmitEvent("dropped");
    }
    const auto texts = errors_.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "AnalyticManager object does not exist.... Event will not POST!"),
              1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "AnalyticManager: Creation of analyticsRecorder failed."),
              1);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(AnalyticManagerTest, SecondManagerTakesOverAndOutlivesTheFirst) {
    auto first = Make();
    auto second = Make();
    EXPECT_EQ(errors_.Texts(),
              std::vector<std::string>{"AnalyticManager object should only get created once!"});
    // The second manager has replaced the first as the target of SubmitEvent, and destroying the
    // first must leave it so.
    first.reset();
    SetAnalyticsPreference(true);
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    AnalyticManager::SubmitEvent("to-second");
    ASSERT_TRUE(log_->WaitFor([&] { return log_->recorded.size() == 1; }));
    second.reset();
}

// Making the recorder uploads what an earlier run cached, which can take the whole upload
// time-out; events accepted meanwhile wait for it instead of being lost.
TEST_F(AnalyticManagerTest, EventsAcceptedWhileTheRecorderIsMadeReachIt) {
    auto gate = std::make_shared<SinkLog>();  // holdRecords stands for the hanging flush
    gate->holdRecords = true;
    AnalyticManagerOptions options;
    options.clock = clock_;
    options.createSink = [log = log_, gate]() -> std::unique_ptr<IEventSink> {
        // Waiting here blocks the factory without holding gate's mutex, so the test can see
        // created and later open the gate. The manager's constructor has to return while this is
        // pending, because the gate is opened further down on the thread that constructs it.
        std::unique_lock lock(gate->mutex);
        gate->created = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return !gate->holdRecords; });
        return std::make_unique<FakeSink>(log);
    };
    auto manager = std::make_unique<AnalyticManager>(std::move(options));
    ASSERT_TRUE(gate->WaitFor([&] { return gate->created; }));
    SetAnalyticsPreference(true);
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    for (const char* event : {"during-1", "during-2"}) {
        AnalyticManager::SubmitEvent(event);
    }
    {
        std::lock_guard lock(gate->mutex);
        gate->holdRecords = false;
        gate->changed.notify_all();
    }
    ASSERT_TRUE(log_->WaitFor([&] { return log_->recorded.size() == 2; }));
    manager.reset();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"during-1", "during-2"}));
}

TEST_F(AnalyticManagerTest, TeardownKeepsQueuedEventsInsteadOfUploadingEach) {
    auto manager = Make();
    SetAnalyticsPreference(true);
    zel_data::GetWorkspaceStore().Preferences().WaitForPendingNotifications();
    {
        std::lock_guard lock(log_->mutex);
        log_->holdRecords = true;
    }
    for (const char* event : {"slow", "queued-1", "queued-2"}) {
        AnalyticManager::SubmitEvent(event);
    }
    // The event "slow" must already be inside Record when teardown starts, or it could be kept
    // with the others instead of recorded.
    ASSERT_TRUE(log_->WaitFor([&] { return log_->recordStarted; }));
    // Destruction may wait for the held Record call, and this thread is the one that clears
    // holdRecords, so the reset runs on a thread of its own.
    std::thread teardown([&] { manager.reset(); });
    // Once submissions find no manager, teardown has begun.
    while (errors_.Texts().empty()) {
        AnalyticManager::SubmitEvent("probe");
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(log_->mutex);
        log_->holdRecords = false;
        log_->changed.notify_all();
    }
    teardown.join();
    std::lock_guard lock(log_->mutex);
    EXPECT_EQ(log_->recorded, std::vector<std::string>{"slow"});
    std::vector<std::string> kept = log_->kept;
    // Probes accepted before teardown began may have been queued and kept as well. How many
    // depends on timing, so they are removed before comparing.
    kept.erase(std::remove(kept.begin(), kept.end(), "probe"), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"queued-1", "queued-2"}));
}

}  // namespace
}  // namespace zel::analytics
