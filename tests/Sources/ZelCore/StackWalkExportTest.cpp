/*
 * Calls zelStackWalkWin with a context the test captures of its own thread. A probe put in the
 * interface registry shows that the call also reaches the trigger controller's KillWatchdog, and a
 * prefilled buffer shows that refused calls write nothing.
 */
#include <ucontext.h>

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/engine/InterfaceRegistry.h"
#include "core/triggering/ITriggerController.h"
#include "zelcore/zelcore.h"

namespace {

// Only KillWatchdog leaves a mark; the other overrides just return 0.
class WatchdogProbe : public zel::triggering::ITriggerController {
public:
    int64_t AcquireTriggerHandle() override { return 0; }
    ZelResult PrerollAction(int64_t, const uint8_t*, int32_t, const uint8_t*, int32_t,
                            uint64_t) override {
        return 0;
    }
    ZelResult ClearLayer(int32_t, const ZelUUID&, int32_t) override { return 0; }
    ZelResult SendStageMessage(const char*) override { return 0; }
    ZelResult HideStageMessage() override { return 0; }
    void KillWatchdog() override { killed.store(true); }

    std::atomic<bool> killed{false};
};

TEST(StackWalkExport, StopsTheWatchdogAndWritesTheTraceOfTheContext) {
    auto probe = std::make_shared<WatchdogProbe>();
    // The export takes no instance, so the probe is handed over through the registry.
    zel::InterfaceRegistry::Instance().Set<zel::triggering::ITriggerController>(probe);

    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    char buffer[8192];
    EXPECT_NE(zelStackWalkWin(&context, buffer, sizeof buffer), 0);
    EXPECT_TRUE(probe->killed.load());
    const std::string trace(buffer);
    EXPECT_NE(trace.find('\n'), std::string::npos) << trace;
    // gtest builds the test's class name from the suite name, so the frame that called getcontext
    // carries this text.
    EXPECT_NE(trace.find("StackWalkExport"), std::string::npos) << trace;
}

TEST(StackWalkExport, RefusesMissingContextOrBufferWithoutWriting) {
    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    char buffer[16] = "untouched";
    EXPECT_EQ(zelStackWalkWin(nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
    // The length is above zero, so the null buffer alone causes the refusal.
    EXPECT_EQ(zelStackWalkWin(&context, nullptr, 64), 0);
    zelStackWalkWin(&context, buffer, 0);  // no room: nothing may be written
    EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
