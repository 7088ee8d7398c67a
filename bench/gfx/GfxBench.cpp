// The graphics layer at 1920 × 1080 on one core, against the frame budget's targets.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kxgfx/Blur.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"
#include "kxgfx/codec/Codec.h"

namespace kxgfx {
namespace {

// Times raster drawing at 1920 x 1080: whole redraws of a layered element, image blits and
// scaling, clears, blurs, gradients and pixel readback, and also PNG encoding and the refusal of a
// truncated PNG. The benchmarks build surfaces and source pictures before the timed loop, so the
// loop holds only the work under test. Picture supplies translucent premultiplied test pixels and
// DrawElement chains several passes, each fed by a snapshot of the one before. A surface is kept
// across iterations, so paints that use Src overwrite the last result instead of adding to it.
constexpr int kW = 1920, kH = 1080;

// The text goes into the report as a label. Nothing here compares the measured time with a target
// named in it.
void Target(benchmark::State& state, const char* what) {
    state.SetLabel(what);
}

ImagePtr Picture(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The masked value runs from 0 to 63, so alpha stays between 192 and 255: some pixels
            // are opaque, many are slightly translucent. At x = 5, y = 3 the xor is 6 and alpha is
            // 249.
            uint32_t a = 255 - uint32_t((x ^ y) & 63);
            // Alpha sits in the top byte. The colour bytes go through PremulByte with that alpha
            // because the Pixmap below is declared premultiplied. Masking with 255 makes the
            // colour ramps repeat every 256 pixels.
            px[size_t(y) * size_t(w) + size_t(x)] = (a << 24) | (PremulByte(x & 255, a) << 16) |
                                                    (PremulByte(y & 255, a) << 8) |
                                                    PremulByte((x + y) & 255, a);
        }
    // The pixels must be copied, since px is freed on return while the image lives on.
    return Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(w, h), px.data(), size_t(w) * 4));
}

// One slide element as the element renderer draws it on a cache miss: gradient fill, dashed
// stroke, drop shadow, the feather pass, and 200 glyph-sized outlines.
void DrawElement(Surface& s) {
    Canvas* c = s.canvas();
    // Starts from transparent so that repeated calls do the same work and leave nothing from the
    // last frame.
    c->clear(kColor4fTransparent);
    const Rect box = Rect::MakeLTRB(360, 190, 1560, 890);
    Color4f ramp[] = {{0.1f, 0.3f, 0.8f, 1}, {0.9f, 0.6f, 0.2f, 1}};
    // Maps the unit square onto the box, so the gradient's end points (0,0) and (1,1) land on the
    // corners (360,190) and (1560,890).
    Matrix unit = Matrix::RectToRect(Rect::MakeWH(1, 1), box).value();
    Paint fill;
    fill.setAntiAlias(true);
    fill.setShader(Shader::MakeLinear({0, 0}, {1, 1}, ramp, nullptr, 2, TileMode::Clamp, &unit));
    RRect rr = RRect::MakeRectXY(box, 40, 40);
    c->drawRRect(rr, fill);
    Paint stroke;
    stroke.setAntiAlias(true);
    stroke.setStyle(Paint::Style::Stroke);
    stroke.setStrokeWidth(6);
    stroke.setColor(kColorWhite);
    // One dash and one gap, 18 and 12 units long, so the pattern repeats every 30 units along the
    // outline.
    const float iv[] = {18, 12};
    stroke.setPathEffect(PathEffect::MakeDash(iv, 2, 0));
    c->drawRRect(rr, stroke);
    Paint glyph;
    glyph.setAntiAlias(true);
    glyph.setColor(kColorBlack);
    for (int i = 0; i < 200; ++i) {
        // Lays the outlines out in five rows of 40, all inside the box. For i = 85 the column is 5
        // and the row 2, giving x = 555 and y = 380.
        float x = 420.0f + float(i % 40) * 27, y = 260.0f + float(i / 40) * 60;
        Path g;
        // An arch with legs 6 units wide. The outer curve peaks at y + 6.25, because a cubic's
        // midpoint takes a quarter from its ends (y + 40) and three quarters from its control
        // points (y - 5).
        g.moveTo(x, y + 40).cubicTo(x, y - 5, x + 22, y - 5, x + 22, y + 40);
        g.lineTo(x + 16, y + 40).cubicTo(x + 16, y + 5, x + 6, y + 5, x + 6, y + 40).close();
        c->drawPath(g, glyph);
    }
    // Shadow pass: the element's snapshot drawn back with a drop-shadow filter.
    auto snap = s.snapshot();
    Paint shadow;
    // The filter's output already holds the element merged over its shadow, so it replaces the
    // canvas. SrcOver would blend the translucent edges onto the element a second time.
    shadow.setBlendMode(BlendMode::Src);
    // Both sigmas come to about 6.27.
    shadow.setImageFilter(ImageFilter::MakeDropShadow(
        8, 8, 10 * 0.57735f + 0.5f, 10 * 0.57735f + 0.5f, Color4f{0, 0, 0, 0.5f}));
    c->drawImage(snap, 0, 0, SamplingOptions(), &shadow);
    // Feather pass: mask of the shape minus a band, blurred, as the background of SrcIn.
    auto maskSurface = s.makeCompatible(kW, kH);
    Path shape;
    shape.addRRect(rr);
    Paint white;
    white.setColor(kColorWhite);
    white.setAntiAlias(true);
    // A stroke 2 * v = 60 wide, centred on the outline, reaches 30 units inwards, so the solid
    // core of the mask starts that far inside the shape. The blur, with sigma about 16.09, then
    // spreads the core's edge back over the removed band.
    const float v = 30;
    white.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, v * 0.9f * 0.57735026f + 0.5f));
    maskSurface->canvas()->drawArea(Area::ShapeMinusStroke(shape, 2 * v), white);
    auto mask = maskSurface->snapshot();
    // Taken after the shadow pass, so the feather fades the element and its shadow together.
    auto content = s.snapshot();
    Paint feather;
    // With Src the pixels that the mask removes become transparent. Under SrcOver the unfeathered
    // element already on the canvas would still show through.
    feather.setBlendMode(BlendMode::Src);
    // SrcIn multiplies the drawn content by the mask's alpha: where the mask is 0.5, premultiplied
    // colour and alpha are both halved.
    feather.setImageFilter(ImageFilter::MakeBlend(
        BlendMode::SrcIn, ImageFilter::MakeImage(mask, SamplingOptions(FilterMode::Linear))));
    c->drawImage(content, 0, 0, SamplingOptions(FilterMode::Linear), &feather);
}

void BM_ElementRedrawCacheMiss(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    DrawElement(*s);  // render threads keep their scratch pools warm: measure the steady state
    for (auto _ : state)
        DrawElement(*s);
    Target(state, "no single target: gradient+dash+shadow+feather+200 outlines, 1080p");
}
BENCHMARK(BM_ElementRedrawCacheMiss)->Unit(benchmark::kMillisecond);

void BM_ElementRedrawCacheHit(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    auto picture = Picture(kW, kH);
    Paint src;
    // Src replaces the destination without reading it, so each iteration does the same work
    // whatever the last one left.
    src.setBlendMode(BlendMode::Src);
    for (auto _ : state)
        s->canvas()->drawImage(picture, 0, 0, SamplingOptions(), &src);
    Target(state, "Source blit of a cached picture: target <= 2 ms");
}
BENCHMARK(BM_ElementRedrawCacheHit)->Unit(benchmark::kMillisecond);

// A full-HD picture drawn the ways slides draw images: SrcOver at whole pixels, SrcOver scaled
// with linear sampling to fractional edges under an anti-aliased clip, and the same scaled draw
// in SrcIn (an unbounded mode: the whole clip is composited, its rim by the clip's coverage).
void BM_ImageDraw(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    auto picture = Picture(kW, kH);
    // 0 draws at whole pixels without a clip, 1 draws scaled with SrcOver, 2 draws scaled with
    // SrcIn. The value also indexes labels, so the registered range and that array must change
    // together.
    const int kind = int(state.range(0));
    Paint p;
    p.setAntiAlias(true);
    p.setBlendMode(kind == 2 ? BlendMode::SrcIn : BlendMode::SrcOver);
    s->canvas()->clear(Color4f{0.2f, 0.3f, 0.4f, 1});
    if (kind > 0)
        s->canvas()->clipRect(Rect::MakeLTRB(40.5f, 30.25f, 1880.5f, 1050.75f), true);
    // About 1700 x 960, a scale of roughly 0.89 on both axes. It lies wholly inside the clip,
    // which leaves a border between the two that SrcIn has to composite as well.
    const Rect dst = Rect::MakeLTRB(100.3f, 60.6f, 1800.7f, 1020.2f);
    for (auto _ : state) {
        if (kind == 0)
            s->canvas()->drawImage(picture, 0, 0, SamplingOptions(), &p);
        else
            s->canvas()->drawImageRect(picture, dst, SamplingOptions(FilterMode::Linear), &p);
    }
    static const char* const labels[] = {
        "SrcOver at whole pixels, 1080p",
        "SrcOver scaled, linear, fractional edges, anti-aliased clip",
        "SrcIn scaled, linear, fractional edges, anti-aliased clip",
    };
    Target(state, labels[kind]);
}
BENCHMARK(BM_ImageDraw)->DenseRange(0, 2)->ArgName("kind")->Unit(benchmark::kMillisecond);

void BM_Clear(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    for (auto _ : state)
        s->canvas()->clear(Color4f{0.2f, 0.3f, 0.4f, 1});
    Target(state, "clear: target <= 1 ms");
}
BENCHMARK(BM_Clear)->Unit(benchmark::kMillisecond);

void BM_Blur(benchmark::State& state) {
    const int channels = int(state.range(0));
    // Benchmark arguments are integers, so sigma arrives in tenths: 34, 100 and 500 mean 3.4, 10
    // and 50.
    const float sigma = float(state.range(1)) / 10;
    std::vector<uint8_t> src(size_t(kW) * kH * size_t(channels));
    // Fills the source with repeatable noise by keeping bits 24 to 31 of a product. Index 1 gives
    // 158 and index 2 gives 60, so neighbouring bytes differ widely.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t((i * 2654435761u) >> 24);
    // The output is larger than the input by R pixels on each side. Both stride and dst must
    // include that margin, or the blur would write outside the buffer.
    int R = BlurReach(sigma);
    size_t stride = size_t(kW + 2 * R) * size_t(channels);
    std::vector<uint8_t> dst(stride * size_t(kH + 2 * R));
    // Render threads keep their scratch planes: measure the steady state.
    GaussianBlur(src.data(), size_t(kW) * size_t(channels), kW, kH, channels, sigma, dst.data(),
                 stride);
    for (auto _ : state) {
        GaussianBlur(src.data(), size_t(kW) * size_t(channels), kW, kH, channels, sigma, dst.data(),
                     stride);
        // Marks the output as used, so the compiler cannot drop the work that filled it.
        benchmark::DoNotOptimize(dst.data());
    }
    Target(state, channels == 1 ? "A8 blur: target <= 6 ms at sigma 10"
                                : "BGRA blur: target <= 25 ms at sigma 10");
}
BENCHMARK(BM_Blur)
    ->Args({1, 34})
    ->Args({1, 100})
    ->Args({1, 500})
    ->Args({4, 34})
    ->Args({4, 100})
    ->Args({4, 500})
    ->ArgNames({"channels", "sigmaX10"})
    ->Unit(benchmark::kMillisecond);

void BM_DropShadowEndToEnd(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    auto picture = Picture(kW, kH);
    Paint p;
    // Src keeps iterations alike. As the picture covers the whole canvas, the shadow can show only
    // through its translucent pixels.
    p.setBlendMode(BlendMode::Src);
    p.setImageFilter(ImageFilter::MakeDropShadow(10, 10, 10, 10, Color4f{0, 0, 0, 0.5f}));
    s->canvas()->drawImage(picture, 0, 0, SamplingOptions(), &p);  // warm scratch pools
    for (auto _ : state)
        s->canvas()->drawImage(picture, 0, 0, SamplingOptions(), &p);
    Target(state, "1080p snapshot with drop shadow sigma 10 (alpha blur, tint, merge)");
}
BENCHMARK(BM_DropShadowEndToEnd)->Unit(benchmark::kMillisecond);

void BM_FullCanvasGradient(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    Color4f colors[] = {{0, 0.2f, 0, 1}, {0, 1, 0, 0.8f}, {0, 0.2f, 0, 1}};
    float pos[] = {0, 0.25f, 0.25f};
    Paint p;
    if (state.range(0) == 0) {
        // Scales the unit points to the canvas, so the ramp runs horizontally from (0,540) to
        // (1920,540).
        Matrix unit = Matrix::Scale(kW, kH);
        p.setShader(
            Shader::MakeLinear({0, 0.5f}, {1, 0.5f}, colors, nullptr, 3, TileMode::Clamp, &unit));
    } else {
        // The repeated position 0.25 makes a hard stop: colour ramps over the first quarter turn,
        // then jumps to the third entry and holds it for the rest of the turn.
        p.setShader(Shader::MakeSweep({kW / 2.0f, kH / 2.0f}, colors, pos, 3));
    }
    for (auto _ : state)
        s->canvas()->drawPaint(p);
    Target(state, state.range(0) == 0 ? "linear: target <= 6 ms" : "sweep: target <= 6 ms");
}
BENCHMARK(BM_FullCanvasGradient)->Arg(0)->Arg(1)->ArgName("sweep")->Unit(benchmark::kMillisecond);

void BM_SnapshotUnpremultiply(benchmark::State& state) {
    // This unpremultiplied format is also what readPixels is asked for below, so surface and
    // output buffer share one layout.
    auto s = Surface::MakeRaster(ImageInfo::Make(kW, kH, ColorType::BGRA8888, AlphaType::Unpremul));
    auto picture = Picture(kW, kH);
    s->canvas()->drawImage(picture, 0, 0);
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        // Taken inside the loop so that the cost of the snapshot counts along with the read.
        auto snap = s->snapshot();
        snap->readPixels(s->info(), out.data(), size_t(kW) * 4, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    Target(state, "snapshot + unpremultiply: target <= 3 ms");
}
BENCHMARK(BM_SnapshotUnpremultiply)->Unit(benchmark::kMillisecond);

void BM_CubicDownscale(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(kW, kH);
    auto big = Picture(4000, 3000);
    for (auto _ : state) {
        // Scales by 0.36 on both axes, which keeps the 4:3 shape. Centring 1440 pixels in 1920
        // leaves 240 on either side.
        s->canvas()->drawImageRect(big, Rect::MakeLTRB(240, 0, 1680, 1080),
                                   SamplingOptions(CubicResampler::Mitchell()));
    }
    Target(state, "cubic 4000x3000 -> 1440x1080 (no target in the table)");
}
BENCHMARK(BM_CubicDownscale)->Unit(benchmark::kMillisecond);

void BM_PngEncode(benchmark::State& state) {
    auto s = Surface::MakeRasterN32Premul(640, 360);
    DrawElement(*Surface::MakeRasterN32Premul(kW, kH));
    // The second colour is half transparent, so alpha varies over the image. PNG stores colour
    // that is not multiplied by alpha, so premultiplied pixels need converting on the way out.
    Color4f ramp[] = {{0.1f, 0.3f, 0.8f, 1}, {0.9f, 0.6f, 0.2f, 0.5f}};
    Paint p;
    p.setShader(Shader::MakeLinear({0, 0}, {640, 360}, ramp, nullptr, 2));
    s->canvas()->drawPaint(p);
    auto snap = s->snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(snap->encodePng());
    Target(state, "PNG 640x360, all filters, zlib 6 (no target in the table)");
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond);

// A 61-byte PNG whose header declares 16384 x 16384 and whose pixel data stops after a few
// bytes: opened and drawn as a document image would be. It must fail at once, not after
// committing gigabytes for pixels that never arrive.
void BM_PngDeclaredHugeTruncated(benchmark::State& state) {
    static const uint8_t kFile[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
        0x48, 0x44, 0x52, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x08, 0x06,
        0x00, 0x00, 0x00, 0xa9, 0xc8, 0x10, 0x84, 0x00, 0x00, 0x00, 0x40, 0x49, 0x44,
        0x41, 0x54, 0x78, 0x9c, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0,
        0xf7, 0x4f, 0x6d, 0x0e, 0x37, 0xa0, 0x00, 0x00, 0x00};
    auto s = Surface::MakeRasterN32Premul(64, 64);
    for (auto _ : state) {
        // The file is opened afresh in each iteration, so the cost of parsing and refusing it is
        // measured every time.
        ImagePtr image = MakeImageFromEncoded(Data::MakeWithCopy(kFile, sizeof kFile));
        // A refusal may show as a null image, or only when the pixels are needed. Drawing a
        // non-null image puts both cases inside the timing.
        if (image)
            s->canvas()->drawImage(image, 0, 0, SamplingOptions(), nullptr);
        benchmark::DoNotOptimize(image);
    }
    Target(state, "refused before allocating (no target in the table)");
}
BENCHMARK(BM_PngDeclaredHugeTruncated)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kxgfx

BENCHMARK_MAIN();
