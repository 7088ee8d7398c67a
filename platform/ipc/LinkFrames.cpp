/*
 * Turns Frame values into the bytes of the hub link and back. Both directions share the same
 * little-endian helpers, and FixedSize lets the reader check the length the writer should have
 * produced. EncodeFrame builds a whole frame, while EncodeDataHeader builds just the front of a
 * data frame. On the receiving side Feed appends raw bytes to a buffer and Next is called in a
 * loop until it stops returning kFrame. Once a frame breaks the format, bad_ stays set, Feed
 * ignores further input and Next keeps answering kBad.
 */
#include "platform/ipc/LinkFrames.h"

#include <cstring>

namespace zel::ipc {
namespace {

// Low byte first whatever the host's byte order: 300 (0x12c) becomes 2c 01 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

uint32_t GetU32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // The step through uint8_t matters where char is signed: a byte of 0xff would otherwise
        // widen to 0xffffffff and set the higher bytes too.
        v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    }
    return v;
}

uint64_t GetU64(const char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    }
    return v;
}

// Fixed body size of each type (data: the part before the payload); -1 for unknown types.
int FixedSize(uint8_t type) {
    switch (static_cast<FrameType>(type)) {
        case FrameType::kHello:
            return 8;
        case FrameType::kRegister:
        case FrameType::kUnregister:
            return 4;
        case FrameType::kData:
            return 12;
        case FrameType::kPeer:
            return 13;
        case FrameType::kEndpoint:
            return 5;
        case FrameType::kPing:
        case FrameType::kPong:
        case FrameType::kBye:
            return 0;
    }
    // The switch has no default label, so a byte outside the enum ends up here; Next treats the
    // negative size as a bad type.
    return -1;
}

}  // namespace

std::string EncodeFrame(const Frame& frame) {
    std::string body;
    body.push_back(static_cast<char>(frame.type));
    switch (frame.type) {
        case FrameType::kHello:
            PutU32(body, frame.version);
            PutU32(body, static_cast<uint32_t>(frame.clientId));
            // A payload of another length is left out, because the reader accepts a HELLO body of
            // 8 or 40 bytes and nothing between.
            if (frame.payload.size() == kLinkTokenLength) {
                body += frame.payload;
            }
            break;
        case FrameType::kRegister:
        case FrameType::kUnregister:
            PutU32(body, static_cast<uint32_t>(frame.endpoint));
            break;
        case FrameType::kData:
            PutU32(body, static_cast<uint32_t>(frame.endpoint));
            PutU64(body, frame.peer);
            body += frame.payload;
            break;
        case FrameType::kPeer:
            PutU32(body, static_cast<uint32_t>(frame.endpoint));
            PutU64(body, frame.peer);
            body.push_back(frame.flag ? 1 : 0);
            break;
        case FrameType::kEndpoint:
            PutU32(body, static_cast<uint32_t>(frame.endpoint));
            body.push_back(frame.flag ? 1 : 0);
            break;
        case FrameType::kPing:
        case FrameType::kPong:
        case FrameType::kBye:
            break;
    }
    std::string out;
    out.reserve(4 + body.size());
    PutU32(out, static_cast<uint32_t>(body.size()));
    out += body;
    return out;
}

std::string EncodeDataHeader(int32_t endpoint, uint64_t peer, size_t payloadLength) {
    std::string out;
    out.reserve(17);
    // The length covers the type byte, the 12 fixed bytes and the payload that the caller sends
    // next, but not itself. A 100-byte payload gives 113, while the header returned is 4 + 1 + 12
    // = 17 bytes.
    PutU32(out, static_cast<uint32_t>(1 + 12 + payloadLength));
    out.push_back(static_cast<char>(FrameType::kData));
    PutU32(out, static_cast<uint32_t>(endpoint));
    PutU64(out, peer);
    return out;
}

void FrameReader::Feed(const char* data, size_t length) {
    if (bad_ || length == 0) {
        return;
    }
    // Consumed bytes are cut off once they make up at least half of the buffer. With 100 bytes
    // held and 60 consumed, 40 are moved; waiting for the half keeps many small frames from each
    // shifting a large rest.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, length);
}

FrameReader::Result FrameReader::Next(Frame& frame) {
    if (bad_) {
        return Result::kBad;
    }
    const size_t available = buffer_.size() - offset_;
    if (available < 4) {
        return Result::kNeedMore;
    }
    const char* p = buffer_.data() + offset_;
    const uint32_t length = GetU32(p);
    // The 13 extra bytes are the type and the fixed part of a data frame, so a payload of exactly
    // kMaxFrameLength still passes. Checking here keeps a false length from making the reader
    // gather bytes without end.
    if (length < 1 || length > kMaxFrameLength + 13) {
        bad_ = true;
        return Result::kBad;
    }
    // The type is known as soon as its byte is here, so a bad type fails before the body arrives.
    if (available >= 5) {
        const int fixed = FixedSize(static_cast<uint8_t>(p[4]));
        const bool isData = static_cast<uint8_t>(p[4]) == static_cast<uint8_t>(FrameType::kData);
        const bool isHello = static_cast<uint8_t>(p[4]) == static_cast<uint8_t>(FrameType::kHello);
        const uint32_t size = length - 1;
        // These checks are what make the fixed offsets below valid: a data body has at least 12
        // bytes, so length - 13 cannot wrap, and a HELLO longer than 8 bytes holds a complete
        // token.
        const bool sizeOk = isData    ? size >= static_cast<uint32_t>(fixed)
                            : isHello ? size == 8 || size == 8 + kLinkTokenLength
                                      : size == static_cast<uint32_t>(fixed);
        if (fixed < 0 || !sizeOk) {
            bad_ = true;
            return Result::kBad;
        }
    }
    if (available < 4 + static_cast<size_t>(length)) {
        return Result::kNeedMore;
    }
    const char* body = p + 5;
    // Callers may reuse one Frame, so it is reset to keep fields of the previous frame from
    // showing through.
    frame = Frame{};
    frame.type = static_cast<FrameType>(static_cast<uint8_t>(p[4]));
    switch (frame.type) {
        case FrameType::kHello:
            frame.version = GetU32(body);
            frame.clientId = static_cast<int32_t>(GetU32(body + 4));
            if (length - 1 > 8) {
                frame.payload.assign(body + 8, kLinkTokenLength);
            }
            break;
        case FrameType::kRegister:
        case FrameType::kUnregister:
            frame.endpoint = static_cast<int32_t>(GetU32(body));
            break;
        case FrameType::kData:
            frame.endpoint = static_cast<int32_t>(GetU32(body));
            frame.peer = GetU64(body + 4);
            frame.payload.assign(body + 12, length - 13);
            break;
        case FrameType::kPeer:
            frame.endpoint = static_cast<int32_t>(GetU32(body));
            frame.peer = GetU64(body + 4);
            if (static_cast<uint8_t>(body[12]) > 1) {
                bad_ = true;
                return Result::kBad;
            }
            frame.flag = body[12] != 0;
            break;
        case FrameType::kEndpoint:
            frame.endpoint = static_cast<int32_t>(GetU32(body));
            if (static_cast<uint8_t>(body[4]) > 1) {
                bad_ = true;
                return Result::kBad;
            }
            frame.flag = body[4] != 0;
            break;
        case FrameType::kPing:
        case FrameType::kPong:
        case FrameType::kBye:
            break;
    }
    // The frame counts as consumed only here, after its fields were copied out; p and body point
    // into buffer_ until then.
    offset_ += 4 + length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return Result::kFrame;
}

}  // namespace zel::ipc
