// Render elements drawn by the software engine on a manual clock: element layers lie over their
// slide's picture, and a layer waiting for its build appears when the build comes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/rendering/ElementFactory.h"
#include "core/runtime/WorkspaceStore.h"
#include "graphicsData.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "slide.pb.h"

namespace {

using namespace rendering;

constexpr const char* kOutput = "VIRTUAL-1";
constexpr int kSlideLayer = 2;

kx::data::Slide_Element HalfElement() {
    kx::data::Slide_Element e;
    auto* g = e.mutable_element();
    g->mutable_uuid()->set_string("11111111-2222-3333-4444-555555555555");
    g->mutable_bounds()->mutable_size()->set_width(960);
    g->mutable_bounds()->mutable_size()->set_height(1080);
    g->set_opacity(1.0);
    return e;
}

// Fills the locked area with one straight BGRA colour.
layers::Layer::DrawFunction Paint(uint8_t b, uint8_t g, uint8_t r) {
    return [=](int width, int height, void* pixels) {
        auto* p = static_cast<uint8_t*>(pixels);
        for (int i = 0; i < width * height; ++i) {
            p[i * 4 + 0] = b;
            p[i * 4 + 1] = g;
            p[i * 4 + 2] = r;
            p[i * 4 + 3] = 255;
        }
    };
}

class ElementEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        reroz::OutputRecord output;
        output.renderId = kOutput;
        output.mode.width = 192;
        output.mode.height = 108;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kSlideLayer, {reroz::CompositionRecord{}}, 0.0);
        slide = engine->CreateSlideObject(1920, 1080, 0);
        ASSERT_NE(slide, 0u);
    }
    void TearDown() override { zel_data::GetWorkspaceStore().WaitForPendingNotifications(); }

    std::shared_ptr<elements::ElementBase> Make(const kx::data::Slide_Element& e) {
        auto element = MakeSlideElement(services, e, {}, {}, {});
        element->SetEngine(engine.get());
        element->SetParentHandle(slide);
        return element;
    }
    std::array<uint8_t, 4> At(int x, int y) { return engine->SamplePixel(kOutput, x, y); }

    IElementServices services;
    std::unique_ptr<reroz::SoftwareEngine> engine;
    reroz::Handle slide = 0;
};

TEST_F(ElementEngineTest, ElementLayerLiesOverTheSlideAndFades) {
    const auto element = Make(HalfElement());
    ASSERT_TRUE(element->PrerollLayer(kCompositeLayer, 0, {}, {960, 1080}, {}));
    element->Resize(kCompositeLayer, 0, {}, {960, 1080}, 0, false, Paint(0, 0, 255));
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, {0, 0, 1, 1}, nullptr, 0.0), 0);
    engine->Advance(0.05);
    EXPECT_EQ(At(48, 54), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(At(144, 54), (std::array<uint8_t, 4>{0, 0, 255, 255}));

    element->SetLayerOpacity(kCompositeLayer, 0, 0.0f);
    engine->Advance(0.05);
    EXPECT_EQ(At(48, 54), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(ElementEngineTest, BuildLayerAppearsAtItsBuild) {
    kx::data::Slide_Element e = HalfElement();
    e.add_childbuilds();
    const auto element = std::dynamic_pointer_cast<elements::LayeredElement>(Make(e));
    ASSERT_TRUE(element);
    ASSERT_TRUE(element->PrerollLayer(kBuildLayer, 0, {}, {960, 1080}, {}));
    element->Resize(kBuildLayer, 0, {}, {960, 1080}, 0, false, Paint(0, 255, 0));
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, {0, 0, 1, 1}, nullptr, 0.0), 0);
    engine->Advance(0.05);
    EXPECT_EQ(At(48, 54), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "hidden until its build";

    const double buildTime = engine->GetTime() + 0.1;
    for (layers::Layer* layer : element->GetBuildLayersForKey(0)) {
        layer->TriggerBuild(slide, false, buildTime);
    }
    engine->Advance(0.05);
    EXPECT_EQ(At(48, 54), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    engine->Advance(0.1);
    EXPECT_EQ(At(48, 54), (std::array<uint8_t, 4>{0, 255, 0, 255}));

    // A slide's element layers go with it.
    engine->Clear(kSlideLayer, -1, 0.0, nullptr);
    engine->ReleaseObject(slide);
    engine->Advance(0.05);
    EXPECT_EQ(engine->LockSurface(element->GetLayer(kBuildLayer, 0)->EngineLayer(), 0, 0, 4, 4,
                                  false, false, Paint(0, 0, 0)),
              -1);
}

}  // namespace
