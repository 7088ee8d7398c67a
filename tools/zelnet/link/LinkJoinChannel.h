#pragma once

// The sockets a join by invitation runs over, apart from the group's links (the invitee knows no
// secret yet, so LinkTransport would not hear it). A dialer writes the preamble "ZJON" and then
// frames of a 32-bit little-endian length and the LinkJoinSession frame; on the API port a
// socket that starts with the preamble is taken here and anything else goes on unread. One I/O
// thread runs the sockets and calls the callbacks; no lock of ours is held while they run. Few
// connections at once: a join is one at a time, so more only serve someone knocking.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelnet::link {

inline constexpr char kJoinPreamble[] = "ZJON";

class LinkJoinChannel {
public:
    struct Callbacks {
        // A join came in from `address` (the remote IP as text; empty when unknown).
        std::function<void(uint64_t connection, const std::string& address)> accepted;
        std::function<void(uint64_t connection)> connected;  // our dial reached the invitee
        std::function<void(uint64_t connection, const std::string& frame)> frame;
        // Once for every connection that was accepted or dialed, unless Stop came first.
        std::function<void(uint64_t connection)> down;
    };

    static constexpr size_t kMaxConnections = 4;
    static constexpr size_t kMaxSniffing = 64;
    static constexpr uint32_t kMaxFrameBytes = 96 * 1024;

    // `idle`: a socket that says nothing for this long is closed (sniffing and connections).
    LinkJoinChannel(Callbacks callbacks, std::chrono::milliseconds idle);
    ~LinkJoinChannel();  // stops; never from inside a callback
    LinkJoinChannel(const LinkJoinChannel&) = delete;
    LinkJoinChannel& operator=(const LinkJoinChannel&) = delete;

    // 0 when `ip` is no IP literal or the port is 0.
    uint64_t Dial(const std::string& ip, uint16_t port);
    // An accepted socket of the API port: a join is adopted, anything else goes to `notJoin`
    // unread (on the I/O thread).
    void Sniff(int fd, std::function<void(int fd)> notJoin);
    void Send(uint64_t connection, std::string frame);
    void Close(uint64_t connection);
    // Ends every connection and joins the thread; no callback runs afterwards. Idempotent.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelnet::link
