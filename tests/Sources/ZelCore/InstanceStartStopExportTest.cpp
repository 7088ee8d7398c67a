// An instance's start and stop as a host drives them through the exports, on a software engine
// the host owns (so it outlives the instance and shows what the stop left on it): the 2D
// library's render threads and web page layer run from creation, with nothing drawn, and are
// joined by the destruction; the stop takes identification down as the host would, the screen
// overlay and every look label off their layers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "kx2d/RenderThread.h"
#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/webview/WebPageHost.h"
#include "support/Eventually.h"
#include "support/FakeHost.h"
#include "support/ThreadNames.h"
#include "support/WorkspaceOperation.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testing {
namespace {

constexpr const char* kMainScreen = "00000000-0000-4000-8000-0000000000a1";
constexpr const char* kRenderThreadName = kx2d::RenderThread::kThreadName;
constexpr const char* kWebThreadName = zel::webview::WebPageHost::kThreadName;

kx::data::QuorvaneScreen MainScreen() {
    return AudienceScreen(kMainScreen, "VIRTUAL-1");
}

class InstanceStartStopExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        engine = reroz::SoftwareEngine::CreateManual(60.0);
    }
    void TearDown() override {
        if (instance != nullptr) {
            zelDestroyInstance(instance);
        }
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel_data::GetWorkspaceStore().ResetForTesting();
    }
    void Create() {
        ZelCoreInstanceCreateInfo info = host.CreateInfo();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        ASSERT_EQ(zelCreateInstance(&info, nullptr, &instance), 0);
    }
    void Destroy() {
        zelDestroyInstance(instance);
        instance = nullptr;
    }
    // The externally drawn objects on the engine's layers: look labels sit at object 1000.
    struct Drawn {
        int labels = 0;
        int clearingLabels = 0;
        int others = 0;
    };
    Drawn Count() {
        Drawn drawn;
        for (int32_t layer = 0; layer < reroz::kMaxLayers; ++layer) {
            for (const auto& object : engine->DescribeLayer(layer)) {
                if (object.kind != "external") {
                    continue;
                }
                if (object.index != 1000) {
                    ++drawn.others;
                    continue;
                }
                ++drawn.labels;
                drawn.clearingLabels += object.clearing ? 1 : 0;
            }
        }
        return drawn;
    }

    FakeHost host;
    std::unique_ptr<reroz::SoftwareEngine> engine;
    ZelCoreInstance instance = nullptr;
};

// Four render threads and the web page layer's thread exist once the instance is created, before
// anything is drawn; destruction joins them, also right after creation.
TEST_F(InstanceStartStopExportTest, LibraryThreadsRunFromCreationAndAreJoinedAtDestruction) {
    ASSERT_TRUE(ThreadsNamedBecome(kRenderThreadName, 0));
    ASSERT_TRUE(ThreadsNamedBecome(kWebThreadName, 0));
    Create();
    EXPECT_TRUE(ThreadsNamedBecome(kRenderThreadName, kx2d::RenderThread::kPoolSize));
    EXPECT_TRUE(ThreadsNamedBecome(kWebThreadName, 1));
    Destroy();
    EXPECT_TRUE(ThreadsNamedBecome(kRenderThreadName, 0));
    EXPECT_TRUE(ThreadsNamedBecome(kWebThreadName, 0));
    for (int round = 0; round < 3; ++round) {
        Create();
        Destroy();
        EXPECT_TRUE(ThreadsNamedBecome(kRenderThreadName, 0)) << round;
        EXPECT_TRUE(ThreadsNamedBecome(kWebThreadName, 0)) << round;
    }
}

// The stop takes the look labels and the screen overlay off their layers before the engine
// stops; the host's engine, which outlives the instance, draws none of them afterwards.
TEST_F(InstanceStartStopExportTest, StopTakesIdentificationDownAsTheHostWould) {
    Create();
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = MainScreen();
    kx::data::ZelAudienceLook* look = workspace.mutable_live_audience_look();
    look->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000b2");
    look->set_name("Live");
    auto* onScreen = look->add_screen_looks();
    onScreen->mutable_zel_screen_uuid()->set_string(kMainScreen);
    onScreen->set_presentation_foreground_enabled(true);
    onScreen->set_announcements_enabled(true);
    ASSERT_NE(SendWorkspaceAndActivate(instance, host, workspace), 0u);
    ZelUUID screen{};
    ASSERT_TRUE(ParseUUIDString(kMainScreen, &screen));
    // The workspace's operation reaches the render side on the engine's loop; the screen is
    // there once a window opens for it (destroyed again by the stop).
    ASSERT_TRUE(
        zel::testing::Eventually([&] { return zelCreateOutputWindow(instance, &screen) == 0; }));
    ASSERT_EQ(zelIdentifyScreens(instance), 0);
    ASSERT_EQ(zelIdentifyLook(instance), 0);
    engine->RenderFrames(1);
    const Drawn before = Count();
    // Labels of the four global kinds and of the screen's slides and announcements.
    EXPECT_EQ(before.labels, 6);
    EXPECT_EQ(before.clearingLabels, 0);
    EXPECT_EQ(before.others, 1);  // the screen's identification overlay

    Destroy();
    engine->RenderFrames(1);
    const Drawn stopped = Count();
    EXPECT_EQ(stopped.labels, 0);
    EXPECT_EQ(stopped.others, 0);
}

// The host's look reaches the look labels: a workspace whose live look fades over half a second,
// triggered and activated by the host as an operation, has the labels leave through that fade,
// when identification is turned off and at the stop.
TEST_F(InstanceStartStopExportTest, TheHostsLookFadesTheLabelsAtTheStop) {
    Create();
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = MainScreen();
    kx::data::ZelAudienceLook* look = workspace.mutable_live_audience_look();
    look->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000b1");
    look->set_name("Fading");
    look->set_transition_duration(0.5);
    auto* onScreen = look->add_screen_looks();
    onScreen->mutable_zel_screen_uuid()->set_string(kMainScreen);
    onScreen->set_presentation_foreground_enabled(true);
    onScreen->set_announcements_enabled(true);
    // The workspace's operation applies the look once the host activates it.
    constexpr int64_t kHandle = 4101;
    const std::string bytes = workspace.SerializeAsString();
    ASSERT_EQ(zelTriggerWorkspace(instance, kHandle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size()), 0),
              0);
    ASSERT_EQ(zelTriggerActivateWithHandle(instance, kHandle), 0);
    // Once the look is applied, turning identification off fades the labels; until then they
    // leave at once, and are shown again for the next try.
    const auto fading = [&] {
        const Drawn drawn = Count();
        return drawn.labels > 0 && drawn.clearingLabels == drawn.labels;
    };
    ASSERT_TRUE(zel::testing::Eventually([&] {
        if (zelIdentifyLook(instance) != 0) {
            return false;
        }
        engine->RenderFrames(1);
        zelDisableLookIdentification(instance);
        engine->RenderFrames(1);
        if (fading()) {
            return true;
        }
        engine->Advance(1.0);
        engine->RenderFrames(1);
        return false;
    }));
    engine->Advance(1.0);
    engine->RenderFrames(1);
    ASSERT_EQ(Count().labels, 0);

    ASSERT_EQ(zelIdentifyLook(instance), 0);
    engine->RenderFrames(1);
    const int shown = Count().labels;
    EXPECT_EQ(shown, 6);
    Destroy();
    engine->RenderFrames(1);
    EXPECT_EQ(Count().labels, shown);
    EXPECT_TRUE(fading());
    for (int32_t layer = 0; layer < reroz::kMaxLayers; ++layer) {
        for (const auto& object : engine->DescribeLayer(layer)) {
            if (object.index == 1000) {
                EXPECT_EQ(object.transition, reroz::kDissolveRenderId) << layer;
            }
        }
    }
    engine->Advance(0.6);
    engine->RenderFrames(1);
    EXPECT_EQ(Count().labels, 0);
}

}  // namespace
}  // namespace zel::testing
