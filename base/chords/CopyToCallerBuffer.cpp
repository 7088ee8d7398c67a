#include "base/chords/CopyToCallerBuffer.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "base/logging/SendErrorToHost.h"

namespace zel::chords {
namespace {

// Ranges that share or touch a byte count as overlapping. Addresses are compared as integers:
// comparing pointers into different objects is not defined.
bool RangesTouch(uintptr_t first, size_t first_size, uintptr_t second, size_t second_size) {
    if (first < second) {
        return second - first <= first_size;
    }
    return first - second <= second_size;
}

}  // namespace

bool CopyToCallerBuffer(char* destination, const char* source, size_t size) {
    if (size == 0) {
        zel::SendErrorToHost("Tried to copy a zero-length string.");
        return false;
    }
    if (destination == nullptr || source == nullptr) {
        zel::SendErrorToHost("Tried to copy a string to or from a null pointer.");
        return false;
    }
    const size_t length = strnlen(source, size - 1);
    // The source side is measured by what the copy reads, not by the destination's size: a
    // short source text on the stack just below a large caller buffer is no hazard and must not
    // raise an error at the host.
    if (RangesTouch(reinterpret_cast<uintptr_t>(source), length + 1,
                    reinterpret_cast<uintptr_t>(destination), size)) {
        zel::SendErrorToHost("Tried to copy potentially overlapping strings.");
    }
    std::memmove(destination, source, length);
    destination[length] = '\0';
    return true;
}

}  // namespace zel::chords
