// CPU cost of the software engine's mixer: 16 buses, 64 source channels (four 16-channel
// sources, each channel feeding two buses) and three devices of 16 channels, one 10 ms block
// (480 samples at 48 kHz) per iteration. Compared against the block's real-time length, 10 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/reroz/AudioMixer.h"

namespace {

constexpr int32_t kBlock = 480;
constexpr int32_t kSources = 4;
constexpr int32_t kChannelsPerSource = 16;

void BM_MixerBlock16Buses64Channels(benchmark::State& state) {
    reroz::AudioMixer mixer;
    mixer.SetBusCount(16);
    reroz::AudioRoutingTable table{};
    for (int32_t b = 0; b < 16; ++b) {
        table[size_t(b)].count = 2;
        table[size_t(b)].channels[0] = b;
        table[size_t(b)].channels[1] = (b + 1) % 16;
    }
    for (int32_t d = 0; d < reroz::AudioMixer::kDevices; ++d) {
        mixer.SetRouting(d, table, 16);
        mixer.SetLevel(d, -3.0);
    }
    mixer.SetDelay(reroz::kAudioMonitor, 20.0);
    std::vector<float> samples(size_t(kBlock) * kChannelsPerSource);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(i % 97) / 97.0f - 0.5f;
    }
    for (int32_t s = 0; s < kSources; ++s) {
        reroz::AudioChannels channels{};
        for (int32_t c = 0; c < kChannelsPerSource; ++c) {
            channels[size_t(c)].count = 2;
            channels[size_t(c)].gain = 0.5f;
            channels[size_t(c)].outputs[0] = c;
            channels[size_t(c)].outputs[1] = (c + s) % 16;
        }
        mixer.SetSource(uint64_t(s + 1), channels, kChannelsPerSource, 1.0f);
    }
    for (auto _ : state) {
        for (int32_t s = 0; s < kSources; ++s) {
            mixer.WriteSource(uint64_t(s + 1), samples.data(), kBlock, kChannelsPerSource);
        }
        mixer.Mix(kBlock);
        benchmark::DoNotOptimize(mixer.MixedSamples());
    }
    state.counters["budget_ms"] = 10.0;
}
BENCHMARK(BM_MixerBlock16Buses64Channels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
