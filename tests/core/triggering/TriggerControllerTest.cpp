// The controller's queue: parking until the first display settings, requests queued before
// startup, checks at entry, and the watchdog with short periods.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "action.pb.h"
#include "base/logging/Log.h"
#include "common/Uuid.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/ClientChannel.h"
#include "core/triggering/TriggerController.h"
#include "core/triggering/resources/ControllerResources.h"
#include "propSlide.pb.h"
#include "support/triggering/ControllerRig.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "testPattern.pb.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace zel {
namespace {

using testing::MakeAction;
using testing::TestHandlerScript;

struct ControllerFixture : testing::ControllerRig {
    explicit ControllerFixture(TriggerControllerConfig config = {}) {
        TestHandlerScript look;  // the display settings step: nothing to put on air
        handlers->Register(kLook, [look] { return std::make_unique<testing::TestHandler>(look); });
        TestHandlerScript media;
        TestHandlerScript::Made made;
        made.type = 1;
        made.layer = 1;
        media.resources.push_back(made);
        handlers->Register(kMedia,
                           [media] { return std::make_unique<testing::TestHandler>(media); });
        TestHandlerScript timer = media;
        timer.resources[0].layer = 13;  // its own layer, so it replaces nothing of the media
        handlers->Register(kTimer,
                           [timer] { return std::make_unique<testing::TestHandler>(timer); });
        Configure(std::move(config), kTickNs);
    }
    // One engine tick on the loop's clock, then everything it posted.
    void Tick() {
        clock->AdvanceNs(static_cast<int64_t>(kTickNs));
        Flush();
    }
    ZelResult Preroll(uint64_t handle, int32_t type = kMedia) {
        const std::string bytes = MakeAction(type).SerializeAsString();
        return controller->PrerollAction(static_cast<int64_t>(handle),
                                         reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<int32_t>(bytes.size()), nullptr, 0, 0);
    }
};

// A controller whose engine has prop updates on or off, whatever the workspace's flag says.
TriggerControllerConfig WithPropUpdates(bool on) {
    TriggerControllerConfig config;
    config.services.emplace().propsUpdates = [on] { return on; };
    return config;
}

// Everything but activations and workspaces waits until the first display settings operation has
// executed; then the parked requests run in arrival order, and an activation that came early
// finds its operation.
TEST(TriggerControllerTest, ParkingUntilTheFirstWorkspace) {
    ControllerFixture f;
    f.Start();
    const uint64_t a = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
    const uint64_t b = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
    EXPECT_EQ(f.Preroll(a), 0);
    EXPECT_EQ(f.Preroll(b, kTimer), 0);
    EXPECT_EQ(f.controller->ActivateWithHandle(static_cast<int64_t>(a), 0.0), 0);
    f.Flush();
    EXPECT_EQ(f.controller->ParkedCount(), 2u);
    EXPECT_TRUE(f.host->Codes(a).empty());

    const uint64_t workspace = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
    EXPECT_EQ(f.controller->TriggerWorkspace(static_cast<int64_t>(workspace),
                                             kx::data::QuorvaneWorkspace{}, 0),
              0);
    f.Flush();
    EXPECT_EQ(f.host->Codes(workspace), (std::vector<int32_t>{0, 1}));
    f.controller->ActivateWithHandle(static_cast<int64_t>(workspace), 0.0);
    f.Tick();
    EXPECT_EQ(f.controller->ParkedCount(), 0u);
    f.Tick();
    // Built in arrival order; the early activation executed `a`.
    std::vector<uint64_t> built;
    for (const auto& e : f.host->Events()) {
        if (e.kind == testing::HostEvent::Operation && e.code == 0 && e.handle != workspace) {
            built.push_back(e.handle);
        }
    }
    EXPECT_EQ(built, (std::vector<uint64_t>{a, b}));
    EXPECT_EQ(f.host->Codes(a), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(f.host->Codes(b), (std::vector<int32_t>{0, 1}));
}

// A test pattern the host sets through the render state becomes a "Test Pattern" operation under
// a handle of the engine's; an emptied state queues nothing.
TEST(TriggerControllerTest, HostSetTestPatternStateQueuesATestPattern) {
    auto& store = zel_data::GetRenderStateStore();
    ControllerFixture f;
    f.Start();
    EXPECT_EQ(f.controller->TriggerWorkspace(1, kx::data::QuorvaneWorkspace{}, 0), 0);
    f.Flush();
    f.controller->ActivateWithHandle(1, 0.0);
    f.Tick();
    const uint64_t before = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
    kx::data::TestPatternState state;
    state.set_show_pattern(false);  // nothing to put on air: the operation only clears
    store.TestPatternState().Set(std::optional<kx::data::TestPatternState>(state));
    store.WaitForPendingNotifications();
    f.Flush();
    EXPECT_FALSE(f.host->Codes(before + 1).empty()) << "the state's own operation";
    store.TestPatternState().Set(std::optional<kx::data::TestPatternState>());
    store.WaitForPendingNotifications();
    f.Flush();
    EXPECT_EQ(static_cast<uint64_t>(f.controller->AcquireTriggerHandle()), before + 2)
        << "no handle taken for an empty state";
}

// A request queued before startup finished is handled without waiting for a later request.
TEST(TriggerControllerTest, RequestsQueuedBeforeStartupAreHandled) {
    ControllerFixture f;
    const std::string bytes = MakeAction(kMedia).SerializeAsString();
    EXPECT_EQ(f.controller->TriggerWorkspace(1, kx::data::QuorvaneWorkspace{}, 0), 0);
    f.Start();
    f.Flush();
    EXPECT_EQ(f.host->Codes(1), (std::vector<int32_t>{0, 1}));
}

// A stage message from the host reaches the render state (which the network API reads back)
// and every stage display; hiding it, or an empty text, takes it away from both.
TEST(TriggerControllerTest, StageMessageReachesTheRenderStateAndTheStageDisplays) {
    zel_data::GetRenderStateStore().ResetForTesting();
    ControllerFixture f;
    f.Start();
    EXPECT_EQ(f.controller->TriggerWorkspace(1, kx::data::QuorvaneWorkspace{}, 0), 0);
    f.Flush();
    f.controller->ActivateWithHandle(1, 0.0);
    f.Tick();
    f.Tick();
    ASSERT_EQ(f.controller->ParkedCount(), 0u);
    const auto message = [] { return zel_data::GetRenderStateStore().StageMessage().Snapshot(); };
    // The stage displays also get the show's clock now and then; only the messages count here.
    const auto messages = [&f] {
        std::vector<std::string> sent;
        for (const std::string& call : f.stage->Calls()) {
            if (call.rfind("message ", 0) == 0) {
                sent.push_back(call);
            }
        }
        return sent;
    };

    EXPECT_EQ(f.controller->SendStageMessage("Doors open at 7"), 0);
    f.Flush();
    EXPECT_EQ(message(), "Doors open at 7");
    EXPECT_EQ(messages(), (std::vector<std::string>{"message Doors open at 7"}));

    EXPECT_EQ(f.controller->HideStageMessage(), 0);
    EXPECT_EQ(f.controller->SendStageMessage(nullptr), 0);
    f.Flush();
    EXPECT_EQ(message(), "");
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"message Doors open at 7", "message ", "message "}));
    zel_data::GetRenderStateStore().ResetForTesting();
}

// Requests from several host threads are built in the order they were queued: each thread's own
// requests keep their order, and none is lost. Threads still posting while the controller shuts
// down neither crash nor hang it.
TEST(TriggerControllerTest, RequestsFromManyThreadsKeepTheirOrder) {
    ControllerFixture f;
    f.Start();
    const uint64_t workspace = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
    f.controller->TriggerWorkspace(static_cast<int64_t>(workspace), kx::data::QuorvaneWorkspace{},
                                   0);
    f.Flush();
    f.controller->ActivateWithHandle(static_cast<int64_t>(workspace), 0.0);
    f.Tick();
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    std::vector<std::vector<uint64_t>> sent(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&f, &sent, t] {
            for (int i = 0; i < kEach; ++i) {
                const uint64_t handle = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
                sent[static_cast<size_t>(t)].push_back(handle);
                f.Preroll(handle, kTimer);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    f.Flush();
    std::vector<uint64_t> built;
    for (const auto& e : f.host->Events()) {
        if (e.kind == testing::HostEvent::Operation && e.code == 0 && e.handle != workspace) {
            built.push_back(e.handle);
        }
    }
    ASSERT_EQ(built.size(), static_cast<size_t>(kThreads * kEach));
    for (const auto& mine : sent) {
        std::vector<uint64_t> seen;
        for (const uint64_t handle : built) {
            if (std::find(mine.begin(), mine.end(), handle) != mine.end()) {
                seen.push_back(handle);
            }
        }
        EXPECT_EQ(seen, mine);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> late;
    for (int t = 0; t < kThreads; ++t) {
        late.emplace_back([&f, &stop] {
            while (!stop.load()) {
                f.Preroll(static_cast<uint64_t>(f.controller->AcquireTriggerHandle()), kTimer);
            }
        });
    }
    f.controller->Shutdown();
    f.started = false;
    stop.store(true);
    for (auto& thread : late) {
        thread.join();
    }
}

// A tick on request (zelTriggerTick) runs the engine's own tick on the loop before it returns,
// whether or not the loop's timer came round; from the loop's own thread (a host callback) it is
// refused instead of waiting for itself, and before startup or once the controller shuts down it
// is refused too. Callers still asking while the controller shuts down neither crash nor hang it.
TEST(TriggerControllerTest, ATickOnRequestRunsOnTheLoopAndNeverWaitsForItself) {
    ControllerFixture f;
    EXPECT_EQ(f.controller->RunTick(), ZEL_RESULT_NOT_READY);
    f.Start();
    f.Flush();
    // The tick gives the stage displays the time of day when its whole second changed.
    const auto seconds = [&f] {
        const auto calls = f.stage->Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.rfind("time ", 0) == 0; });
    };
    const auto before = seconds();
    // The time of day moves a second while the loop's clock stands: its timer does not fire.
    f.clock->SetWallNs(f.clock->WallNs() + 1'000'000'000);
    f.Flush();
    EXPECT_EQ(seconds(), before);
    EXPECT_EQ(f.controller->RunTick(), 0);
    EXPECT_EQ(seconds(), before + 1);
    EXPECT_EQ(f.controller->Loop()->WaitEvent([&f] { return f.controller->RunTick(); }),
              ZEL_RESULT_BAD_REQUEST);

    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    std::mutex seenMutex;
    std::vector<ZelResult> seen;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                const ZelResult result = f.controller->RunTick();
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.push_back(result);
            }
        });
    }
    f.Stop();
    stop.store(true);
    for (auto& caller : callers) {
        caller.join();
    }
    for (const ZelResult result : seen) {
        EXPECT_TRUE(result == 0 || result == ZEL_RESULT_SHUTTING_DOWN ||
                    result == ZEL_RESULT_NOT_READY)
            << result;
    }
    EXPECT_EQ(f.controller->RunTick(), ZEL_RESULT_NOT_READY);
}

// Channels built outside any operation share one all-zero context.
TEST(TriggerControllerTest, ChannelsOutsideOperationsShareTheEmptyContext) {
    ClientChannel first(ClientChannel::EmptyClientContext());
    ClientChannel second(ClientChannel::EmptyClientContext());
    EXPECT_EQ(&ClientChannel::EmptyClientContext(), &ClientChannel::EmptyClientContext());
    const ZelClientContext zero{};
    EXPECT_EQ(std::memcmp(&first.Context(), &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&second.Context(), &first.Context(), sizeof zero), 0);
}

// Values from the host that would index engine tables are refused where they enter.
TEST(TriggerControllerTest, EntryChecks) {
    ControllerFixture f;
    f.Start();
    const ZelUUID none{};
    const struct {
        const char* name;
        ZelResult result;
        ZelResult expected;
    } cases[] = {
        {"clear layer 18", f.controller->ClearLayer(18, none, 0), ZEL_RESULT_INVALID_ARGUMENT},
        {"clear layer -1", f.controller->ClearLayer(-1, none, 0), ZEL_RESULT_INVALID_ARGUMENT},
        {"clear all", f.controller->ClearLayer(17, none, 0), 0},
        {"cancel auto-advance 17", f.controller->CancelAutoAdvance(17),
         ZEL_RESULT_INVALID_ARGUMENT},
        {"cancel auto-advance -1", f.controller->CancelAutoAdvance(-1),
         ZEL_RESULT_INVALID_ARGUMENT},
        {"cancel auto-advance 2", f.controller->CancelAutoAdvance(2), 0},
        {"audio behaviour 2", f.controller->SetForegroundMediaAudioBehavior(2, 1),
         ZEL_RESULT_INVALID_ARGUMENT},
        {"audio behaviour -1", f.controller->SetForegroundMediaAudioBehavior(-1, 1),
         ZEL_RESULT_INVALID_ARGUMENT},
        {"audio behaviour 1", f.controller->SetForegroundMediaAudioBehavior(1, 4), 0},
        {"bad action",
         f.controller->PrerollAction(1, reinterpret_cast<const uint8_t*>("\xff"), 1, nullptr, 0, 0),
         ZEL_RESULT_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
    EXPECT_EQ(f.controller->ForegroundMediaAudioBehavior(1), 4);
    kx::data::Action disabled = MakeAction(kMedia);
    disabled.set_isenabled(false);
    const std::string bytes = disabled.SerializeAsString();
    EXPECT_EQ(f.controller->PrerollAction(1, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<int32_t>(bytes.size()), nullptr, 0, 0),
              ZEL_RESULT_NOT_ACTED_ON);
}

// The watchdog, with periods of milliseconds: a loop whose heartbeat stops is declared hung after
// the set number of missed waits; while a debugger is attached it never is. The hung case runs in
// a child process: a hung loop's threads are let go on purpose and outlive the test.
TriggerControllerConfig WatchdogConfig(bool debugger) {
    TriggerControllerConfig config;
    config.heartbeatNs = kTickNs;
    config.watchdogWaitNs = 5'000'000;  // 5 ms
    config.watchdogMisses = 3;
    config.debuggerAttached = [debugger] { return debugger; };
    return config;
}

// Starts the watchdog, then leaves the loop's clock standing: no heartbeat reaches it. Only the
// clock is moved here, never a wait on the loop, which the watchdog may stop at any moment.
bool RunUntilHung(ControllerFixture& f, int waitMs) {
    f.Start();
    f.controller->SetClientReady();
    f.clock->AdvanceNs(static_cast<int64_t>(kTickNs));
    for (int i = 0; i < 1000 && !f.controller->WatchdogStarted(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < waitMs && !f.controller->IsHung(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f.controller->IsHung();
}

// Error-level log lines of the child process; the hung loop's threads may still log.
std::mutex gErrorLogMutex;
std::vector<std::string> gErrorLog;
void CollectErrors(int32_t level, const char* text, void*) {
    if (level == kLogError) {
        std::lock_guard<std::mutex> lock(gErrorLogMutex);
        gErrorLog.emplace_back(text);
    }
}

// The log names the dump, then the dump's own header and its operation table follow.
bool PanicDumpLogged() {
    const std::vector<std::string> expected = {
        "TriggerController::Watchdog() calling DumpingStateToLog...",
        "$-- TriggerEngine panic - dumping internal state --$",
        std::string(52, '-'),
        "Operation table: 0 live operations",
    };
    std::lock_guard<std::mutex> lock(gErrorLogMutex);
    return std::search(gErrorLog.begin(), gErrorLog.end(), expected.begin(), expected.end()) !=
           gErrorLog.end();
}

TEST(TriggerControllerDeathTest, WatchdogReportsAHungLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetLogSink(&CollectErrors, nullptr);
            ControllerFixture f(WatchdogConfig(false));
            const bool hung = RunUntilHung(f, 2000);
            const auto errors = f.host->Errors();
            const bool told = std::find(errors.begin(), errors.end(),
                                        "TriggerController event loop is hung.") != errors.end();
            const bool refused = f.controller->Shutdown() == ZEL_RESULT_NOT_READY;
            const bool dumped = PanicDumpLogged();
            std::_Exit(hung && told && refused && dumped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TriggerControllerTest, WatchdogNeverFiresUnderADebugger) {
    ControllerFixture f(WatchdogConfig(true));
    EXPECT_FALSE(RunUntilHung(f, 40));
}

// KillWatchdog ends the watchdog silently at its next wake.
TEST(TriggerControllerTest, KilledWatchdogNeverReports) {
    TriggerControllerConfig config;
    config.heartbeatNs = kTickNs;
    config.watchdogWaitNs = 2'000'000;
    ControllerFixture f(config);
    f.Start();
    f.controller->KillWatchdog();
    f.controller->SetClientReady();
    f.Tick();
    // A watchdog that ignored the kill reports after three missed 2 ms waits; one that obeys
    // returns at its first wake.
    for (int i = 0; i < 5000 && !f.controller->WatchdogEnded() && !f.controller->IsHung(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(f.controller->WatchdogEnded());
    EXPECT_FALSE(f.controller->IsHung());
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The prop pause request: pause and resume answer nothing; status answers with the prop's text
// as it came, whether it is paused, the remaining and total time and the fraction done; a prop
// that is not shown gets no answer.
TEST(TriggerControllerTest, PropPauseStatus) {
    constexpr int32_t kProp = kx::data::Action::ACTION_TYPE_PROP;
    const struct {
        const char* name;
        double clear;  // < 0: no automatic clear
        bool pauseFirst;
        bool shown;
        bool paused;
        double total;
    } cases[] = {
        {"counting down", 10.0, false, true, false, 10.0},
        {"paused", 10.0, true, true, true, 10.0},
        {"no automatic clear", -1.0, false, true, false, 0.0},
        {"prop not shown", 10.0, false, false, false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f(WithPropUpdates(true));
        ZelUUID identity{};
        const std::string text = NewUUIDString();
        ParseUUIDString(text, &identity);
        testing::HandlerHooks hooks;
        auto handle = std::make_shared<PropHandle>();
        const double clear = c.clear;
        hooks.preroll = [identity, handle, clear](ActionPrerollContext* p) {
            kx::data::Action_SlideType action;
            action.mutable_prop();
            SlideHandle slide;
            *handle =
                p->Factory().CreateProp(action, identity, identity, identity, kx::data::PropSlide(),
                                        clear < 0 ? nullptr : &clear, &slide);
        };
        hooks.execute = [handle](ActionExecuteContext* x) {
            x->TriggerProp(*handle, nullptr, false);
        };
        f.handlers->Register(kProp,
                             [hooks] { return std::make_unique<testing::HookHandler>(hooks); });
        f.Start();
        f.controller->TriggerWorkspace(1, kx::data::QuorvaneWorkspace{}, 0);
        f.Flush();
        f.controller->ActivateWithHandle(1, 0.0);
        f.Tick();
        if (c.shown) {
            const uint64_t prop = static_cast<uint64_t>(f.controller->AcquireTriggerHandle());
            ASSERT_EQ(f.Preroll(prop, kProp), 0);
            f.Flush();
            f.controller->ActivateWithHandle(static_cast<int64_t>(prop), 0.0);
            f.Tick();
        }
        kx::data::PropPauseRequest request;
        request.mutable_prop_id()->set_string(text);
        if (c.pauseFirst) {
            request.mutable_pause();
            ASSERT_EQ(f.controller->RequestPropPause(request, 4), 0);
            request.mutable_resume();
            request.mutable_pause();
        }
        request.mutable_status();
        ASSERT_EQ(f.controller->RequestPropPause(request, 5), 0);
        f.Flush();
        const auto answers = f.host->DataResponses();
        if (!c.shown) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        kx::data::SendDataResponse response;
        ASSERT_TRUE(response.ParseFromString(answers[0]));
        EXPECT_EQ(response.message_id(), 5);
        EXPECT_EQ(response.prop_pause().prop_id().string(), text);
        const auto& status = response.prop_pause().status();
        EXPECT_EQ(status.paused(), c.paused);
        EXPECT_EQ(status.total_time(), c.total);
        if (c.total == 0.0) {
            EXPECT_EQ(status.percentage_complete(), 0.0);
        } else {
            EXPECT_NEAR(status.percentage_complete(), 1.0 - status.time_remaining() / c.total,
                        1e-9);
            EXPECT_GT(status.time_remaining(), 0.0);
        }
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// With prop updates off a pause request is refused with -1 and nothing is queued, so the host
// hears nothing; with them on the same request is queued. A prop id that is not a UUID is refused
// either way.
TEST(TriggerControllerTest, PropPauseNeedsPropUpdates) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "prop updates on" : "prop updates off");
        ControllerFixture f(WithPropUpdates(enabled));
        f.Start();
        kx::data::PropPauseRequest request;
        request.mutable_prop_id()->set_string(NewUUIDString());
        request.mutable_status();
        EXPECT_EQ(f.controller->RequestPropPause(request, 7), enabled ? 0 : -1);
        kx::data::PropPauseRequest bad;
        bad.mutable_prop_id()->set_string("not a uuid");
        bad.mutable_status();
        EXPECT_EQ(f.controller->RequestPropPause(bad, 8), -1);
        f.Flush();
    }
}

}  // namespace
}  // namespace zel
