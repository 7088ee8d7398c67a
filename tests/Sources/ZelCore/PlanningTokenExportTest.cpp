// The planning service's sign-in, asked of the host through the exports: a host that leaves the
// token request unanswered is not asked again once its ten seconds ran out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/RenderStateStore.h"
#include "common/Clock.h"
#include "core/engine/PendingHostRequests.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/FakeHost.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"

namespace zel::testing {
namespace {

constexpr int64_t kSecondNs = 1'000'000'000;

class PlanningTokenExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPendingHostRequestsForTesting();
        zel_data::GetRenderStateStore().ResetForTesting();
        SetHostRequestClockForTesting(clock);
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        ZelCoreInstanceCreateInfo info = host.CreateInfo();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        ASSERT_EQ(zelCreateInstance(&info, nullptr, &instance), 0);
    }
    void TearDown() override {
        zelDestroyInstance(instance);
        SetHostRequestClockForTesting(nullptr);
        ResetPendingHostRequestsForTesting();
        zel_data::GetRenderStateStore().ResetForTesting();
    }

    ZelResult FollowPlan(const std::string& plan) {
        kx::data::SendData message;
        message.mutable_pco_data()->set_service_type_id("service");
        message.mutable_pco_data()->set_plan_id(plan);
        const std::string bytes = message.SerializeAsString();
        return zelSendData(instance, reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int32_t>(bytes.size()));
    }

    // The refresh_first flag of every token request the host was sent, in order.
    std::vector<bool> TokenRequests() {
        std::vector<bool> asked;
        for (const auto& response : host.Responses()) {
            if (response.has_request_webfill_token_and_cookies()) {
                asked.push_back(response.request_webfill_token_and_cookies().refresh_first());
            }
        }
        return asked;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000 * kSecondNs);
    FakeHost host;
    std::unique_ptr<reroz::SoftwareEngine> engine;
    ZelCoreInstance instance = nullptr;
};

TEST_F(PlanningTokenExportTest, AnUnansweredTokenRequestIsNotAskedAgain) {
    ASSERT_EQ(FollowPlan("first"), 0);
    ASSERT_TRUE(
        host.WaitFor([&] { return TokenRequests().size() == 1; }, std::chrono::seconds(10)));
    int32_t firstId = 0;
    for (const auto& response : host.Responses()) {
        if (response.has_request_webfill_token_and_cookies()) {
            firstId = response.message_id();
        }
    }
    ASSERT_NE(firstId, 0);

    // The host's ten seconds run out on the requests' clock. The plan changes are worked
    // through one after the other: once the next plan's request arrives, the first plan's
    // attempt is over, and it asked nothing more.
    // The clock moves on a second at a time until then: a single step could come before the
    // engine began its wait, which would then never end.
    ASSERT_EQ(FollowPlan("second"), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TokenRequests().size() < 2 && std::chrono::steady_clock::now() < until) {
        clock->AdvanceNs(kSecondNs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(TokenRequests().size(), 2u);
    EXPECT_EQ(TokenRequests(), (std::vector<bool>{false, false}));

    // A reply after the engine stopped waiting still completes its request: no error.
    kx::data::SendData late;
    late.set_message_id(firstId);
    late.mutable_webfill_token_and_cookies()->set_token("late");
    const std::string bytes = late.SerializeAsString();
    EXPECT_EQ(zelSendData(instance, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size())),
              0);
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_EQ(TokenRequests(), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace zel::testing
