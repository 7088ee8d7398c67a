#pragma once

// One media object of the software engine: its file decoded on a worker thread ahead of the
// output clock into a short queue of pictures, the media clock, loops, delayed start, end
// behaviour, transport and the status its progress reports carry.
//
// The clock counts "play distance" P: seconds of the in-out range played so far, across loops
// (lap = floor(P / length)); the file position is in + (P mod length). A picture decoded in lap
// k at file time t has the key k × length + (t − in); a frame at P shows the last picture whose
// key is ≤ P. Loops cut back to the in point; a soft loop instead dissolves the last seconds of
// each lap that another lap follows into the in point's picture, so the cut lands on the picture
// already shown (the sound loops as it is).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/MediaDecoder.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

// How a media's pictures are shown: cut by a crop (insets from the top, bottom, left and right of
// the stored picture, in its pixels), turned clockwise by 0, 90, 180 or 270 degrees, then flipped
// (bit 1 across, bit 0 upside down).
struct PictureArrangement {
    std::array<float, 4> insets{};
    int32_t rotation = 0;
    int32_t flip = 0;
    bool IsIdentity() const {
        return rotation == 0 && flip == 0 && insets == std::array<float, 4>{};
    }
};
// The picture `source` shows under `arrangement`.
pixels::Surface ArrangePicture(const pixels::Surface& source,
                               const PictureArrangement& arrangement);
// The same into `out`, which keeps its memory when it already has the arranged size.
void ArrangePictureInto(const pixels::Surface& source, const PictureArrangement& arrangement,
                        pixels::Surface* out);
// The insets (top, bottom, left, right) from the edges of a stored picture of `width` ×
// `height` that a record's crop rectangle `crop` (x0, y0, x1, y1; all 0: none) stands for. The
// document's insets count on the picture as its own turn `cropTurn` and flip show it; the record
// carries them mirrored by that flip and laid out by that turn, so they are taken back here to
// the stored picture, where they stay however the picture is turned or flipped later.
std::array<float, 4> OwnInsets(const std::array<float, 4>& crop, int32_t cropTurn, int32_t width,
                               int32_t height);
// The insets (top, bottom, left, right) of the stored picture that cut `shown` (the same order)
// from the picture as it shows turned clockwise by `rotation`, then flipped by `flip`.
std::array<float, 4> StoredInsets(const std::array<float, 4>& shown, int32_t rotation,
                                  int32_t flip);
// The arrangement of a stored picture of `width` × `height` cut by `crop` (as `OwnInsets` reads
// it with `cropTurn`) in its own frame, then turned clockwise by `rotation` and flipped by `flip`.
PictureArrangement CropArrangement(const std::array<float, 4>& crop, int32_t cropTurn,
                                   int32_t rotation, int32_t flip, int32_t width, int32_t height);
// Degrees as one of 0, 90, 180 and 270 (other angles: 0).
int32_t QuarterTurn(double degrees);
// The level (0-1) of a fade in over the first `in` seconds of play distance and out over the
// last `out` seconds before `end` (infinite: no end), at play distance `P`.
double FadeLevel(double P, double end, double in, double out);

class MediaPlayer {
public:
    // Opens the file and decodes its first picture at the start time (so a trigger shows it at
    // once), then starts the worker. `waitForFrames`: a frame waits (at most 2 s) for the picture
    // its time needs, so manual-clock tests see exactly the frame of each time. Null with
    // `error` set when the file cannot be played.
    static std::shared_ptr<MediaPlayer> Open(const _prerollVideoProps& props, bool waitForFrames,
                                             std::string* error);
    ~MediaPlayer();

    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    const MediaInfo& Info() const { return info_; }
    bool HasVideo() const { return hasVideo_; }
    bool HasAudio() const { return hasAudio_; }
    // Seconds one pass of the in-out range plays.
    double Length() const;

    // ---- Scene commands, at the frame time `T` that applies them.
    // Put on a layer: plays from the start time (at `delay` when that is later than T), or stays
    // at its first picture when `paused`.
    void Start(double T, double delay, bool paused, const _endBehaviorProps& end);
    void Apply(const TransportCommand& command, double T);
    bool IsDelayedStartReady(int32_t toleranceMs);
    // True when the delayed start had not begun; the media then stays where it is.
    bool AbortDelayedStart();

    // ---- Frames (no engine lock held).
    struct Tick {
        bool pictureChanged = false;
        bool report = false;     // `status` differs from the last report
        bool completed = false;  // the end was reached: report it once
    };
    // Moves the media to frame time T and answers what changed; a changed status is copied to
    // `report`.
    Tick Present(double T, EngineMediaStatus* report);
    // The picture to draw now, cropped, turned and flipped; null before the first one or for
    // sound alone.
    std::shared_ptr<const pixels::Surface> Picture();
    // The picture as decoded, before the crop, turn and flip (previews arrange it themselves).
    std::shared_ptr<const pixels::Surface> SourcePicture();

    // ---- How pictures are shown; any thread. `crop`: a record's crop rectangle (all 0: none),
    // laid out by the media's own turn and flip (`OwnInsets`); -1 as `cropTurn`: the file's own
    // turn given at preroll. The turn is the file's own plus the one set here.
    void SetCrop(const std::array<float, 4>& crop, int32_t cropTurn = -1);
    void SetFlip(int32_t flip);
    int32_t Flip() const;
    void SetRotation(int32_t degrees);
    // Whether the file's alpha is premultiplied already (else it is straight and multiplied here).
    void SetPremultipliedAlpha(bool premultiplied);
    // The sound's level (0-1) under its fades at the last frame presented: the file's fades
    // until a transport audio fade sets others.
    double AudioFadeLevel() const;

    // The status of the last frame presented (playing, rate, file position).
    EngineMediaStatus CurrentStatus() const;
    // The mixer's levels of the media's channels (peak and RMS dB), carried by the next report;
    // channels past `count` read as silent.
    void SetLevels(const double* peak, const double* rms, int32_t count);

    // Test hooks.
    int32_t DecodedFrames() const;
    int32_t DroppedFrames() const;

private:
    enum class State { Prerolled, Waiting, Playing, Paused, Ended };
    struct Frame {
        std::shared_ptr<pixels::Surface> surface;
        double key = 0.0;
        // The picture cropped and turned as the arrangement stood when it was decoded (that
        // arrangement's change count); null when nothing was to be arranged.
        std::shared_ptr<const pixels::Surface> arranged;
        uint64_t arrangedAs = 0;
    };

    // The decoded pictures waiting for the clock, oldest first, in room fixed at construction:
    // a deque allocated a block every few pictures, so playback allocated as it went.
    class FrameQueue {
    public:
        static constexpr size_t kRoom = 8;
        bool empty() const { return count_ == 0; }
        size_t size() const { return count_; }
        Frame& front() { return slots_[head_]; }
        // Refused (false) when full; the worker never decodes further ahead than the room.
        bool push_back(Frame&& frame) {
            if (count_ == kRoom) {
                return false;
            }
            slots_[(head_ + count_) % kRoom] = std::move(frame);
            ++count_;
            return true;
        }
        // Lets go of the pictures the slot held, so their pool takes them again.
        void pop_front() {
            slots_[head_] = Frame{};
            head_ = (head_ + 1) % kRoom;
            --count_;
        }
        void clear() {
            while (count_ > 0) {
                pop_front();
            }
            head_ = 0;
        }

    private:
        std::array<Frame, kRoom> slots_;
        size_t head_ = 0;
        size_t count_ = 0;
    };

    MediaPlayer() = default;
    void Worker();
    std::shared_ptr<pixels::Surface> TakeSurface();
    std::shared_ptr<pixels::Surface> TakeArrangedSurface();
    // Under mutex_.
    double PlayDistance(double T) const;
    double EndDistance() const;
    double FilePosition(double P) const;
    void RequestSeek(double fileTime, double T);
    void Rebase(double T);
    void FillStatus(double P);
    PictureArrangement ArrangementOf(const pixels::Surface& source, uint64_t* version) const;
    // Mixes the shown picture towards the in point's near the end of a lap (soft loops).
    void SoftLoopMix(double P, double endP, Tick* tick);

    std::unique_ptr<MediaDecoder> decoder_;
    MediaInfo info_;
    bool hasVideo_ = false;
    bool hasAudio_ = false;
    bool waitForFrames_ = false;
    double frameDuration_ = 0.04;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    bool stop_ = false;

    // Playback figures (mutex_).
    int32_t behavior_ = 0;
    int32_t loopCount_ = 0;
    double loopTime_ = 0.0;
    double in_ = 0.0;
    double out_ = 0.0;
    double startP_ = 0.0;
    double rate_ = 1.0;
    _endBehaviorProps end_;
    State state_ = State::Prerolled;
    State beforeScrub_ = State::Paused;
    bool scrubbing_ = false;
    double baseP_ = 0.0;
    double baseT_ = 0.0;
    double delayAt_ = 0.0;
    double endedAt_ = 0.0;
    bool startShown_ = false;
    bool completionSent_ = false;
    double lastP_ = 0.0;
    double lastT_ = 0.0;  // the newest frame time presented

    // Decoding (mutex_): pictures ahead of the clock, and the worker's position.
    FrameQueue queue_;
    std::vector<std::shared_ptr<pixels::Surface>> pool_;
    std::vector<std::shared_ptr<pixels::Surface>> arrangedPool_;  // the worker's alone
    bool eof_ = false;
    bool seekPending_ = false;
    double seekTarget_ = 0.0;
    int64_t seekLap_ = 0;
    uint64_t generation_ = 0;
    int32_t decoded_ = 0;
    int32_t dropped_ = 0;
    double peakDb_ = -100.0;

    // What frames draw (mutex_).
    std::shared_ptr<pixels::Surface> shown_;
    std::shared_ptr<const pixels::Surface> shownArranged_;
    uint64_t shownArrangedAs_ = 0;
    std::shared_ptr<const pixels::Surface> picture_;
    double endMix_ = -1.0;
    // Fades from and to black at the start and end of play (seconds), and the mix shown.
    double fadeIn_ = 0.0;
    double fadeOut_ = 0.0;
    double fadeMix_ = 1.0;
    double audioFadeIn_ = 0.0;
    double audioFadeOut_ = 0.0;
    // A soft loop: its seconds (0: hard loops), the in point's picture it dissolves into, the
    // picture before that mix and the mix shown (0: none).
    double softLoop_ = 0.0;
    std::shared_ptr<const pixels::Surface> loopStart_;
    std::shared_ptr<const pixels::Surface> softBase_;
    double softMix_ = 0.0;

    // Arrangement (mutex_), and the last arranged picture (arrangeMutex_, taken alone: drawing
    // bands asking at once wait for one arrangement instead of each making their own).
    std::array<float, 4> crop_{};
    int32_t cropTurn_ = -1;
    int32_t nativeRotation_ = 0;
    int32_t rotation_ = 0;
    int32_t flip_ = 0;
    uint64_t arrangement_ = 0;  // counts changes
    std::atomic<bool> premultipliedAlpha_{false};
    std::mutex arrangeMutex_;
    std::shared_ptr<const pixels::Surface> arrangedFrom_;
    std::shared_ptr<const pixels::Surface> arranged_;
    uint64_t arrangedAs_ = 0;

    EngineMediaStatus status_;
    EngineMediaStatus reported_;
    std::array<double, 64> levelsPeak_ = SilentLevels();
    std::array<double, 64> levelsRms_ = SilentLevels();
    static std::array<double, 64> SilentLevels() {
        std::array<double, 64> levels;
        levels.fill(-100.0);
        return levels;
    }
    bool everReported_ = false;
};

}  // namespace reroz
