// The messages a network client creates, changes and deletes through zelhost: the messages
// document changes in zelhost's copy and goes to the engine again.
#include <messages.pb.h>
#include <zelApiV1.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

namespace {

// `index` is the message's position in the document and becomes the index of its API identifier,
// with the title as the name. An API token is added for each stored token, in order, before its
// kind is looked at, so the positions of both lists match.
void FillApiMessage(kd::API_v1_Message* out, const kd::Message& message, int index) {
    SetIdentifier(out->mutable_id(), message.uuid().string(), message.title(),
                  static_cast<uint32_t>(index));
    out->set_message(message.message_text());
    out->set_visible_on_network(message.visible_on_network());
    for (const auto& token : message.tokens()) {
        auto* api = out->add_tokens();
        if (token.has_text()) {
            api->set_name(token.text().name());
            // The text a client reads back is the value kept for the token, not its name alone.
            auto* text = api->mutable_text();
            // Values are kept apart from the tokens and joined to them by token UUID. The first
            // text value that matches wins; with no match the token still shows as a text token,
            // with no text set.
            for (const auto& value : message.token_values()) {
                if (value.has_text() &&
                    SameUUID(value.token_id().string(), token.uuid().string())) {
                    text->set_text(value.text().value());
                    break;
                }
            }
        } else if (token.has_timer()) {
            api->set_name(token.timer().name());
            api->mutable_timer()->mutable_id()->set_uuid(token.timer().timer_uuid().string());
        } else if (token.has_clock()) {
            // The empty part only tells the client that the token is a clock; no name or setting
            // is carried over.
            api->mutable_clock();
        }
    }
}

// The API's message written over `message`: its title, text and network flag, and its text
// tokens (a token of the text is written as ${<token UUID>}, as the show writes them).
void ApplyApiMessage(const kd::API_v1_Message& api, kd::Message* message) {
    // An empty title keeps the stored one, while the text and the network flag below are
    // overwritten on each call: a put without a text empties it.
    if (!api.id().name().empty()) {
        message->set_title(api.id().name());
    }
    message->set_message_text(api.message());
    message->set_visible_on_network(api.visible_on_network());
    for (const auto& token : api.tokens()) {
        // Only named text tokens are written. Timer and clock tokens stay as they are, and so do
        // stored tokens the API message does not mention, since nothing is removed here.
        if (!token.has_text() || token.name().empty()) {
            continue;
        }
        // Tokens are matched by name. A timer or clock token reads as an empty text name here and
        // cannot match, because empty names were skipped above.
        auto known = std::find_if(message->tokens().begin(), message->tokens().end(),
                                  [&](const auto& t) { return t.text().name() == token.name(); });
        std::string uuid;
        if (known == message->tokens().end()) {
            auto* added = message->add_tokens();
            // The UUID is held as a string of its own: adding a token may move the list's storage,
            // so `known` must not be used after that.
            uuid = NewUUID();
            added->mutable_uuid()->set_string(uuid);
            added->mutable_text()->set_name(token.name());
        } else {
            uuid = known->uuid().string();
        }
        // One value is kept per token. For a token "Room" with text "204", the first call adds
        // both the token and its value; a later one with "205" finds them and changes only the
        // value.
        auto value = std::find_if(message->mutable_token_values()->begin(),
                                  message->mutable_token_values()->end(),
                                  [&](const auto& v) { return v.token_id().string() == uuid; });
        kd::Message::TokenValue* target =
            value != message->mutable_token_values()->end() ? &*value : message->add_token_values();
        target->mutable_token_id()->set_string(uuid);
        target->set_token_name(token.name());
        target->mutable_text()->set_value(token.text().text());
    }
}

}  // namespace

bool HostApi::AnswerMessageEdit(const Action& request, Action* reply, Edit* edit) {
    const auto& messages = request.message_request();
    auto* list = documents_->messages.mutable_messages();
    auto* response = reply->mutable_message_response();
    // Messages carry a title instead of a name, so FindIn is handed this accessor.
    const auto title = [](const kd::Message& m) { return m.title(); };
    if (messages.has_create_message()) {
        const auto& api = messages.create_message().message();
        // Checked before the add, so a refused creation leaves the list unchanged. ApplyApiMessage
        // skips an empty title and would leave the new message without one.
        if (api.id().name().empty()) {
            reply->clear_message_response();
            SetError(reply, Error::BAD_REQUEST);
            return true;
        }
        kd::Message* message = list->Add();
        message->mutable_uuid()->set_string(NewUUID());
        ApplyApiMessage(api, message);
        // Answered from the stored message, so the client gets the new UUID and the index of the
        // last entry.
        FillApiMessage(response->mutable_create_message()->mutable_message(), *message,
                       list->size() - 1);
    } else if (messages.has_put_message()) {
        const int at = FindIn(*list, messages.put_message().id(), title);
        if (at < 0) {
            reply->clear_message_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        ApplyApiMessage(messages.put_message().message(), list->Mutable(at));
        FillApiMessage(response->mutable_put_message()->mutable_message(), list->Get(at), at);
    } else if (messages.has_delete_message()) {
        const int at = FindIn(*list, messages.delete_message().id(), title);
        if (at < 0) {
            reply->clear_message_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        EraseAt(list, at);
        response->mutable_delete_message();
    } else {
        reply->clear_message_response();
        return false;
    }
    edit->document = kMessages;
    return true;
}

}  // namespace zelhost
