/*
 * Offers a message list to the network helper and carries its show requests back to the host. On
 * the way out, a serialized MessageDocument becomes JSON text that is stored under jsonLock_ and
 * then written to the out endpoint, so it can be sent again without another parse. On the way in,
 * OnData wraps the payload in a request and passes it to the host's on_message callback.
 * RegisterEndpoint has to succeed first, because OnData drops everything while callbacks_ is null.
 */
#include "core/network/ZelMessagesNetworkHandler.h"

#include "common/RapidJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/http/JsonUtilities.h"
#include "base/logging/SendErrorToHost.h"
#include "messages.pb.h"
#include "platform/ipc/ZelIpc.h"

namespace zel {

// A null callbacks_ means registration never succeeded, so the host was told of no opening and
// gets no close either.
ZelMessagesNetworkHandler::~ZelMessagesNetworkHandler() {
    if (callbacks_ == nullptr) {
        return;
    }
    const WebSocketCallbacks cb = callbacks_->Get();
    if (cb.on_close != nullptr) {
        cb.on_close(kHostId, kHostKind, cb.user_data, nullptr);
    }
}

void ZelMessagesNetworkHandler::RegisterEndpoint(const SharedWebSocketCallbacks* callbacks) {
    if (!Register(kInEndpoint, this)) {
        SendErrorToHost(std::string(client_texts::kRegisterAnd));
        return;
    }
    // Stored only after Register succeeds: a failed registration leaves it null, which keeps both
    // OnData and the destructor silent.
    callbacks_ = callbacks;
    const WebSocketCallbacks cb = callbacks != nullptr ? callbacks->Get() : WebSocketCallbacks{};
    if (cb.on_open != nullptr) {
        void* slot = nullptr;
        cb.on_open(kHostId, cb.user_data, reinterpret_cast<void*>(intptr_t{kHostKind}), &slot);
    }
}

// Each part is rounded down and hours do not wrap at a day: 3725.9 gives "1:02:05" and 90000 gives
// "25:00:00".
std::string ZelMessagesNetworkHandler::TimerValueText(double s) {
    const int hours = static_cast<int>(std::floor(s / 3600));
    const int minutes = static_cast<int>(std::floor(std::fmod(s / 60, 60)));
    const int seconds = static_cast<int>(std::floor(std::fmod(s, 60)));
    char text[48];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", hours, minutes, seconds);
    return text;
}

// The output string is assigned only at the very end, so a failed parse leaves the caller's text
// untouched.
bool ZelMessagesNetworkHandler::MessageListJson(const ClientDataBuffer& bytes, std::string& json) {
    kx::data::MessageDocument document;
    // The length is tested before the cast because ParseFromArray takes an int.
    if (bytes.length > static_cast<uint64_t>(INT_MAX) ||
        !document.ParseFromArray(bytes.data, static_cast<int>(bytes.length))) {
        return false;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartArray();
    for (const auto& message : document.messages()) {
        if (!message.visible_on_network()) {
            continue;
        }
        w.StartObject();
        w.Key("id");
        w.String(message.uuid().string().c_str(),
                 static_cast<rapidjson::SizeType>(message.uuid().string().size()));
        w.Key("name");
        w.String(message.title().c_str(), static_cast<rapidjson::SizeType>(message.title().size()));
        w.Key("fields");
        w.StartArray();
        // Tokens that are neither timer nor text are left out of the list.
        for (const auto& token : message.tokens()) {
            const std::string& id = token.uuid().string();
            if (token.has_timer()) {
                // Stays empty, and is still written as "value", when the message holds no value
                // for this token or that value is not a timer.
                std::string value;
                for (const auto& tv : message.token_values()) {
                    if (tv.token_id().string() != id) {
                        continue;
                    }
                    if (tv.has_timer()) {
                        const auto& config = tv.timer().configuration();
                        // A timer configuration of another kind keeps 0 and shows as "0:00:00"; a
                        // time of day of 34200 shows as "9:30:00".
                        double s = 0;
                        if (config.has_countdown()) {
                            s = config.countdown().duration();
                        } else if (config.has_countdown_to_time()) {
                            s = config.countdown_to_time().time_of_day();
                        }
                        value = TimerValueText(s);
                    }
                    break;  // the first value for the token decides
                }
                w.StartObject();
                w.Key("id");
                w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
                w.Key("type");
                w.String("timer");
                w.Key("name");
                w.String(token.timer().name().c_str(),
                         static_cast<rapidjson::SizeType>(token.timer().name().size()));
                w.Key("value");
                w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
                w.EndObject();
            } else if (token.has_text()) {
                // A text field goes out without a "value" key, even if the message holds a value
                // for it.
                w.StartObject();
                w.Key("id");
                w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
                w.Key("type");
                w.String("text");
                w.Key("name");
                w.String(token.text().name().c_str(),
                         static_cast<rapidjson::SizeType>(token.text().name().size()));
                w.EndObject();
            }
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    json.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

// Returns 0 once the list is stored, even if the write then fails; that failure is reported by
// SendMessageJson.
int ZelMessagesNetworkHandler::BuildMessageJson(const ClientDataBuffer& bytes) {
    std::string json;
    if (!MessageListJson(bytes, json)) {
        return -4;
    }
    {
        // The block ends the exclusive lock before SendMessageJson takes the shared one;
        // shared_mutex is not recursive, so holding both on one thread would deadlock.
        std::unique_lock lock(jsonLock_);
        json_ = std::move(json);
    }
    SendMessageJson();
    return 0;
}

void ZelMessagesNetworkHandler::SendMessageJson() {
    // Held across Write because the buffer points straight into json_, which a concurrent build
    // would replace.
    std::shared_lock lock(jsonLock_);
    if (!Write(kOutEndpoint, kListClient, ClientDataBuffer{json_.data(), json_.size()})) {
        // Released first, so the error report does not run with the list locked.
        lock.unlock();
        SendErrorToHost(std::string(client_texts::kWrite));
    }
}

std::string ZelMessagesNetworkHandler::MessageJson() const {
    std::shared_lock lock(jsonLock_);
    return json_;
}

void ZelMessagesNetworkHandler::OnData(uint64_t, const ClientDataBuffer& bytes) {
    if (callbacks_ == nullptr) {
        return;
    }
    const WebSocketCallbacks cb = callbacks_->Get();
    if (cb.on_message == nullptr) {
        return;
    }
    // The helper's payload is meant to be one JSON value. It is parsed and written again rather
    // than pasted into the request text, so whatever arrives cannot change the request's shape.
    rapidjson::Document payload;
    if (bytes.data == nullptr ||
        !ParseClientJson(payload, reinterpret_cast<const char*>(bytes.data),
                         static_cast<size_t>(bytes.length))) {
        return;
    }
    rapidjson::Document request(rapidjson::kObjectType);
    auto& alloc = request.GetAllocator();
    request.AddMember("action", "show", alloc);
    // The payload is deep-copied into the request's allocator; {"id":"a"} becomes
    // {"action":"show","message":{"id":"a"}}.
    request.AddMember("message", rapidjson::Value(payload, alloc), alloc);
    std::string text = JsonToString(request);
    HostDataRecord in;
    // Points into text, which therefore has to live until on_message returns.
    in.buffer.data = reinterpret_cast<uint8_t*>(text.data());
    in.buffer.length = text.size();
    HostDataRecord out;
    cb.on_message(kHostId, kHostKind, cb.user_data, this, &in.buffer, &out.buffer);
    std::free(out.buffer.data);  // nothing goes back to the helper; the block is ours to free
}

}  // namespace zel
