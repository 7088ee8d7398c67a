/*
 * Checks the frame codec from both sides: what EncodeFrame writes must come back out of
 * FrameReader, and malformed bytes must stop the reader for good. Both tests feed raw bytes and
 * drain the reader through ReadAll, which also reports why the draining stopped. No socket or
 * thread is involved, so a failure here points at the encoding or parsing alone.
 */
#include <gtest/gtest.h>

#include "platform/ipc/LinkFrames.h"

using namespace zel::ipc;

namespace {

// Calls Next until it returns something other than kFrame; that final result goes to last, which
// lets a caller tell a reader that wants more bytes from one that has failed.
std::vector<Frame> ReadAll(FrameReader& reader, FrameReader::Result* last = nullptr) {
    std::vector<Frame> frames;
    Frame frame;
    FrameReader::Result r;
    while ((r = reader.Next(frame)) == FrameReader::Result::kFrame) {
        frames.push_back(frame);
    }
    if (last != nullptr) {
        *last = r;
    }
    return frames;
}

TEST(LinkFrames, EveryTypeRoundTripsEvenFedByteByByte) {
    // The payload with an embedded zero is built with an explicit length of 3; from a plain
    // literal the string would stop after the a.
    const std::vector<Frame> frames = {
        {.type = FrameType::kHello, .version = kLinkVersion, .clientId = 1, .payload = {}},
        {.type = FrameType::kHello,
         .version = kLinkVersion,
         .clientId = 1,
         .payload = std::string(kLinkTokenLength, '\x7f')},  // a hand-started helper's token
        {.type = FrameType::kRegister, .endpoint = 12, .payload = {}},
        {.type = FrameType::kUnregister, .endpoint = 12, .payload = {}},
        {.type = FrameType::kData,
         .endpoint = 11,
         .peer = 0xfedcba9876543210ull,
         .payload = std::string("a\0b", 3)},
        {.type = FrameType::kData,
         .endpoint = 9,
         .peer = 7,
         .payload = {}},  // empty payload is legal
        {.type = FrameType::kPeer, .endpoint = 3, .peer = 1ull << 50, .flag = true, .payload = {}},
        {.type = FrameType::kEndpoint, .endpoint = 11, .flag = false, .payload = {}},
        {.type = FrameType::kPing, .payload = {}},
        {.type = FrameType::kBye, .payload = {}},
    };
    // All frames are joined into one stream, so the reader has to find each boundary itself.
    std::string wire;
    for (const auto& f : frames) {
        wire += EncodeFrame(f);
    }
    FrameReader reader;
    std::vector<Frame> got;
    // One byte per Feed splits every length, header and payload at every possible place.
    for (char c : wire) {
        reader.Feed(&c, 1);
        auto part = ReadAll(reader);
        got.insert(got.end(), part.begin(), part.end());
    }
    // Fatal on a mismatch, because the loop below indexes got by the size of frames.
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(got[i].type, frames[i].type) << i;
        EXPECT_EQ(got[i].endpoint, frames[i].endpoint) << i;
        EXPECT_EQ(got[i].peer, frames[i].peer) << i;
        EXPECT_EQ(got[i].flag, frames[i].flag) << i;
        EXPECT_EQ(got[i].payload, frames[i].payload) << i;
        EXPECT_EQ(got[i].clientId, frames[i].clientId) << i;
    }
}

TEST(LinkFrames, BrokenInputIsFinal) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first four bytes are a little-endian length that counts the type byte and the body: the
    // ping with a body has length 2, one for the type and one for the stray byte. Explicit sizes
    // keep the embedded zeros.
    const std::vector<Case> cases = {
        {"zero length", std::string("\0\0\0\0", 4)},
        {"huge length", std::string("\xff\xff\xff\x7f\x04", 5)},
        {"unknown type", std::string("\x01\0\0\0\x63", 5)},
        {"ping with a body", std::string("\x02\0\0\0\x07\x00", 6)},
        {"short data", std::string("\x05\0\0\0\x04\0\0\0\0", 9)},
        {"hello with a short token", std::string("\x0d\0\0\0\x01", 5) + std::string(12, '\0')},
        {"peer flag not 0 or 1", std::string("\x0e\0\0\0\x05", 5) + std::string(12, '\0') + "\x02"},
    };
    for (const auto& c : cases) {
        // A fresh reader for each case, since a bad result sticks.
        FrameReader reader;
        reader.Feed(c.bytes.data(), c.bytes.size());
        FrameReader::Result last;
        ReadAll(reader, &last);
        EXPECT_EQ(last, FrameReader::Result::kBad) << c.name;
        // Good bytes after a bad frame are not read: the link is closed.
        const std::string ping = EncodeFrame(Frame{.type = FrameType::kPing, .payload = {}});
        reader.Feed(ping.data(), ping.size());
        Frame f;
        EXPECT_EQ(reader.Next(f), FrameReader::Result::kBad) << c.name;
    }
}

}  // namespace
