// Typed handles and the resource factory on a live engine: where handles resolve (also while the
// step is still being created), type mismatches, media retrigger refusal, message and prop
// resources, timers found on layer 13, and the prop countdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "action.pb.h"
#include "common/Uuid.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "graphicsData.pb.h"
#include "messages.pb.h"
#include "propSlide.pb.h"
#include "slide.pb.h"
#include "support/triggering/TriggerHarness.h"
#include "uuid.pb.h"
#include "zelworkspace.pb.h"
#include "support/triggering/Shorthands.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::HandlerHooks;
namespace res = triggering::resources;


// The create hook stores two slide handles in locals, and the test resolves them at three moments:
// inside the hook, after the preroll has settled, and after the operation has been cancelled.
TEST(ResourceFactoryTest, HandlesResolveDuringCreationAndAfterwardsUntilTheOperationGoes) {
    EngineHarness h;
    SlideHandle slide;
    SlideHandle second;
    bool resolvedInCreate = false;
    bool wrongTypeEmpty = false;
    bool noneEmpty = false;
    HandlerHooks hooks;
    hooks.create = [&](ActionCreateContext* c) {
        // In the create hook the factory is also given the context's render factory; the preroll
        // hooks further down build it from engine and step alone.
        ResourceFactory factory(c->engine, c->step, c->renderFactory);
        slide = factory.CreateSlide(kx::data::Slide(), 2, ZelUUID{}, NewId());
        second = factory.CreateSlide(kx::data::Slide(), 2, ZelUUID{}, NewId());
        resolvedInCreate = FindResourceByHandle(c->engine, slide) != nullptr;
        // A slide handle read as a message handle: no resource of the wrong class.
        wrongTypeEmpty = FindResourceByHandle(c->engine, MessageHandle{slide.key}) == nullptr;
        noneEmpty = FindResourceByHandle(c->engine, SlideHandle{}) == nullptr;
        return true;
    };
    hooks.execute = [&](ActionExecuteContext* c) {
        c->ActivateResource(FindResourceByHandle(c->engine, slide));
    };
    h.Hooks(kMedia, hooks);
    const uint64_t handle = h.PrerollAction(kMedia);
    h.Settle();
    EXPECT_TRUE(resolvedInCreate);
    EXPECT_TRUE(wrongTypeEmpty);
    EXPECT_TRUE(noneEmpty);
    EXPECT_TRUE(HasError(h, "Handle types didn't match."));
    // Operation handle in the low 32 bits, step 0, resource indexes 0 and 1.
    EXPECT_EQ(slide.key, handle & 0xffffffffu);
    // The index sits in the bits from 48 up. For operation 5 the two keys would be 5 and 5 + 2^48.
    EXPECT_EQ(second.key, (handle & 0xffffffffu) | (uint64_t{1} << 48));

    std::shared_ptr<res::SlideResource> found;
    h.Run([&](TriggerEngine& e) { found = FindResourceByHandle(&e, slide); });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetInfo().layer, 2);
    EXPECT_EQ(found->GetInfo().contentKind, 1);
    // Drops the test's own reference, so that it does not keep the slide alive through the
    // activation and the cancel below.
    found.reset();

    // A step index beyond the operation's steps: nothing, and no mismatch report.
    h.host->Clear();
    // Bits 32 to 47 hold the step, so or-ing in 3 << 32 turns step 0 into step 3 and leaves
    // operation and index alone. The errors were cleared just before, because the type mismatch
    // above has already reported one.
    h.Run([&](TriggerEngine& e) {
        EXPECT_EQ(FindResourceByHandle(&e, SlideHandle{slide.key | (uint64_t{3} << 32)}), nullptr);
    });
    EXPECT_TRUE(h.host->Errors().empty());

    // The unused second slide is released when the first goes on air: it no longer resolves.
    h.Activate(handle);
    h.Tick();
    // The operation is on air by now. Two ticks follow the cancel before the lookups, which then
    // find neither the operation nor anything through the handles that name it.
    h.Run([&](TriggerEngine& e) { e.Cancellation().CancelOperation(handle); });
    h.Tick();
    h.Tick();
    h.Run([&](TriggerEngine& e) {
        EXPECT_EQ(e.FindOperation(handle), nullptr);
        EXPECT_EQ(FindResourceByHandle(&e, slide), nullptr);
        EXPECT_EQ(FindResourceByHandle(&e, second), nullptr);
    });
}

// Retrigger rule of a media action whose source already plays on the layer.
TEST(ResourceFactoryTest, MediaOfASourceAlreadyPlayingIsRefusedUnlessItRetriggers) {
    using Transport = kx::data::Media::TransportProperties;
    // With the setting unset, either the foreground flag or always_retrigger is enough to get the
    // media made. A setting other than unset decides over always_retrigger: the last two rows have
    // the flag on and are refused all the same.
    const struct {
        const char* name;
        bool foreground;
        bool alwaysRetrigger;
        int32_t setting;
        bool created;
    } cases[] = {
        {"background, unset", false, false, Transport::RETRIGGER_SETTING_UNSET, false},
        {"foreground", true, false, Transport::RETRIGGER_SETTING_UNSET, true},
        {"always_retrigger, unset", false, true, Transport::RETRIGGER_SETTING_UNSET, true},
        {"setting always", false, false, Transport::RETRIGGER_SETTING_ALWAYS, true},
        {"setting never beats always_retrigger", false, true, Transport::RETRIGGER_SETTING_NEVER,
         false},
        {"setting automatic", false, true, Transport::RETRIGGER_SETTING_AUTOMATIC, false},
    };
    // All cases share one source, but each builds its own harness, so nothing from an earlier case
    // is still playing.
    const ZelUUID source = NewId();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        kx::data::Action_MediaType action;
        action.mutable_element()->mutable_video()->mutable_transport()->set_retrigger(
            static_cast<Transport::RetriggerSetting>(c.setting));
        action.set_always_retrigger(c.alwaysRetrigger);
        if (c.foreground) {
            action.set_layer_type(kx::data::Action::LAYER_TYPE_FOREGROUND);
        }
        // Both prerolls write to this handle and the execute hook reads it when the operation goes
        // on air. The first operation therefore has to be activated and ticked before the second
        // preroll overwrites it.
        MediaHandle made;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            made = ResourceFactory(p->engine, p->step)
                       .CreateMedia(action, 1, ZelUUID{}, source, c.foreground, false);
        };
        hooks.execute = [&](ActionExecuteContext* x) {
            x->ActivateResource(FindResourceByHandle(x->engine, made));
        };
        h.Hooks(kMedia, hooks);
        // The first media of the source always plays.
        const uint64_t first = h.PrerollAction(kMedia);
        h.Settle();
        // Without a first media on air the second would have nothing to collide with, and the
        // refusal cases would prove nothing.
        ASSERT_FALSE(made.IsNone());
        h.Activate(first);
        h.Tick();
        // The second operation is not activated: the decision falls in its preroll, which leaves
        // `made` as none when the media is refused.
        h.PrerollAction(kMedia);
        h.Settle();
        EXPECT_EQ(!made.IsNone(), c.created);
    }
}

// Clear types 0, 1 and 2 are kept, and 7 becomes 0 without a report, while INT32_MAX becomes 0 and
// reports an error. Every message carries a removal time of 12.5, but it reaches the resource just
// for type 1; the other rows expect 0.0.
TEST(ResourceFactoryTest, MessageClearTypesAndItsTwoResources) {
    const struct {
        int32_t clearType;
        int32_t expected;
        double expectedTime;
        bool reportsUnexpected;
    } cases[] = {
        {0, 0, 0.0, false}, {1, 1, 12.5, false},       {2, 2, 0.0, false},
        {7, 0, 0.0, false}, {INT32_MAX, 0, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clearType);
        EngineHarness h;
        const ZelUUID uuid = NewId();
        kx::data::Message message;
        message.set_clear_type(static_cast<kx::data::Message::ClearType>(c.clearType));
        message.set_time_to_remove(12.5);
        // Choosing the clock variant of a token is what has_clock is expected to pick up from the
        // message.
        message.add_tokens()->mutable_clock();
        std::shared_ptr<res::MessageResource> resource;
        SlideHandle slide;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            ResourceFactory factory(p->engine, p->step);
            // A message needs somewhere to return its slide handle: with a null pointer the call
            // gives none. It must also leave no resource behind, or the indexes checked at the end
            // would shift.
            EXPECT_TRUE(factory.CreateMessage(kx::data::Slide(), uuid, message, nullptr).IsNone());
            const MessageHandle handle =
                factory.CreateMessage(kx::data::Slide(), uuid, message, &slide);
            // The shared pointer is taken inside the hook and outlives it, so the fields can be
            // checked after Settle without resolving the handle again.
            resource = FindResourceByHandle(p->engine, handle);
        };
        h.Hooks(kMessage, hooks);
        h.PrerollAction(kMessage);
        h.Settle();
        ASSERT_NE(resource, nullptr);
        EXPECT_EQ(resource->clear_type, c.expected);
        EXPECT_DOUBLE_EQ(resource->clear_time, c.expectedTime);
        EXPECT_TRUE(resource->has_clock);
        // Compared in both directions, so a report for one of the accepted clear types fails as
        // well.
        EXPECT_EQ(HasError(h, "unexpected case!"), c.reportsUnexpected);
        EXPECT_EQ(resource->GetInfo().layer, 13);
        EXPECT_EQ(resource->GetInfo().itemUUID, uuid);
        EXPECT_EQ(resource->SlideHandle(), slide.key);
        // The slide (index 0) and the message (index 1); the refused call made nothing.
        EXPECT_EQ(slide.key >> 48, 0u);
        EXPECT_EQ(resource->Key().index, 1);
        resource.reset();
    }
}

// A message cleared by its timers: its slide comes off the outputs, then the slide resource and
// the message are deactivated in that order. With no timer at all it stays.
TEST(ResourceFactoryTest, MessageClearedByItsTimersLeavesInOrder) {
    // Both runs use the same clear type and differ just in whether the message refers to a timer.
    // An empty timer list must not count as all timers being done, or the message would leave at
    // once.
    for (const bool withTimer : {true, false}) {
        SCOPED_TRACE(withTimer);
        EngineHarness h;
        const ZelUUID uuid = NewId();
        kx::data::Message message;
        message.set_clear_type(kx::data::Message::CLEAR_TYPE_AFTER_TIMERS);
        MessageHandle handle;
        SlideHandle slide;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            handle = ResourceFactory(p->engine, p->step)
                         .CreateMessage(kx::data::Slide(), uuid, message, &slide);
            if (withTimer) {
                // The reference has a fresh UUID and a name that no timer in this test carries, so
                // it leads to no timer. The message is still expected to clear, which means a
                // missing timer counts as finished.
                res::MessageResource::TimerReference timer;
                timer.uuid = NewId();
                timer.name = "gone";
                FindResourceByHandle(p->engine, handle)->timers.push_back(timer);
            }
        };
        // The slide goes on air before the message, the same order in which the two are later
        // expected to leave.
        hooks.execute = [&](ActionExecuteContext* x) {
            x->ActivateResource(FindResourceByHandle(x->engine, slide));
            x->ActivateResource(FindResourceByHandle(x->engine, handle));
        };
        h.Hooks(kMessage, hooks);
        const uint64_t op = h.PrerollAction(kMessage);
        h.Settle();
        h.Activate(op);
        h.Tick();
        h.Tick();
        std::vector<std::string> lines;
        // Keeps the layers of the deactivated resources in the order the host was told, so the
        // comparison below checks the sequence too: 6 is the slide, 13 the message.
        for (const auto& e : h.host->Events()) {
            if (e.kind == testing::HostEvent::Resource && e.code == res::kStateDeactivated) {
                lines.push_back(std::to_string(e.layer));
            }
        }
        // The render call is counted apart from the host events, to show that the slide is taken
        // off the outputs exactly once and not once per deactivated resource.
        const auto calls = h.render->Calls();
        const size_t clears = std::count(calls.begin(), calls.end(), std::string("clear-slide"));
        if (withTimer) {
            EXPECT_EQ(lines, (std::vector<std::string>{"6", "13"}));
            EXPECT_EQ(clears, 1u);
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(clears, 0u);
        }
    }
}

TEST(ResourceFactoryTest, TimerIsFoundWhenActiveOnLayer13OrPendingInTheSameOperation) {
    EngineHarness h;
    const ZelUUID uuid = NewId();
    TimerHandle first;
    TimerHandle again;
    bool createdFirst = false;
    bool createdAgain = false;
    // Starts as true, the opposite of what is expected, so the check fails if the hook does not
    // run or the factory leaves the flag untouched.
    bool createdWhilePending = true;
    bool sharedWhilePending = false;
    HandlerHooks hooks;
    hooks.preroll = [&](ActionPrerollContext* p) {
        ResourceFactory factory(p->engine, p->step);
        first = factory.FindOrCreateTimer(uuid, &createdFirst, "t");
        // Pending in this operation: another step of it shares the timer (a second one would
        // replace it on the entry and cancel its step).
        bool created = true;
        // Equal keys mean the same operation, step and index, so the second call handed back the
        // pending timer and made no new one.
        sharedWhilePending = factory.FindOrCreateTimer(uuid, &created, "t").key == first.key;
        createdWhilePending = created;
    };
    hooks.execute = [&](ActionExecuteContext* x) {
        x->ActivateResource(FindResourceByHandle(x->engine, first));
    };
    h.Hooks(kTimer, hooks);
    const uint64_t op = h.PrerollAction(kTimer);
    h.Settle();
    h.Activate(op);
    h.Tick();
    EXPECT_TRUE(createdFirst);
    EXPECT_FALSE(createdWhilePending);
    EXPECT_TRUE(sharedWhilePending);
    // Active now: a later step finds it by UUID, and by name when the UUID differs.
    h.Run([&](TriggerEngine& e) {
        auto operation = e.FindOperation(op);
        ResourceFactory factory(&e, operation->steps[0]);
        again = factory.FindOrCreateTimer(uuid, &createdAgain, "t");
        EXPECT_FALSE(createdAgain);
        EXPECT_EQ(again.key, first.key);
        bool byName = true;
        // The new UUID matches nothing, so the lookup falls back to the name "t" and gives the key
        // of the timer on air.
        EXPECT_EQ(factory.FindOrCreateTimer(NewId(), &byName, "t").key, again.key);
        EXPECT_FALSE(byName);
    });
}

TEST(ResourceFactoryTest, AudienceLookWithoutALiveLookIsRefused) {
    EngineHarness h;
    AudienceLookHandle handle{0};
    h.Run([&](TriggerEngine& e) {
        // The factory needs a step to hang its resources on, so the operation and its single step
        // are built directly with a plain ActionHandler; no preroll runs and no hook is involved.
        auto operation =
            e.Builders().CreateNamedOperation(e.AcquireTriggerHandle(), "look", 1, 0, false);
        auto step = e.Builders().MakeStep(operation, 0, 0, std::make_unique<ActionHandler>());
        ZelUUID look{};
        // The workspace is empty and so has no live look to offer. The refusal shows as a none
        // handle.
        handle = ResourceFactory(&e, step).CreateAudienceLook(kx::data::QuorvaneWorkspace(), &look);
    });
    EXPECT_TRUE(handle.IsNone());
}

// ---- prop resource ------------------------------------------------------------------------------

res::PropResource MakeProp(const double* clearOverride, bool autoClear = false,
                           double autoDuration = 0.0, const ZelUUID& uuid = NewId()) {
    // The override is passed as a pointer because null and 0.0 mean different things: with
    // automatic clearing on, null still gives no clear, while 0.0 falls back to the automatic
    // duration. The default UUID is made anew on each call, so two props share one just when the
    // caller passes it.
    return res::PropResource(ZelClientContext{}, res::ResourceKey{}, NewId(), uuid, NewId(), 0,
                             clearOverride, autoClear, autoDuration);
}

// An override above zero wins by itself: 5.0 gives mode 1 and 5 seconds although automatic
// clearing is off. An override of 0.0 leaves the choice to the automatic setting, here 8 seconds
// when on and no clear when off.
TEST(PropResourceTest, ClearModeFromTheOverrideAndTheAutoClearSetting) {
    const double zero = 0.0;
    const double five = 5.0;
    const struct {
        const double* clearOverride;
        bool autoClear;
        int32_t mode;
        double time;
    } cases[] = {
        {nullptr, true, 0, 0.0},
        {&zero, false, 0, 0.0},
        {&zero, true, 1, 8.0},
        {&five, false, 1, 5.0},
    };
    for (const auto& c : cases) {
        auto prop = MakeProp(c.clearOverride, c.autoClear, 8.0);
        EXPECT_EQ(prop.ClearMode(), c.mode);
        // No countdown has started, so ClearTime still equals the duration. After
        // StartClearCountdown it is the point in time at which the clear is due, as the next test
        // shows with 115.
        EXPECT_DOUBLE_EQ(prop.ClearTime(), c.time);
        EXPECT_DOUBLE_EQ(prop.GetClearDuration(), c.time);
    }
}

TEST(PropResourceTest, PauseResumeAndTakingOverTheCountdown) {
    const double five = 5.0;
    auto prop = MakeProp(&five);
    prop.StartClearCountdown(100.0);  // due at 105
    EXPECT_DOUBLE_EQ(prop.GetClearRemaining(101.0).second, 4.0);
    // Paused at 102 with the clear due at 105, so 3 seconds are left. The remaining time is
    // frozen: asking at 150 still gives 3, and the first member of the pair says that the prop is
    // paused.
    prop.PauseClear(102.0);
    EXPECT_EQ(prop.GetClearRemaining(150.0), std::make_pair(true, 3.0));
    prop.ExtendClearTime(10.0);  // ignored while paused
    prop.ResumeClear(110.0);     // 8 s paused: due at 113
    EXPECT_EQ(prop.GetClearRemaining(110.0), std::make_pair(false, 3.0));
    // Running again, the extension counts: 113 + 2 = 115.
    prop.ExtendClearTime(2.0);
    EXPECT_DOUBLE_EQ(prop.ClearTime(), 115.0);

    // Never given a clear time: 0 left, not a negative value.
    EXPECT_EQ(MakeProp(nullptr).GetClearRemaining(500.0), std::make_pair(false, 0.0));

    // Triggered again: the new prop takes the previous one's mode and restarts its duration.
    auto again = MakeProp(nullptr);
    // The new prop gets the full 5 seconds from 200 on, due at 205. Neither the time already used
    // up nor the 2 second extension of the old one is carried over.
    again.CopyClearStateFrom(prop, 200.0);
    EXPECT_EQ(again.ClearMode(), res::PropResource::kCounting);
    EXPECT_DOUBLE_EQ(again.ClearTime(), 205.0);
    // Pausing at 120 is past the due time of 115, yet the copy is not left with an expired
    // countdown: it takes over the pause with the whole 5 seconds, whatever time it is asked at.
    prop.PauseClear(120.0);
    auto paused = MakeProp(nullptr);
    paused.CopyClearStateFrom(prop, 300.0);
    EXPECT_EQ(paused.GetClearRemaining(999.0), std::make_pair(true, 5.0));
    auto cleared = MakeProp(&five);
    // The previous state replaces the new prop's own: copying from a prop without a clear removes
    // the 5 seconds this one was made with.
    cleared.CopyClearStateFrom(MakeProp(nullptr), 10.0);
    EXPECT_EQ(cleared.ClearMode(), res::PropResource::kNoClear);
    EXPECT_DOUBLE_EQ(cleared.GetClearDuration(), 0.0);
}

// The IDs are copied out as strings, so a caller holds nothing of the store's list while props
// come and go.
std::vector<std::string> ActivePropList() {
    auto& property = zel_data::GetRenderStateStore().ActiveProps();
    const auto snapshot = property.Snapshot();
    std::vector<std::string> out;
    for (const auto& id : snapshot) {
        out.push_back(id.string());
    }
    return out;
}

// Two resources with one UUID stand for the same prop, so activating both adds a single entry. The
// entry is not counted by users: deactivating b removes it even though a has not been deactivated
// yet.
TEST(PropResourceTest, ActivePropListHoldsEachPropOnce) {
    const ZelUUID uuid = NewId();
    auto a = MakeProp(nullptr, false, 0.0, uuid);
    auto b = MakeProp(nullptr, false, 0.0, uuid);
    // The store is shared by the whole process and may hold entries of other tests, so the sizes
    // are compared with this one and not with zero.
    const size_t before = ActivePropList().size();
    a.OnActivate();
    b.OnActivate();
    EXPECT_EQ(ActivePropList().size(), before + 1);
    b.OnDeactivate();
    EXPECT_EQ(ActivePropList().size(), before);
    a.OnDeactivate();  // already gone: no change
    EXPECT_EQ(ActivePropList().size(), before);
}

// A prop counting down on a live engine: cleared once due while prop updates are on, never while
// they are off.
TEST(PropResourceTest, AutomaticClearFollowsThePropsUpdateFlag) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        TriggerEngineServices services;
        // The flag is captured by value because the function is moved into the harness along with
        // the services and called from there later.
        services.propsUpdates = [enabled] { return enabled; };
        EngineHarness h(std::move(services));
        const double duration = 1.0;
        PropHandle prop;
        SlideHandle slide;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            kx::data::Action_SlideType action;
            action.mutable_prop();
            prop = ResourceFactory(p->engine, p->step)
                       .CreateProp(action, NewId(), NewId(), NewId(), kx::data::PropSlide(),
                                   &duration, &slide);
        };
        // The countdown starts at the engine's current time, before the prop goes on air, so the
        // prop already has a due time when it becomes active.
        hooks.execute = [&](ActionExecuteContext* x) {
            auto resource = FindResourceByHandle(x->engine, prop);
            resource->StartClearCountdown(x->engine->GetCurrentTime());
            x->ActivateResource(FindResourceByHandle(x->engine, slide));
            x->ActivateResource(resource);
        };
        h.Hooks(kProp, hooks);
        const uint64_t op = h.PrerollAction(kProp);
        h.Settle();
        ASSERT_FALSE(prop.IsNone());
        h.Activate(op);
        h.Tick();
        // Forgets what was reported while the operation went on air, so that the counts below
        // cover just the countdown.
        h.host->Clear();
        h.Tick(0.5);
        size_t deactivated = 0;
        // Counts from zero on each call over all events since the Clear, so the second call gives
        // a total and not what was added since the first.
        const auto count = [&] {
            deactivated = 0;
            for (const auto& e : h.host->Events()) {
                deactivated +=
                    e.kind == testing::HostEvent::Resource && e.code == res::kStateDeactivated;
            }
            return deactivated;
        };
        EXPECT_EQ(count(), 0u);
        // Together with the 0.5 before, at least 1.5 seconds have passed on a 1 second countdown.
        // With updates on, both the slide and the prop leave, hence 2; with updates off, the
        // overdue prop stays.
        h.Tick(1.0);
        EXPECT_EQ(count(), enabled ? 2u : 0u);
    }
}

}  // namespace
}  // namespace zel
