// Timers: the duration text, when a timer text is redrawn, the running timer's value through
// stop, start, reset, increment and overrun, its runtime entry in the render-state store, and the
// timers a message shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/Timers.h"
#include "core/triggering/resources/ControllerResources.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "timers.pb.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::HandlerHooks;
namespace res = triggering::resources;
using res::TimerResource;

kx::data::Timer_Format Format(int h, int m, int s, int f) {
    kx::data::Timer_Format format;
    format.set_hour(static_cast<kx::data::Timer_Format_Style>(h));
    format.set_minute(static_cast<kx::data::Timer_Format_Style>(m));
    format.set_second(static_cast<kx::data::Timer_Format_Style>(s));
    format.set_millisecond(static_cast<kx::data::Timer_Format_Style>(f));
    return format;
}

kx::data::Timer_Configuration Countdown(double seconds, bool overrun = false) {
    kx::data::Timer_Configuration configuration;
    configuration.mutable_countdown()->set_duration(seconds);
    configuration.set_allows_overrun(overrun);
    return configuration;
}

TEST(TimerTest, RedrawWhenTheShownUnitChanges) {
    const struct {
        double current, last;
        int32_t rate;
        bool redraw;
    } cases[] = {
        {10.2, 10.9, kRateSeconds, true},   // 0.7 s fell within the same second
        {10.1, 10.2, kRateSeconds, false},  // 0.1 s
        {9.95, 10.0, kRateSeconds, true},   // a whole second crossed
        {10.0, 10.25, kRateSeconds, true},  // exactly 250 ms
        {119.0, 120.0, kRateMinutes, true},
        {121.0, 170.0, kRateMinutes, false},
        {3599.0, 3600.0, kRateHours, true},
        {10.0, 10.0, kRateMilliseconds, true},
        {10.0, 10.0, 99, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.current << " " << c.last << " " << c.rate);
        EXPECT_EQ(NeedsTimerUpdate(c.current, c.last, c.rate), c.redraw);
    }
    EXPECT_EQ(TimerUpdateRateOf(Format(1, 2, 2, 0)), kRateSeconds);
    EXPECT_EQ(TimerUpdateRateOf(Format(1, 1, 0, 0)), kRateMinutes);
    EXPECT_EQ(TimerUpdateRateOf(Format(0, 0, 0, 1)), kRateMilliseconds);
    EXPECT_EQ(TimerUpdateRateOf(Format(1, 0, 0, 0)), kRateHours);
    // Nothing set is drawn as seconds ("299"), so it is redrawn every second.
    EXPECT_EQ(TimerUpdateRateOf(Format(0, 0, 0, 0)), kRateSeconds);
}

// The wall time of a local time of day in 2026 (month 1..12), in this machine's time zone.
int64_t LocalWallNs(int month, int day, int hour, int minute) {
    tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return int64_t{mktime(&local)} * 1'000'000'000;
}

// An engine that only has a clock and remembers what it was asked to take off the air.
class ClockEngine final : public triggering::ITriggerEngine {
public:
    std::optional<ZelResourceInfo> FindResourceInfo(int32_t, const ZelUUID&,
                                                    const std::string*) const override {
        return std::nullopt;
    }
    const ZelResourceInfo* GetHostResourceInfo() const override { return nullptr; }
    double GetCurrentTime() const override { return now; }
    void DeactivateResource(std::shared_ptr<res::TriggerableResource> r) override {
        ++deactivated;
        r->OnDeactivate();
    }
    double now = 0.0;
    int deactivated = 0;
};

class RunningTimer : public ::testing::Test {
protected:
    void SetUp() override { zel_data::GetRenderStateStore().ResetForTesting(); }
    void TearDown() override { zel_data::GetRenderStateStore().ResetForTesting(); }

    void At(double t) {
        engine.now = t;
        timer->Update(&engine, nullptr, {});
    }
    // Sets the action and runs it as the execute context does for a timer already on air.
    void Act(int32_t action, const kx::data::Timer_Configuration& configuration,
             float increment = 0) {
        if (action == TimerResource::kReset || action == TimerResource::kResetAndStart ||
            (action == TimerResource::kStart && timer->ConfigurationDiffers(configuration))) {
            timer->Configure(configuration);
        }
        timer->SetAction(action);
        switch (action) {
            case TimerResource::kStop:
            case TimerResource::kReset:
                timer->Stop();
                break;
            case TimerResource::kIncrement:
                timer->Increment(increment);
                break;
            default:
                timer->Start();
        }
    }
    std::optional<kx::data::TimerRuntimeState> Entry() {
        auto& states = zel_data::GetRenderStateStore().TimerStates();
        const auto snapshot = states.Snapshot();
        for (const auto& s : snapshot) {
            if (s.timer_name() == "t") {
                return s;
            }
        }
        return std::nullopt;
    }

    ClockEngine engine;
    std::shared_ptr<TimerResource> timer =
        std::make_shared<TimerResource>(ZelClientContext{}, res::ResourceKey{}, NewId(), "t");
};

TEST_F(RunningTimer, StopKeepsTheTimeStartContinuesResetRestores) {
    const auto ten = Countdown(10);
    timer->Configure(ten);
    Act(TimerResource::kStart, ten);
    At(1.0);
    At(5.0);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 6.0);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(5.5), 5.5);  // between ticks
    Act(TimerResource::kStop, ten);
    for (double t : {6.0, 7.0, 30.0}) {
        At(t);
        EXPECT_DOUBLE_EQ(timer->GetValueAt(t), 6.0);
    }
    ASSERT_TRUE(Entry());
    EXPECT_FALSE(Entry()->is_running());
    EXPECT_DOUBLE_EQ(Entry()->current_time(), 6.0);
    // Same configuration: START does not reload it and the timer continues from 6 s.
    Act(TimerResource::kStart, ten);
    At(40.0);
    At(42.0);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 4.0);
    EXPECT_TRUE(Entry()->is_running());
    Act(TimerResource::kReset, ten);
    At(43.0);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 10.0);
    EXPECT_TRUE(timer->HasChanged());
    At(44.0);
    EXPECT_FALSE(timer->HasChanged());
}

TEST_F(RunningTimer, IncrementMovesTheValueByKind) {
    const struct {
        kx::data::Timer_Configuration configuration;
        double expected;  // value after 2 s running and an increment of 5
    } cases[] = {
        {Countdown(10), 13.0},
        {[] {
             kx::data::Timer_Configuration c;
             c.mutable_elapsed_time()->set_start_time(100);
             return c;
         }(),
         97.0},  // counting up: the increment takes elapsed time away
        {[] {
             kx::data::Timer_Configuration c;
             c.mutable_elapsed_time()->set_start_time(100);
             c.mutable_elapsed_time()->set_end_time(0);
             c.mutable_elapsed_time()->set_has_end_time(true);
             return c;
         }(),
         103.0},  // counting down: more time left
    };
    for (const auto& c : cases) {
        timer =
            std::make_shared<TimerResource>(ZelClientContext{}, res::ResourceKey{}, NewId(), "t");
        timer->Configure(c.configuration);
        Act(TimerResource::kStart, c.configuration);
        At(1.0);
        At(3.0);
        Act(TimerResource::kIncrement, c.configuration, 5.0f);
        At(3.0);
        EXPECT_DOUBLE_EQ(timer->GetValueAt(0), c.expected);
        EXPECT_DOUBLE_EQ(Entry()->action_type().increment_amount(), 5.0);
        zel_data::GetRenderStateStore().ResetForTesting();
    }
}

TEST_F(RunningTimer, TicksWriteTheValueWithoutWaitingOrRaising) {
    const auto ten = Countdown(10);
    timer->Configure(ten);
    Act(TimerResource::kStart, ten);
    At(1.0);
    auto& states = zel_data::GetRenderStateStore().TimerStates();
    std::atomic<int> raised{0};
    auto subscription =
        states.Subscribe([&](const std::vector<kx::data::TimerRuntimeState>&) { ++raised; });
    const uint64_t before = timer->QuietPublications();
    At(2.0);
    At(3.0);
    EXPECT_EQ(timer->QuietPublications(), before + 2);
    EXPECT_DOUBLE_EQ(Entry()->current_time(), 8.0);
    {
        // A reader holding the list: the tick skips its value instead of waiting for it (on this
        // very thread a wait would never end).
        states.Read([&](const std::vector<kx::data::TimerRuntimeState>&) { At(4.0); });
    }
    EXPECT_DOUBLE_EQ(Entry()->current_time(), 8.0);
    At(5.0);
    EXPECT_DOUBLE_EQ(Entry()->current_time(), 6.0);
    states.WaitForPendingNotifications();
    EXPECT_EQ(raised.load(), 0);
}

TEST_F(RunningTimer, OverrunEndsATimerUnlessAllowed) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        engine.deactivated = 0;
        timer =
            std::make_shared<TimerResource>(ZelClientContext{}, res::ResourceKey{}, NewId(), "t");
        const auto two = Countdown(2, allowed);
        timer->Configure(two);
        Act(TimerResource::kStart, two);
        At(10.0);
        At(13.0);
        EXPECT_TRUE(timer->HasOverrun());
        EXPECT_DOUBLE_EQ(timer->GetValueAt(0), allowed ? -1.0 : 0.0);
        EXPECT_EQ(engine.deactivated, 0);
        At(13.016);
        EXPECT_EQ(engine.deactivated, allowed ? 0 : 1);
        EXPECT_EQ(timer->IsRunning(), allowed);
        // Deactivation took the runtime entry out and nothing put it back.
        EXPECT_EQ(Entry().has_value(), allowed);
        zel_data::GetRenderStateStore().ResetForTesting();
    }
}

TEST_F(RunningTimer, ElapsedCountingDownPublishesItsEndValue) {
    kx::data::Timer_Configuration config;
    config.mutable_elapsed_time()->set_start_time(600);
    config.mutable_elapsed_time()->set_end_time(0);
    config.mutable_elapsed_time()->set_has_end_time(true);
    timer->Configure(config);
    Act(TimerResource::kStart, config);
    At(0.5);
    At(100.5);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 500.0);
    At(601.0);
    EXPECT_TRUE(timer->HasOverrun());
    At(601.016);
    EXPECT_EQ(engine.deactivated, 1);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 0.0);
}

TEST_F(RunningTimer, CountdownToTimeOfDayAndConfigurationChanges) {
    // 11:30 PM local time on the timer's (manual) wall clock, whatever the machine's.
    auto wall = std::make_shared<ManualClock>(0, LocalWallNs(3, 3, 23, 30));
    timer = std::make_shared<TimerResource>(ZelClientContext{}, res::ResourceKey{}, NewId(), "t",
                                            nullptr, wall);
    kx::data::Timer_Configuration config;
    config.mutable_countdown_to_time()->set_time_of_day(11 * 3600);
    config.mutable_countdown_to_time()->set_period(
        kx::data::Timer_Configuration_TimerTypeCountdownToTime::TIME_PERIOD_PM);
    timer->Configure(config);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 23.5 * 3600);  // to 11 PM of the next day
    EXPECT_EQ(timer->GetTimerKind(), TimerResource::kCountdownToTime);
    // A minute later on that clock, 22 h 29 min are left; the machine's own time plays no part.
    wall->AdvanceNs(int64_t{60} * 1'000'000'000);
    timer->Configure(config);
    EXPECT_DOUBLE_EQ(timer->GetValueAt(0), 23.5 * 3600 - 60);

    // A different configuration reloads only while the timer has not started since.
    timer->Configure(Countdown(10));
    EXPECT_FALSE(timer->ConfigurationDiffers(Countdown(10)));
    EXPECT_TRUE(timer->ConfigurationDiffers(Countdown(20)));
    EXPECT_TRUE(timer->ConfigurationDiffers(Countdown(10, true)));
    Act(TimerResource::kStart, Countdown(10));
    EXPECT_FALSE(timer->ConfigurationDiffers(Countdown(20)));
}

// A timer action through the engine counts down to a time of day from the engine clock's wall
// time: on a manual clock the value is the same on every run, whatever the machine's time.
TEST(TimerTest, CountdownToTimeOfDayReadsTheEngineClock) {
    zel_data::GetRenderStateStore().ResetForTesting();
    EngineHarness h;
    h.clock->SetWallNs(LocalWallNs(6, 10, 22, 15));
    kx::data::Timer_Configuration toEleven;
    toEleven.mutable_countdown_to_time()->set_time_of_day(11 * 3600);
    toEleven.mutable_countdown_to_time()->set_period(
        kx::data::Timer_Configuration_TimerTypeCountdownToTime::TIME_PERIOD_PM);
    const ZelUUID uuid = NewId();
    TimerHandle handle;
    HandlerHooks hooks;
    hooks.preroll = [&](ActionPrerollContext* p) {
        bool created = false;
        handle = p->Factory().FindOrCreateTimer(uuid, &created, "eleven");
    };
    hooks.execute = [&](ActionExecuteContext* x) {
        x->ApplyTimerAction(handle, NewId(), true, &toEleven, TimerResource::kStart, 0.0f,
                            "eleven");
    };
    h.Hooks(kx::data::Action::ACTION_TYPE_TIMER, hooks);
    h.Activate(h.PrerollAction(kx::data::Action::ACTION_TYPE_TIMER));
    h.Tick(1.0);
    h.Tick(9.0);
    h.Run([&](TriggerEngine& e) {
        auto timer = std::static_pointer_cast<TimerResource>(e.FindResource(13, uuid, nullptr));
        ASSERT_TRUE(timer);
        EXPECT_EQ(timer->GetTimerKind(), TimerResource::kCountdownToTime);
        // 45 minutes to 11 PM when it was set up; it started on the activation's tick, and the
        // two ticks since took 10 s of them.
        EXPECT_NEAR(timer->GetValueAt(0), 45 * 60 - 10.0, 1e-6);
    });
    zel_data::GetRenderStateStore().ResetForTesting();
}

TEST(TimerTest, ValidationReplacesUnknownNumbers) {
    EXPECT_EQ(ValidateTimerAction(5), 5);
    EXPECT_EQ(ValidateTimerAction(6), 2);
    EXPECT_EQ(ValidateTimerAction(-1), 2);
    EXPECT_EQ(ValidateResourceState(4), 4);
    EXPECT_EQ(ValidateResourceState(7), 3);
}

class TimersDocument : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetRenderStateStore().ResetForTesting();
        zel_data::GetWorkspaceStore().ResetForTesting();
        kx::data::TimersDocument document;
        for (const char* name : {"first", "second"}) {
            auto* timer = document.add_timers();
            timer->set_name(name);
            UUIDToProtoString(NewId(), timer->mutable_uuid());
            *timer->mutable_configuration() = Countdown(60);
        }
        ParseUUID(document.timers(1).uuid(), &second);
        zel_data::GetWorkspaceStore().TimersDocument().Set(document);
    }
    void TearDown() override {
        zel_data::GetRenderStateStore().ResetForTesting();
        zel_data::GetWorkspaceStore().ResetForTesting();
    }
    ZelUUID second{};
};

TEST_F(TimersDocument, ApplyTimerActionRecordsTheRuntimeState) {
    const auto five = Countdown(5);
    // By UUID (the name does not matter), with the configuration in place for reset-and-start.
    auto timer = ApplyTimerAction(second, "whatever", &five, 3, 0.0f);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->name(), "second");
    EXPECT_DOUBLE_EQ(timer->configuration().countdown().duration(), 5.0);
    // Start keeps the document's configuration; by name.
    timer = ApplyTimerAction(NewId(), "first", &five, 0, 0.0f);
    ASSERT_TRUE(timer);
    EXPECT_DOUBLE_EQ(timer->configuration().countdown().duration(), 60.0);
    EXPECT_FALSE(ApplyTimerAction(NewId(), "none", &five, 3, 0.0f));

    auto& states = zel_data::GetRenderStateStore().TimerStates();
    const auto snapshot3 = states.Snapshot();
    ASSERT_EQ(snapshot3.size(), 2u);
    EXPECT_EQ(snapshot3[0].action_type().action_type(), 3);
    EXPECT_EQ(snapshot3[1].timer_name(), "first");
}

TEST_F(TimersDocument, IdentifiersChooseByPositionOrName) {
    const struct {
        int index;  // -1: by name
        const char* name;
        const char* expected;
    } cases[] = {{1, nullptr, "second"},
                 {2, nullptr, nullptr},
                 {-5, nullptr, nullptr},
                 {-1, "first", "first"},
                 {-1, "x", nullptr}};
    for (const auto& c : cases) {
        kx::data::NetworkIdentifier id;
        auto* component = id.add_identifiers();
        if (c.index != -1) {
            component->set_index(c.index);
        } else {
            component->set_name(c.name);
        }
        auto found = FindTimerByIdentifier(id);
        EXPECT_EQ(found.has_value(), c.expected != nullptr);
        if (found) {
            EXPECT_EQ(found->name(), c.expected);
        }
    }
    EXPECT_FALSE(FindTimerByIdentifier(kx::data::NetworkIdentifier()));
    kx::data::NetworkIdentifier byName;
    byName.add_identifiers()->set_name("second");
    auto updated = SetTimerConfigurationByIdentifier(byName, Countdown(7));
    ASSERT_TRUE(updated);
    EXPECT_DOUBLE_EQ(FindTimerByIdentifier(byName)->configuration().countdown().duration(), 7.0);
}

// A message showing a timer: its job records reset-and-start and files the timer, and the
// message trigger puts the timer on air running. A timer the document lacks fails the step.
TEST_F(TimersDocument, MessageTimersRunWithTheMessage) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known);
        EngineHarness h;
        kx::data::Message message;
        auto* token = message.add_tokens();
        const ZelUUID tokenId = NewId();
        UUIDToProtoString(tokenId, token->mutable_uuid());
        UUIDToProtoString(known ? second : NewId(), token->mutable_timer()->mutable_timer_uuid());
        token->mutable_timer()->set_name(known ? "second" : "missing");
        auto* value = message.add_token_values();
        UUIDToProtoString(tokenId, value->mutable_token_id());
        *value->mutable_timer()->mutable_configuration() = Countdown(30);

        MessageHandle handle;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            SlideHandle slide;
            handle = ResourceFactory(p->engine, p->step)
                         .CreateMessage(kx::data::Slide(), NewId(), message, &slide);
        };
        hooks.execute = [&](ActionExecuteContext* x) { x->TriggerMessage(handle, nullptr); };
        h.Hooks(kx::data::Action::ACTION_TYPE_MESSAGE, hooks);
        const uint64_t op = h.PrerollAction(kx::data::Action::ACTION_TYPE_MESSAGE);
        h.Settle();
        if (!known) {
            EXPECT_EQ(h.State(op), kTriggerFailed);
            continue;
        }
        h.Activate(op);
        h.Tick(1.0);
        h.Tick(2.0);
        h.Run([&](TriggerEngine& e) {
            auto timer =
                std::static_pointer_cast<TimerResource>(e.FindResource(13, second, nullptr));
            ASSERT_TRUE(timer);
            EXPECT_TRUE(timer->IsRunning());
            EXPECT_NEAR(timer->GetValueAt(0), 28.0, 1e-9);
        });
        // The timer reported itself to the host when it went on air.
        const auto responses = h.host->DataResponses();
        ASSERT_FALSE(responses.empty());
        kx::data::SendDataResponse first;
        ASSERT_TRUE(first.ParseFromString(responses.front()));
        EXPECT_EQ(first.timer_state().timer().name(), "second");
        EXPECT_EQ(first.timer_state().state().state(), 1);
    }
}

}  // namespace
}  // namespace zel
