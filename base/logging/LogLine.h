#pragma once

#include <cstdarg>
#include <cstddef>

namespace zel {

// A line of log text formatted into the calling thread's buffer. The buffer is made once per
// thread and reused; a line formatted while an outer one of the same thread is still in use (a
// sink that logs) gets a buffer of its own so the outer text stays intact.
class LogLine {
public:
    // `slot` picks one of the independent per-thread buffers (log lines, libxml2 messages).
    explicit LogLine(int slot = 0);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    // Bounded formatting: at most kLogBufferSize - 1 characters and the terminating zero.
    void Format(const char* format, va_list args);
    const char* Text() const { return buffer_; }

private:
    int slot_;
    bool nested_;
    char* buffer_;
};

}  // namespace zel
