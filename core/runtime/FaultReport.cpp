/*
 * Translates a POSIX fault signal into a Windows exception code and renders it as report text.
 * ClassifyFault derives the code from the signal and its detail code and carries the addresses
 * over. FormatFaultReport then joins the code, the wording from FaultKindText and the location
 * into a head line, and appends the stack trace.
 */
#include "core/runtime/FaultReport.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>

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
    // Begins with a space, so it can follow the code directly, and a code without a text leaves no
    // gap.
    const char* text;
};

// Access violation and in-page error are absent because FaultKindText builds their wording with
// the address. The table also covers codes that CodeOf does not produce, such as the breakpoint.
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

uint32_t CodeOf(const FaultSignal& fault) {
    switch (fault.signo) {
        case SIGSEGV:
            // Both arrive as SIGSEGV; the distance to the thread's stack, judged when the signal
            // was read, tells them apart.
            return fault.stackOverflow ? kStackOverflow : kAccessViolation;
        case SIGBUS:
            // Apart from misalignment, a bus error typically means that a mapped page could not be
            // supplied, for example past the end of a shortened file.
            return fault.siCode == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
        case SIGFPE:
            // Every branch of this inner switch returns, so control does not run on into SIGILL.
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
                // Takes FPE_FLTINV and also codes not listed above, such as the 0 of a signal sent
                // by hand.
                default:
                    return kFloatInvalidOperation;
            }
        case SIGILL:
            return fault.siCode == ILL_PRVOPC || fault.siCode == ILL_PRVREG ? kPrivilegedInstruction
                                                                            : kIllegalInstruction;
        default:
            // Matches no entry of kKindTexts, so the report shows the bare code.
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
    if (fault.code == kAccessViolation || fault.code == kInPageError) {
        char text[96];
        // A write to address 16 gives " (access violation writing address 0x0000000000000010)".
        // With 64-bit addresses the longest result has 54 characters, which fits the buffer.
        std::snprintf(text, sizeof(text), " (%s %s address 0x%016" PRIXPTR ")",
                      fault.code == kAccessViolation ? "access violation" : "in-page error",
                      fault.write ? "writing" : "reading", fault.address);
        return text;
    }
    for (const KindText& kind : kKindTexts) {
        if (kind.code == fault.code) {
            return kind.text;
        }
    }
    return {};
}

std::string FormatFaultReport(const FaultDescription& fault, const std::string& trace) {
    char head[192];
    // An integer division by zero at 0x401000 gives "Exception 0xc0000094 (integer divide-by-zero)
    // at location 0x0000000000401000". The two line ends leave an empty line before the trace.
    std::snprintf(head, sizeof(head), "Exception 0x%08x%s at location 0x%016" PRIXPTR "\n\n",
                  fault.code, FaultKindText(fault).c_str(), fault.location);
    return head + trace;
}

}  // namespace zel::event_loop
