/*
 * Opens a local media file with FFmpeg and hands out its pictures as RGBA surfaces and its sound
 * as 48 kHz float samples or peak levels. Open limits and probes the file, picks at most one
 * stream of each kind and fills in the media's info. The Next methods then pull packets through
 * Av::Receive, sharing one demuxer, packet and frame. Packets of the other stream are dropped on
 * the way, so a reader that wants pictures and sound side by side needs a decoder for each, as
 * MediaAudio has its own.
 */
#include "platform/reroz/MediaDecoder.h"

#include "platform/reroz/MediaOpenGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/reroz/MediaColour.h"

namespace reroz {
namespace {

constexpr size_t kMaxPath = 1024;
// Checked in Open and again for each picture, since a stream may change its size midway.
constexpr int32_t kMaxSide = 16384;

// Demuxers that read other files or addresses named inside the file.
bool RefusedFormat(const char* name) {
    static constexpr const char* kRefused[] = {
        "hls", "concat", "dash", "tee", "ffmetadata", "image2", "webm_dash_manifest"};
    for (const char* refused : kRefused) {
        if (std::strcmp(name, refused) == 0) {
            return true;
        }
    }
    return false;
}

std::string Tag(AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? std::string(entry->value) : std::string();
}

// avcodec_free_context wants the address of a pointer to set it to null; here that is the
// deleter's own copy.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

CodecPtr OpenCodec(AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        return nullptr;
    }
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return nullptr;
    }
    context->thread_count = 2;  // a decode worker per media already runs beside the output
    AVDictionary* options = nullptr;
    SetMediaDecodeLimits(&options);
    const int opened = avcodec_open2(context.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether
    // the opening worked or not.
    av_dict_free(&options);
    if (opened < 0) {
        return nullptr;
    }
    return context;
}

}  // namespace

// The FFmpeg state of one decoder. The destructor's body closes the format context before the
// members file and deadline, which Open tied to it, are destroyed.
struct MediaDecoder::Av {
    AVFormatContext* format = nullptr;
    CodecPtr video;
    CodecPtr audio;
    int videoIndex = -1;
    int audioIndex = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scale = nullptr;
    // These five fields record what scale was made for; NextFrame compares them with the picture
    // at hand and rebuilds the converter when one differs.
    int scaleFormat = -1;
    int scaleWidth = 0;
    int scaleHeight = 0;
    int scaleMatrix = -1;
    bool scaleFullRange = false;
    colour::PrimariesConverter primaries;
    bool videoDrained = false;
    bool audioDrained = false;
    bool alpha = false;
    GuardedMediaFile file;
    MediaDeadline deadline;
    // Sound to 48 kHz float, made for the first block and again when its layout changes.
    SwrContext* resample = nullptr;
    int resampleFormat = -1;
    int resampleRate = 0;
    int resampleChannels = 0;

    // The free functions used here accept null, so an Av that a failed Open left half built is
    // released the same way.
    ~Av() {
        swr_free(&resample);
        sws_freeContext(scale);
        av_frame_free(&frame);
        av_packet_free(&packet);
        video.reset();
        audio.reset();
        avformat_close_input(&format);
    }

    // Counts from the stream's own start, so a file whose timestamps begin late still starts at 0.
    // With a time base of 1/90000 and a start of 180000, pts 183000 gives 0.033 s. A missing
    // timestamp gives -1, which the Next methods raise to 0.
    double Seconds(int64_t pts, int index) const {
        if (pts == AV_NOPTS_VALUE) {
            return -1.0;
        }
        const AVRational base = format->streams[index]->time_base;
        const int64_t start = format->streams[index]->start_time;
        return double(pts - (start == AV_NOPTS_VALUE ? 0 : start)) * av_q2d(base);
    }

    // Feeds packets of `index` to `codec` until it has a frame; false at the end.
    bool Receive(AVCodecContext* codec, int index, bool* drained) {
        while (true) {
            // The codec is asked for a frame before it gets more input, because one packet may
            // yield several frames and a first frame may take several packets.
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) {
                return true;
            }
            // EAGAIN means the codec wants input. Any other error, its end-of-stream code
            // included, ends the reading, and so does EAGAIN once there is nothing left to feed.
            if (got != AVERROR(EAGAIN) || *drained) {
                return false;
            }
            const int read = av_read_frame(format, packet);
            // A read error is treated like the end of the file. The loop goes on after the flush,
            // so frames the codec held back for reordering still come out one by one.
            if (read < 0) {
                *drained = true;
                avcodec_send_packet(codec, nullptr);  // flush what the codec holds
                continue;
            }
            if (packet->stream_index == index) {
                avcodec_send_packet(codec, packet);
            }
            // Packets of other streams hold a reference too, so the release is outside the
            // condition.
            av_packet_unref(packet);
        }
    }
};

// A failure at any step returns null, and destroying the half-filled decoder frees what it had
// acquired. The order matters: the limits are in place before FFmpeg reads the file, and info_ is
// filled before the duration scan, which uses its frame rate.
std::unique_ptr<MediaDecoder> MediaDecoder::Open(const std::string& path, std::string* error,
                                                 Streams streams) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<MediaDecoder> {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    };
    if (path.empty() || path.size() >= kMaxPath) {
        return fail("media path refused");
    }
    std::unique_ptr<MediaDecoder> decoder(new MediaDecoder);
    decoder->av_ = std::make_unique<Av>();
    Av& av = *decoder->av_;
    std::string refused;
    if (!av.file.Open(path, &refused)) {
        return fail(refused);
    }
    av.format = avformat_alloc_context();
    if (av.format == nullptr) {
        return fail("out of memory");
    }
    // Armed before the first read and disarmed at the very end, so a single time limit spans the
    // opening, the probe and the duration scan.
    av.deadline.Arm(av.format, kMediaOpenLimit);
    if (!av.file.Attach(av.format)) {
        // Nothing has been opened yet, so the context is freed directly; the null keeps the
        // destructor from closing it a second time.
        avformat_free_context(av.format);
        av.format = nullptr;
        return fail("out of memory");
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    SetMediaProbeLimits(&options);
    // On failure avformat_open_input frees the context and sets av.format to null, which leaves
    // the destructor nothing to close.
    const int opened = avformat_open_input(&av.format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return fail(av.deadline.Expired() ? "opening '" + path + "' took too long"
                                          : "cannot open '" + path + "' as media");
    }
    if (RefusedFormat(av.format->iformat->name)) {
        return fail("media format '" + std::string(av.format->iformat->name) + "' refused");
    }
    // Checked before the probe, which gets one options dictionary per stream.
    if (av.format->nb_streams > unsigned(kMaxMediaStreams)) {
        return fail("'" + path + "' holds too many streams");
    }
    // Every stream's probe decodes under the same bound on picture size as playback.
    std::vector<AVDictionary*> probeOptions(av.format->nb_streams, nullptr);
    for (AVDictionary*& streamOptions : probeOptions) {
        SetMediaDecodeLimits(&streamOptions);
    }
    const int probed = avformat_find_stream_info(av.format, probeOptions.data());
    for (AVDictionary*& streamOptions : probeOptions) {
        av_dict_free(&streamOptions);
    }
    if (probed < 0) {
        return fail(av.deadline.Expired() ? "probing '" + path + "' took too long"
                                          : "cannot read the streams of '" + path + "'");
    }
    // Checked again because probing can add streams: some formats, MPEG-TS among them, reveal them
    // as packets are read.
    if (av.format->nb_streams > unsigned(kMaxMediaStreams)) {
        return fail("'" + path + "' holds too many streams");
    }
    av.videoIndex = av_find_best_stream(av.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    av.audioIndex = av_find_best_stream(av.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (av.videoIndex >= 0 &&
        ((av.format->streams[av.videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 ||
         streams == Streams::SoundOnly)) {
        av.videoIndex = -1;  // cover art of an audio file is no picture stream
    }
    MediaInfo& info = decoder->info_;
    if (av.videoIndex >= 0) {
        AVStream* stream = av.format->streams[av.videoIndex];
        // One side is widened first, since the product of two int sides could overflow.
        if (int64_t(stream->codecpar->width) * stream->codecpar->height > kMaxMediaPixels) {
            return fail("the pictures of '" + path + "' are too large");
        }
        av.video = OpenCodec(stream);
        // The probe decodes a picture to learn its size and format: none means none could be
        // decoded (larger than allowed, or damaged), whatever size the container claims.
        if (!av.video || av.video->width <= 0 || av.video->height <= 0 ||
            av.video->width > kMaxSide || av.video->height > kMaxSide ||
            int64_t(av.video->width) * av.video->height > kMaxMediaPixels ||
            stream->codecpar->format < 0) {
            return fail("cannot decode the pictures of '" + path + "' (too large or damaged)");
        }
        info.width = av.video->width;
        info.height = av.video->height;
        const AVRational rate = av_guess_frame_rate(av.format, stream, nullptr);
        // Without a usable guess 25 fps is assumed, so the duration scan below does not divide by
        // zero.
        info.fps = rate.num > 0 && rate.den > 0 ? float(av_q2d(rate)) : 25.0f;
        info.codec = avcodec_get_name(stream->codecpar->codec_id);
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(stream->codecpar->format));
        av.alpha = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        info.hasAlpha = av.alpha;
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
            const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
            // The angle FFmpeg returns is counterclockwise; negating it makes it clockwise, and
            // the two remainders bring it into 0 to 359. An angle of 90 becomes -90 and then 270,
            // while -90 becomes 90.
            info.rotation = (static_cast<int32_t>(std::lround(-angle)) % 360 + 360) % 360;
        }
        // A stream of one picture, or a format without timestamps, counts as a still and gets type
        // 2. Moving pictures get 3, and sound alone gets 1 further down. The duration scan runs
        // for type 3.
        const bool still =
            stream->nb_frames == 1 || (av.format->iformat->flags & AVFMT_NOTIMESTAMPS) != 0;
        info.contentType = still ? 2 : 3;
    }
    if (av.audioIndex >= 0) {
        AVStream* stream = av.format->streams[av.audioIndex];
        av.audio = OpenCodec(stream);
        // Sound that cannot be decoded fails the opening when there is nothing else to play.
        // Beside pictures it is given up instead: the index of -1 makes HasAudio false and the
        // file plays silently.
        if (!av.audio) {
            if (av.videoIndex < 0) {
                return fail("cannot decode the sound of '" + path + "'");
            }
            av.audioIndex = -1;
        } else {
            info.audioChannels = av.audio->ch_layout.nb_channels;
            if (av.videoIndex < 0) {
                info.codec = avcodec_get_name(stream->codecpar->codec_id);
                info.contentType = 1;
            }
        }
    }
    if (av.videoIndex < 0 && av.audioIndex < 0) {
        return fail("'" + path + "' holds neither pictures nor sound");
    }
    info.artist = Tag(av.format->metadata, "artist");
    info.title = Tag(av.format->metadata, "title");
    if (av.format->duration != AV_NOPTS_VALUE && av.format->duration > 0) {
        info.duration = float(double(av.format->duration) / AV_TIME_BASE);
    }
    av.packet = av_packet_alloc();
    av.frame = av_frame_alloc();
    if (av.packet == nullptr || av.frame == nullptr) {
        return fail("out of memory");
    }
    if (av.videoIndex >= 0 && info.contentType == 3) {
        // Containers disagree on whether their duration ends at the last picture's start or
        // its end: the end of the last packet decides, so a loop plays every picture its time.
        AVStream* stream = av.format->streams[av.videoIndex];
        // Scanning the last two seconds is enough to find the end. With a duration of 10 s the
        // seek goes to the key frame at or before 8 s; with an unknown duration the tail is 0 and
        // the scan starts at the beginning.
        const double tail = std::max(0.0, double(info.duration) - 2.0);
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        if (av_seek_frame(av.format, av.videoIndex,
                          start + static_cast<int64_t>(tail / av_q2d(stream->time_base)),
                          AVSEEK_FLAG_BACKWARD) >= 0) {
            double end = 0.0;
            while (av_read_frame(av.format, av.packet) >= 0) {
                if (av.packet->stream_index == av.videoIndex && av.packet->pts != AV_NOPTS_VALUE) {
                    // A packet without a duration is taken to last one frame: at 25 fps and a time
                    // base of 1/12800 that is about 512 ticks.
                    const int64_t length =
                        av.packet->duration > 0
                            ? av.packet->duration
                            : static_cast<int64_t>(1.0 / info.fps / av_q2d(stream->time_base));
                    // The largest end is kept because packets arrive in decoding order: with
                    // reordered pictures, the last packet read need not be the last one shown.
                    end = std::max(end, av.Seconds(av.packet->pts + length, av.videoIndex));
                }
                av_packet_unref(av.packet);
            }
            if (end > 0.0) {
                info.duration = float(end);
            }
            // Back to the first picture for playback. The codecs have received no packets yet, so
            // they need no flush here.
            av_seek_frame(av.format, av.videoIndex, start, AVSEEK_FLAG_BACKWARD);
        }
    }
    av.deadline.Disarm();
    return decoder;
}

MediaDecoder::~MediaDecoder() = default;

bool MediaDecoder::HasVideo() const {
    return av_->videoIndex >= 0;
}
bool MediaDecoder::HasAudio() const {
    return av_->audioIndex >= 0;
}
double MediaDecoder::FrameDuration() const {
    return info_.fps > 0 ? 1.0 / info_.fps : 0.04;
}

// Decodes one picture, converts it to RGBA, moves it to BT.709 primaries and premultiplies its
// alpha, in that order. False means the end of the stream or a picture that could not be
// converted; the frame is unreferenced on each path after a successful Receive.
bool MediaDecoder::NextFrame(pixels::Surface* out, double* time) {
    Av& av = *av_;
    if (av.videoIndex < 0 || !av.Receive(av.video.get(), av.videoIndex, &av.videoDrained)) {
        return false;
    }
    AVFrame* frame = av.frame;
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        av_frame_unref(frame);
        return false;
    }
    // Each picture carries its own tags: a stream may change them midway.
    const int matrix = colour::MatrixOf(frame->colorspace, width, height);
    const bool fullRange = colour::IsFullRange(frame->color_range, frame->format);
    // Making a converter is costly, so it is kept while format, size, matrix and range stay the
    // same. If making it fails, scale stays null and the next picture tries again.
    if (av.scale == nullptr || av.scaleFormat != frame->format || av.scaleWidth != width ||
        av.scaleHeight != height || av.scaleMatrix != matrix || av.scaleFullRange != fullRange) {
        sws_freeContext(av.scale);
        av.scale = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width,
                                  height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        av.scaleFormat = frame->format;
        av.scaleWidth = width;
        av.scaleHeight = height;
        av.scaleMatrix = matrix;
        av.scaleFullRange = fullRange;
        if (av.scale == nullptr) {
            av_frame_unref(frame);
            return false;
        }
        if (!colour::IsRgb(frame->format)) {
            colour::Configure(av.scale, true, matrix, fullRange);
        }
    }
    // The surface keeps its storage between pictures of one size, so steady playback does not
    // resize it.
    if (out->width != width || out->height != height) {
        out->Resize(width, height);
    }
    uint8_t* planes[4] = {out->data.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding, which the two passes below rely on when they walk the
    // pixels as a single run.
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(av.scale, frame->data, frame->linesize, 0, height, planes, strides);
    // Wide-gamut pictures into the outputs' primaries, before any alpha is multiplied in.
    if (av.primaries.Set(frame->color_primaries)) {
        av.primaries.Apply(out->data.data(), size_t(width) * size_t(height));
    }
    if (av.alpha && !premultipliedSource_) {
        // The compositor works on premultiplied pixels; files store straight alpha unless their
        // document says otherwise.
        uint8_t* p = out->data.data();
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, p += 4) {
            const uint32_t a = p[3];
            // Adding 127 rounds the division to the nearest value: 200 at alpha 128 gives 25727 /
            // 255 = 100. At alpha 255 a channel keeps its value.
            p[0] = uint8_t((p[0] * a + 127) / 255);
            p[1] = uint8_t((p[1] * a + 127) / 255);
            p[2] = uint8_t((p[2] * a + 127) / 255);
        }
    }
    const int64_t pts = frame->best_effort_timestamp;
    *time = std::max(0.0, av.Seconds(pts, av.videoIndex));
    av_frame_unref(frame);
    return true;
}

bool MediaDecoder::NextAudio(double* time, double* peakDb) {
    Av& av = *av_;
    if (av.audioIndex < 0 || !av.Receive(av.audio.get(), av.audioIndex, &av.audioDrained)) {
        return false;
    }
    AVFrame* frame = av.frame;
    // The peak is the largest absolute sample over the channels, turned into decibels below: 0.5
    // gives about -6 dB. Zero is handled apart because its logarithm is minus infinity, and -100
    // dB is the floor.
    float peak = 0.0f;
    const int channels = frame->ch_layout.nb_channels;
    if (frame->format == AV_SAMPLE_FMT_FLTP) {
        // Planar sound has one plane per channel, and data has AV_NUM_DATA_POINTERS entries, which
        // bounds the loop.
        for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c) {
            const auto* samples = reinterpret_cast<const float*>(frame->data[c]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                peak = std::max(peak, std::fabs(samples[i]));
            }
        }
    } else if (frame->format == AV_SAMPLE_FMT_S16) {
        const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
        // Interleaved sound has all its channels in the first plane, hence the count of samples
        // times channels.
        for (int i = 0; i < frame->nb_samples * channels; ++i) {
            peak = std::max(peak, std::fabs(samples[i] / 32768.0f));
        }
    }
    *peakDb = peak > 0.0f ? std::max(-100.0, 20.0 * std::log10(double(peak))) : -100.0;
    *time = std::max(0.0, av.Seconds(frame->best_effort_timestamp, av.audioIndex));
    av_frame_unref(frame);
    return true;
}

// Appends one decoded block to the vector and leaves what was there, which MediaAudio::Refill
// relies on to keep unread samples. The time returned is that of the decoded frame.
bool MediaDecoder::NextAudioSamples(std::vector<float>* samples, double* time) {
    Av& av = *av_;
    if (samples == nullptr || av.audioIndex < 0 ||
        !av.Receive(av.audio.get(), av.audioIndex, &av.audioDrained)) {
        return false;
    }
    AVFrame* frame = av.frame;
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || channels > 64 || frame->sample_rate <= 0) {
        av_frame_unref(frame);
        return false;
    }
    if (av.resample == nullptr || av.resampleFormat != frame->format ||
        av.resampleRate != frame->sample_rate || av.resampleChannels != channels) {
        swr_free(&av.resample);
        AVChannelLayout out;
        // The output gets the default layout for the same number of channels, so the caller's
        // channel count stays valid across the conversion.
        av_channel_layout_default(&out, channels);
        const int made = swr_alloc_set_opts2(
            &av.resample, &out, AV_SAMPLE_FMT_FLT, 48000, &frame->ch_layout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        if (made < 0 || swr_init(av.resample) < 0) {
            // Leaves resample null, so the next block tries to build it again instead of using one
            // that was not initialised.
            swr_free(&av.resample);
            av_frame_unref(frame);
            return false;
        }
        av.resampleFormat = frame->format;
        av.resampleRate = frame->sample_rate;
        av.resampleChannels = channels;
    }
    // An upper bound that includes samples the resampler still holds. The vector grows by this
    // much and is then cut back to what was delivered: 1024 samples at 44.1 kHz become about 1115.
    const int room = swr_get_out_samples(av.resample, frame->nb_samples);
    const size_t before = samples->size();
    samples->resize(before + size_t(std::max(room, 0)) * size_t(channels));
    auto* out = reinterpret_cast<uint8_t*>(samples->data() + before);
    // extended_data is used because it lists the planes of all channels, also when there are more
    // than data has room for.
    const int got =
        room > 0 ? swr_convert(av.resample, &out, room,
                               const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples)
                 : 0;
    samples->resize(before + size_t(std::max(got, 0)) * size_t(channels));
    *time = std::max(0.0, av.Seconds(frame->best_effort_timestamp, av.audioIndex));
    av_frame_unref(frame);
    return true;
}

// Lands on a key frame at or before the time, so the next output may be earlier than asked;
// MediaAudio::SeekTo decodes forward from there to the exact sample.
bool MediaDecoder::Seek(double time) {
    Av& av = *av_;
    // The picture stream leads when there is one. Open refuses a file with neither, so the index
    // is valid.
    const int index = av.videoIndex >= 0 ? av.videoIndex : av.audioIndex;
    AVStream* stream = av.format->streams[index];
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Seconds become ticks of the stream, counted from its start as in Seconds: 1.5 s at a time
    // base of 1/90000 is start + 135000.
    const int64_t target =
        start + static_cast<int64_t>(std::floor(std::max(0.0, time) / av_q2d(stream->time_base)));
    // When the target cannot be reached, the start of the stream is tried before giving up.
    if (av_seek_frame(av.format, index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(av.format, index, start, AVSEEK_FLAG_BACKWARD) < 0) {
        return false;
    }
    // Both codecs are flushed, whichever stream led the seek, because the demuxer has moved for
    // both. Otherwise frames from before the seek would still come out, and a codec that was
    // drained would take no new packets.
    if (av.video) {
        avcodec_flush_buffers(av.video.get());
    }
    if (av.audio) {
        avcodec_flush_buffers(av.audio.get());
    }
    // Cleared so that Receive reads packets again after an earlier run to the end, as a loop
    // needs.
    av.videoDrained = false;
    av.audioDrained = false;
    swr_free(&av.resample);  // no samples of before the seek come out after it
    return true;
}

}  // namespace reroz
