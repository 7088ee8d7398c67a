// The execute operations beyond putting a step's own resources on air: clearing every layer,
// running timers, audience looks, stage displays; and a job queued while its step is made.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <algorithm>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "timers.pb.h"
#include "uuid.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::HandlerHooks;
using testing::HostEvent;
namespace res = triggering::resources;
using SlideState = kx::data::TriggerTransferRenderState_SlideState;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A job the handler queues while its step is still being made comes back once the operation
// resolves; the step's phase must still end, or the operation never gets ready.
TEST(ExecuteOperationsTest, JobQueuedWhileTheStepIsMadeStillEndsItsPhase) {
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result);
        EngineHarness h;
        HandlerHooks hooks;
        hooks.create = [result](ActionCreateContext* c) {
            c->engine->Services().QueueJob(c->step, [result] { return result; }, {});
            return true;
        };
        h.Hooks(kTimer, hooks);
        const uint64_t op = h.PrerollAction(kTimer);
        h.Settle();
        EXPECT_EQ(h.State(op), result ? kTriggerReady : kTriggerFailed);
    }
}

// Clearing every layer but one resets the slide state of the other slide layer only, and marks
// the stage's next slide cleared; a plain clear of the presentation layer unmarks it.
TEST(ExecuteOperationsTest, ClearAllLayersResetsTheSlideStatesItDoesNotKeep) {
    const struct {
        int32_t keep;
        bool presentationKept;
        bool announcementKept;
        const char* renderCall;
    } cases[] = {{2, true, false, "clear-except 2"},
                 {4, false, true, "clear-except 4"},
                 {0, false, false, "clear-except 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        auto& store = zel_data::GetRenderStateStore();
        store.ResetForTesting();
        SlideState plain;
        plain.set_current_cue_index(3);
        SlideState timeline = plain;
        timeline.mutable_timeline_state()->set_active(true);
        store.PresentationSlideState().Set(std::optional<SlideState>(plain));
        store.AnnouncementSlideState().Set(std::optional<SlideState>(timeline));

        EngineHarness h;
        HandlerHooks hooks;
        const int32_t keep = c.keep;
        hooks.execute = [keep](ActionExecuteContext* x) { x->ClearAllLayers(keep); };
        h.Hooks(kClear, hooks);
        h.Activate(h.PrerollAction(kClear));
        h.Tick();

        {
            const auto snapshot = store.PresentationSlideState().Snapshot();
            EXPECT_EQ(snapshot.has_value(), c.presentationKept);
        }
        {
            const auto snapshot2 = store.AnnouncementSlideState().Snapshot();
            const auto& state = snapshot2;
            ASSERT_TRUE(state.has_value());  // an active timeline stays
            EXPECT_EQ(state->current_cue_index(), c.announcementKept ? 3 : -1);
        }
        const auto calls = h.render->Calls();
        EXPECT_TRUE(Contains(calls, c.renderCall));
        EXPECT_TRUE(Contains(calls, "clear-layer 14"));
        bool cleared = false;
        h.Run([&](TriggerEngine& e) { cleared = e.Stage().NextSlideCleared(); });
        EXPECT_TRUE(cleared);

        HandlerHooks again;
        again.execute = [](ActionExecuteContext* x) { x->ClearLayer(2); };
        h.Hooks(kClear, again);
        h.Activate(h.PrerollAction(kClear));
        h.Tick();
        h.Run([&](TriggerEngine& e) { cleared = e.Stage().NextSlideCleared(); });
        EXPECT_FALSE(cleared);
        store.ResetForTesting();
    }
}

// A timer action made by its own operation puts the timer on air running; the stage display
// gets the wall clock once per second and the timer every tick; a later action on the same
// timer (found by name) is reported as an update and stops it.
TEST(ExecuteOperationsTest, TimerActionsAndTheStageClock) {
    zel_data::GetRenderStateStore().ResetForTesting();
    EngineHarness h;
    const ZelUUID uuid = NewId();
    kx::data::Timer_Configuration ten;
    ten.mutable_countdown()->set_duration(10);
    int32_t action = res::TimerResource::kStart;
    bool byHandle = true;
    TimerHandle handle;
    HandlerHooks hooks;
    hooks.preroll = [&](ActionPrerollContext* p) {
        if (byHandle) {
            bool created = false;
            handle = p->Factory().FindOrCreateTimer(uuid, &created, "clock");
        }
    };
    hooks.execute = [&](ActionExecuteContext* x) {
        x->ApplyTimerAction(handle, NewId(), byHandle, &ten, action, 0.0f, "clock");
    };
    h.Hooks(kTimer, hooks);
    h.Activate(h.PrerollAction(kTimer));
    h.Tick(1.0);
    h.stage->Clear();
    // The wall clock moves apart from the engine's time (it is set, or the engine's time runs on
    // a render clock): the tick reads the wall time `wallNs` while the engine's moves `seconds`.
    const int64_t wall = h.clock->WallNs();
    auto tickAtWall = [&](double seconds, int64_t wallNs) {
        h.clock->SetWallNs(wallNs - SecondsToNs(seconds));
        h.Tick(seconds);
    };
    tickAtWall(2.0, wall + 500'000'000);  // half a second: no new second yet
    tickAtWall(1.0, wall + 1'000'000'000);
    const auto calls = h.stage->Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("time ", 0) == 0; }),
              1);
    EXPECT_TRUE(Contains(calls, "timer 8 0"));
    EXPECT_TRUE(Contains(calls, "timer 7 0"));

    byHandle = false;
    action = res::TimerResource::kStop;
    h.host->Clear();
    const uint64_t taker = h.PrerollAction(kTimer);
    h.Activate(taker);
    h.Tick(1.0);
    bool running = true;
    h.Run([&](TriggerEngine& e) {
        auto timer = e.FindResource(13, uuid, nullptr);
        ASSERT_TRUE(timer);
        running = static_cast<res::TimerResource&>(*timer).IsRunning();
    });
    EXPECT_FALSE(running);
    // Taken over: the detail (kind 1, value 0) names the operation that drives the timer now.
    bool updated = false;
    for (const auto& e : h.host->Events()) {
        if (e.kind == HostEvent::Resource && e.layer == 13 && e.code == res::kStateUpdated) {
            updated = true;
            ASSERT_TRUE(e.hasDetail);
            EXPECT_EQ(e.detail.kind, 1);
            EXPECT_EQ(e.detail.value, 0);
            EXPECT_EQ(e.takenOverBy, taker);
            EXPECT_NE(e.handle, taker);
        }
    }
    EXPECT_TRUE(updated);
    zel_data::GetRenderStateStore().ResetForTesting();
}

// Every slide put on air reaches the stage displays with the slide resource's own UUID, so a
// display sees the change even when the next slide has the same text.
TEST(ExecuteOperationsTest, StageDisplaysGetTheUUIDOfEverySlideOnAir) {
    EngineHarness h;
    SlideHandle slide;  // the last one made
    RemoteStageDataHandle data;
    std::vector<ZelUUID> made;
    HandlerHooks hooks;
    hooks.preroll = [&](ActionPrerollContext* p) {
        const ZelUUID id = NewId();
        made.push_back(id);
        slide = p->Factory().CreateDestinationSlide(kx::data::Slide(), 0, id);
        data = p->RequestRemoteStageSlideData(slide);
    };
    hooks.execute = [&](ActionExecuteContext* x) { x->SendRemoteStageSlideData(data); };
    h.Hooks(kSlide, hooks);
    for (int i = 0; i < 3; ++i) {
        h.Activate(h.PrerollAction(kSlide));
        h.Settle();
        h.Tick();
    }
    const auto shown = h.stage->CurrentSlides();
    ASSERT_EQ(shown.size(), 3u);
    std::set<std::array<uint8_t, 16>> distinct(shown.begin(), shown.end());
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct.count(std::array<uint8_t, 16>{}), 0u);
    // Each is the UUID of the slide resource that went on air (the texts are the host's).
    ASSERT_EQ(made.size(), 3u);
    for (size_t i = 0; i < made.size(); ++i) {
        std::array<uint8_t, 16> expected{};
        std::memcpy(expected.data(), &made[i], 16);
        EXPECT_EQ(shown[i], expected) << i;
    }
}

kx::data::ZelAudienceLook Look(const std::string& name) {
    kx::data::ZelAudienceLook look;
    look.set_name(name);
    look.set_transition_duration(1.0);
    auto* screen = look.add_screen_looks();
    UUIDToProtoString(ZelUUID{1, 0, 0, {}}, screen->mutable_zel_screen_uuid());
    screen->set_live_video_enabled(true);
    return look;
}

// The deprecated per-screen props flag is what the comparison must ignore.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
kx::data::ZelAudienceLook WithPropsFlag(kx::data::ZelAudienceLook look) {
    look.mutable_screen_looks(0)->set_props_enabled(true);
    return look;
}
#pragma GCC diagnostic pop

TEST(ExecuteOperationsTest, AudienceLookChangesOnlyWithWhatTheOutputsShow) {
    const auto base = Look("a");
    const struct {
        const char* what;
        kx::data::ZelAudienceLook next;
        bool changed;
    } cases[] = {
        {"same", base, false},
        {"props flag only", WithPropsFlag(base), false},
        {"duration within 0.1",
         [&] {
             auto l = base;
             l.set_transition_duration(1.05);
             return l;
         }(),
         false},
        {"name", Look("b"), true},
        {"live video",
         [&] {
             auto l = base;
             l.mutable_screen_looks(0)->set_live_video_enabled(false);
             return l;
         }(),
         true},
        {"mask added",
         [&] {
             auto l = base;
             UUIDToProtoString(ZelUUID{2, 0, 0, {}},
                               l.mutable_screen_looks(0)->mutable_mask_uuid());
             return l;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        const kx::data::ZelAudienceLook* next = &base;
        bool changed = false;
        bool first = true;
        HandlerHooks hooks;
        AudienceLookHandle look;
        hooks.preroll = [&](ActionPrerollContext* p) {
            auto resource = p->Factory().AddAudienceLookResource(
                std::make_shared<const kx::data::ZelAudienceLook>(*next), NewId());
            if (resource) {
                const auto key = resource->Key();
                look.key =
                    uint64_t{key.handle} | (uint64_t{key.step} << 32) | (uint64_t{key.index} << 48);
            }
        };
        hooks.execute = [&](ActionExecuteContext* x) {
            if (first) {
                EXPECT_TRUE(x->IsAudienceLookChanged(look));  // nothing on layer 12 yet
                x->TriggerAudienceLook(look);
            } else {
                changed = x->IsAudienceLookChanged(look);
            }
        };
        h.Hooks(kLook, hooks);
        h.Activate(h.PrerollAction(kLook));
        h.Tick();
        first = false;
        next = &c.next;
        h.Activate(h.PrerollAction(kLook));
        h.Tick();
        EXPECT_EQ(changed, c.changed);
    }
    zel_data::GetWorkspaceStore().ResetForTesting();  // the live look the trigger set
}

}  // namespace
}  // namespace zel
