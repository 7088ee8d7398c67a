#pragma once

// One end of the hub link as the I/O thread serves it: a stream socket with an outbound queue
// and a frame reader. Internal to libzelipc.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/ipc/IpcRuntime.h"
#include "platform/ipc/LinkFrames.h"

namespace zel::ipc {

class Link final : public IoObject, public std::enable_shared_from_this<Link> {
public:
    struct Timing {
        Clock::duration helloTimeout = std::chrono::seconds(10);
        Clock::duration pingEvery = std::chrono::seconds(5);
        Clock::duration silenceLimit = std::chrono::seconds(15);
    };
    // Data frames beyond this much queued output are dropped; control frames always go.
    static constexpr size_t kMaxQueued = 64u * 1024u * 1024u;

    Link(int fd, IoThread& io, bool expectHello);
    ~Link() override;

    // Both run on the I/O thread. onFrame returns false for a frame that breaks the rules, which
    // closes the link.
    std::function<bool(Frame&)> onFrame;
    std::function<void()> onClosed;

    void SendControl(const Frame& frame);
    // False when the frame was dropped because the queue is full or the link is closed.
    bool SendData(int32_t endpoint, uint64_t peer, const char* data, size_t length);
    // Sends BYE (best effort) and ends the link; onClosed runs on the I/O thread.
    void Close();
    bool Open() const { return !done_.load() && !closeRequested_.load(); }
    void SetTiming(const Timing& timing) { timing_ = timing; }

    int Fd() const override { return fd_; }
    bool WantsWrite() override;
    void OnReadable() override;
    void OnWritable() override;
    void OnError() override { Finish(); }
    void OnTick(Clock::time_point now) override;
    bool Done() override;

private:
    void Append(std::string bytes);
    void Finish();

    int fd_;
    IoThread& io_;
    bool helloSeen_;
    Timing timing_;
    std::mutex mutex_;
    std::string out_;
    size_t outOffset_ = 0;
    FrameReader reader_;
    Clock::time_point created_ = Clock::now();
    Clock::time_point lastRecv_ = created_;
    Clock::time_point lastSend_ = created_;
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> done_{false};
};

}  // namespace zel::ipc
