// Screen identification overlays and look labels drawn by the 2D library on a manual-clock
// software engine, sampled at their colours: output frames cyan, red, magenta, yellow in output
// order (4 px); label diamonds from 0xDC9E4735 (video input, bottom) to 0xDC9D7F1C (messages).

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "TwoDLibraryTestUtil.h"
#include "WorkspaceTestUtil.h"
#include "core/rendering/IdentificationOverlay.h"
#include "core/rendering/LookLayerLabel.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/KX2D.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/RecordingRenderEngine.h"

namespace rendering {
namespace {

using namespace workspace_test;
using Pixel = std::array<uint8_t, 4>;

// The tolerance bounds each channel on its own, alpha included, not the sum of the differences.
// With 8, {8, 247, 255, 255} still matches cyan, while {9, 255, 255, 255} does not.
bool Near(const Pixel& a, const Pixel& b, int tolerance) {
    for (size_t i = 0; i < 4; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string Show(const Pixel& p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
}

std::shared_ptr<kx2d::IKX2DInternal> MakeLibrary() {
    return twod_test::MakeTwoDLibrary();
}

// The halves are chosen to tell rounding modes apart: 10.5 must give 11 and -2.5 must give -3,
// where rounding to even would give 10 and -2. The frame rate is passed through unrounded.
TEST(IdentificationOverlayDescription, OutputsRoundHalvesAwayFromZero) {
    const auto bare = IdentificationOverlay::Describe("Main", {});
    EXPECT_EQ(bare.screen_name(), "Main");
    EXPECT_EQ(bare.outputs_size(), 0);
    const auto message =
        IdentificationOverlay::Describe("Main", {{"Left", {10.5f, 20.4f, 1919.6f, 1080.5f}, 59.94},
                                                 {"Right", {-0.5f, -2.5f, 0.49f, 1e12f}, 50.0}});
    // An ASSERT, because the element accesses below index both outputs and must not run on a
    // shorter list.
    ASSERT_EQ(message.outputs_size(), 2);
    const auto& left = message.outputs(0);
    EXPECT_EQ(left.name(), "Left");
    const std::array<int32_t, 4> leftRect{left.x(), left.y(), left.width(), left.height()};
    EXPECT_EQ(leftRect, (std::array<int32_t, 4>{11, 20, 1920, 1081}));
    EXPECT_DOUBLE_EQ(left.frame_rate(), 59.94);
    const auto& right = message.outputs(1);
    const std::array<int32_t, 4> rightRect{right.x(), right.y(), right.width(), right.height()};
    // -0.5 becomes -1 and 0.49 becomes 0. A width of 1e12 does not fit an int32_t and is held at
    // INT32_MAX, because converting it directly would be undefined.
    EXPECT_EQ(rightRect, (std::array<int32_t, 4>{-1, -3, 0, INT32_MAX}));
}

// Label texts are treated as format strings that get no arguments. "%%" collapses to "%", and a
// placeholder expands to nothing and is reported. "%d Slides %s" has two placeholders but yields a
// single report, and its surrounding spaces survive.
TEST(LookLayerLabelText, FormatsWithoutArguments) {
    struct Case {
        std::string text;
        std::string expected;
        std::vector<std::string> reports;
    } cases[] = {
        {"Props", "Props", {}},
        {"100%% Media", "100% Media", {}},
        {"%d Slides %s", " Slides ", {"Insufficient parameters given for format string"}},
        {"Broken %",
         "Broken ",
         {"Invalid format string", "Insufficient parameters given for format string"}},
        // A translation with a stray byte keeps what comes before it, and a sequence cut short
        // by a letter keeps the letter; neither is an invalid format.
        {"Media\xFF more", "Media", {}},
        {"M\xC3"
         "edia",
         "Media",
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reports;
        EXPECT_EQ(LookLayerLabel::ExpandLabelText(c.text, &reports), c.expected) << c.text;
        // The whole vector is compared, so the order of reports counts as well: "Broken %" must
        // report the invalid format before the missing parameters.
        EXPECT_EQ(reports, c.reports) << c.text;
    }
}

// The real library, except that it makes no overlay renderers.
class NoOverlaysLibrary final : public kx2d::IKX2DInternal {
public:
    explicit NoOverlaysLibrary(std::shared_ptr<kx2d::IKX2DInternal> real)
        : real_(std::move(real)) {}
    std::unique_ptr<kx2d::IRenderer> CreateIdentificationOverlay(
        const kx::data::IdentificationOverlay&) override {
        // The null renderer is the case under test: callers have to treat it as a failed creation
        // although the library itself is present.
        return nullptr;
    }
    std::unique_ptr<kx2d::IRenderer> CreateLayerIdentificationOverlay(
        const kx::data::LayerIdentificationOverlay&) override {
        return nullptr;
    }
    std::unique_ptr<kx2d::IRenderer> CreateTestPatternComposite(
        const kx::data::TestPatternRenderSettings& s) override {
        return real_->CreateTestPatternComposite(s);
    }
    std::vector<kx::data::TestPatternDefinition> GetTestPatternCatalogue() override {
        return real_->GetTestPatternCatalogue();
    }
    std::vector<uint8_t> RenderTestPatternToBuffer(const kx::data::TestPatternRenderSettings& s,
                                                   unsigned w, unsigned h) override {
        return real_->RenderTestPatternToBuffer(s, w, h);
    }
    std::unique_ptr<kx2d::ISlideElementRenderer> CreateSlideElementRenderer(
        const kx::data::SlideElement& s) override {
        return real_->CreateSlideElementRenderer(s);
    }
    std::unique_ptr<kx2d::IRenderer> CreateSlidePreviewRenderer(
        const kx::data::SlidePreview& s) override {
        return real_->CreateSlidePreviewRenderer(s);
    }
    std::string GetFontsFolder() const override { return real_->GetFontsFolder(); }
    std::string GetWebCacheFolder() const override { return real_->GetWebCacheFolder(); }
    int32_t GetRenderEngineType() const override { return real_->GetRenderEngineType(); }
    const kx2d::LibraryConfig& GetConfig() const override { return real_->GetConfig(); }
    UrlResolver GetUrlResolver() const override { return real_->GetUrlResolver(); }
    MediaPreviewCallback GetMediaPreviewCallback() const override {
        return real_->GetMediaPreviewCallback();
    }
    std::shared_ptr<const kxgfx::FontMgr> GetFontManager() const override {
        return real_->GetFontManager();
    }
    const kx2d::LogFunctions* GetLogFunctions() const override { return real_->GetLogFunctions(); }
    kx2d::MoveAny& GetContext(std::type_index type, const ContextFactory& factory) override {
        return real_->GetContext(type, factory);
    }

private:
    // Shared ownership keeps the wrapped library alive as long as the wrapper, which the tests
    // hand out through a lambda.
    std::shared_ptr<kx2d::IKX2DInternal> real_;
};

// Creation can fail at three stages, checked in turn: a layer kind without a label, no library,
// and a library that returns no renderer. None of them may leave a call in the recording engine.
TEST(LookLayerLabelKinds, OnlyContentLayersHaveLabels) {
    zel::testing::RecordingRenderEngine fake;
    // Counts how often the label asks for the library, which shows whether the layer kind was
    // checked before the lookup.
    int lookups = 0;
    LookLayerLabel label(&fake, [&] {
        ++lookups;
        return std::shared_ptr<kx2d::IKX2DInternal>();
    });
    for (int32_t kind : {3, 7, 9, 12, 16, -1}) {
        EXPECT_FALSE(LookLayerLabel::LabelKey(kind).has_value()) << kind;
        EXPECT_FALSE(label.Create(kind, ZelUUID{}, 1920, 1080));
    }
    EXPECT_EQ(lookups, 0);  // no 2D call either
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(LookLayerLabel::LabelKey(5), "AUDIENCE_LOOKS_PROPS_label");
    // Without the library nothing is made.
    EXPECT_FALSE(label.Create(5, ZelUUID{}, 1920, 1080));
    // One lookup in total: the six kinds without a label stopped before asking, and kind 5 asked
    // once and got null.
    EXPECT_EQ(lookups, 1);
    IdentificationOverlay overlay(&fake, [] { return std::shared_ptr<kx2d::IKX2DInternal>(); });
    ZelScreenInfo screen;
    screen.width = 64;
    screen.height = 36;
    EXPECT_FALSE(overlay.Create(screen, {}));
    EXPECT_TRUE(fake.Calls().empty());
    // A library that makes no renderer: nothing is made, nothing reaches the engine.
    auto none = std::make_shared<NoOverlaysLibrary>(MakeLibrary());
    // The lambda returns the NoOverlaysLibrary pointer, so this label gets past the library check
    // and fails at the null renderer instead.
    LookLayerLabel unlabelled(&fake, [&] { return none; });
    EXPECT_FALSE(unlabelled.Create(5, ZelUUID{}, 1920, 1080));
    IdentificationOverlay unnamed(&fake, [&] { return none; });
    EXPECT_FALSE(unnamed.Create(screen, {}));
    EXPECT_TRUE(fake.Calls().empty());
}

// Runs a real controller and the real 2D library against a software engine whose pixels and layers
// can be read back. Tests set up screens with Apply, switch identification on or off, then render
// at least a frame before sampling, since the picture is read from rendered output.
class IdentificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is shared by the tests in this process, so state left by an earlier one has to
        // go before the controller starts reading it.
        zel_data::GetWorkspaceStore().ResetForTesting();
        library = MakeLibrary();
        ASSERT_TRUE(library);
        // Time on this engine moves as the test drives it, which lets a test stop in the middle of
        // a fade and look at the layer.
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<RenderEngineController>();
        // Replaces the wait between polls with nothing, so that polling does not spend real time.
        controller->Views().SetPollSleep([](std::chrono::milliseconds) {});
        // Set before Startup, so the library is in place by the time the controller runs.
        controller->Views().SetOverlayLibrary([this] { return library; });
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        // A test may already have shut the controller down and reset it, as the shutdown test
        // does, so the pointer can be null here.
        if (controller) {
            controller->Shutdown();
        }
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    // Replaces the whole workspace rather than adding to it: screens left out of the list are gone
    // afterwards. A failing ASSERT in here returns from this helper but does not end the calling
    // test.
    void Apply(const std::vector<kx::data::QuorvaneScreen>& screens) {
        kx::data::QuorvaneWorkspace workspace;
        for (const auto& screen : screens) {
            *workspace.add_zel_screens() = screen;
        }
        ASSERT_TRUE(controller->ApplyWorkspace(workspace));
    }
    // Reads the one output named VIRTUAL-1, so a test that samples pixels has to give a screen
    // that output name.
    Pixel At(int x, int y) { return engine->SamplePixel("VIRTUAL-1", x, y); }
    // Writes the picture to the temporary directory for a person to look at. The test checks that
    // the write succeeds, not what the image holds.
    void Snapshot(const std::string& name) {
        const auto path = std::filesystem::temp_directory_path() / name;
        EXPECT_TRUE(engine->SnapshotPng("VIRTUAL-1", path.string()));
    }

    // Members are destroyed in reverse order, so the order here matters: the controller goes
    // before the engine it draws on, and the capture goes last, still recording errors raised
    // while the others are torn down.
    test::HostErrorCapture errors;
    std::shared_ptr<kx2d::IKX2DInternal> library;
    ZelCoreInstanceCreateInfo info{};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<RenderEngineController> controller;
};

const Pixel kCyan{0, 255, 255, 255};
const Pixel kBlack{0, 0, 0, 255};

TEST_F(IdentificationTest, ScreenOverlaysComeAndGoWithTheirRequesters) {
    Apply({Screen(1, "VIRTUAL-1", 384, 216, {})});
    controller->Views().EnableScreenIdentification(1);
    engine->RenderFrames(2);
    Snapshot("zel-identification-overlay.png");
    // The output's frame, 4 px wide at its edges, in the first output's colour.
    EXPECT_TRUE(Near(At(1, 108), kCyan, 8)) << Show(At(1, 108));
    // x = 382 lies in the right edge's columns 380 to 383 of 384, and y = 214 below lies in the
    // bottom edge's rows 212 to 215 of 216.
    EXPECT_TRUE(Near(At(382, 150), kCyan, 8)) << Show(At(382, 150));
    EXPECT_TRUE(Near(At(190, 214), kCyan, 8)) << Show(At(190, 214));
    // x = 8 is past the 4 px frame, so the overlay has to leave the picture inside it untouched.
    EXPECT_EQ(At(8, 200), kBlack);
    const auto layers = controller->Views().ScreenOverlayLayers();
    ASSERT_EQ(layers.size(), 1u);
    // The overlay sits on the screen's own layer of kind 16, found through the screen's UUID.
    EXPECT_EQ(layers[0], controller->Screens().FindLayerIndex(16, UuidOf(1)));
    const auto shown = engine->DescribeLayer(layers[0]);
    ASSERT_EQ(shown.size(), 1u);

    // A second requester adds its bit without rebuilding; the overlay stays until both left.
    controller->Views().EnableScreenIdentification(2);
    engine->RenderFrames(1);
    ASSERT_EQ(engine->DescribeLayer(layers[0]).size(), 1u);
    // An equal handle shows that the object on the layer is the same one; a rebuild would have put
    // a new object there.
    EXPECT_EQ(engine->DescribeLayer(layers[0])[0].handle, shown[0].handle);
    controller->Views().DisableScreenIdentification(1);
    engine->RenderFrames(1);
    // Requester 2 still holds its bit, so the frame must stay although the requester that created
    // it has left.
    EXPECT_TRUE(Near(At(1, 108), kCyan, 8));
    controller->Views().DisableScreenIdentification(2);
    engine->RenderFrames(1);
    EXPECT_TRUE(controller->Views().ScreenOverlayLayers().empty());
    EXPECT_EQ(At(1, 108), kBlack);
    EXPECT_TRUE(errors.Texts().empty());
}

TEST_F(IdentificationTest, TheSeventeenthScreenGetsNoOverlay) {
    std::vector<kx::data::QuorvaneScreen> screens;
    // Just the first screen uses VIRTUAL-1; the others get distinct output names from OUT-2 to
    // OUT-17.
    for (int n = 1; n <= 17; ++n) {
        screens.push_back(Screen(n, n == 1 ? "VIRTUAL-1" : "OUT-" + std::to_string(n), 32, 18, {}));
    }
    Apply(screens);
    // Drops whatever applying the workspace reported, so the comparison below sees the reports of
    // identification alone.
    test::HostErrorCapture::Texts().clear();
    controller->SetScreenIdentification(true);
    // Seventeen screens were asked for and sixteen got a layer. The one left over produces exactly
    // one report, and the others are still shown.
    EXPECT_EQ(controller->Views().ScreenOverlayLayers().size(), 16u);
    EXPECT_EQ(
        test::HostErrorCapture::Texts(),
        std::vector<std::string>{"Unable to get layer info for a screen that we know exists."});
    // A workspace rebuilds the overlays for its screens.
    Apply({Screen(1, "VIRTUAL-1", 32, 18, {}), Screen(2, "OUT-2", 32, 18, {})});
    // Identification was not requested again: the request outlives the workspace change and is
    // applied to the two new screens.
    EXPECT_EQ(controller->Views().ScreenOverlayLayers().size(), 2u);
    controller->SetScreenIdentification(false);
    EXPECT_TRUE(controller->Views().ScreenOverlayLayers().empty());
}

// Look identification labels the layers the look shows; the video-input label's diamond is the
// bottom one, in 0xDC9E4735 over the black output.
TEST_F(IdentificationTest, LookLabelsMarkTheLayersOfTheLook) {
    Apply({Screen(1, "VIRTUAL-1", 384, 216, {})});
    controller->ApplyAudienceLook(
        Look({{.screen = 1, .liveVideo = true, .foreground = true, .announcements = false}}, 0.0));
    // Called after the look is applied, since the labels are made for the layers that the current
    // look shows.
    ASSERT_EQ(controller->Views().IdentifyLook(), 0);
    engine->RenderFrames(2);
    Snapshot("zel-look-labels.png");
    const auto labels = controller->Views().LookLabels();
    std::vector<int32_t> layers;
    for (const auto& [layer, screen] : labels) {
        layers.push_back(layer);
    }
    // The order is checked too: the layers shared between screens come first, then the screen's
    // own slide layer.
    EXPECT_EQ(layers,
              (std::vector<int32_t>{
                  controller->Screens().MapLayerIndex(0), controller->Screens().MapLayerIndex(1),
                  controller->Screens().MapLayerIndex(5), controller->Screens().MapLayerIndex(6),
                  controller->Screens().FindLayerIndex(2, UuidOf(1))}));
    // The slide layer belongs to one screen, so its label carries that screen's UUID.
    EXPECT_EQ(labels[4].second, UuidOf(1));
    // The bottom tip of the video-input diamond (centre 0.75 h, half height h / 6).
    const Pixel expected{uint8_t(0x9E * 0xDC / 255), uint8_t(0x47 * 0xDC / 255),
                         uint8_t(0x35 * 0xDC / 255), 255};
    // With h = 216 the diamond is centred at y = 162 and reaches 36 px each way, so y = 188 is 10
    // px above its tip at 198. The colour is blended over black with alpha 0xDC: red is 158 * 220
    // / 255 = 136, green 61 and blue 45.
    EXPECT_TRUE(Near(At(192, 188), expected, 6)) << Show(At(192, 188));
    EXPECT_EQ(At(20, 20), kBlack);
    // The look stops showing slides: the slide label goes, the others stay.
    controller->ApplyAudienceLook(
        Look({{.screen = 1, .liveVideo = true, .foreground = false}}, 0.0));
    // Five labels become four without another IdentifyLook call, so applying a look updates the
    // labels while identification is on.
    EXPECT_EQ(controller->Views().LookLabels().size(), 4u);

    ASSERT_EQ(controller->Views().DisableLookIdentification(), 0);
    engine->RenderFrames(1);
    EXPECT_TRUE(controller->Views().LookLabels().empty());
    EXPECT_FALSE(controller->Views().LookIdentificationOn());
    EXPECT_EQ(At(192, 188), kBlack);
}

// Shutdown takes every overlay and label off its layer before the engine stops, the labels
// through the look's fade; the engine outlives the controller and draws on without them.
TEST_F(IdentificationTest, ShutdownReleasesOverlaysAndLabels) {
    Apply({Screen(1, "VIRTUAL-1", 192, 108, {})});
    controller->ApplyAudienceLook(Look({{.screen = 1, .liveVideo = true}}, 0.5));
    controller->Views().EnableScreenIdentification(1);
    controller->Views().EnableScreenIdentification(2);
    ASSERT_EQ(controller->Views().IdentifyLook(), 0);
    // Both layer lists are copied before the shutdown, because the controller's own lists are
    // empty afterwards and the engine still has to be asked about these layers.
    const std::vector<int32_t> overlays = controller->Views().ScreenOverlayLayers();
    EXPECT_EQ(overlays.size(), 1u);
    std::vector<int32_t> labels;
    for (const auto& [layer, screen] : controller->Views().LookLabels()) {
        labels.push_back(layer);
    }
    EXPECT_FALSE(labels.empty());
    // One second outlasts the look's 0.5 s fade, so the labels are fully in when the shutdown
    // starts their way out.
    engine->Advance(1.0);
    engine->RenderFrames(1);
    controller->Shutdown();
    EXPECT_TRUE(controller->Views().ScreenOverlayLayers().empty());
    EXPECT_TRUE(controller->Views().LookLabels().empty());
    EXPECT_FALSE(controller->Views().LookIdentificationOn());
    // Destroying the controller proves that the remaining fade needs nothing from it. It also
    // makes TearDown skip its Shutdown call.
    controller.reset();
    engine->RenderFrames(1);
    // The overlay left at once, whichever requesters had it; the labels fade with the look.
    EXPECT_TRUE(engine->DescribeLayer(overlays[0]).empty());
    for (const int32_t layer : labels) {
        const auto objects = engine->DescribeLayer(layer);
        ASSERT_EQ(objects.size(), 1u) << layer;
        EXPECT_TRUE(objects[0].clearing) << layer;
        EXPECT_EQ(objects[0].transition, reroz::kDissolveRenderId) << layer;
    }
    // 0.6 s is just longer than the 0.5 s fade, so the clearing objects must be gone by the next
    // frame.
    engine->Advance(0.6);
    engine->RenderFrames(1);
    for (const int32_t layer : labels) {
        EXPECT_TRUE(engine->DescribeLayer(layer).empty()) << layer;
    }
}

TEST_F(IdentificationTest, LabelsLeaveThroughTheirTransition) {
    Apply({Screen(1, "VIRTUAL-1", 384, 216, {})});
    const int32_t layer = controller->Screens().MapLayerIndex(5);
    // Both rounds use the same layer, so the first has to leave it empty for the size check of the
    // second to hold.
    for (const double duration : {0.0, 0.5}) {
        LookLayerLabel label(engine.get(), [this] { return library; });
        ASSERT_TRUE(label.Create(5, ZelUUID{}, 192, 108));
        label.Show(1000, static_cast<uint32_t>(layer), 0.0);
        engine->RenderFrames(1);
        ASSERT_EQ(engine->DescribeLayer(layer).size(), 1u);
        label.Hide(duration);
        engine->RenderFrames(1);
        const auto objects = engine->DescribeLayer(layer);
        // With no duration the object is gone by the next frame. With 0.5 s it is still on the
        // layer, marked as clearing and dissolving, until the time has passed.
        if (duration == 0.0) {
            EXPECT_TRUE(objects.empty());
        } else {
            ASSERT_EQ(objects.size(), 1u);
            EXPECT_TRUE(objects[0].clearing);
            EXPECT_EQ(objects[0].transition, reroz::kDissolveRenderId);
            engine->Advance(0.6);
            EXPECT_TRUE(engine->DescribeLayer(layer).empty());
        }
    }
}

}  // namespace
}  // namespace rendering
