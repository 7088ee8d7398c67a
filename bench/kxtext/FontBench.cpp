// Font resolution over the whole installed catalogue: the first request for a descriptor pays the
// name matching and the best pick, every later one the cache. Every run of text resolves its font
// this way, and RTF reading resolves one per font switch. And the catalogue's build itself, which
// opens every installed face: each instance's background load pays it, and text that asks before
// it ends (and the instance's destruction) waits for it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kxtext/AvailableFonts.h"
#include "kxtext/Font.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Typeface.h"

namespace {

constexpr double kTargetFirstMicroseconds = 50.0;
constexpr double kTargetCachedMicroseconds = 2.0;

std::shared_ptr<kxtext::FontLibrary> Library() {
    static std::shared_ptr<kxtext::FontLibrary> library = [] {
        auto made = std::make_shared<kxtext::FontLibrary>();
        made->Load(kxtext::FontsFolderPath(), nullptr);
        return made;
    }();
    return library;
}

// A style no face has, so each request is new to the cache and goes through name matching.
void BM_FirstGetFont(benchmark::State& state) {
    auto library = Library();
    int64_t serial = 0;
    for (auto _ : state) {
        icu::UnicodeString style =
            icu::UnicodeString(u"Style ") + icu::UnicodeString::fromUTF8(std::to_string(serial++));
        kxtext::FontDescriptor request(u"DejaVu Sans", style, u"", 600, 5, false, 0);
        benchmark::DoNotOptimize(library->GetFont(request, true));
    }
    state.counters["fonts"] = static_cast<double>(library->GetAvailableFonts()->GetFonts().size());
    state.counters["target_us"] = kTargetFirstMicroseconds;
}
BENCHMARK(BM_FirstGetFont)->Unit(benchmark::kMicrosecond);

void BM_CachedGetFont(benchmark::State& state) {
    auto library = Library();
    kxtext::FontDescriptor request(u"Arial", u"Bold", u"Arial-BoldMT", 700, 5, false, 0);
    library->GetFont(request, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(library->GetFont(request, true));
    state.counters["target_us"] = kTargetCachedMicroseconds;
}
BENCHMARK(BM_CachedGetFont)->Unit(benchmark::kMicrosecond);

// One whole catalogue build: the file list, every face opened and described, the views sorted.
// Run alone (--benchmark_filter=BM_CatalogueBuild), nothing else holds the faces, so every
// iteration opens them all again.
void BM_CatalogueBuild(benchmark::State& state) {
    size_t fonts = 0;
    for (auto _ : state) {
        kxtext::AvailableFonts catalogue(std::make_shared<TypefaceLibrary>());
        fonts = catalogue.GetFonts().size();
        benchmark::DoNotOptimize(fonts);
    }
    state.counters["fonts"] = static_cast<double>(fonts);
}
BENCHMARK(BM_CatalogueBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
