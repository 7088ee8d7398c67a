// The double-buffered hand-over of frames to the engine, layer life and failures of hooks.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Kx2dTestUtil.h"
#include "kx2d/RenderThread.h"
#include "kx2d/RendererBase.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kx2d {
namespace {

using renderer::RendererBase;
using test::ClearLogs;
using test::MakeLibrary;
using test::Reports;

// Fills each frame with a grey level that counts the draws, so a frame tells which draw made it.
class CountingRenderer : public RendererBase<IRenderer> {
public:
    using RendererBase::RendererBase;

    std::atomic<int> draws{0};
    std::atomic<bool> throwNext{false};
    std::atomic<bool> refuseInit{false};
    // What each draw reports; a named content is drawn as the grey level of its name.
    std::atomic<uint64_t> content{kContentUnknown};
    std::atomic<int> updates{0};
    std::atomic<int> releases{0};
    std::mutex gate;  // held by a test to keep a draw running

protected:
    bool OnInitLayer(int32_t, int32_t, uint32_t) override { return !refuseInit; }
    void Draw(double, int32_t, uint32_t layerId) override {
        std::lock_guard hold(gate);
        const int n = ++draws;
        if (throwNext.exchange(false)) {
            throw std::runtime_error("hook failed");
        }
        const uint64_t named = content.load();
        const bool steady = named != kContentUnknown && named != kContentChanged;
        GetCurrentTexture(layerId)->surface()->canvas()->drawColor(
            kxgfx::Color4f{float(steady ? named : uint64_t(n)) / 255.f, 0, 0, 1},
            kxgfx::BlendMode::Src);
        ReportContent(layerId, named);
    }
    void OnUpdate(double, int32_t, const FrameCallback&) override { ++updates; }
    void OnRelease(uint32_t) override { ++releases; }
};

int Level(const Texture* texture) {
    return texture ? texture->pixels[2] : -1;
}

// Polls ExternalRender until a frame comes (the queued draw has finished).
const Texture* NextFrame(IRenderer& renderer, uint32_t layer) {
    for (int i = 0; i < 200000; ++i) {
        if (const Texture* t = renderer.ExternalRender(0, 0, layer)) {
            return t;
        }
        std::this_thread::yield();
    }
    return nullptr;
}

TEST(RendererBaseTest, HandsOverFinishedFramesAlternately) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ASSERT_TRUE(renderer.ExternalInit(32, 16, 7));
    EXPECT_EQ(renderer.GetTextureWidth(7), 32.f);

    std::unique_lock hold(renderer.gate);  // the next draw cannot finish yet
    const Texture* first = renderer.ExternalRender(0, 0, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Level(first), 1);                            // drawn by ExternalInit into texture 0
    EXPECT_EQ(renderer.ExternalRender(0, 0, 7), nullptr);  // busy: keep the previous picture
    hold.unlock();

    const Texture* second = NextFrame(renderer, 7);
    EXPECT_NE(second, first);
    EXPECT_EQ(Level(second), 2);
    const Texture* third = NextFrame(renderer, 7);
    EXPECT_EQ(third, first);
    EXPECT_EQ(Level(third), 3);

    renderer.ExternalReleaseResources(7);
    EXPECT_EQ(renderer.GetTextureWidth(7), 0.f);
    EXPECT_EQ(renderer.GetSnapshotImage(7), nullptr);
}

TEST(RendererBaseTest, AThrowingDrawDoesNotStopTheLayer) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ASSERT_TRUE(renderer.ExternalInit(8, 8, 1));
    renderer.throwNext = true;
    ASSERT_NE(renderer.ExternalRender(0, 0, 1), nullptr);
    // The failed draw still made the layer ready, so frames keep coming.
    EXPECT_NE(NextFrame(renderer, 1), nullptr);
    EXPECT_NE(NextFrame(renderer, 1), nullptr);
    EXPECT_GE(renderer.draws.load(), 3);
    renderer.ExternalReleaseResources(1);
}

// Frames of a layer carry the generation of what was drawn: the same for both textures while the
// reported content stays, a new one when it changes or moves with the clock, none when the
// renderer does not say.
TEST(RendererBaseTest, GenerationsFollowTheReportedContent) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ASSERT_TRUE(renderer.ExternalInit(8, 8, 4));
    // Two frames drawn with `content` (the first frame after a change was drawn before it).
    const auto take = [&](uint64_t content) {
        renderer.content = content;
        EXPECT_NE(NextFrame(renderer, 4), nullptr);
        const Texture* a = NextFrame(renderer, 4);
        const uint64_t first = a ? a->generation : 0;
        const int level = Level(a);
        const Texture* b = NextFrame(renderer, 4);
        EXPECT_TRUE(a && a->premultiplied);
        return std::array<uint64_t, 3>{first, b ? b->generation : 0, uint64_t(level)};
    };
    constexpr uint64_t kChanged = CountingRenderer::kContentChanged;
    const auto five = take(5);
    EXPECT_NE(five[0], 0u);
    EXPECT_EQ(five[1], five[0]) << "both textures hold the same content";
    EXPECT_EQ(five[2], 5u);
    EXPECT_EQ(take(5)[0], five[0]) << "drawn again, unchanged";
    const auto six = take(6);
    EXPECT_NE(six[0], five[0]);
    EXPECT_EQ(six[1], six[0]);
    const auto moving = take(kChanged);
    EXPECT_NE(moving[0], six[0]);
    EXPECT_NE(moving[1], moving[0]) << "every draw of moving content is new";
    EXPECT_NE(moving[1], 0u);
    const auto unknown = take(CountingRenderer::kContentUnknown);
    EXPECT_EQ(unknown[0], 0u);
    EXPECT_EQ(unknown[1], 0u);
    const auto again = take(5);
    EXPECT_NE(again[0], 0u);
    EXPECT_NE(again[0], moving[1]);
    EXPECT_EQ(again[1], again[0]);
    renderer.ExternalReleaseResources(4);
}

TEST(RendererBaseTest, FailuresAndUnknownLayers) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ClearLogs();
    EXPECT_EQ(renderer.ExternalRender(0, 0, 3), nullptr);
    renderer.ExternalReleaseResources(3);
    EXPECT_EQ(Reports(), std::vector<std::string>{"Unable to find texture for layer"});

    renderer.refuseInit = true;
    EXPECT_FALSE(renderer.ExternalInit(8, 8, 3));
    EXPECT_EQ(renderer.GetTextureWidth(3), 0.f);
    renderer.refuseInit = false;

    RenderThread::StopThreads(library.get());
    ClearLogs();
    EXPECT_FALSE(renderer.ExternalInit(8, 8, 3));
    EXPECT_EQ(Reports(), std::vector<std::string>{"Render thread not allocated"});
}

TEST(RendererBaseTest, ReinitReplacesTheLayerOnItsThread) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ASSERT_TRUE(renderer.ExternalInit(8, 8, 2));
    ASSERT_TRUE(renderer.ExternalInit(20, 10, 2));
    EXPECT_EQ(renderer.releases.load(), 1);
    EXPECT_EQ(renderer.GetTextureWidth(2), 20.f);
    auto snapshot = renderer.GetSnapshotImage(2);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->width(), 20);
    renderer.ExternalReleaseResources(2);
    EXPECT_EQ(renderer.releases.load(), 2);
}

TEST(RendererBaseTest, FrameCallbackAndUpdates) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    renderer.SetFrameCallback([](const float*, int32_t, int32_t) {});
    EXPECT_EQ(renderer.updates.load(), 0);  // no layer yet: only stored

    CountingRenderer withLayer(library.get());
    ASSERT_TRUE(withLayer.ExternalInit(4, 4, 0));
    withLayer.SetFrameCallback([](const float*, int32_t, int32_t) {});
    EXPECT_EQ(withLayer.updates.load(), 1);
    withLayer.SetFrameCallback([](const float*, int32_t, int32_t) {});
    EXPECT_EQ(withLayer.updates.load(), 1);  // only the first callback announces itself
    // A draw started by the engine is followed by an update.
    ASSERT_NE(withLayer.ExternalRender(0, 0, 0), nullptr);
    ASSERT_NE(NextFrame(withLayer, 0), nullptr);
    // The update follows the published frame on the render thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (withLayer.updates.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_GE(withLayer.updates.load(), 2);
    withLayer.ExternalReleaseResources(0);
}

TEST(RendererBaseTest, DirectDrawingOnTheCallersThread) {
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ASSERT_TRUE(renderer.CreateLayerTextures(0, nullptr, nullptr, 6, 6, 0));
    renderer.RenderLayer(0, 0, true, 0);
    auto image = renderer.GetSnapshotImage(0);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(renderer.MakeLayerSnapshot(0), nullptr);
    EXPECT_EQ(renderer.MakeLayerSnapshot(9), nullptr);
    // Not dirty after the forced draw: an unforced one draws nothing.
    const int before = renderer.draws;
    renderer.RenderLayer(0, 0, false, 0);
    EXPECT_EQ(renderer.draws.load(), before);
    renderer.ReleaseLayer(0);
}

TEST(RendererBaseTest, DestroyingWithLayersIsReported) {
    auto library = MakeLibrary();
    ClearLogs();
    {
        CountingRenderer renderer(library.get());
        ASSERT_TRUE(renderer.CreateLayerTextures(0, nullptr, nullptr, 4, 4, 0));
    }
    EXPECT_EQ(Reports(),
              std::vector<std::string>{"Resources should be released before destroying the class"});
}

TEST(RendererBaseTest, LibraryTeardownWithLayersInFlight) {
    // The facade goes away while draws are queued: the renderer's later calls fail cleanly.
    auto library = MakeLibrary();
    CountingRenderer renderer(library.get());
    ASSERT_TRUE(renderer.ExternalInit(16, 16, 0));
    for (int i = 0; i < 5; ++i) {
        renderer.ExternalRender(0, 0, 0);
    }
    RenderThread::StopThreads(library.get());
    ClearLogs();
    renderer.ExternalReleaseResources(0);  // thread gone: reported, the layer stays
    EXPECT_FALSE(Reports().empty());
    renderer.ReleaseLayer(0);  // its owner releases it on its own thread instead
}

}  // namespace
}  // namespace kx2d
