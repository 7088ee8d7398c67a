// A countdown wall: ten timer elements on screen are resolved again on every tick, so their
// whole cost per tick must stay far inside one frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "core/datalinks/TimerTextDataLinkResolver.h"
#include "base/runtime/RenderStateStore.h"
#include "kxtext/TextDocument.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace {

// Ten timers at 60 ticks a second: 1 ms per tick for all ten leaves the frame to drawing.
constexpr double kTargetTicksPerSecond = 1000.0;

void BM_TenTimersPerTick(benchmark::State& state) {
    std::vector<kx::data::TimerRuntimeState> timers;
    std::vector<kx::data::Slide_Element_DataLink> links;
    for (int i = 0; i < 10; ++i) {
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "5A3C0E10-0000-4000-8000-%012d", i);
        kx::data::TimerRuntimeState timer;
        timer.mutable_timer_uuid()->set_string(uuid);
        timer.mutable_action_type()->mutable_timer_configuration()->mutable_countdown();
        timer.set_has_started(true);
        timer.set_is_running(true);
        timer.set_current_time(600 - i);
        timers.push_back(timer);
        kx::data::Slide_Element_DataLink link;
        auto* member = link.mutable_timer_text();
        member->mutable_timer_uuid()->set_string(uuid);
        member->set_timer_format_string("${timer}");
        member->mutable_timer_format()->set_minute(kx::data::Timer_Format::STYLE_SHORT);
        member->mutable_timer_format()->set_second(kx::data::Timer_Format::STYLE_LONG);
        auto* trigger = member->add_color_triggers();
        trigger->set_time(60);
        trigger->mutable_color()->set_red(1);
        links.push_back(link);
    }
    zel_data::GetRenderStateStore().TimerStates().Set(timers);
    zel::TimerTextDataLinkResolver resolver;
    auto doc = std::make_shared<kxtext::TextDocument>();
    for (auto _ : state) {
        for (const auto& link : links) {
            benchmark::DoNotOptimize(resolver.ResolveText(link, doc));
        }
    }
    state.counters["ticks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["target_ticks_per_s"] = kTargetTicksPerSecond;
    zel_data::GetRenderStateStore().ResetForTesting();
}
BENCHMARK(BM_TenTimersPerTick);

}  // namespace

BENCHMARK_MAIN();
