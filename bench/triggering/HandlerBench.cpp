// The action handlers on the hot path: one cue of ten mixed actions from preroll to the frame it
// goes on air (against one 16 ms tick), and cues fired back to back (cues per second, and the
// live operations and slot entries left behind, which must not grow).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "action.pb.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"
#include "support/triggering/HandlerRig.h"
#include "zelCore.pb.h"

namespace {

using kx::data::Action;
using zel::TriggerEngine;
using zel::testing::HandlerRig;
using zel::testing::ProtoId;

Action Typed(Action::ActionType type, uint8_t id) {
    Action action;
    action.set_type(type);
    *action.mutable_uuid() = ProtoId(id);
    return action;
}

// Ten actions of seven kinds: media on 1, 7 and 8, a slide, two clears, a slide destination, two
// device commands and an audio input.
kx::data::Cue MixedCue() {
    kx::data::Cue cue;
    *cue.mutable_uuid() = ProtoId(1);
    Action video = Typed(Action::ACTION_TYPE_MEDIA, 2);
    video.mutable_media()->mutable_element()->mutable_video();
    *cue.add_actions() = video;
    Action tune = Typed(Action::ACTION_TYPE_MEDIA, 3);
    tune.mutable_media()->mutable_element()->mutable_audio();
    *cue.add_actions() = tune;
    Action sound = tune;
    *sound.mutable_uuid() = ProtoId(4);
    sound.mutable_media()->mutable_audio()->set_audio_type(
        Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_SOUND);
    *cue.add_actions() = sound;
    Action slide = Typed(Action::ACTION_TYPE_PRESENTATION_SLIDE, 5);
    *slide.mutable_slide()->mutable_presentation()->mutable_base_slide()->mutable_uuid() =
        ProtoId(50);
    *cue.add_actions() = slide;
    Action clearMessages = Typed(Action::ACTION_TYPE_CLEAR, 6);
    clearMessages.mutable_clear()->set_target_layer(Action::ClearType::CLEAR_TARGET_LAYER_MESSAGES);
    *cue.add_actions() = clearMessages;
    Action clearProps = Typed(Action::ACTION_TYPE_CLEAR, 7);
    clearProps.mutable_clear()->set_target_layer(Action::ClearType::CLEAR_TARGET_LAYER_PROP);
    *cue.add_actions() = clearProps;
    Action destination = Typed(Action::ACTION_TYPE_SLIDE_DESTINATION, 8);
    *cue.add_actions() = destination;
    for (uint8_t i = 0; i < 2; ++i) {
        Action command = Typed(Action::ACTION_TYPE_COMMUNICATION, static_cast<uint8_t>(9 + i));
        command.mutable_communication()->set_description("go");
        *cue.add_actions() = command;
    }
    Action input = Typed(Action::ACTION_TYPE_AUDIO_INPUT, 11);
    *cue.add_actions() = input;
    return cue;
}

kx::data::TriggerOptions Quiet() {
    kx::data::TriggerOptions options;
    options.set_ignore_analytics(true);
    return options;
}

// Build and preroll on the loop, the jobs on the workers, activation and execution in the next
// tick: the wall time per cue is the time from the request to the frame it goes on air in.
void BM_MixedCueToFirstFrame(benchmark::State& state) {
    HandlerRig rig;
    const auto cue = MixedCue();
    const auto options = Quiet();
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t handle = rig.engine->AcquireTriggerHandle();
        rig.Run([&](TriggerEngine& e) {
            for (const auto& op : e.Builders().BuildCueOperations(
                     handle, cue, std::make_unique<kx::data::TriggerOptions>(options), 0,
                     nullptr)) {
                e.Lifecycle().Preroll(op);
            }
        });
        rig.Settle();
        rig.Run([&](TriggerEngine& e) { e.Lifecycle().ActivateWithHandle(handle, 0.0, false); });
        rig.Tick();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, seconds);
    }
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["tick_ms"] = 16.0;
}
BENCHMARK(BM_MixedCueToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop's own CPU share of one cue: build, preroll, activate and execute run in one loop call
// (the jobs of this cue have nothing slow to wait for).
void BM_MixedCueLoopCpu(benchmark::State& state) {
    HandlerRig rig;
    const auto cue = MixedCue();
    const auto options = Quiet();
    for (auto _ : state) {
        const uint64_t handle = rig.engine->AcquireTriggerHandle();
        double cpu = 0.0;
        rig.Run([&](TriggerEngine& e) {
            const auto start = std::chrono::steady_clock::now();
            for (const auto& op : e.Builders().BuildCueOperations(
                     handle, cue, std::make_unique<kx::data::TriggerOptions>(options), 0,
                     nullptr)) {
                e.Lifecycle().Preroll(op);
            }
            cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        rig.Settle();
        rig.Run([&](TriggerEngine& e) {
            const auto start = std::chrono::steady_clock::now();
            e.Lifecycle().ActivateWithHandle(handle, 0.0, false);
            e.Update();
            cpu += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(cpu);
    }
}
BENCHMARK(BM_MixedCueLoopCpu)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A thousand cues back to back, each replacing the last on air; reports cues per second and what
// is left on the engine afterwards (the same after every run: nothing grows).
void BM_ThousandCues(benchmark::State& state) {
    HandlerRig rig;
    const auto cue = MixedCue();
    const auto options = Quiet();
    size_t operations = 0;
    size_t entries = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const uint64_t handle = rig.engine->AcquireTriggerHandle();
            rig.Run([&](TriggerEngine& e) {
                for (const auto& op : e.Builders().BuildCueOperations(
                         handle, cue, std::make_unique<kx::data::TriggerOptions>(options), 0,
                         nullptr)) {
                    e.Lifecycle().Preroll(op);
                }
            });
            rig.Settle();
            rig.Run(
                [&](TriggerEngine& e) { e.Lifecycle().ActivateWithHandle(handle, 0.0, false); });
            rig.Tick();
        }
        rig.Tick();
        rig.Run([&](TriggerEngine& e) {
            operations = e.LiveOperationCount();
            entries = 0;
            for (int32_t layer = 0; layer < TriggerEngine::kLayerCount; ++layer) {
                entries += e.Slots().Count(layer);
            }
        });
    }
    state.counters["cues_per_s"] = benchmark::Counter(
        1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["live_operations"] = static_cast<double>(operations);
    state.counters["slot_entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ThousandCues)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
