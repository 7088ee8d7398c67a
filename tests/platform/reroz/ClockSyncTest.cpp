// Two software engines on real clocks, one of them skewed, share one clock over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/reroz/SoftwareEngine.h"
#include "support/reroz/LinkedSoftwareEngines.h"

namespace reroz {
namespace {

using clocktest::FirstFrameShowing;
using clocktest::FreeUdpPort;
using clocktest::LinkedEngine;
using clocktest::OffsetMs;
using clocktest::WaitFor;

constexpr double kSkew = 0.25;  // B's clock runs 250 ms ahead of A's

TEST(ClockSyncTest, SkewedMemberMeasuresTheGroupClockWithinTwoMilliseconds) {
    const uint16_t portA = FreeUdpPort();
    const uint16_t portB = FreeUdpPort();
    const std::vector<ClockSyncPeer> group{{"127.0.0.1", portA}, {"127.0.0.1", portB}};
    LinkedEngine a(0.0, group, "group secret", portA);
    LinkedEngine b(kSkew, group, "group secret", portB);

    ASSERT_TRUE(WaitFor([&] { return b.engine->ClockSyncRounds() >= 5; }));
    // A is the group's first member: everybody follows its clock, and it follows nobody's.
    EXPECT_EQ(a.engine->GetClockOffset(), 0u);
    EXPECT_NEAR(OffsetMs(*b.engine), -kSkew * 1000.0, 2.0);
    // Rendering both at (engine time + own offset) is one moment: B's now, moved by its offset,
    // is A's now.
    const double nowA = a.engine->GetTime();
    const double nowBOnGroupClock = b.engine->GetTime() + OffsetMs(*b.engine) / 1000.0;
    EXPECT_NEAR(nowBOnGroupClock, nowA, 0.005);
    // Both keep telling the link controller their latency: at least one frame of output.
    EXPECT_TRUE(WaitFor([&] { return a.Reports() >= 3 && b.Reports() >= 3; }));
    EXPECT_GE(b.LastLatency(), static_cast<uint64_t>(1e9 / 60.0) - 1);
    EXPECT_LT(b.LastLatency(), 100'000'000u);
}

TEST(ClockSyncTest, AMemberThatComesBackWithAnotherClockIsMeasuredAgain) {
    const uint16_t portA = FreeUdpPort();
    const uint16_t portB = FreeUdpPort();
    const std::vector<ClockSyncPeer> group{{"127.0.0.1", portA}, {"127.0.0.1", portB}};
    auto a = std::make_unique<LinkedEngine>(0.0, group, "s", portA);
    LinkedEngine b(kSkew, group, "s", portB);
    ASSERT_TRUE(WaitFor([&] { return std::fabs(OffsetMs(*b.engine) + kSkew * 1000) < 2.0; }));

    // A drops out (its machine restarts) and comes back on the same port with a clock 400 ms
    // further on: B notices the silence and trusts only the new rounds.
    a.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    a = std::make_unique<LinkedEngine>(0.4, group, "s", portA);
    EXPECT_TRUE(WaitFor([&] {
        return std::fabs(OffsetMs(*b.engine) - (0.4 - kSkew) * 1000) < 2.0;
    })) << OffsetMs(*b.engine);

    // B drops out and comes back: it measures afresh from nothing.
    b.engine->StopClockSyncListener();
    ASSERT_EQ(b.Start(), 0);
    // On a loaded machine one round may take a slow path: the offset settles over the next ones.
    EXPECT_TRUE(WaitFor([&] {
        return b.engine->ClockSyncRounds() >= 3 &&
               std::fabs(OffsetMs(*b.engine) - (0.4 - kSkew) * 1000) < 2.0;
    })) << OffsetMs(*b.engine);
}

TEST(ClockSyncTest, StrangersAndWrongSecretsCannotMoveTheClock) {
    const uint16_t portA = FreeUdpPort();
    const uint16_t portB = FreeUdpPort();
    const uint16_t portC = FreeUdpPort();
    const std::vector<ClockSyncPeer> group{{"127.0.0.1", portA}, {"127.0.0.1", portB}};
    // A machine signing with another secret is heard by nobody.
    LinkedEngine a(0.0, group, "the group's secret", portA);
    LinkedEngine b(kSkew, group, "a guess", portB);
    // A machine outside the group, even with the right secret, is neither answered nor heard.
    LinkedEngine stranger(-kSkew, {{"127.0.0.1", portA}, {"127.0.0.1", portC}},
                          "the group's secret", portC);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(b.engine->ClockSyncRounds(), 0u);
    EXPECT_EQ(b.engine->GetClockOffset(), 0u);
    EXPECT_EQ(stranger.engine->ClockSyncRounds(), 0u);
    EXPECT_EQ(a.engine->ClockSyncRounds(), 0u);

    // A port already taken is refused, and the engine says so.
    SoftwareEngine busy{ssRenderCreateOptions{}};
    EXPECT_EQ(busy.StartClockSyncListener(portA, nullptr), -1);
}

// The link controllers' arithmetic on two real engines: A picks a moment on its clock, sends it
// as group time (its time plus its offset), B takes it back to its own clock (group time minus
// its offset); each engine puts the cue up at its moment, and the first frames showing it are
// one real moment, within a frame (B's frame time less the skew is A's clock).
TEST(ClockSyncTest, CueFiredOnOneEngineShowsOnBothInTheSameFrame) {
    const uint16_t portA = FreeUdpPort();
    const uint16_t portB = FreeUdpPort();
    const std::vector<ClockSyncPeer> group{{"127.0.0.1", portA}, {"127.0.0.1", portB}};
    LinkedEngine a(0.0, group, "s", portA);
    LinkedEngine b(kSkew, group, "s", portB);
    ASSERT_TRUE(WaitFor([&] { return b.engine->ClockSyncRounds() >= 5; }));

    // A watcher descheduled for a frame on a loaded machine cannot tell the first frame, and an
    // engine descheduled past a frame's time draws that frame late: then the cue is fired again
    // in the other colour (red, blue by turns). A clock that is off fails every attempt.
    const double frame = 1.0 / 60.0;
    double atA = 0, shownA = 0, shownB = 0;
    const auto sameFrame = [&] {
        return shownA > 0 && shownB > 0 && std::fabs(shownB - kSkew - shownA) <= frame + 0.002;
    };
    for (int attempt = 0; attempt < 6 && !sameFrame(); ++attempt) {
        const bool red = attempt % 2 == 0;
        const std::array<float, 4> colour{red ? 1.0f : 0.0f, 0, red ? 0.0f : 1.0f, 1};
        atA = a.engine->GetTime() + 0.1;
        const double atB = b.FromGroupNs(a.ToGroupNs(atA));
        ASSERT_EQ(a.engine->TriggerSlide(a.engine->CreateSlideObject(32, 18, 0),
                                         LinkedEngine::kLayer, 0, colour, nullptr, atA),
                  0);
        ASSERT_EQ(b.engine->TriggerSlide(b.engine->CreateSlideObject(32, 18, 0),
                                         LinkedEngine::kLayer, 0, colour, nullptr, atB),
                  0);
        const uint8_t want = red ? 255 : 0;
        std::thread watchA([&] { shownA = FirstFrameShowing(*a.engine, want); });
        shownB = FirstFrameShowing(*b.engine, want);
        watchA.join();
    }
    ASSERT_GT(shownA, 0.0);
    ASSERT_GT(shownB, 0.0);
    EXPECT_GE(shownA, atA - 1e-6);
    EXPECT_LE(shownA, atA + frame + 0.002);
    EXPECT_NEAR(shownB - kSkew, shownA, frame + 0.002);
    EXPECT_TRUE(
        a.engine->SnapshotPng(LinkedEngine::kOutput, ::testing::TempDir() + "/linked-a.png"));
}

}  // namespace
}  // namespace reroz
