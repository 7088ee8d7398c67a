#include "base/logging/StackWalk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zel {
namespace {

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
    const std::uintptr_t lookup = exactAddress || frame.pc == 0 ? frame.pc : frame.pc - 1;

    char name[1024];
    unw_word_t offset = 0;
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

std::vector<StackFrame> Walk(unw_cursor_t& cursor, std::size_t skip, std::size_t maxFrames,
                             bool firstIsExact) {
    std::vector<StackFrame> frames;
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
        exact = unw_is_signal_frame(&cursor) > 0;
        if (unw_step(&cursor) <= 0) {
            break;
        }
    }
    return frames;
}

// "libzelcore.so.1" -> "libzelcore": the name a reader recognises a module by.
std::string_view ShortModuleName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t so = name.find(".so");
    if (so != std::string_view::npos && so > 0) {
        return name.substr(0, so);
    }
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) {
        return name.substr(0, dot);
    }
    return name;
}

// Frames of a managed runtime are noise to the reader of a crash report; they are counted instead.
bool IsManagedModule(std::string_view name) {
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

// Writes whole lines into the caller's buffer. It neither allocates nor calls the C library's
// formatting, because the signal-context walk runs inside signal handlers that may have
// interrupted the allocator.
class LineWriter {
public:
    LineWriter(char* buffer, std::size_t length) : buffer_(buffer), length_(length) {
        if (length_ > 0) {
            buffer_[0] = '\0';
        }
    }

    bool Full() const { return full_; }
    std::size_t Written() const { return written_; }

    void BeginLine() {
        lineStart_ = written_;
        if (length_ == 0) {
            full_ = true;
        }
    }

    void Text(std::string_view text) {
        for (char c : text) {
            Put(c);
        }
    }

    // Compiler-generated lambda names carry a hash that differs per build; "<lambda>" reads the
    // same in every report.
    void Symbol(std::string_view symbol) {
        static constexpr std::string_view kOpen = "<lambda_";
        std::size_t pos = 0;
        while (pos < symbol.size()) {
            const std::size_t found = symbol.find(kOpen, pos);
            if (found == std::string_view::npos) {
                break;
            }
            std::size_t end = found + kOpen.size();
            while (end < symbol.size() && IsHexDigit(symbol[end])) {
                ++end;
            }
            if (end > found + kOpen.size() && end < symbol.size() && symbol[end] == '>') {
                Text(symbol.substr(pos, found - pos));
                Text("<lambda>");
                pos = end + 1;
            } else {
                Text(symbol.substr(pos, end - pos));
                pos = end;
            }
        }
        Text(symbol.substr(pos));
    }

    // Sixteen upper-case hex digits, zero-padded.
    void Hex16(std::uintptr_t value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (int shift = 60; shift >= 0; shift -= 4) {
            Put(kDigits[(value >> shift) & 0xF]);
        }
    }

    void Decimal(int value) {
        char digits[12];
        std::size_t count = 0;
        unsigned magnitude =
            value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) {
            Put('-');
        }
        while (count > 0) {
            Put(digits[--count]);
        }
    }

    // Keeps the line only when all of it fits next to the terminating zero.
    void EndLine() {
        if (full_) {
            if (length_ > 0) {
                buffer_[lineStart_] = '\0';
            }
            written_ = lineStart_;
            return;
        }
        buffer_[written_] = '\0';
    }

private:
    void Put(char c) {
        if (full_ || written_ + 1 >= length_) {
            full_ = true;
            return;
        }
        buffer_[written_++] = c;
    }

    char* buffer_;
    std::size_t length_;
    std::size_t written_ = 0;
    std::size_t lineStart_ = 0;
    bool full_ = false;
};

// One frame as the writer sees it: views into storage the caller keeps alive.
struct FrameView {
    std::uintptr_t pc = 0;
    std::string_view module;
    std::uintptr_t moduleBase = 0;
    std::string_view symbol;
};

// Turns frames into lines one at a time, so that a walk can write each frame as it resolves it
// and keep nothing but the current frame.
class FrameWriter {
public:
    FrameWriter(char* buffer, std::size_t length) : out_(buffer, length) {}

    bool Full() const { return out_.Full(); }
    std::size_t Written() const { return out_.Written(); }

    void Write(const FrameView& frame) {
        if (out_.Full()) {
            return;
        }
        const std::string_view moduleName =
            frame.module.empty() ? std::string_view() : ShortModuleName(frame.module);
        if (!frame.symbol.empty()) {
            if (!frame.module.empty()) {
                if (IsManagedModule(moduleName)) {
                    ++managed_;
                } else {
                    FlushManaged();
                    out_.BeginLine();
                    out_.Text(moduleName);
                    out_.Text("!");
                    out_.Symbol(frame.symbol);
                    out_.Text("\n");
                    out_.EndLine();
                }
            } else {
                out_.BeginLine();
                out_.Symbol(frame.symbol);
                out_.Text("\n");
                out_.EndLine();
            }
            anyResolved_ = true;
        } else if (!frame.module.empty()) {
            if (IsManagedModule(moduleName)) {
                ++managed_;
            } else {
                FlushManaged();
                out_.BeginLine();
                out_.Text(" ");
                out_.Text(moduleName);
                out_.Text("+0x");
                out_.Hex16(frame.pc - frame.moduleBase);
                out_.Text("\n");
                out_.EndLine();
            }
        } else {
            FlushManaged();
            out_.BeginLine();
            if (anyResolved_) {
                out_.Text("[Unresolved Frame]\n");
            } else {
                out_.Text("0x");
                out_.Hex16(frame.pc);
                out_.Text("\n");
            }
            out_.EndLine();
        }
    }

private:
    void FlushManaged() {
        if (managed_ > 0) {
            out_.BeginLine();
            out_.Text("[");
            out_.Decimal(managed_);
            out_.Text(" frames of managed code]\n");
            out_.EndLine();
            managed_ = 0;
        }
    }

    LineWriter out_;
    int managed_ = 0;
    bool anyResolved_ = false;
};

}  // namespace

std::vector<StackFrame> CaptureSignalStack(const void* signalContext, std::size_t maxFrames) {
    if (signalContext == nullptr || maxFrames == 0) {
        return {};
    }
    // libunwind takes the context by non-const pointer but only reads it; a copy keeps the
    // caller's context untouched all the same.
    unw_context_t context;
    std::memcpy(&context, signalContext, sizeof(context));
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, &context, UNW_INIT_SIGNAL_FRAME) != 0) {
        return {};
    }
    return Walk(cursor, 0, maxFrames, true);
}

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
    FrameWriter out(buffer, length);
    for (const StackFrame& frame : frames) {
        if (out.Full()) {
            break;
        }
        out.Write({frame.pc, frame.module, frame.moduleBase, frame.symbol});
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

namespace {

// Finds the function that holds `pc` in the symbol table of the file `path` (the full table,
// falling back to the dynamic one) and copies its name into `name`. It maps the file instead of
// reading it into memory, because this runs inside signal handlers: the symbol lookups of the
// unwinding and dynamic-loading libraries allocate, and only exported names are known to the
// loader. False when the file or the symbol cannot be found.
bool FindSymbolInFile(const char* path, std::uintptr_t pc, std::uintptr_t base, char* name,
                      std::size_t nameLength) {
    if (path == nullptr || path[0] == '\0' || nameLength == 0) {
        return false;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        close(fd);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const auto* header = static_cast<const Elf64_Ehdr*>(mapped);
    bool found = false;
    const bool valid = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
                       header->e_ident[EI_CLASS] == ELFCLASS64 &&
                       header->e_shentsize == sizeof(Elf64_Shdr) && header->e_shoff < size &&
                       header->e_shnum <= (size - header->e_shoff) / sizeof(Elf64_Shdr);
    if (valid) {
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
        // Shared objects and position-independent programs hold addresses relative to their base.
        const std::uintptr_t target = header->e_type == ET_DYN ? pc - base : pc;
        for (Elf64_Word wanted :
             {static_cast<Elf64_Word>(SHT_SYMTAB), static_cast<Elf64_Word>(SHT_DYNSYM)}) {
            for (std::size_t i = 0; i < header->e_shnum && !found; ++i) {
                const Elf64_Shdr& table = sections[i];
                if (table.sh_type != wanted || table.sh_entsize != sizeof(Elf64_Sym) ||
                    table.sh_link >= header->e_shnum || table.sh_offset > size ||
                    table.sh_size > size - table.sh_offset) {
                    continue;
                }
                const Elf64_Shdr& strings = sections[table.sh_link];
                if (strings.sh_offset > size || strings.sh_size > size - strings.sh_offset) {
                    continue;
                }
                const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + table.sh_offset);
                const std::size_t count = table.sh_size / sizeof(Elf64_Sym);
                for (std::size_t k = 0; k < count; ++k) {
                    const Elf64_Sym& symbol = symbols[k];
                    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                        target < symbol.st_value || target - symbol.st_value >= symbol.st_size ||
                        symbol.st_name >= strings.sh_size) {
                        continue;
                    }
                    const char* text =
                        reinterpret_cast<const char*>(bytes + strings.sh_offset + symbol.st_name);
                    const std::size_t room = strings.sh_size - symbol.st_name;
                    std::size_t n = 0;
                    while (n < room && n + 1 < nameLength && text[n] != '\0') {
                        name[n] = text[n];
                        ++n;
                    }
                    name[n] = '\0';
                    found = n > 0;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
    }
    munmap(mapped, size);
    return found;
}

}  // namespace

// Runs inside the host's signal handlers, which may have interrupted the allocator or a lock the
// allocator holds: it walks into fixed storage on the stack and writes each frame as it is
// resolved, and never allocates. Names stay mangled here, because the demangler allocates.
int32_t WriteSignalStackTrace(const void* signalContext, char* buffer, int32_t length) {
    if (signalContext == nullptr || buffer == nullptr) {
        return 0;
    }
    if (length <= 0) {
        return 1;
    }
    FrameWriter out(buffer, static_cast<std::size_t>(length));
    unw_context_t context;
    std::memcpy(&context, signalContext, sizeof(context));
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, &context, UNW_INIT_SIGNAL_FRAME) != 0) {
        return 1;
    }
    bool exact = true;
    char name[1024];
    for (std::size_t count = 0; count < kMaxStackFrames && !out.Full(); ++count) {
        unw_word_t ip = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        FrameView frame;
        frame.pc = static_cast<std::uintptr_t>(ip);
        const std::uintptr_t lookup = exact || frame.pc == 0 ? frame.pc : frame.pc - 1;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0) {
            if (info.dli_fname != nullptr) {
                frame.module = info.dli_fname;
            }
            frame.moduleBase = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            if (FindSymbolInFile(info.dli_fname, lookup, frame.moduleBase, name, sizeof(name))) {
                frame.symbol = name;
            } else if (info.dli_sname != nullptr) {
                frame.symbol = info.dli_sname;
            }
        }
        out.Write(frame);
        exact = unw_is_signal_frame(&cursor) > 0;
        if (unw_step(&cursor) <= 0) {
            break;
        }
    }
    return 1;
}

std::string FormatStackFrames(const std::vector<StackFrame>& frames) {
    std::string text(frames.size() * 256 + 64, '\0');
    for (;;) {
        bool full = false;
        const std::size_t written = WriteFrames(frames, text.data(), text.size(), &full);
        if (!full) {
            text.resize(written);
            return text;
        }
        text.assign(text.size() * 2, '\0');
    }
}

}  // namespace zel
