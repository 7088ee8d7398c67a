// Patterns drawn in row bands across a band pool give the picture of one pass.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "PatternTestUtil.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/IRenderer.h"
#include "platform/reroz/BandPool.h"

namespace zel::testpatterns_test {
namespace {

namespace tpb = kx2d::renderer::test_pattern;

// Takes the same steps as RenderFrame, but sets the runner before the textures are made, so that
// their first draw can use it too. The pixels are read before the layer is released. If the
// textures cannot be made, the Frame comes back empty.
Frame RenderBanded(kx2d::IKX2DInternal* library,
                   const kx::data::TestPatternRenderSettings& settings, int32_t width,
                   int32_t height, double time, const tpb::BandRunner& runner) {
    auto composite = library->CreateTestPatternComposite(settings);
    tpb::SetTestPatternBandRunner(composite.get(), runner);
    if (!composite || !composite->CreateLayerTextures(0, nullptr, nullptr, width, height, 0)) {
        return {};
    }
    composite->RenderLayer(time, 0, true, 0);
    Frame frame = ReadLayer(*composite, width, height);
    composite->ReleaseLayer(0);
    return frame;
}

TEST(TestPatternBands, EveryPatternInBandsMatchesOnePass) {
    auto library = MakeLibrary();
    reroz::BandPool pool;
    pool.Start(3);
    // Atomic because bands may run on several threads at once.
    std::atomic<int32_t> bandsRun{0};
    const auto runner = pool.Runner(std::chrono::seconds(10));
    // Wraps the pool's runner to count bands, and passes its return value through because the
    // caller takes it as the sign of success. The work is moved into the inner function, which
    // owns it from then on.
    const tpb::BandRunner counted = [&](int32_t bands, std::function<void(int32_t)> work) {
        return runner(bands, [&, work = std::move(work)](int32_t band) {
            ++bandsRun;
            work(band);
        });
    };
    for (const auto& definition : tpb::GetTestPatternDefinitions()) {
        SCOPED_TRACE(definition.name_localization_key());
        auto settings = SettingsFor(definition, 1920, 1080);
        settings.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
        // Both renderings use time 1.3, so a pattern that moves is compared at the same moment.
        const Frame single = RenderFrame(library.get(), settings, 960, 720, 1.3);
        // The count has to rise during the banded rendering; otherwise two single passes would
        // match just as well and prove nothing about bands.
        const int32_t before = bandsRun.load();
        const Frame banded = RenderBanded(library.get(), settings, 960, 720, 1.3, counted);
        ASSERT_TRUE(single.Valid());
        ASSERT_TRUE(banded.Valid());
        // 720 rows: three bands of 240 (each pattern once for its texture's first draw, once here).
        EXPECT_GE(bandsRun.load() - before, 3);
        // Not one channel may differ. The worst difference serves the failure message alone.
        int off = 0;
        int worst = 0;
        for (size_t i = 0; i < single.rgba.size(); ++i) {
            const int d = std::abs(int(single.rgba[i]) - int(banded.rgba[i]));
            off += d != 0;
            worst = std::max(worst, d);
        }
        EXPECT_EQ(off, 0) << "worst channel difference " << worst;
    }
}

// The runner here would leave the frame empty, so zero calls together with an opaque pixel show
// that a 640 x 360 frame is drawn directly even though a runner is set.
TEST(TestPatternBands, SmallFramesAndNoRunnerDrawInOnePass) {
    auto library = MakeLibrary();
    std::atomic<int32_t> calls{0};
    const tpb::BandRunner refusing = [&](int32_t, std::function<void(int32_t)>) {
        ++calls;
        return true;  // claims success without drawing: a frame that used it stays empty
    };
    auto settings = SettingsFor(tpb::GetTestPatternDefinitions()[8], 1920, 1080);  // solid colour
    const Frame small = RenderBanded(library.get(), settings, 640, 360, 0.0, refusing);
    ASSERT_TRUE(small.Valid());
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(small.At(10, 10)[3], 255);
}

}  // namespace
}  // namespace zel::testpatterns_test
