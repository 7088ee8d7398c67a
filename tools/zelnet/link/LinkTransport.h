#pragma once

// The links of one helper to the other members of its group, over TCP: it dials members and
// takes links that members dialed, runs the handshake of LinkSession on each (so a peer is heard
// only once it proved the group's secret), seals what is sent, measures the peer's clock with
// every heartbeat and drops a link that falls silent. One I/O thread runs every socket and timer
// and calls the callbacks; no lock of ours is held while they run. Asio stays in the .cpp file.
//
// On the wire a dialer first writes the four bytes "ZLNK", so a port shared with HTTP can tell a
// link from a request; then both sides write frames, each a 32-bit little-endian length and the
// LinkSession frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/zelnet/link/ClockSyncEstimator.h"
#include "tools/zelnet/link/LinkSession.h"

namespace zelnet::link {

inline constexpr char kLinkPreamble[] = "ZLNK";
// The down reason of a dialed link whose peer closed after our proof, without its own.
inline constexpr char kProofRefusedReason[] = "peer did not take our proof of the group secret";

class LinkTransport {
public:
    struct Options {
        LinkIdentity self;
        // The group's secret: a setting (the group definition the host keeps), never built in.
        // Without one the transport neither dials nor accepts.
        std::string secret;
        std::chrono::milliseconds handshakeTimeout{10'000};
        // An accepted socket must prove the secret within this: until then it holds one of the
        // unproven places below, not a link's.
        std::chrono::milliseconds unprovenTimeout{3'000};
        // Zero: no heartbeat and no silence limit (tests send their own clock probes).
        std::chrono::milliseconds heartbeat{1'000};
        std::chrono::milliseconds silenceLimit{3'000};
        uint32_t maxFrameBytes = 4u * 1024u * 1024u;
        // Links at once, up or being dialed; a link beyond them is closed at once. The group has
        // at most 32 members. Accepted sockets that have not proven the secret count apart.
        size_t maxLinks = 64;
        // Accepted sockets still in their handshake, in all and per address (an IPv6 address
        // counts by its /64); a socket beyond them is closed at once.
        size_t maxUnproven = 16;
        size_t maxUnprovenPerAddress = 4;
        // Whether an address is a member's: its sockets are bounded per address only, so
        // strangers filling the unproven places cannot keep the group's members out.
        std::function<bool(const std::string& address)> knownAddress;
        // Sockets of a shared port still being looked at; beyond them a socket goes to
        // `notLink` at once (the API server, with its own limits).
        size_t maxSniffing = 256;
        // Failed handshakes an address may have per window, over all its sockets, before it is
        // turned away; a socket opened earlier has no proof checked once its address is.
        size_t maxFailures = 5;
        std::chrono::steady_clock::duration failureWindow = std::chrono::minutes(1);
        // The clock the peers' clocks are measured against, in ns; CLOCK_MONOTONIC by default.
        std::function<uint64_t()> clockNs;
        // The limiter's clock; steady_clock by default.
        std::function<std::chrono::steady_clock::time_point()> limiterClock;
    };

    struct Callbacks {
        // The peer proved the secret; its hello's identity.
        std::function<void(uint64_t link, const LinkIdentity& peer)> up;
        std::function<void(uint64_t link, const LinkMessage& message)> message;
        std::function<void(uint64_t link, const ClockEstimate& estimate)> clock;
        // Once for every link, up or not, unless Stop came first. `reason` never holds a secret.
        std::function<void(uint64_t link, const std::string& reason)> down;
    };

    struct Stats {
        uint64_t refused = 0;       // accepted sockets turned away (failure limiter, link cap)
        uint64_t authFailures = 0;  // handshakes that failed (wrong secret, bad hello)
        uint64_t badFrames = 0;     // sealed frames altered, replayed or out of order
    };

    LinkTransport(Options options, Callbacks callbacks);
    // Stops. Never from inside one of the callbacks.
    ~LinkTransport();
    LinkTransport(const LinkTransport&) = delete;
    LinkTransport& operator=(const LinkTransport&) = delete;

    // Listens on `address` (an IP literal) and `port` (0: any free port).
    bool Listen(const std::string& address, uint16_t port, std::string& error);
    uint16_t ListenPort() const { return listenPort_.load(); }
    // Starts a link to a member; its id, or 0 when `ip` is not an IP literal, the port is 0 or
    // there is no secret.
    uint64_t Dial(const std::string& ip, uint16_t port);
    // Takes over an accepted socket whose first bytes are the preamble, still unread (a link
    // that came in on a port shared with HTTP). `peerAddress` is the socket's remote address.
    // No callback follows for a socket the failure limiter or the link cap turns away.
    uint64_t Adopt(int fd, const std::string& peerAddress);
    // An accepted socket of a port shared with HTTP: once its first bytes arrived, a link (they
    // are the preamble) is adopted, anything else goes to `notLink` with the socket unread, on
    // the I/O thread. A socket that says nothing within the handshake time-out is closed. One
    // the transport has not looked at when it stops (or that comes after) goes to `handBack`
    // unread, on the I/O thread or the caller's; without `handBack` it is closed.
    void Sniff(int fd, const std::string& peerAddress, std::function<void(int fd)> notLink,
               std::function<void(int fd)> handBack = {});
    // Sends once the link is up (queued until then). False for an unknown or ended link.
    bool Send(uint64_t link, LinkMessage message);
    // A clock round now, besides the heartbeat's.
    bool SendClockProbe(uint64_t link);
    void Close(uint64_t link);
    // The address a link's socket reached or came from, and whether it was accepted; false for
    // an unknown link.
    bool LinkAddress(uint64_t link, std::string& address, bool& accepted);
    // Forgets the failed handshakes of `address` (an IP literal), so it is heard again at once.
    void Forgive(const std::string& address);
    // Closes once what was sent on it has gone out (two seconds at most).
    void CloseAfterSend(uint64_t link);
    // Ends every link and the listener, then joins the I/O thread; no callback runs afterwards.
    // Idempotent. Never from inside one of the callbacks.
    void Stop();

    Stats GetStats() const;
    size_t LinkCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<uint16_t> listenPort_{0};
};

}  // namespace zelnet::link
