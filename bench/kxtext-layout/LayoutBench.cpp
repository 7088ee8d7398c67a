// Arrangement of whole text elements: what the slide renderer pays once per text box when a slide
// is prepared. Figures are arrangements per second; the figure to beat is the same paragraphs laid
// out by a general-purpose layout library (PangoCompareBench, built when its headers exist): at
// least twice as many arrangements per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchTexts.h"
#include "bench/common/AllocationCounter.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/layout/ArrangedText.h"
#include "kxtext/layout/ShapingCache.h"

namespace {

std::shared_ptr<kxtext::FontLibrary> Library() {
    static std::shared_ptr<kxtext::FontLibrary> library = [] {
        auto made = std::make_shared<kxtext::FontLibrary>();
        made->Load(kxtext::FontsFolderPath(), nullptr);
        return made;
    }();
    return library;
}

std::shared_ptr<kxtext::TextDocument> Document(const std::vector<std::string>& paragraphs,
                                               double size, bool centred = false) {
    auto document = std::make_shared<kxtext::TextDocument>(false);
    kxtext::RunSettings settings;
    settings.SetFont(kxtext::FontDescriptor(u"Liberation Sans", u"Regular", u""));
    settings.SetFontSize(size);
    for (const auto& text : paragraphs) {
        kxtext::ParagraphSettings ps;
        if (centred)
            ps.SetAlignment(kxtext::ParagraphAlignment::Center);
        auto paragraph = std::make_shared<kxtext::Paragraph>(ps);
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(icu::UnicodeString::fromUTF8(text), settings));
        document->AppendParagraph(paragraph);
    }
    return document;
}

// `cold`: every arrangement shapes its text anew (the process-wide shaping cache emptied
// first), as the first arrangement of a text does; otherwise the text is laid out again as on
// every edit, live update and fitting pass, its unchanged paragraphs served from that cache.
void Run(benchmark::State& state, std::shared_ptr<kxtext::TextDocument> document, double width,
         double height, bool cold = false) {
    auto library = Library();
    size_t lines = 0;
    int arrangements = 0;
    const uint64_t allocationsBefore = zel::bench::Allocations();
    for (auto _ : state) {
        if (cold)
            kxtext::ShapingCache::Shared().Clear();
        kxtext::ArrangedText text;
        text.SetFontLibrary(library);
        text.SetDocument(document);
        text.SetSize(width, height);
        lines = text.GetLines().size();
        arrangements += text.GetArrangeCount();
    }
    state.counters["arrangements_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["allocations_per_arrangement"] =
        static_cast<double>(zel::bench::Allocations() - allocationsBefore) /
        static_cast<double>(state.iterations());
    state.counters["passes_per_arrangement"] =
        static_cast<double>(arrangements) / static_cast<double>(state.iterations());
}

void BM_LyricSlide(benchmark::State& state) {
    Run(state, Document(zelbench::LyricLines(), 72, true), 1920, 1080);
}
BENCHMARK(BM_LyricSlide)->Unit(benchmark::kMicrosecond);

void BM_ScriptureSlideFitToBox(benchmark::State& state) {
    auto document = Document(zelbench::ScriptureParagraphs(), 48);
    document->SetScaleBehavior(kxtext::ScaleBehavior::ScaleFontDown);
    Run(state, document, 1920, 1080);
}
BENCHMARK(BM_ScriptureSlideFitToBox)->Unit(benchmark::kMicrosecond);

// Without fitting: the same work as the comparison's one layout.
void BM_ScriptureSlideOnePass(benchmark::State& state) {
    Run(state, Document(zelbench::ScriptureParagraphs(), 40), 1700, 1e9);
}
BENCHMARK(BM_ScriptureSlideOnePass)->Unit(benchmark::kMicrosecond);

void BM_MixedDirectionParagraph(benchmark::State& state) {
    Run(state, Document({zelbench::MixedParagraph()}, 36), 1920, 1e9);
}
BENCHMARK(BM_MixedDirectionParagraph)->Unit(benchmark::kMicrosecond);

// One long paragraph (a feed's text) of `state.range(0)` characters wrapped at 1700 px, its words
// alternately regular and bold: a shaping segment per word and a line per about 80 characters.
// Time per arrangement should grow with the length, not with length times lines.
void BM_LongParagraph(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    auto document = std::make_shared<kxtext::TextDocument>(false);
    auto paragraph = std::make_shared<kxtext::Paragraph>(kxtext::ParagraphSettings{});
    const char* words[] = {"grace ", "light ", "peace ", "morning ", "river ", "song "};
    size_t characters = 0;
    for (int i = 0; characters < length; ++i) {
        kxtext::RunSettings settings;
        settings.SetFont(
            kxtext::FontDescriptor(u"Liberation Sans", i % 2 ? u"Bold" : u"Regular", u""));
        settings.SetFontSize(40);
        const std::string word = words[i % 6];
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(icu::UnicodeString::fromUTF8(word), settings));
        characters += word.size();
    }
    document->AppendParagraph(paragraph);
    Run(state, document, 1700, 1e9, true);
    state.SetComplexityN(static_cast<int64_t>(characters));
}
BENCHMARK(BM_LongParagraph)
    ->RangeMultiplier(4)
    ->Range(4096, 65536)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_LyricSlideCold(benchmark::State& state) {
    Run(state, Document(zelbench::LyricLines(), 72, true), 1920, 1080, true);
}
BENCHMARK(BM_LyricSlideCold)->Unit(benchmark::kMicrosecond);

void BM_ScriptureSlideOnePassCold(benchmark::State& state) {
    Run(state, Document(zelbench::ScriptureParagraphs(), 40), 1700, 1e9, true);
}
BENCHMARK(BM_ScriptureSlideOnePassCold)->Unit(benchmark::kMicrosecond);

void BM_MixedDirectionParagraphCold(benchmark::State& state) {
    Run(state, Document({zelbench::MixedParagraph()}, 36), 1920, 1e9, true);
}
BENCHMARK(BM_MixedDirectionParagraphCold)->Unit(benchmark::kMicrosecond);

// The first text a fresh font library arranges: every face the paragraph uses (its own font and
// the Hebrew and Arabic fallbacks) is opened again from its file, its shaping tables and the
// outlines of its glyphs read for the first time. This is what a newly started process (the
// picture tool, an instance) pays for its first slide on top of the catalogue build, which is left
// out of the figure (BM_CatalogueBuild in zel_kxtext_font_bench measures it).
void BM_MixedDirectionParagraphFreshLibrary(benchmark::State& state) {
    auto document = Document({zelbench::MixedParagraph()}, 36);
    size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kxtext::ShapingCache::Shared().Clear();
        auto library = std::make_shared<kxtext::FontLibrary>();
        library->Load(kxtext::FontsFolderPath(), nullptr);
        state.ResumeTiming();
        {
            kxtext::ArrangedText text;
            text.SetFontLibrary(library);
            text.SetDocument(document);
            text.SetSize(1920, 1e9);
            lines = text.GetLines().size();
        }
        state.PauseTiming();
        // The library's faces close outside the figure as well.
        library.reset();
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_MixedDirectionParagraphFreshLibrary)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
