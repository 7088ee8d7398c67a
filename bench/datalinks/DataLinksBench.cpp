// Live text on slides: every update of a linked element reads its text, asks the controller and
// writes the text back, so one element and a whole slide of them must stay far inside a frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/datalinks/DataLinkResolver.h"
#include "core/datalinks/ElementDataLinks.h"
#include "core/datalinks/SlideDataLinkResolver.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/runtime/RenderStateStore.h"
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

// A file feed of N lines (a ticker fed by a long text file): the whole path from the link to the
// element's text, which runs on the render thread. Linear in N: 16k lines within 20x of 1k lines.
void ResolveFileFeed(benchmark::State& state, int lines, int lineBytes) {
    Engine& engine = TheEngine();
    char pattern[] = "/tmp/zel-feed-bench-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(fd);
    const std::string path = pattern;
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < lines; ++i) {
            std::string line = "Line " + std::to_string(i) + " of the announcements feed";
            if (lineBytes > 0) {
                // Padded (or cut) to the length asked for, the newline included.
                line.resize(size_t(lineBytes - 1), '.');
            }
            out << line << '\n';
        }
    }
    kx::data::Slide slide;
    auto* element = slide.add_elements();
    *element->mutable_element()->mutable_text() = TextOf("placeholder");
    auto* url = element->add_data_links()->mutable_file_feed()->mutable_url();
    url->set_absolute_string("file://" + path);
    url->set_platform(kx::data::URL::PLATFORM_MACOS);
    const kx::data::Slide_Element linked = *element;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zel::ResolveElementDataLinks(engine.controller.get(), linked,
                                                              slide, std::nullopt, false));
    }
    // The size of what the element carries afterwards: the text as the slide stores it.
    state.counters["text_bytes"] = static_cast<double>(
        zel::ResolveElementDataLinks(engine.controller.get(), linked, slide, std::nullopt, false)
            .element()
            .text()
            .rtf_data()
            .size());
    ::unlink(path.c_str());
    state.counters["lines"] = lines;
    state.counters["us_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lines,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ResolveFileFeedLines(benchmark::State& state) {
    ResolveFileFeed(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(BM_ResolveFileFeedLines)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

// Lines of 64 bytes, 1,000 against 16,000 (1 MB, just under the read limit): 16 times the lines
// must cost at most 20 times the time.
void BM_ResolveFileFeed64ByteLines(benchmark::State& state) {
    ResolveFileFeed(state, static_cast<int>(state.range(0)), 64);
}
BENCHMARK(BM_ResolveFileFeed64ByteLines)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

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
