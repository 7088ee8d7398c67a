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

// The values fill in order: each replaces every "${<token_id text>}" of the text as the values
// before it left it, left to right, and what it inserts is not searched for its own placeholder
// again. A value whose text holds a later value's placeholder therefore shows that later value
// there; of two values with one id the first wins. A timer value whose token is missing and a
// value of no kind write nothing; placeholders without a value stay as they are. The text is cut
// (on a character boundary) at kMaxFilledMessageTextBytes after every step.
std::string FillMessageText(const kx::data::Message& message, const MessageTokenWriters& writers);

}  // namespace zel
