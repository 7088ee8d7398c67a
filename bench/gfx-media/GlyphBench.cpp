// 200 glyphs per frame (four lines of 50 characters, Roboto at 28 px, 1080p target) drawn by the
// graphics layer's text path and, in the same run, by cairo's own text drawing with the same
// font file, size and anti-aliasing: the figure the glyph mask cache is measured against
// (goal: at most 1.5 times cairo's time). Steady state: the same text every frame, as a slide
// or overlay redraws it.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/GlyphMaskCache.h"
#include "kxgfx/text/TextDraw.h"

namespace {

const std::string kRoboto =
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
constexpr float kSize = 28;

const std::string& Text200() {
    static const std::string t = [] {
        std::string s;
        const char* words[] = {"Screen",   "Output", "1920",  "x",    "1080",
                               "59.94fps", "Main",   "Stage", "Left", "Right"};
        for (int i = 0; s.size() < 200; ++i) {
            s += words[i % 10];
            s += ' ';
        }
        s.resize(200);
        return s;
    }();
    return t;
}

void BM_Glyphs200Kxgfx(benchmark::State& state) {
    auto face = kxgfx::Typeface::MakeFromFile(kRoboto);
    if (!face) {
        state.SkipWithError("Roboto not installed");
        return;
    }
    auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
    kxgfx::Font font(face, kSize);
    kxgfx::Paint paint;
    paint.setAntiAlias(true);
    const std::string& text = Text200();
    // range(0) = 1: fractional origins moving each frame (every frame misses some masks at
    // first, then hits every 1/16 px bucket).
    const bool moving = state.range(0) != 0;
    int frame = 0;
    for (auto _ : state) {
        const float shift = moving ? float(frame++ % 16) / 16.0f + 0.03f : 0.0f;
        for (int line = 0; line < 4; ++line)
            kxgfx::DrawSimpleText(*surface->canvas(), text.data() + 50 * line, 50, 100 + shift,
                                  200 + 40 * float(line) + shift, font, paint);
    }
    state.counters["masks"] = double(kxgfx::GlyphMaskCache::Shared().stats().masks);
}
BENCHMARK(BM_Glyphs200Kxgfx)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Outlines filled as paths, as every draw did before masks (a rotation of a hundredth of a
// degree keeps the glyphs where they were but leaves the mask path).
void BM_Glyphs200KxgfxOutlines(benchmark::State& state) {
    auto face = kxgfx::Typeface::MakeFromFile(kRoboto);
    if (!face) {
        state.SkipWithError("Roboto not installed");
        return;
    }
    auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
    surface->canvas()->rotate(0.01f);
    kxgfx::Font font(face, kSize);
    kxgfx::Paint paint;
    paint.setAntiAlias(true);
    const std::string& text = Text200();
    for (auto _ : state)
        for (int line = 0; line < 4; ++line)
            kxgfx::DrawSimpleText(*surface->canvas(), text.data() + 50 * line, 50, 100,
                                  200 + 40 * float(line), font, paint);
}
BENCHMARK(BM_Glyphs200KxgfxOutlines)->Unit(benchmark::kMicrosecond);

void BM_Glyphs200CairoShowText(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kRoboto.c_str(), 0, &ft) != 0) {
        state.SkipWithError("Roboto not installed");
        if (library)
            FT_Done_FreeType(library);
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    cairo_font_face_t* cface = cairo_ft_font_face_create_for_ft_face(ft, 0);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted outlines and grey anti-aliasing, as the layer draws them.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_set_font_face(cr, cface);
    cairo_set_font_size(cr, kSize);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const std::string& text = Text200();
    for (auto _ : state) {
        for (int line = 0; line < 4; ++line) {
            const std::string part = text.substr(size_t(50 * line), 50);
            cairo_move_to(cr, 100, 200 + 40 * line);
            cairo_show_text(cr, part.c_str());
        }
    }
    cairo_surface_flush(surface);
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(cface);
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_Glyphs200CairoShowText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
