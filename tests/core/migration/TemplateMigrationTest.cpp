/*
 * Converts one old XML document with MigrateDocument and checks the template protobuf it produces.
 * The input is written to a temporary folder, and the output file is read back and parsed. The
 * captured log shows which defaults had to be used. The two slides differ on purpose: the first
 * has elements, cues and a UUID, the second has just a label.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "template.pb.h"

namespace zel {
namespace {

TEST(TemplateMigration, MarksElementsAsTemplateElementsAndSkipsCues) {
    test::TempFolder folder;
    test::LogCapture log;
    const std::string input = folder.Write("Lower third.xml", R"(<Doc width="1280">
<array kxXMLIvarName="slides">
  <KXDisplaySlide UUID="3F2504E0-4F89-11D3-9A0C-0305E82C3301" label="A" enabled="1"
      highlightColor="1 0 0 1" drawingBackgroundColor="1" backgroundColor="0 0 0 1">
    <array kxXMLIvarName="displayElements">
      <KXShapeElement displayName="Box" bezelRadius="25" fillColor="0 0 1 1"><KXRect3D>{10 20 0 100 50}</KXRect3D></KXShapeElement>
      <KXTextElement displayName="Text" revealType="0"/>
      <KXImageElement displayName="Picture" source="a.png"/>
      <KXHTMLShapeElement displayName="Web"/>
    </array>
    <array kxXMLIvarName="cues"><KXClearCue/></array>
    <KXMediaCue/>
  </KXDisplaySlide>
</array>
<KXDisplaySlide label="B"/>
</Doc>)");
    const std::string output = folder.Path("out.template");
    MessageLog messages;
    ASSERT_EQ(MigrateDocument(input.c_str(), output.c_str(), kMigrateTemplate, nullptr, &messages),
              0);
    kx::data::Template_Document document;
    ASSERT_TRUE(document.ParseFromString(test::ReadFile(output)));
    EXPECT_EQ(document.application_info().application_version().build(), "7.0.0");
    // One slide sits in the slides array and the other directly under Doc, so both places have to
    // be searched.
    ASSERT_EQ(document.slides_size(), 2);
    const auto& first = document.slides(0);
    EXPECT_EQ(first.name(), "A");
    EXPECT_EQ(first.base_slide().uuid().string(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_TRUE(first.base_slide().draws_background_color());
    ASSERT_EQ(first.base_slide().elements_size(), 4);
    // Shapes and texts become template elements; pictures, media and web elements do not.
    EXPECT_EQ(first.base_slide().elements(0).info(), 1u);
    EXPECT_EQ(first.base_slide().elements(1).info(), 3u);
    EXPECT_EQ(first.base_slide().elements(2).info(), 0u);
    EXPECT_EQ(first.base_slide().elements(3).info(), 0u);
    // The fourth number in {10 20 0 100 50} is the width; the third is not part of the flat
    // bounds.
    EXPECT_EQ(first.base_slide().elements(0).element().bounds().size().width(), 100);
    // The slide holds a cue array and a loose KXMediaCue, and neither may turn into an action.
    EXPECT_EQ(first.actions_size(), 0);
    // Only the width: the default size, with its message, once per slide.
    EXPECT_EQ(first.base_slide().size().width(), 1920);
    EXPECT_EQ(log.Count("Missing RootNode attribute height, using default size of 1920x1080"), 2);
    EXPECT_EQ(document.slides(1).name(), "B");
    // Slide A brings its own UUID, so the message may appear for slide B alone.
    EXPECT_EQ(log.Count("Missing attribute uuid for displaySlideNode. Will generate UUID."), 1);
}

}  // namespace
}  // namespace zel
