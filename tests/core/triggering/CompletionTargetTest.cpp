// Completion targets with the worked examples: after a time, at the end of a media (with the
// media action's transition) and through the builds of a slide.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "action.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "cue.pb.h"
#include "zelCore.pb.h"
#include "support/triggering/TriggerHarness.h"
#include "support/triggering/Shorthands.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::FakeMedia;
using testing::FakeSlide;
using testing::MakeAction;
using testing::TestHandlerScript;


kx::data::Cue CueWith(int32_t type, int target, int action, double time) {
    kx::data::Cue cue;
    cue.set_name("cue");
    *cue.add_actions() = MakeAction(type);
    cue.set_completion_target_type(static_cast<kx::data::Cue::CompletionTargetType>(target));
    cue.set_completion_action_type(static_cast<kx::data::Cue::CompletionActionType>(action));
    cue.set_completion_time(time);
    return cue;
}

kx::data::Cue NextCue() {
    kx::data::Cue cue;
    cue.set_name("next");
    *cue.add_actions() = MakeAction(kTimer);
    return cue;
}

// Ticks in steps of `step` until `done` holds or `limit` seconds passed; returns the seconds
// elapsed since `start` (engine time) when it held, or -1.
template <typename Done>
double TickUntil(EngineHarness& h, double start, double limit, Done done, double step = 0.05) {
    for (double t = 0; t <= limit; t += step) {
        if (done()) {
            double now = 0;
            h.Run([&](TriggerEngine& e) { now = e.GetCurrentTime(); });
            return now - start;
        }
        h.Tick(step);
    }
    return -1.0;
}

double Now(EngineHarness& h) {
    double now = 0;
    h.Run([&](TriggerEngine& e) { now = e.GetCurrentTime(); });
    return now;
}

size_t OperationsCreated(EngineHarness& h) {
    size_t count = 0;
    for (const auto& e : h.host->Events()) {
        count += (e.kind == testing::HostEvent::Operation && e.code == 0) ? 1 : 0;
    }
    return count;
}

// Completion target NEXT, after time 5, no media, no builds: the host is asked at +4 and the next
// cue's operation starts at +5, with that trigger time.
TEST(CompletionTargetTest, AfterTimeAsksOneSecondEarlyAndStartsOnTime) {
    EngineHarness h;
    h.Script(kTimer, TestHandlerScript{});
    TestHandlerScript slideScript;
    TestHandlerScript::Made made;
    made.type = 2;
    made.layer = 2;
    made.slide = std::make_shared<FakeSlide>(2, 0, 0.0);
    slideScript.resources.push_back(made);
    h.Script(kSlide, slideScript);
    h.host->AnswerNextCue(NextCue());
    const auto handles = h.PrerollCue(CueWith(kSlide, 1, 3, 5.0));
    h.Activate(handles[0]);
    h.Tick(0.016);
    const double start = Now(h);
    const double asked = TickUntil(h, start, 6.0, [&] { return h.host->TransferCount(8) == 1; });
    EXPECT_NEAR(asked, 4.0, 0.06);
    // The follower exists now (code 0) but starts only at +5: then it resolves and is Ready.
    const size_t created = OperationsCreated(h);
    EXPECT_EQ(created, 2u);
    const double ready = TickUntil(h, start, 7.0, [&] {
        size_t ready = 0;
        for (const auto& e : h.host->Events()) {
            ready += (e.kind == testing::HostEvent::Operation && e.code == 1) ? 1 : 0;
        }
        return ready == 2;
    });
    EXPECT_NEAR(ready, 5.0, 0.06);
}

// A slide counting down 5 s to the next cue, and another slide prepared for its layer: preparing
// it stops the countdown and leaves it prepared, to go on air when the host wants. The
// cancel-auto-advance request (with preparing alone left to count) stops the countdown too, and
// lets go of what waits on the layer.
TEST(CompletionTargetTest, StoppingALayersCountdown) {
    for (const bool request : {false, true}) {
        SCOPED_TRACE(request ? "the cancel-auto-advance request" : "the next slide prepared");
        EngineHarness h;
        h.Script(kTimer, TestHandlerScript{});
        TestHandlerScript slideScript;
        TestHandlerScript::Made made;
        made.type = 2;
        made.layer = 2;
        made.slide = std::make_shared<FakeSlide>(2, 0, 0.0);
        slideScript.resources.push_back(made);
        h.Script(kSlide, slideScript);
        h.host->AnswerNextCue(NextCue());
        if (request) {
            h.Run([](TriggerEngine& e) { e.Slots().SetSlideChangeCancelsAutoAdvance(false); });
        }
        const auto handles = h.PrerollCue(CueWith(kSlide, 1, 3, 5.0));
        h.Activate(handles[0]);
        h.Tick(0.016);
        const uint64_t next = h.PrerollAction(kSlide);
        h.Tick(0.016);
        ASSERT_EQ(h.State(next), kTriggerReady);
        if (request) {
            h.Run([](TriggerEngine& e) { e.Completion().CancelLayerEvents(2, true, true); });
        }
        TickUntil(
            h, Now(h), 7.0, [] { return false; }, 0.25);
        EXPECT_EQ(h.host->TransferCount(8), 0u);  // the next cue was never asked for
        h.Activate(next);
        h.Tick(0.016);
        // The prepared slide takes the layer when activated; what the request let go of does not.
        uint64_t onAir = 0;
        h.Run([&](TriggerEngine& e) {
            if (auto owner = e.FindResourceOwner(e.FindResource(2, ZelUUID{}, nullptr)).first) {
                onAir = owner->Handle();
            }
        });
        EXPECT_EQ(onAir, request ? handles[0] : next);
    }
}

// A 10 s video whose media action has a 2 s transition: the next cue is asked for at 7 s of
// playback and started at 8 s.
TEST(CompletionTargetTest, MediaEndWithTransition) {
    EngineHarness h;
    h.Script(kTimer, TestHandlerScript{});
    auto media = std::make_shared<FakeMedia>(1, 10.0, true);
    TestHandlerScript script;
    TestHandlerScript::Made made;
    made.type = 1;
    made.layer = 1;
    made.media = media;
    script.resources.push_back(made);
    script.transition = 2.0;
    h.Script(kMedia, script);
    h.host->AnswerNextCue(NextCue());
    const auto handles = h.PrerollCue(CueWith(kMedia, 1, 1, 0.0));
    h.Activate(handles[0]);
    h.Tick();
    h.Run([&](TriggerEngine& e) {
        auto op = e.FindOperation(handles[0]);
        ASSERT_TRUE(op);
        EXPECT_DOUBLE_EQ(op->completion_media_offset, -2.0);
    });
    const struct {
        double position;
        size_t asked;
        size_t operations;  // live operations after the tick
    } steps[] = {{6.9, 0, 1}, {7.0, 1, 1}, {7.9, 1, 1}, {8.0, 1, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.position);
        media->SetPosition(s.position);
        h.Tick();
        h.Tick();
        EXPECT_EQ(h.host->TransferCount(8), s.asked);
        size_t live = 0;
        h.Run([&](TriggerEngine& e) { live = e.LiveOperationCount(); });
        EXPECT_EQ(live, s.operations);
    }
}

struct BuildFixture {
    EngineHarness h;
    std::shared_ptr<FakeSlide> slide = std::make_shared<FakeSlide>(2, 3, 1.0);
    std::vector<uint64_t> handles;

    BuildFixture() {
        h.Script(kTimer, TestHandlerScript{});
        TestHandlerScript script;
        TestHandlerScript::Made made;
        made.type = 2;
        made.layer = 2;
        made.slide = slide;
        script.resources.push_back(made);
        h.Script(kSlide, script);
        h.host->AnswerNextCue(NextCue());
        handles = h.PrerollCue(CueWith(kSlide, 1, 3, 2.0));
        h.Activate(handles[0]);
        h.Tick(0.016);
    }
    bool Built(int build) {
        for (const auto& call : h.render->Calls()) {
            if (call == "build " + std::to_string(build)) {
                return true;
            }
        }
        return false;
    }
};

// Three builds of 1 s animations and completion time 2: build 1 at +3, build 2 at +6, the host is
// asked at +8 and the follower starts at +9.
TEST(CompletionTargetTest, TimedBuildsThenTheNextCue) {
    BuildFixture f;
    const double start = Now(f.h);
    // Each stage is timed from the tick that ran the previous one, so a tick of lateness may add
    // up over the three stages.
    const auto at = [&](double limit, auto done) { return TickUntil(f.h, start, limit, done, 0.01); };
    EXPECT_NEAR(at(4.0, [&] { return f.Built(1); }), 3.0, 0.03);
    EXPECT_NEAR(at(7.0, [&] { return f.Built(2); }), 6.0, 0.05);
    EXPECT_NEAR(at(9.0, [&] { return f.h.host->TransferCount(8) == 1; }), 8.0, 0.07);
    // Each build was reported to the host with its index.
    std::vector<int32_t> builds;
    for (const auto& e : f.h.host->Events()) {
        if (e.kind == testing::HostEvent::Resource && e.hasDetail && e.detail.kind == 0) {
            builds.push_back(e.detail.value);
        }
    }
    EXPECT_EQ(builds, (std::vector<int32_t>{1, 2}));
}

// The build event holds its slide weakly: once the slide is gone the event does nothing.
TEST(CompletionTargetTest, BuildEventOutlivedByItsSlideDoesNothing) {
    BuildFixture f;
    std::weak_ptr<FakeSlide> weak = f.slide;
    f.h.Run([&](TriggerEngine& e) {
        // Drop every owner of the slide, as a look change that releases it would.
        auto op = e.FindOperation(f.handles[0]);
        for (const auto& step : op->steps) {
            for (const auto& r : step->resources) {
                static_cast<testing::TestResource&>(*r).slide.reset();
            }
        }
    });
    f.slide.reset();
    f.h.handlers->Register(kSlide, [] { return std::make_unique<testing::TestHandler>(TestHandlerScript{}); });
    f.h.Run([](TriggerEngine&) {});
    const double start = Now(f.h);
    TickUntil(f.h, start, 4.0, [] { return false; }, 0.25);
    EXPECT_FALSE(f.Built(1));
}

// Taking the slide off its layer cancels the pending events of its operation.
TEST(CompletionTargetTest, ClearingTheSlideCancelsTheCountdown) {
    BuildFixture f;
    f.h.Run([](TriggerEngine& e) { e.Slots().ClearLayer(2); });
    const double start = Now(f.h);
    TickUntil(f.h, start, 10.0, [] { return false; }, 0.25);
    EXPECT_FALSE(f.Built(1));
    EXPECT_EQ(f.h.host->TransferCount(8), 0u);
}

// The host's presentation slide state shows the slide's auto-advance countdown while it runs and
// is switched off once the slide leaves; an absent slide state is left absent.
TEST(CompletionTargetTest, SlideStateFollowsTheCountdown) {
    auto& property = zel_data::GetRenderStateStore().PresentationSlideState();
    const auto read = [&property] { return property.Snapshot(); };
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        property.Set(present ? std::optional(kx::data::TriggerTransferRenderState_SlideState())
                             : std::nullopt);
        EngineHarness h;
        h.Script(kTimer, TestHandlerScript{});
        TestHandlerScript slideScript;
        TestHandlerScript::Made made;
        made.type = 2;
        made.layer = 2;
        made.slide = std::make_shared<FakeSlide>(2, 0, 0.0);
        slideScript.resources.push_back(made);
        h.Script(kSlide, slideScript);
        const auto handles = h.PrerollCue(CueWith(kSlide, 1, 3, 5.0));
        h.Activate(handles[0]);
        h.Tick(0.016);
        h.Tick(1.0);
        auto state = read();
        ASSERT_EQ(state.has_value(), present);
        if (present) {
            EXPECT_TRUE(state->auto_advance().active());
            EXPECT_NEAR(state->auto_advance().remaining_time(), 4.0, 0.05);
        }
        h.Run([](TriggerEngine& e) { e.Slots().ClearLayer(2); });
        h.Tick();
        state = read();
        ASSERT_EQ(state.has_value(), present);
        if (present) {
            EXPECT_FALSE(state->auto_advance().active());
            EXPECT_EQ(state->auto_advance().remaining_time(), 0.0f);
        }
    }
    property.Set(std::nullopt);
}

// A completion target type of 0 schedules nothing.
TEST(CompletionTargetTest, NoTargetNoEvents) {
    EngineHarness h;
    h.Script(kTimer, TestHandlerScript{});
    const auto handles = h.PrerollCue(CueWith(kTimer, 0, 3, 0.0));
    h.Activate(handles[0]);
    h.Tick();
    h.Tick(2.0);
    EXPECT_EQ(h.host->TransferCount(8), 0u);
}

}  // namespace
}  // namespace zel
