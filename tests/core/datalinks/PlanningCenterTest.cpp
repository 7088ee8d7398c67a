/*
 * Checks the times shown for a service plan: the wording of a countdown, which plan time counts,
 * the countdown types, the line about the service's end and the time zone correction. Most tests
 * call free functions on a plan built by hand, with "now" passed in as seconds. The last one runs
 * the resolver itself with a client that fails its requests, a host callback that answers at once
 * and a manual clock. Setting data in the render state store starts work on the resolver's own
 * thread, so that test waits before it looks at the result.
 */
#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "core/datalinks/PlanningCenterDataLinkResolver.h"
#include "core/datalinks/PlanningCenterTimes.h"
#include "core/pco/IPCOConsumer.h"
#include "base/runtime/RenderStateStore.h"
#include "zelCore.pb.h"

namespace {

using pco::TimePoint;
// Ten million ticks make a second, so one tick is 100 ns.
constexpr std::int64_t kSecond = 10'000'000;

TimePoint At(std::int64_t seconds) {
    return TimePoint(pco::Ticks(seconds * kSecond));
}

TEST(PlanningCenterTimes, CountdownTextByMagnitude) {
    // Fractions of a second are dropped, and times up to 36:59:00 read as a clock. From 37 hours
    // on the text is in rounded days: 59 hours is 2.46 days and gives 2, 60 hours is 2.5 and gives
    // 3. Months are in use at 26 days (624 hours) and years at 320 days (7680 hours), and the unit
    // stays plural after a 1.
    const struct {
        std::int64_t ticks;
        const char* text;
        bool negative;
    } cases[] = {
        {3599 * kSecond + 9 * kSecond / 10, "59:59", false},
        {3600 * kSecond, "1:00:00", false},
        {(36 * 3600 + 59 * 60) * kSecond, "36:59:00", false},
        {37 * 3600 * kSecond, "2 days", false},
        {59 * 3600 * kSecond, "2 days", false},
        {60 * 3600 * kSecond, "3 days", false},
        {624 * 3600 * kSecond, "1 months", false},
        {7680 * 3600 * kSecond, "1 years", false},
        {-30 * kSecond, "-0:30", true},
        {-2 * 3600 * kSecond, "-120:00", true},
        {INT64_MIN, "-15372286728:05", true},
    };
    // Negative times are not split into hours, so minus two hours reads "-120:00". INT64_MIN has
    // no positive counterpart in 64 bits, so it cannot be formatted by simply flipping the sign.
    for (const auto& c : cases) {
        const auto countdown = zel::FormatCountdownTicks(c.ticks);
        EXPECT_EQ(countdown.text, c.text) << c.ticks;
        EXPECT_EQ(countdown.negative, c.negative) << c.ticks;
    }
}

TEST(PlanningCenterTimes, SelectsTheLivePlanTime) {
    auto time = [](const char* id, const char* type, std::int64_t starts, std::optional<std::int64_t> liveStart,
                   std::optional<std::int64_t> liveEnd) {
        pco::PlanTime t;
        t.id = id;
        t.time_type = type;
        t.starts_at = At(starts);
        if (liveStart) {
            t.live_starts_at = At(*liveStart);
        }
        if (liveEnd) {
            t.live_ends_at = At(*liveEnd);
        }
        return t;
    };
    EXPECT_FALSE(zel::SelectPlanTime({}).has_value());
    // With nothing live yet, the rehearsal at 20 is chosen over the service at 10, so being a
    // service gives no preference here.
    EXPECT_EQ(zel::SelectPlanTime({time("a", "service", 10, {}, {}), time("b", "rehearsal", 20, {}, {})})->id, "b");
    // Once both have gone live, the service wins although the rehearsal started later.
    EXPECT_EQ(zel::SelectPlanTime({time("a", "service", 10, 11, {}), time("b", "rehearsal", 20, 21, {})})->id, "a");
    // Two of these have ended, and the later live end wins, 50 against 40. It also goes before b,
    // which has started but has no live end.
    EXPECT_EQ(zel::SelectPlanTime({time("a", "service", 10, 11, 50), time("b", "service", 20, 21, {}),
                                   time("c", "service", 5, 6, 40)})
                  ->id,
              "a");
    // Neither service has a live end, so the later live start decides.
    EXPECT_EQ(zel::SelectPlanTime({time("a", "service", 10, 11, {}), time("b", "service", 20, 21, {})})->id, "b");
}

class PlanningCenterPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This sets the default zone of the whole process, and ICU takes ownership of the pointer.
        // The zone correction is measured against this local zone.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        pco::PlanTime time;
        time.id = "pt";
        time.time_type = "service";
        time.starts_at = At(1000);
        time.ends_at = At(1000 + 3600);
        time.live_starts_at = At(1000);
        plan_.plan_time = time;
        // The plan runs from 1000 to 4600. The first item has been live since 1000 and should take
        // 600 s; the second needs 300 s and has not started.
        plan_.items = {Item("i1", 600, 1000, std::nullopt), Item("i2", 300, std::nullopt, std::nullopt)};
        // The flag is stored in the plan, so a test that replaces the items has to compute it
        // again.
        plan_.service_ended = zel::ServiceEnded(plan_);
        pco::Organization org;
        org.time_zone = "UTC";
        org.twenty_four_hour_time = true;
        plan_.wall_time_format = zel::MakeWallTimeFormat(org);
    }
    static pco::PlanItem Item(const char* id, std::int64_t length, std::optional<std::int64_t> start,
                              std::optional<std::int64_t> end) {
        pco::PlanItem item;
        item.id = id;
        item.length = length;
        pco::ItemTime t;
        // Ties the item's times to the plan time set up above, which has the same id.
        t.plan_time_id = "pt";
        t.item_id = id;
        if (start) {
            t.live_start_at = At(*start);
        }
        if (end) {
            t.live_end_at = At(*end);
        }
        item.item_times.push_back(t);
        return item;
    }
    zel::PlanningCenterPlan plan_;
};

TEST_F(PlanningCenterPlanTest, CountdownsByTypeAndTheEndLine) {
    ASSERT_FALSE(plan_.service_ended);
    // 120 s into a 600 s item: 480 s left in it.
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 0, At(1120)).text, "8:00");
    // Type 2 counts to the planned end of the service: 4600 - 1120 is 3480 s, or 58:00.
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 2, At(1120)).text, "58:00");
    // Items need 480 + 300 s from 1120: on time for an end at 4600.
    EXPECT_EQ(zel::RemainingItemSeconds(plan_, At(1120)), 780);
    // Type 1 takes lateness off the item's time. This plan is early, which adds nothing, so it
    // reads the same as type 0.
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 1, At(1120)).text, "8:00");
    // The items end at 1120 + 780 = 1900, which is 2700 s or 45 minutes before 4600. 1900 s is
    // 00:31:40, shown without its seconds.
    EXPECT_EQ(zel::FormatServiceEndText(plan_, At(1120)), "\nservice should end 45m ahead at 00:31");

    // 3 minutes left in the item while the plan runs 5 minutes late: -2:00.
    plan_.plan_time->ends_at = At(1120 + 480 + 300 - 300);
    // At 1420 the items need 180 + 300 s and end at 1900, 300 s after the planned 1600; 180 - 300
    // gives -120 s.
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 1, At(1120 + 300)).text, "-2:00");
    // The item overrun: the lateness alone.
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 1, At(1000 + 700)).text.front(), '-');

    // Ended four minutes early.
    plan_.items = {Item("i1", 600, 1000, 1600)};
    plan_.service_ended = zel::ServiceEnded(plan_);
    plan_.plan_time->ends_at = At(1840);
    plan_.plan_time->live_ends_at = At(1600);
    // Once the service has ended, "now" no longer matters: the result is the planned end less the
    // live end, 1840 - 1600 = 240 s.
    const auto ended = zel::FormatPlanningCenterTime(plan_, 0, At(5000));
    EXPECT_EQ(ended.text, "4:00");
    EXPECT_FALSE(ended.negative);
    EXPECT_EQ(zel::FormatServiceEndText(plan_, At(5000)), "\nservice ended at 00:26");

    plan_.wall_time_format.reset();
    EXPECT_EQ(zel::FormatServiceEndText(plan_, At(5000)), "");
}

TEST_F(PlanningCenterPlanTest, ZoneCorrectionUsesTheOffsetsOfTheInstant) {
    pco::Organization org;
    org.time_zone = "America/New_York";
    plan_.wall_time_format = zel::MakeWallTimeFormat(org);
    // Local zone UTC: New York is 5 hours behind in January, 4 in July.
    const std::int64_t january = 1767268800;  // 2026-01-01 12:00 UTC
    const std::int64_t july = 1782907200;     // 2026-07-01 12:00 UTC
    // With the live start cleared, the countdown runs to the planned start, set six hours ahead
    // below. Taking off New York's offset leaves one hour in January and two in July.
    plan_.plan_time->live_starts_at.reset();
    plan_.plan_time->starts_at = At(january + 6 * 3600);
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 0, At(january)).text, "1:00:00");
    plan_.plan_time->starts_at = At(july + 6 * 3600);
    EXPECT_EQ(zel::FormatPlanningCenterTime(plan_, 0, At(july)).text, "2:00:00");
}

}  // namespace

namespace zel {
namespace {

// A service client that only records the cookies it is handed; every request fails.
class CookieRecordingClient final : public pco::IPCOConsumer {
public:
    void SetRequestHeaders(const pco::CookieList& list) override {
        // The resolver's worker may hand over cookies while the test's thread is polling Names, so
        // both take the lock.
        std::lock_guard lock(mutex);
        cookies = list.cookies;
    }
    void SetAccessToken(std::string_view) override {}
    bool GetPlanTimes(std::vector<pco::PlanTime>&, std::string_view, std::string_view) override {
        return false;
    }
    bool GetLive(std::string&, std::string_view, std::string_view) override { return false; }
    bool GetItems(std::vector<pco::PlanItem>&, std::string_view, std::string_view) override {
        return false;
    }
    bool GetOrganization(pco::Organization&) override { return false; }
    bool JoltAuthorize(pco::JoltToken&) override { return false; }
    bool JoltSubscribe(pco::JoltToken&, const std::vector<std::string>&) override { return false; }
    void SetWebsocketURI(std::string_view, std::string_view) override {}
    void SetUpdateTimer(int64_t) override {}
    void SetMessageHandler(const pco::MessageHandler&) override {}
    void SendSubscribe(std::string_view, const std::vector<std::string>&) override {}

    std::vector<std::string> Names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& cookie : cookies) {
            names.push_back(cookie.name);
        }
        return names;
    }

    std::mutex mutex;
    std::vector<pco::Cookie> cookies;
};

// The resolver's time is the wall time of the clock it is given: the cookies' expiry and the plan
// countdown's "now" are measured against a manual clock's date, not the machine's.
TEST(PlanningCenterResolver, CookieExpiryAndNowFollowItsClock) {
    constexpr int64_t kNsPerSecond = 1'000'000'000;
    constexpr int64_t kMidnight = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
    // The date is given in nanoseconds; about 1.77e18 still fits in 64 bits.
    auto clock = std::make_shared<ManualClock>(0, kMidnight * kNsPerSecond);
    auto client = std::make_shared<CookieRecordingClient>();
    PlanningCenterOptions options;
    options.clock = clock;
    options.requestFromHost = [](kx::data::SendDataResponse&) {
        kx::data::SendData reply;
        auto* webfill = reply.mutable_webfill_token_and_cookies();
        webfill->set_token("token");
        auto* gone = webfill->add_cookies();
        gone->set_name("gone");
        // One cookie ran out ten seconds before the manual clock's date and the other has ten
        // seconds left, so only a check against that clock keeps exactly one.
        gone->set_expiry(kMidnight - 10);
        auto* kept = webfill->add_cookies();
        kept->set_name("kept");
        kept->set_expiry(kMidnight + 10);
        std::promise<kx::data::SendData> answer;
        answer.set_value(reply);
        // The promise is already fulfilled, so the future is ready at once and keeps the answer
        // after the promise is gone.
        return answer.get_future();
    };
    zel_data::GetRenderStateStore().ResetForTesting();
    {
        // The inner block destroys the resolver before the store is reset below.
        PlanningCenterDataLinkResolver resolver(client, options);
        kx::data::PCOData data;
        data.set_service_type_id("service");
        data.set_plan_id("plan");
        zel_data::GetRenderStateStore().PlanningCenterData().Set(data);
        // The change reaches the resolver's worker through the store's notification.
        for (int i = 0; i < 500 && client->Names().empty(); ++i) {
            // Polls for at most 500 * 10 ms, five seconds, and stops as soon as a cookie has
            // arrived.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(resolver.WaitUntilIdle(std::chrono::seconds(10)));
        EXPECT_EQ(client->Names(), std::vector<std::string>{"kept"});

        // Moving the manual clock by 90 s must move the resolver's time by the same amount, with
        // no real waiting.
        clock->AdvanceNs(90 * kNsPerSecond);
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(resolver.Now().time_since_epoch())
                .count(),
            kMidnight + 90);
    }
    zel_data::GetRenderStateStore().ResetForTesting();
}

}  // namespace
}  // namespace zel
