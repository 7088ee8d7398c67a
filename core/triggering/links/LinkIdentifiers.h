#pragma once

// Conversions between the host's item paths (NetworkIdentifier) and the link's index-or-name
// components, and the workspace lookups that both directions share.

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

// Position in a list of `size` elements for an index component (out of range: -1), or the first
// element whose name, as `nameAt` gives it, equals the component's name.
int FindByComponent(int size, const kx::data::NetworkIdentifier_IndexOrName& component,
                    const std::function<const std::string&(int)>& nameAt);

// A prop named by one component, expanded to [collection position, position in it] when a prop
// collection holds it; otherwise the identifier as it is. The same for a macro by component 0.
kx::data::NetworkIdentifier ExpandPropPath(const kx::data::NetworkIdentifier& identifier);
kx::data::NetworkIdentifier ExpandMacroPath(const kx::data::NetworkIdentifier& identifier);

}  // namespace zel::triggering::link
