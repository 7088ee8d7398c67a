/*
 * Opens a file once and reads it through that one descriptor. Open takes the descriptor after
 * checking it is a regular file, ReadHead and ReadAll read from it at fixed offsets, and Attach
 * wraps it in an AVIOContext whose callbacks FFmpeg uses to read and seek. Attach comes after Open
 * and before the format is opened. MediaDeadline and the two option setters limit how long and how
 * much FFmpeg works on the file.
 */
#include "platform/reroz/MediaOpenGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace reroz {

namespace {

int GuardedRead(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<const int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return AVERROR(errno);
        }
        // FFmpeg expects AVERROR_EOF at the end of the file, not a count of 0.
        return n == 0 ? AVERROR_EOF : int(n);
    }
}

int64_t GuardedSeek(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    // A size query must answer without moving the file position.
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

GuardedMediaFile::~GuardedMediaFile() {
    if (io_ != nullptr) {
        // FFmpeg may have replaced the buffer given in Attach, so the current one is freed through
        // the context, which does not free it itself.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool GuardedMediaFile::Open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    // Non-blocking: opening a named pipe for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return fail("cannot open '" + path + "' as media");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("'" + path + "' is not a regular file");
    }
    // O_NONBLOCK was needed just for the open, so the descriptor goes back to blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd_ = fd;
    return true;
}

size_t GuardedMediaFile::ReadHead(uint8_t* out, size_t size) {
    ssize_t n;
    do {
        // pread leaves the file position alone, so the demuxer still starts at byte 0 afterwards.
        n = fd_ >= 0 ? ::pread(fd_, out, size, 0) : -1;
    } while (n < 0 && errno == EINTR);
    return n > 0 ? size_t(n) : 0;
}

bool GuardedMediaFile::ReadAll(std::vector<uint8_t>* out, size_t maxBytes) {
    struct stat st {};
    // The size is checked before the resize, so a file over `maxBytes` costs no memory.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0 || size_t(st.st_size) > maxBytes) {
        return false;
    }
    out->resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
        const ssize_t n = ::pread(fd_, out->data() + done, out->size() - done, off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            out->resize(done);  // truncated while read: what was there
            return done > 0;
        }
        done += size_t(n);
    }
    return true;
}

bool GuardedMediaFile::Attach(AVFormatContext* format) {
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
        return false;
    }
    // The callbacks get the address of fd_, so this object must stay in place while the format is
    // in use.
    io_ = avio_alloc_context(buffer, kBufferSize, 0, &fd_, &GuardedRead, nullptr, &GuardedSeek);
    if (io_ == nullptr) {
        av_free(buffer);
        return false;
    }
    format->pb = io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

namespace {

int MediaDeadlineInterrupt(void* opaque) {
    return static_cast<const MediaDeadline*>(opaque)->Expired() ? 1 : 0;
}

}  // namespace

void MediaDeadline::Arm(AVFormatContext* format, std::chrono::milliseconds limit) {
    end_ = std::chrono::steady_clock::now() + limit;
    // FFmpeg keeps a pointer to this deadline, which must therefore outlive its use by `format`.
    format->interrupt_callback.callback = &MediaDeadlineInterrupt;
    format->interrupt_callback.opaque = this;
}

void MediaDeadline::Disarm() {
    end_ = std::chrono::steady_clock::time_point::max();
}

bool MediaDeadline::Expired() const {
    return std::chrono::steady_clock::now() >= end_;
}

void SetMediaProbeLimits(AVDictionary** formatOptions) {
    av_dict_set(formatOptions, "probesize", "5000000", 0);
    // Counted in microseconds: 5 seconds of media.
    av_dict_set(formatOptions, "analyzeduration", "5000000", 0);
    av_dict_set_int(formatOptions, "max_streams", kMaxMediaStreams, 0);
}

void SetMediaDecodeLimits(AVDictionary** codecOptions) {
    av_dict_set_int(codecOptions, "max_pixels", kMaxMediaPixels, 0);
}

}  // namespace reroz
