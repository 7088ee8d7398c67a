#pragma once

#include <cstdint>
#include <optional>

namespace kx::data {
class NetworkIdentifier;
class NetworkIdentifier_IndexOrName;
}  // namespace kx::data

// How the action handlers read the index-or-name path of a triggered item. They use indexes
// only; the links module copies names and indexes alike and does not go through these.
namespace zel {

// The component's `index`; a component holding a `name`, or nothing, counts as index 0.
std::int32_t ComponentIndex(const kx::data::NetworkIdentifier_IndexOrName& component) noexcept;

// The index of the last component (the cue, or the item in its playlist); empty for an empty
// path. A negative value is returned as it is: callers read it as "no position".
std::optional<std::int32_t> LastComponentIndex(const kx::data::NetworkIdentifier& path) noexcept;

// The index of the component before the last (the playlist); empty for paths shorter than two.
std::optional<std::int32_t> SecondToLastComponentIndex(
    const kx::data::NetworkIdentifier& path) noexcept;

}  // namespace zel
