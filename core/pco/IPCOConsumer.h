#pragma once

// The Planning Center client as its one user, the Planning Center data-link resolver, sees it.
// REST operations run synchronously on the caller's thread and return true on success; outputs
// that are sequences are appended to, and after a false result may hold part of a result.
// The live side (websocket, update timer) runs one background task; the message handler is called
// on that task's thread, never while the client holds one of its locks.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/fwd.h>

#include "core/pco/PCORecords.h"

namespace pco {

// Channel name and the parsed message data; an update-timer tick passes an empty channel and a
// JSON null. Only valid during the call.
using MessageHandler = std::function<void(std::string_view channel, const rapidjson::Value& data)>;

class IPCOConsumer {
public:
    virtual ~IPCOConsumer() = default;

    // Replaces the cookies sent with every later REST request.
    virtual void SetRequestHeaders(const CookieList& cookies) = 0;
    // Replaces the bearer token of every later REST request.
    virtual void SetAccessToken(std::string_view token) = 0;

    virtual bool GetPlanTimes(std::vector<PlanTime>& times, std::string_view serviceTypeId,
                              std::string_view planId) = 0;
    // The plan's live channel name.
    virtual bool GetLive(std::string& channel, std::string_view serviceTypeId,
                         std::string_view planId) = 0;
    // The plan's items, each with its item times.
    virtual bool GetItems(std::vector<PlanItem>& items, std::string_view serviceTypeId,
                          std::string_view planId) = 0;
    virtual bool GetOrganization(Organization& organization) = 0;
    // The websocket address and the token to connect to it with.
    virtual bool JoltAuthorize(JoltToken& authorization) = 0;
    // Subscribes the current websocket connection to `channels`; the reply's id is the token
    // SendSubscribe sends.
    virtual bool JoltSubscribe(JoltToken& subscription, const std::vector<std::string>& channels) = 0;

    // Opens the live websocket at `uri` with `token` (ending any running loop first); returns once
    // the service has announced the connection, or after 10 seconds.
    virtual void SetWebsocketURI(std::string_view uri, std::string_view token) = 0;
    // Ends the running loop and calls the message handler every `seconds` instead.
    virtual void SetUpdateTimer(int64_t seconds) = 0;
    virtual void SetMessageHandler(const MessageHandler& handler) = 0;
    // Sends one subscribe message per channel on the open websocket; nothing without one.
    virtual void SendSubscribe(std::string_view token, const std::vector<std::string>& channels) = 0;
};

}  // namespace pco
