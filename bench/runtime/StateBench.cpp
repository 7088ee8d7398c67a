// Speed of change detection in the observable state: how many sets a second a property takes
// when the value it is given equals the stored one (a large presentation in the slide state, the
// case of every repeated trigger of the same presentation), and how many media time updates a
// second a playing layer takes through its time-only event.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "zelCore.pb.h"

namespace {

using kx::data::TriggerTransferRenderState_SlideState;
using zel_data::MediaState;

std::string UuidText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
    return text;
}

// A presentation of `slides` cues, each with one slide action of three text elements.
TriggerTransferRenderState_SlideState LargeSlideState(int slides) {
    TriggerTransferRenderState_SlideState state;
    kx::data::Presentation* presentation = state.mutable_presentation();
    presentation->set_name("Conference day one");
    for (int i = 0; i < slides; ++i) {
        kx::data::Cue* cue = presentation->add_cues();
        cue->mutable_uuid()->set_string(UuidText(i));
        cue->set_name("Slide " + std::to_string(i));
        kx::data::Action* action = cue->add_actions();
        action->mutable_uuid()->set_string(UuidText(100000 + i));
        kx::data::Slide* slide =
            action->mutable_slide()->mutable_presentation()->mutable_base_slide();
        slide->mutable_uuid()->set_string(UuidText(200000 + i));
        for (int e = 0; e < 3; ++e) {
            kx::data::Graphics_Element* element = slide->add_elements()->mutable_element();
            element->mutable_uuid()->set_string(UuidText(300000 + i * 3 + e));
            element->set_name("Text " + std::to_string(e));
            element->mutable_bounds()->mutable_origin()->set_x(40.0 * e);
            element->mutable_bounds()->mutable_size()->set_width(1840);
            element->mutable_bounds()->mutable_size()->set_height(200);
            element->set_opacity(1.0);
            element->mutable_text()->set_rtf_data(
                "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil Arial;}\\f0\\fs120 Amazing grace, "
                "how "
                "sweet the sound " +
                std::to_string(i) + "}");
        }
    }
    state.set_current_cue_index(12);
    return state;
}

void BM_SetUnchangedPresentation(benchmark::State& state) {
    auto& property = zel_data::GetRenderStateStore().PresentationSlideState();
    const std::optional<TriggerTransferRenderState_SlideState> value =
        LargeSlideState(static_cast<int>(state.range(0)));
    property.Set(value);
    zel_data::EventId token =
        property.Subscribe([](const std::optional<TriggerTransferRenderState_SlideState>&) {});
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(property.Set(value));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["sets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::printf(
        "unchanged set of a %lld-slide presentation (%zu bytes): %.0f sets/s over %lld sets "
        "(compare against: >= 50 sets/s, i.e. under 20 ms per repeated slide trigger)\n",
        static_cast<long long>(state.range(0)), value->ByteSizeLong(),
        static_cast<double>(state.iterations()) / seconds,
        static_cast<long long>(state.iterations()));
}
BENCHMARK(BM_SetUnchangedPresentation)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MediaTimeOnlyUpdates(benchmark::State& state) {
    auto& property = zel_data::GetRenderStateStore().PresentationMediaState();
    MediaState playing;
    playing.set_is_playing(true);
    playing.set_playlist_name("Walk-in loop");
    playing.mutable_current_media()->mutable_uuid()->set_string(UuidText(7));
    playing.set_time_remaining(300);
    property.Set(std::optional(playing));
    std::atomic<long long> wholeValue{0};
    std::atomic<long long> timeOnly{0};
    zel_data::EventId whole =
        property.Subscribe([&](const std::optional<MediaState>&) { ++wholeValue; });
    zel_data::EventId times = property.SubscribeToTimes([&](float, float) { ++timeOnly; });
    float now = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        now += 1.0f / 60.0f;
        playing.set_current_time(now);
        playing.set_time_remaining(300 - now);
        benchmark::DoNotOptimize(property.Set(std::optional(playing)));
    }
    property.WaitForPendingNotifications();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["updates_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::printf(
        "media time-only updates: %.0f updates/s over %lld updates, %lld time notifications, "
        "%lld whole-value notifications (compare against: >= 1000 updates/s, where three layers "
        "at 60 fps need 180/s; whole-value notifications must be 0)\n",
        static_cast<double>(state.iterations()) / seconds,
        static_cast<long long>(state.iterations()), timeOnly.load(), wholeValue.load());
}
BENCHMARK(BM_MediaTimeOnlyUpdates)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
