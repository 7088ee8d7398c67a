/*
 * Creates and destroys instances with the controller set that DefaultInstanceSetup supplies,
 * watched by a fake host that records the log and the errors it is sent. A test fills a create
 * info from host_, calls CreateInstance, and then looks at state that belongs to the whole
 * process: the interface registry, the workspace store and the create-info registration. Because
 * that state is shared, the order matters: an instance must be destroyed before the next one can
 * be created, and pointers taken from the registry can outlive the handle.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Sources/Core/InstanceLifecycle.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/IIPCHub.h"
#include "core/engine/IRemoteStage.h"
#include "core/engine/IResiController.h"
#include "core/engine/ITestPatternController.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/KX2DController.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/IFileSystemWatcher.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/ITriggerController.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "support/FakeHost.h"
#include "zelCoreFeatureFlags.pb.h"
#include "zelcore/zelcore.h"

// Defined in a C source file, so it needs C linkage here for the linker to find it.
extern "C" int zelHeaderIsPlainC(void);

namespace zel::testing {
namespace {

class EngineInstanceTest : public ::testing::Test {
protected:
    void TearDown() override {
        // host_ is destroyed with the fixture right after this, so the process-wide hooks and sink
        // must let go of it first, also when a failed ASSERT ended the test before
        // DestroyInstance.
        PublishLogHooks(LogHooks{});
        SetLogSink(nullptr, nullptr);
    }

    // The number of the fourteen interfaces an instance registers that are alive now.
    static int LiveInterfaces() {
        InterfaceRegistry& r = InterfaceRegistry::Instance();
        // Each lookup returns a temporary shared_ptr that is gone once compared, so counting does
        // not itself keep an interface alive and spoil the check after destruction.
        const bool alive[] = {
            r.Get<rendering::KX2DController>() != nullptr,
            r.Get<rendering::IRenderAccess>() != nullptr,
            r.Get<rendering::IRenderFactory>() != nullptr,
            r.Get<rendering::IRenderer>() != nullptr,
            r.Get<rendering::IRenderTimecode>() != nullptr,
            r.Get<rendering::IRenderTransport>() != nullptr,
            r.Get<triggering::ITriggerController>() != nullptr,
            r.Get<IResiController>() != nullptr,
            r.Get<IIPCHub>() != nullptr,
            r.Get<ITestPatternController>() != nullptr,
            r.Get<IDataLinkResolver>() != nullptr,
            r.Get<IFileSystemWatcher>() != nullptr,
            r.Get<triggering::INetworkTriggerController>() != nullptr,
            r.Get<IRemoteStage>() != nullptr,
        };
        int count = 0;
        for (bool a : alive) {
            count += a ? 1 : 0;
        }
        return count;
    }

    FakeHost host_;
};

TEST_F(EngineInstanceTest, CreatesTheEngineControllersInOrderAndTearsThemDown) {
    kx::data::ResolvedFeatureFlags flags;
    flags.set_props_update_enabled(true);
    // The create info receives only a pointer into this string and its length, so the string has
    // to stay alive and unchanged until CreateInstance has read it.
    const std::string flagBytes = flags.SerializeAsString();
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    info.featureFlagsData = reinterpret_cast<const uint8_t*>(flagBytes.data());
    info.featureFlagsLength = static_cast<int32_t>(flagBytes.size());

    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, nullptr, &instance, DefaultInstanceSetup()), 0);
    ASSERT_NE(instance, nullptr);
    // The whole list is compared, so a controller that starts out of order, twice or not at all
    // fails here, and so does any extra line at level 0.
    EXPECT_EQ(host_.LogTexts(0),
              (std::vector<std::string>{
                  "Starting up...", "[KX2D] Library initialized", "KX2D Library Controller Started",
                  "DataLinkResolver Controller Started", "Render Engine Controller Started",
                  "Trigger Controller Started", "Resi Controller Started",
                  "IPC HUB Controller Started", "Test Pattern Controller Controller Started",
                  "FileSystemWatcher Controller Started", "Startup complete."}));
    EXPECT_TRUE(host_.Errors().empty());
    EXPECT_EQ(LiveInterfaces(), 14);
    EXPECT_NE(GetKX2DController(), nullptr);
    // False is the protobuf default, so true can only come from the serialized bytes having been
    // parsed into the workspace store.
    EXPECT_TRUE(zel_data::GetWorkspaceStore().FeatureFlags().Snapshot().props_update_enabled());

    DestroyInstance(instance);
    EXPECT_EQ(host_.LogTexts(0).back(), "Shutdown complete.");
    EXPECT_TRUE(host_.LogTexts(2).empty());
    // The registry finds nothing once the controllers have gone, so zero means that no owner
    // survived the destruction.
    EXPECT_EQ(LiveInterfaces(), 0);
    EXPECT_FALSE(CreateInfoRegistration::IsHeld());
}

// The render lock, the timecode and the transport the trigger side finds are the render
// controller's own parts, and whoever holds one keeps the controller alive.
TEST_F(EngineInstanceTest, NarrowRenderInterfacesAreTheRenderControllersParts) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, nullptr, &instance, DefaultInstanceSetup()), 0);
    InterfaceRegistry& registry = InterfaceRegistry::Instance();
    std::shared_ptr<rendering::IRenderAccess> access = registry.Get<rendering::IRenderAccess>();
    std::shared_ptr<rendering::IRenderTimecode> timecode =
        registry.Get<rendering::IRenderTimecode>();
    std::shared_ptr<rendering::IRenderTransport> transport =
        registry.Get<rendering::IRenderTransport>();
    // Watches the controller without owning it; a shared_ptr here would keep it alive and make the
    // last check fail.
    std::weak_ptr<rendering::RenderEngineController> controller;
    {
        // The call and the reference into its record are confined to this block, so neither is
        // still in use when DestroyInstance runs.
        const InstanceCall call(instance);
        ASSERT_EQ(call.Status(), 0);
        rendering::RenderEngineController& render = *call.Record().renderEngine;
        controller = call.Record().renderEngine;
        EXPECT_EQ(access.get(), &render.RenderLock());
        // Media() serves as two interfaces, and base subobjects of one object may lie at different
        // addresses, so each comparison converts to the matching interface first.
        EXPECT_EQ(timecode.get(), static_cast<rendering::IRenderTimecode*>(&render.Media()));
        EXPECT_EQ(transport.get(), static_cast<rendering::IRenderTransport*>(&render.Media()));
        // A group locked through the interface stamps the controller's engine commands.
        access->LockRender(42.5);
        EXPECT_EQ(render.RenderLock().LockedRenderTime(), 42.5);
        access->UnlockRender();
    }
    DestroyInstance(instance);
    // The handle is gone, but the three pointers above still share ownership of the controller.
    // Expiry can be expected only after the last of them is reset.
    EXPECT_FALSE(controller.expired());
    access.reset();
    timecode.reset();
    transport.reset();
    EXPECT_TRUE(controller.expired());
}

// Damaged flag bytes are not refused: the flags read before the damage hold, and nothing is
// said about it.
TEST_F(EngineInstanceTest, FeatureFlagsThatDoNotParseKeepWhatWasReadBeforeTheDamage) {
    // props_update_enabled = true, then a field whose length runs past the end.
    const uint8_t garbage[] = {0x10, 0x01, 0x1a, 0x7f};
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    info.featureFlagsData = garbage;
    info.featureFlagsLength = sizeof garbage;
    ZelCoreInstance instance = nullptr;
    ASSERT_EQ(CreateInstance(&info, "", &instance, DefaultInstanceSetup()), 0);
    const kx::data::ResolvedFeatureFlags flags =
        zel_data::GetWorkspaceStore().FeatureFlags().Snapshot();
    EXPECT_TRUE(flags.props_update_enabled());
    // Nothing read before the damage sets this flag, so it keeps the protobuf default.
    EXPECT_FALSE(flags.core_slide_rendering());
    // Silence has to hold at each of the three levels, and searching for a fragment catches a
    // message whatever the rest of its wording.
    for (int32_t level = 0; level <= 2; ++level) {
        for (const std::string& line : host_.LogTexts(level)) {
            EXPECT_EQ(line.find("feature flags"), std::string::npos) << line;
        }
    }
    DestroyInstance(instance);
}

TEST_F(EngineInstanceTest, NullArgumentsInstallNothing) {
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    ZelCoreInstance instance = nullptr;
    // Each call has one null argument and is refused before any work starts: the empty log below
    // shows that not even "Starting up..." was written.
    EXPECT_EQ(CreateInstance(nullptr, "", &instance, DefaultInstanceSetup()),
              ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(CreateInstance(&info, "", nullptr, DefaultInstanceSetup()),
              ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(host_.Log().empty());
    DestroyInstance(nullptr);

    // The C function returns sizeof(ZelResourceInfo) as C sees it, but 0 if a value written to
    // request.kind cannot be read back through request.transition.kind. So 88 checks the struct's
    // size and the shared position of the two kind fields at once; a change to the struct's size
    // needs a new number here.
    EXPECT_EQ(zelHeaderIsPlainC(), 88);
}

}  // namespace
}  // namespace zel::testing
