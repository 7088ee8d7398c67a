#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostFixture.h"
#include "Sources/Core/CoreRecord.h"
#include "Sources/Core/InstanceLifecycle.h"
#include "Sources/ZelCore/ExportForwarding.h"
#include "core/engine/Controller.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/SendErrorToHost.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"

namespace zel::testing {
namespace {

// Shared journal of starts and stops across the fake controllers of one instance.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Holds a stop until released, without sleeping.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    // Bounded, so that a regression fails instead of hanging.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [this] { return open; });
    }
};

// A stop result that makes the fake controller's shutdown throw instead of answering.
constexpr ZelResult kStopThrows = 0x7fff0001;

class FakeController final : public Controller {
public:
    FakeController(std::string name, Journal& journal, ZelResult startResult = 0,
                   ZelResult stopResult = 0, Gate* stopGate = nullptr)
        : Controller(9, std::move(name)),
          journal_(journal),
          startResult_(startResult),
          stopResult_(stopResult),
          stopGate_(stopGate) {}
    // What the process looks like while the controller goes away.
    ~FakeController() override {
        journal_.Add("destroyed " + Name() +
                     (CreateInfoRegistration::IsHeld() ? " registered" : " unregistered"));
    }

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo*, const char*) override {
        journal_.Add("start " + Name());
        return startResult_;
    }
    ZelResult OnShutdown() override {
        journal_.Add("stop " + Name());
        if (stopGate_ != nullptr) {
            stopGate_->Wait();
        }
        if (stopResult_ == kStopThrows) {
            throw std::runtime_error("the fake's shutdown threw");
        }
        return stopResult_;
    }

private:
    Journal& journal_;
    ZelResult startResult_;
    ZelResult stopResult_;
    Gate* stopGate_;
};

struct ControllerSpec {
    std::string name;
    ZelResult startResult = 0;
    ZelResult stopResult = 0;
    Gate* stopGate = nullptr;
};

class InstanceLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPendingHostRequestsForTesting(); }
    void TearDown() override {
        PublishLogHooks(LogHooks{});
        SetLogSink(nullptr, nullptr);
        if (CreateInfoRegistration::IsHeld()) {
            CreateInfoRegistration::Release();
        }
    }

    InstanceSetup Setup(std::vector<ControllerSpec> controllerPlans,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(500)) {
        InstanceSetup setup;
        setup.shutdownWait = wait;
        setup.buildControllers = [this, controllerPlans](CoreRecord& record) {
            for (const auto& plan : controllerPlans) {
                auto controller = std::make_shared<FakeController>(
                    plan.name, journal_, plan.startResult, plan.stopResult, plan.stopGate);
                record.startOrder.push_back({controller.get(), "test::" + plan.name});
                record.otherControllers.push_back(std::move(controller));
            }
        };
        return setup;
    }

    FakeHost host_;
    Journal journal_;
};

TEST_F(InstanceLifecycleTest, StartsInOrderAndStopsInReverseOrder) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}, {"B"}, {"C"}})), 0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(
        host_.LogTexts(0),
        (std::vector<std::string>{"Starting up...", "A Controller Started", "B Controller Started",
                                  "C Controller Started", "Startup complete."}));
    DestroyInstance(instance);
    // The registration outlives the controllers: a creation on another thread cannot overlap them.
    EXPECT_EQ(journal_.Events(),
              (std::vector<std::string>{"start A", "start B", "start C", "stop C", "stop B",
                                        "stop A", "destroyed C registered",
                                        "destroyed B registered", "destroyed A registered"}));
    EXPECT_FALSE(CreateInfoRegistration::IsHeld());
    const auto lines = host_.LogTexts(0);
    EXPECT_EQ(lines.back(), "Shutdown complete.");
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Starting shutdown of controller class test::C"),
        lines.end());
}

TEST_F(InstanceLifecycleTest, FontLibraryLivesWithInstancesThatDrawTheirOwnText) {
    // No "fonts" folder lies next to the test program: the load says the default fallback font
    // is missing, once, with the path it looked at.
    const std::string warning =
        "Warning: Unable to load default fallback font: \"" +
        (kxtext::FontsFolderPath() / "Unifont" / "unifont-10.0.04.ttf").string() + "\"\n";
    for (int32_t kind : {0, 3}) {
        for (bool ask : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << (ask ? ", asked" : ""));
            ZelCoreInstanceCreateInfo info = host_.CreateInfo();
            info.instanceKind = kind;
            ZelCoreInstance instance = nullptr;
            ::testing::internal::CaptureStdout();
            ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}})), 0);
            if (ask) {
                // Kind 3 starts no load, so asking must not wait for one.
                EXPECT_EQ(static_cast<bool>(kxtext::FontLibrary::GetInstance()), kind != 3);
            }
            // Unasked, the load starts with the instance all the same, and destruction waits
            // for it.
            DestroyInstance(instance);
            const std::string output = ::testing::internal::GetCapturedStdout();
            const size_t at = output.find(warning);
            EXPECT_EQ(at != std::string::npos, kind != 3) << output;
            if (at != std::string::npos) {
                EXPECT_EQ(output.find(warning, at + 1), std::string::npos) << output;
            }
            EXPECT_FALSE(kxtext::FontLibrary::GetInstance());
        }
    }
}

// Once the host is ready, text drawing is prepared on a thread of the instance's own: a second
// start is the same preparation, and destruction waits for it, also right after the start. The
// font library loads from the instance's creation on; an instance that draws no text of ours
// loads and prepares nothing.
TEST_F(InstanceLifecycleTest, TextIsPreparedOnceAndEndsWithTheInstance) {
    for (int32_t kind : {0, 3}) {
        for (bool waitForIt : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << (waitForIt ? ", waited" : ""));
            ZelCoreInstanceCreateInfo info = host_.CreateInfo();
            info.instanceKind = kind;
            ZelCoreInstance instance = nullptr;
            ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}})), 0);
            StartTextWarmUp(*instance->core);
            StartTextWarmUp(*instance->core);
            if (waitForIt) {
                JoinTextWarmUp(*instance->core);
                EXPECT_EQ(kxtext::FontLibrary::Built(), kind != 3);
            }
            DestroyInstance(instance);
            EXPECT_FALSE(kxtext::FontLibrary::Built());
        }
    }
}

TEST_F(InstanceLifecycleTest, FailingStartRollsBackTheStartedOnesAndReleasesTheRegistration) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    const ZelResult result =
        CreateInstance(&info, "", &instance,
                       Setup({{"A"}, {"B", 2}, {"Render", ZEL_RESULT_ENGINE_START_FAILED}, {"D"}}));
    EXPECT_EQ(result, ZEL_RESULT_ENGINE_START_FAILED);
    EXPECT_EQ(instance, nullptr);
    // The failing controller is not stopped, the one after it never starts; B answered 2 and
    // still counts as started. Every controller goes while the registration is still held.
    EXPECT_EQ(journal_.Events(),
              (std::vector<std::string>{"start A", "start B", "start Render", "stop B", "stop A",
                                        "destroyed D registered", "destroyed Render registered",
                                        "destroyed B registered", "destroyed A registered"}));
    EXPECT_EQ(host_.LogTexts(2), (std::vector<std::string>{"Couldn't start Controller: Render"}));
    EXPECT_FALSE(CreateInfoRegistration::IsHeld());

    // The next creation starts cleanly, without the multiple-instances message.
    ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}})), 0);
    EXPECT_TRUE(host_.Errors().empty());
    DestroyInstance(instance);
}

TEST_F(InstanceLifecycleTest, SlowOrFailingStopAbandonsTheInstanceButStopsTheRest) {
    struct Case {
        const char* name;
        ZelResult stopResult;
        bool blocks;
        std::vector<std::string> errorLines;
    };
    const Case cases[] = {
        {"timeout", 0, true,
         {"Error shutting down zelcore; waiting on controller class test::B. Shutdown timed out."}},
        {"failure", -1, false,
         {"Error shutting down zelcore; Shutdown of controller class test::B failed."}},
        // The exception's text reaches the log as well as the host.
        {"exception", kStopThrows, false,
         {"the fake's shutdown threw",
          "Error shutting down zelcore; Shutdown of controller class test::B failed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        Journal journal;
        Gate gate;
        ZelCoreInstanceCreateInfo info = host.CreateInfo();
        InstanceSetup setup;
        // Long enough that the controllers which do stop always make it on a loaded machine.
        setup.shutdownWait = std::chrono::milliseconds(1000);
        std::vector<ControllerSpec> controllerPlans = {
            {"A"}, {"B", 0, c.stopResult, c.blocks ? &gate : nullptr}, {"C"}};
        setup.buildControllers = [&](CoreRecord& record) {
            for (const auto& plan : controllerPlans) {
                auto controller = std::make_shared<FakeController>(
                    plan.name, journal, plan.startResult, plan.stopResult, plan.stopGate);
                record.startOrder.push_back({controller.get(), "test::" + plan.name});
                record.otherControllers.push_back(std::move(controller));
            }
        };
        ZelCoreInstance instance = nullptr;
        ASSERT_EQ(CreateInstance(&info, "", &instance, setup), 0);

        DestroyInstance(instance);
        EXPECT_EQ(host.LogTexts(2), c.errorLines);
        const auto events = journal.Events();
        EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
                  (std::vector<std::string>{"stop C", "stop B", "stop A"}));
        EXPECT_EQ(host.LogTexts(0).back(), "Shutdown complete.");

        // Abandoned: the handle stays valid, answers -3, and keeps the registration.
        EXPECT_EQ(CheckInstance(instance, nullptr), ZEL_RESULT_SHUTTING_DOWN);
        EXPECT_TRUE(CreateInfoRegistration::IsHeld());
        DestroyInstance(instance);  // a second destruction does nothing

        // Clean up what the process would keep.
        gate.Open();
        instance->core->unfinishedStops.clear();
        ASSERT_TRUE(RetireInstance(instance, std::chrono::milliseconds(0)));
        DestroyCoreRecord(*instance->core);
        delete instance->core;
        delete instance;
        CreateInfoRegistration::Release();
    }
}

TEST_F(InstanceLifecycleTest, SecondCreationIsRefusedAndLeavesTheLiveInstanceAlone) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance live = nullptr;
    ASSERT_EQ(CreateInstance(&info, "", &live, Setup({{"A"}})), 0);

    FakeHost intruder;
    ZelCoreInstanceCreateInfo other = intruder.CreateInfo();
    ZelCoreInstance second = reinterpret_cast<ZelCoreInstance>(0x1);
    EXPECT_EQ(CreateInstance(&other, "", &second, Setup({{"X"}})), ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_EQ(second, nullptr);

    // The live host is told, and still owns the callbacks and the log.
    EXPECT_EQ(host_.Errors(),
              (std::vector<std::string>{"Multiple instances of CoreInstanceCreateInfo cannot be "
                                        "in memory at the same time."}));
    EXPECT_TRUE(intruder.Log().empty());
    EXPECT_EQ(CheckInstance(live, nullptr), 0);
    SendErrorToHost("still mine");
    EXPECT_EQ(host_.Errors().back(), "still mine");
    EXPECT_EQ(intruder.Calls(FakeHost::Callback::SendDataResponse), 0u);
    EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"start A"}));
    DestroyInstance(live);
}

// Once the instance is gone (destroyed, or its creation failed), nothing reaches the host's log
// function or user data any more: the host may free them.
TEST_F(InstanceLifecycleTest, HostIsDisconnectedOnceTheInstanceIsGone) {
    struct Case {
        const char* name;
        std::vector<ControllerSpec> controllers;
        bool destroy;
    };
    const Case cases[] = {
        {"destroyed", {{"A"}}, true},
        {"creation failed", {{"A"}, {"B", -5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        ZelCoreInstanceCreateInfo info = host.CreateInfo();
        ZelCoreInstance instance = nullptr;
        const ZelResult result = CreateInstance(&info, "", &instance, Setup(c.controllers));
        if (c.destroy) {
            ASSERT_EQ(result, 0);
            DestroyInstance(instance);
        } else {
            ASSERT_EQ(result, -5);
        }
        const size_t logged = host.Log().size();
        LogError("after the instance");
        SendErrorToHost("after the instance");
        EXPECT_EQ(host.Log().size(), logged);
        EXPECT_TRUE(host.Errors().empty());
        EXPECT_FALSE(CreateInfoRegistration::IsHeld());
    }
}

// A controller of a failed creation that does not stop is waited for as long as destruction
// would, not for ever; its record and the host connection stay for the process.
TEST_F(InstanceLifecycleTest, FailedCreationWaitsBoundedForTheStartedControllers) {
    Gate gate;
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    auto setup = Setup({{"A", 0, 0, &gate}, {"B", -7}}, std::chrono::milliseconds(20));
    EXPECT_EQ(CreateInstance(&info, "", &instance, setup), -7);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(host_.LogTexts(2),
              (std::vector<std::string>{
                  "Couldn't start Controller: B",
                  "Error shutting down zelcore; waiting on controller class test::A. Shutdown "
                  "timed out."}));
    EXPECT_TRUE(CreateInfoRegistration::IsHeld());

    gate.Open();
    auto kept = TakeAbandonedRecordsForTesting();
    ASSERT_EQ(kept.size(), 1u);
    kept[0]->unfinishedStops.clear();
    DestroyCoreRecord(*kept[0]);
}

// Blocks an export inside the instance until released, on a thread of its own.
class CallInside {
public:
    explicit CallInside(ZelCoreInstance instance)
        : thread_([this, instance] {
              result_ = exports::WithRecord(
                  instance, exports::kResultRefusals, [this](CoreRecord& record) -> ZelResult {
                      entered_.Open();
                      release_.Wait();
                      // Touches a controller after the wait.
                      return record.otherControllers.front()->Name() == "A" ? 0 : -1;
                  });
          }) {}
    ~CallInside() {
        release_.Open();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Entered() { return entered_.WaitFor(std::chrono::seconds(5)); }
    void Release() { release_.Open(); }
    ZelResult Finish() {
        Release();
        thread_.join();
        return result_;
    }

private:
    Gate entered_;
    Gate release_;
    ZelResult result_ = 1;
    std::thread thread_;
};

TEST_F(InstanceLifecycleTest, DestructionWaitsForCallsInsideTheInstance) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}}, std::chrono::seconds(5))), 0);
    auto call = std::make_unique<CallInside>(instance);
    ASSERT_TRUE(call->Entered());

    Gate waiting;
    SetCallWaitHookForTesting([&] { waiting.Open(); });
    std::thread destroyer([instance] { DestroyInstance(instance); });
    // Destruction waits for the call inside; new calls are refused meanwhile.
    EXPECT_TRUE(waiting.WaitFor(std::chrono::seconds(5)));
    EXPECT_EQ(CheckInstance(instance, nullptr), ZEL_RESULT_SHUTTING_DOWN);
    EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"start A"}));
    call->Release();
    destroyer.join();
    SetCallWaitHookForTesting(nullptr);
    call.reset();
    EXPECT_EQ(journal_.Events(),
              (std::vector<std::string>{"start A", "stop A", "destroyed A registered"}));
    EXPECT_TRUE(host_.LogTexts(2).empty());
}

TEST_F(InstanceLifecycleTest, CallThatOverrunsTheWaitKeepsTheInstance) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}}, std::chrono::milliseconds(1000))),
              0);
    CallInside call(instance);
    ASSERT_TRUE(call.Entered());
    DestroyInstance(instance);
    EXPECT_EQ(host_.LogTexts(2),
              (std::vector<std::string>{
                  "Error shutting down zelcore; waiting on engine calls. Shutdown timed out.",
                  "Error shutting down zelcore; engine calls did not return."}));
    EXPECT_EQ(CheckInstance(instance, nullptr), ZEL_RESULT_SHUTTING_DOWN);
    EXPECT_EQ(call.Finish(), 0);  // the record it used is still there

    // Abandoned, as with a controller that did not stop; clean up what the process would keep.
    ASSERT_TRUE(RetireInstance(instance, std::chrono::milliseconds(0)));
    DestroyCoreRecord(*instance->core);
    delete instance->core;
    delete instance;
    CreateInfoRegistration::Release();
}

TEST_F(InstanceLifecycleTest, ExportsHammeringDestructionNeverReachAFreedRecord) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, "", &instance, Setup({{"A"}}, std::chrono::seconds(5))), 0);
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            // Keeps calling with the same handle after it is gone, as a careless host would.
            for (int round = 0; round < 200000; ++round) {
                const ZelResult result = exports::WithRecord(
                    instance, exports::kResultRefusals, [](CoreRecord& record) -> ZelResult {
                        return record.otherControllers.front()->IsRunning() ? 0 : 1;
                    });
                answered.fetch_add(1);
                if (result == ZEL_RESULT_INVALID_ARGUMENT) {
                    return;  // the handle is no longer the live one
                }
            }
        });
    }
    while (answered.load() < 100) {
        std::this_thread::yield();
    }
    DestroyInstance(instance);
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_FALSE(CreateInfoRegistration::IsHeld());
}

TEST_F(InstanceLifecycleTest, HandleChecks) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = reinterpret_cast<ZelCoreInstance>(0x1);
    EXPECT_EQ(CreateInstance(nullptr, "", &instance, Setup({})), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(CreateInstance(&info, "", nullptr, Setup({})), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_FALSE(CreateInfoRegistration::IsHeld());
    EXPECT_EQ(CheckInstance(nullptr, nullptr), ZEL_RESULT_INVALID_ARGUMENT);

    ASSERT_EQ(CreateInstance(&info, nullptr, &instance, Setup({{"A"}})), 0);
    CoreRecord* record = nullptr;
    EXPECT_EQ(CheckInstance(instance, &record), 0);
    EXPECT_EQ(record, instance->core);
    DestroyInstance(nullptr);  // ignored
    DestroyInstance(instance);
}

}  // namespace
}  // namespace zel::testing
