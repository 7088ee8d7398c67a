// Slides drawn by the 2D library on the software engine (manual clock): the factory's choice by
// the feature flag, elements made for every parsable UUID, preroll that attaches every layer (or
// skips it), pixels pulled from the renderers, builds that address render layers by build
// number, and the slide resource's view that redraws an element from a resolved document.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "TwoDLibraryTestUtil.h"
#include "common/ThreadPool.h"
#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderSlide.h"
#include "core/rendering/TwoDSlide.h"
#include "core/rendering/TwoDSlideElement.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/IRenderer.h"
#include "kx2d/KX2D.h"
#include "kx2d/SlideElementRenderer.h"
#include "kx2d/TextureWrapper.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using namespace rendering;

constexpr const char* kTwoDOutput = "VIRTUAL-1";
constexpr int kTwoDSlideLayer = 2;

std::string TwoDId(int n, int kind = 0) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, kind);
    return text;
}

// Render layers the fake renderer reports for an element: the element itself (build 0) and,
// when the element has child builds, one layer per child part (build k + 1) that builds out
// with the element's own build out.
std::vector<kx::data::RenderLayer> LayersOf(const kx::data::Slide_Element& element) {
    std::vector<kx::data::RenderLayer> out;
    const auto& b = element.element().bounds();
    kx::data::RenderLayer whole;
    whole.mutable_composite();
    *whole.mutable_bounds() = b;
    out.push_back(whole);
    for (const auto& child : element.childbuilds()) {
        kx::data::RenderLayer part = whole;
        part.set_build_index(int32_t(child.index()) + 1);
        part.set_build_out(true);
        part.set_build_out_index(0);
        out.push_back(part);
    }
    return out;
}

// Paints every layer in the element's fill colour; counts the records it was given.
class SolidRenderer final : public kx2d::ISlideElementRenderer {
public:
    explicit SolidRenderer(const kx::data::SlideElement& record) { Apply(record); }

    bool ExternalInit(int32_t width, int32_t height, uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto& picture = pictures_[id];
        width = std::max(width, 1);
        height = std::max(height, 1);
        picture.assign(size_t(width) * size_t(height) * 4, 0);
        for (size_t i = 0; i < picture.size(); i += 4) {
            picture[i] = bgra_[0];
            picture[i + 1] = bgra_[1];
            picture[i + 2] = bgra_[2];
            picture[i + 3] = 255;
        }
        textures_[id] = {width, height, width * 4, picture.data()};
        return true;
    }
    const kx2d::Texture* ExternalRender(double, int32_t, uint32_t id) override {
        std::lock_guard lock(mutex_);
        auto it = textures_.find(id);
        return it != textures_.end() ? &it->second : nullptr;
    }
    void ExternalReleaseResources(uint32_t) override {}
    void SetFrameCallback(kx2d::FrameCallback) override {}
    bool CreateLayerTextures(int32_t, void*, void*, int32_t, int32_t, uint32_t) override {
        return false;
    }
    void RenderLayer(double, int32_t, bool, uint32_t) override {}
    void ReleaseLayer(uint32_t) override {}
    void Update(double, int32_t, const kx2d::FrameCallback&) override {}
    void ApplySettings(const google::protobuf::Message& message) override {
        Apply(dynamic_cast<const kx::data::SlideElement&>(message));
    }
    std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t) override { return nullptr; }
    std::vector<kx::data::RenderLayer> GetRenderLayers() override {
        std::lock_guard lock(mutex_);
        return LayersOf(record_.element());
    }
    void SetPixelBufferImage(int32_t, int32_t, const uint8_t*, size_t, int32_t) override {}

    kx::data::SlideElement Record() {
        std::lock_guard lock(mutex_);
        return record_;
    }

private:
    void Apply(const kx::data::SlideElement& record) {
        std::lock_guard lock(mutex_);
        record_ = record;
        const auto& c = record.element().element().fill().color();
        bgra_ = {uint8_t(c.blue() * 255.0f), uint8_t(c.green() * 255.0f),
                 uint8_t(c.red() * 255.0f)};
    }

    std::mutex mutex_;
    kx::data::SlideElement record_;
    std::array<uint8_t, 3> bgra_{};
    std::map<uint32_t, std::vector<uint8_t>> pictures_;
    std::map<uint32_t, kx2d::Texture> textures_;
};

// Element n: a 150 × 150 square in a grid of 10 columns of a 1920 × 1080 slide, in one colour.
kx::data::Slide_Element* AddSquare(kx::data::Slide& slide, int n, float r, float g, float b) {
    auto* e = slide.add_elements();
    auto* graphics = e->mutable_element();
    graphics->mutable_uuid()->set_string(TwoDId(n));
    graphics->mutable_bounds()->mutable_origin()->set_x(20 + (n % 10) * 190);
    graphics->mutable_bounds()->mutable_origin()->set_y(20 + (n / 10) * 190);
    graphics->mutable_bounds()->mutable_size()->set_width(150);
    graphics->mutable_bounds()->mutable_size()->set_height(150);
    graphics->set_opacity(1.0);
    // The library's renderer draws the element's shape: a closed rectangle, as documents have it.
    graphics->mutable_path()->set_closed(true);
    graphics->mutable_path()->mutable_shape()->set_type(
        kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    graphics->mutable_fill()->set_enable(true);
    auto* colour = graphics->mutable_fill()->mutable_color();
    colour->set_red(r);
    colour->set_green(g);
    colour->set_blue(b);
    colour->set_alpha(1);
    return e;
}

void AddTwoDBuildIn(kx::data::Slide& slide, kx::data::Slide_Element* e, int n, int start,
                    double delay) {
    auto* build = e->mutable_build_in();
    build->mutable_uuid()->set_string(TwoDId(n, 1));
    build->set_start(kx::data::Slide_Element_Build_Start(start));
    build->set_delaytime(delay);
    build->mutable_transition()->set_duration(0.5);
    slide.add_element_build_order()->set_string(TwoDId(n, 1));
}

kx::data::Slide TwoDDoc() {
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string(TwoDId(999));
    slide.mutable_size()->set_width(1920);
    slide.mutable_size()->set_height(1080);
    return slide;
}

class TwoDSlideTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        reroz::OutputRecord output;
        output.renderId = kTwoDOutput;
        output.mode.width = 192;
        output.mode.height = 108;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kTwoDSlideLayer, {reroz::CompositionRecord{}}, 0.0);
        services.makeRenderer = [this](const kx::data::SlideElement& record) {
            auto made = std::make_shared<SolidRenderer>(record);
            std::lock_guard lock(madeMutex);
            renderers.push_back(made);
            return made;
        };
        services.pool = &pool;
        services.hostAnswerTimeout = std::chrono::milliseconds(5);
    }
    void TearDown() override { zel_data::GetWorkspaceStore().WaitForPendingNotifications(); }

    std::shared_ptr<TwoDSlide> Make(const kx::data::Slide& doc) {
        auto slide = std::make_shared<TwoDSlide>(engine.get());
        EXPECT_TRUE(slide->Init(doc, 0));
        slide->BuildElements(services, doc, kx::data::Presentation(), std::nullopt);
        return slide;
    }
    std::shared_ptr<ISlideElement> View(ISlide& slide, int n) {
        ZelUUID uuid{};
        zel::ParseUUIDString(TwoDId(n), &uuid);
        return slide.FindElement(uuid);
    }
    elements::TwoDElement* Element(ISlide& slide, int n) {
        auto view = std::dynamic_pointer_cast<TwoDSlideElement>(View(slide, n));
        return view ? &view->Element() : nullptr;
    }
    // Engine times of the layer builds asked for, by engine layer handle, and their direction.
    std::map<reroz::Handle, std::pair<double, std::string>> BuildTimes() {
        std::map<reroz::Handle, std::pair<double, std::string>> out;
        for (const auto& command : engine->CommandLog()) {
            unsigned long long handle = 0;
            char direction[8] = {};
            if (std::sscanf(command.name.c_str(), "LayerBuild %llu %7s", &handle, direction) == 2) {
                out[reroz::Handle(handle)] = {command.time, direction};
            }
        }
        return out;
    }
    std::array<uint8_t, 4> At(int x, int y) { return engine->SamplePixel(kTwoDOutput, x, y); }
    // Elements get the 2D library's own renderer instead of the fake one.
    void UseLibraryRenderers() {
        std::shared_ptr<kx2d::IKX2DInternal> library = twod_test::MakeTwoDLibrary();
        ASSERT_TRUE(library);
        services.makeRenderer = [library](const kx::data::SlideElement& record)
            -> std::shared_ptr<kx2d::ISlideElementRenderer> {
            // The library stays until the last renderer made with it is gone.
            std::shared_ptr<kx2d::ISlideElementRenderer> made(
                new kx2d::renderer::SlideElementRenderer(library.get()),
                [library](kx2d::ISlideElementRenderer* r) { delete r; });
            made->ApplySettings(record);
            return made;
        };
    }

    common::ThreadPool pool{4};
    TwoDElementServices services;
    std::mutex madeMutex;
    std::vector<std::shared_ptr<SolidRenderer>> renderers;
    std::unique_ptr<reroz::SoftwareEngine> engine;
};

// An element whose UUID does not parse gets none; the others are drawn by their renderers once
// the slide is prerolled and triggered, each where its element is.
TEST_F(TwoDSlideTest, ElementsOfParsableUuidsAreDrawnWhereTheyAre) {
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 0, 1, 0, 0)->mutable_element()->mutable_uuid()->set_string("not a uuid");
    AddSquare(doc, 1, 0, 1, 0);
    AddSquare(doc, 2, 0, 0, 1);
    const auto slide = Make(doc);
    ASSERT_EQ(slide->GetElementCount(), 2u);
    EXPECT_FALSE(slide->HasBuilds());
    EXPECT_DOUBLE_EQ(slide->GetBuildDuration(0), 0.0);
    ASSERT_TRUE(slide->Preroll(nullptr));
    EXPECT_FALSE(slide->Preroll(nullptr)) << "one engine object";
    for (const int n : {1, 2}) {
        elements::TwoDElement* element = Element(*slide, n);
        ASSERT_NE(element, nullptr) << n;
        ASSERT_NE(element->LayerAt(0), nullptr);
        EXPECT_TRUE(element->LayerAt(0)->HasEngineLayer()) << n;
    }
    const double t0 = engine->GetTime() + 0.1;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, t0, nullptr, false));
    engine->RenderUntil(t0 + 0.1);
    // RGBA at one tenth of the slide: element 1 green, element 2 blue, element 0's place (red)
    // empty.
    const auto green = At((20 + 190 + 75) / 10, (20 + 75) / 10);
    const auto blue = At((20 + 380 + 75) / 10, (20 + 75) / 10);
    const auto empty = At((20 + 75) / 10, (20 + 75) / 10);
    EXPECT_EQ(green[1], 255);
    EXPECT_EQ(green[2], 0);
    EXPECT_EQ(blue[2], 255);
    EXPECT_EQ(blue[1], 0);
    EXPECT_EQ(empty[0], 0);
}

// A later element of the document draws over an earlier one where they overlap.
TEST_F(TwoDSlideTest, LaterElementsDrawOverEarlierOnes) {
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 1, 1, 0, 0);
    AddSquare(doc, 1, 0, 1, 0)->mutable_element()->mutable_uuid()->set_string(TwoDId(77));
    const auto slide = Make(doc);
    ASSERT_EQ(slide->GetElementCount(), 2u);
    ASSERT_TRUE(slide->Preroll(nullptr));
    const double t0 = engine->GetTime() + 0.1;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, t0, nullptr, false));
    engine->RenderUntil(t0 + 0.1);
    const auto top = At((20 + 190 + 75) / 10, (20 + 75) / 10);
    EXPECT_EQ(top[1], 255);
    EXPECT_EQ(top[0], 0);
}

// The primary slide of a look whose elements another slide prerolls gets its engine objects but
// no content preparation.
TEST_F(TwoDSlideTest, SkippedElementPrerollMakesNoLayers) {
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 1, 0, 1, 0);
    const auto slide = Make(doc);
    slide->SetSkipElementPreroll(true);
    ASSERT_TRUE(slide->Preroll(nullptr));
    EXPECT_NE(slide->GetEngineHandle(), 0u);
    ASSERT_NE(Element(*slide, 1), nullptr);
    EXPECT_FALSE(Element(*slide, 1)->LayerAt(0)->HasEngineLayer());
}

// Builds run the render layers whose build number is the step's part + 1, behind a skipped
// element; a child part's layer that builds out with the element runs reversed.
TEST_F(TwoDSlideTest, BuildsRunTheRenderLayersOfTheirPart) {
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 0, 1, 1, 1)->mutable_element()->mutable_uuid()->set_string("bad");
    auto* first = AddSquare(doc, 1, 0, 1, 0);
    AddTwoDBuildIn(doc, first, 1, 3, 0.5);  // with the slide, after 0.5 s
    auto* text = AddSquare(doc, 2, 0, 0, 1);
    auto* child = text->add_childbuilds();
    child->mutable_uuid()->set_string(TwoDId(2, 7));
    child->set_index(0);
    child->set_start(kx::data::Slide_Element_Build_Start(0));  // on click: build 1
    // A part builds with the element's build-in transition (this build in is not ordered).
    text->mutable_build_in()->mutable_uuid()->set_string(TwoDId(2, 1));
    text->mutable_build_in()->mutable_transition()->set_duration(0.25);
    doc.add_element_build_order()->set_string(TwoDId(2, 7));
    auto* out = text->mutable_build_out();
    out->mutable_uuid()->set_string(TwoDId(2, 2));
    out->set_start(kx::data::Slide_Element_Build_Start(0));  // on click: build 2
    out->mutable_transition()->set_duration(0.5);
    doc.add_element_build_order()->set_string(TwoDId(2, 2));

    const auto slide = Make(doc);
    ASSERT_EQ(slide->GetElementCount(), 2u);
    ASSERT_EQ(slide->GetBuildCount(), 3);
    ASSERT_TRUE(slide->Preroll(nullptr));
    EXPECT_EQ(slide->GoToBuild(1, 1.0), 0) << "not triggered";
    const double t0 = engine->GetTime() + 1.0;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, t0, nullptr, false));
    elements::TwoDElement* square = Element(*slide, 1);
    elements::TwoDElement* parts = Element(*slide, 2);
    ASSERT_NE(square, nullptr);
    ASSERT_NE(parts, nullptr);
    ASSERT_NE(parts->LayerAt(1), nullptr);
    const reroz::Handle squareLayer = square->LayerAt(0)->EngineLayer();
    const reroz::Handle partLayer = parts->LayerAt(1)->EngineLayer();
    const reroz::Handle wholeLayer = parts->LayerAt(0)->EngineLayer();
    auto times = BuildTimes();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_DOUBLE_EQ(times[squareLayer].first, t0 + 0.5);

    EXPECT_EQ(slide->GoToBuild(1, t0 + 5.0), 1);
    times = BuildTimes();
    ASSERT_EQ(times.count(partLayer), 1u);
    EXPECT_DOUBLE_EQ(times[partLayer].first, t0 + 5.0);
    EXPECT_EQ(times[partLayer].second, "in");
    EXPECT_EQ(times.count(wholeLayer), 0u);

    // The element's build out runs its own layer out and the part layer through its build-out
    // number, reversed; then the part's own step runs the part layer out.
    const size_t before = engine->CommandLog().size();
    EXPECT_EQ(slide->GoToBuild(9, t0 + 8.0), 2);
    std::vector<std::string> ran;
    const auto log = engine->CommandLog();
    for (size_t i = before; i < log.size(); ++i) {
        if (log[i].name.rfind("LayerBuild", 0) == 0) {
            ran.push_back(log[i].name);
            EXPECT_DOUBLE_EQ(log[i].time, t0 + 8.0) << log[i].name;
        }
    }
    const auto name = [](reroz::Handle h, const char* d) {
        return "LayerBuild " + std::to_string(h) + " " + d;
    };
    EXPECT_EQ(ran, (std::vector<std::string>{name(wholeLayer, "out"), name(partLayer, "in"),
                                             name(partLayer, "out")}));
    EXPECT_EQ(slide->GoToBuild(0, t0 + 9.0), 2) << "builds never go back";
}

// The slide resource hands an element its resolved document and asks it to redraw as a whole;
// it shows and hides the element through every layer.
TEST_F(TwoDSlideTest, ViewRedrawsFromTheResolvedDocumentAndFadesEveryLayer) {
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 1, 0, 1, 0);
    const auto slide = Make(doc);
    ASSERT_TRUE(slide->Preroll(nullptr));
    auto view = View(*slide, 1);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->HasLayers());
    EXPECT_EQ(view->GetLayerCount(ISlideElement::kAllLayers), 1);
    EXPECT_EQ(view->GetLayerCount(2), 0);

    kx::data::Slide_Element resolved = doc.elements(0);
    resolved.mutable_element()->mutable_fill()->mutable_color()->set_red(1);
    view->ApplyResolvedElement(resolved);
    EXPECT_TRUE(view->PlaceLayer(ISlideElement::kAllLayers, 0, {}, {}));
    ASSERT_FALSE(renderers.empty());
    EXPECT_FLOAT_EQ(renderers.front()->Record().element().element().fill().color().red(), 1.0f);

    const double t0 = engine->GetTime() + 0.1;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, t0, nullptr, false));
    engine->RenderUntil(t0 + 0.1);
    const int x = (20 + 190 + 75) / 10, y = (20 + 75) / 10;
    EXPECT_EQ(At(x, y)[1], 255);
    view->SetLayerOpacity(ISlideElement::kAllLayers, 0, 0.0f);
    view->SetLayerOpacity(ISlideElement::kAllLayers, 5, 1.0f);  // no such layer: nothing
    engine->RenderUntil(t0 + 0.3);
    EXPECT_EQ(At(x, y)[1], 0);
}

// A refused trigger is reported and runs no build; an untriggered, prerolled slide gives its
// engine object back.
TEST_F(TwoDSlideTest, RefusedTriggerRunsNoBuild) {
    kx::data::Slide doc = TwoDDoc();
    AddTwoDBuildIn(doc, AddSquare(doc, 1, 0, 1, 0), 1, 3, 0.0);
    auto slide = Make(doc);
    ASSERT_TRUE(slide->Preroll(nullptr));
    engine->InjectFailure(reroz::SoftwareEngine::Operation::Trigger, 1);
    test::HostErrorCapture errors;
    EXPECT_FALSE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, 1.0, nullptr, false));
    EXPECT_EQ(slide->GetCurrentBuildIndex(), -1);
    EXPECT_EQ(slide->GetObjectIndex(), -1);
    EXPECT_TRUE(BuildTimes().empty());
}

// The factory makes slides the 2D library draws only with the feature flag; a secondary slide
// is always engine-drawn and mirrors its primary's engine object.
TEST_F(TwoDSlideTest, FactoryChoosesByTheFeatureFlag) {
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 1, 0, 1, 0);

    auto plain = controller.CreateSlide(doc, 2, ZelUUID{}, "Main");
    EXPECT_NE(dynamic_cast<Slide*>(plain.get()), nullptr);

    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_slide_rendering(true);
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    int completed = 0;
    controller.Slides().SetTwoDServicesCompleter([&](TwoDElementServices& s) {
        ++completed;
        s.makeRenderer = services.makeRenderer;
        s.pool = &pool;
    });
    auto drawn = controller.CreateSlide(doc, 2, ZelUUID{}, "Main");
    auto* twoD = dynamic_cast<TwoDSlide*>(drawn.get());
    ASSERT_NE(twoD, nullptr);
    EXPECT_EQ(drawn->GetSourceName(), "Main");
    ASSERT_TRUE(controller.BuildSlide(*drawn, doc));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(twoD->GetElementCount(), 1u);
    ASSERT_TRUE(drawn->Preroll(nullptr));

    kx::data::Slide bad = doc;
    bad.mutable_uuid()->set_string("nope");
    EXPECT_FALSE(controller.CreateSlide(bad, 2, ZelUUID{}, "Main"));

    auto secondary = controller.CreateSecondarySlide(drawn, 4, ZelUUID{}, "Other");
    EXPECT_NE(dynamic_cast<Slide*>(secondary.get()), nullptr);
    EXPECT_TRUE(secondary->Preroll(nullptr)) << "made from the primary's engine object";
    controller.Shutdown();
}

// The elements of a slide a trigger shows are made with the presentation the trigger holds, not
// with the live state's (which still shows the slide before); other slides get none.
TEST_F(TwoDSlideTest, TriggeredSlideElementsTakeTheTriggersPresentation) {
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_slide_rendering(true);
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    UseLibraryRenderers();
    controller.Slides().SetTwoDServicesCompleter([&](TwoDElementServices& s) {
        s.makeRenderer = services.makeRenderer;
        s.pool = &pool;
    });
    using Key = kx::data::MusicKeyScale;
    SlideState live;
    live.mutable_presentation()->mutable_music()->mutable_original()->set_music_key(Key::MUSIC_KEY_C);
    live.mutable_presentation()->mutable_music()->mutable_user()->set_music_key(Key::MUSIC_KEY_D);
    zel_data::GetRenderStateStore().PresentationSlideState().Set(std::optional<SlideState>(live));
    SlideState trigger;
    trigger.mutable_presentation()->mutable_music()->mutable_original()->set_music_key(
        Key::MUSIC_KEY_E);
    trigger.mutable_presentation()->mutable_music()->mutable_user()->set_music_key(Key::MUSIC_KEY_F);
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 1, 0, 1, 0);

    auto triggered = controller.CreateSlide(doc, 2, ZelUUID{}, "Main");
    ASSERT_TRUE(controller.BuildTriggeredSlide(*triggered, doc, SlideTextElementInfo{},
                                               trigger.presentation(), &trigger));
    ASSERT_NE(Element(*triggered, 1), nullptr);
    EXPECT_EQ(Element(*triggered, 1)->Record().base_key().music_key(), Key::MUSIC_KEY_E);
    EXPECT_EQ(Element(*triggered, 1)->Record().target_key().music_key(), Key::MUSIC_KEY_F);

    auto other = controller.CreateSlide(doc, 2, ZelUUID{}, "Stage");
    ASSERT_TRUE(controller.BuildSlide(*other, doc));
    ASSERT_NE(Element(*other, 1), nullptr);
    EXPECT_NE(Element(*other, 1)->Record().base_key().music_key(), Key::MUSIC_KEY_C)
        << "not the live presentation's";
    zel_data::GetRenderStateStore().ResetForTesting();
    controller.Shutdown();
}

// The 2D library's own renderer draws a colour-filled element through the slide and the engine
// where the element is, and nothing around it.
TEST_F(TwoDSlideTest, LibraryRendererDrawsAColourFilledElement) {
    UseLibraryRenderers();
    kx::data::Slide doc = TwoDDoc();
    AddSquare(doc, 1, 0, 1, 0);
    const auto slide = Make(doc);
    ASSERT_TRUE(slide->Preroll(nullptr));
    const double t0 = engine->GetTime() + 0.1;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, t0, nullptr, false));
    engine->RenderUntil(t0 + 0.2);
    ASSERT_TRUE(engine->SnapshotPng(
        kTwoDOutput,
        (std::filesystem::temp_directory_path() / "zel-twod-library-colour.png").string()));
    const auto inside = At((20 + 190 + 75) / 10, (20 + 75) / 10);
    EXPECT_EQ(inside[0], 0);
    EXPECT_GT(inside[1], 250);
    EXPECT_EQ(inside[2], 0);
    EXPECT_EQ(At((20 + 190) / 10 - 2, (20 + 75) / 10)[1], 0) << "left of the element";
    EXPECT_EQ(At((20 + 190 + 150) / 10 + 2, (20 + 75) / 10)[1], 0) << "right of the element";
}

// A 2D slide whose element is filled with a video, drawn by the 2D library's own renderer and
// the software engine: the clip's bars show in the element (never the renderer's white shape),
// mirrored once when the element or the media is flipped and not at all when both are. The
// renderer's picture of the element's shape masks the clip: an element without its closed
// outline would mask it all away.
TEST_F(TwoDSlideTest, AVideoFilledElementShowsTheClipWhereItIs) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zel-twod-media-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "bars.mkv").string();
    zel::testing::ClipFormat clipFormat;
    clipFormat.width = 320;
    clipFormat.height = 180;
    clipFormat.bars = true;
    clipFormat.counter = false;
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo(clip, clipFormat, &error)) << error;

    struct AnyUrl final : IURLResolver {
        std::string path;
        bool Resolve(const kx::data::URL&, std::string* out) override {
            *out = path;
            return true;
        }
    } resolver;
    resolver.path = clip;
    IElementServices elementServices;
    UseLibraryRenderers();
    services.elementServices = &elementServices;
    services.urlResolver = &resolver;

    struct Case {
        const char* name;
        kx::data::Graphics_Element::FlipMode elementFlip;
        bool mediaFlip;
        bool mirrored;
    };
    const std::vector<Case> cases = {
        {"plain", kx::data::Graphics_Element::FLIP_MODE_NONE, false, false},
        {"element flipped", kx::data::Graphics_Element::FLIP_MODE_HORIZONTAL, false, true},
        {"media flipped", kx::data::Graphics_Element::FLIP_MODE_NONE, true, true},
        {"both flipped", kx::data::Graphics_Element::FLIP_MODE_HORIZONTAL, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::Slide doc = TwoDDoc();
        auto* graphics = AddSquare(doc, 1, 0, 1, 0)->mutable_element();
        graphics->mutable_bounds()->mutable_origin()->set_x(160);
        graphics->mutable_bounds()->mutable_origin()->set_y(90);
        graphics->mutable_bounds()->mutable_size()->set_width(1600);
        graphics->mutable_bounds()->mutable_size()->set_height(900);
        graphics->set_flipmode(c.elementFlip);
        auto* fill = graphics->mutable_fill();
        fill->set_enable(true);
        auto* media = fill->mutable_media();
        media->mutable_url()->set_absolute_string("file://" + clip);
        auto* drawing = media->mutable_video()->mutable_drawing();
        drawing->set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_FIT);
        drawing->mutable_natural_size()->set_width(320);
        drawing->mutable_natural_size()->set_height(180);
        drawing->set_flipped_horizontally(c.mediaFlip);
        const auto slide = Make(doc);
        ASSERT_EQ(slide->GetElementCount(), 1u);
        ASSERT_TRUE(slide->Preroll(&resolver));
        elements::TwoDElement* element = Element(*slide, 1);
        ASSERT_NE(element, nullptr);
        ASSERT_NE(element->LayerAt(0), nullptr) << "no layer for the video fill";
        EXPECT_TRUE(element->LayerAt(0)->HasEngineLayer());
        const double t0 = engine->GetTime() + 0.1;
        ASSERT_TRUE(slide->Trigger(nullptr, 0, kTwoDSlideLayer, t0, nullptr, false));
        engine->RenderUntil(t0 + 0.2);
        ASSERT_TRUE(
            engine->SnapshotPng(kTwoDOutput, (std::filesystem::temp_directory_path() /
                                              (std::string("zel-twod-media-") + c.name + ".png"))
                                                 .string()));
        // Eight bars of 20 output pixels from x 16: white first, black last (mirrored: the
        // other way round). Outside the element: the slide's transparent black.
        const auto first = At(c.mirrored ? 166 : 26, 54);
        const auto last = At(c.mirrored ? 26 : 166, 54);
        EXPECT_GT(first[0], 220) << int(first[0]) << " " << int(first[1]) << " " << int(first[2]);
        EXPECT_GT(first[1], 220);
        EXPECT_GT(first[2], 220);
        EXPECT_LT(last[0] + last[1] + last[2], 60)
            << int(last[0]) << " " << int(last[1]) << " " << int(last[2]);
        EXPECT_EQ(At(8, 54)[0], 0) << "left of the element";
        EXPECT_EQ(At(184, 54)[0], 0) << "right of the element";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
