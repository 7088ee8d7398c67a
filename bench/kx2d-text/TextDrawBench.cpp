// Slide text from document to 1080p pixels. The lyric and scripture slides are laid out and
// drawn whole per iteration (arrangement, layer building, drawing every layer); the figure to
// beat is the same text in the same font laid out by a general-purpose layout library and drawn
// with cairo, measured in the same run. Layer building alone is measured on 2,000 glyphs, and
// drawing alone on a 1080p layer with a shadow and two strokes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchTexts.h"
#include "kx2d.pb.h"
#include "kx2d/TextRenderer.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"

#ifdef ZEL_BENCH_WITH_PANGO
#include <pango/pangocairo.h>
#endif
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

using kx2d::renderer::TextDrawOptions;
using kx2d::renderer::TextRenderer;

// Times slide text through its stages: arranging a document, building layers from the arrangement,
// and drawing those layers. Settings and Document turn UTF-8 strings into styled paragraphs,
// ArrangedText lays them out with one shared font library, and TextRenderer turns that into layers
// which DrawAllLayers paints in order. The benchmarks differ mainly in which stages sit inside the
// timed loop. The arranged text gets its fonts, document and size before the renderer receives it.
// Cairo, and Pango where it is built in, draw the same strings for comparison.
std::shared_ptr<kxtext::FontLibrary> Library() {
    // The initialiser runs once, on the first call, and later calls share the loaded library. C++
    // makes this initialisation thread-safe.
    static std::shared_ptr<kxtext::FontLibrary> library = [] {
        auto made = std::make_shared<kxtext::FontLibrary>();
        made->Load(kxtext::FontsFolderPath(), nullptr);
        return made;
    }();
    return library;
}

kxtext::RunSettings Settings(double size) {
    kxtext::RunSettings settings;
    settings.SetFont(kxtext::FontDescriptor(u"Liberation Sans", u"Regular", u""));
    settings.SetFontSize(size);
    settings.SetFill(std::make_shared<kxtext::SolidTextFill>(kxtext::kOpaqueWhite));
    return settings;
}

// Gives each string its own centred paragraph with a single run, all in the same settings.
std::shared_ptr<kxtext::TextDocument> Document(const std::vector<std::string>& paragraphs,
                                               const kxtext::RunSettings& settings) {
    auto document = std::make_shared<kxtext::TextDocument>(false);
    kxtext::ParagraphSettings centred;
    centred.SetAlignment(kxtext::ParagraphAlignment::Center);
    for (const auto& text : paragraphs) {
        auto paragraph = std::make_shared<kxtext::Paragraph>(centred);
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(icu::UnicodeString::fromUTF8(text), settings));
        document->AppendParagraph(paragraph);
    }
    return document;
}

// Draws in ascending index order, so a later layer paints over an earlier one. Fresh options for
// each layer leave every field but the index at its default.
void DrawAllLayers(const TextRenderer& renderer, kxgfx::Canvas& canvas) {
    for (size_t i = 0; i < renderer.GetLayers().size(); ++i) {
        TextDrawOptions options;
        options.layerIndex = static_cast<int32_t>(i);
        renderer.Draw(canvas, options);
    }
}

// Arrangement, layers and drawing: what a slide costs the first time it is shown.
void RunSlide(benchmark::State& state, const std::vector<std::string>& paragraphs, double size,
              bool shadow) {
    // Built once, outside the loop, so converting the strings is not part of a slide's cost.
    auto document = Document(paragraphs, Settings(size));
    if (shadow)
        document->GetShadow().SetEnabled(true).SetRadius(4).SetOffset(4);
    auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
    for (auto _ : state) {
        surface->canvas()->clear(kxgfx::kColor4fBlack);
        // A new arrangement and a new renderer in each iteration keep results from the previous
        // one from being reused, so every pass pays the first-showing cost.
        auto text = std::make_shared<kxtext::ArrangedText>();
        text->SetFontLibrary(Library());
        text->SetDocument(document);
        text->SetSize(1920, 1080);
        TextRenderer renderer;
        renderer.SetArrangedText(text, TextRenderer::kNoReveal, false);
        DrawAllLayers(renderer, *surface->canvas());
    }
    // kIsRate divides the iteration count by the elapsed time, which gives slides per second.
    state.counters["slides_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Text and size must stay equal to those in BM_PangoCairoLyricSlide1080p, or the two figures no
// longer compare.
void BM_LyricSlide1080p(benchmark::State& state) {
    RunSlide(state, zelbench::LyricLines(), 72, false);
}
BENCHMARK(BM_LyricSlide1080p)->Unit(benchmark::kMillisecond);

// Paired in the same way with BM_PangoCairoScriptureSlide1080p, at size 40.
void BM_ScriptureSlide1080p(benchmark::State& state) {
    RunSlide(state, zelbench::ScriptureParagraphs(), 40, false);
}
BENCHMARK(BM_ScriptureSlide1080p)->Unit(benchmark::kMillisecond);

// 2,000 glyphs (scripture text at a size that keeps all of it) through SetArrangedText only.
void BM_LayerBuilding2000Glyphs(benchmark::State& state) {
    std::vector<std::string> paragraphs = zelbench::ScriptureParagraphs();
    // Brings the list to exactly 16 entries: with two paragraphs, 14 copies of the first are
    // added, and a longer list would be cut. The list must not be empty, since front() is read.
    paragraphs.resize(16, paragraphs.front());
    auto document = Document(paragraphs, Settings(20));
    document->GetShadow().SetEnabled(true);
    auto text = std::make_shared<kxtext::ArrangedText>();
    text->SetFontLibrary(Library());
    text->SetDocument(document);
    text->SetSize(1920, 1080);
    // Counts the characters that carry a glyph, to scale the rate below. Reading the lines here
    // also means that any layout they need is done before timing starts.
    size_t glyphs = 0;
    for (const auto& line : text->GetLines())
        for (const auto& c : line.GetCharacters())
            glyphs += c->glyph != nullptr;
    TextRenderer renderer;
    for (auto _ : state) {
        // The same arranged text is handed over each time, so only the building of layers repeats.
        renderer.SetArrangedText(text, TextRenderer::kNoReveal, false);
        benchmark::DoNotOptimize(renderer.GetContents().data());
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    // The total is glyphs per pass times passes: 2,000 glyphs over 500 iterations in one second
    // would report 1,000,000.
    state.counters["glyphs_per_s"] =
        benchmark::Counter(static_cast<double>(glyphs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayerBuilding2000Glyphs)->Unit(benchmark::kMicrosecond);

// Drawing alone: a 1080p lyric layer with a text shadow and two stroke styles.
void BM_TextLayerShadowTwoStrokes1080p(benchmark::State& state) {
    auto document = std::make_shared<kxtext::TextDocument>(false);
    // Two settings that differ only in their stroke, so each line holds two runs with different
    // outlines.
    kxtext::RunSettings thin = Settings(96), wide = Settings(96);
    thin.SetStroke({2, kxtext::kOpaqueBlack});
    wide.SetStroke({5, kxtext::Color{0.2f, 0.5f, 1, 1}});
    kxtext::ParagraphSettings centred;
    centred.SetAlignment(kxtext::ParagraphAlignment::Center);
    for (const auto& line : zelbench::LyricLines()) {
        auto paragraph = std::make_shared<kxtext::Paragraph>(centred);
        const auto text = icu::UnicodeString::fromUTF8(line);
        // Counts UTF-16 units and rounds down: a line of 7 units gives 3 to the thin run and 4 to
        // the wide one.
        const int32_t half = text.length() / 2;
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(text.tempSubString(0, half), thin));
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(text.tempSubString(half), wide));
        document->AppendParagraph(paragraph);
    }
    document->GetShadow().SetEnabled(true).SetRadius(6).SetOffset(6);
    auto text = std::make_shared<kxtext::ArrangedText>();
    text->SetFontLibrary(Library());
    text->SetDocument(document);
    text->SetSize(1920, 1080);
    TextRenderer renderer;
    // Layers are built once, before the loop, so arrangement and building stay out of the timing.
    renderer.SetArrangedText(text, TextRenderer::kNoReveal, false);
    auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
    for (auto _ : state) {
        // Without the clear, translucent shadow and edge pixels would build up from one iteration
        // to the next.
        surface->canvas()->clear(kxgfx::kColor4fTransparent);
        DrawAllLayers(renderer, *surface->canvas());
    }
    // Reported because the loop makes one Draw call per layer, so the time has to be read against
    // this number.
    state.counters["layers"] = static_cast<double>(renderer.GetLayers().size());
}
BENCHMARK(BM_TextLayerShadowTwoStrokes1080p)->Unit(benchmark::kMillisecond);

// 200 glyphs of slide text (four lines of 50 characters, Roboto at 28 px) drawn again every
// frame from a built layer, against cairo's own text drawing of the same lines with the same
// font file, size and grey anti-aliasing in the same run (goal: at most 1.5 times cairo).
const char* const kRoboto =
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

std::vector<std::string> Lines200() {
    const char* words[] = {"Screen",   "Output", "1920",  "x",    "1080",
                           "59.94fps", "Main",   "Stage", "Left", "Right"};
    std::string s;
    // One round of the ten words with their spaces is 57 characters. Three rounds give 171, and
    // six more words reach 206, where the loop stops.
    for (int i = 0; s.size() < 200; ++i)
        s += std::string(words[i % 10]) + ' ';
    // Cuts the 206 characters to exactly 200, which the line below splits into four lines of 50. A
    // word may be broken at a cut, which does not matter for timing. The words are plain ASCII, so
    // bytes and characters agree.
    s.resize(200);
    return {s.substr(0, 50), s.substr(50, 50), s.substr(100, 50), s.substr(150, 50)};
}

void BM_SlideText200GlyphsDraw(benchmark::State& state) {
    kxtext::RunSettings settings = Settings(28);
    // Replaces the family that Settings chose, so that this side uses Roboto like the cairo
    // benchmark.
    settings.SetFont(kxtext::FontDescriptor(u"Roboto", u"Regular", u""));
    auto document = std::make_shared<kxtext::TextDocument>(false);
    for (const auto& line : Lines200()) {
        auto paragraph = std::make_shared<kxtext::Paragraph>(kxtext::ParagraphSettings());
        paragraph->AppendRun(
            std::make_shared<kxtext::PlainTextRun>(icu::UnicodeString::fromUTF8(line), settings));
        document->AppendParagraph(paragraph);
    }
    auto text = std::make_shared<kxtext::ArrangedText>();
    text->SetFontLibrary(Library());
    text->SetDocument(document);
    text->SetSize(1920, 1080);
    TextRenderer renderer;
    renderer.SetArrangedText(text, TextRenderer::kNoReveal, false);
    // White space is left out, so the reported number is below the 200 characters in the strings.
    size_t glyphs = 0;
    for (const auto& line : text->GetLines())
        for (const auto& c : line.GetCharacters())
            glyphs += c->glyph != nullptr && !c->whiteSpace;
    auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
    kxgfx::Canvas& canvas = *surface->canvas();
    // Set once, before the loop, because translations accumulate: inside it the text would move
    // further away on every pass.
    canvas.translate(100, 170);
    // The canvas is not cleared between passes, and neither is the cairo surface, so both sides
    // time text drawing alone.
    for (auto _ : state)
        DrawAllLayers(renderer, canvas);
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_SlideText200GlyphsDraw)->Unit(benchmark::kMicrosecond);

void BM_SlideText200CairoShowText(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    // The face is opened only if FreeType started. When the font file is missing, library is set
    // and must be released; when the start itself failed, it is still null.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kRoboto, 0, &ft) != 0) {
        state.SkipWithError("Roboto not installed");
        if (library)
            FT_Done_FreeType(library);
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    // The cairo face refers to the FreeType face without owning it, so ft has to stay open for as
    // long as cairo uses it.
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting is turned off for shapes and metrics alike, so glyphs keep their unhinted outlines
    // and advances are not rounded to whole pixels.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 28);
    cairo_set_source_rgb(cr, 1, 1, 1);
    const std::vector<std::string> lines = Lines200();
    for (auto _ : state) {
        for (size_t i = 0; i < lines.size(); ++i) {
            // Each line needs its own start, because cairo_show_text leaves the current point at
            // the end of the text. The baselines fall at 200, 233, 266 and 299.
            cairo_move_to(cr, 100, 200 + 33 * double(i));
            cairo_show_text(cr, lines[i].c_str());
        }
    }
    cairo_surface_flush(surface);
    // Cairo's objects are released first, then the FreeType face, and last the library that the
    // face belongs to.
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(face);
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_SlideText200CairoShowText)->Unit(benchmark::kMicrosecond);

#ifdef ZEL_BENCH_WITH_PANGO
// The same paragraphs, font, box and centring, laid out and drawn white on black at 1080p.
void RunPango(benchmark::State& state, const std::vector<std::string>& paragraphs, double size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Liberation Sans");
    // An absolute size is in device units, not points, so the screen resolution does not change
    // it. Pango counts in 1/1024 units, so 72 becomes 73728.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    for (auto _ : state) {
        // The black fill is inside the loop to match the clear that RunSlide times.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // A fresh layout per iteration mirrors the fresh ArrangedText in RunSlide, so neither side
        // keeps a finished layout.
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, 1920 * PANGO_SCALE);
        // Breaks at words first, and inside a word only when it does not fit on a line by itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        // Pango starts a new paragraph at each newline, so the strings are joined with one between
        // them and none at the front.
        std::string all;
        for (const auto& p : paragraphs)
            all += (all.empty() ? "" : "\n") + p;
        pango_layout_set_text(layout, all.c_str(), static_cast<int>(all.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Centres the block vertically, which needs the height measured just above: a 400 pixel
        // block starts at 340. A block taller than 1080 gets a negative start and overflows
        // equally at both ends.
        cairo_move_to(cr, 0, (1080 - h) / 2.0);
        cairo_set_source_rgb(cr, 1, 1, 1);
        pango_cairo_show_layout(cr, layout);
        // The layout is a reference-counted object created in this pass. Without the release,
        // every iteration would leak one.
        g_object_unref(layout);
    }
    cairo_surface_flush(surface);
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.counters["slides_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PangoCairoLyricSlide1080p(benchmark::State& state) {
    RunPango(state, zelbench::LyricLines(), 72);
}
BENCHMARK(BM_PangoCairoLyricSlide1080p)->Unit(benchmark::kMillisecond);

void BM_PangoCairoScriptureSlide1080p(benchmark::State& state) {
    RunPango(state, zelbench::ScriptureParagraphs(), 40);
}
BENCHMARK(BM_PangoCairoScriptureSlide1080p)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
