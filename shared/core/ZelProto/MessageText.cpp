#include "MessageText.h"

#include <optional>
#include <string_view>
#include <vector>

#include "ProtoUUID.h"
#include "messages.pb.h"

namespace zel {

using namespace kx::data;

namespace {

struct Piece {
    std::string text;
    bool searchable;  // false once the piece is a replacement
};

std::string ReplacementFor(const Message& message, const Message_TokenValue& value,
                           const MessageTokenWriters& writers) {
    switch (value.TokenValueType_case()) {
        case Message_TokenValue::kText:
            return value.text().value();
        case Message_TokenValue::kTimer: {
            const Message_Token* token = FindTokenForValue(message, value);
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
    std::vector<Piece> pieces{{message.message_text(), true}};
    for (const Message_TokenValue& value : message.token_values()) {
        const std::string placeholder = "${" + value.token_id().string() + "}";
        std::optional<std::string> replacement;  // built once, and only when it is needed
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (Piece& piece : pieces) {
            if (!piece.searchable) {
                next.push_back(std::move(piece));
                continue;
            }
            std::string_view rest = piece.text;
            for (std::size_t at = rest.find(placeholder); at != std::string_view::npos;
                 at = rest.find(placeholder)) {
                if (!replacement) {
                    replacement = ReplacementFor(message, value, writers);
                }
                next.push_back({std::string(rest.substr(0, at)), true});
                next.push_back({*replacement, false});
                rest.remove_prefix(at + placeholder.size());
            }
            next.push_back({std::string(rest), true});
        }
        pieces = std::move(next);
    }
    std::string text;
    for (const Piece& piece : pieces) {
        text += piece.text;
    }
    return text;
}

}  // namespace zel
