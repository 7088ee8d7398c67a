// The network API as a remote client sees it: the engine's hub starts the real helper on a free
// loopback port, and plain HTTP and websocket clients talk to it while the test fills the stores.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "NetworkTestSupport.h"
#include "core/engine/InterfaceRegistry.h"
#include "WsTestClient.h"
#include "core/network/ZelIPCHub.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "timers.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1Timer.pb.h"

using zel::ipc::test::Eventually;
using zel::test::FakeEngineSide;
using zel::test::FakeNetworkHost;
using zel::test::Dial;
using zel::test::SendAll;
using zel::test::WsClient;

namespace {

// ControlNeedsThePasswordAndWellFormedBodies searches the replies for this password's leading
// word, so a changed password needs that check changed too.
constexpr char kControlPassword[] = "Lectern-4417";
constexpr char kTimerUuid[] = "5B0E2A61-3C44-4F0B-9D7E-0A1B2C3D4E5F";

// A status of 0 means that no connection was made or no complete header came back. The polling
// tests rely on this to tell "not up yet" from a real answer. `raw` keeps the header lines, which
// `body` leaves out.
struct HttpReply {
    int status = 0;
    std::string body;
    std::string raw;
};

// One request on its own connection, read to the end. `declaredLength` overrides the
// Content-Length sent (the body is then not sent at all).
HttpReply Http(uint16_t port, const std::string& method, const std::string& target,
               const std::string& body = {}, const std::string& headers = {},
               long declaredLength = -1) {
    HttpReply reply;
    const int fd = Dial(port);
    if (fd < 0) {
        return reply;
    }
    // "Connection: close" asks the server to end the connection after its reply, which is what
    // ends the read loop below. `headers` is pasted in as it stands, so each header line passed
    // must bring its own CRLF.
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
    // Only the header goes out in this case, so a test can announce a body of over a megabyte
    // without sending one.
    if (declaredLength >= 0) {
        text += "Content-Length: " + std::to_string(declaredLength) + "\r\n\r\n";
    } else {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    SendAll(fd, text);
    char buffer[16384];
    ssize_t got;
    // The loop ends when the peer closes (0) or on an error (-1). Whatever arrived before that is
    // kept and still parsed.
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        reply.raw.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    const size_t end = reply.raw.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters long with the code at offset 9, so a shorter reply has no
    // full status to read. The body starts after the four characters of the blank-line separator.
    if (reply.raw.size() >= 12 && end != std::string::npos) {
        reply.status = std::atoi(reply.raw.substr(9, 3).c_str());
        reply.body = reply.raw.substr(end + 4);
    }
    return reply;
}

// Returns a complete header line, CRLF included, with "remote:" and the password in base64.
// Callers can therefore join it directly with other header lines.
std::string Basic(const std::string& password) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = "remote:" + password;
    std::string out;
    // Three bytes are packed into 24 bits and written as four 6-bit characters: "rem" becomes
    // "cmVt".
    for (size_t i = 0; i < in.size(); i += 3) {
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
        // spoil the upper bits.
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) {
            v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        }
        if (i + 2 < in.size()) {
            v |= static_cast<unsigned char>(in[i + 2]);
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // A last group of one byte ends in "==", one of two bytes in a single "=". With an empty
        // password the input is the 7 bytes of "remote:", so the lone ":" is written as "Og==".
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

// Runs a real hub and helper for each test, with the engine's trigger side and the host replaced
// by recording fakes. Tests fill the stores, send requests to port_, and then look at the replies
// and at what side_ recorded.
class NetworkApiEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores are shared by the whole process, so they are emptied before the timers go in,
        // or values from an earlier test would show up in the replies.
        zel_data::GetWorkspaceStore().ResetForTesting();
        zel_data::GetRenderStateStore().ResetForTesting();
        zel::InterfaceRegistry::Instance().Set<ipc_v1::IEngineSide>(side_);
        FillTimers();

        // The environment has to be set before StartIPCHub, because the helper is started as a
        // child process. The bind address keeps it on loopback.
        setenv("ZEL_NETWORK_HELPER", ZELNET_PATH, 1);
        setenv("ZELNET_BIND", "127.0.0.1", 1);
        hub_ = std::make_shared<zel::ZelIPCHub>();
        // The update streams reach the helper through the registered hub, as in the engine.
        zel::InterfaceRegistry::Instance().Set<zel::IIPCHub>(hub_);
        hub_->SetWebSocketCallbacks(&host_, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                                    &FakeNetworkHost::Message);
        ASSERT_EQ(hub_->StartIPCHub(), 0);
        ASSERT_TRUE(Eventually([&] { return hub_->HubState() == 0; }));

        kx::data::ZelApiNetworkConfiguration c;
        c.set_enable_network(true);
        // Port 0 lets the system pick a free port, so the test learns the real one only from the
        // server state that ReportedPort looks for.
        c.set_port(0);
        c.set_remote_enable(true);
        c.set_remote_control_enable(true);
        c.set_remote_control_password(kControlPassword);
        c.set_remote_observe_enable(true);  // no observe password: loopback may read
        const std::string bytes = c.SerializeAsString();
        hub_->SetConfigurationData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()));
        // The assignment inside the condition is intended: the poll goes on while ReportedPort
        // returns 0 and leaves the first real port in port_.
        ASSERT_TRUE(Eventually([&] { return (port_ = ReportedPort()) != 0; }));
        // Ready once the engine's API handler answers through the helper.
        ASSERT_TRUE(Eventually([&] { return Http(port_, "GET", "/v1/timers").status == 200; },
                               std::chrono::seconds(10)));
    }

    // GoogleTest calls this even when an assertion in SetUp failed. The hub stops first so that
    // requests cease, then pending store notifications run out, and only then are the monitors and
    // registered interfaces cleared.
    void TearDown() override {
        if (hub_) {
            hub_->StopIPCHub();
        }
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel_data::GetRenderStateStore().WaitForPendingNotifications();
        ipc_v1::MonitorRegistry::Clear();
        zel::InterfaceRegistry::Instance().ClearForTesting();
        hub_.reset();
        // The environment belongs to the process, so leaving these set would carry over into later
        // tests.
        unsetenv("ZEL_NETWORK_HELPER");
        unsetenv("ZELNET_BIND");
        zel_data::GetWorkspaceStore().ResetForTesting();
        zel_data::GetRenderStateStore().ResetForTesting();
    }

    // Stores two timers of different kinds: "Walk-in" at index 0, a countdown that allows overrun,
    // and "Service" at index 1, an elapsed timer with an end time. The tests look them up by these
    // names and positions.
    static void FillTimers() {
        kx::data::TimersDocument document;
        auto* walkIn = document.add_timers();
        walkIn->mutable_uuid()->set_string(kTimerUuid);
        walkIn->set_name("Walk-in");
        // The fraction is deliberate test data: the JSON reply shows 300, while the action that
        // reaches the trigger side still carries 300.75.
        walkIn->mutable_configuration()->mutable_countdown()->set_duration(300.75);
        walkIn->mutable_configuration()->set_allows_overrun(true);
        auto* service = document.add_timers();
        service->mutable_uuid()->set_string("0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5");
        service->set_name("Service");
        service->mutable_configuration()->mutable_elapsed_time()->set_start_time(0);
        service->mutable_configuration()->mutable_elapsed_time()->set_end_time(5400);
        service->mutable_configuration()->mutable_elapsed_time()->set_has_end_time(true);
        zel_data::GetWorkspaceStore().TimersDocument().Set(document);
    }

    // Goes through the host's recorded messages from the oldest on and returns the port of the
    // first successful server state, or 0 if there is none yet. As the first one wins, a port
    // reported by a later helper would not be seen, which is one reason restarts pin the port.
    uint16_t ReportedPort() {
        for (const auto& call : host_.Calls("message")) {
            kx::data::ZelApiIn in;
            if (call.kind == 3 && in.ParseFromString(call.bytes) &&
                in.handler_in().has_server_state() && in.handler_in().server_state().success()) {
                return static_cast<uint16_t>(in.handler_in().server_state().port());
            }
        }
        return 0;
    }

    std::shared_ptr<FakeEngineSide> side_ = std::make_shared<FakeEngineSide>();
    FakeNetworkHost host_;
    std::shared_ptr<zel::ZelIPCHub> hub_;
    uint16_t port_ = 0;
};

TEST_F(NetworkApiEndToEndTest, ReadsAnswerFromTheStoresAsJson) {
    const HttpReply list = Http(port_, "GET", "/v1/timers");
    ASSERT_EQ(list.status, 200) << list.raw;
    EXPECT_NE(list.raw.find("X-Zel-Update-Path: /v1/timers"), std::string::npos) << list.raw;
    kx::data::API_v1_Timer_Response response;
    // With its default options the protobuf parser rejects unknown fields, so this also checks
    // that the reply has nothing outside the response schema.
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(list.body, &response).ok())
        << list.body;
    const kx::data::TimersDocument document =
        zel_data::GetWorkspaceStore().TimersDocument().Snapshot();
    // A fatal check, because the loop below uses the same index in both lists.
    ASSERT_EQ(response.timers().timers_size(), document.timers_size());
    for (int i = 0; i < document.timers_size(); ++i) {
        SCOPED_TRACE(i);
        const auto& stored = document.timers(i);
        const auto& sent = response.timers().timers(i);
        EXPECT_EQ(sent.id().uuid(), stored.uuid().string());
        EXPECT_EQ(sent.id().name(), stored.name());
        EXPECT_EQ(sent.id().index(), static_cast<uint32_t>(i));
        EXPECT_EQ(sent.allows_overrun(), stored.configuration().allows_overrun());
    }
    // The stored 300.75 seconds go out as whole seconds, cut and not rounded to 301.
    EXPECT_EQ(response.timers().timers(0).countdown().duration(), 300);
    EXPECT_EQ(response.timers().timers(1).elapsed().end_time(), 5400);
    EXPECT_TRUE(response.timers().timers(1).elapsed().has_end_time());

    // By name, by index (percent-encoded path segments are decoded once), and unknown.
    struct Case {
        const char* target;
        int status;
        const char* name;
    } cases[] = {
        {"/v1/timer/Walk-in", 200, "Walk-in"},
        {"/v1/timer/1", 200, "Service"},
        {"/v1/timer/Walk%2Din", 200, "Walk-in"},
        {"/v1/timer/Nobody", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpReply reply = Http(port_, "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        // The unknown timer has no name to compare, so only its 404 is checked.
        if (c.name != nullptr) {
            kx::data::API_v1_Timer_Response one;
            ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(reply.body, &one).ok())
                << reply.body;
            EXPECT_EQ(one.get_timer().timer().id().name(), c.name);
        }
    }
}

TEST_F(NetworkApiEndToEndTest, ControlNeedsThePasswordAndWellFormedBodies) {
    // These header sets separate the ways access can fail. Basic("") sends credentials with an
    // empty password and is treated like none at all (403), while a non-empty wrong password gets
    // 401.
    const std::string control = Basic(kControlPassword) + "Content-Type: application/json\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        std::string headers;
        int status;
        const char* sideCall;  // the engine's first call on the trigger side, or nullptr for none
        // -1 makes Http send the body with its true length. The 413 case declares (1 << 20) + 1 =
        // 1048577 bytes and sends none, so the refusal has to come from the declared length.
        long declaredLength = -1;
    } cases[] = {
        // Loopback without a password may only read; a wrong password is refused outright.
        {"POST", "/v1/timer/Walk-in/start", "", json, 403, nullptr},
        {"POST", "/v1/timer/Walk-in/start", "", Basic("Lectern-4418") + json, 401, nullptr},
        {"PUT", "/v1/stage/message", R"({"message":"Doors open at 7"})", Basic("") + json, 403,
         nullptr},
        {"PUT", "/v1/stage/message", R"({"message": "Doors open)", control, 400, nullptr},
        {"PUT", "/v1/stage/message", R"({"text":"unknown field"})", control, 400, nullptr},
        {"PUT", "/v1/stage/message", "", control, 413, nullptr, (1 << 20) + 1},
        {"POST", "/v1/timer/Nobody/start", "", control, 404, nullptr},
        {"POST", "/v1/timer/Walk-in/start", "", control, 200, "preroll"},
        {"PUT", "/v1/stage/message", R"({"message":"Doors open at 7"})", control, 200,
         "stage-show"},
        {"DELETE", "/v1/stage/message", "", control, 200, "stage-hide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        // side_ keeps its calls across the cases, so the count taken before a request is also the
        // index of the first call that request causes.
        const size_t before = side_->Calls().size();
        const HttpReply reply =
            Http(port_, c.method, c.target, c.body, c.headers, c.declaredLength);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        // No reply, refusals included, may repeat the password.
        EXPECT_EQ(reply.raw.find("Lectern"), std::string::npos);
        const auto calls = side_->Calls();
        if (c.sideCall == nullptr) {
            // A refused request must be stopped before it reaches the trigger side.
            EXPECT_EQ(calls.size(), before);
        } else {
            // Fatal, because calls[before] would be out of range if the request had caused no
            // call.
            ASSERT_GT(calls.size(), before);
            EXPECT_EQ(calls[before].what, c.sideCall);
        }
    }

    // What reached the trigger side is the stored timer, started, and the stage text as sent.
    const auto preroll = side_->Calls("preroll");
    // Four cases try to start a timer, but only the one with the right password and a known name
    // may get this far.
    ASSERT_EQ(preroll.size(), 1u);
    // The cast is unchecked and holds only because the calls picked here are prerolls, whose
    // recorded message is an Action.
    const auto& action = static_cast<const kx::data::Action&>(*preroll[0].message);
    EXPECT_EQ(action.timer().timer_identification().parameter_uuid().string(), kTimerUuid);
    EXPECT_EQ(action.timer().action_type(), kx::data::Action_TimerType::ACTION_START);
    // The engine gets the stored duration with its fraction, not the whole seconds the API shows
    // to clients.
    EXPECT_EQ(action.timer().timer_configuration().countdown().duration(), 300.75);
    const auto shown = side_->Calls("stage-show");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Doors open at 7");
}

TEST_F(NetworkApiEndToEndTest, WebsocketSubscriberHearsStoreChanges) {
    WsClient client(port_);
    ASSERT_TRUE(client.Upgraded());
    client.Send(R"({"id":1,"subscribe":"/v1/stage/message"})");
    // The answer is read before the store changes. This proves the subscription is in place and
    // leaves the update as the next message on the socket.
    const std::string answer = client.Receive();
    EXPECT_NE(answer.find("\"id\":1"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"status\":200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"path\":\"/v1/stage/message\""), std::string::npos) << answer;

    zel_data::GetRenderStateStore().StageMessage().Set(std::string("Doors open at 7"));
    const std::string update = client.Receive();
    EXPECT_NE(update.find("\"update\":\"/v1/stage/message\""), std::string::npos) << update;
    EXPECT_NE(update.find("Doors open at 7"), std::string::npos) << update;

    // Requests on the same socket still answer between pushes.
    client.Send(R"({"id":2,"method":"GET","path":"/v1/timer/Service"})");
    // Nothing changes the stage message between the request and this read, so the next message has
    // to be the reply with id 2.
    const std::string timer = client.Receive();
    EXPECT_NE(timer.find("\"id\":2"), std::string::npos) << timer;
    EXPECT_NE(timer.find("Service"), std::string::npos) << timer;

    // A second change shows that the subscription lasts beyond its first update and beyond the
    // request in between.
    zel_data::GetRenderStateStore().StageMessage().Set(std::string("Please take your seats"));
    const std::string second = client.Receive();
    EXPECT_NE(second.find("Please take your seats"), std::string::npos) << second;
}

// The helper process the hub started (a child of this process running zelnet); 0 for none.
pid_t HelperPid() {
    std::error_code ec;
    // The exe links in /proc point to resolved absolute paths, so the helper's path has to be
    // resolved as well before the two can be compared.
    const auto helper = std::filesystem::canonical(ZELNET_PATH, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only directories with purely numeric names stand for processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name in the stat line is in parentheses and may itself contain spaces or
        // ")", so parsing starts after the last one. From "12 (a) b) S 77" this leaves "S 77":
        // state S, parent 77.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        std::error_code exeError;
        // A killed child stays in /proc as a zombie (Z) until its parent collects it, and must not
        // count as a running helper. The error-code overload keeps a process that vanishes during
        // the scan from throwing.
        if (parent == getpid() && state != 'Z' &&
            std::filesystem::read_symlink(entry.path() / "exe", exeError) == helper) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return 0;
}

// Pins the helper to the port it has now (a restarted helper then comes back on it), kills the
// helper outright and waits until the hub has started a new one.
void RestartHelperOnItsPort(zel::ZelIPCHub& hub, uint16_t port) {
    // Apart from the port, these settings repeat those in SetUp. The session test depends on that,
    // since it expects a token to survive when access has not changed.
    kx::data::ZelApiNetworkConfiguration c;
    c.set_enable_network(true);
    c.set_port(port);
    c.set_remote_enable(true);
    c.set_remote_control_enable(true);
    c.set_remote_control_password(kControlPassword);
    c.set_remote_observe_enable(true);
    const std::string bytes = c.SerializeAsString();
    hub.SetConfigurationData(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int32_t>(bytes.size()));
    const pid_t old = HelperPid();
    // This check also guards the next line: kill with pid 0 would signal the whole process group,
    // the test included. A fatal failure here only leaves this function, and the calling test
    // carries on.
    ASSERT_NE(old, 0);
    ASSERT_EQ(kill(old, SIGKILL), 0);
    // A different pid shows only that the new process exists. It may not be listening yet, so
    // callers poll for their first answer.
    ASSERT_TRUE(Eventually(
        [&] {
            const pid_t now = HelperPid();
            return now != 0 && now != old;
        },
        std::chrono::seconds(10)));
}

TEST_F(NetworkApiEndToEndTest, SessionTokensOutliveARestartOfTheHelper) {
    const HttpReply session = Http(port_, "POST", "/v1/session",
                                   std::string(R"({"password":")") + kControlPassword + "\"}",
                                   "Content-Type: application/json\r\n");
    ASSERT_EQ(session.status, 200) << session.raw;
    const size_t at = session.body.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos);
    // The searched text "token":" is 9 characters long, so at + 9 is the first character of the
    // token, of which 64 are taken.
    const std::string bearer = "Authorization: Bearer " + session.body.substr(at + 9, 64) + "\r\n";
    // Using the token before the restart makes sure that a later refusal can be put down to the
    // restart.
    ASSERT_EQ(Http(port_, "GET", "/v1/timers", {}, bearer).status, 200);

    RestartHelperOnItsPort(*hub_, port_);
    // Nothing about access changed: the token still opens the door, for control too.
    EXPECT_TRUE(
        Eventually([&] { return Http(port_, "GET", "/v1/timers", {}, bearer).status == 200; },
                   std::chrono::seconds(10)));
    // This is the stronger check: loopback may read without a password, but a start request
    // without one gets 403. No polling is needed, as the helper has just answered.
    EXPECT_EQ(Http(port_, "POST", "/v1/timer/Walk-in/start", {}, bearer).status, 200);
}

TEST_F(NetworkApiEndToEndTest, WithoutTheHostsCallbackNothingIsAnswered) {
    // A host that never registered the network data callback: the handlers of the next helper
    // start without one, and drop everything, the engine's own areas included.
    hub_->SetWebSocketCallbacks(nullptr, nullptr, nullptr, nullptr);
    // The restart is needed for the missing callback to take effect. Without a callback the host
    // would not hear of a new port either, so keeping the old port is what lets port_ still reach
    // the helper.
    RestartHelperOnItsPort(*hub_, port_);
    // The helper's answer to a request nobody takes (its own 5 s limit), once it is up again.
    // The first answer each path gets once the restarted helper is up and the engine's handler
    // registered (0: no answer yet; 503: the handler not registered yet).
    const auto answer = [&](const char* path) {
        int status = 0;
        EXPECT_TRUE(Eventually(
            [&] {
                // One attempt can take as long as the helper's own limit, so the 30 seconds leave
                // room for several. `status` lives outside the poll to hand the last answer back.
                status = Http(port_, "GET", path).status;
                return status != 0 && status != 503;
            },
            std::chrono::seconds(30)))
            << path;
        return status;
    };
    // Both the list and a single timer time out, although the stores still hold the data that
    // SetUp put there.
    EXPECT_EQ(answer("/v1/timers"), 504);
    EXPECT_EQ(answer("/v1/timer/Walk-in"), 504);

    // With the callback back, the engine answers its areas again.
    hub_->SetWebSocketCallbacks(&host_, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                                &FakeNetworkHost::Message);
    // Setting the callback again is not enough for handlers already running, so the helper is
    // restarted once more.
    RestartHelperOnItsPort(*hub_, port_);
    EXPECT_TRUE(Eventually([&] { return Http(port_, "GET", "/v1/timers").status == 200; },
                           std::chrono::seconds(10)));
}

}  // namespace
