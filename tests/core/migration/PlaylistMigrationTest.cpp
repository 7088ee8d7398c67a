/*
 * Runs whole playlist documents through MigrateDocument and checks the written protobuf file, the
 * result code and the host log. Migrate puts the XML into a temporary folder, converts it and
 * remembers the output path, which Written then parses, so Migrate has to come first. One large
 * document is compared with an expected message in text form; small ones cover timers, tags,
 * malformed input and nesting depth, and path handling is tested directly on SetPlaylistPath.
 * Result 0 goes with a written file, -3 with input refused before conversion and -4 with a
 * conversion that gave up.
 */
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/PlaylistMigration.h"
#include "quorvane.pb.h"
#include "url.pb.h"

namespace zel {
namespace {

// A version-6 playlist document with a folder of every playlist kind and items of every kind.
const char* const kPlaylists = R"(<?xml version="1.0" encoding="utf-8"?>
<RVPlaylistDocument>
  <array kxXMLIvarName="tags">
    <KXTag name="Red" color="1 0 0 1"/><KXTag name="Red" color="0 1 0 1"/>
    <KXTag name="Blank" color=""/>
  </array>
  <KXDisplaySlide/>
  <KXPlaylistNode UUID="PPPPPPPP-0000-0000-0000-000000000000" displayName="Library"
      isExpanded="1" type="0">
    <array kxXMLIvarName="children">
      <KXPlaylistNode UUID="PPPPPPPP-0000-0000-0000-000000000001" displayName="Sunday" type="3">
        <array kxXMLIvarName="children">
          <KXDocumentCue UUID="DDDDDDDD-0000-0000-0000-000000000001" displayName="Song"
              filePath="/Songs/A.pro" selectedArrangementID="AAAAAAAA-0000-0000-0000-0000000000A1"
              tags="Red,Blue"/>
          <KXMediaCue UUID="EEEEEEEE-0000-0000-0000-000000000001" displayName="Walk"
              nextCueUUID="EEEEEEEE-0000-0000-0000-000000000002" behavior="0">
            <KXImageElement source="walk.png" flippedHorizontally="0" flippedVertically="0"
                scaleBehavior="0"/>
          </KXMediaCue>
          <KXMediaCue UUID="EEEEEEEE-0000-0000-0000-000000000003" displayName="Empty"/>
          <KXAudioCue UUID="" displayName="Bell"><KXAudioElement source="bell.wav"
              loopBehavior="1" endPoint="3" audioType="0"/></KXAudioCue>
          <KXHeaderCue UUID="x" displayName="Welcome" color="" allowOverrun="1"
              timerUUID="FFFFFFFF-0000-0000-0000-000000000001" timerType="1"
              countDownToTimeFormat="1" duration="02:30:00"/>
          <KXPresentationScriptCue UUID="99999999-0000-0000-0000-000000000001" displayName="Deck"
              filePath="C:\Songs\A.xml"/>
          <KXPresentationScriptCue displayName="No file"/>
          <KXSlideGrouping/>
        </array>
      </KXPlaylistNode>
      <KXPlaylistNode UUID="PPPPPPPP-0000-0000-0000-000000000002" displayName="Videos" type="6"/>
      <KXPlaylistNode UUID="PPPPPPPP-0000-0000-0000-000000000003" displayName="Smart" type="4"
          smartDirectoryURL="file:///media/"/>
      <KXPlaylistNode displayName="Odd" isExpanded="true" type="12"/>
      <KXPCOPlaylistNode UUID="PPPPPPPP-0000-0000-0000-000000000005" displayName="Plans" type="8">
        <KXPCOPlanCue displayName="Plan A" lastUpdated="2020-01-02T03:04:05.000Z">
          <plan><series_title>Series</series_title><plan_title>Title</plan_title><id>0x10</id><dates>Jan 2</dates><empty/></plan>
          <array kxXMLIvarName="itemCues">
            <KXPCOPlanSongItemCue UUID="" displayName="Song item" filePath="/Songs/B.pro">
              <item><title>Song B</title><id>7</id><song_id>8</song_id><arrangement_id>9</arrangement_id><attachments><attachment><url>https://x/y.pdf</url><id>11</id><filename>y.pdf</filename><updated_at>2020-01-02T03:04:05.000Z</updated_at><created_at>1970-01-01T00:01:00.000Z</created_at></attachment></attachments></item>
              <KXDocumentCue displayName="Linked" filePath="/Songs/B.pro"/>
            </KXPCOPlanSongItemCue>
            <KXPCOPlanHeaderItemCue UUID="H1" displayName="Header item"><item><title>Welcome</title></item><KXHeaderCue
                displayName="Hdr" color="0 0 1 1"/></KXPCOPlanHeaderItemCue>
            <KXPCOPlanItemCue UUID="I1" displayName="Plain"><item><title>Notes</title></item></KXPCOPlanItemCue>
          </array>
        </KXPCOPlanCue>
      </KXPCOPlaylistNode>
    </array>
  </KXPlaylistNode>
  <Other/>
</RVPlaylistDocument>
)";

// What the document above must become, after masking. The second definition of Red replaces the
// first one's colour but keeps its place, and Blue, known only from Song's tag list, is added
// without a colour. Of Sunday's eight children five remain: the media cue without an element, the
// script cue without a filePath and the slide grouping are dropped. The time 02:30:00 in PM format
// is 9000 + 43200 = 52200 seconds into the day. The plan id 0x10 is kept as text and also read as
// 16. The type 6 playlist is named Background, not Videos.
const char* const kExpectedPlaylist = R"(
type: TYPE_PRESENTATION
tags { uuid { string: "NEW" } name: "Red" color { green: 1 alpha: 1 } }
tags { uuid { string: "NEW" } name: "Blank" }
tags { uuid { string: "NEW" } name: "Blue" }
root_node {
  uuid { string: "PPPPPPPP-0000-0000-0000-000000000000" } name: "Library" expanded: true
  playlists {
    playlists {
      uuid { string: "PPPPPPPP-0000-0000-0000-000000000001" } name: "Sunday"
      items {
        items { uuid { string: "NEW" } name: "Song" tags { string: "NEW" } tags { string: "NEW" }
          presentation { document_path { absolute_string: "/Songs/A.pro" }
                         arrangement { string: "AAAAAAAA-0000-0000-0000-0000000000A1" } } }
        items { uuid { string: "NEW" } name: "Walk"
          cue { uuid { string: "EEEEEEEE-0000-0000-0000-000000000001" } name: "Walk"
                completion_target_uuid { string: "EEEEEEEE-0000-0000-0000-000000000002" }
                completion_action_type: COMPLETION_ACTION_TYPE_LAST isEnabled: true
                actions { uuid { string: "NEW" } name: "Walk" type: ACTION_TYPE_MEDIA
                  media { element { uuid { string: "NEW" } url { absolute_string: "walk.png" }
                                    image { drawing { } } } } } } }
        items { uuid { string: "NEW" } name: "Bell"
          cue { uuid { string: "NEW" } name: "Bell" isEnabled: true
                actions { uuid { string: "NEW" } name: "Bell" type: ACTION_TYPE_MEDIA
                  media { element { uuid { string: "NEW" } url { absolute_string: "bell.wav" }
                                    audio { audio { volume: 1 }
                                            transport { play_rate: 1 end_point: 3
                                                        playback_behavior: PLAYBACK_BEHAVIOR_LOOP } } }
                          audio { } } } } }
        items { uuid { string: "NEW" } name: "Welcome"
          header { color { red: 1 green: 1 blue: 1 alpha: 1 }
            actions { uuid { string: "NEW" } isEnabled: true type: ACTION_TYPE_TIMER
              timer { timer_identification {
                        parameter_uuid { string: "FFFFFFFF-0000-0000-0000-000000000001" } }
                      timer_configuration {
                        countdown_to_time { time_of_day: 52200 period: TIME_PERIOD_PM }
                        allows_overrun: true } } } } }
        items { uuid { string: "NEW" } name: "Deck"
          cue { uuid { string: "99999999-0000-0000-0000-000000000001" } name: "Deck" isEnabled: true
                actions { uuid { string: "NEW" } name: "Deck"
                          type: ACTION_TYPE_EXTERNAL_PRESENTATION
                          external_presentation { url { absolute_string: "C:\\Songs\\A.xml" } } } } }
      }
    }
    playlists { uuid { string: "PPPPPPPP-0000-0000-0000-000000000002" } name: "Background"
                items { } }
    playlists { uuid { string: "PPPPPPPP-0000-0000-0000-000000000003" } name: "Smart"
                items { } smart_directory { smart_directory { absolute_string: "file:///media/" } } }
    playlists { uuid { string: "NEW" } name: "Odd" expanded: true }
    playlists {
      uuid { string: "PPPPPPPP-0000-0000-0000-000000000005" } name: "Plan A"
      pco_plan { plan_id_num: 16 plan_id_str: "0x10" series_title: "Series" plan_title: "Title"
                 date_list: "Jan 2" update_date { seconds: 1577934245 } }
      items {
        items { uuid { string: "NEW" } name: "Song item"
          planning_center {
            item { item_type: PLAN_ITEM_TYPE_SONG name: "Song B" pco_id_num: 7 pco_id_str: "7"
                   linked_song { pco_id_num: 8 pco_id_str: "8" arrangement_id_num: 9
                                 arrangement_id_str: "9" }
                   attachments { name: "y.pdf" url { absolute_string: "https://x/y.pdf" }
                                 pco_id_num: 11 pco_id_str: "11"
                                 update_date { seconds: 1577934245 }
                                 created_date { seconds: 60 } } }
            linked_data { uuid { string: "NEW" } name: "Linked"
                          presentation { document_path { absolute_string: "/Songs/B.pro" } } } } }
        items { uuid { string: "H1" } name: "Header item"
          planning_center {
            item { item_type: PLAN_ITEM_TYPE_HEADER name: "Welcome" }
            linked_data { uuid { string: "NEW" } name: "Hdr"
                          header { color { blue: 1 alpha: 1 } } } } }
        items { uuid { string: "I1" } name: "Plain"
          planning_center { item { name: "Notes" } linked_data { } } }
      }
    }
  }
}
)";

class PlaylistMigrationTest : public ::testing::Test {
protected:
    // Converts the XML as Sunday.xml into Sunday.pro and returns the result code. Both paths stay
    // in the fixture, so a second call in the same test overwrites the input and aims at the same
    // output file.
    int32_t Migrate(const std::string& xml) {
        input = folder.Write("Sunday.xml", xml);
        output = folder.Path("Sunday.pro");
        MessageLog messages;
        return MigrateDocument(input.c_str(), output.c_str(), kMigratePlaylist, &catalog,
                               &messages);
    }
    // Parses the file of the last successful Migrate. A parse failure is reported but does not
    // stop the test: ASSERT would need a function that returns void, so EXPECT is used.
    kx::data::PlaylistDocument Written() const {
        kx::data::PlaylistDocument document;
        EXPECT_TRUE(document.ParseFromString(test::ReadFile(output)));
        return document;
    }

    test::TempFolder folder;
    test::LogCapture log;
    test::FakeEffectCatalog catalog;
    std::string input;
    std::string output;
};

TEST_F(PlaylistMigrationTest, EveryPlaylistAndItemKindComesAcross) {
    ASSERT_EQ(Migrate(kPlaylists), 0);
    kx::data::PlaylistDocument document = Written();
    EXPECT_TRUE(document.has_application_info());
    // The application information is checked only for being there and then cleared, since the
    // expected text does not contain it.
    document.clear_application_info();

    // Items refer to the document's tags by UUID: the defined Red and the new Blue.
    const auto& song = document.root_node().playlists().playlists(0).items().items(0);
    // These comparisons have to come before MaskNewUUIDs, which turns the new UUIDs into one and
    // the same text and would make a wrong reference look right.
    ASSERT_EQ(song.tags_size(), 2);
    EXPECT_EQ(song.tags(0).string(), document.tags(0).uuid().string());
    // Blue is tag 2, after Blank, because the item's reference created it once the defined tags
    // were in place.
    EXPECT_EQ(song.tags(1).string(), document.tags(2).uuid().string());
    EXPECT_NE(song.uuid().string(), "DDDDDDDD-0000-0000-0000-000000000001");

    // P is not a hexadecimal digit, so the playlist UUIDs do not parse and stay unmasked with or
    // without an entry here; H1 and I1 stay for the same reason. The others listed do parse and
    // would become NEW if they were left out.
    test::MaskNewUUIDs(
        &document,
        {"PPPPPPPP-0000-0000-0000-000000000000", "AAAAAAAA-0000-0000-0000-0000000000A1",
         "EEEEEEEE-0000-0000-0000-000000000001", "EEEEEEEE-0000-0000-0000-000000000002",
         "FFFFFFFF-0000-0000-0000-000000000001", "99999999-0000-0000-0000-000000000001"});
    EXPECT_EQ(test::DifferenceFrom(document, kExpectedPlaylist), "");

    // The dropped and repaired elements checked here leave messages at level 2, while the unknown
    // root child is reported at level 1.
    EXPECT_TRUE(log.Contains(2, "Didn't find child element for KXMediaCue"));
    EXPECT_TRUE(log.Contains(2, "Found a KXPresentationScriptCue without a filePath"));
    EXPECT_TRUE(log.Contains(2, "Missing attribute color for KXHeaderCue"));
    EXPECT_TRUE(log.Contains(2, "Missing a UUID for KXMediaCue in a playlist. Will generate"));
    EXPECT_TRUE(log.Contains(2, "Invalid or missing attribute UUID on KXPlaylistNode."));
    EXPECT_TRUE(log.Contains(1,
                             "Received unexpected child element in the root node with name "
                             "Other"));
    // KXDisplaySlide stands directly under the root like Other but is passed over without this
    // message.
    EXPECT_FALSE(log.Contains(1, "with name KXDisplaySlide"));
}

TEST_F(PlaylistMigrationTest, PathsAreAbsoluteOnlyWhenTheyLookAbsolute) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {"C:\\Songs\\A.xml", true},
        {"d:/Songs/A.xml", true},
        {"\\\\server\\A.xml", true},
        {"/Users/a/A.xml", true},
        {"file:///C:/A.xml", true},
        {"file:///", false},
        {"", false},
        {"Songs/A.xml", false},
        {"C:Songs", false},
        {"Songs\\A.xml", false},
        {"1:\\A.xml", false},
    };
    for (const Case& c : cases) {
        kx::data::URL url;
        SetPlaylistPath(&url, c.path);
        EXPECT_EQ(url.has_absolute_string(), c.absolute) << c.path;
        EXPECT_EQ(c.absolute ? url.absolute_string() : url.relative_path(), c.path);
    }
}

// Covers the timer types of a header. Type 0 is a countdown and type 2 an elapsed time with only a
// start; a header without timerType falls back to a countdown and logs a message. An empty
// timerUUID gives a header without a timer action.
TEST_F(PlaylistMigrationTest, HeaderTimersOfEveryKind) {
    // The root node is itself an item playlist of type 3, so its items are read from
    // root_node().items() and not from a nested playlist.
    const std::string open = R"(<D><KXPlaylistNode UUID="P" type="3"><array
        kxXMLIvarName="children">)";
    const std::string close = "</array></KXPlaylistNode></D>";
    // A's 36:00:00 must come out as 36 * 3600 = 129600 seconds, not wrapped at the end of a day.
    ASSERT_EQ(Migrate(open + R"(
        <KXHeaderCue displayName="A" color="1 0 0 1" timerUUID="T" timerType="0"
            duration="36:00:00"/>
        <KXHeaderCue displayName="B" color="1 0 0 1" timerUUID="T" timerType="2"
            duration="01:00:00"/>
        <KXHeaderCue displayName="C" color="1 0 0 1" timerUUID="T" duration="00:00:05"/>
        <KXHeaderCue displayName="D" color="1 0 0 1" timerUUID=""/>
        <KXHeaderCue displayName="E" color="bad"/>)" +
                      close),
              0);
    const auto document = Written();
    const auto& items = document.root_node().items().items();
    // An empty colour is treated differently from a bad one: Welcome in the large document has one
    // and is kept, in white.
    ASSERT_EQ(items.size(), 4);  // the header with a bad colour is left out
    // A countdown is a length of time, as in clock documents.
    EXPECT_EQ(items[0].header().actions(0).timer().timer_configuration().countdown().duration(),
              129600.0);
    const auto& elapsed = items[1].header().actions(0).timer().timer_configuration().elapsed_time();
    EXPECT_EQ(elapsed.start_time(), 3600.0);
    EXPECT_FALSE(elapsed.has_end_time());
    EXPECT_EQ(items[2].header().actions(0).timer().timer_configuration().countdown().duration(),
              5.0);
    EXPECT_TRUE(log.Contains(2, "Missing attribute type for clock node"));
    EXPECT_EQ(items[3].header().actions_size(), 0);
    EXPECT_TRUE(log.Contains(2, "Failed to parse red value from string bad"));
}

// Shows how a tags attribute is cut up and how its pieces share the document's tags. "Red,,Blue,"
// gives Red, an empty name and Blue; the comma at the end adds no fourth reference. In ",Red" the
// empty piece comes first and refers to the same empty tag, so the document ends up with three
// tags, not five.
TEST_F(PlaylistMigrationTest, ItemTagsSplitAtEveryComma) {
    ASSERT_EQ(Migrate(R"(<D><KXPlaylistNode UUID="P" type="3"><array kxXMLIvarName="children">
        <KXDocumentCue displayName="A" tags="Red,,Blue,"/><KXDocumentCue displayName="B"
        tags=",Red"/></array></KXPlaylistNode></D>)"),
              0);
    const auto document = Written();
    ASSERT_EQ(document.tags_size(), 3);
    EXPECT_EQ(document.tags(0).name(), "Red");
    EXPECT_EQ(document.tags(1).name(), "");
    EXPECT_EQ(document.tags(2).name(), "Blue");
    const auto& items = document.root_node().items().items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].tags_size(), 3);
    ASSERT_EQ(items[1].tags_size(), 2);
    // Equal names resolve to one tag: B's empty piece is tag 1 and its Red is tag 0, the same tags
    // that A refers to.
    EXPECT_EQ(items[1].tags(0).string(), document.tags(1).uuid().string());
    EXPECT_EQ(items[1].tags(1).string(), document.tags(0).uuid().string());
    EXPECT_FALSE(items[1].has_presentation());
}

// Unlike the items that are merely dropped in the large document, these faults fail the whole
// migration: a negative result, a level 2 message and an earlier output file left as it was.
TEST_F(PlaylistMigrationTest, MalformedDocumentsFailWholeAndWriteNothing) {
    struct Case {
        const char* name;
        std::string xml;
        int32_t result;
        const char* message;
    };
    // Ends inside the start tag of the innermost node, so a case can add attributes before
    // smartEnd closes it. The smart playlist sits two folders down, which shows that an error is
    // passed up through the folder levels.
    const std::string smart = R"(<D><KXPlaylistNode UUID="R" type="0"><array
        kxXMLIvarName="children"><KXPlaylistNode UUID="F" type="1"><array
        kxXMLIvarName="children"><KXPlaylistNode UUID="S" type="4" )";
    const std::string smartEnd = "/></array></KXPlaylistNode></array></KXPlaylistNode></D>";
    // The result is -3 where the input is refused before conversion, because it is not
    // well-formed, is empty or declares entities, and -4 where the conversion itself gives up.
    const Case cases[] = {
        {"nested smart playlist with an empty directory",
         smart + "smartDirectoryURL=\"\"" + smartEnd, -4,
         "Smart Directory on KXPlaylistNode is empty"},
        {"nested smart playlist without a directory", smart + smartEnd, -4,
         "Couldn't find the smart directory URL on a smart KXPlaylistNode"},
        {"tag without a name", R"(<D><array kxXMLIvarName="tags"><KXTag color=""/></array></D>)",
         -4, "Found a KXTag without a name"},
        {"tag without a colour", R"(<D><array kxXMLIvarName="tags"><KXTag name="A"/></array></D>)",
         -4, "Missing attribute color for KXTag"},
        {"tag colour that is no number",
         R"(<D><array kxXMLIvarName="tags"><KXTag name="A" color="1 x 0 1"/></array></D>)", -4,
         "Failed to parse green value"},
        {"root array without a name", "<D><array/></D>", -4,
         "Found an array without a kxXMLIvarName array"},
        {"folder array without a name",
         R"(<D><KXPlaylistNode type="0"><array/></KXPlaylistNode></D>)", -4,
         "Found an array of elements without a property IvarName"},
        {"item playlist array without a name",
         R"(<D><KXPlaylistNode type="5"><array/></KXPlaylistNode></D>)", -4,
         "Found an array of elements without a property IvarName"},
        {"plan array without a name",
         R"(<D><KXPlaylistNode type="8"><KXPCOPlanCue><array/></KXPCOPlanCue></KXPlaylistNode></D>)",
         -4, "Found an array of elements without a property IvarName"},
        {"declared entities", "<!DOCTYPE D [<!ENTITY e \"boom\">]><D>&e;</D>", -3,
         "declares entities"},
        {"not XML", "<D><KXPlaylistNode></D>", -3, "Couldn't migrate Zel6 document"},
        {"empty file", "", -3, "Couldn't migrate Zel6 document"},
    };
    for (const Case& c : cases) {
        // Cleared so that a message from an earlier case cannot satisfy this one.
        log.lines.clear();
        // Puts an earlier output in place, which the failing call must neither replace nor empty.
        folder.Write("Sunday.pro", "previous");
        EXPECT_EQ(Migrate(c.xml), c.result) << c.name;
        EXPECT_TRUE(log.Contains(2, c.message)) << c.name;
        EXPECT_EQ(test::ReadFile(output), "previous") << c.name;
    }
}

// Tests both sides of the folder limit: 32 levels, root included, convert and can be read back, 33
// are refused with -4, and 200 already fail in the XML parser with -3.
TEST_F(PlaylistMigrationTest, FoldersNestOnlyAsDeepAsReadersCanOpen) {
    // Builds a chain of folders with one child each. A level adds two XML elements, the node and
    // its children array, so 200 levels are 401 elements deep with the D root. New closing tags go
    // in front of those already collected.
    const auto nested = [](int levels) {
        std::string xml = "<D>";
        std::string end = "</D>";
        for (int i = 0; i < levels; ++i) {
            xml += "<KXPlaylistNode UUID=\"F\" type=\"0\"><array kxXMLIvarName=\"children\">";
            end = "</array></KXPlaylistNode>" + end;
        }
        return xml + end;
    };
    ASSERT_EQ(Migrate(nested(32)), 0);
    const kx::data::PlaylistDocument document = Written();
    // Starts at 1 for the root node, so 31 steps down give 32.
    int depth = 1;
    // The innermost folder has an empty children array and ends the walk; protobuf returns an
    // empty default message for an unset field, so the condition can be evaluated there too.
    for (const kx::data::Playlist* playlist = &document.root_node();
         playlist->playlists().playlists_size() == 1;
         playlist = &playlist->playlists().playlists(0)) {
        ++depth;
    }
    EXPECT_EQ(depth, 32);

    folder.Write("Sunday.pro", "previous");
    EXPECT_EQ(Migrate(nested(33)), -4);
    EXPECT_TRUE(log.Contains(2, "Playlist folders nest deeper than 32 levels"));
    EXPECT_EQ(test::ReadFile(output), "previous");
    EXPECT_EQ(Migrate(nested(200)), -3);  // beyond the XML parser's own limit
}

}  // namespace
}  // namespace zel
