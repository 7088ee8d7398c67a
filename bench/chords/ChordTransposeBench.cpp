// Chord transposition speed. The text engine transposes every chord annotation of a document
// when the operator changes key, on the thread that lays out the slide, so a whole chart has to
// go through well inside one frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/chords/ChordRange.h"
#include "base/chords/ChordTransposer.h"
#include "base/chords/NoteName.h"

namespace {

using zel::chords::Key;
using zel::chords::KeyNotes;

// A chart of a few songs' worth of chords in G major as a worship leader writes them: triads,
// sevenths, suspensions, slash basses, the odd borrowed chord and a few annotations.
std::vector<std::string> RealisticChart() {
    const char* const verse[] = {"G",   "D/F#", "Em7", "Cmaj7", "G/B",   "Am7",   "D7sus4",
                                 "D7",  "G",    "C2",  "Em",    "D",     "Bm7",   "C",
                                 "Am7", "Dsus", "D",   "Ebdim", "Em7",   "A7/C#", "Cadd9",
                                 "F",   "Bb",   "G",   "N.C.",  "Dm7/G", "G7",    "C/E"};
    std::vector<std::string> chart;
    while (chart.size() < 336) {
        for (const char* chord : verse) {
            chart.emplace_back(chord);
        }
    }
    return chart;
}

const char* const kNotationNames[] = {"letters", "numbers", "numerals", "solfege"};

// Letter names in G major to each notation in B flat major (the usual capo/key change).
void BM_TransposeChart(benchmark::State& state) {
    const auto notation = static_cast<int32_t>(state.range(0));
    const std::vector<std::string> chart = RealisticChart();
    const Key from{KeyNotes[13], false};  // G
    const Key to{KeyNotes[18], false};    // B flat
    zel::chords::ChordRangeList ranges;
    for (auto _ : state) {
        for (const std::string& chord : chart) {
            ranges.clear();
            benchmark::DoNotOptimize(
                zel::chords::TransposeChordText(from, to, notation, chord, &ranges));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chart.size()));
    state.SetLabel(std::string("chords/s, G major letters to B flat ") + kNotationNames[notation] +
                   ", compare items_per_second with >= 1M/s");
}
BENCHMARK(BM_TransposeChart)->DenseRange(0, 3);

// One hostile annotation from 64 KiB to 4 MiB: bytes per second must stay flat as the text grows
// (linear time; a backtracking matcher falls off or overflows its stack here).
void BM_TransposeHugeAnnotation(benchmark::State& state) {
    const std::string text = "C" + std::string(static_cast<size_t>(state.range(0)), '/') + "G";
    const Key from{KeyNotes[1], false};
    const Key to{KeyNotes[4], false};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zel::chords::TransposeChordText(from, to, 0, text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(
        "slash chord of this many bytes, compare bytes_per_second: flat across sizes (within 2x), "
        ">= 25 MiB/s");
}
BENCHMARK(BM_TransposeHugeAnnotation)->RangeMultiplier(4)->Range(64 << 10, 4 << 20);

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Chord transposition: chords per second over a %zu-chord chart, per target notation.\n"
        "Figure to compare against: at least 1,000,000 chords/s per notation (a 2,000-chord "
        "document re-keyed in under 2 ms); on one huge annotation, bytes/s flat from 64 KiB to "
        "4 MiB (within 2x) and at least 25 MiB/s.\n",
        RealisticChart().size());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
