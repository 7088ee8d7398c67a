#pragma once

// The "show a message" relay: a client's field values, checked against the message list the
// engine sent, become one JSON value for the engine. Nothing the client sent is passed on as text.

#include <string>
#include <string_view>

namespace zelnet::api {

inline constexpr size_t kMaxFieldValue = 1024;
inline constexpr size_t kMaxShowTotal = 16 * 1024;

// `list`: the engine's message list (a JSON array of {"id","name","fields":[{"id",...}]}).
// `body`: {"fields":[{"id","value"}]}. On success `out` is {"id":..,"fields":[{"id","value"}]};
// otherwise `status` is 404 (no such message) or 400 and `error` names the fault.
bool BuildShowMessage(const std::string& list, const std::string& messageId, std::string_view body,
                      std::string& out, int& status, std::string& error);

}  // namespace zelnet::api
