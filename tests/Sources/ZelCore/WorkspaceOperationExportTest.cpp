// A workspace reaches the screens the way the host's other triggers do: the engine stores it and
// prepares a display settings operation for it, and the outputs change only when the host
// activated that operation and it executed. Driven through the exports, with slide rendering on,
// on a manual-clock software engine the host owns; both roads a workspace takes
// (zelTriggerWorkspace with the host's handle, zelSendData with a handle of the engine's own).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/WorkspaceStore.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/Eventually.h"
#include "support/FakeHost.h"
#include "support/WorkspaceOperation.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testing {
namespace {

constexpr const char* kScreen = "00000000-0000-4000-8000-0000000000c1";
constexpr const char* kOutput = "VIRTUAL-1";

using Pixel = std::array<uint8_t, 4>;
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

// One audience screen on one output, filled with `colour` (red or blue), and the live look the
// display settings operation applies.
kx::data::QuorvaneWorkspace Workspace(const Pixel& colour) {
    kx::data::QuorvaneWorkspace workspace;
    kx::data::QuorvaneScreen& screen = *workspace.add_zel_screens();
    screen = AudienceScreen(kScreen, kOutput);
    screen.set_background_color_enabled(true);
    screen.mutable_background_color()->set_red(colour[0] / 255.0f);
    screen.mutable_background_color()->set_green(colour[1] / 255.0f);
    screen.mutable_background_color()->set_blue(colour[2] / 255.0f);
    screen.mutable_background_color()->set_alpha(1.0f);
    kx::data::ZelAudienceLook* look = workspace.mutable_live_audience_look();
    look->mutable_uuid()->set_string("00000000-0000-4000-8000-0000000000c2");
    look->set_name("Live");
    auto* onScreen = look->add_screen_looks();
    onScreen->mutable_zel_screen_uuid()->set_string(kScreen);
    onScreen->set_presentation_foreground_enabled(true);
    return workspace;
}

// The engine's operation reports, per handle (OperationStateChanged, from engine threads).
class OperationReports {
public:
    static void Report(const ZelClientContext* operation, int32_t event, void* user) {
        auto* self = static_cast<OperationReports*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_[operation->triggerHandle].insert(event);
        self->changed_.notify_all();
    }
    // Waits (20 s at most) until `handle` reported `event`.
    bool WaitFor(uint64_t handle, int32_t event) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return events_[handle].count(event) > 0; });
    }
    bool Saw(uint64_t handle, int32_t event) {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_[handle].count(event) > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint64_t, std::set<int32_t>> events_;
};

enum class Road { kTriggerWorkspace, kSendData };

class WorkspaceOperationExportTest : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        Create();
    }
    // A new instance on a new engine, with fresh operation reports; the host's records emptied.
    void Create() {
        host_.Clear();
        reports_ = std::make_unique<OperationReports>();
        engine_ = reroz::SoftwareEngine::CreateManual(60.0);
        ZelCoreInstanceCreateInfo info = host_.CreateInfo();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine_.get());
        info.operationStateChanged = &OperationReports::Report;
        info.operationStateChangedUserData = reports_.get();
        kx::data::ResolvedFeatureFlags flags;
        flags.set_core_slide_rendering(true);
        flagBytes_ = flags.SerializeAsString();
        info.featureFlagsData = reinterpret_cast<const uint8_t*>(flagBytes_.data());
        info.featureFlagsLength = static_cast<int32_t>(flagBytes_.size());
        ASSERT_EQ(zelCreateInstance(&info, nullptr, &instance_), 0);
    }
    void TearDown() override {
        if (instance_ != nullptr) {
            zelDestroyInstance(instance_);
        }
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel_data::GetWorkspaceStore().ResetForTesting();
    }

    // Sends the workspace by the road under test; the handle of its operation (0: none made).
    uint64_t Send(const kx::data::QuorvaneWorkspace& workspace) {
        const std::string bytes = workspace.SerializeAsString();
        if (GetParam() == Road::kTriggerWorkspace) {
            const int64_t handle = zelAcquireTriggerHandle(instance_);
            if (handle <= 0 || zelTriggerWorkspace(instance_, handle,
                                                   reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   static_cast<int32_t>(bytes.size()), 0) != 0) {
                return 0;
            }
            return static_cast<uint64_t>(handle);
        }
        const uint64_t before = SentWorkspaceHandle(host_);
        kx::data::SendData message;
        *message.mutable_workspace() = workspace;
        const std::string sent = message.SerializeAsString();
        if (zelSendData(instance_, reinterpret_cast<const uint8_t*>(sent.data()),
                        static_cast<int32_t>(sent.size())) != 0) {
            return 0;
        }
        const uint64_t handle = SentWorkspaceHandle(host_);
        return handle != before ? handle : 0;
    }

    Pixel Shown() {
        engine_->RenderFrames(1);
        return engine_->SamplePixel(kOutput, 96, 54);
    }

    FakeHost host_;
    std::unique_ptr<OperationReports> reports_;
    std::string flagBytes_;
    std::unique_ptr<reroz::SoftwareEngine> engine_;
    ZelCoreInstance instance_ = nullptr;
};

// The first workspace puts up no output while its operation waits, prepared, for the host; once
// activated the screen shows in its colour. A second workspace that recolours the screen leaves
// the first colour on air until its own operation executes.
TEST_P(WorkspaceOperationExportTest, TheScreensChangeOnlyWhenTheOperationExecutes) {
    const uint64_t first = Send(Workspace(kRed));
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(reports_->WaitFor(first, ZEL_OPERATION_READY));
    engine_->RenderFrames(2);
    EXPECT_TRUE(engine_->OutputIds(true).empty());
    EXPECT_FALSE(reports_->Saw(first, ZEL_OPERATION_ACTIVE));

    ASSERT_EQ(zelTriggerActivateWithHandle(instance_, first), 0);
    ASSERT_TRUE(reports_->WaitFor(first, ZEL_OPERATION_ACTIVE));
    ASSERT_TRUE(Eventually([&] { return Shown() == kRed; })) << int(Shown()[0]);
    EXPECT_EQ(engine_->OutputIds(true), std::vector<std::string>{kOutput});

    const uint64_t second = Send(Workspace(kBlue));
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(reports_->WaitFor(second, ZEL_OPERATION_READY));
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(Shown(), kRed) << frame;
    }

    ASSERT_EQ(zelTriggerActivateWithHandle(instance_, second), 0);
    ASSERT_TRUE(reports_->WaitFor(second, ZEL_OPERATION_ACTIVE));
    EXPECT_TRUE(Eventually([&] { return Shown() == kBlue; })) << int(Shown()[2]);
}

// The stores outlive an instance, so a new instance in the same process finds the workspace the
// last one left, and its host sends it that same workspace. The new instance's trigger side
// carries out nothing before a workspace operation executed, so it still gets one, and its
// screens go up once the host activated it.
TEST_P(WorkspaceOperationExportTest, ANewInstanceGetsAnOperationForTheWorkspaceTheStoreHolds) {
    const uint64_t first = Send(Workspace(kRed));
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(reports_->WaitFor(first, ZEL_OPERATION_READY));
    ASSERT_EQ(zelTriggerActivateWithHandle(instance_, first), 0);
    ASSERT_TRUE(Eventually([&] { return Shown() == kRed; }));
    zelDestroyInstance(instance_);
    instance_ = nullptr;

    Create();
    ASSERT_NE(instance_, nullptr);
    const uint64_t again = Send(Workspace(kRed));
    ASSERT_NE(again, 0u) << "the engine made no operation for the workspace";
    ASSERT_TRUE(reports_->WaitFor(again, ZEL_OPERATION_READY));
    EXPECT_TRUE(engine_->OutputIds(true).empty());
    ASSERT_EQ(zelTriggerActivateWithHandle(instance_, again), 0);
    ASSERT_TRUE(reports_->WaitFor(again, ZEL_OPERATION_ACTIVE));
    EXPECT_TRUE(Eventually([&] { return Shown() == kRed; })) << int(Shown()[0]);
}

INSTANTIATE_TEST_SUITE_P(Roads, WorkspaceOperationExportTest,
                         ::testing::Values(Road::kTriggerWorkspace, Road::kSendData),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param == Road::kTriggerWorkspace ? "TriggerWorkspace"
                                                                          : "SendData";
                         });

}  // namespace
}  // namespace zel::testing
