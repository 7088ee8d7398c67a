#pragma once

// A stand-in for the planning service on loopback: HTTPS for the REST calls and WSS for the live
// updates on one port, under a certificate authority made for the test run.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pco::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string authorization;
    std::string origin;
    std::string accept;
    std::string cookie;
    std::string body;
};

class FakePlanningCenter {
public:
    FakePlanningCenter();
    ~FakePlanningCenter();

    std::string ApiBase() const;      // https://127.0.0.1:port
    std::string WebsocketUrl() const;  // wss://127.0.0.1:port/live
    const std::string& CaFile() const;
    static constexpr const char* kOrigin = "https://web.test";
    static constexpr const char* kToken = "secret-token";
    static constexpr const char* kSocketToken = "socket token/1";

    // The answer to a request target (path and query); unknown targets get 404.
    void SetReply(const std::string& target, int status, std::string body);
    // Requests without the expected bearer token get 401.
    void SetExpectedToken(std::string token);
    // Websocket upgrades are refused with this status when not 0.
    void RefuseUpgrades(int status);
    // What the service sends right after an upgrade; empty: nothing.
    void SetConnectedMessage(std::string text);

    std::vector<RecordedRequest> Requests() const;
    std::vector<std::string> UpgradeTargets() const;
    // Text messages received from clients, in order.
    std::vector<std::string> Received() const;
    // Waits (bounded) until `count` messages were received / upgrades were accepted.
    bool WaitForReceived(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool WaitForUpgrades(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Sends one text message on the newest websocket; false without one.
    bool Push(const std::string& text);
    // Closes the newest websocket's connection without a closing handshake.
    void Drop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// {"event":"jolt.connected","data":"{\"activityTimeout\":N,\"connectionId\":\"ID\"}"}
std::string ConnectedMessage(int activityTimeout, const std::string& connectionId);
// A channel message whose data is `data` (a JSON text).
std::string ChannelMessage(const std::string& channel, const std::string& data);

}  // namespace pco::testing
