/*
 * Checks that a scope timer, when destroyed, hands its handler the elapsed time in whole
 * milliseconds if that exceeds the threshold. The tests give the timer a hand-driven clock,
 * advance it inside an inner block and look at the outcome after the block closes, because the
 * timer's destructor does the work. The fixture swaps the error reporter for one that collects
 * texts in a global list, so a handler that throws is seen there and not as an exception.
 */
#include "common/FunctionTimer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/ErrorReport.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// Time moves only when the test says so.
struct FakeClock {
    // Starts at 5,000,000,000 ns and not at zero, so a timer that reported the clock's reading
    // instead of the difference would give 5000 ms and fail even the 0 ns case.
    std::shared_ptr<zel::ManualClock> clock = std::make_shared<zel::ManualClock>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(5s).count());
    FunctionTimer::Clock Reader() { return clock; }
    void Advance(std::chrono::nanoseconds by) { clock->AdvanceNs(by.count()); }
};

std::mutex g_reportsMutex;
std::vector<std::string> g_reports;

// A free function carries no state of its own, so the texts go into globals under their mutex.
void CaptureReport(const char* text) {
    std::lock_guard lock(g_reportsMutex);
    g_reports.emplace_back(text);
}

class FunctionTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetErrorReporter(&CaptureReport);
        std::lock_guard lock(g_reportsMutex);
        g_reports.clear();
    }
    // Puts the earlier reporter back, so later tests in the same program do not write into this
    // list.
    void TearDown() override { SetErrorReporter(previous_); }

    std::vector<std::string> Reports() {
        std::lock_guard lock(g_reportsMutex);
        return g_reports;
    }

    FakeClock clock_;
    ErrorReporter previous_ = nullptr;
};

TEST_F(FunctionTimerTest, CallsTheHandlerOnlyAboveTheThreshold) {
    struct Case {
        std::chrono::nanoseconds scope;
        std::optional<std::int64_t> reportedMs;
    };
    const Case cases[] = {
        {0ns, std::nullopt},
        {16ms, std::nullopt},
        {16900us, std::nullopt},  // 16.9 ms counts as 16, which is not above 16
        {17ms, 17},
        {17999us, 17},
        {250ms + 500us, 250},
    };
    for (const Case& c : cases) {
        // Fresh for each case: still empty after the block means that this timer did not call its
        // handler.
        std::optional<std::int64_t> reported;
        {
            FunctionTimer timer(
                16ms, [&](std::chrono::milliseconds ms) { reported = ms.count(); },
                clock_.Reader());
            // Fractions are cut off, not rounded: 17999 us is reported as 17, and 250.5 ms as 250.
            clock_.Advance(c.scope);
        }
        EXPECT_EQ(reported, c.reportedMs) << c.scope.count() << " ns";
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FunctionTimerTest, AFailingHandlerIsReportedAndDoesNotEscape) {
    struct Case {
        const char* name;
        FunctionTimer::Handler handler;
        // Built at run time for the empty handler, since the wording of what() is the standard
        // library's choice.
        std::string report;
    };
    const Case cases[] = {
        {"standard exception", [](auto) { throw std::runtime_error("boom"); },
         "FunctionTimer's handler threw an exception: boom"},
        {"other exception", [](auto) { throw 7; },
         "FunctionTimer's handler threw an exception: unknown exception"},
        {"empty handler", FunctionTimer::Handler(),
         std::string("FunctionTimer's handler threw an exception: ") +
             std::bad_function_call().what()},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(g_reportsMutex);
            g_reports.clear();
        }
        {
            FunctionTimer timer(1ms, c.handler, clock_.Reader());
            clock_.Advance(2ms);
        }
        EXPECT_EQ(Reports(), std::vector<std::string>{c.report}) << c.name;
    }

    // Under the threshold a missing handler is never called, so nothing is reported.
    { FunctionTimer timer(1ms, FunctionTimer::Handler(), clock_.Reader()); }
    // The one report is left from the last case above; the list is cleared only at the start of a
    // case.
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(FunctionTimerTest, DefaultClockMeasuresRealTime) {
    std::optional<std::int64_t> reported;
    {
        FunctionTimer timer(-1ms, [&](std::chrono::milliseconds ms) { reported = ms.count(); });
    }
    ASSERT_TRUE(reported.has_value());  // anything is above a negative threshold
    EXPECT_GE(*reported, 0);
}

}  // namespace
}  // namespace common
