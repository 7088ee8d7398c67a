/*
 * Migrates presentations whose slides or timeline carry old cues and checks the actions written
 * for them. The slide tests wrap a piece of XML in a one-slide document, run MigrateDocument, read
 * the resulting file back as protobuf and compare its single cue, with freshly made UUIDs masked,
 * against expected text. The captured log shows why a cue was left out or which default was taken.
 * The main rule under test is that a bad cue inside a cue list costs only its own action, while
 * the same kind of failure directly under the slide fails the whole document.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "presentation.pb.h"

namespace zel {
namespace {

// Stands in the output where a reference has no UUID to point to, such as the stage screen or a
// prop cue without propUUID. It is not a new UUID, so it is on the list of those left unmasked.
constexpr const char* kNull = "00000000-0000-0000-0000-000000000000";

// A presentation with one slide; `content` goes inside the display slide.
std::string SlideDocument(const std::string& content) {
    // The content lands directly under KXDisplaySlide. A test that wants a cue list therefore has
    // to bring its own array named "cues"; a bare cue element is treated as a child of the slide
    // itself, with stricter failure rules.
    return R"(<Document width="1000" height="500"><array kxXMLIvarName="groups"><KXSlideGrouping
name="G"><array kxXMLIvarName="slides"><KXDisplaySlide UUID="CCCCCCCC-0000-0000-0000-000000000000"
label="S" enabled="1" highlightColor="" drawingBackgroundColor="0">)" +
           content + "</KXDisplaySlide></array></KXSlideGrouping></array></Document>";
}

// Holds what a migration and its checks share. Call Migrate before WrittenCue, because Migrate
// sets the output path that WrittenCue reads. The log lives as long as the test and collects the
// lines of every Migrate call unless it is cleared in between.
class SlideMigrationTest : public ::testing::Test {
protected:
    // Uses the same two file names on each call, so a repeated call replaces the earlier document.
    // Returns the migration's status, 0 on success, and leaves the judgement to the caller, since
    // some tests expect a failure.
    int32_t Migrate(const std::string& content) {
        const std::string input = folder.Write("Show.xml", SlideDocument(content));
        output = folder.Path("Show.pro");
        MessageLog messages;
        return MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation, &catalog,
                               &messages);
    }
    // Reports a failure and returns an empty cue when the document does not hold exactly one, so
    // that cues(0) is not read from an empty list. Callers should still check the number of
    // actions before they index them.
    kx::data::Cue WrittenCue() {
        kx::data::Presentation document;
        EXPECT_TRUE(document.ParseFromString(test::ReadFile(output)));
        EXPECT_EQ(document.cues_size(), 1);
        return document.cues_size() == 1 ? document.cues(0) : kx::data::Cue();
    }

    test::TempFolder folder;
    test::LogCapture log;
    test::FakeEffectCatalog catalog;
    std::string output;
};

// Mixes good cues of the handled kinds with broken or unknown ones, to show that the bad ones
// disturb neither their neighbours nor the order. The communication cues "Odd" and "Spaced" belong
// together: a stray NSString among the parameter dictionaries drops the cue, while mere whitespace
// between them must not. "Look" has a layoutUUID that is present but empty, which is not the same
// as a missing one.
const char* const kCues = R"(<array kxXMLIvarName="cues">
  <!-- a note -->
  <KXStageDisplayCue UUID="CCCCCCCC-0000-0000-0000-000000000001" displayName="Stage"
      layoutUUID="BBBBBBBB-0000-0000-0000-0000000000B1" layoutName="Lyrics" actionType="2"/>
  <KXStageDisplayCue displayName="Broken stage" layoutUUID="short"/>
  <KXTimerCue UUID="CCCCCCCC-0000-0000-0000-000000000002" displayName="Walk-in" timerUUID="T1"
      actionType="8"/>
  <KXTimerCue displayName="Odd timer" timerUUID="T1" actionType="0"/>
  <KXPropCue UUID="CCCCCCCC-0000-0000-0000-000000000003" displayName="Logo"/>
  <KXMaskCue displayName="Mask"/>
  <KXMessageCue UUID="CCCCCCCC-0000-0000-0000-000000000004" displayName="Msg" messageUUID="M1">
    <dictionary><NSString kxXMLDictionaryKey="Name">Ann</NSString></dictionary>
  </KXMessageCue>
  <KXMultiScreenCue UUID="CCCCCCCC-0000-0000-0000-000000000005" displayName="Look"
      layoutUUID="" layoutName="Wide"/>
  <KXClearCue displayName="Odd clear" actionType="1"/>
  <KXClearCue UUID="CCCCCCCC-0000-0000-0000-000000000006" displayName="Clear live"
      actionType="5"/>
  <KXCommModuleCue UUID="CCCCCCCC-0000-0000-0000-000000000007" displayName="Lights"
      deviceID="D1" deviceName="Desk"><dictionary kxXMLIvarName="command"><NSString
      kxXMLDictionaryKey="KXProtocolCommandKeyFormat">GO %n</NSString><NSString
      kxXMLDictionaryKey="KXProtocolCommandKeyDescription">Go</NSString><array
      kxXMLDictionaryKey="KXProtocolCommandKeyParams"><dictionary><NSString
      kxXMLDictionaryKey="KXProtocolCommandKeyParamName">n</NSString><NSString
      kxXMLDictionaryKey="KXProtocolCommandKeyParamValue">1</NSString><array
      kxXMLDictionaryKey="KXProtocolCommandKeyParamPossibleValues"><NSString>1</NSString><NSString>2</NSString></array><NSNumber
      kxXMLDictionaryKey="KXProtocolCommandKeyParamReplaceRange">0x10</NSNumber></dictionary></array></dictionary></KXCommModuleCue>
  <KXCommModuleCue displayName="Odd" deviceID="D1" deviceName="Desk"><array
      kxXMLDictionaryKey="KXProtocolCommandKeyParams"><dictionary/><NSString/></array></KXCommModuleCue>
  <KXCommModuleCue displayName="Spaced" deviceID="D1" deviceName="Desk">
    <array kxXMLDictionaryKey="KXProtocolCommandKeyParams">
      <dictionary><NSString kxXMLDictionaryKey="KXProtocolCommandKeyParamName">a</NSString></dictionary>
      <dictionary><NSString kxXMLDictionaryKey="KXProtocolCommandKeyParamName">b</NSString></dictionary>
    </array>
  </KXCommModuleCue>
  <KXAudioCue UUID="CCCCCCCC-0000-0000-0000-000000000008" displayName="Bell"><KXAudioElement
      source="file:///bell%20one.wav" audioType="0x1" loopBehavior="2" outPoint="30"
      volume="0.5" playRate="1" inPoint="0"/></KXAudioCue>
  <KXLiveVideoCue UUID="CCCCCCCC-0000-0000-0000-000000000009" displayName="Cam"><KXLiveVideoElement
      flippedHorizontally="1" flippedVertically="0" scaleBehavior="1"
      videoSourceModelName="Capture" videoSourceID="v1" videoSourceModelID="m1"
      audioSourceModelName="Mic" audioSourceID="a1" audioSourceModelID="am1"/></KXLiveVideoCue>
  <KXMediaCue UUID="CCCCCCCC-0000-0000-0000-000000000010" displayName="Still" behavior="2">
    <KXImageElement source="C:%5CShows%5Cintro+still.png" flippedHorizontally="0"
        flippedVertically="0" scaleBehavior="3" naturalSize="{1920, 1080}"
        manufactureName="Maker" format="png"/>
  </KXMediaCue>
  <KXSocialMediaCue displayName="Feed"/>
  <KXWhatever displayName="?"/>
</array>)";

// Protobuf text for the actions in cue order, with "NEW" for each UUID made during the run. The
// stage cue gives two actions, a layout and a slide destination; the other surviving cues give one
// each. Worked values: the range "0x10" becomes start 16, "bell%20one" becomes "bell one", and in
// "C:%5CShows%5Cintro+still.png" the %5C turns into a backslash and the plus into a space. The
// sound has an outPoint of 30 and no end point, so 30 serves as both. Flags that are 0 do not
// appear.
const char* const kExpectedActions = R"(
actions { uuid { string: "NEW" } name: "Stage" type: ACTION_TYPE_STAGE_LAYOUT
  stage { stage_screen_assignments {
    screen { parameter_uuid { string: "00000000-0000-0000-0000-000000000000" } }
    layout { parameter_uuid { string: "BBBBBBBB-0000-0000-0000-0000000000B1" }
             parameter_name: "Lyrics" } } } }
actions { uuid { string: "NEW" } type: ACTION_TYPE_SLIDE_DESTINATION
  slide_destination { slide_target: SLIDE_TARGET_ALL } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000002" } name: "Walk-in"
  type: ACTION_TYPE_TIMER
  timer { action_type: ACTION_STOP
          timer_identification { parameter_uuid { string: "T1" } parameter_name: "Walk-in" }
          timer_configuration { countdown { } } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000003" } name: "Logo"
  type: ACTION_TYPE_PROP
  prop { identification { parameter_uuid { string: "00000000-0000-0000-0000-000000000000" } } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000004" } name: "Msg"
  type: ACTION_TYPE_MESSAGE
  message { message_identificaton { parameter_uuid { string: "M1" } } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000005" } name: "Look"
  type: ACTION_TYPE_AUDIENCE_LOOK
  audience_look { identification { parameter_name: "Wide" } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000006" } name: "Clear live"
  type: ACTION_TYPE_CLEAR clear { target_layer: CLEAR_TARGET_LAYER_LIVE_VIDEO } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000007" } name: "Lights"
  type: ACTION_TYPE_COMMUNICATION
  communication { device_identification { parameter_uuid { string: "D1" } parameter_name: "Desk" }
    format: "GO %n" description: "Go"
    commands { name: "n" value: "1" replacement_range { start: 16 }
               possible_values: "1" possible_values: "2" } } }
actions { uuid { string: "NEW" } name: "Spaced" type: ACTION_TYPE_COMMUNICATION
  communication { device_identification { parameter_uuid { string: "D1" } parameter_name: "Desk" }
    commands { name: "a" } commands { name: "b" } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000008" } name: "Bell"
  type: ACTION_TYPE_MEDIA
  media { element { uuid { string: "NEW" } url { absolute_string: "file:///bell one.wav" }
                    audio { audio { volume: 0.5 }
                            transport { play_rate: 1 out_point: 30 end_point: 30 } } }
          audio { audio_type: MEDIA_ACTION_AUDIO_TYPE_SOUND } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000009" } name: "Cam"
  type: ACTION_TYPE_MEDIA
  media { layer_type: LAYER_TYPE_INPUT
    element { uuid { string: "NEW" }
      live_video { drawing { flipped_horizontally: true scale_behavior: SCALE_BEHAVIOR_FILL }
                   audio { volume: 1 }
                   live_video { video_device { name: "Capture" unique_id: "v1" model_id: "m1" }
                                audio_device { name: "Mic" unique_id: "a1" model_id: "am1" } } } } } }
actions { uuid { string: "CCCCCCCC-0000-0000-0000-000000000010" } name: "Still"
  type: ACTION_TYPE_MEDIA
  media { layer_type: LAYER_TYPE_FOREGROUND
    element { uuid { string: "NEW" } url { absolute_string: "C:\\Shows\\intro still.png" }
              metadata { manufacture_name: "Maker" format: "png" }
              image { drawing { scale_behavior: SCALE_BEHAVIOR_STRETCH
                                natural_size { width: 1920 height: 1080 } } } } } }
)";

TEST_F(SlideMigrationTest, EveryCueKindBecomesItsActionsAndBadCuesAreLeftOut) {
    ASSERT_EQ(Migrate(kCues), 0);
    kx::data::Cue cue = WrittenCue();
    ASSERT_GE(cue.actions_size(), 1);
    // The sound's loop behaviour 2 moves on to the next cue when it ends.
    EXPECT_EQ(cue.completion_target_type(), kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT);
    kx::data::Cue attached;
    // Starts at 1 because action 0 does not come from an attached cue; the slide has it in all
    // these tests.
    for (int i = 1; i < cue.actions_size(); ++i) {
        *attached.add_actions() = cue.actions(i);
    }
    // The listed UUIDs are to stay readable, so the comparison proves that they were carried over
    // from the old cues. Add a UUID here when a new cue in the input is expected to keep its own,
    // or it will be compared as "NEW".
    test::MaskNewUUIDs(
        &attached,
        {kNull, "BBBBBBBB-0000-0000-0000-0000000000B1", "CCCCCCCC-0000-0000-0000-000000000002",
         "CCCCCCCC-0000-0000-0000-000000000003", "CCCCCCCC-0000-0000-0000-000000000004",
         "CCCCCCCC-0000-0000-0000-000000000005", "CCCCCCCC-0000-0000-0000-000000000006",
         "CCCCCCCC-0000-0000-0000-000000000007", "CCCCCCCC-0000-0000-0000-000000000008",
         "CCCCCCCC-0000-0000-0000-000000000009", "CCCCCCCC-0000-0000-0000-000000000010"});
    EXPECT_EQ(test::DifferenceFrom(attached, kExpectedActions), "");
    // The stage cue's two actions have UUIDs of their own, not the old cue's.
    EXPECT_NE(cue.actions(1).uuid().string(), "CCCCCCCC-0000-0000-0000-000000000001");
    // Masking turns both into the same word, so only this line would notice the two actions
    // sharing one UUID.
    EXPECT_NE(cue.actions(1).uuid().string(), cue.actions(2).uuid().string());

    // The count matches the two stage cues of the input, although the first of them does carry an
    // actionType of 2.
    EXPECT_EQ(log.Count("No attribute actionType found for a KXStageDisplay node"), 2);
    // XML comments reach the cue switch as nodes named "comment" and take the same path as an
    // unknown element: a log line and no action.
    EXPECT_TRUE(log.Contains(2, "Found a slide cue that we don't handle comment"));
    EXPECT_TRUE(log.Contains(2, "Found a slide cue that we don't handle KXWhatever"));
    EXPECT_TRUE(log.Contains(2, "Found a timer action type we don't handle with a rawValue of 0"));
    EXPECT_TRUE(log.Contains(2, "Found a clear action type we don't handle with a rawValue of 1"));
    EXPECT_TRUE(log.Contains(2, "Invalid child in a KXCommModuleCue dictionary"));
    // Unlike the messages above, this one does not cost the cue its action: "Logo" is still
    // written, with the null UUID as its reference. The missing videoFormatIndex of "Cam" is just
    // as harmless.
    EXPECT_TRUE(log.Contains(2, "No attribute propUUID found for a KXPropCue node"));
    EXPECT_TRUE(log.Contains(2, "No attribute videoFormatIndex found for a liveVideoElementNode"));
    // The empty layoutUUID counts as present, so nothing is logged, and the expected action
    // identifies the look by its name alone.
    EXPECT_FALSE(log.Contains(2, "Missing attribute layoutUUID for multiScreenCueNode"));
}

// Puts each failing cue in front of a good clear cue named "Kept". The migration must succeed, and
// the second action must be that clear cue, which shows that the failure neither stopped the list
// nor left a half-built action behind.
TEST_F(SlideMigrationTest, ACueThatFailsLosesItsActionOnly) {
    struct Case {
        const char* name;
        std::string cue;
        const char* message;
    };
    // Small differences in the XML choose the message. A self-closed KXAudioCue has no children at
    // all and gives "Didn't find child element", whereas one holding a single space has a text
    // child, so the search runs and ends with "Never found KXAudioElement". Keep that space when
    // editing the cases. Several cues lack more than one attribute, and the expected message also
    // fixes which check reports it.
    const Case cases[] = {
        {"media cue with a movie that has no end point",
         R"(<KXMediaCue displayName="M"><KXVideoElement frameRate="30"/></KXMediaCue>)",
         "No attribute endPoint found for a mediaElementNode node"},
        {"media cue with a movie of an unknown field type",
         R"(<KXMediaCue displayName="M"><KXVideoElement endPoint="1" frameRate="30"
            fieldType="4"/></KXMediaCue>)",
         "fieldType 4 found isn't accepted for a videoElementNode node"},
        {"media cue without children", R"(<KXMediaCue displayName="M"/>)",
         "Didn't find child element for KXMediaCue"},
        {"audio cue without its element", R"(<KXAudioCue displayName="A"> </KXAudioCue>)",
         "Never found KXAudioElement child node for Audio Action"},
        {"audio cue without children", R"(<KXAudioCue displayName="A"/>)",
         "Didn't find child element for KXAudioCue"},
        {"live cue without a video device",
         R"(<KXLiveVideoCue displayName="L"><KXLiveVideoElement/></KXLiveVideoCue>)",
         "No attribute videoSourceModelName found for a liveVideoElementNode node"},
        {"live cue without an audio device",
         R"(<KXLiveVideoCue displayName="L"><KXLiveVideoElement
            videoSourceModelName="Cam"/></KXLiveVideoCue>)",
         "No attribute audioSourceModelName found for a liveVideoElementNode node"},
        {"live cue without its element", R"(<KXLiveVideoCue displayName="L"> </KXLiveVideoCue>)",
         "Missing child named KXLiveVideoElement for KXLiveVideoCue"},
        {"message cue without a message", R"(<KXMessageCue displayName="X"/>)",
         "Missing attribute messageUUID for messageCueNode"},
        {"message entry without a key",
         R"(<KXMessageCue messageUUID="M"><dictionary><NSString>v</NSString></dictionary>
            </KXMessageCue>)",
         "Found dictionary entry in KXMessageCue without a kxXMLDictionaryKey"},
        {"communication cue without a device", R"(<KXCommModuleCue deviceName="D"/>)",
         "Missing attribute deviceID for communicationCueNode"},
        {"communication format without a value",
         R"(<KXCommModuleCue deviceID="1" deviceName="D"><NSString
            kxXMLDictionaryKey="KXProtocolCommandKeyFormat"/></KXCommModuleCue>)",
         "Found dictionary entry KXProtocolCommandKeyFormat without a value"},
        {"timer cue without an action", R"(<KXTimerCue timerUUID="T"/>)",
         "No attribute actionType found for a KXTimerCue node"},
        {"media cue transition without an engine effect",
         R"(<KXMediaCue displayName="M"><KXTransition transitionType="99999"/></KXMediaCue>)",
         "Unable to get transition from the render engine during migration."},
    };
    for (const Case& c : cases) {
        // The log is shared by all rounds of the loop. Without clearing it, a line from an earlier
        // case could satisfy the check of a later one.
        log.lines.clear();
        // Only the case with transition type 99999 runs with a catalog that offers no transitions,
        // which is what makes its lookup fail. The flag is set anew in each round, so the order of
        // the cases does not matter.
        catalog.offersTransitions = c.cue.find("99999") == std::string::npos;
        ASSERT_EQ(Migrate(R"(<array kxXMLIvarName="cues">)" + c.cue +
                          R"(<KXClearCue displayName="Kept" actionType="0"/></array>)"),
                  0)
            << c.name;
        const kx::data::Cue cue = WrittenCue();
        // One action of the slide and one for "Kept"; a third would mean that the failed cue was
        // written after all.
        ASSERT_EQ(cue.actions_size(), 2) << c.name;
        EXPECT_EQ(cue.actions(1).name(), "Kept") << c.name;
        EXPECT_TRUE(log.Contains(2, c.message)) << c.name;
    }
}

TEST_F(SlideMigrationTest, AMediaCueBesideTheCueListFailsTheDocument) {
    // Outside a cue list a failing media cue is the slide's failure, so the document fails.
    EXPECT_EQ(Migrate(R"(<KXMediaCue displayName="M"><KXImageElement
        scaleBehavior="0"><array/></KXImageElement></KXMediaCue>)"),
              -4);
    EXPECT_TRUE(log.Contains(2, "Found an dictionary without a proper IvarName"));
    // A failed migration must leave no document bytes at the output path.
    EXPECT_TRUE(test::ReadFile(output).empty());

    // The space between the tags again counts as a child, so the cue passes without an element
    // instead of failing. Behavior 9 is not a known value: the action falls back to the background
    // layer, and the log words it as a missing attribute.
    ASSERT_EQ(Migrate(R"(<KXMediaCue displayName="M" behavior="9"> </KXMediaCue>)"), 0);
    const kx::data::Cue cue = WrittenCue();
    ASSERT_EQ(cue.actions_size(), 2);
    EXPECT_EQ(cue.actions(1).media().layer_type(), kx::data::Action::LAYER_TYPE_BACKGROUND);
    EXPECT_FALSE(cue.actions(1).media().has_element());
    EXPECT_TRUE(log.Contains(2, "No attribute behavior found for a KXMediaCue node"));
}

TEST_F(SlideMigrationTest, MovieTimesAndPlaybackFollowTheCue) {
    // The first movie gives its times in units of timeScale, the second gives no scale. Both stand
    // in one cue list, so the playback settings of either can be told apart in the output.
    ASSERT_EQ(Migrate(R"(<array kxXMLIvarName="cues"><KXMediaCue displayName="M"><KXVideoElement
        timeScale="600" inPoint="300" outPoint="6000" endPoint="0" frameRate="29.97"
        fieldType="2" playbackBehavior="3" audioVolume="0.25" volume="0.75"/></KXMediaCue>
        <KXMediaCue displayName="N"><KXVideoElement endPoint="5" frameRate="25"
        playbackBehavior="4"/></KXMediaCue></array>)"),
              0);
    kx::data::Cue cue = WrittenCue();
    ASSERT_EQ(cue.actions_size(), 3);
    // The completion target belongs to the slide's cue and not to a single action, so it is
    // checked once for both movies.
    EXPECT_EQ(cue.completion_target_type(), kx::data::Cue::COMPLETION_TARGET_TYPE_CUE);
    kx::data::Media first = cue.actions(1).media().element();
    // With an empty list no UUID is expected to survive from the input; the element's own is a new
    // one.
    test::MaskNewUUIDs(&first, {});
    // Times are divided by the scale: 300 / 600 = 0.5 for the in point and 6000 / 600 = 10 for the
    // out point. The endPoint of 0 is replaced by the out point, hence 10 again. When both volumes
    // are given, audioVolume 0.25 wins over volume 0.75. The source is missing, yet an empty url
    // is still written.
    EXPECT_EQ(test::DifferenceFrom(first, R"(uuid { string: "NEW" } url { }
        video { drawing { } audio { volume: 0.25 }
                transport { play_rate: 1 in_point: 0.5 out_point: 10 end_point: 10 }
                video { frame_rate: 29.97 field_type: FIELD_TYPE_INTERLACED_UPPER_FIRST
                        thumbnail_position: -1 } })"),
              "");
    // Behavior 4 is a loop with a soft transition, for which a duration of 1.0 is filled in. The
    // endPoint of 5 stays 5.0, as no timeScale is given to divide it.
    const auto& second = cue.actions(2).media().element().video();
    EXPECT_EQ(second.transport().playback_behavior(),
              kx::data::Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP);
    EXPECT_TRUE(second.video().soft_loop());
    EXPECT_EQ(second.video().soft_loop_duration(), 1.0);
    EXPECT_EQ(second.transport().end_point(), 5.0);
    // Two movies in one cue must not share an element UUID.
    EXPECT_NE(cue.actions(1).media().element().uuid().string(),
              cue.actions(2).media().element().uuid().string());
    // Behavior 3 is only noted at level 0 and does not drop the movie, unlike the unknown field
    // type in the failure table above.
    EXPECT_TRUE(log.Contains(0, "playbackBehavior 3 of invalid type found"));
    EXPECT_TRUE(log.Contains(2, "No attribute for source found for a mediaElementNode node"));
}

// Covers the same media conversion when it is reached from a timeline, where each cue becomes a
// timeline entry with a trigger time instead of an action of a slide. No effect catalog is passed,
// as none of these cues has a transition.
TEST(TimelineMigration, MediaCuesOfTheTimelineBecomeActionsAndBadOnesAreLeftOut) {
    test::TempFolder folder;
    test::LogCapture log;
    const std::string input = folder.Write("Show.xml", R"(<Document><KXTimeline loop="0">
<array kxXMLIvarName="timeCues">
  <KXMediaCue UUID="CCCCCCCC-0000-0000-0000-000000000001" displayName="Logo" timeStamp="1.5"
      behavior="2"><KXImageElement source="logo.png" scaleBehavior="0"/></KXMediaCue>
  <KXMediaCue displayName="Empty" timeStamp="2"/>
  <KXTimelineCue timeStamp="3" displayName="Hit"
      representedObjectUUID="CCCCCCCC-0000-0000-0000-000000000002"/>
</array></KXTimeline></Document>)");
    const std::string output = folder.Path("Show.pro");
    MessageLog messages;
    ASSERT_EQ(
        MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation, nullptr, &messages),
        0);
    kx::data::Presentation document;
    ASSERT_TRUE(document.ParseFromString(test::ReadFile(output)));
    const auto& cues = document.timeline().cues();
    // Three cues go in and two come out. The childless "Empty" is dropped, so index 1 below is the
    // cue named "Hit".
    ASSERT_EQ(cues.size(), 2);
    EXPECT_EQ(cues[0].trigger_time(), 1.5);
    EXPECT_EQ(cues[0].name(), "Logo");
    // The action keeps the UUID of the old media cue.
    EXPECT_EQ(cues[0].action().uuid().string(), "CCCCCCCC-0000-0000-0000-000000000001");
    EXPECT_EQ(cues[0].action().media().layer_type(), kx::data::Action::LAYER_TYPE_FOREGROUND);
    EXPECT_EQ(cues[0].action().media().element().url().absolute_string(), "logo.png");
    // A plain timeline cue carries no action of its own content here; its representedObjectUUID
    // becomes the cue_id that the entry points to.
    EXPECT_EQ(cues[1].cue_id().string(), "CCCCCCCC-0000-0000-0000-000000000002");
    EXPECT_TRUE(log.Contains(2, "Didn't find child element for KXMediaCue"));
}

}  // namespace
}  // namespace zel
