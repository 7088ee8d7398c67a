#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace media {

// The callback record a host passes with a call (same layout as ZelMediaCallback).
struct HostCallback {
    void* context = nullptr;
    void (*function)(void* context, const std::uint8_t* data, std::size_t length) = nullptr;
};

enum class CallbackResult { NullFunction = 0, Exception = 1, Delivered = 2 };

// Calls the host on this thread; no exception crosses back. A null data pointer is passed for an
// empty byte range.
CallbackResult CallHostCallback(const HostCallback& cb, const std::string& bytes) noexcept;
std::string CallbackErrorText(CallbackResult r);
// Calls and, when the call failed, writes "Can't call closure: ..." to standard error, whether
// or not the process is ending. `data` is passed as it is (the start's answer is a handle with
// length 0).
void DeliverNow(const HostCallback& cb, const std::uint8_t* data, std::size_t length) noexcept;
// DeliverNow of `bytes` (a null pointer for an empty range); once the process ends
// (EndHostDeliveries), it does nothing.
void DeliverToHost(const HostCallback& cb, const std::string& bytes) noexcept;
// From the process's end on, answers are not delivered: the host's code and statics may be gone.
void EndHostDeliveries() noexcept;

// The text of a failure caught at the boundary: a standard exception's what(), a thrown text as it
// stands, anything else "Weird panic: Any { .. }".
std::string DescribePanic(std::exception_ptr failure) noexcept;

}  // namespace media
