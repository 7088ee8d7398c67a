// The sequence engine's tick with one playing session of 200 items (the 16 ms budget is what it
// competes with): all actions, and a mix of cues, media, audio and actions. The engine side is a
// stand-in that builds empty operations, so the figure is the sessions' own cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "action.pb.h"
#include "base/runtime/Clock.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"
#include "cue.pb.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace {

using namespace zel::triggering;

// Takes the place of the trigger engine behind the sessions. Whatever is asked for, it returns a
// list with one operation that has a handle and a callback and nothing to execute.
class QuietEngine final : public ISequenceTriggering {
public:
    OperationList CreateOperationForAction(const kx::data::Action&, const kx::data::TriggerSource&,
                                           double, std::unique_ptr<kx::data::TriggerOptions>,
                                           StateCallback callback) override {
        return Make(std::move(callback));
    }
    OperationList CreateOperationForActions(const std::vector<kx::data::Action>&,
                                            const kx::data::TriggerSource&, double,
                                            std::unique_ptr<kx::data::TriggerOptions>,
                                            StateCallback callback) override {
        return Make(std::move(callback));
    }
    OperationList CreateOperationsForCue(const kx::data::Cue&, const kx::data::TriggerSource&,
                                         double, std::unique_ptr<kx::data::TriggerOptions>,
                                         StateCallback callback,
                                         std::shared_ptr<kx::data::TriggerCue>) override {
        return Make(std::move(callback));
    }
    // The state callback runs on the caller's stack, before Preroll returns, so the session has to
    // accept a report while it is still inside its own call. This is the only state the engine
    // ever reports. The callback is invoked without a check and so must be set.
    void Preroll(const std::shared_ptr<zel::TriggerOperation>& operation) override {
        operation->state_callback(operation->Handle(), 1);
    }
    // Activation and cancelling end here without a report back, so no operation costs anything
    // after its preroll.
    void ActivateWithHandle(uint64_t) override {}
    void CancelOperation(uint64_t) override {}
    void ReportPlaybackMarkersUpdate(uint64_t, int32_t) override {}
    void SendError(const std::string&) override {}
    // There is no transport or timecode to follow; the sequence below runs on its internal timing.
    std::shared_ptr<rendering::IRenderTransport> Transport() override { return nullptr; }
    std::shared_ptr<rendering::IRenderTimecode> Timecode() override { return nullptr; }

private:
    // The three Create methods all end here, so actions, action lists and cues cost the same on
    // the engine side and differences between the runs come from the sessions.
    OperationList Make(StateCallback callback) {
        auto operation = std::make_shared<zel::TriggerOperation>();
        // Handles are 1, 2, 3 and so on over all kinds of operation, so none is used twice and 0
        // is never given out.
        operation->identity.triggerHandle = next_++;
        operation->state_callback = std::move(callback);
        return {operation};
    }
    // A plain counter without a lock: operations must be created by one thread at a time.
    uint64_t next_ = 1;
};

// Items start every 0.25 s, from 0 to 49.75 s, which leaves 10.25 s without a new start before the
// 60 s loop begins again. When mixed, each of the four kinds gets 50 items.
kx::data::TimedPlayback Sequence(bool mixed) {
    kx::data::TimedPlayback document;
    document.mutable_timing()->mutable_internal()->set_duration(60);
    document.mutable_timing()->mutable_internal()->set_should_loop(true);
    for (int i = 0; i < 200; ++i) {
        auto* item = document.mutable_sequence()->add_sequence();
        char uuid[40];
        // The index is padded to twelve digits, so i = 0 ends in 000000000001 and i = 199 in
        // 000000000200. The text has 36 characters and fits the buffer with its terminator. Fixed
        // identifiers keep every run identical.
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i + 1);
        item->mutable_identifier()->set_string(uuid);
        item->set_time(0.25 * i);
        // 0 is a plain action, 1 a cue, 2 a video and 3 an audio item. Without mixing, every item
        // is kind 0.
        const int kind = mixed ? i % 4 : 0;
        kx::data::Action action;
        action.set_type(kx::data::Action::ACTION_TYPE_TIMER);
        action.set_name("item");
        if (kind == 1) {
            item->mutable_cue()->set_name("cue");
            *item->mutable_cue()->add_actions() = action;
            // Skips the assignment at the end of the loop body, so the item carries its action
            // inside the cue and not a second time on its own.
            continue;
        }
        if (kind == 2 || kind == 3) {
            action.set_type(kx::data::Action::ACTION_TYPE_MEDIA);
            auto* element = action.mutable_media()->mutable_element();
            // Video and audio keep their transport in different messages of the same type, so one
            // pointer serves both. Asking for the mutable element also decides which of the two
            // the action holds.
            auto* transport = kind == 2 ? element->mutable_video()->mutable_transport()
                                        : element->mutable_audio()->mutable_transport();
            // 0.2 lies below the 0.25 step between items, so a media item reaches its out point
            // before the next item starts.
            transport->set_out_point(0.2);
        }
        *item->mutable_action() = action;
    }
    return document;
}

void TickSession(benchmark::State& state, bool mixed) {
    // The store is shared by the process and both benchmarks pass through here, so the second must
    // not start with the state the first left behind.
    zel_data::GetRenderStateStore().ResetForTesting();
    // Shared with the engine, so advancing it here moves the time the engine sees.
    auto clock = std::make_shared<zel::ManualClock>(1'000'000'000);
    TriggerSequenceEngine engine(std::make_shared<QuietEngine>(), clock);
    engine.Startup(nullptr, 0);
    engine.AddSequenceHandler(1, std::make_unique<kx::data::TimedPlayback>(Sequence(mixed)));
    // The play request goes to the same id, 1, under which the handler was added, so the handler
    // has to be added first. Touching the play field is all it takes to select that command.
    auto play = std::make_unique<kx::data::TimedPlayback_Update>();
    play->mutable_play();
    engine.UpdateSequenceHandler(1, std::move(play));
    double worst = 0;
    for (auto _ : state) {
        clock->AdvanceNs(16'000'000);
        // The library reports an average, which would hide one slow tick among thousands. A
        // separate reading around UpdateAllHandlers keeps the worst one and leaves out the clock
        // advance.
        const auto start = std::chrono::steady_clock::now();
        engine.UpdateAllHandlers();
        const double spent =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        worst = std::max(worst, spent);
    }
    state.counters["worst_us"] = worst;
    // The 16 ms tick in microseconds, the unit of worst_us, so the two counters can be compared
    // directly.
    state.counters["budget_us"] = 16000;
    state.SetLabel("one tick of a playing 200-item session; compare with the 16 ms tick");
}

void BM_SessionTick200Actions(benchmark::State& state) {
    TickSession(state, false);
}
void BM_SessionTick200Mixed(benchmark::State& state) {
    TickSession(state, true);
}

// 3750 ticks: one whole minute of the looping sequence.
BENCHMARK(BM_SessionTick200Actions)->Iterations(3750)->Unit(benchmark::kMicrosecond);
// The same fixed count for both runs makes worst_us comparable: each covers all 200 starts, the
// last of which, at 49.75 s, falls due at about tick 3110.
BENCHMARK(BM_SessionTick200Mixed)->Iterations(3750)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
