/*
 * Turns a caught processor fault into a Windows-style exception code and the text that reports it.
 * ClassifyFault maps the signal and its detail code to an exception code and keeps the addresses;
 * WriteFaultHead then formats the first line from that result, and FormatFaultReport puts the
 * stack trace after it. Classifying and writing the head run inside the signal handler, so that
 * path uses only constants, the stack and the caller's buffer. The functions returning std::string
 * allocate and belong outside the handler.
 */
#include "base/runtime/FaultReport.h"

#include <csignal>

namespace zel::event_loop {
namespace {

constexpr uint32_t kDatatypeMisalignment = 0x80000002;
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kInPageError = 0xC0000006;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t kFloatDivideByZero = 0xC000008E;
constexpr uint32_t kFloatInexactResult = 0xC000008F;
constexpr uint32_t kFloatInvalidOperation = 0xC0000090;
constexpr uint32_t kFloatOverflow = 0xC0000091;
constexpr uint32_t kFloatUnderflow = 0xC0000093;
constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kIntegerOverflow = 0xC0000095;
constexpr uint32_t kPrivilegedInstruction = 0xC0000096;
constexpr uint32_t kStackOverflow = 0xC00000FD;

struct KindText {
    uint32_t code;
    const char* text;
};

// Access violations and in-page errors are absent because AddKind words them itself, with the
// address. Each text starts with a space, so a code without an entry leaves no gap in the line.
constexpr KindText kKindTexts[] = {
    {0x80000001, " (guard page)"},
    {0x80000002, " (datatype misalignment)"},
    {0x80000003, " (breakpoint)"},
    {0x80000004, " (single-step)"},
    {0xC0000008, " (invalid handle)"},
    {0xC000001D, " (illegal instruction)"},
    {0xC0000025, " (non-continuable exception)"},
    {0xC0000026, " (invalid disposition)"},
    {0xC000008C, " (array bounds exceeded)"},
    {0xC000008D, " (floating-point denormal operand)"},
    {0xC000008E, " (floating-point divide-by-zero)"},
    {0xC000008F, " (floating-point inexact result)"},
    {0xC0000090, " (floating-point invalid operation)"},
    {0xC0000091, " (floating-point overflow)"},
    {0xC0000092, " (floating-point stack check)"},
    {0xC0000093, " (floating-point underflow)"},
    {0xC0000094, " (integer divide-by-zero)"},
    {0xC0000095, " (integer overflow)"},
    {0xC0000096, " (privileged instruction)"},
    {0xC00000FD, " (stack overflow)"},
};

// Appends to a fixed buffer without allocating; the fault handler formats with it.
class SafeText {
public:
    // Terminating at once makes the buffer a valid string even if nothing is added.
    SafeText(char* buffer, std::size_t length) : buffer_(buffer), length_(length) {
        if (length_ > 0) {
            buffer_[0] = '\0';
        }
    }
    void Add(const char* text) {
        for (; *text != '\0'; ++text) {
            Put(*text);
        }
    }
    // Hex digits of `value`, zero-padded to `digits`.
    void Hex(std::uint64_t value, int digits, bool upper) {
        const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // Starts at the highest digit: with 8 digits the first shift is 28, so 0xC0000005 gives
        // "c0000005" in lower case. Digits of the value above the requested count are dropped.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            Put(alphabet[(value >> shift) & 0xF]);
        }
    }
    // Counts the characters that fitted, without the terminator, so it can be passed straight to a
    // write call.
    std::size_t Size() const { return written_; }

private:
    void Put(char c) {
        // One byte stays reserved for the terminator: a 4-byte buffer takes 3 characters and the
        // rest is dropped silently.
        if (length_ == 0 || written_ + 1 >= length_) {
            return;
        }
        buffer_[written_++] = c;
        buffer_[written_] = '\0';
    }
    char* buffer_;
    std::size_t length_;
    std::size_t written_ = 0;
};

// Declared here because the functions below call it ahead of its definition.
void AddKind(const FaultDescription& fault, SafeText& text);

uint32_t CodeOf(const FaultSignal& fault) {
    switch (fault.signo) {
        case SIGSEGV:
            // Both arrive as SIGSEGV; the flag set from the thread's stack bounds tells them
            // apart.
            return fault.stackOverflow ? kStackOverflow : kAccessViolation;
        case SIGBUS:
            return fault.siCode == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
        case SIGFPE:
            switch (fault.siCode) {
                case FPE_INTDIV:
                    return kIntegerDivideByZero;
                case FPE_INTOVF:
                    return kIntegerOverflow;
                case FPE_FLTDIV:
                    return kFloatDivideByZero;
                case FPE_FLTOVF:
                    return kFloatOverflow;
                case FPE_FLTUND:
                    return kFloatUnderflow;
                case FPE_FLTRES:
                    return kFloatInexactResult;
                case FPE_FLTSUB:
                    return kArrayBoundsExceeded;
                default:
                    // Also taken for detail codes not listed, such as that of a SIGFPE sent by
                    // another process.
                    return kFloatInvalidOperation;
            }
        case SIGILL:
            return fault.siCode == ILL_PRVOPC || fault.siCode == ILL_PRVREG ? kPrivilegedInstruction
                                                                            : kIllegalInstruction;
        default:
            // AddKind has no text for 0, so the head then shows just the number and the location.
            return 0;
    }
}

}  // namespace

FaultDescription ClassifyFault(const FaultSignal& fault) {
    FaultDescription description;
    description.code = CodeOf(fault);
    description.location = fault.location;
    description.address = fault.address;
    description.write = fault.write;
    return description;
}

std::string FaultKindText(const FaultDescription& fault) {
    char text[128];
    SafeText out(text, sizeof(text));
    AddKind(fault, out);
    return std::string(text, out.Size());
}

// The longest head, an access violation, is 12 + 8 + 54 + 33 = 107 characters, which fits the
// buffers used here. Check them again when lengthening a text.
std::size_t WriteFaultHead(const FaultDescription& fault, char* buffer, std::size_t length) {
    SafeText out(buffer, length);
    out.Add("Exception 0x");
    out.Hex(fault.code, 8, false);
    AddKind(fault, out);
    out.Add(" at location 0x");
    out.Hex(fault.location, 16, true);
    out.Add("\n\n");
    return out.Size();
}

std::string FormatFaultReport(const FaultDescription& fault, const std::string& trace) {
    char head[192];
    const std::size_t size = WriteFaultHead(fault, head, sizeof(head));
    // The head already ends in a blank line, so the trace follows without a separator.
    return std::string(head, size) + trace;
}

namespace {

void AddKind(const FaultDescription& fault, SafeText& text) {
    // Only these two kinds show the accessed address and direction; for the others both are left
    // out of the text.
    if (fault.code == kAccessViolation || fault.code == kInPageError) {
        text.Add(fault.code == kAccessViolation ? " (access violation " : " (in-page error ");
        text.Add(fault.write ? "writing" : "reading");
        text.Add(" address 0x");
        text.Hex(fault.address, 16, true);
        text.Add(")");
        return;
    }
    for (const KindText& kind : kKindTexts) {
        if (kind.code == fault.code) {
            text.Add(kind.text);
            return;
        }
    }
}

}  // namespace

}  // namespace zel::event_loop
