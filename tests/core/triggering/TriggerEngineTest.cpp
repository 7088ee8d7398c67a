// The engine's state machine as the host sees it: operation codes and resource states in order,
// the phase counters, slots, cancellation, the execute queue and completion targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "action.pb.h"
#include "base/logging/Log.h"
#include "common/Uuid.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/resources/ControllerResources.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "propDocument.pb.h"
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
using testing::TestResource;
using Strings = std::vector<std::string>;


TestHandlerScript MediaOnLayer(int32_t layer, bool job = false) {
    TestHandlerScript script;
    TestHandlerScript::Made made;
    made.type = 1;
    made.layer = layer;
    script.resources.push_back(made);
    script.prerollJob = job;
    script.executionOrder = 3;
    return script;
}

std::string Op(uint64_t handle, int code) {
    return "op " + std::to_string(handle) + " " + std::to_string(code);
}
std::string Res(uint64_t handle, int state) {
    return "res " + std::to_string(handle) + " " + std::to_string(state);
}

// A one-step operation from preroll to release, and a second one replacing it on its slot: the
// old resource is deactivated (3) before the new one is activated (1); every code comes once.
class OneStepSequence : public ::testing::TestWithParam<bool> {};

TEST_P(OneStepSequence, PrerollReadyActivateReplaceRelease) {
    EngineHarness h;
    h.Script(kMedia, MediaOnLayer(1, GetParam()));
    const uint64_t first = h.PrerollAction(kMedia);
    h.Settle();
    h.Activate(first);
    h.Tick();
    const uint64_t second = h.PrerollAction(kMedia);
    h.Settle();
    h.Activate(second);
    h.Tick();
    h.Tick();
    EXPECT_EQ(h.host->Lines(),
              (Strings{Op(first, 0), Res(first, 0), Op(first, 1), Res(first, 1), Op(first, 2),
                       Op(second, 0), Res(second, 0), Op(second, 1), Res(first, 3), Op(first, 3),
                       Res(second, 1), Op(second, 2), Res(first, 4), Op(first, 4)}));
    EXPECT_TRUE(h.host->Errors().empty());
    EXPECT_EQ(h.render->LockDepth(), 0);
    size_t live = 0;
    h.Run([&](TriggerEngine& e) { live = e.LiveOperationCount(); });
    EXPECT_EQ(live, 1u);
}

INSTANTIATE_TEST_SUITE_P(PrerollWithAndWithoutJob, OneStepSequence, ::testing::Bool());

// Steps run by execution order; equal orders keep their index order. A step without resources
// completes within the execution, so an operation of such steps reports 2 then 3 at once.
TEST(TriggerEngineTest, StepsExecuteInHandlerOrderAndCompleteWithoutResources) {
    EngineHarness h;
    auto log = std::make_shared<std::vector<std::string>>();
    const struct {
        int32_t type;
        int32_t order;
        const char* name;
    } steps[] = {{kMedia, 3, "media"}, {kClear, 0, "clear"}, {kTimer, 3, "timer"}, {kMacro, 5, "macro"}};
    kx::data::Cue cue;
    cue.set_name("cue");
    for (const auto& s : steps) {
        TestHandlerScript script;
        script.executionOrder = s.order;
        script.log = log;
        script.name = s.name;
        h.Script(s.type, script);
        *cue.add_actions() = MakeAction(s.type, s.name);
    }
    const auto handles = h.PrerollCue(cue);
    ASSERT_EQ(handles.size(), 1u);
    h.Activate(handles[0]);
    h.Tick();
    EXPECT_EQ(*log, (Strings{"execute clear", "execute media", "execute timer", "execute macro"}));
    // Completed within its execution and destroyed by the same tick.
    EXPECT_EQ(h.host->Codes(handles[0]), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// A refused handler keeps its slot as a failed step: the counters meet the step count and the
// phase ends. All refused: the operation fails and reports 4 exactly once, also after destruction.
TEST(TriggerEngineTest, RefusedHandlersEndThePhase) {
    struct Case {
        const char* name;
        std::vector<int32_t> actions;  // kClear has no handler here
        std::vector<int32_t> codesAfterTicks;
    };
    const Case cases[] = {
        {"only refused", {kClear}, {0, 4}},
        {"two refused", {kClear, kClear}, {0, 4}},
        {"one of two refused", {kClear, kMedia}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.Script(kMedia, MediaOnLayer(1));
        kx::data::Cue cue;
        for (int32_t type : c.actions) {
            *cue.add_actions() = MakeAction(type);
        }
        const auto handles = h.PrerollCue(cue);
        ASSERT_EQ(handles.size(), 1u);
        h.Activate(handles[0]);
        h.Tick();
        h.Tick();
        EXPECT_EQ(h.host->Codes(handles[0]), c.codesAfterTicks);
        EXPECT_FALSE(HasError(h, "Bad step count"));
    }
}

// An operation that a builder drops (no step at all) still ends for the host: 0 then 4.
TEST(TriggerEngineTest, DroppedOperationReportsItsEnd) {
    EngineHarness h;
    const uint64_t handle =
        h.PrerollAction(kx::data::Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST);  // makes no step
    EXPECT_EQ(h.host->Codes(handle), (std::vector<int32_t>{0, 4}));
    kx::data::Cue empty;
    const auto handles = h.PrerollCue(empty);
    EXPECT_TRUE(handles.empty());
    const auto events = h.host->Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].code, 0);
    EXPECT_EQ(events.back().code, 4);
}

// Without render access nothing can go on air: the operation fails, it is not left Active.
TEST(TriggerEngineTest, NoRenderAccessFailsTheOperation) {
    EngineHarness h(/*withRenderAccess=*/false);
    h.Script(kMedia, MediaOnLayer(1));
    const uint64_t handle = h.PrerollAction(kMedia);
    h.Activate(handle);
    h.Tick();
    h.Tick();
    EXPECT_EQ(h.host->Codes(handle), (std::vector<int32_t>{0, 1, 4}));
    EXPECT_EQ(h.host->Lines().back(), Op(handle, 4));
    EXPECT_EQ(h.State(handle), -100);  // destroyed
}

// Log lines of one level, collected from every thread while the object lives.
class LogLines {
public:
    explicit LogLines(int32_t level) : level_(level) { SetLogSink(&LogLines::Sink, this); }
    ~LogLines() { SetLogSink(nullptr, nullptr); }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    static void Sink(int32_t level, const char* text, void* self) {
        auto* lines = static_cast<LogLines*>(self);
        if (level == lines->level_) {
            std::lock_guard<std::mutex> lock(lines->mutex_);
            lines->lines_.emplace_back(text);
        }
    }
    const int32_t level_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Cancellation in every state: what the host hears, and that the operation is gone afterwards.
TEST(TriggerEngineTest, CancellationInEveryState) {
    struct Case {
        const char* name;
        bool resolveJob;
        bool prerollJob;
        bool activate;
        int32_t stateBefore;
        std::vector<int32_t> codes;
        const char* logLine;  // after "[Handle n] " where the line names the handle
        bool namesHandle;
    };
    const Case cases[] = {
        {"resolving",
         true,
         false,
         false,
         kTriggerResolving,
         {0, 4},
         "Resolving operation canceled: action",
         true},
        {"prerolling",
         false,
         true,
         false,
         kTriggerPrerolling,
         {0, 4},
         "Prerolling operation canceled: action",
         true},
        {"ready",
         false,
         false,
         false,
         kTriggerReady,
         {0, 1, 4},
         "Ready operation canceled: action",
         false},
        {"active",
         false,
         false,
         true,
         kTriggerActive,
         {0, 1, 2, 3, 4},
         "Active operation canceled: action",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log(kLogInfo);
        EngineHarness h;
        auto gate = std::make_shared<std::atomic<bool>>(false);
        auto script = MediaOnLayer(1, c.prerollJob);
        script.resolveJob = c.resolveJob;
        script.jobGate = gate;
        h.Script(kMedia, script);
        const uint64_t handle = h.PrerollAction(kMedia);
        if (c.activate) {
            h.Activate(handle);
            h.Tick();
        }
        ASSERT_EQ(h.State(handle), c.stateBefore);
        log.Take();
        h.Run([&](TriggerEngine& e) { e.Cancellation().CancelOperation(handle); });
        const std::string line = c.namesHandle
                                     ? "[Handle " + std::to_string(handle) + "] " + c.logLine
                                     : std::string(c.logLine);
        const auto lines = log.Take();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        gate->store(true);
        h.Settle();
        h.Tick();
        h.Tick();
        EXPECT_EQ(h.host->Codes(handle), c.codes);
        EXPECT_EQ(h.State(handle), -100);
        EXPECT_FALSE(HasError(h, "Bad step count"));
    }
}

// Steps that end canceled and failed never leave the operation waiting for ever: before Ready it
// fails, after Ready it completes.
TEST(TriggerEngineTest, CanceledAndFailedStepsEndTheOperation) {
    EngineHarness h;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto gated = MediaOnLayer(3, true);
    gated.jobGate = gate;
    h.Script(kMedia, gated);
    kx::data::Cue cue;
    *cue.add_actions() = MakeAction(kClear);  // refused: failed
    *cue.add_actions() = MakeAction(kMedia);  // its pending resource will be replaced
    const auto handles = h.PrerollCue(cue);
    ASSERT_EQ(h.State(handles[0]), kTriggerPrerolling);
    // Another preroll on the same slot cancels the waiting resource, and with it the step.
    h.Script(kMedia, MediaOnLayer(3));
    h.PrerollAction(kMedia);
    gate->store(true);
    h.Settle();
    h.Tick();
    EXPECT_EQ(h.host->Codes(handles[0]), (std::vector<int32_t>{0, 4}));
}

// An activation that arrives before its operation exists waits for it.
TEST(TriggerEngineTest, ActivationBeforeTheOperationIsKept) {
    EngineHarness h;
    h.Script(kMedia, MediaOnLayer(1));
    const uint64_t handle = h.engine->AcquireTriggerHandle();
    h.Activate(handle);
    size_t pending = 0;
    h.Run([&](TriggerEngine& e) { pending = e.Lifecycle().EarlyActivationCount(); });
    EXPECT_EQ(pending, 1u);
    h.PrerollActionWithHandle(handle, kMedia);
    h.Tick();
    EXPECT_EQ(h.host->Codes(handle), (std::vector<int32_t>{0, 1, 2}));
    // One that never gets its operation expires instead of piling up.
    h.Activate(h.engine->AcquireTriggerHandle());
    h.Tick(11.0);
    h.Run([&](TriggerEngine& e) { pending = e.Lifecycle().EarlyActivationCount(); });
    EXPECT_EQ(pending, 0u);
}

// The queue is served strictly in trigger-time order: a due head that is not Ready yet holds
// back a Ready operation taken after it, and both run, in order, once the head is Ready.
TEST(TriggerEngineTest, NotReadyHeadHoldsBackTheQueue) {
    EngineHarness h;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto slow = MediaOnLayer(1, true);
    slow.jobGate = gate;
    h.Script(kMedia, slow);
    const uint64_t waiting = h.PrerollAction(kMedia);
    h.Script(kMedia, MediaOnLayer(3));
    h.Tick(0.001);
    const uint64_t ready = h.PrerollAction(kMedia);
    h.Activate(waiting);
    h.Activate(ready);
    h.Tick();
    h.Tick();
    EXPECT_EQ(h.State(waiting), kTriggerPrerolling);
    EXPECT_EQ(h.State(ready), kTriggerReady);
    EXPECT_EQ(h.host->Codes(ready), (std::vector<int32_t>{0, 1}));
    gate->store(true);
    h.Settle();
    h.Tick();
    EXPECT_EQ(h.host->Codes(waiting), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(h.host->Codes(ready), (std::vector<int32_t>{0, 1, 2}));
    // The head went first.
    const std::vector<std::string> lines = h.host->Lines();
    const auto at = [&](uint64_t handle) {
        return std::find(lines.begin(), lines.end(), "op " + std::to_string(handle) + " 2") -
               lines.begin();
    };
    EXPECT_LT(at(waiting), at(ready));
}

// An operation activated for a later trigger time runs on the first tick at or after it.
TEST(TriggerEngineTest, TickRunsOperationsAtTheirTriggerTime) {
    EngineHarness h;
    h.Script(kMedia, MediaOnLayer(1));
    const uint64_t handle = h.PrerollAction(kMedia);
    double now = 0;
    h.Run([&](TriggerEngine& e) {
        now = e.GetCurrentTime();
        e.Lifecycle().SetOperationTriggerTime(handle, now + 0.1);
        e.Lifecycle().ActivateWithHandle(handle, 0.0, false);
    });
    for (int i = 0; i < 5; ++i) {
        h.Tick(0.016);
    }
    EXPECT_EQ(h.host->Codes(handle), (std::vector<int32_t>{0, 1}));
    h.Tick(0.03);
    EXPECT_EQ(h.host->Codes(handle), (std::vector<int32_t>{0, 1, 2}));
}

// Layer indexes never reach the slot tables unchecked.
TEST(TriggerEngineTest, OutOfRangeLayersAreRefused) {
    EngineHarness h;
    h.Run([&](TriggerEngine& e) {
        const ZelUUID none{};
        for (int32_t layer : {-1, 17, 18, 1 << 20}) {
            EXPECT_EQ(e.FindResource(layer, none, nullptr), nullptr);
            EXPECT_EQ(e.Slots().FindPending(nullptr, layer, none), nullptr);
            EXPECT_FALSE(e.GetLayerAutoAdvance(layer));
            e.ClearSlotEntry(layer, none, true);
            e.Completion().CancelLayerEvents(layer, true, true);
        }
        e.Slots().ClearLayer(99);
        EXPECT_EQ(e.Slots().Count(99), 0u);
    });
    EXPECT_TRUE(HasError(h, "Layer index out of range"));
}

// Actions that expand into themselves end at a bounded depth.
TEST(TriggerEngineTest, SelfExpandingActionsEnd) {
    EngineHarness h;
    static const kx::data::Action macro = MakeAction(kMacro, "macro");
    TestHandlerScript script;
    script.addAtResolve = {&macro};
    h.Script(kMacro, script);
    const uint64_t handle = h.PrerollAction(kMacro);
    EXPECT_TRUE(HasError(h, "Actions nested too deeply; the remaining actions are left out."));
    EXPECT_EQ(h.host->Codes(handle), (std::vector<int32_t>{0, 1}));
}

// The panic dump writes the operation table line by line at error level, from the loop and from
// any other thread (which prints the copy the last tick published) alike.
TEST(TriggerEngineTest, PanicDumpLines) {
    LogLines log(kLogError);
    EngineHarness h;
    const std::vector<std::string> empty = {
        "$-- TriggerEngine panic - dumping internal state --$",
        std::string(52, '-'),
        "Operation table: 0 live operations",
    };
    h.engine->DumpStateToLog();  // before any tick: nothing was ever live
    EXPECT_EQ(log.Take(), empty);
    h.Run([](TriggerEngine& e) { e.DumpStateToLog(); });
    EXPECT_EQ(log.Take(), empty);

    h.Script(kMedia, MediaOnLayer(1));
    const uint64_t handle = h.PrerollAction(kMedia, "dumped");
    h.Tick();
    const std::vector<std::string> one = {
        empty[0],
        empty[1],
        "Operation table: 1 live operations",
        "  Operation 0: [Ready] (" + std::to_string(handle) + ") \"dumped\"",
        "    Step 0: ACTION_TYPE_MEDIA [Ready]",
        "      Resource 0: Media [Prerolling]",
    };
    h.Run([](TriggerEngine& e) { e.DumpStateToLog(); });
    EXPECT_EQ(log.Take(), one);
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            h.engine->DumpStateToLog();
        }
    });
    for (int i = 0; i < 20; ++i) {
        h.Tick();
    }
    other.join();
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 20 * one.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<ptrdiff_t>(one.size()), lines.end()),
        one);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Which actions of a cue get steps: the media rule of suppressed media backgrounds and the
// single-prop collections (only the last prop of such a collection is shown).
TEST(CueRulesTest, SuppressedMediaBackgroundsAndSinglePropCollections) {
    using testing::EngineHarness;
    kx::data::PropDocument props;
    auto* collection = props.add_prop_collections();
    collection->mutable_uuid()->set_string(NewUUIDString());
    collection->set_name("Service");
    collection->set_single_prop_enabled(true);
    auto* plain = props.add_prop_collections();
    plain->mutable_uuid()->set_string(NewUUIDString());
    plain->set_name("Plain");
    zel_data::GetWorkspaceStore().PropsDocument().Set(props);
    TriggerEngineServices propsOn;
    propsOn.propsUpdates = [] { return true; };

    enum Kind { kBackgroundVideo, kForegroundVideo, kFillVideo, kBackgroundAudio, kServiceProp,
                kPlainProp, kServicePropClear };
    auto add = [](kx::data::Cue& cue, Kind kind) {
        auto* action = cue.add_actions();
        *action = testing::MakeAction(kind >= kServiceProp ? kx::data::Action::ACTION_TYPE_PROP
                                                           : kx::data::Action::ACTION_TYPE_MEDIA);
        auto* media = action->mutable_media();
        switch (kind) {
            case kBackgroundVideo:
                media->set_layer_type(kx::data::Action::LAYER_TYPE_BACKGROUND);
                media->mutable_element()->mutable_video();
                break;
            case kForegroundVideo:
                media->set_layer_type(kx::data::Action::LAYER_TYPE_FOREGROUND);
                media->mutable_element()->mutable_video();
                break;
            case kFillVideo:
                media->set_layer_type(kx::data::Action::LAYER_TYPE_FILL);
                media->mutable_element()->mutable_video();
                break;
            case kBackgroundAudio:
                media->mutable_element()->mutable_audio();
                break;
            default: {
                action->clear_media();
                auto* prop = action->mutable_prop();
                prop->mutable_identification()->mutable_parent_collection()->set_parameter_name(
                    kind == kPlainProp ? "Plain" : "Service");
                if (kind == kServicePropClear) {
                    prop->mutable_clear();
                } else {
                    prop->mutable_trigger();
                }
            }
        }
    };
    const struct {
        const char* name;
        bool suppressBackground;
        std::vector<Kind> actions;
        size_t steps;
    } cases[] = {
        {"background and foreground video left out", true,
         {kBackgroundVideo, kForegroundVideo, kFillVideo, kBackgroundAudio}, 2},
        {"nothing left out without the option", false,
         {kBackgroundVideo, kForegroundVideo, kFillVideo}, 3},
        {"two props of a single-prop collection", false, {kServiceProp, kServiceProp}, 1},
        {"clears and other collections stay", false,
         {kServiceProp, kPlainProp, kPlainProp, kServicePropClear, kServiceProp}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(propsOn);
        h.Script(kMedia, TestHandlerScript());
        h.Script(kx::data::Action::ACTION_TYPE_PROP, TestHandlerScript());
        kx::data::Cue cue;
        cue.mutable_uuid()->set_string(NewUUIDString());
        for (Kind kind : c.actions) {
            add(cue, kind);
        }
        int32_t steps = -1;
        h.Run([&](TriggerEngine& e) {
            auto options = std::make_unique<kx::data::TriggerOptions>();
            options->set_suppress_media_background(c.suppressBackground);
            auto ops = e.Builders().BuildCueOperations(e.AcquireTriggerHandle(), cue,
                                                       std::move(options), 0, nullptr);
            ASSERT_EQ(ops.size(), 1u);
            steps = ops[0]->step_count;
            for (auto& op : ops) {
                e.Cancellation().CancelOperation(op->Handle());
            }
        });
        EXPECT_EQ(steps, static_cast<int32_t>(c.steps));
    }
    zel_data::GetWorkspaceStore().PropsDocument().Set(kx::data::PropDocument());
}

}  // namespace
}  // namespace zel
