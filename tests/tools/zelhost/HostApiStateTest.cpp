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

#include "support/RunTool.h"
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
        const auto converted =
            zel::testing::RunTool({ZEL_ZELSHOW, ZEL_SAMPLE_SHOW, (*root_ / "show").string()});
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
    EXPECT_EQ(Ask("PUT", "/v1/stage/screen/0/layout/0").first, 200);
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

}  // namespace
