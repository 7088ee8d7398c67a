#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

namespace kx::data {
class SendData;
class SendDataResponse;
}  // namespace kx::data

// Requests to the host that expect an answer. Each request gets a message id; the host answers
// with a SendData that repeats it (through zelSendData). Ids are process-wide and keep counting
// across instances.
//
// A request ends without an answer when it could not be sent (no SendDataResponse callback, or
// the request did not serialize) or when no answer came within kHostRequestTimeout (unless it
// was sent to wait until answered, see HostRequestWait): its future
// breaks (std::future_error, broken_promise) and its completion function is released without
// being called, together with whatever it holds. Expired requests are collected whenever a
// request is sent or an answer arrives, and by ExpireHostRequests; an answer that comes after its
// request ended is not consumed and goes on to the ordinary dispatch.
namespace zel {

class IClock;

using HostAnswerHandler = std::function<void(const kx::data::SendData& answer)>;

// How long a request waits for its answer. A host answers in well under a second; a minute
// leaves room for a busy host without letting forgotten requests pile up.
inline constexpr std::chrono::seconds kHostRequestTimeout{60};

// How long a request waits. Most wait kHostRequestTimeout; a question the operator answers (a
// capture's event name, a confirmation) waits until it is answered, however long they take.
enum class HostRequestWait { kTimed, kUntilAnswered };

// Numbers `request`, registers `onAnswer` under that id and sends the request. The entry exists
// before the request leaves, so an answer from inside the host's callback finds it. False when
// the request could not be sent; it has then ended (see above).
bool SendRequestToHost(kx::data::SendDataResponse& request, HostAnswerHandler onAnswer,
                       HostRequestWait wait = HostRequestWait::kTimed);

// The same with a future the caller waits on (for a bounded time: the host may never answer).
std::future<kx::data::SendData> RequestFromHost(kx::data::SendDataResponse& request);

// Ends every request whose time ran out. Returns how many ended.
int ExpireHostRequests();

// Hands `answer` to the request waiting for its message id. False when none waits (id 0 never
// answers anything); the message then goes on to the ordinary dispatch. An id at or above the
// next id moves the counter past it, so later requests never reuse an id the host has used.
bool CompletePendingHostRequest(const kx::data::SendData& answer);

// The id the next request will carry (for diagnostics and tests).
int32_t NextHostMessageId();

// Forgets every pending request (their futures break) and starts the ids at `next` again. Only
// tests call this.
void ResetPendingHostRequestsForTesting(int32_t next = 1);

// Now on the clock the requests' time is measured with, for callers that wait less than
// kHostRequestTimeout for an answer and give up on their own.
int64_t HostRequestClockNs();

// Replaces the clock the timeout is measured with; null restores the steady clock.
void SetHostRequestClockForTesting(std::shared_ptr<IClock> clock);

}  // namespace zel
