/*
 * Runs small slide documents through MigrateDocument and checks what the display elements turn
 * into. A test builds XML from Element() strings; the fixture wraps them in a one-slide document,
 * writes it to a temporary folder, converts it and parses the output back into a message for the
 * test to inspect. An element that cannot be converted is expected to vanish from the slide and
 * leave a logged reason, so the captured log is checked along with the slide. The fixture owns the
 * parsed message, the log and the effect catalogue, and a test that alters the catalogue does so
 * before converting.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "base/logging/LogHooks.h"
#include "core/migration/MigrateDocument.h"
#include "presentation.pb.h"

namespace zel {
namespace {

// Global because the hook is a plain function pointer that receives nothing but the text. It
// outlives a single test, so the test that reads it clears it first.
std::vector<std::string> g_hostErrors;

bool RecordHostError(const char* text) {
    g_hostErrors.emplace_back(text);
    return true;
}

// Shape attributes every element carries, so that only the attributes under test are missing.
constexpr const char* kShape =
    R"(fromTemplate="0" rotation="0" opacity="1" locked="0" fillColor="0 0 0 1" drawingFill="1"
    drawingStroke="0" drawingShadow="0" bezelRadius="0")";

// The display name equals the tag name, which lets Names() show which kinds of element survived.
// `attributes` must not repeat displayName or anything in kShape, since a duplicate attribute
// makes the XML ill-formed. Nothing is escaped: the arguments go in as raw XML.
std::string Element(const std::string& name, const std::string& attributes,
                    const std::string& children = "") {
    return "<" + name + " displayName=\"" + name + "\" " + kShape + " " + attributes + ">" +
           children + "</" + name + ">";
}

// gtest builds a new fixture for each test, but calls to Migrate within one test share the log and
// the catalogue.
class ElementMigrationTest : public ::testing::Test {
protected:
    // Converts a slide of a 1000 x 500 presentation holding `elements`.
    const kx::data::Slide* Migrate(const std::string& elements) {
        // A repeated call overwrites the same Show.xml and Show.pro. The 1000 x 500 size is what
        // the expected fractions and bounds in the tests rest on.
        const std::string input = folder.Write(
            "Show.xml",
            R"(<Document width="1000" height="500"><array kxXMLIvarName="groups"><KXSlideGrouping
name="G"><array kxXMLIvarName="slides"><KXDisplaySlide label="S" enabled="1" highlightColor=""
drawingBackgroundColor="0"><array kxXMLIvarName="displayElements">)" +
                elements +
                "</array></KXDisplaySlide></array></KXSlideGrouping></array></Document>");
        const std::string output = folder.Path("Show.pro");
        MessageLog messages;
        result = MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation, &catalog,
                                 &messages);
        // ReadFile gives an empty string when there is no output, so the cue count is checked as
        // well as the parse before cue 0 is read.
        if (result != 0 || !document.ParseFromString(test::ReadFile(output)) ||
            document.cues_size() != 1) {
            return nullptr;
        }
        // The pointer is borrowed from `document`. The next call parses into the same message, so
        // a slide from an earlier call must not be used after it.
        return &document.cues(0).actions(0).slide().presentation().base_slide();
    }
    // Puts ";" after each name in slide order, so one string comparison checks number, order and
    // kind together. An empty slide gives an empty string.
    std::string Names(const kx::data::Slide& slide) const {
        std::string names;
        for (const auto& element : slide.elements()) {
            names += element.element().name() + ";";
        }
        return names;
    }
    // Takes the message by value so that masking touches only a copy and `document` stays as
    // parsed. The result is empty on a match and otherwise describes the differences, so comparing
    // it with "" prints the mismatch.
    template <typename Message>
    std::string Compare(Message message, const char* expected) {
        // The effect's render ID is a fixed value under test rather than a newly made one, so it
        // is exempt from masking.
        test::MaskNewUUIDs(&message, {catalog.effect.renderId});
        return test::DifferenceFrom(message, expected);
    }

    test::TempFolder folder;
    test::LogCapture log;
    test::FakeEffectCatalog catalog;
    kx::data::Presentation document;
    // Kept outside Migrate so that a failed null check can print the converter's return code.
    int32_t result = 0;
};

// Ten elements go in and six come out. The one-point path, the video without an endPoint, the live
// video and the crawler without rssParsingStyle are dropped, and the rest keep their order.
TEST_F(ElementMigrationTest, PathWebMediaAndCrawlerElementsConvert) {
    // The first point has no control points and the second has only the one behind it, so both
    // ways of filling in a missing control point are exercised.
    const std::string points = R"(<array kxXMLIvarName="points">
      <KXPoint point="{500, 250}"/> <KXPoint point="{0, 0}" behindControlPoint="{100, 50}"/>
    </array>)";
    // "bad" is no UUID, yet that effect is still expected in the output as an enabled entry with
    // nothing else in it.
    const std::string effects = R"(<array kxXMLIvarName="effects">
      <KXEffect UUID="11111111-2222-3333-4444-555555555555"><array kxXMLIvarName="effectVariables">
        <KXEffectFloatVariable name="amount" type="1" value="0.75"/></array></KXEffect>
      <KXEffect UUID="bad"/>
    </array>)";
    const std::string rtf =
        R"(<NSString kxXMLIvarName="RTFData">e1xydGYxXG1hcmdsMjAgSGl9</NSString>)";
    // Another named array precedes the points, so they have to be found by name and not by
    // position.
    const kx::data::Slide* slide = Migrate(
        Element("KXBezierPathElement", "", "<array kxXMLIvarName=\"other\"/>" + points) +
        Element("KXBezierPathElement", "", R"(<array kxXMLIvarName="points"><KXPoint
            point="{1, 1}"/></array>)") +
        Element("KXHTMLShapeElement", "") +
        Element("KXImageElement",
                R"(source="a%20b.png" flippedHorizontally="0" flippedVertically="1"
                   scaleBehavior="2" scaleSize="{0.5, 0.5}" imageOffset="{-1, -1}")",
                "<KXRect3D>{0 0 0 1000 500}</KXRect3D>" + effects) +
        Element("KXVideoElement",
                R"(source="m.mov" flippedHorizontally="0" flippedVertically="0"
                   scaleBehavior="0" endPoint="4" frameRate="30")") +
        Element("KXVideoElement", R"(source="no-end.mov" frameRate="30")") +
        Element("KXLiveVideoElement", R"(flippedHorizontally="0" flippedVertically="0"
                   scaleBehavior="0")") +
        Element("KXTextCrawlerElement",
                R"(revealType="0" textCrawlerType="1" source="http://feed/rss"
                   rssParsingStyle="3" textCrawlerSectionDelimiter=" | " textCrawlerSpeed="4"
                   loopBehavior="2")") +
        Element("KXTextCrawlerElement",
                R"(revealType="0" textCrawlerType="1" source="http://feed/rss")") +
        Element("KXTextCrawlerElement", R"(revealType="0" textCrawlerType="0")",
                "<NSString kxXMLIvarName=\"RTFData\">e1xydGYxXG1hcmd0NDAgeH0=</NSString>" + rtf));
    ASSERT_NE(slide, nullptr) << result;
    // The indexes used below depend on this exact list, so a mismatch ends the test here.
    ASSERT_EQ(Names(*slide),
              "KXBezierPathElement;KXHTMLShapeElement;KXImageElement;KXVideoElement;"
              "KXTextCrawlerElement;KXTextCrawlerElement;");

    const auto& path = slide->elements(0).element();
    // The path element was given no KXRect3D, and its bounds come out as the whole slide.
    EXPECT_EQ(Compare(path.bounds(), "origin { } size { width: 1000 height: 500 }"), "");
    // Positions become fractions of the 1000 x 500 area: {500, 250} gives 0.5, 0.5 and {100, 50}
    // gives 0.1, 0.1. A missing control point takes the position of its own point, so q0 and q1
    // repeat the first point, and q1 of the second is zero. Only the point that had a control
    // point is marked curved.
    EXPECT_EQ(Compare(path.path(), R"(closed: true shape { type: TYPE_CUSTOM }
        points { point { x: 0.5 y: 0.5 } q0 { x: 0.5 y: 0.5 } q1 { x: 0.5 y: 0.5 } }
        points { point { } q0 { x: 0.1 y: 0.1 } q1 { } curved: true })"),
              "");

    EXPECT_EQ(Compare(slide->elements(1).element().fill(), R"(enable: true
        media { uuid { string: "NEW" } web_content { url { platform: PLATFORM_WEB } } })"),
              "");

    // The custom bounds fit a scaled, centred and then shifted image: 0.5 x 1000 is 500 wide,
    // centring puts x at 250, and an offset of -1 widths moves it to -750. Vertically, 125 - 500
    // gives -375. The variable's value 0.75 comes from the old document, while its default and
    // maximum come from the catalogue. Tint and Dir are absent because the old effect does not
    // list them.
    EXPECT_EQ(Compare(slide->elements(2).element().fill(), R"(enable: true media {
        uuid { string: "NEW" } url { absolute_string: "a b.png" }
        image { drawing { flipped_vertically: true scale_behavior: SCALE_BEHAVIOR_CUSTOM
          custom_image_bounds { origin { x: -750 y: -375 } size { width: 500 height: 250 } }
          effects { enabled: true name: "Dissolve"
                    render_id: "11111111-2222-3333-4444-555555555555"
                    behavior_description: "blend" uuid { string: "NEW" } category: "Basic"
                    variables { name: "Amount" description: "how much"
                                float { value: 0.75 default_value: 0.5 max: 1 } } }
          effects { enabled: true } } } })"),
              "");

    // The end point of 4 shows that this is m.mov and not the video that was dropped.
    const auto& video = slide->elements(3).element().fill().media().video();
    EXPECT_EQ(video.transport().end_point(), 4.0);
    EXPECT_EQ(video.video().frame_rate(), 30.0);

    const auto& crawler = slide->elements(4);
    EXPECT_EQ(Compare(crawler.text_scroller(),
                      "should_scroll: true scroll_rate: 2.5 should_repeat: false"),
              "");
    // Asserted before indexing, because reading link 0 of an empty list is not valid.
    ASSERT_EQ(crawler.data_links_size(), 1);
    EXPECT_EQ(
        Compare(crawler.data_links(0), R"(rss_feed { url { absolute_string: "http://feed/rss" }
        text_delimiter: " | " })"),
        "");
    EXPECT_EQ(crawler.element().text().transform(), kx::data::Graphics_Text::TRANSFORM_SINGLE_LINE);

    // A text crawler keeps the RTF as it stands; the margins the shape step took stay.
    const auto& text = slide->elements(5).element().text();
    EXPECT_EQ(text.rtf_data(), "{\\rtf1\\margl20 Hi}");
    EXPECT_EQ(text.margins().top(), 2.0);
    // This crawler gave neither textCrawlerSpeed nor loopBehavior, so these are the fallback
    // values. It also has no source or rssParsingStyle, which did not stop it from converting with
    // textCrawlerType 0.
    EXPECT_EQ(slide->elements(5).text_scroller().scroll_rate(), 0.25);
    EXPECT_TRUE(slide->elements(5).text_scroller().should_repeat());

    // One of the two paths and one of the three crawlers fail; a count of 1 also shows that the
    // others logged no such failure.
    EXPECT_EQ(log.Count("Could not parse bezier path element"), 1);
    EXPECT_EQ(log.Count("Could not parse text crawler element"), 1);
    EXPECT_TRUE(log.Contains(2, "No attribute for rssParsingStyle found for KXTextCrawlerElement"));
    EXPECT_TRUE(log.Contains(2, "No attribute for urlString found for a KXHTMLElementNode"));
    EXPECT_TRUE(log.Contains(2, "Missing attribute UUID for KXEffect"));
    EXPECT_TRUE(log.Contains(2, "No attribute videoSourceModelName found"));
}

// Each case puts one bad element in front of a good shape. The shape must be the only survivor,
// which shows that the failure stays within its element.
TEST_F(ElementMigrationTest, BadValuesDropTheElementNotTheSlide) {
    struct Case {
        const char* name;
        std::string element;
        // Matched as a part of a logged line, so it need not be the whole text.
        const char* message;
    };
    const Case cases[] = {
        {"path point without a comma",
         Element("KXBezierPathElement", "", R"(<array kxXMLIvarName="points"><KXPoint
            point="{100 200}"/><KXPoint point="{1, 1}"/></array>)"),
         "Failed to parse x value from string 100 200"},
        {"path point that is no number",
         Element("KXBezierPathElement", "", R"(<array kxXMLIvarName="points"><KXPoint
            point="{x, 2}"/><KXPoint point="{1, 1}"/></array>)"),
         "Failed to parse x value from string x, 2"},
        {"path point without its point",
         Element("KXBezierPathElement", "", R"(<array kxXMLIvarName="points"><KXPoint/>
            </array>)"),
         "Missing actual control point"},
        {"path array without a name", Element("KXBezierPathElement", "", "<array/>"),
         "Could not parse bezier path element"},
        {"media with an unnamed array", Element("KXImageElement", "", "<array/>"),
         "Found an dictionary without a proper IvarName"},
        {"crawler text without a name",
         Element("KXTextCrawlerElement", R"(revealType="0")", "<NSString>e30=</NSString>"),
         "Found an dictionary without a proper IvarName"},
    };
    for (const Case& c : cases) {
        // Some cases expect the same message, so lines left from an earlier case could satisfy the
        // check for a later one.
        log.lines.clear();
        const kx::data::Slide* slide =
            Migrate(c.element + Element("KXShapeElement", "", "<KXRect3D>{0 0 0 1 1}</KXRect3D>"));
        ASSERT_NE(slide, nullptr) << c.name;
        EXPECT_EQ(Names(*slide), "KXShapeElement;") << c.name;
        EXPECT_TRUE(log.Contains(2, c.message)) << c.name;
    }
}

// The three images cover a size without a comma, a size with spaces around its numbers, and a
// width beyond the range of a double.
TEST_F(ElementMigrationTest, SizeTextsAndScaleFallBacks) {
    const kx::data::Slide* slide = Migrate(
        Element("KXImageElement", R"(scaleBehavior="2" scaleSize="{1, 1}" naturalSize="1920x1080")",
                "<KXRect3D>{0 0 0 1920 1080}</KXRect3D>") +
        Element("KXImageElement", R"(scaleBehavior="2" scaleSize="{1, 1}"
                naturalSize="{ 1920 , 1080 }")") +
        Element("KXImageElement", R"(scaleBehavior="7" naturalSize="{1e999, 1}")"));
    ASSERT_NE(slide, nullptr) << result;
    ASSERT_EQ(slide->elements_size(), 3);
    const auto& first = slide->elements(0).element().fill().media().image().drawing();
    EXPECT_FALSE(first.has_natural_size());
    EXPECT_TRUE(log.Contains(2, "Failed to parse width from string 1920x1080"));
    // scaleBehavior 2 needs an imageOffset as well as a scaleSize. Without the offset the image
    // falls back to FIT, and nothing else is set in the drawing.
    EXPECT_EQ(Compare(first, "scale_behavior: SCALE_BEHAVIOR_FIT"), "");
    EXPECT_TRUE(log.Contains(2, "No attribute imageOffset found for a mediaElementNode node"));
    const auto& second = slide->elements(1).element().fill().media().image().drawing();
    EXPECT_EQ(second.natural_size().width(), 1920);
    EXPECT_EQ(second.natural_size().height(), 1080);
    const auto& third = slide->elements(2).element().fill().media().image().drawing();
    EXPECT_EQ(third.scale_behavior(), kx::data::Media::SCALE_BEHAVIOR_FIT);
    EXPECT_FALSE(third.has_natural_size());
    // All three elements do carry scaleBehavior; the value 7 is reported in the same words as a
    // missing attribute.
    EXPECT_TRUE(log.Contains(2, "No attribute scaleBehavior found for a mediaElementNode node"));
}

// The first UUID is the one the fake catalogue knows and the second is not, so only the first gets
// a name. The unknown one keeps its place in the list.
TEST_F(ElementMigrationTest, EffectsWithoutAnEngineStayAsEmptyEnabledEntries) {
    const std::string xml = Element(
        "KXImageElement", "",
        R"(<array kxXMLIvarName="effects"><KXEffect UUID="11111111-2222-3333-4444-555555555555"/>
           <KXEffect UUID="11111111-2222-3333-4444-000000000000"/></array>)");
    const kx::data::Slide* slide = Migrate(xml);
    ASSERT_NE(slide, nullptr);
    const auto& effects = slide->elements(0).element().fill().media().image().drawing().effects();
    ASSERT_EQ(effects.size(), 2);
    EXPECT_EQ(effects[0].name(), "Dissolve");
    EXPECT_EQ(effects[0].variables_size(), 0);  // the old effect carries none of the variables
    EXPECT_EQ(Compare(effects[1], "enabled: true"), "");

    // Without the engine's catalogue the effects cannot be looked up at all.
    const std::string input = folder.Write("NoEngine.xml",
                                           R"(<Document><array
        kxXMLIvarName="groups"><KXSlideGrouping><array kxXMLIvarName="slides"><KXDisplaySlide><array
        kxXMLIvarName="displayElements">)" + xml +
                                               "</array></KXDisplaySlide></array>"
                                               "</KXSlideGrouping></array></Document>");
    const std::string output = folder.Path("NoEngine.pro");
    // A null catalogue must not fail the conversion: the result is still 0, and the log tells why
    // the effects were not looked up.
    ASSERT_EQ(
        MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains(2, "Render controller not configured"));
}

// Integer variables keep the 32 bits of their unsigned reading; a URL variable cannot be carried
// over and the user is told so.
TEST_F(ElementMigrationTest, IntegerAndUrlEffectVariables) {
    EffectVariableDescription count;
    count.name = "Count";
    count.kind = 0;
    count.maximum = {100, 0, 0, 0};
    EffectVariableDescription link;
    link.name = "Link";
    link.kind = 4;
    g_hostErrors.clear();
    LogHooks hooks;
    hooks.errorToHost = &RecordHostError;
    PublishLogHooks(hooks);
    struct Case {
        const char* value;
        int32_t stored;
    };
    // 3000000000 does not fit a signed 32-bit integer and wraps to 3000000000 - 4294967296 =
    // -1294967296. "-1" keeps all bits set and reads back as -1, and "0x10" is read as
    // hexadecimal.
    for (const Case& c : {Case{"3000000000", -1294967296}, Case{"-1", -1}, Case{"0x10", 16}}) {
        catalog.effect.variables = {count};
        const kx::data::Slide* slide = Migrate(Element(
            "KXImageElement", "",
            std::string(R"(<array kxXMLIvarName="effects"><KXEffect
                UUID="11111111-2222-3333-4444-555555555555"><array kxXMLIvarName="effectVariables">
                <KXEffectFloatVariable name="Count" type="0" value=")") +
                c.value + R"("/></array></KXEffect></array>)"));
        ASSERT_NE(slide, nullptr) << c.value;
        const auto& effects =
            slide->elements(0).element().fill().media().image().drawing().effects();
        ASSERT_EQ(effects.size(), 1) << c.value;
        ASSERT_EQ(effects[0].variables_size(), 1) << c.value;
        EXPECT_EQ(effects[0].variables(0).int_().value(), c.stored) << c.value;
    }
    // Checked before the URL variable is tried, so the error found at the end can only come from
    // that variable.
    EXPECT_TRUE(g_hostErrors.empty());

    // The catalogue's kind has to agree with the type="4" in the XML below, so the variable is
    // swapped before converting.
    catalog.effect.variables = {link};
    Migrate(Element("KXImageElement", "",
                    R"(<array kxXMLIvarName="effects"><KXEffect
        UUID="11111111-2222-3333-4444-555555555555"><array kxXMLIvarName="effectVariables">
        <KXEffectFloatVariable name="Link" type="4" value="x"/></array></KXEffect></array>)"));
    // The hooks are shared by the whole process, so empty ones are put back before the check;
    // otherwise later tests would go on filling g_hostErrors.
    PublishLogHooks(LogHooks{});
    EXPECT_EQ(g_hostErrors,
              std::vector<std::string>{"ssVariable URL type is unused on both applications"});
}

}  // namespace
}  // namespace zel
