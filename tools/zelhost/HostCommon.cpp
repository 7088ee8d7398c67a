// The state the files of the zelhost process share, and the one printer they all write with.
#include "HostCommon.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "HostApi.h"
#include "HostLink.h"

namespace zelhost {

namespace {
// Holds the process-wide state and the two helpers that write about it. Print formats straight to
// stdout, while ResultName turns an engine result into fixed text such a line can carry. The mutex
// guards only printing; the host objects and the allocator pointer defined below are not covered
// by it.
std::mutex g_printMutex;
}  // namespace

// The lock is held through the flush, so a line is written out in full before another thread's
// text can start.
void Print(const char* format, ...) {
    std::lock_guard lock(g_printMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

HostApi& g_hostApi = *new HostApi;
HostLink& g_hostLink = *new HostLink;
HostAnswers::Allocator g_transferAlloc = nullptr;

const char* ResultName(ZelResult result) {
    switch (result) {
        case ZEL_RESULT_SUCCESS:
            return "success";
        case ZEL_RESULT_ALREADY_DONE:
            return "already done";
        case ZEL_RESULT_NOT_ACTED_ON:
            return "not acted on";
        case ZEL_RESULT_INVALID_ARGUMENT:
            return "invalid argument";
        case ZEL_RESULT_OUT_OF_MEMORY:
            return "out of memory";
        case ZEL_RESULT_SHUTTING_DOWN:
            return "shutting down";
        case ZEL_RESULT_BAD_REQUEST:
            return "bad request";
        case ZEL_RESULT_NOT_FOUND:
            return "not found";
        case ZEL_RESULT_NOT_READY:
            return "not ready";
        case ZEL_RESULT_MEDIA_UNAVAILABLE:
            return "media unavailable";
        case ZEL_RESULT_ENGINE_START_FAILED:
            return "engine start failed";
        case ZEL_RESULT_RECORDING_NO_SPACE:
            return "recording: no space";
        case ZEL_RESULT_GENERIC_FAILURE:
            return "failure";
        default:
            // A code without a name above is judged by its sign alone: below zero reads "refused",
            // zero or more reads "accepted".
            return result < 0 ? "refused" : "accepted";
    }
}

}  // namespace zelhost
