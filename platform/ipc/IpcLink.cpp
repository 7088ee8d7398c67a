#include "platform/ipc/IpcLink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zel::ipc {

Link::Link(int fd, IoThread& io, bool expectHello) : fd_(fd), io_(io), helloSeen_(!expectHello) {}

Link::~Link() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void Link::Append(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        if (out_.empty()) {
            out_ = std::move(bytes);
            outOffset_ = 0;
        } else {
            out_ += bytes;
        }
    }
    io_.Wake();
}

void Link::SendControl(const Frame& frame) {
    if (!Open()) {
        return;
    }
    Append(EncodeFrame(frame));
}

bool Link::SendData(int32_t endpoint, uint64_t peer, const char* data, size_t length) {
    if (!Open() || length > kMaxFrameLength) {
        return false;
    }
    std::string bytes = EncodeDataHeader(endpoint, peer, length);
    bytes.append(data, length);
    {
        std::lock_guard lock(mutex_);
        if (out_.size() - outOffset_ + bytes.size() > kMaxQueued) {
            return false;
        }
    }
    Append(std::move(bytes));
    return true;
}

void Link::Close() {
    if (closeRequested_.exchange(true) || done_) {
        return;
    }
    // The BYE goes out directly: the queue may hold a lot, and the peer only needs to know.
    const std::string bye = EncodeFrame(Frame{.type = FrameType::kBye, .payload = {}});
    [[maybe_unused]] auto n = send(fd_, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd_, SHUT_RDWR);
    io_.Wake();
}

bool Link::WantsWrite() {
    std::lock_guard lock(mutex_);
    return outOffset_ < out_.size();
}

void Link::OnWritable() {
    std::lock_guard lock(mutex_);
    while (outOffset_ < out_.size()) {
        const ssize_t n = send(fd_, out_.data() + outOffset_, out_.size() - outOffset_,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        outOffset_ += static_cast<size_t>(n);
        lastSend_ = Clock::now();
    }
    if (outOffset_ >= out_.size()) {
        out_.clear();
        outOffset_ = 0;
    }
}

void Link::OnReadable() {
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Finish();
        return;
    }
    if (n < 0) {
        return;
    }
    lastRecv_ = Clock::now();
    reader_.Feed(buffer, static_cast<size_t>(n));
    Frame frame;
    for (;;) {
        const auto result = reader_.Next(frame);
        if (result == FrameReader::Result::kNeedMore) {
            return;
        }
        if (result == FrameReader::Result::kBad) {
            Finish();
            return;
        }
        if (!helloSeen_ && frame.type != FrameType::kHello) {
            Finish();
            return;
        }
        if (frame.type == FrameType::kHello) {
            if (helloSeen_) {
                Finish();
                return;
            }
            helloSeen_ = true;
        }
        if (frame.type == FrameType::kPing) {
            SendControl(Frame{.type = FrameType::kPong, .payload = {}});
            continue;
        }
        if (frame.type == FrameType::kPong) {
            continue;
        }
        if (frame.type == FrameType::kBye || !onFrame || !onFrame(frame)) {
            Finish();
            return;
        }
        if (done_) {
            return;
        }
    }
}

void Link::OnTick(Clock::time_point now) {
    if (closeRequested_) {
        Finish();
        return;
    }
    if (!helloSeen_ && now - created_ >= timing_.helloTimeout) {
        Finish();
        return;
    }
    if (now - lastRecv_ >= timing_.silenceLimit) {
        Finish();
        return;
    }
    bool ping = false;
    {
        std::lock_guard lock(mutex_);
        ping = now - lastSend_ >= timing_.pingEvery && out_.empty();
        if (ping) {
            lastSend_ = now;
        }
    }
    if (ping) {
        SendControl(Frame{.type = FrameType::kPing, .payload = {}});
    }
}

bool Link::Done() {
    if (closeRequested_ && !done_) {
        Finish();
    }
    return done_;
}

void Link::Finish() {
    if (done_.exchange(true)) {
        return;
    }
    shutdown(fd_, SHUT_RDWR);
    if (onClosed) {
        onClosed();
    }
    onFrame = nullptr;
    onClosed = nullptr;
}

}  // namespace zel::ipc
