#pragma once

// Composes the software engine's output frames from a frame's snapshot: each output's rows are
// cut in bands and drawn on the band pool (the calling thread takes bands too). A frame whose
// worker bands run past the wait is dropped, never waited for; its bands own everything they
// touch. Canvases and scratch surfaces are kept between frames, so frames touch no fresh pages.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/FrameDraw.h"

namespace reroz {

class BandPool;
class OutputFrames;

class FrameComposer {
public:
    explicit FrameComposer(BandPool& bands,
                           std::chrono::milliseconds wait = std::chrono::seconds(2));
    ~FrameComposer();
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;

    // Composes every target and publishes its picture as frame `seq` at T. False when a frame
    // was dropped (logged): the scene must be composed again by the next frame. All outputs'
    // pictures are composed together, so a frame whose bands run past the wait is dropped on
    // every output.
    bool Compose(uint64_t seq, double T, const std::shared_ptr<const LayerDraws>& draws,
                 const std::vector<ComposeTarget>& targets, OutputFrames& frames);

    // Makes ready what composing a changed scene at these outputs' sizes takes, before a frame
    // asks: a spare picture per output (two for an output in `unshown`, which has published no
    // picture yet: nothing comes back from its first frame while the second is composed) and the
    // scratch a dissolve, an effect or a corner pin draws into, every page already touched. The
    // first frame of a slide otherwise pays for tens of megabytes of fresh pages on the frame
    // thread. Safe while frames compose; what a frame holds is left.
    void Prepare(const std::vector<ComposeTarget>& targets,
                 const std::set<std::string>& unshown = {});
    // Output-sized surfaces composing had to make or resize (not taken from those kept).
    uint64_t SurfacesMade() const { return surfacesMade_.load(std::memory_order_relaxed); }

    struct Scratch;
    struct Job;
    struct Batch;

private:
    // A job no band holds (a frame given up on keeps its own until its late bands end).
    std::shared_ptr<Job> TakeJob();
    // A canvas of the output's size into `frame`: the picture replaced last time when it fits,
    // else `frame` itself made that size. Every row is filled with the background first, so it
    // needs no clearing.
    void TakeFrame(const std::string& id, int32_t width, int32_t height, pixels::Surface& frame);
    // `surface` at that size, counted when it had to be made.
    void EnsureSize(pixels::Surface& surface, int32_t width, int32_t height);
    // Composes every picture of `batch` (each job's frame already at its size) in one set of
    // bands, then finishes them in another. False when bands ran past the wait.
    bool ComposeBatch(const std::shared_ptr<Batch>& batch, bool blur, bool dissolve, bool effect);
    // Hands the output's picture to `frames` and keeps the one it replaced for the next frame.
    void Publish(const std::string& id, uint64_t seq, double T, pixels::Surface& picture,
                 OutputFrames& frames);

    BandPool& bands_;
    const std::chrono::milliseconds wait_;
    std::mutex spareMutex_;
    std::vector<std::shared_ptr<Job>> jobs_;
    static constexpr size_t kMinKeptJobs = 4;
    size_t pictures_ = 0;  // pictures the last frame composed (or Prepare made ready)
    // Up to two pictures per output: the second serves the output's second frame, while the
    // first is still on show and nothing has come back from it yet.
    struct SpareFrames {
        pixels::Surface kept[2];
    };
    std::map<std::string, SpareFrames> spareFrames_;
    std::atomic<uint64_t> surfacesMade_{0};
};

}  // namespace reroz
