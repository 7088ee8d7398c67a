/*
 * Records the output of a software engine and judges each recording by decoding the written file
 * with FFmpeg. Nearly all tests follow one path: StartRecording, BeginRecording, RenderFrames to
 * move the manual clock, StopRecording, a wait for the final report, ReleaseRecording, then Read.
 * The file is read only after the report with code 0, because the recording finishes on a thread
 * of its own. RecorderReports and LogLines collect what arrives through callbacks and guard it
 * with a mutex. One test drives Recorder directly to fill its sound queue, and another records in
 * a child process so that it can be killed.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/Recorder.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// The x265 library keeps one parameter block from its encoder's open to the end of the process
// (a leak inside the library); recording H.265 must not fail this program.
// Default visibility: the sanitizer runtime looks it up in the program's dynamic symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // Each line of this string is one suppression. The pattern is matched against the names in a
    // leak's allocation stack, so leaks that do not pass through this library still fail the run.
    return "leak:libx265.so\n";
}

namespace reroz {
namespace {

// The render id goes into the OutputRecord, and the uuid below ties that output to the screen a
// recording is started for. A screen whose uuid no output carries is refused by StartRecording.
constexpr const char* kRecorderOutput = "VIRTUAL-1";
constexpr const char* kScreen = "5f0c6c2e-1a7b-4c39-9d4e-2b8f6a1c0d11";
// The composition and the slides must name the same layer, so SetUp, Show and the child process
// all take it from here.
constexpr int kRecorderSlideLayer = 2;

bool HasEncoder(const char* name) {
    // Looks the encoder up by name rather than by codec id, because a lookup by id may return a
    // different encoder for the same format.
    return avcodec_find_encoder_by_name(name) != nullptr;
}

// What the recording reported, and (optionally) a release made from inside its last report.
struct RecorderReports {
    // Guards the list, which the callback appends to while the test thread waits or copies. The
    // releaseOnEnd pointer is read without it and must therefore be set before the recording
    // starts.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<_streamStatus> list;
    SoftwareEngine* releaseOnEnd = nullptr;

    // Runs on the reporting thread. For the final report it first makes the optional release, and
    // only then stores the status, so once WaitForEnd returns true the release has already been
    // made.
    static void Callback(void* owner, int32_t id, const _streamStatus& status) {
        auto* self = static_cast<RecorderReports*>(owner);
        // The release happens before the lock is taken, so no engine call runs while the mutex is
        // held and a test thread in Copy is never blocked by it.
        if (status.code == 0 && self->releaseOnEnd != nullptr) {
            self->releaseOnEnd->ReleaseRecording(id);
        }
        {
            std::lock_guard lock(self->mutex);
            self->list.push_back(status);
        }
        // The inner block has ended by now, so a woken waiter can take the mutex without waiting
        // for this thread.
        self->changed.notify_all();
    }
    // Waits for the encoder thread's final report; bounded, it only waits for work to end.
    bool WaitForEnd() {
        // The predicate is tested before sleeping, so a final report that arrived earlier is not
        // missed. It looks only at the last entry and so relies on code 0 coming after all other
        // reports. After 30 seconds without it the result is false, which the callers turn into a
        // failure.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return !list.empty() && list.back().code == 0; });
    }
    // Returns a copy so that a test can walk the reports while the encoder thread may still be
    // appending to the original.
    std::vector<_streamStatus> Copy() {
        std::lock_guard lock(mutex);
        return list;
    }
};

// The storage is static because the callback is registered with a null owner and has no object to
// reach. The lines outlive a single test, so a test that inspects them clears them first.
struct LogLines {
    static std::mutex mutex;
    static std::vector<std::string> lines;
    static void Collect(int32_t, const char* text, void*) {
        std::lock_guard lock(mutex);
        // Builds a string of its own from the text, so the lines stay readable whatever happens to
        // the caller's buffer after the callback returns.
        lines.emplace_back(text);
    }
};
std::mutex LogLines::mutex;
std::vector<std::string> LogLines::lines;

// The pictures of a file as FFmpeg reads them back.
struct ReadBack {
    // In seconds: the video stream's own duration, or the container's when the stream states none.
    double duration = 0.0;
    int64_t frames = 0;
    std::vector<std::array<uint8_t, 3>> centres;  // centre colour of each picture (RGB)
    // The sound track, when there is one: decoded samples per channel.
    bool hasAudio = false;
    // Stays 0 when there is no sound track or its decoder did not open; AudioSeconds then returns
    // 0 instead of dividing by it.
    int32_t sampleRate = 0;
    // One vector per channel, whether the decoder delivered the channels in separate planes or
    // interleaved.
    std::vector<std::vector<float>> channels;
    double AudioSeconds() const {
        return channels.empty() || sampleRate == 0 ? 0.0 : double(channels[0].size()) / sampleRate;
    }
    // Peak in dBFS of one channel between `from` and `to` seconds.
    double PeakDb(size_t channel, double from, double to) const {
        // A channel the file does not have throws here, so a missing track cannot pass for a
        // silent one.
        const std::vector<float>& samples = channels.at(channel);
        float peak = 0.0f;
        // Turns the seconds into a half-open range of sample indices and cuts it at the end of the
        // data. At 48000 Hz, 0.1 to 1.9 seconds covers samples 4800 up to but not including 91200.
        for (size_t i = size_t(from * sampleRate);
             i < std::min(samples.size(), size_t(to * sampleRate)); ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
        }
        // A peak of 0.1 gives 20 × log10(0.1) = -20 dB. Pure silence has no finite logarithm, so
        // -200 stands for it, far below any level the tests compare with.
        return peak > 0.0f ? 20.0 * std::log10(peak) : -200.0;
    }
};

// Decodes the file's sound track (planar or packed float) into `out`.
void ReadAudio(AVFormatContext* format, ReadBack* out) {
    // Having no sound track is a valid result: hasAudio stays false and the caller decides whether
    // that was expected.
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        return;
    }
    // Set as soon as a track is found, before its decoder opens. If opening fails, the track still
    // counts as present but has no channels and a sample rate of 0.
    out->hasAudio = true;
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(decoder, stream->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        return;
    }
    out->sampleRate = decoder->sample_rate;
    out->channels.resize(size_t(decoder->ch_layout.nb_channels));
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame the decoder has ready. One packet may yield none or several, so the loop
    // runs until the decoder asks for more input or reports its end.
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const int n = frame->ch_layout.nb_channels;
            for (int c = 0; c < n && size_t(c) < out->channels.size(); ++c) {
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // Planar frames keep each channel in its own plane, indexed by sample alone.
                    // Packed frames interleave all channels in plane 0: in stereo, sample 3 of
                    // channel 1 is at 3 × 2 + 1 = 7. Both branches read floats, so the decoder has
                    // to deliver one of the two float formats.
                    const float v =
                        frame->format == AV_SAMPLE_FMT_FLTP
                            ? reinterpret_cast<const float*>(frame->extended_data[c])[i]
                            : reinterpret_cast<const float*>(frame->extended_data[0])[i * n + c];
                    out->channels[size_t(c)].push_back(v);
                }
            }
            av_frame_unref(frame);
        }
    };
    // The file's packets come interleaved, pictures among sound, so packets of other streams are
    // passed over. Each packet holds a reference that must be dropped before the next read.
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder, packet);
            take();
        }
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so it releases the frames it was
    // holding back. Without it the end of the track would be missing and AudioSeconds would come
    // out short.
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

// Decodes the pictures in a first pass and the sound in a second one over the same open file.
// Returns true when a video stream was found and its decoder opened; a missing sound track does
// not make it false, but leaves hasAudio unset. The result object is added to, not cleared, so
// each call needs a fresh one.
bool Read(const std::string& path, ReadBack* out) {
    AVFormatContext* format = nullptr;
    // On failure FFmpeg frees the context itself, so this early return has nothing to close.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    bool ok = avformat_find_stream_info(format, nullptr) >= 0;
    const int index = ok ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    AVCodecContext* decoder = nullptr;
    if (index >= 0) {
        AVStream* stream = format->streams[index];
        // Stream durations count in the stream's own time base: 30720 units of 1/15360 second are
        // 2.0 seconds. The container's duration counts in AV_TIME_BASE units instead, hence the
        // different divisor.
        out->duration = stream->duration != AV_NOPTS_VALUE
                            ? double(stream->duration) * av_q2d(stream->time_base)
                            : double(format->duration) / AV_TIME_BASE;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        ok = avcodec_parameters_to_context(decoder, stream->codecpar) >= 0 &&
             avcodec_open2(decoder, codec, nullptr) >= 0;
    } else {
        ok = false;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            // The context is built for each frame from that frame's own size and pixel format.
            // Point sampling picks source pixels instead of averaging over the picture, so the
            // result is one place's colour.
            SwsContext* sws = sws_getContext(
                frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), 1, 1,
                AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            // The centre pixel: a one-row slice through the middle, scaled to one pixel.
            uint8_t rgb[4] = {};
            uint8_t* dst[1] = {rgb};
            int dstStride[1] = {4};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            sws_freeContext(sws);
            out->centres.push_back({rgb[0], rgb[1], rgb[2]});
            ++out->frames;
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder, packet);
            take();
        }
        av_packet_unref(packet);
    }
    if (ok) {
        // The decoder holds pictures back to put them in display order. Without this flush the
        // last ones would never come out, and the exact frame counts in the tests would not be
        // met.
        avcodec_send_packet(decoder, nullptr);
        take();
    }
    // These calls accept null pointers, so the same cleanup serves a file without a usable video
    // stream, where no decoder was allocated.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    // The picture pass has read the file to its end, so the sound pass needs a seek back to the
    // start. If the seek fails the sound is left unread, and the file looks as if it had no sound
    // track.
    if (ok && av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
        ReadAudio(format, out);
    }
    avformat_close_input(&format);
    return ok;
}

// A manual-clock engine with one 192 × 108 output of a screen: a red slide, then from one
// second on a blue one.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side out of each other's files. A
        // folder left by an earlier process with the same id is removed before a new one is made.
        folder = std::filesystem::temp_directory_path() /
                 ("zel-recorder-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The engine's time moves only with RenderFrames, 1/60 second a frame, so the number of
        // pictures in a file follows from the calls and not from the machine's speed.
        engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = kRecorderOutput;
        output.name = "Main";
        output.screenUuid = kScreen;
        output.mode.width = 192;
        output.mode.height = 108;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kRecorderSlideLayer, {CompositionRecord{}}, 0.0);
        // One frame is rendered before the time is read, so the blue slide below is set relative
        // to where the clock stands when a test begins.
        engine->RenderFrames(1);
        const double t0 = engine->GetTime();
        Show({1, 0, 0, 1}, 0.0);
        // The extra 1/120 second is half a frame. It puts the change between two frames, so
        // rounding of the times cannot decide which frame is the first blue one.
        Show({0, 0, 1, 1}, t0 + 1.0 + 1.0 / 120.0);
        screen.uuid = kScreen;
        screen.name = "Main";
    }
    void TearDown() override {
        // The engine goes first, because a recording it still holds may have files open in the
        // folder that is removed next.
        engine.reset();
        std::filesystem::remove_all(folder);
    }

    // Shows a flat colour, given as red, green, blue and alpha from 0 to 1, from the given engine
    // time on. Each call uses up a slide index, so two slides never share one. A failed ASSERT
    // leaves only this helper; the calling test goes on with the failure recorded.
    void Show(std::array<float, 4> colour, double time) {
        const Handle slide = engine->CreateSlideObject(1920, 1080, 0);
        ASSERT_NE(slide, 0u);
        ASSERT_EQ(
            engine->TriggerSlide(slide, kRecorderSlideLayer, slideIndex++, colour, nullptr, time),
            0);
    }

    // Builds settings that ValidateEncoderSettings accepts when the codec is available, even with
    // no destinations at all. Tests change single fields afterwards. The slots are copied in order
    // and must fit the fixed destinations array.
    static ssEncoderSettings Settings(int32_t codec, std::vector<EncoderDestination> slots) {
        ssEncoderSettings settings;
        settings.codec = codec;
        // Half the engine's 60 frames per second, so a recording takes one frame in two. The
        // expected picture counts follow from this: 120 frames give 60 pictures, 90 give 45 and 20
        // give at most 10.
        settings.frameRate = 30.0;
        settings.videoBitrate = 2000000;
        settings.bufferSize = 2600000;
        settings.minRate = 1600000;
        settings.maxRate = 3000000;
        settings.keyframeInterval = 60;
        for (size_t i = 0; i < slots.size(); ++i) {
            settings.destinations[i] = slots[i];
        }
        settings.destinationCount = static_cast<int32_t>(slots.size());
        return settings;
    }

    std::string File(const char* name) { return (folder / name).string(); }

    std::filesystem::path folder;
    std::unique_ptr<SoftwareEngine> engine;
    EngineScreenInfo screen;
    int32_t slideIndex = 0;
};

// Checks count, duration, colours and reports of one plain recording. Codec 12 is the H.264 entry,
// which the codec list offers exactly when libx264 is there.
TEST_F(RecorderTest, TwoSecondsOfAnOutputReadBackWithTheirPicturesAndTimes) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    RecorderReports reports;
    const std::string path = File("two seconds.mp4");
    const int32_t id =
        engine->StartRecording(screen, Settings(12, {{kRecordMp4File, path, "", ""}}), &reports,
                               &RecorderReports::Callback);
    ASSERT_GE(id, 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before Begin";
    ASSERT_EQ(engine->BeginRecording(id), 0);
    // 120 frames at 60 Hz: the recording takes every second one, 60 pictures at 30 per second.
    engine->RenderFrames(120);
    ASSERT_EQ(engine->StopRecording(id), 0);
    ASSERT_TRUE(reports.WaitForEnd());
    engine->ReleaseRecording(id);

    ReadBack file;
    ASSERT_TRUE(Read(path, &file));
    EXPECT_EQ(file.frames, 60);
    // One picture's length of slack, 1/30 second, since a container may count the last picture's
    // duration differently.
    EXPECT_NEAR(file.duration, 2.0, 1.0 / 30.0 + 1e-6);
    ASSERT_EQ(file.centres.size(), 60u);
    // The blue slide came one second in: picture 29 is the last red one.
    for (const auto& [picture, want] : std::vector<std::pair<size_t, std::array<int, 3>>>{
             {0, {255, 0, 0}}, {29, {255, 0, 0}}, {30, {0, 0, 255}}, {59, {0, 0, 255}}}) {
        const auto& got = file.centres[picture];
        for (int c = 0; c < 3; ++c) {
            // Lossy coding and the way to YUV and back move the values a little. A tolerance of 12
            // absorbs that and still tells red from blue without doubt.
            EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 12) << "picture " << picture;
        }
    }

    const std::vector<_streamStatus> list = reports.Copy();
    // Two recorded seconds give at least a report at 1.0, a later one and the final one with code
    // 0, whose elapsed time is the full length.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0].code, 1);
    EXPECT_DOUBLE_EQ(list[0].elapsed, 1.0);
    EXPECT_DOUBLE_EQ(list.back().elapsed, 2.0);
    EXPECT_EQ(list.back().code, 0);
    EXPECT_EQ(list.back().droppedQueue, 0);
    EXPECT_EQ(list.back().repeated, 0);
}

// The recording's sound: each track sums the buses its routing entry lists. A 1 kHz tone at
// -20 dBFS plays on buses 0 and 1 throughout.
TEST_F(RecorderTest, TwoSecondsCarryTheRoutedBusesAsASoundTrackInStepWithThePictures) {
    if (!HasEncoder("libx264") || avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
        GTEST_SKIP() << "FFmpeg has no H.264 or AAC encoder";
    }
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> routing;  // per track, the buses summed
        std::vector<double> peakDb;                 // per track; empty: no sound track
        bool refused = false;                       // more tracks than the encoder keeps apart
    };
    // Each tone peaks at 0.1, which is -20 dB. Two of them in phase add up to 0.2, and 20 ×
    // log10(0.2) is about -14. An empty entry before a used one still takes up a track, so later
    // tracks keep their numbers; with nothing routed at all the file has no sound track.
    const std::vector<Case> cases = {
        {"stereo tone", {{0}, {1}}, {-20.0, -20.0}},
        {"two buses summed", {{0, 1}}, {-14.0}},
        {"a gap before a tone", {{}, {1}}, {-200.0, -20.0}},
        {"a silent bus", {{5}}, {-200.0}},
        {"nothing routed", {}, {}},
        {"three tracks", {{0}, {1}, {0}}, {}, true},
    };
    AudioChannels tone{};
    // Channel 0 of the source goes to bus 0 and channel 1 to bus 1. The source is set once and
    // keeps playing through all the cases, so only the routing differs between them.
    tone[0].count = 1;
    tone[0].outputs[0] = 0;
    tone[1].count = 1;
    tone[1].outputs[0] = 1;
    engine->Mixer().SetSource(77, tone, 2, 1.0f);
    engine->Mixer().SetToneSource(77, 2, AudioMixer::kToneAmplitude);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File((std::string(c.name) + ".mp4").c_str());
        ssEncoderSettings settings = Settings(12, {{kRecordMp4File, path, "", ""}});
        for (size_t track = 0; track < c.routing.size(); ++track) {
            settings.audioRouting[track].count = int32_t(c.routing[track].size());
            std::copy(c.routing[track].begin(), c.routing[track].end(),
                      settings.audioRouting[track].channels.begin());
        }
        RecorderReports reports;
        const int32_t id =
            engine->StartRecording(screen, settings, &reports, &RecorderReports::Callback);
        ASSERT_GE(id, 0);
        ASSERT_EQ(engine->BeginRecording(id), 0);
        engine->RenderFrames(120);
        ASSERT_EQ(engine->StopRecording(id), 0);
        ASSERT_TRUE(reports.WaitForEnd());
        engine->ReleaseRecording(id);
        const std::vector<_streamStatus> list = reports.Copy();
        // A refused recording ends with code 0 as well; what sets it apart is the report with code
        // 5 before the end.
        EXPECT_EQ(list.back().code, 0);
        if (c.refused) {
            // Told plainly, before any file is written.
            EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                                    [](const _streamStatus& s) { return s.code == 5; }));
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }

        ReadBack file;
        ASSERT_TRUE(Read(path, &file));
        EXPECT_EQ(file.frames, 60);
        ASSERT_EQ(file.hasAudio, !c.peakDb.empty());
        if (c.peakDb.empty()) {
            continue;
        }
        EXPECT_EQ(file.sampleRate, AudioMixer::kSampleRate);
        ASSERT_EQ(file.channels.size(), c.peakDb.size());
        // As long as the pictures, to within one engine block.
        EXPECT_NEAR(file.AudioSeconds(), 2.0, 1.0 / 60.0);
        for (size_t track = 0; track < c.peakDb.size(); ++track) {
            if (c.peakDb[track] < -100.0) {
                // The limit is -90 and not the -200 of exact silence, because decoding lossy sound
                // may leave tiny values other than zero.
                EXPECT_LT(file.PeakDb(track, 0.0, 2.0), -90.0) << "track " << track;
            } else {
                // Away from the edges, where the encoder's window fades in and out.
                EXPECT_NEAR(file.PeakDb(track, 0.1, 1.9), c.peakDb[track], 1.0)
                    << "track " << track;
            }
        }
    }
}

// Sound that begins at a known frame starts at that moment in MP4 and MOV files: the sound
// encoder's start-up samples (priming) neither delay it nor need an edit list to be cut.
TEST_F(RecorderTest, SoundStartsOnItsFrameInFilesOfEveryContainer) {
    if (!HasEncoder("libx264") || avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
        GTEST_SKIP() << "FFmpeg has no H.264 or AAC encoder";
    }
    for (const int32_t kind : {kRecordMp4File, kRecordMovFile}) {
        SCOPED_TRACE(kind == kRecordMp4File ? "mp4" : "mov");
        const std::string path = File(kind == kRecordMp4File ? "onset.mp4" : "onset.mov");
        ssEncoderSettings settings = Settings(12, {{kind, path, "", ""}});
        settings.audioRouting[0].count = 1;
        settings.audioRouting[0].channels[0] = 0;
        // In the second round the tone of the first one is still playing. Without removing it the
        // MOV file would have sound from its very start and the onset could not be measured.
        engine->Mixer().RemoveSource(77);
        RecorderReports reports;
        const int32_t id =
            engine->StartRecording(screen, settings, &reports, &RecorderReports::Callback);
        ASSERT_GE(id, 0);
        ASSERT_EQ(engine->BeginRecording(id), 0);
        // Silence for 30 frames at 60 per second; the tone is in the block mixed at the 31st
        // frame, which the recording places one block before that frame.
        engine->RenderFrames(30);
        AudioChannels tone{};
        tone[0].count = 1;
        tone[0].outputs[0] = 0;
        engine->Mixer().SetSource(77, tone, 1, 1.0f);
        engine->Mixer().SetToneSource(77, 1, AudioMixer::kToneAmplitude);
        engine->RenderFrames(60);
        ASSERT_EQ(engine->StopRecording(id), 0);
        ASSERT_TRUE(reports.WaitForEnd());
        engine->ReleaseRecording(id);
        ReadBack file;
        ASSERT_TRUE(Read(path, &file));
        ASSERT_TRUE(file.hasAudio);
        ASSERT_EQ(file.channels.size(), 1u);
        const std::vector<float>& samples = file.channels[0];
        // The tone peaks at 0.1, so half of that marks its first clear sample and faint coding
        // noise ahead of it is not taken for the onset.
        const auto loud = std::find_if(samples.begin(), samples.end(),
                                       [](float v) { return std::fabs(v) > 0.05f; });
        ASSERT_NE(loud, samples.end());
        const double onset = double(loud - samples.begin()) / file.sampleRate;
        // The block mixed at the 31st frame covers 29/60 to 30/60 second, so the tone begins at
        // about 0.483. The tolerance of 3 ms is much shorter than one AAC frame of 1024 samples,
        // about 21 ms at 48 kHz, so priming left in the file would fail here.
        EXPECT_NEAR(onset, 29.0 / 60.0, 0.003);
        // 30 silent and 60 sounding frames make 90 in all, which is 1.5 seconds.
        EXPECT_NEAR(file.AudioSeconds(), 1.5, 1.0 / 60.0);
    }
}

// The engine going away with a sound recording running, released or not: the sound step and
// the recordings' threads end without a report after the release or the shutdown.
TEST_F(RecorderTest, ReleaseAndShutdownWithSoundRunningEndCleanly) {
    if (!HasEncoder("libx264") || avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
        GTEST_SKIP() << "FFmpeg has no H.264 or AAC encoder";
    }
    AudioChannels tone{};
    tone[0].count = 1;
    engine->Mixer().SetSource(5, tone, 1, 1.0f);
    engine->Mixer().SetToneSource(5, 1, AudioMixer::kToneAmplitude);
    ssEncoderSettings settings = Settings(12, {{kRecordMp4File, File("released.mp4"), "", ""}});
    settings.audioRouting[0].count = 1;
    RecorderReports released;
    const int32_t first =
        engine->StartRecording(screen, settings, &released, &RecorderReports::Callback);
    ASSERT_GE(first, 0);
    engine->BeginRecording(first);
    engine->RenderFrames(20);
    engine->ReleaseRecording(first);
    // Counted after the release has returned. The same number is expected after the second
    // recording and the shutdown, so any late report from the first recording shows up.
    const size_t seen = released.Copy().size();
    settings.destinations[0].target = File("shut down.mp4");
    // Started without a callback, so the shutdown below also covers a running recording that has
    // nobody to report to.
    const int32_t second = engine->StartRecording(screen, settings, nullptr, nullptr);
    ASSERT_GE(second, 0);
    engine->BeginRecording(second);
    engine->RenderFrames(20);
    engine->Shutdown();
    EXPECT_EQ(released.Copy().size(), seen);
}

// A stop while sound blocks wait for the encoder: the queue stays bounded, the blocks beyond it
// are counted, and the ones taken are written before the file is closed.
TEST(RecorderSoundTeardownTest, StopWithBlocksInFlightEndsCleanlyAndCountsTheDropped) {
    if (!HasEncoder("libx264") || avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
        GTEST_SKIP() << "FFmpeg has no H.264 or AAC encoder";
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("zel-recorder-sound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "in flight.mp4").string();

    // These four are captured by reference in the hook the recorder calls. They are declared ahead
    // of the inner block that holds the recorder, so they outlive it and its thread.
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool go = false;
    Recorder::Config config;
    config.settings.codec = 12;
    config.settings.frameRate = 30.0;
    config.settings.destinations[0] = {kRecordMp4File, path, "", ""};
    config.settings.destinationCount = 1;
    config.settings.audioRouting[0].count = 1;
    config.settings.audioRouting[0].channels[0] = 0;
    // Holds the encoder at the point where its output has opened, so it cannot take blocks while
    // the test fills the queue. That makes the number of dropped blocks exact instead of a matter
    // of timing.
    config.opened = [&] {
        std::unique_lock lock(mutex);
        opened = true;
        changed.notify_all();
        // Bounded: the test lets it go right after filling the queue.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return go; });
    };
    constexpr int32_t kBlock = AudioMixer::kSampleRate / 60;
    // 36 blocks more than the queue takes. With the encoder held, exactly these 36 must be counted
    // as dropped.
    constexpr int32_t kOffered = int32_t(Recorder::kAudioQueueLimit) + 36;
    {
        Recorder recorder(config);
        recorder.Begin();
        auto picture = std::make_shared<pixels::Surface>();
        picture->width = 64;
        picture->height = 36;
        picture->data.assign(size_t(64 * 36 * 4), 0x80);
        // The picture's time, 0.0, is also where the first sound block starts, so picture and
        // sound share one origin in the file.
        recorder.Offer(0.0, picture);
        {
            std::unique_lock lock(mutex);
            // The blocks are offered only once the hook reports that it is holding the encoder;
            // before that the queue might still be drained while it fills.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return opened; }));
        }
        EXPECT_TRUE(recorder.WantsAudio());
        for (int32_t k = 1; k <= kOffered; ++k) {
            auto block = std::make_shared<RecorderAudioBlock>();
            // A block carries the time of its end. Block k covers (k - 1)/60 to k/60 second, so
            // the first one starts at 0 and the following ones join without a gap.
            block->end = double(k) / 60.0;
            block->frames = kBlock;
            block->buses.assign(size_t(kBlock) * kAudioBuses, 0.25f);
            recorder.OfferAudio(block);
        }
        EXPECT_EQ(recorder.DroppedAudioBlocks(), kOffered - int32_t(Recorder::kAudioQueueLimit));
        // The stop comes while the encoder is still held and the queue is full. New sound is
        // unwanted from this moment on, yet the blocks already taken must still reach the file.
        recorder.Stop();
        EXPECT_FALSE(recorder.WantsAudio());
        {
            std::lock_guard lock(mutex);
            // Set under the mutex the hook waits with, so the change cannot slip in between its
            // check and its sleep.
            go = true;
        }
        changed.notify_all();
    }  // the destructor joins once the queued blocks are written

    ReadBack file;
    ASSERT_TRUE(Read(path, &file));
    EXPECT_EQ(file.frames, 1);
    ASSERT_TRUE(file.hasAudio);
    // The blocks taken, back to back from the picture's time.
    EXPECT_NEAR(file.AudioSeconds(), double(Recorder::kAudioQueueLimit) / 60.0, 1.0 / 60.0);
    std::filesystem::remove_all(folder);
}

// Compares the offered codecs with the encoders FFmpeg has, then breaks one setting at a time.
// Validation and StartRecording must agree, so every setting that is refused by the one also gets
// a negative id from the other.
TEST_F(RecorderTest, CodecListAndValidationFollowWhatFfmpegCanEncode) {
    const std::vector<int32_t> codecs = engine->GetAvailableCodecs();
    for (int32_t never : {4, 5, 11, 14, 15}) {
        EXPECT_EQ(std::count(codecs.begin(), codecs.end(), never), 0) << never;
    }
    EXPECT_EQ(std::count(codecs.begin(), codecs.end(), 12), HasEncoder("libx264") ? 1 : 0);
    EXPECT_EQ(std::count(codecs.begin(), codecs.end(), 2), HasEncoder("prores_ks") ? 1 : 0);

    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(ssEncoderSettings&);
        bool valid;
    };
    const Case cases[] = {
        {"sane", [](ssEncoderSettings&) {}, true},
        {"own size", [](ssEncoderSettings& s) { s.width = s.height = 0; }, true},
        {"no encoder (Notch)", [](ssEncoderSettings& s) { s.codec = 14; }, false},
        {"hardware H.264", [](ssEncoderSettings& s) { s.codec = 4; }, false},
        {"codec out of range", [](ssEncoderSettings& s) { s.codec = 99; }, false},
        {"no frame rate", [](ssEncoderSettings& s) { s.frameRate = 0; }, false},
        {"odd width", [](ssEncoderSettings& s) { s.width = 1921; }, false},
        {"huge height", [](ssEncoderSettings& s) { s.height = 100000; }, false},
        {"negative bitrate", [](ssEncoderSettings& s) { s.videoBitrate = -1; }, false},
        {"17 destinations", [](ssEncoderSettings& s) { s.destinationCount = 17; }, false},
    };
    // Any offered codec will do as a base. With a codec that cannot be encoded, every case would
    // be refused for that reason and the valid ones could not pass.
    const int32_t usable = codecs.empty() ? -1 : codecs.back();
    if (usable < 0) {
        GTEST_SKIP() << "FFmpeg offers none of the recording encoders";
    }
    for (const Case& c : cases) {
        ssEncoderSettings settings = Settings(usable, {});
        settings.width = 1920;
        settings.height = 1080;
        // Applied last, over settings that are valid as they stand, so a refusal can only come
        // from the field this case changes.
        c.change(settings);
        EXPECT_EQ(engine->ValidateEncoderSettings(settings), c.valid) << c.what;
        // A start is refused for the same reasons, before anything runs.
        if (!c.valid) {
            EXPECT_LT(engine->StartRecording(screen, settings, nullptr, nullptr), 0) << c.what;
        }
    }
    ssEncoderSettings settings = Settings(usable, {});
    EngineScreenInfo unknown;
    unknown.uuid = "00000000-0000-0000-0000-000000000001";
    EXPECT_LT(engine->StartRecording(unknown, settings, nullptr, nullptr), 0)
        << "a screen without an output";
}

// Lets three streams fail while the log is collected, then searches the lines. Such failures do
// not show when starting: StartRecording still returns an id, and the error arrives as a report
// with code 3 followed by the end.
TEST_F(RecorderTest, UnreachableOrUnsuitableStreamsEndClearlyAndNeverLogTheKey) {
    if (!HasEncoder("libx264") || !HasEncoder("prores_ks")) {
        GTEST_SKIP() << "needs the H.264 and ProRes encoders";
    }
    {
        std::lock_guard lock(LogLines::mutex);
        LogLines::lines.clear();
    }
    ssSetLogCallback(&LogLines::Collect, nullptr);
    // Port 1 of the local machine is expected to have no listener, so the connection is refused
    // without any network. The key is a field of its own, apart from the address, and has a
    // spelling that is easy to search for.
    const EncoderDestination rtmp{kRecordRtmp, "rtmp://127.0.0.1:1/live", "", "SECRET-KEY-42"};
    struct Case {
        const char* what;
        int32_t codec;
        std::vector<EncoderDestination> slots;
    };
    const Case cases[] = {
        {"RTMP that refuses the connection", 12, {rtmp}},
        {"ProRes cannot be streamed", 2, {rtmp}},
        {"a streaming-service manifest of ProRes",
         2,
         {{kRecordStreamingService, File("Manifest.mpd"), "", ""}}},
    };
    for (const Case& c : cases) {
        RecorderReports reports;
        const int32_t id = engine->StartRecording(screen, Settings(c.codec, c.slots), &reports,
                                                  &RecorderReports::Callback);
        ASSERT_GE(id, 0) << c.what;
        engine->BeginRecording(id);
        engine->RenderFrames(4);
        ASSERT_TRUE(reports.WaitForEnd()) << c.what;
        const std::vector<_streamStatus> list = reports.Copy();
        // Exactly one error and one end. Four frames are far too few for a report after a full
        // second, so no other entry belongs in the list.
        ASSERT_EQ(list.size(), 2u) << c.what;
        EXPECT_EQ(list[0].code, 3) << c.what;
        EXPECT_EQ(list[1].code, 0) << c.what;
        engine->ReleaseRecording(id);
    }
    ssSetLogCallback(nullptr, nullptr);
    std::lock_guard lock(LogLines::mutex);
    // Without any collected lines the searches below would pass and prove nothing.
    EXPECT_FALSE(LogLines::lines.empty());
    for (const std::string& line : LogLines::lines) {
        EXPECT_EQ(line.find("SECRET-KEY-42"), std::string::npos) << line;
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    }
}

// Stops through StopLocalRecording instead of StopRecording. With a file as its only destination
// the recording has nothing left to do, so the final report must come.
TEST_F(RecorderTest, LocalStopEndsAFileOnlyRecordingWithAReadableFile) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    RecorderReports reports;
    const std::string path = File("local.mov");
    const int32_t id =
        engine->StartRecording(screen, Settings(12, {{kRecordMovFile, path, "", ""}}), &reports,
                               &RecorderReports::Callback);
    ASSERT_GE(id, 0);
    engine->BeginRecording(id);
    engine->RenderFrames(20);
    ASSERT_EQ(engine->StopLocalRecording(id), 0);
    ASSERT_TRUE(reports.WaitForEnd());
    engine->ReleaseRecording(id);
    ReadBack file;
    ASSERT_TRUE(Read(path, &file));
    // At most 10 pictures can come from 20 frames. Only the bounds are checked here, not an exact
    // count.
    EXPECT_GT(file.frames, 0);
    EXPECT_LE(file.frames, 10);
}

// One recording feeds two kinds of destination at once. The manifest must exist and hold
// something, and the MP4 beside it must have all 45 pictures of the 90 frames, so neither costs
// the other anything.
TEST_F(RecorderTest, StreamingServiceWritesItsManifestBesideAFile) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    RecorderReports reports;
    const std::string manifest = File("Manifest.mpd");
    const std::string file = File("beside.mp4");
    const int32_t id = engine->StartRecording(
        screen,
        Settings(12, {{kRecordStreamingService, manifest, "", ""}, {kRecordMp4File, file, "", ""}}),
        &reports, &RecorderReports::Callback);
    ASSERT_GE(id, 0);
    engine->BeginRecording(id);
    engine->RenderFrames(90);
    engine->StopRecording(id);
    ASSERT_TRUE(reports.WaitForEnd());
    engine->ReleaseRecording(id);
    for (const _streamStatus& status : reports.Copy()) {
        // Codes from 3 up stand for a destination or recording that failed, so anything below
        // means progress or the end.
        EXPECT_LT(status.code, 3) << "every destination opened and wrote";
    }
    ASSERT_TRUE(std::filesystem::exists(manifest));
    EXPECT_GT(std::filesystem::file_size(manifest), 0u);
    ReadBack written;
    ASSERT_TRUE(Read(file, &written));
    EXPECT_EQ(written.frames, 45);
}

// Writing to /dev/full fails with "no space left" every time, which gives a full disk without
// filling one. The failing destination comes first in the list, so the test also shows that the
// one after it is still served.
TEST_F(RecorderTest, AFullDiskStopsItsDestinationAndTheOthersGoOn) {
    if (!HasEncoder("libx264") || !std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "needs the H.264 encoder and /dev/full";
    }
    RecorderReports reports;
    const std::string file = File("kept.mp4");
    const int32_t id = engine->StartRecording(
        screen,
        Settings(12, {{kRecordMp4File, "/dev/full", "", ""}, {kRecordMp4File, file, "", ""}}),
        &reports, &RecorderReports::Callback);
    ASSERT_GE(id, 0);
    engine->BeginRecording(id);
    engine->RenderFrames(120);
    engine->StopRecording(id);
    ASSERT_TRUE(reports.WaitForEnd());
    engine->ReleaseRecording(id);
    const std::vector<_streamStatus> list = reports.Copy();
    // Refused when its header is written, or when its data is: an error either way.
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [](const _streamStatus& s) { return s.code == 3 || s.code == 4; }));
    ReadBack kept;
    ASSERT_TRUE(Read(file, &kept));
    // All 60 pictures of the 120 frames: the healthy file lost none while the other destination
    // failed.
    EXPECT_EQ(kept.frames, 60);
}

// Covers a release from inside a report, a release from the test's thread in the middle of a
// recording, and a shutdown with a recording still open, one after the other on the same engine.
TEST_F(RecorderTest, ReleaseInsideTheLastReportAndWhileRunningEndsReports) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    // Released from inside its own final report: the engine joins that thread later.
    RecorderReports inside;
    // Set before the recording starts, because the callback reads it without the lock.
    inside.releaseOnEnd = engine.get();
    const int32_t first =
        engine->StartRecording(screen, Settings(12, {{kRecordMp4File, File("a.mp4"), "", ""}}),
                               &inside, &RecorderReports::Callback);
    ASSERT_GE(first, 0);
    engine->BeginRecording(first);
    engine->RenderFrames(6);
    engine->StopRecording(first);
    ASSERT_TRUE(inside.WaitForEnd());
    // The callback releases before it stores the final report, so after the wait the id is
    // certainly gone and using it again gives -1.
    EXPECT_EQ(engine->BeginRecording(first), -1) << "released";

    // Released by another thread while it runs: no report after the release returned.
    RecorderReports running;
    const int32_t second =
        engine->StartRecording(screen, Settings(12, {{kRecordMp4File, File("b.mp4"), "", ""}}),
                               &running, &RecorderReports::Callback);
    ASSERT_GE(second, 0);
    engine->BeginRecording(second);
    engine->RenderFrames(70);
    engine->ReleaseRecording(second);
    const size_t seen = running.Copy().size();
    // 70 more frames carry the clock past the two-second mark, 140 frames or 2.33 seconds after
    // the start. A recording that was still alive would be due another report there.
    engine->RenderFrames(70);
    EXPECT_EQ(running.Copy().size(), seen);
    // Shutdown with a recording still running ends it without waiting for frames.
    const int32_t third = engine->StartRecording(
        screen, Settings(12, {{kRecordMp4File, File("c.mp4"), "", ""}}), nullptr, nullptr);
    ASSERT_GE(third, 0);
    engine->BeginRecording(third);
    engine->RenderFrames(3);
    engine->Shutdown();
}

// What the codec list offers is what records: one second of each offered codec, in the container
// the bridge chooses for it, reads back with its pictures.
TEST_F(RecorderTest, EveryOfferedCodecRecords) {
    const std::vector<int32_t> codecs = engine->GetAvailableCodecs();
    if (codecs.empty()) {
        GTEST_SKIP() << "FFmpeg offers none of the recording encoders";
    }
    for (int32_t codec : codecs) {
        SCOPED_TRACE("codec " + std::to_string(codec));
        // The container is chosen from the codec's number alone: up to 11 a MOV file, above that
        // an MP4 file.
        const bool mov = codec <= 11;  // ZudRes and HAP go to MOV files
        const std::string path =
            File(("codec " + std::to_string(codec) + (mov ? ".mov" : ".mp4")).c_str());
        RecorderReports reports;
        const int32_t id = engine->StartRecording(
            screen, Settings(codec, {{mov ? kRecordMovFile : kRecordMp4File, path, "", ""}}),
            &reports, &RecorderReports::Callback);
        ASSERT_GE(id, 0);
        ASSERT_EQ(engine->BeginRecording(id), 0);
        // One second of the engine's clock, which gives the 30 pictures expected below.
        engine->RenderFrames(60);
        ASSERT_EQ(engine->StopRecording(id), 0);
        ASSERT_TRUE(reports.WaitForEnd());
        engine->ReleaseRecording(id);
        for (const _streamStatus& status : reports.Copy()) {
            EXPECT_NE(status.code, 5) << "refused";
            EXPECT_NE(status.code, 4) << "write failed";
        }
        ReadBack file;
        ASSERT_TRUE(Read(path, &file));
        EXPECT_EQ(file.frames, 30);
        ASSERT_FALSE(file.centres.empty());
        // Red for the first second of the engine's time, blue after: saturated either way.
        const auto& centre = file.centres[0];
        // Each recording uses up one second of the shared clock, so the first codec records the
        // red slide and the later ones the blue one. Comparing the larger and the smaller of red
        // and blue accepts either, but not a washed-out or mixed colour.
        EXPECT_GT(std::max(centre[0], centre[2]), 200);
        EXPECT_LT(centre[1], 50);
        EXPECT_LT(std::min(centre[0], centre[2]), 50);
    }
}

// Recordings say which matrix their pictures were coded with: HD in BT.709, SD in BT.601, and
// the red slide reads back red through that matrix.
TEST_F(RecorderTest, RecordingsAreTaggedWithTheirMatrix) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    struct Case {
        int32_t width;
        int32_t height;
        int32_t matrix;
    };
    // Both sizes differ from the 192 × 108 output, so the pictures are also scaled on the way to
    // the file. The matrix must follow the size of the recording, not that of the output.
    for (const Case& c : {Case{1280, 720, AVCOL_SPC_BT709}, Case{640, 360, AVCOL_SPC_SMPTE170M}}) {
        SCOPED_TRACE(std::to_string(c.width));
        const std::string path = File(("tagged " + std::to_string(c.width) + ".mp4").c_str());
        ssEncoderSettings settings = Settings(12, {{kRecordMp4File, path, "", ""}});
        settings.width = c.width;
        settings.height = c.height;
        RecorderReports reports;
        const int32_t id =
            engine->StartRecording(screen, settings, &reports, &RecorderReports::Callback);
        ASSERT_GE(id, 0);
        ASSERT_EQ(engine->BeginRecording(id), 0);
        // 10 frames a case, 20 in all, stay well inside the first second, so both files show the
        // red slide.
        engine->RenderFrames(10);
        ASSERT_EQ(engine->StopRecording(id), 0);
        ASSERT_TRUE(reports.WaitForEnd());
        engine->ReleaseRecording(id);
        zel::testing::ReferencePicture picture;
        std::string error;
        ASSERT_TRUE(zel::testing::DecodeReference(path, 0, &picture, &error)) << error;
        EXPECT_EQ(picture.matrix, c.matrix);
        // Three bytes a pixel, row by row. For 1280 × 720 the centre is at (360 × 1280 + 640) × 3
        // = 1384320.
        const uint8_t* centre =
            &picture.rgb[(size_t(c.height / 2) * size_t(c.width) + size_t(c.width / 2)) * 3];
        EXPECT_NEAR(centre[0], 255, 6);
        EXPECT_NEAR(centre[1], 0, 6);
        EXPECT_NEAR(centre[2], 0, 6);
    }
}

// A recording whose process is killed keeps what it wrote: five seconds recorded in a child
// process killed with SIGKILL leave at least four seconds that play.
TEST_F(RecorderTest, ARecordingKilledMidwayPlaysUpToItsLastFragment) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    struct Case {
        int32_t kind;
        bool sound;  // a tone on the recording's one sound track
        const char* file;
    };
    const bool aac = avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
    for (const Case& c :
         {Case{kRecordMp4File, false, "killed.mp4"}, Case{kRecordMovFile, false, "killed.mov"},
          Case{kRecordMp4File, true, "killed-sound.mp4"},
          Case{kRecordMovFile, true, "killed-sound.mov"}}) {
        SCOPED_TRACE(c.file);
        // Without an AAC encoder only the sound cases are left out; the two silent ones still run.
        if (c.sound && !aac) {
            continue;
        }
        const int32_t kind = c.kind;
        const std::string path = File(c.file);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The recording runs in a process of its own because SIGKILL cannot be limited to a
        // thread. The pipe is made before the fork so that both sides hold its ends.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // A fresh engine: the parent's threads do not exist here.
            auto own = SoftwareEngine::CreateManual(30.0);
            own->Initialize();
            OutputRecord output;
            output.renderId = kRecorderOutput;
            output.screenUuid = kScreen;
            output.mode.width = 192;
            output.mode.height = 108;
            own->ConfigureOutputs({output});
            own->SetLayerComposition(kRecorderSlideLayer, {CompositionRecord{}}, 0.0);
            const Handle slide = own->CreateSlideObject(1920, 1080, 0);
            own->TriggerSlide(slide, kRecorderSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0);
            own->RenderFrames(1);
            ssEncoderSettings settings = Settings(12, {{kind, path, "", ""}});
            if (c.sound) {
                AudioChannels tone{};
                tone[0].count = 1;
                tone[0].outputs[0] = 0;
                own->Mixer().SetSource(77, tone, 1, 1.0f);
                own->Mixer().SetToneSource(77, 1, AudioMixer::kToneAmplitude);
                settings.audioRouting[0].count = 1;
                settings.audioRouting[0].channels[0] = 0;
            }
            RecorderReports reports;
            const int32_t id =
                own->StartRecording(screen, settings, &reports, &RecorderReports::Callback);
            // The child leaves with _exit, so it does not run the test program's own cleanup or go
            // on to further tests as a second copy of it.
            if (id < 0 || own->BeginRecording(id) != 0) {
                ::_exit(2);
            }
            // This engine runs at 30 frames per second, the same as the recording, so every frame
            // becomes a picture and 150 of them make five seconds.
            own->RenderFrames(150);
            // Reported once the encoder took the fifth second.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Rendering only hands the frames over, so the child waits for the report that shows
            // five seconds were taken. Past the 60 seconds it signals all the same, and the
            // parent's frame counts decide.
            while (std::chrono::steady_clock::now() < until) {
                const auto list = reports.Copy();
                if (!list.empty() && list.back().elapsed >= 5.0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const char byte = 'r';
            (void)!::write(ready[1], &byte, 1);
            // The child never stops the recording and stays here until it is killed, so the file
            // is left exactly as it was while recording, without its normal end.
            while (true) {
                ::pause();
            }
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so if the child exits early the pipe hangs up
        // and the poll returns at once instead of running into its time limit.
        pollfd wait{ready[0], POLLIN, 0};
        // Two minutes, longer than the 60 seconds the child allows itself. The result is only kept
        // here and checked further down, so the child is killed and collected even when the wait
        // failed.
        const bool told = ::poll(&wait, 1, 120000) == 1;
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that it is gone, and nothing writes to the file any
        // more, before the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        ASSERT_TRUE(told) << "the recording child never reached five seconds";
        ReadBack file;
        ASSERT_TRUE(Read(path, &file)) << "nothing playable was left";
        // 150 pictures were recorded and up to one second may be lost with the unfinished end,
        // which leaves at least 120.
        EXPECT_GE(file.frames, 120) << "at least four seconds at 30 per second";
        EXPECT_LE(file.frames, 150);
        ASSERT_FALSE(file.centres.empty());
        EXPECT_GT(file.centres.back()[0], 200);
        ASSERT_EQ(file.hasAudio, c.sound);
        if (c.sound) {
            // The sound as far as the pictures, at the tone's level throughout.
            EXPECT_NEAR(file.AudioSeconds(), double(file.frames) / 30.0, 0.1);
            // The first and last tenth of a second are left out, so the edges of the track do not
            // affect the measured level.
            EXPECT_NEAR(file.PeakDb(0, 0.1, file.AudioSeconds() - 0.1), -20.0, 1.0);
        }
    }
}

// A disk that fills up during a recording: the write failure is reported and the part recorded
// before it plays. Needs root, for a small file system of its own.
TEST_F(RecorderTest, ADiskFillingUpKeepsWhatWasRecorded) {
    if (!HasEncoder("libx264")) {
        GTEST_SKIP() << "FFmpeg has no H.264 encoder";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system to fill needs root";
    }
    const std::filesystem::path small = folder / "small";
    std::filesystem::create_directories(small);
    // 4 KiB is enough for a file to be opened and begun but not for the whole recording, so the
    // failure comes in the middle of writing. Where mounting is not permitted the test is skipped.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // Unmounts on every way out of the test, a failed ASSERT included, and before TearDown removes
    // the folder around it. The detaching unmount works even if a file in there is still open.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string path = (small / "full.mp4").string();
    ssEncoderSettings settings = Settings(12, {{kRecordMp4File, path, "", ""}});
    RecorderReports reports;
    const int32_t id =
        engine->StartRecording(screen, settings, &reports, &RecorderReports::Callback);
    ASSERT_GE(id, 0);
    ASSERT_EQ(engine->BeginRecording(id), 0);
    // Ten seconds of flat slides: a few dozen bytes a picture, more than the 4 KiB hold.
    engine->RenderFrames(600);
    // The stop still succeeds after the write error; the failure is told through the reports, with
    // code 4.
    ASSERT_EQ(engine->StopRecording(id), 0);
    ASSERT_TRUE(reports.WaitForEnd());
    engine->ReleaseRecording(id);
    const auto list = reports.Copy();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const _streamStatus& s) {
        return s.code == 4;
    })) << "the full disk was reported";
    ReadBack file;
    ASSERT_TRUE(Read(path, &file)) << "nothing playable was left";
    EXPECT_GE(file.frames, 30) << "at least the first second";
    // 600 frames would make 300 pictures. Fewer prove that the disk cut the recording short, while
    // the lower bound above asks for at least one second that plays.
    EXPECT_LT(file.frames, 300) << "the disk was really full";
}

}  // namespace
}  // namespace reroz
