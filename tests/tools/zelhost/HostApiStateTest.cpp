// What a remote reads back after it acted through zelhost: the sample show served by one zelhost
// on a software engine (no script, so the engine's state is only what the clients did), asked
// over HTTP on loopback. The playlist and presentation a fired cue came from, one focus shared
// by the engine's reads and the host's routes, edits of the look on air and stage layouts that
// reach both the reads and the pictures, and timer operations that leave a timer's settings.
// The cases run in the order written, on the one host: each sets up the state it reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/network/WsTestClient.h"
#include "support/RunTool.h"
#include "support/media/MediaFixtures.h"
#include "tools/zelhost/HostProcess.h"
#include "tools/zelhost/PngFrame.h"

namespace fs = std::filesystem;

namespace {

using zelhost::testing::AskApi;
using zelhost::testing::ReadText;
using zelhost::testing::WaitForApiPort;

// The sample show's library, in order (its presentations' cue folders sorted).
constexpr const char* kMorningLight = "B4BE3635-BDF6-53FD-B6CE-781D48BE6508";
constexpr const char* kPsalm = "A912DFEA-A581-59E1-BABE-FC9B3D1ABBBC";
constexpr const char* kRiverSong = "95967E93-C10E-554D-A0E3-BB0C64EAE4EE";

// The identifier in `body` that begins with `uuid` (its name and index after it), empty for none.
std::string IdentifierOf(const std::string& body, const std::string& uuid) {
    const size_t at = body.find("\"uuid\":\"" + uuid + "\"");
    return at == std::string::npos ? std::string() : body.substr(at, body.find('}', at) - at);
}

// Morning Light's cues in the order of its arrangement: verse 1 (two cues), the chorus.
constexpr const char* kVerse1 = "D68A9B7A-BF2C-5945-86C0-3C8409FD7EC5";
constexpr const char* kVerse1b = "80A22565-3DC6-5CE3-9851-F5FF02ED48DD";
constexpr const char* kChorus = "9E24DB87-B1FF-5AC4-A3C2-27FCE37B1715";
// River Song's first cue.
constexpr const char* kRiverVerse = "F4C18D77-EE2D-5F33-A903-180D69751CBB";
// The presentation added to the sample show: its first cue, a looping video of a second (flat
// greys) under a slide that advances to the next cue two seconds after the video ended, and
// that cue, a slide of a plain magenta.
constexpr const char* kAdvanced = "C0DE0000-0000-4000-8000-000000000002";
constexpr const char* kVideoAdvance = R"(trigger_cue {
  presentation {
    presentation {
      uuid { string: "C0DE0000-0000-4000-8000-0000000000AA" }
      name: "Video Advance"
      cue_groups {
        group { uuid { string: "C0DE0000-0000-4000-8000-0000000000BB" } name: "Opening" }
        cue_identifiers { string: "C0DE0000-0000-4000-8000-000000000001" }
        cue_identifiers { string: "C0DE0000-0000-4000-8000-000000000002" }
      }
      cues {
        uuid { string: "C0DE0000-0000-4000-8000-000000000001" }
        isEnabled: true
        name: "Video"
        completion_target_type: COMPLETION_TARGET_TYPE_NEXT
        completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME
        completion_time: 2
        actions {
          uuid { string: "C0DE0000-0000-4000-8000-000000000011" }
          name: "Loop"
          isEnabled: true
          type: ACTION_TYPE_MEDIA
          media {
            layer_type: LAYER_TYPE_FOREGROUND
            element {
              uuid { string: "C0DE0000-0000-4000-8000-000000000012" }
              url { local { root: ROOT_SHOW path: "media/loop.mkv" } }
              video { transport { play_rate: 1 out_point: 1 playback_behavior: PLAYBACK_BEHAVIOR_LOOP } }
            }
            video { }
          }
        }
        actions {
          uuid { string: "C0DE0000-0000-4000-8000-000000000013" }
          name: "Caption"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "C0DE0000-0000-4000-8000-000000000014" }
                size { width: 1920 height: 1080 }
              }
            }
          }
        }
      }
      cues {
        uuid { string: "C0DE0000-0000-4000-8000-000000000002" }
        isEnabled: true
        name: "Magenta"
        actions {
          uuid { string: "C0DE0000-0000-4000-8000-000000000021" }
          name: "Magenta"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "C0DE0000-0000-4000-8000-000000000022" }
                size { width: 1920 height: 1080 }
                draws_background_color: true
                background_color { red: 0.9 green: 0.1 blue: 0.6 alpha: 1 }
              }
            }
          }
        }
      }
    }
  }
}
)";

// A presentation of one slide whose one text element shows a file feed of `path` (a file outside
// every content search path of the show), white on a dark blue, in the rows 100 to 300 and clear
// of the side curtains of the look an earlier case may leave on air.
std::string FeedPresentation(const std::string& path) {
    return R"(trigger_cue {
  presentation {
    presentation {
      uuid { string: "FEED0000-0000-4000-8000-0000000000AA" }
      name: "Feeds"
      cue_groups {
        group { uuid { string: "FEED0000-0000-4000-8000-0000000000BB" } name: "Feed" }
        cue_identifiers { string: "FEED0000-0000-4000-8000-000000000001" }
      }
      cues {
        uuid { string: "FEED0000-0000-4000-8000-000000000001" }
        isEnabled: true
        name: "Feed"
        actions {
          uuid { string: "FEED0000-0000-4000-8000-000000000011" }
          name: "Feed"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "FEED0000-0000-4000-8000-000000000012" }
                size { width: 1920 height: 1080 }
                draws_background_color: true
                background_color { blue: 0.3 alpha: 1 }
                elements {
                  element {
                    uuid { string: "FEED0000-0000-4000-8000-000000000013" }
                    name: "Feed"
                    bounds { origin { x: 480 y: 100 } size { width: 960 height: 200 } }
                    opacity: 1
                    path { closed: true shape { type: TYPE_RECTANGLE } }
                    text {
                      rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs120 x}"
                      attributes {
                        font { name: "DejaVu Sans" family: "DejaVu Sans" size: 60 }
                        text_solid_fill { red: 1 green: 1 blue: 1 alpha: 1 }
                      }
                    }
                  }
                  info: 3
                  data_links {
                    file_feed { url { absolute_string: "file://)" +
           path + R"(" platform: PLATFORM_MACOS } }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}
)";
}

// White pixels of the feed's rows (100 to 300 of 1080) of a frame, at every other pixel.
int FeedTextPixels(const zelhost::testing::PngFrame& frame) {
    int bright = 0;
    const int y0 = frame.height * 100 / 1080;
    const int y1 = frame.height * 300 / 1080;
    for (int y = y0; y < y1; y += 2) {
        for (int x = 0; x < frame.width; x += 2) {
            const auto rgb = frame.Pixel(x, y);
            bright += rgb[0] > 160 && rgb[1] > 160 && rgb[2] > 160 ? 1 : 0;
        }
    }
    return bright;
}

// The cue a status of the slide names as the current one, empty for none.
std::string CurrentCue(const std::string& body) {
    const size_t current = body.find(R"("current":)");
    const size_t uuid = current == std::string::npos ? current : body.find(R"("uuid":")", current);
    const size_t next = body.find(R"("next":)");
    if (uuid == std::string::npos || (next != std::string::npos && next < uuid)) {
        return {};
    }
    return body.substr(uuid + 8, 36);
}

// Two pixels alike (the same background, a few levels apart at most).
bool Alike(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    for (int k = 0; k < 3; ++k) {
        if (std::abs(a[k] - b[k]) > 8) {
            return false;
        }
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class HostApiStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "zelhost-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = new fs::path(pattern);
        // The sample show with one presentation more, at the end of the library: a looping
        // video under a slide that advances to the next cue two seconds after the video.
        const fs::path source = *root_ / "source";
        std::error_code ec;
        fs::copy(ZEL_SAMPLE_SHOW, source, fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
        zel::testing::ClipFormat clip;
        clip.width = 160;
        clip.height = 90;
        clip.seconds = 1.0;
        std::string error;
        ASSERT_TRUE(zel::testing::MakeVideo((source / "media" / "loop.mkv").string(), clip, &error))
            << error;
        std::ofstream(source / "cues" / "video-advance.pbtxt") << kVideoAdvance;
        // The feed's file lies beside the show, in no content search path of it.
        std::ofstream(FeedFile()) << "Doors\n";
        std::ofstream(source / "cues" / "zz-feed.pbtxt") << FeedPresentation(FeedFile().string());
        const auto converted =
            zel::testing::RunTool({ZEL_ZELSHOW, source.string(), (*root_ / "show").string()});
        ASSERT_EQ(converted.exitCode, 0) << converted.output;
        pid_ = zel::testing::SpawnTool(
            {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (*root_ / "frames").string(),
             "--api-port", "0", (*root_ / "show").string()},
            Output().string());
        ASSERT_GT(pid_, 0);
        port_ = WaitForApiPort(Output(), std::chrono::seconds(180), "zelhost: up");
        ASSERT_NE(port_, 0) << ReadText(Output());
    }
    static void TearDownTestSuite() {
        zel::testing::StopTool(pid_, std::chrono::seconds(60));
        pid_ = 0;
        if (root_ != nullptr) {
            std::error_code ignored;
            fs::remove_all(*root_, ignored);
            delete root_;
            root_ = nullptr;
        }
    }
    void SetUp() override {
        if (port_ == 0) {
            GTEST_SKIP() << "zelhost did not come up";
        }
    }

    static fs::path Output() { return *root_ / "output.txt"; }
    static fs::path FeedFile() { return *root_ / "feed.txt"; }

    // The status and the body of one request.
    static std::pair<int, std::string> Ask(const std::string& method, const std::string& path,
                                           const std::string& body = "") {
        return AskApi(port_, method, path, body);
    }
    // Asks `path` until its body holds `wanted` (the engine's state follows a cue once it went
    // on air), within 30 s; the last body.
    static std::string AwaitBody(const std::string& path, const std::string& wanted) {
        std::string body;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
            body = Ask("GET", path).second;
            if (body.find(wanted) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return body;
    }
    // Waits (up to `limit`) until the status of the slide names `cue` as the current one (empty:
    // none); how long that took, or -1 when it did not.
    static double AwaitCurrent(const std::string& cue,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (CurrentCue(Ask("GET", "/v1/status/slide").second) == cue) {
                return std::chrono::duration<double, std::milli>(elapsed).count();
            }
            if (elapsed > limit) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Waits (30 s at most) until the live audience picture satisfies `test`.
    template <typename Test>
    static bool AwaitPicture(Test test) {
        const fs::path live = *root_ / "frames" / "live-audience-projector.png";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
            zelhost::testing::PngFrame frame;
            if (frame.Read(live.string()) && test(frame)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The side curtains of the "Curtains" look: black at the left edge while the slide's
    // background shows in the middle.
    static bool Curtained(zelhost::testing::PngFrame& frame) {
        const auto side = frame.At(0.05, 0.5);
        const auto middle = frame.At(0.5, 0.05);
        return side[0] + side[1] + side[2] < 30 && middle[0] + middle[1] + middle[2] > 60;
    }
    // No curtains: the slide's background at the left edge as in the middle.
    static bool Uncovered(zelhost::testing::PngFrame& frame) {
        const auto side = frame.At(0.05, 0.5);
        return Alike(side, frame.At(0.5, 0.05)) && side[0] + side[1] + side[2] > 60;
    }

    static fs::path* root_;
    static pid_t pid_;
    static uint16_t port_;
};

fs::path* HostApiStateTest::root_ = nullptr;
pid_t HostApiStateTest::pid_ = 0;
uint16_t HostApiStateTest::port_ = 0;

// A cue a client fires comes from the show's one playlist: the engine reports the playlist, the
// item and the presentation with its place in the playlist, whichever route fired it.
TEST_F(HostApiStateTest, FiredCuesReportTheirPlaylistItemAndPresentation) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* item;
        const char* index;
    };
    const Case cases[] = {
        {"POST", "/v1/library/Sunday%20Service/1/0/trigger", "", kPsalm, R"("index":1)"},
        {"POST", "/v1/playlist/0/trigger", "", kMorningLight, R"("index":0)"},
        {"POST", "/v1/trigger/library", R"({"id":"River Song"})", kRiverSong, R"("index":2)"},
        {"POST", "/v1/playlist/active/presentation/previous/trigger", "", kPsalm, R"("index":1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(Ask(c.method, c.path, c.body).first, 200);
        const std::string item = std::string(R"("item":{"uuid":")") + c.item + "\"";
        const std::string active = AwaitBody("/v1/playlist/active", item);
        EXPECT_NE(active.find(R"("playlist":{"uuid":")"), std::string::npos) << active;
        EXPECT_NE(active.find(R"("name":"Sunday Service")"), std::string::npos) << active;
        EXPECT_NE(IdentifierOf(active, c.item).find(c.index), std::string::npos) << active;
        const std::string presentation = Ask("GET", "/v1/presentation/active").second;
        EXPECT_NE(IdentifierOf(presentation, c.item).find(c.index), std::string::npos)
            << presentation;
    }

    // The host's read of a presentation says of each slide what the engine's read of the same
    // presentation on air says: enabled as its cue is.
    const std::string onAir = Ask("GET", "/v1/presentation/active").second;
    const std::string read = Ask("GET", std::string("/v1/presentation/") + kPsalm).second;
    for (const std::string& body : {onAir, read}) {
        EXPECT_NE(body.find(R"("enabled":)"), std::string::npos) << body;
    }
    EXPECT_EQ(onAir.find(R"("enabled":true)") == std::string::npos,
              read.find(R"("enabled":true)") == std::string::npos)
        << onAir << "\n"
        << read;
    EXPECT_EQ(onAir.find(R"("enabled":false)") == std::string::npos,
              read.find(R"("enabled":false)") == std::string::npos)
        << onAir << "\n"
        << read;
}

// The engine's focus routes and the host's are one focus: what one sets the other reads and the
// focused triggers use. A presentation is named by its UUID in either case.
TEST_F(HostApiStateTest, OneFocusForTheEnginesReadsAndTheHostsRoutes) {
    // Nothing focused yet: the first item stands for the focused one, so "next" is the second
    // and there is nothing before it.
    const auto item = [](const char* uuid) {
        return std::string(R"("item":{"uuid":")") + uuid + "\"";
    };
    const auto onAir = [&](const char* uuid) {
        return AwaitBody("/v1/playlist/active", item(uuid)).find(item(uuid)) != std::string::npos;
    };
    EXPECT_EQ(Ask("GET", "/v1/playlist/focused").second, R"({"focused":{}})");
    EXPECT_EQ(Ask("POST", "/v1/playlist/0/trigger").first, 200);
    EXPECT_TRUE(onAir(kMorningLight));
    EXPECT_EQ(Ask("POST", "/v1/playlist/focused/previous/trigger").first, 404);
    EXPECT_EQ(Ask("POST", "/v1/playlist/focused/next/trigger").first, 200);
    EXPECT_TRUE(onAir(kPsalm));

    // The engine's playlist focus comes back from the host.
    EXPECT_EQ(Ask("POST", "/v1/playlist/0/focus").first, 200);
    EXPECT_NE(Ask("GET", "/v1/playlist/focused").second.find(R"("name":"Sunday Service")"),
              std::string::npos);

    // The host's presentation focus, by a lower-case UUID, is the engine's focused item.
    EXPECT_EQ(Ask("POST", "/v1/presentation/" + Lower(kRiverSong) + "/focus").first, 200);
    std::string focused = Ask("GET", "/v1/playlist/focused").second;
    EXPECT_NE(focused.find(item(kRiverSong)), std::string::npos) << focused;
    EXPECT_NE(Ask("GET", "/v1/presentation/focused").second.find(R"("name":"River Song")"),
              std::string::npos);
    EXPECT_EQ(Ask("POST", "/v1/playlist/focused/trigger").first, 200);
    EXPECT_TRUE(onAir(kRiverSong));
    EXPECT_EQ(Ask("POST", "/v1/playlist/focused/previous/trigger").first, 200);
    EXPECT_TRUE(onAir(kPsalm));

    // The engine's focus of the presentation on air is the host's focused presentation.
    EXPECT_EQ(Ask("POST", "/v1/playlist/active/presentation/focus").first, 200);
    EXPECT_NE(Ask("GET", "/v1/presentation/focused").second.find(R"("name":"Psalm 23:1-3")"),
              std::string::npos);
    focused = Ask("GET", "/v1/playlist/focused").second;
    EXPECT_NE(focused.find(item(kPsalm)), std::string::npos) << focused;
    EXPECT_EQ(Ask("POST", "/v1/playlist/focused/next/trigger").first, 200);
    EXPECT_TRUE(onAir(kRiverSong));
}

// Stage layouts assigned through the API are what the engine's reads report, by a screen's and
// a layout's index as well; handing the workspace to the engine again keeps the look on air.
TEST_F(HostApiStateTest, AssignedStageLayoutsAreReadBackAndTheLookStaysOnAir) {
    EXPECT_EQ(Ask("POST", "/v1/library/0/0/0/trigger").first, 200);
    EXPECT_EQ(Ask("PUT", "/v1/look/current", R"({"look":{"id":{"index":1}}})").first, 200);
    ASSERT_TRUE(AwaitPicture(Curtained)) << ReadText(Output());
    EXPECT_NE(Ask("GET", "/v1/look/current").second.find(R"("name":"Curtains","index":1)"),
              std::string::npos);

    EXPECT_EQ(Ask("GET", "/v1/stage/screen/Stage/layout").first, 404);
    // A client following the layout map hears of the assignment without asking again.
    zel::test::WsClient follower(port_);
    ASSERT_TRUE(follower.Upgraded());
    follower.Send(R"({"id":1,"subscribe":"/v1/stage/layout_map"})");
    const std::string subscribed = follower.Receive();
    EXPECT_NE(subscribed.find(R"("path":"/v1/stage/layout_map")"), std::string::npos) << subscribed;
    EXPECT_EQ(subscribed.find("Current and Next"), std::string::npos) << subscribed;
    EXPECT_EQ(Ask("PUT", "/v1/stage/screen/0/layout/0").first, 200);
    std::string pushed;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         pushed.find("Current and Next") == std::string::npos &&
         std::chrono::steady_clock::now() < until;) {
        pushed = follower.Receive();
        ASSERT_NE(pushed, "<closed>") << ReadText(Output());
        if (pushed.find(R"("update":"/v1/stage/layout_map")") == std::string::npos) {
            pushed.clear();
        }
    }
    EXPECT_NE(pushed.find(R"("name":"Current and Next")"), std::string::npos) << pushed;
    const std::string map = Ask("GET", "/v1/stage/layout_map").second;
    EXPECT_NE(map.find(R"("name":"Stage","index":0},"layout":{"uuid":)"), std::string::npos) << map;
    EXPECT_NE(map.find(R"("name":"Current and Next")"), std::string::npos) << map;
    for (const char* screen : {"0", "Stage", "55055996-d949-4a41-990a-1934b0df2915"}) {
        const auto [status, body] =
            Ask("GET", std::string("/v1/stage/screen/") + screen + "/layout");
        EXPECT_EQ(status, 200) << screen;
        EXPECT_NE(body.find(R"("name":"Current and Next")"), std::string::npos) << body;
    }
    const struct {
        const char* body;
        int status;
    } maps[] = {
        {R"({"map":{"entries":[{"screen":{"index":0},"layout":{"index":0}}]}})", 200},
        {R"({"map":{"entries":[{"screen":{"name":"Stage"},"layout":{"index":3}}]}})", 404},
        {R"({"map":{"entries":[{"screen":{"index":2},"layout":{"index":0}}]}})", 404},
    };
    for (const auto& c : maps) {
        EXPECT_EQ(Ask("PUT", "/v1/stage/layout_map", c.body).first, c.status) << c.body;
    }
    EXPECT_EQ(Ask("GET", "/v1/stage/layout_map").second, map);
    // The workspace went to the engine again: the live look is still the one on air.
    EXPECT_NE(Ask("GET", "/v1/look/current").second.find(R"("name":"Curtains")"),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(AwaitPicture(Curtained)) << ReadText(Output());
}

// An edit of the look on air goes on air and into the next read; deleting it puts the first
// look left on air instead.
TEST_F(HostApiStateTest, EditsOfTheLookOnAirGoOnAir) {
    EXPECT_EQ(Ask("POST", "/v1/library/0/0/0/trigger").first, 200);
    EXPECT_EQ(Ask("PUT", "/v1/look/current", R"({"look":{"id":{"name":"Curtains"}}})").first, 200);
    ASSERT_TRUE(AwaitPicture(Curtained)) << ReadText(Output());

    // The curtains' mask taken off the live look (named by its UUID in lower case).
    const std::string uncovered =
        R"({"look":{"id":{"name":"Open Curtains"},"screens":[{"video_input":true,"media":true,)"
        R"("slide":true,"announcements":true,"props":true,"messages":true}]}})";
    EXPECT_EQ(Ask("PUT", "/v1/look/2e9b7f40-8c21-4e6a-a1d3-5f4b6c7d8e02", uncovered).first, 200);
    const std::string current = Ask("GET", "/v1/look/current").second;
    EXPECT_NE(current.find(R"("name":"Open Curtains")"), std::string::npos) << current;
    EXPECT_NE(current.find(R"("mask":"")"), std::string::npos) << current;
    EXPECT_TRUE(AwaitPicture(Uncovered)) << ReadText(Output());

    // Back on with its mask, then deleted: "Full Screen" (the first look) is on air.
    const std::string covered =
        R"({"look":{"id":{"name":"Curtains"},"screens":[{"video_input":true,"media":true,)"
        R"("slide":true,"announcements":true,"props":true,"messages":true,)"
        R"("mask":"6C0F3B1E-52A4-4D1B-9E0A-2B7D4C9A1F01"}]}})";
    EXPECT_EQ(Ask("PUT", "/v1/look/Open%20Curtains", covered).first, 200);
    ASSERT_TRUE(AwaitPicture(Curtained)) << ReadText(Output());
    EXPECT_EQ(Ask("DELETE", "/v1/look/1").first, 200);
    EXPECT_NE(Ask("GET", "/v1/look/current").second.find(R"("name":"Full Screen","index":0)"),
              std::string::npos);
    EXPECT_TRUE(AwaitPicture(Uncovered)) << ReadText(Output());
}

// A timer's start, stop or reset without a body runs on the timer as it is; with a timer in the
// body the timer is changed first, as PUT does.
TEST_F(HostApiStateTest, ATimerOperationKeepsTheTimersSettings) {
    const std::string sermon = R"("allows_overrun":true,"elapsed":{"start_time":0,"end_time":1800)";
    ASSERT_NE(Ask("GET", "/v1/timer/Sermon").second.find(sermon), std::string::npos);
    for (const char* operation : {"start", "stop", "reset"}) {
        const auto [status, body] = Ask("PUT", std::string("/v1/timer/Sermon/") + operation);
        EXPECT_EQ(status, 200) << operation;
        EXPECT_NE(body.find(sermon), std::string::npos) << body;
        EXPECT_NE(Ask("GET", "/v1/timer/Sermon").second.find(sermon), std::string::npos)
            << operation;
    }
    EXPECT_EQ(Ask("PUT", "/v1/timer/Sermon/start",
                  R"({"timer":{"id":{"name":"Sermon"},"countdown":{"duration":900}}})")
                  .first,
              200);
    const std::string read = Ask("GET", "/v1/timer/Sermon").second;
    EXPECT_NE(read.find(R"("countdown":{"duration":900})"), std::string::npos) << read;
}

// A step sent right after a trigger, before the fired cue is on air, counts from the fired cue:
// "next" twice from verse 1 reaches the chorus, a group and at once "previous" the cue before the
// group's.
TEST_F(HostApiStateTest, AStepRightAfterATriggerCountsFromTheCueFiredLast) {
    const std::string log = "zelhost: a network client fired morning-light/";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> requests;  // method, path: back to back
        const char* onAir;                                          // the cue on air after them
    };
    const Case cases[] = {
        {"next, next", {{"POST", "/v1/trigger/next"}, {"POST", "/v1/trigger/next"}}, kChorus},
        {"group, previous",
         {{"POST", "/v1/group/Chorus/trigger"},
          {"POST", "/v1/presentation/active/previous/trigger"}},
         kVerse1b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Ask("POST", "/v1/library/0/0/0/trigger").first, 200);
        ASSERT_GE(AwaitCurrent(kVerse1), 0) << ReadText(Output());
        const size_t before = zelhost::testing::CountIn(ReadText(Output()), log);
        for (const auto& [method, path] : c.requests) {
            EXPECT_EQ(Ask(method, path).first, 200) << path;
        }
        EXPECT_GE(AwaitCurrent(c.onAir), 0) << ReadText(Output());
        // Both cues fired, and the second stays on air: the first reached the screen first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(CurrentCue(Ask("GET", "/v1/status/slide").second), c.onAir);
        EXPECT_EQ(zelhost::testing::CountIn(ReadText(Output()), log), before + 2);
    }
}

// The "Pre-Service" macro (a reset-and-start of the countdown and the welcome message counting
// it) goes on air, and what a client sends right after it goes on air at once, not after the
// host gave up waiting for the macro: a cue, and a clear.
TEST_F(HostApiStateTest, WhatComesRightAfterTheMacroGoesOnAirAtOnce) {
    // The cue: named on air in a few frames (well under a second; the host's wait for an
    // operation is 10 s).
    ASSERT_EQ(Ask("POST", "/v1/macro/Pre-Service/trigger").first, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(Ask("POST", "/v1/library/0/2/0/trigger").first, 200);
    const double cue = AwaitCurrent(kRiverVerse);
    EXPECT_GE(cue, 0) << ReadText(Output());
    EXPECT_LT(cue, 3000) << ReadText(Output());
    // On the audience picture: the verse's green under the welcome message's red band.
    const auto band = [](zelhost::testing::PngFrame& frame) {
        const auto below = frame.At(0.5, 0.97);
        return below[0] > 100 && below[1] < 60 && below[2] < 60;
    };
    EXPECT_TRUE(AwaitPicture([&](zelhost::testing::PngFrame& frame) {
        const auto top = frame.At(0.5, 0.1);
        return band(frame) && top[1] > 40 && top[1] > top[0] + 25 && top[1] > top[2];
    })) << ReadText(Output());
    // The macro itself executed: the engine reported it so.
    const std::string text = ReadText(Output());
    const std::string fired = R"(zelhost: a network client fired macro "Pre-Service" (handle )";
    const size_t at = text.find(fired);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string handle =
        text.substr(at + fired.size(), text.find(')', at) - at - fired.size());
    EXPECT_NE(text.find("OperationStateChanged handle " + handle + " event 2"), std::string::npos)
        << text;

    // The clear, sent at once after the macro again.
    ASSERT_EQ(Ask("POST", "/v1/macro/Pre-Service/trigger").first, 200);
    ASSERT_EQ(Ask("POST", "/v1/clear/layer/slide").first, 200);
    const double cleared = AwaitCurrent("");
    EXPECT_GE(cleared, 0) << ReadText(Output());
    EXPECT_LT(cleared, 3000) << ReadText(Output());
    // The slide is gone from the picture; the message stays.
    EXPECT_TRUE(AwaitPicture([&](zelhost::testing::PngFrame& frame) {
        const auto top = frame.At(0.5, 0.1);
        return band(frame) && top[0] + top[1] + top[2] < 30;
    })) << ReadText(Output());
}

// A cue whose slide advances half a second after its looping video played once: the engine asks
// the host for the cue that follows (the next of the arrangement), and the host's answer goes on
// air by itself: the next cue's magenta fills the audience picture.
TEST_F(HostApiStateTest, ACueWithACompletionTargetAdvancesToTheNextCue) {
    const auto magenta = [](zelhost::testing::PngFrame& frame) {
        const auto middle = frame.At(0.5, 0.5);
        return middle[0] > 200 && middle[1] < 60 && middle[2] > 120 && middle[2] < 180;
    };
    ASSERT_EQ(Ask("POST", "/v1/library/0/3/0/trigger").first, 200);
    EXPECT_TRUE(AwaitPicture(magenta)) << ReadText(Output());
    EXPECT_GE(AwaitCurrent(kAdvanced), 0);
    const std::string text = ReadText(Output());
    EXPECT_NE(text.find("TriggerTransfer kind 8 (handle "), std::string::npos) << text;
    EXPECT_NE(text.find(" answered", text.find("TriggerTransfer kind 8 (handle ")),
              std::string::npos);
    // The steps go on from it: there is nothing after it.
    EXPECT_EQ(Ask("POST", "/v1/trigger/next").first, 404);
}

// A file feed whose file lies outside the show's content search paths shows the file's text,
// and when the file is written again the new text, on air, without the cue being fired again.
TEST_F(HostApiStateTest, AFileFeedOutsideTheSearchPathsFollowsItsFile) {
    ASSERT_EQ(Ask("POST", "/v1/library/0/Feeds/0/trigger").first, 200);
    int shown = 0;
    std::array<int, 3> middle{};
    ASSERT_TRUE(AwaitPicture([&](zelhost::testing::PngFrame& frame) {
        shown = FeedTextPixels(frame);
        middle = frame.At(0.5, 0.5);
        return shown > 100;
    })) << "text pixels " << shown << ", middle " << middle[0] << " " << middle[1] << " "
        << middle[2] << "\n"
        << ReadText(Output());
    // The text itself a few times as long: written in place, as an editor saves.
    std::ofstream(FeedFile(), std::ios::trunc) << "Doors open at seven tonight\n";
    int later = 0;
    EXPECT_TRUE(AwaitPicture([&](zelhost::testing::PngFrame& frame) {
        later = FeedTextPixels(frame);
        return later > shown * 3;
    })) << "shown "
        << shown << ", later " << later << "\n"
        << ReadText(Output());
}

// The video cue that advances by itself (above), and a client preparing the chorus of Morning
// Light while it is on air: the prepared slide stops the countdown (nothing advances by itself),
// and it stays prepared until the client puts it on air.
TEST_F(HostApiStateTest, ACuePreparedForTheLayerStopsTheCountdownAndIsKept) {
    constexpr const char* kVideo = "C0DE0000-0000-4000-8000-000000000001";
    ASSERT_EQ(Ask("POST", "/v1/library/0/3/0/trigger").first, 200);
    ASSERT_GE(AwaitCurrent(kVideo), 0) << ReadText(Output());
    const auto prepared = Ask("POST", "/v1/preroll/library",
                              R"({"path":[{"index":0},{"index":0},{"index":2}],"preroll_id":31})");
    ASSERT_EQ(prepared.first, 200) << prepared.second;
    // Past the video's second and the two after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(CurrentCue(Ask("GET", "/v1/status/slide").second), kVideo) << ReadText(Output());
    ASSERT_EQ(Ask("POST", "/v1/preroll/31/activate").first, 200);
    EXPECT_GE(AwaitCurrent(kChorus), 0) << ReadText(Output());
}

// The same cue, and a client stopping the slide layer's auto advance while it is on air: the
// engine's countdown stops, and the cue stays on air past its time.
TEST_F(HostApiStateTest, AClientStopsTheSlideLayersCountdown) {
    constexpr const char* kVideo = "C0DE0000-0000-4000-8000-000000000001";
    ASSERT_EQ(Ask("POST", "/v1/library/0/3/0/trigger").first, 200);
    ASSERT_GE(AwaitCurrent(kVideo), 0) << ReadText(Output());
    EXPECT_EQ(Ask("DELETE", "/v1/transport/slide/auto_advance").first, 200);
    // Past the video's second and the two after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(CurrentCue(Ask("GET", "/v1/status/slide").second), kVideo) << ReadText(Output());
}

}  // namespace
