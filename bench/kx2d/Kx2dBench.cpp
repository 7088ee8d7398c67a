// The slide renderer's frame hand-over, its render threads, the image cache under concurrent
// use and CSS styling of large SVG documents.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kx2d/IKX2DInternal.h"
#include "kx2d/Image.h"
#include "kx2d/KX2D.h"
#include "kx2d/RendererBase.h"
#include "kx2d/SvgStyles.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/FontMgr.h"
#include "kxgfx/text/face/SystemFontList.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/Typeface.h"

namespace kx2d {
namespace {

std::unique_ptr<IKX2DInternal> Library() {
    LibraryOptions options;
    options.useSystemFontFolders = false;
    return CreateLibraryInternal(LibraryConfig{}, options);
}

// A layer that clears its texture to a colour each frame: the cheapest real draw.
class ClearRenderer : public renderer::RendererBase<IRenderer> {
public:
    using RendererBase::RendererBase;

protected:
    void Draw(double, int32_t frame, uint32_t layerId) override {
        GetCurrentTexture(layerId)->surface()->canvas()->clear(
            kxgfx::Color4f{float(frame & 255) / 255.f, 0.2f, 0.4f, 1});
    }
};

void BM_ExternalRenderLatency(benchmark::State& state) {
    auto library = Library();
    ClearRenderer renderer(library.get());
    renderer.ExternalInit(1920, 1080, 0);
    int64_t handed = 0;
    for (auto _ : state) {
        const Texture* t = renderer.ExternalRender(0, 0, 0);
        handed += t != nullptr;
        benchmark::DoNotOptimize(t);
    }
    state.counters["frames_handed"] = double(handed);
    state.SetLabel("target: never waits; well under 0.1 ms per call (1080p layer)");
    // Let the last queued draw finish before the layer goes.
    renderer.ExternalReleaseResources(0);
}
BENCHMARK(BM_ExternalRenderLatency)->Unit(benchmark::kMicrosecond);

// 32 layers of 1920 x 1080 driven like the engine's frame loop: each iteration polls every layer
// until each has handed over one new frame. Items per second = layer frames per second.
void BM_ThirtyTwoLayersOnFourThreads(benchmark::State& state) {
    auto library = Library();
    constexpr int kLayers = 32;
    std::vector<std::unique_ptr<ClearRenderer>> renderers;
    for (int i = 0; i < kLayers; ++i) {
        renderers.push_back(std::make_unique<ClearRenderer>(library.get()));
        renderers.back()->ExternalInit(1920, 1080, 0);
    }
    for (auto _ : state) {
        std::vector<bool> done(kLayers, false);
        int remaining = kLayers;
        while (remaining > 0) {
            for (int i = 0; i < kLayers; ++i) {
                if (!done[i] && renderers[i]->ExternalRender(0, 0, 0) != nullptr) {
                    done[i] = true;
                    --remaining;
                }
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLayers);
    state.SetLabel("target: 32 layers x 60 fps = 1920 layer frames/s (items_per_second)");
    for (auto& r : renderers) {
        r->ExternalReleaseResources(0);
    }
}
BENCHMARK(BM_ThirtyTwoLayersOnFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ImageFiles {
    std::filesystem::path dir;
    std::vector<std::string> paths;
    ImageFiles() {
        dir = std::filesystem::temp_directory_path() / ("kx2d-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
        surface->canvas()->clear(kxgfx::Color4f{0.3f, 0.5f, 0.7f, 1});
        kxgfx::DataPtr png = surface->snapshot()->encodePng();
        for (int i = 0; i < 4; ++i) {
            paths.push_back((dir / ("img" + std::to_string(i) + ".png")).string());
            std::ofstream(paths.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(png->bytes()), std::streamsize(png->size()));
        }
    }
    ~ImageFiles() { std::filesystem::remove_all(dir); }
};

// Four threads create images at once, from a cold cache: all the same file (one load shared) or
// four different files (loads run side by side, not one after another).
void BM_ConcurrentImageCreate(benchmark::State& state) {
    static ImageFiles files;
    const bool same = state.range(0) == 0;
    auto library = Library();
    for (auto _ : state) {
        Image::ClearCache(library.get());
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                auto image = Image::Create(files.paths[same ? 0 : i], library.get());
                // Decode the pixels too, as the first draw would.
                uint8_t px[4];
                image->MakeImage(nullptr, static_cast<kxgfx::Matrix*>(nullptr), nullptr)
                    ->readPixels(kxgfx::ImageInfo::MakeN32Premul(1, 1), px, 4, 0, 0);
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    state.SetLabel(same ? "same file x4; target: about one load"
                        : "four files; target: well under four loads in a row");
}
BENCHMARK(BM_ConcurrentImageCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CssThousandElementsHundredRules(benchmark::State& state) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><style>";
    for (int r = 0; r < 100; ++r) {
        svg += "g.c" + std::to_string(r % 10) + " > rect:nth-child(" + std::to_string(r % 7 + 1) +
               ")[x^=\"1\"], .k" + std::to_string(r) + " { fill: #" + std::to_string(100000 + r) +
               "; }\n";
    }
    svg += "</style>";
    for (int g = 0; g < 100; ++g) {
        svg += "<g class='c" + std::to_string(g % 10) + "'>";
        for (int e = 0; e < 10; ++e) {
            svg += "<rect class='k" + std::to_string((g * 10 + e) % 100) + "' x='1" +
                   std::to_string(e) + "' width='5' height='5'/>";
        }
        svg += "</g>";
    }
    svg += "</svg>";
    for (auto _ : state) {
        std::string out = PreprocessSvgStyles(svg.data(), svg.size(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel("1,000 elements x 100 rules; target: well under 100 ms (one SVG load)");
}
BENCHMARK(BM_CssThousandElementsHundredRules)->Unit(benchmark::kMillisecond);

// Start-up with the installed fonts. Making the library must not touch a font file: the listing
// comes from fontconfig's cache on the first text drawn (goal: the whole instance up in 150 ms).
void BM_LibraryStartWithSystemFonts(benchmark::State& state) {
    for (auto _ : state) {
        auto library = CreateLibraryInternal(LibraryConfig{}, LibraryOptions{});
        benchmark::DoNotOptimize(library.get());
    }
    state.SetLabel("target: well under 150 ms (no font is opened or listed)");
}
BENCHMARK(BM_LibraryStartWithSystemFonts)->Unit(benchmark::kMillisecond);

// What the first text drawn pays once per process: fontconfig's configuration and cache read
// and listed, no font file opened.
void BM_SystemFontListing(benchmark::State& state) {
    size_t faces = 0;
    for (auto _ : state) {
        faces = kxgfx::ListSystemFonts().size();
    }
    state.counters["faces"] = double(faces);
}
BENCHMARK(BM_SystemFontListing)->Unit(benchmark::kMillisecond);

// The drawing kit's families built from that listing and the first match.
void BM_FirstFamilyMatch(benchmark::State& state) {
    for (auto _ : state) {
        auto library = CreateLibraryInternal(LibraryConfig{}, LibraryOptions{});
        benchmark::DoNotOptimize(
            library->GetFontManager()->matchFamilyStyle("DejaVu Sans", kxgfx::FontStyle::Normal()));
    }
}
BENCHMARK(BM_FirstFamilyMatch)->Unit(benchmark::kMillisecond);

// The text engine's catalogue: still opens every listed face to read its names (the part of the
// start that remains on a pool thread).
void BM_TextCatalogueLoad(benchmark::State& state) {
    size_t fonts = 0;
    for (auto _ : state) {
        kxtext::AvailableFonts catalogue(std::make_shared<::TypefaceLibrary>());
        fonts = catalogue.GetFonts().size();
    }
    state.counters["fonts"] = double(fonts);
}
BENCHMARK(BM_TextCatalogueLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kx2d

BENCHMARK_MAIN();
