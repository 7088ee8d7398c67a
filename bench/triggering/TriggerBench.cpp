// The trigger engine's hot paths: preroll and execution of a one-step operation through the fake
// render layer, one update tick under load (against the 16 ms budget), and how long a host thread
// spends queuing a request while three others do the same.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/resources/ControllerResources.h"
#include "slide.pb.h"
#include "core/triggering/TriggerController.h"
#include "cue.pb.h"
#include "zelCore.pb.h"
#include "support/triggering/TriggerHarness.h"
#include "zelworkspace.pb.h"

namespace {

using zel::TriggerEngine;
using zel::testing::EngineHarness;
using zel::testing::MakeAction;
using zel::testing::TestHandlerScript;
using Clock = std::chrono::steady_clock;

// Kept as int32_t because the harness takes action types as plain numbers, both when a script is
// registered and when an action is made.
constexpr int32_t kMedia = kx::data::Action::ACTION_TYPE_MEDIA;
constexpr int32_t kTimer = kx::data::Action::ACTION_TYPE_TIMER;
constexpr int32_t kMacro = kx::data::Action::ACTION_TYPE_MACRO;

// Sorts its own copy, so the caller's samples keep their order and can be passed in again. The
// fraction must lie between 0 and 1.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // The index is cut down to a whole number, not interpolated. With 2000 samples, 0.5 gives
    // 999.5 and picks entry 999, the lower of the two middle values; 0.99 gives 1979.01 and picks
    // entry 1979, with 20 samples above it.
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A handler script that makes one resource on the given layer. Without a unique slot, operations
// meet on the layer's default slot and a new one replaces the old; with it they can live side by
// side, which the load benchmark needs for its 50 cues.
TestHandlerScript OneResource(int32_t layer, bool uniqueSlot) {
    TestHandlerScript script;
    TestHandlerScript::Made made;
    made.type = 1;
    made.layer = layer;
    made.uniqueSlot = uniqueSlot;
    script.resources.push_back(made);
    return script;
}

// Build, preroll, activate and execute one one-step operation, all on the loop; the previous
// operation is replaced on its slot and destroyed by the tick, as on air.
void BM_PrerollAndActivate(benchmark::State& state) {
    EngineHarness h;
    h.Script(kMedia, OneResource(1, false));
    const auto action = MakeAction(kMedia);
    std::vector<double> micros;
    for (auto _ : state) {
        // Acquired outside the lambda, so getting a handle is not part of the measured time.
        const uint64_t handle = h.engine->AcquireTriggerHandle();
        double took = 0;
        // The lambda writes to locals by reference, so Run has to be finished with it before the
        // sample is stored.
        h.Run([&](TriggerEngine& e) {
            const auto start = Clock::now();
            if (auto op = e.Builders().BuildOperation(handle, action, nullptr, 0)) {
                // The order is fixed: an operation is prerolled, then activated by its handle, and
                // the update that follows executes it. Without that update the sample would cover
                // an operation that is still waiting.
                e.Lifecycle().Preroll(op);
                e.Lifecycle().ActivateWithHandle(handle, 0.0, false);
                e.Update();
            }
            // Read inside the lambda, so the way to the loop and back is not in the sample,
            // although it is in the library's own wall time.
            took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        });
        micros.push_back(took);
    }
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    std::printf("preroll+activate+execute of a one-step operation: median %.1f us, p99 %.1f us "
                "(budget: well inside one 16000 us tick)\n",
                Percentile(micros, 0.5), Percentile(micros, 0.99));
}
// The fixed count of 2000 gives the p99 figure enough samples to rest on.
BENCHMARK(BM_PrerollAndActivate)->Iterations(2000)->UseRealTime();

// One tick with 100 live operations, 17 filled layer slots and 50 pending completion events.
void BM_TickUnderLoad(benchmark::State& state) {
    EngineHarness h;
    std::vector<uint64_t> handles;
    // 17 operations on the default slots of every layer.
    for (int32_t layer = 0; layer < 17; ++layer) {
        // The script is set again for each layer, because the one in force when an action is
        // prerolled decides where its resource goes.
        h.Script(kMedia, OneResource(layer, false));
        handles.push_back(h.PrerollAction(kMedia));
    }
    // 50 cue operations, each holding a resource and counting down a long completion time.
    h.Script(kTimer, OneResource(13, true));
    for (int i = 0; i < 50; ++i) {
        kx::data::Cue cue;
        *cue.add_actions() = MakeAction(kTimer);
        cue.set_completion_target_type(kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT);
        cue.set_completion_action_type(kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME);
        cue.set_completion_time(1000.0);
        for (uint64_t handle : h.PrerollCue(cue)) {
            handles.push_back(handle);
        }
    }
    // Activation waits until all 67 operations are prerolled, so the single tick below can take
    // them together.
    for (uint64_t handle : handles) {
        h.Activate(handle);
    }
    // Done before measuring, so that executing the activated operations does not land in the first
    // sample.
    h.Tick();
    // 33 more that stay Ready: 100 live operations.
    h.Script(kMacro, OneResource(14, true));
    for (int i = 0; i < 33; ++i) {
        // The handles are dropped on purpose: nothing activates these operations, which is what
        // keeps them Ready. 17 + 50 + 33 makes the 100.
        h.PrerollAction(kMacro);
    }
    size_t live = 0;
    // The count is read on the loop, like all other access to the engine here, and is reported so
    // that a change in the setup shows up in the output.
    h.Run([&](TriggerEngine& e) { live = e.LiveOperationCount(); });
    std::vector<double> micros;
    for (auto _ : state) {
        double took = 0;
        h.Run([&](TriggerEngine& e) {
            const auto start = Clock::now();
            e.Update();
            took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        });
        micros.push_back(took);
    }
    state.counters["live_ops"] = static_cast<double>(live);
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    std::printf("tick with %zu live operations, 17 filled slots, 50 completion events: median "
                "%.1f us, p99 %.1f us (budget 16000 us)\n",
                live, Percentile(micros, 0.5), Percentile(micros, 0.99));
}
BENCHMARK(BM_TickUnderLoad)->Iterations(2000)->UseRealTime();

// Queuing cost seen by a host thread while four threads post requests.
struct QueueSetup {
    std::shared_ptr<zel::testing::RecordingTriggerHost> host =
        std::make_shared<zel::testing::RecordingTriggerHost>();
    std::shared_ptr<zel::testing::FakeRenderLayer> render =
        std::make_shared<zel::testing::FakeRenderLayer>();
    // Declared last and therefore destroyed first, while this struct still holds the host and the
    // render layer.
    std::unique_ptr<zel::TriggerController> controller = std::make_unique<zel::TriggerController>();

    QueueSetup() {
        auto handlers = std::make_shared<zel::ActionHandlerTable>();
        handlers->Register(kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK,
                           [] { return std::make_unique<zel::testing::TestHandler>(TestHandlerScript{}); });
        zel::TriggerEngineServices services;
        services.host = host;
        // One fake object fills all three render roles.
        services.renderFactory = render;
        services.renderAccess = render;
        services.renderer = render;
        services.handlers = handlers;
        zel::TriggerControllerConfig config;
        config.services = services;
        // Configuration comes before Startup, so the loop starts with its services in place.
        controller->Configure(std::move(config));
        controller->Startup(nullptr, nullptr);
        // Release the parking, so that the posted requests are handled, not stored.
        controller->TriggerWorkspace(1, kx::data::QuorvaneWorkspace{}, 0);
        // Waiting for an empty event gives the loop the chance to handle the workspace trigger
        // before the activation is posted.
        controller->Loop()->WaitEvent([] {});
        controller->ActivateWithHandle(1, 0.0);
        // Polls until the host has received three codes for handle 1, with a pause of 1 ms between
        // rounds. It also ends when something is parked, and after 200 rounds at the latest, so
        // the setup cannot hang.
        for (int i = 0; i < 200 && controller->ParkedCount() == 0; ++i) {
            controller->Loop()->WaitEvent([] {});
            if (host->Codes(1).size() >= 3) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The controller is stopped explicitly, before any member is released.
    ~QueueSetup() { controller->Shutdown(); }
};

// The benchmark function runs once per thread, so the shared setup has to live outside it. Thread
// 0 creates and deletes it.
QueueSetup* gQueue = nullptr;

void BM_EnqueueFourThreads(benchmark::State& state) {
    // The other threads may skip this without a lock: the library holds all threads at the start
    // of the measuring loop until each has arrived, so the pointer is set before its first use.
    if (state.thread_index() == 0) {
        gQueue = new QueueSetup();
    }
    std::vector<double> nanos;
    // Room for every sample is reserved in advance, 20,000 doubles or 160 kB per thread, so no
    // sample includes a growing vector.
    nanos.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = Clock::now();
        // Handle 2 was never triggered here, so the request has nothing to cancel and the loop
        // gets through it quickly. The time covers the posting call alone.
        gQueue->controller->CancelAutoAdvance(2);
        nanos.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    state.counters["median_ns"] = Percentile(nanos, 0.5);
    state.counters["p99_ns"] = Percentile(nanos, 0.99);
    if (state.thread_index() == 0) {
        std::printf("enqueue with 4 posting threads (thread 0): median %.0f ns, p99 %.0f ns "
                    "(a host thread must never wait for the loop)\n",
                    Percentile(nanos, 0.5), Percentile(nanos, 0.99));
        delete gQueue;  // every thread has left its loop here
        gQueue = nullptr;
    }
}
BENCHMARK(BM_EnqueueFourThreads)->Threads(4)->Iterations(20000)->UseRealTime();

// Resolving a typed handle among 100 live operations (the last one's slide: the longest walk).
void BM_ResolveHandle(benchmark::State& state) {
    EngineHarness h;
    // The hook is what puts a slide into each operation. All 100 prerolls write to the same shared
    // handle, so afterwards it names the slide of the last one.
    zel::testing::HandlerHooks hooks;
    auto last = std::make_shared<zel::SlideHandle>();
    hooks.preroll = [last](zel::ActionPrerollContext* p) {
        ZelUUID slot{};
        // A new slot for every slide keeps one from replacing another; on a common slot the list
        // to search would not grow to 100.
        zel::CreateUUID(&slot);
        *last = p->Factory().CreateSlide(kx::data::Slide(), 2, ZelUUID{}, slot);
    };
    h.Hooks(kMedia, hooks);
    for (int i = 0; i < 100; ++i) {
        h.PrerollAction(kMedia);
    }
    // The prerolls must be through before the handle is read, since the hook is what fills it in.
    h.Settle();
    size_t found = 0;
    double perResolveNs = 0;
    // The whole measuring loop runs inside one call on the loop. One call per pass would add a
    // thread change to each sample and hide a cost of nanoseconds.
    h.Run([&](TriggerEngine& e) {
        const auto start = Clock::now();
        int64_t count = 0;
        for (auto _ : state) {
            auto slide = zel::FindResourceByHandle(&e, *last);
            // Adds 1 for a hit and 0 for a miss. The total is printed, so a run that resolved
            // nothing cannot pass for a fast one.
            found += slide != nullptr;
            benchmark::DoNotOptimize(slide);
            ++count;
        }
        // The time of the whole loop divided by the passes, because a clock reading around each
        // call would weigh too much against it. The lower limit of 1 rules out a division by zero.
        perResolveNs =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
            static_cast<double>(std::max<int64_t>(count, 1));
    });
    state.counters["ns_per_resolve"] = perResolveNs;
    std::printf("handle resolution among 100 live operations: %.0f ns (%zu found; budget: a small "
                "fraction of a 16000 us tick)\n",
                perResolveNs, found);
}
BENCHMARK(BM_ResolveHandle)->Iterations(100000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
