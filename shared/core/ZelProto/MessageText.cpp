#include "MessageText.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    // One pass over the text. Each "${" is tried against the ids of the values by hash: the
    // candidate ids run to the first "}" after it and, for ids that hold one brace themselves
    // ("{...}" forms), to the second. Only lengths some id has are looked up, and the "}"
    // positions are found once for the whole run of "${" before them, so the cost stays
    // linear in the text plus the values.
    const std::string& source = message.message_text();
    std::unordered_map<std::string_view, int> firstValueOfId;
    std::unordered_set<std::size_t> idLengths;
    for (int i = 0; i < message.token_values_size(); ++i) {
        const std::string& id = message.token_values(i).token_id().string();
        if (firstValueOfId.emplace(id, i).second) {
            idLengths.insert(id.size());
        }
    }
    TokenIndex tokens(message);
    std::vector<std::optional<std::string>> replacements(
        static_cast<std::size_t>(message.token_values_size()));
    const auto valueFor = [&](std::size_t start, std::size_t end) -> int {
        if (idLengths.count(end - start) == 0) {
            return -1;
        }
        auto found = firstValueOfId.find(std::string_view(source).substr(start, end - start));
        return found == firstValueOfId.end() ? -1 : found->second;
    };

    constexpr std::size_t npos = std::string::npos;
    std::string text;
    std::size_t copied = 0;     // the source before this is in `text`
    std::size_t close = npos;   // the first "}" at or after the current id start
    std::size_t second = npos;  // the first "}" after `close`
    std::size_t secondFor = npos;
    for (std::size_t at = source.find("${"); at != npos;) {
        const std::size_t idStart = at + 2;
        if (close == npos || close < idStart) {
            close = source.find('}', idStart);
            if (close == npos) {
                break;  // no placeholder can end any more
            }
        }
        int value = valueFor(idStart, close);
        std::size_t end = close;
        if (value < 0) {
            if (secondFor != close) {
                second = source.find('}', close + 1);
                secondFor = close;
            }
            if (second != npos) {
                value = valueFor(idStart, second);
                end = second;
            }
        }
        if (value < 0) {
            at = source.find("${", at + 1);
            continue;
        }
        auto& replacement = replacements[static_cast<std::size_t>(value)];
        if (!replacement) {
            replacement = ReplacementFor(message.token_values(value), writers, tokens);
        }
        if (!AppendCapped(text, std::string_view(source).substr(copied, at - copied)) ||
            !AppendCapped(text, *replacement)) {
            return text;
        }
        copied = end + 1;
        at = source.find("${", copied);
    }
    AppendCapped(text, std::string_view(source).substr(copied));
    return text;
}

}  // namespace zel
