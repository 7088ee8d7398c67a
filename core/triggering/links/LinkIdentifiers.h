#pragma once

// Conversions between the host's item paths (NetworkIdentifier) and the link's index-or-name
// components. The items they name are looked up by the workspace store's own lookups.

#include <functional>
#include <optional>
#include <string>

#include <google/protobuf/repeated_ptr_field.h>

namespace kx::data {
class NetworkAPI_IndexOrNameIdentifier;
class NetworkIdentifier;
class NetworkIdentifier_IndexOrName;
class TriggerOptions;
class NetworkAPI_Action_API_Trigger_Presentation;
}  // namespace kx::data

namespace zel::triggering::link {

using LinkComponents =
    google::protobuf::RepeatedPtrField<kx::data::NetworkAPI_IndexOrNameIdentifier>;

// Component `i` of `identifier` into `target`; false (target untouched) when absent, out of
// range or holding neither an index nor a name.
bool CopyComponent(const kx::data::NetworkIdentifier* identifier,
                   kx::data::NetworkAPI_IndexOrNameIdentifier& target, int i);
// Every component, in order, appended to `list`; false only when `identifier` is absent.
bool AppendComponents(const kx::data::NetworkIdentifier* identifier, LinkComponents& list);
// The presentation location of a slide trigger, from its options.
bool FillPresentation(const kx::data::TriggerOptions& options,
                      kx::data::NetworkAPI_Action_API_Trigger_Presentation& presentation);

// A received component, or list of them, as a host path; none when a component is empty.
std::optional<kx::data::NetworkIdentifier> ToNetworkIdentifier(
    const kx::data::NetworkAPI_IndexOrNameIdentifier* component);
std::optional<kx::data::NetworkIdentifier> ToNetworkIdentifier(const LinkComponents* components);

// Same number of components, each of the same kind and equal.
bool SamePath(const kx::data::NetworkIdentifier& a, const kx::data::NetworkIdentifier& b);
bool SameComponent(const kx::data::NetworkIdentifier_IndexOrName& a,
                   const kx::data::NetworkIdentifier_IndexOrName& b);

}  // namespace zel::triggering::link
