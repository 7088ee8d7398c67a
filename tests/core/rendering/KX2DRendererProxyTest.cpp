// The external-renderer adapter between the render engine and the slide renderer: every call
// reaches the renderer with the proxy's own layer id, and the engine shows the frames it hands.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TwoDLibraryTestUtil.h"
#include "core/rendering/KX2DRendererProxy.h"
#include "kx2d/RendererBase.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Image.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"
#include "platform/reroz/SoftwareEngine.h"

namespace {

using rendering::KX2DRendererProxy;

// A renderer that records its calls and hands out one solid frame per layer id.
class FakeRenderer final : public kx2d::IRenderer {
public:
    // The size and layer id are logged before the answer is given, so a refused Init shows up in
    // the log just like an accepted one.
    bool ExternalInit(int32_t width, int32_t height, uint32_t layerId) override {
        Record("Init " + std::to_string(width) + "x" + std::to_string(height) + " " +
               std::to_string(layerId));
        return initResult;
    }
    // The log entry comes before the hasFrame check, so a render that yields null still counts as
    // a call. The returned texture and its pixels are members shared by all layer ids: the next
    // render with a frame overwrites them, so a caller must finish with one frame before asking
    // for another.
    const kx2d::Texture* ExternalRender(double, int32_t, uint32_t layerId) override {
        Record("Render " + std::to_string(layerId));
        if (!hasFrame) {
            return nullptr;
        }
        // Straight BGRA: layer 1 red, other layers green.
        const uint8_t pixel[4] = {0, uint8_t(layerId == 1 ? 0 : 255),
                                  uint8_t(layerId == 1 ? 255 : 0), 255};
        pixels_.resize(16 * 16 * 4);
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            std::copy(pixel, pixel + 4, pixels_.begin() + long(i));
        }
        // The stride of 64 is 16 pixels of 4 bytes, matching the 1024 bytes filled above.
        texture_ = kx2d::Texture{16, 16, 64, pixels_.data()};
        return &texture_;
    }
    void ExternalReleaseResources(uint32_t layerId) override {
        Record("Release " + std::to_string(layerId));
    }
    // Just whether the callback is callable gets noted; it is not stored, so this fake cannot call
    // it later.
    void SetFrameCallback(kx2d::FrameCallback callback) override {
        Record(callback ? "FrameCallback set" : "FrameCallback empty");
    }
    bool CreateLayerTextures(int32_t, void*, void*, int32_t, int32_t, uint32_t) override {
        return false;
    }
    void RenderLayer(double, int32_t, bool, uint32_t) override {}
    void ReleaseLayer(uint32_t) override {}
    void Update(double, int32_t, const kx2d::FrameCallback&) override {}
    void ApplySettings(const google::protobuf::Message&) override {}
    std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t) override { return nullptr; }

    // Returns a copy made under the lock, so a test can walk the list without blocking Record.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool initResult = true;
    bool hasFrame = true;

private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<uint8_t> pixels_;
    kx2d::Texture texture_;
};

// Every alpha at once: a gradient from clear orange to opaque blue under a half-transparent
// antialiased white disc. The same picture every draw, and it says so.
class TranslucentRenderer final : public kx2d::renderer::RendererBase<kx2d::IRenderer> {
public:
    using RendererBase::RendererBase;
    // Raised at the end of each Draw and polled from the test's thread, hence atomic.
    std::atomic<int> draws{0};

protected:
    void Draw(double, int32_t, uint32_t layerId) override {
        kxgfx::Surface& surface = *GetCurrentTexture(layerId)->surface();
        kxgfx::Canvas& canvas = *surface.canvas();
        const float w = float(surface.width());
        const float h = float(surface.height());
        // The gradient starts at alpha 0, so whatever an earlier draw left in the surface would
        // show through it. Clearing first keeps every draw identical, which the constant content
        // number below promises.
        canvas.clear(kxgfx::kColor4fTransparent);
        const kxgfx::Color4f colours[] = {{1.0f, 0.5f, 0.1f, 0.0f}, {0.2f, 0.4f, 1.0f, 1.0f}};
        kxgfx::Paint gradient;
        gradient.setShader(kxgfx::Shader::MakeLinear({0, 0}, {w, h}, colours, nullptr, 2));
        canvas.drawPaint(gradient);
        kxgfx::Paint disc(kxgfx::Color4f{1, 1, 1, 0.5f});
        disc.setAntiAlias(true);
        canvas.drawCircle(w / 2, h / 2, h / 3, disc);
        // The same number goes out with each draw to say the picture has not changed. If Draw ever
        // varied its picture, this number would have to vary too.
        ReportContent(layerId, 1);
        ++draws;
    }
};

// With no renderer behind it, Init answers false and Render null. The last two calls have no
// result to check: the test passes when they return without using the null pointer.
TEST(KX2DRendererProxyTest, EmptyRendererDoesNothing) {
    KX2DRendererProxy proxy(nullptr, 3);
    EXPECT_FALSE(proxy.Init(10, 10));
    EXPECT_EQ(proxy.Render(1.0, 1), nullptr);
    proxy.ReleaseResources();
    proxy.SetFrameCallback([](const float*, int32_t, int32_t) {});
}

TEST(KX2DRendererProxyTest, EachProxyReachesTheRendererWithItsLayerId) {
    auto renderer = std::make_shared<FakeRenderer>();
    {
        KX2DRendererProxy first(renderer, 1);
        KX2DRendererProxy second(renderer, 2);
        EXPECT_TRUE(first.Init(640, 360));
        renderer->initResult = false;
        EXPECT_FALSE(second.Init(320, 180)) << "the renderer's refusal is passed on";
        const reroz::ExternalFrame* frame = first.Render(0.5, 30);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width, 16);
        EXPECT_EQ(frame->stride, 64);
        // Byte 2 of a BGRA pixel is red. The fake paints red for layer 1 and green otherwise, so
        // 255 here also shows that the right id arrived.
        EXPECT_EQ(frame->pixels[2], 255);
        renderer->hasFrame = false;
        EXPECT_EQ(second.Render(0.5, 30), nullptr);
        second.SetFrameCallback([](const float*, int32_t, int32_t) {});
        second.ReleaseResources();
        first.ReleaseResources();
        // The test's own pointer plus one share in each proxy. ReleaseResources passes the call on
        // but keeps the share; that goes when the proxy is destroyed.
        EXPECT_EQ(renderer.use_count(), 3);
    }
    EXPECT_EQ(renderer.use_count(), 1) << "each proxy lets its share go";
    // Compared after both proxies are gone, so the list also shows that destroying a proxy adds no
    // further Release, and that the refused Init did not keep the second proxy from rendering.
    EXPECT_EQ(renderer->Calls(),
              (std::vector<std::string>{"Init 640x360 1", "Init 320x180 2", "Render 1", "Render 2",
                                        "FrameCallback set", "Release 2", "Release 1"}));
}

TEST(KX2DRendererProxyTest, EngineShowsTheRenderersFrames) {
    auto engine = reroz::SoftwareEngine::CreateManual(60.0);
    ASSERT_EQ(engine->Initialize(), 0);
    reroz::OutputRecord output;
    output.renderId = "VIRTUAL-1";
    output.mode.width = 64;
    output.mode.height = 36;
    engine->ConfigureOutputs({output});
    engine->SetLayerComposition(4, {reroz::CompositionRecord{}}, 0.0);
    auto renderer = std::make_shared<FakeRenderer>();
    // The engine takes over the proxy, while the test keeps its own share of the renderer to read
    // the log and the use count afterwards.
    const reroz::Handle object =
        engine->CreateExternalObject(std::make_unique<KX2DRendererProxy>(renderer, 1), 16, 16);
    ASSERT_NE(object, 0u);
    reroz::_triggerProps props;
    props.scaleMode = 3;
    ASSERT_EQ(engine->TriggerObject(object, 4, 0, props, nullptr, {}), 0);
    engine->RenderFrames(2);
    // The sample is the centre of the 64 x 36 output. The frame's red lies in byte 2 of BGRA,
    // while SamplePixel answers with red first, so the expected value also covers the channel
    // swap.
    EXPECT_EQ(engine->SamplePixel("VIRTUAL-1", 32, 18), (std::array<uint8_t, 4>{255, 0, 0, 255}));

    // The object leaves layer 4 before its handle is released, and the engine is destroyed before
    // the log is read. A use count of 1 then means that no proxy is left holding the renderer.
    engine->Clear(4, -1, 0.0, nullptr);
    engine->ReleaseObject(object);
    engine->RenderFrames(2);
    engine.reset();
    const auto calls = renderer->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Release 1"), calls.end());
    EXPECT_EQ(renderer.use_count(), 1) << "the engine ended the proxy";
}

// An engine with a 96 × 64 output showing a slide of one 64 × 64 element layer at (16, 0) over an
// opaque colour; `fill` gives the layer its picture.
struct OneLayerSlide {
    std::unique_ptr<reroz::SoftwareEngine> engine = reroz::SoftwareEngine::CreateManual(60.0);
    reroz::Handle slide = 0;
    reroz::Handle layer = 0;

    OneLayerSlide() {
        engine->Initialize();
        reroz::OutputRecord output;
        output.renderId = "VIRTUAL-1";
        output.mode.width = 96;
        output.mode.height = 64;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(2, {reroz::CompositionRecord{}}, 0.0);
        slide = engine->CreateSlideObject(96, 64, 0);
        reroz::LayerProps props;
        // The layer covers columns 16 to 79 of the 96, so 16 columns of plain background stay
        // visible on either side.
        props.rect = {16, 0, 64, 64};
        props.pixelWidth = 64;
        props.pixelHeight = 64;
        layer = engine->CreateLayer(slide, props);
    }
    // Give the layer its picture before calling this: the slide is triggered here and the output
    // read back after three frames, as 96 * 64 * 4 = 24576 bytes.
    std::vector<uint8_t> Show() {
        engine->TriggerSlide(slide, 2, 0, {0.3f, 0.6f, 0.45f, 1.0f}, nullptr, 0.0);
        engine->RenderFrames(3);
        int32_t width = 0;
        int32_t height = 0;
        return engine->FramePixels("VIRTUAL-1", &width, &height);
    }
    // The body runs before the engine member is destroyed, so the slide is cleared and one more
    // frame rendered while the engine still exists.
    ~OneLayerSlide() {
        engine->Clear(2, -1, 0.0, nullptr);
        engine->RenderFrames(1);
    }
};

// The library hands its premultiplied rows over as they are; composed over an opaque slide they
// make the same bytes as the straight pixels the engine was handed before (read back from the
// same texture and locked into the same layer of a second engine). The layer names its content,
// so once taken it is not taken again however often it is drawn.
TEST(KX2DRendererProxyTest, TranslucentLayerComposesAsTheStraightHandOverDid) {
    // Declared first so that it is destroyed last: the renderer holds a raw pointer to the
    // library, and the second engine's proxy holds a share of the renderer.
    const auto library = rendering::twod_test::MakeTwoDLibrary();
    ASSERT_NE(library, nullptr);
    auto renderer = std::make_shared<TranslucentRenderer>(library.get());
    ASSERT_TRUE(renderer->ExternalInit(64, 64, 0));
    const auto drawn = renderer->GetSnapshotImage(0);
    ASSERT_NE(drawn, nullptr);
    std::vector<uint8_t> bgra(64 * 64 * 4);
    // Asking for unpremultiplied BGRA makes the read-back convert the drawn picture to straight
    // alpha, which is the form the first engine receives.
    ASSERT_TRUE(drawn->readPixels(
        kxgfx::ImageInfo::Make(64, 64, kxgfx::ColorType::BGRA8888, kxgfx::AlphaType::Unpremul),
        bgra.data(), 64 * 4, 0, 0));

    OneLayerSlide straight;
    ASSERT_NE(straight.layer, 0u);
    ASSERT_EQ(straight.engine->LockSurface(straight.layer, 16, 0, 64, 64, false, false,
                                           [&](int32_t, int32_t, uint8_t* pixels) {
                                               // Copied in one run, so the locked surface must have
                                               // packed rows of 64 * 4 = 256 bytes, as the
                                               // read-back has.
                                               std::copy(bgra.begin(), bgra.end(), pixels);
                                           }),
              0);
    const std::vector<uint8_t> before = straight.Show();

    OneLayerSlide handed;
    ASSERT_NE(handed.layer, 0u);
    ASSERT_TRUE(handed.engine->AttachExternalRenderer(
        handed.layer, std::make_unique<KX2DRendererProxy>(renderer, 0), 0));
    const std::vector<uint8_t> now = handed.Show();
    // Written for looking at by eye; the result is not checked and cannot fail the test.
    handed.engine->SnapshotPng(
        "VIRTUAL-1",
        (std::filesystem::temp_directory_path() / "zel-translucent-handover.png").string());

    ASSERT_EQ(now.size(), size_t(96 * 64 * 4));
    ASSERT_EQ(before.size(), now.size());
    int differing = 0;
    std::set<int> levels;  // the blue channel takes many values: the alphas were all there
    for (size_t i = 0; i < now.size(); i += 4) {
        // Each pixel adds at most one, and all four bytes must match exactly, with no tolerance
        // for rounding.
        differing +=
            !std::equal(now.begin() + long(i), now.begin() + long(i) + 4, before.begin() + long(i));
        levels.insert(now[i + 2]);
    }
    EXPECT_EQ(differing, 0) << "pixels where the two hand-overs part";
    // Equal frames alone would also result if neither engine had shown its layer; a flat
    // background has a single blue value, so more than 100 levels proves that the gradient
    // arrived.
    EXPECT_GT(levels.size(), 100u);

    // The draws run on the library's own thread: frames go on until a few more came.
    const uint64_t composed = handed.engine->SlideCompositions();
    const int draws = renderer->draws.load();
    // The deadline turns a stalled drawing thread into a failed expectation below instead of an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (renderer->draws.load() < draws + 4 && std::chrono::steady_clock::now() < deadline) {
        handed.engine->RenderFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(renderer->draws.load(), draws + 4) << "the layer is drawn for every frame";
    EXPECT_EQ(handed.engine->SlideCompositions(), composed)
        << "its unchanged picture is not recomposed";
}

}  // namespace
