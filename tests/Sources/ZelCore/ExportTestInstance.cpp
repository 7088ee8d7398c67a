/*
 * Sets up and takes down an engine instance by hand, on registries and a workspace store that
 * outlive it. The constructor empties these first, so a test doesn't start with what an earlier
 * one left, then fills the record and admits the handle last. The destructor retires the handle
 * before destroying the record it points to.
 */
#include "ExportTestInstance.h"

#include <gtest/gtest.h>

#include "Sources/Core/InstanceLifecycle.h"
#include "Sources/Core/SendDataDispatch.h"
#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/services/ResiController.h"
#include "core/testpatterns/TestPatternController.h"
#include "core/triggering/TriggerController.h"

namespace zel::testing {

ExportTestInstance::ExportTestInstance() {
    InterfaceRegistry::Instance().ClearForTesting();
    ForgetFirstWorkspace();
    zel_data::GetWorkspaceStore().ResetForTesting();
    ZelCoreInstanceCreateInfo info = host_.CreateInfo();
    info.hostVersion[0] = 7;
    info.hostVersion[1] = 12;
    EXPECT_TRUE(CreateInfoRegistration::Register(info));
    PublishEngineLogHooks();

    record_.registry = &InterfaceRegistry::Instance();
    record_.createInfo = info;
    record_.renderEngine = std::make_shared<rendering::RenderEngineController>();
    record_.trigger = std::make_shared<TriggerController>();
    record_.ipcHub = std::make_shared<ZelIPCHub>();
    // Needs the hub assigned above: made any earlier, it would get a null pointer.
    record_.resi = std::make_shared<ResiController>(info, record_.ipcHub);
    record_.testPatterns = std::make_shared<TestPatternController>();
    handle_.info = info;
    handle_.core = &record_;
    EXPECT_TRUE(AdmitInstance(&handle_));
}

ExportTestInstance::~ExportTestInstance() {
    // EXPECT only records a failure, so the rest of the teardown still runs and the registry is
    // emptied for the next test.
    EXPECT_TRUE(RetireInstance(&handle_, std::chrono::seconds(5)));
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    DestroyCoreRecord(record_);
    CreateInfoRegistration::Release();
    InterfaceRegistry::Instance().ClearForTesting();
}

}  // namespace zel::testing
