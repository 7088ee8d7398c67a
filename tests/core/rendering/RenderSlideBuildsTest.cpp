// Render-side slides on the software engine (manual clock): their elements, builds at their
// times, failed triggers, secondary slides and a full 30-element slide drawn and sampled.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "common/Uuid.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderSlide.h"
#include "core/rendering/RenderSlideElement.h"
#include "base/runtime/WorkspaceStore.h"
#include "graphicsData.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "screens.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace {

using namespace rendering;

// The virtual output that SetUp configures, At samples and the controller test names as its render
// id. These have to agree, or the samples would look at an output that shows nothing of the slide.
constexpr const char* kOutput = "VIRTUAL-1";
constexpr int kSlideLayer = 2;

// Builds a fixed UUID text from two numbers, so a test can name an object again without storing
// its id. Here kind 0 is an element, slide or screen, 1 an element's build in, and 10 and up its
// child builds. Id(15, 1) gives 0000000F-0000-4000-8000-000000000001. The text takes 36 characters
// and a terminator, which fits the 40 bytes.
std::string Id(int n, int kind = 0) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, kind);
    return text;
}

// Element n: a 40 × 40 square in a grid of 10 columns of a 1920 × 1080 slide.
kx::data::Slide_Element* AddElement(kx::data::Slide& slide, int n) {
    auto* e = slide.add_elements();
    auto* g = e->mutable_element();
    g->mutable_uuid()->set_string(Id(n));
    g->set_name("E" + std::to_string(n));
    // Cells are 190 units apart and bounds are 150 wide, so neighbours leave a gap of 40 and a
    // sample at one element's centre can't hit another. Element 11 starts at (210, 210).
    g->mutable_bounds()->mutable_origin()->set_x(20 + (n % 10) * 190);
    g->mutable_bounds()->mutable_origin()->set_y(20 + (n / 10) * 190);
    g->mutable_bounds()->mutable_size()->set_width(150);
    g->mutable_bounds()->mutable_size()->set_height(150);
    g->set_opacity(1.0);
    return e;
}

// Gives element n a build in with that start and delay, listed in the build order.
void AddBuildIn(kx::data::Slide& slide, kx::data::Slide_Element* e, int n, int start, double delay,
                double duration) {
    auto* build = e->mutable_build_in();
    build->mutable_uuid()->set_string(Id(n, 1));
    // The tests use the start kinds as plain numbers: 0 on click, which opens a new build, 1 with
    // previous, 2 after previous, 3 with the slide.
    build->set_start(kx::data::Slide_Element_Build_Start(start));
    build->set_delaytime(delay);
    build->mutable_transition()->set_duration(duration);
    // The order list refers to the build's id, not the element's, and follows the order of the
    // calls. "With previous" and "after previous" are resolved against it, so swapping two
    // AddBuildIn calls changes the expected times.
    slide.add_element_build_order()->set_string(Id(n, 1));
}

// Turns the element into one that only plays sound. BuildElements makes no render element for it,
// so from there on an element's index in the document is one higher than its index in the render
// slide.
void AddAudioFill(kx::data::Slide_Element* e) {
    auto* fill = e->mutable_element()->mutable_fill();
    fill->set_enable(true);
    fill->mutable_media()->mutable_url()->set_absolute_string("file:///a.wav");
    fill->mutable_media()->mutable_audio();
}

// The slide is ten times the 192 × 108 output in both directions, which is why the tests divide
// slide coordinates by 10 before they sample.
kx::data::Slide SlideDoc() {
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string(Id(999));
    slide.mutable_size()->set_width(1920);
    slide.mutable_size()->set_height(1080);
    return slide;
}

// What the host's drawing does through the slide resource: make the layer, paint it one colour.
void DrawElement(ISlideElement& element, uint8_t b, uint8_t g, uint8_t r) {
    // An element split into layers is painted through a layer kind of its own, any other as a
    // whole. CreateLayer and Resize must be given the same kind and index to address the same
    // layer.
    const int32_t kind = element.HasLayers() ? 6 : ISlideElement::kWholeElement;
    // ASSERT only leaves this helper, not the test that called it. After a failure here the test
    // runs on with an unpainted element, so later pixel failures may only be a consequence.
    ASSERT_TRUE(element.CreateLayer(kind, 0, {}, {150, 150}, {}));
    element.Resize(kind, 0, {}, {150, 150}, 0, false,
                   [=](int32_t width, int32_t height, uint8_t* pixels) {
                       for (int32_t i = 0; i < width * height; ++i) {
                           // The buffer is written in the order blue, green, red, alpha, while At
                           // returns red first. Painting (0, 255, 0) looks the same either way,
                           // but (n * 8, 255 - n * 8, 255) is sampled as {255, 255 - n * 8, n * 8,
                           // 255}.
                           pixels[i * 4 + 0] = b;
                           pixels[i * 4 + 1] = g;
                           pixels[i * 4 + 2] = r;
                           pixels[i * 4 + 3] = 255;
                       }
                   });
}

// Gives each test a fresh software engine with one small output. The clock is manual: time moves
// on when a test calls RenderUntil or Advance, so exact times can be compared. Slides take a raw
// pointer to the engine, which works because a test's local slides are destroyed before the
// fixture's members.
class RenderSlideBuildsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The workspace store is shared by the whole process, so what an earlier test left in it
        // has to go before this one starts.
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        reroz::OutputRecord output;
        output.renderId = kOutput;
        output.mode.width = 192;
        output.mode.height = 108;
        engine->ConfigureOutputs({output});
        // Gives the layer that the tests trigger on one default composition record, in place
        // before any slide is triggered there.
        engine->SetLayerComposition(kSlideLayer, {reroz::CompositionRecord{}}, 0.0);
    }
    // Waits for notifications still under way before the fixture's members, the engine among them,
    // are destroyed.
    void TearDown() override { zel_data::GetWorkspaceStore().WaitForPendingNotifications(); }

    std::shared_ptr<Slide> Make(const kx::data::Slide& doc) {
        auto slide = std::make_shared<Slide>(engine.get());
        // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(slide->Init(doc, 0));
        slide->BuildElements(services, doc, {});
        return slide;
    }
    // Engine times of the layer builds asked for, by engine layer handle.
    std::map<reroz::Handle, double> BuildTimes() {
        std::map<reroz::Handle, double> out;
        for (const auto& command : engine->CommandLog()) {
            unsigned long long handle = 0;
            char direction[8] = {};
            // Matches log entries such as "LayerBuild 12 In" and skips commands with other names.
            // The width 7 leaves room for the terminator in the 8 bytes. If a layer has several
            // entries, the last one's time is kept.
            if (std::sscanf(command.name.c_str(), "LayerBuild %llu %7s", &handle, direction) == 2) {
                out[reroz::Handle(handle)] = command.time;
            }
        }
        return out;
    }
    // Finds the engine handle of element n, using its first build layer if it is layered and its
    // composite layer otherwise. It returns 0 when the element or layer doesn't exist. Looking up
    // a handle without a build in the map then yields time 0.0, so the comparison fails instead of
    // crashing.
    reroz::Handle LayerOf(Slide& slide, int n) {
        ZelUUID uuid{};
        zel::ParseUUIDString(Id(n), &uuid);
        auto view = std::dynamic_pointer_cast<RenderSlideElement>(slide.FindElement(uuid));
        if (!view) {
            return 0;
        }
        elements::ElementBase* element = &view->Element();
        layers::Layer* layer = element->IsLayered() ? element->GetLayer(kBuildLayer, 0)
                                                    : element->GetLayer(kCompositeLayer, 0);
        return layer != nullptr ? layer->EngineLayer() : 0;
    }
    // Takes output pixels, not slide units, and returns red, green, blue, alpha.
    std::array<uint8_t, 4> At(int x, int y) { return engine->SamplePixel(kOutput, x, y); }

    IElementServices services;
    std::unique_ptr<reroz::SoftwareEngine> engine;
};

TEST_F(RenderSlideBuildsTest, BuildsRunAtTheirTimesBehindASkippedElement) {
    // Element 0 plays sound only and gets no render element: the later ones must keep their own
    // builds. Start kinds 3, 1, 0, 2 give two builds of two steps each.
    kx::data::Slide doc = SlideDoc();
    AddAudioFill(AddElement(doc, 0));
    AddBuildIn(doc, AddElement(doc, 1), 1, 3, 0.5, 1.0);   // with slide, delay 0.5
    AddBuildIn(doc, AddElement(doc, 2), 2, 1, 0.25, 2.0);  // with previous (0.5) + 0.25
    AddBuildIn(doc, AddElement(doc, 3), 3, 0, 0.0, 1.5);   // on click: build 1 at 0
    AddBuildIn(doc, AddElement(doc, 4), 4, 2, 0.1, 1.0);   // after previous: 1.5 + 0.1
    const auto slide = Make(doc);
    ASSERT_EQ(slide->GetElementCount(), 4u);
    ASSERT_TRUE(slide->HasBuilds());
    ASSERT_EQ(slide->GetBuildCount(), 2);
    // Each step counts with its own delay plus duration: 0.5 + 1.0 = 1.5 and 0.25 + 2.0 = 2.25.
    // Steps that run together give the larger value, while a step after the previous one adds its
    // span.
    EXPECT_DOUBLE_EQ(slide->GetBuildDuration(0), 2.25);  // spans 1.5, then 2.25 with it
    EXPECT_DOUBLE_EQ(slide->GetBuildDuration(1), 2.6);   // 1.5 + 1.1

    ASSERT_TRUE(slide->Preroll(nullptr));
    // Starts at 1 because element 0 has no render element to find. Painting comes after Preroll
    // and before Trigger, as in the other tests that draw.
    for (int n = 1; n <= 4; ++n) {
        ZelUUID uuid{};
        zel::ParseUUIDString(Id(n), &uuid);
        auto element = slide->FindElement(uuid);
        ASSERT_TRUE(element) << n;
        DrawElement(*element, 0, 255, 0);
    }
    // A second ahead of the clock, so the trigger and its builds can be scheduled before they are
    // due.
    const double t0 = engine->GetTime() + 1.0;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kSlideLayer, t0, nullptr, false));
    EXPECT_EQ(slide->GetCurrentBuildIndex(), 0);

    auto times = BuildTimes();
    // Two entries mean that Trigger sent the steps of build 0 only. Elements 3 and 4 belong to
    // build 1 and wait for GoToBuild.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[LayerOf(*slide, 1)], t0 + 0.5);
    EXPECT_DOUBLE_EQ(times[LayerOf(*slide, 2)], t0 + 0.75);

    // Before the slide's build time element 1 is hidden; after it, shown.
    engine->RenderUntil(t0 + 0.45);
    // The centre of element 1 is (285, 95) on the slide, which integer division turns into output
    // pixel (28, 9).
    const int x1 = (20 + 190 + 75) / 10, y1 = (20 + 75) / 10;
    EXPECT_EQ(At(x1, y1)[1], 0);
    engine->RenderUntil(t0 + 0.55);
    EXPECT_EQ(At(x1, y1)[1], 255);

    // Build 5 doesn't exist, so the call goes to the last one, 1, and returns that. The time
    // passed in becomes the zero point of the build: element 3 starts at t0 + 10.0 and element 4
    // at 10.0 + 1.5 + 0.1 = 11.6 after t0.
    int32_t reached = slide->GoToBuild(5, t0 + 10.0);
    EXPECT_EQ(reached, 1);
    times = BuildTimes();
    EXPECT_DOUBLE_EQ(times[LayerOf(*slide, 3)], t0 + 10.0);
    EXPECT_DOUBLE_EQ(times[LayerOf(*slide, 4)], t0 + 11.6);
    EXPECT_EQ(slide->GoToBuild(0, t0 + 20.0), 1) << "builds never go back";
}

// Both cases use two elements, the second starting with the first, and differ in how the first one
// starts. The offset of 0.5 moves a first step that starts after previous and carries the second
// along: 0.0 becomes 0.5 for both. A first step tied to the slide stays at 0.0, and so does the
// second.
TEST_F(RenderSlideBuildsTest, TriggerTransitionDelaysOnlyChainedStepsOfBuildZero) {
    struct Case {
        const char* name;
        int firstStart;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"after previous: it and the steps chained to it move", 2, {0.5, 0.5}},
        {"with the slide: nothing moves", 3, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        kx::data::Slide doc = SlideDoc();
        AddBuildIn(doc, AddElement(doc, 0), 0, c.firstStart, 0.0, 1.0);
        AddBuildIn(doc, AddElement(doc, 1), 1, 1, 0.0, 1.0);
        const auto slide = Make(doc);
        slide->OffsetTimedBuilds(0.5);
        const auto& build = slide->Builds().Builds().at(0);
        ASSERT_EQ(build.size(), 2u) << c.name;
        EXPECT_DOUBLE_EQ(build[0].startTime, c.expected[0]) << c.name;
        EXPECT_DOUBLE_EQ(build[1].startTime, c.expected[1]) << c.name;
    }
}

TEST_F(RenderSlideBuildsTest, RevealPassAddressesTheElementBehindASkippedOne) {
    kx::data::Slide doc = SlideDoc();
    AddAudioFill(AddElement(doc, 0));
    AddElement(doc, 1);  // a plain element that would be misaddressed
    // Third in the document but second in the render slide, since the audio element is dropped.
    // Its steps must therefore carry index 1.
    auto* text = AddElement(doc, 2);
    text->mutable_build_in()->mutable_transition()->set_duration(0.5);
    for (int k = 0; k < 3; ++k) {
        auto* child = text->add_childbuilds();
        child->mutable_uuid()->set_string(Id(2, 10 + k));
        child->set_index(uint32_t(k));
    }
    text->set_reveal_from_index(3);
    // Only the third child's build is listed. The first two parts are not, so they have to come
    // from the pass that adds what is already revealed, which puts them into build 0 with start
    // kind 3.
    doc.add_element_build_order()->set_string(Id(2, 12));  // the third part on click
    const auto slide = Make(doc);
    ASSERT_EQ(slide->GetElementCount(), 2u);
    const auto& builds = slide->Builds().Builds();
    // Build 0 holds three steps of the text element, the last two for parts 0 and 1. Build 1 holds
    // the single step for part 2.
    ASSERT_EQ(builds.size(), 2u);
    // The text element is render element 1, never 2 (past the end) and never 0 (the plain one).
    ASSERT_EQ(builds[0].size(), 3u);
    for (const BuildStep& step : builds[0]) {
        EXPECT_EQ(step.Index(), 1u);
        EXPECT_EQ(step.startKind, 3);
    }
    EXPECT_EQ(builds[0][1].part, 0);
    EXPECT_EQ(builds[0][2].part, 1);
    ASSERT_EQ(builds[1].size(), 1u);
    EXPECT_EQ(builds[1][0].Index(), 1u);
    EXPECT_EQ(builds[1][0].part, 2);
}

TEST_F(RenderSlideBuildsTest, RefusedTriggerIsReportedAndRunsNoBuild) {
    // Must exist before the trigger that fails, or the reported error would not be collected.
    test::HostErrorCapture errors;
    kx::data::Slide doc = SlideDoc();
    AddBuildIn(doc, AddElement(doc, 0), 0, 3, 0.0, 1.0);
    const auto slide = Make(doc);
    ASSERT_TRUE(slide->Preroll(nullptr));
    ZelUUID uuid{};
    zel::ParseUUIDString(Id(0), &uuid);
    DrawElement(*slide->FindElement(uuid), 0, 0, 255);

    // Makes one trigger fail. The next one goes through, which the end of the test relies on.
    engine->InjectFailure(reroz::SoftwareEngine::Operation::Trigger, 1);
    EXPECT_FALSE(slide->Trigger(nullptr, 0, kSlideLayer, 0.0, nullptr, false));
    // Compares the whole list, so a second message would fail the test just as a missing one
    // would.
    EXPECT_EQ(errors.Texts(),
              std::vector<std::string>{"Assuming we've done everything right a trigger will never "
                                       "fail here."});
    // Both indexes stay at -1 after a refusal, and no layer build reaches the engine. The slide
    // can be triggered again without another Preroll.
    EXPECT_EQ(slide->GetObjectIndex(), -1);
    EXPECT_EQ(slide->GetCurrentBuildIndex(), -1);
    EXPECT_TRUE(BuildTimes().empty());
    EXPECT_EQ(slide->GoToBuild(3, 0.0), 0) << "never triggered";

    // A second trigger that the engine takes runs build 0.
    EXPECT_TRUE(slide->Trigger(nullptr, 0, kSlideLayer, 0.0, nullptr, false));
    EXPECT_EQ(slide->GetCurrentBuildIndex(), 0);
    EXPECT_EQ(BuildTimes().size(), 1u);
}

TEST_F(RenderSlideBuildsTest, SecondaryShowsItsPrimaryAfterThePrimaryOwnerLetGo) {
    kx::data::Slide doc = SlideDoc();
    doc.set_draws_background_color(true);
    // The background is red and the element green, so a green sample shows that the element itself
    // was drawn and not just the slide behind it.
    doc.mutable_background_color()->set_red(1.0f);
    doc.mutable_background_color()->set_alpha(1.0f);
    AddElement(doc, 0);
    auto primary = Make(doc);
    ASSERT_TRUE(primary->Preroll(nullptr));
    ZelUUID uuid{};
    zel::ParseUUIDString(Id(0), &uuid);
    DrawElement(*primary->FindElement(uuid), 0, 255, 0);

    auto secondary = std::make_shared<Slide>(engine.get());
    ASSERT_TRUE(secondary->InitFromPrimary(primary, 0));
    secondary->BuildElements(services, doc, {});
    EXPECT_EQ(secondary->GetElementCount(), 0u) << "a secondary builds nothing";
    EXPECT_FALSE(secondary->HasBuilds());
    std::weak_ptr<Slide> watch = primary;
    // Drops the test's own reference. From here the secondary's shared ownership is what keeps the
    // primary and its painted element alive.
    primary.reset();
    EXPECT_FALSE(watch.expired()) << "the secondary keeps its primary";

    ASSERT_TRUE(secondary->Preroll(nullptr));
    ASSERT_TRUE(secondary->Trigger(nullptr, 0, kSlideLayer, 0.0, nullptr, false));
    engine->Advance(0.05);
    // Element 0 covers 20 to 170 on the slide, so about 2 to 17 on the output, and (9, 9) lies
    // well inside it.
    EXPECT_EQ(At(9, 9), (std::array<uint8_t, 4>{0, 255, 0, 255})) << "the primary's element";
    secondary.reset();
    // Once the secondary is gone the primary goes too, so nothing else, the engine included, still
    // owns it.
    EXPECT_TRUE(watch.expired());
}

TEST_F(RenderSlideBuildsTest, ThirtyElementSlideDrawsEveryElementInItsBuild) {
    kx::data::Slide doc = SlideDoc();
    doc.set_draws_background_color(true);
    doc.mutable_background_color()->set_blue(0.5f);
    doc.mutable_background_color()->set_alpha(1.0f);
    // Elements 0-14 show with the slide, 15-29 on the first click, each 0.1 s after the last.
    for (int n = 0; n < 30; ++n) {
        auto* e = AddElement(doc, n);
        // Elements 0 to 14 start together with build 0. Element 15 opens build 1 on click, and
        // each later one starts after the one before, so element n starts (n - 15) * 0.1 s into
        // that build.
        const int start = n < 15 ? 1 : (n == 15 ? 0 : 2);
        AddBuildIn(doc, e, n, start, 0.0, 0.1);
    }
    const auto slide = Make(doc);
    ASSERT_EQ(slide->GetElementCount(), 30u);
    ASSERT_TRUE(slide->Preroll(nullptr));
    for (int n = 0; n < 30; ++n) {
        ZelUUID uuid{};
        zel::ParseUUIDString(Id(n), &uuid);
        auto element = slide->FindElement(uuid);
        ASSERT_TRUE(element);
        // Gives each element its own colour, so one drawn in another's place is noticed. The
        // largest value, 29 * 8 = 232, still fits a byte.
        DrawElement(*element, uint8_t(n * 8), uint8_t(255 - n * 8), 255);
    }
    const double t0 = engine->GetTime() + 0.5;
    ASSERT_TRUE(slide->Trigger(nullptr, 0, kSlideLayer, t0, nullptr, false));
    engine->RenderUntil(t0 + 0.1);
    // The centre of element n in output pixels: n = 15 is (1045, 285) on the slide and (104, 28)
    // here.
    const auto centre = [](int n) {
        return std::pair<int, int>{(20 + (n % 10) * 190 + 75) / 10,
                                   (20 + (n / 10) * 190 + 75) / 10};
    };
    for (int n = 0; n < 30; ++n) {
        const auto [x, y] = centre(n);
        const auto px = At(x, y);
        if (n < 15) {
            EXPECT_EQ(px, (std::array<uint8_t, 4>{255, uint8_t(255 - n * 8), uint8_t(n * 8), 255}))
                << n;
        } else {
            // Only the background shows here: a blue of 0.5 is 127.5 of 255 and comes out as 128.
            EXPECT_EQ(px, (std::array<uint8_t, 4>{0, 0, 128, 255})) << n << " waits for its build";
        }
    }
    ASSERT_EQ(slide->GoToBuild(1, t0 + 1.0), 1);
    // The last element, 29, starts 1.4 s into the build, and the extra 0.05 s gives it time to
    // appear.
    engine->RenderUntil(t0 + 1.0 + 0.1 * 14 + 0.05);
    for (int n = 15; n < 30; ++n) {
        const auto [x, y] = centre(n);
        EXPECT_EQ(At(x, y)[3], 255);
        // The background has no red, so a red of 255 can only come from the element.
        EXPECT_EQ(At(x, y)[0], 255) << n;
    }
    // Every command was sent ahead of its time: the trigger 0.5 s early, and build 1 while the
    // clock stood near t0 + 0.1.
    EXPECT_EQ(engine->LateCommands(), 0);
    // Writes a picture for a person to look at, only if the variable names a directory. Without it
    // the test leaves no file behind.
    const char* dir = std::getenv("ZEL_TEST_PNG_DIR");
    if (dir != nullptr) {
        EXPECT_TRUE(engine->SnapshotPng(kOutput, std::string(dir) + "/thirty-elements.png"));
    }
}

TEST_F(RenderSlideBuildsTest, ControllerBuildsTriggersAndMovesThroughBuilds) {
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    // The controller works on the fixture's engine through a raw pointer, so Shutdown comes at the
    // end of the test, while the engine still exists.
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    kx::data::QuorvaneWorkspace workspace;
    auto* q = workspace.add_zel_screens();
    q->set_name("Main");
    q->mutable_uuid()->set_string(Id(500));
    q->set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    // One screen whose unit rectangle covers the whole output. Its mode repeats the 192 × 108 at
    // 60 Hz from SetUp.
    auto* s = q->mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(1920);
    s->mutable_bounds()->mutable_size()->set_height(1080);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(kOutput);
    d->set_render_id(kOutput);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(192);
    d->mutable_mode()->set_height(108);
    d->mutable_mode()->set_refresh_rate(60);
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));

    kx::data::Slide doc = SlideDoc();
    // Start kinds 3, 0 and 0 give three builds: one with the slide and one for each click.
    AddBuildIn(doc, AddElement(doc, 0), 0, 3, 0.0, 0.5);
    AddBuildIn(doc, AddElement(doc, 1), 1, 0, 0.0, 0.5);
    AddBuildIn(doc, AddElement(doc, 2), 2, 0, 0.0, 0.5);
    ZelUUID screen{};
    zel::ParseUUIDString(Id(500), &screen);
    auto slide = controller.CreateSlide(doc, 2, screen, "Main");
    ASSERT_TRUE(slide);
    ASSERT_TRUE(controller.BuildSlide(*slide, doc));
    EXPECT_EQ(slide->GetBuildCount(), 3);
    ASSERT_TRUE(slide->Preroll(nullptr));
    int32_t reached = -1;
    // Before the trigger the answer is false and the reached build is 0, although build 1 exists.
    EXPECT_FALSE(controller.GoToSlideBuild(slide.get(), 1, &reached)) << "not triggered yet";
    EXPECT_EQ(reached, 0);
    controller.RenderLock().LockRender(engine->GetTime() + 0.1);
    // TriggerSlide takes no time itself; the call sits between LockRender, which is given one, and
    // UnlockRender. EXPECT is needed here, since an ASSERT that failed would leave the test with
    // the render lock still held.
    EXPECT_TRUE(controller.TriggerSlide(slide, nullptr, nullptr, nullptr, false));
    controller.RenderLock().UnlockRender();
    EXPECT_EQ(slide->GetCurrentBuildIndex(), 0);
    EXPECT_TRUE(controller.GoToSlideBuild(slide.get(), 1, &reached));
    EXPECT_EQ(reached, 1);
    // The result tells whether the requested build was reached, not whether anything moved: asking
    // for 7 goes on to build 2 and still answers false.
    EXPECT_FALSE(controller.GoToSlideBuild(slide.get(), 7, &reached));
    EXPECT_EQ(reached, 2) << "clamped to the last build";

    // A refused trigger answers false and leaves the slide untriggered.
    auto second = controller.CreateSlide(doc, 2, screen, "Main");
    ASSERT_TRUE(controller.BuildSlide(*second, doc));
    ASSERT_TRUE(second->Preroll(nullptr));
    engine->InjectFailure(reroz::SoftwareEngine::Operation::Trigger, 1);
    test::HostErrorCapture errors;
    EXPECT_FALSE(controller.TriggerSlide(second, nullptr, slide.get(), nullptr, false));
    EXPECT_EQ(second->GetCurrentBuildIndex(), -1);
    controller.Shutdown();
}

// The host's text layers reach the element they were asked for: it gets one build layer per
// described layer, keyed by its text build, and its neighbours stay as they were.
TEST_F(RenderSlideBuildsTest, ControllerHandsTheHostsTextLayersToTheirElements) {
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    kx::data::Slide doc = SlideDoc();
    AddElement(doc, 0);
    AddElement(doc, 1);
    SlideTextElementInfo text;
    for (const int build : {1, 2}) {
        SlideTextElementLayerInfo layer;
        layer.set_layer_type(kx::data::SlideElementTextRenderInfo::LAYER_TYPE_OVER);
        layer.set_text_build_index(build);
        // The key has to be the element's UUID text, as this is how the layers find their element.
        // The first pass creates the entry and the second adds to it, so element 1 ends up with
        // two layers, for text builds 1 and 2.
        text[Id(1)].push_back(layer);
    }
    ZelUUID first{};
    ZelUUID second{};
    zel::ParseUUIDString(Id(0), &first);
    zel::ParseUUIDString(Id(1), &second);

    // No workspace has been applied in this test, and the slide is created all the same.
    auto described = controller.CreateSlide(doc, 2, ZelUUID{}, "");
    ASSERT_TRUE(described);
    ASSERT_TRUE(controller.BuildSlideWithTextInfo(*described, doc, text));
    ASSERT_TRUE(described->FindElement(second));
    EXPECT_TRUE(described->FindElement(second)->HasLayers());
    EXPECT_EQ(described->FindElement(second)->GetLayerCount(kBuildLayer), 2);
    EXPECT_FALSE(described->FindElement(first)->HasLayers());

    // The same document built without text information has no layers, which shows that they come
    // from the description passed in and not from the document.
    auto plain = controller.CreateSlide(doc, 2, ZelUUID{}, "");
    ASSERT_TRUE(controller.BuildSlide(*plain, doc));
    EXPECT_FALSE(plain->FindElement(second)->HasLayers());
    controller.Shutdown();
}

}  // namespace
