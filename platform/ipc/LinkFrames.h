#pragma once

// The byte format of the hub link between the engine and its network helper: a frame is a
// 32-bit little-endian length of what follows, one type byte and the type's fields (integers
// little-endian). The reader is fed whatever the socket gave and hands back whole frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::ipc {

enum class FrameType : uint8_t {
    kHello = 1,       // u32 version, i32 client id[, the 32-byte token of a socket link]
    kRegister = 2,    // i32 endpoint
    kUnregister = 3,  // i32 endpoint
    kData = 4,        // i32 endpoint, u64 peer, payload
    kPeer = 5,        // i32 endpoint, u64 peer, u8 registered
    kEndpoint = 6,    // i32 endpoint, u8 up
    kPing = 7,
    kPong = 8,
    kBye = 9,
};

inline constexpr uint32_t kLinkVersion = 1;
// The secret a helper started by hand proves itself with on a listening hub socket.
inline constexpr size_t kLinkTokenLength = 32;
// Larger than any image or document the endpoints carry; a length above it is a broken peer.
inline constexpr uint32_t kMaxFrameLength = 64u * 1024u * 1024u;

struct Frame {
    FrameType type = FrameType::kPing;
    int32_t endpoint = 0;
    uint64_t peer = 0;
    uint32_t version = 0;  // kHello
    int32_t clientId = 0;  // kHello
    bool flag = false;     // kPeer: registered, kEndpoint: up
    std::string payload;   // kData; kHello: the token, when there is one
};

std::string EncodeFrame(const Frame& frame);
// Only the header of a data frame, so a payload can be appended without an extra copy.
std::string EncodeDataHeader(int32_t endpoint, uint64_t peer, size_t payloadLength);

class FrameReader {
public:
    enum class Result { kFrame, kNeedMore, kBad };

    void Feed(const char* data, size_t length);
    // kBad is final: the link must be closed.
    Result Next(Frame& frame);

private:
    std::string buffer_;
    size_t offset_ = 0;
    bool bad_ = false;
};

}  // namespace zel::ipc
