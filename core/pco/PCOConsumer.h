#pragma once

// The Planning Center client: REST over libcurl (one easy handle per request, peers verified,
// bounded time) and the live-update websocket on a thread of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/pco/IPCOConsumer.h"

namespace zel {
class IClock;
}

namespace pco {

struct PCOConsumerOptions {
    // Scheme and host of the service's API ("https://host[:port]"), no trailing slash. The engine
    // ships no built-in host: it comes from ZEL_PCO_API_BASE unless set here.
    std::string apiBase;
    // The origin of the service's web application, sent as "Origin" (ZEL_PCO_WEB_ORIGIN).
    std::string webOrigin;
    // A PEM bundle of extra trusted authorities; empty: the system's store (ZEL_PCO_CA_FILE).
    std::string caFile;
    // Whole REST exchange, and the websocket's connect and handshake.
    std::chrono::milliseconds requestTimeout{10000};
    // How long SetWebsocketURI waits for the service to announce the connection.
    std::chrono::milliseconds connectWait{10000};
    // First delay before a dropped websocket is opened again; doubles up to reconnectDelayMax.
    std::chrono::milliseconds reconnectDelay{1000};
    std::chrono::milliseconds reconnectDelayMax{60000};
    // Monotonic clock of pings, reconnect delays and the update timer; the steady clock if empty.
    std::shared_ptr<zel::IClock> clock;

    // The three settings from the environment, everything else at its default.
    static PCOConsumerOptions FromEnvironment();
};

class PCOConsumer final : public IPCOConsumer {
public:
    PCOConsumer();
    explicit PCOConsumer(PCOConsumerOptions options);
    // Ends the background task and waits for it; no handler call follows the return.
    ~PCOConsumer() override;

    PCOConsumer(const PCOConsumer&) = delete;
    PCOConsumer& operator=(const PCOConsumer&) = delete;

    void SetRequestHeaders(const CookieList& cookies) override;
    void SetAccessToken(std::string_view token) override;
    bool GetPlanTimes(std::vector<PlanTime>& times, std::string_view serviceTypeId,
                      std::string_view planId) override;
    bool GetLive(std::string& channel, std::string_view serviceTypeId,
                 std::string_view planId) override;
    bool GetItems(std::vector<PlanItem>& items, std::string_view serviceTypeId,
                  std::string_view planId) override;
    bool GetOrganization(Organization& organization) override;
    bool JoltAuthorize(JoltToken& authorization) override;
    bool JoltSubscribe(JoltToken& subscription, const std::vector<std::string>& channels) override;

    void SetWebsocketURI(std::string_view uri, std::string_view token) override;
    void SetUpdateTimer(int64_t seconds) override;
    void SetMessageHandler(const MessageHandler& handler) override;
    void SendSubscribe(std::string_view token, const std::vector<std::string>& channels) override;

    // Handles one text message as if it had arrived on the websocket, on the caller's thread
    // (the message handler runs there); for tests and benchmarks.
    void HandleLiveMessage(std::string text);

    // What the last "jolt.connected" announced; for diagnostics and tests.
    std::string ConnectionId() const;
    int32_t PingIntervalSeconds() const;
    bool IsConnected() const;

    struct Data;

private:
    std::unique_ptr<Data> data_;
};

}  // namespace pco
