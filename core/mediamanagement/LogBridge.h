#pragma once

// Hands the media service's log lines to the host through one logging thread.

#include <string>

#include "HostCallback.h"
#include "MediaCore.h"

namespace media::logbridge {

// Name of the environment variable holding the filter directives (default "debug").
inline constexpr const char* kFilterVariable = "ZEL_MEDIA_LOG";
inline constexpr std::size_t kQueueCapacity = 1024;

// Once per process: only the first call sets the bridge up; every later one writes the failure
// line to standard error, and its callback is never called.
void Register(const HostCallback& cb);
// Ends the logging thread for good, waiting for a delivery in progress unless called from the
// log callback; nothing reaches the host after it, and no later Register restores delivery.
void Unregister();

bool Enabled(LogLevel level, const char* target);
void Submit(LogLevel level, const char* target, std::string line);

// Encodes a LogEntry {1 message, 2 level, 3 target}.
std::string EncodeLogEntry(const std::string& line, LogLevel level, const std::string& target);

}  // namespace media::logbridge
