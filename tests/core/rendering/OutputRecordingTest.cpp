/*
 * Checks how recording requests turn into encoder settings, engine calls, and reports to the
 * caller and host, with a fake engine that logs calls in place of a real encoder. The fixture
 * supplies the screens, disk space, clock and recording roots as lambdas, and keeps what the
 * recordings report in vectors that the tests read back. A test builds a request, starts it, and
 * then plays the engine's part by feeding status reports in by recording number. Those numbers
 * count starts from 0, so a second start of the same stream is recording 1. A report with code 0
 * ends a capture and releases it; until then its entry stays, even after a stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/LetGoThreads.h"
#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/OutputRecording.h"
#include "recording.pb.h"
#include "support/RecordingRenderEngine.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

namespace fs = std::filesystem;
using Stream = kx::data::Recording_Stream;
using CallbackData = IRenderFactory::StartStopCallbackData;

constexpr const char* kScreen = "0b9d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
// Requests built by the fixture carry this one id, so starting a second one while the first runs
// is a restart, not a second stream.
constexpr const char* kStream = "6a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// A resolver that takes a URL's absolute string as the path when something exists there.
class PathResolver final : public IURLResolver {
public:
    // Checks existence only and passes the path on as written, ".." included. Keeping files inside
    // the roots is therefore left to the recordings, which is what the confinement tests rely on.
    // On failure `out` stays untouched.
    bool Resolve(const kx::data::URL& url, std::string* out) override {
        if (!fs::exists(url.absolute_string())) {
            return false;
        }
        *out = url.absolute_string();
        return true;
    }
};

// A resolver that asks the recordings something first, as a caller's resolver may.
class ReenteringResolver final : public IURLResolver {
public:
    // Holds a reference to the caller's pointer, not a copy, so that pointer variable must outlive
    // the resolver.
    explicit ReenteringResolver(OutputRecordings*& recordings) : recordings_(recordings) {}
    bool Resolve(const kx::data::URL& url, std::string* out) override {
        // The answer is dropped; what matters is that the call returns. If Start held its lock
        // while resolving, this call would wait for it forever.
        recordings_->IsRecording();
        asked = true;
        return inner_.Resolve(url, out);
    }
    bool asked = false;

private:
    OutputRecordings*& recordings_;
    PathResolver inner_;
};

// The parse result is not checked, so pass well-formed text. An "unparsable id" case has to put
// its text into the request directly.
ZelUUID Uuid(const char* text) {
    ZelUUID uuid{};
    zel::ParseUUIDString(text, &uuid);
    return uuid;
}

// Recordings on the recording fake engine, with a disk whose free space the test sets, one
// screen named "A/B: live" and a recording root with a "Shows" folder in it.
class OutputRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // Tests within one process share the name, hence the removal before the folders are made.
        base = fs::temp_directory_path() / ("zel-output-recording-" + std::to_string(::getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "root" / "Shows");
        fs::create_directories(base / "elsewhere");
        // These are the engine's codec numbers, which differ from those in requests and from those
        // EnumerateCodecs hands out. Here CODEC_H264_SOFTWARE arrives as 12 and CODEC_PRORES_4444
        // as 9.
        engine.availableCodecs = {0, 1, 2, 3, 9, 10, 12, 13};

        OutputRecordingServices services;
        // Either key is enough, and the uuid may be null. That lets a request with an unreadable
        // id still find its screen by name.
        services.findScreen = [](const ZelUUID* uuid, const std::string& name,
                                 RecordingScreen* out) {
            if ((uuid != nullptr && *uuid == Uuid(kScreen)) || name == "A/B: live") {
                out->uuid = Uuid(kScreen);
                out->name = "A/B: live";
                out->width = 1920;
                out->height = 1080;
                return true;
            }
            return false;
        };
        services.busCount = [] { return 16; };
        // Reads the fixture's fields at the moment of the call, so a test can shrink the disk
        // under a running capture. The folder is logged too, which lets a test prove that a
        // refused folder was never queried.
        services.querySpace = [this](const std::string& folder, uint64_t* free, uint64_t* capacity,
                                     bool* system) {
            queried.push_back(folder);
            *free = freeBytes;
            *capacity = 100 * kGiB;
            *system = systemDrive;
        };
        // A fixed clock makes file names predictable. tm_mon counts from zero, so 11 is December,
        // and hour 13 shows up in the name as 01 PM.
        services.localTime = [] {
            std::tm local{};
            local.tm_year = 2026 - 1900;
            local.tm_mon = 11;
            local.tm_mday = 15;
            local.tm_hour = 13;
            local.tm_min = 5;
            local.tm_sec = 9;
            return local;
        };
        services.sendError = [this](const std::string& text) { errors.push_back(text); };
        services.hostStatus = [this](const ZelScreenCaptureStatus& status) {
            // Runs before the status is stored, so a test can look into the recordings from inside
            // the host callback.
            if (duringStatus) {
                duringStatus();
            }
            statuses.push_back(status);
            // Kept as a string of its own, so that later comparisons do not depend on how long the
            // status's target lives.
            targets.emplace_back(status.lastTarget);
        };
        services.captureState = [this](int32_t status, float) { states.push_back(status); };
        services.presetOf = [](const std::string&) { return zel::NullUUID(); };
        // "elsewhere" lies beside this root, not in it: a folder that exists but must be refused.
        services.roots = {(base / "root").string()};
        recordings = std::make_unique<OutputRecordings>(std::move(services));
        recordings->AttachEngine(&engine);
    }
    void TearDown() override {
        // Must go first. The services capture the fixture, and the vectors they write to are
        // declared after `recordings`, so plain member destruction would remove those vectors
        // while the recordings still lived.
        recordings.reset();
        fs::remove_all(base);
    }

    // A valid request without destinations, at 8 Mbit/s and 30 pictures a second. The expected
    // rates, keyframe intervals, recording times and drop ratios in the tests are worked out from
    // these two values.
    kx::data::RecordRequest Request(int32_t codec = Stream::CODEC_H264_SOFTWARE) {
        kx::data::RecordRequest request;
        Stream* stream = request.mutable_stream();
        stream->mutable_id()->set_string(kStream);
        stream->mutable_output_screen()->mutable_screen_id()->set_string(kScreen);
        stream->mutable_encoder()->set_codec(static_cast<Stream::Codec>(codec));
        stream->mutable_encoder()->set_framerate(Stream::FRAME_RATE_30);
        stream->mutable_encoder()->set_video_bitrate(8000000);
        return request;
    }
    // Appends to the list, so the order of the AddDisk and AddRtmp calls is the order of the
    // destinations in the request.
    static void AddDisk(kx::data::RecordRequest& request, const fs::path& folder,
                        int32_t container = Stream::CONTAINER_MP4) {
        auto* disk = request.mutable_stream()->add_destinations()->mutable_disk();
        disk->mutable_location()->set_absolute_string(folder.string());
        disk->set_container(static_cast<Stream::Container>(container));
    }
    static void AddRtmp(kx::data::RecordRequest& request, const std::string& key) {
        auto* rtmp = request.mutable_stream()->add_destinations()->mutable_rtmp();
        rtmp->set_address("rtmp://example.invalid/live");
        rtmp->set_key(key);
    }

    // The callback stays with the capture after Start returns: a later restart, or a stop for lack
    // of space, is also added to `heard`.
    ZelResult Start(const kx::data::RecordRequest& request) {
        int32_t value = 0;
        return recordings->Start(request, &value, &resolver,
                                 [this](const CallbackData& data) { heard.push_back(data); });
    }
    // Calls the status handler directly on the test's own thread, so its effects can be checked as
    // soon as this returns. `drops` is the running total since the start, not the number since the
    // last report.
    void Report(int32_t id, double elapsed, int32_t code, int32_t drops = 0) {
        reroz::_streamStatus status;
        status.elapsed = elapsed;
        status.code = code;
        status.droppedQueue = drops;
        OutputRecordings::OnStatus(recordings.get(), id, status);
    }
    // Compares whole entries, so "StopRecording 0" does not count "StopLocalRecording 0".
    int Count(const std::string& call) {
        const auto calls = engine.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    fs::path base;
    // Attached to the recordings by raw pointer, so it has to outlive them.
    zel::testing::RecordingRenderEngine engine;
    PathResolver resolver;
    std::unique_ptr<OutputRecordings> recordings;
    // Enough for level 0; a report grades the disk as low when less than 10 GiB is left.
    uint64_t freeBytes = 20 * kGiB;
    bool systemDrive = false;
    std::vector<std::string> queried;
    std::vector<std::string> errors;
    std::vector<ZelScreenCaptureStatus> statuses;
    std::vector<std::string> targets;
    std::vector<int32_t> states;
    std::vector<CallbackData> heard;
    std::function<void()> duringStatus;
};

// Each case spoils or changes one thing in a valid request. The engine's call log must not grow on
// a refusal, which shows that the checks come before anything is started or stopped.
TEST_F(OutputRecordingTest, RequestsBecomeEncoderSettingsOrClearRefusals) {
    struct Case {
        const char* what;
        void (*edit)(kx::data::RecordRequest&);
        ZelResult result;
    };
    const Case cases[] = {
        {"not an output screen",
         [](kx::data::RecordRequest& r) { r.mutable_stream()->clear_output_screen(); }, -4},
        {"stream id not a UUID",
         [](kx::data::RecordRequest& r) { r.mutable_stream()->mutable_id()->set_string("x"); }, -4},
        {"unknown screen",
         [](kx::data::RecordRequest& r) {
             r.mutable_stream()->mutable_output_screen()->mutable_screen_id()->set_string(
                 "11111111-1111-4111-8111-111111111111");
         },
         -5},
        {"screen id unparsable, found by name",
         [](kx::data::RecordRequest& r) {
             auto* screen = r.mutable_stream()->mutable_output_screen();
             screen->mutable_screen_id()->set_string("not a uuid");
             screen->set_screen_name("A/B: live");
         },
         0},
        {"streaming service without a working folder",
         [](kx::data::RecordRequest& r) { r.mutable_stream()->add_destinations()->mutable_resi(); },
         -4},
    };
    for (const Case& c : cases) {
        kx::data::RecordRequest request = Request();
        c.edit(request);
        // The case found by name leaves a capture running, and the refused one after it has the
        // same stream id. An unchanged count there also shows that a refused request does not stop
        // the running capture.
        const size_t before = engine.Calls().size();
        EXPECT_EQ(Start(request), c.result) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(engine.Calls().size(), before) << c.what << ": no engine call";
        }
    }

    // Twenty RTMP destinations fill the sixteen slots; rates, keyframes and audio buses follow
    // the encoder and the map.
    kx::data::RecordRequest request = Request();
    // Surplus destinations are dropped from the end without failing the start: key0 to key15 are
    // kept, key16 to key19 are not.
    for (int i = 0; i < 20; ++i) {
        AddRtmp(request, "key" + std::to_string(i));
    }
    // The request lists buses for a channel, while the settings list channels for a bus. Channel 3
    // therefore lands in bus 0's list; index 17 lies beyond the 16 buses the fixture reports, and
    // bus 1 stays empty.
    auto* map = request.mutable_stream()->add_audio_map();
    map->set_channel_index(3);
    map->add_mapped_indices(0);
    map->add_mapped_indices(17);
    ASSERT_EQ(Start(request), 0);
    const reroz::ssEncoderSettings settings = engine.LastEncoderSettings();
    EXPECT_EQ(settings.destinationCount, 16);
    EXPECT_EQ(settings.destinations[15].key, "key15");
    EXPECT_EQ(settings.codec, 12);
    // From 8,000,000 bit/s: the buffer is 1.3 times that, the minimum rate 0.8 times and the
    // maximum 1.5 times.
    EXPECT_EQ(settings.bufferSize, 10400000);
    EXPECT_EQ(settings.minRate, 6400000);
    EXPECT_EQ(settings.maxRate, 12000000);
    EXPECT_EQ(settings.audioBitrate, 128000);
    // Two seconds of pictures: 2 × 30 = 60.
    EXPECT_EQ(settings.keyframeInterval, 60);
    EXPECT_EQ(settings.audioRouting[0].count, 1);
    EXPECT_EQ(settings.audioRouting[0].channels[0], 3);
    EXPECT_EQ(settings.audioRouting[1].count, 0);

    // The automatic codec takes the first of the preferred ones the engine lists; 29.97 gives
    // a keyframe every 59 pictures.
    kx::data::Recording_Stream_Encoder encoder;
    encoder.set_codec(Stream::CODEC_AUTOMATIC);
    encoder.set_framerate(Stream::FRAME_RATE_29_97);
    // 12 is seventh in the engine's list, so the order of preference comes from the recordings,
    // not from the engine.
    EXPECT_EQ(recordings->EncoderSettings(encoder).codec, 12);
    // 2 × 29.97 = 59.94, cut down to 59 rather than rounded up.
    EXPECT_EQ(recordings->EncoderSettings(encoder).keyframeInterval, 59);
}

// A destination that fails its checks is skipped and the start still succeeds, so the cases look
// at the destination count and not at the result.
TEST_F(OutputRecordingTest, DiskFilesAreNamedAfterTheScreenAndConfinedToTheRoots) {
    const fs::path shows = base / "root" / "Shows";
    struct Case {
        const char* what;
        int32_t codec;
        int32_t container;
        fs::path folder;
        std::string target;  // empty: the destination is skipped
        bool unknownContainer;
    };
    // The screen is named "A/B: live"; the slash and the colon each become an underscore. The time
    // is written with dots instead of colons.
    const std::string name = "A_B_ live 2026-12-15 01.05.09 PM";
    // The climbing path begins with the root's own text and its folder exists, so comparing
    // prefixes without resolving ".." would let it through.
    const Case cases[] = {
        {"MP4", Stream::CODEC_H264_SOFTWARE, Stream::CONTAINER_MP4, shows,
         (shows / (name + ".mp4")).string(), false},
        {"unknown container", Stream::CODEC_H264_SOFTWARE, Stream::CONTAINER_UNKNOWN, shows,
         (shows / (name + ".mp4")).string(), true},
        {"ProRes in MP4 is a MOV", Stream::CODEC_PRORES_422, Stream::CONTAINER_MP4, shows,
         (shows / (name + ".mov")).string(), false},
        {"outside the roots", Stream::CODEC_H264_SOFTWARE, Stream::CONTAINER_MP4,
         base / "elsewhere", "", false},
        {"climbing out of a root", Stream::CODEC_H264_SOFTWARE, Stream::CONTAINER_MP4,
         base / "root" / ".." / "elsewhere", "", false},
        {"a folder that does not exist", Stream::CODEC_H264_SOFTWARE, Stream::CONTAINER_MP4,
         shows / "missing", "", false},
    };
    for (const Case& c : cases) {
        errors.clear();
        queried.clear();
        kx::data::RecordRequest request = Request(c.codec);
        AddDisk(request, c.folder, c.container);
        ASSERT_EQ(Start(request), 0) << c.what;
        const reroz::ssEncoderSettings settings = engine.LastEncoderSettings();
        if (c.target.empty()) {
            EXPECT_EQ(settings.destinationCount, 0) << c.what;
            // Holds for the missing folder too: the resolver already turns that one down, so there
            // is no path to query.
            EXPECT_TRUE(queried.empty()) << c.what << ": no space query outside the roots";
            continue;
        }
        ASSERT_EQ(settings.destinationCount, 1) << c.what;
        EXPECT_EQ(settings.destinations[0].target, c.target) << c.what;
        // The file type has to agree with the ending: the ProRes case asks for MP4 but must get
        // both the MOV name and the MOV type.
        EXPECT_EQ(settings.destinations[0].type,
                  c.target.ends_with(".mov") ? reroz::kRecordMovFile : reroz::kRecordMp4File);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "Unknown stream container"),
                  c.unknownContainer ? 1 : 0)
            << c.what;
    }
}

TEST_F(OutputRecordingTest, StreamingServiceFolderIsConfinedAndNamesItsManifest) {
    for (const fs::path& folder : {base / "elsewhere", base / "root" / "Shows"}) {
        heard.clear();
        kx::data::RecordRequest request = Request();
        request.mutable_stream()->add_destinations()->mutable_resi();
        request.mutable_working_directory()->set_absolute_string(folder.string());
        // The service's own values replace the derived ones: 48 instead of 60 for the keyframe
        // interval, and 6000 × 1000 = 6,000,000 instead of 10,400,000 for the buffer.
        request.mutable_resi()->set_gop(48);
        request.mutable_resi()->set_bufsize(6000);
        request.mutable_resi()->set_eventname("Sunday");
        ASSERT_EQ(Start(request), 0);
        const reroz::ssEncoderSettings settings = engine.LastEncoderSettings();
        EXPECT_EQ(settings.keyframeInterval, 48);
        EXPECT_EQ(settings.bufferSize, 6000000);
        // The second pass restarts the stream of the first, so `heard` then begins with a stop;
        // the start is the last entry.
        ASSERT_EQ(heard.back().phase, 1);
        EXPECT_EQ(heard.back().destinationKind, 2);
        if (folder == base / "elsewhere") {
            EXPECT_EQ(settings.destinationCount, 0) << "outside the recording roots";
            // The refused folder is not passed to the caller either, although the start itself is
            // reported.
            EXPECT_TRUE(heard.back().texts[0].empty());
            continue;
        }
        ASSERT_EQ(settings.destinationCount, 1);
        EXPECT_EQ(settings.destinations[0].type, reroz::kRecordStreamingService);
        EXPECT_EQ(settings.destinations[0].target, (folder / "Manifest.mpd").string());
        EXPECT_EQ(heard.back().texts[0], folder.string());
        EXPECT_EQ(heard.back().texts[2], "Sunday");
    }
}

TEST_F(OutputRecordingTest, StartNeedsEnoughSpaceOnTheDisk) {
    struct Case {
        uint64_t free;
        bool system;
        ZelResult result;
    };
    // 8 Mbit/s: 5 GiB last about 5,400 s; 4 GiB passes only off the system drive; 50 MiB
    // nowhere.
    const Case cases[] = {
        {6 * kGiB, true, 0},
        {4 * kGiB, false, 0},
        {4 * kGiB, true, ZEL_RESULT_RECORDING_NO_SPACE},
        {50ULL * 1024 * 1024, false, ZEL_RESULT_RECORDING_NO_SPACE},
    };
    // At 8 Mbit/s, which is 1,000,000 bytes a second, 6 GiB last about 6,442 s, 4 GiB about 4,295
    // s and 50 MiB about 52 s.
    for (const Case& c : cases) {
        freeBytes = c.free;
        systemDrive = c.system;
        kx::data::RecordRequest request = Request();
        AddDisk(request, base / "root" / "Shows");
        heard.clear();
        EXPECT_EQ(Start(request), c.result) << c.free << " " << c.system;
        // Counts starts alone, because a case that replaces a running capture also reports that
        // one's stop.
        EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                                [](const CallbackData& data) { return data.phase == 1; }),
                  c.result == 0 ? 1 : 0);
    }
}

// Between a stop and the engine's final report, two captures of one stream exist side by side.
// Stops go by stream id and must reach the newer one, while status reports go by recording number.
TEST_F(OutputRecordingTest, RestartThenStopStopsTheRunningCapture) {
    kx::data::RecordRequest request = Request();
    AddDisk(request, base / "root" / "Shows");
    ASSERT_EQ(Start(request), 0);
    ASSERT_EQ(Start(request), 0);
    // The restart told the caller of the stop, then of the start.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[1].phase, 0);
    EXPECT_EQ(heard[2].phase, 1);
    EXPECT_EQ(Count("StopRecording 0"), 1);

    // The old capture is still finishing; the stop reaches the new one.
    ASSERT_EQ(recordings->Stop(Uuid(kStream), [](const CallbackData&) {}), 0);
    EXPECT_EQ(Count("StopRecording 1"), 1);
    EXPECT_EQ(Count("StopRecording 0"), 1);
    // The stream can still be found after Stop, as its entry waits for the engine's final report.
    ASSERT_EQ(recordings->StopLocal(Uuid(kStream)), 0);
    EXPECT_EQ(Count("StopLocalRecording 1"), 1);

    // Each end removes its own entry and releases its own engine recording.
    Report(0, 1.0, 0);
    Report(1, 1.0, 0);
    EXPECT_EQ(Count("ReleaseRecording 0"), 1);
    EXPECT_EQ(Count("ReleaseRecording 1"), 1);
    EXPECT_FALSE(recordings->IsRecording());
    // With both entries gone the id matches nothing, which gives a result of its own rather than
    // success.
    EXPECT_EQ(recordings->Stop(Uuid(kStream), [](const CallbackData&) {}), ZEL_RESULT_NOT_ACTED_ON);
}

TEST_F(OutputRecordingTest, StatusReportsGradeDiskSpaceAndStopOnceWhenItRunsOut) {
    kx::data::RecordRequest request = Request();
    AddDisk(request, base / "root" / "Shows");
    AddRtmp(request, "live-key");
    ASSERT_EQ(Start(request), 0);
    ASSERT_EQ(recordings->Entries().size(), 1u);
    // The RTMP destination takes a slot but is not local. This difference decides whether running
    // out of space stops the whole capture or just its files.
    EXPECT_EQ(recordings->Entries()[0].localCount, 1);
    EXPECT_EQ(recordings->Entries()[0].slotCount, 2);

    struct Step {
        double elapsed;
        uint64_t free;
        int32_t code;
        int32_t status;
        int32_t diskLevel;
    };
    // The disk is asked again once more than 3 s passed since the last drop sample (every
    // report here, as no sample window of 5 s closed before 6 s).
    const Step steps[] = {
        {1.0, 20 * kGiB, 1, 1, 0},  // the free space from the start
        {4.0, 8 * kGiB, 1, 1, 1},   // under 10 GiB: low
        {8.0, 50 * 1024 * 1024, 1, 1, 2},
        {12.0, 40 * 1024 * 1024, 1, 1, 2},  // still out of space: nothing more is stopped
        {16.0, 40 * 1024 * 1024, 3, 3, 2},  // an engine error
    };
    for (const Step& step : steps) {
        // Set before the report, because the space query happens while the report is handled.
        freeBytes = step.free;
        Report(0, step.elapsed, step.code);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().status, step.status) << step.elapsed;
        EXPECT_EQ(statuses.back().diskLevel, step.diskLevel) << step.elapsed;
        EXPECT_EQ(statuses.back().engineCode, step.code) << step.elapsed;
        EXPECT_DOUBLE_EQ(statuses.back().elapsed, step.elapsed);
        EXPECT_EQ(statuses.back().stream, Uuid(kStream));
        EXPECT_EQ(states.back(), step.status);
    }
    // RTMP kept going: only the local part was stopped, and only once.
    EXPECT_EQ(Count("StopLocalRecording 0"), 1);
    EXPECT_EQ(Count("StopRecording 0"), 0);
    EXPECT_EQ(recordings->Entries()[0].localCount, 0);
    EXPECT_EQ(targets.back(), recordings->Entries()[0].lastTarget);

    // Code 0 is the engine's final word; the entry stayed until now because the RTMP part was
    // still running.
    Report(0, 20.0, 0);
    EXPECT_EQ(statuses.back().status, 0);
    EXPECT_EQ(Count("ReleaseRecording 0"), 1);
    EXPECT_FALSE(recordings->IsRecording());
}

// With no destination beyond the disk, running out of space ends the whole capture through
// StopRecording, and the caller hears of it through the callback given to Start.
TEST_F(OutputRecordingTest, RunningOutOnAnAllLocalCaptureStopsItAndDropsAreGraded) {
    kx::data::RecordRequest request = Request();
    AddDisk(request, base / "root" / "Shows");
    ASSERT_EQ(Start(request), 0);
    // Drops the start's own entry, so that the single entry expected below is the stop.
    heard.clear();
    // Fifteen dropped pictures a second at 30 per second: over a tenth after a minute.
    Report(0, 30.0, 1, 15 * 30);
    EXPECT_EQ(statuses.back().status, 1) << "no caution in the first minute";
    // 15 × 70 = 1,050 dropped out of 70 × 30 = 2,100 pictures gives 0.5. The ratio was the same at
    // 30 s, so the minute that has passed is what turns the status to 2.
    Report(0, 70.0, 1, 15 * 70);
    EXPECT_EQ(statuses.back().status, 2);
    EXPECT_NEAR(statuses.back().dropRatio, 0.5, 1e-9);
    EXPECT_EQ(statuses.back().droppedFrames, 15 * 70);

    freeBytes = 10 * 1024 * 1024;
    Report(0, 80.0, 1);
    // The status is already 0 although the engine still reports code 1: the host hears of the stop
    // at once, not when the engine has finished.
    EXPECT_EQ(statuses.back().status, 0);
    EXPECT_EQ(statuses.back().diskLevel, 2);
    EXPECT_EQ(Count("StopRecording 0"), 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].phase, 0);
    // The engine may go on reporting while it finishes; such a report must not issue a second
    // stop.
    Report(0, 81.0, 1);
    EXPECT_EQ(Count("StopRecording 0"), 1) << "counted once";
}

TEST_F(OutputRecordingTest, HostCallbacksRunWithoutTheLockAndKeysStayOutOfErrors) {
    // A host that calls back into the recordings from its status callback (as a UI thread
    // might) would deadlock if the callback ran under the lock.
    kx::data::RecordRequest request = Request();
    AddRtmp(request, "SECRET-STREAM-KEY");
    request.mutable_stream()->add_destinations();  // no data: reported
    ASSERT_EQ(Start(request), 0);
    bool reentered = false;
    // Re-entry from the start/stop callback as well.
    ASSERT_EQ(recordings->Stop(Uuid(kStream),
                               [&](const CallbackData&) {
                                   // Expected to be true: the stopped capture is still listed
                                   // while the caller is told, since the engine has not yet
                                   // reported its end.
                                   reentered = recordings->IsRecording();
                                   recordings->StopAll([](const CallbackData&) {});
                               }),
              0);
    EXPECT_TRUE(reentered);
    // And from the host's status callback, on the engine's thread.
    bool sawEntry = false;
    // Looks at the entries from inside the host callback. By the time of a final report the entry
    // must be gone, or a host asking at that moment would find an ended capture still listed.
    duringStatus = [&] { sawEntry = recordings->IsRecording() && !recordings->Entries().empty(); };
    Report(0, 1.0, 0);
    EXPECT_FALSE(sawEntry) << "the ended capture left before the host heard of it";
    EXPECT_FALSE(recordings->IsRecording());
    // The destination without data guarantees at least one message, so the search for the key
    // below has something to look through.
    ASSERT_FALSE(errors.empty());
    for (const std::string& text : errors) {
        EXPECT_EQ(text.find("SECRET-STREAM-KEY"), std::string::npos) << text;
    }
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "recording stream with destination but no data for field"),
              1);

    // The caller's URL resolver runs before the lock is taken.
    OutputRecordings* self = recordings.get();
    ReenteringResolver reentering(self);
    kx::data::RecordRequest disk = Request();
    AddDisk(disk, base / "root" / "Shows");
    int32_t value = 0;
    // Calls the recordings directly because the fixture's Start passes the plain resolver.
    ASSERT_EQ(recordings->Start(disk, &value, &reentering, [](const CallbackData&) {}), 0);
    EXPECT_TRUE(reentering.asked);
    EXPECT_EQ(engine.LastEncoderSettings().destinationCount, 1);
}

TEST_F(OutputRecordingTest, CodecsAndValidationGoThroughTheEngine) {
    std::vector<int32_t> got;
    // The lambda captures nothing, as it is passed as a plain function, so the vector travels
    // through the user pointer. The codes are copied during the call.
    ASSERT_EQ(recordings->EnumerateCodecs(
                  [](const int32_t* codecs, size_t count, void* user) {
                      static_cast<std::vector<int32_t>*>(user)->assign(codecs, codecs + count);
                  },
                  &got),
              0);
    // Eight codecs in the engine's list give eight here, in other numbers and in another order.
    EXPECT_EQ(got, (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 1, 3}));

    kx::data::Recording_Stream_Encoder encoder;
    encoder.set_codec(Stream::CODEC_PRORES_4444);
    encoder.set_framerate(Stream::FRAME_RATE_25);
    // Returns before the engine has been asked; reading the engine's last settings at this point,
    // without the join below, would race with the validation thread.
    ASSERT_EQ(recordings->Validate(encoder, 7), 0);
    // The validation thread belongs to the recordings: detaching the engine joins it, so the
    // answer has come by then and none comes later.
    recordings->AttachEngine(nullptr);
    EXPECT_EQ(engine.LastEncoderSettings().codec, 9);
    EXPECT_EQ(recordings->Validate(encoder, 8), ZEL_RESULT_GENERIC_FAILURE);
    // Like Validate above, this fails because no engine is attached any more.
    EXPECT_EQ(recordings->EnumerateCodecs(nullptr, nullptr), ZEL_RESULT_GENERIC_FAILURE);
}

// The answer's receiver lets the engine go from inside the answer, on the validation thread: that
// thread cannot join itself, so it is let go, and a teardown joins it.
TEST_F(OutputRecordingTest, EngineDetachedFromInsideAValidationAnswer) {
    // Declared before `own`, so it is destroyed after it; the answer callback uses both by
    // reference.
    std::promise<bool> answered;
    std::unique_ptr<OutputRecordings> own;
    OutputRecordingServices services;
    services.validationAnswer = [&](int32_t, bool valid) {
        // Detaching comes before the promise is set, so once the test sees the answer, the detach
        // has already returned on the validation thread.
        own->AttachEngine(nullptr);
        answered.set_value(valid);
    };
    own = std::make_unique<OutputRecordings>(std::move(services));
    own->AttachEngine(&engine);
    kx::data::Recording_Stream_Encoder encoder;
    encoder.set_codec(Stream::CODEC_PRORES_4444);
    encoder.set_framerate(Stream::FRAME_RATE_25);
    ASSERT_EQ(own->Validate(encoder, 7), 0);
    auto future = answered.get_future();
    // The limit turns a thread that waits for itself into a failed test instead of a hanging run.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    future.get();
    EXPECT_EQ(engine.LastEncoderSettings().codec, 9);  // asked of the engine before it went
    // The answer arriving does not mean the thread has ended: it may still be leaving the
    // callback. Joining it here keeps it from outliving the locals the callback refers to.
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    EXPECT_EQ(own->Validate(encoder, 8), ZEL_RESULT_GENERIC_FAILURE);
}

}  // namespace
}  // namespace rendering
