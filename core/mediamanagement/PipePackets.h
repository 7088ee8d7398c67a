#pragma once

// The version handshake and the packets on a connected helper socket, as the client's loop runs
// them: each awaits the socket without blocking a thread. A time limit is the caller's: it closes
// the socket, and the pending read or write then fails.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <optional>
#include <string>
#include <variant>

#include "Transport.h"

namespace media {

using PipeSocket = asio::local::stream_protocol::socket;

// Sends the 8-byte version request and judges the helper's 8-byte answer; reads nothing beyond
// it, so the first packet that follows is read whole.
asio::awaitable<std::variant<Version, HandshakeFailure>> PerformHandshake(PipeSocket& socket,
                                                                          Version requested);

// One packet: u64 little-endian length, then the payload. Lengths over kMaxPacket fail.
asio::awaitable<std::variant<std::string, IoError>> ReadPacket(PipeSocket& socket);
// The length, then the payload, each written in full before this returns.
asio::awaitable<std::optional<IoError>> WritePacket(PipeSocket& socket, const std::string& payload);

}  // namespace media
