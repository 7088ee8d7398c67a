// The completion events kept apart from the engine: the order due events fire in, cancellation
// of one operation's events, calls made from inside an event's action, and teardown while
// actions are still posted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "core/triggering/CompletionEvents.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerOperation.h"
#include "cue.pb.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"

namespace zel::triggering {
namespace {

using CompletionKind = CompletionEvents::Kind;
using CompletionOperation = std::shared_ptr<TriggerOperation>;

// A loop that runs posted calls only when the test says so, and a log of what ran.
struct CompletionEventsRig {
    std::vector<std::function<void()>> posted;
    std::vector<CompletionOperation> settled;
    std::vector<std::string> log;
    int threadChecks = 0;
    std::unique_ptr<CompletionEvents> events =
        std::make_unique<CompletionEvents>(CompletionEvents::Hooks{
            [this](std::function<void()> call) { posted.push_back(std::move(call)); },
            [this](const CompletionOperation& operation) { settled.push_back(operation); },
            [this] { ++threadChecks; }});

    // Runs what was posted, and what those calls post, in order.
    void RunPosted() {
        for (size_t i = 0; i < posted.size(); ++i) {
            auto call = std::move(posted[i]);
            call();
        }
        posted.clear();
    }
    std::function<void()> Logs(std::string text) {
        return [this, text] { log.push_back(text); };
    }
    void AtTime(const CompletionOperation& operation, double time, const std::string& name) {
        events->AtTime(operation, time, Logs(name + " fire"), Logs(name + " cancel"));
    }
};

TEST(CompletionEventsTest, DueEngineTimeEventsFireNewestFirstAfterTheTickAndOnlyOnce) {
    struct Case {
        std::vector<double> times;  // scheduled in this order, named e0, e1, ...
        double now;
        std::vector<std::string> fired;
    };
    const std::vector<Case> cases = {
        {{1.0, 2.0, 3.0}, 2.5, {"e1 fire", "e0 fire"}},
        {{0.5, 0.2}, 1.0, {"e1 fire", "e0 fire"}},
        {{1.0, 1.0}, 1.0, {}},  // due only once the time is strictly past
        {{4.0}, 3.9, {}},
        {{}, 10.0, {}},
    };
    for (const Case& c : cases) {
        CompletionEventsRig rig;
        auto operation = std::make_shared<TriggerOperation>();
        for (size_t i = 0; i < c.times.size(); ++i) {
            rig.AtTime(operation, c.times[i], "e" + std::to_string(i));
        }
        rig.events->Check(operation, c.now);
        EXPECT_TRUE(rig.log.empty()) << "an action ran inside the tick";
        EXPECT_EQ(rig.events->InFlight(operation), static_cast<int32_t>(c.fired.size()));
        rig.RunPosted();
        EXPECT_EQ(rig.log, c.fired);
        EXPECT_EQ(rig.events->InFlight(operation), 0);
        EXPECT_EQ(rig.settled.size(), c.fired.size());
        EXPECT_EQ(rig.events->Count(operation), c.times.size() - c.fired.size());

        rig.log.clear();
        rig.events->Check(operation, c.now);
        rig.RunPosted();
        EXPECT_TRUE(rig.log.empty()) << "fired twice at " << c.now;
    }
}

TEST(CompletionEventsTest, PlaybackEventsFollowTheirMedia) {
    struct Case {
        const char* name;
        CompletionKind kind;
        bool transportable;
        double threshold;
        double position;  // < 0: the media reports no position
        bool finished;
        double triggerTime;
        double now;
        bool fires;
    };
    constexpr CompletionKind kAt = CompletionKind::kPlaybackPosition;
    constexpr CompletionKind kEnd = CompletionKind::kPlaybackEnd;
    const std::vector<Case> cases = {
        {"position reached", kAt, true, 4.0, 4.0, false, 0.0, 1.0, true},
        {"position short", kAt, true, 4.0, 3.9, false, 0.0, 1.0, false},
        {"ended before", kAt, true, 4.0, 1.0, true, 0.0, 1.0, true},
        {"image after", kAt, false, 2.0, -1.0, false, 5.0, 7.5, true},
        {"image before", kAt, false, 2.0, -1.0, false, 5.0, 7.0, false},
        {"end reached", kEnd, true, 0.0, 9.0, true, 0.0, 1.0, true},
        {"end not yet", kEnd, true, 0.0, 9.0, false, 0.0, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompletionEventsRig rig;
        auto operation = std::make_shared<TriggerOperation>();
        operation->trigger_time = c.triggerTime;
        auto resource = std::make_shared<zel::testing::TestResource>(
            ZelClientContext{}, resources::ResourceKey{}, 1, 1, ZelUUID{});
        resource->media = std::make_shared<zel::testing::FakeMedia>(1, 10.0, c.transportable);
        if (c.position >= 0.0) {
            resource->media->SetPosition(c.position);
        }
        if (c.finished) {
            resource->media->Finish();
        }
        rig.events->AtPlayback(operation, resource, c.kind, c.threshold, rig.Logs("fire"), {});
        rig.events->Check(operation, c.now);
        rig.RunPosted();
        EXPECT_EQ(rig.log.size(), c.fires ? 1u : 0u);
    }

    // A media that is gone never fires its events.
    CompletionEventsRig rig;
    auto operation = std::make_shared<TriggerOperation>();
    auto resource = std::make_shared<zel::testing::TestResource>(
        ZelClientContext{}, resources::ResourceKey{}, 1, 1, ZelUUID{});
    rig.events->AtPlayback(operation, resource, CompletionKind::kPlaybackEnd, 0.0, rig.Logs("fire"),
                           {});
    resource.reset();
    rig.events->Check(operation, 100.0);
    rig.RunPosted();
    EXPECT_TRUE(rig.log.empty());
    EXPECT_EQ(rig.events->Count(operation), 1u);
}

TEST(CompletionEventsTest, CancelRunsOnlyTheCancelActionsOfThatOperation) {
    CompletionEventsRig rig;
    auto a = std::make_shared<TriggerOperation>();
    auto b = std::make_shared<TriggerOperation>();
    rig.AtTime(a, 1.0, "a0");
    rig.AtTime(b, 1.0, "b0");
    rig.AtTime(a, 5.0, "a1");
    rig.AtTime(b, 5.0, "b1");

    // a0 fired and not yet run: the cancellation leaves it as it is.
    rig.events->Check(a, 2.0);
    rig.events->Cancel(a);
    rig.events->Cancel(a);  // a second cancel finds every event done
    EXPECT_EQ(rig.events->InFlight(a), 2);
    EXPECT_EQ(rig.events->InFlight(b), 0);
    rig.RunPosted();
    EXPECT_EQ(rig.log, (std::vector<std::string>{"a0 fire", "a1 cancel"}));
    EXPECT_EQ(rig.settled, (std::vector<CompletionOperation>{a, a}));
    EXPECT_EQ(rig.events->Count(a), 0u);
    EXPECT_EQ(rig.events->Count(b), 2u);

    rig.log.clear();
    rig.events->Check(b, 6.0);
    rig.RunPosted();
    EXPECT_EQ(rig.log, (std::vector<std::string>{"b1 fire", "b0 fire"}));
    EXPECT_GT(rig.threadChecks, 0);
}

// What an action may do to the events while it runs: the events it finds are those of a
// consistent table, and nothing runs twice.
TEST(CompletionEventsTest, ActionsMayChangeTheEventsWhileTheyRun) {
    struct Case {
        const char* name;
        // Runs as the action of "first" (due); "second" (due later) and "other" (on another
        // operation) are pending.
        std::function<void(CompletionEventsRig&, CompletionOperation&, CompletionOperation&)>
            during;
        std::vector<std::string> log;
        size_t leftOnOperation;  // events of the operation afterwards (if it lives)
        size_t settled;
    };
    const std::vector<Case> cases = {
        {"schedules the next event",
         [](CompletionEventsRig& rig, CompletionOperation& op, CompletionOperation&) {
             rig.AtTime(op, 1.5, "next");
         },
         {"first fire"},
         2,
         1},
        {"cancels its own operation",
         [](CompletionEventsRig& rig, CompletionOperation& op, CompletionOperation&) {
             rig.events->Cancel(op);
         },
         {"first fire", "second cancel"},
         0,
         2},
        {"cancels another operation",
         [](CompletionEventsRig& rig, CompletionOperation&, CompletionOperation& other) {
             rig.events->Cancel(other);
         },
         {"first fire", "other cancel"},
         1,
         2},
        {"drops its operation",
         [](CompletionEventsRig&, CompletionOperation& op, CompletionOperation&) { op.reset(); },
         {"first fire"},
         0,
         0},
        {"forgets its operation",
         [](CompletionEventsRig& rig, CompletionOperation& op, CompletionOperation&) {
             rig.events->Cancel(op);
             rig.events->Forget(op);
         },
         {"first fire"},
         0,
         1},
        {"tears the events down",
         [](CompletionEventsRig& rig, CompletionOperation&, CompletionOperation& other) {
             rig.events->Cancel(other);
             rig.events.reset();
         },
         {"first fire"},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompletionEventsRig rig;
        auto operation = std::make_shared<TriggerOperation>();
        auto other = std::make_shared<TriggerOperation>();
        rig.AtTime(other, 9.0, "other");
        rig.AtTime(operation, 8.0, "second");
        rig.events->AtTime(
            operation, 1.0,
            [&] {
                rig.log.push_back("first fire");
                c.during(rig, operation, other);
            },
            rig.Logs("first cancel"));
        rig.events->Check(operation, 2.0);
        rig.RunPosted();
        EXPECT_EQ(rig.log, c.log);
        EXPECT_EQ(rig.settled.size(), c.settled);
        if (rig.events && operation) {
            EXPECT_EQ(rig.events->Count(operation), c.leftOnOperation);
            EXPECT_EQ(rig.events->InFlight(operation), 0);
        }
    }
}

TEST(CompletionEventsTest, TeardownWithEventsPendingAndPostedRunsNothing) {
    CompletionEventsRig rig;
    auto operation = std::make_shared<TriggerOperation>();
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    rig.events->AtTime(
        operation, 1.0, [&rig, held] { rig.log.push_back("fired"); },
        [&rig, held] { rig.log.push_back("canceled"); });
    rig.events->AtTime(operation, 50.0, [&rig, held] { rig.log.push_back("late"); }, {});
    held.reset();
    rig.events->Check(operation, 2.0);
    ASSERT_EQ(rig.posted.size(), 1u);

    rig.events.reset();
    EXPECT_TRUE(watch.expired()) << "the actions' captures outlived the events";
    rig.RunPosted();
    EXPECT_TRUE(rig.log.empty());
    EXPECT_TRUE(rig.settled.empty());
}

TEST(CompletionEventsTest, AnOperationThatGoesTakesItsEventsWithIt) {
    CompletionEventsRig rig;
    auto operation = std::make_shared<TriggerOperation>();
    rig.AtTime(operation, 1.0, "gone");
    rig.events->Check(operation, 2.0);
    operation.reset();
    rig.RunPosted();
    EXPECT_TRUE(rig.log.empty());
    EXPECT_TRUE(rig.settled.empty());

    // A later operation gets a book of its own even where the address is reused.
    auto next = std::make_shared<TriggerOperation>();
    EXPECT_EQ(rig.events->Count(next), 0u);
    EXPECT_EQ(rig.events->InFlight(next), 0);
}

// Through the engine: an engine torn down on its loop right after a tick fired a completion event
// leaves the posted action with nothing to do, and the events still pending go with it; the same
// tick without the teardown asks the host for the next cue.
TEST(CompletionEventsTest, AnEngineTornDownWithEventsPostedAndPendingRunsNone) {
    for (const bool teardown : {false, true}) {
        SCOPED_TRACE(teardown);
        zel::testing::EngineHarness h;
        h.Script(kTimer, zel::testing::TestHandlerScript{});
        zel::testing::TestHandlerScript slideScript;
        zel::testing::TestHandlerScript::Made made;
        made.type = 2;
        made.layer = 2;
        made.slide = std::make_shared<zel::testing::FakeSlide>(2, 0, 0.0);
        slideScript.resources.push_back(made);
        h.Script(kSlide, slideScript);
        kx::data::Cue next;
        *next.add_actions() = zel::testing::MakeAction(kTimer);
        h.host->AnswerNextCue(next);

        // Completion target "next", after a time of 5 s: the host is asked at +4.
        kx::data::Cue cue;
        *cue.add_actions() = zel::testing::MakeAction(kSlide);
        cue.set_completion_target_type(kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT);
        cue.set_completion_action_type(kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME);
        cue.set_completion_time(5.0);
        const auto handles = h.PrerollCue(cue);
        ASSERT_EQ(handles.size(), 1u);
        h.Activate(handles[0]);
        h.Tick();
        ASSERT_EQ(h.State(handles[0]), kTriggerActive);

        h.clock->AdvanceNs(static_cast<int64_t>(4.5e9));
        h.loop->WaitEvent([&] {
            h.engine->Update();  // fires the event: its action is posted
            if (teardown) {
                h.engine.reset();
            }
        });
        h.loop->WaitEvent([] {});
        EXPECT_EQ(h.host->TransferCount(8), teardown ? 0u : 1u);
    }
}

}  // namespace
}  // namespace zel::triggering
