// Costs of the text model that every arrangement and data link pays: copying a slide-sized
// document (each arrangement lays out a transformed copy), inserting live text (data links chain
// inserts, each normalising every paragraph), and title case over feed-sized text.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "kxtext/Capitalization.h"
#include "kxtext/TextDocument.h"

namespace {

using kxtext::RunSettings;
using kxtext::TextDocument;

// The three targets are only published as counters beside the measured times. No code compares
// them, so a run that misses one still succeeds and the reader has to judge.
constexpr double kTargetCloneMicroseconds = 50.0;
constexpr double kTargetThousandInsertsMilliseconds = 20.0;
constexpr double kTargetTitleCaseMegabyteMilliseconds = 200.0;

// Feeds the position returned by each edit into the next, so the document is built front to back.
// A paragraph holds 24 + 9 + 1 + 28 = 62 UTF-16 units in differently styled pieces, so forty of
// them carry 2,480 units besides the breaks.
std::unique_ptr<TextDocument> FortyParagraphs() {
    auto document = std::make_unique<TextDocument>();
    RunSettings bold;
    bold.SetFont(kxtext::FontDescriptor(u"Arial", u"Bold", u"Arial-BoldMT", 700, 5, false, 0));
    int32_t position = 0;
    for (int i = 0; i < 40; ++i) {
        // The break goes between paragraphs, so there are 39 of them and no empty paragraph at the
        // start.
        if (i > 0)
            position = document->InsertParagraphBreak(position, std::nullopt);
        position = document->InsertText(position, u"Amazing grace how sweet ", RunSettings());
        position = document->InsertText(position, u"the sound", bold);
        position = document->InsertTabs(position, 1, RunSettings());
        position = document->InsertText(position, u" that saved a wretch like me", RunSettings());
    }
    return document;
}

void BM_CloneFortyParagraphs(benchmark::State& state) {
    const auto document = FortyParagraphs();
    for (auto _ : state) {
        // The copy dies at the end of each pass, so the reported time covers freeing it as well as
        // making it.
        auto copy = document->Clone();
        benchmark::DoNotOptimize(copy.get());
    }
    state.counters["target_us"] = kTargetCloneMicroseconds;
}
BENCHMARK(BM_CloneFortyParagraphs)->Unit(benchmark::kMicrosecond);

void BM_ThousandRandomInserts(benchmark::State& state) {
    // The fixed seed makes runs of one build comparable. The generator lives outside the loop, so
    // successive passes draw different positions from one continuing sequence.
    std::mt19937 random(1234);
    for (auto _ : state) {
        // Each pass needs a fresh document because the inserts make it grow: a thousand of five
        // units add 5,000. Building it is kept off the clock.
        state.PauseTiming();
        auto document = FortyParagraphs();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            // The distribution is rebuilt for each insert because the length has changed since the
            // last one. Both bounds are inclusive, so an insert may also land at the very end.
            std::uniform_int_distribution<int32_t> at(0, document->GetLength());
            document->InsertText(at(random), u"12:34", std::nullopt);
        }
        benchmark::DoNotOptimize(document.get());
    }
    state.counters["target_ms"] = kTargetThousandInsertsMilliseconds;
}
BENCHMARK(BM_ThousandRandomInserts)->Unit(benchmark::kMillisecond);

// Built on the first call and shared by later ones. Callers fetch it before their timed loop so
// that the building is not measured.
const icu::UnicodeString& MegabyteOfText() {
    static const icu::UnicodeString text = [] {
        const char16_t* words[] = {u"the",
                                   u"lord",
                                   u"of",
                                   u"rings",
                                   u"state-of-the-art",
                                   u"and/or",
                                   u"iPhone",
                                   u"mail@example.com",
                                   u"readme.txt",
                                   u"CEO's",
                                   u"https://example.org/a?b#c",
                                   u"q",
                                   u"&",
                                   u"a"};
        icu::UnicodeString out;
        size_t i = 0;
        // The length is tested before a word is added, so the text can end slightly past the
        // limit: at most 25 units, when the longest word and its separator go in last.
        while (out.length() < 512 * 1024) {  // 512 Ki UTF-16 units: 1 MB
            // Every eleventh word, starting with the first, ends a line. With 14 words and a
            // period of 11 the pattern repeats only after 154 words, so each word turns up both
            // inside and at the end of lines.
            out.append(words[i % std::size(words)]).append(i % 11 ? u" " : u"\n");
            ++i;
        }
        return out;
    }();
    return text;
}

void BM_TitleCaseMegabyte(benchmark::State& state) {
    const icu::UnicodeString& text = MegabyteOfText();
    for (auto _ : state) {
        icu::UnicodeString result = kxtext::ApplyCapitalization(4, text);
        benchmark::DoNotOptimize(result.getBuffer());
    }
    // length() counts UTF-16 units, so it is doubled to give bytes.
    state.SetBytesProcessed(state.iterations() * text.length() * 2);
    state.counters["target_ms"] = kTargetTitleCaseMegabyteMilliseconds;
}
BENCHMARK(BM_TitleCaseMegabyte)->Unit(benchmark::kMillisecond);

// One character per line lays out a copy with a paragraph per character on every arrangement.
void BM_OneCharacterPerLine(benchmark::State& state) {
    auto document = std::make_unique<TextDocument>();
    icu::UnicodeString text;
    // Every fiftieth character is a space and the rest cycle through the alphabet: index 27 gives
    // 'b', index 49 a space.
    for (int64_t i = 0; i < state.range(0); ++i)
        text.append(static_cast<char16_t>(i % 50 == 49 ? u' ' : u'a' + i % 26));
    document->InsertText(0, text, std::nullopt);
    document->SetTransform(kxtext::TextTransform::OneCharacterPerLine);
    for (auto _ : state) {
        auto copy = document->CreateTransformedCopy();
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetComplexityN(state.range(0));
}
// The sizes are 1000, 3000, 5000, 7000 and 9000. The linear fit reports a coefficient and its
// error; a cost that grows faster shows up as a poor fit, not as a failure.
BENCHMARK(BM_OneCharacterPerLine)
    ->RangeMultiplier(10)
    ->DenseRange(1000, 9000, 2000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// Live text from a feed arrives as one long multi-line string; its cost must grow with its lines,
// not with their square (16,000 lines once took six seconds on the render thread).
void BM_InsertMultilineText(benchmark::State& state) {
    icu::UnicodeString text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text.append(u"a line of feed text\n");
    for (auto _ : state) {
        // A new document per pass keeps each insert starting from empty text; its construction and
        // destruction are part of the time.
        TextDocument document;
        benchmark::DoNotOptimize(document.InsertMultilineText(0, text, std::nullopt));
    }
    state.SetComplexityN(state.range(0));
}
// Between its two ends, Range takes powers of the multiplier, so the sizes are 1000, 1024, 4096
// and 16000 lines of 20 units each.
BENCHMARK(BM_InsertMultilineText)
    ->RangeMultiplier(4)
    ->Range(1000, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
