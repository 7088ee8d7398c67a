// One side of a link between helpers fed arbitrary frames from a peer: in its handshake (the
// first byte even) or once established (odd). It must never read out of bounds, and once it
// ended a link it stays ended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "FuzzTarget.h"

#include "tools/zelnet/link/LinkSession.h"

namespace {

zelnet::link::LinkIdentity Identity(uint16_t port) {
    zelnet::link::LinkIdentity identity;
    identity.ip = "127.0.0.1";
    identity.port = port;
    identity.name = "fuzz";
    identity.group.fill(7);
    return identity;
}

}  // namespace

ZEL_FUZZ_TARGET(LinkSession) {
    using zelnet::link::LinkMessage;
    using zelnet::link::LinkSession;
    if (size == 0) {
        return 0;
    }
    std::array<uint8_t, LinkSession::kNonceBytes> dialerNonce{};
    std::array<uint8_t, LinkSession::kNonceBytes> acceptorNonce{};
    acceptorNonce.fill(1);
    LinkSession acceptor(LinkSession::Role::kAcceptor, Identity(6000), "fuzz secret",
                         acceptorNonce);
    std::vector<std::string> out;
    std::vector<LinkMessage> got;
    if (data[0] % 2 == 1) {
        // Established first, with a dialer that knows the secret.
        LinkSession dialer(LinkSession::Role::kDialer, Identity(5000), "fuzz secret", dialerNonce);
        std::vector<std::string> toAcceptor;
        dialer.Start(toAcceptor);
        while (!toAcceptor.empty()) {
            std::vector<std::string> toDialer;
            for (const auto& frame : toAcceptor) {
                acceptor.OnFrame(frame, toDialer, got);
            }
            toAcceptor.clear();
            for (const auto& frame : toDialer) {
                dialer.OnFrame(frame, toAcceptor, got);
            }
        }
        if (!acceptor.Established()) {
            __builtin_trap();
        }
    }
    // Frames: a length byte and that many bytes.
    bool ended = false;
    size_t at = 1;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = at + length <= size ? length : size - at;
        const std::string frame(reinterpret_cast<const char*>(data) + at, take);
        at += take;
        const bool ok = acceptor.OnFrame(frame, out, got);
        if (ended && ok) {
            __builtin_trap();
        }
        ended = ended || !ok;
    }
    return 0;
}
