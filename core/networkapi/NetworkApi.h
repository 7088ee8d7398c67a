#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/triggering/PlaylistIdentifier.h"
#include "uuid.pb.h"

namespace kx::data {
class ZelApiIn;
class ZelApiOut;
class NetworkAPI_v1_Action;
}  // namespace kx::data

// The version-1 network API as the engine answers it. Requests arrive through the network API
// handler of the IPC hub; the dispatcher hands each one to the handler of its area (AreaHandlers.h)
// and says whether `out` holds the reply or the request goes on to the host.
//
// Conventions every area handler follows:
// - A handler returns true when it answered: `reply` then holds exactly one member of the
//   action's `Response` oneof, its area's response (the member that answers the request kind,
//   empty for a bare acknowledgement) or `error_response` (see SetError). False means the request
//   is the host's; whatever the handler wrote into `reply` is then ignored.
// - Handlers read store values under each value's shared lock only, copy what they need and let
//   go before they call the trigger side or the host (EngineSide.h): the host may call back into
//   the engine and set the very value a handler was reading.
// - A reply describing state that changes carries its update path (SetUpdateIdentifier); where a
//   stream exists for the path, later replies with the same path follow (UpdateStreams.h).
namespace ipc_v1 {

// Error kinds of `API_v1_Error_Response`; the engine never answers UNAUTHORIZED (the network
// helper authorises clients before anything reaches the engine).
enum class ErrorKind : int { NotFound = 0, BadRequest = 1, InternalError = 2 };

// Routes one incoming envelope. False without touching `out` when `in` holds no version-1 action;
// otherwise `out` is switched to an empty version-1 action first, and the result is whether the
// area's handler answered (false for the kinds the host answers, which then go to the host).
bool DispatchAction(kx::data::ZelApiIn& in, kx::data::ZelApiOut& out);

// Replaces whatever response `reply` holds with an error of that kind.
void SetError(kx::data::NetworkAPI_v1_Action& reply, ErrorKind kind);

// Marks the reply as the start of the stream at `path` (for example "/v1/timers").
void SetUpdateIdentifier(kx::data::NetworkAPI_v1_Action& reply, const char* path);

using zel::ParseIdInteger;  // the index step of the id rule

// The id rule over a flat list of `count` items, each giving its stored UUID text and name:
// 1. the first item whose UUID text and `id` parse to the same UUID (case does not matter; a text
//    that does not parse matches nothing);
// 2. else the first item whose name equals `id` byte for byte (the empty id finds the first
//    item with an empty name);
// 3. else, when `id` is not empty and holds no "/", ParseIdInteger;
// 4. else none (handlers answer NOT_FOUND).
using ItemText = std::function<std::string_view(std::size_t)>;
std::optional<std::size_t> FindById(const std::string& id, std::size_t count,
                                    const ItemText& uuidOf, const ItemText& nameOf);

// The same over a repeated field or vector of messages with `uuid()` (a kx::data::UUID) and
// `name()`.
template <typename List>
std::optional<std::size_t> FindById(const std::string& id, const List& list) {
    return FindById(
        id, static_cast<std::size_t>(list.size()),
        [&list](std::size_t i) -> std::string_view {
            return list[static_cast<int>(i)].uuid().string();
        },
        [&list](std::size_t i) -> std::string_view { return list[static_cast<int>(i)].name(); });
}

}  // namespace ipc_v1

namespace zel_data {

// What a lookup by string id searches with: the id as UUID text and as name, and for elements of a
// collection (macros, props) the collection's own identification as parent.
struct ResourceIdentification {
    ResourceIdentification() = default;
    ResourceIdentification(const kx::data::UUID& uuid, std::string name,
                           std::shared_ptr<const ResourceIdentification> parent = nullptr)
        : uuid(uuid), name(std::move(name)), parent(std::move(parent)) {}

    // The identification a request's id stands for: UUID text and name both the id, no parent.
    static ResourceIdentification FromId(const std::string& id);

    kx::data::UUID uuid;
    std::string name;
    std::shared_ptr<const ResourceIdentification> parent;
};

}  // namespace zel_data
