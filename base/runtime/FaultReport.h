#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::event_loop {

// A processor fault in the terms the host knows from the engine's crash reports: the exception
// codes and kind texts of the report format (0xC0000005 access violation, 0xC0000094 integer
// divide-by-zero, ...), mapped from the POSIX signal and its si_code.
struct FaultDescription {
    uint32_t code = 0;
    std::uintptr_t location = 0;  // the instruction that faulted
    std::uintptr_t address = 0;   // the memory address accessed, for access faults
    bool write = false;           // the access was a write
};

struct FaultSignal {
    int signo = 0;
    int siCode = 0;
    std::uintptr_t location = 0;
    std::uintptr_t address = 0;
    bool write = false;
    bool stackOverflow = false;  // the access hit the guard area below the thread's stack
};

FaultDescription ClassifyFault(const FaultSignal& fault);

// " (integer divide-by-zero)", " (access violation writing address 0x...)", or empty for codes
// without a kind text.
std::string FaultKindText(const FaultDescription& fault);

// "Exception 0x%08x<kind> at location 0x<16 hex digits>\n\n<trace>"
std::string FormatFaultReport(const FaultDescription& fault, const std::string& trace);

// The report's first line and the empty line after it ("Exception ...\n\n") into `buffer` of
// `length` characters, always terminated when length > 0, cut off when it does not fit. Returns
// the characters written without the zero. Async-signal-safe: no allocation, no locale, no
// library formatting, so the fault handler can use it.
std::size_t WriteFaultHead(const FaultDescription& fault, char* buffer, std::size_t length);

}  // namespace zel::event_loop
