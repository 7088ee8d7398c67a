/*
 * Checks the packet framing, the handshake and the pipe names of the media-management transport
 * against raw bytes. A Pair joins two ends of a local socket: the code under test runs as a
 * coroutine on one, while the test plays the other end with plain blocking reads and writes. Where
 * the peer must react while the coroutine runs, or sends more than the socket may buffer, it works
 * on a second thread that is joined before its results are read. Tables of cases pin the exact
 * error texts and codes, so a change of wording in the transport fails here.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/mediamanagement/PipePackets.h"
#include "core/mediamanagement/Transport.h"

namespace media {
namespace {

// A connected socket pair: `ours` is read and written by the code under test, on the loop of
// `io`, as the client's loop does; the peer is a plain blocking descriptor.
struct Pair {
    // Must stay declared before `ours`: members are built in order and destroyed in reverse, and
    // the socket needs its io_context on both occasions.
    asio::io_context io;
    PipeSocket ours{io};
    int peer = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // From here `ours` owns fds[0] and closes it; fds[1] stays a bare descriptor that the
        // destructor or ClosePeer has to close.
        ours.assign(asio::local::stream_protocol(), fds[0]);
        peer = fds[1];
    }
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
    // Runs one of the pipe operations on our socket to its end.
    template <typename T>
    T Run(asio::awaitable<T> operation) {
        // Filled by the coroutine, so T needs no default constructor. The lambda captures by
        // reference, which works because run() below returns only once the coroutine has finished.
        std::optional<T> out;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(operation)); },
            asio::detached);
        // run() leaves the context stopped when it runs out of work. Without the restart, a second
        // Run on the same Pair would return at once with `out` still empty.
        io.restart();
        io.run();
        return std::move(*out);
    }
    // The descriptor blocks, so a large string holds the caller here until the other side reads.
    // Call it from a second thread when the bytes may exceed the socket's buffer.
    void PeerWrite(const std::string& s) { ASSERT_EQ(::write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // The -1 keeps the destructor from closing the same descriptor number twice.
    void ClosePeer() { ::close(peer); peer = -1; }
    // Loops because a stream may hand over fewer bytes than asked for. On end of stream or an
    // error it returns what has arrived, so a short string shows the caller that bytes were
    // missing.
    std::string PeerRead(std::size_t n) {
        std::string s(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(peer, s.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        s.resize(got);
        return s;
    }
};

// Builds the eight-byte packet header, lowest byte first: 300 is 0x012C and becomes 2C 01 followed
// by six zero bytes.
std::string Le64(std::uint64_t n) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

TEST(Packets, LengthLimitAndEndsOfStream) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closeAfter;
        std::string payloadOrError;
        bool ok;
    };
    // In the two oversized cases the peer stays open and sends no payload, so the reader has to
    // refuse on the header alone; waiting for the payload would hang the test. A stream cut at or
    // inside the header reads "unexpected end of file", one cut inside the payload "early eof".
    const std::vector<Case> cases = {
        {"zero length", Le64(0), false, "", true},
        {"small", Le64(3) + "abc", false, "abc", true},
        {"one over the limit", Le64(1048577), false,
         "Size is suspiciously big: 1048577. Limit is 1048576 bytes", false},
        {"all ones", Le64(~0ull), false,
         "Size is suspiciously big: 18446744073709551615. Limit is 1048576 bytes", false},
        {"ends inside the header", std::string("\x03\x00\x00", 3), true, "unexpected end of file", false},
        {"ends at the start", "", true, "unexpected end of file", false},
        {"ends inside the payload", Le64(100) + std::string(10, 'x'), true, "early eof", false},
    };
    for (const auto& c : cases) {
        Pair p;
        p.PeerWrite(c.bytes);
        if (c.closeAfter) p.ClosePeer();
        auto result = p.Run(ReadPacket(p.ours));
        if (c.ok) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
            EXPECT_EQ(std::get<std::string>(result), c.payloadOrError) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<IoError>(result)) << c.name;
            EXPECT_EQ(std::get<IoError>(result).text, c.payloadOrError) << c.name;
        }
    }
}

TEST(Packets, ExactLimitAndByteByByteDelivery) {
    Pair p;
    // A megabyte may not fit into the socket's buffer, so the writes run beside the reads. The
    // header goes out one byte at a time to show that the reader puts it together from partial
    // reads.
    std::thread writer([&] {
        const std::string header = Le64(1048576);
        for (char c : header) p.PeerWrite(std::string(1, c));
        p.PeerWrite(std::string(1048576, 'z'));
        p.PeerWrite(Le64(1) + "n");
    });
    auto first = p.Run(ReadPacket(p.ours));
    // The one-byte packet directly follows the large one, so it comes out right only if the first
    // read stopped exactly at the end of its payload. Join after both reads, as the writer can
    // block until they drain the socket.
    auto second = p.Run(ReadPacket(p.ours));
    writer.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(first));
    EXPECT_EQ(std::get<std::string>(first).size(), 1048576u);
    EXPECT_EQ(std::get<std::string>(second), "n");
}

TEST(Packets, WriterSendsHeaderThenPayload) {
    Pair p;
    // The result of WritePacket tests false on success. An empty payload still sends its header of
    // eight zero bytes.
    ASSERT_FALSE(p.Run(WritePacket(p.ours, "")));
    EXPECT_EQ(p.PeerRead(8), Le64(0));
    ASSERT_FALSE(p.Run(WritePacket(p.ours, std::string(300, 'q'))));
    EXPECT_EQ(p.PeerRead(8), std::string("\x2C\x01\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(p.PeerRead(300), std::string(300, 'q'));
    p.ClosePeer();
    EXPECT_TRUE(p.Run(WritePacket(p.ours, "x")));
}

TEST(Handshake, AnswersAndTheirErrors) {
    struct Case {
        const char* name;
        std::string answer;
        bool close;
        int code;  // 0: accepted
        std::string text;
        Version accepted;
    };
    // An answer is a five-byte tag and three version bytes, so 00 09 02 after "mmvna" is reported
    // as 0.9.2. A refusal gives code 302, and every other failure here gives 301. The
    // end-of-stream texts differ by place: "early eof" inside the tag, "unexpected end of file"
    // when the tag is whole but the version is absent.
    const std::vector<Case> cases = {
        {"ack", std::string("mmvac\x01\x00\x00", 8), false, 0, "", {1, 0, 0}},
        {"ack of another version", std::string("mmvac\x02\x05\x01", 8), false, 0, "", {2, 5, 1}},
        {"nack",
         std::string("mmvna\x00\x09\x02", 8),
         false,
         302,
         "Version mismatch. Requested: Version { 1.0.0 }; latest available: Version { 0.9.2 }",
         {}},
        {"request instead of answer",
         std::string("mmver\x01\x00\x00", 8),
         false,
         301,
         "Error occured during handshake: Invalid command Ver (mmver: [109, 109, 118, 101, 114]), "
         "expected VER ('mmver') command Version { 1.0.0 }",
         {}},
        {"capital tag",
         std::string("MMVAC\x01\x00\x00", 8),
         false,
         301,
         "Error occured during handshake: Version error: Invalid command: [77, 77, 86, 65, 67]",
         {}},
        {"closed after five bytes",
         "mmvac",
         true,
         301,
         "Error occured during handshake: Version error: IO error: unexpected end of file",
         {}},
        {"closed inside the tag",
         "mmv",
         true,
         301,
         "Error occured during handshake: Version error: IO error: early eof",
         {}},
    };
    for (const auto& c : cases) {
        Pair p;
        std::string request;
        // Reads the request before it answers, as a real helper would, and needs its own thread
        // because Run occupies this one. `request` may be looked at only after the join.
        std::thread helper([&] {
            request = p.PeerRead(8);
            p.PeerWrite(c.answer);
            if (c.close) p.ClosePeer();
        });
        // A helper that never answers is the client's time limit (ClientTest, ServiceTest).
        const auto result = p.Run(PerformHandshake(p.ours, kRequestedVersion));
        helper.join();
        EXPECT_EQ(request, std::string("mmver\x01\x00\x00", 8)) << c.name;
        if (c.code == 0) {
            ASSERT_TRUE(std::holds_alternative<Version>(result)) << c.name;
            const auto v = std::get<Version>(result);
            EXPECT_EQ(VersionDisplay(v), VersionDisplay(c.accepted)) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<HandshakeFailure>(result)) << c.name;
            const auto& e = std::get<HandshakeFailure>(result).error;
            EXPECT_EQ(e.code, c.code) << c.name;
            EXPECT_EQ(e.description, c.text) << c.name;
        }
    }
}

TEST(Handshake, ThePacketBehindTheAnswerIsReadWhole) {
    Pair p;
    std::thread helper([&] {
        p.PeerRead(8);
        // The answer and a packet go out in one write. The handshake must take just its own eight
        // bytes, or the following ReadPacket would start in the middle of the header.
        p.PeerWrite(std::string("mmvac\x01\x00\x00", 8) + Le64(2) + "hi");
    });
    const auto shake = p.Run(PerformHandshake(p.ours, kRequestedVersion));
    helper.join();
    ASSERT_TRUE(std::holds_alternative<Version>(shake));
    const auto packet = p.Run(ReadPacket(p.ours));
    ASSERT_TRUE(std::holds_alternative<std::string>(packet));
    EXPECT_EQ(std::get<std::string>(packet), "hi");
}

TEST(PipeName, BaseIsAPlainNameInOurFolder) {
    auto ok = BuildPipeName("demo");
    ASSERT_TRUE(std::holds_alternative<std::string>(ok));
    const std::string path = std::get<std::string>(ok);
    EXPECT_NE(path.find("/demo_"), std::string::npos);
    EXPECT_EQ(path.substr(path.size() - 5), ".sock");
    auto empty = BuildPipeName("");
    ASSERT_TRUE(std::holds_alternative<std::string>(empty));
    EXPECT_NE(std::get<std::string>(empty).find("/_"), std::string::npos);
    // The explicit length 3 keeps the zero byte inside "a\0b"; built from the bare literal the
    // string would end at "a" and be a valid name.
    for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string("a\0b", 3)}) {
        EXPECT_TRUE(std::holds_alternative<IoError>(BuildPipeName(bad))) << bad;
    }
}

}  // namespace
}  // namespace media
