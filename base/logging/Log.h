#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// Levels as the host's log function receives them.
enum LogLevel : int32_t {
    kLogInfo = 0,
    kLogWarning = 1,
    kLogError = 2,
};

// The host's log function. `text` is valid only during the call.
using LogSinkFunction = void (*)(int32_t level, const char* text, void* userData);

// Size of the per-thread buffer each log line is formatted into; longer lines are cut off so that
// the line and its terminating zero fit.
inline constexpr std::size_t kLogBufferSize = 65536;

// Installs the function every log line goes to. A null function silences logging. The function
// and its user data are swapped as one pair: a concurrent log call sees either the old pair or the
// new one, never a mix of both.
void SetLogSink(LogSinkFunction function, void* userData);

// printf-style logging at level 0, 1 and 2; callable from any thread at any time. Text that comes
// from outside must go through "%s", never be the format itself.
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zel
