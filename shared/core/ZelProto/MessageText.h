#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kx::data {
class Clock_Format;
class Message;
class Message_Token;
class Message_TokenValue;
class Message_TokenValue_TokenValueTimer;
}  // namespace kx::data

// Filling a message's text with its token values.
namespace zel {

// The token a value belongs to: the first whose UUID names the same value as the value's
// `token_id`. Null when none does (or the id does not parse).
const kx::data::Message_Token* FindTokenForValue(const kx::data::Message& message,
                                                 const kx::data::Message_TokenValue& value);

// What only the running engine knows: the current time of a timer token's timer and the current
// date and time. Either may be left empty; its tokens then write nothing.
struct MessageTokenWriters {
    std::function<std::string(const kx::data::Message_Token& token,
                              const kx::data::Message_TokenValue_TokenValueTimer& value)>
        timer;
    std::function<std::string(const kx::data::Clock_Format& format)> clock;
};

// The most a filled message text holds. Messages come from documents, hosts and the network, and
// one short placeholder repeated can name a long value: without a ceiling a quarter-megabyte
// message grew to hundreds of megabytes. 1 MiB is far beyond any text a screen shows.
inline constexpr std::size_t kMaxFilledMessageTextBytes = std::size_t{1} << 20;

// Each value replaces every "${<token_id text>}" of `message_text`, left to right. Inserted text
// is never searched again, so a value that itself looks like a placeholder stays as written, and
// of two values with one id the first wins. A timer value whose token is missing and a value of
// no kind write nothing; placeholders without a value stay as they are. An id is matched as the
// text between "${" and the first or second "}" after it. The result is cut (on a character
// boundary) at kMaxFilledMessageTextBytes. Linear in the text and the values.
std::string FillMessageText(const kx::data::Message& message, const MessageTokenWriters& writers);

}  // namespace zel
