// The graphics layer's media costs on one core: 200 glyphs drawn as simple text and as a
// paragraph with a stroke and two shadows (the identification overlays), and decoding a 12 MP
// JPEG and a 12 MP HEIC (slide pictures; decoded once per image, never per frame).
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <libheif/heif.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kxgfx/Canvas.h"
#include "kxgfx/Effects.h"
#include "kxgfx/Surface.h"
#include "kxgfx/codec/Codec.h"
#include "kxgfx/text/Paragraph.h"
#include "kxgfx/text/TextDraw.h"

namespace {

using namespace kxgfx;

// Shown as a counter beside the measured time and in the closing message; no benchmark fails when
// it is exceeded.
constexpr double kTargetGlyphsMs = 2.0;  // 200 glyphs per frame, one core
const std::string kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

// 200 characters of overlay-like text.
const std::string& Text200() {
    static const std::string t = [] {
        std::string s;
        const char* words[] = {"Screen", "Output", "1920", "x", "1080", "59.94fps", "Main",
                               "Stage", "Left", "Right"};
        // One round of the ten words with their spaces is 57 characters, so three rounds give 171
        // and the loop ends at 206, after "59.94fps ". The cut to 200 therefore leaves "59." at
        // the end. Callers slice the string into four blocks of 50, so the length must stay
        // exactly 200.
        for (int i = 0; s.size() < 200; ++i) {
            s += words[i % 10];
            s += ' ';
        }
        s.resize(200);
        return s;
    }();
    return t;
}

// Typeface, surface and paint are made before the loop, so only the four draws are timed. They
// land on baselines 200, 240, 280 and 320.
void BM_SimpleText200Glyphs(benchmark::State& state) {
    auto face = Typeface::MakeFromFile(kRoboto);
    if (!face) {
        state.SkipWithError("Roboto not installed");
        return;
    }
    auto surface = Surface::MakeRasterN32Premul(1920, 1080);
    Font font(face, 28);
    Paint paint;
    paint.setAntiAlias(true);
    const std::string& text = Text200();
    for (auto _ : state) {
        // Four lines of 50 characters.
        for (int line = 0; line < 4; ++line) {
            DrawSimpleText(*surface->canvas(), text.data() + 50 * line, 50, 100,
                           200 + 40 * float(line), font, paint);
        }
    }
    state.counters["target_ms"] = kTargetGlyphsMs;
}
BENCHMARK(BM_SimpleText200Glyphs)->Unit(benchmark::kMillisecond);

// The paragraph is built and laid out once before the loop, so the time is that of painting alone;
// BM_ParagraphLayout200Glyphs times the other half.
void BM_Paragraph200GlyphsStrokeTwoShadows(benchmark::State& state) {
    if (!std::filesystem::exists(kRoboto)) {
        state.SkipWithError("Roboto not installed");
        return;
    }
    auto fonts = std::make_shared<FontCollection>();
    fonts->setDefaultFontManager(FontMgr::MakeDirectory(
        std::filesystem::path(kRoboto).parent_path().string()));
    TextStyle style;
    style.setFontFamilies({"Roboto"});
    style.setFontSize(28);
    // Parts by bit: 1 the blurred shadow, 2 the sharp grey shadow, 4 the stroke foreground
    // (7 = the overlays' full style; the others show where the time goes).
    const int64_t parts = state.range(0);
    // The bits combine freely: 7 sets all three parts, 4 the stroke alone, and 0 leaves plain text
    // as the baseline to subtract from the others.
    if (parts & 4) {
        Paint stroke;
        stroke.setAntiAlias(true);
        stroke.setStyle(Paint::Style::Stroke);
        stroke.setStrokeWidth(1);
        stroke.setColor(Color(0xFF000000));
        style.setForegroundPaint(stroke);
    }
    if (parts & 1) {
        style.addShadow({0xFF000000, {3, 3}, 3.4});
    }
    if (parts & 2) {
        // An offset and blur of a millionth leave this shadow practically under the glyphs, so it
        // adds drawing work but hardly moves or softens.
        style.addShadow({0xFFCCCCCC, {0.000001f, 0.000001f}, 0.000001});
    }
    ParagraphStyle ps;
    ps.setTextAlign(TextAlign::kCenter);
    auto builder = ParagraphBuilder::Make(ps, fonts);
    builder->pushStyle(style);
    builder->addText(Text200());
    auto paragraph = builder->Build();
    paragraph->layout(900);
    auto surface = Surface::MakeRasterN32Premul(1920, 1080);
    for (auto _ : state) {
        paragraph->paint(surface->canvas(), 500, 200);
    }
    state.counters["target_ms"] = kTargetGlyphsMs;
}
BENCHMARK(BM_Paragraph200GlyphsStrokeTwoShadows)
    ->Unit(benchmark::kMillisecond)
    ->Arg(7)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4);

void BM_ParagraphLayout200Glyphs(benchmark::State& state) {
    if (!std::filesystem::exists(kRoboto)) {
        state.SkipWithError("Roboto not installed");
        return;
    }
    auto fonts = std::make_shared<FontCollection>();
    fonts->setDefaultFontManager(FontMgr::MakeDirectory(
        std::filesystem::path(kRoboto).parent_path().string()));
    TextStyle style;
    style.setFontFamilies({"Roboto"});
    style.setFontSize(28);
    // Builder and paragraph are made anew in each iteration, so shaping and line breaking are
    // counted every time. The font collection is shared by the iterations, which keeps opening the
    // font directory out of the figure.
    for (auto _ : state) {
        auto builder = ParagraphBuilder::Make(ParagraphStyle{}, fonts);
        builder->pushStyle(style);
        builder->addText(Text200());
        auto p = builder->Build();
        p->layout(900);
        benchmark::DoNotOptimize(p->getHeight());
    }
}
BENCHMARK(BM_ParagraphLayout200Glyphs)->Unit(benchmark::kMillisecond);

// A 4000 × 3000 picture with smooth gradients and some texture, like a photograph.
std::vector<uint8_t> PhotoRgb(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // A fixed seed gives the same pixels on every run, so the encoded fixtures stay comparable.
    // The unsigned arithmetic wraps at 32 bits by definition.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the noise runs from -8 to 7.
            const int noise = int(seed >> 28) - 8;
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // Red rises from left to right: x = 2000 of 4000 gives 127 before noise. The clamp
            // matters at the edges, where x = 0 with noise -8 would otherwise wrap to 248 in a
            // byte.
            p[0] = uint8_t(std::clamp(x * 255 / w + noise, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / h + noise, 0, 255));
            // Diagonal bands 16 pixels wide alternate between 60 and 180 before noise, which gives
            // the encoder edges as well as gradients.
            p[2] = uint8_t(std::clamp(((x + y) / 16 % 2) * 120 + 60 + noise, 0, 255));
        }
    }
    return rgb;
}

DataPtr Jpeg12MP() {
    const int w = 4000, h = 3000;
    const std::vector<uint8_t> rgb = PhotoRgb(w, h);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before the compressor is created. The standard one ends
    // the process on a fatal error, so the calls below have no result to check.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates the memory itself. Pointer and size are final only
    // after jpeg_finish_compress, and the caller must free the buffer.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality follows
    // because the defaults would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // The library advances next_scanline as it takes each row, so the loop needs no counter of its
    // own.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    DataPtr d = Data::MakeWithCopy(buf, size);
    std::free(buf);
    return d;
}

// Appends, so the output is complete even if the library delivers it in several pieces.
heif_error HeifWrite(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// Returns null when there is no HEVC encoder or a step fails, and the benchmark then skips itself.
DataPtr Heic12MP() {
    const int w = 4000, h = 3000;
    const std::vector<uint8_t> rgb = PhotoRgb(w, h);
    heif_init(nullptr);
    std::vector<uint8_t> out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* img = nullptr;
    // The conditions stop at the first failure, leaving later pointers null; the releases below
    // test for that.
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code ==
            heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code ==
            heif_error_Ok &&
        heif_image_add_plane(img, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (int y = 0; y < h; ++y) {
            // Rows are copied one by one because the plane's stride may be larger than the 12,000
            // bytes of a packed row.
            std::memcpy(plane + size_t(y) * stride, rgb.data() + size_t(y) * w * 3, size_t(w) * 3);
        }
        heif_encoder_set_lossy_quality(enc, 80);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(ctx, img, enc, nullptr, &handle).code == heif_error_Ok) {
            heif_writer writer{1, HeifWrite};
            heif_context_write(ctx, &writer, &out);
            heif_image_handle_release(handle);
        }
    }
    if (img) heif_image_release(img);
    if (enc) heif_encoder_release(enc);
    heif_context_free(ctx);
    heif_deinit();
    return out.empty() ? nullptr : Data::MakeWithCopy(out.data(), out.size());
}

void BM_DecodeJpeg12MP(benchmark::State& state) {
    // Static, because the library may call this function several times while choosing an iteration
    // count; the slow encoding happens once, outside the timing.
    static const DataPtr jpeg = Jpeg12MP();
    std::vector<uint8_t> px(size_t(4000) * 3000 * 4);
    for (auto _ : state) {
        auto codec = Codec::Make(jpeg);
        // The row length of 16,000 bytes is 4000 pixels of 4 bytes and must match the size of px,
        // which all iterations reuse.
        if (!codec || !codec->getPixels(ImageInfo::MakeN32Premul(4000, 3000), px.data(), 16000)) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    // The library multiplies the 12 megapixels by the iteration count and divides by the time: 100
    // ms a picture reads as 120 MP/s.
    state.counters["MP/s"] = benchmark::Counter(12.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeJpeg12MP)->Unit(benchmark::kMillisecond);

void BM_DecodeHeic12MP(benchmark::State& state) {
    static const DataPtr heic = Heic12MP();
    if (!heic) {
        state.SkipWithError("no HEVC encoder for the fixture");
        return;
    }
    for (auto _ : state) {
        ImagePtr img = MakeImageFromHeif(heic);
        if (!img) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(img);
    }
    state.counters["MP/s"] = benchmark::Counter(12.0, benchmark::Counter::kIsIterationInvariantRate);
}
// A fixed count skips the library's search for one, so the mean rests on three decodes.
BENCHMARK(BM_DecodeHeic12MP)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Printed after the run so that the targets stand below the results table.
    std::printf(
        "\ntargets (one core): 200 glyphs as simple text or as a paragraph with stroke and two\n"
        "shadows <= %.0f ms per frame. Decoding has no per-frame target: a picture decodes once,\n"
        "lazily, on first draw; compare the decode times with the 16.7 ms frame budget to see how\n"
        "many frames a first draw of a 12 MP picture costs the thread that draws it.\n",
        kTargetGlyphsMs);
    benchmark::Shutdown();
    return 0;
}
