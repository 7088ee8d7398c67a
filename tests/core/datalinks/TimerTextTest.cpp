/*
 * Checks timer text from the inside out: the formatter with its colour triggers and rounding, the
 * lookup of a timer by UUID or name, the resolver that joins both with stored data, and last the
 * controller that tries the links of an element in turn. The resolver tests fill two stores, the
 * workspace one with configured timers and the render-state one with running values, before they
 * resolve a link. Helpers from the first part, such as the minute and second format, are used
 * again further down.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/datalinks/TimerTextFormat.h"
#include "shared/core/ZelProto/TimerText.h"
#include "slide.pb.h"
#include "timers.pb.h"

namespace {

using kx::data::Slide_Element_DataLink_ColorTrigger;
using kx::data::Timer_Format;

// The short minute style has no leading zero and the long second style has two digits, so 65 s
// reads 1:05. With no hour field set, whole hours are counted in the minutes.
Timer_Format MinutesSeconds() {
    Timer_Format format;
    format.set_minute(Timer_Format::STYLE_SHORT);
    format.set_second(Timer_Format::STYLE_LONG);
    return format;
}

// Triggers keep the order of the list, which matters because the first of two equal thresholds
// wins.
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

// Counting down, the winner is the smallest threshold not below the value: at 30 s both 60 and 10
// are candidates by order, but only 60 has been reached. Counting up, it is the largest threshold
// not above the value, so 200 s picks 120 over 60. A value equal to its threshold has reached it,
// and before the first threshold there is no colour at all.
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
    // 59.9991 s is 59999.1 ms and goes up to 60000, while -1.0001 s is -1000.1 ms and goes down to
    // -1001. The expected text comes from FormatDuration, so these checks cover the rounding and
    // not the layout.
    EXPECT_EQ(zel::FormatTimerText(59.9991, false, fraction, "${timer}", none).text,
              zel::FormatDuration(fraction, 60000));
    EXPECT_EQ(zel::FormatTimerText(-1.0001, false, fraction, "${timer}", none).text,
              zel::FormatDuration(fraction, -1001));
    // Sums of seconds carry binary noise that must not add a millisecond.
    EXPECT_EQ(zel::FormatTimerText(0.1 + 0.2, true, fraction, "${timer}", none).text,
              zel::FormatDuration(fraction, 300));
    EXPECT_EQ(zel::FormatTimerText(65, false, MinutesSeconds(), "A ${timer} / ${timer}", none).text,
              "A 1:05 / 1:05");
    EXPECT_EQ(zel::FormatTimerText(65, false, MinutesSeconds(), "no placeholder", none).text,
              "no placeholder");
    EXPECT_EQ(zel::FormatTimerText(65, false, MinutesSeconds(), "", none).text, "");
    // Values far beyond any clock saturate instead of overflowing the conversion.
    EXPECT_FALSE(zel::FormatTimerText(1e300, true, MinutesSeconds(), "${timer}", none).text.empty());
    EXPECT_FALSE(zel::FormatTimerText(std::nan(""), true, MinutesSeconds(), "${timer}", none).text.empty());
}

// A UUID match beats a name match and ignores letter case: the upper-case UUID ending in 2 finds
// index 2, although index 1 has the same name and comes earlier. A UUID that can't be parsed falls
// back to the name, where the first match wins, and -1 means that neither matched.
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

#include "KindTestSupport.h"
#include "action.pb.h"
#include "core/datalinks/TimerTextDataLinkResolver.h"
#include "zelCore.pb.h"

namespace {

using zel::kindtest::FirstRun;
using zel::kindtest::NewDoc;
using zel::kindtest::Text;
using Link = kx::data::Slide_Element_DataLink;

constexpr const char* kTimerUuid = "6F1D2B1E-0000-4000-8000-0000000000AA";

class TimerResolver : public zel::kindtest::StoreTest {
protected:
    static Link TimerLink(const char* uuid, const char* name) {
        Link link;
        auto* member = link.mutable_timer_text();
        // A null uuid leaves the field unset, which makes the lookup depend on the name alone.
        if (uuid != nullptr) {
            member->mutable_timer_uuid()->set_string(uuid);
        }
        member->set_timer_name(name);
        *member->mutable_timer_format() = MinutesSeconds();
        member->set_timer_format_string("T ${timer}");
        auto* trigger = member->add_color_triggers();
        trigger->set_time(10);
        trigger->mutable_color()->set_red(1);
        trigger->mutable_color()->set_alpha(1);
        return link;
    }
    // The kind numbers are shared with Run: 1 is a countdown, 2 a countdown to a time of day, 3
    // elapsed time. Any other number leaves the configuration without a kind.
    static void Configure(int kind, double value) {
        kx::data::TimersDocument document;
        auto* timer = document.add_timers();
        timer->mutable_uuid()->set_string(kTimerUuid);
        timer->set_name("Sermon");
        auto* configuration = timer->mutable_configuration();
        if (kind == 1) {
            configuration->mutable_countdown()->set_duration(value);
        } else if (kind == 2) {
            configuration->mutable_countdown_to_time()->set_time_of_day(value);
        } else if (kind == 3) {
            configuration->mutable_elapsed_time()->set_start_time(value);
        }
        zel_data::GetWorkspaceStore().TimersDocument().Set(document);
    }
    // Carries the same UUID and name as the timer from Configure, so that the resolver can pair
    // the running value with its configuration.
    static void Run(int kind, double current, bool started, bool running) {
        kx::data::TimerRuntimeState state;
        state.mutable_timer_uuid()->set_string(kTimerUuid);
        state.set_timer_name("Sermon");
        auto* configuration = state.mutable_action_type()->mutable_timer_configuration();
        if (kind == 1) {
            configuration->mutable_countdown();
        } else if (kind == 2) {
            configuration->mutable_countdown_to_time();
        } else if (kind == 3) {
            configuration->mutable_elapsed_time();
        }
        state.set_current_time(current);
        state.set_has_started(started);
        state.set_is_running(running);
        zel_data::GetRenderStateStore().TimerStates().Set({state});
    }
    zel::TimerTextDataLinkResolver resolver_;
};

// The current value counts only after the start: the second row has 42 stored but shows the
// configured 300 s as 5:00. A countdown to a time of day shows text only while it runs, yet
// ResolveText still returns true for the empty result. At 9.5 s the text drops the fraction to
// 0:09, and the trigger at 10 s has been reached, so the run is red.
TEST_F(TimerResolver, ShowsTheRunningValueOnceStartedElseTheConfiguredOne) {
    const struct {
        const char* what;
        int configured;
        double configuredValue;
        int running;  // -1: no runtime state
        double current;
        bool started, isRunning;
        const char* text;
        bool red;
    } cases[] = {
        {"configured countdown", 1, 300, -1, 0, false, false, "T 5:00", false},
        {"not yet started", 1, 300, 1, 42, false, false, "T 5:00", false},
        {"running countdown past trigger", 1, 300, 1, 9.5, true, true, "T 0:09", true},
        {"running elapsed", 3, 0, 3, 65, true, true, "T 1:05", true},
        {"configured elapsed start", 3, 30, -1, 0, false, false, "T 0:30", true},
        {"countdown to time stopped", 2, 0, 2, 100, true, false, "", false},
        {"countdown to time running", 2, 0, 2, 100, true, true, "T 1:40", false},
        {"countdown to time configured", 2, 0, -1, 0, false, false, "", false},
    };
    for (const auto& c : cases) {
        // The stores outlive a single row, so a row without runtime state would otherwise meet the
        // state that an earlier row put there.
        Reset();
        Configure(c.configured, c.configuredValue);
        if (c.running >= 0) {
            Run(c.running, c.current, c.started, c.isRunning);
        }
        auto doc = NewDoc();
        EXPECT_TRUE(resolver_.ResolveText(TimerLink(kTimerUuid, ""), doc)) << c.what;
        EXPECT_EQ(Text(*doc), c.text) << c.what;
        const auto& fill = FirstRun(*doc).GetFill();
        const bool red = fill && fill->GetColor().red == 1.0f;
        EXPECT_EQ(red, c.red) << c.what;
    }
}

TEST_F(TimerResolver, AMissingTimerEmptiesTheTextAndLetsTheNextLinkTry) {
    Configure(1, 300);
    auto doc = NewDoc();
    // Returning false hands the turn to the next link, but the old text is cleared first, so
    // nothing stale stays on screen if no later link writes.
    EXPECT_FALSE(resolver_.ResolveText(TimerLink("6F1D2B1E-0000-4000-8000-0000000000BB", "Walk-in"), doc));
    EXPECT_EQ(Text(*doc), "");
    // A link without UUID finds its timer by name.
    EXPECT_TRUE(resolver_.ResolveText(TimerLink(nullptr, "Sermon"), doc));
    EXPECT_EQ(Text(*doc), "T 5:00");

    resolver_.PlaceholderText(TimerLink(kTimerUuid, ""), doc);
    // 754 minutes and 56 seconds make 45296 s, which is 12:34:56 with the hours folded into the
    // minutes. The sample value does not take the red trigger colour.
    EXPECT_EQ(Text(*doc), "T 754:56");
    EXPECT_FALSE(FirstRun(*doc).GetFill() && FirstRun(*doc).GetFill()->GetColor().red == 1.0f);
}

}  // namespace

#include "DataLinkTestSupport.h"
#include "core/datalinks/DataLinkResolver.h"
#include "core/datalinks/ElementDataLinks.h"

namespace {

class KindsThroughTheController : public zel::kindtest::StoreTest {};

// The timer link names a timer that isn't in the store, so its resolver returns false and the
// clock link listed after it supplies the text.
TEST_F(KindsThroughTheController, AMissingTimerLetsTheClockLinkAfterItWrite) {
    zel::DataLinkResolver controller;
    ASSERT_EQ(controller.Startup(nullptr, nullptr), 0);
    // An exact count, so adding or removing a resolver means changing this number too.
    EXPECT_EQ(controller.ResolverCount(), 28u);
    using L = kx::data::Slide_Element_DataLink;
    // Comparing the returned resolvers shows that one object serves both link kinds of a pair.
    EXPECT_EQ(controller.ResolverFor(L::kCaptureStatusText), controller.ResolverFor(L::kCaptureStatusColor));
    EXPECT_EQ(controller.ResolverFor(L::kAudioCountdown), controller.ResolverFor(L::kVideoCountdown));
    EXPECT_EQ(controller.ResolverFor(L::kPlaybackMarkerText), controller.ResolverFor(L::kPlaybackMarkerColor));
    EXPECT_EQ(controller.ResolverFor(L::kTimecodeText), controller.ResolverFor(L::kTimecodeStatus));

    kx::data::Slide slide;
    auto* element = slide.add_elements();
    *element->mutable_element()->mutable_text() = zel::testing::MakeText("old");
    auto* timer = element->add_data_links()->mutable_timer_text();
    timer->set_timer_name("nowhere");
    timer->set_timer_format_string("${timer}");
    auto* clock = element->add_data_links()->mutable_clock_text();
    clock->set_clock_format_string("Now: ${clock}");
    clock->mutable_format()->set_time_format(kx::data::Clock_Format::DATE_FORMATTER_STYLE_SHORT);
    const auto resolved = zel::ResolveElementDataLinks(&controller, *element, slide, std::nullopt, false);
    const std::string text = zel::testing::PlainText(resolved.element().text());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The time itself depends on when the test runs, so only its length is checked: more
    // than 8 characters leaves at least 4 after the 5 of the prefix.
    EXPECT_EQ(text.rfind("Now: ", 0), 0u) << text;
    EXPECT_GT(text.size(), 8u);
    ASSERT_EQ(controller.Shutdown(), 0);
}

}  // namespace
