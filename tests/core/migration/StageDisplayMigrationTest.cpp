/*
 * Converts KXStageDisplayLayout XML with kMigrateStageDisplay and inspects the resulting
 * Stage_Document. A fixture holds the folder, the log capture and the current paths, and its
 * helper runs one migration per call. The first test traces each kind of view configuration to a
 * slide element with a data link; the second feeds in bad configurations and expects an error
 * code, a specific log message and no output.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/StageDisplayMigration.h"
#include "slide.pb.h"
#include "stage.pb.h"

namespace zel {
namespace {

// Each test gets a fresh folder and log, but repeated Migrate calls within one test share both.
class StageDisplayMigrationTest : public ::testing::Test {
protected:
    // Keeps both paths in members so the test can read the output after the call. The file names
    // are the same every time, and the return value is MigrateDocument's own code, 0 on success.
    // No effect catalog or message list is passed.
    int32_t Migrate(const std::string& xml) {
        input = folder.Write("Stage.xml", xml);
        output = folder.Path("Stage.pro");
        return MigrateDocument(input.c_str(), output.c_str(), kMigrateStageDisplay, nullptr,
                               nullptr);
    }
    test::TempFolder folder;
    test::LogCapture log;
    std::string input;
    std::string output;
};

TEST_F(StageDisplayMigrationTest, LayoutsBecomeSlidesWithDataLinks) {
    // Covers six configurations. The one inside <array> has no Key and becomes a timer named after
    // its displayName, while a text configuration without a Key directly under the layout is an
    // error, as the next test shows.
    ASSERT_EQ(Migrate(R"(<Stage>
<KXStageDisplayLayout uuid="3F2504E0-4F89-11D3-9A0C-0305E82C3301" displayName="Band">
  <KXStageDisplayTextViewConfiguration enabled="1" displayName="Now" Key="currentSlide"
      displayMode="0" unitFrame="{{0.25, 0.5}, {0.5, 0.25}}" textColor="1 1 0 1"
      textAlignment="7" fontSize="60"/>
  <KXStageDisplayTextViewConfiguration enabled="1" displayName="Live" Key="currentSlide"
      displayMode="0x2"/>
  <KXStageDisplayTextViewConfiguration enabled="TRUE" Key="clock"/>
  <KXStageDisplayViewConfiguration enabled="1" displayName="Chart" Key="chordChart"
      unitFrame="{{0, 0}, {1, 1}}"/>
  <KXStageDisplayMessageTextViewConfiguration enabled="1" displayName="Msg"
      unitFrame="{{0, 0}, {1, 1}}" flashColor="1 1 1"/>
  <array><KXStageDisplayTextViewConfiguration enabled="1" displayName="Sermon"
      unitFrame="{{0, 0}, {1, 1}}"/></array>
</KXStageDisplayLayout>
</Stage>)"),
              0);
    kx::data::Stage_Document document;
    ASSERT_TRUE(document.ParseFromString(test::ReadFile(output)));
    ASSERT_EQ(document.layouts_size(), 1);
    const auto& layout = document.layouts(0);
    EXPECT_EQ(layout.name(), "Band");
    EXPECT_EQ(layout.slide().uuid().string(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    // The uuid in the XML goes to the slide, and the layout gets a different one.
    EXPECT_NE(layout.uuid().string(), layout.slide().uuid().string());
    // Six configurations give five elements, because enabled="TRUE" does not count as enabled.
    // Later indexes therefore skip the clock.
    ASSERT_EQ(layout.slide().elements_size(), 5);  // the clock is not enabled

    const auto& now = layout.slide().elements(0);
    // The unit frame is scaled to 1920 by 1080: x is 0.25 * 1920 = 480, y is 0.5 * 1080 = 540,
    // width is 0.5 * 1920 = 960 and height is 0.25 * 1080 = 270. The y axis isn't flipped, which
    // would have given 270 for y.
    EXPECT_EQ(now.element().bounds().origin().x(), 480);
    EXPECT_EQ(now.element().bounds().origin().y(), 540);
    EXPECT_EQ(now.element().bounds().size().width(), 960);
    EXPECT_EQ(now.element().bounds().size().height(), 270);
    EXPECT_EQ(now.info(), 2u);
    EXPECT_TRUE(now.data_links(0).has_slide_text());
    const auto& attributes = now.element().text().attributes();
    EXPECT_EQ(attributes.paragraph_style().alignment(),
              kx::data::Graphics_Text_Attributes::ALIGNMENT_CENTER);
    EXPECT_EQ(attributes.font().size(), 60);
    // The XML names no font, so Arial is the fallback.
    EXPECT_EQ(attributes.font().name(), "Arial");
    EXPECT_EQ(attributes.text_solid_fill().green(), 1);

    const auto& live = layout.slide().elements(1);
    // The mode was written as 0x2, so hexadecimal is accepted. The same Key with mode 0 gave a
    // slide text link instead.
    EXPECT_EQ(live.data_links(0).output_screen().screen_id().string(), "LIVE-SLIDE-MIGRATION");
    EXPECT_TRUE(live.element().fill().enable());
    EXPECT_TRUE(layout.slide().elements(2).data_links(0).has_chord_chart());
    const auto& message = layout.slide().elements(3).data_links(0).stage_message();
    // The red written here is 0.135, not the 1 in the three-part flashColor, and the document
    // still converts. A short textColor, by contrast, fails it.
    EXPECT_FLOAT_EQ(message.flash_color().red(), 0.135f);
    EXPECT_TRUE(message.should_flash());
    EXPECT_EQ(layout.slide().elements(4).data_links(0).timer_text().timer_name(), "Sermon");
}

TEST_F(StageDisplayMigrationTest, BadConfigurationsFailTheDocument) {
    struct Case {
        const char* name;
        const char* configuration;
        const char* message;
    };
    // Each entry pairs one faulty configuration with the message that names its fault. The
    // chordChart key is valid on a plain view configuration, as the test above shows, but not on a
    // text one.
    const Case cases[] = {
        {"no key", R"(<KXStageDisplayTextViewConfiguration enabled="1"/>)",
         "Couldn't find a key representing the type"},
        {"unknown key", R"(<KXStageDisplayTextViewConfiguration enabled="1" Key="chordChart"/>)",
         "We have a stage display key thats not accepted by text, key == chordChart"},
        {"live next slide",
         R"(<KXStageDisplayTextViewConfiguration enabled="1" Key="nextSlide" displayMode="2"/>)",
         "We don't allow for live slide on a next slide in zel6"},
        {"short frame",
         R"(<KXStageDisplayViewConfiguration enabled="1" unitFrame="{{0.5, 0.5}}"/>)",
         "Failed to parse y value from unit rect string  0.5"},
        {"frame not numbers",
         R"(<KXStageDisplayViewConfiguration enabled="1" unitFrame="{{a, 0}, {1, 1}}"/>)",
         "Failed to parse x value from unit rect string"},
        {"text colour not a colour",
         R"(<KXStageDisplayTextViewConfiguration enabled="1" Key="clock" textColor="1 1"/>)",
         "Failed to parse green value"},
    };
    for (const Case& c : cases) {
        // The capture lasts for the whole test, so without clearing it a message from an earlier
        // case could satisfy a later check.
        log.lines.clear();
        // A valid empty layout comes first, which shows that one bad configuration in a later
        // layout fails the whole document.
        const std::string xml = std::string("<Stage><KXStageDisplayLayout displayName=\"A\"/>"
                                            "<KXStageDisplayLayout>") +
                                c.configuration + "</KXStageDisplayLayout></Stage>";
        EXPECT_EQ(Migrate(xml), -4) << c.name;
        EXPECT_TRUE(log.Contains(2, c.message)) << c.name;
        // Not even the valid first layout may reach the output. All cases share this path, so a
        // file left by one would also show up in the next.
        EXPECT_TRUE(test::ReadFile(output).empty()) << c.name;
    }
}

}  // namespace
}  // namespace zel
