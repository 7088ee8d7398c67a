#include "common/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace zel {
namespace {

TEST(ClockTest, ManualTimeNeverMovesBackwards) {
    struct Move {
        bool set;  // SetNs, else AdvanceNs
        int64_t value;
        int64_t expected;
    };
    const std::vector<Move> moves = {
        {true, 100, 100},  {true, 50, 100},  {false, 25, 125},
        {false, -80, 125}, {true, 125, 125}, {false, 0, 125},
    };
    ManualClock clock;
    int calls = 0;
    auto token = clock.Listen([&] { ++calls; });
    for (const Move& move : moves) {
        move.set ? clock.SetNs(move.value) : clock.AdvanceNs(move.value);
        EXPECT_EQ(clock.NowNs(), move.expected) << (move.set ? "set " : "advance ") << move.value;
    }
    EXPECT_EQ(calls, static_cast<int>(moves.size()));
}

// A manual clock's wall time moves with its time from a fixed start, so two runs read the same
// times of day; setting it (as an operator sets the system time) may go back and leaves the
// clock's own time where it was.
TEST(ClockTest, ManualWallTimeFollowsTheClock) {
    ManualClock fixed;
    ManualClock other(5'000);
    EXPECT_EQ(fixed.WallNs(), ManualClock::kManualWallStartNs);
    EXPECT_EQ(other.WallNs(), ManualClock::kManualWallStartNs);

    ManualClock clock(0, 1'000'000'000'000);
    clock.AdvanceNs(2'500);
    EXPECT_EQ(clock.WallNs(), 1'000'000'002'500);
    clock.SetWallNs(40'000);
    EXPECT_EQ(clock.WallNs(), 40'000);
    EXPECT_EQ(clock.NowNs(), 2'500);
    clock.AdvanceNs(1'000);
    EXPECT_EQ(clock.WallNs(), 41'000);
    EXPECT_EQ(WallNsToTicks(clock.WallNs()), 410u);

    // The steady clock reads the system's wall time.
    const int64_t before = SystemWallNs();
    const int64_t read = SteadyClock::Shared()->WallNs();
    EXPECT_LE(before, read);
    EXPECT_LE(read, SystemWallNs());
}

TEST(ClockTest, SecondsConvertBothWays) {
    EXPECT_EQ(SecondsToNs(1000.0), 1'000'000'000'000);
    EXPECT_EQ(SecondsToNs(0.02), 20'000'000);
    EXPECT_DOUBLE_EQ(NsToSeconds(1'500'000'000), 1.5);
}

// A listener that hands work to another thread which uses the clock, and waits for it: the
// clock's lock must not be held while listeners run, or that thread could never get in.
TEST(ClockTest, ListenersRunOutsideTheClocksLock) {
    ManualClock clock;
    std::vector<std::shared_ptr<void>> tokens;
    std::future_status status = std::future_status::deferred;
    std::thread helper;
    std::atomic<bool> handedOff{false};
    auto token = clock.Listen([&] {
        if (handedOff.exchange(true)) {
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        helper = std::thread([&, done = std::move(done)]() mutable {
            tokens.push_back(clock.Listen([] {}));
            clock.AdvanceNs(1);
            done.set_value();
        });
        status = finished.wait_for(std::chrono::seconds(5));
    });
    clock.AdvanceNs(10);
    helper.join();
    EXPECT_EQ(status, std::future_status::ready);
    EXPECT_EQ(clock.NowNs(), 11);
}

// Listeners move the clock again, register new listeners and let go of their own token from
// inside a call; a listener let go of is not called again.
TEST(ClockTest, ListenersMayReenterTheClock) {
    ManualClock clock;
    int selfReleasing = 0;
    int mover = 0;
    std::shared_ptr<void> own;
    std::vector<std::shared_ptr<void>> added;
    own = clock.Listen([&] {
        ++selfReleasing;
        own.reset();
    });
    auto moving = clock.Listen([&] {
        if (++mover == 1) {
            added.push_back(clock.Listen([] {}));
            clock.AdvanceNs(5);
        }
    });
    clock.AdvanceNs(1);
    clock.AdvanceNs(1);
    EXPECT_EQ(selfReleasing, 1);
    EXPECT_EQ(mover, 3);
    EXPECT_EQ(clock.NowNs(), 7);
    EXPECT_EQ(added.size(), 1u);
}

}  // namespace
}  // namespace zel
