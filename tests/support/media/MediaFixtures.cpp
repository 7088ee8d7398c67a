/*
 * Makes small video, picture and sound files with known content, and decodes one picture of a
 * video to RGB so that a test can compare what it got with what was coded. MakeVideo draws each
 * picture into one reused frame and passes it through an encoder and a muxer that a Writer owns,
 * with an optional tone interleaved. DecodeReference goes the other way, using the same matrix
 * coefficients as the drawing code, and Psnr measures how far two pictures differ. The PNG makers
 * all end in MakePicturePng, which needs no muxer. Failures come back as false, for video and tone
 * with a reason in `error`.
 */
#include "support/media/MediaFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace zel::testing {
namespace {

// Owns the libav objects of one output, so a maker can return at any step without cleaning up.
// Members stay null until they are made, and the free functions used here accept null.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    // Shared by the picture and sound encoders; DrainInto empties it before it returns
    // successfully.
    AVPacket* packet = nullptr;
    // Set once avio_open succeeded, so the destructor closes the file only if there is one.
    bool open = false;

    // The sound track, when the clip has one.
    AVCodecContext* sound = nullptr;
    AVStream* soundStream = nullptr;
    AVFrame* soundFrame = nullptr;
    // Samples written so far: the pts of the next sound frame, and the point where the sine goes
    // on.
    int64_t soundSamples = 0;

    ~Writer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&soundFrame);
        avcodec_free_context(&codec);
        avcodec_free_context(&sound);
        if (format != nullptr) {
            if (open) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // A null `input` flushes the encoder: it hands out what it still holds and takes no more
    // frames.
    bool Drain(AVFrame* input) { return DrainInto(codec, stream, input); }

    // Sends one frame, then writes each packet the encoder has ready. One frame may give no packet
    // or several, so the loop runs until the encoder asks for more input (EAGAIN) or is fully
    // flushed (EOF); both count as success.
    bool DrainInto(AVCodecContext* into, AVStream* to, AVFrame* input) {
        if (avcodec_send_frame(into, input) < 0) {
            return false;
        }
        while (true) {
            const int got = avcodec_receive_packet(into, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return true;
            }
            if (got < 0) {
                return false;
            }
            // The muxer may have changed the stream's time base when the header was written.
            // Matroska counts milliseconds, so at 25 fps picture 3, pts 3 in 1/25 s, becomes 120.
            av_packet_rescale_ts(packet, into->time_base, to->time_base);
            packet->stream_index = to->index;
            // This call takes over the packet's data and leaves the packet blank, ready for the
            // next receive.
            if (av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
    }

    // The sine up to `until` samples, after the pictures before it.
    bool WriteSoundUntil(int64_t until) {
        // Also the way out for a clip without sound, so MakeVideo can call this for each picture.
        if (sound == nullptr || until <= soundSamples) {
            return true;
        }
        const int count = static_cast<int>(until - soundSamples);
        soundFrame->nb_samples = count;
        if (av_frame_get_buffer(soundFrame, 0) < 0) {
            return false;
        }
        auto* samples = reinterpret_cast<int16_t*>(soundFrame->data[0]);
        for (int i = 0; i < count; ++i) {
            // The phase comes from the sample's place in the whole track, not in this frame, so
            // the sine runs on without a click between frames. At 48 kHz one period of 1 kHz is 48
            // samples, and the peak is half of full scale.
            const double s =
                0.5 * std::sin(2.0 * M_PI * 1000.0 * double(soundSamples + i) / 48000.0);
            samples[i] = static_cast<int16_t>(std::lround(s * 32767.0));
        }
        soundFrame->pts = soundSamples;
        soundSamples = until;
        const bool ok = DrainInto(sound, soundStream, soundFrame);
        // Unref drops the buffer, which the next call allocates anew for its own count, but it
        // also resets the format, rate and layout. They are set again because av_frame_get_buffer
        // needs them.
        av_frame_unref(soundFrame);
        soundFrame->format = AV_SAMPLE_FMT_S16;
        soundFrame->sample_rate = 48000;
        av_channel_layout_default(&soundFrame->ch_layout, 1);
        return ok;
    }
};

// Returns false in each case, so a caller can report and leave in one statement; `error` may be
// null when the reason is not wanted.
bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

// The shares of red and blue in luma. Green has the rest, 1 - kr - kb, so white always gives a
// luma of 1.
struct Coefficients {
    double kr;
    double kb;
};
Coefficients CoefficientsOf(int32_t matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709:
            return {0.2126, 0.0722};
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return {0.2627, 0.0593};
        case AVCOL_SPC_SMPTE240M:
            return {0.212, 0.087};
        // Takes the BT.601 weights for SMPTE170M and for any matrix not listed above.
        default:
            return {0.299, 0.114};
    }
}

// Rounds before clamping, so 234.6 gives 235, while overshoot such as -3 or 260 ends at 0 or 255
// instead of wrapping. The bounds are long because lround returns long and std::clamp wants one
// type.
uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Limited-range YUV 4:2:0 of the bars, chroma taken from the left-top sample of each pair.
// A picture of full colours, `colourAt` (x, y) giving each pixel's, coded with `matrix`.
void DrawColours(AVFrame* frame, int32_t width, int32_t height, int32_t matrix, int32_t level,
                 const std::function<void(int32_t x, int32_t y, uint8_t rgb[3])>& colourAt) {
    const Coefficients k = CoefficientsOf(matrix);
    // Scales the colour by level / 255, then codes it as limited range: luma 16 to 235, chroma 16
    // to 240 around 128. With BT.709 at level 255, pure blue has luma 0.0722, which gives Y 32, Cb
    // 240 and Cr 118; white gives 235, 128, 128.
    auto yuv = [&](int32_t x, int32_t row, double* y, double* cb, double* cr) {
        uint8_t rgb[3];
        colourAt(x, row, rgb);
        const double r = rgb[0] / 255.0 * level / 255.0;
        const double g = rgb[1] / 255.0 * level / 255.0;
        const double b = rgb[2] / 255.0 * level / 255.0;
        const double luma = k.kr * r + (1.0 - k.kr - k.kb) * g + k.kb * b;
        *y = 16.0 + 219.0 * luma;
        *cb = 128.0 + 224.0 * (b - luma) / (2.0 * (1.0 - k.kb));
        *cr = 128.0 + 224.0 * (r - luma) / (2.0 * (1.0 - k.kr));
    };
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t x = 0; x < width; ++x) {
            double y = 0, cb = 0, cr = 0;
            yuv(x, row, &y, &cb, &cr);
            frame->data[0][row * frame->linesize[0] + x] = Clamp8(y);
            // The chroma planes are half as wide and half as high, so only even columns of even
            // rows write them; pixel (6, 4) sets chroma sample (3, 2).
            if (row % 2 == 0 && x % 2 == 0) {
                frame->data[1][row / 2 * frame->linesize[1] + x / 2] = Clamp8(cb);
                frame->data[2][row / 2 * frame->linesize[2] + x / 2] = Clamp8(cr);
            }
        }
    }
}

// A mono 48 kHz PCM track for the clip's sound, added before the header is written.
bool AddSoundTrack(Writer& w, std::string* error) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (encoder == nullptr) {
        return Fail(error, "no PCM encoder");
    }
    w.soundStream = avformat_new_stream(w.format, nullptr);
    w.sound = avcodec_alloc_context3(encoder);
    w.sound->sample_fmt = AV_SAMPLE_FMT_S16;
    w.sound->sample_rate = 48000;
    av_channel_layout_default(&w.sound->ch_layout, 1);
    // One tick per sample, so soundSamples can serve directly as a pts.
    w.sound->time_base = {1, 48000};
    if (avcodec_open2(w.sound, encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(w.soundStream->codecpar, w.sound) < 0) {
        return Fail(error, "cannot open the PCM encoder");
    }
    w.soundStream->time_base = w.sound->time_base;
    w.soundFrame = av_frame_alloc();
    w.soundFrame->format = AV_SAMPLE_FMT_S16;
    w.soundFrame->sample_rate = 48000;
    av_channel_layout_default(&w.soundFrame->ch_layout, 1);
    return true;
}

}  // namespace

// Eight bars from white (0) to black (7). An index outside that range takes the nearest end.
void BarColour(int32_t index, uint8_t rgb[3]) {
    static constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                            {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                            {0, 0, 255},     {0, 0, 0}};
    const auto& bar = kBars[std::clamp(index, 0, 7)];
    std::copy(bar, bar + 3, rgb);
}

// Decodes from the start of the file and counts pictures in the order the decoder outputs them,
// without seeking, so `index` is a picture number and not a time. `out` is written only once the
// picture is found and its format accepted.
bool DecodeReference(const std::string& path, int32_t index, ReferencePicture* out,
                     std::string* error) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return Fail(error, "cannot open " + path);
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closeFormat(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) {
        return Fail(error, "no stream info");
    }
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        return Fail(error, "no video");
    }
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> freeDecoder(
        decoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        return Fail(error, "no decoder");
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int32_t seen = 0;
    bool got = false;
    // Stops at the wanted picture without unreferencing it. `got` then keeps the loops from
    // receiving again, which would overwrite `frame`.
    auto receive = [&] {
        while (!got && avcodec_receive_frame(decoder, frame) == 0) {
            if (seen++ == index) {
                got = true;
                return;
            }
            av_frame_unref(frame);
        }
    };
    while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            avcodec_send_packet(decoder, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    // A null packet makes the decoder release pictures it held back for reordering or threading;
    // without it the last pictures of a clip could be missed.
    if (!got) {
        avcodec_send_packet(decoder, nullptr);
        receive();
    }
    av_packet_free(&packet);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // The conversion below reads one byte per sample from three planes, so RGB, grey and deeper
    // formats are refused here. When no picture was found the frame has no format and is refused
    // too.
    if (!got || desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 ||
        desc->comp[0].depth != 8 || desc->nb_components < 3) {
        av_frame_free(&frame);
        return Fail(error, "no 8-bit YUV picture " + std::to_string(index));
    }
    // For a file that does not name its matrix, the size decides: 1920 x 1080 is taken as BT.709,
    // 720 x 576 as BT.601.
    const bool hd = frame->width >= 1280 || frame->height > 576;
    int32_t matrix = frame->colorspace;
    if (matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RGB ||
        matrix == AVCOL_SPC_RESERVED) {
        matrix = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    // The YUVJ formats mean full range by themselves, even when the colour range field is not set.
    const bool full = frame->color_range == AVCOL_RANGE_JPEG ||
                      frame->format == AV_PIX_FMT_YUVJ420P ||
                      frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
    const Coefficients k = CoefficientsOf(matrix);
    out->width = frame->width;
    out->height = frame->height;
    out->matrix = matrix;
    out->fullRange = full;
    out->rgb.assign(size_t(frame->width) * size_t(frame->height) * 3, 0);
    for (int32_t y = 0; y < frame->height; ++y) {
        for (int32_t x = 0; x < frame->width; ++x) {
            const double Y = frame->data[0][y * frame->linesize[0] + x];
            // The shifts come from the pixel format: with 4:2:0 both are 1, so pixel (5, 3) uses
            // chroma sample (2, 1); with 4:4:4 both are 0. The nearest stored sample is used,
            // without interpolation.
            const int32_t cx = x >> desc->log2_chroma_w;
            const int32_t cy = y >> desc->log2_chroma_h;
            const double U = frame->data[1][cy * frame->linesize[1] + cx];
            const double V = frame->data[2][cy * frame->linesize[2] + cx];
            // Brings luma to 0..1 and chroma to about -0.5..0.5. In limited range Y 16 is 0, Y 235
            // is 1 and Cb 240 is 0.5.
            const double luma = full ? Y / 255.0 : (Y - 16.0) / 219.0;
            const double pb = full ? (U - 128.0) / 255.0 : (U - 128.0) / 224.0;
            const double pr = full ? (V - 128.0) / 255.0 : (V - 128.0) / 224.0;
            // The reverse of DrawColours: red and blue follow from their differences to luma, and
            // green is what remains of luma once their weighted shares are taken off, so it must
            // come last.
            const double r = luma + 2.0 * (1.0 - k.kr) * pr;
            const double b = luma + 2.0 * (1.0 - k.kb) * pb;
            const double g = (luma - k.kr * r - k.kb * b) / (1.0 - k.kr - k.kb);
            uint8_t* px = out->rgb.data() + (size_t(y) * size_t(frame->width) + size_t(x)) * 3;
            px[0] = Clamp8(r * 255.0);
            px[1] = Clamp8(g * 255.0);
            px[2] = Clamp8(b * 255.0);
        }
    }
    av_frame_free(&frame);
    return true;
}

// In decibels, higher meaning closer. Sizes that differ and empty input give 0, so a comparison
// against a minimum fails. If every byte is off by 5 the mean square is 25 and the result about
// 34.2.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    // Equal pictures would divide by zero, so they get a fixed 99.
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Reads a picture number from greys that start at 20 and step by 4. Rounding absorbs small coding
// errors: 28 and 29 both give 2.
int32_t CounterIndex(int32_t grey) {
    return static_cast<int32_t>(std::lround((grey - 20) / 4.0));
}

// MakeVideo looks up its codec by the same name, so a test can ask here first whether this
// libavcodec has it.
bool HasEncoder(const std::string& name) {
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

// The order matters: encoder settings before avcodec_open2, all streams before the header, and the
// trailer after both encoders are flushed. The Writer closes the file on return, so it is complete
// only when this returns true.
bool MakeVideo(const std::string& path, const ClipFormat& clip, std::string* error) {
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
    // One tick per picture, so a picture's index is its pts.
    w.codec->time_base = {1, clip.fps};
    w.codec->framerate = {clip.fps, 1};
    w.codec->gop_size = clip.fps;  // a keyframe a second: seeks decode forward
    // Without B-frames, packets leave the encoder in display order.
    w.codec->max_b_frames = 0;
    // A given bitrate wins. Otherwise quality is held instead: mpeg4 gets a fixed quantiser of 2
    // here and libx264 a low crf below, so the coded colours stay near the drawn ones.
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
    // Containers with this flag keep the codec's setup data in their own header, so the encoder
    // has to be told before it is opened to put it there.
    if ((w.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // Only the labels depend on `tagged`; the pixels are coded with clip.matrix either way. An
    // untagged clip therefore makes its reader guess, as DecodeReference does from the size.
    if ((clip.bars || clip.quadrants) && clip.tagged) {
        w.codec->colorspace = static_cast<AVColorSpace>(clip.matrix);
        w.codec->color_range = AVCOL_RANGE_MPEG;
        w.codec->color_primaries = clip.primaries != 0
                                       ? static_cast<AVColorPrimaries>(clip.primaries)
                                   : clip.matrix == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709
                                                                    : AVCOL_PRI_SMPTE170M;
        w.codec->color_trc = clip.matrix == AVCOL_SPC_BT709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    }
    if (avcodec_open2(w.codec, encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(w.stream->codecpar, w.codec) < 0) {
        return Fail(error, "cannot open encoder");
    }
    w.stream->time_base = w.codec->time_base;
    // AddSoundTrack has already filled in `error` when it fails, so only the wrong-codec case sets
    // a message here.
    if (clip.tone && (clip.codec != "mpeg4" || !AddSoundTrack(w, error))) {
        return clip.codec != "mpeg4" ? Fail(error, "a sound track needs Matroska (mpeg4)") : false;
    }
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
    // Rounded to the nearest whole picture: 0.5 s at 25 fps is 12.5 and gives 13.
    const int32_t count = static_cast<int32_t>(std::lround(clip.seconds * clip.fps));
    for (int32_t i = 0; i < count; ++i) {
        // The sound of this picture's time first, so the muxer interleaves the two.
        if (!w.WriteSoundUntil(int64_t(i + 1) * 48000 / clip.fps)) {
            return Fail(error, "sound encoding failed");
        }
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame its own copy, so that drawing does not change a picture being encoded.
        av_frame_make_writable(w.frame);
        if (clip.bars) {
            DrawColours(w.frame, clip.width, clip.height, clip.matrix, clip.barLevel,
                        [&clip](int32_t x, int32_t, uint8_t rgb[3]) {
                            // At 192 wide each bar has 24 columns: x 30 gives 240 / 192 = 1, the
                            // yellow bar.
                            BarColour(x * 8 / clip.width, rgb);
                        });
            w.frame->pts = i;
            if (!w.Drain(w.frame)) {
                return Fail(error, "encoding failed");
            }
            continue;
        }
        if (clip.quadrants) {
            DrawColours(w.frame, clip.width, clip.height, clip.matrix, 255,
                        [&clip](int32_t x, int32_t y, uint8_t rgb[3]) {
                            // Red and green on top, magenta and white below, the same layout as
                            // MakeQuadrantsPng, so a video and a still can be held to the same
                            // expectation.
                            const bool left = x < clip.width / 2;
                            const bool top = y < clip.height / 2;
                            rgb[0] = top && !left ? 0 : 255;
                            rgb[1] = !left ? 255 : 0;
                            rgb[2] = top ? 0 : 255;
                        });
            w.frame->pts = i;
            if (!w.Drain(w.frame)) {
                return Fail(error, "encoding failed");
            }
            continue;
        }
        // Full-range grey written as limited-range luma, so decoding gives the grey back.
        for (int32_t y = 0; y < clip.height; ++y) {
            uint8_t* row = w.frame->data[0] + y * w.frame->linesize[0];
            for (int32_t x = 0; x < clip.width; ++x) {
                // With `counter` the whole picture is one grey that depends on its index.
                // Otherwise it is a diagonal ramp that moves on by 7 levels a picture and wraps at
                // 256.
                const int32_t grey = clip.counter ? CounterGrey(i) : ((x + y + i * 7) & 0xff);
                // Integer arithmetic rounds down: grey 128 gives 16 + 109 = 125, and 255 gives
                // 235.
                row[x] = static_cast<uint8_t>(16 + grey * 219 / 255);
            }
        }
        // Chroma 128 means no colour, so the picture is pure grey.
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
    // Both encoders must hand over their last packets before the trailer, which finishes the
    // container's index.
    if (!w.Drain(nullptr) ||
        (w.sound != nullptr && !w.DrainInto(w.sound, w.soundStream, nullptr)) ||
        av_write_trailer(w.format) < 0) {
        return Fail(error, "finishing failed");
    }
    return true;
}

// One colour for each pixel, alpha included.
bool MakeStillPng(const std::string& path, int32_t width, int32_t height,
                  const std::array<uint8_t, 4>& rgba) {
    return MakePicturePng(path, width, height,
                          [&](int32_t, int32_t) -> std::array<uint8_t, 4> { return rgba; });
}

// Opaque quadrants. With an odd size the halves round down, so the right and lower parts take the
// extra column or row: width 5 splits into 2 and 3.
bool MakeQuadrantsPng(const std::string& path, int32_t width, int32_t height) {
    return MakePicturePng(path, width, height, [&](int32_t x, int32_t y) -> std::array<uint8_t, 4> {
        if (y < height / 2) {
            return x < width / 2 ? std::array<uint8_t, 4>{255, 0, 0, 255}
                                 : std::array<uint8_t, 4>{0, 255, 0, 255};
        }
        return x < width / 2 ? std::array<uint8_t, 4>{255, 0, 255, 255}
                             : std::array<uint8_t, 4>{255, 255, 255, 255};
    });
}

// Calls `rgbaAt` once per pixel, row by row from the top.
bool MakePicturePng(const std::string& path, int32_t width, int32_t height,
                    const std::function<std::array<uint8_t, 4>(int32_t x, int32_t y)>& rgbaAt) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (encoder == nullptr) {
        return false;
    }
    // With no format context the Writer's destructor skips the container and just frees these
    // three.
    Writer w;  // only its codec, frame and packet
    w.codec = avcodec_alloc_context3(encoder);
    w.codec->width = width;
    w.codec->height = height;
    w.codec->pix_fmt = AV_PIX_FMT_RGBA;
    w.codec->time_base = {1, 1};
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    w.frame->format = AV_PIX_FMT_RGBA;
    w.frame->width = width;
    w.frame->height = height;
    if (avcodec_open2(w.codec, encoder, nullptr) < 0 || av_frame_get_buffer(w.frame, 0) < 0) {
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const std::array<uint8_t, 4> rgba = rgbaAt(x, y);
            // Rows are addressed by linesize, which may be wider than width * 4 because of
            // alignment.
            std::copy(rgba.begin(), rgba.end(),
                      w.frame->data[0] + y * w.frame->linesize[0] + x * 4);
        }
    }
    // A PNG packet is already a whole PNG file, so its bytes are written as they are.
    if (avcodec_send_frame(w.codec, w.frame) < 0 || avcodec_receive_packet(w.codec, w.packet) < 0) {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok =
        std::fwrite(w.packet->data, 1, size_t(w.packet->size), file) == size_t(w.packet->size);
    // fclose comes first so that the file is closed even after a short write, and an error in
    // flushing the buffer counts as a failure too.
    return std::fclose(file) == 0 && ok;
}

// Writes a mono 16-bit WAV by hand, with the same 1 kHz half-scale sine as the sound track in
// MakeVideo.
bool MakeTone(const std::string& path, double seconds, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return Fail(error, "cannot write " + path);
    }
    const uint32_t rate = 48000;
    // Part samples are dropped. Half a second is 24000 samples, or 48000 bytes.
    const auto samples = static_cast<uint32_t>(seconds * rate);
    const uint32_t bytes = samples * 2;
    // The fields go out in the host's byte order, which on a little-endian machine is the order
    // RIFF uses.
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the samples.
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    // A 16-byte format chunk: PCM, one channel, the sample rate, bytes per second (96000), bytes
    // per sample frame and bits per sample.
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
        // Going through int16_t keeps the two's complement bits of negative samples: -1 is written
        // as 65535.
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0))));
    }
    std::fclose(file);
    return true;
}

}  // namespace zel::testing
