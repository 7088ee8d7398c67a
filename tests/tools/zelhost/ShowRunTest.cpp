// The sample show played end to end as scripts/run plays it: zelshow converts it, zelhost plays
// the sample script on the software engine's manual clock and writes the frames it asks for.
// The test program only starts the two tools, so it links neither protobuf nor the engine (only
// FFmpeg, to make a clip for a show of its own).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/datalinks/LocalHttpServer.h"
#include "support/BlackPng.h"
#include "support/Eventually.h"
#include "support/FontNameRecords.h"
#include "support/RunTool.h"
#include "support/StubCollector.h"
#include "support/media/MediaFixtures.h"
#include "tools/zelhost/HostProcess.h"
#include "tools/zelhost/PngFrame.h"

namespace fs = std::filesystem;

namespace {

using zel::testing::RunResult;
using zel::testing::RunTool;

// Pixels of a region (fractions of the frame) bright enough to be white text on the show's dark
// backgrounds.
int BrightPixels(const zelhost::testing::PngFrame& frame, double x0, double y0, double x1,
                 double y1) {
    int count = 0;
    for (double y = y0; y < y1; y += 0.01) {
        for (double x = x0; x < x1; x += 0.005) {
            const auto rgb = frame.At(x, y);
            count += rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200 ? 1 : 0;
        }
    }
    return count;
}

// A folder with the converted sample show; `Play` runs a script against it into root/frames.
// `addTo`, when given, adds cues and media to a copy of the sample show before it is converted.
class ShowFolder {
public:
    // `extra` runs on a copy of the sample show's source before it is converted (nothing: the
    // sample show as it is).
    bool Make(std::string* error, const std::function<bool(const fs::path&)>& extra = nullptr) {
        std::string pattern = (fs::temp_directory_path() / "zelhost-show-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "no temporary folder";
            return false;
        }
        root = pattern;
        fs::path source = ZEL_SAMPLE_SHOW;
        if (extra) {
            source = root / "source";
            fs::copy(ZEL_SAMPLE_SHOW, source, fs::copy_options::recursive);
            if (!extra(source)) {
                *error = "the show's source could not be added to";
                return false;
            }
        }
        const RunResult converted =
            RunTool({ZEL_ZELSHOW, source.string(), (root / "show").string()});
        *error = converted.output;
        return converted.exitCode == 0;
    }
    // `addTo` adds cues and media to the copy and says why it could not.
    bool Make(std::string* error,
              const std::function<bool(const fs::path& source, std::string* error)>& addTo) {
        std::string why;
        const bool made =
            Make(error, [&addTo, &why](const fs::path& source) { return addTo(source, &why); });
        if (!made && !why.empty()) {
            *error = why;
        }
        return made;
    }
    // `cues` (file name, text) are added to the show's cues.
    bool Make(std::string* error, const std::vector<std::pair<std::string, std::string>>& cues) {
        return Make(error, [&cues](const fs::path& source) {
            for (const auto& [name, text] : cues) {
                if (!(std::ofstream(source / "cues" / name) << text)) {
                    return false;
                }
            }
            return true;
        });
    }
    // ZEL_KEEP_PICTURES keeps the folder and its frames to look at.
    ~ShowFolder() {
        if (!root.empty() && std::getenv("ZEL_KEEP_PICTURES") == nullptr) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    }
    // `environment` (NAME=value entries) is added to zelhost's environment.
    RunResult Play(const std::string& script, const std::vector<std::string>& options = {},
                   const std::vector<std::string>& environment = {}) const {
        std::ofstream(root / "test.script") << script;
        std::vector<std::string> args;
        if (!environment.empty()) {
            args.push_back("/usr/bin/env");
            args.insert(args.end(), environment.begin(), environment.end());
        }
        args.insert(args.end(),
                    {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (root / "frames").string(),
                     "--script", (root / "test.script").string()});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back((root / "show").string());
        return RunTool(args);
    }

    fs::path root;
};

class ShowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(folder_.Make(&error)) << error;
        root_ = folder_.root;
    }
    RunResult Play(const std::string& script) { return folder_.Play(script); }

    ShowFolder folder_;
    fs::path root_;
};

std::string SampleScript() {
    std::ifstream in(ZEL_SAMPLE_SCRIPT);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sample script's lines up to its steps at `seconds`, the later steps left out.
std::string SampleScriptUntil(double seconds) {
    std::istringstream in(SampleScript());
    std::string kept;
    std::string line;
    while (std::getline(in, line)) {
        double at = 0;
        if (std::sscanf(line.c_str(), "at %lf", &at) == 1 && at > seconds) {
            break;
        }
        kept += line + "\n";
    }
    return kept;
}

// The sample script takes minutes under the sanitizers: it is played once for the tests that
// read its frames.
// One run of zelhost for a whole suite (a run takes seconds); each test reads what it left.
// `Suite` gives every suite its own run.
template <class Suite>
class PlayedOnceTest : public ::testing::Test {
protected:
    // Makes the show folder with `make(folder, &error)` and plays `script` in it; what went
    // wrong is kept for SetUp to report in every test.
    template <class MakeShow>
    static void PlayOnce(const MakeShow& make, const std::string& script) {
        folder_ = new ShowFolder;
        std::string error;
        if (!make(*folder_, &error)) {
            setupError_ = new std::string(error);
            return;
        }
        played_ = new RunResult(folder_->Play(script));
    }
    static void TearDownTestSuite() {
        delete played_;
        delete setupError_;
        delete folder_;
        played_ = nullptr;
        setupError_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(setupError_, nullptr) << *setupError_;
        ASSERT_NE(played_, nullptr);
    }

    // The audience output's picture of a frames step of the run.
    static zelhost::testing::PngFrame Frame(const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(
            png.Read((folder_->root / "frames" / (label + "-audience-projector.png")).string()))
            << label;
        return png;
    }

    static inline ShowFolder* folder_ = nullptr;
    static inline RunResult* played_ = nullptr;
    static inline std::string* setupError_ = nullptr;
};

// What an earlier run of the engine left undelivered in its analytics folder.
constexpr const char* kEarlierRecords[] = {
    "{\"event\":{\"session\":\"earlier\",\"name\":\"ui_toolbar_theme\"}}",
    "{\"event\":{\"session\":\"earlier\",\"name\":\"ui_lowerright_macros\"}}",
};
constexpr const char* kCollectorToken = "Token zelhost-show-test";

// The test's collector refuses the look changes, so those have to stay cached.
int CollectorAnswer(const std::string& body) {
    return body.find("\"name\":\"trigger_action_look\"") != std::string::npos ? 503 : 200;
}

class SampleShowTest : public PlayedOnceTest<SampleShowTest> {
protected:
    // The show is played with analytics on, its records going to a collector of the test's own
    // (which refuses the look changes, so those stay cached) from the folder an earlier run left
    // two records and two cache resets in.
    static void SetUpTestSuite() {
        collector_ = new zel::testing::StubCollector(&CollectorAnswer);
        PlayOnce(
            [](ShowFolder& folder, std::string* error) {
                const bool made = folder.Make(error, [](const fs::path& source) {
                    const fs::path file = source / "05-preferences.pbtxt";
                    std::string text = zelhost::testing::ReadText(file);
                    const std::string general = "general { language: \"en\"";
                    const size_t at = text.find(general);
                    if (at == std::string::npos) {
                        return false;
                    }
                    text.insert(at + general.size(), " analytics: true");
                    return static_cast<bool>(std::ofstream(file) << text);
                });
                if (!made) {
                    return false;
                }
                const fs::path analytics = AnalyticsFolder(folder.root);
                fs::create_directories(analytics);
                std::ofstream(analytics / "cached_events.txt") << kEarlierRecords[0] << "\n"
                                                               << kEarlierRecords[1] << "\n";
                std::ofstream(analytics / "cache_resets.txt") << "2";
                // zelhost inherits these: the engine keeps its analytics in the show's folder and
                // sends them to the test's collector.
                ::setenv("XDG_DATA_HOME", (folder.root / "data").c_str(), 1);
                ::setenv("ZEL_ANALYTICS_COLLECTOR_URL", collector_->Origin().c_str(), 1);
                ::setenv("ZEL_ANALYTICS_AUTHORIZATION", kCollectorToken, 1);
                return true;
            },
            SampleScript());
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("ZEL_ANALYTICS_COLLECTOR_URL");
        ::unsetenv("ZEL_ANALYTICS_AUTHORIZATION");
    }
    static void TearDownTestSuite() {
        PlayedOnceTest::TearDownTestSuite();
        delete collector_;
        collector_ = nullptr;
    }
    static fs::path AnalyticsFolder(const fs::path& root) {
        return root / "data" / "Kexora" / "Quorvane" / "Analytics";
    }
    void SetUp() override {
        PlayedOnceTest::SetUp();
        if (!HasFatalFailure()) {
            root_ = folder_->root;
        }
    }
    const RunResult& Played() const { return *played_; }

    static inline zel::testing::StubCollector* collector_ = nullptr;
    fs::path root_;
};

// Every step of the sample script reaches the engine in order and every frames step leaves a
// picture of the audience and the stage output.
TEST_F(SampleShowTest, SampleScriptPlaysEveryStepAndWritesEveryFrame) {
    const std::string script = SampleScript();
    ASSERT_FALSE(script.empty());
    const RunResult& played = Played();
    const char* expected[] = {
        "zelhost: activating operation 1, which the engine started",
        "announcement (handle",
        "morning-light cue 1 (handle",
        "morning-light cue 2 (handle",
        "morning-light cue 3 (handle",
        "curtains-look (handle",
        "river-song cue 2 (handle",
        "psalm-23 cue 2 (handle",
        "clear slide -> 0",
    };
    for (const char* line : expected) {
        EXPECT_NE(played.output.find(line), std::string::npos) << line << "\n" << played.output;
    }
    int frames = 0;
    size_t at = 0;
    while ((at = script.find(" frames ", at)) != std::string::npos) {
        const size_t end = script.find('\n', at);
        const std::string label = script.substr(at + 8, end - at - 8);
        for (const char* output : {"audience-projector", "stage-monitor"}) {
            const fs::path file = root_ / "frames" / (label + "-" + output + ".png");
            EXPECT_TRUE(fs::exists(file)) << file;
            EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0, 0u) << file;
            EXPECT_NE(played.output.find(file.string() + "\n"), std::string::npos) << file;
        }
        ++frames;
        at = end;
    }
    EXPECT_EQ(frames, 12);

    // The colour bars zelhost draws for the screen test pattern show on every output, and
    // "clear pattern" takes them off again.
    struct Sample {
        double x;
        std::array<int, 3> rgb;
    };
    const Sample bars[] = {
        {0.07, {191, 191, 191}}, {0.36, {0, 191, 191}}, {0.64, {191, 0, 191}}, {0.93, {0, 0, 191}}};
    for (const char* output : {"audience-projector", "stage-monitor"}) {
        SCOPED_TRACE(output);
        zelhost::testing::PngFrame pattern;
        ASSERT_TRUE(pattern.Read(
            (root_ / "frames" / ("01-test-pattern-" + std::string(output) + ".png")).string()));
        for (const Sample& sample : bars) {
            EXPECT_EQ(pattern.At(sample.x, 0.3), sample.rgb) << sample.x;
        }
        EXPECT_LT(pattern.At(0.1, 0.9)[0], pattern.At(0.9, 0.9)[0]);  // the grey ramp
        zelhost::testing::PngFrame after;
        ASSERT_TRUE(after.Read(
            (root_ / "frames" / ("02-announcement-" + std::string(output) + ".png")).string()));
        EXPECT_NE(after.At(0.07, 0.3), bars[0].rgb);
        EXPECT_NE(after.At(0.93, 0.3), bars[3].rgb);
    }

    // Each slide's own background fills the audience output, through the look's per-screen slide
    // layer (the host's alternate slide); a look change keeps the slide, "clear slide" takes it.
    const struct {
        const char* label;
        std::array<int, 3> rgb;
    } backgrounds[] = {
        {"02-announcement", {31, 26, 46}}, {"06-verse", {20, 31, 89}},
        {"07-chorus", {20, 31, 89}},       {"08-curtains", {20, 31, 89}},
        {"09-river-chorus", {13, 64, 51}}, {"10-psalm", {51, 31, 13}},
        {"11-cleared", {0, 0, 0}},
    };
    for (const auto& expected : backgrounds) {
        zelhost::testing::PngFrame frame;
        ASSERT_TRUE(frame.Read(
            (root_ / "frames" / (std::string(expected.label) + "-audience-projector.png"))
                .string()));
        EXPECT_EQ(frame.At(0.5, 0.03), expected.rgb) << expected.label;
    }
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_NE(played.output.find("script done at 14.500 s, 24 frame(s) written, 0 step(s) failed"),
              std::string::npos)
        << played.output;
}

// Usage analytics on the road of a show: the engine's records of what the script triggered reach
// the collector one record a request; what the collector refuses, and what is still queued when
// the host closes, stays cached for the next start; nothing the engine logged as taken is lost.
// The start delivered what the earlier run had cached, one record a line, and recorded one reset
// event for each cache reset counted.
TEST_F(SampleShowTest, TriggersReachTheAnalyticsCollectorOrItsCache) {
    const RunResult& played = Played();
    ASSERT_EQ(played.exitCode, 0) << played.output;
    const std::vector<zel::testing::StubCollector::Request> requests = collector_->Requests();
    ASSERT_FALSE(requests.empty()) << played.output;
    for (const auto& request : requests) {
        if (request.head.empty()) {
            continue;  // a connection the closing host gave up before it sent anything
        }
        EXPECT_EQ(request.head.rfind("POST /services/collector/raw HTTP/1.1\r\n", 0), 0u)
            << request.head;
        EXPECT_NE(request.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos)
            << request.head;
        EXPECT_NE(request.head.find(std::string("\r\nAuthorization: ") + kCollectorToken + "\r\n"),
                  std::string::npos)
            << request.head;
    }
    EXPECT_EQ(requests[0].body, std::string(kEarlierRecords[0]) + "\n" + kEarlierRecords[1]);

    std::multiset<std::string> logged;
    const std::string mark = "Analytic Event: ";
    for (size_t at = played.output.find(mark); at != std::string::npos;
         at = played.output.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        logged.insert(played.output.substr(from, played.output.find('\n', from) - from));
    }
    // An upload in flight when the host closes is cancelled and its record cached, even when
    // the collector had already taken it: such a record may be found twice, but none is lost.
    std::multiset<std::string> delivered;
    std::multiset<std::string> refused;
    for (size_t i = 1; i < requests.size(); ++i) {
        if (requests[i].head.empty()) {
            continue;
        }
        (CollectorAnswer(requests[i].body) == 200 ? delivered : refused).insert(requests[i].body);
    }
    const fs::path analytics = AnalyticsFolder(root_);
    std::multiset<std::string> cached;
    std::istringstream cache(zelhost::testing::ReadText(analytics / "cached_events.txt"));
    for (std::string line; std::getline(cache, line);) {
        cached.insert(line);
    }
    EXPECT_FALSE(refused.empty());
    for (const std::string& record : refused) {
        EXPECT_GE(cached.count(record), refused.count(record)) << record;
    }
    for (const std::string& record : logged) {
        EXPECT_GE(delivered.count(record) + cached.count(record), logged.count(record)) << record;
    }
    for (const auto* found : {&delivered, &cached}) {
        for (const std::string& record : *found) {
            EXPECT_GT(logged.count(record), 0u) << record;
        }
    }
    EXPECT_FALSE(fs::exists(analytics / "cache_resets.txt"));

    // One session for the run; the triggers of the script by name.
    std::set<std::string> sessions;
    std::map<std::string, int> names;
    const std::string head = "{\"event\":{\"session\":\"";
    for (const std::string& record : logged) {
        ASSERT_EQ(record.rfind(head, 0), 0u) << record;
        const size_t name = record.find("\",\"name\":\"", head.size());
        ASSERT_NE(name, std::string::npos) << record;
        sessions.insert(record.substr(head.size(), name - head.size()));
        const size_t from = name + 10;
        ++names[record.substr(from, record.find('"', from) - from)];
    }
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.begin()->size(), 36u);
    EXPECT_EQ(names["analytic_reset"], 2);
    std::string counted;
    for (const auto& [name, count] : names) {
        counted += name + " " + std::to_string(count) + "\n";
    }
    for (const char* name : {"trigger_action_stage", "trigger_cue_slide", "trigger_action_look",
                             "trigger_action_clear", "trigger_action_message"}) {
        EXPECT_GT(names[name], 0) << name << "\n" << counted;
    }
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& record) {
        return record.find("\"name\":\"trigger_cue_slide\",\"propertyList\":{\"object_count\":") !=
               std::string::npos;
    }));
}

// What each step of the sample script asks for, read off its frames: the slides' elements are
// drawn by the 2D library (core_slide_rendering, which zelhost --frames turns on).
TEST_F(SampleShowTest, FramesShowSlidesLooksMessagesAndTheStage) {
    ASSERT_EQ(Played().exitCode, 0) << Played().output;
    auto frame = [&](const std::string& label, const char* output) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((root_ / "frames" / (label + "-" + output + ".png")).string()));
        return png;
    };
    const char* audience = "audience-projector";
    const char* stage = "stage-monitor";

    // A lyric slide: the song's background (0.08, 0.12, 0.35) and its lines in white.
    const auto verse = frame("06-verse", audience);
    EXPECT_EQ(verse.At(0.01, 0.01), (std::array<int, 3>{20, 31, 89}));
    EXPECT_GT(BrightPixels(verse, 0.1, 0.25, 0.9, 0.75), 50);
    EXPECT_NE(frame("07-chorus", audience).rgba, verse.rgba);  // "next" moved on
    EXPECT_GT(BrightPixels(frame("10-psalm", audience), 0.05, 0.1, 0.95, 0.9), 50);
    EXPECT_EQ(BrightPixels(frame("11-cleared", audience), 0.05, 0.1, 0.95, 0.9), 0);

    // The message's band appears at the foot of the screen with its text, and goes with "clear
    // messages".
    // The band's colour (0.55, 0.08, 0.1), within one step of rounding.
    const auto isBand = [](const std::array<int, 3>& rgb) {
        return std::abs(rgb[0] - 140) <= 1 && std::abs(rgb[1] - 20) <= 1 &&
               std::abs(rgb[2] - 25) <= 1;
    };
    EXPECT_TRUE(isBand(frame("04-message", audience).At(0.5, 0.97)));
    // The announcement's countdown ends above the band: no digit is cut by its top edge.
    const auto message = frame("04-message", audience);
    for (double x = 0.40; x <= 0.60; x += 0.005) {
        EXPECT_TRUE(isBand(message.At(x, 0.822))) << x;
    }
    EXPECT_GT(BrightPixels(frame("04-message", audience), 0.05, 0.84, 0.95, 0.98), 20);
    EXPECT_FALSE(isBand(frame("05-message-cleared", audience).At(0.5, 0.97)));

    // The look's mask covers its area (the side curtains) and only under that look.
    EXPECT_EQ(frame("08-curtains", audience).At(0.05, 0.5), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(frame("07-chorus", audience).At(0.05, 0.5), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(frame("09-river-chorus", audience).At(0.05, 0.5), (std::array<int, 3>{0, 0, 0}));

    // The stage shows the current slide (top) and the next one (below), and follows the show.
    // Its texts are redrawn on the slide pool while the manual clock runs on: the frame read is
    // the one a second after the last change.
    const auto monitor = frame("07-chorus", stage);
    EXPECT_GT(BrightPixels(monitor, 0.03, 0.05, 0.97, 0.46), 20);
    EXPECT_GT(BrightPixels(monitor, 0.03, 0.52, 0.7, 0.92), 20);
    EXPECT_NE(frame("10-psalm", stage).rgba, monitor.rgba);
}

// The announcement's banner is a picture named relative to the show (found only through the show
// root's search path the host gives), and its countdown is a live text link to the service timer
// that the announcement's own timer action starts: the text must change while the timer runs.
TEST_F(SampleShowTest, AnnouncementShowsItsBannerAndLiveCountdown) {
    auto frame = [&](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((root_ / "frames" / (label + "-audience-projector.png")).string()));
        return png;
    };
    const auto first = frame("02-announcement");
    const auto later = frame("03-countdown-later");
    EXPECT_GT(BrightPixels(first, 0.19, 0.69, 0.81, 0.89), 20);
    bool changed = false;
    for (double x = 0.19; x < 0.81 && !changed; x += 0.002) {
        for (double y = 0.69; y < 0.89 && !changed; y += 0.005) {
            changed = first.At(x, y) != later.At(x, y);
        }
    }
    EXPECT_TRUE(changed);
    EXPECT_NE(first.At(0.5, 0.35), first.At(0.02, 0.35)) << "the banner";
}

// A test pattern the host sets through its test-pattern state (the sample show's data files, not
// the trigger call) shows its colour bars on the audience output, and the state that hides it
// takes them off again.
TEST_F(ShowRunTest, HostSetTestPatternStateShowsAndClearsTheBars) {
    const RunResult played = Play(
        "at 0 trigger stage-layout\n"
        "at 0.1 trigger test-pattern\n"
        "at 0.5 frames 01-state-pattern\n"
        "at 0.6 trigger test-pattern-off\n"
        "at 1.0 frames 02-state-off\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    // The bars lie between 40 % grey side panels (the outer eighths of the picture).
    const std::array<double, 4> x = {0.30, 0.36, 0.64, 0.82};
    const std::array<std::array<int, 3>, 4> rgb = {
        {{191, 191, 0}, {0, 191, 191}, {191, 0, 191}, {0, 0, 191}}};
    zelhost::testing::PngFrame shown;
    ASSERT_TRUE(
        shown.Read((root_ / "frames" / "01-state-pattern-audience-projector.png").string()));
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(shown.At(x[i], 0.3), rgb[i]) << x[i] << "\n" << played.output;
    }
    zelhost::testing::PngFrame off;
    ASSERT_TRUE(off.Read((root_ / "frames" / "02-state-off-audience-projector.png").string()));
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NE(off.At(x[i], 0.3), rgb[i]) << x[i];
    }
}

// The sample show's two screens as a workspace cue: the audience projector at `audienceRate` Hz
// and the stage monitor at 60 Hz, each output with the alpha settings given (text of a
// kx.data.Screen field, may be empty).
std::string ScreensCue(int audienceRate, const std::string& audienceAlpha,
                       const std::string& stageAlpha) {
    auto screen = [](const char* name, const char* type, const char* uuid, const char* output,
                     const char* outputUuid, const char* renderId, int width, int height, int rate,
                     const std::string& alpha) {
        return std::string("  zel_screens {\n    name: \"") + name +
               "\"\n    screen_type: " + type + "\n    uuid { string: \"" + uuid +
               "\" }\n    arrangement_single {\n      screens {\n        uuid { string: \"" +
               outputUuid + "\" }\n        name: \"" + output +
               "\"\n        bounds { size { width: " + std::to_string(width) +
               " height: " + std::to_string(height) +
               " } }\n        subscreen_unit_rect { size { width: 1 height: 1 } }\n" +
               "        output_display {\n          name: \"" + output +
               "\"\n          type: TYPE_SCREEN\n          render_id: \"" + renderId +
               "\"\n          mode { width: " + std::to_string(width) +
               " height: " + std::to_string(height) + " refresh_rate: " + std::to_string(rate) +
               " }\n        }\n        " + alpha + "\n      }\n    }\n  }\n";
    };
    return "workspace {\n" +
           screen("Audience", "SCREEN_TYPE_AUDIENCE", "64251B82-2144-4751-915A-D4819DF7FE3B",
                  "Projector", "0A0D3040-170C-4D49-8B5D-F23459B247E7", "audience-projector", 1920,
                  1080, audienceRate, audienceAlpha) +
           screen("Stage", "SCREEN_TYPE_STAGE", "55055996-D949-4A41-990A-1934B0DF2915",
                  "Confidence Monitor", "845625F2-D335-4BCE-A4A1-8D814C55DB86", "stage-monitor",
                  1280, 720, 60, stageAlpha) +
           "  live_audience_look {\n    uuid { string: \"2E9B7F40-8C21-4E6A-A1D3-5F4B6C7D8E01\" }\n"
           "    name: \"Full Screen\"\n    screen_looks {\n"
           "      zel_screen_uuid { string: \"64251B82-2144-4751-915A-D4819DF7FE3B\" }\n"
           "      live_video_enabled: true\n      presentation_background_enabled: true\n"
           "      presentation_foreground_enabled: true\n      announcements_enabled: true\n"
           "      props_layer_enabled: true\n      messages_layer_enabled: true\n    }\n  }\n"
           "  selected_library_name: \"Sunday Service\"\n}\n";
}

// A host's alpha outputs: the audience projector sends premultiplied alpha, the stage monitor
// straight alpha. What no layer covers is transparent on both; the colour bars of the screen
// test pattern keep their colours and are opaque.
TEST(ShowRunOutputsTest, AlphaOutputsAreTransparentWhereNothingShows) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, {{"alpha-screens.pbtxt",
                                      ScreensCue(60, "alpha_settings { mode: MODE_PREMULTIPLIED }",
                                                 "alpha_settings { mode: MODE_STRAIGHT }")}}))
        << error;
    const RunResult played = folder.Play(
        "at 0 trigger alpha-screens\n"
        "at 0.5 frames 01-empty\n"
        "at 0.6 test pattern\n"
        "at 1.0 frames 02-pattern\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    // The bars zelhost draws for the screen test pattern.
    const std::array<double, 4> x = {0.07, 0.36, 0.64, 0.93};
    const std::array<std::array<int, 3>, 4> rgb = {
        {{191, 191, 191}, {0, 191, 191}, {191, 0, 191}, {0, 0, 191}}};
    for (const char* output : {"audience-projector", "stage-monitor"}) {
        SCOPED_TRACE(output);
        zelhost::testing::PngFrame empty;
        ASSERT_TRUE(empty.Read(
            (folder.root / "frames" / ("01-empty-" + std::string(output) + ".png")).string()));
        for (const auto& [fx, fy] : {std::pair{0.02, 0.02}, {0.5, 0.5}, {0.98, 0.98}}) {
            EXPECT_EQ(empty.AlphaAt(fx, fy), 0) << fx << "," << fy;
        }
        zelhost::testing::PngFrame bars;
        ASSERT_TRUE(bars.Read(
            (folder.root / "frames" / ("02-pattern-" + std::string(output) + ".png")).string()));
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(bars.At(x[i], 0.3), rgb[i]) << x[i];
            EXPECT_EQ(bars.AlphaAt(x[i], 0.3), 255) << x[i];
        }
    }
}

// The audio and video sync pattern on every screen draws its frame scale at the rate of the
// screen's output: 34 units a frame at the audience's 50 Hz (the 5-frame tick at 1130 of 1920),
// 29 at the stage's 60 Hz (at 1105).
TEST(ShowRunOutputsTest, SyncPatternRunsAtItsOutputsRate) {
    if (!fs::exists(fs::path(ZEL_ZELHOST).parent_path() / "fonts" / "Roboto-Regular.ttf")) {
        GTEST_SKIP() << "zelhost has no Roboto to draw the sync pattern with";
    }
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(
        folder.Make(&error, {{"screens-50.pbtxt", ScreensCue(50, "", "")},
                             {"sync-pattern.pbtxt",
                              "test_pattern {\n  set_current_state {\n    pattern { uuid { string: "
                              "\"8C5454BF-F172-442E-9E75-7A4B987B4F56\" } name_localization_key: "
                              "\"AUDIO_VIDEO_SYNC_TEST_PATTERN_title\" }\n    show_pattern: true\n"
                              "    display_location: DISPLAY_LOCATION_ALL_SCREENS\n  }\n}\n"}}))
        << error;
    const RunResult played = folder.Play(
        "at 0 trigger screens-50\n"
        "at 0.2 trigger sync-pattern\n"
        "at 1.5 frames 01-sync\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    auto white = [](const std::array<int, 3>& rgb) {
        return rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200;
    };
    const struct {
        const char* output;
        double tick;   // the 5-frame tick right of 0, in design units
        double other;  // where the other rate has it
    } outputs[] = {{"audience-projector", 1130, 1105}, {"stage-monitor", 1105, 1130}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.output);
        zelhost::testing::PngFrame frame;
        ASSERT_TRUE(frame.Read(
            (folder.root / "frames" / ("01-sync-" + std::string(o.output) + ".png")).string()));
        EXPECT_TRUE(white(frame.At(o.tick / 1920.0, 0.75)));
        EXPECT_FALSE(white(frame.At(o.other / 1920.0, 0.75)));
        EXPECT_TRUE(white(frame.At(960.0 / 1920.0, 0.70)));  // the 0 tick
    }
}

// The text test pattern finds an installed font by the family name its own face gives, not by
// fontconfig's description of it: here a fontconfig configuration that lists one copy of DejaVu
// Serif renames its family while scanning. Asked for "DejaVu Serif", the pattern draws exactly
// what it draws when asked for the file by its path; the name fontconfig made up draws what an
// unknown family draws.
TEST(ShowRunOutputsTest, TextPatternFindsAnInstalledFontByItsOwnFamilyName) {
    const fs::path serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (!fs::exists(serif)) {
        GTEST_SKIP() << "DejaVu Serif not installed";
    }
    const auto pattern = [](const std::string& family) {
        return "test_pattern {\n  set_current_state {\n    pattern {\n      uuid { string: "
               "\"2E877B73-EE0F-4B0D-80E3-23804D14FF26\" }\n      name_localization_key: "
               "\"TEXT_TEST_PATTERN_title\"\n      properties { string_property { value: "
               "\"Hamburgefonstiv\" } }\n      properties { font_property { font { family: \"" +
               family +
               "\" } } }\n    }\n    show_pattern: true\n    display_location: "
               "DISPLAY_LOCATION_ALL_SCREENS\n  }\n}\n";
    };
    ShowFolder folder;
    std::string error;
    // The listed font, fontconfig's configuration and its cache, removed at the end.
    const fs::path fonts =
        fs::temp_directory_path() / ("zelhost-fontconfig-" + std::to_string(::getpid()));
    fs::create_directories(fonts / "files");
    fs::copy_file(serif, fonts / "files" / "DejaVuSerif.ttf", fs::copy_options::overwrite_existing);
    const std::string copy = (fonts / "files" / "DejaVuSerif.ttf").string();
    std::ofstream(fonts / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
           "  <dir>"
        << (fonts / "files").string() << "</dir>\n  <cachedir>" << (fonts / "cache").string()
        << "</cachedir>\n  <match target=\"scan\">\n    <edit name=\"family\" "
           "mode=\"assign_replace\"><string>Renamed By Fontconfig</string></edit>\n  "
           "</match>\n</fontconfig>\n";
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{fonts};
    ASSERT_TRUE(
        folder.Make(&error, {{"text-by-name.pbtxt", pattern("DejaVu Serif")},
                             {"text-by-file.pbtxt", pattern(copy)},
                             {"text-by-listed-name.pbtxt", pattern("Renamed By Fontconfig")},
                             {"text-unknown.pbtxt", pattern("No Such Family")}}))
        << error;
    const RunResult played = folder.Play(
        "at 0 trigger stage-layout\n"
        "at 0.1 trigger text-by-name\n"
        "at 0.6 frames 01-name\n"
        "at 0.7 trigger text-by-file\n"
        "at 1.2 frames 02-file\n"
        "at 1.3 trigger text-by-listed-name\n"
        "at 1.8 frames 03-listed-name\n"
        "at 1.9 trigger text-unknown\n"
        "at 2.4 frames 04-unknown\n",
        {}, {"FONTCONFIG_FILE=" + (fonts / "fonts.conf").string()});
    ASSERT_EQ(played.exitCode, 0) << played.output;
    std::map<std::string, zelhost::testing::PngFrame> frames;
    for (const char* name : {"01-name", "02-file", "03-listed-name", "04-unknown"}) {
        ASSERT_TRUE(frames[name].Read(
            (folder.root / "frames" / (std::string(name) + "-audience-projector.png")).string()))
            << name;
    }
    // The left half is white text on black.
    ASSERT_GT(BrightPixels(frames["02-file"], 0.0, 0.0, 0.5, 1.0), 20) << played.output;
    EXPECT_TRUE(frames["01-name"].rgba == frames["02-file"].rgba)
        << "the family of the face itself finds the file";
    EXPECT_FALSE(frames["02-file"].rgba == frames["04-unknown"].rgba);
    EXPECT_TRUE(frames["03-listed-name"].rgba == frames["04-unknown"].rgba)
        << "fontconfig's name for the face is no family of the kit's";
}

// One clock for the show: timers, countdowns, live text links and the frames read the engine's
// manual clock, so a second run of the sample script writes every frame byte for byte the same
// (the countdowns included, which used to follow the wall clock, and the message's countdown,
// shown after the announcement's and read at two times, which used to stop at whatever second
// its first drawing caught). The second run stops after the first verse: its frames hold the
// running countdown, a message, a slide and the stage's current and next slide, for half the
// time a whole second play takes under the sanitizers.
TEST_F(SampleShowTest, ASecondRunWritesTheSameFrames) {
    ASSERT_EQ(Played().exitCode, 0) << Played().output;
    const std::string script = SampleScriptUntil(7.0);
    ASSERT_NE(script.find("at 7.0 frames 06-verse\n"), std::string::npos) << script;
    ASSERT_EQ(script.find("at 7.5 "), std::string::npos) << script;
    ShowFolder again;
    std::string error;
    ASSERT_TRUE(again.Make(&error)) << error;
    const RunResult replayed = again.Play(script);
    ASSERT_EQ(replayed.exitCode, 0) << replayed.output;
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(again.root / "frames")) {
        if (entry.path().extension() != ".png") {
            continue;
        }
        const fs::path firstRun = root_ / "frames" / entry.path().filename();
        std::ifstream a(firstRun, std::ios::binary);
        std::ifstream b(entry.path(), std::ios::binary);
        const std::string first((std::istreambuf_iterator<char>(a)),
                                std::istreambuf_iterator<char>());
        const std::string second((std::istreambuf_iterator<char>(b)),
                                 std::istreambuf_iterator<char>());
        EXPECT_FALSE(second.empty()) << entry.path();
        EXPECT_TRUE(first == second) << entry.path().filename() << " differs between two runs";
        ++compared;
    }
    // Seven frames steps, each writing the audience and the stage output.
    EXPECT_EQ(compared, 14);
}

// The handles zelhost gave the steps that triggered `what`, in the order of the steps.
std::vector<uint64_t> HandlesOf(const std::string& output, const std::string& what) {
    std::vector<uint64_t> handles;
    const std::string mark = " s: " + what + " (handle ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        handles.push_back(std::strtoull(output.c_str() + at + mark.size(), nullptr, 10));
    }
    return handles;
}

// One ResourceStateChanged line of zelhost: the resource's kind, layer and the handle of the
// operation that made it, the state, what follows (the detail), and where the line is.
struct ResourceReport {
    int kind = -1;
    int layer = -1;
    int state = -1;
    uint64_t handle = 0;
    std::string detail;
    size_t at = 0;
};

std::vector<ResourceReport> ResourceReports(const std::string& output) {
    std::vector<ResourceReport> reports;
    const std::string mark = "  ResourceStateChanged kind ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? end : end - at);
        ResourceReport report;
        unsigned long long handle = 0;
        int used = 0;
        if (std::sscanf(line.c_str(),
                        "  ResourceStateChanged kind %d layer %d state %d handle %llu%n",
                        &report.kind, &report.layer, &report.state, &handle, &used) == 4) {
            report.handle = handle;
            report.detail = line.substr(static_cast<size_t>(used));
            report.at = at;
            reports.push_back(report);
        }
    }
    return reports;
}

// The states reported, in order, for the resources of one kind and layer made by `handle`.
std::vector<int> StatesOf(const std::vector<ResourceReport>& reports, int kind, int layer,
                          uint64_t handle) {
    std::vector<int> states;
    for (const auto& report : reports) {
        if (report.kind == kind && report.layer == layer && report.handle == handle) {
            states.push_back(report.state);
        }
    }
    return states;
}

// Where the first report of `state` for such a resource is; npos when there is none.
size_t FirstReport(const std::vector<ResourceReport>& reports, int kind, int layer, uint64_t handle,
                   int state) {
    for (const auto& report : reports) {
        if (report.kind == kind && report.layer == layer && report.handle == handle &&
            report.state == state) {
            return report.at;
        }
    }
    return std::string::npos;
}

// The events zelhost heard for one operation, in order, and where the first of `event` is.
std::vector<int> OperationEventsOf(const std::string& output, uint64_t handle, int event = -1,
                                   size_t* firstAt = nullptr) {
    std::vector<int> events;
    const std::string mark = "  OperationStateChanged handle " + std::to_string(handle) + " event ";
    if (firstAt != nullptr) {
        *firstAt = std::string::npos;
    }
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        const int value = std::atoi(output.c_str() + at + mark.size());
        if (firstAt != nullptr && value == event && *firstAt == std::string::npos) {
            *firstAt = at;
        }
        events.push_back(value);
    }
    return events;
}

// The resource kinds zelhost prints (ZelResourceInfo.contentKind) and the message's regions.
constexpr int kSlideKind = 1;
constexpr int kTimerKind = 4;
constexpr int kMessageKind = 5;
// The message's text inside its band at the foot of the screen, and the announcement's countdown.
constexpr double kMessageText[4] = {0.03, 0.84, 0.97, 0.98};
constexpr double kCountdown[4] = {0.19, 0.69, 0.81, 0.89};

// Pixels of one region of two frames (fractions of the frame), compared exactly.
bool SameRegion(const zelhost::testing::PngFrame& a, const zelhost::testing::PngFrame& b, double x0,
                double y0, double x1, double y1) {
    if (a.width != b.width || a.height != b.height || a.width <= 0) {
        return false;
    }
    for (int y = static_cast<int>(y0 * a.height); y < static_cast<int>(y1 * a.height); ++y) {
        const size_t from =
            (static_cast<size_t>(y) * a.width + static_cast<size_t>(x0 * a.width)) * 4;
        const size_t to =
            (static_cast<size_t>(y) * a.width + static_cast<size_t>(x1 * a.width)) * 4;
        if (!std::equal(a.rgba.begin() + from, a.rgba.begin() + to, b.rgba.begin() + from)) {
            return false;
        }
    }
    return true;
}

// The stage layout's current and next slide follow the slide on air. The stage's texts come from
// the engine's view of the slide state, which follows the state on the pool a little after the
// slide went up; a slide change, a "next" and a clear in quick succession used to leave the stage
// a slide behind, empty at the first verse or showing a cleared slide. Each state is first
// reached slowly (its stage frame the reference), then again and again in quick succession, and
// every stage frame must show what the reference shows. The engine draws every frame of the
// script's time on its manual clock, and each written frame waits for the engine's threads to
// settle in real time: half a second of show time between the slow steps and between the rounds
// is as slow as a whole one, with half the frames in between to draw.
TEST_F(ShowRunTest, TheStageFollowsTheSlideOnAirThroughQuickChanges) {
    std::string script =
        "at 0 trigger stage-layout\n"
        "at 0.5 trigger cue 1 of presentation morning-light\n"
        "at 1.0 frames r-ml1\n"
        "at 1.5 next\n"
        "at 2.0 frames r-ml2\n"
        "at 2.5 trigger cue 1 of presentation river-song\n"
        "at 3.0 frames r-rs1\n"
        "at 3.5 next\n"
        "at 4.0 frames r-rs2\n"
        "at 4.5 clear slide\n"
        "at 5.0 frames r-clear\n";
    // The frame each quick step writes, and the reference it must match.
    std::vector<std::pair<std::string, std::string>> expected;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const double t = 5.5 + 0.5 * round;
        char steps[1024];
        std::snprintf(steps, sizeof steps,
                      "at %.2f trigger cue 1 of presentation morning-light\n"
                      "at %.2f next\n"
                      "at %.2f frames q%da\n"
                      "at %.2f trigger cue 1 of presentation river-song\n"
                      "at %.2f frames q%db\n"
                      "at %.2f next\n"
                      "at %.2f clear slide\n"
                      "at %.2f frames q%dc\n",
                      t, t + 0.02, t + 0.04, round, t + 0.06, t + 0.08, round, t + 0.10, t + 0.12,
                      t + 0.14, round);
        script += steps;
        const std::string q = "q" + std::to_string(round);
        expected.push_back({q + "a", "r-ml2"});
        expected.push_back({q + "b", "r-rs1"});
        expected.push_back({q + "c", "r-clear"});
    }
    const RunResult played = Play(script);
    ASSERT_EQ(played.exitCode, 0) << played.output;
    auto stage = [&](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((root_ / "frames" / (label + "-stage-monitor.png")).string()))
            << label;
        return png;
    };
    // The current slide's text (top) and the next slide's (below, left of the countdown).
    auto current = [](const auto& a, const auto& b) { return SameRegion(a, b, 0, 0, 1, 0.5); };
    auto next = [](const auto& a, const auto& b) { return SameRegion(a, b, 0, 0.5, 0.72, 1); };
    const auto ml1 = stage("r-ml1");
    const auto ml2 = stage("r-ml2");
    const auto rs1 = stage("r-rs1");
    const auto cleared = stage("r-clear");
    // The references themselves tell the states apart.
    ASSERT_GT(BrightPixels(ml1, 0.03, 0.05, 0.97, 0.46), 20);
    ASSERT_GT(BrightPixels(ml1, 0.03, 0.52, 0.7, 0.92), 20);
    ASSERT_FALSE(current(ml1, ml2));
    ASSERT_FALSE(current(ml2, rs1));
    ASSERT_FALSE(next(ml2, rs1));
    ASSERT_FALSE(next(ml1, ml2));
    ASSERT_EQ(BrightPixels(cleared, 0.03, 0.05, 0.97, 0.46), 0);
    int wrong = 0;
    for (const auto& [label, reference] : expected) {
        const auto frame = stage(label);
        const auto want = stage(reference);
        const bool ok = current(frame, want) && next(frame, want);
        EXPECT_TRUE(ok) << label << " should show what " << reference << " shows";
        wrong += ok ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
}

// A picture of four quadrants (red, green over magenta, white) written as a PNG.
bool WriteQuadrantsPng(const fs::path& path, int width, int height) {
    return zel::testing::MakeQuadrantsPng(path.string(), width, height);
}

// Pictures as a show plays them: a still on the foreground media layer whose document turns it a
// quarter and flips it across, seen that way by the audience; then a slide whose image fill is a
// 16384 × 16384 picture, refused from its header with a log line while the rest of the slide
// shows.
TEST(ShowMediaTest, AStillIsTurnedAndFlippedAndAPosterSizedFillIsRefused) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, [](const fs::path& source) {
        if (!WriteQuadrantsPng(source / "media" / "quadrants.png", 64, 36) ||
            !zel::testing::WriteBlackPng((source / "media" / "poster.png").string(), 16384)) {
            return false;
        }
        std::ofstream(source / "cues" / "poster.pbtxt") << R"(
trigger_cue {
  cue {
    uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1B01" }
    name: "Poster"
    actions {
      uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1B02" }
      name: "Poster"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1B03" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { red: 0 green: 0.5 blue: 0 alpha: 1 }
            elements {
              element {
                uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1B04" }
                name: "Poster"
                bounds { origin { x: 360 y: 80 } size { width: 1200 height: 600 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                fill {
                  enable: true
                  media {
                    url { local { root: ROOT_SHOW path: "media/poster.png" } }
                    image { }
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
        std::ofstream(source / "cues" / "quadrants.pbtxt") << R"(
trigger_cue {
  cue {
    uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1A01" }
    name: "Quadrants"
    actions {
      uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1A02" }
      name: "Quadrants"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: LAYER_TYPE_FOREGROUND
        image { }
        element {
          uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1A03" }
          url { local { root: ROOT_SHOW path: "media/quadrants.png" } }
          image {
            drawing {
              scale_behavior: SCALE_BEHAVIOR_STRETCH
              flipped_horizontally: true
              native_rotation: NATIVE_ROTATION_TYPE_ROTATE_90
              natural_size { width: 64 height: 36 }
            }
          }
        }
      }
    }
  }
}
)";
        return true;
    })) << error;
    const RunResult played = folder.Play(
        "at 0 trigger quadrants\nat 0.5 frames q\nat 1.0 trigger poster\nat 1.5 frames p\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    zelhost::testing::PngFrame frame;
    ASSERT_TRUE(frame.Read((folder.root / "frames" / "q-audience-projector.png").string()))
        << played.output;
    // Turned a quarter clockwise (magenta, red over white, green), then flipped across.
    const std::array<std::pair<std::array<double, 2>, std::array<int, 3>>, 4> quarters = {{
        {{0.25, 0.25}, {255, 0, 0}},
        {{0.75, 0.25}, {255, 0, 255}},
        {{0.25, 0.75}, {0, 255, 0}},
        {{0.75, 0.75}, {255, 255, 255}},
    }};
    for (const auto& [at, colour] : quarters) {
        const std::array<int, 3> got = frame.At(at[0], at[1]);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], colour[k], 8) << at[0] << ", " << at[1] << " channel " << k;
        }
    }

    EXPECT_NE(played.output.find("/media/poster.png' refused: 16384 x 16384 pixels is over the "
                                 "limit of 67108864 pixels"),
              std::string::npos)
        << played.output;
    zelhost::testing::PngFrame poster;
    ASSERT_TRUE(poster.Read((folder.root / "frames" / "p-audience-projector.png").string()));
    const std::array<int, 3> background = poster.At(0.05, 0.95);
    EXPECT_NEAR(background[1], 128, 8) << "the slide's own background shows";
    EXPECT_LT(background[0], 8);
}

// A text filled with an SVG picture: the picture is made at the size the fill asks, however
// large. A thin SVG (800 x 8) filling the text box (1920 x 200) is made 20000 x 200 and paints
// the letters red; one whose fill would pass 32 bits (20000000 x 1, made 4 billion wide) makes
// no picture, and its letters fall back to white as a fill whose picture does not load.
TEST(ShowMediaTest, ATextsSvgFillIsMadeAtAnySizeAndAnImpossibleOneFallsBack) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, [](const fs::path& source) {
        const auto svg = [&source](const char* name, const char* width, const char* height) {
            return static_cast<bool>(
                std::ofstream(source / "media" / name)
                << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
                << height << "\"><rect width=\"" << width << "\" height=\"" << height
                << "\" fill=\"#ff0000\"/></svg>");
        };
        if (!svg("thin.svg", "800", "8") || !svg("endless.svg", "20000000", "1")) {
            return false;
        }
        for (const char* name : {"thin", "endless"}) {
            const std::string n = name[0] == 't' ? "1" : "2";
            std::ofstream(source / "cues" / (std::string(name) + ".pbtxt")) << R"(
trigger_cue {
  cue {
    uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1C0)" << n << R"(" }
    name: ")" << name << R"("
    actions {
      uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1C1)" << n << R"(" }
      name: ")" << name << R"("
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1C2)" << n << R"(" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { red: 0 green: 0 blue: 0.5 alpha: 1 }
            elements {
              element {
                uuid { string: "5C1E0A37-2B4D-4E6F-8A19-3C5D7E9F1C3)" << n << R"(" }
                name: "Letters"
                bounds { origin { x: 0 y: 440 } size { width: 1920 height: 200 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs300 HHHHHHHHHH}"
                  attributes {
                    custom_attributes {
                      range { start: 0 end: 10 }
                      media_fill {
                        media {
                          url { local { root: ROOT_SHOW path: "media/)" << name << R"(.svg" } }
                          image { drawing { scale_behavior: SCALE_BEHAVIOR_FILL } }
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
    }
  }
}
)";
        }
        return true;
    })) << error;
    const RunResult played =
        folder.Play("at 0 trigger thin\nat 0.5 frames a\nat 1.0 trigger endless\nat 1.5 frames b\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    // Letters' pixels in the text band: red ones and white ones.
    const auto count = [&](const char* name) {
        zelhost::testing::PngFrame frame;
        EXPECT_TRUE(frame.Read((folder.root / "frames" / name).string())) << played.output;
        std::array<int, 2> redWhite{0, 0};
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const std::array<int, 3> p = frame.Pixel(x, y);
                redWhite[0] += p[0] > 200 && p[1] < 40 && p[2] < 40;
                redWhite[1] += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        }
        return redWhite;
    };
    const std::array<int, 2> thin = count("a-audience-projector.png");
    EXPECT_GT(thin[0], 100) << "the letters show the SVG's red";
    EXPECT_EQ(thin[1], 0);
    const std::array<int, 2> endless = count("b-audience-projector.png");
    EXPECT_EQ(endless[0], 0);
    EXPECT_GT(endless[1], 100) << "the letters fall back to white";
}

// A crop counts on the picture as its document turns and flips it, on every road a picture takes.
// First the quadrants picture (red, green over magenta, white) stretched over the foreground
// layer, one cue a case. Then a table of cuts of a 320 × 180 quadrants picture and video, each
// fitted undistorted on every road: a slide's image fill and video fill, the media layer (still
// and video), and a media item's thumbnail (the picture tool's of a still, the engine's of a
// video), asked through the network API of the same zelhost. The cut counts on the file itself:
// a drawing without its natural size, or with a stale one (the file replaced by a smaller one),
// cuts as one with the file's (the media layer and the video fill used to lay the crop out on
// that size). Then a tall still fitted plainly and over its blurred copy.
TEST(ShowMediaTest, ACropCountsOnThePictureAsTurnedOnEveryRoad) {
    using Rgb = std::array<int, 3>;
    const Rgb red{255, 0, 0};
    const Rgb green{0, 255, 0};
    const Rgb magenta{255, 0, 255};
    const Rgb white{255, 255, 255};
    struct Case {
        const char* name;
        int left;  // insets, pixels of the 64 × 36 picture as turned
        int top;
        int rotation;
        bool flippedAcross;
        bool flippedUpsideDown;
        std::array<Rgb, 4> quarters;  // top left, top right, bottom left, bottom right
    };
    // Turned clockwise the picture shows magenta, red over white, green; half a turn white,
    // magenta over green, red; three quarters green, white over red, magenta.
    const std::vector<Case> cases = {
        {"crop-on-nothing-cut-turned-90", 0, 0, 90, false, false, {magenta, red, white, green}},
        {"left-off", 32, 0, 0, false, false, {green, green, white, white}},
        {"left-off-turned-90", 32, 0, 90, false, false, {red, red, green, green}},
        {"left-off-turned-180", 32, 0, 180, false, false, {magenta, magenta, red, red}},
        {"left-off-turned-270", 32, 0, 270, false, false, {white, white, magenta, magenta}},
        {"top-off-turned-90", 0, 18, 90, false, false, {magenta, red, white, green}},
        {"top-off-turned-270", 0, 18, 270, false, false, {green, white, red, magenta}},
        {"left-off-flipped-across", 32, 0, 0, true, false, {red, red, magenta, magenta}},
        {"top-off-flipped-upside-down", 0, 18, 0, false, true, {red, green, red, green}},
        {"left-off-turned-90-flipped-across",
         32,
         0,
         90,
         true,
         false,
         {magenta, magenta, white, white}},
        {"top-off-turned-270-flipped-upside-down",
         0,
         18,
         270,
         false,
         true,
         {red, magenta, green, white}},
    };
    // The cuts of the 320 × 180 picture, each shown fitted: what is left of the picture as
    // turned and flipped (its size, and colours at fractions of it).
    struct Sample {
        double u;
        double v;
        Rgb rgb;
    };
    struct Cut {
        const char* name;
        int left;
        int top;
        int rotation;
        bool flippedAcross;
        double width;  // the picture left, in its own pixels
        double height;
        std::vector<Sample> samples;
        int right = 0;
        int bottom = 0;
        // The drawing's `natural_size`: the file's, none (0) or one from before the file was
        // replaced by this smaller one. The cut counts on the file whatever it says.
        int naturalWidth = 320;
        int naturalHeight = 180;
    };
    // The picture turned a quarter clockwise: magenta, red over white, green.
    const std::vector<Sample> allSidesCut = {
        {0.2, 0.3, red}, {0.7, 0.3, green}, {0.2, 0.8, magenta}, {0.7, 0.8, white}};
    const std::vector<Sample> allSidesCutTurned = {
        {0.2, 0.2, magenta}, {0.75, 0.2, red}, {0.2, 0.75, white}, {0.75, 0.75, green}};
    const std::vector<Cut> cuts = {
        {"turn90-left160", 160, 0, 90, false, 20, 320, {{0.5, 0.25, red}, {0.5, 0.75, green}}},
        {"turn90-top50",
         0,
         50,
         90,
         false,
         180,
         270,
         {{0.25, 0.2, magenta}, {0.75, 0.2, red}, {0.25, 0.7, white}, {0.75, 0.7, green}}},
        {"turn180-left160", 160, 0, 180, false, 160, 180, {{0.5, 0.25, magenta}, {0.5, 0.75, red}}},
        {"turn90-left160-flipped-across",
         160,
         0,
         90,
         true,
         20,
         320,
         {{0.5, 0.25, magenta}, {0.5, 0.75, white}}},
        // Every side cut (80 | 40 across, 0 | 30 down; turned, 40 | 20 and 50 | 10 of the
        // turned picture), with the natural size missing or stale.
        {"all-sides-unsized", 80, 0, 0, false, 200, 150, allSidesCut, 40, 30, 0, 0},
        {"all-sides-stale", 80, 0, 0, false, 200, 150, allSidesCut, 40, 30, 640, 360},
        {"turn90-all-sides-unsized", 40, 50, 90, false, 120, 260, allSidesCutTurned, 20, 10, 0, 0},
        {"turn90-all-sides-stale", 40, 50, 90, false, 120, 260, allSidesCutTurned, 20, 10, 640,
         360},
    };
    // The roads a cut is seen on: in a frame (a slide's element, or the whole output) or as a
    // thumbnail.
    struct Road {
        const char* name;
        bool video;
        bool slide;      // an element's fill, else the media layer
        bool thumbnail;  // a media item's picture through the network API
    };
    const std::vector<Road> roads = {
        {"image-fill", false, true, false},      {"video-fill", true, true, false},
        {"media-still", false, false, false},    {"media-video", true, false, false},
        {"thumbnail-still", false, false, true}, {"thumbnail-video", true, false, true},
    };
    // The 960 × 540 element in the middle of the 1920 × 1080 slide.
    static constexpr double kElement[4] = {480, 270, 960, 540};

    const auto drawingText = [](int left, int top, int rotation, bool across, bool upsideDown,
                                const char* scale, int width, int height, int right = 0,
                                int bottom = 0) {
        std::ostringstream drawing;
        drawing << "              scale_behavior: " << scale << "\n"
                << "              flipped_horizontally: " << (across ? "true" : "false") << "\n"
                << "              flipped_vertically: " << (upsideDown ? "true" : "false") << "\n"
                << "              native_rotation: NATIVE_ROTATION_TYPE_ROTATE_"
                << (rotation == 0 ? std::string("STANDARD") : std::to_string(rotation)) << "\n";
        if (width > 0) {
            drawing << "              natural_size { width: " << width << " height: " << height
                    << " }\n";
        }
        drawing << "              crop_enable: true\n"
                << "              crop_insets { left: " << left << " top: " << top
                << " right: " << right << " bottom: " << bottom << " }\n";
        return drawing.str();
    };
    // A media action on the foreground layer showing `file` drawn as `drawing` says, and a cue
    // of it; ids from `index`.
    const auto id = [](const char* kind, size_t index) {
        char text[48];
        std::snprintf(text, sizeof text, "6D2F0B48-3C5E-4F70-9B2A-4D6E8F%s%03zu", kind, index);
        return std::string(text);
    };
    const auto mediaAction = [&id](const std::string& name, size_t index, const std::string& file,
                                   bool video, const std::string& drawing) {
        const char* kind = video ? "video" : "image";
        std::ostringstream action;
        action << "      uuid { string: \"" << id("A1C", index) << "\" }\n"
               << "      name: \"" << name << "\"\n      isEnabled: true\n"
               << "      type: ACTION_TYPE_MEDIA\n      media {\n"
               << "        layer_type: LAYER_TYPE_FOREGROUND\n        " << kind << " { }\n"
               << "        element {\n"
               << "          uuid { string: \"" << id("A2C", index) << "\" }\n"
               << "          url { local { root: ROOT_SHOW path: \"media/" << file << "\" } }\n"
               << "          " << kind << " {\n            drawing {\n"
               << drawing << "            }\n          }\n        }\n      }\n";
        return action.str();
    };
    const auto mediaCue = [&id, &mediaAction](const std::string& name, size_t index,
                                              const std::string& file, bool video,
                                              const std::string& drawing) {
        return "trigger_cue {\n  cue {\n    uuid { string: \"" + id("C00", index) +
               "\" }\n    name: \"" + name + "\"\n    actions {\n" +
               mediaAction(name, index, file, video, drawing) + "    }\n  }\n}\n";
    };
    // A slide on a black background whose element is filled with `file`.
    const auto slideCue = [&id](const std::string& name, size_t index, const std::string& file,
                                bool video, const std::string& drawing) {
        const char* kind = video ? "video" : "image";
        std::ostringstream cue;
        cue << "trigger_cue {\n  cue {\n    uuid { string: \"" << id("C00", index) << "\" }\n"
            << "    name: \"" << name << "\"\n    actions {\n"
            << "      uuid { string: \"" << id("A1C", index) << "\" }\n"
            << "      name: \"" << name << "\"\n      isEnabled: true\n"
            << "      type: ACTION_TYPE_PRESENTATION_SLIDE\n"
            << "      slide {\n        presentation {\n          base_slide {\n"
            << "            uuid { string: \"" << id("A2C", index) << "\" }\n"
            << "            size { width: 1920 height: 1080 }\n"
            << "            draws_background_color: true\n"
            << "            background_color { red: 0 green: 0 blue: 0 alpha: 1 }\n"
            << "            elements {\n              element {\n"
            << "                uuid { string: \"" << id("A3C", index) << "\" }\n"
            << "                name: \"Picture\"\n"
            << "                bounds { origin { x: " << kElement[0] << " y: " << kElement[1]
            << " } size { width: " << kElement[2] << " height: " << kElement[3] << " } }\n"
            << "                opacity: 1\n"
            << "                path { closed: true shape { type: TYPE_RECTANGLE } }\n"
            << "                fill {\n                  enable: true\n                  media {\n"
            << "                    url { local { root: ROOT_SHOW path: \"media/" << file
            << "\" } }\n"
            << "                    " << kind << " {\n                      drawing {\n"
            << drawing << "                      }\n                    }\n"
            << "                  }\n                }\n              }\n            }\n"
            << "          }\n        }\n      }\n    }\n  }\n}\n";
        return cue.str();
    };
    const auto label = [](const Road& road, const Cut& cut) {
        return std::string(road.name) + "-" + cut.name;
    };
    const auto itemId = [](size_t index) {
        char text[40];
        std::snprintf(text, sizeof text, "6D2F0B48-3C5E-4F70-9B2A-4D6E8FB00%03zu", index);
        return std::string(text);
    };

    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, [&](const fs::path& source, std::string* why) {
        zel::testing::ClipFormat clip;
        clip.quadrants = true;
        clip.seconds = 1.0;
        if (!WriteQuadrantsPng(source / "media" / "quadrants.png", 64, 36) ||
            !WriteQuadrantsPng(source / "media" / "quadrants320.png", 320, 180) ||
            !zel::testing::MakeVideo((source / "media" / "quadrants320.mkv").string(), clip, why) ||
            !WriteQuadrantsPng(source / "media" / "tall.png", 18, 36) ||
            !(std::ofstream(source / "cues" / "fit-plain.pbtxt")
              << mediaCue("fit-plain", 900, "tall.png", false,
                          "              scale_behavior: SCALE_BEHAVIOR_FIT\n")) ||
            !(std::ofstream(source / "cues" / "fit-blurred.pbtxt")
              << mediaCue("fit-blurred", 901, "tall.png", false,
                          "              scale_behavior: SCALE_BEHAVIOR_FIT\n"
                          "              is_blurred: true\n"))) {
            return false;
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            if (!(std::ofstream(source / "cues" / (std::string(c.name) + ".pbtxt")) << mediaCue(
                      c.name, i, "quadrants.png", false,
                      drawingText(c.left, c.top, c.rotation, c.flippedAcross, c.flippedUpsideDown,
                                  "SCALE_BEHAVIOR_STRETCH", 64, 36)))) {
                return false;
            }
        }
        // A cue a road and cut in a frame; a media playlist item a cut for the thumbnails.
        std::string items;
        for (size_t r = 0; r < roads.size(); ++r) {
            for (size_t k = 0; k < cuts.size(); ++k) {
                const Road& road = roads[r];
                const Cut& cut = cuts[k];
                const size_t index = 100 + r * 10 + k;
                const std::string file = road.video ? "quadrants320.mkv" : "quadrants320.png";
                const std::string drawing = drawingText(
                    cut.left, cut.top, cut.rotation, cut.flippedAcross, false, "SCALE_BEHAVIOR_FIT",
                    cut.naturalWidth, cut.naturalHeight, cut.right, cut.bottom);
                if (road.thumbnail) {
                    items +=
                        "          items {\n"
                        "            uuid { string: \"" +
                        itemId(index) + "\" }\n            name: \"" + label(road, cut) +
                        "\"\n            cue {\n              uuid { string: \"" +
                        id("C00", index) + "\" }\n              actions {\n" +
                        mediaAction(label(road, cut), index, file, road.video, drawing) +
                        "              }\n            }\n          }\n";
                    continue;
                }
                const std::string name = label(road, cut);
                if (!(std::ofstream(source / "cues" / (name + ".pbtxt"))
                      << (road.slide ? slideCue(name, index, file, road.video, drawing)
                                     : mediaCue(name, index, file, road.video, drawing)))) {
                    return false;
                }
            }
        }
        return static_cast<bool>(
            std::ofstream(source / "09-media-playlist.pbtxt")
            << "visual_playlist_doc {\n  type: TYPE_MEDIA\n  root_node {\n    type: TYPE_ROOT\n"
               "    playlists {\n      playlists {\n"
               "        uuid { string: \"6D2F0B48-3C5E-4F70-9B2A-4D6E8FB01000\" }\n"
               "        name: \"Cuts\"\n        type: TYPE_PLAYLIST\n        items {\n"
            << items << "        }\n      }\n    }\n  }\n}\n");
    })) << error;

    // The stretched cases, then the roads in frames (the media layer's first, then cleared for
    // the slides), then the fits.
    std::string script;
    double at = 0.0;
    const auto step = [&script, &at](const std::string& cue, const std::string& frames) {
        script += "at " + std::to_string(at) + " trigger " + cue + "\n";
        script += "at " + std::to_string(at + 0.25) + " frames " + frames + "\n";
        at += 0.5;
    };
    for (const Case& c : cases) {
        step(c.name, c.name);
    }
    for (const bool slides : {false, true}) {
        if (slides) {
            script += "at " + std::to_string(at) + " clear media\n";
            at += 0.5;
        }
        for (const Road& road : roads) {
            if (road.slide != slides || road.thumbnail) {
                continue;
            }
            for (const Cut& cut : cuts) {
                step(label(road, cut), label(road, cut));
            }
        }
    }
    script += "at " + std::to_string(at) + " clear slide\n";
    step("fit-plain", "fit-plain");
    step("fit-blurred", "fit-blurred");
    std::ofstream(folder.root / "test.script") << script;

    // One zelhost plays the script, then answers the thumbnails.
    const fs::path output = folder.root / "output.txt";
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (folder.root / "frames").string(),
         "--script", (folder.root / "test.script").string(), "--api-port", "0",
         (folder.root / "show").string()},
        output.string());
    ASSERT_GT(pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { zel::testing::StopTool(pid, std::chrono::seconds(30)); }
    } stop{pid};
    const uint16_t port =
        zelhost::testing::WaitForApiPort(output, std::chrono::seconds(300), "zelhost: up");
    ASSERT_NE(port, 0) << zelhost::testing::ReadText(output);
    EXPECT_EQ(zelhost::testing::ReadText(output).find("script line"), std::string::npos)
        << zelhost::testing::ReadText(output);

    const auto frameOf = [&folder](const std::string& name, zelhost::testing::PngFrame* frame) {
        return frame->Read((folder.root / "frames" / (name + "-audience-projector.png")).string());
    };
    const std::array<std::array<double, 2>, 4> quarter = {
        {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelhost::testing::PngFrame frame;
        ASSERT_TRUE(frameOf(c.name, &frame)) << zelhost::testing::ReadText(output);
        for (size_t q = 0; q < 4; ++q) {
            const std::array<int, 3> got = frame.At(quarter[q][0], quarter[q][1]);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(got[k], c.quarters[q][k], 8) << "quarter " << q << " channel " << k;
            }
        }
    }

    // Each road: the cut picture fitted into its box (pixels of the picture read), with the
    // colours where the cut puts them, the box's background just outside its edges and the
    // picture just inside them.
    const auto close = [](const std::array<int, 3>& got, const Rgb& want) {
        for (size_t k = 0; k < 3; ++k) {
            if (std::abs(got[k] - want[k]) > 40) {
                return false;
            }
        }
        return true;
    };
    for (size_t r = 0; r < roads.size(); ++r) {
        const Road& road = roads[r];
        for (size_t k = 0; k < cuts.size(); ++k) {
            const Cut& cut = cuts[k];
            SCOPED_TRACE(label(road, cut));
            zelhost::testing::PngFrame picture;
            if (road.thumbnail) {
                const std::string path =
                    "/v1/media/playlist/" + itemId(100 + r * 10 + k) + "/thumbnail?quality=320";
                struct Answer {
                    int status;
                    std::string body;
                };
                const Answer answer = zelhost::testing::AskPastPictureRefusals(output, [&] {
                    auto [status, body] = zelhost::testing::AskApi(port, "GET", path);
                    return Answer{status, std::move(body)};
                });
                ASSERT_EQ(answer.status, 200) << zelhost::testing::ReadText(output);
                ASSERT_TRUE(picture.Decode(answer.body));
                // Kept beside the frames, to look at (ZEL_KEEP_PICTURES).
                std::ofstream(folder.root / "frames" / (label(road, cut) + ".png"),
                              std::ios::binary)
                    << answer.body;
                ASSERT_EQ(picture.width, 320);
                ASSERT_EQ(picture.height, 180);
            } else {
                ASSERT_TRUE(frameOf(label(road, cut), &picture));
            }
            const double scale = picture.width / 1920.0;  // picture pixels per slide pixel
            const double box[4] = {road.slide ? kElement[0] * scale : 0.0,
                                   road.slide ? kElement[1] * scale : 0.0,
                                   road.slide ? kElement[2] * scale : double(picture.width),
                                   road.slide ? kElement[3] * scale : double(picture.height)};
            const double fit = std::min(box[2] / cut.width, box[3] / cut.height);
            const double w = cut.width * fit;
            const double h = cut.height * fit;
            const double x = box[0] + (box[2] - w) / 2;
            const double y = box[1] + (box[3] - h) / 2;
            const auto pixel = [&picture](double px, double py) {
                return picture.Pixel(static_cast<int>(px), static_cast<int>(py));
            };
            const auto background = [&](double px, double py) {
                if (road.thumbnail) {
                    return picture.AlphaAt(px / picture.width, py / picture.height) < 16;
                }
                const std::array<int, 3> rgb = pixel(px, py);
                return std::max({rgb[0], rgb[1], rgb[2]}) < 40;
            };
            for (const Sample& s : cut.samples) {
                const std::array<int, 3> got = pixel(x + s.u * w, y + s.v * h);
                EXPECT_TRUE(close(got, s.rgb)) << "at " << s.u << ", " << s.v << ": " << got[0]
                                               << " " << got[1] << " " << got[2];
            }
            const double midY = y + h * cut.samples.front().v;
            const double midX = x + w / 2;
            EXPECT_FALSE(background(x + 3, midY)) << "inside the left edge at " << x;
            EXPECT_FALSE(background(x + w - 3, midY)) << "inside the right edge at " << x + w;
            EXPECT_FALSE(background(midX, y + 3)) << "inside the top edge at " << y;
            EXPECT_FALSE(background(midX, y + h - 3)) << "inside the bottom edge at " << y + h;
            if (x - 4 > box[0]) {
                EXPECT_TRUE(background(x - 4, midY)) << "left of " << x;
                EXPECT_TRUE(background(x + w + 4, midY)) << "right of " << x + w;
            }
            if (y - 4 > box[1]) {
                EXPECT_TRUE(background(midX, y - 4)) << "above " << y;
                EXPECT_TRUE(background(midX, y + h + 4)) << "below " << y + h;
            }
        }
    }

    // The tall picture fitted: its middle shows it sharp either way; beside it the plain fit
    // leaves what lies beneath, the blurred fit a copy of the picture filling the width (its red
    // top left quarter over the output's top left).
    for (const bool blurred : {false, true}) {
        SCOPED_TRACE(blurred ? "blurred fit" : "plain fit");
        zelhost::testing::PngFrame frame;
        ASSERT_TRUE(frameOf(blurred ? "fit-blurred" : "fit-plain", &frame));
        const std::array<int, 3> inside = frame.At(0.45, 0.25);
        EXPECT_NEAR(inside[0], 255, 8) << "the fitted picture's red quarter";
        EXPECT_NEAR(inside[1], 0, 8);
        const std::array<int, 3> side = frame.At(0.05, 0.2);
        if (blurred) {
            EXPECT_GT(side[0], 180);
            EXPECT_LT(side[1], 70);
            EXPECT_LT(side[2], 70);
        } else {
            EXPECT_LT(side[0], 60) << "no copy beside a plain fit";
        }
    }
}

// A cue of one action of the given type, declared by name or not (a number).
std::string OneActionCue(const std::string& type) {
    return "trigger_cue {\n  cue {\n    uuid { string: \"5A000000-0000-4000-8000-000000000001\" }\n"
           "    isEnabled: true\n    name: \"One action\"\n    actions {\n"
           "      uuid { string: \"5A000000-0000-4000-8000-000000000002\" }\n"
           "      isEnabled: true\n      type: " +
           type + "\n    }\n  }\n}\n";
}

// A cue the show does not have, or a "next" past the last cue, fails its step and the run, but
// the steps after it still play. So does a cue whose action no handler serves, which the log
// names by its type's name (an empty one for a number the schema does not declare).
TEST_F(ShowRunTest, MissingCuesFailTheirStepAndTheShowGoesOn) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, {{"social.pbtxt", OneActionCue("ACTION_TYPE_SOCIAL_MEDIA")},
                                     {"undeclared.pbtxt", OneActionCue("99")}}))
        << error;
    const RunResult played = folder.Play(
        "at 0 trigger cue 3 of presentation psalm-23\n"
        "at 0.1 trigger cue 2 of presentation psalm-23\n"
        "at 0.2 next\n"
        "at 0.3 trigger no-such-cue\n"
        "at 0.35 trigger social\n"
        "at 0.36 trigger undeclared\n"
        "at 0.4 frames end\n");
    for (const char* type : {"ACTION_TYPE_SOCIAL_MEDIA", ""}) {
        EXPECT_EQ(zelhost::testing::CountIn(
                      played.output, std::string("Tried to preroll an action of type '") + type +
                                         "', but no handler configured.\n"),
                  1u)
            << played.output;
    }
    EXPECT_EQ(played.exitCode, 1) << played.output;
    EXPECT_NE(played.output.find("script line 1: presentation \"psalm-23\" has no cue 3"),
              std::string::npos)
        << played.output;
    EXPECT_NE(played.output.find("script line 3: presentation \"psalm-23\" has no cue 3"),
              std::string::npos)
        << played.output;
    EXPECT_NE(played.output.find("script line 4: the show has no cue \"no-such-cue\""),
              std::string::npos)
        << played.output;
    EXPECT_NE(played.output.find("psalm-23 cue 2 (handle"), std::string::npos) << played.output;
    EXPECT_TRUE(fs::exists(folder.root / "frames" / "end-audience-projector.png"));
    EXPECT_NE(played.output.find("5 step(s) failed"), std::string::npos) << played.output;
}

// A message or a prop the show's documents lack is only logged: its step prerolls and runs with
// nothing to show, the host is told nothing and the run does not fail.
TEST_F(ShowRunTest, AMissingMessageOrPropIsLoggedAndItsStepRuns) {
    const auto cue = [](const std::string& name, const std::string& action) {
        return "trigger_cue {\n  cue {\n    uuid { string: \"5A000000-0000-4000-8000-0000000000" + name +
               "\" }\n    isEnabled: true\n    name: \"Ghost\"\n    actions {\n"
               "      uuid { string: \"5A000000-0000-4000-8000-0000000001" +
               name + "\" }\n      isEnabled: true\n" + action + "    }\n  }\n}\n";
    };
    const std::string message =
        "      type: ACTION_TYPE_MESSAGE\n      message {\n        message_identificaton {\n"
        "          parameter_uuid { string: \"5A000000-0000-4000-8000-0000000002AA\" }\n"
        "          parameter_name: \"Nobody\"\n        }\n      }\n";
    const std::string prop =
        "      type: ACTION_TYPE_PROP\n      prop {\n        identification {\n"
        "          parameter_uuid { string: \"5A000000-0000-4000-8000-0000000002BB\" }\n"
        "          parameter_name: \"Nobody\"\n        }\n      }\n";
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, {{"ghost-message.pbtxt", cue("11", message)},
                                     {"ghost-prop.pbtxt", cue("12", prop)}}))
        << error;
    const RunResult played = folder.Play(
        "at 0 show message ghost-message\n"
        "at 0.2 trigger ghost-prop\n"
        "at 0.5 frames end\n");
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_EQ(zelhost::testing::CountIn(
                  played.output,
                  "[warning] MessageActionHandler could not find the proto for the message\n"),
              1u)
        << played.output;
    EXPECT_EQ(zelhost::testing::CountIn(
                  played.output, "[warning] PropActionHandler could not find the proto for the "
                                 "prop's cue: Nobody (5a000000-0000-4000-8000-0000000002bb)\n"),
              1u)
        << played.output;
    EXPECT_EQ(zelhost::testing::CountIn(played.output, "could not find the proto"), 2u)
        << played.output;
    EXPECT_NE(played.output.find(", 0 step(s) failed"), std::string::npos) << played.output;
}

// A prop that clears itself after a second, on the manual clock. The trigger side finds the
// deadline past in its tick, which runs at each frame's time before the frame is drawn, and the
// clear it sends takes effect 32 ms after that (the render lock's schedule margin, as a step's
// clear does). The frames after the step at 0.71 s come every 1/60 s, so the first frame at or
// after the deadline is one at 1.01 s that no step writes (a step waits at its frame for the
// engine's threads, long enough for the trigger loop's own tick to come round); the clear it
// starts takes effect at 1.042 s, between the frames written at 1.04 and 1.045 s, which follow
// each other. Three plays write the same bytes; the trigger loop's own tick, every 16 ms of wall
// time while the frames are drawn faster, used to clear the prop a few frames late, a different
// number on every run.
TEST(ShowPropTest, APropThatClearsItselfLeavesOnTheSameFrameEveryRun) {
    const std::string props = R"(
prop_document {
  cues {
    uuid { string: "6C100000-0000-4000-8000-000000000001" }
    name: "Timed"
    isEnabled: true
    actions {
      uuid { string: "6C100000-0000-4000-8000-000000000002" }
      name: "Timed"
      isEnabled: true
      type: ACTION_TYPE_PROP_SLIDE
      slide {
        prop {
          base_slide {
            uuid { string: "6C100000-0000-4000-8000-000000000003" }
            size { width: 1920 height: 1080 }
            elements {
              element {
                uuid { string: "6C100000-0000-4000-8000-000000000004" }
                bounds { size { width: 960 height: 540 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                fill { enable: true color { red: 1 alpha: 1 } }
              }
            }
          }
          auto_clear_enabled: true
          auto_clear_duration: 1
        }
      }
    }
  }
}
)";
    const std::string cue = R"(
trigger_cue {
  cue {
    uuid { string: "6C100000-0000-4000-8000-000000000011" }
    isEnabled: true
    name: "Timed prop"
    actions {
      uuid { string: "6C100000-0000-4000-8000-000000000012" }
      isEnabled: true
      type: ACTION_TYPE_PROP
      prop {
        identification {
          parameter_uuid { string: "6C100000-0000-4000-8000-000000000001" }
          parameter_name: "Timed"
        }
        trigger { auto_clear_follows_prop_duration: true }
      }
    }
  }
}
)";
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, [&](const fs::path& source) {
        return static_cast<bool>(std::ofstream(source / "06-props.pbtxt") << props) &&
               static_cast<bool>(std::ofstream(source / "cues" / "timed-prop.pbtxt") << cue);
    })) << error;
    const std::string script =
        "at 0 trigger timed-prop\n"
        "at 0.71 frames 1-shown\n"
        "at 1.04 frames 2-last\n"
        "at 1.045 frames 3-gone\n"
        "at 1.5 frames 4-later\n";
    const std::vector<std::string> labels = {"1-shown", "2-last", "3-gone", "4-later"};
    std::map<std::string, std::string> first;  // file name -> bytes of the first play
    for (int play = 0; play < 3; ++play) {
        std::error_code ignored;
        fs::remove_all(folder.root / "frames", ignored);
        const RunResult played = folder.Play(script);
        ASSERT_EQ(played.exitCode, 0) << played.output;
        ASSERT_NE(played.output.find(", 0 step(s) failed"), std::string::npos) << played.output;
        int compared = 0;
        for (const auto& entry : fs::directory_iterator(folder.root / "frames")) {
            if (entry.path().extension() != ".png") {
                continue;
            }
            const std::string bytes = zelhost::testing::ReadText(entry.path());
            ASSERT_FALSE(bytes.empty()) << entry.path();
            const std::string name = entry.path().filename().string();
            if (play == 0) {
                first[name] = bytes;
            } else {
                EXPECT_TRUE(first[name] == bytes) << name << " differs in play " << play + 1;
            }
            ++compared;
        }
        EXPECT_EQ(compared, 8) << "play " << play + 1;  // audience and stage, four steps
        if (play > 0) {
            continue;
        }
        // The prop fills the audience screen's top-left quarter in red.
        std::map<std::string, std::array<int, 3>> at;
        for (const std::string& label : labels) {
            zelhost::testing::PngFrame png;
            ASSERT_TRUE(png.Read(
                (folder.root / "frames" / (label + "-audience-projector.png")).string()))
                << label;
            at[label] = png.At(0.25, 0.25);
        }
        const auto red = [](const std::array<int, 3>& rgb) {
            return rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60;
        };
        for (const char* shown : {"1-shown", "2-last"}) {
            EXPECT_TRUE(red(at[shown])) << shown << ": " << at[shown][0] << " " << at[shown][1]
                                        << " " << at[shown][2] << "\n" << played.output;
        }
        for (const char* gone : {"3-gone", "4-later"}) {
            EXPECT_FALSE(red(at[gone])) << gone << ": " << at[gone][0] << " " << at[gone][1]
                                        << " " << at[gone][2] << "\n" << played.output;
        }
        EXPECT_EQ(at["3-gone"], at["4-later"]) << "the prop left with a cut";
    }
}

// A bad script is refused before the engine is loaded, with its line.
TEST_F(ShowRunTest, BadScriptIsRefusedWithItsLine) {
    const RunResult played = Play("at 0 next\nat 1 jump\n");
    EXPECT_EQ(played.exitCode, 2) << played.output;
    EXPECT_NE(played.output.find("line 2: unknown command \"jump\""), std::string::npos)
        << played.output;
    EXPECT_EQ(played.output.find("loaded"), std::string::npos) << played.output;
}

bool SameRegion(const zelhost::testing::PngFrame& a, const zelhost::testing::PngFrame& b,
                const double (&region)[4]) {
    return SameRegion(a, b, region[0], region[1], region[2], region[3]);
}

// The sample script shows the welcome message after the announcement: the message's countdown
// is the announcement's timer, reset and started by the message and redrawn as it runs (it
// used to keep the text of its first drawing), the host hears which operation drives the timer
// now, and "clear messages" takes the message off both its layers so that its operation
// completes (its own resource used to stay on layer 13 and the operation never finished).
TEST_F(SampleShowTest, TheMessageRunsTheCountdownAndLeavesWithTheClear) {
    const RunResult& played = Played();
    ASSERT_EQ(played.exitCode, 0) << played.output;
    const auto announcement = HandlesOf(played.output, "announcement");
    const auto message = HandlesOf(played.output, "welcome-message");
    ASSERT_EQ(announcement.size(), 1u) << played.output;
    ASSERT_EQ(message.size(), 1u) << played.output;
    const auto reports = ResourceReports(played.output);

    // The timer stays the announcement's resource; the detail names the message's operation.
    std::vector<std::string> takenOver;
    for (const auto& report : reports) {
        if (report.kind == kTimerKind && report.layer == 13 && report.state == 2) {
            takenOver.push_back(std::to_string(report.handle) + report.detail);
        }
    }
    EXPECT_EQ(takenOver,
              (std::vector<std::string>{std::to_string(announcement[0]) + " detail 1 0 by handle " +
                                        std::to_string(message[0])}));

    // Both of the message's resources go on air and leave with the clear; the operation
    // completes before the next cue of the script is triggered.
    EXPECT_EQ(StatesOf(reports, kSlideKind, 6, message[0]), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(StatesOf(reports, kMessageKind, 13, message[0]), (std::vector<int>{0, 1, 3, 4}));
    size_t completed = std::string::npos;
    EXPECT_EQ(OperationEventsOf(played.output, message[0], 3, &completed),
              (std::vector<int>{0, 1, 2, 3, 4}));
    const size_t nextCue = played.output.find("morning-light cue 1 (handle");
    ASSERT_NE(nextCue, std::string::npos);
    EXPECT_LT(FirstReport(reports, kMessageKind, 13, message[0], 3), nextCue);
    EXPECT_LT(completed, nextCue);

    // A second apart, the message's countdown reads another second.
    zelhost::testing::PngFrame first;
    zelhost::testing::PngFrame later;
    ASSERT_TRUE(first.Read((root_ / "frames" / "04-message-audience-projector.png").string()));
    ASSERT_TRUE(
        later.Read((root_ / "frames" / "04-message-later-audience-projector.png").string()));
    EXPECT_GT(BrightPixels(later, 0.05, 0.84, 0.95, 0.98), 20);
    EXPECT_FALSE(SameRegion(first, later, kMessageText));
}

// Reset-and-start of a running timer takes the running timer resource off layer 13 while the
// action prerolls and runs a fresh one; a message shown alone runs its countdown from its own
// timer; a message shown while the timer runs takes it over and starts it again. Read off the
// host's reports and the pixels: a countdown half a second after a start always reads the same.
TEST_F(ShowRunTest, TimersRestartForTheAnnouncementAndTheMessage) {
    const RunResult played = Play(
        "at 0.0 show message welcome-message\n"
        "at 0.5 frames alone\n"
        "at 1.5 frames alone-later\n"
        "at 2.0 clear messages\n"
        "at 2.5 trigger announcement\n"
        "at 3.0 frames started\n"
        "at 3.5 trigger announcement\n"
        "at 4.0 frames restarted\n"
        "at 4.5 show message welcome-message\n"
        "at 5.0 frames shown-after\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    const auto messages = HandlesOf(played.output, "welcome-message");
    const auto announcements = HandlesOf(played.output, "announcement");
    ASSERT_EQ(messages.size(), 2u) << played.output;
    ASSERT_EQ(announcements.size(), 2u) << played.output;
    const auto reports = ResourceReports(played.output);

    // Alone, the message made its own timer. Each announcement's reset-and-start takes the timer
    // on air off before its operation is prerolled and puts its own on: no take-over.
    EXPECT_EQ(StatesOf(reports, kTimerKind, 13, messages[0]), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(StatesOf(reports, kTimerKind, 13, announcements[0]), (std::vector<int>{0, 1, 3, 4}));
    size_t firstReady = std::string::npos;
    size_t secondReady = std::string::npos;
    OperationEventsOf(played.output, announcements[0], 1, &firstReady);
    OperationEventsOf(played.output, announcements[1], 1, &secondReady);
    EXPECT_LT(FirstReport(reports, kTimerKind, 13, messages[0], 3), firstReady);
    EXPECT_LT(FirstReport(reports, kTimerKind, 13, announcements[0], 3), secondReady);
    EXPECT_LT(FirstReport(reports, kTimerKind, 13, announcements[1], 0), secondReady);
    // The second message takes the second announcement's timer over.
    int takenOver = 0;
    for (const auto& report : reports) {
        if (report.kind == kTimerKind && report.state == 2) {
            EXPECT_EQ(report.handle, announcements[1]);
            EXPECT_EQ(report.detail, " detail 1 0 by handle " + std::to_string(messages[1]));
            ++takenOver;
        }
    }
    EXPECT_EQ(takenOver, 1);

    auto audience = [&](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((root_ / "frames" / (label + "-audience-projector.png")).string()))
            << label;
        return png;
    };
    const auto alone = audience("alone");
    EXPECT_GT(BrightPixels(alone, 0.05, 0.84, 0.95, 0.98), 20);
    EXPECT_FALSE(SameRegion(alone, audience("alone-later"), kMessageText));
    EXPECT_TRUE(SameRegion(alone, audience("shown-after"), kMessageText));
    const auto started = audience("started");
    EXPECT_GT(BrightPixels(started, kCountdown[0], kCountdown[1], kCountdown[2], kCountdown[3]),
              20);
    EXPECT_TRUE(SameRegion(started, audience("restarted"), kCountdown));
}

// A message template may hold an element the renderer does not make (here a shape without a
// UUID). The message's countdown names its text element, and it used to name it by counting the
// template's elements after it: with the shape after the text that count named the band, and the
// countdown stood at "0:00" (with the shape before the text it ran). Whatever the order, the
// countdown of the welcome message's five minutes reads 4:59 half a second in and 4:39 twenty
// seconds later: the same pixels in both orders, and others at the two times.
TEST(MessageTemplateShowTest, TheCountdownRunsWhereverAnElementWithoutUUIDStands) {
    const char* const unmade = R"(            elements {
              element {
                name: "Rule"
                bounds { origin { x: 0 y: 870 } size { width: 1920 height: 10 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                fill { enable: true color { red: 1 green: 1 blue: 1 alpha: 1 } }
              }
            }
)";
    const struct {
        const char* name;
        bool textFirst;
    } cases[] = {{"text before the element without UUID", true},
                 {"text after the element without UUID", false}};
    std::vector<zelhost::testing::PngFrame> early;
    std::vector<zelhost::testing::PngFrame> late;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowFolder folder;
        std::string error;
        ASSERT_TRUE(folder.Make(&error, [&](const fs::path& source) {
            const fs::path path = source / "cues" / "message-template.pbtxt";
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // The band is the first element and the text the second: the shape goes after the
            // text (before the closing of the slide) or between the two.
            const std::string textElement =
                "            elements {\n              element {\n"
                "                uuid { string: \"D2B4C6E8-1A3C-"
                "4E5F-8071-92A3B4C5D605\" }";
            const size_t at = c.textFirst ? text.rfind("          }\n        }\n      }")
                                          : text.find(textElement);
            if (at == std::string::npos) {
                return false;
            }
            text.insert(at, unmade);
            return static_cast<bool>(std::ofstream(path) << text);
        })) << error;
        const RunResult played = folder.Play(
            "at 0.0 show message welcome-message\n"
            "at 0.5 frames early\n"
            "at 20.5 frames late\n");
        ASSERT_EQ(played.exitCode, 0) << played.output;
        early.emplace_back();
        late.emplace_back();
        ASSERT_TRUE(
            early.back().Read((folder.root / "frames" / "early-audience-projector.png").string()));
        ASSERT_TRUE(
            late.back().Read((folder.root / "frames" / "late-audience-projector.png").string()));
        EXPECT_GT(BrightPixels(early.back(), 0.05, 0.84, 0.95, 0.98), 20);
        EXPECT_FALSE(SameRegion(early.back(), late.back(), kMessageText));
    }
    ASSERT_EQ(early.size(), 2u);
    EXPECT_TRUE(SameRegion(early[0], early[1], kMessageText));
    EXPECT_TRUE(SameRegion(late[0], late[1], kMessageText));
}

// A message's timer token whose value sets no unit of its format shows the countdown as plain
// seconds ("299" half a second in), and counts them: twenty seconds later it reads "279". It used
// to be left out of the text's refresh and stood at its first drawing.
TEST(MessageTemplateShowTest, ATimerTokenWithoutAFormatCountsSeconds) {
    ShowFolder folder;
    std::string error;
    // The format goes from the message document's token value and from the cue's, which the
    // message takes in its place.
    ASSERT_TRUE(folder.Make(&error, [](const fs::path& source) {
        for (const fs::path& path :
             {source / "03-messages.pbtxt", source / "cues" / "welcome-message.pbtxt"}) {
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            const std::string format = "format { minute: STYLE_SHORT second: STYLE_LONG }";
            const size_t at = text.find(format);
            if (at == std::string::npos) {
                return false;
            }
            text.erase(at, format.size());
            if (!(std::ofstream(path) << text)) {
                return false;
            }
        }
        return true;
    })) << error;
    const RunResult played = folder.Play(
        "at 0.0 show message welcome-message\n"
        "at 0.5 frames early\n"
        "at 20.5 frames late\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    zelhost::testing::PngFrame early;
    zelhost::testing::PngFrame late;
    ASSERT_TRUE(early.Read((folder.root / "frames" / "early-audience-projector.png").string()));
    ASSERT_TRUE(late.Read((folder.root / "frames" / "late-audience-projector.png").string()));
    EXPECT_GT(BrightPixels(early, 0.05, 0.84, 0.95, 0.98), 20);
    EXPECT_FALSE(SameRegion(early, late, kMessageText));
}

// A cue file of its own: a looping foreground video under a slide that advances half a second
// after the video's end to another cue file of its own: the video plays once and then the engine
// asks its host for the cue to advance to (the completion target, transfer kind 8). Looping, the video would never reach its end: its
// picture would go on changing and the slide would never advance.
TEST_F(ShowRunTest, ALoopingVideoUnderATimedSlidePlaysOnceThenTheSlideAdvances) {
    const fs::path source = root_ / "source";
    std::error_code ec;
    fs::copy(ZEL_SAMPLE_SHOW, source, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    // One second of flat greys that name their picture (CounterGrey), small to keep decoding cheap.
    zel::testing::ClipFormat clip;
    clip.width = 160;
    clip.height = 90;
    clip.seconds = 1.0;
    std::string error;
    ASSERT_TRUE(zel::testing::MakeVideo((source / "media" / "loop.mkv").string(), clip, &error))
        << error;
    std::ofstream(source / "cues" / "timed-video.pbtxt") << R"(trigger_cue {
  cue {
    uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E701" }
    name: "Timed Video"
    completion_target_type: COMPLETION_TARGET_TYPE_CUE
    completion_target_uuid { string: "A7D35C10-6E2B-4F8A-9C41-1B2C3D4E5F01" }
    completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME
    completion_time: 0.5
    actions {
      uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E702" }
      name: "Loop"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: LAYER_TYPE_FOREGROUND
        element {
          uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E703" }
          url { local { root: ROOT_SHOW path: "media/loop.mkv" } }
          video { transport { play_rate: 1 out_point: 1 playback_behavior: PLAYBACK_BEHAVIOR_LOOP } }
        }
        video { }
      }
    }
    actions {
      uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E704" }
      name: "Caption"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E705" }
            size { width: 1920 height: 1080 }
          }
        }
      }
    }
  }
}
)";
    const fs::path show = root_ / "timed-show";
    const RunResult converted = RunTool({ZEL_ZELSHOW, source.string(), show.string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    std::ofstream(root_ / "timed.script") << "at 0.0 trigger timed-video\n"
                                             "at 0.5 frames playing\n"
                                             "at 1.15 frames ended\n"
                                             "at 1.4 frames still\n"
                                             "at 2.6 frames advanced\n";
    const RunResult played =
        RunTool({ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (root_ / "frames").string(),
                 "--script", (root_ / "timed.script").string(), show.string()});
    ASSERT_EQ(played.exitCode, 0) << played.output;
    const auto handles = HandlesOf(played.output, "timed-video");
    ASSERT_EQ(handles.size(), 1u) << played.output;

    auto audience = [&](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((root_ / "frames" / (label + "-audience-projector.png")).string()))
            << label;
        return png;
    };
    // Mid-way the video shows a picture of its middle; once it ended its picture stays put.
    const auto playing = audience("playing");
    const int shown = zel::testing::CounterIndex(playing.At(0.5, 0.5)[0]);
    EXPECT_GE(shown, 8) << played.output;
    EXPECT_LE(shown, 16) << played.output;
    EXPECT_EQ(audience("ended").rgba, audience("still").rgba);
    // The slide advances: the engine asks for its completion target, once, and the host answers
    // with the cue file the target names (the sample's announcement), which goes on air without
    // a further step of the script.
    const std::string asked =
        "  TriggerTransfer kind 8 (handle " + std::to_string(handles[0]) + ") answered";
    const size_t at = played.output.find(asked);
    EXPECT_NE(at, std::string::npos) << played.output;
    EXPECT_EQ(played.output.find(asked, at + 1), std::string::npos) << played.output;
    EXPECT_NE(audience("still").rgba, audience("advanced").rgba) << played.output;
}

// The announcements show of the tests below: cues fired to the announcements destination (the
// trigger options' content destination), a red presentation slide to show them over, a look of
// the audience screen that hides announcements (the sample's looks plus one), and the operator's
// clear of the announcements.
std::string AnnouncementCue(const std::string& id, const std::string& name,
                            const std::string& cueFields, const std::string& actions) {
    return R"(trigger_cue {
  trigger_options { content_destination: CONTENT_DESTINATION_ANNOUNCEMENTS }
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(00" }
    isEnabled: true
    name: ")" +
           name + R"(")" + cueFields + actions + R"(
  }
}
)";
}

// A slide action of the announcements cues: `elements` on a slide without a background.
std::string AnnouncementSlide(const std::string& id, const std::string& elements) {
    return R"(
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(01" }
      name: "Slide"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(02" }
            size { width: 1920 height: 1080 })" +
           elements + R"(
          }
        }
      }
    })";
}

// A media action of the announcements cues: a picture or a video of the show's media folder.
std::string AnnouncementMedia(const std::string& id, const std::string& layer,
                              const std::string& element, const std::string& more = {}) {
    return R"(
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(03" }
      name: "Media"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: )" +
           layer + R"(
        element {
          uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(04" })" + element + R"(
        })" + more + R"(
      }
    })";
}

// A live text element of the announcements slides: white, large, linked by `link`.
std::string LiveTextElement(const std::string& id, int y, const std::string& link) {
    return R"(
            elements {
              element {
                uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(" }
                name: "Live text"
                bounds { origin { x: 60 y: )" +
           std::to_string(y) + R"( } size { width: 900 height: 160 } }
                opacity: 1
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs120 0}"
                  attributes {
                    font { name: "DejaVu Sans" family: "DejaVu Sans" size: 96 }
                    text_solid_fill { red: 1 green: 1 blue: 1 alpha: 1 }
                  }
                  vertical_alignment: VERTICAL_ALIGNMENT_MIDDLE
                }
              }
              info: 3
              data_links { )" +
           link + R"( }
            })";
}

// A cue of one look action that names its look by `uuid` and `name`.
std::string LookCue(const std::string& id, const std::string& uuid, const std::string& name) {
    return R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(00" }
    isEnabled: true
    name: "Look"
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(01" }
      name: "Look"
      isEnabled: true
      type: ACTION_TYPE_AUDIENCE_LOOK
      audience_look {
        identification {
          parameter_uuid { string: ")" +
           uuid + R"(" }
          parameter_name: ")" +
           name + R"("
        }
      }
    }
  }
}
)";
}

// A slide cue with fixed UUIDs whose background is red `red` (the rest of the colour's fields
// follow in the text): copies of it differ only in colour.
std::string TwinCue(const std::string& red) {
    return R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EF01" }
    isEnabled: true
    name: "Twin"
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-00000000EF02" }
      name: "Twin"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5A1E0000-0000-4000-8000-00000000EF03" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { red: )" +
           red + R"( green: 0 alpha: 1 }
          }
        }
      }
    }
  }
}
)";
}

// A cue that runs the sample's "Clear All" macro and, with `missing`, a macro the show lacks.
std::string MacroCue(const std::string& id, bool missing) {
    auto action = [&](const std::string& n, const std::string& uuid, const std::string& name) {
        return R"(
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-)" +
               id + n + R"(" }
      isEnabled: true
      type: ACTION_TYPE_MACRO
      macro {
        identification {
          parameter_uuid { string: ")" +
               uuid + R"(" }
          parameter_name: ")" +
               name + R"("
        }
      }
    })";
    };
    return R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-)" +
           id + R"(00" }
    isEnabled: true
    name: "Macros")" +
           action("01", "66CF1311-6985-4ED2-8DF1-9E9496D5CBBB", "Clear All") +
           (missing ? action("02", "5A1E0000-0000-4000-8000-00000000DDDD", "Nowhere") : "") + R"(
  }
}
)";
}

// `text` with every occurrence of each mark replaced by its value.
std::string Filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& marks) {
    for (const auto& [mark, value] : marks) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
            at += value.size();
        }
    }
    return text;
}

// The sample announcement under other UUIDs (`id`, ten hex digits), its countdown text naming
// the "Service Countdown" timer by `timerUUID` (a line of the link, or nothing) and its name.
bool AddCountdownByName(const fs::path& source, const std::string& file, const std::string& id,
                        const std::string& timerUUID) {
    std::ifstream in(source / "cues" / "announcement.pbtxt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string link =
        "                  timer_uuid { string: \"129CE4B6-B157-49BC-8F4C-E3A28ABA390A\" }\n";
    const size_t at = text.find(link);
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, link.size(), timerUUID);
    text = Filled(text, {{"A7D35C10-6E2B-4F8A-9C41-1B2C3D4E5F", "A7D35C10-6E2B-4F8A-9C41-" + id}});
    return static_cast<bool>(std::ofstream(source / "cues" / file) << text);
}

bool AddAnnouncementShow(const fs::path& source, std::string* error) {
    if (!AddCountdownByName(source, "countdown-by-name.pbtxt", "00000000C1", "") ||
        !AddCountdownByName(
            source, "countdown-bad-uuid.pbtxt", "00000000C2",
            "                  timer_uuid { string: \"not the countdown's UUID\" }\n")) {
        *error = "the countdowns by name could not be written";
        return false;
    }
    // Four seconds of flat greys that name their picture (CounterGrey), ten pictures a second so
    // that every grey stays darker than the white texts over it.
    zel::testing::ClipFormat clip;
    clip.width = 160;
    clip.height = 90;
    clip.fps = 10;
    clip.seconds = 4.0;
    if (!zel::testing::MakeVideo((source / "media" / "clip.mkv").string(), clip, error) ||
        !zel::testing::MakeStillPng((source / "media" / "green.png").string(), 64, 36,
                                    {0, 200, 0, 255})) {
        if (error->empty()) {
            *error = "the show's green picture could not be written";
        }
        return false;
    }
    // The sample's looks and one that shows everything but the announcements.
    std::string looks;
    {
        std::ifstream in(source / "01b-looks.pbtxt");
        looks.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t end = looks.find_last_of('}');
    if (end == std::string::npos) {
        *error = "the sample's looks end without a brace";
        return false;
    }
    looks.insert(end, R"(  collection {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EE01" }
    name: "No Announcements"
    screen_looks {
      zel_screen_uuid { string: "64251B82-2144-4751-915A-D4819DF7FE3B" }
      live_video_enabled: true
      presentation_background_enabled: true
      presentation_foreground_enabled: true
      props_layer_enabled: true
      messages_layer_enabled: true
    }
  }
  collection {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EE11" }
    name: "Twin"
    screen_looks {
      zel_screen_uuid { string: "64251B82-2144-4751-915A-D4819DF7FE3B" }
      presentation_foreground_enabled: true
    }
  }
  collection {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EE12" }
    name: "Twin"
    screen_looks {
      zel_screen_uuid { string: "64251B82-2144-4751-915A-D4819DF7FE3B" }
      presentation_foreground_enabled: true
      announcements_enabled: true
    }
  }
)");
    // The sample song again, twice, played from its chorus: once with its second verse right
    // after it, once with a group between them that the song does not have. The arrangement
    // stops at that group, so there the chorus is the last cue and nothing follows it.
    std::string song;
    {
        std::ifstream in(source / "cues" / "morning-light.pbtxt");
        song.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string sunday =
        R"(        group_identifiers { string: "04D431BF-F8A5-5667-A578-D75CE72D9795" }
        group_identifiers { string: "8BE3F8AD-10F7-5759-A378-96102ABE041B" }
        group_identifiers { string: "63CEFCEB-0997-5689-A4AF-59427B726B5D" }
        group_identifiers { string: "8BE3F8AD-10F7-5759-A378-96102ABE041B" }
)";
    const std::string chorus =
        R"(        group_identifiers { string: "8BE3F8AD-10F7-5759-A378-96102ABE041B" }
)";
    const std::string verse2 =
        R"(        group_identifiers { string: "63CEFCEB-0997-5689-A4AF-59427B726B5D" }
)";
    const std::string gone =
        R"(        group_identifiers { string: "5A1E0000-0000-4000-8000-00000000EEF1" }
)";
    const std::string songId = "B4BE3635-BDF6-53FD-B6CE-781D48BE6508";
    auto variant = [&](const std::string& id, const std::string& groups) {
        std::string text = song;
        const size_t at = text.find(sunday);
        const size_t uuid = text.find(songId);
        if (at == std::string::npos || uuid == std::string::npos) {
            return std::string();
        }
        text.replace(at, sunday.size(), groups);
        text.replace(uuid, songId.size(), "5A1E0000-0000-4000-8000-0000000000" + id);
        return text;
    };
    const std::string gapless = variant("C1", chorus + verse2);
    const std::string gap = variant("C2", chorus + gone + verse2);
    if (gapless.empty() || gap.empty()) {
        *error = "the sample song's arrangement is not the one expected";
        return false;
    }
    // Looks named by cues written on another machine: a UUID no look here has, and a name.
    const std::string elsewhere = "5A1E0000-0000-4000-8000-00000000EEFF";
    const std::string secondTwin = "5A1E0000-0000-4000-8000-00000000EE12";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"01b-looks.pbtxt", looks},
        {"cues/look-stored-name.pbtxt", LookCue("00000000B1", elsewhere, "No Announcements")},
        {"cues/look-stored-uuid.pbtxt", LookCue("00000000B2", secondTwin, "Twin")},
        {"cues/look-live-name.pbtxt", LookCue("00000000B3", elsewhere, "Twin")},
        {"cues/look-live-uuid.pbtxt", LookCue("00000000B4", secondTwin, "No Announcements")},
        {"cues/look-nowhere.pbtxt", LookCue("00000000B5", elsewhere, "Nowhere")},
        {"cues/gapless-light.pbtxt", gapless},
        {"cues/gap-light.pbtxt", gap},
        {"cues/quiet-look.pbtxt", R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EE02" }
    isEnabled: true
    name: "No Announcements"
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-00000000EE03" }
      name: "No Announcements"
      isEnabled: true
      type: ACTION_TYPE_AUDIENCE_LOOK
      audience_look {
        identification {
          parameter_uuid { string: "5A1E0000-0000-4000-8000-00000000EE01" }
          parameter_name: "No Announcements"
        }
      }
    }
  }
}
)"},
        {"cues/red.pbtxt", R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EE04" }
    isEnabled: true
    name: "Red"
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-00000000EE05" }
      name: "Red"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5A1E0000-0000-4000-8000-00000000EE06" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { red: 1 green: 0 blue: 0 alpha: 1 }
          }
        }
      }
    }
  }
}
)"},
        // A cue file and its copy, which kept the UUIDs and changed only the colour.
        {"cues/twin-blue.pbtxt", TwinCue("0 blue: 1")},
        {"cues/twin-copy.pbtxt", TwinCue("1 blue: 0")},
        // A white box without a uuid on a red slide.
        {"cues/no-uuid.pbtxt", R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EF11" }
    isEnabled: true
    name: "No UUID"
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-00000000EF12" }
      name: "No UUID"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5A1E0000-0000-4000-8000-00000000EF13" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { red: 1 alpha: 1 }
            elements {
              element {
                name: "Unnamed box"
                bounds { origin { x: 480 y: 270 } size { width: 960 height: 540 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                fill { enable: true color { red: 1 green: 1 blue: 1 alpha: 1 } }
              }
            }
          }
        }
      }
    }
  }
}
)"},
        // The sample's "Clear All" macro, alone and beside a macro the show lacks.
        {"cues/macro-clear.pbtxt", MacroCue("00000000D1", false)},
        {"cues/macro-clear-missing.pbtxt", MacroCue("00000000D2", true)},
        {"cues/clear-announcements.pbtxt", R"(trigger_cue {
  cue {
    uuid { string: "5A1E0000-0000-4000-8000-00000000EE07" }
    isEnabled: true
    name: "Clear Announcements"
    actions {
      uuid { string: "5A1E0000-0000-4000-8000-00000000EE08" }
      name: "Clear Announcements"
      isEnabled: true
      type: ACTION_TYPE_CLEAR
      clear {
        target_layer: CLEAR_TARGET_LAYER_ALL
        content_destination: CONTENT_DESTINATION_ANNOUNCEMENTS
      }
    }
  }
}
)"},
        // A white box in the middle of a slide without a background.
        {"cues/ann-box.pbtxt",
         AnnouncementCue("00000000A1", "White Box", "", AnnouncementSlide("00000000A1", R"(
            elements {
              element {
                uuid { string: "5A1E0000-0000-4000-8000-00000000A105" }
                name: "Box"
                bounds { origin { x: 480 y: 270 } size { width: 960 height: 540 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                fill { enable: true color { red: 1 green: 1 blue: 1 alpha: 1 } }
              }
              info: 3
            })"))},
        // A green picture on the announcements' media layer.
        {"cues/ann-still.pbtxt",
         AnnouncementCue("00000000A2", "Green Still", "",
                         AnnouncementMedia("00000000A2", "LAYER_TYPE_FOREGROUND", R"(
          url { local { root: ROOT_SHOW path: "media/green.png" } }
          image { drawing { scale_behavior: SCALE_BEHAVIOR_STRETCH natural_size { width: 64 height: 36 } } })") +
                             R"(
      )")},
        // The clip on the announcements' media layer under a slide that counts down the
        // announcement's video (top) and the announcement's auto-advance (bottom) to the white
        // box, due long after the test. In the middle, in its marker's green, the name of the
        // clip's marker that a name written as a regular expression finds.
        {"cues/ann-clip.pbtxt",
         AnnouncementCue("00000000A3", "Clip",
                         R"(
    completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME
    completion_time: 30
    completion_target_type: COMPLETION_TARGET_TYPE_CUE
    completion_target_uuid { string: "5A1E0000-0000-4000-8000-00000000A100" })",
                         AnnouncementMedia("00000000A3", "LAYER_TYPE_BACKGROUND", R"(
          url { local { root: ROOT_SHOW path: "media/clip.mkv" } }
          video { transport { play_rate: 1 out_point: 4 playback_behavior: PLAYBACK_BEHAVIOR_STOP } })",
                                           R"(
        markers { time: 1 name: "Verse" }
        markers { time: 2 name: "V12" color { green: 1 alpha: 1 } })") +
                             AnnouncementSlide("00000000A3", LiveTextElement("5A1E0000A306", 40,
                                                                             R"(video_countdown {
                video_countdown_source: VIDEO_COUNTDOWN_SOURCE_ANNOUNCEMENT
                timer_format { minute: STYLE_SHORT second: STYLE_LONG millisecond: STYLE_SHORT }
                timer_format_string: "${timer}"
              })") + LiveTextElement("5A1E0000A308", 460,
                                     R"(playback_marker_text {
                identifier {
                  destination: PLAYBACK_MARKER_DESTINATION_ANNOUNCEMENT
                  type: PLAYBACK_MARKER_IDENTIFIER_NAME
                  name: "v[0-9]+"
                }
                should_use_marker_color: true
                name { }
              })") + LiveTextElement("5A1E0000A307", 880,
                                     R"(auto_advance_time_remaining {
                auto_advance_source: AUTO_ADVANCE_SOURCE_ANNOUNCEMENT
                timer_format { minute: STYLE_SHORT second: STYLE_LONG millisecond: STYLE_SHORT }
              })")))},
    };
    for (const auto& [name, text] : files) {
        if (!(std::ofstream(source / name) << text)) {
            *error = "could not write " + name;
            return false;
        }
    }
    return true;
}

// Announcements, played once: what the audience output shows as they are fired, covered by
// looks and cleared.
class AnnouncementShowTest : public PlayedOnceTest<AnnouncementShowTest> {
protected:
    static void SetUpTestSuite() {
        PlayOnce([](ShowFolder& folder,
                    std::string* error) { return folder.Make(error, AddAnnouncementShow); },
                 "at 0.0 trigger ann-box\n"
                 "at 0.5 frames box\n"
                 "at 1.0 trigger red\n"
                 "at 1.5 frames box-over-red\n"
                 "at 2.0 trigger quiet-look\n"
                 "at 2.5 frames box-look-hides\n"
                 "at 3.0 trigger full-look\n"
                 "at 3.5 frames box-look-shows\n"
                 "at 4.0 trigger clear-announcements\n"
                 "at 4.5 frames box-cleared\n"
                 "at 5.0 trigger quiet-look\n"
                 "at 5.2 trigger ann-box\n"
                 "at 5.5 frames box-fired-hidden\n"
                 "at 6.0 trigger full-look\n"
                 "at 6.5 frames box-look-brings\n"
                 "at 6.7 clear slide\n"
                 "at 7.0 frames box-slide-cleared\n"
                 "at 7.2 trigger ann-still\n"
                 "at 7.5 frames still\n"
                 "at 8.0 trigger quiet-look\n"
                 "at 8.5 frames still-look-hides\n"
                 "at 9.0 trigger full-look\n"
                 "at 9.5 frames still-look-shows\n"
                 "at 10.0 trigger ann-clip\n"
                 "at 10.5 frames clip\n"
                 "at 11.5 frames clip-later\n"
                 "at 12.0 clear announcements\n"
                 "at 12.5 frames clip-cleared\n"
                 "at 13.0 trigger red\n"
                 "at 13.2 trigger ann-box\n"
                 "at 13.5 frames look-before\n"
                 "at 14.0 trigger look-stored-name\n"
                 "at 14.5 frames look-stored-name\n"
                 "at 15.0 trigger look-stored-uuid\n"
                 "at 15.5 frames look-stored-uuid\n"
                 "at 16.0 trigger look-live-name\n"
                 "at 16.5 frames look-live-name\n"
                 "at 17.0 trigger look-live-uuid\n"
                 "at 17.5 frames look-live-uuid\n"
                 "at 18.0 trigger look-nowhere\n"
                 "at 18.5 frames look-nowhere\n"
                 "at 19.0 trigger stage-layout\n"
                 "at 19.5 trigger cue 1 of presentation gapless-light\n"
                 "at 20.0 frames next-gapless\n"
                 "at 20.5 trigger cue 1 of presentation gap-light\n"
                 "at 21.0 frames next-gap\n"
                 // The countdowns below on a full look and without the song under them.
                 "at 21.2 trigger full-look\n"
                 "at 21.4 clear slide\n"
                 // The countdown by the timer's UUID, then by its name alone.
                 "at 22 trigger announcement\n"
                 "at 23 frames countdown-uuid-1\n"
                 "at 25 frames countdown-uuid-3\n"
                 "at 25.5 trigger countdown-by-name\n"
                 "at 26.5 frames countdown-name-1\n"
                 "at 28.5 frames countdown-name-3\n"
                 "at 33.5 frames countdown-name-8\n"
                 "at 34 trigger countdown-bad-uuid\n"
                 "at 35 frames countdown-bad-1\n"
                 "at 37 frames countdown-bad-3\n"
                 "at 38 trigger red\n"
                 "at 38.5 trigger macro-clear-missing\n"
                 "at 39 frames macro-clear-missing\n"
                 "at 39.5 trigger macro-clear\n"
                 "at 40 frames macro-clear\n"
                 "at 40.5 trigger twin-blue\n"
                 "at 41 frames twin-blue\n"
                 "at 41.5 trigger twin-copy\n"
                 "at 42 frames twin-copy\n"
                 "at 42.5 trigger twin-blue\n"
                 "at 43 frames twin-blue-again\n"
                 "at 43.5 trigger no-uuid\n"
                 "at 44 frames no-uuid\n");
    }
    void SetUp() override {
        PlayedOnceTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(played_->exitCode, 0) << played_->output;
        }
    }
};

// An announcement slide shows on the audience screen, alone and over the presentation, while
// the live look shows announcements; a look that hides them takes it off and a look that shows
// them brings it back (also one fired while they were hidden); the announcements' clear takes it
// off, the presentation's does not. A picture on the announcements' media layer follows the
// looks in the same way.
TEST_F(AnnouncementShowTest, AnnouncementsFollowTheLookAndTheirClear) {
    using Rgb = std::array<int, 3>;
    const Rgb white{255, 255, 255};
    const Rgb black{0, 0, 0};
    const Rgb red{255, 0, 0};
    const Rgb green{0, 200, 0};
    const struct {
        const char* frame;
        Rgb middle;  // where the box lies
        Rgb corner;  // outside it
    } cases[] = {
        {"box", white, black},
        {"box-over-red", white, red},
        {"box-look-hides", red, red},
        {"box-look-shows", white, red},
        {"box-cleared", red, red},
        {"box-fired-hidden", red, red},
        {"box-look-brings", white, red},
        {"box-slide-cleared", white, black},
        {"still", green, green},
        {"still-look-hides", black, black},
        {"still-look-shows", green, green},
        {"clip-cleared", black, black},
    };
    for (const auto& c : cases) {
        const auto frame = Frame(c.frame);
        EXPECT_EQ(frame.At(0.5, 0.5), c.middle) << c.frame;
        EXPECT_EQ(frame.At(0.05, 0.5), c.corner) << c.frame;
    }
}

// A copied cue file keeps its original's UUIDs: each shows its own slide when fired (the
// screens' slides are answered from the file fired last, not from whichever was read last), and
// zelhost warns about the pair, naming both files.
TEST_F(AnnouncementShowTest, ACopiedCueFileShowsItsOwnSlideAndIsNamedInAWarning) {
    using Rgb = std::array<int, 3>;
    const struct {
        const char* frame;
        Rgb middle;
    } cases[] = {
        {"twin-blue", {0, 0, 255}},
        {"twin-copy", {255, 0, 0}},
        {"twin-blue-again", {0, 0, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Frame(c.frame).At(0.5, 0.5), c.middle) << c.frame;
    }
    EXPECT_NE(played_->output.find("zelhost: warning: cues/twin-blue.senddata and "
                                   "cues/twin-copy.senddata share cue or action UUIDs"),
              std::string::npos)
        << played_->output;
}

// The engine does not draw a slide element without a uuid; zelhost names it in its log.
TEST_F(AnnouncementShowTest, AnElementWithoutAUuidIsNamedInTheLog) {
    EXPECT_EQ(Frame("no-uuid").At(0.5, 0.5), (std::array<int, 3>{255, 0, 0}));
    EXPECT_NE(played_->output.find("zelhost: warning: cues/no-uuid.senddata: the slide element "
                                   "\"Unnamed box\" has no uuid"),
              std::string::npos)
        << played_->output;
}

// A look action finds its look by UUID (the live look first, then the stored looks), then by
// name (the live look first): a cue written on another machine names a look by a UUID this
// machine lacks, and its name selects the look on air before a stored look of the same name.
// The looks here differ only in whether the announcement box shows over the red slide. A look
// found nowhere changes nothing on screen.
TEST_F(AnnouncementShowTest, LookActionsFindTheLiveLookThenTheStoredOnes) {
    using Rgb = std::array<int, 3>;
    const Rgb white{255, 255, 255};
    const Rgb red{255, 0, 0};
    const struct {
        const char* frame;
        Rgb middle;  // the announcement box, when the look shows announcements
    } cases[] = {
        {"look-before", white},
        {"look-stored-name", red},    // "No Announcements" by name, from the stored looks
        {"look-stored-uuid", white},  // the second "Twin" by its UUID; now live
        {"look-live-name", white},    // "Twin" by name: the live one, not the first stored
        {"look-live-uuid", white},    // the live look's UUID wins over another look's name
        {"look-nowhere", white},      // not found: the slide and the box stay
    };
    for (const auto& c : cases) {
        const auto frame = Frame(c.frame);
        EXPECT_EQ(frame.At(0.5, 0.5), c.middle) << c.frame;
        EXPECT_EQ(frame.At(0.05, 0.5), red) << c.frame;
    }
    const std::string& log = played_->output;
    EXPECT_NE(log.find("AudienceLookActionHandler could not find the proto for Nowhere"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("could not find the proto for Twin"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not find the proto for No Announcements"), std::string::npos) << log;
}

// A macro cue clears the red slide with the sample's "Clear All"; the same cue with a second
// macro the show lacks runs neither, and says which one it could not find.
TEST_F(AnnouncementShowTest, AMissingMacroStopsTheOthersOfItsCue) {
    using Rgb = std::array<int, 3>;
    EXPECT_EQ(Frame("macro-clear-missing").At(0.05, 0.5), (Rgb{255, 0, 0}));
    EXPECT_EQ(Frame("macro-clear").At(0.05, 0.5), (Rgb{0, 0, 0}));
    EXPECT_NE(played_->output.find("MacroActionHandler could not find the proto for Nowhere"),
              std::string::npos)
        << played_->output;
}

// The stage's next slide is the cue after the one on air in the arrangement it was fired from;
// an arrangement that names a group the presentation lacks ends there.
TEST_F(AnnouncementShowTest, TheNextSlideStopsAtAGroupThePresentationLacks) {
    auto stage = [](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((folder_->root / "frames" / (label + "-stage-monitor.png")).string()))
            << label;
        return png;
    };
    const auto gapless = stage("next-gapless");
    const auto gap = stage("next-gap");
    // Both show the chorus as the current slide (top); below it, left of the countdown, the
    // second verse follows only where no missing group stands between them.
    EXPECT_GT(BrightPixels(gapless, 0.03, 0.05, 0.97, 0.46), 20);
    EXPECT_GT(BrightPixels(gap, 0.03, 0.05, 0.97, 0.46), 20);
    EXPECT_GT(BrightPixels(gapless, 0.03, 0.52, 0.7, 0.92), 20);
    EXPECT_EQ(BrightPixels(gap, 0.03, 0.52, 0.7, 0.92), 0);
}

// An announcement video plays on the announcements' media layer, and the announcement slide over
// it counts down that video and the announcement's auto-advance: both texts change as the clip
// plays, and the clear takes them off with the clip. Between them it names one of the clip's
// playback markers.
TEST_F(AnnouncementShowTest, AnnouncementVideoAndItsCountdownsPlay) {
    const auto clip = Frame("clip");
    const auto later = Frame("clip-later");
    const int early = zel::testing::CounterIndex(clip.At(0.5, 0.5)[0]);
    const int next = zel::testing::CounterIndex(later.At(0.5, 0.5)[0]);
    EXPECT_GT(early, 0);
    EXPECT_GE(next, early + 5) << "the clip plays on";
    const struct {
        const char* text;
        double y0, y1;
    } texts[] = {{"video countdown", 0.04, 0.18}, {"auto-advance", 0.82, 0.96}};
    for (const auto& t : texts) {
        EXPECT_GT(BrightPixels(clip, 0.03, t.y0, 0.5, t.y1), 20) << t.text;
        // Other digits: the glyphs' solid white lies elsewhere (the grey beneath them changes
        // with the clip, so only pixels that are white in one frame and not the other count).
        int changed = 0;
        for (double x = 0.03; x < 0.5; x += 0.002) {
            for (double y = t.y0; y < t.y1; y += 0.005) {
                changed += (clip.At(x, y)[0] > 240) != (later.At(x, y)[0] > 240) ? 1 : 0;
            }
        }
        EXPECT_GT(changed, 20) << t.text;
        EXPECT_EQ(BrightPixels(Frame("clip-cleared"), 0.03, t.y0, 0.5, t.y1), 0) << t.text;
    }
    // The marker "V12", found by the name "v[0-9]+" taken as a regular expression ignoring case,
    // in its own green; the clip beneath is grey.
    int green = 0;
    for (double y = 0.43; y < 0.57; y += 0.01) {
        for (double x = 0.03; x < 0.5; x += 0.005) {
            const auto rgb = clip.At(x, y);
            green += rgb[1] > 200 && rgb[0] < 60 && rgb[2] < 60 ? 1 : 0;
        }
    }
    EXPECT_GT(green, 20) << "the marker's name";
}

// A countdown text whose timer UUID is absent or unreadable finds the running timer by its name
// and counts down with it: at 1 and 3 seconds it shows what the text by UUID shows, and it moves
// on between 3 and 8 seconds (it used to stand at the value of its first drawing).
TEST_F(AnnouncementShowTest, ACountdownFoundByNameRunsAsOneFoundByUUID) {
    const struct {
        const char* name;
        const char* prefix;
    } cases[] = {{"no timer UUID", "countdown-name"},
                 {"an unreadable timer UUID", "countdown-bad"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = c.prefix;
        for (const char* at : {"-1", "-3"}) {
            const auto byUUID = Frame(std::string("countdown-uuid") + at);
            EXPECT_GT(
                BrightPixels(byUUID, kCountdown[0], kCountdown[1], kCountdown[2], kCountdown[3]),
                20);
            EXPECT_TRUE(SameRegion(byUUID, Frame(prefix + at), kCountdown)) << at;
        }
        EXPECT_FALSE(SameRegion(Frame(prefix + "-1"), Frame(prefix + "-3"), kCountdown));
    }
    EXPECT_FALSE(SameRegion(Frame("countdown-name-3"), Frame("countdown-name-8"), kCountdown));
}

// A slide with a ticker showing the time of day (redrawn every second) and a letter followed by
// a heart written as an emoji, and a second slide carrying the same ticker on another
// background.
std::string TickerCue(const std::string& id, const char* background, bool heart) {
    std::string elements = R"(
            elements {
              element {
                uuid { string: "7E5A0000-0000-4000-8000-)" +
                           id + R"(0001" }
                name: "Ticker"
                bounds { origin { x: 0 y: 900 } size { width: 1920 height: 120 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs120 time}"
                  attributes {
                    font { name: "DejaVu Sans" family: "DejaVu Sans" size: 60 }
                    text_solid_fill { red: 1 green: 1 blue: 1 alpha: 1 }
                  }
                  vertical_alignment: VERTICAL_ALIGNMENT_MIDDLE
                }
              }
              info: 3
              text_scroller { should_scroll: true scroll_rate: 0.1 should_repeat: true repeat_distance: 900 }
              data_links {
                clock_text {
                  clock_format_string: "News at ${clock}"
                  format { time_format: DATE_FORMATTER_STYLE_MEDIUM }
                }
              }
            })";
    if (heart) {
        elements += R"(
            elements {
              element {
                uuid { string: "7E5A0000-0000-4000-8000-)" +
                    id + R"(0002" }
                name: "Heart"
                bounds { origin { x: 710 y: 150 } size { width: 500 height: 400 } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs300\\cf1 H\\u10084?\\u-497?}"
                  vertical_alignment: VERTICAL_ALIGNMENT_MIDDLE
                }
              }
              info: 3
            })";
    }
    return R"(trigger_cue {
  cue {
    uuid { string: "7E5A0000-0000-4000-8000-)" +
           id + R"(0003" }
    name: "Ticker )" +
           id + R"("
    actions {
      uuid { string: "7E5A0000-0000-4000-8000-)" +
           id + R"(0004" }
      name: "Ticker )" +
           id + R"("
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "7E5A0000-0000-4000-8000-)" +
           id + R"(0005" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { )" +
           background + R"( alpha: 1 })" + elements + R"(
          }
        }
      }
    }
  }
}
)";
}

class TickerShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(
            folder_.Make(&error, {{"ticker-a.pbtxt", TickerCue("0000000A", "blue: 0.3", true)},
                                  {"ticker-b.pbtxt", TickerCue("0000000B", "green: 0.3", false)}}))
            << error;
    }
    zelhost::testing::PngFrame Frame(const std::string& label) const {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(
            png.Read((folder_.root / "frames" / (label + "-audience-projector.png")).string()))
            << label;
        return png;
    }
    // The left end of the ticker's text: the first column with a bright pixel in its band.
    static int TickerEdge(const zelhost::testing::PngFrame& frame) {
        for (int x = 0; x < frame.width; ++x) {
            for (int y = 920; y < 1000 && y < frame.height; ++y) {
                const size_t i = (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
                if (frame.rgba[i] > 160 && frame.rgba[i + 1] > 160 && frame.rgba[i + 2] > 160) {
                    return x;
                }
            }
        }
        return -1;
    }

    ShowFolder folder_;
};

// The ticker's clock link redraws it every second: it keeps moving on (60 pixels a second)
// instead of going back to its start at each redraw; the next slide's same ticker carries on
// from where it is; the heart followed by the emoji selector is drawn from the colour font.
TEST_F(TickerShowTest, TickerKeepsMovingThroughRedrawsAndIntoTheNextSlide) {
    std::string script = "at 0 trigger ticker-a\n";
    for (int i = 1; i <= 7; ++i) {
        char step[64];
        std::snprintf(step, sizeof step, "at %.1f frames a%d\n", 0.5 * i, i);
        script += step;
    }
    script += "at 3.6 trigger ticker-b\nat 3.8 frames b\n";
    const RunResult played = folder_.Play(script);
    ASSERT_EQ(played.exitCode, 0) << played.output;

    std::vector<int> edges;
    for (int i = 1; i <= 7; ++i) {
        edges.push_back(TickerEdge(Frame("a" + std::to_string(i))));
    }
    for (size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NEAR(edges[i - 1] - edges[i], 30, 3) << "from " << 0.5 * double(i) << " s";
    }
    // The second slide (its own background) shows the ticker one step of 0.3 s further on.
    const auto handedOver = Frame("b");
    const std::array<int, 3> background = handedOver.At(0.5, 0.02);
    EXPECT_TRUE(background[1] > 60 && background[2] < 20) << "the second slide is on";
    EXPECT_NEAR(TickerEdge(handedOver), edges.back() - 18, 2) << "carried on, not started again";

    // The heart: red where the text colour is white, so it comes from the colour font; drawn
    // after the letter, on the letter's line, at the size of the text.
    const auto first = Frame("a1");
    struct Box {
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
        void Add(int x, int y) {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            ++count;
        }
    } letter, heart;
    for (int y = 150; y < 550; ++y) {
        for (int x = 710; x < 1210; ++x) {
            const size_t i = (size_t(y) * size_t(first.width) + size_t(x)) * 4;
            const uint8_t* p = &first.rgba[i];
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                letter.Add(x, y);
            } else if (p[0] > 150 && p[1] < 90 && p[2] < 90) {
                heart.Add(x, y);
            }
        }
    }
    ASSERT_GT(letter.count, 500) << "the letter";
    EXPECT_GT(heart.count, 2000) << "a red heart, not a white outline";
    // The letter's height is its cap height, about 0.73 of the text's size in DejaVu Sans.
    const double em = (letter.bottom - letter.top + 1) / 0.73;
    EXPECT_GE(heart.left, letter.right) << "beside the letter, not over it";
    EXPECT_LT(heart.left - letter.right, 0.4 * em) << "right after it";
    const int heartHeight = heart.bottom - heart.top + 1;
    EXPECT_GT(heartHeight, 0.5 * em) << "the size of the text";
    EXPECT_LT(heartHeight, 1.2 * em) << "the size of the text";
    // On the line: the heart sits about on the letter's baseline, its top near the cap height.
    EXPECT_NEAR(heart.bottom, letter.bottom, 0.25 * em) << "on the baseline";
    EXPECT_NEAR(heart.top, letter.top, 0.3 * em) << "as high as the letter";
}

// ---- Chords in the key of the presentation the trigger holds
//
// A song whose one slide carries the chord C over its first letter, in presentations keyed
// C -> C and C -> F#. While the second is prerolled, the engine's view of the slide on air still
// holds the first: its slide's chords must come out in its own key.
std::string ChordSong(const std::string& id, const std::string& userKey) {
    std::string text = R"(trigger_cue {
  presentation {
    presentation {
      uuid { string: "@U@01" }
      name: "Chords @ID@"
      music {
        original { music_key: MUSIC_KEY_C }
        user { music_key: @KEY@ }
      }
      cue_groups {
        group { uuid { string: "@U@02" } name: "Verse" }
        cue_identifiers { string: "@U@03" }
      }
      cues {
        uuid { string: "@U@03" }
        name: "Verse"
        actions {
          uuid { string: "@U@04" }
          name: "Verse"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "@U@05" }
                size { width: 1920 height: 1080 }
                draws_background_color: true
                background_color { alpha: 1 }
                elements {
                  element {
                    uuid { string: "@U@06" }
                    name: "Lyrics"
                    bounds { origin { x: 160 y: 240 } size { width: 1600 height: 600 } }
                    opacity: 1
                    text {
                      rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs160\\cf1 Grace}"
                      attributes {
                        custom_attributes { range { start: 0 end: 1 } chord: "C" }
                      }
                      chord_zud { enabled: true color { red: 1 green: 1 alpha: 1 } }
                    }
                  }
                  info: 3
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
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"@U@", "C4C40000-0000-4000-8000-" + id},
          {"@ID@", id},
          {"@KEY@", userKey}}) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
            at += value.size();
        }
    }
    return text;
}

// A song keyed C -> D with two slides ("Grace", then "Love", each with the chord C over its
// first letter), fired as a host fires a cue of a playlist: the cue with the presentation beside
// it, a copy of the playlist and the item it plays from. The playlist holds the song twice: as
// an item of its own that asks for F#, and in a placeholder whose linked item asks for F#.
// `item` names the item (0 the plain item, 1 the placeholder); below 0 the cue comes from no
// playlist. `itemKey` is the key both items ask for.
std::string KeyedSongCue(int slide, int item, const std::string& itemKey = "MUSIC_KEY_F_SHARP") {
    const std::string cueText = R"(
      @KIND@ {
        uuid { string: "@U@3@N@" }
        name: "Part @N@"
        actions {
          uuid { string: "@U@4@N@" }
          name: "Part @N@"
          isEnabled: true
          type: ACTION_TYPE_PRESENTATION_SLIDE
          slide {
            presentation {
              base_slide {
                uuid { string: "@U@5@N@" }
                size { width: 1920 height: 1080 }
                draws_background_color: true
                background_color { alpha: 1 }
                elements {
                  element {
                    uuid { string: "@U@6@N@" }
                    name: "Lyrics"
                    bounds { origin { x: 160 y: 240 } size { width: 1600 height: 600 } }
                    opacity: 1
                    text {
                      rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs160\\cf1 @WORD@}"
                      attributes {
                        custom_attributes { range { start: 0 end: 1 } chord: "C" }
                      }
                      chord_zud { enabled: true color { red: 1 green: 1 alpha: 1 } }
                    }
                  }
                  info: 3
                }
              }
            }
          }
        }
      }
)";
    const auto cue = [&](int n, const std::string& kind) {
        return Filled(
            cueText,
            {{"@KIND@", kind}, {"@N@", std::to_string(n)}, {"@WORD@", n == 1 ? "Grace" : "Love"}});
    };
    std::string text = R"(trigger_cue {
  presentation {
    presentation {
      uuid { string: "@U@01" }
      name: "Keyed song"
      music {
        original { music_key: MUSIC_KEY_C }
        user { music_key: MUSIC_KEY_D }
      }
      cue_groups {
        group { uuid { string: "@U@02" } name: "Song" }
        cue_identifiers { string: "@U@31" }
        cue_identifiers { string: "@U@32" }
      }
      @CUES@
    }
    cue_index: @INDEX@
  }
  @CUE@
)";
    text =
        Filled(text, {{"@CUES@", cue(1, "cues") + cue(2, "cues")}, {"@CUE@", cue(slide, "cue")}});
    if (item >= 0) {
        text += R"(  playlist {
    uuid { string: "@U@A0" }
    name: "Keys"
    type: TYPE_PLAYLIST
    items {
      items { uuid { string: "@U@A1" } name: "Keyed song" @KEYED@ }
      items {
        uuid { string: "@U@A2" }
        name: "Slot"
        placeholder { linked_data { uuid { string: "@U@A3" } name: "Keyed song" @KEYED@ } }
      }
    }
  }
  trigger_options {
    trigger_source {
      playlist_location {
        identifier { string: "@U@A0" }
        item_identifier { string: "@ITEM@" }
      }
    }
    network_identifier { identifiers { index: @PLACE@ } identifiers { index: @INDEX@ } }
  }
)";
    } else {
        text += "  trigger_options { network_identifier { identifiers { index: @INDEX@ } } }\n";
    }
    const std::string u = "C4C40000-0000-4000-8000-0000000000";
    return Filled(text + "}\n",
                  {{"@KEYED@", "presentation { user_music_key { music_key: " + itemKey + " } }"},
                   {"@ITEM@", u + (item == 0 ? "A1" : "A2")},
                   {"@PLACE@", std::to_string(item)},
                   {"@INDEX@", std::to_string(slide - 1)},
                   {"@U@", u}});
}

// Played once: the chords of presentations keyed by themselves, then of a song fired from
// playlist items that ask for a key of their own.
class ChordShowTest : public PlayedOnceTest<ChordShowTest> {
protected:
    static void SetUpTestSuite() {
        PlayOnce(
            [](ShowFolder& folder, std::string* error) {
                return folder.Make(
                    error, {{"chords-c.pbtxt", ChordSong("000000000C", "MUSIC_KEY_C")},
                            {"chords-fs.pbtxt", ChordSong("00000000F5", "MUSIC_KEY_F_SHARP")},
                            {"keyed-item-1.pbtxt", KeyedSongCue(1, 0)},
                            {"keyed-item-2.pbtxt", KeyedSongCue(2, 0)},
                            {"keyed-slot-1.pbtxt", KeyedSongCue(1, 1)},
                            {"keyed-slot-2.pbtxt", KeyedSongCue(2, 1)},
                            {"keyed-slot-e-1.pbtxt", KeyedSongCue(1, 1, "MUSIC_KEY_E")},
                            {"keyed-item-e-1.pbtxt", KeyedSongCue(1, 0, "MUSIC_KEY_E")},
                            {"keyed-item-e-2.pbtxt", KeyedSongCue(2, 0, "MUSIC_KEY_E")},
                            {"keyed-alone-1.pbtxt", KeyedSongCue(1, -1)}});
            },
            "at 0 trigger cue 1 of presentation chords-c\n"
            "at 0.5 frames in-c\n"
            "at 1.0 trigger cue 1 of presentation chords-fs\n"
            "at 1.5 frames in-fs\n"
            "at 2.0 trigger cue 1 of presentation chords-c\n"
            "at 2.5 frames back-in-c\n"
            // The keyed song from its item, while another song is on air, then its second
            // slide.
            "at 3.0 trigger keyed-item-1\n"
            "at 3.5 frames item-first\n"
            "at 4.0 trigger keyed-item-2\n"
            "at 4.5 frames item-second\n"
            // The same song from no playlist, while it is on air from its item.
            "at 5.0 trigger keyed-alone-1\n"
            "at 5.5 frames alone\n"
            // From the placeholder, with nothing on air.
            "at 6.0 clear slide\n"
            "at 6.5 trigger keyed-slot-1\n"
            "at 7.0 frames slot-first\n"
            "at 7.5 trigger keyed-slot-2\n"
            "at 8.0 frames slot-second\n"
            // The placeholder relinked to an item asking for E, its first slide fired while
            // its second is on air; then the plain item changed from F# to E while on air.
            "at 8.5 trigger keyed-slot-e-1\n"
            "at 9.0 frames relinked-first\n"
            "at 11.5 frames relinked-later\n"
            "at 12.0 trigger keyed-item-1\n"
            "at 12.5 trigger keyed-item-e-2\n"
            "at 13.0 frames changed-second\n"
            "at 13.5 trigger keyed-item-e-1\n"
            "at 14.0 frames changed-first\n");
    }
    void SetUp() override {
        PlayedOnceTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(played_->exitCode, 0) << played_->output;
        }
    }
    // Columns holding the chord's yellow in the element's upper part, from the first to the
    // last.
    static int ChordWidth(const std::string& label) {
        const zelhost::testing::PngFrame png = Frame(label);
        int first = -1;
        int last = -1;
        for (int x = 160; x < 1760 && x < png.width; ++x) {
            for (int y = 240; y < 840 && y < png.height; ++y) {
                const size_t i = (size_t(y) * size_t(png.width) + size_t(x)) * 4;
                if (png.rgba[i] > 160 && png.rgba[i + 1] > 160 && png.rgba[i + 2] < 80) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        return first < 0 ? 0 : last - first + 1;
    }
};

// The first song's chord stays C; the second's, triggered while the first is on air, is F#
// (wider: two signs), not the C the slide on air would give it.
TEST_F(ChordShowTest, ChordsFollowTheKeyOfTheTriggeredPresentation) {
    const int c = ChordWidth("in-c");
    ASSERT_GT(c, 10) << "the chord is drawn";
    EXPECT_GT(ChordWidth("in-fs"), c * 3 / 2) << "F#, not C";
    EXPECT_EQ(ChordWidth("back-in-c"), c) << "C again";
}

// A song keyed C -> D fired from a playlist item that asks for F# shows F# from its first slide
// on (fired while another song is on air, or nothing), whether the item is its own or the one
// a placeholder holds; fired from no playlist it shows its own D (one sign, as narrow as C).
TEST_F(ChordShowTest, ChordsFollowTheKeyOfThePlaylistItem) {
    const int c = ChordWidth("in-c");
    ASSERT_GT(c, 10) << "the chord is drawn";
    for (const char* label : {"item-first", "item-second", "slot-first", "slot-second"}) {
        EXPECT_GT(ChordWidth(label), c * 3 / 2) << label << ": F#, the item's key";
    }
    const int alone = ChordWidth("alone");
    EXPECT_GT(alone, c / 2) << "the chord is drawn";
    EXPECT_LT(alone, c * 5 / 4) << "D, the song's own key";
}

// The item on air changed to ask for E (or the placeholder relinked to one that does): the
// next slide fired from that place shows E (as narrow as C), not the F# of the slide on air,
// and keeps it.
TEST_F(ChordShowTest, ChordsFollowAnItemChangedOnAir) {
    const int c = ChordWidth("in-c");
    ASSERT_GT(c, 10) << "the chord is drawn";
    for (const char* label :
         {"relinked-first", "relinked-later", "changed-second", "changed-first"}) {
        const int width = ChordWidth(label);
        EXPECT_GT(width, c / 2) << label << ": the chord is drawn";
        EXPECT_LT(width, c * 5 / 4) << label << ": E, the changed item's key";
    }
}

// ---- Slide text laid out line by line
//
// Slides of one white text element on black, each fired as a cue file of its own.

// A slide whose text element (DejaVu Sans, white) holds `body` (RTF after the font and colour
// tables) in a box `width` wide from (160, 40).
std::string TextSlideCue(const std::string& id, const std::string& body, int width) {
    return Filled(R"(trigger_cue {
  cue {
    uuid { string: "7E470000-0000-4000-8000-@ID@0001" }
    name: "Text @ID@"
    actions {
      uuid { string: "7E470000-0000-4000-8000-@ID@0002" }
      name: "Text @ID@"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "7E470000-0000-4000-8000-@ID@0003" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { alpha: 1 }
            elements {
              element {
                uuid { string: "7E470000-0000-4000-8000-@ID@0004" }
                name: "Text"
                bounds { origin { x: 160 y: 40 } size { width: @WIDTH@ height: 1000 } }
                opacity: 1
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\cf1 @BODY@}"
                }
              }
              info: 3
            }
          }
        }
      }
    }
  }
}
)",
                  {{"@ID@", id}, {"@WIDTH@", std::to_string(width)}, {"@BODY@", body}});
}

// Rows and columns of a frame where the text's white shows.
struct Ink {
    int top = -1, bottom = -1, left = -1, right = -1;
    bool Any() const { return top >= 0; }
    int Width() const { return Any() ? right - left + 1 : 0; }
};

Ink InkOf(const zelhost::testing::PngFrame& frame, int y0 = 0, int y1 = 1 << 30) {
    Ink ink;
    for (int y = std::max(y0, 0); y < std::min(y1, frame.height); ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const auto rgb = frame.Pixel(x, y);
            if (rgb[0] > 128 && rgb[1] > 128 && rgb[2] > 128) {
                ink.top = ink.top < 0 ? y : ink.top;
                ink.bottom = y;
                ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
        }
    }
    return ink;
}

// The Arabic letter beh (U+0628), as the RTF of a cue file writes it.
constexpr const char* kBeh = "\\\\u1576?";

class TextLayoutShowTest : public PlayedOnceTest<TextLayoutShowTest> {
protected:
    static void SetUpTestSuite() {
        const std::string beh = kBeh;
        const std::string behs = "\\\\fs200 " + beh + beh;
        PlayOnce(
            [&](ShowFolder& folder, std::string* error) {
                return folder.Make(
                    error,
                    {// Two behs in a box narrower than one: the word is split, a letter a line.
                     {"beh-split.pbtxt", TextSlideCue("00000001", behs, 60)},
                     // Each beh a paragraph of its own, in the same box.
                     {"beh-apart.pbtxt",
                      TextSlideCue("00000002", "\\\\fs200 " + beh + "\\\\par " + beh, 60)},
                     // The word on one line: its letters join.
                     {"beh-whole.pbtxt", TextSlideCue("00000003", behs, 1600)},
                     // "Bottom" (30 pt) after an empty line of 200 pt, a line of a full stop at
                     // 200 pt, and an empty line of 30 pt.
                     {"empty-tall.pbtxt",
                      TextSlideCue("00000004", "\\\\fs60 Top\\\\par\\\\fs400\\\\par\\\\fs60 Bottom",
                                   1600)},
                     {"dot-tall.pbtxt",
                      TextSlideCue("00000005",
                                   "\\\\fs60 Top\\\\par\\\\fs400 .\\\\par\\\\fs60 Bottom", 1600)},
                     {"empty-short.pbtxt",
                      TextSlideCue("00000006", "\\\\fs60 Top\\\\par\\\\par\\\\fs60 Bottom",
                                   1600)}});
            },
            "at 0 trigger beh-split\n"
            "at 0.5 frames beh-split\n"
            "at 1.0 trigger beh-apart\n"
            "at 1.5 frames beh-apart\n"
            "at 2.0 trigger beh-whole\n"
            "at 2.5 frames beh-whole\n"
            "at 3.0 trigger empty-tall\n"
            "at 3.5 frames empty-tall\n"
            "at 4.0 trigger dot-tall\n"
            "at 4.5 frames dot-tall\n"
            "at 5.0 trigger empty-short\n"
            "at 5.5 frames empty-short\n");
    }
    void SetUp() override {
        PlayedOnceTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(played_->exitCode, 0) << played_->output;
        }
    }
};

// A word split over two lines by the box's width shapes each line's part on its own: each
// line's beh stands alone (its isolated form), drawn exactly as the same letters written as
// two paragraphs, not as the word's joined first and last forms.
TEST_F(TextLayoutShowTest, EachLinesPartOfAWordIsShapedOnItsOwn) {
    const auto split = Frame("beh-split");
    const auto apart = Frame("beh-apart");
    const auto whole = Frame("beh-whole");
    const Ink splitInk = InkOf(split);
    const Ink wholeInk = InkOf(whole);
    ASSERT_TRUE(splitInk.Any() && wholeInk.Any()) << "the letters are drawn";
    // The unbroken word is one line whose letters join: no column of its ink is empty (letters
    // standing alone, or boxes of a font without them, leave a gap between them).
    EXPECT_LT(wholeInk.bottom - wholeInk.top, (splitInk.bottom - splitInk.top) / 2) << "one line";
    int gaps = 0;
    for (int x = wholeInk.left; x <= wholeInk.right; ++x) {
        bool ink = false;
        for (int y = wholeInk.top; y <= wholeInk.bottom && !ink; ++y) {
            const auto rgb = whole.Pixel(x, y);
            ink = rgb[0] > 128 && rgb[1] > 128 && rgb[2] > 128;
        }
        gaps += ink ? 0 : 1;
    }
    EXPECT_EQ(gaps, 0) << "the word's letters join";
    EXPECT_TRUE(SameRegion(split, apart, 0, 0, 1, 1))
        << "a line's part of the word is drawn as the letter alone";
}

// An empty 200 pt line is as tall as its own font: the line after it stands where it stands
// after a line holding a 200 pt full stop, far below where a 30 pt empty line puts it.
TEST_F(TextLayoutShowTest, AnEmptyLineIsAsTallAsItsOwnFont) {
    const Ink empty = InkOf(Frame("empty-tall"));
    const Ink dot = InkOf(Frame("dot-tall"));
    const Ink shortEmpty = InkOf(Frame("empty-short"));
    ASSERT_TRUE(empty.Any() && dot.Any() && shortEmpty.Any()) << "the text is drawn";
    // "Bottom" has no descender: its baseline is the frame's last row of ink.
    EXPECT_EQ(empty.bottom, dot.bottom) << "Bottom after the empty line and after the stop";
    EXPECT_GT(empty.bottom, shortEmpty.bottom + 150) << "not where a 30 pt line puts it";
}

// ---- File and web feeds on air
//
// A slide whose text elements show feeds: a plain text file, an RTF file of more than a megabyte
// (one short line, then a long ignorable group), which is read up to 1 MiB with the groups the
// cut left open closed, so the line still shows, and an RSS feed from a local server, fetched in
// the background after the slide first drew it empty.

// A text element at `y` whose own text is "x", with the data links `links` (pbtxt).
std::string LinkedTextElement(int id, int y, const std::string& links) {
    char text[2048];
    std::snprintf(text, sizeof text,
                  "elements { element { uuid { string: \"FEED0000-0000-4000-8000-%012d\" } "
                  "name: \"Feed %d\" bounds { origin { x: 0 y: %d } size { width: 1920 "
                  "height: 200 } } opacity: 1 path { closed: true shape { type: TYPE_RECTANGLE } } "
                  "text { rtf_data: \"{\\\\rtf1\\\\ansi\\\\deff0{\\\\fonttbl{\\\\f0 DejaVu "
                  "Sans;}}\\\\f0\\\\fs120 x}\" attributes { font { name: \"DejaVu Sans\" family: "
                  "\"DejaVu Sans\" size: 60 } text_solid_fill { red: 1 green: 1 blue: 1 alpha: 1 } "
                  "} } } info: 3 %s }\n",
                  id, id, y, links.c_str());
    return text;
}

// A text element at `y` whose text comes from the file at `path`; `before` holds data links that
// come first.
std::string FeedElement(int id, int y, const std::string& path, const std::string& before = {}) {
    return LinkedTextElement(id, y,
                             before + " data_links { file_feed { url { absolute_string: \"file://" +
                                 path + "\" platform: PLATFORM_MACOS } } }");
}

// Bright pixels in rows [y0, y1) of a frame: text drawn there.
int BrightPixels(const zelhost::testing::PngFrame& frame, int y0, int y1) {
    int bright = 0;
    for (int y = y0; y < y1 && y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t i = (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
            bright += frame.rgba[i] > 160 && frame.rgba[i + 1] > 160 && frame.rgba[i + 2] > 160;
        }
    }
    return bright;
}

// A white text element at `y` of the RTF text `rtf` in DejaVu Sans at 60 points, in capitals
// when `capitals` is set (pbtxt).
std::string CapitalsElement(int id, int y, const std::string& rtf, bool capitals) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "elements { element { uuid { string: \"CA950000-0000-4000-8000-%012d\" } "
                  "name: \"Capitals %d\" bounds { origin { x: 0 y: %d } size { width: 1920 "
                  "height: 200 } } opacity: 1 path { closed: true shape { type: TYPE_RECTANGLE } } "
                  "text { rtf_data: \"{\\\\rtf1\\\\ansi\\\\deff0{\\\\fonttbl{\\\\f0 DejaVu "
                  "Sans;}}{\\\\colortbl;\\\\red255\\\\green255\\\\blue255;}\\\\f0\\\\fs120"
                  "\\\\cf1 %s}\" attributes { font { name: \"DejaVu Sans\" family: \"DejaVu Sans\" "
                  "size: 60 } %s } } } }\n",
                  id, id, y, rtf.c_str(),
                  capitals ? "custom_attributes { range { start: 0 end: 100 } capitalization: "
                             "CAPITALIZATION_ALL_CAPS }"
                           : "");
    return text;
}

TEST(FileFeedShowTest, PlainAndLargeRtfFeedsShowTheirText) {
    zel_test::LocalHttpServer server;
    // The feed answers late, after the slide has drawn its element (empty) and settled.
    server.Set("/news.xml", {200,
                             "<rss><channel><item><title>Doors open at 7</title></item>"
                             "</channel></rss>",
                             "", std::chrono::milliseconds(3000)});
    ShowFolder folder;
    std::string error;
    std::string plainPath;
    std::string rtfPath;
    ASSERT_TRUE(folder.Make(&error, [&](const fs::path& source) {
        // Beside the show's source, in the folder the test removes.
        plainPath = (source.parent_path() / "news.txt").string();
        rtfPath = (source.parent_path() / "news.rtf").string();
        std::ofstream(plainPath, std::ios::binary) << "\n\nDoors open at 7\r\n";
        std::ofstream(rtfPath, std::ios::binary)
            << "{\\rtf1\\ansi{\\fonttbl\\f0 DejaVu Sans;}\\f0 {\\*\\zelpadding "
            << std::string((1u << 20) + 4096, 'x') << "}Doors open at 7}";
        const std::string cue =
            "trigger_cue { cue { uuid { string: \"FEED0000-0000-4000-8001-000000000001\" } "
            "name: \"Feeds\" actions { uuid { string: \"FEED0000-0000-4000-8002-000000000001\" "
            "} name: \"Feeds\" isEnabled: true type: ACTION_TYPE_PRESENTATION_SLIDE slide { "
            "presentation { base_slide { uuid { string: "
            "\"FEED0000-0000-4000-8003-000000000001\" } size { width: 1920 height: 1080 } "
            "draws_background_color: true background_color { blue: 0.3 alpha: 1 }\n" +
            FeedElement(1, 0, plainPath) + FeedElement(2, 780, rtfPath) +
            // A group colour claims the element's text before its feed: it keeps its own "x".
            FeedElement(3, 260, plainPath, "data_links { group_color { } }") +
            LinkedTextElement(4, 520,
                              "data_links { rss_feed { url { absolute_string: \"" +
                                  server.Url("/news.xml") + "\" } text_delimiter: \" \" } }") +
            "} } } } } }\n";
        // Capitals longer than their letters (each sharp s becomes SS) beside the same
        // capitals typed out: every letter shows, the last one too.
        const std::string capitals =
            "trigger_cue { cue { uuid { string: \"CA950000-0000-4000-8001-000000000001\" } "
            "name: \"Capitals\" actions { uuid { string: "
            "\"CA950000-0000-4000-8002-000000000001\" } name: \"Capitals\" isEnabled: true "
            "type: ACTION_TYPE_PRESENTATION_SLIDE slide { presentation { base_slide { uuid { "
            "string: \"CA950000-0000-4000-8003-000000000001\" } size { width: 1920 height: "
            "1080 } draws_background_color: true background_color { blue: 0.3 alpha: 1 }\n" +
            CapitalsElement(1, 100, "Gro\\\\'dfe Stra\\\\'dfe ab", true) +
            CapitalsElement(2, 700, "GROSSE STRASSE AB", false) + "} } } } } }\n";
        return std::ofstream(source / "cues" / "feeds.pbtxt") << cue &&
               std::ofstream(source / "cues" / "capitals.pbtxt") << capitals;
    })) << error;
    // The slide is shown once: the web feed's text comes with the redraw its fetch starts. The
    // engine's clock runs in real time, so the frame comes well after the late answer, also when
    // a loaded machine takes seconds to prepare the slide (the fetch starts with it).
    const RunResult played =
        folder.Play("at 0 trigger feeds\nat 10 frames feeds\nat 10.5 trigger capitals\n"
                    "at 11 frames capitals\n",
                    {"--clock", "steady"});
    ASSERT_EQ(played.exitCode, 0) << played.output;
    zelhost::testing::PngFrame frame;
    ASSERT_TRUE(frame.Read((folder.root / "frames" / "feeds-audience-projector.png").string()));
    const int plain = BrightPixels(frame, 0, 200);
    EXPECT_GT(plain, 500) << "the plain feed's line";
    // The RTF feed's text comes after more than 1 MiB of padding: the whole file is read.
    EXPECT_GT(BrightPixels(frame, 780, 980), 500) << "the RTF feed's line, after the padding";
    // The coloured element's own "x" is black on the blue background; its feed's line would be
    // white.
    int black = 0;
    for (int y = 260; y < 460; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t i = (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
            black += frame.rgba[i] < 40 && frame.rgba[i + 1] < 40 && frame.rgba[i + 2] < 40;
        }
    }
    EXPECT_GT(black, 100) << "the coloured element's own text";
    EXPECT_EQ(BrightPixels(frame, 260, 460), 0) << "the coloured element took its feed's text";
    EXPECT_GT(BrightPixels(frame, 520, 720), plain / 2) << "the RSS feed's line";
    EXPECT_GE(server.Requests("/news.xml"), 1);
    // Nothing but the four lines is bright.
    EXPECT_EQ(BrightPixels(frame, 200, 260), 0);
    EXPECT_EQ(BrightPixels(frame, 460, 520), 0);
    EXPECT_EQ(BrightPixels(frame, 720, 780), 0);

    zelhost::testing::PngFrame capitalsFrame;
    ASSERT_TRUE(
        capitalsFrame.Read((folder.root / "frames" / "capitals-audience-projector.png").string()));
    const int made = BrightPixels(capitalsFrame, 100, 300);
    const int typed = BrightPixels(capitalsFrame, 700, 900);
    EXPECT_GT(typed, 500);
    EXPECT_NEAR(made, typed, typed / 50) << "the capitals made from sharp s and the typed ones";
}

// ---- Installed fonts known by what their own tables say
//
// The engine's catalogue opens every installed face and takes its names from the face's name
// table. A face there may carry a PostScript name that fontconfig's listing never shows (it keeps
// one per face); slide text that names the face by it draws in that face.

// A white text element at `y` whose RTF text names the font `font` (pbtxt).
std::string NamedFontElement(int id, int y, const std::string& font, const std::string& text) {
    char element[1024];
    std::snprintf(element, sizeof element,
                  "elements { element { uuid { string: \"F0A70000-0000-4000-8000-%012d\" } "
                  "name: \"Font %d\" bounds { origin { x: 0 y: %d } size { width: 1920 "
                  "height: 200 } } opacity: 1 path { closed: true shape { type: TYPE_RECTANGLE } } "
                  "text { rtf_data: \"{\\\\rtf1\\\\ansi\\\\deff0{\\\\fonttbl{\\\\f0 %s;}}"
                  "{\\\\colortbl;\\\\red255\\\\green255\\\\blue255;}\\\\f0\\\\fs120\\\\cf1 %s}\" "
                  "attributes { font { name: \"%s\" family: \"%s\" size: 60 } } } } }\n",
                  id, id, y, font.c_str(), text.c_str(), font.c_str(), font.c_str());
    return element;
}

// The bright pixels of rows [y0, y1) and the columns they span.
struct InkBand {
    int bright = 0;
    int left = -1;
    int right = -1;
};
InkBand BandOf(const zelhost::testing::PngFrame& frame, int y0, int y1) {
    InkBand band;
    for (int y = y0; y < y1 && y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t i = (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
            if (frame.rgba[i] > 160 && frame.rgba[i + 1] > 160 && frame.rgba[i + 2] > 160) {
                ++band.bright;
                band.left = band.left < 0 ? x : std::min(band.left, x);
                band.right = std::max(band.right, x);
            }
        }
    }
    return band;
}

TEST(InstalledFontShowTest, AFaceIsFoundByTheSecondPostScriptNameOfItsOwnTable) {
    const fs::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    if (!fs::exists(mono)) {
        GTEST_SKIP() << "fixture font absent";
    }
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, [&](const fs::path& source) {
        // The user's own fonts folder of the zelhost below (XDG_DATA_HOME/fonts): DejaVu Sans
        // Mono with a second PostScript name.
        if (!zel::testing::WriteFontWithSecondPostScriptName(
                mono, source.parent_path() / "data" / "fonts" / "SecondName.ttf",
                "ZelSecondName")) {
            return false;
        }
        const std::string cue =
            "trigger_cue { cue { uuid { string: \"F0A70000-0000-4000-8001-000000000001\" } "
            "name: \"Font names\" actions { uuid { string: "
            "\"F0A70000-0000-4000-8002-000000000001\" } name: \"Font names\" isEnabled: true "
            "type: ACTION_TYPE_PRESENTATION_SLIDE slide { presentation { base_slide { uuid { "
            "string: \"F0A70000-0000-4000-8003-000000000001\" } size { width: 1920 height: "
            "1080 } draws_background_color: true background_color { blue: 0.3 alpha: 1 }\n" +
            NamedFontElement(1, 100, "ZelSecondName", "iiiiiiii") +
            NamedFontElement(2, 400, "DejaVuSansMono", "iiiiiiii") +
            // Where a name nobody has falls to.
            NamedFontElement(3, 700, "ZelNobodysName", "iiiiiiii") + "} } } } } }\n";
        return static_cast<bool>(std::ofstream(source / "cues" / "fontnames.pbtxt") << cue);
    })) << error;
    // zelhost inherits these: fontconfig lists the fonts folder under XDG_DATA_HOME and keeps
    // its cache for it in the test's folder.
    ::setenv("XDG_DATA_HOME", (folder.root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder.root / "cache").c_str(), 1);
    const RunResult played = folder.Play("at 0 trigger fontnames\nat 0.5 frames fontnames\n");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    zelhost::testing::PngFrame frame;
    ASSERT_TRUE(frame.Read((folder.root / "frames" / "fontnames-audience-projector.png").string()));
    const InkBand second = BandOf(frame, 100, 300);
    const InkBand reference = BandOf(frame, 400, 600);
    const InkBand nobody = BandOf(frame, 700, 900);
    ASSERT_GT(reference.bright, 200) << "the monospaced reference line";
    ASSERT_GT(nobody.bright, 200) << "the line in the font an unknown name falls to";
    // Eight i's of a monospaced face take far more room than those of the proportional face an
    // unknown name gets.
    ASSERT_GT(reference.right - reference.left, 2 * (nobody.right - nobody.left));
    // Named by its second PostScript name, the face draws the line exactly as by its first.
    EXPECT_EQ(second.bright, reference.bright);
    EXPECT_EQ(second.left, reference.left);
    EXPECT_EQ(second.right, reference.right);
}

// A user's font cut short while the engine runs, after the catalogue described it and before any
// text used it: the engine reads faces with plain reads of its own, so the text in that font
// loses its glyphs and the show goes on (a mapped file would fault the process at the first
// glyph read past the cut).
TEST(InstalledFontShowTest, AFontFileCutShortAfterTheCatalogueLeavesTheShowRunning) {
    const fs::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    if (!fs::exists(mono)) {
        GTEST_SKIP() << "fixture font absent";
    }
    ShowFolder folder;
    std::string error;
    const auto cue = [](int id, const std::string& name, const std::string& elements) {
        char head[768];
        std::snprintf(head, sizeof head,
                      "trigger_cue { cue { uuid { string: \"F0A71000-0000-4000-8001-%012d\" } "
                      "name: \"%s\" actions { uuid { string: "
                      "\"F0A71000-0000-4000-8002-%012d\" } name: \"%s\" isEnabled: true "
                      "type: ACTION_TYPE_PRESENTATION_SLIDE slide { presentation { base_slide { "
                      "uuid { string: \"F0A71000-0000-4000-8003-%012d\" } size { width: 1920 "
                      "height: 1080 } draws_background_color: true background_color { blue: 0.3 "
                      "alpha: 1 }\n",
                      id, name.c_str(), id, name.c_str(), id);
        return std::string(head) + elements + "} } } } } }\n";
    };
    ASSERT_TRUE(folder.Make(&error, [&](const fs::path& source) {
        // The user's own fonts folder of the zelhost below (XDG_DATA_HOME/fonts).
        if (!zel::testing::WriteFontWithSecondPostScriptName(
                mono, source.parent_path() / "data" / "fonts" / "CutShort.ttf", "ZelCutShort")) {
            return false;
        }
        return std::ofstream(source / "cues" / "before.pbtxt")
                   << cue(1, "before", NamedFontElement(1, 400, "DejaVuSansMono", "iiiiiiii")) &&
               std::ofstream(source / "cues" / "cut.pbtxt")
                   << cue(2, "cut",
                          NamedFontElement(1, 100, "ZelCutShort", "mwmwmwmw") +
                              NamedFontElement(2, 400, "DejaVuSansMono", "iiiiiiii"));
    })) << error;
    ::setenv("XDG_DATA_HOME", (folder.root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder.root / "cache").c_str(), 1);
    std::ofstream(folder.root / "test.script")
        << "at 0 trigger before\nat 0.5 frames before\nat 8 trigger cut\nat 8.5 frames cut\n";
    const fs::path output = folder.root / "zelhost.out";
    // The engine's clock runs in real time: the first frame says the catalogue is built (its text
    // waited for it), and the file is cut long before the second cue.
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (folder.root / "frames").string(),
         "--script", (folder.root / "test.script").string(), "--clock", "steady",
         (folder.root / "show").string()},
        output.string());
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    ASSERT_GT(pid, 0);
    const fs::path before = folder.root / "frames" / "before-audience-projector.png";
    const bool shown = zel::testing::Eventually([&] { return fs::exists(before); },
                                                std::chrono::seconds(60));
    if (shown) {
        fs::resize_file(folder.root / "data" / "fonts" / "CutShort.ttf", 2048);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream log(output);
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(shown) << said;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
    ASSERT_EQ(WEXITSTATUS(status), 0) << said;
    zelhost::testing::PngFrame frame;
    ASSERT_TRUE(frame.Read((folder.root / "frames" / "cut-audience-projector.png").string()));
    // The line in the other font is drawn as before. The cut font's line (other letters than
    // the reference line's, so nothing of it can come from what that line shaped or drew) has
    // nothing of its own left to read: it falls back or stays empty, and the show goes on.
    EXPECT_GT(BandOf(frame, 400, 600).bright, 200);
}

// ---- Background effects, dissolves and media effects on air
//
// A show of our own beside the sample's cues, drawn by the 2D library as a host's show is:
// effect fills over the slide's own elements (a 960 x 540 slide shown at 1080p), over a picture
// and a playing video on the media layer, dissolving in and out, a slide dissolving in onto the
// empty slide layer, and a picture element whose media carries an effect.

// A slide element of the given place with a closed rectangle and `fill` (pbtxt).
std::string Rectangle(int id, int x, int y, int w, int h, const std::string& fill) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "elements { element { uuid { string: \"E11EC700-0000-4000-8000-%012d\" } "
                  "bounds { origin { x: %d y: %d } size { width: %d height: %d } } opacity: 1 "
                  "path { closed: true shape { type: TYPE_RECTANGLE } } fill { enable: true %s } "
                  "} }\n",
                  id, x, y, w, h, fill.c_str());
    return text;
}

constexpr const char* kDissolve =
    "transition { duration: 1 effect { render_id: \"EC52A828-AD85-4602-B70C-1DEE7C904DB6\" "
    "name: \"Dissolve\" } }";
constexpr const char* kCut = "transition { duration: 0 }";
constexpr const char* kInvert = "backgroundEffect { backgroundInvert { } }";
// The blur alone (saturation 1), not mixed with the sharp picture beneath.
constexpr const char* kBlur =
    "backgroundEffect { backgroundBlur { saturation: 1 blur_amount: 0.5 } }";

// The engine's two effects as a media's drawing carries them.
constexpr const char* kMediaInvert =
    "effects { enabled: true name: \"Background Invert\" render_id: "
    "\"2B7C4E1D-8A3F-4C6B-9D5E-7F1A2B3C4D5E\" }";
constexpr const char* kMediaBlur =
    "effects { enabled: true name: \"Background Blur\" render_id: "
    "\"9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B\" }";

// A cue of one presentation slide; `background` empty: a slide that draws none.
std::string SlideCue(int id, int width, int height, const std::string& background,
                     const std::string& elements, const std::string& transition) {
    char head[1024];
    std::snprintf(head, sizeof head,
                  "trigger_cue { cue { uuid { string: \"C0E0C000-0000-4000-8000-%012d\" } "
                  "name: \"Effects %d\" actions { uuid { string: "
                  "\"C0E0C000-0000-4000-8001-%012d\" } name: \"Effects %d\" isEnabled: true "
                  "type: ACTION_TYPE_PRESENTATION_SLIDE slide { presentation { base_slide { "
                  "uuid { string: \"C0E0C000-0000-4000-8002-%012d\" } size { width: %d "
                  "height: %d } ",
                  id, id, id, id, id, width, height);
    std::string cue = head;
    if (!background.empty()) {
        cue += "draws_background_color: true background_color { " + background + " } ";
    }
    return cue + "\n" + elements + "} " + transition + " } } } } }\n";
}

// A cue putting a file of the show's media folder on the media layer, cut in; `effects`
// (pbtxt) are the media's drawing effects.
std::string MediaCue(int id, const std::string& file, const std::string& kind,
                     const std::string& effects = "") {
    char text[1536];
    std::snprintf(text, sizeof text,
                  "trigger_cue { cue { uuid { string: \"C0E0C000-0000-4000-8003-%012d\" } "
                  "name: \"Media %d\" actions { uuid { string: "
                  "\"C0E0C000-0000-4000-8004-%012d\" } name: \"Media %d\" isEnabled: true "
                  "type: ACTION_TYPE_MEDIA media { element { uuid { string: "
                  "\"C0E0C000-0000-4000-8005-%012d\" } url { local { root: ROOT_SHOW path: "
                  "\"media/%s\" } } %s { drawing { scale_behavior: SCALE_BEHAVIOR_FILL %s } } } "
                  "layer_type: LAYER_TYPE_BACKGROUND %s } } } }\n",
                  id, id, id, id, id, file.c_str(), kind.c_str(), effects.c_str(), kCut);
    return text;
}

// A picture of `width` x `height` in `rgb` per pixel.
bool WritePicture(const fs::path& path, int width, int height,
                  const std::function<std::array<uint8_t, 3>(int, int)>& rgb) {
    zelhost::testing::PngFrame picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto c = rgb(x, y);
            uint8_t* p = &picture.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    }
    return picture.Write(path.string());
}

// The fill of the authoring example's blur band, as the example writes it; empty when the
// example has none.
std::string AuthoringBlurBandFill() {
    std::ifstream in(fs::path(ZEL_AUTHORING_EXAMPLES) / "blur-band.pbtxt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("backgroundEffect {");
        if (at != std::string::npos && line.find('#') == std::string::npos) {
            return line.substr(at);
        }
    }
    return {};
}

bool AddEffectShow(const fs::path& source, std::string* error) {
    const fs::path media = source / "media";
    // A checkerboard of 30 px black and white cells, and a flat green.
    if (!WritePicture(media / "checker.png", 240, 240,
                      [](int x, int y) {
                          const uint8_t v = ((x / 30) + (y / 30)) % 2 == 0 ? 255 : 0;
                          return std::array<uint8_t, 3>{v, v, v};
                      }) ||
        !WritePicture(media / "green.png", 64, 36,
                      [](int, int) {
                          return std::array<uint8_t, 3>{0, 255, 0};
                      }) ||
        !WritePicture(media / "blue.png", 64, 36, [](int, int) {
            return std::array<uint8_t, 3>{0, 0, 255};
        })) {
        *error = "cannot write the pictures";
        return false;
    }
    zel::testing::ClipFormat bars;
    bars.bars = true;
    bars.counter = false;
    bars.seconds = 4.0;
    if (!zel::testing::MakeVideo((media / "bars.mkv").string(), bars, error)) {
        return false;
    }
    if (!WriteQuadrantsPng(media / "quadrants.png", 64, 36)) {
        *error = "cannot write the quadrants";
        return false;
    }
    const std::string magenta = "color { red: 0.901961 green: 0.117647 blue: 0.901961 alpha: 1 }";
    const std::string checker =
        "media { url { local { root: ROOT_SHOW path: \"media/checker.png\" } } image { } }";
    const std::string invertedChecker =
        "media { url { local { root: ROOT_SHOW path: \"media/checker.png\" } } image { drawing { "
        "effects { enabled: true name: \"Background Invert\" render_id: "
        "\"2B7C4E1D-8A3F-4C6B-9D5E-7F1A2B3C4D5E\" } } } }";
    const std::string grey = "red: 0.156863 green: 0.156863 blue: 0.156863 alpha: 1";
    const std::string band = AuthoringBlurBandFill();
    if (band.find("backgroundBlur") == std::string::npos) {
        *error = "the authoring example has no blur band";
        return false;
    }
    const std::pair<const char*, std::string> cues[] = {
        // The magenta rectangle under an invert band, a checkerboard under a blur band.
        {"fx-own",
         SlideCue(
             1, 960, 540, grey,
             Rectangle(1, 260, 250, 200, 100, magenta) + Rectangle(2, 360, 230, 200, 140, kInvert) +
                 Rectangle(3, 620, 100, 240, 240, checker) + Rectangle(4, 600, 180, 280, 80, kBlur),
             kDissolve)},
        // Bands of a slide without a background, over what the media layer shows.
        {"fx-bands",
         SlideCue(2, 1920, 1080, "",
                  Rectangle(5, 0, 400, 960, 200, kInvert) + Rectangle(6, 960, 400, 960, 200, kBlur),
                  kDissolve)},
        {"fx-nothing", SlideCue(3, 1920, 1080, "", "", kDissolve)},
        // The same picture plain and with the invert effect on its media.
        {"fx-media", SlideCue(4, 1920, 1080, grey,
                              Rectangle(7, 100, 100, 480, 480, checker) +
                                  Rectangle(8, 700, 100, 480, 480, invertedChecker),
                              kCut)},
        {"fx-green", MediaCue(5, "green.png", "image")},
        {"fx-bars", MediaCue(6, "bars.mkv", "video")},
        // The media layer's own media with effects, as the trigger record carries them.
        {"fx-quadrants-invert", MediaCue(7, "quadrants.png", "image", kMediaInvert)},
        {"fx-quadrants-blur", MediaCue(8, "quadrants.png", "image", kMediaBlur)},
        {"fx-bars-invert", MediaCue(9, "bars.mkv", "video", kMediaInvert)},
        {"fx-bars-blur", MediaCue(10, "bars.mkv", "video", kMediaBlur)},
        // The authoring example's band, where the example lays it, over a flat teal (0, 128,
        // 128) with the checkerboard under its left end.
        {"fx-authoring-band", SlideCue(11, 1920, 1080, "green: 0.501961 blue: 0.501961 alpha: 1",
                                       Rectangle(9, 100, 700, 240, 240, checker) +
                                           Rectangle(10, 0, 640, 1920, 400, band),
                                       kCut)},
        // A foreground picture without a transition of its own, fired with an empty slide that
        // pushes in from the top: the picture comes in with the slide's push.
        {"fx-push-with-slide", R"(trigger_cue { cue {
  uuid { string: "C0E0C000-0000-4000-8006-000000000001" } name: "Push With Slide"
  actions { uuid { string: "C0E0C000-0000-4000-8006-000000000002" } name: "Slide" isEnabled: true
    type: ACTION_TYPE_PRESENTATION_SLIDE slide { presentation {
      base_slide { uuid { string: "C0E0C000-0000-4000-8006-000000000003" }
                   size { width: 1920 height: 1080 } }
      transition { duration: 1 effect { render_id: "6F1D3C2A-5B7E-4A8C-9E21-0D4B7A3C5E19"
                                        name: "Push" } } } } }
  actions { uuid { string: "C0E0C000-0000-4000-8006-000000000004" } name: "Blue" isEnabled: true
    type: ACTION_TYPE_MEDIA media { layer_type: LAYER_TYPE_FOREGROUND
      element { uuid { string: "C0E0C000-0000-4000-8006-000000000005" }
                url { local { root: ROOT_SHOW path: "media/blue.png" } }
                image { drawing { scale_behavior: SCALE_BEHAVIOR_STRETCH } } } } } } }
)"},
    };
    for (const auto& [name, text] : cues) {
        std::ofstream(source / "cues" / (std::string(name) + ".pbtxt")) << text;
    }
    return true;
}

class EffectShowTest : public PlayedOnceTest<EffectShowTest> {
protected:
    static void SetUpTestSuite() {
        PlayOnce([](ShowFolder& folder,
                    std::string* error) { return folder.Make(error, AddEffectShow); },

                 // Onto the empty slide layer, dissolving in.
                 "at 0.0 trigger fx-own\n"
                 "at 0.5 frames fx-own-half-in\n"
                 "at 1.5 frames fx-own\n"
                 // Dissolving out.
                 "at 2.0 trigger fx-nothing\n"
                 "at 2.5 frames fx-own-half-out\n"
                 // Bands dissolving in over a picture on the media layer.
                 "at 3.5 trigger fx-green\n"
                 "at 3.6 trigger fx-bands\n"
                 "at 4.1 frames fx-bands-half-in\n"
                 "at 5.0 frames fx-bands-green\n"
                 // Over a playing video, then dissolving out.
                 "at 5.2 trigger fx-bars\n"
                 "at 5.7 frames fx-bands-video\n"
                 "at 5.8 trigger fx-nothing\n"
                 "at 6.3 frames fx-bands-half-out\n"
                 "at 7.0 trigger fx-media\n"
                 "at 7.5 frames fx-media\n"
                 // Media with effects of their own on the media layer, nothing above them.
                 "at 8.0 clear slide\n"
                 "at 8.1 trigger fx-quadrants-invert\n"
                 "at 8.4 frames fx-quadrants-invert\n"
                 "at 8.5 trigger fx-quadrants-blur\n"
                 "at 8.8 frames fx-quadrants-blur\n"
                 "at 9.0 trigger fx-bars-invert\n"
                 "at 9.5 frames fx-bars-invert\n"
                 "at 9.6 trigger fx-bars-blur\n"
                 "at 10.1 frames fx-bars-blur\n"
                 "at 10.2 clear media\n"
                 "at 10.3 trigger fx-authoring-band\n"
                 "at 10.6 frames fx-authoring-band\n"
                 "at 11.0 clear slide\n"
                 "at 11.1 trigger fx-green\n"
                 "at 11.5 trigger fx-push-with-slide\n"
                 "at 12.0 frames fx-push-half\n"
                 "at 13.0 frames fx-push-done\n");
    }
    void SetUp() override {
        PlayedOnceTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(played_->exitCode, 0) << played_->output;
        }
    }
};

using Rgb = std::array<int, 3>;

::testing::AssertionResult Near(const Rgb& got, const Rgb& want, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(got[c] - want[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not within "
                   << tolerance << " of (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The largest change of any colour between pixels two apart along a row from x0 to x1.
int Sharpness(const zelhost::testing::PngFrame& frame, int y, int x0, int x1) {
    int most = 0;
    for (int x = x0; x + 2 < x1; ++x) {
        const Rgb a = frame.Pixel(x, y);
        const Rgb b = frame.Pixel(x + 2, y);
        for (int c = 0; c < 3; ++c) {
            most = std::max(most, std::abs(a[c] - b[c]));
        }
    }
    return most;
}

// The effects filter the slide's own elements beneath them (the slide is shown at twice its
// size): the magenta under the invert band and the background beside it are inverted, the
// checkerboard's edges under the blur band are soft while the ones above it stay sharp.
TEST_F(EffectShowTest, EffectFillsFilterTheSlidesOwnElements) {
    const auto frame = Frame("fx-own");
    const struct {
        const char* what;
        int x;
        int y;
        Rgb rgb;
    } samples[] = {
        {"background", 200, 200, {40, 40, 40}},
        {"magenta", 560, 600, {230, 30, 230}},
        {"magenta under the invert band", 800, 600, {25, 225, 25}},
        {"background under the invert band", 1000, 480, {215, 215, 215}},
        {"background under the invert band, below the magenta", 960, 720, {215, 215, 215}},
    };
    for (const auto& sample : samples) {
        EXPECT_TRUE(Near(frame.Pixel(sample.x, sample.y), sample.rgb, 2)) << sample.what;
    }
    // The checkerboard: 60 px cells from (1240, 200); the band covers rows 360 to 520.
    EXPECT_GT(Sharpness(frame, 230, 1250, 1710), 150) << "above the band";
    const int blurred = Sharpness(frame, 410, 1250, 1710);
    EXPECT_LT(blurred, 60) << "under the band";
    EXPECT_GT(blurred, 0) << "the cells still show through";
}

// A foreground picture fired with a slide that pushes in takes the slide's whole transition:
// half way through, the blue picture has come down over the top of the screen while the green
// one still fills the bottom (a cross-fade of the same length would mix them everywhere).
TEST_F(EffectShowTest, AForegroundPictureComesInWithItsSlidesPush) {
    const Rgb blue{0, 0, 255};
    const Rgb green{0, 255, 0};
    const auto half = Frame("fx-push-half");
    EXPECT_TRUE(Near(half.At(0.5, 0.1), blue, 4)) << "the top";
    EXPECT_TRUE(Near(half.At(0.5, 0.9), green, 4)) << "the bottom";
    const auto done = Frame("fx-push-done");
    EXPECT_TRUE(Near(done.At(0.5, 0.5), blue, 4));
}

// A slide dissolving in onto the empty slide layer and out again: the frames between both ends
// show it half mixed with the black beneath, its invert band mixed the same way (the inverted
// grey in the band and the grey beside it keep their ratio, 215 : 40).
TEST_F(EffectShowTest, AnEffectSlideDissolvesInOntoAnEmptyLayerAndOutAgain) {
    for (const char* label : {"fx-own-half-in", "fx-own-half-out"}) {
        SCOPED_TRACE(label);
        const auto frame = Frame(label);
        const Rgb outside = frame.Pixel(200, 200);
        const Rgb band = frame.Pixel(1000, 480);
        EXPECT_GT(outside[0], 8) << "not cut in or out";
        EXPECT_LT(outside[0], 32) << "not at its end";
        const double p = outside[0] / 40.0;
        EXPECT_TRUE(Near(
            band, {int(std::lround(p * 215)), int(std::lround(p * 215)), int(std::lround(p * 215))},
            6));
    }
}

// A band of a slide without a background filters the engine layers beneath it: a picture on the
// media layer and a playing video. Dissolving in, its inversion fades in with it (half green,
// half magenta) instead of snapping in at the end; dissolving out, it fades out.
TEST_F(EffectShowTest, BandsFilterLowerLayersAndFadeWithTheirSlide) {
    const auto green = Frame("fx-bands-green");
    EXPECT_TRUE(Near(green.Pixel(480, 500), {255, 0, 255}, 2)) << "green inverted";
    EXPECT_TRUE(Near(green.Pixel(480, 200), {0, 255, 0}, 2)) << "outside the band";
    EXPECT_TRUE(Near(green.Pixel(1440, 500), {0, 255, 0}, 2)) << "a flat colour blurred";

    const auto halfIn = Frame("fx-bands-half-in");
    const Rgb mixed = halfIn.Pixel(480, 500);
    EXPECT_GT(mixed[0], 60) << "the inversion fades in";
    EXPECT_LT(mixed[0], 195) << "the inversion fades in";
    EXPECT_TRUE(Near(mixed, {mixed[0], 255 - mixed[0], mixed[0]}, 4));

    // The bars: eight of 240 px from white to black. In the invert band each bar shows inverted;
    // in the blur band (from x 960) the edges between the bars are soft, above it sharp.
    const auto video = Frame("fx-bands-video");
    for (int bar = 0; bar < 4; ++bar) {
        const Rgb above = video.Pixel(bar * 240 + 120, 200);
        const Rgb in = video.Pixel(bar * 240 + 120, 500);
        EXPECT_TRUE(Near(in, {255 - above[0], 255 - above[1], 255 - above[2]}, 3)) << bar;
    }
    EXPECT_GT(Sharpness(video, 200, 1000, 1900), 60) << "above the band";
    EXPECT_LT(Sharpness(video, 500, 1000, 1900), 25) << "under the band";

    // Half way out: the white bar under the invert band is half inverted.
    const Rgb out = Frame("fx-bands-half-out").Pixel(120, 500);
    EXPECT_GT(out[0], 60);
    EXPECT_LT(out[0], 195);
}

// The authoring example's blur band (saturation 1) keeps a flat colour exactly as it is, as
// the show-scripts guide says, and still blurs what has edges: the checkerboard under it.
TEST_F(EffectShowTest, TheAuthoringBlurBandKeepsAFlatColour) {
    const auto frame = Frame("fx-authoring-band");
    EXPECT_TRUE(Near(frame.Pixel(1400, 300), {0, 128, 128}, 1)) << "above the band";
    EXPECT_TRUE(Near(frame.Pixel(1400, 840), {0, 128, 128}, 1)) << "under the band";
    EXPECT_TRUE(Near(frame.Pixel(1900, 1030), {0, 128, 128}, 1)) << "near its corner";
    const int cells = Sharpness(frame, 820, 110, 330);
    EXPECT_LT(cells, 60) << "the checkerboard under the band is blurred";
    EXPECT_GT(cells, 0) << "the cells still show through";
}

// A media element's effects filter the media itself, as its thumbnails show it: the picture
// with the invert effect is the plain picture inverted, cell for cell, not hidden.
TEST_F(EffectShowTest, MediaEffectsFilterTheMediaItself) {
    const auto frame = Frame("fx-media");
    int black = 0;
    int white = 0;
    for (int y = 130; y < 560; y += 37) {
        for (int x = 130; x < 560; x += 41) {
            const Rgb plain = frame.Pixel(x, y);
            const Rgb effected = frame.Pixel(x + 600, y);
            EXPECT_TRUE(Near(effected, {255 - plain[0], 255 - plain[1], 255 - plain[2]}, 3))
                << x << ", " << y;
            black += plain[0] < 20 ? 1 : 0;
            white += plain[0] > 235 ? 1 : 0;
        }
    }
    EXPECT_GT(black, 10);
    EXPECT_GT(white, 10);
}

// Effects set on the media layer's own media (the trigger record's) filter that media, as its
// thumbnails show it, whatever lies beneath: a still of four quadrants inverted shows each
// quadrant's opposite, blurred its edges go soft and its quadrants keep their colours; a
// playing video of eight bars the same.
TEST_F(EffectShowTest, MediaLayerEffectsFilterTheirOwnStillsAndVideos) {
    const auto quadrantsInverted = Frame("fx-quadrants-invert");
    const struct {
        int x;
        int y;
        Rgb inverted;
        Rgb plain;
    } quadrants[] = {
        {480, 270, {0, 255, 255}, {255, 0, 0}},
        {1440, 270, {255, 0, 255}, {0, 255, 0}},
        {480, 810, {0, 255, 0}, {255, 0, 255}},
        {1440, 810, {0, 0, 0}, {255, 255, 255}},
    };
    const auto quadrantsBlurred = Frame("fx-quadrants-blur");
    for (const auto& q : quadrants) {
        EXPECT_TRUE(Near(quadrantsInverted.Pixel(q.x, q.y), q.inverted, 2)) << q.x << ", " << q.y;
        EXPECT_TRUE(Near(quadrantsBlurred.Pixel(q.x, q.y), q.plain, 2)) << q.x << ", " << q.y;
    }
    // 30 output pixels a picture pixel: 30 px left of the red-green edge the inverted picture is
    // still the plain cyan, the blurred one mixes red and green.
    EXPECT_TRUE(Near(quadrantsInverted.Pixel(930, 270), {0, 255, 255}, 2));
    const Rgb edge = quadrantsBlurred.Pixel(930, 270);
    EXPECT_GT(edge[0], 100) << edge[0] << ", " << edge[1];
    EXPECT_GT(edge[1], 40) << edge[0] << ", " << edge[1];

    // The bars (320 x 180, filling the output): eight of 240 px from white to black.
    const auto barsInverted = Frame("fx-bars-invert");
    const auto barsBlurred = Frame("fx-bars-blur");
    for (int bar = 0; bar < 8; ++bar) {
        uint8_t rgb[3];
        zel::testing::BarColour(bar, rgb);
        const Rgb plain{rgb[0], rgb[1], rgb[2]};
        const int x = bar * 240 + 120;
        EXPECT_TRUE(
            Near(barsInverted.Pixel(x, 540), {255 - plain[0], 255 - plain[1], 255 - plain[2]}, 10))
            << bar;
        EXPECT_TRUE(Near(barsBlurred.Pixel(x, 540), plain, 10)) << bar;
    }
    EXPECT_GT(Sharpness(barsInverted, 540, 20, 1900), 60) << "inverted, the edges stay sharp";
    EXPECT_LT(Sharpness(barsBlurred, 540, 20, 1900), 25) << "blurred, the edges are soft";
}

// ---- Sound of slides and test patterns on the routed buses
//
// A show of our own: four buses, the main device's channel c hearing bus c; a slide whose media
// fill is a video with a 1 kHz tone routed to bus 2; the audio and video sync pattern. zelhost
// writes what the main device played over the last second at each "sound" step.

// The main device's channels in a WAV file zelhost wrote (32-bit float, interleaved).
struct MainSound {
    int channels = 0;
    std::vector<std::vector<float>> samples;  // per channel

    bool Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
            return false;
        }
        uint16_t format = 0;
        uint16_t count = 0;
        std::memcpy(&format, bytes.data() + 20, 2);
        std::memcpy(&count, bytes.data() + 22, 2);
        if (format != 3 || count == 0) {
            return false;
        }
        channels = count;
        samples.assign(count, {});
        const size_t frames = (bytes.size() - 44) / (4 * size_t(count));
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < count; ++c) {
                float v = 0.0f;
                std::memcpy(&v, bytes.data() + 44 + (i * count + size_t(c)) * 4, 4);
                samples[size_t(c)].push_back(v);
            }
        }
        return true;
    }
    float Peak(int channel) const {
        float peak = 0.0f;
        for (float v : samples[size_t(channel)]) {
            peak = std::max(peak, std::abs(v));
        }
        return peak;
    }
    // Periods of the loudest tone in the channel: two sign changes of the samples louder than a
    // tenth of the peak each.
    double Periods(int channel) const {
        const float peak = Peak(channel);
        int changes = 0;
        float last = 0.0f;
        for (float v : samples[size_t(channel)]) {
            if (std::abs(v) < peak * 0.1f) {
                continue;
            }
            changes += last != 0.0f && (last < 0.0f) != (v < 0.0f) ? 1 : 0;
            last = v;
        }
        return changes / 2.0;
    }
};

bool HasSyncPatternFont() {
    return fs::exists(fs::path(ZEL_ZELHOST).parent_path() / "fonts" / "Roboto-Regular.ttf");
}

// Four buses, the main device's channel c hearing bus c.
std::string MainDeviceSetup() {
    std::string setup = "digital_audio_setup {\n";
    for (int b = 0; b < 4; ++b) {
        setup += "  buses { name: \"Bus " + std::to_string(b + 1) + "\" }\n";
    }
    setup +=
        "  main_output_device {\n    name: \"Main\"\n    renderID: \"null:main\"\n"
        "    routing {\n";
    for (int c = 0; c < 4; ++c) {
        setup += "      channels { }\n      map { channel_index: " + std::to_string(c) +
                 " mapped_indices: " + std::to_string(c) + " }\n";
    }
    setup += "    }\n  }\n}\n";
    return setup;
}

// The sync pattern on an audience screen of each output rate: the engine's clock stays at 60 Hz.
// Per rate the show plays 6 s of the pattern: `sound` every second (6 one-second files in a row)
// and, between the last two, `frames` every tenth of a second, so that one of them falls in the
// first 100 ms of a second, where the flash shows. The next rate's screens come with the last
// sound: every second of the script is rendered, so none is spent waiting.
struct SyncRate {
    double rate;
    const char* label;
};
constexpr SyncRate kSyncRates[] = {{25, "25"}, {30, "30"}, {50, "50"}, {59.94, "5994"}, {60, "60"}};
constexpr double kSyncRatesFrom = 6.0;  // script time of the first rate's steps
constexpr int kSyncSoundFiles = 6;
constexpr double kSyncRateLength = 1.0 + kSyncSoundFiles;
constexpr int kSyncFlashFrames = 10;
constexpr int kSyncScreenWidth = 384;

double SyncRateStart(size_t i) {
    return kSyncRatesFrom + kSyncRateLength * double(i);
}

// A workspace of one small audience screen at `rate`; it carries the audio setup, since a change
// of screens leaves the main device silent until the setup is sent again.
std::string SyncScreensCue(double rate) {
    char mode[160];
    std::snprintf(mode, sizeof mode, "mode { width: %d height: %d refresh_rate: %.2f }",
                  kSyncScreenWidth, kSyncScreenWidth * 9 / 16, rate);
    const std::string size = "size { width: " + std::to_string(kSyncScreenWidth) +
                             " height: " + std::to_string(kSyncScreenWidth * 9 / 16) + " }";
    return "workspace {\n  zel_screens {\n    name: \"Audience\"\n"
           "    screen_type: SCREEN_TYPE_AUDIENCE\n"
           "    uuid { string: \"64251B82-2144-4751-915A-D4819DF7FE3B\" }\n"
           "    arrangement_single {\n      screens {\n"
           "        uuid { string: \"0A0D3040-170C-4D49-8B5D-F23459B247E7\" }\n"
           "        name: \"Projector\"\n        bounds { " +
           size +
           " }\n        subscreen_unit_rect { size { width: 1 height: 1 } }\n"
           "        output_display { name: \"Projector\" type: TYPE_SCREEN render_id: "
           "\"audience-projector\" " +
           mode +
           " }\n      }\n    }\n  }\n"
           "  live_audience_look {\n    uuid { string: \"2E9B7F40-8C21-4E6A-A1D3-5F4B6C7D8E01\" }\n"
           "    name: \"Full Screen\"\n    screen_looks {\n"
           "      zel_screen_uuid { string: \"64251B82-2144-4751-915A-D4819DF7FE3B\" }\n"
           "      live_video_enabled: true\n      presentation_background_enabled: true\n"
           "      presentation_foreground_enabled: true\n    }\n  }\n"
           "  selected_library_name: \"Sunday Service\"\n" +
           MainDeviceSetup() + "}\n";
}

std::string SyncRateSteps() {
    std::string script;
    char line[160];
    for (size_t i = 0; i < std::size(kSyncRates); ++i) {
        const double at = SyncRateStart(i);
        const std::string label = kSyncRates[i].label;
        // The pattern's state alternates between two that show it on the one screen alike: the
        // same state again would not reach the screens.
        std::snprintf(line, sizeof line, "at %.1f trigger sync-screens-%s\nat %.1f trigger %s\n",
                      at, label.c_str(), at + 0.2, i % 2 == 0 ? "sync-audience" : "sync-pattern");
        script += line;
        for (int k = 1; k <= kSyncSoundFiles; ++k) {
            std::snprintf(line, sizeof line, "at %.1f sound sync-%s-%d\n", at + 1 + k,
                          label.c_str(), k);
            script += line;
            if (k != kSyncSoundFiles - 1) {
                continue;
            }
            // Between the last two sounds, which the frames' settling leaves whole.
            for (int j = 0; j < kSyncFlashFrames; ++j) {
                std::snprintf(line, sizeof line, "at %.1f frames sync-%s-%d\n",
                              at + 1 + k + 0.1 * j, label.c_str(), j);
                script += line;
            }
        }
    }
    return script;
}

bool AddSoundShow(const fs::path& source, std::string* error) {
    zel::testing::ClipFormat clip;
    clip.bars = true;
    clip.counter = false;
    clip.seconds = 4.0;
    clip.tone = true;
    if (!zel::testing::MakeVideo((source / "media" / "tone-bars.mkv").string(), clip, error)) {
        return false;
    }
    const std::string setup = MainDeviceSetup();
    const std::string toneFill =
        "media { url { local { root: ROOT_SHOW path: \"media/tone-bars.mkv\" } } video { audio { "
        "audio_channels { index: 0 volume: 0 outputs { channel_index: 2 } } is_custom_mapping: "
        "true } } }";
    const std::pair<const char*, std::string> cues[] = {
        {"audio-setup", setup},
        {"tone-slide",
         SlideCue(20, 1920, 1080, "", Rectangle(20, 480, 270, 960, 540, toneFill), kCut)},
        {"sync-pattern",
         "test_pattern {\n  set_current_state {\n    pattern { uuid { string: "
         "\"8C5454BF-F172-442E-9E75-7A4B987B4F56\" } name_localization_key: "
         "\"AUDIO_VIDEO_SYNC_TEST_PATTERN_title\" }\n    show_pattern: true\n"
         "    display_location: DISPLAY_LOCATION_ALL_SCREENS\n  }\n}\n"},
        {"sync-audience",
         "test_pattern {\n  set_current_state {\n    pattern { uuid { string: "
         "\"8C5454BF-F172-442E-9E75-7A4B987B4F56\" } name_localization_key: "
         "\"AUDIO_VIDEO_SYNC_TEST_PATTERN_title\" }\n    show_pattern: true\n"
         "    display_location: DISPLAY_LOCATION_AUDIENCE_SCREENS\n  }\n}\n"},
    };
    for (const auto& [name, text] : cues) {
        if (!(std::ofstream(source / "cues" / (std::string(name) + ".pbtxt")) << text)) {
            *error = "cannot write the cues";
            return false;
        }
    }
    for (const SyncRate& rate : kSyncRates) {
        if (!(std::ofstream(source / "cues" /
                            ("sync-screens-" + std::string(rate.label) + ".pbtxt"))
              << SyncScreensCue(rate.rate))) {
            *error = "cannot write the cues";
            return false;
        }
    }
    return true;
}

class SoundShowTest : public PlayedOnceTest<SoundShowTest> {
protected:
    static void SetUpTestSuite() {
        std::string script =
            "at 0 trigger audio-setup\n"
            "at 0.2 trigger tone-slide\n"
            "at 1.5 frames tone-slide\n"
            "at 1.5 sound tone-slide\n"
            "at 1.6 clear slide\n"
            "at 2.8 sound slide-gone\n";
        if (HasSyncPatternFont()) {
            script +=
                "at 3.0 trigger sync-pattern\n"
                "at 5.5 frames sync-pattern\n"
                "at 5.5 sound sync-pattern\n" +
                SyncRateSteps();
        }
        PlayOnce(
            [](ShowFolder& folder, std::string* error) { return folder.Make(error, AddSoundShow); },
            script);
    }
    void SetUp() override {
        PlayedOnceTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(played_->exitCode, 0) << played_->output;
        }
    }
    static MainSound Sound(const std::string& label) {
        MainSound sound;
        EXPECT_TRUE(sound.Read(folder_->root / "frames" / (label + "-main.wav"))) << label;
        return sound;
    }
};

// A slide's video fill sounds on the bus its media routes it to while the slide is shown (its
// tone at half level, 1000 periods a second, on the main device's channel 2 only), and the
// main device falls silent once the slide is cleared.
TEST_F(SoundShowTest, ASlidesVideoSoundsOnItsRoutedBusUntilTheSlideGoes) {
    const MainSound on = Sound("tone-slide");
    ASSERT_EQ(on.channels, 16);
    EXPECT_NEAR(on.Peak(2), 0.5f, 0.02f);
    EXPECT_NEAR(on.Periods(2), 1000.0, 20.0);
    for (int c : {0, 1, 3, 4}) {
        EXPECT_EQ(on.Peak(c), 0.0f) << "channel " << c;
    }
    zelhost::testing::PngFrame frame;
    ASSERT_TRUE(
        frame.Read((folder_->root / "frames" / "tone-slide-audience-projector.png").string()));
    EXPECT_TRUE(Near(frame.Pixel(540, 540), {255, 255, 255}, 10)) << "the white bar plays";

    const MainSound gone = Sound("slide-gone");
    ASSERT_EQ(gone.channels, 16);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(gone.Peak(c), 0.0f) << "channel " << c;
    }
}

// The audio and video sync pattern's tone burst is heard on every routed bus (the main
// device's channels 0 to 3), at half level, and on no channel without a bus.
TEST_F(SoundShowTest, TheSyncPatternsBurstIsHeardOnTheRoutedBuses) {
    if (!HasSyncPatternFont()) {
        GTEST_SKIP() << "zelhost has no Roboto to draw the sync pattern with";
    }
    const MainSound pattern = Sound("sync-pattern");
    ASSERT_EQ(pattern.channels, 16);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(pattern.Peak(c), 0.5f, 0.02f) << "channel " << c;
    }
    EXPECT_EQ(pattern.Peak(4), 0.0f);
}

// The main device's channel 0 in a WAV file zelhost wrote (16 channels of 32-bit float), read
// without the other channels, which a long show would take long to unpack.
std::vector<float> MainChannelZero(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    std::vector<float> samples;
    uint16_t channels = 0;
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return samples;
    }
    std::memcpy(&channels, bytes.data() + 22, 2);
    const size_t stride = 4 * size_t(channels);
    if (channels == 0) {
        return samples;
    }
    samples.resize((bytes.size() - 44) / stride);
    for (size_t i = 0; i < samples.size(); ++i) {
        std::memcpy(&samples[i], bytes.data() + 44 + i * stride, 4);
    }
    return samples;
}

// Sample i of the sync pattern's burst of n samples: a raised-cosine fade over the first and
// the last fifth, held at half level between.
double SyncBurstSample(int i, int n, double frequency) {
    const int f = n / 5;
    const int k = i <= f ? i - f : std::max(i - (n - f), 0);
    const double envelope = (std::cos(M_PI * k / f) + 1) * 0.25;
    return std::sin(i * 2 * M_PI * frequency / 48000) * envelope;
}

// The sync pattern at outputs of 25, 30, 50, 59.94 and 60 Hz while the engine's clock runs at
// 60 Hz, as the main device played it over 6 s a rate: every burst whole (ceil(48000 / rate)
// samples of 880 Hz in a second that is a multiple of 5, of 440 Hz in the others), each at the
// same point of its second at every rate (and 880 Hz in every fifth second, counted across the
// rates), and in step with the flash. The flash frame's second is read off the frames:
// the disc fades over the first 100 ms of a second, so its brightness gives the time since the
// second began; the burst of that second starts there, within a frame, and its tone matches the
// flash's colour (red with 880 Hz). Before, the engine's 60 asks a second each took a whole
// frame of the output's rate: at 50 Hz the burst came 200 ms later every second, then cut.
TEST_F(SoundShowTest, TheSyncPatternsBurstKeepsItsPlaceInEverySecondAtEveryRate) {
    if (!HasSyncPatternFont()) {
        GTEST_SKIP() << "zelhost has no Roboto to draw the sync pattern with";
    }
    std::string table = "rate   samples  whole bursts  start spread  flash to burst (samples)\n";
    struct Heard {
        double at;  // script time of the burst's first sample
        bool high;
    };
    std::vector<Heard> heard;  // every rate's bursts
    for (size_t r = 0; r < std::size(kSyncRates); ++r) {
        const SyncRate& rate = kSyncRates[r];
        SCOPED_TRACE(rate.label);
        const int n = int(std::ceil(48000 / rate.rate));
        const double frame = 48000 / rate.rate;
        std::vector<float> played;  // bus 1 on the main device's channel 0, the files in a row
        for (int k = 1; k <= kSyncSoundFiles; ++k) {
            const std::string label = "sync-" + std::string(rate.label) + "-" + std::to_string(k);
            const std::vector<float> second =
                MainChannelZero(folder_->root / "frames" / (label + "-main.wav"));
            ASSERT_EQ(second.size(), 48000u) << label;
            played.insert(played.end(), second.begin(), second.end());
        }
        const double playedFrom = SyncRateStart(r) + 1.0;  // script time of played[0]

        // Runs of sound apart by more than 100 silent samples; the first sample of a burst is 0.
        struct Burst {
            int64_t start = 0;
            bool high = false;
        };
        std::vector<Burst> bursts;
        int64_t runFirst = -1, runLast = -1;
        const auto endRun = [&] {
            const int64_t start = runFirst - 1;
            if (runFirst < 2 || start + n > int64_t(played.size())) {
                return;  // cut by the first or the last file
            }
            EXPECT_EQ(runLast - start + 1, n) << "the burst at " << start << " is cut";
            bool high = true, low = true;
            for (int i = 0; i < n; ++i) {
                const float got = played[size_t(start + i)];
                high = high && std::fabs(got - SyncBurstSample(i, n, 880)) < 1e-6;
                low = low && std::fabs(got - SyncBurstSample(i, n, 440)) < 1e-6;
            }
            EXPECT_TRUE(high || low) << "the burst at " << start << " is not the pattern's";
            bursts.push_back({start, high});
        };
        for (int64_t i = 0; i < int64_t(played.size()); ++i) {
            if (played[size_t(i)] == 0.0f) {
                continue;
            }
            if (runLast >= 0 && i - runLast > 100) {
                endRun();
                runFirst = -1;
            }
            runFirst = runFirst < 0 ? i : runFirst;
            runLast = i;
        }
        if (runFirst >= 0) {
            endRun();
        }
        ASSERT_GE(bursts.size(), size_t(kSyncSoundFiles - 1));
        for (const Burst& burst : bursts) {
            heard.push_back({playedFrom + double(burst.start) / 48000, burst.high});
        }

        // The same point of every second: each burst a whole number of seconds after the first.
        // 880 Hz every fifth second, 440 Hz in the others.
        int64_t early = 0, late = 0;
        int64_t firstHigh = -1;  // seconds after the first burst
        for (const Burst& burst : bursts) {
            const int64_t since = burst.start - bursts[0].start;
            const int64_t second = std::llround(double(since) / 48000);
            early = std::min(early, since - 48000 * second);
            late = std::max(late, since - 48000 * second);
            if (burst.high && firstHigh < 0) {
                firstHigh = second;
            }
            EXPECT_EQ(burst.high, firstHigh >= 0 && (second - firstHigh) % 5 == 0) << second;
        }
        EXPECT_GE(firstHigh, 0) << "no 880 Hz burst";
        EXPECT_LE(late - early, n) << "the bursts wander within their seconds";

        // The flash: seen in one of the tenth-of-a-second frames, faded by the time since its
        // second began (red 0xFF3A39 in seconds that are multiples of 5, else green 0x6B9E60).
        int flashes = 0;
        double flashSecond = 0;  // script time
        bool red = false;
        for (int j = 0; j < kSyncFlashFrames; ++j) {
            zelhost::testing::PngFrame picture;
            ASSERT_TRUE(picture.Read((folder_->root / "frames" /
                                      ("sync-" + std::string(rate.label) + "-" + std::to_string(j) +
                                       "-audience-projector.png"))
                                         .string()));
            const auto rgb = picture.At(310.0 / 1920, 205.0 / 1080);
            if (std::max({rgb[0], rgb[1], rgb[2]}) < 8) {
                continue;
            }
            ++flashes;
            red = rgb[0] > rgb[1];
            // The alpha byte is trunc((1 - 10 d) * 255): the middle of its step.
            const double byte = std::round((red ? rgb[0] / 255.0 : rgb[1] / 158.0) * 255);
            const double alpha = std::min(1.0, (byte + 0.5) / 255);
            const double at = SyncRateStart(r) + 1 + (kSyncSoundFiles - 1) + 0.1 * j;
            flashSecond = at - (1 - alpha) / 10;
        }
        ASSERT_EQ(flashes, 1) << "one of ten frames a tenth of a second apart shows the flash";
        const double flashSample = (flashSecond - playedFrom) * 48000;
        const Burst* nearest = &bursts[0];
        for (const Burst& burst : bursts) {
            if (std::fabs(double(burst.start) - flashSample) <
                std::fabs(double(nearest->start) - flashSample)) {
                nearest = &burst;
            }
        }
        const double flashToBurst = double(nearest->start) - flashSample;
        // The flash frame is the first the pattern draws in its second: when the engine's clock
        // ran a tick ahead of the draws (a busy machine), it shows the second's start a tick late,
        // which a 60 Hz output's frame covers; a millisecond more for reading the brightness.
        EXPECT_LE(std::fabs(flashToBurst), frame + 48) << "the burst is out of step with the flash";
        EXPECT_EQ(nearest->high, red) << "880 Hz goes with the red flash, 440 Hz with the green";

        char row[160];
        std::snprintf(row, sizeof row, "%-6s %7d  %12zu  %12lld  %+.0f\n", rate.label, n,
                      bursts.size(), static_cast<long long>(late - early), flashToBurst);
        table += row;
    }
    std::printf("%s", table.c_str());

    // The sound is a function of the clock, whatever the rate: every burst of every rate starts
    // a whole number of seconds after the first one (within a millisecond), and the 880 Hz ones
    // five seconds apart, the rates' windows being 7 s apart.
    ASSERT_FALSE(heard.empty());
    int64_t highSecond = -1;  // seconds after the first burst
    int highs = 0;
    for (const Heard& burst : heard) {
        const double since = burst.at - heard[0].at;
        const int64_t second = std::llround(since);
        EXPECT_NEAR(since, double(second), 0.001) << "the burst at script time " << burst.at;
        if (burst.high) {
            highSecond = highSecond < 0 ? second : highSecond;
            ++highs;
        }
        EXPECT_EQ(burst.high, highSecond >= 0 && (second - highSecond) % 5 == 0) << burst.at;
    }
    EXPECT_GE(highs, int(std::size(kSyncRates)));
}

// ---- A ticker's text shadow on a slide drawn by the 2D library
//
// Tickers with the same text moving the same way at the same rate, so that each shows its text
// where the plain one of its direction does: across a horizontal ticker 80 rows tall the red
// shadow falls 40 px below (or rises 30 px above) the element's edge; a ticker scrolling up
// casts its shadow 40 px to the right, past its right edge. Slanting shadows (offset 30 at 45°
// and 315°: about 21 px along the scroll and 21 px across it) reach as far past the text's last
// letter as they fall below (or rise above) it.

struct ShadowedTicker {
    int id;
    int x, y, width, height;
    const char* direction;
    const char* shadow;  // the text's shadow (pbtxt), empty for none
};

constexpr ShadowedTicker kShadowedTickers[] = {
    {1, 0, 100, 1000, 80, "DIRECTION_LEFT", ""},
    {2, 0, 400, 1000, 80, "DIRECTION_LEFT", "angle: 270 offset: 40 radius: 2"},
    {3, 0, 700, 1000, 80, "DIRECTION_LEFT", "angle: 90 offset: 30 radius: 2"},
    {4, 1200, 0, 180, 1080, "DIRECTION_UP", ""},
    {5, 1600, 0, 180, 1080, "DIRECTION_UP", "angle: 0 offset: 40 radius: 2"},
    {6, 0, 560, 1000, 80, "DIRECTION_LEFT", "angle: 45 offset: 30 radius: 2"},
    {7, 0, 940, 1000, 80, "DIRECTION_LEFT", "angle: 315 offset: 30 radius: 2"},
};

std::string ShadowedTickersCue() {
    std::string elements;
    for (const ShadowedTicker& t : kShadowedTickers) {
        std::string shadow;
        if (*t.shadow != '\0') {
            shadow = std::string("shadow { enable: true opacity: 1 color { red: 1 alpha: 1 } ") +
                     t.shadow + " }";
        }
        char text[2048];
        std::snprintf(text, sizeof text, R"(
            elements {
              element {
                uuid { string: "5AD0E000-0000-4000-8000-%012d" }
                name: "Ticker %d"
                bounds { origin { x: %d y: %d } size { width: %d height: %d } }
                opacity: 1
                path { closed: true shape { type: TYPE_RECTANGLE } }
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green255\\blue255;}\\f0\\fs120\\cf1 News}"
                  attributes {
                    font { name: "DejaVu Sans" family: "DejaVu Sans" size: 60 }
                    text_solid_fill { red: 1 green: 1 blue: 1 alpha: 1 }
                  }
                  vertical_alignment: VERTICAL_ALIGNMENT_MIDDLE
                  %s
                }
              }
              info: 3
              text_scroller { should_scroll: true scroll_rate: 0.1 scrolling_direction: %s }
            })",
                      t.id, t.id, t.x, t.y, t.width, t.height, shadow.c_str(), t.direction);
        elements += text;
    }
    return R"(trigger_cue {
  cue {
    uuid { string: "5AD0E000-0000-4000-8000-00000000A001" }
    name: "Shadowed tickers"
    actions {
      uuid { string: "5AD0E000-0000-4000-8000-00000000A002" }
      name: "Shadowed tickers"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "5AD0E000-0000-4000-8000-00000000A003" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { blue: 0.3 alpha: 1 })" +
           elements + R"(
          }
        }
      }
    }
  }
}
)";
}

// The rows and columns of a frame's region holding pixels that pass `test`: first and last of
// each (-1 when none does).
struct Extent {
    int top = -1, bottom = -1, left = -1, right = -1;
};
template <typename Test>
Extent ExtentOf(const zelhost::testing::PngFrame& frame, int x0, int y0, int x1, int y1,
                Test test) {
    Extent e;
    for (int y = std::max(y0, 0); y < std::min(y1, frame.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, frame.width); ++x) {
            if (!test(frame.Pixel(x, y))) {
                continue;
            }
            e.top = e.top < 0 ? y : e.top;
            e.bottom = y;
            e.left = e.left < 0 ? x : std::min(e.left, x);
            e.right = std::max(e.right, x);
        }
    }
    return e;
}

TEST(ShadowedTickerShowTest, TheWholeShadowIsDrawnAndTheTextStaysInPlace) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, {{"shadowed-tickers.pbtxt", ShadowedTickersCue()}})) << error;
    const RunResult played = folder.Play("at 0 trigger shadowed-tickers\nat 0.5 frames tickers\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    zelhost::testing::PngFrame frame;
    ASSERT_TRUE(frame.Read((folder.root / "frames" / "tickers-audience-projector.png").string()));
    ASSERT_EQ(frame.width, 1920);
    ASSERT_EQ(frame.height, 1080);
    const auto white = [](const std::array<int, 3>& p) {
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    };
    const auto red = [](const std::array<int, 3>& p) {
        return p[0] > 120 && p[1] < 60 && p[2] < 120;
    };
    // Around each ticker: its own place and 60 px beyond it on every side.
    const auto around = [&](const ShadowedTicker& t, const auto& test) {
        return ExtentOf(frame, t.x - 60, t.y - 60, t.x + t.width + 60, t.y + t.height + 60, test);
    };
    const Extent plainRow = around(kShadowedTickers[0], white);
    const Extent plainColumn = around(kShadowedTickers[3], white);
    ASSERT_GE(plainRow.top, 0) << "the plain ticker shows its text";
    ASSERT_GE(plainColumn.top, 0) << "the plain upward ticker shows its text";

    const struct {
        const ShadowedTicker& ticker;
        const Extent& plain;
        int shadowDx, shadowDy;  // where the shadow falls
    } cases[] = {
        {kShadowedTickers[1], plainRow, 0, 40},
        {kShadowedTickers[2], plainRow, 0, -30},
        {kShadowedTickers[4], plainColumn, 40, 0},
    };
    for (const auto& c : cases) {
        const ShadowedTicker& t = c.ticker;
        const ShadowedTicker& plain = c.shadowDx != 0 ? kShadowedTickers[3] : kShadowedTickers[0];
        SCOPED_TRACE("ticker " + std::to_string(t.id));
        // The text where the plain ticker's is, relative to each element.
        const Extent text = around(t, white);
        EXPECT_NEAR(text.top - t.y, c.plain.top - plain.y, 1);
        EXPECT_NEAR(text.bottom - t.y, c.plain.bottom - plain.y, 1);
        EXPECT_NEAR(text.left - t.x, c.plain.left - plain.x, 1);
        EXPECT_NEAR(text.right - t.x, c.plain.right - plain.x, 1);
        // The shadow: the text's extent moved by the offset, blurred by 2 px, beyond the edge
        // where it passes it.
        const Extent shadow = around(t, red);
        ASSERT_GE(shadow.top, 0) << "a shadow is drawn";
        if (c.shadowDy > 0) {
            EXPECT_GT(shadow.bottom, t.y + t.height + 5) << "below the bottom edge";
            EXPECT_NEAR(shadow.bottom, text.bottom + c.shadowDy, 3);
        } else if (c.shadowDy < 0) {
            EXPECT_LT(shadow.top, t.y - 5) << "above the top edge";
            EXPECT_NEAR(shadow.top, text.top + c.shadowDy, 3);
        } else {
            EXPECT_GT(shadow.right, t.x + t.width + 5) << "past the right edge";
            EXPECT_NEAR(shadow.right, text.right + c.shadowDx, 3);
        }
    }
    // Slanting shadows: past the last letter of the text (moving left) by the offset's part
    // along the scroll, below or above it by its part across; the text where the plain one is.
    // Each is looked for within 30 px of its own ticker (the next ticker's shadow lies beyond).
    const double along = 30 * std::cos(M_PI / 4);
    for (const auto& [t, up] :
         {std::pair{kShadowedTickers[5], true}, std::pair{kShadowedTickers[6], false}}) {
        SCOPED_TRACE("ticker " + std::to_string(t.id));
        const auto near = [&](const auto& test) {
            return ExtentOf(frame, t.x - 60, t.y - 30, t.x + t.width + 60, t.y + t.height + 30,
                            test);
        };
        const Extent text = near(white);
        ASSERT_GE(text.top, 0) << "the text shows";
        EXPECT_NEAR(text.left - t.x, plainRow.left - kShadowedTickers[0].x, 1);
        EXPECT_NEAR(text.right - t.x, plainRow.right - kShadowedTickers[0].x, 1);
        EXPECT_NEAR(text.top - t.y, plainRow.top - kShadowedTickers[0].y, 1);
        const Extent shadow = near(red);
        ASSERT_GE(shadow.top, 0) << "a shadow is drawn";
        EXPECT_NEAR(shadow.right - text.right, along, 3) << "past the last letter";
        if (up) {
            EXPECT_NEAR(text.top - shadow.top, along, 3) << "above the text";
        } else {
            EXPECT_NEAR(shadow.bottom - text.bottom, along, 3) << "below the text";
        }
    }
    // The plain tickers cast nothing.
    EXPECT_LT(around(kShadowedTickers[0], red).top, 0);
    EXPECT_LT(around(kShadowedTickers[3], red).top, 0);
}


// A flat picture of one colour for a show's media.
bool WriteFlatPng(const fs::path& path, uint8_t red, uint8_t green, uint8_t blue) {
    zelhost::testing::PngFrame png;
    png.width = 160;
    png.height = 90;
    for (int i = 0; i < png.width * png.height; ++i) {
        png.rgba.insert(png.rgba.end(), {red, green, blue, 255});
    }
    return png.Write(path.string());
}

// A cue of its own whose one action shows the still `path` on the foreground media layer.
std::string StillCue(const std::string& id, const std::string& path) {
    return Filled(R"(trigger_cue {
  cue {
    uuid { string: "5C1E0000-0000-4000-8000-000000000@ID@1" }
    isEnabled: true
    name: "Still @ID@"
    actions {
      uuid { string: "5C1E0000-0000-4000-8000-000000000@ID@2" }
      name: "Still"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: LAYER_TYPE_FOREGROUND
        element {
          uuid { string: "5C1E0000-0000-4000-8000-000000000@ID@3" }
          url { local { root: ROOT_SHOW path: "@PATH@" } }
          image { }
        }
        image { }
      }
    }
  }
}
)",
                  {{"@ID@", id}, {"@PATH@", path}});
}

// The sample show with what a show's own actions ask of its host, served as `scripts/run
// --serve` serves it (a script first, then the network API), with a stand-in planning service:
// a clear group of the show fired by a cue, a looping clip whose completion target is a media cue,
// a stage layout that pictures the slide on air, a media playlist, the service plan the
// planning links follow, and the song of a playlist written as cue files (two items of two cues
// each). One zelhost for the suite; each test reads its frames, its log and its answers.
class ServedShowActionsTest : public ::testing::Test {
protected:
    static constexpr const char* kToken = "zelhost-test-planning-token";

    static void SetUpTestSuite() {
        folder_ = new ShowFolder;
        planning_ = new zel_test::LocalHttpServer;
        std::string error;
        const bool made = folder_->Make(&error, [](const fs::path& source, std::string* why) {
            zel::testing::ClipFormat clip;
            clip.width = 160;
            clip.height = 90;
            clip.seconds = 1.0;
            if (!zel::testing::MakeVideo((source / "media" / "loop.mkv").string(), clip, why) ||
                !WriteFlatPng(source / "media" / "green.png", 0, 255, 0) ||
                !WriteFlatPng(source / "media" / "blue.png", 0, 0, 255)) {
                return false;
            }
            // The stage layout the sample puts on the monitor gets, on top, a picture of the
            // slide on air over the whole screen.
            const fs::path stage = source / "00c-stage.pbtxt";
            std::string text = zelhost::testing::ReadText(stage);
            const size_t end = text.rfind("\n    }\n  }\n}");
            if (end == std::string::npos) {
                *why = "the stage document's end is not where it was";
                return false;
            }
            text.insert(end, R"(
        elements {
          element {
            uuid { string: "8B1D2F3A-4C5E-4F60-8172-93A4B5C6D7A0" }
            name: "Picture"
            bounds { size { width: 1920 height: 1080 } }
            opacity: 1
            path { closed: true shape { type: TYPE_RECTANGLE } }
            fill { enable: true }
          }
          data_links { slide_image { source_slide: SLIDE_SOURCE_TYPE_CURRENT_SLIDE } }
        })");
            std::ofstream(stage) << text;
            std::ofstream(source / "slide.cleargroups.pbtxt") << R"(groups {
  uuid { string: "C1EA0000-0000-4000-8000-000000000001" }
  name: "Slide only"
  layer_targets { target_layer: CLEAR_TARGET_LAYER_SLIDE }
}
)";
            std::ofstream(source / "cues" / "clear-slide-group.pbtxt") << R"(trigger_cue {
  cue {
    uuid { string: "C1EA0000-0000-4000-8000-000000000011" }
    isEnabled: true
    name: "Clear the slide"
    actions {
      uuid { string: "C1EA0000-0000-4000-8000-000000000012" }
      name: "Slide only"
      isEnabled: true
      type: ACTION_TYPE_CLEAR_GROUP
      clear_group {
        identification {
          parameter_uuid { string: "C1EA0000-0000-4000-8000-000000000001" }
          parameter_name: "Slide only"
        }
      }
    }
  }
}
)";
            std::ofstream(source / "cues" / "green-still.pbtxt")
                << StillCue("01", "media/green.png");
            std::ofstream(source / "cues" / "timed-clip.pbtxt") << R"(trigger_cue {
  cue {
    uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E701" }
    name: "Timed clip"
    isEnabled: true
    completion_target_type: COMPLETION_TARGET_TYPE_CUE
    completion_target_uuid { string: "5C1E0000-0000-4000-8000-000000000011" }
    completion_action_type: COMPLETION_ACTION_TYPE_AFTER_TIME
    completion_time: 0.5
    actions {
      uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E702" }
      name: "Loop"
      isEnabled: true
      type: ACTION_TYPE_MEDIA
      media {
        layer_type: LAYER_TYPE_FOREGROUND
        element {
          uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E703" }
          url { local { root: ROOT_SHOW path: "media/loop.mkv" } }
          video { transport { play_rate: 1 out_point: 1 playback_behavior: PLAYBACK_BEHAVIOR_LOOP } }
        }
        video { }
      }
    }
    actions {
      uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E704" }
      name: "Caption"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "6B0E2D4A-1C3E-4F50-8A72-93B4C5D6E705" }
            size { width: 1920 height: 1080 }
          }
        }
      }
    }
  }
}
)";
            std::ofstream(source / "07-media.pbtxt") << R"(visual_playlist_doc {
  type: TYPE_MEDIA
  root_node {
    uuid { string: "5C1F0000-0000-4000-8000-000000000001" }
    type: TYPE_ROOT
    playlists {
      playlists {
        uuid { string: "5C1F0000-0000-4000-8000-000000000002" }
        name: "Loops"
        type: TYPE_PLAYLIST
        items {
          items {
            uuid { string: "5C1F0000-0000-4000-8000-000000000003" }
            name: "Blue"
            cue {
              uuid { string: "5C1F0000-0000-4000-8000-000000000004" }
              isEnabled: true
              name: "Blue"
              actions {
                uuid { string: "5C1F0000-0000-4000-8000-000000000005" }
                name: "Blue"
                isEnabled: true
                type: ACTION_TYPE_MEDIA
                media {
                  layer_type: LAYER_TYPE_FOREGROUND
                  element {
                    uuid { string: "5C1F0000-0000-4000-8000-000000000006" }
                    url { local { root: ROOT_SHOW path: "media/blue.png" } }
                    image { }
                  }
                  image { }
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
            std::ofstream(source / "08-plan.pbtxt")
                << "pco_data { service_type_id: \"77\" plan_id: \"88\" }\n";
            for (const auto& [file, cue] :
                 std::vector<std::pair<std::string, std::string>>{
                     {"keyed-item-1.pbtxt", KeyedSongCue(1, 0)},
                     {"keyed-item-2.pbtxt", KeyedSongCue(2, 0)},
                     {"keyed-slot-1.pbtxt", KeyedSongCue(1, 1)},
                     {"keyed-slot-2.pbtxt", KeyedSongCue(2, 1)}}) {
                std::ofstream(source / "cues" / file) << cue;
            }
            return true;
        });
        if (!made) {
            setupError_ = new std::string(error);
            return;
        }
        {
            std::ofstream token(folder_->root / "planning.token");
            token << kToken << "\n";
        }
        fs::permissions(folder_->root / "planning.token", fs::perms::owner_read,
                        fs::perm_options::replace);
        std::ofstream(folder_->root / "test.script") << "at 0.0 trigger stage-layout\n"
                                                        "at 0.5 trigger announcement\n"
                                                        "at 2.0 frames announcement\n"
                                                        "at 2.5 trigger cue 1 of presentation morning-light\n"
                                                        "at 3.0 frames slide\n"
                                                        "at 3.5 trigger clear-slide-group\n"
                                                        "at 4.0 frames cleared\n"
                                                        "at 4.5 trigger timed-clip\n"
                                                        "at 5.0 frames playing\n"
                                                        "at 7.5 frames advanced\n"
                                                        "at 8.0 trigger keyed-item-1\n"
                                                        "at 8.5 next\n"
                                                        "at 9.0 next\n"
                                                        "at 9.5 previous\n";
        output_ = new fs::path(folder_->root / "output.txt");
        setenv("ZEL_PCO_API_BASE", planning_->Url("").c_str(), 1);
        setenv("ZEL_PCO_WEB_ORIGIN", "https://planning.test", 1);
        pid_ = zel::testing::SpawnTool(
            {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames", (folder_->root / "frames").string(),
             "--script", (folder_->root / "test.script").string(), "--api-port", "0",
             "--planning-token-file", (folder_->root / "planning.token").string(),
             (folder_->root / "show").string()},
            output_->string());
        unsetenv("ZEL_PCO_API_BASE");
        unsetenv("ZEL_PCO_WEB_ORIGIN");
        if (pid_ > 0) {
            port_ = zelhost::testing::WaitForApiPort(*output_, std::chrono::seconds(400),
                                                     "zelhost: up");
        }
    }
    static void TearDownTestSuite() {
        if (pid_ > 0) {
            zel::testing::StopTool(pid_, std::chrono::seconds(30));
        }
        pid_ = -1;
        delete planning_;
        delete output_;
        delete setupError_;
        delete folder_;
        planning_ = nullptr;
        output_ = nullptr;
        setupError_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(setupError_, nullptr) << *setupError_;
        ASSERT_GT(pid_, 0);
        ASSERT_NE(port_, 0) << Log();
    }
    static std::string Log() { return zelhost::testing::ReadText(*output_); }
    static zelhost::testing::PngFrame Frame(const std::string& label, const char* output) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(png.Read((folder_->root / "frames" / (label + "-" + output + ".png")).string()))
            << label;
        return png;
    }
    // Waits (within a minute) until the live audience picture passes `test`.
    template <typename Test>
    static bool AwaitAudience(const Test& test) {
        const fs::path live = folder_->root / "frames" / "live-audience-projector.png";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            zelhost::testing::PngFrame png;
            if (png.Read(live.string()) && test(png)) {
                return true;
            }
        }
        return false;
    }
    static bool Near(const std::array<int, 3>& rgb, const std::array<int, 3>& wanted) {
        return std::abs(rgb[0] - wanted[0]) <= 12 && std::abs(rgb[1] - wanted[1]) <= 12 &&
               std::abs(rgb[2] - wanted[2]) <= 12;
    }

    static inline ShowFolder* folder_ = nullptr;
    static inline zel_test::LocalHttpServer* planning_ = nullptr;
    static inline fs::path* output_ = nullptr;
    static inline std::string* setupError_ = nullptr;
    static inline pid_t pid_ = -1;
    static inline uint16_t port_ = 0;
};

// The show's clear group reaches the engine, so a cue's clear-group action clears the group's
// layer (the slide) on the audience output; the network API lists the group.
TEST_F(ServedShowActionsTest, AClearGroupOfTheShowClearsItsLayers) {
    EXPECT_NE(Log().find("zelhost: the clear groups: zelUpdateClearGroups -> 0"),
              std::string::npos)
        << Log();
    EXPECT_GT(BrightPixels(Frame("slide", "audience-projector"), 0.05, 0.1, 0.95, 0.9), 50);
    EXPECT_EQ(BrightPixels(Frame("cleared", "audience-projector"), 0.05, 0.1, 0.95, 0.9), 0)
        << Log();
    const auto [status, body] = zelhost::testing::AskApi(port_, "GET", "/v1/clear/groups");
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.find("Slide only"), std::string::npos) << body;
}

// A completion target naming a media cue (a cue file without a slide) is answered: the clip
// under its timed (empty) slide gives way to the green still, without a script step.
TEST_F(ServedShowActionsTest, AMediaCueFollowsALoopingClipAsItsCompletionTarget) {
    const auto handles = HandlesOf(Log(), "timed-clip");
    ASSERT_EQ(handles.size(), 1u) << Log();
    EXPECT_NE(Log().find("  TriggerTransfer kind 8 (handle " + std::to_string(handles[0]) +
                         ") answered"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(Near(Frame("playing", "audience-projector").At(0.5, 0.5), {0, 255, 0}));
    EXPECT_TRUE(Near(Frame("advanced", "audience-projector").At(0.5, 0.5), {0, 255, 0}))
        << Log();
}

// The stage's picture of the announcement (a cue file of its own) shows its countdown, drawn in
// its placeholder form: white digits below the banner.
TEST_F(ServedShowActionsTest, TheStagePictureOfACueFileShowsItsLiveText) {
    const auto stage = Frame("announcement", "stage-monitor");
    EXPECT_GT(BrightPixels(stage, 0.2, 0.66, 0.8, 0.79), 20) << Log();
}

// A media playlist's focus is handed back to the engine, whose focused reads and triggers then
// go by it: the focused playlist's still reaches the audience.
TEST_F(ServedShowActionsTest, AMediaPlaylistsFocusIsKept) {
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/clear/layer/slide").first, 200);
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/media/playlist/Loops/focus").first,
              200);
    const auto focusedHasLoops = [] {
        const auto [status, body] =
            zelhost::testing::AskApi(port_, "GET", "/v1/media/playlist/focused");
        return status == 200 && body.find("Loops") != std::string::npos;
    };
    bool focused = false;
    for (int i = 0; i < 100 && !(focused = focusedHasLoops()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(focused) << zelhost::testing::AskApi(port_, "GET", "/v1/media/playlist/focused")
                                .second;
    EXPECT_EQ(
        zelhost::testing::AskApi(port_, "POST", "/v1/media/playlist/focused/start/trigger").first,
        200);
    EXPECT_TRUE(AwaitAudience([](const zelhost::testing::PngFrame& png) {
        return Near(png.At(0.5, 0.5), {0, 0, 255});
    })) << Log();
}

// The engine's request for the planning service's sign-in is answered with the token of
// --planning-token-file, which the service then receives; the token never reaches the log.
TEST_F(ServedShowActionsTest, ThePlanningSignInIsAnsweredFromTheTokenFile) {
    for (int i = 0; i < 300 && planning_->Requests("/services/v2") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(planning_->LastRequest("/services/v2").find(std::string("Bearer ") + kToken),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("the planning service's sign-in asked"), std::string::npos) << Log();
    EXPECT_NE(Log().find("answered with the token of --planning-token-file -> 0"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find(kToken), std::string::npos);
}

// A playlist written as cue files: "next" goes past the end of an item into the next item (a
// script's step and the API's), the playlist triggers by name, and the pictures of the playlist
// on air are its items', not the library's presentations.
TEST_F(ServedShowActionsTest, APlaylistWrittenAsCueFilesStepsThroughItsItems) {
    // The script: item 1's two cues, on into item 2's first, and back to item 1's last.
    EXPECT_GE(HandlesOf(Log(), "keyed-item-2.senddata").size(), 2u) << Log();
    EXPECT_GE(HandlesOf(Log(), "keyed-slot-1.senddata").size(), 1u) << Log();
    EXPECT_EQ(Log().find("no cue comes"), std::string::npos) << Log();
    // The API: the playlist by name fires its first item; "next" twice goes on into the second.
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/playlist/Keys/trigger").first, 200);
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/trigger/next").first, 200);
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/trigger/next").first, 200);
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/trigger/next").first, 200);
    // Past the last cue of the last item: nothing.
    EXPECT_EQ(zelhost::testing::AskApi(port_, "POST", "/v1/trigger/next").first, 404);
    // The playlist on air has two items (the library has more presentations), each the keyed
    // song on black (the library's first presentation is on blue).
    struct Got {
        int status = 0;
        std::string body;
    };
    const auto picture = [](int index) {
        return zelhost::testing::AskPastPictureRefusals(*output_, [index] {
            const auto [status, body] = zelhost::testing::AskApi(
                port_, "GET",
                "/v1/playlist/active/presentation/thumbnail?index=" + std::to_string(index) +
                    "&cue_index=0&quality=320");
            return Got{status, body};
        });
    };
    for (const int index : {0, 1}) {
        // A picture the tool took too long for on a loaded machine is a 500 and stops the tool;
        // a client asks again, and the next one starts it afresh.
        Got got = picture(index);
        for (int again = 0; again < 2 && got.status == 500; ++again) {
            got = picture(index);
        }
        ASSERT_EQ(got.status, 200) << index << "\n" << zelhost::testing::ReadText(*output_);
        zelhost::testing::PngFrame png;
        ASSERT_TRUE(png.Decode(got.body)) << index;
        EXPECT_TRUE(Near(png.At(0.02, 0.02), {0, 0, 0})) << index;
    }
    EXPECT_EQ(picture(2).status, 404);
}


// Without --planning-token-file the engine's request for the planning service's sign-in is
// answered at once, without a token: the service is asked for the plan (and refuses it) rather
// than the engine giving up after waiting for an answer that never comes.
TEST(PlanningSignInTest, WithoutATokenFileTheRequestIsAnsweredWithNone) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, [](const fs::path& source) {
        return static_cast<bool>(std::ofstream(source / "08-plan.pbtxt")
                                 << "pco_data { service_type_id: \"77\" plan_id: \"88\" }\n");
    })) << error;
    zel_test::LocalHttpServer planning;
    const fs::path output = folder.root / "output.txt";
    setenv("ZEL_PCO_API_BASE", planning.Url("").c_str(), 1);
    setenv("ZEL_PCO_WEB_ORIGIN", "https://planning.test", 1);
    const pid_t pid = zel::testing::SpawnTool(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--api-port", "0", (folder.root / "show").string()},
        output.string());
    unsetenv("ZEL_PCO_API_BASE");
    unsetenv("ZEL_PCO_WEB_ORIGIN");
    ASSERT_GT(pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { zel::testing::StopTool(pid, std::chrono::seconds(30)); }
    } stop{pid};
    ASSERT_NE(zelhost::testing::WaitForApiPort(output, std::chrono::seconds(300)), 0)
        << zelhost::testing::ReadText(output);
    for (int i = 0; i < 300 && planning.Requests("/services/v2") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string log = zelhost::testing::ReadText(output);
    EXPECT_GT(planning.Requests("/services/v2"), 0) << log;
    EXPECT_NE(log.find("answered without a token (no --planning-token-file) -> 0"),
              std::string::npos)
        << log;
}

// A presentation of two cues: a slide whose "Lyrics" element holds `paragraphs` paragraphs of two
// runs each (black: unseen on the dark blue), a one-line "Title" and a "Caption" whose data link
// shows the current slide's element named "Title" in white across the top; then a magenta slide.
// `index` picks the cue the file fires (0 the long slide, 1 the magenta one).
std::string LongSlideCue(int index, int paragraphs) {
    std::string lyrics;
    for (int i = 0; i < paragraphs; ++i) {
        lyrics +=
            "{\\\\b Line} " + std::to_string(i) + (i % 5 == 4 ? "\\\\par\\\\par " : "\\\\par ");
    }
    const std::string cueText = R"(
  cue {
    uuid { string: "@U@1@N@" }
    isEnabled: true
    name: "Cue @N@"
    actions {
      uuid { string: "@U@2@N@" }
      name: "Cue @N@"
      isEnabled: true
      type: ACTION_TYPE_PRESENTATION_SLIDE
      slide {
        presentation {
          base_slide {
            uuid { string: "@U@3@N@" }
            size { width: 1920 height: 1080 }
            draws_background_color: true
            background_color { @BACKGROUND@ alpha: 1 }@ELEMENTS@
          }
        }
      }
    }
  })";
    const std::string elements = R"(
            elements {
              element {
                uuid { string: "@U@41" }
                name: "Lyrics"
                bounds { origin { x: 160 y: 400 } size { width: 1600 height: 600 } }
                opacity: 1
                text { rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs24 @LYRICS@}" }
              }
              info: 3
            }
            elements {
              element {
                uuid { string: "@U@42" }
                name: "Title"
                bounds { origin { x: 160 y: 300 } size { width: 1600 height: 80 } }
                opacity: 1
                text { rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs40 Welcome}" }
              }
              info: 3
            }
            elements {
              element {
                uuid { string: "@U@43" }
                name: "Caption"
                bounds { origin { x: 480 y: 100 } size { width: 960 height: 160 } }
                opacity: 1
                text {
                  rtf_data: "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs120 x}"
                  attributes {
                    font { name: "DejaVu Sans" family: "DejaVu Sans" size: 96 }
                    text_solid_fill { red: 1 green: 1 blue: 1 alpha: 1 }
                  }
                  vertical_alignment: VERTICAL_ALIGNMENT_MIDDLE
                }
              }
              info: 3
              data_links {
                slide_text {
                  source_option: TEXT_SOURCE_OPTION_ELEMENT_MATCHING_NAME
                  name_to_match: "Title"
                }
              }
            })";
    const auto cue = [&](int n) {
        return Filled(cueText,
                      {{"@N@", std::to_string(n)},
                       {"@BACKGROUND@", n == 0 ? "blue: 0.3" : "red: 0.9 green: 0.1 blue: 0.6"},
                       {"@ELEMENTS@", n == 0 ? elements : std::string()}});
    };
    const std::string text = R"(trigger_cue {
  presentation {
    presentation {
      uuid { string: "@U@01" }
      name: "Long slide"
      cue_groups {
        group { uuid { string: "@U@02" } name: "Lyrics" }
        cue_identifiers { string: "@U@10" }
        cue_identifiers { string: "@U@11" }
      }@CUES@
    }
    cue_index: @INDEX@
  }@CUE@
  trigger_options { network_identifier { identifiers { index: @INDEX@ } } }
}
)";
    return Filled(text, {{"@CUES@", Filled(cue(0) + cue(1), {{"  cue {", "  cues {"}})},
                         {"@CUE@", cue(index)},
                         {"@INDEX@", std::to_string(index)},
                         {"@LYRICS@", lyrics},
                         {"@U@", "10C50000-0000-4000-8000-0000000000"}});
}

// The slide's text that data links read is gathered while the slide goes on air, on the loop
// that triggers every cue: a slide of thousands of paragraphs held it for seconds per thousand
// (each paragraph's runs were placed by a walk from the first paragraph and every paragraph was
// normalised, each break walked from the first paragraph again). Both cues must go on air within
// the host's wait for each (it waits for the engine's report, at most 10 s); the caption shows
// the title it links to, the next cue its magenta.
TEST(LongSlideShowTest, ASlideOfThousandsOfParagraphsLeavesTheNextCuePrompt) {
    ShowFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Make(&error, {{"long-slide.pbtxt", LongSlideCue(0, 3000)},
                                     {"after-long.pbtxt", LongSlideCue(1, 3000)}}))
        << error;
    const RunResult played = folder.Play(
        "at 0 trigger long-slide\n"
        "at 0.5 frames long\n"
        "at 1 trigger after-long\n"
        "at 1.5 frames after\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    const auto frame = [&](const std::string& label) {
        zelhost::testing::PngFrame png;
        EXPECT_TRUE(
            png.Read((folder.root / "frames" / (label + "-audience-projector.png")).string()))
            << label;
        return png;
    };
    const auto longSlide = frame("long");
    EXPECT_GT(BrightPixels(longSlide, 0.25, 0.09, 0.75, 0.24), 20) << "the caption's linked title";
    const auto background = longSlide.At(0.05, 0.05);
    EXPECT_TRUE(background[0] < 20 && background[2] > 50) << "the long slide is on";
    const auto after = frame("after").At(0.5, 0.5);
    EXPECT_TRUE(after[0] > 180 && after[1] < 60 && after[2] > 110) << "the next cue is on";
}

}  // namespace
