/*
 * Runs old Props XML through MigrateDocument with kMigrateProp and reads the written .pro file
 * back as a PropDocument. One test follows a mixed document from slide groupings to cues, using a
 * fake effect catalog cut down to a single variable; the other shows that a misplaced slide fails
 * the whole document and leaves no output.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "propDocument.pb.h"

namespace zel {
namespace {

TEST(PropMigration, EverySlideOfTheGroupingsBecomesAPropCue) {
    test::TempFolder folder;
    test::LogCapture log;
    test::FakeEffectCatalog catalog;
    catalog.effect.variables.resize(1);  // only the float variable
    const std::string input = folder.Write("Props.xml", R"(<Props width="1920" height="1080">
<array kxXMLIvarName="groups">
  <KXSlideGrouping>
    <KXDisplaySlide UUID="3F2504E0-4F89-11D3-9A0C-0305E82C3301" label="Logo" enabled="0"
        highlightColor="1 1 1 1" drawingBackgroundColor="0">
      <KXTransition transitionDuration="1" value="0.1"/>
      <KXTransition transitionDuration="2" value="0.2"/>
      <array kxXMLIvarName="cues"><KXSlideTimerCue duration="3"/></array>
    </KXDisplaySlide>
    <array kxXMLIvarName="slides">
      <KXDisplaySlide UUID="short" drawingBackgroundColor="0"/>
    </array>
    <KXDisplaySlide label="not visited"/>
  </KXSlideGrouping>
  <KXSlideGrouping/>
</array>
</Props>)");
    const std::string output = folder.Path("Props.pro");
    MessageLog messages;
    ASSERT_EQ(MigrateDocument(input.c_str(), output.c_str(), kMigrateProp, &catalog, &messages), 0);
    kx::data::PropDocument document;
    ASSERT_TRUE(document.ParseFromString(test::ReadFile(output)));
    // Two cues come from three KXDisplaySlide nodes: Logo, directly under its grouping, and the
    // one in the slides array. The slide after that array adds none, and neither does the empty
    // second grouping.
    ASSERT_EQ(document.cues_size(), 2);
    const auto& logo = document.cues(0);
    EXPECT_EQ(logo.uuid().string(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(logo.name(), "Logo");
    EXPECT_FALSE(logo.isenabled());
    ASSERT_EQ(logo.actions_size(), 1);  // the slide timer leaves no action
    const auto& action = logo.actions(0);
    EXPECT_EQ(action.type(), kx::data::Action::ACTION_TYPE_PROP_SLIDE);
    EXPECT_EQ(action.label().text(), "Logo");
    // Logo has two KXTransition nodes and the later one wins, giving duration 2 and value 0.2
    // rather than 1 and 0.1.
    const auto& transition = action.slide().prop().transition();
    EXPECT_EQ(transition.duration(), 2);
    ASSERT_EQ(transition.effect().variables_size(), 1);  // replaced, not piled up
    EXPECT_FLOAT_EQ(transition.effect().variables(0).float_().value(), 0.2f);
    // An id that isn't a full UUID is dropped, and a 36-character one takes its place.
    EXPECT_EQ(document.cues(1).uuid().string().size(), 36u);
    EXPECT_NE(document.cues(1).uuid().string(), "short");
    // Both messages come from the second slide, the only converted one without a label.
    EXPECT_EQ(log.Count("Missing attribute label for displaySlideNode"), 2);
    // The whitespace between groupings is a text node, so it is logged at level 1 without failing
    // the migration.
    EXPECT_TRUE(log.Contains(1, "Found an invalid child in a grouping array with name text"));
    EXPECT_FALSE(document.has_transition());
    EXPECT_EQ(document.prop_collections_size(), 0);
}

TEST(PropMigration, ASlideOutsideAGroupingFailsTheDocument) {
    test::TempFolder folder;
    test::LogCapture log;
    const std::string input = folder.Write("Props.xml", "<Props><KXDisplaySlide/></Props>");
    const std::string output = folder.Path("Props.pro");
    EXPECT_EQ(MigrateDocument(input.c_str(), output.c_str(), kMigrateProp, nullptr, nullptr), -4);
    EXPECT_TRUE(test::ReadFile(output).empty());
}

}  // namespace
}  // namespace zel
