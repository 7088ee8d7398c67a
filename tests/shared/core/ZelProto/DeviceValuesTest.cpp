// Gains, pixel rounding and look identification labels derived from device records.

#include "DeviceValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kx2d.pb.h"

namespace {

namespace kd = kx::data;

// The level counts as decibels of amplitude, so the expected gain is 10^(level/20): 20 gives 10,
// -20 gives 0.1 and 0 gives 1. Mute wins over the level, since +12 dB alone would give about 3.98.
TEST(DeviceValues, InputChannelGain) {
    struct Case {
        const char* what;
        bool muted;
        double level;
        double gain;
    };
    const Case cases[] = {
        {"unset channel is unity", false, 0.0, 1.0},
        {"+20 dB", false, 20.0, 10.0},
        {"-20 dB", false, -20.0, 0.1},
        {"about -6 dB halves", false, -6.020599913279624, 0.5},
        {"muted whatever the level", true, 12.0, 0.0},
        {"most negative level is silence", false, -std::numeric_limits<double>::max(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kd::DigitalAudio_Device_Channel channel;
        channel.set_mute_enable(c.muted);
        channel.set_level(c.level);
        // The tolerance absorbs rounding in the power calculation. With the lowest double as its
        // level the gain has to come out as 0, not as NaN.
        EXPECT_NEAR(zel::InputChannelGain(channel), c.gain, 1e-12);
    }
}

// Halves round away from zero, so -100.5 gives -101 where floor(x + 0.5) would give -100. Values
// beyond the int32 range stop at the nearer limit and NaN becomes 0, because a plain cast of such
// a double is undefined behaviour.
TEST(DeviceValues, RoundOutputCoordinate) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {100.5, 101},
        {-100.5, -101},
        {2.49, 2},
        {-0.4, 0},
        {2147483647.4, kMax},
        {1e10, kMax},
        {-1e10, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(zel::RoundOutputCoordinate(c.value), c.expected);
    }
}

// Key and default label have to pick the same entry for a layer. With six entries, an undeclared
// number is reduced modulo 6 as unsigned: -1 becomes 2^64-1, which leaves 3, Announcements. A
// signed remainder would stay at -1 and fit no entry.
TEST(DeviceValues, LayerIdentificationLabels) {
    struct Case {
        std::int32_t layer;
        const char* key;
        const char* label;
    };
    const Case cases[] = {
        {kd::LayerIdentificationOverlay::LAYER_VIDEO_INPUT, "AUDIENCE_LOOKS_VIDEO_INPUT_label",
         "Video Input"},
        {kd::LayerIdentificationOverlay::LAYER_MEDIA, "AUDIENCE_LOOKS_MEDIA_label", "Media"},
        {kd::LayerIdentificationOverlay::LAYER_PRESENTATION, "AUDIENCE_LOOKS_SLIDE_label", "Slide"},
        {kd::LayerIdentificationOverlay::LAYER_ANNOUNCEMENTS, "AUDIENCE_LOOKS_ANNOUNCEMENTS_label",
         "Announcements"},
        {kd::LayerIdentificationOverlay::LAYER_PROPS, "AUDIENCE_LOOKS_PROPS_label", "Props"},
        {kd::LayerIdentificationOverlay::LAYER_MESSAGES, "AUDIENCE_LOOKS_MESSAGES_label",
         "Messages"},
        // Undeclared values wrap over the sign-extended unsigned value.
        {6, "AUDIENCE_LOOKS_VIDEO_INPUT_label", "Video Input"},
        {-1, "AUDIENCE_LOOKS_ANNOUNCEMENTS_label", "Announcements"},
        {std::numeric_limits<std::int32_t>::max(), "AUDIENCE_LOOKS_MEDIA_label", "Media"},
        {std::numeric_limits<std::int32_t>::min(), "AUDIENCE_LOOKS_SLIDE_label", "Slide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(zel::LayerIdentificationKey(c.layer), c.key);
        EXPECT_EQ(zel::LayerIdentificationDefaultLabel(c.layer), c.label);
    }
}

}  // namespace
