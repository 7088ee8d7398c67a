/*
 * Checks how old clock documents become timers, first through the two text-to-seconds converters
 * and then through a whole MigrateDocument run. The second test writes an XML file to a temporary
 * folder, migrates it, parses the written protobuf and compares it with the input, using the
 * captured log for the fallbacks.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/ClockMigration.h"
#include "core/migration/MigrateDocument.h"
#include "timers.pb.h"

namespace zel {
namespace {

TEST(ConvertTimeOfDay, ReadsByFormat) {
    struct Case {
        const char* text;
        int32_t format;
        double seconds;
    };
    // The format decides how the hour is read: "12:15:00" is 44100 in format 1 (12 * 3600 + 15 *
    // 60), 900 in format 0, where hour 12 counts as 0, and 0 in format 5. Out-of-range parts add
    // nothing, so "10:61:00" keeps its hour, 36000.
    const Case cases[] = {
        {"12:15:00", 1, 44100}, {"12:15:00", 0, 900},  {"12:15:00", 5, 0},
        {"00:10:30", 7, 630},   {"07:30", 2, 27000},   {"", 2, 0},
        {"24:00:00", 2, 0},     {"10:61:00", 2, 36000}, {"06:30:00", 1, 23400 + 43200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertTimeOfDay(c.text, c.format), c.seconds) << c.text << " " << c.format;
    }
    // A duration is no time of day and may pass 24 hours: 36 * 3600 = 129600.
    EXPECT_EQ(ConvertDuration("36:00:00"), 129600);
    EXPECT_EQ(ConvertDuration("00:05:00"), 300);
}

TEST(ClockMigration, EveryClockBecomesATimer) {
    test::TempFolder folder;
    test::LogCapture log;
    const std::string input = folder.Write("Clocks.xml", R"(<Clocks>
  <KXClock name="Doors" uuid="3F2504E0-4F89-11D3-9A0C-0305E82C3301" type="1"
      countDownToTimeFormat="1" duration="06:30:00" allowOverrun="1"/>
  <KXClock name="Marathon" uuid="x" type="0" duration="36:00:00"/>
  <KXClock name="Since" uuid="y" type="2" duration="18:00:00" endTime="--:--:--"/>
  <KXClock/>
  <array kxXMLIvarName="slides"><KXClock name="Nested" uuid="z" type="7"/></array>
</Clocks>)");
    const std::string output = folder.Path("Clocks.pro");
    ASSERT_EQ(MigrateDocument(input.c_str(), output.c_str(), kMigrateClock, nullptr, nullptr), 0);
    kx::data::TimersDocument document;
    ASSERT_TRUE(document.ParseFromString(test::ReadFile(output)));
    // The clock nested in the inner array counts too, and comes last.
    ASSERT_EQ(document.timers_size(), 5);
    const auto& doors = document.timers(0).configuration();
    // 06:30 in format 1 is 23400 + 43200 = 66600, half past six in the evening.
    EXPECT_EQ(doors.countdown_to_time().time_of_day(), 66600);
    EXPECT_EQ(doors.countdown_to_time().period(),
              kx::data::Timer_Configuration_TimerTypeCountdownToTime::TIME_PERIOD_PM);
    EXPECT_TRUE(doors.allows_overrun());
    EXPECT_EQ(document.timers(1).configuration().countdown().duration(), 129600);
    EXPECT_EQ(document.timers(1).uuid().string(), "x");
    EXPECT_EQ(document.timers(2).configuration().elapsed_time().start_time(), 64800);
    // The placeholder "--:--:--" leaves the end time unset rather than zero.
    EXPECT_FALSE(document.timers(2).configuration().elapsed_time().has_end_time());
    // The bare clock has no UUID and gets a new one of the usual 36 characters.
    EXPECT_EQ(document.timers(3).uuid().string().size(), 36u);
    EXPECT_TRUE(document.timers(3).configuration().has_countdown());
    EXPECT_EQ(document.timers(4).name(), "Nested");
    // Logged for the bare clock and for the nested one, whose type 7 is unknown.
    EXPECT_EQ(log.Count("Missing attribute type for clock node. Continuing as a Countdown clock."),
              2);
    EXPECT_FALSE(document.has_clock());
}

}  // namespace
}  // namespace zel
