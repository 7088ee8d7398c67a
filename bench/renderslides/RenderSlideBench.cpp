// Preroll of a 30-element slide on the software engine, as the trigger loop runs it: the
// elements are built, the engine slide object is made, and the host draws every element's layer
// through the slide resource. All of it runs on the loop's thread; the counters split the time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/Uuid.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/RenderSlide.h"
#include "platform/reroz/SoftwareEngine.h"
#include "slide.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Puts n in the first group and kind in the last, so an element (kind 0) and its build (kind 1)
// get different ids from the same n: Id(10, 1) is 0000000A-0000-4000-8000-000000000001. The 36
// characters and the terminator fit the buffer.
std::string Id(int n, int kind = 0) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, kind);
    return text;
}

kx::data::Slide ThirtyElements() {
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string(Id(999));
    slide.mutable_size()->set_width(1920);
    slide.mutable_size()->set_height(1080);
    for (int n = 0; n < 30; ++n) {
        auto* e = slide.add_elements();
        auto* g = e->mutable_element();
        g->mutable_uuid()->set_string(Id(n));
        // Ten columns and three rows, 190 apart. Element 29 lands at x = 20 + 9 * 190 = 1730 and y
        // = 20 + 2 * 190 = 400, so with its size of 150 it still ends inside the 1920x1080 slide.
        g->mutable_bounds()->mutable_origin()->set_x(20 + (n % 10) * 190);
        g->mutable_bounds()->mutable_origin()->set_y(20 + (n / 10) * 190);
        g->mutable_bounds()->mutable_size()->set_width(150);
        g->mutable_bounds()->mutable_size()->set_height(150);
        g->set_opacity(1.0);
        auto* build = e->mutable_build_in();
        build->mutable_uuid()->set_string(Id(n, 1));
        // Only the first build starts with the slide; the other 29 each follow the one before,
        // forming a single chain. The build order lists the build ids, not the element ids.
        build->set_start(n == 0 ? kx::data::Slide_Element_Build::START_WITH_SLIDE
                                : kx::data::Slide_Element_Build::START_AFTER_PREVIOUS);
        build->mutable_transition()->set_duration(0.1);
        slide.add_element_build_order()->set_string(Id(n, 1));
    }
    return slide;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The engine and the document are made once, outside the timed loop, while each pass makes a new
// slide from them. Four clock readings cut the pass into three spans: t0 to t1 builds the
// elements, t1 to t2 prerolls, t2 to t3 creates and fills the layers.
void BM_PrerollThirtyElementSlide(benchmark::State& state) {
    auto engine = reroz::SoftwareEngine::CreateManual(60.0);
    engine->Initialize();
    const kx::data::Slide doc = ThirtyElements();
    rendering::IElementServices services;
    double buildMs = 0, prerollMs = 0, layersMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto slide = std::make_shared<rendering::Slide>(engine.get());
        slide->Init(doc, 0);
        slide->BuildElements(services, doc, {});
        const auto t1 = Clock::now();
        slide->Preroll(nullptr);
        const auto t2 = Clock::now();
        for (int n = 0; n < 30; ++n) {
            ZelUUID uuid{};
            // Elements are looked up by the same id text the document was filled with. The
            // formatting, parsing and lookup fall inside the layers span.
            zel::ParseUUIDString(Id(n), &uuid);
            auto element = slide->FindElement(uuid);
            element->CreateLayer(rendering::ISlideElement::kWholeElement, 0, {}, {150, 150}, {});
            element->Resize(rendering::ISlideElement::kWholeElement, 0, {}, {150, 150}, 0, false,
                            [](int32_t w, int32_t h, uint8_t* p) {
                                // Fills four bytes per pixel for the size handed to the callback;
                                // widening to size_t first keeps the product from overflowing 32
                                // bits.
                                std::fill(p, p + size_t(w) * size_t(h) * 4, uint8_t(200));
                            });
        }
        // The local slide pointer is released after this reading, so that cost shows in the
        // benchmark's own time but not in the counters.
        const auto t3 = Clock::now();
        buildMs += Ms(t1 - t0);
        prerollMs += Ms(t2 - t1);
        layersMs += Ms(t3 - t2);
        benchmark::DoNotOptimize(slide.get());
    }
    // The sums cover all passes, so they are divided here to give milliseconds per slide: 250 ms
    // of building over 100 passes reports 2.5. loop_waits_ms is the sum of the other three.
    const double n = double(state.iterations());
    state.counters["build_ms"] = buildMs / n;
    state.counters["engine_object_ms"] = prerollMs / n;
    state.counters["layers_ms"] = layersMs / n;
    state.counters["loop_waits_ms"] = (buildMs + prerollMs + layersMs) / n;
    engine->Shutdown();
}
BENCHMARK(BM_PrerollThirtyElementSlide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
