// A real zelnet process on loopback against peers that break the rules: deeply nested JSON on
// every door that reads it, stage and link sockets that never log in or prove anything, a stage
// lockout across sockets, oversized frames before the proof, failed proofs spread over sockets
// and a join preamble held open. The attackers come from other loopback addresses (127.0.0.x) so
// that per-address bounds show against the clients that must still get in.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <memory>
#include <optional>

#include "tests/tools/zelnet/HelperProcess.h"
#include "tools/zelnet/link/LinkSession.h"

namespace {

using namespace zelnet_test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Reads until `text` arrived (true) or the socket closed or 10 s passed (false).
bool ReadUntil(int fd, const std::string& text, std::string* got = nullptr) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (all.find(text) == std::string::npos) {
        bool closed = false;
        const std::string more = ReadFor(fd, 100ms, &closed);
        all += more;
        if ((closed && all.find(text) == std::string::npos) ||
            std::chrono::steady_clock::now() > end) {
            break;
        }
    }
    if (got != nullptr) {
        *got = all;
    }
    return all.find(text) != std::string::npos;
}

// One HTTP request on a fresh connection; the whole answer (the helper closes after it).
std::string Http(uint16_t port, const std::string& method, const std::string& target,
                 const std::string& body, const char* source = "127.0.0.1",
                 const std::string& headers = {}) {
    const int fd = Dial(port, source);
    if (fd < 0) {
        return {};
    }
    std::string request =
        method + " " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    SendAll(fd, request);
    bool closed = false;
    std::string answer = ReadFor(fd, 10s, &closed);
    close(fd);
    return answer;
}

// A websocket client from `source`; empty when the handshake failed.
struct WsClient {
    asio::io_context io;
    std::optional<websocket::stream<tcp::socket>> ws;

    bool Open(uint16_t port, const std::string& target, const char* source = "127.0.0.1") {
        tcp::socket socket(io);
        beast::error_code ec;
        socket.open(tcp::v4(), ec);
        socket.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) {
            return false;
        }
        ws.emplace(std::move(socket));
        ws->handshake("127.0.0.1:" + std::to_string(port), target, ec);
        if (ec) {
            ws.reset();
            return false;
        }
        return true;
    }
    bool Send(const std::string& text) {
        beast::error_code ec;
        ws->write(asio::buffer(text), ec);
        return !ec;
    }
    // The next frame; nullopt when the socket ended or nothing came within `wait`.
    std::optional<std::string> Receive(std::chrono::milliseconds wait = 10s) {
        auto& socket = beast::get_lowest_layer(*ws);
        if (ws->next_layer().available() == 0) {
            pollfd p{socket.native_handle(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(wait.count())) != 1) {
                return std::nullopt;
            }
        }
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws->read(buffer, ec);
        if (ec) {
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }
    // True when the helper ended the socket within `wait`.
    bool ClosedWithin(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{beast::get_lowest_layer(*ws).native_handle(), POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                beast::flat_buffer buffer;
                beast::error_code ec;
                ws->read(buffer, ec);
                if (ec) {
                    return true;
                }
            }
        }
        return false;
    }
};

kx::data::ZelApiNetworkConfiguration Everything() {
    kx::data::ZelApiNetworkConfiguration c;
    c.set_enable_network(true);
    c.set_port(0);
    c.set_network_name("hostile");
    c.set_remote_enable(true);
    c.set_remote_control_enable(true);
    c.set_remote_control_password("front of house");
    c.set_stage_enable(true);
    c.set_stage_password("monitor wedge");
    c.set_tcp_stream_enable(true);
    c.set_tcp_stream_port(0);
    return c;
}

TEST(HostilePeerProcessTest, DeeplyNestedJsonIsRefusedOnEveryDoorAndTheHelperStaysUp) {
    HelperProcess helper("hostile");
    helper.Configure(Everything());
    const uint16_t port = helper.WaitForPort();
    ASSERT_NE(port, 0);
    ASSERT_NE(helper.StreamPort(), 0);
    const std::string deep(1'000'000, '[');

    // The session POST runs before any password check.
    EXPECT_EQ(Http(port, "POST", "/v1/session", deep).rfind("HTTP/1.1 400", 0), 0u);
    {
        WsClient client;  // the API websocket's first frame
        ASSERT_TRUE(client.Open(port, "/v1/ws"));
        ASSERT_TRUE(client.Send(deep.substr(0, 900'000)));
        const auto answer = client.Receive();
        EXPECT_TRUE(!answer || answer->find("\"status\":40") != std::string::npos);
    }
    {
        WsClient client;  // a stage display's first frame
        ASSERT_TRUE(client.Open(port, "/stage"));
        ASSERT_TRUE(client.Send("{\"acn\":\"ath\",\"x\":" + deep.substr(0, 60'000)));
        EXPECT_FALSE(client.Receive(300ms));  // dropped, not relayed, not answered
    }
    {
        const int fd = Dial(helper.StreamPort());  // the TCP stream's first line
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, deep.substr(0, 900'000) + "\n"));
        EXPECT_TRUE(ReadUntil(fd, "\"status\":401"));
        close(fd);
    }
    ASSERT_TRUE(helper.Alive());
    // Still serving: the right password opens a session.
    const std::string session =
        Http(port, "POST", "/v1/session", "{\"password\":\"front of house\"}");
    EXPECT_EQ(session.rfind("HTTP/1.1 200", 0), 0u) << session.substr(0, 200);
    const size_t at = session.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos);
    const std::string bearer = "Authorization: Bearer " + session.substr(at + 9, 64) + "\r\n";
    // Logging out ends the token.
    EXPECT_EQ(Http(port, "DELETE", "/v1/session", "", "127.0.0.1", bearer).substr(0, 12),
              "HTTP/1.1 204");
    EXPECT_EQ(Http(port, "DELETE", "/v1/session", "", "127.0.0.1", bearer).substr(0, 12),
              "HTTP/1.1 401");
}

TEST(HostilePeerProcessTest, StageSocketsThatNeverLogInAreBoundedAndClosed) {
    HelperProcess helper("hostile");
    helper.Configure(Everything());
    const uint16_t port = helper.WaitForPort();
    ASSERT_NE(port, 0);
    // One address holds as many silent stage sockets as it may; the next is turned away.
    std::vector<std::unique_ptr<WsClient>> silent;
    int opened = 0;
    for (int i = 0; i < 12; ++i) {
        auto client = std::make_unique<WsClient>();
        if (client->Open(port, "/stage", "127.0.0.2")) {
            ++opened;
            // A refused socket may finish its handshake before it is closed: count those alive.
            if (!client->ClosedWithin(50ms)) {
                silent.push_back(std::move(client));
            }
        }
    }
    EXPECT_EQ(silent.size(), 8u) << opened << " opened";
    // Another display still gets in and its login reaches the engine.
    WsClient display;
    ASSERT_TRUE(display.Open(port, "/stage", "127.0.0.3"));
    ASSERT_TRUE(display.Send(R"({"acn":"ath","pwd":"monitor wedge","ptl":610})"));
    EXPECT_TRUE(helper.WaitForFrame([](const Frame& frame) {
        return frame.type == FrameType::kData && frame.endpoint == 5 &&
               frame.payload.find("monitor wedge") != std::string::npos;
    }));
    // The silent ones are closed once their few seconds are up.
    for (auto& client : silent) {
        EXPECT_TRUE(client->ClosedWithin(15s));
    }
}

TEST(HostilePeerProcessTest, TheStageLockoutHoldsForEverySocketOfTheAddress) {
    HelperProcess helper("hostile");
    helper.Configure(Everything());
    const uint16_t port = helper.WaitForPort();
    ASSERT_NE(port, 0);
    // Sockets opened before the lockout, as a guesser would; the sixth before the last wrong
    // guess. Each opens just before its use: a socket that has not logged in within the
    // helper's few seconds is closed anyway, and a loaded machine can take that long.
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (int i = 0; i < 5; ++i) {
        for (int n = i == 4 ? 2 : 1; n > 0; --n) {
            sockets.push_back(std::make_unique<WsClient>());
            ASSERT_TRUE(sockets.back()->Open(port, "/stage", "127.0.0.4"));
        }
        ASSERT_TRUE(sockets[i]->Send(R"({"acn":"ath","pwd":"guess )" + std::to_string(i) + "\"}"));
        const auto answer = sockets[i]->Receive();
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("Your Password is incorrect"), std::string::npos);
    }
    // The right password on the sixth, older socket is neither checked nor passed on.
    ASSERT_TRUE(sockets[5]->Send(R"({"acn":"ath","pwd":"monitor wedge"})"));
    const auto answer = sockets[5]->Receive();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"ath\":false"), std::string::npos);
    EXPECT_NE(answer->find("Too many attempts"), std::string::npos);
    EXPECT_TRUE(sockets[5]->ClosedWithin(5s));
    // Nothing with the password reached the engine: the next stage frame it sees is another
    // address's login.
    WsClient other;
    ASSERT_TRUE(other.Open(port, "/stage", "127.0.0.5"));
    ASSERT_TRUE(other.Send(R"({"acn":"ath","pwd":"monitor wedge","who":"other"})"));
    bool leaked = false;
    EXPECT_TRUE(helper.WaitForFrame([&](const Frame& frame) {
        if (frame.type != FrameType::kData || frame.endpoint != 5) {
            return false;
        }
        leaked = leaked || frame.payload.find("\"who\"") == std::string::npos;
        return frame.payload.find("\"who\"") != std::string::npos;
    }));
    EXPECT_FALSE(leaked);
    // New sockets of the address are refused while it is locked.
    EXPECT_EQ(Http(port, "GET", "/stage", "", "127.0.0.4").rfind("HTTP/1.1 429", 0), 0u);
}

// A dialer's valid hello for the group GroupFor makes, claiming `port`.
std::string Hello(uint16_t port) {
    zelnet::link::LinkIdentity self;
    self.ip = "127.0.0.1";
    self.port = port;
    self.name = "intruder";
    self.group.fill(0x11);
    std::array<uint8_t, zelnet::link::LinkSession::kNonceBytes> nonce{};
    nonce.fill(7);
    zelnet::link::LinkSession session(zelnet::link::LinkSession::Role::kDialer, self,
                                      "not the group's secret", nonce);
    std::vector<std::string> out;
    session.Start(out);
    return out.empty() ? std::string() : LinkFrame(out.front());
}

TEST(HostilePeerProcessTest, UnprovenLinkSocketsCannotCrowdOutTheGroup) {
    HelperProcess a("stage left");
    HelperProcess b("stage right");
    a.Configure(true);
    b.Configure(true);
    const uint16_t portA = a.WaitForPort();
    const uint16_t portB = b.WaitForPort();
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    // B takes links; strangers hold idle sockets that only sent the preamble, from many
    // addresses, before A (a member) comes.
    const std::string group = GroupFor(portA, portB, "shared between both hosts");
    b.Write(10, 0, group);
    std::this_thread::sleep_for(200ms);
    std::vector<int> idle;
    for (int source = 10; source < 30; ++source) {
        const std::string from = "127.0.0." + std::to_string(source);
        for (int i = 0; i < 6; ++i) {
            const int fd = Dial(portB, from.c_str());
            if (fd >= 0) {
                SendAll(fd, "ZLNK");
                idle.push_back(fd);
            }
        }
    }
    a.Write(10, 0, group);
    EXPECT_TRUE(
        a.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) { return Connected(e, portB); }));
    EXPECT_TRUE(
        b.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) { return Connected(e, portA); }));
    // Unproven sockets do not outlive their short handshake time.
    size_t open = 0;
    for (int fd : idle) {
        bool closed = false;
        ReadFor(fd, 50ms, &closed);
        open += closed ? 0 : 1;
    }
    EXPECT_LT(open, idle.size());
    const auto end = std::chrono::steady_clock::now() + 15s;
    for (int fd : idle) {
        bool closed = false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        ReadFor(fd, std::max(left, 1ms), &closed);
        EXPECT_TRUE(closed);
        close(fd);
    }
}

TEST(HostilePeerProcessTest, BeforeTheProofFramesAreSmallAndFailuresCountAcrossSockets) {
    HelperProcess b("stage right");
    b.Configure(true);
    const uint16_t portB = b.WaitForPort();
    ASSERT_NE(portB, 0);
    b.Write(10, 0, GroupFor(portB, 1, "shared between both hosts"));
    const std::string hello = Hello(1);
    ASSERT_FALSE(hello.empty());
    // The hello is answered: the helper takes links.
    {
        std::string got;
        const int fd = Dial(portB, "127.0.0.40");
        ASSERT_TRUE(SendAll(fd, "ZLNK" + hello));
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < 8 && !closed && std::chrono::steady_clock::now() < deadline) {
            got += ReadFor(fd, 100ms, &closed);
        }
        EXPECT_GE(got.size(), 8u);
        close(fd);
    }
    // A frame announced at 4 MiB before any proof ends the socket at once.
    {
        const int fd = Dial(portB, "127.0.0.41");
        ASSERT_TRUE(SendAll(fd, "ZLNK" + LinkFrame(std::string(1024, 'x'), 4u << 20)));
        bool closed = false;
        ReadFor(fd, 2s, &closed);
        EXPECT_TRUE(closed);
        close(fd);
    }
    // An address holds a socket back while it fails on others; once it failed five times the
    // held socket's hello is no longer answered.
    const int held = Dial(portB, "127.0.0.42");
    ASSERT_GE(held, 0);
    ASSERT_TRUE(SendAll(held, "ZLNK"));
    for (int i = 0; i < 5; ++i) {
        const int fd = Dial(portB, "127.0.0.42");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "ZLNK" + LinkFrame("not a hello")));
        bool closed = false;
        ReadFor(fd, 5s, &closed);
        EXPECT_TRUE(closed);
        close(fd);
    }
    ASSERT_TRUE(SendAll(held, hello));
    bool closed = false;
    const std::string answer = ReadFor(held, 5s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.empty()) << answer.size() << " bytes answered";
    close(held);
}

TEST(HostilePeerProcessTest, AJoinPreambleHeldOpenDoesNotBlockTheOperatorsInvitation) {
    HelperProcess a("stage left");
    HelperProcess b("stage right");
    a.Configure(true);
    b.Configure(true);
    const uint16_t portA = a.WaitForPort();
    const uint16_t portB = b.WaitForPort();
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    const int held = Dial(portA, "127.0.0.50");
    ASSERT_GE(held, 0);
    ASSERT_TRUE(SendAll(held, "ZJON"));
    std::this_thread::sleep_for(200ms);  // the helper has taken it as a join
    kx::data::ZelApiOut add;
    add.mutable_client_action()->mutable_add_connection()->set_ip("127.0.0.1");
    add.mutable_client_action()->mutable_add_connection()->set_port(portB);
    add.mutable_client_action()->mutable_add_connection()->set_group_name("front of house");
    a.Write(10, 0, add.SerializeAsString());
    bool failed = false;
    EXPECT_TRUE(a.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
        failed = failed || e.handler_in().add_connection_result().has_failure();
        return failed || e.handler_in().has_group_join_password();
    }));
    EXPECT_FALSE(failed);
    close(held);
}

}  // namespace
