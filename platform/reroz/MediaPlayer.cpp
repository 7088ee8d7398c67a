/*
 * Plays one media file against a clock time T that the caller passes in. Open decodes the first
 * picture and starts a worker thread, which decodes ahead into a short queue; Present moves the
 * state on, takes the picture due at T from that queue and mixes fades, soft loops and end colours
 * into it; Picture hands it out cropped and turned. Positions are kept as a play distance P, the
 * seconds played from the in point counted on through the laps, and turned into file time where
 * needed. mutex_ guards the state shared between the callers and the worker, which lets go of it
 * while decoding, seeking or arranging. A seek raises generation_, by which the worker knows that
 * what it was decoding is stale.
 */
#include "platform/reroz/MediaPlayer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace reroz {
namespace {

constexpr size_t kFramesAhead = 6;
// Room for the queue and for pictures still shown, drawn or being decoded. Surfaces needed beyond
// this number are made without being pooled.
constexpr size_t kPoolSize = kFramesAhead + 4;
// Slack of a microsecond, so that rounding in sums of times does not push a picture over a
// boundary it lies exactly on.
constexpr double kEpsilon = 1e-6;
constexpr double kTransportJump = 10.0;  // rewind and fast forward, seconds
constexpr auto kFrameWait = std::chrono::seconds(2);

}  // namespace

int32_t QuarterTurn(double degrees) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    // The remainder of a negative number is negative, hence the added 360: -90 gives 270, 450
    // gives 90. An angle that is no quarter turn, such as 45, counts as 0.
    const int64_t turn = ((std::llround(degrees) % 360) + 360) % 360;
    return turn == 90 || turn == 180 || turn == 270 ? int32_t(turn) : 0;
}

std::array<float, 4> OwnInsets(const std::array<float, 4>& crop, int32_t cropTurn, int32_t width,
                               int32_t height) {
    // An all-zero rectangle means no crop. Taken literally it would give the insets {0, H, 0, W}
    // and cut the whole picture away.
    if (crop == std::array<float, 4>{}) {
        return {};
    }
    const float W = float(width);
    const float H = float(height);
    const auto [x0, y0, x1, y1] = crop;
    // A quarter turn lays the rectangle out across the stored picture's diagonal: its x runs
    // down the stored rows, its y along them. Half a turn and none lay it on the stored picture.
    const int32_t turn = QuarterTurn(cropTurn);
    if (turn == 90 || turn == 270) {
        // Insets are in the order top, bottom, left, right. For a stored 1920 x 1080 picture, the
        // crop {100, 200, 1000, 1900} gives {100, 80, 200, 20}.
        return {x0, H - x1, y0, W - y1};
    }
    return {y0, H - y1, x0, W - x1};
}

std::array<float, 4> StoredInsets(const std::array<float, 4>& shown, int32_t rotation,
                                  int32_t flip) {
    // Undoes an arrangement: the flip was applied last, so it is taken back first and the turn
    // after it. With rotation 90 and no flip, the shown insets {10, 20, 30, 40} become {40, 30,
    // 10, 20} on the stored picture.
    auto [top, bottom, left, right] = shown;
    // The edges of the turned picture before its flip, then the stored edges each came from.
    if ((flip & 2) != 0) {
        std::swap(left, right);
    }
    if ((flip & 1) != 0) {
        std::swap(top, bottom);
    }
    switch (QuarterTurn(rotation)) {
        case 90:  // the stored left edge is the top one shown, its bottom edge the left one
            return {right, left, top, bottom};
        case 180:
            return {bottom, top, right, left};
        case 270:  // the stored left edge is the bottom one shown, its top edge the left one
            return {left, right, bottom, top};
        default:
            return {top, bottom, left, right};
    }
}

PictureArrangement CropArrangement(const std::array<float, 4>& crop, int32_t cropTurn,
                                   int32_t rotation, int32_t flip, int32_t width, int32_t height) {
    PictureArrangement arrangement;
    arrangement.rotation = QuarterTurn(rotation);
    // Bit 1 mirrors top to bottom, bit 2 left to right.
    arrangement.flip = flip & 3;
    arrangement.insets = OwnInsets(crop, cropTurn, width, height);
    return arrangement;
}

pixels::Surface ArrangePicture(const pixels::Surface& source,
                               const PictureArrangement& arrangement) {
    pixels::Surface out;
    ArrangePictureInto(source, arrangement, &out);
    return out;
}

void ArrangePictureInto(const pixels::Surface& source, const PictureArrangement& arrangement,
                        pixels::Surface* target) {
    pixels::Surface& out = *target;
    const auto inset = [&](size_t i, int32_t limit) {
        const float v = arrangement.insets[i];
        // The second inset of a pair is limited by what the first one left, so that a pixel
        // remains: 100 columns with left 80 and right 50 give right 19 and a width of 1. Values
        // that are not finite count as 0.
        return std::clamp(std::isfinite(v) ? int32_t(std::lround(v)) : 0, 0, std::max(0, limit));
    };
    const int32_t top = inset(0, source.height - 1);
    const int32_t bottom = inset(1, source.height - 1 - top);
    const int32_t left = inset(2, source.width - 1);
    const int32_t right = inset(3, source.width - 1 - left);
    const int32_t w = source.width - left - right;
    const int32_t h = source.height - top - bottom;
    const int32_t rotation = arrangement.rotation;
    const int32_t flip = arrangement.flip;
    const bool swap = rotation == 90 || rotation == 270;
    // Every pixel is written below: a reused surface of the right size needs no clearing.
    if (out.width != (swap ? h : w) || out.height != (swap ? w : h)) {
        out.Resize(swap ? h : w, swap ? w : h);
    }
    // Where an output pixel reads: flips act on the turned picture.
    const auto sourceOf = [&](int32_t x, int32_t y) {
        // The flip is taken out of the output position first, because it acts after the turn; the
        // turn then leads back to a position inside the cropped source.
        const int32_t fx = (flip & 2) != 0 ? out.width - 1 - x : x;
        const int32_t fy = (flip & 1) != 0 ? out.height - 1 - y : y;
        switch (rotation) {
            case 90:
                return std::array<int32_t, 2>{fy, h - 1 - fx};
            case 180:
                return std::array<int32_t, 2>{w - 1 - fx, h - 1 - fy};
            case 270:
                return std::array<int32_t, 2>{w - 1 - fy, fx};
            default:
                return std::array<int32_t, 2>{fx, fy};
        }
    };
    const auto offset = [&](const std::array<int32_t, 2>& at) {
        return ptrdiff_t(top + at[1]) * ptrdiff_t(source.width) * 4 + ptrdiff_t(left + at[0]) * 4;
    };
    // Along an output row the source position moves by one fixed step.
    const ptrdiff_t step = out.width > 1 ? offset(sourceOf(1, 0)) - offset(sourceOf(0, 0)) : 0;
    const uint8_t* base = source.data.data();
    // In tiles: a turned picture reads the source down its columns, and a tile's columns share
    // the cache lines of its rows.
    constexpr int32_t kTile = 32;
    for (int32_t ty = 0; ty < out.height; ty += kTile) {
        const int32_t yEnd = std::min(out.height, ty + kTile);
        for (int32_t tx = 0; tx < out.width; tx += kTile) {
            const int32_t n = std::min(out.width, tx + kTile) - tx;
            for (int32_t y = ty; y < yEnd; ++y) {
                const uint8_t* from = base + offset(sourceOf(0, y)) + ptrdiff_t(tx) * step;
                uint8_t* to = out.Row(y) + size_t(tx) * 4;
                for (int32_t x = 0; x < n; ++x, from += step, to += 4) {
                    std::memcpy(to, from, 4);
                }
            }
        }
    }
}

std::shared_ptr<MediaPlayer> MediaPlayer::Open(const _prerollVideoProps& props, bool waitForFrames,
                                               std::string* error) {
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(props.path, error);
    if (!decoder) {
        return nullptr;
    }
    std::shared_ptr<MediaPlayer> player(new MediaPlayer);
    MediaPlayer& p = *player;
    p.info_ = decoder->Info();
    p.hasVideo_ = decoder->HasVideo();
    p.hasAudio_ = decoder->HasAudio();
    p.waitForFrames_ = waitForFrames;
    p.frameDuration_ = decoder->FrameDuration();
    p.behavior_ = std::clamp(props.playbackBehavior, 0, 3);
    p.loopCount_ = std::max(0, props.loopCount);
    p.loopTime_ = std::max(0.0, double(props.loopTime));
    p.rate_ = props.playRate > 0.0f ? props.playRate : 1.0;
    const double duration = p.info_.duration;
    // From here on in_ and out_ are file seconds. An out point not after the in point stands for
    // the file's end: with a duration of 10, an in point of 2 and an out point of 0, the range is
    // 2 to 10 and the length 8.
    p.in_ = std::clamp(props.inPoint, 0.0, duration > 0 ? duration : props.inPoint);
    p.out_ = props.outPoint > p.in_
                 ? (duration > 0 ? std::min(props.outPoint, duration) : props.outPoint)
                 : duration;
    if (p.out_ <= p.in_) {
        p.out_ = 0.0;  // unknown length: plays to the file's end, never loops
        p.behavior_ = 0;
    }
    const double length = p.Length();
    // startP_ is a distance from the in point, kept at least one picture before the end so that
    // there is something to show. With a range of 2 to 10 and pictures of 0.04 s, a start time of
    // 12 gives 7.96. Without a known length it is 0.
    p.startP_ = std::clamp(props.startTime - p.in_, 0.0,
                           std::isfinite(length) ? std::max(0.0, length - p.frameDuration_) : 0.0);
    p.baseP_ = p.startP_;
    const double start = p.in_ + p.startP_;
    p.decoder_ = std::move(decoder);
    p.nativeRotation_ = QuarterTurn(props.nativeRotation);
    p.fadeIn_ = std::isfinite(props.fadeIn) ? std::max(0.0, props.fadeIn) : 0.0;
    p.fadeOut_ = std::isfinite(props.fadeOut) ? std::max(0.0, props.fadeOut) : 0.0;
    p.audioFadeIn_ = p.fadeIn_;
    p.audioFadeOut_ = p.fadeOut_;
    p.premultipliedAlpha_ = props.premultipliedAlpha != 0;
    p.decoder_->SetPremultipliedAlpha(props.premultipliedAlpha != 0);
    if (p.hasVideo_) {
        // The first picture covering a time.
        auto decodeAt = [&p](double time, pixels::Surface* out) {
            if (time > 0.0) {
                p.decoder_->Seek(time);
            }
            double pts = 0.0;
            while (p.decoder_->NextFrame(out, &pts)) {
                ++p.decoded_;
                // A seek lands on a keyframe at or before the time, so earlier pictures are
                // decoded and passed over. At 25 pictures a second and a time of 1.00, the one at
                // 0.96 ends exactly there and is skipped; the one at 1.00 is taken.
                if (pts + p.frameDuration_ > time + kEpsilon) {
                    return true;
                }
            }
            return false;
        };
        const double length = p.Length();
        if (props.softLoop != 0 && p.behavior_ != 0 && std::isfinite(length) &&
            std::isfinite(props.softLoopDuration) && props.softLoopDuration > 0.0f) {
            // At most half a lap, so that every lap still shows its own pictures first.
            auto first = std::make_shared<pixels::Surface>();
            if (decodeAt(p.in_, first.get())) {
                p.softLoop_ = std::min(double(props.softLoopDuration), length / 2.0);
                p.loopStart_ = std::move(first);
            }
            // Making the soft loop picture moved the decoder on, and decodeAt does not seek for a
            // start at 0, so the decoder is taken back here.
            p.decoder_->Seek(start);
        }
        // The picture a trigger shows at once: the first one covering the start.
        auto surface = std::make_shared<pixels::Surface>();
        const bool found = decodeAt(start, surface.get());
        if (!found) {
            if (error != nullptr) {
                *error = "no picture of '" + props.path + "' could be decoded";
            }
            return nullptr;
        }
        // The player holds this surface besides the pool, which keeps TakeSurface from handing it
        // to the worker while it is shown.
        p.shown_ = std::move(surface);
        p.picture_ = p.shown_;
        p.pool_.push_back(p.shown_);
        // Started last: from here on the decoder belongs to the worker, which reads the fields set
        // above. It uses the player through a plain reference, so the destructor has to join it.
        p.worker_ = std::thread([&p] { p.Worker(); });
    } else {
        double time = 0.0;
        if (start > 0.0) {
            p.decoder_->Seek(start);
        }
        // Without a picture, decoding one block of sound shows that the file can be played.
        if (!p.decoder_->NextAudio(&time, &p.peakDb_)) {
            if (error != nullptr) {
                *error = "no sound of '" + props.path + "' could be decoded";
            }
            return nullptr;
        }
    }
    // Gives CurrentStatus something to answer before the first Present.
    p.FillStatus(p.baseP_);
    return player;
}

MediaPlayer::~MediaPlayer() {
    {
        // Set under the lock, so that the worker cannot check its wait condition, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

double MediaPlayer::Length() const {
    // Infinite when no out point is known. Callers test for that before they divide by the length
    // or count laps.
    return out_ > in_ ? out_ - in_ : std::numeric_limits<double>::infinity();
}

std::shared_ptr<pixels::Surface> MediaPlayer::TakeSurface() {
    for (auto& surface : pool_) {
        // A count of 1 means that the pool alone holds the surface. Frames in the queue, the shown
        // picture and callers of Picture each raise the count, so a surface comes back by itself
        // once they let go.
        if (surface.use_count() == 1) {
            return surface;  // nobody draws or queues it any more
        }
    }
    auto surface = std::make_shared<pixels::Surface>();
    if (pool_.size() < kPoolSize) {
        pool_.push_back(surface);
    }
    return surface;
}

// The worker's own: arranged pictures nothing holds any more are made again in place, so that
// playback allocates no picture-sized memory per picture.
std::shared_ptr<pixels::Surface> MediaPlayer::TakeArrangedSurface() {
    for (auto& surface : arrangedPool_) {
        if (surface.use_count() == 1) {
            return surface;
        }
    }
    auto surface = std::make_shared<pixels::Surface>();
    if (arrangedPool_.size() < kPoolSize) {
        arrangedPool_.push_back(surface);
    }
    return surface;
}

// Loops over three jobs: carry out a pending seek, decode the next picture, and queue it under its
// play distance. The lock is held except around the slow work, so after such work the state is
// checked again before a result is used.
void MediaPlayer::Worker() {
    static_assert(kFramesAhead <= FrameQueue::kRoom);
    std::unique_lock lock(mutex_);
    int64_t lap = 0;
    double skipBefore = in_ + startP_;
    bool lapHasFrames = true;  // the preroll decoded the first picture of lap 0
    while (true) {
        // Sleeps while the queue is full or the file has ended. Present wakes it when it takes
        // pictures, RequestSeek when it clears eof_, and the destructor when it sets stop_.
        wake_.wait(
            lock, [&] { return stop_ || seekPending_ || (!eof_ && queue_.size() < kFramesAhead); });
        if (stop_) {
            return;
        }
        if (seekPending_) {
            seekPending_ = false;
            const double target = seekTarget_;
            lap = seekLap_;
            const uint64_t generation = generation_;
            lock.unlock();
            decoder_->Seek(target);
            lock.lock();
            // If another seek came in meanwhile, seekPending_ is set again and the next round
            // carries that one out instead.
            if (generation == generation_) {
                skipBefore = target;
                lapHasFrames = false;
            }
            continue;
        }
        const uint64_t generation = generation_;
        std::shared_ptr<pixels::Surface> surface = TakeSurface();
        lock.unlock();
        double pts = 0.0;
        // Handed over before each picture, on the worker's own thread, because the decoder may be
        // used by one thread at a time.
        decoder_->SetPremultipliedAlpha(premultipliedAlpha_.load());
        const bool ok = decoder_->NextFrame(surface.get(), &pts);
        lock.lock();
        if (generation != generation_ || seekPending_ || stop_) {
            continue;  // a seek made this picture stale
        }
        ++decoded_;
        const double length = Length();
        // A lap ends when the decoder has nothing more or the picture lies at or past the out
        // point.
        if (!ok || (std::isfinite(length) && pts >= out_ - kEpsilon)) {
            // lapHasFrames stops a range without a single usable picture from being sought and
            // decoded again forever; such a lap ends the file instead.
            if (behavior_ != 0 && std::isfinite(length) && lapHasFrames) {
                ++lap;
                lapHasFrames = false;
                skipBefore = in_;
                lock.unlock();
                // A seek requested while this one runs is picked up at the top of the loop, which
                // also replaces the lap counted here.
                decoder_->Seek(in_);
                lock.lock();
                continue;
            }
            // Present may be waiting for a picture that will not come; the notification lets it go
            // on.
            eof_ = true;
            wake_.notify_all();
            continue;
        }
        // After a seek to 3.00 that landed on a keyframe at 2.00, the pictures from 2.00 to 2.96
        // are decoded and dropped, and the one at 3.00 is the first one queued.
        if (pts + frameDuration_ <= skipBefore + kEpsilon) {
            continue;  // before the position a seek asked for
        }
        lapHasFrames = true;
        // The key is on the same scale as Present's P, so the two compare directly across laps.
        // With a range of 2 to 10, the picture at file time 3 in lap 1 has the key 8 + 1 = 9.
        const double key = (std::isfinite(length) ? double(lap) * length : 0.0) + (pts - in_);
        Frame frame;
        frame.surface = std::move(surface);
        frame.key = key;
        // Cropped and turned here, ahead of the clock, so that the frame drawing it only reads it.
        uint64_t version = 0;
        const PictureArrangement arrangement = ArrangementOf(*frame.surface, &version);
        if (!arrangement.IsIdentity() && frame.surface->width > 0) {
            lock.unlock();
            std::shared_ptr<pixels::Surface> arranged = TakeArrangedSurface();
            ArrangePictureInto(*frame.surface, arrangement, arranged.get());
            frame.arranged = std::move(arranged);
            lock.lock();
            if (generation != generation_ || seekPending_ || stop_) {
                continue;
            }
            // Picture compares this number with the current one and ignores the prepared surface
            // if the crop, flip or rotation changed after it was made.
            frame.arrangedAs = version;
        }
        queue_.push_back(std::move(frame));
        wake_.notify_all();
    }
}

double MediaPlayer::PlayDistance(double T) const {
    if (state_ != State::Playing) {
        return baseP_;
    }
    // While playing, the distance grows from baseP_ by the clock time since baseT_ times the rate:
    // from 3, at rate 2 and 1.5 s later, it is 6. A clock still before baseT_ adds nothing. In the
    // other states baseP_ alone holds it.
    return baseP_ + std::max(0.0, T - baseT_) * rate_;
}

double MediaPlayer::EndDistance() const {
    const double length = Length();
    // How far playback goes before it ends. Behaviour 1 loops without end, 2 plays loopCount_ laps
    // (0 counts as 1), and 3 plays for loopTime_ seconds, or one lap when that is 0. A length of 8
    // with 3 laps gives 24.
    switch (behavior_) {
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return std::isfinite(length) ? length * std::max(1, loopCount_) : length;
        case 3:
            return loopTime_ > 0 ? loopTime_ : length;
        default:
            return length;
    }
}

double MediaPlayer::FilePosition(double P) const {
    const double length = Length();
    if (!std::isfinite(length)) {
        return in_ + P;
    }
    // With a range of 2 to 10, P = 20 lies in lap 2, 4 seconds in, which is file time 6. A P of
    // exactly one length gives the in point of the next lap, so callers treat the ended state on
    // its own.
    const double lap = std::floor(P / length);
    return in_ + (P - lap * length);
}

void MediaPlayer::Rebase(double T) {
    // Folds the distance played so far into the base, so that a later change counts from T on.
    // Playing 4 s at rate 1 and then 1 s at rate 2 gives 4 + 2 = 6.
    baseP_ = std::min(PlayDistance(T), EndDistance());
    baseT_ = T;
}

// Moves the play position at once and leaves the decoder's seek to the worker. The caller holds
// mutex_.
void MediaPlayer::RequestSeek(double fileTime, double T) {
    const double length = Length();
    // Stops half a picture before the out point, so that a picture covering the target is left in
    // the range: at most 9.98 for an out point of 10 and pictures of 0.04 s.
    const double last = std::isfinite(length) ? out_ - frameDuration_ * 0.5 : fileTime;
    const double target = std::clamp(fileTime, in_, std::max(in_, last));
    const double P = std::min(PlayDistance(T), EndDistance());
    // A seek within a lap stays in that lap. With a range of 2 to 10 and P = 20, seeking to file
    // time 5 gives lap 2 and the distance 16 + 3 = 19.
    const int64_t lap =
        std::isfinite(length) ? static_cast<int64_t>(std::floor(std::max(0.0, P) / length)) : 0;
    baseP_ = (std::isfinite(length) ? double(lap) * length : 0.0) + (target - in_);
    baseT_ = T;
    if (state_ == State::Ended) {
        state_ = State::Paused;
    }
    if (baseP_ < EndDistance()) {
        completionSent_ = false;
    }
    seekPending_ = true;
    seekTarget_ = target;
    seekLap_ = lap;
    // Makes the picture the worker may be decoding at this moment stale, as clearing the queue
    // does for those already finished.
    ++generation_;
    queue_.clear();
    eof_ = false;
    wake_.notify_all();
}

void MediaPlayer::Start(double T, double delay, bool paused, const _endBehaviorProps& end) {
    std::lock_guard lock(mutex_);
    end_ = end;
    scrubbing_ = false;
    completionSent_ = false;
    endMix_ = -1.0;
    // A player that has left Prerolled has moved past its start. RequestSeek keeps the current
    // lap, so seekLap_ and baseP_ are set over its values; the worker sees just the result, since
    // the lock is held throughout.
    if (state_ != State::Prerolled) {
        RequestSeek(in_ + startP_, T);  // put on air again: from the start, lap 0
        seekLap_ = 0;
    }
    baseP_ = startP_;
    baseT_ = T;
    if (paused) {
        // `delay` is a moment on the same clock as T, not a span.
        state_ = State::Paused;
    } else if (delay > T + kEpsilon) {
        state_ = State::Waiting;
        delayAt_ = delay;
    } else {
        state_ = State::Playing;
    }
}

void MediaPlayer::Apply(const TransportCommand& command, double T) {
    std::lock_guard lock(mutex_);
    const double P = std::min(PlayDistance(T), EndDistance());
    // FilePosition would wrap the end of the last lap round to the in point, so an ended player
    // counts as standing at the out point.
    const double position = state_ == State::Ended ? out_ : FilePosition(P);
    const double length = Length();
    TransportOp op = command.op;
    if (op == TransportOp::Toggle) {
        // A player waiting for its delayed start is not playing, so Toggle starts it at once.
        op = state_ == State::Playing ? TransportOp::Pause : TransportOp::Play;
    }
    switch (op) {
        case TransportOp::Play:
            // The state is set after the seek, because RequestSeek turns Ended into Paused.
            if (state_ == State::Ended) {
                RequestSeek(in_, T);  // played again from the in point, lap 0
                seekLap_ = 0;
                baseP_ = 0.0;
                completionSent_ = false;
            } else {
                baseP_ = P;
                baseT_ = T;
            }
            state_ = State::Playing;
            break;
        case TransportOp::Pause:
            if (state_ != State::Ended) {
                // The distance is stored before the state changes, since PlayDistance stops
                // looking at the clock once the state is not Playing.
                baseP_ = P;
                baseT_ = T;
                state_ = State::Paused;
            }
            break;
        case TransportOp::Rewind:
            // A jump past either end needs no check here, as RequestSeek limits it to the range:
            // 10 s back from 4 with an in point of 2 lands on 2.
            RequestSeek(position - kTransportJump, T);
            break;
        case TransportOp::FastForward:
            RequestSeek(position + kTransportJump, T);
            break;
        case TransportOp::Skip:
            RequestSeek(position + command.value, T);
            break;
        case TransportOp::Step:
            if (state_ == State::Playing || state_ == State::Waiting) {
                state_ = State::Paused;
            }
            RequestSeek(position + command.value * frameDuration_, T);
            break;
        case TransportOp::GoToStart:
            RequestSeek(in_ + command.value, T);
            break;
        case TransportOp::GoToEnd:
            // `value` counts back from the out point, or from the current position when the length
            // is unknown.
            RequestSeek((std::isfinite(length) ? out_ : position) - command.value, T);
            break;
        case TransportOp::JumpToTime:
            RequestSeek(command.value, T);
            break;
        case TransportOp::JumpToPercent:
            if (std::isfinite(length)) {
                // 25 percent of a range of 2 to 10 is file time 4.
                RequestSeek(in_ + std::clamp(command.value, 0.0, 100.0) / 100.0 * length, T);
            }
            break;
        case TransportOp::MarkIn:
            // A mark that would leave the in point at or past a known out point is ignored, as is
            // an out mark not after the in point.
            if (command.value >= 0 && (out_ <= 0 || command.value < out_)) {
                in_ = command.value;
            }
            break;
        case TransportOp::MarkOut:
            if (command.value > in_ && (info_.duration <= 0 || command.value <= info_.duration)) {
                out_ = command.value;
            }
            break;
        case TransportOp::Rate:
            // A rate of 0 or less is refused, since Present divides by it to find the moment of
            // the end.
            if (command.value > 0) {
                Rebase(T);
                rate_ = command.value;
            }
            break;
        case TransportOp::BeginScrub:
            // BeginScrub may come again during one drag. By then the state is Paused, so the state
            // to go back to is noted the first time alone.
            if (!scrubbing_) {
                beforeScrub_ = state_ == State::Playing ? State::Playing : State::Paused;
                scrubbing_ = true;
            }
            if (state_ != State::Ended) {
                // Must come before the state turns Paused: RequestSeek then reads the lap from
                // baseP_, which has to include the time played so far.
                Rebase(T);
            }
            state_ = State::Paused;
            RequestSeek(command.value, T);
            break;
        case TransportOp::EndScrub:
            RequestSeek(command.value, T);
            scrubbing_ = false;
            state_ = beforeScrub_;
            break;
        case TransportOp::AudioFade:
            // Changes the sound's fades; those of the picture keep the values from Open.
            audioFadeIn_ = std::isfinite(command.value) ? std::max(0.0, command.value) : 0.0;
            audioFadeOut_ = std::isfinite(command.second) ? std::max(0.0, command.second) : 0.0;
            break;
        default:
            break;  // drawing and sound settings: the engine's or not drawn here
    }
}

bool MediaPlayer::IsDelayedStartReady(int32_t toleranceMs) {
    std::lock_guard lock(mutex_);
    // With a start at 100 and a tolerance of 40 ms, the answer is true once Present has been
    // called with a T of 99.96 or later.
    if (state_ == State::Waiting) {
        // Within the tolerance of its start, a frame already shown counts as started.
        return lastT_ > 0 && delayAt_ - std::max(0, toleranceMs) / 1000.0 <= lastT_;
    }
    return state_ != State::Prerolled;
}

bool MediaPlayer::AbortDelayedStart() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Waiting && state_ != State::Prerolled) {
        return false;
    }
    // Leaves the player paused at its position; a later Start then seeks back to the beginning,
    // because the state is no longer Prerolled.
    state_ = State::Paused;
    return true;
}

void MediaPlayer::FillStatus(double P) {
    const double length = Length();
    const double endP = EndDistance();
    status_.playing = state_ == State::Playing ? 1 : 0;
    switch (state_) {
        case State::Prerolled:
        case State::Waiting:
            status_.status = 0;
            break;
        case State::Playing:
            status_.status = 1;
            break;
        case State::Paused:
            status_.status = 2;
            break;
        case State::Ended:
            status_.status = 4;
            break;
    }
    // The state is Paused during a scrub, so this has to replace the value chosen above.
    if (scrubbing_) {
        status_.status = 3;
    }
    status_.scrubbing = scrubbing_ ? 1 : 0;
    status_.playRate = rate_;
    status_.engineValue = info_.fps;
    const int64_t lap =
        std::isfinite(length) && P > 0
            ? static_cast<int64_t>(std::floor((state_ == State::Ended ? P - kEpsilon : P) / length))
            : 0;
    status_.loopCounter = static_cast<int32_t>(std::max<int64_t>(0, lap));
    status_.currentTime = state_ == State::Ended && std::isfinite(length)
                              ? in_ + (P - double(lap) * length)
                              : FilePosition(P);
    // An endless loop has no end to count down to, so the rest of the current lap is given.
    if (behavior_ == 1) {
        status_.timeRemaining = std::max(0.0, out_ - status_.currentTime);
    } else {
        status_.timeRemaining = std::isfinite(endP) ? std::max(0.0, endP - P) : 0.0;
    }
    status_.levelsA = levelsPeak_;
    status_.levelsB = levelsRms_;
}

MediaPlayer::Tick MediaPlayer::Present(double T, EngineMediaStatus* report) {
    std::unique_lock lock(mutex_);
    Tick tick;
    if (state_ == State::Waiting && T + kEpsilon >= delayAt_) {
        state_ = State::Playing;
        // Counts from the planned moment, not from this call: with a start at 100 and a first call
        // at 100.02, playback is already 0.02 s in and stays in step with the clock.
        baseT_ = delayAt_;
    }
    double P = PlayDistance(T);
    const double endP = EndDistance();
    if (state_ == State::Playing && P >= endP) {
        // The exact moment of the end, which may lie before T. From distance 0 at time 100, an end
        // distance of 8 at rate 2 is reached at 104, and the mix towards the end colour counts
        // from there.
        endedAt_ = baseT_ + (endP - baseP_) / rate_;
        state_ = State::Ended;
        baseP_ = endP;
    }
    if (state_ == State::Ended) {
        P = baseP_;
    }
    lastP_ = P;
    lastT_ = std::max(lastT_, T);
    if (hasVideo_) {
        // Once ended, the last picture before the end point shows (not the next lap's first).
        const double target = state_ == State::Ended ? P - 1e-4 : P;
        // Takes the due pictures and keeps the last one. With the keys 0.00, 0.04 and 0.08 queued
        // and a target of 0.09, the one at 0.08 shows and two count as dropped.
        auto pick = [&] {
            int32_t taken = 0;
            // Nothing at or past the end point shows, however close the clock came to it.
            while (!queue_.empty() && queue_.front().key <= target + kEpsilon &&
                   queue_.front().key < endP - kEpsilon) {
                shown_ = std::move(queue_.front().surface);
                shownArranged_ = std::move(queue_.front().arranged);
                shownArrangedAs_ = queue_.front().arrangedAs;
                queue_.pop_front();
                ++taken;
            }
            if (taken > 1) {
                dropped_ += taken - 1;
            }
            if (taken > 0) {
                // The queue has room again, so the worker can go on decoding.
                wake_.notify_all();
            }
            return taken > 0;
        };
        bool changed = pick();
        if (waitForFrames_) {
            // The frame for this time must be known: a later picture, or the end of the file.
            const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
            // pick leaves a picture in the queue when it is not due yet, which settles what to
            // show now. The deadline covers the whole loop, so one call waits about 2 seconds at
            // most for decoding.
            while (queue_.empty() && !eof_ && !stop_ && state_ != State::Ended) {
                wake_.notify_all();
                if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
                    break;
                }
                changed = pick() || changed;
            }
        }
        if (changed) {
            picture_ = shown_;
            // The new picture carries no mix yet: -1 matches no real end weight and forces that
            // mix to be made again, while 1.0 is the level of an unfaded picture.
            endMix_ = -1.0;
            fadeMix_ = 1.0;
            tick.pictureChanged = true;
        }
        if (state_ != State::Ended && shown_ && (fadeIn_ > 0.0 || fadeOut_ > 0.0)) {
            // Fades in from black over the first seconds played and out to black over the last.
            const double f = FadeLevel(P, EndDistance(), fadeIn_, fadeOut_);
            if (f != fadeMix_) {
                if (f >= 1.0) {
                    picture_ = shown_;
                } else {
                    // Written to a new surface, because shown_ is the source for the next level
                    // and others may still be reading it.
                    auto faded = std::make_shared<pixels::Surface>(shown_->width, shown_->height);
                    const auto weight = static_cast<uint32_t>(std::lround(f * 256.0));
                    const uint8_t* src = shown_->data.data();
                    uint8_t* dst = faded->data.data();
                    for (size_t i = 0, n = shown_->data.size(); i < n; ++i) {
                        // Alpha stays as it is, so the picture darkens instead of turning
                        // transparent. At level 0.5 the weight is 128 and a colour value of 200
                        // becomes 100; a weight of 256 would leave it unchanged.
                        dst[i] = (i & 3) == 3 ? src[i] : uint8_t((src[i] * weight) >> 8);
                    }
                    picture_ = std::move(faded);
                }
                fadeMix_ = f;
                tick.pictureChanged = true;
            }
        }
        // Runs after the fade, so that the loop mix starts from the faded picture.
        if (softLoop_ > 0.0) {
            SoftLoopMix(P, endP, &tick);
        }
        if (state_ == State::Ended && end_.mode == 1 && shown_) {
            // A duration of 0 goes straight to the full end colour.
            const double p =
                end_.duration > 0 ? std::clamp((T - endedAt_) / end_.duration, 0.0, 1.0) : 1.0;
            if (p != endMix_) {
                // The last picture goes towards the end colour (alpha 0: towards nothing).
                auto mixed = std::make_shared<pixels::Surface>(shown_->width, shown_->height);
                const pixels::Premul colour = pixels::PremultiplyColour(end_.colour);
                const auto weight = static_cast<uint32_t>(std::lround(p * 256.0));
                const uint8_t* src = shown_->data.data();
                uint8_t* dst = mixed->data.data();
                for (size_t i = 0, n = shown_->data.size(); i < n; ++i) {
                    const uint32_t c = colour[i & 3];
                    // The weights add up to 256. A quarter of the way to a black end colour, 200
                    // becomes 200 * 192 / 256 = 150.
                    dst[i] = uint8_t((src[i] * (256 - weight) + c * weight) >> 8);
                }
                picture_ = std::move(mixed);
                endMix_ = p;
                tick.pictureChanged = true;
            }
        }
    }
    FillStatus(P);
    // A report goes out when one of these values moved. New sound levels alone do not cause one,
    // but they travel with the next.
    const bool differs =
        !everReported_ || status_.playing != reported_.playing ||
        status_.status != reported_.status || status_.currentTime != reported_.currentTime ||
        status_.timeRemaining != reported_.timeRemaining ||
        status_.loopCounter != reported_.loopCounter || status_.playRate != reported_.playRate;
    if (differs) {
        reported_ = status_;
        everReported_ = true;
        tick.report = true;
        if (report != nullptr) {
            *report = status_;
        }
    }
    // Completion is told once per run; Start, Play after the end, or a seek to before the end arms
    // it again.
    if (state_ == State::Ended && !completionSent_) {
        completionSent_ = true;
        tick.completed = true;
    }
    return tick;
}

void MediaPlayer::SoftLoopMix(double P, double endP, Tick* tick) {
    if (tick->pictureChanged || !softBase_) {
        // Kept apart from picture_, which the mix below replaces. Mixing into an already mixed
        // picture would add the loop's start once more at each step.
        softBase_ = picture_;  // the picture before any mix: this frame's, or the faded one
        if (softMix_ > 0.0) {
            softMix_ = -1.0;  // a new picture under the same mix: mixed again
        }
    }
    // In the last seconds of a lap that another lap follows, towards the in point's picture.
    const double length = Length();
    const double lapEnd = (std::floor(P / length) + 1.0) * length;
    double w = 0.0;
    // With laps of 8, a soft loop of 1 s and an end at 24, P = 7.75 gives a weight of 0.75. The
    // last lap ends at 24 itself, has no lap after it and stays unmixed.
    if (state_ != State::Ended && lapEnd < endP - kEpsilon && P > lapEnd - softLoop_) {
        w = std::clamp((P - (lapEnd - softLoop_)) / softLoop_, 0.0, 1.0);
    }
    if (w == softMix_ || !softBase_) {
        return;
    }
    softMix_ = w;
    tick->pictureChanged = true;
    // With no weight left, or sizes that do not match, the plain picture goes back on show.
    if (w <= 0.0 || softBase_->width != loopStart_->width ||
        softBase_->height != loopStart_->height) {
        picture_ = softBase_;
        return;
    }
    auto mixed = std::make_shared<pixels::Surface>(softBase_->width, softBase_->height);
    pixels::Mix(*mixed, *softBase_, *loopStart_, {0, 0, mixed->width, mixed->height},
                static_cast<uint32_t>(std::lround(w * 256.0)));
    picture_ = std::move(mixed);
}

// Reads the crop, flip and rotation together with their version number, so the caller must hold
// mutex_.
PictureArrangement MediaPlayer::ArrangementOf(const pixels::Surface& source,
                                              uint64_t* version) const {
    *version = arrangement_;
    // A negative crop turn means that the rectangle follows the file's own rotation. The two
    // rotations may add up to more than a full turn, which CropArrangement folds back: 270 + 180
    // gives 90.
    return CropArrangement(crop_, cropTurn_ < 0 ? nativeRotation_ : cropTurn_,
                           nativeRotation_ + rotation_, flip_, source.width, source.height);
}

std::shared_ptr<const pixels::Surface> MediaPlayer::Picture() {
    std::shared_ptr<const pixels::Surface> source;
    PictureArrangement arrangement;
    uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        source = picture_;
        if (!source) {
            return source;
        }
        arrangement = ArrangementOf(*source, &version);
        // A faded or mixed picture is a surface of its own, so the copy the worker prepared from
        // shown_ does not fit it and it is arranged below.
        if (!arrangement.IsIdentity() && source == shown_ && shownArranged_ &&
            shownArrangedAs_ == version) {
            return shownArranged_;  // arranged by the decoder thread
        }
    }
    if (arrangement.IsIdentity()) {
        return source;
    }
    // A second lock, so that arranging a large picture holds up neither Present nor the worker.
    std::lock_guard lock(arrangeMutex_);
    if (arranged_ && arrangedFrom_ == source && arrangedAs_ == version) {
        return arranged_;
    }
    arranged_ = std::make_shared<const pixels::Surface>(ArrangePicture(*source, arrangement));
    // Holding on to the source also keeps its surface from being refilled by the pool, so an equal
    // pointer really means the same picture.
    arrangedFrom_ = std::move(source);
    arrangedAs_ = version;
    return arranged_;
}

std::shared_ptr<const pixels::Surface> MediaPlayer::SourcePicture() {
    std::lock_guard lock(mutex_);
    return picture_;
}

void MediaPlayer::SetCrop(const std::array<float, 4>& crop, int32_t cropTurn) {
    std::lock_guard lock(mutex_);
    crop_ = crop;
    cropTurn_ = cropTurn < 0 ? -1 : QuarterTurn(cropTurn);
    // Pictures the worker arranged under the old number no longer match, and Picture arranges them
    // anew.
    ++arrangement_;
}

void MediaPlayer::SetFlip(int32_t flip) {
    std::lock_guard lock(mutex_);
    flip_ = flip & 3;
    ++arrangement_;
}

int32_t MediaPlayer::Flip() const {
    std::lock_guard lock(mutex_);
    return flip_;
}

void MediaPlayer::SetRotation(int32_t degrees) {
    std::lock_guard lock(mutex_);
    rotation_ = QuarterTurn(degrees);
    ++arrangement_;
}

void MediaPlayer::SetPremultipliedAlpha(bool premultiplied) {
    // Pictures already decoded keep the treatment they got; the change shows from the next one
    // decoded.
    premultipliedAlpha_ = premultiplied;  // the worker hands it to the decoder
}

int32_t MediaPlayer::DecodedFrames() const {
    std::lock_guard lock(mutex_);
    return decoded_;
}

int32_t MediaPlayer::DroppedFrames() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void MediaPlayer::SetLevels(const double* peak, const double* rms, int32_t count) {
    std::lock_guard lock(mutex_);
    // Channels beyond `count` go back to silence instead of keeping old values. The new levels
    // reach the status with the next Present.
    levelsPeak_ = SilentLevels();
    levelsRms_ = SilentLevels();
    for (int32_t c = 0; c < std::min(count, 64); ++c) {
        levelsPeak_[size_t(c)] = peak[c];
        levelsRms_[size_t(c)] = rms[c];
    }
}

double MediaPlayer::AudioFadeLevel() const {
    std::lock_guard lock(mutex_);
    // Measured at the distance of the last Present, so the sound's level moves on with those
    // calls.
    return FadeLevel(lastP_, EndDistance(), audioFadeIn_, audioFadeOut_);
}

// The lower of the two ramps wins where they overlap. With an end at 3 and both fades 2 s long, P
// = 1.5 gives 0.75 from either side, so full level is not reached. An infinite end has no fade
// out.
double FadeLevel(double P, double end, double in, double out) {
    double f = 1.0;
    if (in > 0.0) {
        f = std::min(f, P / in);
    }
    if (out > 0.0 && std::isfinite(end)) {
        f = std::min(f, (end - P) / out);
    }
    return std::clamp(f, 0.0, 1.0);
}

EngineMediaStatus MediaPlayer::CurrentStatus() const {
    std::lock_guard lock(mutex_);
    // The status as of the last Present, or of Open before the first one.
    return status_;
}

}  // namespace reroz
