#include "MessageText.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "ProtoUUID.h"
#include "messages.pb.h"

namespace zel {

using namespace kx::data;

namespace {

// The tokens by UUID value, first one winning, built on the first timer value that needs it:
// a message with many timer values then costs one pass over its tokens, not one per value.
class TokenIndex {
public:
    explicit TokenIndex(const Message& message) : message_(message) {}

    const Message_Token* Find(const Message_TokenValue& value) {
        const std::optional<ZelUUID> id = zel::ParseOptionalUUID(value.token_id());
        if (!id) {
            return nullptr;
        }
        if (!built_) {
            built_ = true;
            for (const Message_Token& token : message_.tokens()) {
                if (const std::optional<ZelUUID> key = zel::ParseOptionalUUID(token.uuid())) {
                    byId_.emplace(*key, &token);
                }
            }
        }
        auto found = byId_.find(*id);
        return found == byId_.end() ? nullptr : found->second;
    }

private:
    const Message& message_;
    bool built_ = false;
    std::unordered_map<ZelUUID, const Message_Token*, UUIDValueHash> byId_;
};

std::string ReplacementFor(const Message_TokenValue& value, const MessageTokenWriters& writers,
                           TokenIndex& tokens) {
    switch (value.TokenValueType_case()) {
        case Message_TokenValue::kText:
            return value.text().value();
        case Message_TokenValue::kTimer: {
            const Message_Token* token = tokens.Find(value);
            if (token == nullptr || !writers.timer) {
                return {};
            }
            return writers.timer(*token, value.timer());
        }
        case Message_TokenValue::kClock:
            return writers.clock ? writers.clock(value.clock().format()) : std::string();
        default:
            return {};
    }
}

// Appends `piece` while the text stays within the cap; false once the cap is reached. A cut
// never splits a UTF-8 sequence.
bool AppendCapped(std::string& text, std::string_view piece) {
    if (text.size() + piece.size() <= kMaxFilledMessageTextBytes) {
        text.append(piece);
        return true;
    }
    std::size_t room = kMaxFilledMessageTextBytes - text.size();
    while (room > 0 && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) {
        --room;
    }
    text.append(piece.substr(0, room));
    return false;
}

}  // namespace

const Message_Token* FindTokenForValue(const Message& message, const Message_TokenValue& value) {
    const std::optional<ZelUUID> id = zel::ParseOptionalUUID(value.token_id());
    if (!id) {
        return nullptr;
    }
    for (const Message_Token& token : message.tokens()) {
        const std::optional<ZelUUID> candidate = zel::ParseOptionalUUID(token.uuid());
        if (candidate && *candidate == *id) {
            return &token;
        }
    }
    return nullptr;
}

std::string FillMessageText(const Message& message, const MessageTokenWriters& writers) {
    // The values fill in their order, each in the text as the values before it left it: a value
    // whose text holds a later value's placeholder shows that value's text there, while what one
    // value inserts is not searched for its own placeholder again.
    std::string text;
    AppendCapped(text, message.message_text());
    TokenIndex tokens(message);
    std::string next;
    for (const Message_TokenValue& value : message.token_values()) {
        if (text.find("${") == std::string::npos) {
            break;  // no placeholder is left for this value or any later one
        }
        const std::string key = "${" + value.token_id().string() + "}";
        std::size_t at = text.find(key);
        if (at == std::string::npos) {
            continue;
        }
        const std::string replacement = ReplacementFor(value, writers, tokens);
        next.clear();
        std::size_t from = 0;
        bool room = true;
        for (; at != std::string::npos && room; at = text.find(key, from)) {
            room = AppendCapped(next, std::string_view(text).substr(from, at - from)) &&
                   AppendCapped(next, replacement);
            from = at + key.size();
        }
        if (room) {
            AppendCapped(next, std::string_view(text).substr(from));
        }
        text.swap(next);
    }
    return text;
}

}  // namespace zel
