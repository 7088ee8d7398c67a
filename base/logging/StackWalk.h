#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// One frame of a walked stack, as far as it could be resolved.
struct StackFrame {
    std::uintptr_t pc = 0;
    std::string module;  // path of the loaded file that holds pc; empty when none does
    std::uintptr_t moduleBase = 0;
    std::string symbol;  // readable (demangled) function name; empty when unresolved
};

inline constexpr std::size_t kMaxStackFrames = 128;

// The stack of a thread that received a signal, starting at the instruction that raised it.
// `signalContext` is the ucontext_t that an SA_SIGINFO handler receives.
std::vector<StackFrame> CaptureSignalStack(const void* signalContext,
                                           std::size_t maxFrames = kMaxStackFrames);

// The stack of the calling thread, starting at the caller of this function after leaving out
// `skip` more frames.
std::vector<StackFrame> CaptureCurrentStack(std::size_t skip = 0,
                                            std::size_t maxFrames = kMaxStackFrames);

// Writes one line per frame into `buffer`, which holds `length` characters including the
// terminating zero:
//   "module!symbol\n"                  resolved symbol in a known module
//   "symbol\n"                         resolved symbol, module unknown
//   " module+0x<16 hex digits>\n"      no symbol: the offset into the module
//   "0x<16 hex digits>\n"              nothing known, and no earlier frame was resolved
//   "[Unresolved Frame]\n"             nothing known, after a resolved frame
// Runs of frames in managed-runtime modules collapse into "[N frames of managed code]\n" before
// the next frame written. A line that does not fit ends the output; the text is always
// terminated. Returns the number of characters written (without the zero).
std::size_t WriteStackFrames(const std::vector<StackFrame>& frames, char* buffer,
                             std::size_t length);

// The same lines as one string.
std::string FormatStackFrames(const std::vector<StackFrame>& frames);

// The walk behind the exported stack walk: the stack of the thread a signal interrupted, written
// as by WriteStackFrames into the caller's buffer of `length` characters (a length of 0 or less
// writes nothing). Returns non-zero when the walk could run, 0 for a null context or buffer.
// Safe inside a signal handler: it allocates nothing, so symbol names stay mangled.
int32_t WriteSignalStackTrace(const void* signalContext, char* buffer, int32_t length);

}  // namespace zel
