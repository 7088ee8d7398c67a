// Live text on slides: every update of a linked element reads its text, asks the controller and
// writes the text back, so one element and a whole slide of them must stay far inside a frame.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime/RenderStateStore.h"
#include "common/Clock.h"
#include "core/datalinks/DataLinkResolver.h"
#include "core/datalinks/ElementDataLinks.h"
#include "core/datalinks/SlideDataLinkResolver.h"
#include "core/engine/InterfaceRegistry.h"
#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/DocumentToProto.h"

namespace {

using Link = kx::data::Slide_Element_DataLink;

// One element a frame at 60 frames a second leaves drawing almost all of the 16.7 ms; a linked
// element should cost no more than 0.1 ms, a slide of twenty linked elements no more than 2 ms.
constexpr double kTargetElementsPerSecond = 10000.0;
constexpr double kTargetSlidesPerSecond = 500.0;

kx::data::Graphics_Text TextOf(const std::string& text) {
    kxtext::TextDocument doc;
    doc.GetAttributes().run.SetFontSize(72.0);
    doc.InsertMultilineText(0, icu::UnicodeString::fromUTF8(text), doc.GetAttributes().run);
    return kxtext::DocumentToProto(&doc);
}

struct Engine {
    Engine() {
        controller->Startup(nullptr, nullptr);
        zel::InterfaceRegistry::Instance().Set<zel::IDataLinkResolver>(controller);
        zel_data::GetRenderStateStore().StageMessage().Set(std::string("Doors open at 7"));
        // A layer view with a current slide, as during a service.
        kx::data::TriggerTransferRenderState_SlideState state;
        auto* presentation = state.mutable_presentation();
        presentation->set_name("Sunday");
        auto* group = presentation->add_cue_groups();
        group->mutable_group()->mutable_uuid()->set_string("00000000-0000-4000-8000-000000000100");
        group->mutable_group()->set_name("Verse 1");
        for (int n = 1; n <= 8; ++n) {
            const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
            group->add_cue_identifiers()->set_string(id);
            auto* cue = presentation->add_cues();
            cue->mutable_uuid()->set_string(id);
            cue->set_isenabled(true);
            auto* element = cue->add_actions()
                                ->mutable_slide()
                                ->mutable_presentation()
                                ->mutable_base_slide()
                                ->add_elements();
            element->mutable_element()->set_name("Lyrics");
            *element->mutable_element()->mutable_text() =
                TextOf("Amazing grace, how sweet the sound\nThat saved a wretch like me");
        }
        state.set_current_cue_index(2);
        state.mutable_current_cue()->set_string("00000000-0000-4000-8000-000000000003");
        state.mutable_next_cue()->set_string("00000000-0000-4000-8000-000000000004");
        std::static_pointer_cast<zel::SlideDataLinkResolver>(
            controller->ResolverFor(Link::kSlideText))
            ->UpdateState(state);
    }
    ~Engine() { controller->Shutdown(); }
    std::shared_ptr<zel::DataLinkResolver> controller = std::make_shared<zel::DataLinkResolver>();
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

kx::data::Slide_Element* AddLinked(kx::data::Slide& slide, int kind) {
    auto* element = slide.add_elements();
    *element->mutable_element()->mutable_text() = TextOf("placeholder");
    auto* link = element->add_data_links();
    switch (kind % 5) {
        case 0:
            link->mutable_stage_message();
            break;
        case 1:
            link->mutable_slide_count()->set_slidecountsourcetype(
                kx::data::Slide_Element_DataLink_SlideCount::SLIDE_COUNT_SOURCE_TYPE_REMAINING);
            break;
        case 2:
            link->mutable_slide_text();
            break;
        case 3:
            link->mutable_group_color();
            element->add_data_links()->mutable_group_name();
            break;
        default:
            link->mutable_presentation();
            break;
    }
    return element;
}

void BM_ResolveOneLiveTextElement(benchmark::State& state) {
    Engine& engine = TheEngine();
    kx::data::Slide slide;
    const kx::data::Slide_Element element = *AddLinked(slide, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zel::ResolveElementDataLinks(engine.controller.get(), element,
                                                              slide, std::nullopt, false));
    }
    state.counters["elements_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_elements_per_s"] = kTargetElementsPerSecond;
}
BENCHMARK(BM_ResolveOneLiveTextElement);

void BM_ResolveSlideOfTwentyMixedLinks(benchmark::State& state) {
    Engine& engine = TheEngine();
    kx::data::Slide slide;
    for (int i = 0; i < 20; ++i) {
        AddLinked(slide, i);
    }
    for (auto _ : state) {
        for (const auto& element : slide.elements()) {
            benchmark::DoNotOptimize(zel::ResolveElementDataLinks(engine.controller.get(), element,
                                                                  slide, std::nullopt, false));
        }
    }
    state.counters["slides_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_slides_per_s"] = kTargetSlidesPerSecond;
}
BENCHMARK(BM_ResolveSlideOfTwentyMixedLinks);

// A temporary feed file of N lines and a slide element linked to it.
struct FeedFile {
    FeedFile(int lines, int lineBytes) {
        char pattern[] = "/tmp/zel-feed-bench-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0) {
            return;
        }
        ::close(fd);
        path = pattern;
        {
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < lines; ++i) {
                std::string line = "Line " + std::to_string(i) + " of the announcements feed";
                if (lineBytes > 0) {
                    // Padded (or cut) to the length asked for, the newline included.
                    line.resize(size_t(lineBytes - 1), '.');
                }
                out << line << '\n';
                bytes += line.size() + 1;
            }
        }
        auto* element = slide.add_elements();
        *element->mutable_element()->mutable_text() = TextOf("placeholder");
        auto* url = element->add_data_links()->mutable_file_feed()->mutable_url();
        url->set_absolute_string("file://" + path);
        url->set_platform(kx::data::URL::PLATFORM_MACOS);
        linked = *element;
    }
    ~FeedFile() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
    FeedFile(const FeedFile&) = delete;
    FeedFile& operator=(const FeedFile&) = delete;

    kx::data::Slide_Element Resolve() const {
        return zel::ResolveElementDataLinks(TheEngine().controller.get(), linked, slide,
                                            std::nullopt, false);
    }

    bool Whole() const { return !path.empty(); }

    std::string path;
    std::size_t bytes = 0;
    kx::data::Slide slide;
    kx::data::Slide_Element linked;
};

// Minor page faults of this thread so far: memory the heap had given back and takes again.
long ThreadPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double ThreadCpuMs() {
    return double(zel::ThreadCpuNs()) / 1e6;
}

// After a warm-up of each, every iteration runs the small and the large form in turns (the order
// alternates), timed in thread CPU time; the counters give each one's mean and their ratio, the
// label the goal: 16 times the size at most 20 times the time.
template <typename Small, typename Large>
void TimeInTurns(benchmark::State& state, const char* unit, Small runSmall, Large runLarge) {
    const int small = static_cast<int>(state.range(0));
    const int large = static_cast<int>(state.range(1));
    for (int i = 0; i < 2; ++i) {
        runSmall();
        runLarge();
    }
    double smallMs = 0.0;
    double largeMs = 0.0;
    int64_t rounds = 0;
    const auto timed = [](auto& run, double& ms) {
        const double start = ThreadCpuMs();
        run();
        ms += ThreadCpuMs() - start;
    };
    for (auto _ : state) {
        if (rounds % 2 == 0) {
            timed(runSmall, smallMs);
            timed(runLarge, largeMs);
        } else {
            timed(runLarge, largeMs);
            timed(runSmall, smallMs);
        }
        ++rounds;
    }
    const double n = double(std::max<int64_t>(1, rounds));
    state.counters["small_cpu_ms"] = smallMs / n;
    state.counters["large_cpu_ms"] = largeMs / n;
    state.counters["ratio"] = largeMs / smallMs;
    state.SetLabel("goal: ratio <= " + std::to_string(20 * large / small / 16) + " (" +
                   std::to_string(large / small) + "x the " + unit + ")");
}

// A file feed of N lines (a ticker fed by a long text file): the whole path from the link to the
// element's text, which runs on the render thread.
void ResolveFileFeed(benchmark::State& state, int lines, int lineBytes) {
    const FeedFile feed(lines, lineBytes);
    if (!feed.Whole()) {
        state.SkipWithError("no temporary file");
        return;
    }
    const long faultsBefore = ThreadPageFaults();
    for (auto _ : state) {
        benchmark::DoNotOptimize(feed.Resolve());
    }
    state.counters["faults"] = double(ThreadPageFaults() - faultsBefore) /
                               double(std::max<benchmark::IterationCount>(1, state.iterations()));
    // The size of what the element carries afterwards: the text as the slide stores it.
    state.counters["text_bytes"] =
        static_cast<double>(feed.Resolve().element().text().rtf_data().size());
    state.counters["lines"] = lines;
    state.counters["us_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lines,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ResolveFileFeedLines(benchmark::State& state) {
    ResolveFileFeed(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(BM_ResolveFileFeedLines)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

// Lines of 64 bytes, 1,000 against 16,000 (1 MB), each size in a run of
// its own; the figure that decides is the in-process ratio below.
void BM_ResolveFileFeed64ByteLines(benchmark::State& state) {
    ResolveFileFeed(state, static_cast<int>(state.range(0)), 64);
}
BENCHMARK(BM_ResolveFileFeed64ByteLines)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The two sizes of 64-byte lines in one process, so that both see the same machine and the same
// state of the heap: after a warm-up of each, every iteration resolves the small feed and the large
// one, in turns (the order alternates), and the ratio is that of their summed CPU times (thread
// CPU time, which includes the kernel's time for page faults). Separate runs of each size let the
// order of the runs decide the ratio. Goal: 16 times the lines at most 20 times the time.
void BM_FileFeedLinesRatio(benchmark::State& state) {
    const int small = static_cast<int>(state.range(0));
    const int large = static_cast<int>(state.range(1));
    const FeedFile smallFeed(small, 64);
    const FeedFile largeFeed(large, 64);
    if (!smallFeed.Whole() || !largeFeed.Whole()) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (int i = 0; i < 2; ++i) {
        benchmark::DoNotOptimize(smallFeed.Resolve());
        benchmark::DoNotOptimize(largeFeed.Resolve());
    }
    double smallMs = 0.0;
    double largeMs = 0.0;
    long smallFaults = 0;
    long largeFaults = 0;
    int64_t rounds = 0;
    auto timed = [](const FeedFile& feed, double& ms, long& faults) {
        const long faultsBefore = ThreadPageFaults();
        const double start = ThreadCpuMs();
        benchmark::DoNotOptimize(feed.Resolve());
        ms += ThreadCpuMs() - start;
        faults += ThreadPageFaults() - faultsBefore;
    };
    for (auto _ : state) {
        if (rounds % 2 == 0) {
            timed(smallFeed, smallMs, smallFaults);
            timed(largeFeed, largeMs, largeFaults);
        } else {
            timed(largeFeed, largeMs, largeFaults);
            timed(smallFeed, smallMs, smallFaults);
        }
        ++rounds;
    }
    const double n = double(std::max<int64_t>(1, rounds));
    state.counters["small_cpu_ms"] = smallMs / n;
    state.counters["large_cpu_ms"] = largeMs / n;
    state.counters["small_us_per_line"] = smallMs / n * 1e3 / small;
    state.counters["large_us_per_line"] = largeMs / n * 1e3 / large;
    state.counters["small_faults"] = double(smallFaults) / n;
    state.counters["large_faults"] = double(largeFaults) / n;
    state.counters["ratio"] = largeMs / smallMs;
    state.SetLabel("goal: ratio <= " + std::to_string(20 * large / small / 16) + " (" +
                   std::to_string(large / small) + "x the lines)");
}
// 64 against 1,024 lines is the same ratio in a form small enough for the sanitizer build.
BENCHMARK(BM_FileFeedLinesRatio)
    ->Args({64, 1024})
    ->Args({1000, 16000})
    ->Unit(benchmark::kMillisecond);

// A feed's text as a document of N lines of 64 bytes (the newline included), as the file feed
// above builds it.
std::unique_ptr<kxtext::TextDocument> FeedDocument(int lines) {
    icu::UnicodeString text;
    for (int i = 0; i < lines; ++i) {
        std::string line = "Line " + std::to_string(i) + " of the announcements feed";
        line.resize(63, '.');
        text.append(icu::UnicodeString::fromUTF8(line)).append(u'\n');
    }
    auto document = std::make_unique<kxtext::TextDocument>();
    document->InsertMultilineText(0, text, std::nullopt);
    return document;
}

// Two sizes of one document in one process, timed in turns as BM_FileFeedLinesRatio does;
// `work` is what a refresh does with the document. Goal: 16 times the lines at most 20 times
// the time.
template <typename Work>
void FeedDocumentRatio(benchmark::State& state, Work work) {
    const auto smallDocument = FeedDocument(static_cast<int>(state.range(0)));
    const auto largeDocument = FeedDocument(static_cast<int>(state.range(1)));
    TimeInTurns(
        state, "lines", [&] { work(*smallDocument); }, [&] { work(*largeDocument); });
}

// Reading the whole text back, as every refresh of a linked element does (file feeds, notes,
// slide text), the network API's presentation text and the renderer's flashing link. It located
// every paragraph from the first: 16,000 lines took seconds.
void BM_FeedTextReadRatio(benchmark::State& state) {
    FeedDocumentRatio(state, [](kxtext::TextDocument& document) {
        benchmark::DoNotOptimize(document.GetAllText());
    });
}
// 64 against 1,024 lines is the same ratio in a form small enough for the sanitizer build.
BENCHMARK(BM_FeedTextReadRatio)
    ->Args({64, 1024})
    ->Args({1000, 16000})
    ->Unit(benchmark::kMillisecond);

// The walks by position over the whole document that arranging and restyling text do: every
// paragraph, then every run.
void BM_FeedTextWalkRatio(benchmark::State& state) {
    FeedDocumentRatio(state, [](kxtext::TextDocument& document) {
        int64_t seen = 0;
        document.ForEachParagraphInRange(
            kxtext::Range(), [&seen](const std::shared_ptr<kxtext::Paragraph>&) { ++seen; });
        document.ForEachRunInRange(kxtext::Range(), false,
                                   [&seen](const std::shared_ptr<kxtext::RunBase>&) { ++seen; });
        benchmark::DoNotOptimize(seen);
    });
}
BENCHMARK(BM_FeedTextWalkRatio)
    ->Args({64, 1024})
    ->Args({1000, 16000})
    ->Unit(benchmark::kMillisecond);

// An element's text of N runs in one paragraph (words in turn at two sizes, as a slide styled
// word by word), built run by run.
std::unique_ptr<kxtext::TextDocument> StyledRuns(int runs) {
    auto document = std::make_unique<kxtext::TextDocument>(false);
    kxtext::RunSettings plain;
    kxtext::RunSettings larger;
    larger.SetFontSize(80.0);
    const auto paragraph = document->CreateParagraph(kxtext::ParagraphSettings(), plain, false);
    for (int i = 0; i < runs; ++i) {
        paragraph->AppendRun(std::make_shared<kxtext::PlainTextRun>(
            icu::UnicodeString(u"word "), i % 2 == 0 ? plain : larger));
    }
    return document;
}

// Gathering a slide's text when its state is published: each element's document goes at the end
// of the slide text (`InsertDocument`), on the trigger loop's notification of the slide state.
// The small and large elements in one process, in turns; the counters give each one's CPU time
// and their ratio, the label the goal: 16 times the size at most 20 times the time.
void GatherRatio(benchmark::State& state, const kxtext::TextDocument& smallElement,
                 const kxtext::TextDocument& largeElement, const char* unit) {
    auto gather = [](const kxtext::TextDocument& element) {
        kxtext::TextDocument text;
        text.InsertDocument(text.GetLength(), element);
        benchmark::DoNotOptimize(text.GetParagraphCount());
    };
    TimeInTurns(
        state, unit, [&] { gather(smallElement); }, [&] { gather(largeElement); });
}

// It located and normalised the whole text after every run: a slide of 10,000 runs held the loop
// for seconds.
void BM_SlideTextRunsRatio(benchmark::State& state) {
    GatherRatio(state, *StyledRuns(static_cast<int>(state.range(0))),
                *StyledRuns(static_cast<int>(state.range(1))), "runs");
}
// 64 against 1,024 runs is the same ratio in a form small enough for the sanitizer build.
BENCHMARK(BM_SlideTextRunsRatio)
    ->Args({64, 1024})
    ->Args({2000, 32000})
    ->Unit(benchmark::kMillisecond);

// An element's text of N paragraphs as a slide of lyrics or a script holds them: a line of two
// styles, every fourth paragraph empty, built without normalising.
std::unique_ptr<kxtext::TextDocument> StyledParagraphs(int paragraphs) {
    auto document = std::make_unique<kxtext::TextDocument>(false);
    kxtext::RunSettings plain;
    kxtext::RunSettings larger;
    larger.SetFontSize(80.0);
    for (int i = 0; i < paragraphs; ++i) {
        const auto paragraph = document->CreateParagraph(kxtext::ParagraphSettings(), plain, false);
        if (i % 4 == 3)
            continue;
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(icu::UnicodeString(u"Line "), larger));
        paragraph->AppendRun(std::make_shared<kxtext::PlainTextRun>(
            icu::UnicodeString(u"of the slide text"), plain));
    }
    return document;
}

// Per paragraph it walked to the position from the first paragraph and normalised every
// paragraph, and every break walked from the first paragraph again: a slide of thousands of
// paragraphs was quadratic in them.
void BM_SlideTextParagraphsRatio(benchmark::State& state) {
    GatherRatio(state, *StyledParagraphs(static_cast<int>(state.range(0))),
                *StyledParagraphs(static_cast<int>(state.range(1))), "paragraphs");
}
// 64 against 1,024 paragraphs is the same ratio in a form small enough for the sanitizer build.
BENCHMARK(BM_SlideTextParagraphsRatio)
    ->Args({64, 1024})
    ->Args({2000, 32000})
    ->Unit(benchmark::kMillisecond);

// A resolver whose current slide has one element, "Lyrics", of N lines with three chords each.
struct ChordedSlide {
    explicit ChordedSlide(int lines) {
        kxtext::TextDocument chorded;
        icu::UnicodeString text;
        for (int i = 0; i < lines; ++i) {
            text += i == 0 ? "" : "\n";
            text += "Amazing grace how sweet";
        }
        chorded.InsertMultilineText(0, text, std::nullopt);
        std::vector<kxtext::Range> ranges;
        for (int i = 0; i < lines; ++i) {
            const int32_t at = i * 24;
            ranges.insert(ranges.end(), {kxtext::Range(at, at + 7), kxtext::Range(at + 8, at + 13),
                                         kxtext::Range(at + 18, at + 23)});
        }
        const char* names[] = {"G", "D/F#", "Em7"};
        chorded.ForEachRunInRanges(ranges, true,
                                   [&](size_t i, const std::shared_ptr<kxtext::RunBase>& run) {
                                       run->GetSettings().SetChord(names[i % 3]);
                                   });
        kx::data::TriggerTransferRenderState_SlideState state;
        auto* presentation = state.mutable_presentation();
        auto* cue = presentation->add_cues();
        cue->mutable_uuid()->set_string("00000000-0000-4000-8000-000000000001");
        cue->set_isenabled(true);
        auto* group = presentation->add_cue_groups();
        group->mutable_group()->mutable_uuid()->set_string("00000000-0000-4000-8000-000000000100");
        group->mutable_group()->set_name("Verse 1");
        *group->add_cue_identifiers() = cue->uuid();
        auto* element =
            cue->add_actions()->mutable_slide()->mutable_presentation()->mutable_base_slide()->add_elements();
        element->mutable_element()->set_name("Lyrics");
        *element->mutable_element()->mutable_text() = kxtext::DocumentToProto(&chorded);
        state.set_current_cue_index(0);
        *state.mutable_current_cue() = cue->uuid();
        resolver->UpdateState(state);
        link.mutable_slide_text()->set_source_option(
            kx::data::Slide_Element_DataLink_SlideText::TEXT_SOURCE_OPTION_ELEMENT_MATCHING_NAME);
        link.mutable_slide_text()->set_name_to_match("Lyrics");
    }
    // The length of the text the link gave.
    int32_t Resolve() {
        auto doc = std::make_shared<kxtext::TextDocument>();
        resolver->ResolveTextWithState(link, doc, zel::DataLinkState());
        return doc->GetLength();
    }
    std::shared_ptr<zel::SlideDataLinkResolver> resolver =
        std::make_shared<zel::SlideDataLinkResolver>();
    Link link;
};

// A slide-text link to a chorded element put each chord on with a range walk of its own, located
// from the first paragraph and normalising every paragraph: quadratic in the element's lines.
void BM_SlideTextChordsRatio(benchmark::State& state) {
    const int small = static_cast<int>(state.range(0));
    const int large = static_cast<int>(state.range(1));
    ChordedSlide smallSlide(small);
    ChordedSlide largeSlide(large);
    if (smallSlide.Resolve() != small * 24 - 1 || largeSlide.Resolve() != large * 24 - 1) {
        state.SkipWithError("the link did not give the element's text");
        return;
    }
    TimeInTurns(
        state, "lines", [&] { benchmark::DoNotOptimize(smallSlide.Resolve()); },
        [&] { benchmark::DoNotOptimize(largeSlide.Resolve()); });
}
// 64 against 1,024 lines is the same ratio in a form small enough for the sanitizer build.
BENCHMARK(BM_SlideTextChordsRatio)
    ->Args({64, 1024})
    ->Args({1000, 16000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("Targets: %.0f linked elements/s, %.0f slides of twenty linked elements/s\n",
                kTargetElementsPerSecond, kTargetSlidesPerSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
