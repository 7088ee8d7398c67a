// The browser's only way out: what each request to the proxy reaches, and its teardown with
// clients still connected. Only loopback is ever connected to; other addresses are recorded.
#include "platform/webview/AddressProxy.h"

#include "LoopbackServer.h"
#include "platform/webview/WebPageHost.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zel::webview {
namespace {

using test::LoopbackServer;

sockaddr_storage ProxyTestIpv4(const char* text) {
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &v4.sin_addr);
    return address;
}

// Reads what arrives within a second (or until the other side ends).
std::string ProxyTestRead(int fd, size_t atMost) {
    std::string out;
    char buffer[4096];
    while (out.size() < atMost) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, atMost - out.size()));
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// A SOCKS5 client: the reply code to a request for host:port (the connection in *fd when
// asked for), -1 when the proxy gave no reply.
int ProxyTestRequest(uint16_t proxyPort, uint8_t command, const std::string& host, uint16_t port,
                     int* fd = nullptr) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage proxy = ProxyTestIpv4("127.0.0.1");
    reinterpret_cast<sockaddr_in&>(proxy).sin_port = htons(proxyPort);
    if (::connect(s, reinterpret_cast<sockaddr*>(&proxy), sizeof(sockaddr_in)) != 0) {
        ::close(s);
        return -1;
    }
    std::string hello = {5, 1, 0};
    std::string request = {5, char(command), 0, 3, char(host.size())};
    request += host;
    request += {char(port >> 8), char(port & 0xff)};
    (void)!::write(s, hello.data(), hello.size());
    const std::string choice = ProxyTestRead(s, 2);
    (void)!::write(s, request.data(), request.size());
    const std::string reply = ProxyTestRead(s, 10);
    if (choice != std::string({5, 0}) || reply.size() != 10) {
        ::close(s);
        return -1;
    }
    if (fd != nullptr)
        *fd = s;
    else
        ::close(s);
    return uint8_t(reply[1]);
}

struct ProxyTestNetwork {
    std::mutex mutex;
    std::vector<std::string> dialed;  // addresses other than loopback the proxy tried
    int refusals = 0;

    AddressProxy::Options Options() {
        AddressProxy::Options options;
        options.verdict = [](const std::string& host) -> std::optional<bool> {
            if (host == "allowed.test")
                return true;  // the host's own server, allowed by name
            if (WebPageHost::IsPrivateHost(host))
                return false;
            return std::nullopt;
        };
        options.addressRefused = [](const sockaddr_storage& address) {
            return WebPageHost::IsPrivateAddress(&address);
        };
        options.resolve = [](const std::string& name) {
            std::vector<sockaddr_storage> out;
            if (name == "allowed.test" || name == "loopback.test")
                out.push_back(ProxyTestIpv4("127.0.0.1"));
            if (name == "public.test" || name == "mixed.test")
                out.push_back(ProxyTestIpv4("198.51.100.7"));
            if (name == "mixed.test")
                out.push_back(ProxyTestIpv4("10.0.0.1"));
            return out;
        };
        options.connect = [this](const sockaddr_storage& address) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            if ((ntohl(v4.sin_addr.s_addr) >> 24) == 127)
                return AddressProxy::ConnectWithin(address, std::chrono::seconds(5));
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            std::lock_guard lock(mutex);
            dialed.push_back(text);
            return -1;
        };
        options.refused = [this] {
            std::lock_guard lock(mutex);
            ++refusals;
        };
        return options;
    }
};

TEST(AddressProxy, EachRequestReachesOnlyWhatItsCheckAllows) {
    LoopbackServer server("hello");
    const uint16_t port = uint16_t(server.Port());
    struct Case {
        const char* host;
        uint8_t command;
        int reply;
        const char* dialed;  // where the proxy went other than loopback; "" for nowhere
        bool refusal;
    };
    const Case cases[] = {
        {"allowed.test", 1, 0, "", false},             // allowed by name: connected, relayed
        {"public.test", 1, 5, "198.51.100.7", false},  // checked, then only that address
        {"mixed.test", 1, 2, "", true},                // one private address refuses the name
        {"loopback.test", 1, 2, "", true},             // a name for loopback
        {"127.0.0.1", 1, 2, "", true},                 // a literal
        {"LOCALHOST.", 1, 2, "", true},                // a spelling of localhost
        {"[::1]", 1, 2, "", true},                     // IPv6 loopback
        {"::ffff:127.0.0.1", 1, 2, "", true},          // mapped IPv4, unbracketed
        {"unknown.test", 1, 4, "", false},             // no address
        {"allowed.test", 2, 7, "", false},             // BIND is not offered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " command " + std::to_string(c.command));
        ProxyTestNetwork network;
        AddressProxy proxy(network.Options());
        ASSERT_TRUE(proxy.Start());
        int fd = -1;
        EXPECT_EQ(ProxyTestRequest(proxy.Port(), c.command, c.host, port, &fd), c.reply);
        if (c.reply == 0 && fd >= 0) {
            const std::string get = "GET /through HTTP/1.1\r\nHost: allowed.test\r\n\r\n";
            (void)!::write(fd, get.data(), get.size());
            const std::string answer = ProxyTestRead(fd, 4096);
            EXPECT_NE(answer.find("200 OK"), std::string::npos);
            EXPECT_NE(answer.find("hello"), std::string::npos);
        }
        if (fd >= 0)
            ::close(fd);
        std::lock_guard lock(network.mutex);
        EXPECT_EQ(network.dialed,
                  *c.dialed ? std::vector<std::string>{c.dialed} : std::vector<std::string>{});
        EXPECT_EQ(network.refusals > 0, c.refusal);
    }
}

// Teardown never waits on the browser: clients halfway through their request and tunnels
// still open end with the proxy.
TEST(AddressProxy, TeardownEndsOpenClientsAndTunnels) {
    LoopbackServer server("hello");
    ProxyTestNetwork network;
    auto proxy = std::make_unique<AddressProxy>(network.Options());
    ASSERT_TRUE(proxy->Start());
    // Half a greeting: the proxy waits for the rest.
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address = ProxyTestIpv4("127.0.0.1");
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(proxy->Port());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in)), 0);
    (void)!::write(idle, "\x05", 1);
    // A tunnel the server keeps open: it has not sent its request yet.
    int tunnel = -1;
    ASSERT_EQ(ProxyTestRequest(proxy->Port(), 1, "allowed.test", uint16_t(server.Port()), &tunnel),
              0);
    const auto started = std::chrono::steady_clock::now();
    proxy.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(ProxyTestRead(idle, 16), "");  // ended without a reply
    EXPECT_EQ(ProxyTestRead(tunnel, 16), "");
    ::close(idle);
    ::close(tunnel);
}

}  // namespace
}  // namespace zel::webview
