// Hostile media paths and files: a named pipe, pictures far larger than any output and files
// with hundreds of streams are refused quickly and clearly, by both the probe and the preroll.
#include "platform/reroz/MediaOpenGuard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace reroz {
namespace {

namespace fs = std::filesystem;

// Builds awkward media files on disk, then checks how the engine and GuardedMediaFile turn them
// down. The writers assemble a PNG by hand and use libavformat and libavcodec for the Matroska
// files, one of which is patched afterwards. The fixture sends the engine's log through a plain
// function callback into static storage, so a test can look for the reason of a refusal as well as
// the failed call. That storage is shared by the tests of the process, so it is cleared before
// use, and the mutex guards it because log lines may arrive on another thread.
struct GuardLogLines {
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    static void Collect(int32_t, const char* text, void*) {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
    }
    static std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const std::string& line : lines) {
            all += line + "\n";
        }
        return all;
    }
    // Takes the mutex itself, as All and Collect do, and the mutex is not recursive, so it must
    // not be called with the lock held. A match may lie anywhere within a single line but not span
    // two.
    static bool Holds(const std::string& part) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

// Bitwise CRC-32 as PNG uses it: low bit first, starting from all ones and inverted at the end. No
// lookup table is needed for chunks this small.
uint32_t PngCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // Subtracting the low bit from zero gives a mask of all ones when it is 1 and zero
            // when it is 0, so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores its integers most significant byte first, whatever the host's order: 16384 is
// 0x00004000 and goes out as 00 00 40 00.
void PutBig(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

// The length field counts the data alone, while the checksum covers the type and the data; hence
// the separate body. The type must have at least four characters, as exactly four are read.
void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutBig(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBig(out, PngCrc(body.data(), body.size()));
}

// A PNG whose header claims side x side pixels, with a few bytes of picture data.
void WriteHugePng(const fs::path& path, uint32_t side) {
    // The checksums are computed properly, so the claimed size is what stands out and not a
    // damaged chunk. At a side of 16384 the picture would need 16384 x 16384 x 4 bytes, 1 GiB,
    // once decoded.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    PutBig(header, side);
    PutBig(header, side);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    PngChunk(png, "IEND", {});
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// A Matroska file of `streams` mono sound streams of one tiny packet each.
bool WriteManyStreams(const fs::path& path, int streams) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "matroska", path.c_str()) < 0) {
        return false;
    }
    bool ok = true;
    // From here on ok carries the first failure forward: later steps are skipped, but control
    // still reaches the cleanup at the end.
    for (int i = 0; i < streams && ok; ++i) {
        AVStream* stream = avformat_new_stream(format, nullptr);
        ok = stream != nullptr;
        if (ok) {
            stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
            stream->codecpar->sample_rate = 48000;
            stream->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
            stream->codecpar->bits_per_coded_sample = 16;
            stream->time_base = AVRational{1, 48000};
        }
    }
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
    for (int i = 0; i < streams && ok; ++i) {
        AVPacket* packet = av_packet_alloc();
        ok = packet != nullptr && av_new_packet(packet, 96) >= 0;
        if (ok) {
            // av_new_packet leaves the payload uninitialised; zeros make it silence. 96 bytes are
            // 48 mono samples of 16 bits.
            std::memset(packet->data, 0, 96);
            packet->stream_index = i;
            packet->pts = packet->dts = 0;
            packet->duration = 48;
            ok = av_interleaved_write_frame(format, packet) >= 0;
        }
        // The muxer takes over the packet's data on writing, but the packet structure stays ours
        // and is freed on success and failure alike.
        av_packet_free(&packet);
    }
    ok = ok && av_write_trailer(format) >= 0;
    // avformat_free_context does not close the output, so it is closed first; pb is still null if
    // the file was never opened.
    if (format->pb != nullptr) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    return ok;
}

// A Matroska file of one small motion-JPEG picture whose header then claims side x side.
bool WriteHugeMjpeg(const fs::path& path, uint16_t side) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return false;
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = 16;
    encoder->height = 16;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = AVRational{1, 25};
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "matroska", path.c_str());
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = format != nullptr && avcodec_open2(encoder, codec, nullptr) >= 0;
    AVStream* stream = ok ? avformat_new_stream(format, nullptr) : nullptr;
    // Copied after the encoder is opened, so the stream also gets whatever opening filled in.
    ok = stream != nullptr && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    if (ok) {
        stream->time_base = encoder->time_base;
        frame->format = encoder->pix_fmt;
        frame->width = 16;
        frame->height = 16;
        frame->pts = 0;
        // The buffer is sized from the format, width and height, so these must be set first.
        ok = av_frame_get_buffer(frame, 0) >= 0 && av_frame_make_writable(frame) >= 0;
    }
    if (ok) {
        for (int plane = 0; plane < 3; ++plane) {
            // In 4:2:0 the two chroma planes have half the height, 8 rows against 16 for luma. The
            // value 128 throughout gives a plain mid-grey.
            std::memset(frame->data[plane], 128, size_t(frame->linesize[plane]) * (plane ? 8 : 16));
        }
        // The null frame after the real one tells the encoder that no more follow, so the receive
        // loop below gets the packet and then ends.
        ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(format, nullptr) >= 0 &&
             avcodec_send_frame(encoder, frame) >= 0 && avcodec_send_frame(encoder, nullptr) >= 0;
    }
    while (ok && avcodec_receive_packet(encoder, packet) >= 0) {
        packet->stream_index = 0;
        // Writing the header may change the stream's time base, so the timestamps are converted
        // from the encoder's.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        ok = av_interleaved_write_frame(format, packet) >= 0;
    }
    ok = ok && av_write_trailer(format) >= 0;
    if (format != nullptr && format->pb != nullptr) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (!ok) {
        return false;
    }
    // Rewrites the picture's start-of-frame: the same few bytes now claim a gigantic picture.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The bound keeps i + 8, the last byte written, inside the buffer even for a short file.
    for (size_t i = 0; i + 9 < bytes.size(); ++i) {
        // Plain char may be signed, in which case 0xff would read as -1 and never match without
        // the cast.
        if (uint8_t(bytes[i]) == 0xff && uint8_t(bytes[i + 1]) == 0xc0) {
            // After the two marker bytes come two of length and one of precision, then height and
            // width, high byte first. A side of 16000 is 0x3e80, stored as 3e 80 twice.
            // Overwriting in place keeps the file's length, so the sizes recorded by the container
            // still hold.
            bytes[i + 5] = char(side >> 8);
            bytes[i + 6] = char(side & 0xff);
            bytes[i + 7] = char(side >> 8);
            bytes[i + 8] = char(side & 0xff);
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::streamsize(bytes.size()));
            return true;
        }
    }
    return false;
}

class MediaOpenGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's files.
        dir = fs::temp_directory_path() / ("zel-media-guard-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        {
            std::lock_guard lock(GuardLogLines::mutex);
            GuardLogLines::lines.clear();
        }
        // Installed before the engine exists, so lines logged while it starts are collected too.
        ssSetLogCallback(&GuardLogLines::Collect, nullptr);
        engine = SoftwareEngine::CreateManual(50.0);
        ASSERT_EQ(engine->Initialize(), 0);
    }
    void TearDown() override {
        // The engine goes before the callback is removed and the files are deleted. Resetting is
        // harmless if the test has already done it.
        engine.reset();
        ssSetLogCallback(nullptr, nullptr);
        fs::remove_all(dir);
    }

    fs::path dir;
    std::unique_ptr<SoftwareEngine> engine;
};

TEST_F(MediaOpenGuardTest, HostileFilesAreRefusedQuicklyAndClearly) {
    const fs::path fifo = dir / "pipe.mp4";
    // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteHugePng(dir / "huge.png", 16384);
    ASSERT_TRUE(WriteHugeMjpeg(dir / "huge-mjpeg.mkv", 16000));
    ASSERT_TRUE(WriteManyStreams(dir / "streams.mkv", 999));
    struct Case {
        const char* file;
        const char* logged;  // part of the refusal in the log
    } cases[] = {
        {"pipe.mp4", "is not a regular file"},
        {"huge.png", "too large"},
        {"huge-mjpeg.mkv", "pictures of"},
        {"streams.mkv", "streams"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.file).string();
        for (const bool probe : {true, false}) {
            {
                // Cleared per attempt, so a refusal logged by the probe cannot satisfy the check
                // on the preroll. The inner scope releases the lock before the engine is called,
                // since Collect needs it.
                std::lock_guard lock(GuardLogLines::mutex);
                GuardLogLines::lines.clear();
            }
            const auto started = std::chrono::steady_clock::now();
            if (probe) {
                MediaInfo info;
                EXPECT_FALSE(engine->GetMediaInfo(path, &info)) << c.file;
            } else {
                _prerollVideoProps props;
                props.path = path;
                // A handle of 0 means the preroll was refused.
                EXPECT_EQ(engine->PrerollVideo(props, nullptr), 0u) << c.file;
            }
            const auto took = std::chrono::steady_clock::now() - started;
            // Well under a second for the pictures and the pipe; the 999-stream header alone
            // takes 1 to 4 s to parse under the sanitizers on a loaded machine. The bound is
            // generous so the test does not flake; the unbounded probe took 5 to 14 s (and
            // gigabytes) in a release build, and a pipe never answered.
            EXPECT_LT(took, std::chrono::seconds(10))
                << c.file << (probe ? " probe" : " preroll") << " took "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            EXPECT_TRUE(GuardLogLines::Holds(c.logged))
                << c.file << (probe ? " probe" : " preroll") << ": no clear refusal logged in\n"
                << GuardLogLines::All();
        }
    }
    // Teardown does not wait on anything the refused files started.
    const auto started = std::chrono::steady_clock::now();
    // Reset here so that shutdown can be timed by itself; TearDown then finds nothing left to
    // destroy.
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// Uses GuardedMediaFile directly, without an engine or the log: the reason comes back in the error
// string.
TEST(MediaOpenGuard, OnlyRegularFilesOpenAndTheFileIsReadThroughItsDescriptor) {
    const fs::path dir = fs::temp_directory_path() / ("zel-guard-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plain.bin") << "0123456789";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string error;
    GuardedMediaFile directory;
    EXPECT_FALSE(directory.Open(dir.string(), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    GuardedMediaFile fifo;
    EXPECT_FALSE(fifo.Open((dir / "fifo").string(), &error));
    GuardedMediaFile missing;
    EXPECT_FALSE(missing.Open((dir / "missing").string(), &error));
    GuardedMediaFile plain;
    ASSERT_TRUE(plain.Open((dir / "plain.bin").string(), &error)) << error;
    // Replaced by a pipe after the check: what is read is still the file that was checked.
    fs::remove(dir / "plain.bin");
    // Removing a file on POSIX takes away its name, while an open descriptor keeps the contents. A
    // second open by path would now meet the pipe instead.
    ASSERT_EQ(::mkfifo((dir / "plain.bin").c_str(), 0600), 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plain.ReadAll(&bytes, 100));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    // The limit is in bytes: the ten in the file fit within 100 but not within 5, and the read is
    // refused rather than cut short.
    EXPECT_FALSE(plain.ReadAll(&bytes, 5)) << "larger than allowed";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace reroz
