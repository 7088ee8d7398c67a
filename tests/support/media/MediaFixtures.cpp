#include "support/media/MediaFixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace zel::testing {
namespace {

struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool open = false;

    ~Writer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (open) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    bool Drain(AVFrame* input) {
        if (avcodec_send_frame(codec, input) < 0) {
            return false;
        }
        while (true) {
            const int got = avcodec_receive_packet(codec, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return true;
            }
            if (got < 0) {
                return false;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
    }
};

bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

}  // namespace

int32_t CounterIndex(int32_t grey) {
    return static_cast<int32_t>(std::lround((grey - 20) / 4.0));
}

bool HasEncoder(const std::string& name) {
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

bool MakeVideo(const std::string& path, const VideoSpec& clip, std::string* error) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(clip.codec.c_str());
    if (encoder == nullptr) {
        return Fail(error, "no encoder " + clip.codec);
    }
    Writer w;
    const char* container = clip.codec == "mpeg4" ? "matroska" : "mp4";
    if (avformat_alloc_output_context2(&w.format, nullptr, container, path.c_str()) < 0) {
        return Fail(error, "no muxer");
    }
    w.stream = avformat_new_stream(w.format, nullptr);
    w.codec = avcodec_alloc_context3(encoder);
    w.codec->width = clip.width;
    w.codec->height = clip.height;
    w.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    w.codec->time_base = {1, clip.fps};
    w.codec->framerate = {clip.fps, 1};
    w.codec->gop_size = clip.fps;  // a keyframe a second: seeks decode forward
    w.codec->max_b_frames = 0;
    if (clip.bitrate > 0) {
        w.codec->bit_rate = clip.bitrate;
    } else if (clip.codec == "mpeg4") {
        w.codec->flags |= AV_CODEC_FLAG_QSCALE;
        w.codec->global_quality = FF_QP2LAMBDA * 2;
    }
    if (clip.codec == "libx264") {
        av_opt_set(w.codec->priv_data, "preset", "ultrafast", 0);
        if (clip.bitrate == 0) {
            av_opt_set(w.codec->priv_data, "crf", "10", 0);
        }
    }
    if ((w.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(w.codec, encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(w.stream->codecpar, w.codec) < 0) {
        return Fail(error, "cannot open encoder");
    }
    w.stream->time_base = w.codec->time_base;
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        return Fail(error, "cannot write " + path);
    }
    w.open = true;
    if (avformat_write_header(w.format, nullptr) < 0) {
        return Fail(error, "cannot write header");
    }
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    w.frame->format = AV_PIX_FMT_YUV420P;
    w.frame->width = clip.width;
    w.frame->height = clip.height;
    if (av_frame_get_buffer(w.frame, 0) < 0) {
        return Fail(error, "no frame");
    }
    const int32_t count = static_cast<int32_t>(std::lround(clip.seconds * clip.fps));
    for (int32_t i = 0; i < count; ++i) {
        av_frame_make_writable(w.frame);
        // Full-range grey written as limited-range luma, so decoding gives the grey back.
        for (int32_t y = 0; y < clip.height; ++y) {
            uint8_t* row = w.frame->data[0] + y * w.frame->linesize[0];
            for (int32_t x = 0; x < clip.width; ++x) {
                const int32_t grey = clip.counter ? CounterGrey(i) : ((x + y + i * 7) & 0xff);
                row[x] = static_cast<uint8_t>(16 + grey * 219 / 255);
            }
        }
        for (int32_t plane = 1; plane < 3; ++plane) {
            for (int32_t y = 0; y < clip.height / 2; ++y) {
                std::memset(w.frame->data[plane] + y * w.frame->linesize[plane], 128,
                            clip.width / 2);
            }
        }
        w.frame->pts = i;
        if (!w.Drain(w.frame)) {
            return Fail(error, "encoding failed");
        }
    }
    if (!w.Drain(nullptr) || av_write_trailer(w.format) < 0) {
        return Fail(error, "finishing failed");
    }
    return true;
}

bool MakeTone(const std::string& path, double seconds, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return Fail(error, "cannot write " + path);
    }
    const uint32_t rate = 48000;
    const auto samples = static_cast<uint32_t>(seconds * rate);
    const uint32_t bytes = samples * 2;
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, file);
    put32(bytes);
    for (uint32_t i = 0; i < samples; ++i) {
        const double s = 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / rate);
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0))));
    }
    std::fclose(file);
    return true;
}

}  // namespace zel::testing
