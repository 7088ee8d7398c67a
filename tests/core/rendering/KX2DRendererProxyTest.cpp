// The external-renderer adapter between the render engine and the slide renderer: every call
// reaches the renderer with the proxy's own layer id, and the engine shows the frames it hands.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/rendering/KX2DRendererProxy.h"
#include "kx2d/TextureWrapper.h"
#include "platform/reroz/SoftwareEngine.h"

namespace {

using rendering::KX2DRendererProxy;

// A renderer that records its calls and hands out one solid frame per layer id.
class FakeRenderer final : public kx2d::IRenderer {
public:
    bool ExternalInit(int32_t width, int32_t height, uint32_t layerId) override {
        Record("Init " + std::to_string(width) + "x" + std::to_string(height) + " " +
               std::to_string(layerId));
        return initResult;
    }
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
        texture_ = kx2d::Texture{16, 16, 64, pixels_.data()};
        return &texture_;
    }
    void ExternalReleaseResources(uint32_t layerId) override {
        Record("Release " + std::to_string(layerId));
    }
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
        EXPECT_EQ(frame->pixels[2], 255);
        renderer->hasFrame = false;
        EXPECT_EQ(second.Render(0.5, 30), nullptr);
        second.SetFrameCallback([](const float*, int32_t, int32_t) {});
        second.ReleaseResources();
        first.ReleaseResources();
        EXPECT_EQ(renderer.use_count(), 3);
    }
    EXPECT_EQ(renderer.use_count(), 1) << "each proxy lets its share go";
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
    const reroz::Handle object =
        engine->CreateExternalObject(std::make_unique<KX2DRendererProxy>(renderer, 1), 16, 16);
    ASSERT_NE(object, 0u);
    reroz::_triggerProps props;
    props.scaleMode = 3;
    ASSERT_EQ(engine->TriggerObject(object, 4, 0, props, nullptr, {}), 0);
    engine->RenderFrames(2);
    EXPECT_EQ(engine->SamplePixel("VIRTUAL-1", 32, 18), (std::array<uint8_t, 4>{255, 0, 0, 255}));

    engine->Clear(4, -1, 0.0, nullptr);
    engine->ReleaseObject(object);
    engine->RenderFrames(2);
    engine.reset();
    const auto calls = renderer->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Release 1"), calls.end());
    EXPECT_EQ(renderer.use_count(), 1) << "the engine ended the proxy";
}

}  // namespace
