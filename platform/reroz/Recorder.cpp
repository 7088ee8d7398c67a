/*
 * Records composed pictures and mixer sound to several destinations at once, encoding once and
 * copying each packet to every open destination. Callers put shared pictures and sound blocks into
 * bounded queues under mutex_, and one thread started by the constructor empties them in Run and
 * alone uses the libav objects. Nothing is accepted before Begin, and the first picture fixes time
 * zero for both tracks. Destinations are opened when that picture reaches the thread. A stop lets
 * queued pictures finish, then flushes the encoders, writes the trailers and reports code 0 last.
 */
#include "platform/reroz/Recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/EncoderCodecs.h"
#include "platform/reroz/MediaColour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace reroz {
namespace {

// A picture time within this of a due time counts as due (frame times are sums of 1/fps).
constexpr double kTimeSlack = 1e-6;
// How long a network destination may take to connect or to accept data.
constexpr const char* kNetworkTimeoutMicroseconds = "5000000";
constexpr const char* kFragmentMicroseconds = "1000000";

// The windows are narrow enough to leave whole rates alone: 30 is 0.03 away from 29.97 and becomes
// 30/1. Without the first case 29.97 would become 2997/100 instead of 30000/1001.
AVRational RateOf(double fps) {
    // The broadcast rates keep their exact 1001 forms.
    if (std::fabs(fps - 29.97) < 0.005) {
        return {30000, 1001};
    }
    if (std::fabs(fps - 59.94) < 0.005) {
        return {60000, 1001};
    }
    if (std::fabs(fps - 23.976) < 0.005) {
        return {24000, 1001};
    }
    return av_d2q(fps, 1001000);
}

// Destinations that StopLocal ends. The streaming service counts as local because its target is
// opened as a file path.
bool IsLocal(int32_t type) {
    return type == kRecordMovFile || type == kRecordMp4File || type == kRecordStreamingService;
}

// Null for a type without a muxer, which makes `open` refuse that destination and go on with the
// others.
const char* MuxerOf(int32_t type) {
    switch (type) {
        case kRecordMp4File:
            return "mp4";
        case kRecordMovFile:
            return "mov";
        case kRecordRtmp:
            return "flv";
        case kRecordStreamingService:
            return "dash";
        default:
            return nullptr;
    }
}

constexpr int32_t kMaxAudioTracks = 2;

// What the log may say about a destination: its kind, never its address or key.
std::string KindName(int32_t type) {
    switch (type) {
        case kRecordMp4File:
            return "MP4 file";
        case kRecordMovFile:
            return "MOV file";
        case kRecordRtmp:
            return "RTMP";
        case kRecordStreamingService:
            return "streaming service";
        default:
            return "destination type " + std::to_string(type);
    }
}

}  // namespace

// Owns the libav objects. The recorder's thread works on them without a lock, so other threads
// must not touch them before that thread has been joined.
struct Recorder::Av {
    // A plain record without a destructor: copying it copies the pointers, and Close is what frees
    // the context together with its streams.
    struct Slot {
        int32_t type = 0;
        AVFormatContext* format = nullptr;
        AVStream* stream = nullptr;
        AVStream* audio = nullptr;
        bool open = false;
    };

    // Belongs to libavcodec and is never freed here.
    const AVCodec* codec = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* scaler = nullptr;
    // The source size the scaler's colour was set for (a new size makes a new scaler).
    int32_t colouredWidth = 0;
    int32_t colouredHeight = 0;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<Slot> slots;
    int64_t written = 0;  // pictures handed to the encoder (index of the last + 1)

    // Sound: the encoder, a FIFO that cuts the mixer's blocks into the encoder's frames, and
    // the recording's sample index of the next sample taken and of the next one encoded.
    AVCodecContext* audio = nullptr;
    AVFrame* audioFrame = nullptr;
    AVAudioFifo* fifo = nullptr;
    int64_t audioTaken = 0;
    int64_t audioEncoded = 0;
    // Samples of the recording's start still to leave out: as many as the encoder's priming,
    // which the decoder plays first, so that the recording's sound keeps its place without an
    // edit list (which readers of fragmented files ignore).
    int64_t primingToSkip = 0;

    // Run closes its slots with trailers before it returns, so this loop normally finds them
    // empty. The remaining objects may still be null if opening stopped half way.
    ~Av() {
        for (Slot& slot : slots) {
            Close(slot, false);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&audioFrame);
        if (fifo != nullptr) {
            av_audio_fifo_free(fifo);
        }
        avcodec_free_context(&audio);
        sws_freeContext(scaler);
        avcodec_free_context(&encoder);
    }

    // False when the trailer or the data still buffered could not be written (a full disk
    // shows here first: small pictures stay in the write buffer until then).
    static bool Close(Slot& slot, bool trailer) {
        // Closing twice is harmless and counts as success, so a destination already given up after
        // a write error is not reported again at the end.
        if (slot.format == nullptr) {
            return true;
        }
        bool ok = true;
        // A trailer may only follow a header that was written, which is what `open` stands for.
        if (slot.open && trailer) {
            ok = av_write_trailer(slot.format) >= 0;
        }
        // Muxers with AVFMT_NOFILE manage their own files, so there is no `pb` of ours to close.
        // The flush comes before the error test so that the last buffered bytes are included in
        // it.
        if (slot.format->pb != nullptr && (slot.format->oformat->flags & AVFMT_NOFILE) == 0) {
            avio_flush(slot.format->pb);
            ok = ok && slot.format->pb->error >= 0;
            // The close stands on the left of && so that it also runs when an earlier step failed.
            ok = avio_closep(&slot.format->pb) >= 0 && ok;
        }
        avformat_free_context(slot.format);
        slot.format = nullptr;
        slot.open = false;
        return ok;
    }

    // The recording ends when this reaches 0.
    int32_t OpenSlots() const {
        int32_t n = 0;
        for (const Slot& slot : slots) {
            n += slot.open ? 1 : 0;
        }
        return n;
    }
};

// The thread starts last because Run reads the rate and the channel count without a lock.
Recorder::Recorder(Config config) : config_(std::move(config)), av_(std::make_unique<Av>()) {
    rate_ = config_.settings.frameRate;
    // The channel count reaches up to the last routed entry, and empty entries before it stay as
    // silent tracks. Routing counts of 1, 0, 2 give three channels.
    for (int32_t i = 0; i < int32_t(config_.settings.audioRouting.size()); ++i) {
        if (config_.settings.audioRouting[size_t(i)].count > 0) {
            audioChannels_ = i + 1;
        }
    }
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
}

// Silence comes first so that reports made while finishing do not start a callback into the owner.
// The join waits until the queued pictures are encoded and the files closed. It must not run on
// the recorder's own thread, which cannot join itself; OnOwnThread tells a caller whether that is
// the case.
Recorder::~Recorder() {
    Silence();
    abort_ = true;
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Until this is called Wants and WantsAudio answer false, and offered pictures and sound are
// ignored.
void Recorder::Begin() {
    std::lock_guard lock(mutex_);
    begun_ = true;
}

// Returns without waiting for the thread. New pictures are refused from here on, while those
// already queued are still encoded. The flag changes under the mutex so that a thread about to
// wait cannot miss the notification.
void Recorder::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // A connection still being made gives up: the recording is over.
    abort_ = true;
    wake_.notify_all();
}

// Ends the file destinations and lets network ones continue. The work is done by Run, since the
// slots belong to its thread.
void Recorder::StopLocal() {
    {
        std::lock_guard lock(mutex_);
        stopLocal_ = true;
    }
    wake_.notify_all();
}

// Stops later callbacks but does not wait for one already running.
void Recorder::Silence() {
    silenced_ = true;
}

bool Recorder::OnOwnThread() const {
    return std::this_thread::get_id() == threadId_;
}

// Makes the same due test as Offer without changing anything, so a caller can avoid preparing a
// picture that would be ignored. With a start of 10.0, 25 fps and 3 pictures scheduled, the next
// is due at 10.12: a T of 10.10 gives false and 10.12 gives true.
bool Recorder::Wants(double T) {
    std::lock_guard lock(mutex_);
    if (!begun_ || stop_) {
        return false;
    }
    return !haveStart_ || start_ + double(scheduled_) / rate_ <= T + kTimeSlack;
}

void Recorder::Offer(double T, const std::shared_ptr<const pixels::Surface>& frame) {
    std::unique_lock lock(mutex_);
    if (!begun_ || stop_ || !frame || frame->width <= 0 || frame->height <= 0) {
        return;
    }
    // The first picture defines time zero. Its time is also kept as a sample index, against which
    // takeAudio places the sound.
    if (!haveStart_) {
        haveStart_ = true;
        start_ = T;
        origin_ = std::llround(T * AudioMixer::kSampleRate);
    }
    // Turns elapsed time into a run of picture numbers. At 30 fps with a start of 0 and 1 picture
    // scheduled, a T of 0.1 moves scheduled_ from 1 to 4, so this surface stands for pictures 1, 2
    // and 3. A T before the next due time schedules nothing.
    const int64_t first = scheduled_;
    while (start_ + double(scheduled_) / rate_ <= T + kTimeSlack) {
        ++scheduled_;
    }
    const int32_t due = static_cast<int32_t>(scheduled_ - first);
    if (due == 0) {
        return;
    }
    // Slows the caller to the encoder's pace, for two seconds at most. The wait releases the
    // mutex, which Run needs in order to take a picture out.
    if (config_.waitForRoom) {
        wake_.wait_for(lock, std::chrono::seconds(2),
                       [&] { return queue_.size() < kQueueLimit || stop_; });
    }
    // scheduled_ is not moved back for a dropped picture. Later pictures keep their true numbers,
    // so the recording has a gap there instead of running short against the sound.
    if (queue_.size() >= kQueueLimit || stop_) {
        droppedQueue_ += due;
        return;
    }
    // One of the due pictures is the new one and the others repeat it, so 3 due adds 2.
    repeated_ += due - 1;
    Picture picture;
    picture.surface = frame;
    picture.first = first;
    picture.count = due;
    queue_.push_back(std::move(picture));
    // Unlocked first, so that the woken thread does not run straight into a held mutex.
    lock.unlock();
    wake_.notify_all();
}

// False until a picture has been offered, because sound has no place in the recording before time
// zero is known.
bool Recorder::WantsAudio() {
    std::lock_guard lock(mutex_);
    return audioChannels_ > 0 && begun_ && haveStart_ && !stop_;
}

// The block must hold `frames` samples for each of the kAudioBuses buses, one bus after another; a
// shorter one is ignored. The queue shares the block instead of copying it, so its contents must
// not change afterwards.
void Recorder::OfferAudio(const std::shared_ptr<const RecorderAudioBlock>& block) {
    if (!block || block->frames <= 0 ||
        block->buses.size() < size_t(block->frames) * size_t(kAudioBuses)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Sound before the first picture precedes the recording.
        if (audioChannels_ == 0 || !begun_ || !haveStart_ || stop_) {
            return;
        }
        // Unlike Offer this never waits. takeAudio later sees the hole left by a dropped block and
        // fills it with silence.
        if (audioQueue_.size() >= kAudioQueueLimit) {
            ++droppedAudio_;
            return;
        }
        audioQueue_.push_back(block);
    }
    wake_.notify_all();
}

int32_t Recorder::DroppedAudioBlocks() const {
    std::lock_guard lock(mutex_);
    return droppedAudio_;
}

// libav calls this during blocking I/O and gives up when it returns 1. Both flags are read with
// atomic loads because Stop sets abort_ from another thread.
int Recorder::Interrupt(void* self) {
    // Only a connection being made gives up at a stop; data already taken is written out, so
    // files get their trailers.
    auto* recorder = static_cast<Recorder*>(self);
    return recorder->abort_.load() && recorder->connecting_.load() ? 1 : 0;
}

// Runs on the recorder's thread, since av_->written has no lock. The counters are copied under the
// mutex, but the callback runs with it released, so it may call Stop or other locking methods
// without a deadlock.
void Recorder::Report(int32_t code) {
    _streamStatus status;
    {
        std::lock_guard lock(mutex_);
        status.droppedQueue = droppedQueue_;
        status.repeated = repeated_;
    }
    // Recorded time, not wall time: 75 pictures at 25 fps give 3.0 seconds.
    status.elapsed = rate_ > 0.0 ? double(av_->written) / rate_ : 0.0;
    status.code = code;
    if (config_.callback != nullptr && !silenced_.load()) {
        config_.callback(config_.owner, config_.id, status);
    }
}

// Body of the recorder's thread. The lambdas share `code`, which goes from 2 to 1 once the
// destinations are open, or holds 3 for a refused destination, 4 for a failed write and 5 for an
// encoder failure. Codes 3 and 4 let the remaining destinations continue, while 5 ends the
// recording.
void Recorder::Run() {
    Av& av = *av_;
    const ssEncoderSettings& settings = config_.settings;
    const EncoderChoice choice = ChooseEncoder(settings.codec);
    int32_t code = 2;  // starting
    bool failed = false;
    int64_t reportedSecond = 0;

    // The sound encoder: AAC in every container written here, planar float at the mixer's rate.
    auto openAudio = [&]() -> bool {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (codec == nullptr) {
            EmitLog(3, "Recording: the AAC audio encoder is not available");
            return false;
        }
        // Beyond two tracks this encoder's channel layouts give each track a speaker role and
        // the decoders mix or drop some of them, so the tracks would not come back as recorded.
        if (audioChannels_ > kMaxAudioTracks) {
            EmitLog(3, "Recording: the AAC audio encoder carries at most " +
                           std::to_string(kMaxAudioTracks) + " sound tracks, " +
                           std::to_string(audioChannels_) + " were routed");
            return false;
        }
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, audioChannels_);
        if (codec->ch_layouts != nullptr) {
            // The encoder names the layouts it can carry; take one with as many channels,
            // without a low-frequency channel where one exists: the encoder band-limits that
            // one, and a track here is full-range sound.
            const AVChannelLayout* best = nullptr;
            // The list ends with an entry of 0 channels. The first layout that fits is kept as a
            // fallback until one without the low-frequency channel turns up.
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
                const bool lfe =
                    av_channel_layout_index_from_channel(l, AV_CHAN_LOW_FREQUENCY) >= 0;
                if (l->nb_channels == audioChannels_ && (best == nullptr || !lfe)) {
                    best = l;
                    if (!lfe) {
                        break;
                    }
                }
            }
            const bool found = best != nullptr;
            if (found) {
                // Layouts can own memory, so the default one is released before it is overwritten,
                // and each way out of this function releases it too.
                av_channel_layout_uninit(&layout);
                av_channel_layout_copy(&layout, best);
            }
            if (!found) {
                av_channel_layout_uninit(&layout);
                EmitLog(3, "Recording: the AAC audio encoder cannot carry " +
                               std::to_string(audioChannels_) + " channels");
                return false;
            }
        }
        // An encoder that gives no format list is taken to accept planar float.
        bool planarFloat = codec->sample_fmts == nullptr;
        for (const AVSampleFormat* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE;
             ++f) {
            planarFloat = planarFloat || *f == AV_SAMPLE_FMT_FLTP;
        }
        if (!planarFloat) {
            av_channel_layout_uninit(&layout);
            EmitLog(3, "Recording: the AAC audio encoder takes no planar float samples");
            return false;
        }
        av.audio = avcodec_alloc_context3(codec);
        av.audio->sample_rate = AudioMixer::kSampleRate;
        av.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&av.audio->ch_layout, &layout);
        av_channel_layout_uninit(&layout);
        av.audio->bit_rate = settings.audioBitrate > 0 ? settings.audioBitrate : 128000;
        av.audio->time_base = {1, AudioMixer::kSampleRate};
        av.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(av.audio, codec, nullptr) < 0) {
            EmitLog(3, "Recording: the AAC audio encoder did not open");
            return false;
        }
        // Only valid after avcodec_open2, which is where the encoder sets its padding.
        av.primingToSkip = av.audio->initial_padding;
        av.audioFrame = av_frame_alloc();
        // Room for one second to begin with; the FIFO grows by itself when more is written.
        av.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, audioChannels_, AudioMixer::kSampleRate);
        if (av.audioFrame == nullptr || av.fifo == nullptr) {
            return false;
        }
        av.audioFrame->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&av.audioFrame->ch_layout, &av.audio->ch_layout);
        // A frame_size of 0 means that the encoder takes blocks of varying length, so 1024 is used
        // here and in encodeAudio. Format, layout and sample count must be set before the buffer
        // is allocated.
        av.audioFrame->nb_samples = av.audio->frame_size > 0 ? av.audio->frame_size : 1024;
        return av_frame_get_buffer(av.audioFrame, 0) >= 0;
    };

    // Opens the encoder for the first picture's size (or the asked size) and every destination.
    auto open = [&](int32_t sourceWidth, int32_t sourceHeight) -> bool {
        av.codec =
            choice.encoder != nullptr ? avcodec_find_encoder_by_name(choice.encoder) : nullptr;
        if (av.codec == nullptr) {
            EmitLog(3, "Recording: codec " + std::to_string(settings.codec) + " is not available");
            code = 5;
            return false;
        }
        // A size taken from the picture is rounded down to a multiple of 4, so 1366 becomes 1364.
        // A size from the settings is used unchanged. Either way it stays fixed, and later
        // pictures of another size are scaled to it.
        const int32_t width = settings.width > 0 ? settings.width : sourceWidth & ~3;
        const int32_t height = settings.height > 0 ? settings.height : sourceHeight & ~3;
        const AVRational rate = RateOf(rate_);
        av.encoder = avcodec_alloc_context3(av.codec);
        av.encoder->width = width;
        av.encoder->height = height;
        av.encoder->pix_fmt = static_cast<AVPixelFormat>(choice.pixelFormat);
        if (!colour::IsRgb(choice.pixelFormat)) {
            // Players read these tags to turn the pictures back into the colours recorded.
            const colour::Tags tags = colour::RecordingTags(width, height);
            av.encoder->colorspace = static_cast<AVColorSpace>(tags.matrix);
            av.encoder->color_primaries = static_cast<AVColorPrimaries>(tags.primaries);
            av.encoder->color_trc = static_cast<AVColorTransferCharacteristic>(tags.transfer);
            av.encoder->color_range = AVCOL_RANGE_MPEG;
        }
        av.encoder->framerate = rate;
        // One tick is one picture, so the encoder's timestamps are simply the picture numbers
        // given out by Offer.
        av.encoder->time_base = av_inv_q(rate);
        // Without a setting there is a keyframe about every two seconds: 29.97 fps gives 59.94,
        // cut to 59. The lower bound of 1 matters for rates below 0.5.
        av.encoder->gop_size = settings.keyframeInterval > 0
                                   ? settings.keyframeInterval
                                   : static_cast<int32_t>(std::max(1.0, 2.0 * rate_));
        // Rate control is left at the encoder's defaults for codecs that cannot be streamed, even
        // when a bitrate is set.
        if (choice.streamable && settings.videoBitrate > 0) {
            av.encoder->bit_rate = settings.videoBitrate;
            av.encoder->rc_buffer_size = settings.bufferSize;
            av.encoder->rc_min_rate = settings.minRate;
            av.encoder->rc_max_rate = settings.maxRate;
        }
        if (settings.interlaced != 0) {
            av.encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            av.encoder->field_order = AV_FIELD_TT;
        }
        // Every container written here keeps the codec setup in its header.
        av.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (choice.option != nullptr) {
            av_dict_set(&options, choice.option, choice.value, 0);
        }
        const int opened = avcodec_open2(av.encoder, av.codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed
        // whether or not the encoder opened.
        av_dict_free(&options);
        if (opened < 0) {
            EmitLog(3, "Recording: the encoder for codec " + std::to_string(settings.codec) +
                           " did not open");
            code = 5;
            return false;
        }
        av.frame = av_frame_alloc();
        av.frame->format = av.encoder->pix_fmt;
        av.frame->width = width;
        av.frame->height = height;
        av.packet = av_packet_alloc();
        if (av_frame_get_buffer(av.frame, 0) < 0 || av.packet == nullptr) {
            code = 5;
            return false;
        }
        // Must come before the destinations: they add a sound stream only when av.audio exists,
        // and they copy its opened parameters.
        if (audioChannels_ > 0 && !openAudio()) {
            code = 5;
            return false;
        }

        const int32_t count = std::clamp(settings.destinationCount, 0, 16);
        for (int32_t i = 0; i < count; ++i) {
            const EncoderDestination& destination = settings.destinations[size_t(i)];
            if (destination.type == 0) {
                continue;  // given up by a local stop before the first picture
            }
            Av::Slot slot;
            slot.type = destination.type;
            const char* muxer = MuxerOf(destination.type);
            const bool network = destination.type == kRecordRtmp;
            const bool streamed = network || destination.type == kRecordStreamingService;
            if (streamed && !choice.streamable) {
                EmitLog(3, "Recording: " + KindName(destination.type) +
                               " is not available for codec " + std::to_string(settings.codec));
                // A refused destination sets the code and is skipped, and the others are still
                // tried.
                code = 3;
                continue;
            }
            std::string url;
            if (network) {
                url = destination.target;
                // Adds a slash only where one is missing: a target ending in "app" or in "app/"
                // with the key "abc" ends in "app/abc" both times. A target without a key is used
                // as it stands.
                if (!destination.key.empty()) {
                    url += (url.empty() || url.back() == '/') ? "" : "/";
                    url += destination.key;
                }
            } else {
                // Never read as a protocol name: a path is a file.
                url = "file:" + destination.target;
            }
            if (muxer == nullptr || destination.target.empty() ||
                avformat_alloc_output_context2(&slot.format, nullptr, muxer, url.c_str()) < 0 ||
                slot.format == nullptr) {
                EmitLog(3, "Recording: " + KindName(destination.type) + " is not available");
                code = 3;
                continue;
            }
            // Anything but 1 is a refusal, so a muxer that cannot tell whether it supports the
            // codec is turned down as well.
            if (avformat_query_codec(slot.format->oformat, av.codec->id, FF_COMPLIANCE_NORMAL) !=
                1) {
                EmitLog(3, "Recording: " + KindName(destination.type) +
                               " is not available for codec " + std::to_string(settings.codec));
                Av::Close(slot, false);
                code = 3;
                continue;
            }
            slot.format->interrupt_callback = {&Recorder::Interrupt, this};
            // The context frees this string with itself, so it has to be a copy from libav's
            // allocator.
            slot.format->protocol_whitelist = av_strdup(network ? "rtmp,rtmps,tcp,tls" : "file");
            slot.stream = avformat_new_stream(slot.format, nullptr);
            if (slot.stream == nullptr ||
                avcodec_parameters_from_context(slot.stream->codecpar, av.encoder) < 0) {
                Av::Close(slot, false);
                code = 3;
                continue;
            }
            // Only a wish: avformat_write_header may choose another time base, which is why
            // drainFrom rescales every packet.
            slot.stream->time_base = av.encoder->time_base;
            slot.stream->avg_frame_rate = rate;
            if (av.audio != nullptr) {
                slot.audio = avformat_query_codec(slot.format->oformat, AV_CODEC_ID_AAC,
                                                  FF_COMPLIANCE_NORMAL) == 1
                                 ? avformat_new_stream(slot.format, nullptr)
                                 : nullptr;
                // A destination that cannot carry the routed sound is refused rather than recorded
                // mute. Every slot kept therefore has a sound stream whenever av.audio exists.
                if (slot.audio == nullptr ||
                    avcodec_parameters_from_context(slot.audio->codecpar, av.audio) < 0) {
                    EmitLog(3, "Recording: the " + KindName(destination.type) +
                                   " destination cannot carry the sound");
                    Av::Close(slot, false);
                    code = 3;
                    continue;
                }
                slot.audio->time_base = av.audio->time_base;
                slot.audio->codecpar->initial_padding = 0;  // left out at the start instead
            }
            AVDictionary* io = nullptr;
            if (network) {
                av_dict_set(&io, "rw_timeout", kNetworkTimeoutMicroseconds, 0);
            }
            // Stays 0 for muxers that open their own files, so those go straight on to writing the
            // header.
            int result = 0;
            if ((slot.format->oformat->flags & AVFMT_NOFILE) == 0) {
                result = avio_open2(&slot.format->pb, url.c_str(), AVIO_FLAG_WRITE,
                                    &slot.format->interrupt_callback, &io);
            }
            av_dict_free(&io);
            AVDictionary* header = nullptr;
            if (destination.type == kRecordMovFile || destination.type == kRecordMp4File) {
                // Movie fragments of at most a second, each complete on disk once written: a
                // recording whose process dies, or whose disk fills, keeps everything up to the
                // last fragment playable instead of depending on an index written at the end.
                av_dict_set(&header, "movflags",
                            "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
                av_dict_set(&header, "frag_duration", kFragmentMicroseconds, 0);
                slot.format->flush_packets = 1;  // a fragment reaches the file when it is cut
            }
            if (destination.type == kRecordStreamingService && settings.segmentSize > 0.0) {
                // The setting is divided from microseconds to the seconds that the muxer expects:
                // 4000000 becomes "4.000000".
                av_dict_set(&header, "seg_duration",
                            std::to_string(settings.segmentSize / 1e6).c_str(), 0);
            }
            if (result >= 0) {
                result = avformat_write_header(slot.format, &header);
            }
            av_dict_free(&header);
            if (result < 0) {
                EmitLog(3, "Recording: the " + KindName(destination.type) +
                               " destination could not be opened");
                // No trailer, because no header was completed.
                Av::Close(slot, false);
                code = 3;
                continue;
            }
            slot.open = true;
            // From here the copy in av.slots owns the context. The local slot simply goes out of
            // scope and frees nothing.
            av.slots.push_back(slot);
        }
        if (av.OpenSlots() == 0) {
            EmitLog(3, "Recording: no destination could be opened");
            code = 3;
            return false;
        }
        // A 3 from a refused destination stays, so the reports keep showing that the recording
        // runs with fewer destinations than asked for.
        if (code == 2) {
            code = 1;
        }
        return true;
    };

    // Writes what an encoder has ready to every open destination.
    auto drainFrom = [&](AVCodecContext* encoder, bool sound) {
        // Ends when the encoder wants more input or, after a flush, has nothing left. One frame
        // sent may give no packet or several.
        while (avcodec_receive_packet(encoder, av.packet) == 0) {
            for (Av::Slot& slot : av.slots) {
                if (!slot.open) {
                    continue;
                }
                // slot.audio is not null when `sound` is true, since `open` drops destinations
                // without a sound stream.
                AVStream* stream = sound ? slot.audio : slot.stream;
                // Each destination changes the stream index and the timestamps, so it works on its
                // own packet, which normally shares the encoded data by reference.
                AVPacket* copy = av_packet_clone(av.packet);
                if (copy == nullptr) {
                    continue;
                }
                copy->stream_index = stream->index;
                // Picture 3 at 25 fps becomes 120 in a stream that counts milliseconds.
                av_packet_rescale_ts(copy, encoder->time_base, stream->time_base);
                const int written = av_interleaved_write_frame(slot.format, copy);
                av_packet_free(&copy);
                // A write into the buffer can succeed although the output behind it has already
                // failed, so the output's own error is checked too.
                const bool broken = slot.format->pb != nullptr && slot.format->pb->error < 0;
                if (written < 0 || broken) {
                    EmitLog(3, "Recording: writing to the " + KindName(slot.type) +
                                   " destination failed");
                    // Only this destination ends. Its trailer is still attempted, and Run stops
                    // once no slot is open.
                    Av::Close(slot, true);
                    code = 4;
                }
            }
            av_packet_unref(av.packet);
        }
    };
    auto drain = [&]() { drainFrom(av.encoder, false); };

    // Encodes every whole encoder frame in the FIFO; `last` also the rest and the encoder's tail.
    auto encodeAudio = [&](bool last) {
        AVFrame* frame = av.audioFrame;
        const int32_t size = av.audio->frame_size > 0 ? av.audio->frame_size : 1024;
        const bool small = (av.audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        // The priming can be longer than what the FIFO holds, so it is removed over several calls.
        // With 1024 to skip and 480 samples arriving each time, the calls remove 480, 480 and 64.
        if (av.primingToSkip > 0) {
            const int32_t skip =
                int32_t(std::min<int64_t>(av.primingToSkip, av_audio_fifo_size(av.fifo)));
            av_audio_fifo_drain(av.fifo, skip);
            av.primingToSkip -= skip;
        }
        while (av_audio_fifo_size(av.fifo) >= size || (last && av_audio_fifo_size(av.fifo) > 0)) {
            // The encoder may still hold a reference to the samples sent before, and these must
            // not be overwritten.
            if (av_frame_make_writable(frame) < 0) {
                code = 5;
                return;
            }
            const int32_t take = std::min(size, av_audio_fifo_size(av.fifo));
            av_audio_fifo_read(av.fifo, reinterpret_cast<void**>(frame->data), take);
            // Only the final frame can be short. An encoder that accepts short frames gets the
            // true count, the others a full frame whose end the loop below fills with zeros.
            frame->nb_samples = small ? take : size;
            for (int32_t c = 0; c < audioChannels_ && take < size; ++c) {
                std::fill_n(reinterpret_cast<float*>(frame->data[c]) + take, size - take, 0.0f);
            }
            // The encoder gives its packets this less the priming: the first starts at 0.
            frame->pts = av.audioEncoded + av.audio->initial_padding;
            // Counts real samples, without the zeros added to a short last frame.
            av.audioEncoded += take;
            if (avcodec_send_frame(av.audio, frame) < 0) {
                code = 5;
                return;
            }
            drainFrom(av.audio, true);
        }
        frame->nb_samples = size;
        if (last) {
            // A null frame makes the encoder give out what it still holds and accept no more
            // input, so `last` may be used only once, at the very end.
            avcodec_send_frame(av.audio, nullptr);
            drainFrom(av.audio, true);
        }
    };
    // Silence into the FIFO until the recording's sample `until`, a second at a time.
    auto padAudio = [&](int64_t until) {
        static const std::vector<float> kSilence(size_t(AudioMixer::kSampleRate), 0.0f);
        // Every channel points at the same silent buffer. The cast is harmless because the FIFO
        // only reads from it.
        std::vector<void*> planes(size_t(audioChannels_), const_cast<float*>(kSilence.data()));
        while (av.audioTaken < until && code != 5) {
            const int32_t n =
                int32_t(std::min<int64_t>(until - av.audioTaken, AudioMixer::kSampleRate));
            av_audio_fifo_write(av.fifo, planes.data(), n);
            // Encoding after each piece keeps a long gap from piling up in the FIFO.
            av.audioTaken += n;
            encodeAudio(false);
        }
    };
    // One mixer block: each track is the sum of the buses its routing entry lists. A gap
    // (blocks dropped) becomes silence and an overlap is cut, so the sound stays on the
    // pictures' clock.
    std::vector<std::vector<float>> tracks;
    auto takeAudio = [&](const RecorderAudioBlock& block, int64_t origin) {
        // `at` is the recording's index of the block's first sample. An end at sample 5480 with
        // 480 frames and an origin of 3000 gives 2000. If 1900 samples were taken so far, 100 of
        // silence go in first; if 2100 were, the block's first 100 samples are cut.
        const int64_t at =
            std::llround(block.end * AudioMixer::kSampleRate) - block.frames - origin;
        if (at > av.audioTaken) {
            padAudio(at);
        }
        // Also handles a block that began before the first picture: `at` is then negative, and
        // with -200 and nothing taken yet the first 200 samples are left out.
        const int64_t skip = std::max<int64_t>(0, av.audioTaken - at);
        if (skip >= block.frames || code == 5) {
            return;
        }
        const size_t n = size_t(block.frames);
        tracks.resize(size_t(audioChannels_));
        std::vector<void*> planes;
        for (int32_t c = 0; c < audioChannels_; ++c) {
            std::vector<float>& track = tracks[size_t(c)];
            track.assign(n, 0.0f);
            const _audioChannelRouting& routing = settings.audioRouting[size_t(c)];
            // The buses are added at full level without limiting, and a bus listed twice counts
            // twice. Numbers outside the bus range add nothing.
            for (int32_t k = 0; k < std::clamp(routing.count, 0, 64); ++k) {
                const int32_t bus = routing.channels[size_t(k)];
                if (bus < 0 || bus >= kAudioBuses) {
                    continue;
                }
                // Buses lie one after another in the block, so with 480 frames bus 3 starts at
                // float 1440.
                const float* row = block.buses.data() + size_t(bus) * n;
                for (size_t i = 0; i < n; ++i) {
                    track[i] += row[i];
                }
            }
            planes.push_back(track.data() + skip);
        }
        av_audio_fifo_write(av.fifo, planes.data(), int32_t(int64_t(n) - skip));
        // Moves to the block's end, counting the samples that were cut, so the next block that
        // follows without a gap needs neither padding nor cutting.
        av.audioTaken = at + int64_t(n);
        encodeAudio(false);
    };

    auto encode = [&](const Picture& picture) {
        const pixels::Surface& source = *picture.surface;
        // Returns the same scaler while the sizes and formats stay the same, and replaces it when
        // the source size changes.
        av.scaler = sws_getCachedContext(av.scaler, source.width, source.height, AV_PIX_FMT_RGBA,
                                         av.encoder->width, av.encoder->height, av.encoder->pix_fmt,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        // The encoder may keep references to earlier pictures. Without this step, scaling into the
        // same buffer could change a picture that is still waiting to be encoded.
        if (av.scaler == nullptr || av_frame_make_writable(av.frame) < 0) {
            code = 5;
            return;
        }
        // A replaced scaler starts with default colour settings. The encoder's size is fixed, so a
        // change of the source size is the case that needs this again.
        if ((av.colouredWidth != source.width || av.colouredHeight != source.height) &&
            !colour::IsRgb(av.encoder->pix_fmt)) {
            colour::Configure(av.scaler, false, av.encoder->colorspace, false);
            av.colouredWidth = source.width;
            av.colouredHeight = source.height;
        }
        const uint8_t* rows[1] = {source.data.data()};
        const int strides[1] = {source.width * 4};
        sws_scale(av.scaler, rows, strides, 0, source.height, av.frame->data, av.frame->linesize);
        if (config_.settings.interlaced != 0) {
            av.frame->interlaced_frame = 1;
            av.frame->top_field_first = 1;
        }
        // Sends the scaled picture once for each number it stands for: a first of 1 and a count of
        // 3 give timestamps 1, 2 and 3 and leave `written` at 4. Draining after each one lets a
        // write failure show early.
        for (int32_t i = 0; i < picture.count; ++i) {
            av.frame->pts = picture.first + i;
            if (avcodec_send_frame(av.encoder, av.frame) < 0) {
                code = 5;
                return;
            }
            av.written = picture.first + i + 1;
            drain();
        }
    };

    bool opened = false;
    bool localStopped = false;
    std::deque<std::shared_ptr<const RecorderAudioBlock>> sound;
    int64_t origin = 0;
    while (true) {
        Picture picture;
        bool have = false;
        bool stopping = false;
        bool stopLocal = false;
        {
            std::unique_lock lock(mutex_);
            // A local stop wakes the thread only until it has been handled. Without localStopped
            // the flag, which stays set, would make this loop spin.
            wake_.wait(lock, [&] {
                return stop_ || !queue_.empty() || !audioQueue_.empty() ||
                       (stopLocal_ && !localStopped);
            });
            // One picture is taken per turn, so stops and sound are handled between pictures.
            if (!queue_.empty()) {
                picture = std::move(queue_.front());
                queue_.pop_front();
                have = true;
            }
            // Blocks are taken after the picture they follow was queued, so the encoders
            // are open by the time they are written.
            sound.swap(audioQueue_);
            origin = origin_;
            // A stop counts only in a turn that found no picture. The last queued picture is
            // therefore encoded first, and the next turn, which does not block because stop_ is
            // set, ends the loop.
            stopping = stop_ && queue_.empty() && !have;
            stopLocal = stopLocal_ && !localStopped;
        }
        // Offer waits on the same condition variable as this thread, so everyone is woken and
        // checks its own condition.
        wake_.notify_all();  // room in the queue
        if (stopLocal) {
            localStopped = true;
            bool remaining = false;
            if (opened) {
                // Looks through every slot before closing one, because the files are closed early
                // only if a network destination stays open.
                for (const Av::Slot& slot : av.slots) {
                    remaining = remaining || (slot.open && !IsLocal(slot.type));
                }
                for (Av::Slot& slot : av.slots) {
                    // With nothing else left the recording ends as at a stop, so the files
                    // also get the pictures still queued and those the encoder holds.
                    if (remaining && slot.open && IsLocal(slot.type) && !Av::Close(slot, true)) {
                        EmitLog(3, "Recording: writing to the " + KindName(slot.type) +
                                       " destination failed");
                        code = 4;
                    }
                }
            } else {
                // Nothing opened yet: only the network destinations are opened later.
                for (int32_t i = 0; i < std::clamp(settings.destinationCount, 0, 16); ++i) {
                    // Writes to config_, which `settings` refers to, so `open` later finds type 0
                    // and skips the entry.
                    EncoderDestination& destination = config_.settings.destinations[size_t(i)];
                    if (IsLocal(destination.type)) {
                        destination.type = 0;
                    } else {
                        remaining = remaining || destination.type != 0;
                    }
                }
            }
            // Without a network destination a local stop becomes a full stop. `stopping` is worked
            // out again because stop_ was still unset when it was computed above.
            if (!remaining) {
                std::lock_guard lock(mutex_);
                stop_ = true;
                stopping = queue_.empty() && !have;
            }
        }
        if (have && !failed) {
            if (!opened) {
                opened = true;
                // Interrupt acts on a stop only between these two assignments, so a slow
                // connection can be broken off but a later write cannot.
                connecting_ = true;
                // The first picture's size decides the encoder's size when the settings give none.
                const bool ready = open(picture.surface->width, picture.surface->height);
                connecting_ = false;
                if (!ready) {
                    failed = true;
                    Report(code);
                    break;
                }
                // Called once, on this thread and without the mutex, after at least one
                // destination has opened.
                if (config_.opened) {
                    config_.opened();
                }
            }
            encode(picture);
            // Either the encoder failed or the last destination was lost. Leaving the loop still
            // goes through the closing steps below, without flushing the encoders.
            if (code == 5 || av.OpenSlots() == 0) {
                Report(code);
                failed = true;
                break;
            }
        }
        // Sound follows the picture of the same turn, because the first picture is what opens the
        // sound encoder.
        if (opened && !failed && av.audio != nullptr) {
            for (const auto& block : sound) {
                takeAudio(*block, origin);
            }
            if (code == 5) {
                Report(code);
                failed = true;
                break;
            }
        }
        // Necessary before the next swap, which would otherwise put blocks already written back
        // into audioQueue_.
        sound.clear();
        if (have && !failed) {
            // One report for each recorded second: at 25 fps, 24 pictures give 0.96 and no report,
            // and 25 give 1. The slack keeps a result just below a whole second from being cut
            // down.
            const int64_t second = static_cast<int64_t>(double(av.written) / rate_ + kTimeSlack);
            if (second > reportedSecond) {
                reportedSecond = second;
                Report(code);
            }
        }
        if (stopping) {
            break;
        }
    }
    // The encoder may hold pictures back, and the null frame releases them. This must come before
    // the slots are closed, while packets can still be written.
    if (opened && !failed && av.encoder != nullptr) {
        avcodec_send_frame(av.encoder, nullptr);
        drain();
        if (av.audio != nullptr) {
            // The sound lasts at least as long as the pictures: both tracks end together.
            padAudio(static_cast<int64_t>(
                std::llround(double(av.written) / rate_ * AudioMixer::kSampleRate)));
            // The pad before this call brings the sound up to the pictures' length, and this call
            // sends the incomplete last frame and ends the sound encoder.
            encodeAudio(true);
        }
    }
    bool closed = true;
    // Slots closed earlier return true here, so each lost destination is logged once.
    for (Av::Slot& slot : av.slots) {
        if (!Av::Close(slot, true)) {
            EmitLog(3, "Recording: writing to the " + KindName(slot.type) + " destination failed");
            closed = false;
        }
    }
    if (!closed) {
        // Reported separately because the final report carries 0 whatever happened before.
        Report(4);
    }
    int32_t droppedAudio = 0;
    {
        // Nothing more is taken: a frame waiting for room goes on.
        std::lock_guard lock(mutex_);
        // Needed after a failure, when nobody called Stop: from now on Offer and OfferAudio refuse
        // input instead of filling queues that nobody empties.
        stop_ = true;
        queue_.clear();
        audioQueue_.clear();
        droppedAudio = droppedAudio_;
    }
    if (droppedAudio > 0) {
        EmitLog(2, "Recording: " + std::to_string(droppedAudio) +
                       " sound blocks were dropped while the encoder fell behind");
    }
    wake_.notify_all();
    // Set before the last report, so a callback that receives code 0 already finds the recorder
    // finished.
    finished_ = true;
    Report(0);
}

}  // namespace reroz
