// The figure to beat for LayoutBench: the same paragraphs in the same box laid out by a
// general-purpose layout library (word wrap, bidi, fallback fonts). Built only where its
// development headers are installed; never linked into the engine.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "BenchTexts.h"

namespace {

PangoFontMap* FontMap() {
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

// One layout per text, as a user of the library lays out a text box: the paragraphs joined by
// line breaks, wrapped at `width`, centred when asked.
void Run(benchmark::State& state, const std::vector<std::string>& paragraphs, double size,
         double width, bool centred) {
    PangoContext* context = pango_font_map_create_context(FontMap());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Liberation Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    std::string text;
    for (const auto& p : paragraphs)
        text += (text.empty() ? "" : "\n") + p;
    int lines = 0;
    for (auto _ : state) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (centred)
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        PangoRectangle ink, logical;
        pango_layout_get_extents(layout, &ink, &logical);
        lines = pango_layout_get_line_count(layout);
        g_object_unref(layout);
    }
    pango_font_description_free(font);
    g_object_unref(context);
    state.counters["arrangements_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lines"] = lines;
}

// 72 px centred in 1920 x 1080.
void BM_PangoLyricSlide(benchmark::State& state) {
    Run(state, zelbench::LyricLines(), 72, 1920, true);
}
BENCHMARK(BM_PangoLyricSlide)->Unit(benchmark::kMicrosecond);

// 40 px wrapped at 1700 px.
void BM_PangoScriptureSlideOnePass(benchmark::State& state) {
    Run(state, zelbench::ScriptureParagraphs(), 40, 1700, false);
}
BENCHMARK(BM_PangoScriptureSlideOnePass)->Unit(benchmark::kMicrosecond);

void BM_PangoMixedDirectionParagraph(benchmark::State& state) {
    Run(state, {zelbench::MixedParagraph()}, 36, 1920, false);
}
BENCHMARK(BM_PangoMixedDirectionParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
