/*
 * Runs whole presentation documents through MigrateDocument and checks the written protobuf file,
 * the result code and the log, then tests the file name and notes conversions by themselves.
 * Migrate stores the XML in a temporary folder, converts it with the effect catalogue the test
 * passes and remembers the output path for Written and OutputExists, so it must run first. A slide
 * transition fails the document when the catalogue is null or offers no effect. Result 0 goes with
 * a written file, -1 with an unknown migration type, -3 with input that cannot be loaded and -4
 * with a failed conversion.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/PresentationMigration.h"
#include "core/migration/ValueFormats.h"
#include "presentation.pb.h"

namespace zel {
namespace {

constexpr const char* kUuidDoc = "AAAAAAAA-0000-0000-0000-000000000001";

// A version-6 presentation with every part the converter handles: CCLI, timeline, Bible
// reference, a group of two slides (elements, builds, a slide transition, a slide timer) and
// arrangements.
const char* const kPresentation = R"(<?xml version="1.0" encoding="utf-8"?>
<Document width="1024" height="768" uuid="AAAAAAAA-0000-0000-0000-000000000001" os="2"
    category="Song" notes="doc notes" backgroundColor="0 0 0 1" drawingBackgroundColor="true"
    chordChartPath="" selectedArrangementID="AAAAAAAA-0000-0000-0000-0000000000A1"
    CCLIAuthor="Author" CCLIArtistCredits="Credits" CCLISongTitle="Title" CCLIPublisher="Pub"
    CCLICopyrightYear="1999" CCLISongNumber="0x10" CCLIDisplay="1">
  <KXTimeline loop="1" playBackRate="0.5">
    <array kxXMLIvarName="timeCues">
      <KXTimelineCue timeStamp="2.5" displayName="Hit"
          representedObjectUUID="AAAAAAAA-0000-0000-0000-0000000000C1"/>
      <KXTimelineCue timeStamp="3" displayName="Lost"/>
    </array>
    <array kxXMLIvarName="mediaTracks"><NSURL>file:///a.mp3</NSURL><NSString>file:///b.mp3</NSString></array>
  </KXTimeline>
  <KXBibleReference bookIndex="43" bookName="John" chapterStart="3" chapterEnd="3"
      verseStart="16" verseEnd="17" translationName="Old Text" translationAbbreviation="OT"/>
  <array kxXMLIvarName="groups">
    <KXSlideGrouping name="Verse 1" uuid="AAAAAAAA-0000-0000-0000-0000000000A2" color="1 0 0 1">
      <array kxXMLIvarName="slides">
        <KXDisplaySlide UUID="AAAAAAAA-0000-0000-0000-0000000000C1" label="One" hotKey="Q"
            enabled="1" highlightColor="0 1 0 1" drawingBackgroundColor="0"
            backgroundColor="0 0 1 1" chordChartPath="/charts/one.pdf" notes="Hi">
          <KXTransition transitionType="9" transitionDuration="0.5" motionEnabled="0"
              motionDuration="1" motionSpeed="0" transitionDirection="4" value="0.25"/>
          <array kxXMLIvarName="displayElements">
            <KXShapeElement UUID="AAAAAAAA-0000-0000-0000-0000000000E1" displayName="Box"
                fromTemplate="0" rotation="90" opacity="0.5" locked="1" fillColor="0 0 1 1"
                drawingFill="1" drawingStroke="1" drawingShadow="1" bezelRadius="25">
              <KXRect3D>{10 20 0 100 50}</KXRect3D>
              <shadow>5|0 0 0 0.5|{0, 5}</shadow>
              <dictionary kxXMLIvarName="stroke"><NSColor>1 1 1 1</NSColor><NSNumber>2</NSNumber></dictionary>
              <KXTransition kxXMLIvarName="transitionInObject" groupIndex="0" slideBuildDelay="0"
                  slideBuildAction="1" transitionType="10" transitionDuration="1"
                  motionEnabled="0" motionDuration="1" motionSpeed="0"/>
            </KXShapeElement>
            <KXTextElement UUID="AAAAAAAA-0000-0000-0000-0000000000E2" displayName="Lyrics"
                fromTemplate="1" rotation="0" opacity="1" locked="0" fillColor=""
                drawingFill="0" drawingStroke="0" drawingShadow="0" bezelRadius="0"
                verticalAlignment="1" adjustsHeightToFit="1" revealType="0" useAllCaps="1">
              <KXRect3D>{0 0 0 1024 768}</KXRect3D>
              <NSString kxXMLIvarName="RTFData">e1xydGYxXG1hcmds
MTQ0MCBIZWxsb30=</NSString>
            </KXTextElement>
          </array>
          <array kxXMLIvarName="cues"><KXSlideTimerCue duration="7.5" loopToBeginning="1"/></array>
        </KXDisplaySlide>
        <KXDisplaySlide UUID="short" label="Two" hotKey="F1" highlightColor=""
            drawingBackgroundColor="1" chordChartPath="" notes=""/>
      </array>
    </KXSlideGrouping>
  </array>
  <array kxXMLIvarName="arrangements">
    <KXSongArrangement uuid="AAAAAAAA-0000-0000-0000-0000000000A1" name="Main">
      <array kxXMLIvarName="groupIDs"><NSString>AAAAAAAA-0000-0000-0000-0000000000A2</NSString><NSString/><NSString>AAAAAAAA-0000-0000-0000-0000000000A2</NSString></array>
    </KXSongArrangement>
    <KXSongArrangement uuid="not-a-uuid" name="Dropped"/>
  </array>
</Document>
)";

// What the document above must become, with the kernel version cleared and new UUIDs masked. The
// name comes from the file name Song.xml. Rotation turns the other way: 360 - 90 = 270, and 0
// becomes 360. The shadow colour's alpha 0.5 moves into opacity, and the offset {0, 5} becomes
// length 5 at just under 90 degrees. Of the two media tracks the last is used. The empty group id
// and the arrangement with an unreadable uuid are dropped, but a group listed twice stays listed
// twice. The slide timer becomes a completion after 7.5 seconds that goes to the first cue.
const char* const kExpectedPresentation = R"(
application_info { platform: PLATFORM_MACOS application: APPLICATION_QUORVANE
  application_version { major_version: 7 build: "7.0.0" } }
uuid { string: "AAAAAAAA-0000-0000-0000-000000000001" }
name: "Song"
category: "Song"
notes: "doc notes"
background { color { alpha: 1 } is_enabled: true }
selected_arrangement { string: "AAAAAAAA-0000-0000-0000-0000000000A1" }
arrangements {
  uuid { string: "AAAAAAAA-0000-0000-0000-0000000000A1" }
  name: "Main"
  group_identifiers { string: "AAAAAAAA-0000-0000-0000-0000000000A2" }
  group_identifiers { string: "AAAAAAAA-0000-0000-0000-0000000000A2" }
}
cue_groups {
  group { uuid { string: "AAAAAAAA-0000-0000-0000-0000000000A2" } name: "Verse 1"
          color { red: 1 alpha: 1 } }
  cue_identifiers { string: "AAAAAAAA-0000-0000-0000-0000000000C1" }
  cue_identifiers { string: "NEW" }
}
cues {
  uuid { string: "AAAAAAAA-0000-0000-0000-0000000000C1" }
  name: "One"
  completion_target_type: COMPLETION_TARGET_TYPE_FIRST
  completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME
  hot_key { code: KEY_CODE_ANSI_Q }
  isEnabled: true
  completion_time: 7.5
  actions {
    uuid { string: "NEW" }
    name: "One"
    label { text: "One" color { green: 1 alpha: 1 } }
    isEnabled: true
    type: ACTION_TYPE_PRESENTATION_SLIDE
    slide { presentation {
      base_slide {
        elements {
          element {
            uuid { string: "AAAAAAAA-0000-0000-0000-0000000000E1" }
            name: "Box"
            bounds { origin { x: 10 y: 20 } size { width: 100 height: 50 } }
            rotation: 270
            opacity: 0.5
            locked: true
            path {
              closed: true
              points { point { } q0 { } q1 { } }
              points { point { x: 1 } q0 { x: 1 } q1 { x: 1 } }
              points { point { x: 1 y: 1 } q0 { x: 1 y: 1 } q1 { x: 1 y: 1 } }
              points { point { y: 1 } q0 { y: 1 } q1 { y: 1 } }
              shape { type: TYPE_ROUNDED_RECTANGLE rounded_rectangle { roundness: 0.25 } }
            }
            fill { color { blue: 1 alpha: 1 } enable: true }
            stroke { width: 2 color { red: 1 green: 1 blue: 1 alpha: 1 } enable: true }
            shadow { angle: 89.999995058439964 offset: 5 radius: 5 color { alpha: 1 }
                     opacity: 0.5 enable: true }
          }
          build_in {
            uuid { string: "NEW" }
            elementUUID { string: "AAAAAAAA-0000-0000-0000-0000000000E1" }
            transition {
              duration: 1
              effect { uuid { string: "NEW" } name: "Dissolve"
                       render_id: "11111111-2222-3333-4444-555555555555"
                       behavior_description: "blend" category: "Basic"
                       variables { name: "Amount" description: "how much"
                                   float { value: 0.5 default_value: 0.5 max: 1 } }
                       variables { name: "Direction"
                                   direction { default_direction: EFFECT_DIRECTION_TOP } } }
            }
          }
        }
        elements {
          element {
            uuid { string: "AAAAAAAA-0000-0000-0000-0000000000E2" }
            name: "Lyrics"
            bounds { origin { } size { width: 1024 height: 768 } }
            rotation: 360
            opacity: 1
            path {
              closed: true
              points { point { } q0 { } q1 { } }
              points { point { x: 1 } q0 { x: 1 } q1 { x: 1 } }
              points { point { x: 1 y: 1 } q0 { x: 1 y: 1 } q1 { x: 1 y: 1 } }
              points { point { y: 1 } q0 { y: 1 } q1 { y: 1 } }
              shape { type: TYPE_RECTANGLE rounded_rectangle { } }
            }
            fill { color { red: 1 green: 1 blue: 1 alpha: 1 } }
            stroke { }
            text {
              attributes { capitalization: CAPITALIZATION_ALL_CAPS
                custom_attributes { range { end: -1 } capitalization: CAPITALIZATION_ALL_CAPS } }
              shadow { }
              rtf_data: "{\\rtf1 Hello}"
              vertical_alignment: VERTICAL_ALIGNMENT_TOP
              scale_behavior: SCALE_BEHAVIOR_ADJUST_CONTAINER_HEIGHT
              margins { left: 72 }
            }
          }
          info: 3
        }
        element_build_order { string: "NEW" }
        background_color { blue: 1 alpha: 1 }
        size { width: 1024 height: 768 }
      }
      notes { rtf_data: "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss;}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs48\\cf1\\uc0 Hi}" }
      chord_chart { absolute_string: "/charts/one.pdf" }
      transition {
        duration: 0.5
        effect {
          uuid { string: "NEW" } name: "Dissolve" render_id: "11111111-2222-3333-4444-555555555555"
          behavior_description: "blend" category: "Basic"
          variables { name: "Amount" description: "how much"
                      float { value: 0.25 default_value: 0.5 max: 1 } }
          variables { name: "Direction"
                      direction { direction: EFFECT_DIRECTION_RIGHT
                                  default_direction: EFFECT_DIRECTION_TOP
                                  available_directions: 511 } }
        }
      }
    } }
  }
}
cues {
  uuid { string: "NEW" }
  name: "Two"
  isEnabled: true
  actions {
    uuid { string: "NEW" }
    name: "Two"
    label { text: "Two" color { } }
    isEnabled: true
    type: ACTION_TYPE_PRESENTATION_SLIDE
    slide { presentation {
      base_slide { draws_background_color: true size { width: 1024 height: 768 } }
      notes { rtf_data: "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss;}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs48\\cf1\\uc0}" }
    } }
  }
}
ccli { author: "Author" artist_credits: "Credits" song_title: "Title" publisher: "Pub"
       copyright_year: 1999 song_number: 16 display: true }
bible_reference { book_index: 43 book_name: "John" chapter_range { start: 3 end: 3 }
                  verse_range { start: 16 end: 17 } translation_name: "Old Text"
                  translation_display_abbreviation: "OT"
                  translation_internal_abbreviation: "OT" }
timeline {
  cues { trigger_time: 2.5 cue_id { string: "AAAAAAAA-0000-0000-0000-0000000000C1" } name: "Hit" }
  loop: true
  audio_action {
    uuid { string: "NEW" } isEnabled: true type: ACTION_TYPE_MEDIA
    media { element { uuid { string: "NEW" } url { absolute_string: "file:///b.mp3" }
                      audio { audio { volume: 1 } transport { play_rate: 0.5 } } } }
  }
}
)";

// Returns x elements nested in one another, the innermost empty. All opening tags come first and
// then as many closing tags, which match because the name is the same at every level.
std::string NestedArrays(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) {
        xml += "<x>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</x>";
    }
    return xml;
}

// One float and one direction variable: what slide transitions of the fixture carry.
test::FakeEffectCatalog TransitionCatalog() {
    test::FakeEffectCatalog catalog;
    // Index 1 is the colour variable. Left in, it would ask for a value attribute, as the colour
    // case among the malformed documents shows, and the large document's build transition has
    // none.
    catalog.effect.variables.erase(catalog.effect.variables.begin() + 1);
    return catalog;
}

class PresentationMigrationTest : public ::testing::Test {
protected:
    // Converts the XML as Song.xml into Song.pro and returns the result code. The catalogue comes
    // from the test, which may pass null for no engine. The file name matters, since it becomes
    // the presentation's name.
    int32_t Migrate(const std::string& xml, const IEffectCatalog* effects) {
        input = folder.Write("Song.xml", xml);
        output = folder.Path("Song.pro");
        MessageLog messages;
        return MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation, effects,
                               &messages);
    }
    // Reads the output again on every call, so a test can change the returned message and still
    // get the written one from a second call.
    kx::data::Presentation Written() const {
        kx::data::Presentation document;
        EXPECT_TRUE(document.ParseFromString(test::ReadFile(output)));
        return document;
    }
    // Judges by content, so an empty file counts as no output. Needs a Migrate call before it,
    // which sets the path.
    bool OutputExists() const { return !test::ReadFile(output).empty(); }

    test::TempFolder folder;
    test::LogCapture log;
    std::string input;
    std::string output;
};

// Checks the conversion in two passes: first the masked document against the expected text, then a
// fresh parse for the links between new UUIDs, which masking hides.
TEST_F(PresentationMigrationTest, ConvertsEveryPartOfAPresentation) {
    const test::FakeEffectCatalog catalog = TransitionCatalog();
    ASSERT_EQ(Migrate(kPresentation, &catalog), 0);
    kx::data::Presentation document = Written();

    // The platform version is the running kernel's.
    EXPECT_FALSE(document.application_info().platform_version().build().empty());
    document.mutable_application_info()->clear_platform_version();
    // Lists the UUIDs that come from the document, and the render id, which comes from the
    // catalogue's effect; other UUIDs that parse turn into NEW.
    test::MaskNewUUIDs(&document, {"AAAAAAAA-0000-0000-0000-000000000001",
                                   "AAAAAAAA-0000-0000-0000-0000000000A1",
                                   "AAAAAAAA-0000-0000-0000-0000000000A2",
                                   "AAAAAAAA-0000-0000-0000-0000000000C1",
                                   "AAAAAAAA-0000-0000-0000-0000000000E1",
                                   "AAAAAAAA-0000-0000-0000-0000000000E2",
                                   "11111111-2222-3333-4444-555555555555"});
    EXPECT_EQ(test::DifferenceFrom(document, kExpectedPresentation), "");

    // The build order names the shape's build; the group names the generated cue UUID.
    const kx::data::Presentation raw = Written();
    // Taken from the second parse, because in the masked one the new UUIDs read NEW and any two of
    // them would match.
    const auto& slide = raw.cues(0).actions(0).slide().presentation().base_slide();
    EXPECT_EQ(slide.element_build_order(0).string(), slide.elements(0).build_in().uuid().string());
    // The second slide's UUID attribute, "short", is replaced by a new UUID. Group and cue must
    // get the same one, or the group would point at no cue.
    EXPECT_EQ(raw.cue_groups(0).cue_identifiers(1).string(), raw.cues(1).uuid().string());
    EXPECT_TRUE(log.Contains(2, "Missing attribute uuid for displaySlideNode. Generating new UUID."));
    EXPECT_TRUE(log.Contains(2, "Missing attribute representedObjectUUID for KXTimelineCue"));
    // The only text directly under the root is the white space between elements; it is reported at
    // level 1 and does not stop the conversion.
    EXPECT_TRUE(log.Contains(1, "Received unexpected child element in the root node with name text"));
}

// Converts an almost empty document: a root with an empty groups array is enough for success.
// Without an os attribute the platform comes out as Windows, whereas os="2" in the large document
// gives macOS.
TEST_F(PresentationMigrationTest, FillsTheHeaderFromThisMachine) {
    const test::FakeEffectCatalog catalog;
    ASSERT_EQ(Migrate("<D><array kxXMLIvarName=\"groups\"/></D>", &catalog), 0);
    // Has to be a copy: Written returns a temporary, and a reference into it would dangle after
    // this statement.
    const auto info = Written().application_info();
    EXPECT_EQ(info.platform(), kx::data::ApplicationInfo::PLATFORM_WINDOWS);
    EXPECT_EQ(info.application(), kx::data::ApplicationInfo::APPLICATION_QUORVANE);
    EXPECT_EQ(info.application_version().build(), "7.0.0");
    const auto& os = info.platform_version();
    EXPECT_EQ(os.build(), std::to_string(os.major_version()) + "." +
                              std::to_string(os.minor_version()) + "." +
                              std::to_string(os.patch_version()));
    // Rules out a version left at zero, which the check above would accept as 0.0.0.
    EXPECT_GT(os.major_version(), 0u);
}

// The cases here must fail the whole document with a level 2 message and leave the earlier output
// file alone. Playlists are more lenient in one of them: there a media cue without an element is
// only dropped.
TEST_F(PresentationMigrationTest, MalformedDocumentsFailWholeAndWriteNothing) {
    struct Case {
        const char* name;
        std::string xml;
        int32_t result;
        const char* message;
    };
    // Opens a group and its slides array, so that slideOpen, slide markup and slideClose together
    // make a document with the slide in a valid place. The failure then comes from the slide
    // itself and not from its position.
    const std::string slideOpen =
        "<D><array kxXMLIvarName=\"groups\"><KXSlideGrouping name=\"G\"><array "
        "kxXMLIvarName=\"slides\">";
    const std::string slideClose = "</array></KXSlideGrouping></array></D>";
    // Colour numbers are read in the order red, green, blue, alpha, and the message names the one
    // that fails: blue for "0 0 x 1", green for "1 1", where the text ends too early. The group
    // index 2147483647 is the largest signed 32-bit value and must be refused as above the limit.
    // The 300 nested elements already fail in the parser, hence -3 where faults found during
    // conversion give -4.
    const Case cases[] = {
        {"not XML", "<D>", -3, "Couldn't migrate Zel6 document: couldn't open:"},
        {"entity", "<!DOCTYPE D [<!ENTITY e \"x\">]><D notes=\"&e;\"/>", -3,
         "the document declares entities"},
        {"slide outside a group", "<D><KXDisplaySlide/></D>", -4, "outside of a group"},
        {"slide in a root slides array",
         "<D><array kxXMLIvarName=\"slides\"><KXDisplaySlide/></array></D>", -4,
         "outside of a group"},
        {"array without name", "<D><array/></D>", -4, "Found an array without a kxXMLIvarName"},
        {"dictionary without name", "<D><dictionary/></D>", -4,
         "Found an dictionary without a kxXMLIvarName"},
        {"Bible reference without verseEnd",
         "<D><KXBibleReference bookIndex=\"1\" bookName=\"b\" chapterStart=\"1\" "
         "chapterEnd=\"1\" verseStart=\"1\" translationName=\"t\" "
         "translationAbbreviation=\"t\"/></D>",
         -4, "Missing attribute verseEnd for bibleReferenceNode"},
        {"slide background not a colour",
         slideOpen + "<KXDisplaySlide backgroundColor=\"0 0 x 1\"/>" + slideClose, -4,
         "Failed to parse blue value"},
        {"slide background short", slideOpen + "<KXDisplaySlide backgroundColor=\"1 1\"/>" +
                                       slideClose,
         -4, "Failed to parse green value from string 1"},
        {"group array without name",
         "<D><array kxXMLIvarName=\"groups\"><KXSlideGrouping><array/></KXSlideGrouping>"
         "</array></D>",
         -4, "Found an array of elements without a propert IvarName"},
        {"slide array without name",
         slideOpen + "<KXDisplaySlide><array/></KXDisplaySlide>" + slideClose, -4,
         "Found an array of elements without a property IvarName"},
        {"build group beyond any slide",
         slideOpen +
             "<KXDisplaySlide><array kxXMLIvarName=\"displayElements\"><KXShapeElement>"
             "<KXTransition groupIndex=\"2147483647\"/></KXShapeElement></array>"
             "</KXDisplaySlide>" +
             slideClose,
         -4, "above the limit"},
        {"slide transition without an engine effect",
         slideOpen + "<KXDisplaySlide><KXTransition transitionType=\"99999\"/></KXDisplaySlide>" +
             slideClose,
         -4, "Unable to get transition from the render engine during migration."},
        {"colour variable without value",
         slideOpen + "<KXDisplaySlide><KXTransition transitionType=\"5\"/></KXDisplaySlide>" +
             slideClose,
         -4, "Missing attribute value for KXEffectColorVariable"},
        {"a media cue of a slide without content",
         slideOpen + "<KXDisplaySlide><KXMediaCue behavior=\"0\"/></KXDisplaySlide>" + slideClose,
         -4, "Didn't find child element for KXMediaCue"},
        {"a movie of a slide's media cue without a frame rate",
         slideOpen +
             "<KXDisplaySlide><KXMediaCue><KXVideoElement endPoint=\"1\"/></KXMediaCue>"
             "</KXDisplaySlide>" +
             slideClose,
         -4, "No attribute frameRate found for a videoElementNode node"},
        {"a media cue transition without an engine effect",
         slideOpen +
             "<KXDisplaySlide><KXMediaCue><KXTransition transitionType=\"99999\"/>"
             "</KXMediaCue></KXDisplaySlide>" +
             slideClose,
         -4, "Unable to get transition from the render engine during migration."},
        {"nesting deeper than the parser allows", slideOpen + NestedArrays(300) + slideClose, -3,
         "not well-formed XML"},
    };
    for (const Case& c : cases) {
        test::FakeEffectCatalog catalog;
        // The cases with transition type 99999 run with a catalogue that offers no transitions.
        // For the others it must stay on, or the colour variable case would fail on the absent
        // effect before reaching its own message.
        catalog.offersTransitions = c.xml.find("99999") == std::string::npos;
        log.lines.clear();
        // Lets the last check tell an untouched output from one that was replaced or emptied.
        folder.Write("Song.pro", "previous");
        EXPECT_EQ(Migrate(c.xml, &catalog), c.result) << c.name;
        EXPECT_TRUE(log.Contains(2, c.message)) << c.name;
        EXPECT_EQ(test::ReadFile(output), "previous") << c.name;
    }
}

// Tests the size limit on a text element's RTF. Both payloads sit in the same markup, so the
// second, short one shows that the first does not fail because of the XML around it.
TEST_F(PresentationMigrationTest, AnOversizedRtfPayloadFailsTheDocument) {
    const test::FakeEffectCatalog catalog;
    const std::string slide =
        "<D><array kxXMLIvarName=\"groups\"><KXSlideGrouping><array kxXMLIvarName=\"slides\">"
        "<KXDisplaySlide><array kxXMLIvarName=\"displayElements\"><KXTextElement>"
        "<NSString kxXMLIvarName=\"RTFData\">";
    const std::string end = "</NSString></KXTextElement></array></KXDisplaySlide></array>"
                            "</KXSlideGrouping></array></D>";
    // One base64 group of four characters above the limit. A is a valid base64 letter, so the
    // characters themselves give no reason to fail.
    EXPECT_EQ(Migrate(slide + std::string(kMaxBase64TextBytes + 4, 'A') + end, &catalog), -4);
    EXPECT_TRUE(log.Contains(2, "RTF data of"));
    // Has to come before the next call, which writes the output.
    EXPECT_FALSE(OutputExists());
    EXPECT_EQ(Migrate(slide + "e30=" + end, &catalog), 0);
}

// Unlike the faults above, a failing timeline does not fail the document. The empty NSURL costs
// the whole timeline, its loop setting included, while the result stays 0 and the group still
// converts.
TEST_F(PresentationMigrationTest, ATimelineThatFailsIsDroppedAndTheRestConverts) {
    const test::FakeEffectCatalog catalog;
    ASSERT_EQ(Migrate("<D><KXTimeline loop=\"1\"><array kxXMLIvarName=\"mediaTracks\"><NSURL/>"
                      "</array></KXTimeline><array kxXMLIvarName=\"groups\"><KXSlideGrouping "
                      "name=\"G\"/></array></D>",
                      &catalog),
              0);
    const auto document = Written();
    EXPECT_FALSE(document.has_timeline());
    EXPECT_EQ(document.cue_groups_size(), 1);
    EXPECT_TRUE(log.Contains(2, "Timeline audio track without URL found"));
}

// A null catalogue is accepted as an argument, but a slide with a transition, even one without
// attributes, then fails the document instead of merely losing the transition.
TEST_F(PresentationMigrationTest, NoEngineMeansSlideTransitionsFail) {
    const std::string xml =
        "<D><array kxXMLIvarName=\"groups\"><KXSlideGrouping><array kxXMLIvarName=\"slides\">"
        "<KXDisplaySlide><KXTransition/></KXDisplaySlide></array></KXSlideGrouping></array></D>";
    EXPECT_EQ(Migrate(xml, nullptr), -4);
    EXPECT_FALSE(OutputExists());
}

// The results show the order of the checks: type 6 gives -1 although the input does not exist, so
// the type is looked at first. Type 0 is known, goes on to the input and fails with -3. Neither
// call needs a catalogue or a message log.
TEST(MigrateDocument, RefusesUnknownTypesWithoutReadingTheInput) {
    test::LogCapture log;
    EXPECT_EQ(MigrateDocument("/no/such/in", "/no/such/out", 6, nullptr, nullptr), -1);
    EXPECT_TRUE(log.Contains(2, "Migration type not implemented"));
    EXPECT_EQ(MigrateDocument("/no/such/in", "/no/such/out", 0, nullptr, nullptr), -3);
}

// The name is the part between the last separator, slash or backslash, and the last dot after it.
// Song.live.xml keeps Song.live, and the dots in Docs.old and me.d do not count because they lie
// before the last separator. A path without a separator gives an empty name, as Song.xml shows.
TEST(DocumentName, SplitsAtEitherSeparator) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\Docs\\Song.live.xml", "Song.live"}, {"C:\\Docs.old\\Song", "Song"},
        {"Song.xml", ""},                        {"/home/me/Songs/Amazing.xml", "Amazing"},
        {"/home/me.d/Song", "Song"},             {"C:\\Docs/mixed\\Last.pro6", "Last"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Zel6Zel7DocumentMigration::DocumentNameFromPath(c.path), c.name) << c.path;
    }
}

// Checks the RTF written for slide notes. The results share the same head and a closing brace,
// also for empty and for unreadable notes; between them stands the escaped text.
TEST(NotesRtf, EscapesTextAndWritesWideCodePointsAsSurrogatePairs) {
    // In RTF, uc0 says that no replacement characters follow a Unicode escape, so a reader does
    // not skip the text after one. The head ends without a space; where text comes next, the body
    // begins with the space that ends the control word.
    const std::string head =
        "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss;}{\\colortbl;\\red255\\green255\\blue255;}"
        "\\f0\\fs48\\cf1\\uc0";
    struct Case {
        const char* notes;
        const char* body;
        bool valid;
    };
    // RTF takes the number after u as signed 16 bits, so units from 32768 up have 65536
    // subtracted: FFFD is 65533 and becomes -3, D83D is 55357 and becomes -10179, DE00 is 56832
    // and becomes -8704. CR LF counts as one line break. A space follows a Unicode escape only
    // when text comes next, as after 233. C3 and A are separate literals because a hex escape
    // takes in all hex digits behind it and would read C3A as one.
    const Case cases[] = {
        {"Hello", " Hello", true},
        {"a\r\nb", " a\\par\\pard b", true},
        {"a\nb", " a\\par\\pard b", true},
        {"a\rb", " a\\par\\pard b", true},
        {"{x}", " \\{x\\}", true},
        {"\xC3\xA9x", "\\u233 x", true},
        {"\xE2\x82\xAC", "\\u8364", true},
        {"\xEF\xBF\xBD", "\\u-3", true},
        // U+1F600 as its surrogate pair D83D DE00.
        {"\xF0\x9F\x98\x80!", "\\u-10179\\u-8704 !", true},
        {"", "", true},
        // Read as the lenient decoder reads: a sequence cut short is dropped; only a byte that
        // can neither start nor continue one empties the notes.
        {"cut \xC3", " cut ", true},
        {"\xC3"
         "A",
         " A", true},
        {"bad \xFF", "", false},
    };
    for (const Case& c : cases) {
        std::string rtf;
        EXPECT_EQ(Zel6Zel7PresentationDocumentMigration::NotesToRtf(c.notes, &rtf), c.valid)
            << c.notes;
        // Checked for the invalid case too: NotesToRtf returns false but still fills in a complete
        // RTF document with an empty body, and the readable word before the bad byte is lost as
        // well.
        EXPECT_EQ(rtf, head + c.body + "}") << c.notes;
    }
}

}  // namespace
}  // namespace zel
