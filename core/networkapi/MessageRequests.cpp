/*
 * Answers the message area from the stored messages: the full list, one message by id, and
 * clearing a message from its layer. FillApiMessage turns a stored message into the API form and,
 * for timer tokens, reads the timers document while the messages are still being read. That fixes
 * the lock order as messages before timers, and code taking both must keep it. A clear only notes
 * its target during the read and acts afterwards, and requests left to the host return false.
 */
#include <shared_mutex>

#include "core/networkapi/AreaHandlers.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/MessageRequests.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "core/networkapi/TimerRequests.h"
#include "base/runtime/WorkspaceStore.h"
#include "messages.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "timers.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Message.pb.h"

namespace ipc_v1 {
namespace {

using kx::data::API_v1_Message_API_v1_MessageToken_API_v1_ClockToken;
using ClockFormat = API_v1_Message_API_v1_MessageToken_API_v1_ClockToken;

// Lets through only the numbers 1 to 4, so a stored value outside that range is never cast to the
// API's enum: 3 stays 3, while 0 or 7 becomes none.
ClockFormat::API_v1_ClockTokenFormat ClockStyle(int value) {
    return value >= 1 && value <= 4 ? static_cast<ClockFormat::API_v1_ClockTokenFormat>(value)
                                    : ClockFormat::none;
}

// A message's title plays the part of the name in the shared id rule. The result is an index into
// the given list, so it is good only while that list stays unchanged, that is, within the same
// read.
std::optional<std::size_t> FindMessage(const std::string& id,
                                       const google::protobuf::RepeatedPtrField<kx::data::Message>&
                                           messages) {
    return FindById(
        id, static_cast<std::size_t>(messages.size()),
        [&](std::size_t i) -> std::string_view {
            return messages[static_cast<int>(i)].uuid().string();
        },
        [&](std::size_t i) -> std::string_view { return messages[static_cast<int>(i)].title(); });
}

// Runs under the messages lock; takes the timers lock inside it (messages before timers).
void FillTimerToken(const kx::data::Message_Token& token, const kx::data::Message_TokenValue& value,
                    kx::data::API_v1_Message_API_v1_MessageToken* out) {
    // Replaces the name the caller has just set from the token's value with the name stored in the
    // timer token.
    out->set_name(token.timer().name());
    auto* timer = out->mutable_timer();
    // Stays -1 when the timer is not in the document. The cast to uint32_t below then sends
    // 4294967295 as the position, together with an empty name and the UUID from the token.
    int64_t position = -1;
    std::string name;
    zel_data::GetWorkspaceStore().TimersDocument().Read(
        [&](const kx::data::TimersDocument& document) {
            const auto& timers = document.timers();
            for (int i = 0; i < timers.size(); ++i) {
                if (zel::UUIDStringsEqual(timers[i].uuid(), token.timer().timer_uuid())) {
                    position = i;
                    // Copied out because the name is used after the read of the timers has ended.
                    name = timers[i].name();
                    break;
                }
            }
        });
    FillIdentifier(timer->mutable_id(), token.timer().timer_uuid().string(),
                   static_cast<uint32_t>(position), name);
    // Configuration and format come from the value stored in the message, not from the timer found
    // above, which supplies only its position and name.
    const auto& configuration = value.timer().configuration();
    timer->set_allows_overrun(configuration.allows_overrun());
    switch (configuration.TimerType_case()) {
        case kx::data::Timer_Configuration::kCountdown:
            ConvertCountdown(configuration.countdown(), timer->mutable_countdown());
            break;
        case kx::data::Timer_Configuration::kCountdownToTime:
            ConvertCountdownToTime(configuration.countdown_to_time(),
                                   timer->mutable_count_down_to_time());
            break;
        case kx::data::Timer_Configuration::kElapsedTime:
            ConvertElapsed(configuration.elapsed_time(), timer->mutable_elapsed());
            break;
        // A configuration without a type sends none of the three kinds; overrun and format are
        // filled in all the same.
        default:
            break;
    }
    ConvertTimerFormat(value.timer().format(), timer->mutable_format());
}

}  // namespace

// For a stored message, call this inside the read of the messages document. A timer token takes
// the timers lock, so a caller must not already hold that lock. The index is passed in because the
// message does not know its own position.
void FillApiMessage(const kx::data::Message& message, uint32_t index,
                    kx::data::API_v1_Message* out) {
    FillIdentifier(out->mutable_id(), message.uuid().string(), index, message.title());
    out->set_message(message.message_text());
    out->mutable_theme()->set_uuid(message.template_().slide_uuid().string());
    out->mutable_theme()->set_name(message.template_().slide_name());
    out->set_visible_on_network(message.visible_on_network());
    for (const auto& token : message.tokens()) {
        // Tokens and their values are separate lists joined by the token's UUID text. The first
        // value that matches is used, and the entries keep the order of the tokens, not of the
        // values.
        const kx::data::Message_TokenValue* value = nullptr;
        for (const auto& candidate : message.token_values()) {
            if (candidate.token_id().string() == token.uuid().string()) {
                value = &candidate;
                break;
            }
        }
        if (value == nullptr) {
            continue;  // a token without a value is not shown to clients
        }
        auto* entry = out->add_tokens();
        entry->set_name(value->token_name());
        switch (token.TokenType_case()) {
            case kx::data::Message_Token::kText:
                // A value without text gives an empty string, so the client still sees a text
                // token.
                entry->mutable_text()->set_text(value->has_text() ? value->text().value() : "");
                break;
            case kx::data::Message_Token::kClock: {
                const auto& format = value->clock().format();
                auto* clock = entry->mutable_clock();
                clock->set_date(ClockStyle(format.date_type()));
                clock->set_time(ClockStyle(format.time_format()));
                clock->set_is_24_hours(format.military_time_enabled());
                break;
            }
            case kx::data::Message_Token::kTimer:
                FillTimerToken(token, *value, entry);
                break;
            // The entry was added before the type was examined, so a token of another type reaches
            // the client with its name alone.
            default:
                break;
        }
    }
}

}  // namespace ipc_v1

namespace ipc_v1::message {

// True means the reply holds the answer, even when that answer is an error; false leaves the
// request to the host with the reply untouched.
bool HandleRequest(kx::data::API_v1_Message_Request& request, Reply& reply) {
    using Request = kx::data::API_v1_Message_Request;
    auto& document = zel_data::GetWorkspaceStore().MessagesDocument();
    switch (request.Request_case()) {
        case Request::kMessages: {
            auto* list = reply.mutable_message_response()->mutable_messages();
            // Filling a message reads the timers document inside this read: messages first.
            document.Read([list](const kx::data::MessageDocument& stored) {
                const auto& messages = stored.messages();
                for (int i = 0; i < messages.size(); ++i) {
                    FillApiMessage(messages[i], static_cast<uint32_t>(i), list->add_messages());
                }
            });
            SetUpdateIdentifier(reply, "/v1/messages");
            return true;
        }
        case Request::kGetMessage: {
            document.Read([&](const kx::data::MessageDocument& stored) {
                const auto& messages = stored.messages();
                // Lookup and conversion share one read, so the position sent belongs to the very
                // message that was found.
                auto index = FindMessage(request.get_message().id(), messages);
                if (!index) {
                    SetError(reply, ErrorKind::NotFound);
                    return;
                }
                FillApiMessage(
                    messages[static_cast<int>(*index)], static_cast<uint32_t>(*index),
                    reply.mutable_message_response()->mutable_get_message()->mutable_message());
            });
            return true;
        }
        case Request::kClearMessage: {
            // A clear asks that the message be off the message layer; that holds as well when
            // there is no such message, or nothing (no trigger controller) that could show one,
            // so every clear is acknowledged. The clear itself is queued outside the read.
            std::optional<ZelUUID> target;
            document.Read([&](const kx::data::MessageDocument& stored) {
                const auto& messages = stored.messages();
                if (auto index = FindMessage(request.clear_message().id(), messages)) {
                    target = zel::ParseOptionalUUID(messages[static_cast<int>(*index)].uuid());
                }
            });
            auto side = GetEngineSide();
            // The target is tested first because the clear needs its value; without one the engine
            // side is not asked for its controller.
            if (target && side->HasTriggerController()) {
                side->ClearLayer(kMessageLayer, *target, 0);
            }
            reply.mutable_message_response()->mutable_clear_message();
            return true;
        }
        default:
            return false;  // create, put, delete and trigger are the host's
    }
}

}  // namespace ipc_v1::message
