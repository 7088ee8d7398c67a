// A link socket as a stranger on the network opens it: the bytes go to a real LinkTransport over
// loopback, preamble, frame lengths and hello included, in pieces of the size the first byte
// picks (its high bit puts the preamble in front). The transport must never read out of bounds,
// never hold a frame larger than a hello before the proof, and never bring up a link for a peer
// that does not know the secret.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include "FuzzTarget.h"

#include "tools/zelnet/link/LinkTransport.h"

namespace {

struct PrefaceHarness {
    std::atomic<int> ups{0};
    std::unique_ptr<zelnet::link::LinkTransport> transport;
    uint16_t port = 0;

    PrefaceHarness() {
        zelnet::link::LinkTransport::Options options;
        options.self.ip = "127.0.0.1";
        options.self.port = 6000;
        options.self.name = "fuzz";
        options.self.group.fill(7);
        options.secret = "fuzz secret";
        options.heartbeat = std::chrono::milliseconds(0);
        options.unprovenTimeout = std::chrono::milliseconds(500);
        // Every input is a stranger from loopback: the limiter would turn all but the first
        // few away and the handshake would go unexercised.
        options.maxFailures = std::numeric_limits<size_t>::max();
        zelnet::link::LinkTransport::Callbacks callbacks;
        callbacks.up = [this](uint64_t, const zelnet::link::LinkIdentity&) { ++ups; };
        transport = std::make_unique<zelnet::link::LinkTransport>(options, callbacks);
        std::string error;
        if (transport->Listen("127.0.0.1", 0, error)) {
            port = transport->ListenPort();
        }
    }
};

void SendChunk(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

ZEL_FUZZ_TARGET(LinkPreface) {
    static PrefaceHarness harness;
    if (size == 0 || harness.port == 0) {
        return 0;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(harness.port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    std::string bytes;
    if ((data[0] & 0x80) != 0) {
        bytes.assign(zelnet::link::kLinkPreamble, 4);
    }
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t chunk = (data[0] & 0x7f) == 0 ? bytes.size() : (data[0] & 0x7f);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        SendChunk(fd, bytes.data() + at, std::min(chunk, bytes.size() - at));
    }
    ::shutdown(fd, SHUT_WR);
    // Until the transport closes the socket (at the end of the input at the latest).
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            break;
        }
    }
    ::close(fd);
    if (harness.ups.load() != 0) {
        __builtin_trap();  // a link came up without the secret
    }
    return 0;
}
