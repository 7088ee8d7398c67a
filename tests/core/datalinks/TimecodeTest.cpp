#include <gtest/gtest.h>

#include <limits>

#include "core/datalinks/Timecode.h"

namespace {

TEST(TimecodeText, SecondsAndFramesComeFromOneRounding) {
    const struct {
        float seconds;
        float fps;
        const char* expected;
    } cases[] = {
        {3725.5f, 25, "01:02:05;12"},
        {10.999f, 30, "00:00:10;29"},
        // A hair below the next second is still the last frame of this one.
        {10.9996f, 30, "00:00:10;29"},
        {11.0f, 30, "00:00:11;00"},
        {0.1f, 25, "00:00:00;02"},
        {0.5f, 29.97f, "00:00:00;14"},
        // Rates that cannot count frames show frame 0.
        {1.5f, 0, "00:00:01;00"},
        {1.5f, -30, "00:00:01;00"},
        {1.5f, std::numeric_limits<float>::quiet_NaN(), "00:00:01;00"},
        {1.5f, std::numeric_limits<float>::infinity(), "00:00:01;00"},
        {std::numeric_limits<float>::quiet_NaN(), 30, "00:00:00;00"},
        {-2.5f, 30, "-00:00:02;15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::FormatTimecodeText(c.seconds, c.fps), c.expected) << c.seconds << " @ " << c.fps;
    }
    // Huge values never overflow a conversion.
    EXPECT_FALSE(zel::FormatTimecodeText(3e38f, 1e30f).empty());
}

}  // namespace
