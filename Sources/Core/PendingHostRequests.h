#pragma once

#include <cstdint>
#include <functional>
#include <future>

namespace kx::data {
class SendData;
class SendDataResponse;
}  // namespace kx::data

// Requests to the host that expect an answer. Each request gets a message id; the host answers
// with a SendData that repeats it (through zelSendData). Ids are process-wide and keep counting
// across instances.
namespace zel {

using HostAnswerHandler = std::function<void(const kx::data::SendData& answer)>;

// Numbers `request`, registers `onAnswer` under that id and sends the request. The entry exists
// before the request leaves, so an answer from inside the host's callback finds it.
void SendRequestToHost(kx::data::SendDataResponse& request, HostAnswerHandler onAnswer);

// The same with a future the caller waits on (for a bounded time: the host may never answer).
std::future<kx::data::SendData> RequestFromHost(kx::data::SendDataResponse& request);

// Hands `answer` to the request waiting for its message id. False when none waits (id 0 never
// answers anything); the message then goes on to the ordinary dispatch. An id at or above the
// next id moves the counter past it, so later requests never reuse an id the host has used.
bool CompletePendingHostRequest(const kx::data::SendData& answer);

// The id the next request will carry (for diagnostics and tests).
int32_t NextHostMessageId();

// Forgets every pending request (their futures break) and starts the ids at `next` again. Only
// tests call this.
void ResetPendingHostRequestsForTesting(int32_t next = 1);

}  // namespace zel
