#pragma once

// One recording of one output: pictures the frame thread offers at the recording's own rate are
// encoded with FFmpeg on the recording's thread and written to every destination (MP4 or MOV
// files, RTMP, a DASH manifest). When the settings route buses to it, the mixer's blocks become
// an AAC sound track timed by the same engine clock as the pictures. Its progress goes to the
// owner's status callback from that thread, never under a lock; the report with code 0 is the last
// one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

// One block of the mixer's buses as the engine's sound step made it.
struct RecorderAudioBlock {
    double end = 0.0;          // engine time at the end of the block
    int32_t frames = 0;        // samples per bus
    std::vector<float> buses;  // kAudioBuses rows of `frames` samples
};

class Recorder {
public:
    struct Config {
        int32_t id = 0;
        std::string renderId;  // the output recorded
        ssEncoderSettings settings;
        void* owner = nullptr;
        RecordingStatusCallback callback = nullptr;
        // Manual clock: a frame waits (at most 2 s) for room in the queue instead of dropping
        // pictures, so tests see every picture.
        bool waitForRoom = false;
        // Tests: runs on the recording's thread once its encoders are open, under no lock.
        std::function<void()> opened;
    };

    explicit Recorder(Config config);
    // Stops and joins the thread; never called on the recording's own thread.
    ~Recorder();

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int32_t Id() const { return config_.id; }
    const std::string& RenderId() const { return config_.renderId; }

    void Begin();
    // Ends every destination; the final report follows once the queued pictures are written.
    void Stop();
    // Ends the disk and streaming-service destinations; with none left the recording ends.
    void StopLocal();
    // No report starts after this returns; one already running ends before the destructor's
    // join returns.
    void Silence();
    bool OnOwnThread() const;
    // The thread made its final report and is about to end (joining it does not wait long).
    bool Finished() const { return finished_.load(); }

    // True when a picture is due at output time T.
    bool Wants(double T);
    // Keeps `frame` (premultiplied RGBA, never changed afterwards) when pictures are due at T.
    void Offer(double T, const std::shared_ptr<const pixels::Surface>& frame);

    // Sound tracks the settings ask for: one per routing entry up to the last one used.
    int32_t AudioChannels() const { return audioChannels_; }
    // True while sound blocks are taken (begun, the first picture taken, not stopped).
    bool WantsAudio();
    // Queues a block for the encoder; never waits. A full queue drops the block and counts it.
    void OfferAudio(const std::shared_ptr<const RecorderAudioBlock>& block);
    int32_t DroppedAudioBlocks() const;

    // Pictures waiting for the encoder at most.
    static constexpr size_t kQueueLimit = 8;
    // Sound blocks waiting at most: one per engine frame, over a second at 60 Hz.
    static constexpr size_t kAudioQueueLimit = 64;

private:
    struct Picture {
        std::shared_ptr<const pixels::Surface> surface;
        int64_t first = 0;  // recording picture index
        int32_t count = 1;  // written this many times
    };
    struct Av;

    void Run();
    void Report(int32_t code);
    static int Interrupt(void* self);

    Config config_;
    double rate_ = 0.0;
    std::unique_ptr<Av> av_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Picture> queue_;
    std::deque<std::shared_ptr<const RecorderAudioBlock>> audioQueue_;
    int32_t audioChannels_ = 0;
    int64_t origin_ = 0;  // engine sample index of the first picture's time
    int32_t droppedAudio_ = 0;
    bool begun_ = false;
    bool stop_ = false;
    bool stopLocal_ = false;
    bool haveStart_ = false;
    double start_ = 0.0;
    int64_t scheduled_ = 0;
    int32_t droppedQueue_ = 0;
    int32_t repeated_ = 0;
    std::atomic<bool> abort_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> silenced_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace reroz
