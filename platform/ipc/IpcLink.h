#pragma once

// One end of the hub link: a stream socket (an inherited socket pair end) served by the runtime's
// I/O thread, with an outbound queue, a frame reader, the HELLO deadline and the heartbeat.
// Internal to libzelipc; Asio stays in the .cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ipc/IpcRuntime.h"
#include "platform/ipc/LinkFrames.h"

namespace zel::ipc {

class Link {
public:
    struct Timing {
        Clock::duration helloTimeout = std::chrono::seconds(10);
        Clock::duration pingEvery = std::chrono::seconds(5);
        Clock::duration silenceLimit = std::chrono::seconds(15);
        // How long a closing link waits for its BYE to drain before it drops the socket.
        Clock::duration byeLinger = std::chrono::seconds(1);
        // Data frames beyond this much queued output are dropped; control frames always go.
        size_t maxQueued = 64u * 1024u * 1024u;
    };

    // Takes `fd` over. `expectHello`: the hub's end, where the peer must say HELLO first.
    static std::shared_ptr<Link> Make(int fd, std::shared_ptr<Runtime> runtime, bool expectHello,
                                      const Timing& timing);
    static std::shared_ptr<Link> Make(int fd, std::shared_ptr<Runtime> runtime, bool expectHello) {
        return Make(fd, std::move(runtime), expectHello, Timing{});
    }
    virtual ~Link() = default;

    // Both run on the I/O thread and are set before Start. onFrame returns false for a frame
    // that breaks the rules, which closes the link; onClosed runs once when the link ends.
    std::function<bool(Frame&)> onFrame;
    std::function<void()> onClosed;

    // Begins reading and the timers.
    virtual void Start() = 0;
    virtual void SendControl(const Frame& frame) = 0;
    // False when the frame was dropped because the queue is full or the link is closed.
    virtual bool SendData(int32_t endpoint, uint64_t peer, const char* data, size_t length) = 0;
    // Sends BYE after the frame being written and ends the link; onClosed runs on the I/O thread.
    virtual void Close() = 0;
    virtual bool Open() const = 0;
};

}  // namespace zel::ipc
