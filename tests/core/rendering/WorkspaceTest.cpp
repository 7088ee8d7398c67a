// Workspaces and audience looks applied through the render engine controller: on a manual-clock
// software engine read back as pixels, and on the recording engine read back as engine calls and
// host notices.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostErrorCapture.h"
#include "WorkspaceTestUtil.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/WorkspaceOutputs.h"
#include "base/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"
#include "graphicsData.pb.h"
#include "input.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/RecordingRenderEngine.h"
#include "tests/base/runtime/Bounded.h"
#include "zelcore/zel_devices.h"

namespace rendering {
namespace {

using namespace workspace_test;
using Pixel = std::array<uint8_t, 4>;

constexpr Rgb kWorkspaceRed{1, 0, 0};
constexpr Rgb kGreen{0, 1, 0};
constexpr Rgb kBlack{0, 0, 0};
const Pixel kRedPixel{255, 0, 0, 255};
const Pixel kGreenPixel{0, 255, 0, 255};
const Pixel kBluePixel{0, 0, 255, 255};
const Pixel kWhitePixel{255, 255, 255, 255};

kx::data::QuorvaneWorkspace Workspace(const std::vector<kx::data::QuorvaneScreen>& screens) {
    kx::data::QuorvaneWorkspace workspace;
    for (const auto& screen : screens) {
        *workspace.add_zel_screens() = screen;
    }
    return workspace;
}

// ---- On the software engine -------------------------------------------------------------------

class WorkspaceEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        engine->AddVirtualDisplay("VIRTUAL-2", 1920, 1080, 60);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_unique<RenderEngineController>();
        controller->Views().SetPollSleep([](std::chrono::milliseconds) {});
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    // A full-size coloured slide on an engine layer.
    void ShowColour(int32_t layer, const std::array<float, 4>& colour) {
        const reroz::Handle slide = engine->CreateSlideObject(16, 16, 0);
        ASSERT_NE(slide, 0u);
        engine->Select(layer, 0);
        ASSERT_EQ(engine->TriggerSlide(slide, layer, 0, colour, nullptr, 0.0), 0);
    }
    Pixel At(const std::string& output, int x, int y) { return engine->SamplePixel(output, x, y); }

    test::HostErrorCapture errors;
    ZelCoreInstanceCreateInfo info{};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    std::unique_ptr<RenderEngineController> controller;
};

// Screens come, change size and go: each output shows its own screen's background and the global
// layers its screen shows; an output whose screen went is no longer composed.
TEST_F(WorkspaceEngineTest, ScreensAddedResizedAndRemoved) {
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed)})));
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 10, 10), kRedPixel);
    EXPECT_FALSE(engine->DescribeOutput("VIRTUAL-2").exists);
    EXPECT_TRUE(engine->OutputsRunning());

    // A second screen: both outputs run, and the global media layer shows on both.
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(2, "VIRTUAL-2", 192, 108, kGreen)})));
    ShowColour(controller->Screens().MapLayerIndex(1), {0, 0, 1, 1});
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 100, 50), kBluePixel);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kBluePixel);
    const auto state = controller->Screens().Snapshot();
    ASSERT_EQ(state.devices.size(), 2u);
    EXPECT_TRUE(state.devices[0].available);  // the engine has both displays
    EXPECT_TRUE(state.devices[1].available);
    EXPECT_EQ(state.screens[1].offset, 211.0f);

    // The second screen shrinks: its output restarts at the new size and still shows the layer.
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(2, "VIRTUAL-2", 96, 54, kGreen)})));
    engine->RenderFrames(1);
    EXPECT_EQ(engine->DescribeOutput("VIRTUAL-2").width, 96);
    EXPECT_EQ(At("VIRTUAL-2", 90, 50), kBluePixel);
    EXPECT_TRUE(engine->OutputsRunning());

    // The first screen goes: its output is gone, the other keeps its picture.
    ASSERT_TRUE(controller->ApplyWorkspace(Workspace({Screen(2, "VIRTUAL-2", 96, 54, kGreen)})));
    engine->RenderFrames(1);
    EXPECT_FALSE(engine->DescribeOutput("VIRTUAL-1").exists);
    EXPECT_EQ(At("VIRTUAL-2", 10, 10), kBluePixel);
    EXPECT_TRUE(errors.Texts().empty());
}

// A screen keeps its engine layers, and what they show, when a screen before it leaves and a new
// one comes ([1, 3] -> [3, 2]); the newcomer takes the freed layers and shows its background.
TEST_F(WorkspaceEngineTest, ScreenKeepsItsLayersWhenAnEarlierScreenLeaves) {
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(3, "VIRTUAL-2", 192, 108, kGreen)})));
    const int32_t first = controller->Screens().FindLayerIndex(9, UuidOf(1));
    const int32_t kept = controller->Screens().FindLayerIndex(9, UuidOf(3));
    ASSERT_GE(first, 0);
    ASSERT_GE(kept, 0);
    ShowColour(kept, {1, 1, 1, 1});
    engine->RenderFrames(1);
    ASSERT_EQ(At("VIRTUAL-2", 100, 50), kWhitePixel);

    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(3, "VIRTUAL-2", 192, 108, kGreen),
                                              Screen(2, "VIRTUAL-1", 192, 108, kWorkspaceRed)})));
    engine->RenderFrames(1);
    EXPECT_EQ(controller->Screens().FindLayerIndex(9, UuidOf(3)), kept);
    EXPECT_EQ(controller->Screens().FindLayerIndex(9, UuidOf(2)), first);
    EXPECT_EQ(controller->Screens().FindLayerIndex(9, UuidOf(1)), -1);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kWhitePixel);
    EXPECT_EQ(At("VIRTUAL-1", 100, 50), kRedPixel);
}

// A look takes the media layer off one screen and puts a mask on the other; with a transition
// time the change fades.
TEST_F(WorkspaceEngineTest, LookChangesWhatEachScreenShowsAndMasks) {
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(2, "VIRTUAL-2", 192, 108, kGreen)})));
    const int32_t media = controller->Screens().MapLayerIndex(1);
    const int32_t mask1 = controller->Screens().FindLayerIndex(9, UuidOf(1));
    const int32_t mask2 = controller->Screens().FindLayerIndex(9, UuidOf(2));
    ASSERT_GE(mask1, 0);
    ASSERT_GE(mask2, 0);
    ShowColour(media, {0, 0, 1, 1});
    ShowColour(mask1, {1, 1, 1, 1});
    ShowColour(mask2, {1, 1, 1, 1});
    engine->RenderFrames(1);
    // Before any look every screen shows its own mask layer.
    EXPECT_EQ(At("VIRTUAL-1", 100, 50), kWhitePixel);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kWhitePixel);

    // Screen 1: no media, its mask; screen 2: media, no mask. A cut.
    controller->ApplyAudienceLook(
        Look({{.screen = 1, .media = false, .mask = 7}, {.screen = 2, .media = true}}, 0.0));
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-1", 100, 50), kWhitePixel);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kBluePixel);

    // Both without media and mask, over half a second: half way the media layer is half gone.
    controller->ApplyAudienceLook(
        Look({{.screen = 1, .media = false}, {.screen = 2, .media = false}}, 0.5));
    const auto layers = controller->Screens().LayerScreens();
    // The media layer keeps only the screens' copies left of the canvas.
    ASSERT_EQ(layers.at(media).size(), 2u);
    for (const auto& record : layers.at(media)) {
        EXPECT_LE(record.rect[0] + record.rect[2], 0.0f);
    }
    EXPECT_TRUE(layers.at(mask1).empty());
    engine->Advance(0.25);
    const Pixel half = At("VIRTUAL-2", 100, 50);
    EXPECT_TRUE(half[2] > 60 && half[2] < 200 && half[1] > 60 && half[1] < 200)
        << int(half[0]) << "," << int(half[1]) << "," << int(half[2]);
    engine->Advance(0.3);
    EXPECT_EQ(At("VIRTUAL-1", 100, 50), kRedPixel);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kGreenPixel);

    // A workspace applied again keeps the screens' look flags but restores the default stacks.
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(2, "VIRTUAL-2", 192, 108, kGreen)})));
    engine->RenderFrames(1);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kWhitePixel);
}

// A look that changes one screen leaves the other's layers as they are, even half way through
// its transition.
TEST_F(WorkspaceEngineTest, LayersALookKeepsDoNotDimDuringItsTransition) {
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(2, "VIRTUAL-2", 192, 108, kGreen)})));
    ShowColour(controller->Screens().MapLayerIndex(1), {0, 0, 1, 1});
    controller->ApplyAudienceLook(Look({{.screen = 1}, {.screen = 2, .media = false}}, 0.0));
    engine->RenderFrames(1);
    controller->ApplyAudienceLook(Look({{.screen = 1}, {.screen = 2, .media = true}}, 0.5));
    engine->Advance(0.25);
    EXPECT_EQ(At("VIRTUAL-1", 100, 50), kBluePixel);
    const Pixel half = At("VIRTUAL-2", 100, 50);
    EXPECT_TRUE(half[2] > 60 && half[2] < 200) << int(half[1]) << "," << int(half[2]);
    engine->Advance(0.3);
    EXPECT_EQ(At("VIRTUAL-2", 100, 50), kBluePixel);
}

// The look's own layers: a screen without a slide layer of its own (the seventeenth) uses the
// global one; stage screens keep their stage layer; unknown screens in the look are skipped.
TEST_F(WorkspaceEngineTest, LookPlacesStageAndUnknownScreens) {
    ASSERT_TRUE(controller->ApplyWorkspace(
        Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                   Screen(2, "VIRTUAL-2", 192, 108, kBlack,
                          kx::data::OutputDisplay_Type_TYPE_SCREEN, true)})));
    controller->ApplyAudienceLook(
        Look({{.screen = 1, .media = true, .announcements = true}, {.screen = 9}}, 0.0));
    const auto layers = controller->Screens().LayerScreens();
    const auto count = [&](int32_t index) { return layers.at(index).size(); };
    // Live video and media also hold the audience screen's copy left of the canvas.
    EXPECT_EQ(count(controller->Screens().MapLayerIndex(0)), 1u);
    EXPECT_EQ(count(controller->Screens().MapLayerIndex(1)), 2u);
    EXPECT_EQ(count(controller->Screens().MapLayerIndex(3)), 1u);
    EXPECT_EQ(count(controller->Screens().FindLayerIndex(2, UuidOf(1))), 1u);
    EXPECT_EQ(count(controller->Screens().FindLayerIndex(4, UuidOf(1))), 1u);
    EXPECT_EQ(count(controller->Screens().FindLayerIndex(10, UuidOf(2))), 1u);
    EXPECT_EQ(count(controller->Screens().FindLayerIndex(16, UuidOf(2))), 1u);
    EXPECT_EQ(count(controller->Screens().FindLayerIndex(14, UuidOf(1))), 1u);
    EXPECT_EQ(count(controller->Screens().FindLayerIndex(9, UuidOf(1))), 0u);
}

// A layer shown on no screen still has its copies left of the canvas: nothing of it reaches an
// output, whether a look took it off or it never was on.
TEST_F(WorkspaceEngineTest, CopiesLeftOfTheCanvasShowNothing) {
    ASSERT_TRUE(
        controller->ApplyWorkspace(Workspace({Screen(1, "VIRTUAL-1", 192, 108, kWorkspaceRed),
                                              Screen(2, "VIRTUAL-2", 192, 108, kGreen)})));
    ShowColour(controller->Screens().MapLayerIndex(0), {0, 0, 1, 1});
    controller->ApplyAudienceLook(Look({{.screen = 1, .media = false}, {.screen = 2}}, 0.0));
    engine->RenderFrames(1);
    ASSERT_TRUE(engine->SnapshotPng("VIRTUAL-1", ::testing::TempDir() + "offscreen-copies.png"));
    for (const char* output : {"VIRTUAL-1", "VIRTUAL-2"}) {
        const Pixel background = std::string(output) == "VIRTUAL-1" ? kRedPixel : kGreenPixel;
        const std::vector<std::pair<int, int>> corners{
            {0, 0}, {191, 0}, {0, 107}, {191, 107}, {96, 54}};
        for (const auto& [x, y] : corners) {
            EXPECT_EQ(At(output, x, y), background) << output << " " << x << "," << y;
        }
    }
}

// ---- On the recording engine ------------------------------------------------------------------

struct Notices {
    std::vector<std::string> names;
    std::vector<int32_t> changes;
    static void Record(const ZelDeviceInfo* device, int32_t change, void* user) {
        auto* self = static_cast<Notices*>(user);
        self->names.emplace_back(device->record.videoOutput.name);
        self->changes.push_back(change);
    }
};

class WorkspaceRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&fake);
        controller.Views().SetPollSleep([this](std::chrono::milliseconds wait) {
            ++polls;
            EXPECT_EQ(wait.count(), 100);
        });
        ASSERT_EQ(controller.Startup(&info, nullptr), 0);
        controller.Devices().AddDeviceChangedCallback(0, &Notices::Record, &notices);
    }
    void TearDown() override {
        controller.Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    int Count(const std::string& call) {
        int n = 0;
        for (const auto& c : fake.Calls()) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    bool Reported(const std::string& part) {
        for (const auto& text : test::HostErrorCapture::Texts()) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    test::HostErrorCapture errors;
    zel::testing::RecordingRenderEngine fake;
    ZelCoreInstanceCreateInfo info{};
    RenderEngineController controller;
    Notices notices;
    int polls = 0;
};

TEST_F(WorkspaceRecordingTest, TheSameWorkspaceTwiceDoesNotRestartTheOutputs) {
    const auto workspace = Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)});
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    EXPECT_EQ(Count("StopOutputs"), 1);
    EXPECT_EQ(Count("StartOutputs"), 1);
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    EXPECT_EQ(Count("StopOutputs"), 1);
    EXPECT_EQ(Count("StartOutputs"), 1);
    EXPECT_EQ(polls, 0);  // the outputs ran at once
}

// The renderer start waits a fixed number of 100 ms polls, then tells the host; a stop the
// engine does not confirm is told as well. Neither stops the application.
TEST_F(WorkspaceRecordingTest, RendererStartIsBoundedAndFailuresAreReported) {
    fake.startRunsOutputs = false;
    ASSERT_TRUE(
        controller.ApplyWorkspace(Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)})));
    EXPECT_EQ(polls, OutputViews::kRendererStartPolls);
    EXPECT_TRUE(Reported("StartRenderer: the render engine's outputs did not start within 5"));
    EXPECT_FALSE(controller.Screens().LayerScreens().empty());  // the rest of the workspace applied

    fake.startRunsOutputs = true;
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace({Screen(1, "OUT-1", 96, 54, kWorkspaceRed)})));
    fake.stopStopsOutputs = false;
    test::HostErrorCapture::Texts().clear();
    ASSERT_TRUE(
        controller.ApplyWorkspace(Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)})));
    EXPECT_TRUE(Reported("RenderEngineController::StopRenderer failed to stop the render engine"));
}

// The workspace's digital audio setup routes sound as it is applied, before any store change:
// the bus count follows it at once; a workspace without one leaves the routing alone.
TEST_F(WorkspaceRecordingTest, WorkspaceAppliesItsDigitalAudioSetup) {
    auto workspace = Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)});
    for (int i = 0; i < 3; ++i) {
        workspace.mutable_digital_audio_setup()->add_buses();
    }
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    EXPECT_EQ(controller.Inputs().BusCount(), 3);
    workspace.clear_digital_audio_setup();
    ASSERT_TRUE(controller.ApplyWorkspace(workspace));
    EXPECT_EQ(controller.Inputs().BusCount(), 3);
}

TEST_F(WorkspaceRecordingTest, ShutdownReportsOutputsThatKeepRunning) {
    ASSERT_TRUE(
        controller.ApplyWorkspace(Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)})));
    fake.stopStopsOutputs = false;
    controller.Shutdown();
    EXPECT_EQ(Count("StopOutputs full"), 1);
    EXPECT_TRUE(Reported("RenderEngineController::StopRenderer failed to stop the render engine"));
}

// Outputs this engine does not draw: a network output that cannot be made is neither available
// nor announced; one the engine makes is announced under the engine's name; custom outputs are
// announced when they come and when they go.
TEST_F(WorkspaceRecordingTest, HostHearsOfOutputsThatAppearAndGo) {
    const auto ndi =
        Screen(2, "NDI-1", 192, 108, kWorkspaceRed, kx::data::OutputDisplay_Type_TYPE_NDI);
    const auto custom =
        Screen(3, "CUSTOM-1", 192, 108, kWorkspaceRed, kx::data::OutputDisplay_Type_TYPE_CUSTOM);
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace({ndi})));
    EXPECT_EQ(Count("CreateNetworkOutput NDI-1"), 1);
    EXPECT_TRUE(notices.names.empty());
    ASSERT_EQ(controller.Screens().Snapshot().devices.size(), 1u);
    EXPECT_FALSE(controller.Screens().Snapshot().devices[0].available);
    EXPECT_TRUE(fake.LastOutputs().empty());  // nothing drawn for it here

    fake.networkOutputName = "NDI-1";
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace({ndi, custom})));
    EXPECT_EQ(notices.names, (std::vector<std::string>{"NDI-1", "CUSTOM-1"}));
    EXPECT_EQ(notices.changes, (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(controller.Screens().Snapshot().devices[0].available);
    ASSERT_EQ(fake.LastOutputs().size(), 1u);  // the custom output is drawn into memory
    EXPECT_EQ(fake.LastOutputs()[0].renderId, "CUSTOM-1");

    // Again, with the engine listing the output it made: nothing is new.
    fake.devices = {{"NDI-1", "NDI-1", true, false, 3}};
    notices = {};
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace({ndi, custom})));
    EXPECT_TRUE(notices.names.empty());
    EXPECT_EQ(Count("CreateNetworkOutput NDI-1"), 2);
    // Both go: the host hears of both, and the engine gives up the network output.
    ASSERT_TRUE(
        controller.ApplyWorkspace(Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)})));
    EXPECT_EQ(notices.names, (std::vector<std::string>{"NDI-1", "CUSTOM-1"}));
    EXPECT_EQ(Count("RemoveNetworkOutput NDI-1"), 1);
}

// The host hears of outputs with no controller lock held: it may ask the controller from any
// thread while it is told.
TEST_F(WorkspaceRecordingTest, HostIsToldWithoutControllerLocks) {
    struct Asker {
        RenderEngineController* controller;
        int32_t screens = -1;
        static void Ask(const ZelDeviceInfo*, int32_t, void* user) {
            auto* self = static_cast<Asker*>(user);
            std::thread other([self] { self->screens = self->controller->GetScreenCount(); });
            other.join();
        }
    } asker{&controller};
    controller.Devices().AddDeviceChangedCallback(0, &Asker::Ask, &asker);
    controller.Devices().RemoveDeviceChangedCallback(0, &Notices::Record, &notices);
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace({Screen(
        3, "CUSTOM-1", 192, 108, kWorkspaceRed, kx::data::OutputDisplay_Type_TYPE_CUSTOM)})));
    EXPECT_EQ(asker.screens, 1);
}

// The bounded wait for the outputs holds no lock: while it polls, another thread reads the new
// screens, shows outputs and asks for identification.
TEST_F(WorkspaceRecordingTest, OutputStartWaitsWithoutHoldingTheScreens) {
    fake.startRunsOutputs = false;
    int32_t seen = -1;
    int waits = 0;
    controller.Views().SetPollSleep([&](std::chrono::milliseconds) {
        if (waits++ > 0) {
            return;
        }
        std::thread other([&] {
            seen = controller.GetScreenCount();
            controller.Views().ShowOutputs(1);
            controller.SetScreenIdentification(true);
        });
        other.join();
    });
    zel::testing::FinishesWithin(std::chrono::seconds(20), "workspace with a slow output start",
                                 [&] {
                                     ASSERT_TRUE(controller.ApplyWorkspace(
                                         Workspace({Screen(1, "OUT-1", 192, 108, kWorkspaceRed)})));
                                 });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(waits, OutputViews::kRendererStartPolls);
    EXPECT_EQ(controller.Views().ShownOutputFlags(), 1);
}

// Each of the first audience screens also lies left of the canvas, at -(offset + width), on the
// global live-video and media layers, after a workspace and after a look; stage screens and the
// other layers get no such copy. A look that takes media off the only screen leaves the media
// layer holding that copy alone.
TEST_F(WorkspaceRecordingTest, AudienceScreensAreCopiedLeftOfTheCanvas) {
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace(
        {Screen(1, "OUT-1", 1920, 1080, kWorkspaceRed), Screen(2, "OUT-2", 1920, 1080, kGreen),
         Screen(3, "OUT-3", 1920, 1080, kBlack, kx::data::OutputDisplay_Type_TYPE_SCREEN, true)})));
    const auto lefts = [&](int32_t layer) {
        std::vector<float> out;
        for (const auto& record : fake.LastComposition(layer)) {
            if (record.rect[0] < 0) {
                EXPECT_EQ(record.rect[2], 1920.0f);
                out.push_back(record.rect[0]);
            }
        }
        return out;
    };
    const std::vector<float> both{-1920.0f, -(2112.0f + 1920.0f)};
    struct Case {
        int32_t layer;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {{controller.Screens().MapLayerIndex(0), both},
                                     {controller.Screens().MapLayerIndex(1), both},
                                     {controller.Screens().MapLayerIndex(2), {}},
                                     {controller.Screens().MapLayerIndex(6), {}},
                                     {controller.Screens().FindLayerIndex(10, UuidOf(3)), {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(lefts(c.layer), c.expected) << "layer " << c.layer;
    }

    controller.ApplyAudienceLook(Look({{.screen = 1, .liveVideo = true}, {.screen = 2}}, 0.0));
    for (const Case& c : cases) {
        EXPECT_EQ(lefts(c.layer), c.expected) << "after the look, layer " << c.layer;
    }

    ASSERT_TRUE(
        controller.ApplyWorkspace(Workspace({Screen(1, "OUT-1", 1920, 1080, kWorkspaceRed)})));
    controller.ApplyAudienceLook(Look({{.screen = 1, .media = false}}, 0.0));
    const auto media = fake.LastComposition(controller.Screens().MapLayerIndex(1));
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].rect, (std::array<float, 4>{-1920.0f, 0, 1920, 1080}));
}

// After a workspace the output windows of screens that stay are described to the engine again,
// with their screen's new size and name; the windows of screens that went are destroyed.
TEST_F(WorkspaceRecordingTest, OutputWindowsAreDescribedAgainAfterAWorkspace) {
    fake.viewHandle = 50;
    auto renamed = Screen(2, "OUT-2", 96, 54, kGreen);
    renamed.set_name("Side");
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace(
        {Screen(1, "OUT-1", 192, 108, kWorkspaceRed), Screen(2, "OUT-2", 192, 108, kGreen)})));
    ASSERT_EQ(controller.Views().CreateOutputWindow(UuidOf(1)), 0);
    ASSERT_EQ(controller.Views().CreateOutputWindow(UuidOf(2)), 0);
    const auto views = [&] {
        std::vector<std::string> out;
        for (const auto& call : fake.Calls()) {
            if (call.find("RenderView") != std::string::npos) {
                out.push_back(call);
            }
        }
        return out;
    };
    const size_t made = views().size();
    ASSERT_TRUE(controller.ApplyWorkspace(Workspace({renamed})));
    const auto calls = views();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + ptrdiff_t(made), calls.end()),
              (std::vector<std::string>{"DestroyRenderView 50",
                                        "UpdateRenderView 51 " + UuidText(2) + " 96x54 Side"}));
    EXPECT_EQ(controller.Views().OutputWindowCount(), 1u);
}

TEST(WorkspaceOutputs, CardModesMatchWithinAHundredthOfAHertz) {
    const std::vector<reroz::ssIOMode> modes = {
        {1920, 1080, 50.0, 0, "1080p50"},  {1920, 1080, 59.96, 0, "1080p59.96"},
        {1920, 1080, 59.9401, 1, "1080i"}, {1920, 1080, 59.9401, 0, "1080p59.94"},
        {1280, 720, 59.94, 0, "720p"},
    };
    struct Case {
        int32_t width, height;
        double rate;
        bool interlaced;
        uint32_t expected;
    } cases[] = {
        {1920, 1080, 59.94, false, 3}, {1920, 1080, 59.94, true, 2},  {1920, 1080, 50.0, false, 0},
        {1280, 720, 59.94, false, 4},  {1920, 1080, 59.98, false, 0}, {3840, 2160, 60, false, 0},
    };
    for (const Case& c : cases) {
        RenderDevice device;
        device.width = c.width;
        device.height = c.height;
        device.refreshRate = c.rate;
        device.interlaced = c.interlaced;
        EXPECT_EQ(MatchEngineMode(modes, device), c.expected) << c.width << " " << c.rate;
    }
}

}  // namespace
}  // namespace rendering

namespace rendering {
namespace {

TEST(WorkspaceOutputs, AirCastReceiversInInputOrder) {
    kx::data::QuorvaneWorkspace workspace;
    const auto device = [](const std::string& id, bool aircast, bool password) {
        kx::data::Media_VideoDevice d;
        d.set_type(aircast ? kx::data::Media_VideoDevice_Type_TYPE_AIRCAST
                           : kx::data::Media_VideoDevice_Type_TYPE_NDI);
        d.set_unique_id(id);
        d.set_name("Name " + id);
        d.mutable_aircast()->set_password_enabled(password);
        return d;
    };
    EXPECT_TRUE(CollectAirCastReceivers(workspace).receivers.empty());

    auto* video = workspace.add_videoinputs();
    *video->mutable_video_input_device() = device("V", true, true);
    *video->mutable_video_device() = device("ALT", true, false);
    *workspace.add_videoinputs()->mutable_video_input_device() = device("NDI", false, true);
    *workspace.add_audio_inputs()->mutable_video_device() = device("A", true, false);
    const auto all = CollectAirCastReceivers(workspace);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "Name A"}, {"ALT", "Name ALT"}, {"V", "Name V"}};
    EXPECT_EQ(all.receivers, expected);
    EXPECT_TRUE(all.fromAudioSources);
    EXPECT_TRUE(all.fromVideoInputs);
    EXPECT_TRUE(all.passwordEnabled);

    kx::data::QuorvaneWorkspace inputsOnly;
    *inputsOnly.add_videoinputs()->mutable_video_input_device() = device("V", true, false);
    const auto some = CollectAirCastReceivers(inputsOnly);
    EXPECT_FALSE(some.fromAudioSources);
    EXPECT_TRUE(some.fromVideoInputs);
    EXPECT_FALSE(some.passwordEnabled);
}

}  // namespace
}  // namespace rendering
