// An instance's start and stop as a host drives them through the exports, on a software engine
// the host owns (so it outlives the instance and shows what the stop left on it): the 2D
// library's render threads and web page layer run from creation, with nothing drawn, and are
// joined by the destruction; the stop takes identification down as the host would, the screen
// overlay off its layer and every look label faded out with the look's transition.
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
#include "support/FakeHost.h"
#include "support/ThreadNames.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testing {
namespace {

constexpr const char* kScreen = "00000000-0000-4000-8000-0000000000a1";
constexpr const char* kRender = kx2d::RenderThread::kThreadName;
constexpr const char* kWeb = zel::webview::WebPageHost::kThreadName;

template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

kx::data::QuorvaneScreen Screen() {
    kx::data::QuorvaneScreen screen;
    screen.set_name("Main");
    screen.mutable_uuid()->set_string(kScreen);
    screen.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    auto* single = screen.mutable_arrangement_single()->add_screens();
    single->mutable_bounds()->mutable_size()->set_width(192);
    single->mutable_bounds()->mutable_size()->set_height(108);
    single->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    single->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* display = single->mutable_output_display();
    display->set_name("VIRTUAL-1");
    display->set_render_id("VIRTUAL-1");
    display->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    display->mutable_mode()->set_width(192);
    display->mutable_mode()->set_height(108);
    display->mutable_mode()->set_refresh_rate(60);
    return screen;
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
    void Send(const kx::data::SendData& message) {
        const std::string bytes = message.SerializeAsString();
        ASSERT_GE(zelSendData(instance, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int32_t>(bytes.size())),
                  0);
    }
    // The externally drawn objects on the engine's layers: look labels sit at object 1000.
    struct Drawn {
        int labels = 0;
        int clearingLabels = 0;
        int fadingLabels = 0;  // leaving through the look's dissolve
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
                drawn.fadingLabels +=
                    object.clearing && object.transition == reroz::kDissolveRenderId ? 1 : 0;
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
    ASSERT_TRUE(ThreadsNamedBecome(kRender, 0));
    ASSERT_TRUE(ThreadsNamedBecome(kWeb, 0));
    Create();
    EXPECT_TRUE(ThreadsNamedBecome(kRender, kx2d::RenderThread::kPoolSize));
    EXPECT_TRUE(ThreadsNamedBecome(kWeb, 1));
    Destroy();
    EXPECT_TRUE(ThreadsNamedBecome(kRender, 0));
    EXPECT_TRUE(ThreadsNamedBecome(kWeb, 0));
    for (int round = 0; round < 3; ++round) {
        Create();
        Destroy();
        EXPECT_TRUE(ThreadsNamedBecome(kRender, 0)) << round;
        EXPECT_TRUE(ThreadsNamedBecome(kWeb, 0)) << round;
    }
}

TEST_F(InstanceStartStopExportTest, StopTakesIdentificationDownAsTheHostWould) {
    Create();
    // One screen, and a live look without its slides or announcements whose changes fade over
    // half a second: its labels are the four global kinds'.
    kx::data::SendData message;
    auto* workspace = message.mutable_workspace();
    *workspace->add_zel_screens() = Screen();
    auto* look = workspace->mutable_live_audience_look();
    look->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000b1");
    look->set_name("Quiet");
    look->set_transition_duration(0.5);
    auto* entry = look->add_screen_looks();
    entry->mutable_zel_screen_uuid()->set_string(kScreen);
    entry->set_presentation_foreground_enabled(false);
    entry->set_announcements_enabled(false);
    Send(message);
    ZelUUID screen{};
    ASSERT_TRUE(ParseUUIDString(kScreen, &screen));
    // The workspace reaches the render side on the engine's loop; the screen is there once a
    // window opens for it (destroyed again by the stop).
    ASSERT_TRUE(Eventually([&] { return zelCreateOutputWindow(instance, &screen) == 0; }));
    ASSERT_EQ(zelIdentifyScreens(instance), 0);
    ASSERT_EQ(zelIdentifyLook(instance), 0);
    ASSERT_TRUE(Eventually([&] {
        engine->RenderFrames(1);
        const Drawn drawn = Count();
        return drawn.labels - drawn.clearingLabels == 4;
    }));
    engine->Advance(1.0);
    engine->RenderFrames(1);
    const Drawn before = Count();
    EXPECT_EQ(before.labels, 4);
    EXPECT_EQ(before.clearingLabels, 0);
    EXPECT_EQ(before.others, 1);  // the screen's identification overlay

    Destroy();
    engine->RenderFrames(1);
    const Drawn stopped = Count();
    EXPECT_EQ(stopped.others, 0);  // the overlay left its layer at once
    EXPECT_EQ(stopped.labels, 4);
    EXPECT_EQ(stopped.fadingLabels, 4);
    engine->Advance(0.6);
    engine->RenderFrames(1);
    EXPECT_EQ(Count().labels, 0);
}

}  // namespace
}  // namespace zel::testing
