/*
 * Captures the call stack of the current thread or of a signal context with libunwind, and formats
 * captured frames as text. Both capture functions prepare a cursor and hand it to Walk, which
 * collects StackFrame records from the innermost frame outwards. Formatting is a separate pass
 * over those records: WriteFrames chooses the text for each frame and LineWriter keeps whole lines
 * within the buffer. A caller's buffer receives the lines that fit, while FormatStackFrames starts
 * over with a larger one when its own fills up.
 */
#include "core/logging/StackWalk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <libunwind.h>
#include <ucontext.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zel {
namespace {

// Falls back to the name as given when it cannot be demangled, as with a plain C symbol such as
// main, so a known symbol is not lost.
std::string Demangle(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return {};
    }
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) {
        std::free(readable);
        return name;
    }
    std::string result(readable);
    // __cxa_demangle allocates its result with malloc, so it has to be released with free once
    // copied.
    std::free(readable);
    return result;
}

// Resolves the frame at the cursor. Return addresses point after the call, so every frame but the
// first (and frames interrupted by a signal) is looked up one byte earlier to stay inside the
// calling function.
StackFrame ResolveFrame(unw_cursor_t& cursor, bool exactAddress) {
    StackFrame frame;
    unw_word_t ip = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    frame.pc = static_cast<std::uintptr_t>(ip);
    // Only the dladdr lookup uses the adjusted address; frame.pc keeps the original. A return
    // address of 0x1000 is looked up as 0xFFF, and 0 is left alone because subtracting would wrap
    // to the highest address.
    const std::uintptr_t lookup = exactAddress || frame.pc == 0 ? frame.pc : frame.pc - 1;

    char name[1024];
    unw_word_t offset = 0;
    // A name too long for the buffer makes this call fail, which leaves the symbol empty for the
    // dladdr fallback below.
    if (unw_get_proc_name(&cursor, name, sizeof(name), &offset) == 0 && name[0] != '\0') {
        frame.symbol = Demangle(name);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0) {
        if (info.dli_fname != nullptr) {
            frame.module = info.dli_fname;
        }
        frame.moduleBase = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        if (frame.symbol.empty() && info.dli_sname != nullptr) {
            frame.symbol = Demangle(info.dli_sname);
        }
    }
    return frame;
}

// Steps over `skip` frames without resolving them, then collects at most maxFrames. `firstIsExact`
// says whether the starting address is the instruction itself rather than a return address.
std::vector<StackFrame> Walk(unw_cursor_t& cursor, std::size_t skip, std::size_t maxFrames,
                             bool firstIsExact) {
    std::vector<StackFrame> frames;
    // The reservation is capped so that a very large maxFrames does not allocate memory for frames
    // that may not exist.
    frames.reserve(maxFrames < 64 ? maxFrames : 64);
    bool exact = firstIsExact;
    for (;;) {
        if (skip > 0) {
            --skip;
        } else {
            if (frames.size() >= maxFrames) {
                break;
            }
            frames.push_back(ResolveFrame(cursor, exact));
        }
        // Read before stepping, because it describes the current frame but applies to the next
        // one: the caller of a signal frame was interrupted, so its address is exact. Skipped
        // frames update it too.
        exact = unw_is_signal_frame(&cursor) > 0;
        // Zero means the outermost frame was reached and a negative value means unwinding failed;
        // either way the frames gathered so far are returned.
        if (unw_step(&cursor) <= 0) {
            break;
        }
    }
    return frames;
}

// "libzelcore.so.1" -> "libzelcore": the name a reader recognises a module by.
std::string ShortModuleName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t so = name.find(".so");
    if (so != std::string_view::npos && so > 0) {
        return std::string(name.substr(0, so));
    }
    // Names without ".so" lose only their last extension, so "tool.exe" becomes "tool". A dot in
    // first position is kept, since cutting there would leave an empty name.
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) {
        return std::string(name.substr(0, dot));
    }
    return std::string(name);
}

// Frames of a managed runtime are noise to the reader of a crash report; they are counted instead.
bool IsManagedModule(std::string_view name) {
    // Matches anywhere in the name and is case-sensitive, so "libcoreclr" counts as managed
    // through "clr".
    for (std::string_view marker :
         {"clr", "PresentationCore", "PresentationFramework", "WindowsBase"}) {
        if (name.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Compiler-generated lambda names carry a hash that differs per build; "<lambda>" reads the same
// in every report.
std::string ShortenLambdaNames(const std::string& symbol) {
    static constexpr std::string_view kOpen = "<lambda_";
    std::string out;
    out.reserve(symbol.size());
    std::size_t pos = 0;
    while (pos < symbol.size()) {
        const std::size_t found = symbol.find(kOpen, pos);
        if (found == std::string::npos) {
            break;
        }
        std::size_t end = found + kOpen.size();
        while (end < symbol.size() && IsHexDigit(symbol[end])) {
            ++end;
        }
        // At least one hex digit and a closing '>' are required: "<lambda_1f>" becomes "<lambda>",
        // while "<lambda_>" and "<lambda_xyz>" stay as they are. Both branches move pos past the
        // opening text, so the loop always advances.
        if (end > found + kOpen.size() && end < symbol.size() && symbol[end] == '>') {
            out.append(symbol, pos, found - pos);
            out.append("<lambda>");
            pos = end + 1;
        } else {
            out.append(symbol, pos, end - pos);
            pos = end;
        }
    }
    out.append(symbol, pos, std::string::npos);
    return out;
}

// Appends formatted lines to a buffer it does not own. Once a line has been refused, full_ stays
// set and later lines are refused too, even shorter ones, so the output has no gap in the middle.
class LineWriter {
public:
    LineWriter(char* buffer, std::size_t length) : buffer_(buffer), length_(length) {
        if (length_ > 0) {
            buffer_[0] = '\0';
        }
    }

    bool Full() const { return full_; }
    std::size_t Written() const { return written_; }

    // Writes the line only when all of it fits next to the terminating zero.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (full_ || length_ == 0) {
            full_ = true;
            return;
        }
        const std::size_t room = length_ - written_;
        va_list args;
        va_start(args, format);
        const int needed = std::vsnprintf(buffer_ + written_, room, format, args);
        va_end(args);
        // vsnprintf returns the length without the terminating zero, so a room of 10 takes at most
        // 9 characters. On refusal, the zero put back at written_ removes the partly written line.
        if (needed < 0 || static_cast<std::size_t>(needed) >= room) {
            buffer_[written_] = '\0';
            full_ = true;
            return;
        }
        written_ += static_cast<std::size_t>(needed);
    }

private:
    char* buffer_;
    std::size_t length_;
    std::size_t written_ = 0;
    bool full_ = false;
};

}  // namespace

// signalContext must point to a complete context of the kind a signal handler receives, because
// sizeof(unw_context_t) bytes are copied from it.
std::vector<StackFrame> CaptureSignalStack(const void* signalContext, std::size_t maxFrames) {
    if (signalContext == nullptr || maxFrames == 0) {
        return {};
    }
    // libunwind takes the context by non-const pointer but only reads it; a copy keeps the
    // caller's context untouched all the same.
    unw_context_t context;
    std::memcpy(&context, signalContext, sizeof(context));
    unw_cursor_t cursor;
    // The flag tells libunwind that the starting address is the interrupted instruction, not a
    // return address; passing true to Walk makes the same distinction for the module lookup.
    if (unw_init_local2(&cursor, &context, UNW_INIT_SIGNAL_FRAME) != 0) {
        return {};
    }
    return Walk(cursor, 0, maxFrames, true);
}

// Must stay out of line: the walk drops one extra frame for this function, and inlining it would
// drop a real caller instead. A skip of 0 therefore starts at the direct caller.
__attribute__((noinline)) std::vector<StackFrame> CaptureCurrentStack(std::size_t skip,
                                                                      std::size_t maxFrames) {
    if (maxFrames == 0) {
        return {};
    }
    // On x86-64 libunwind's context is the ucontext_t that getcontext fills; libunwind's own
    // getcontext lives only in its local-only library, which is deliberately not linked.
    unw_context_t context;
    if (getcontext(&context) != 0) {
        return {};
    }
    unw_cursor_t cursor;
    if (unw_init_local(&cursor, &context) != 0) {
        return {};
    }
    // The first frame is this function itself.
    return Walk(cursor, skip + 1, maxFrames, false);
}

namespace {

std::size_t WriteFrames(const std::vector<StackFrame>& frames, char* buffer, std::size_t length,
                        bool* full) {
    *full = false;
    if (buffer == nullptr) {
        return 0;
    }
    LineWriter out(buffer, length);
    int managed = 0;
    bool anyResolved = false;
    // Writes the pending count as one line and resets it, so three managed frames followed by a
    // native one give "[3 frames of managed code]" before the native line. With nothing pending it
    // writes nothing.
    auto flushManaged = [&] {
        if (managed > 0) {
            out.Write("[%d frames of managed code]\n", managed);
            managed = 0;
        }
    };
    for (const StackFrame& frame : frames) {
        if (out.Full()) {
            break;
        }
        const std::string moduleName =
            frame.module.empty() ? std::string() : ShortModuleName(frame.module);
        if (!frame.symbol.empty()) {
            const std::string symbol = ShortenLambdaNames(frame.symbol);
            if (!frame.module.empty()) {
                if (IsManagedModule(moduleName)) {
                    ++managed;
                } else {
                    flushManaged();
                    out.Write("%s!%s\n", moduleName.c_str(), symbol.c_str());
                }
            } else {
                out.Write("%s\n", symbol.c_str());
            }
            anyResolved = true;
        } else if (!frame.module.empty()) {
            if (IsManagedModule(moduleName)) {
                ++managed;
            } else {
                flushManaged();
                // The offset from the module base does not depend on where the module was loaded:
                // pc 0x7F10 with base 0x7000 prints as 0x0000000000000F10.
                out.Write(" %s+0x%016" PRIXPTR "\n", moduleName.c_str(),
                          frame.pc - frame.moduleBase);
            }
        } else {
            flushManaged();
            // Raw addresses are printed only until some frame has had a symbol; after that, a
            // frame with neither symbol nor module gets the placeholder.
            if (anyResolved) {
                out.Write("[Unresolved Frame]\n");
            } else {
                out.Write("0x%016" PRIXPTR "\n", frame.pc);
            }
        }
    }
    *full = out.Full();
    return out.Written();
}

}  // namespace

std::size_t WriteStackFrames(const std::vector<StackFrame>& frames, char* buffer,
                             std::size_t length) {
    bool full = false;
    return WriteFrames(frames, buffer, length, &full);
}

// Returns 0 only for a null argument. A result of 1 does not promise any text: the length may be
// zero or negative, or the capture may have found no frames.
int32_t WriteSignalStackTrace(const void* signalContext, char* buffer, int32_t length) {
    if (signalContext == nullptr || buffer == nullptr) {
        return 0;
    }
    // Has to come before the cast below, which would turn a negative length into a huge size.
    if (length <= 0) {
        return 1;
    }
    WriteStackFrames(CaptureSignalStack(signalContext), buffer, static_cast<std::size_t>(length));
    return 1;
}

std::string FormatStackFrames(const std::vector<StackFrame>& frames) {
    // A first guess of 256 bytes per frame: two frames start with 576 bytes, and the next attempt
    // uses 1152.
    std::string text(frames.size() * 256 + 64, '\0');
    for (;;) {
        bool full = false;
        const std::size_t written = WriteFrames(frames, text.data(), text.size(), &full);
        if (!full) {
            text.resize(written);
            return text;
        }
        // The next pass formats every frame again from the beginning, so nothing from the
        // shortened attempt is kept.
        text.assign(text.size() * 2, '\0');
    }
}

}  // namespace zel
