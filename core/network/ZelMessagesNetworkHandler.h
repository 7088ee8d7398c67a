#pragma once

#include <shared_mutex>
#include <string>

#include "core/network/IpcClient.h"

namespace zel {

// Messages (director kind 5): the list of messages that may be shown from the network goes to the
// helper as JSON on endpoint 6; show requests from endpoint 7 go to the host as kind 2.
class ZelMessagesNetworkHandler final : public ICommandListener {
public:
    static constexpr int kInEndpoint = 7;
    static constexpr int kOutEndpoint = 6;
    static constexpr uint64_t kListClient = 6;
    static constexpr uint64_t kHostId = 4;
    static constexpr int32_t kHostKind = 2;

    ~ZelMessagesNetworkHandler() override;

    void OnData(uint64_t clientId, const ClientDataBuffer& bytes) override;
    void Send(uint64_t, const ClientDataBuffer&) override {}
    void RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) override;

    // 0, or -4 when the bytes are not a MessageDocument (the stored list stays).
    int BuildMessageJson(const ClientDataBuffer& messageDocument);
    void SendMessageJson();
    std::string MessageJson() const;

    // The JSON list of a serialized MessageDocument; false when it does not parse.
    static bool MessageListJson(const ClientDataBuffer& messageDocument, std::string& json);
    // "h:mm:ss" of a timer value in seconds.
    static std::string TimerValueText(double seconds);

private:
    const SharedWebSocketCallbacks* callbacks_ = nullptr;  // the director's, outlives handlers
    mutable std::shared_mutex jsonLock_;
    std::string json_;
};

}  // namespace zel
