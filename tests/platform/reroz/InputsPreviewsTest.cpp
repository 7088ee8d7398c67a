// The software engine's video input list, its clock sources while outputs run, live video by its
// place in the list, and previews of media objects.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"

namespace reroz {
namespace {

// Checks on a manual-clock engine that is given two synthetic inputs through its option string.
// The list test replays rounds of changes on one engine and reads the device ids back after each.
// The live video test opens an input by its list position, then uses the handle it gets for
// preview size and snapshot. The clock test follows the source list as outputs are configured,
// started and stopped. Each test builds its own engine and shuts it down at the end, so no list or
// clock choice carries over.
std::unique_ptr<SoftwareEngine> EngineWithBars() {
    ssRenderCreateOptions options;
    options.options = "clock=manual;inputs=synthetic:tone,synthetic:bars";
    auto engine = std::make_unique<SoftwareEngine>(options);
    EXPECT_EQ(engine->Initialize(), 0);
    return engine;
}

VideoInputDescription Listed(const std::string& device, int32_t format = 0) {
    VideoInputDescription description;
    description.deviceId = device;
    description.formatIndex = format;
    return description;
}

std::vector<std::string> Devices(SoftwareEngine& engine) {
    std::vector<std::string> out;
    for (const VideoInputDescription& input : engine.VideoInputs()) {
        out.push_back(input.deviceId);
    }
    return out;
}

// Rounds as the bridge sends them: removals at the old positions (last first), Begin, then one
// call per new position in order; a move names the entry's position before the round.
TEST(InputsPreviewsTest, TheVideoInputListChangesInRounds) {
    auto engine = EngineWithBars();
    // The steps share one engine, and each starts from the list the step before it left, so their
    // order matters.
    const struct Step {
        const char* what;
        std::function<void(SoftwareEngine&)> round;
        std::vector<std::string> devices;
    } steps[] = {
        {"two added",
         [](SoftwareEngine& e) {
             e.BeginVideoInputChanges();
             e.AddVideoInput(Listed("a"), 0);
             e.AddVideoInput(Listed("b"), 1);
         },
         {"a", "b"}},
        {"the first removed, the second moves up",
         [](SoftwareEngine& e) {
             e.RemoveVideoInput(0);
             e.BeginVideoInputChanges();
             // Index 1 is where "b" stood before the removal, although the list has only one entry
             // by now. Removals do not shift the positions that moves name.
             e.MoveVideoInput(1, 0);
         },
         {"b"}},
        {"one added in front",
         [](SoftwareEngine& e) {
             e.BeginVideoInputChanges();
             e.AddVideoInput(Listed("c"), 0);
             // The old list is still {"b"}, so 0 means "b" even though "c" has just been put at
             // new position 0.
             e.MoveVideoInput(0, 1);
         },
         {"c", "b"}},
        {"swapped",
         [](SoftwareEngine& e) {
             e.BeginVideoInputChanges();
             // Both moves read the old list {"c", "b"}: 1 to 0 brings "b", then 0 to 1 brings "c",
             // undisturbed by the first move.
             e.MoveVideoInput(1, 0);
             e.MoveVideoInput(0, 1);
         },
         {"b", "c"}},
        {"updated in place",
         [](SoftwareEngine& e) {
             e.BeginVideoInputChanges();
             e.UpdateVideoInput(Listed("d"), 0);
             e.UpdateVideoInput(Listed("c", 1), 1);
         },
         {"d", "c"}},
        {"a move from outside the old list is dropped",
         [](SoftwareEngine& e) {
             e.BeginVideoInputChanges();
             e.MoveVideoInput(0, 0);
             // The old list has two entries, so 7 names nothing. "c" goes too, since no call of
             // this round places it.
             e.MoveVideoInput(7, 1);
         },
         {"d"}},
        {"all removed",
         [](SoftwareEngine& e) {
             e.RemoveVideoInput(0);
             e.BeginVideoInputChanges();
         },
         {}},
    };
    for (const Step& step : steps) {
        step.round(*engine);
        EXPECT_EQ(Devices(*engine), step.devices) << step.what;
        const auto inputs = engine->VideoInputs();
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Each entry's index has to follow its new position, also after a move or a removal.
            EXPECT_EQ(inputs[i].index, int32_t(i)) << step.what;
        }
    }
    engine->Shutdown();
}

TEST(InputsPreviewsTest, LiveVideoByIndexOpensTheListedDevice) {
    auto engine = EngineWithBars();
    engine->BeginVideoInputChanges();
    engine->AddVideoInput(Listed("capture:none"), 0);
    engine->AddVideoInput(Listed(SyntheticDevices::kBarsInput, 7), 1);

    SoftwareEngine::VideoInputFormatRecord format;
    ASSERT_TRUE(engine->GetVideoInputFormat(1, &format));  // format 7 unknown: the current one
    EXPECT_EQ(format.width, 1920);
    EXPECT_EQ(format.height, 1080);
    // Index 0 is listed but its device gives no format; index 2 is past the end of the list.
    EXPECT_FALSE(engine->GetVideoInputFormat(0, &format));
    EXPECT_FALSE(engine->GetVideoInputFormat(2, &format));

    _prerollLiveVideoProps props;
    // With this name the input is picked by inputIndex instead of by its own name.
    props.inputName = "useIndex";
    props.inputIndex = 1;
    const Handle bars = engine->PrerollLiveVideo(props);
    ASSERT_NE(bars, 0u);
    props.inputIndex = 0;
    EXPECT_EQ(engine->PrerollLiveVideo(props), 0u);
    // The marker now stands in deviceId, with the name cleared; index 4 lies past the two entries,
    // so no handle comes back.
    props.deviceId = "useIndex";
    props.inputName.clear();
    props.inputIndex = 4;
    EXPECT_EQ(engine->PrerollLiveVideo(props), 0u);

    // The bars as a preview: native size, and a snapshot cut to the first bar, turned.
    SoftwareEngine::PreviewInfo info;
    ASSERT_TRUE(engine->GetPreviewInfo(bars, &info));
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    SoftwareEngine::PreviewSnapshotRequest request;
    request.width = 20;
    request.height = 40;
    // Turned, the 1920 × 1080 picture is 1080 wide and 1920 high. The crop below therefore cuts
    // 1920 - 274 = 1646 rows from the top and leaves the last 274.
    request.rotation = 270;
    // Top, bottom, left, right of the picture as turned, where the first bar (white) lies along
    // the bottom: it stays.
    request.crop = {1920 - 274, 0, 0, 0};
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(engine->SnapshotPreview(bars, request, &bgra));
    ASSERT_EQ(bgra.size(), 20u * 40u * 4u);
    // All pixels are checked: a turn the other way or a cut at the wrong end would bring in
    // another bar's colour.
    for (size_t i = 0; i < bgra.size(); i += 4) {
        ASSERT_EQ(bgra[i], 255);
        ASSERT_EQ(bgra[i + 1], 255);
        ASSERT_EQ(bgra[i + 2], 255);
    }
    request.width = 0;
    EXPECT_FALSE(engine->SnapshotPreview(bars, request, &bgra));
    EXPECT_FALSE(engine->GetPreviewInfo(9999, &info));
    engine->ReleaseObject(bars);
    engine->Shutdown();
}

TEST(InputsPreviewsTest, RunningOutputsOfferTheirRefreshAsClocks) {
    auto engine = EngineWithBars();
    OutputRecord main;
    main.renderId = "VIRTUAL-1";
    main.mode.width = 64;
    main.mode.height = 36;
    engine->ConfigureOutputs({main});
    // Configuring an output is not enough to offer its clock; it appears once outputs are started.
    ASSERT_EQ(engine->GetClockSources().size(), 1u);
    ASSERT_EQ(engine->StartOutputs(), 0);
    auto clocks = engine->GetClockSources();
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_EQ(clocks[1].uuid, "output:VIRTUAL-1");
    EXPECT_EQ(clocks[1].kind, 1);
    EXPECT_FALSE(clocks[1].active);

    // Chosen, it is listed once, as the active source.
    engine->SetClockSource(clocks[1]);
    clocks = engine->GetClockSources();
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_FALSE(clocks[0].active);
    EXPECT_TRUE(clocks[1].active);
    EXPECT_EQ(clocks[1].uuid, "output:VIRTUAL-1");

    // The choice goes back to the first source before the outputs stop and their clock leaves the
    // list.
    engine->SetClockSource(clocks[0]);
    engine->StopOutputs(false);
    EXPECT_EQ(engine->GetClockSources().size(), 1u);
    engine->RefreshClockSources();
    // Only the explicit refresh counts; the earlier listings and choices have not raised the
    // number.
    EXPECT_EQ(engine->ClockSourceRefreshes(), 1);
    engine->Shutdown();
}

}  // namespace
}  // namespace reroz
