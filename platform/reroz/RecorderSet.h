#pragma once

// The recordings of one engine, by identifier. The frame thread asks which outputs need a
// picture and offers them; the engine's recording operations start, stop and release recordings.
// A recording released from inside its own report is joined later, by the next caller from
// another thread or at shutdown: a thread never joins itself.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/Recorder.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

class RecorderSet {
public:
    RecorderSet() = default;
    ~RecorderSet();

    RecorderSet(const RecorderSet&) = delete;
    RecorderSet& operator=(const RecorderSet&) = delete;

    // `renderId` is the output recorded. A negative answer when the settings are refused.
    int32_t Start(const std::string& renderId, const ssEncoderSettings& settings, void* owner,
                  RecordingStatusCallback callback, bool waitForRoom);
    // 0, or -1 for an unknown identifier.
    int32_t Begin(int32_t id);
    int32_t Stop(int32_t id);
    int32_t StopLocal(int32_t id);
    void Release(int32_t id);
    // Stops and joins every recording (engine shutdown); their final reports are not made.
    void Clear();

    // Outputs with a recording that wants a picture at T (none: no copy is made).
    std::vector<std::string> DueOutputs(double T);
    // A picture to copy an output's frame into; it goes back to a small pool when the last
    // recording lets go of it, so frames do not fault in fresh pages every time.
    std::shared_ptr<pixels::Surface> TakeSurface();
    // Hands the output's picture at T to its recordings. May wait (manual clock), so never
    // called under an engine lock.
    void Offer(const std::string& renderId, double T,
               const std::shared_ptr<const pixels::Surface>& frame);

    // True when a running recording takes sound: only then is the mixer's block copied.
    bool WantsAudio();
    // Hands one mixer block to the recordings that take sound; never waits, so the sound
    // step never stalls behind an encoder.
    void OfferAudio(const std::shared_ptr<const RecorderAudioBlock>& block);

private:
    // Recordings released by their own thread, and finished ones, joined outside the lock.
    void Reap();

    std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<Recorder>> recorders_;
    std::vector<std::shared_ptr<Recorder>> released_;
    int32_t nextId_ = 0;
    struct Pool {
        std::mutex mutex;
        std::vector<std::unique_ptr<pixels::Surface>> spare;
    };
    std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

}  // namespace reroz
