// The API server end to end: real HTTP and websocket clients against zelnet's app, linked over
// the hub to a fake engine that answers version-1 requests as the engine would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "IpcTestSupport.h"
#include "platform/ipc/ZelIpc.h"
#include "tools/zelnet/ZelnetApp.h"
#include "zelApi.pb.h"

using zel::ipc::test::Eventually;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// --- a fake engine on the hub -------------------------------------------------------------

class FakeEngine {
public:
    // Registers with `this` as the hub's context, which the static callbacks cast back to
    // FakeEngine, so the object has to stay in place while connected. Requests come in on the odd
    // endpoints 3, 5, 7, 9 and 11. Answers leave on 2, 4, 8 and 10, the number just below the one
    // asked; messages on 7 get no answer.
    void Connect() {
        conn_ = connect_to_hub(this, 0, nullptr);
        register_endpoint(conn_, 11, &FakeEngine::OnApi, nullptr);
        register_endpoint(conn_, 7, &FakeEngine::OnMessage, nullptr);
        register_endpoint(conn_, 5, &FakeEngine::OnStage, nullptr);
        // A separate callback for peers coming and going on the stage endpoint, so a test can see
        // when the helper opens or drops a stage peer without any frame being sent.
        set_client_registration_callback(conn_, 5, &FakeEngine::OnStagePeer);
        register_endpoint(conn_, 3, &FakeEngine::OnRemote, nullptr);
        register_endpoint(conn_, 9, &FakeEngine::OnImage, nullptr);
    }
    // Returns a copy made under the lock, as the other getters do, so a test can index the result
    // while a callback is still appending.
    std::vector<std::string> ImageRequests() {
        std::lock_guard lock(mutex_);
        return imageRequests_;
    }
    std::vector<std::string> StageFrames() {
        std::lock_guard lock(mutex_);
        return stageFrames_;
    }
    std::map<uint64_t, int> StagePeers() {
        std::lock_guard lock(mutex_);
        return stagePeers_;
    }
    // Can be called repeatedly: the null check makes later calls do nothing. One test disconnects
    // half way through, TearDown does so again, and the destructor once more.
    void Disconnect() {
        if (conn_ != nullptr) {
            disconnect_from_hub(conn_);
            conn_ = nullptr;
        }
    }
    ~FakeEngine() { Disconnect(); }

    // Sends the bytes exactly as given, embedded zeros included, because the length comes from the
    // string. Connect() must have run first, since conn_ is null before it.
    void Write(int endpoint, uint64_t peer, const std::string& bytes) {
        write_data(conn_, endpoint, peer, bytes.data(), static_cast<int>(bytes.size()));
    }
    // Sends an update nobody asked for: a timers answer addressed to peer 0, where OnApi answers
    // the asker's own peer. The payload is a timer even when `path` names a playlist, so a
    // subscriber gets it by the update identifier and not by the kind of content.
    void Push(const std::string& path, const std::string& timerName) {
        kx::data::ZelApiOut out;
        auto* action = out.mutable_network_api_v1()->mutable_action();
        action->mutable_timer_response()->mutable_timers()->add_timers()->mutable_id()->set_name(
            timerName);
        action->set_update_identifier(path);
        Write(10, 0, out.SerializeAsString());
    }

    // What the engine's read cache notice would say (see ReadCache.h).
    void Notice(uint64_t sequence, bool engineAnswers) {
        // Nine bytes: the sequence with its low byte first, then one flag byte. Notice(2, true)
        // gives 02 00 00 00 00 00 00 00 01.
        std::string bytes(9, '\0');
        for (size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
        }
        bytes[8] = engineAnswers ? 1 : 0;
        // Shares endpoint 10 with answers and updates, but carries peer 1 where Push uses 0.
        Write(10, 1, bytes);
    }
    // Changes what the next timers request is answered with and tells the helper nothing. A read
    // that still shows the old name must therefore have come from a kept answer.
    void SetTimerName(std::string name) {
        std::lock_guard lock(mutex_);
        timerName_ = std::move(name);
    }

    std::vector<kx::data::NetworkAPI_v1_Action> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts the requests that parsed as version-1 actions, including those left unanswered.
    // Configure() sends reads of its own, so tests compare against a count taken earlier and not
    // against zero.
    size_t RequestCount() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    std::vector<std::string> Shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // Records the request, then builds one reply by the kind of request and writes it back to the
    // same peer value, which ties the answer to the request waiting for it.
    static void OnApi(void* context, int, uint64_t peer, const char* data, uint64_t length, void*) {
        auto* self = static_cast<FakeEngine*>(context);
        kx::data::ZelApiIn in;
        if (!in.ParseFromArray(data, static_cast<int>(length)) || !in.has_network_api_v1()) {
            return;  // the helper's own state reports
        }
        const auto& request = in.network_api_v1().action();
        {
            // Recorded before any reply is written, so once a client holds its answer the count
            // already includes that request. The lock sits in its own block because std::mutex is
            // not recursive and the timers branch below locks it again.
            std::lock_guard lock(self->mutex_);
            self->requests_.push_back(request);
        }
        kx::data::ZelApiOut out;
        auto* reply = out.mutable_network_api_v1()->mutable_action();
        if (request.has_timer_request()) {
            const auto& t = request.timer_request();
            if (t.has_timers()) {
                auto* timer = reply->mutable_timer_response()->mutable_timers()->add_timers();
                std::lock_guard lock(self->mutex_);
                timer->mutable_id()->set_name(self->timerName_);
                // Of the timer answers, just the full list names an update path. It is what the
                // X-Zel-Update-Path check expects to find on GET /v1/timers.
                reply->set_update_identifier("/v1/timers");
            } else if ((t.has_get_timer() && t.get_timer().id() == "silent") ||
                       (t.has_put_timer() && t.put_timer().id() == "silent")) {
                // Nothing is written, so the helper's request stays pending until the test moves
                // the clock and calls ExpireNow(), or disconnects the engine. The request has
                // already been recorded and counts.
                return;  // never answers
            } else if (t.has_get_timer() && t.get_timer().id() == "missing") {
                // Besides testing the 404, this answer serves as a barrier: the read goes to the
                // engine each time, so its return shows that earlier writes on the link were taken
                // in.
                reply->mutable_error_response()->set_error(
                    kx::data::API_v1_Error_Response::NOT_FOUND);
            } else if (t.has_timer_operation()) {
                reply->mutable_timer_response()->mutable_timer_operation();
            } else if (t.has_delete_timer()) {
                reply->mutable_timer_response()->mutable_delete_timer();
            } else if (t.has_put_timer()) {
                *reply->mutable_timer_response()->mutable_put_timer()->mutable_timer() =
                    t.put_timer().timer();
            } else {
                // Remaining timer requests, an ordinary get_timer among them, get an empty list
                // with no update path.
                reply->mutable_timer_response()->mutable_timers();
            }
        } else if (request.has_playlist_request()) {
            const auto& p = request.playlist_request();
            // Set first as the answer for playlist requests that match none of the branches below;
            // a matching branch adjusts or replaces it.
            reply->mutable_playlist_response()->mutable_get_active_playlist();
            if (p.has_get_playlist() && p.get_playlist().id() == "empty") {
                // An empty playlist: no member, only the path its items are filed under.
                reply->clear_playlist_response();
                reply->set_update_identifier("/v1/playlist/empty");
            } else if (p.has_get_active_playlist()) {
                // Filed under the playlist's own path, not the path the client asked for.
                reply->set_update_identifier("/v1/playlist/0a1b");
            } else if (p.has_get_playlist()) {
                // The id comes back as the name, so a test can see what the helper decoded: a
                // target ending in Sunday%2FMorning shows up as "Sunday/Morning". No update path
                // is set, which is why subscribing to such a playlist is refused with 409.
                reply->mutable_playlist_response()->mutable_get_playlist()->mutable_id()->set_name(
                    p.get_playlist().id());
            }
        } else if (request.has_presentation_request()) {
            // Each presentation request gets this thumbnail, whatever it asked for. The length 6
            // is needed because the bytes hold a zero: 89 50 4E 47 00 01 would otherwise stop
            // after four.
            reply->mutable_presentation_response()->mutable_thumbnail()->set_data(
                std::string("\x89PNG\0\1", 6));
        } else if (request.has_status_request()) {
            reply->mutable_status_response()->mutable_get_layers();  // the host's area
        }
        // Also reached when no branch matched, as for a macro icon upload. The action is then
        // empty, and the helper is expected to turn that into 204.
        self->Write(10, peer, out.SerializeAsString());
    }
    // Keeps the raw bytes without parsing them, so the test can compare exactly what the helper
    // sent, escapes and field order included.
    static void OnMessage(void* context, int, uint64_t, const char* data, uint64_t length, void*) {
        auto* self = static_cast<FakeEngine*>(context);
        std::lock_guard lock(self->mutex_);
        self->shown_.emplace_back(data, length);
    }

    // A stage service in miniature: "ath" with the engine's own password, "asl" answered.
    static void OnStage(void* context, int, uint64_t peer, const char* data, uint64_t length,
                        void*) {
        // Matches by plain substring, so a frame has to be written without spaces, as "acn":"ath",
        // to be recognised. Frames other than "ath" and "asl" are recorded but get no reply.
        auto* self = static_cast<FakeEngine*>(context);
        const std::string frame(data, length);
        {
            std::lock_guard lock(self->mutex_);
            // Stored before the reply goes out: a client that has its answer can count on the
            // frame being in the list.
            self->stageFrames_.push_back(frame);
        }
        if (frame.find("\"acn\":\"ath\"") != std::string::npos) {
            // Has to be the same password the tests put in the configuration, since the helper and
            // this engine each check it for themselves.
            const bool ok = frame.find("\"pwd\":\"stage-pw\"") != std::string::npos;
            self->Write(4, peer,
                        std::string(R"({"acn":"ath","ath":)") + (ok ? "true" : "false") +
                            R"(,"majorVersion":7,"minorVersion":3,"err":"")" + "}");
        } else if (frame.find("\"acn\":\"asl\"") != std::string::npos) {
            self->Write(4, peer, R"({"acn":"asl","ary":[]})");
        }
    }
    // The host's remote protocol is opaque to everyone but the host: echoed back here.
    static void OnRemote(void* context, int, uint64_t peer, const char* data, uint64_t length,
                         void*) {
        // Uses the connection and no shared list, so no lock is taken. The prefix lets a test tell
        // a relayed answer from its own frame.
        static_cast<FakeEngine*>(context)->Write(2, peer, "echo:" + std::string(data, length));
    }
    // Stage images: one UUID has an image, one has none, and one is never answered.
    static void OnImage(void* context, int, uint64_t request, const char* data, uint64_t length,
                        void*) {
        auto* self = static_cast<FakeEngine*>(context);
        const std::string frame(data, length);
        {
            std::lock_guard lock(self->mutex_);
            self->imageRequests_.push_back(frame);
        }
        // The UUID's last digits choose the behaviour: ...001 gives the six image bytes, ...002 an
        // empty answer, and others, such as ...003, no answer at all.
        if (frame.find("-000000000001") != std::string::npos) {
            self->Write(8, request, std::string("\x89PNG\0\1", 6));
        } else if (frame.find("-000000000002") != std::string::npos) {
            // An empty write is still an answer. The client gets its UUID frame at once, whereas
            // silence makes the helper wait out its five seconds.
            self->Write(8, request, std::string());
        }
    }
    static void OnStagePeer(void* context, int registered, uint64_t peer, void*) {
        auto* self = static_cast<FakeEngine*>(context);
        std::lock_guard lock(self->mutex_);
        // Keeps the latest state per peer and does not erase on departure. A peer that left stays
        // in the map with value 0, which is what the stage test waits for.
        self->stagePeers_[peer] = registered;
    }

    // Null before Connect() and after Disconnect(). The mutex does not cover it; the test thread
    // sets it.
    zel_ipc_connection* conn_ = nullptr;
    // Guards the lists, the peer map and the timer name below, which the callbacks and the test
    // thread share.
    std::mutex mutex_;
    std::vector<std::string> stageFrames_;
    std::map<uint64_t, int> stagePeers_;
    std::vector<kx::data::NetworkAPI_v1_Action> requests_;
    std::vector<std::string> shown_;
    std::vector<std::string> imageRequests_;
    std::string timerName_ = "Countdown";
};

// --- a plain HTTP client -------------------------------------------------------------------

struct HttpReply {
    // Stays 0 when the answer was cut short or the connection failed, so it cannot be mistaken for
    // an HTTP status.
    int status = 0;
    // Mutable so that operator[] works on const replies in the tests. Looking up a missing header
    // inserts an empty string, and a header sent twice keeps its last value.
    mutable std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string raw;
};

// Opens a TCP connection to the given port on loopback and returns the descriptor, which the
// caller must close, or -1 when the connection is refused.
int Dial(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read that waits longer than five seconds fails instead of blocking, so a server that never
    // answers ends in a failed check and not a hung run.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Splits a complete answer into status, headers and body. Chunked bodies are not decoded: the body
// keeps its chunk sizes.
HttpReply Parse(const std::string& raw) {
    HttpReply reply;
    reply.raw = raw;
    const size_t end = raw.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters, the shortest text that holds a status: the code starts at
    // offset 9 and is 3 long. Without a blank line the headers are incomplete, and just `raw` is
    // filled in.
    if (raw.size() < 12 || end == std::string::npos) {
        return reply;
    }
    reply.status = std::atoi(raw.substr(9, 3).c_str());
    size_t line = raw.find("\r\n") + 2;
    // `end` is where the last header's own line break begins, so after that header `line` becomes
    // end + 2 and the loop stops. An answer with no headers starts at end + 2 and skips the loop.
    while (line < end) {
        const size_t next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(c));
        // Skips the colon and the single space after it: in "Content-Type: image/png" the colon is
        // at 12 and the value starts at 14.
        reply.headers[name] = header.substr(colon + 2);
        line = next + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

// Declared ahead because Http() below calls it. The default for `fd` may be given just once, so it
// stands here and not on the definition.
HttpReply HttpText(uint16_t port, const std::string& text, int fd = -1);

// One request on its own connection, read to the end.
HttpReply Http(uint16_t port, const std::string& method, const std::string& target,
               const std::string& body = {}, const std::string& extraHeaders = {},
               const std::string& host = "127.0.0.1") {
    const int fd = Dial(port);
    // "Connection: close" makes the server end the connection after its answer, which is how
    // HttpText() knows the answer is complete. Each line in `extraHeaders` must bring its own
    // \r\n, because the blank line follows directly.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                       "\r\nConnection: close\r\n" + extraHeaders;
    // POST and PUT state a length of 0 even without a body; a GET, HEAD or DELETE without one
    // sends no length header.
    if (!body.empty() || method == "POST" || method == "PUT") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    // A failed Dial gives -1, which HttpText() reads as no descriptor given, so it dials once
    // more.
    return HttpText(port, text, fd);
}

// Sends `text` as it is (a second descriptor may be given, already connected) and reads the
// answer to the end.
HttpReply HttpText(uint16_t port, const std::string& text, int fd) {
    // Takes over the descriptor either way and closes it before returning.
    if (fd < 0) {
        fd = Dial(port);
    }
    // The server may answer and close before it has read a large body. MSG_NOSIGNAL turns the
    // resulting SIGPIPE, which would end the test process, into an error. The result is ignored
    // because the answer read next is what the tests judge.
    [[maybe_unused]] auto n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[65536];
    ssize_t got;
    // Ends on 0, when the server closed, and on -1, which covers both errors and the five-second
    // timeout. Whatever arrived by then is still parsed.
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        raw.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return Parse(raw);
}

// Ends in \r\n so it can be joined with other header lines, as in `observe + kJson`.
const std::string kJson = "Content-Type: application/json\r\n";

// Base64 by hand for the fixed user name "user". An empty password encodes "user:": the five bytes
// split into "use" and "r:", giving dXNl and cjo=, so the header carries dXNlcjo=.
std::string Basic(const std::string& password) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = "user:" + password;
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Packs up to three bytes into 24 bits, to be read out six at a time. The cast to unsigned
        // char keeps bytes from 0x80 up from being sign-extended over the others.
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // Missing input bytes become '=': one byte left over gives two of them, two bytes give
        // one.
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

// --- a websocket client --------------------------------------------------------------------

class WsClient {
public:
    // Connects and performs the websocket handshake before returning. Both calls throw on failure,
    // so tests that expect the upgrade to be refused use Http() with Upgrade headers and read the
    // status there.
    explicit WsClient(uint16_t port, const std::string& path = "/v1/ws") : ws_(io_) {
        tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
        beast::get_lowest_layer(ws_).connect(endpoint);
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    }
    void Send(const std::string& text) { ws_.write(net::buffer(text)); }
    // Returns one whole message. A failure, including a closed connection, comes back as the error
    // text in angle brackets, so a test recognises it by a leading '<', which no JSON frame has.
    std::string Receive() {
        beast::flat_buffer buffer;
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        beast::error_code ec;
        ws_.read(buffer, ec);
        // got_binary() describes a message that was read, so after an error the flag is set to
        // false and not taken from the stream.
        binary_ = !ec && ws_.got_binary();
        return ec ? "<" + ec.message() + ">" : beast::buffers_to_string(buffer.data());
    }
    // Whether the last message received was a binary one.
    bool Binary() const { return binary_; }

private:
    // Has to come before ws_, which is built on it and must be destroyed first.
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    bool binary_ = false;
};

// A client of the TCP stream port: lines out, lines in.
class LineClient {
public:
    // A failed Dial leaves -1 here. Receive() then returns "<closed>" and the destructor skips the
    // close.
    explicit LineClient(uint16_t port) : fd_(Dial(port)) {}
    ~LineClient() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number was reused.
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] auto n = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // The next line, or "<closed>" when the connection ended (or stayed silent for 5 s).
    std::string Receive() {
        size_t end;
        // One read may bring part of a line or several lines, so the loop reads until a newline is
        // buffered and leaves the rest for the next call. With "A\nB" pending, it returns "A" and
        // keeps "B".
        while ((end = pending_.find('\n')) == std::string::npos) {
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return "<closed>";
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

private:
    int fd_;
    std::string pending_;
};

// --- the fixture ---------------------------------------------------------------------------

void OnStatus(void*, int, int*) {}

// Each test gets its own hub, with the fake engine and the real app both linked to it. Tests
// change config_ and call Configure(), talk to port_ as clients, and check both the replies and
// what the engine recorded.
class ApiServerTest : public ::testing::Test {
protected:
    // The hub comes first because the others connect to it, and the engine before the app. The app
    // opens its port after Configure() has written a configuration, so that step is last.
    void SetUp() override {
        hub_ = zel_ipc_hub_start(nullptr, &OnStatus, nullptr, nullptr, nullptr);
        ASSERT_NE(hub_, nullptr);
        engine_.Connect();
        zelnet::api::ApiServer::Options options;
        // The server reads its time from now_, so timeouts and lockouts pass when a test calls
        // Advance() and not while it runs, however slow the machine is.
        options.clock = [this] {
            return std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(now_.load()));
        };
        app_ = std::make_unique<zelnet::ZelnetApp>(std::vector<std::string>{"127.0.0.1"}, options);
        ASSERT_TRUE(app_->Connect(zel_ipc_hub_create_child_link(hub_)));
        config_.set_enable_network(true);
        // Port 0 lets the system pick a free port, so test runs do not collide. The number is read
        // back through ApiPort().
        config_.set_port(0);
        config_.set_remote_enable(true);
        config_.set_remote_control_enable(true);
        config_.set_remote_observe_enable(true);
        Configure();
    }
    // Takes things down in the reverse order: the app and the engine leave the hub before it
    // stops. The app also has to go here because its clock reads now_, a member declared later and
    // so destroyed before app_.
    void TearDown() override {
        app_.reset();
        engine_.Disconnect();
        zel_ipc_hub_stop(hub_);
    }
    // Writes the configuration until the helper (registering 12 as it connects) has applied it:
    // a request sent before then would still meet the configuration of before.
    void Configure() {
        const std::string bytes = config_.SerializeAsString();
        // The outer loop writes the same bytes again each round and gives the helper 50 ms to
        // report them as applied. A single write could come before the helper has registered
        // endpoint 12.
        ASSERT_TRUE(Eventually([&] {
            engine_.Write(12, 0, bytes);
            return Eventually(
                [&] { return app_->AppliedConfiguration() == bytes && app_->ApiPort() != 0; },
                std::chrono::milliseconds(50));
        }));
        // Read again after each configuration, since requests go to port_ directly. The probe that
        // follows sends no password: a 401 is good enough there, as any status but 503 ends the
        // wait. Probes that are let through are counted by the engine.
        port_ = app_->ApiPort();
        // Access settings reach the server with the configuration; wait for the server to see
        // the engine's endpoint as well.
        ASSERT_TRUE(
            Eventually([&] { return Http(port_, "GET", "/v1/timers", {}, {}).status != 503; }));
    }
    // Turns milliseconds into clock ticks, taking a tick as a nanosecond: 61 s adds
    // 61,000,000,000. It just moves the time; requests already waiting are given up when
    // ExpireNow() is called.
    void Advance(std::chrono::milliseconds by) { now_ += by.count() * 1'000'000; }

    zel_ipc_hub* hub_ = nullptr;
    FakeEngine engine_;
    std::unique_ptr<zelnet::ZelnetApp> app_;
    kx::data::ZelApiNetworkConfiguration config_;
    // Starts at 3600 seconds in nanoseconds, not at zero. Atomic because the test thread advances
    // it while the server, answering that same thread's requests, reads it on another.
    std::atomic<std::chrono::steady_clock::rep> now_{3'600'000'000'000};
    uint16_t port_ = 0;
};

TEST_F(ApiServerTest, RequestsReachTheEngineAndItsAnswersComeBack) {
    // An empty `bodyHas` matches every body, as the HEAD row needs. The oversized rows send
    // 1,048,577 body bytes, one more than 1 MiB, a timer id of 3000 characters, and a header value
    // of 9000.
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        std::string headers;
        int status;
        const char* bodyHas;
    } cases[] = {
        {"GET", "/v1/timers", "", "", 200, "\"Countdown\""},
        {"HEAD", "/v1/timers", "", "", 200, ""},
        {"GET", "/v1/timer/missing", "", "", 404, "{\"error\":\"NOT_FOUND\"}"},
        {"GET", "/v1/nowhere", "", "", 404, "no_route"},
        {"PUT", "/v1/timer/a", R"({"timer":{"id":{"name":"Renamed"}}})", kJson, 200, "Renamed"},
        {"POST", "/v1/timer/a/start", "", kJson, 200, "{}"},
        {"DELETE", "/v1/timer/a", "", kJson, 200, "{}"},
        {"POST", "/v1/timers", "{bad json", kJson, 400, "bad_json"},
        {"POST", "/v1/api", R"({"action":{"status_request":{"get_layers":{}}}})", kJson, 200, "{"},
        {"GET", "/v1/playlist/Sunday%2FMorning", "", "", 200, "Sunday/Morning"},
        {"POST", "/v1/timers", std::string((1 << 20) + 1, ' '), kJson, 413, "body_too_large"},
        {"GET", "/v1/timer/" + std::string(3000, 'a'), "", "", 414, "uri_too_long"},
        {"GET", "/v1/timers", "", "X-Big: " + std::string(9000, 'a') + "\r\n", 431,
         "headers_too_large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target.substr(0, 60));
        const auto reply = Http(port_, c.method, c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.raw.substr(0, 300);
        EXPECT_NE(reply.body.find(c.bodyHas), std::string::npos) << reply.body.substr(0, 300);
        // Checked in every row, so answers refused for size or for a missing route must carry the
        // header too.
        EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
    }
    const auto timers = Http(port_, "GET", "/v1/timers");
    // The names are in lower case because Parse() lowers them; the path is the one the fake engine
    // put on its answer.
    EXPECT_EQ(timers.headers["x-zel-update-path"], "/v1/timers");
    EXPECT_EQ(timers.headers["content-type"], "application/json");
    // Over HTTP the image bytes come back as they are, zero byte included, and not wrapped in
    // JSON.
    const auto thumbnail = Http(port_, "GET", "/v1/presentation/AB/thumbnail/2");
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.body, std::string("\x89PNG\0\1", 6));
    EXPECT_EQ(thumbnail.headers["content-type"], "image/png");
}

TEST_F(ApiServerTest, OneBodyBoundPerRouteWhateverTheFraming) {
    // Image uploads take up to 4 MiB, everything else 1 MiB; a Content-Length and a chunked body
    // get the same answer, and a query that merely mentions "/icon" changes nothing.
    struct Case {
        const char* target;
        size_t size;
        int status;
    } cases[] = {
        {"/v1/macro/m/icon", 3 << 19, 204},
        {"/v1/macro/m/icon", 5 << 20, 413},
        {"/v1/stage/message?x=/icon", 3 << 19, 413},
        {"/v1/timer/a?icon=/icon", 3 << 19, 413},
    };
    for (const auto& c : cases) {
        for (const bool chunked : {false, true}) {
            SCOPED_TRACE(std::string(c.target) + (chunked ? " chunked" : " with a length"));
            const std::string body(c.size, 'i');
            std::string text = std::string("PUT ") + c.target +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + Basic("") +
                               "Content-Type: image/png\r\n";
            if (chunked) {
                text += "Transfer-Encoding: chunked\r\n\r\n";
                // Cuts the body into pieces of 64 KiB, so 1.5 MiB makes 24 chunks and 5 MiB makes
                // 80.
                for (size_t at = 0; at < body.size(); at += 65536) {
                    const size_t n = std::min<size_t>(65536, body.size() - at);
                    char size[32];
                    // Chunk sizes are written in hexadecimal: a full piece of 65536 bytes is
                    // announced as 10000.
                    std::snprintf(size, sizeof size, "%zx\r\n", n);
                    text += size + body.substr(at, n) + "\r\n";
                }
                // A chunk of size zero ends the body; without it the server would go on waiting
                // for more.
                text += "0\r\n\r\n";
            } else {
                text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            }
            EXPECT_EQ(HttpText(port_, text).status, c.status);
        }
    }
}

TEST_F(ApiServerTest, AccessIsDecidedBeforeTheEngineHearsOfARequest) {
    config_.set_remote_control_password("pw-control-7781");
    config_.set_remote_observe_password("pw-observe-1234");
    Configure();
    const std::string observe = Basic("pw-observe-1234");
    const std::string control = Basic("pw-control-7781");
    // `reachesEngine` is the point of the table: a refused request must leave the engine's count
    // unchanged, so a 401 or 403 alone is not enough to pass.
    struct Case {
        const char* method;
        const char* target;
        std::string headers;
        std::string host;
        int status;
        bool reachesEngine;
    } cases[] = {
        {"GET", "/v1/timers", "", "127.0.0.1", 401, false},
        {"GET", "/v1/timers", observe, "127.0.0.1", 200, true},
        {"POST", "/v1/timer/a/stop", observe + kJson, "127.0.0.1", 403, false},
        {"POST", "/v1/timer/a/stop", control + kJson, "127.0.0.1", 200, true},
        {"GET", "/v1/timers", control, "127.0.0.1", 200, true},
        // cross-site requests and DNS rebinding
        {"GET", "/v1/timers", control + "Origin: http://evil.example\r\n", "127.0.0.1", 403, false},
        {"GET", "/v1/timers", control + "Origin: http://127.0.0.1\r\n", "127.0.0.1", 200, true},
        {"GET", "/v1/timers", control, "evil.example", 403, false},
        {"GET", "/v1/timers", control, "localhost:8080", 200, true},
        {"GET", "/zelnet/messages", "", "127.0.0.1", 401, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers.substr(0, 40));
        // Taken just before the request. The engine records a request before answering it, so the
        // count is settled once Http() has returned.
        const size_t before = engine_.RequestCount();
        const auto reply = Http(port_, c.method, c.target, {}, c.headers, c.host);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        EXPECT_EQ(engine_.RequestCount() > before, c.reachesEngine);
        // Both passwords start with "pw-", so this one search catches either of them being
        // repeated in the headers or the body.
        EXPECT_EQ(reply.raw.find("pw-"), std::string::npos);
    }

    // A session token stands in for the password.
    const auto session =
        Http(port_, "POST", "/v1/session", R"({"password":"pw-control-7781"})", kJson);
    ASSERT_EQ(session.status, 200);
    // The 9 steps over "token":" with its quotes and colon; the 64 characters that follow are the
    // token.
    const size_t at = session.body.find("\"token\":\"") + 9;
    const std::string token = session.body.substr(at, 64);
    EXPECT_NE(session.body.find("\"access\":\"control\""), std::string::npos);
    EXPECT_EQ(
        Http(port_, "POST", "/v1/timer/a/start", {}, "Authorization: Bearer " + token + "\r\n")
            .status,
        200);

    // Five wrong passwords lock the address out, even for the right one.
    for (int i = 0; i < 5; ++i) {
        // The fifth wrong password is itself still answered 401. The lock shows on the next
        // request, which carries the right one.
        EXPECT_EQ(Http(port_, "GET", "/v1/timers", {}, Basic("guess")).status, 401);
    }
    const auto locked = Http(port_, "GET", "/v1/timers", {}, control);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.headers["retry-after"], "60");
    // One second past the 60 announced in Retry-After. The lock runs on the test clock, so nothing
    // has to sleep.
    Advance(std::chrono::seconds(61));
    EXPECT_EQ(Http(port_, "GET", "/v1/timers", {}, control).status, 200);
}

TEST_F(ApiServerTest, PasswordlessLoopbackStillNeedsJsonToChangeTheShowAndRemoteOffCloses) {
    // No passwords: loopback may control, but a bare form post is refused.
    EXPECT_EQ(Http(port_, "POST", "/v1/timer/a/start").status, 415);
    // The same request with a JSON content type is let through, so the 415 above is about the
    // content type and not about access.
    EXPECT_EQ(Http(port_, "POST", "/v1/timer/a/start", {}, kJson).status, 200);
    config_.set_remote_control_enable(false);
    Configure();
    EXPECT_EQ(Http(port_, "POST", "/v1/timer/a/start", {}, kJson).status, 403);
    // Reading is still allowed at this point: turning control off takes away changes, while
    // turning remote off below closes reads as well.
    EXPECT_EQ(Http(port_, "GET", "/v1/timers").status, 200);
    config_.set_remote_enable(false);
    // Written once and then polled for by its effect. Endpoint 12 is known to be registered, since
    // an earlier Configure() succeeded, and the 403 itself shows the setting was applied.
    const std::string bytes = config_.SerializeAsString();
    engine_.Write(12, 0, bytes);
    EXPECT_TRUE(Eventually([&] { return Http(port_, "GET", "/v1/timers").status == 403; }));
}

TEST_F(ApiServerTest, ASilentEngineGives504AndAGoneEngine503) {
    // Several requests wait at once, each under an id of its own.
    HttpReply silent[3];
    std::vector<std::thread> clients;
    for (auto& reply : silent) {
        clients.emplace_back([&] { reply = Http(port_, "GET", "/v1/timer/silent"); });
    }
    // All three must be waiting before the clock moves, because a request that arrived later would
    // be timed from the later moment.
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().pending == 3; }));
    // 4.9 s must expire nothing and a further 0.2 s must expire all three, which pins the limit
    // between 4.9 and 5.1 seconds.
    Advance(std::chrono::milliseconds(4900));
    app_->Server().ExpireNow();
    EXPECT_EQ(app_->Server().GetStats().pending, 3u);
    Advance(std::chrono::milliseconds(200));
    app_->Server().ExpireNow();
    for (auto& c : clients) {
        c.join();
    }
    for (const auto& reply : silent) {
        EXPECT_EQ(reply.status, 504);
    }
    EXPECT_EQ(app_->Server().GetStats().pending, 0u);

    // A request waiting when the engine goes is answered at once, and so is every later one.
    HttpReply waiting;
    std::thread second([&] { waiting = Http(port_, "GET", "/v1/timer/silent"); });
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().pending == 1; }));
    // The clock stands still here, so the waiting request can end just because the engine left,
    // and the answer is 503 and not 504.
    engine_.Disconnect();
    second.join();
    EXPECT_EQ(waiting.status, 503);
    EXPECT_EQ(Http(port_, "GET", "/v1/timers").status, 503);
}

TEST_F(ApiServerTest, WebsocketSubscribersGetUpdatesFiledUnderTheEnginesPath) {
    WsClient first(port_);
    WsClient second(port_);
    // Loopback without passwords is granted at once; a request frame is answered in kind.
    first.Send(R"({"id":1,"method":"GET","path":"/v1/timers"})");
    const std::string answer = first.Receive();
    EXPECT_NE(answer.find("\"id\":1"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"status\":200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Countdown"), std::string::npos) << answer;

    // Both clients ask for "active", yet the answer names the path the engine files it under.
    // Updates are matched on that path.
    for (WsClient* c : {&first, &second}) {
        c->Send(R"({"id":"s","subscribe":"/v1/playlist/active"})");
        const std::string subscribed = c->Receive();
        EXPECT_NE(subscribed.find("\"path\":\"/v1/playlist/0a1b\""), std::string::npos)
            << subscribed;
    }
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().subscribers == 2; }));
    engine_.Push("/v1/playlist/0a1b", "First");
    // An update on a path neither client follows. Had it been delivered, it would turn up in place
    // of the reply a later Receive() expects.
    engine_.Push("/v1/elsewhere", "Nobody");
    for (WsClient* c : {&first, &second}) {
        const std::string update = c->Receive();
        EXPECT_NE(update.find("\"update\":\"/v1/playlist/0a1b\""), std::string::npos) << update;
        EXPECT_NE(update.find("First"), std::string::npos) << update;
    }
    // Unsubscribing by the path asked for ends that client's updates only.
    first.Send(R"({"id":2,"unsubscribe":"/v1/playlist/active"})");
    EXPECT_NE(first.Receive().find("\"status\":200"), std::string::npos);
    // The first client has left, so this should reach the second alone. The first then sends a
    // request, and its next frame must be the answer to it.
    engine_.Push("/v1/playlist/0a1b", "Second");
    EXPECT_NE(second.Receive().find("Second"), std::string::npos);
    first.Send(R"({"id":3,"method":"GET","path":"/v1/timers"})");
    EXPECT_NE(first.Receive().find("\"id\":3"), std::string::npos);  // nothing came in between

    // An answer with no member (204) that names an update path is followed too: what is added
    // later comes.
    first.Send(R"({"id":5,"subscribe":"/v1/playlist/empty"})");
    const std::string empty = first.Receive();
    EXPECT_NE(empty.find("\"status\":204"), std::string::npos) << empty;
    // Two again: the second client still follows the active playlist, and the first now follows
    // the empty one.
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().subscribers == 2; }));
    engine_.Push("/v1/playlist/empty", "Made");
    EXPECT_NE(first.Receive().find("Made"), std::string::npos);
    first.Send(R"({"id":6,"unsubscribe":"/v1/playlist/empty"})");
    EXPECT_NE(first.Receive().find("\"status\":200"), std::string::npos);

    // An answer without an update path cannot be followed.
    first.Send(R"({"id":4,"subscribe":"/v1/playlist/x"})");
    EXPECT_NE(first.Receive().find("\"status\":409"), std::string::npos);
    first.Send("not json");
    EXPECT_NE(first.Receive().find("\"status\":400"), std::string::npos);
}

TEST_F(ApiServerTest, WebsocketWithPasswordsWaitsForItsAuthFrame) {
    config_.set_remote_control_password("pw-control-7781");
    config_.set_remote_observe_password("pw-observe-1234");
    Configure();
    // The websocket opens without credentials and stays open through both 401 answers, so the same
    // client can still log in.
    WsClient client(port_);
    client.Send(R"({"id":1,"method":"GET","path":"/v1/timers"})");
    EXPECT_NE(client.Receive().find("\"status\":401"), std::string::npos);
    client.Send(R"({"id":2,"auth":"wrong"})");
    EXPECT_NE(client.Receive().find("\"status\":401"), std::string::npos);
    client.Send(R"({"id":3,"auth":"pw-observe-1234"})");
    const std::string granted = client.Receive();
    EXPECT_NE(granted.find("\"access\":\"observe\""), std::string::npos) << granted;
    EXPECT_EQ(granted.find("pw-"), std::string::npos);
    // Logged in with the observe password, this client may read but not change anything: the POST
    // gets 403 and the GET after it 200.
    client.Send(R"({"id":4,"method":"POST","path":"/v1/timer/a/start"})");
    EXPECT_NE(client.Receive().find("\"status\":403"), std::string::npos);
    client.Send(R"({"id":5,"method":"GET","path":"/v1/timers"})");
    EXPECT_NE(client.Receive().find("\"status\":200"), std::string::npos);
}

TEST_F(ApiServerTest, NdjsonStreamSendsTheAnswerThenUpdates) {
    const int fd = Dial(port_);
    // Leaves out "Connection: close" and works on a bare descriptor, because the answer stays open
    // for updates; Http() would read on until its timeout.
    const std::string request =
        "GET /v1/playlist/active HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: "
        "application/x-ndjson\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string seen;
    // Appends to `seen` and searches all of it, so text that came together with an earlier read
    // counts at once. Returns false when the connection closes or stays silent for five seconds.
    auto readUntil = [&](const std::string& what) {
        char buffer[4096];
        while (seen.find(what) == std::string::npos) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            seen.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };
    ASSERT_TRUE(readUntil("\r\n\r\n"));
    // Searched in the raw text, so header names must match the server's capitals here, unlike in
    // replies that went through Parse().
    EXPECT_NE(seen.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(seen.find("X-Zel-Update-Path: /v1/playlist/0a1b"), std::string::npos);
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().subscribers == 1; }));
    engine_.Push("/v1/playlist/0a1b", "Streamed");
    ASSERT_TRUE(readUntil("Streamed"));
    EXPECT_NE(seen.find("{\"path\":\"/v1/playlist/0a1b\",\"body\":"), std::string::npos);
    close(fd);
    // The stream's subscription ends with its connection.
    EXPECT_TRUE(Eventually([&] { return app_->Server().GetStats().subscribers == 0; }));
}

TEST_F(ApiServerTest, MessagesAreShownOnlyAsCheckedJson) {
    // Plays the engine handing over its list of messages: one message M1 with one field F1. The
    // requests below are checked against that list.
    engine_.Write(6, 6, R"([{"id":"M1","name":"Hello","fields":[{"id":"F1","type":"text"}]}])");
    ASSERT_TRUE(Eventually([&] {
        return Http(port_, "GET", "/zelnet/messages").body.find("M1") != std::string::npos;
    }));
    // The value holds escaped quotes and braces that would add a second field if pasted into JSON
    // unescaped. It has to arrive as one string.
    EXPECT_EQ(Http(port_, "POST", "/zelnet/messages/M1/show",
                   R"({"fields":[{"id":"F1","value":"x\"},{\"injected\":1"}]})", kJson)
                  .status,
              204);
    // F2 is not a field of M1, which makes the request wrong (400), whereas M9 is not a message at
    // all (404).
    EXPECT_EQ(Http(port_, "POST", "/zelnet/messages/M1/show",
                   R"({"fields":[{"id":"F2","value":"x"}]})", kJson)
                  .status,
              400);
    EXPECT_EQ(Http(port_, "POST", "/zelnet/messages/M9/show", R"({"fields":[]})", kJson).status,
              404);
    ASSERT_TRUE(Eventually([&] { return engine_.Shown().size() == 1; }));
    // The client did not send "id":"M1" in its body, so the frame is put together by the helper,
    // with the value's escapes intact.
    EXPECT_EQ(engine_.Shown()[0],
              R"({"id":"M1","fields":[{"id":"F1","value":"x\"},{\"injected\":1"}]})");
}

TEST_F(ApiServerTest, WebRootServesItsFilesWithoutLeavingIt) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/zelnet-site-XXXXXX";
    const std::string base = mkdtemp(pattern);
    std::filesystem::create_directories(base + "/site");
    std::ofstream(base + "/site/index.html") << "<p>remote</p>";
    // Placed beside the site folder, one level above the web root, so a path that climbs out by
    // one step would find a real file.
    std::ofstream(base + "/secret.txt") << "outside";
    config_.set_web_resource_root(base + "/site");
    Configure();
    ASSERT_TRUE(Eventually([&] { return Http(port_, "GET", "/").status == 200; }));
    const auto page = Http(port_, "GET", "/");
    EXPECT_EQ(page.body, "<p>remote</p>");
    EXPECT_EQ(page.headers["content-security-policy"], "default-src 'self'; img-src 'self' blob:");
    // The climb is tried plain, encoded once, and encoded twice: %252e decodes once to the text
    // %2e and must not be decoded again. The last two name nothing that is served, as the stage
    // display is off and no file "link" exists.
    for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/%252e%252e/secret.txt",
                               "/index.html%00", "/stage", "/link"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Http(port_, "GET", target).status, 404);
    }
    // The file exists, so the refusal is about the method: 405 and not 404.
    EXPECT_EQ(Http(port_, "POST", "/index.html", "{}", kJson).status, 405);
    std::filesystem::remove_all(base);
}

TEST_F(ApiServerTest, StageFramesPassTheGateOnlyAfterTheEngineAcceptedThePeer) {
    EXPECT_EQ(
        Http(port_, "GET", "/stage", {}, "Connection: Upgrade\r\nUpgrade: websocket\r\n").status,
        404);  // stage display off
    config_.set_stage_enable(true);
    config_.set_stage_password("stage-pw");
    Configure();
    ASSERT_TRUE(Eventually([&] {
        return Http(port_, "GET", "/stage").status == 426;  // on, and wants a websocket
    }));
    {
        // The inner block ends this client's life, which closes its connection; the check after
        // the block waits for the engine to see the peer go.
        WsClient stage(port_, "/stage");
        // The peer is registered with the engine as soon as the websocket opens, before any
        // password; it is the frames that are held back.
        ASSERT_TRUE(Eventually([&] { return engine_.StagePeers().size() == 1; }));
        stage.Send(R"({"acn":"asl"})");  // before authentication: dropped here
        stage.Send(R"({"acn":"ath","ptl":610,"pwd":"wrong"})");
        const std::string refused = stage.Receive();
        // The wording comes from the helper. The fake engine's own refusal has an empty "err", and
        // it did not see this frame.
        EXPECT_NE(refused.find("Your Password is incorrect"), std::string::npos) << refused;
        stage.Send(R"({"acn":"ath","ptl":610,"pwd":"stage-pw"})");
        EXPECT_NE(stage.Receive().find("\"ath\":true"), std::string::npos);
        stage.Send(R"({"acn":"asl"})");
        EXPECT_NE(stage.Receive().find("\"acn\":\"asl\""), std::string::npos);
        // Only the right "ath" and what followed it reached the engine.
        const auto frames = engine_.StageFrames();
        // Four frames were sent and two arrived: the early "asl" and the wrong password are
        // missing.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_NE(frames[0].find("stage-pw"), std::string::npos);
        EXPECT_EQ(frames[1], R"({"acn":"asl"})");
    }
    EXPECT_TRUE(Eventually([&] { return engine_.StagePeers().begin()->second == 0; }));

    // Five wrong passwords (the one above counts) lock the address out for five minutes.
    {
        WsClient guesser(port_, "/stage");
        // One wrong password from the first connection plus these four makes five, so the count
        // belongs to the address and not to the connection. The last guess is still answered
        // before the socket closes.
        for (int i = 0; i < 4; ++i) {
            guesser.Send(R"({"acn":"ath","ptl":610,"pwd":"guess"})");
            EXPECT_NE(guesser.Receive().find("incorrect"), std::string::npos);
        }
        EXPECT_EQ(guesser.Receive().front(), '<');  // closed after the fifth
    }
    EXPECT_EQ(Http(port_, "GET", "/stage").status, 429);
    // Exactly five minutes is enough to lift the lock; 426 means that the port again asks for a
    // websocket.
    Advance(std::chrono::minutes(5));
    EXPECT_EQ(Http(port_, "GET", "/stage").status, 426);
}

TEST_F(ApiServerTest, StageImagesAreAskedOfTheEngineOnlyForAnAuthenticatedPeer) {
    config_.set_stage_enable(true);
    config_.set_stage_password("stage-pw");
    Configure();
    ASSERT_TRUE(Eventually([&] { return Http(port_, "GET", "/stage").status == 426; }));
    // The last digits are what the fake engine goes by: 1 has an image, 2 has none, 3 stays
    // silent.
    const std::string withImage = "00000000-0000-4000-8000-000000000001";
    const std::string noImage = "00000000-0000-4000-8000-000000000002";
    const std::string silent = "00000000-0000-4000-8000-000000000003";
    auto ask = [](const std::string& id) { return R"({"acn":"img","id":")" + id + "\"}"; };

    WsClient stage(port_, "/stage");
    stage.Send(ask(withImage));  // before authentication: dropped
    stage.Send(R"({"acn":"ath","ptl":610,"pwd":"stage-pw"})");
    EXPECT_NE(stage.Receive().find("\"ath\":true"), std::string::npos);
    // The "ath" answer came after the early image request on the same connection, so that request
    // has been handled by now and was not passed on.
    EXPECT_TRUE(engine_.ImageRequests().empty());

    // The answer is one binary frame: the UUID's 36 characters, then the image or nothing.
    struct Case {
        std::string id;
        std::string expected;
    } cases[] = {
        {withImage, withImage + std::string("\x89PNG\0\1", 6)},
        {noImage, noImage},
    };
    // With an image the frame is 36 + 6 = 42 bytes; without one it is the 36 characters alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        stage.Send(ask(c.id));
        EXPECT_EQ(stage.Receive(), c.expected);
        EXPECT_TRUE(stage.Binary());
    }
    ASSERT_EQ(engine_.ImageRequests().size(), 2u);
    EXPECT_EQ(engine_.ImageRequests()[0], "{\"id\":\"" + withImage + "\"}");

    // An id that is not a UUID never leaves the helper; while one request is outstanding the
    // next is dropped; an engine that stays silent gives the UUID alone after five seconds.
    stage.Send(ask("../../etc/passwd"));
    stage.Send(ask(silent));
    // The third request is the silent one. If the path sent before it had been passed on, it would
    // have been counted as well.
    ASSERT_TRUE(Eventually([&] { return engine_.ImageRequests().size() == 3; }));
    stage.Send(ask(withImage));
    stage.Send(R"({"acn":"asl"})");  // its answer shows the frames before it were handled
    EXPECT_NE(stage.Receive().find("\"acn\":\"asl\""), std::string::npos);
    // Exactly five seconds is already enough for the request to be given up once ExpireNow() runs.
    Advance(std::chrono::seconds(5));
    app_->Server().ExpireNow();
    EXPECT_EQ(stage.Receive(), silent);
    EXPECT_TRUE(stage.Binary());
    // Still three: the image request sent while the silent one was outstanding was dropped and not
    // queued for later.
    EXPECT_EQ(engine_.ImageRequests().size(), 3u);
}

TEST_F(ApiServerTest, WebsocketRequestsOfRawRoutesAnswerJson) {
    WsClient client(port_);
    client.Send(
        R"({"id":7,"method":"GET","path":"/v1/presentation/5B0E2A61-3C44-4F0B-9D7E-0A1B2C3D4E5F/thumbnail/0"})");
    const std::string answer = client.Receive();
    // The same route over HTTP returns the bare image. In a websocket answer the six bytes sit
    // inside a text frame, and 89 50 4E 47 00 01 becomes iVBORwAB with no padding.
    EXPECT_FALSE(client.Binary());
    EXPECT_NE(answer.find("\"status\":200"), std::string::npos) << answer;
    // The bytes travel as protobuf JSON does them: base64.
    EXPECT_NE(answer.find("\"iVBORwAB\""), std::string::npos) << answer;
}

TEST_F(ApiServerTest, TcpStreamLogsInOnItsFirstLineThenCarriesTheWebsocketFrames) {
    config_.set_remote_control_password("pw-control-7781");
    config_.set_remote_observe_password("pw-observe-1234");
    config_.set_tcp_stream_enable(true);
    config_.set_tcp_stream_port(0);
    Configure();
    uint16_t streamPort = 0;
    // Assigns inside the condition, so the port is kept as soon as the listener reports one; it
    // was configured as 0 and is chosen by the system.
    ASSERT_TRUE(Eventually([&] { return (streamPort = app_->TcpStreamPort()) != 0; }));

    // Anything but a right password on the first line is answered 401 and the socket closed.
    const size_t before = engine_.RequestCount();
    // The first password is wrong in its last digit alone, the second line is a valid request
    // without a login, and the third is not JSON. Each needs a new client because the socket is
    // closed after the refusal.
    for (const char* first : {R"({"id":1,"auth":"pw-control-7780"})",
                              R"({"id":1,"method":"GET","path":"/v1/timers"})", "not json"}) {
        SCOPED_TRACE(first);
        LineClient client(streamPort);
        client.Send(first);
        const std::string refused = client.Receive();
        EXPECT_NE(refused.find("\"status\":401"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("pw-"), std::string::npos);
        EXPECT_EQ(client.Receive(), "<closed>");
    }
    // Exact equality holds because no Configure() runs in between, so the refused GET has to have
    // stopped at the helper.
    EXPECT_EQ(engine_.RequestCount(), before);

    LineClient client(streamPort);
    client.Send(R"({"id":1,"auth":"pw-control-7781"})");
    EXPECT_NE(client.Receive().find("\"access\":\"control\""), std::string::npos);
    client.Send(R"({"id":2,"method":"POST","path":"/v1/timer/a/start"})");
    EXPECT_NE(client.Receive().find("\"status\":200"), std::string::npos);
    client.Send(R"({"id":3,"subscribe":"/v1/playlist/active"})");
    const std::string subscribed = client.Receive();
    EXPECT_NE(subscribed.find("\"path\":\"/v1/playlist/0a1b\""), std::string::npos) << subscribed;
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().subscribers == 1; }));
    engine_.Push("/v1/playlist/0a1b", "Streamed");
    const std::string update = client.Receive();
    // Updates here use the key "update", like the websocket's, where the NDJSON stream uses
    // "path".
    EXPECT_NE(update.find("{\"update\":\"/v1/playlist/0a1b\",\"body\":"), std::string::npos)
        << update;
    EXPECT_NE(update.find("Streamed"), std::string::npos) << update;

    // The observe password reads but does not control.
    LineClient observer(streamPort);
    observer.Send(R"({"id":1,"auth":"pw-observe-1234"})");
    EXPECT_NE(observer.Receive().find("\"access\":\"observe\""), std::string::npos);
    observer.Send(R"({"id":2,"method":"POST","path":"/v1/timer/a/start"})");
    EXPECT_NE(observer.Receive().find("\"status\":403"), std::string::npos);
}

TEST_F(ApiServerTest, RemoteRelayNeedsControlAndCarriesTheHostsFrames) {
    {
        WsClient remote(port_, "/remote");  // loopback without passwords has control
        remote.Send("hello");
        EXPECT_EQ(remote.Receive(), "echo:hello");
    }
    // With a control password, loopback keeps only (passwordless) observe: not enough.
    config_.set_remote_control_password("pw-control-7781");
    // The open observe access comes from leaving the observe password unset while control now has
    // one.
    Configure();
    EXPECT_EQ(
        Http(port_, "GET", "/remote", {}, "Connection: Upgrade\r\nUpgrade: websocket\r\n").status,
        403);
}

TEST_F(ApiServerTest, TeardownWithOpenClientsAndWaitingRequestsIsClean) {
    WsClient client(port_);
    client.Send(R"({"id":1,"subscribe":"/v1/playlist/active"})");
    client.Receive();
    // The reply is thrown away. The thread exists to hold a request open, and the test clock
    // stands still, so the server will not time it out.
    std::thread waiting([&] { Http(port_, "GET", "/v1/timer/silent"); });
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().pending == 1; }));
    // Must come before the join, as the waiting client would otherwise sit until its own read
    // timeout. TearDown's second reset of the empty pointer does nothing.
    app_.reset();  // closes the sockets: the waiting client sees its connection end
    waiting.join();
    EXPECT_EQ(client.Receive().front(), '<');
}

// The hot reads are answered by the helper from the engine's last answer, byte for byte the same,
// only while the engine says it watches their stores; a notice, a change on its way or answered,
// and a notice that the host answers one of them each send the next read to the engine again.
TEST_F(ApiServerTest, HotReadsAreAnsweredFromKeptAnswersOnlyWhileTheyCannotBeStale) {
    // A read the engine always answers: once its answer is back, whatever the engine wrote to the
    // helper before it (a notice) has been taken in.
    const auto settle = [&] { ASSERT_EQ(Http(port_, "GET", "/v1/timer/missing").status, 404); };
    // The rows depend on one another: each starts from what the ones before left in the helper, so
    // they cannot be reordered. `before` is empty where nothing has to happen first.
    struct Step {
        const char* what;
        std::function<void()> before;
        const char* target;
        bool engineAsked;
        const char* bodyHas;
    } steps[] = {
        {"no notice yet: nothing kept", nullptr, "/v1/timers", true, "Countdown"},
        {"still nothing kept", nullptr, "/v1/timers", true, "Countdown"},
        {"the engine watches its stores",
         [&] {
             // A notice makes keeping possible but brings no answers with it, so the first read
             // after it still goes to the engine and the one after that does not.
             engine_.Notice(1, true);
             settle();
         },
         "/v1/timers", true, "Countdown"},
        {"kept", nullptr, "/v1/timers", false, "Countdown"},
        {"each hot route is kept on its own", nullptr, "/v1/playlists", true, "{"},
        {"and answered from what was kept", nullptr, "/v1/playlists", false, "{"},
        {"the slide index", nullptr, "/v1/presentation/slide_index", true, "{"},
        {"kept", nullptr, "/v1/presentation/slide_index", false, "{"},
        {"the active presentation", nullptr, "/v1/presentation/active", true, "{"},
        {"kept", nullptr, "/v1/presentation/active", false, "{"},
        {"a playlist by its id", nullptr, "/v1/playlist/Sunday", true, "Sunday"},
        {"kept under its id", nullptr, "/v1/playlist/Sunday", false, "Sunday"},
        {"another id is another answer", nullptr, "/v1/playlist/Monday", true, "Monday"},
        {"kept as well", nullptr, "/v1/playlist/Monday", false, "Monday"},
        {"a read that is not hot is never kept", nullptr, "/v1/playlist/active", true, "{"},
        {"and again", nullptr, "/v1/playlist/active", true, "{"},
        {"and drops nothing", nullptr, "/v1/timers", false, "Countdown"},
        {"a store changed",
         [&] {
             // The name changes before the notice is sent, so a read answered from the old copy
             // would show "Countdown" and fail.
             engine_.SetTimerName("Renamed");
             engine_.Notice(2, true);
             settle();
         },
         "/v1/timers", true, "Renamed"},
        {"kept anew", nullptr, "/v1/timers", false, "Renamed"},
        {"a change was answered",
         [&] {
             // No notice is sent this time: the answered POST by itself has to be enough to drop
             // what was kept.
             engine_.SetTimerName("Changed");
             ASSERT_EQ(Http(port_, "POST", "/v1/timer/a/start", {}, kJson).status, 200);
         },
         "/v1/timers", true, "Changed"},
        {"the host answers a hot read now",
         [&] {
             // With the flag off, answers may not be kept at all. The extra read here would have
             // filled the store, so the row's own read shows that it did not.
             engine_.Notice(3, false);
             settle();
             ASSERT_EQ(Http(port_, "GET", "/v1/timers").status, 200);
         },
         "/v1/timers", true, "Changed"},
        {"an older notice changes nothing",
         [&] {
             // Sequence 2 is below the 3 already taken in, so its flag must not switch keeping
             // back on.
             engine_.Notice(2, true);
             settle();
         },
         "/v1/timers", true, "Changed"},
    };
    std::map<std::string, std::string> first;  // target -> the engine's answer as sent
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before) {
            step.before();
        }
        // Taken after `before` has run, so the requests made there are not counted against the
        // step.
        const size_t before = engine_.RequestCount();
        const auto reply = Http(port_, "GET", step.target);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(engine_.RequestCount() - before, step.engineAsked ? 1u : 0u);
        EXPECT_NE(reply.body.find(step.bodyHas), std::string::npos) << reply.body;
        if (step.engineAsked) {
            // Replaced each time the engine is asked, so a kept answer is compared with the latest
            // one from the engine and not with the very first.
            first[step.target] = reply.raw;
        } else {
            // Compares the raw text, so the status line and headers have to match as well as the
            // body.
            EXPECT_EQ(reply.raw, first[step.target]);
        }
    }
}

// A change on its way keeps every read on the engine until its answer is back, even one whose
// answer was kept: the change may already have been made when that read is answered.
TEST_F(ApiServerTest, NothingIsAnsweredFromKeptAnswersWhileAChangeIsOnItsWay) {
    engine_.Notice(1, true);
    // Waits for the notice to be taken in, since this read goes to the engine behind it. The next
    // read fills the store, and the one after that must leave the count unchanged.
    ASSERT_EQ(Http(port_, "GET", "/v1/timer/missing").status, 404);
    ASSERT_EQ(Http(port_, "GET", "/v1/timers").status, 200);
    const size_t kept = engine_.RequestCount();
    ASSERT_EQ(Http(port_, "GET", "/v1/timers").status, 200);
    ASSERT_EQ(engine_.RequestCount(), kept);

    // The engine never answers this one.
    HttpReply silent;
    std::thread waiting(
        [&] { silent = Http(port_, "PUT", "/v1/timer/silent", R"({"timer":{}})", kJson); });
    ASSERT_TRUE(Eventually([&] { return app_->Server().GetStats().pending == 1; }));
    EXPECT_EQ(Http(port_, "GET", "/v1/timers").status, 200);
    // Two more: the PUT, recorded although it is not answered, and the timers read, which went to
    // the engine in spite of the kept answer.
    EXPECT_EQ(engine_.RequestCount(), kept + 2);
    // Past the five-second limit, so ExpireNow() gives up the PUT and its client gets 504. Whether
    // the change was made is unknown at that point.
    Advance(std::chrono::milliseconds(5100));
    app_->Server().ExpireNow();
    waiting.join();
    EXPECT_EQ(silent.status, 504);
    // Given up on: what was kept before it is gone, the next read is the engine's again.
    EXPECT_EQ(Http(port_, "GET", "/v1/timers").status, 200);
    // One more than before. Had the old answer survived the timeout, the count would still be kept
    // + 2.
    EXPECT_EQ(engine_.RequestCount(), kept + 3);
}

}  // namespace
