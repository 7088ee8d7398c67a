#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace google::protobuf {
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace kx::data {
class NetworkIdentifier;
class NetworkIdentifier_IndexOrName;
class NetworkAPI_IndexOrNameIdentifier;
}  // namespace kx::data

// Index-or-name paths as linked machines exchange them. The host names a fired item by a
// `NetworkIdentifier`; the actions carry the same components as `IndexOrNameIdentifier`s. Both
// forms share one wire layout, and these functions move components between them case by case.
namespace zel::network_identifier {

using NetworkComponents =
    google::protobuf::RepeatedPtrField<kx::data::NetworkAPI_IndexOrNameIdentifier>;

// Received components as a local path, one component each, in order, with case and value kept.
// Empty when any component holds neither an index nor a name: such a path names nothing and
// the action carrying it is dropped.
std::optional<kx::data::NetworkIdentifier> ParsePath(const NetworkComponents& components);
// A single received identifier as a one-component path; empty when it holds neither.
std::optional<kx::data::NetworkIdentifier> ParsePath(
    const kx::data::NetworkAPI_IndexOrNameIdentifier& identifier);

// One component of a local path into an outgoing identifier. A component holding neither
// stays empty: where a single component is sent, the caller must not send such a path at all.
void CopyComponent(const kx::data::NetworkIdentifier_IndexOrName& from,
                   kx::data::NetworkAPI_IndexOrNameIdentifier* to);

// A whole local path into outgoing components, replacing what `to` held. A component holding
// neither becomes an empty name, so the receiver still sees every position of the path.
void BuildComponents(const kx::data::NetworkIdentifier& path, NetworkComponents* to);

// Same case and an equal index, or a name equal byte for byte. Two empty components are equal.
bool SameComponent(const kx::data::NetworkIdentifier_IndexOrName& a,
                   const kx::data::NetworkIdentifier_IndexOrName& b);
// Same number of components, all equal in order.
bool SamePath(const kx::data::NetworkIdentifier& a, const kx::data::NetworkIdentifier& b);

// The position of the item that one component names in a list of `count` items whose names
// `name_at` gives: an index counts from 0 and must lie inside the list; a name picks the first
// item whose name is equal byte for byte. Empty when nothing matches or the component is empty.
using NameAt = std::function<std::string_view(std::size_t)>;
std::optional<std::size_t> FindListPosition(
    const kx::data::NetworkIdentifier_IndexOrName& component, std::size_t count,
    const NameAt& name_at);

}  // namespace zel::network_identifier
