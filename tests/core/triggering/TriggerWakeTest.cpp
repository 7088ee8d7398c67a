// A cue's activation runs as soon as the loop gets to it, not at the next tick: with the loop's
// clock standing still, an activation of a ready operation executes, and so does one that came
// while the operation prerolled once its preroll ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "support/triggering/ControllerRig.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "zelworkspace.pb.h"

namespace zel {
namespace {

using testing::MakeAction;
using testing::TestHandlerScript;

struct WakeRig : testing::ControllerRig {
    std::shared_ptr<std::atomic<bool>> gate = std::make_shared<std::atomic<bool>>(true);

    WakeRig() {
        handlers->Register(kLook, [] { return std::make_unique<testing::TestHandler>(
                                           TestHandlerScript{}); });
        // Media prerolls through a job that waits for the gate, as a slide's drawing does.
        TestHandlerScript media;
        TestHandlerScript::Made made;
        media.resources.push_back(made);
        media.prerollJob = true;
        media.jobGate = gate;
        handlers->Register(kMedia,
                           [media] { return std::make_unique<testing::TestHandler>(media); });
        Configure({}, kTickNs);
        Start();
        // The first display settings release everything else.
        const auto workspace = Handle();
        controller->TriggerWorkspace(static_cast<int64_t>(workspace),
                                     kx::data::QuorvaneWorkspace{}, 0);
        Flush();
        controller->ActivateWithHandle(static_cast<int64_t>(workspace), 0.0);
        Flush();
    }
    uint64_t Handle() { return static_cast<uint64_t>(controller->AcquireTriggerHandle()); }
    void Preroll(uint64_t handle) {
        const std::string bytes = MakeAction(kMedia).SerializeAsString();
        ASSERT_EQ(controller->PrerollAction(static_cast<int64_t>(handle),
                                            reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int32_t>(bytes.size()), nullptr, 0, 0),
                  0);
    }
    // The loop run until `handle` reported `code` (bounded: a job on a worker may still end).
    bool FlushUntil(uint64_t handle, int32_t code) {
        for (int i = 0; i < 2000; ++i) {
            Flush();
            for (const int32_t seen : host->Codes(handle)) {
                if (seen == code) {
                    return true;
                }
            }
        }
        return false;
    }
    bool Executed(uint64_t handle) {
        const std::vector<int32_t> codes = host->Codes(handle);
        return std::find(codes.begin(), codes.end(), 2) != codes.end();
    }
};

TEST(TriggerWakeTest, ActivationsExecuteWithoutWaitingForATick) {
    WakeRig rig;
    const int64_t clockAt = rig.clock->NowNs();

    // Ready first, then activated: executes on the loop's next turn.
    const uint64_t ready = rig.Handle();
    rig.Preroll(ready);
    ASSERT_TRUE(rig.FlushUntil(ready, 1));
    EXPECT_FALSE(rig.Executed(ready));
    rig.controller->ActivateWithHandle(static_cast<int64_t>(ready), 0.0);
    rig.Flush();
    EXPECT_TRUE(rig.Executed(ready));

    // Activated while its preroll job is held: nothing executes until the job ends, then the
    // operation executes as it turns ready.
    rig.gate->store(false);
    const uint64_t early = rig.Handle();
    rig.Preroll(early);
    rig.Flush();
    rig.controller->ActivateWithHandle(static_cast<int64_t>(early), 0.0);
    rig.Flush();
    EXPECT_FALSE(rig.Executed(early));
    rig.gate->store(true);
    EXPECT_TRUE(rig.FlushUntil(early, 2));

    // Reported once each, in order (the second operation's media then replaced it: 3).
    const std::vector<int32_t> codes = rig.host->Codes(ready);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 3),
              (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(rig.clock->NowNs(), clockAt) << "no tick was needed";
    EXPECT_TRUE(rig.host->Errors().empty());
}

}  // namespace
}  // namespace zel
