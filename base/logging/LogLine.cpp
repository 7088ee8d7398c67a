/*
 * Lends each log line a per-thread buffer: the constructor claims the slot's buffer or, when an
 * outer line holds it, allocates a private one, and the destructor undoes whichever was done. The
 * claim is thread-local, so a line must be destroyed on the thread that made it.
 */
#include "base/logging/LogLine.h"

#include <cstdio>
#include <memory>

#include "base/logging/Log.h"

namespace zel {
namespace {

constexpr int kSlots = 2;

struct ThreadBuffers {
    std::unique_ptr<char[]> buffers[kSlots];
    bool inUse[kSlots] = {};
};

thread_local ThreadBuffers t_buffers;

}  // namespace

LogLine::LogLine(int slot) : slot_(slot < 0 || slot >= kSlots ? 0 : slot) {
    ThreadBuffers& own = t_buffers;
    nested_ = own.inUse[slot_];
    if (nested_) {
        buffer_ = new char[kLogBufferSize];
    } else {
        if (!own.buffers[slot_]) {
            own.buffers[slot_] = std::make_unique<char[]>(kLogBufferSize);
        }
        own.inUse[slot_] = true;
        buffer_ = own.buffers[slot_].get();
    }
    buffer_[0] = '\0';
}

LogLine::~LogLine() {
    if (nested_) {
        delete[] buffer_;
    } else {
        t_buffers.inUse[slot_] = false;
    }
}

void LogLine::Format(const char* format, va_list args) {
    if (format == nullptr) {
        buffer_[0] = '\0';
        return;
    }
    // Truncation returns the untruncated length and keeps the shortened text; only a negative
    // result, a formatting error, empties the line.
    if (std::vsnprintf(buffer_, kLogBufferSize, format, args) < 0) {
        buffer_[0] = '\0';
    }
}

}  // namespace zel
