#include <gtest/gtest.h>

#include <cmath>

#include "core/datalinks/TimerTextFormat.h"
#include "shared/core/ZelProto/TimerText.h"
#include "slide.pb.h"
#include "timers.pb.h"

namespace {

using kx::data::Slide_Element_DataLink_ColorTrigger;
using kx::data::Timer_Format;

Timer_Format MinutesSeconds() {
    Timer_Format format;
    format.set_minute(Timer_Format::STYLE_SHORT);
    format.set_second(Timer_Format::STYLE_LONG);
    return format;
}

zel::ColorTriggers Triggers(std::initializer_list<std::pair<double, float>> list) {
    zel::ColorTriggers triggers;
    for (const auto& [time, red] : list) {
        auto* trigger = triggers.Add();
        trigger->set_time(time);
        trigger->mutable_color()->set_red(red);
        trigger->mutable_color()->set_alpha(1);
    }
    return triggers;
}

TEST(TimerTextFormat, PicksTheThresholdAlreadyReachedInEitherDirection) {
    // Red channel values name the triggers: 0.6 yellow-ish at 60 s, 0.1 at 10 s, ...
    const struct {
        double seconds;
        bool countUp;
        std::initializer_list<std::pair<double, float>> triggers;
        float expectedRed;  // -1: no colour
    } cases[] = {
        {30.0, false, {{60, 0.6f}, {10, 0.1f}}, 0.6f},
        {10.0, false, {{60, 0.6f}, {10, 0.1f}}, 0.1f},
        {0.0, false, {{60, 0.6f}, {10, 0.1f}}, 0.1f},
        {-5.0, false, {{60, 0.6f}, {10, 0.1f}}, 0.1f},
        {61.0, false, {{60, 0.6f}, {10, 0.1f}}, -1},
        {90.0, true, {{60, 0.6f}, {120, 0.2f}}, 0.6f},
        {59.9, true, {{60, 0.6f}, {120, 0.2f}}, -1},
        {200.0, true, {{60, 0.6f}, {120, 0.2f}}, 0.2f},
        // Equal thresholds: the one listed first wins, both ways.
        {5.0, false, {{10, 0.3f}, {10, 0.4f}}, 0.3f},
        {15.0, true, {{10, 0.3f}, {10, 0.4f}}, 0.3f},
        // 0.0005 s counts as 1 ms, and so does a value of 0.0001 s.
        {0.0001, true, {{0.0005, 0.5f}}, 0.5f},
        {1.0, true, {}, -1},
    };
    for (const auto& c : cases) {
        const auto triggers = Triggers(c.triggers);
        const auto result = zel::FormatTimerText(c.seconds, c.countUp, MinutesSeconds(), "${timer}", triggers);
        if (c.expectedRed < 0) {
            EXPECT_FALSE(result.color.has_value()) << c.seconds;
        } else {
            ASSERT_TRUE(result.color.has_value()) << c.seconds;
            EXPECT_FLOAT_EQ(result.color->red(), c.expectedRed) << c.seconds;
        }
    }
}

TEST(TimerTextFormat, RoundsAwayFromZeroAndFillsEveryPlaceholder) {
    Timer_Format fraction = MinutesSeconds();
    fraction.set_millisecond(Timer_Format::STYLE_LONG);
    const zel::ColorTriggers none;
    EXPECT_EQ(zel::FormatTimerText(59.9991, false, fraction, "${timer}", none).text,
              zel::FormatTimerText(60000, fraction));
    EXPECT_EQ(zel::FormatTimerText(-1.0001, false, fraction, "${timer}", none).text,
              zel::FormatTimerText(-1001, fraction));
    EXPECT_EQ(zel::FormatTimerText(65, false, MinutesSeconds(), "A ${timer} / ${timer}", none).text,
              "A 1:05 / 1:05");
    EXPECT_EQ(zel::FormatTimerText(65, false, MinutesSeconds(), "no placeholder", none).text,
              "no placeholder");
    EXPECT_EQ(zel::FormatTimerText(65, false, MinutesSeconds(), "", none).text, "");
    // Values far beyond any clock saturate instead of overflowing the conversion.
    EXPECT_FALSE(zel::FormatTimerText(1e300, true, MinutesSeconds(), "${timer}", none).text.empty());
    EXPECT_FALSE(zel::FormatTimerText(std::nan(""), true, MinutesSeconds(), "${timer}", none).text.empty());
}

TEST(TimerTextFormat, FindsATimerByUuidThenByName) {
    google::protobuf::RepeatedPtrField<kx::data::Timer> timers;
    auto add = [&](const char* uuid, const char* name) {
        auto* timer = timers.Add();
        timer->mutable_uuid()->set_string(uuid);
        timer->set_name(name);
    };
    add("", "");
    add("6F1D2B1E-0000-4000-8000-000000000001", "Walk-in");
    add("6f1d2b1e-0000-4000-8000-000000000002", "Walk-in");
    kx::data::UUID uuid;
    uuid.set_string("6F1D2B1E-0000-4000-8000-000000000002");
    EXPECT_EQ(zel::FindRepeatedByUuidOrName(timers, uuid, "Walk-in"), 2);
    uuid.set_string("not a uuid");
    EXPECT_EQ(zel::FindRepeatedByUuidOrName(timers, uuid, "Walk-in"), 1);
    uuid.clear_string();
    EXPECT_EQ(zel::FindRepeatedByUuidOrName(timers, uuid, ""), 0);
    EXPECT_EQ(zel::FindRepeatedByUuidOrName(timers, uuid, "Sermon"), -1);
}

}  // namespace
