// The delayed activations kept apart from the engine: the order entries are asked and activated
// in, cancellation by resource, calls made from inside the tick, and teardown with entries left.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/DelayedActivations.h"
#include "core/triggering/TriggerEngine.h"
#include "cue.pb.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"

namespace zel::triggering {
namespace {

using DelayedResource = DelayedActivations::ResourcePtr;

DelayedResource DelayedActivationsResource() {
    return std::make_shared<zel::testing::TestResource>(ZelClientContext{},
                                                        resources::ResourceKey{}, 1, 1, ZelUUID{});
}

// Resources r0, r1, ... each with a readiness the test sets, and a log of what was done to them.
struct DelayedActivationsRig {
    DelayedActivations delayed;
    std::vector<DelayedResource> resources;
    std::vector<bool> ready;
    std::vector<std::string> log;

    explicit DelayedActivationsRig(size_t count) : ready(count, false) {
        for (size_t i = 0; i < count; ++i) {
            resources.push_back(DelayedActivationsResource());
        }
    }
    std::string Name(const DelayedResource& resource) const {
        for (size_t i = 0; i < resources.size(); ++i) {
            if (resources[i] == resource) {
                return "r" + std::to_string(i);
            }
        }
        return "?";
    }
    void Add(size_t i) {
        delayed.Add({resources[i], [this, i] { return static_cast<bool>(ready[i]); },
                     [this, i] { log.push_back("drop r" + std::to_string(i)); }});
    }
    // One tick; `onActivate` runs inside the activation of a resource.
    void Tick(const std::function<void(const DelayedResource&)>& onActivate = {}) {
        delayed.Tick([this](const DelayedResource& r) { log.push_back("check " + Name(r)); },
                     [this, &onActivate](const DelayedResource& r) {
                         log.push_back("activate " + Name(r));
                         if (onActivate) {
                             onActivate(r);
                         }
                     });
    }
};

TEST(DelayedActivationsTest, TheTickActivatesStartedEntriesInTheOrderTheyCame) {
    struct Case {
        std::vector<bool> ready;
        std::vector<std::string> log;
        size_t left;
    };
    const std::vector<Case> cases = {
        {{true, false, true},
         {"check r0", "activate r0", "check r1", "check r2", "activate r2"},
         1},
        {{false, false}, {"check r0", "check r1"}, 2},
        {{true}, {"check r0", "activate r0"}, 0},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        DelayedActivationsRig rig(c.ready.size());
        for (size_t i = 0; i < c.ready.size(); ++i) {
            rig.ready[i] = c.ready[i];
            rig.Add(i);
        }
        rig.Tick();
        EXPECT_EQ(rig.log, c.log);
        EXPECT_EQ(rig.delayed.Size(), c.left);
    }

    // An entry without a readiness check stays until it is cancelled.
    DelayedActivationsRig rig(1);
    rig.delayed.Add({rig.resources[0], {}, {}});
    rig.Tick();
    EXPECT_EQ(rig.log, (std::vector<std::string>{"check r0"}));
    EXPECT_EQ(rig.delayed.Size(), 1u);
}

TEST(DelayedActivationsTest, CancelDropsEveryEntryOfThatResourceOnly) {
    DelayedActivationsRig rig(3);
    rig.Add(0);
    rig.Add(1);
    rig.Add(0);
    rig.delayed.Cancel(rig.resources[2]);
    EXPECT_TRUE(rig.log.empty());
    rig.delayed.Cancel(rig.resources[0]);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"drop r0", "drop r0"}));
    EXPECT_EQ(rig.delayed.Size(), 1u);

    // A drop that files the resource again: the new entry stays, it came after the cancel.
    rig.log.clear();
    rig.delayed.Add({rig.resources[1], {}, [&rig] {
                         rig.log.push_back("drop again");
                         rig.Add(1);
                     }});
    rig.delayed.Cancel(rig.resources[1]);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"drop r1", "drop again"}));
    EXPECT_EQ(rig.delayed.Size(), 1u);
}

// What an activation may do while the tick walks the entries: entries it drops are neither asked
// nor activated, entries it adds are asked in the same tick, and none is asked twice.
TEST(DelayedActivationsTest, AnActivationMayAddOrCancelEntriesDuringTheTick) {
    struct Case {
        const char* name;
        std::vector<bool> ready;
        std::function<void(DelayedActivationsRig&, const DelayedResource&)> onActivate;
        std::vector<std::string> log;
        size_t left;
    };
    const std::vector<Case> cases = {
        {"cancels a later entry",
         {true, true, true},
         [](DelayedActivationsRig& rig, const DelayedResource& r) {
             if (r == rig.resources[0]) {
                 rig.delayed.Cancel(rig.resources[1]);
             }
         },
         {"check r0", "activate r0", "drop r1", "check r2", "activate r2"},
         0},
        {"cancels an earlier entry",
         {false, true, true},
         [](DelayedActivationsRig& rig, const DelayedResource& r) {
             if (r == rig.resources[1]) {
                 rig.delayed.Cancel(rig.resources[0]);
             }
         },
         {"check r0", "check r1", "activate r1", "drop r0", "check r2", "activate r2"},
         0},
        {"adds an entry",
         {true, false, true},
         [](DelayedActivationsRig& rig, const DelayedResource& r) {
             if (r == rig.resources[0]) {
                 rig.Add(1);
             }
         },
         {"check r0", "activate r0", "check r1", "check r2", "activate r2", "check r1"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayedActivationsRig rig(c.ready.size());
        for (size_t i = 0; i < c.ready.size(); ++i) {
            rig.ready[i] = c.ready[i];
            rig.Add(i);
        }
        rig.Tick([&](const DelayedResource& r) { c.onActivate(rig, r); });
        EXPECT_EQ(rig.log, c.log);
        EXPECT_EQ(rig.delayed.Size(), c.left);
    }

    // An entry cancelled while its readiness is asked is not activated.
    DelayedActivationsRig rig(1);
    rig.delayed.Add({rig.resources[0],
                     [&rig] {
                         rig.delayed.Cancel(rig.resources[0]);
                         return true;
                     },
                     {}});
    rig.Tick();
    EXPECT_EQ(rig.log, (std::vector<std::string>{"check r0"}));
    EXPECT_EQ(rig.delayed.Size(), 0u);
}

TEST(DelayedActivationsTest, TeardownWithEntriesLeftCallsNothingAndLetsGo) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    int calls = 0;
    {
        DelayedActivations delayed;
        delayed.Add({DelayedActivationsResource(),
                     [held, &calls] {
                         ++calls;
                         return false;
                     },
                     [held, &calls] { ++calls; }});
        held.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(calls, 0);
}

// Through the engine, as a media triggered for a later render time does it: the resource of a
// step with a delay stays pending after the step executed and goes on air on the first tick
// after its media started, or is dropped with its slot.
TEST(DelayedActivationsTest, TheEngineActivatesOnTheTickAfterTheStartOrDropsOnACancel) {
    struct Case {
        const char* name;
        bool cancelFirst;
        int activations;
        int drops;
    };
    const std::vector<Case> cases = {
        {"started", false, 1, 0},
        {"cancelled first", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::testing::EngineHarness h;
        std::shared_ptr<zel::testing::TestResource> resource;
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto drops = std::make_shared<std::atomic<int>>(0);
        zel::testing::HandlerHooks hooks;
        hooks.preroll = [&resource](ActionPrerollContext* p) {
            const uint64_t bits = p->NextResourceKeyBits();
            resource = std::make_shared<zel::testing::TestResource>(
                p->step->owner.lock()->identity,
                resources::ResourceKey{static_cast<uint32_t>(bits),
                                       static_cast<uint16_t>(bits >> 32),
                                       static_cast<uint16_t>(bits >> 48)},
                1, 1, ZelUUID{});
            p->AddResource(resource);
        };
        hooks.execute = [&resource, started, drops](ActionExecuteContext* x) {
            x->engine->AddDelayedActivation(
                {resource, [started] { return started->load(); }, [drops] { ++*drops; }});
        };
        h.Hooks(kMedia, hooks);
        // Only a step with a delay keeps its pending resources once it executed.
        kx::data::Cue cue;
        *cue.add_actions() = zel::testing::MakeAction(kMedia);
        cue.mutable_actions(0)->set_delay_time(0.5);
        const std::vector<uint64_t> handles = h.PrerollCue(cue);
        ASSERT_EQ(handles.size(), 1u);
        h.Settle();
        h.Activate(handles[0]);
        h.Tick();
        h.Tick();
        ASSERT_NE(resource, nullptr);
        EXPECT_EQ(resource->activations, 0);
        if (c.cancelFirst) {
            h.Run([](TriggerEngine& e) { e.ClearSlotEntry(1, ZelUUID{}, true); });
        }
        started->store(true);
        h.Tick();
        h.Tick();
        EXPECT_EQ(resource->activations, c.activations);
        EXPECT_EQ(drops->load(), c.drops);
        EXPECT_FALSE(
            zel::testing::HasError(h, "Unexpected state for delayed resource pending activation."));
    }
}

}  // namespace
}  // namespace zel::triggering
