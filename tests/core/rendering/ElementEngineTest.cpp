// Render elements drawn by the software engine on a manual clock: element layers lie over their
// slide's picture, and a layer waiting for its build appears when the build comes.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "core/rendering/ElementFactory.h"
#include "core/rendering/RenderSlideElement.h"
#include "base/runtime/WorkspaceStore.h"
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

// An element turned by a quarter turn is drawn turned about its centre: the left-half element
// then reaches past the middle of the slide and no longer covers its top.
TEST_F(ElementEngineTest, TurnedElementIsDrawnTurned) {
    kx::data::Slide_Element e = HalfElement();
    e.mutable_element()->set_rotation(90);
    const auto element = Make(e);
    ASSERT_TRUE(element->PrerollLayer(kCompositeLayer, 0, {}, {960, 1080}, {}));
    element->Resize(kCompositeLayer, 0, {}, {960, 1080}, 0, false, Paint(0, 0, 255));
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, {0, 0, 1, 1}, nullptr, 0.0), 0);
    engine->Advance(0.05);
    EXPECT_EQ(At(100, 54), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(At(48, 3), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(At(48, 54), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

// A ticker on the slide resource's view: segments handed in, the scroll started, and the same
// ticker of the next slide linked to it carries on where the first one is.
TEST_F(ElementEngineTest, TickerCarriesOnIntoTheNextSlide) {
    kx::data::Slide_Element e;
    auto* g = e.mutable_element();
    g->mutable_uuid()->set_string("11111111-2222-3333-4444-666666666666");
    g->mutable_bounds()->mutable_origin()->set_y(540);
    g->mutable_bounds()->mutable_size()->set_width(1920);
    g->mutable_bounds()->mutable_size()->set_height(540);
    g->set_opacity(1.0);
    e.mutable_text_scroller()->set_should_scroll(true);
    e.mutable_text_scroller()->set_should_repeat(true);
    e.mutable_text_scroller()->set_scroll_rate(0.2);  // 120 slide pixels a second
    e.mutable_text_scroller()->set_repeat_distance(2000);
    const reroz::Handle nextSlide = engine->CreateSlideObject(1920, 1080, 0);
    const auto prepare = [&](reroz::Handle parent) {
        auto element = MakeSlideElement(services, e, {}, {}, {});
        element->SetEngine(engine.get());
        element->SetParentHandle(parent);
        auto view = std::make_shared<ScrollingRenderSlideElement>(element);
        return std::make_pair(element, view);
    };
    const auto draw = [&](ScrollingRenderSlideElement& view) {
        ASSERT_TRUE(view.CreateLayer(kScrollLayer, 0, {0, 540}, {1920, 540}, {480}));
        const ElementSize segment = view.GetSegment(0);
        EXPECT_EQ(segment.width, 480);
        EXPECT_EQ(segment.height, 540);
        ASSERT_TRUE(view.Resize(kScrollLayer, 0, {0, 540}, {segment.width, segment.height}, 0,
                                false, [](int32_t w, int32_t h, uint8_t* px) {
                                    std::fill(px, px + size_t(w) * size_t(h) * 4, uint8_t(255));
                                }));
        view.EndSegments();
    };
    const auto leadingEdge = [&] {
        for (int x = 0; x < 192; ++x) {
            if (At(x, 81)[1] > 200) {
                return x;
            }
        }
        return -1;
    };
    // One frame at each time of interest: the scroll's place follows from the time alone.
    const auto showAt = [&](double time) {
        engine->SetTime(time - 1.0 / 60.0);
        engine->RenderFrames(1);
    };
    auto [first, firstView] = prepare(slide);
    draw(*firstView);
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
    engine->RenderFrames(1);
    const double on = engine->GetTime();
    // 480 of 1920 pixels start centred, at 720: output pixel 72.
    showAt(on + 0.05);
    EXPECT_NEAR(leadingEdge(), 72 - 0.6, 1.5);
    showAt(on + 1.0);
    EXPECT_NEAR(leadingEdge(), 60, 1.5);
    // The slide resource redraws the element whenever a live link ticks: a new text, and then
    // the same text again, leave the scroll where it is.
    for (int redraw = 0; redraw < 2; ++redraw) {
        ASSERT_TRUE(firstView->NeedsSegments({0, 540}, {1920, 540}, {500}));
        ASSERT_TRUE(firstView->Resize(kScrollLayer, 0, {0, 540}, {500, 540}, 0, false,
                                      [](int32_t w, int32_t h, uint8_t* px) {
                                          std::fill(px, px + size_t(w) * size_t(h) * 4,
                                                    uint8_t(255));
                                      }));
        firstView->EndSegments();
        showAt(on + 1.1 + 0.15 * redraw);
    }
    EXPECT_NEAR(leadingEdge(), 57, 1.5) << "redrawn, not started again at 72";

    auto [second, secondView] = prepare(nextSlide);
    EXPECT_TRUE(secondView->ContinueFrom(*firstView));
    EXPECT_FALSE(secondView->ContinueFrom(*secondView));
    draw(*secondView);
    ASSERT_EQ(engine->TriggerSlide(nextSlide, kSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
    engine->RenderFrames(1);
    showAt(on + 1.5);
    EXPECT_NEAR(leadingEdge(), 54, 1.5) << "carried on, not started again at 72";
}

// A ticker whose text casts a shadow: the bridge makes its layer taller than the text for the
// shadow's room; the text keeps its own rows at its place and the shadow lies under and below it.
TEST_F(ElementEngineTest, ShadowedTickerKeepsItsTextUnstretchedAndDrawsTheShadow) {
    kx::data::Slide_Element e;
    auto* g = e.mutable_element();
    g->mutable_uuid()->set_string("11111111-2222-3333-4444-777777777777");
    g->mutable_bounds()->mutable_origin()->set_y(540);
    g->mutable_bounds()->mutable_size()->set_width(1920);
    g->mutable_bounds()->mutable_size()->set_height(540);
    g->set_opacity(1.0);
    auto* shadow = g->mutable_text()->mutable_shadow();
    shadow->set_enable(true);
    shadow->set_angle(270);  // straight down
    shadow->set_offset(100);
    shadow->set_radius(0);
    shadow->mutable_color()->set_alpha(1);
    shadow->set_opacity(1);
    e.mutable_text_scroller()->set_should_scroll(true);
    auto element = MakeSlideElement(services, e, {}, {}, {});
    element->SetEngine(engine.get());
    element->SetParentHandle(slide);
    ScrollingRenderSlideElement view(element);
    // A 100-row text band 200 rows into the element: slide rows 740-840, output rows 74-84.
    ASSERT_TRUE(view.CreateLayer(kScrollLayer, 0, {0, 200}, {1920, 100}, {480}));
    const ElementSize segment = view.GetSegment(0);
    EXPECT_EQ(segment.height, 100);
    ASSERT_TRUE(view.Resize(kScrollLayer, 0, {0, 200}, {segment.width, segment.height}, 0, false,
                            [](int32_t w, int32_t h, uint8_t* px) {
                                std::fill(px, px + size_t(w) * size_t(h) * 4, uint8_t(255));
                            }));
    view.EndSegments();
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
    engine->RenderFrames(2);
    const std::array<uint8_t, 4> red{255, 0, 0, 255};
    // The still text is centred: slide columns 720-1200, output columns 72-120.
    EXPECT_EQ(At(96, 70), red) << "above the text: nothing stretched over it";
    EXPECT_EQ(At(96, 79), (std::array<uint8_t, 4>{255, 255, 255, 255})) << "the text";
    EXPECT_EQ(At(96, 89), (std::array<uint8_t, 4>{0, 0, 0, 255})) << "its shadow, 100 below";
    EXPECT_EQ(At(96, 97), red) << "below the shadow";
    EXPECT_EQ(At(60, 89), red) << "no shadow beside the text";
    EXPECT_TRUE(engine->SnapshotPng(
        kOutput, (std::filesystem::temp_directory_path() / "zel-ticker-shadow.png").string()));
}

// Shadowed tickers across the shadow's directions, softness and the text band's size (its
// extent across the scroll): the text keeps its own place and size, the shadow lies where its
// angle and offset put it. Output pixels are tenths of slide pixels.
TEST_F(ElementEngineTest, ShadowedTickersPlaceTextAndShadowByTheirAngle) {
    using Pixel = std::array<uint8_t, 4>;
    const Pixel red{255, 0, 0, 255};
    const Pixel white{255, 255, 255, 255};
    const Pixel black{0, 0, 0, 255};
    struct Probe {
        int x;
        int y;
        Pixel colour;
        const char* what;
    };
    struct Shadow {
        bool vertical;  // scrolls up; else to the left
        double angle;   // counterclockwise from the right
        double offset;
        double radius;
        float bandAt;  // where the text band starts across the element (slide pixels)
        int32_t band;  // its extent across the scroll
    };
    const struct {
        const char* name;
        Shadow shadow;
        std::vector<Probe> probes;
    } cases[] = {
        // A horizontal band of slide rows 740-840 (output 74-84), its text in columns 720-1200.
        {"down",
         {false, 270, 100, 0, 200, 100},
         {{96, 70, red, "above"},
          {96, 79, white, "text"},
          {96, 89, black, "shadow"},
          {96, 97, red, "below"}}},
        {"up",
         {false, 90, 100, 0, 200, 100},
         {{96, 60, red, "above"},
          {96, 69, black, "shadow"},
          {96, 79, white, "text"},
          {96, 89, red, "below"}}},
        {"right",
         {false, 0, 100, 0, 200, 100},
         {{96, 79, white, "text"},
          {125, 79, black, "shadow"},
          {135, 79, red, "beyond"},
          {125, 89, red, "below"},
          {125, 70, red, "above"}}},
        {"left",
         {false, 180, 100, 0, 200, 100},
         {{96, 79, white, "text"}, {67, 79, black, "shadow"}, {57, 79, red, "beyond"}}},
        {"down and right",
         {false, 315, 141.42, 0, 200, 100},
         {{96, 79, white, "text"},
          {125, 89, black, "shadow"},
          {77, 89, red, "not yet"},
          {125, 79, red, "beside the text"}}},
        {"soft, down",
         {false, 270, 100, 30, 200, 100},
         {{96, 68, red, "above"},
          {96, 79, white, "text"},
          {96, 89, black, "shadow's middle"},
          {96, 99, red, "below its reach"}}},
        // A taller band, rows 640-840 (output 64-84).
        {"taller band, down",
         {false, 270, 100, 0, 100, 200},
         {{96, 60, red, "above"},
          {96, 66, white, "text"},
          {96, 82, white, "text"},
          {96, 89, black, "shadow"},
          {96, 97, red, "below"}}},
        // A vertical band of slide columns 1160-1260 (output 116-126), its text in rows
        // 300-780.
        {"vertical, right",
         {true, 0, 100, 0, 200, 100},
         {{111, 54, red, "left"},
          {121, 54, white, "text"},
          {131, 54, black, "shadow"},
          {141, 54, red, "beyond"}}},
        {"vertical, left",
         {true, 180, 100, 0, 200, 100},
         {{101, 54, red, "beyond"},
          {111, 54, black, "shadow"},
          {121, 54, white, "text"},
          {131, 54, red, "right"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reroz::Handle own = engine->CreateSlideObject(1920, 1080, 0);
        ASSERT_NE(own, 0u);
        kx::data::Slide_Element e;
        auto* g = e.mutable_element();
        g->mutable_uuid()->set_string("11111111-2222-3333-4444-888888888888");
        if (c.shadow.vertical) {
            g->mutable_bounds()->mutable_origin()->set_x(960);
            g->mutable_bounds()->mutable_size()->set_width(960);
            g->mutable_bounds()->mutable_size()->set_height(1080);
            e.mutable_text_scroller()->set_scrolling_direction(
                kx::data::Slide_Element_TextScroller_Direction_DIRECTION_UP);
        } else {
            g->mutable_bounds()->mutable_origin()->set_y(540);
            g->mutable_bounds()->mutable_size()->set_width(1920);
            g->mutable_bounds()->mutable_size()->set_height(540);
        }
        g->set_opacity(1.0);
        auto* shadow = g->mutable_text()->mutable_shadow();
        shadow->set_enable(true);
        shadow->set_angle(c.shadow.angle);
        shadow->set_offset(c.shadow.offset);
        shadow->set_radius(c.shadow.radius);
        shadow->mutable_color()->set_alpha(1);
        shadow->set_opacity(1);
        e.mutable_text_scroller()->set_should_scroll(true);
        auto element = MakeSlideElement(services, e, {}, {}, {});
        element->SetEngine(engine.get());
        element->SetParentHandle(own);
        ScrollingRenderSlideElement view(element);
        const ElementPoint origin =
            c.shadow.vertical ? ElementPoint{c.shadow.bandAt, 0} : ElementPoint{0, c.shadow.bandAt};
        const ElementSize size =
            c.shadow.vertical ? ElementSize{c.shadow.band, 1080} : ElementSize{1920, c.shadow.band};
        ASSERT_TRUE(view.CreateLayer(kScrollLayer, 0, origin, size, {480}));
        const ElementSize segment = view.GetSegment(0);
        EXPECT_EQ(c.shadow.vertical ? segment.width : segment.height, c.shadow.band);
        ASSERT_TRUE(view.Resize(kScrollLayer, 0, origin, {segment.width, segment.height}, 0, false,
                                [](int32_t w, int32_t h, uint8_t* px) {
                                    std::fill(px, px + size_t(w) * size_t(h) * 4, uint8_t(255));
                                }));
        view.EndSegments();
        ASSERT_EQ(engine->TriggerSlide(own, kSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
        engine->RenderFrames(2);
        for (const Probe& probe : c.probes) {
            const Pixel at = At(probe.x, probe.y);
            if (probe.colour == black) {
                // A soft shadow is dark in its middle, not always fully black.
                EXPECT_TRUE(at[0] < 40 && at[1] < 40 && at[2] < 40 && at[3] == 255)
                    << probe.what << " at " << probe.x << "," << probe.y << ": "
                    << ::testing::PrintToString(at);
            } else {
                EXPECT_EQ(at, probe.colour) << probe.what << " at " << probe.x << "," << probe.y;
            }
        }
        const std::string name = std::string("zel-ticker-shadow-") + c.name + ".png";
        EXPECT_TRUE(
            engine->SnapshotPng(kOutput, (std::filesystem::temp_directory_path() / name).string()));
        engine->Clear(kSlideLayer, -1, 0.0, nullptr);
        engine->RenderFrames(1);
        element.reset();
        engine->ReleaseObject(own);
    }
}

}  // namespace
