// UUID text is parsed and written for every document, slot and resource the engine touches, so
// both must stay far below a microsecond.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Uuid.h"

namespace {

// What one call may cost at most: 10 million per second is 100 ns each.
constexpr double kGoalPerSecond = 10e6;

std::vector<std::string> SampleTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < 256; ++i) {
        std::string text = zel::NewUUIDString();
        // Every second text is upper-cased, so the parser is measured on both letter cases, 128
        // texts of each.
        if (i % 2 == 1) {
            for (char& c : text) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        texts.push_back(text);
    }
    return texts;
}

void BM_ParseUUIDString(benchmark::State& state) {
    // Built before the timed loop, so generating the texts does not count towards the result.
    const std::vector<std::string> texts = SampleTexts();
    std::size_t i = 0;
    ZelUUID uuid;
    for (auto _ : state) {
        // The mask wraps the index over the 256 samples, so 256 is followed by entry 0. It works
        // only for a power of two and must change together with the sample count.
        benchmark::DoNotOptimize(zel::ParseUUIDString(texts[i++ & 255], &uuid));
        benchmark::DoNotOptimize(uuid);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("parses/s (goal >= 10M/s)");
}
BENCHMARK(BM_ParseUUIDString);

void BM_UUIDToString(benchmark::State& state) {
    std::vector<ZelUUID> values(256);
    for (ZelUUID& value : values) {
        zel::CreateUUID(&value);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The string is created and destroyed inside the loop, so the cost of its storage is part
        // of the figure.
        std::string text = zel::UUIDToString(values[i++ & 255]);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("formats/s (goal >= 10M/s)");
}
BENCHMARK(BM_UUIDToString);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows; whatever is left over ends the program
    // before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf(
        "Measures UUID text parsing (ParseUUIDString) and formatting (UUIDToString) per second "
        "(items_per_second).\nCompare against: at least %.0f million per second each.\n",
        kGoalPerSecond / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
