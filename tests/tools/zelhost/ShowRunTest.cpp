// The sample show played end to end as scripts/run plays it: zelshow converts it, zelhost plays
// the sample script on the software engine's manual clock and writes the frames it asks for.
// The test program only starts the two tools, so it links neither protobuf nor the engine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/zelhost/PngFrame.h"
#include "support/RunTool.h"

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

class ShowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelhost-show-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const RunResult converted =
            RunTool({ZEL_ZELSHOW, ZEL_SAMPLE_SHOW, (root_ / "show").string()});
        ASSERT_EQ(converted.exitCode, 0) << converted.output;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    RunResult Play(const std::string& script) {
        std::ofstream(root_ / "test.script") << script;
        return RunTool({ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--frames",
                        (root_ / "frames").string(), "--script", (root_ / "test.script").string(),
                        (root_ / "show").string()});
    }

    fs::path root_;
};

// Every step of the sample script reaches the engine in order and every frames step leaves a
// picture of the audience and the stage output.
TEST_F(ShowRunTest, SampleScriptPlaysEveryStepAndWritesEveryFrame) {
    std::ifstream in(ZEL_SAMPLE_SCRIPT);
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());
    const RunResult played = Play(script);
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
    EXPECT_EQ(frames, 11);

    // The colour bars zelhost draws for the screen test pattern show on the audience output, and
    // "clear pattern" takes them off again. (The stage output's layers do not take the pattern
    // yet: only its own stage layer is stacked there.)
    struct Sample {
        double x;
        std::array<int, 3> rgb;
    };
    const Sample bars[] = {
        {0.07, {191, 191, 191}}, {0.36, {0, 191, 191}}, {0.64, {191, 0, 191}}, {0.93, {0, 0, 191}}};
    for (const char* output : {"audience-projector"}) {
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
    EXPECT_NE(played.output.find("script done at 14.500 s, 22 frame(s) written, 0 step(s) failed"),
              std::string::npos)
        << played.output;
}

// What each step of the sample script asks for, read off its frames. Disabled until the engine
// draws slide elements: with core_slide_rendering off, each element layer is drawn by the host
// (transfer kind 2) and zelhost draws none, so no text, fills or masks appear (the slides'
// background colours do, checked above). Still missing for the rest: the countdown's live text,
// the message's band and text, the mask's curtains, and the stage layout's current and next
// slides on the confidence monitor.
TEST_F(ShowRunTest, DISABLED_FramesShowSlidesLooksMessagesAndTheStage) {
    std::ifstream in(ZEL_SAMPLE_SCRIPT);
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const RunResult played = Play(script);
    ASSERT_EQ(played.exitCode, 0) << played.output;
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

    // The countdown's live text changes between two steps two seconds apart.
    const auto first = frame("02-announcement", audience);
    const auto later = frame("03-countdown-later", audience);
    EXPECT_GT(BrightPixels(first, 0.19, 0.69, 0.81, 0.89), 20);
    bool changed = false;
    for (double x = 0.19; x < 0.81 && !changed; x += 0.002) {
        for (double y = 0.69; y < 0.89 && !changed; y += 0.005) {
            changed = first.At(x, y) != later.At(x, y);
        }
    }
    EXPECT_TRUE(changed);

    // The message's band appears at the foot of the screen and goes with "clear messages".
    const std::array<int, 3> band = {140, 20, 26};
    EXPECT_EQ(frame("04-message", audience).At(0.5, 0.97), band);
    EXPECT_GT(BrightPixels(frame("04-message", audience), 0.05, 0.84, 0.95, 0.98), 20);
    EXPECT_NE(frame("05-message-cleared", audience).At(0.5, 0.97), band);

    // The look's mask covers its area (the side curtains) and only under that look.
    EXPECT_EQ(frame("08-curtains", audience).At(0.05, 0.5), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(frame("07-chorus", audience).At(0.05, 0.5), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(frame("09-river-chorus", audience).At(0.05, 0.5), (std::array<int, 3>{0, 0, 0}));

    // The stage shows the current slide (top) and the next one (below).
    const auto monitor = frame("06-verse", stage);
    EXPECT_GT(BrightPixels(monitor, 0.03, 0.05, 0.97, 0.46), 20);
    EXPECT_GT(BrightPixels(monitor, 0.03, 0.52, 0.7, 0.92), 20);
}

// A cue the show does not have, or a "next" past the last cue, fails its step and the run, but
// the steps after it still play.
TEST_F(ShowRunTest, MissingCuesFailTheirStepAndTheShowGoesOn) {
    const RunResult played = Play(
        "at 0 trigger cue 3 of presentation psalm-23\n"
        "at 0.1 trigger cue 2 of presentation psalm-23\n"
        "at 0.2 next\n"
        "at 0.3 trigger no-such-cue\n"
        "at 0.4 frames end\n");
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
    EXPECT_TRUE(fs::exists(root_ / "frames" / "end-audience-projector.png"));
    EXPECT_NE(played.output.find("3 step(s) failed"), std::string::npos) << played.output;
}

// A bad script is refused before the engine is loaded, with its line.
TEST_F(ShowRunTest, BadScriptIsRefusedWithItsLine) {
    const RunResult played = Play("at 0 next\nat 1 jump\n");
    EXPECT_EQ(played.exitCode, 2) << played.output;
    EXPECT_NE(played.output.find("line 2: unknown command \"jump\""), std::string::npos)
        << played.output;
    EXPECT_EQ(played.output.find("loaded"), std::string::npos) << played.output;
}

}  // namespace
