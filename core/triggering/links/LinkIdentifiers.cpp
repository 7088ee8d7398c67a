/*
 * Translates item paths in both directions between the host's NetworkIdentifier and the link's
 * components, and compares host paths. On the way out, FillPresentation picks the playlist or
 * library shape from the trigger source and fills it through AppendComponents or CopyComponent. On
 * the way in, the ToNetworkIdentifier overloads rebuild a host path through AddComponent and
 * answer nothing when a component is unset. SamePath rests on SameComponent. The functions share
 * no state; they work only on their arguments.
 */
#include "core/triggering/links/LinkIdentifiers.h"

#include <mutex>
#include <shared_mutex>

#include "common/Uuid.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering::link {

using kx::data::NetworkAPI_IndexOrNameIdentifier;
using kx::data::NetworkIdentifier;
using kx::data::NetworkIdentifier_IndexOrName;

bool CopyComponent(const NetworkIdentifier* identifier, NetworkAPI_IndexOrNameIdentifier& target,
                   int i) {
    if (identifier == nullptr || i < 0 || i >= identifier->identifiers_size()) {
        return false;
    }
    const auto& component = identifier->identifiers(i);
    switch (component.Component_case()) {
        case NetworkIdentifier_IndexOrName::kIndex:
            target.set_index(component.index());
            return true;
        case NetworkIdentifier_IndexOrName::kName:
            target.set_name(component.name());
            return true;
        default:
            return false;
    }
}

bool AppendComponents(const NetworkIdentifier* identifier, LinkComponents& list) {
    if (identifier == nullptr) {
        return false;
    }
    // A component with neither index nor name is appended as an empty name, so later components
    // keep their positions.
    for (const auto& component : identifier->identifiers()) {
        auto* added = list.Add();
        if (component.Component_case() == NetworkIdentifier_IndexOrName::kIndex) {
            added->set_index(component.index());
        } else {
            added->set_name(component.name());
        }
    }
    return true;
}

bool FillPresentation(const kx::data::TriggerOptions& options,
                      kx::data::NetworkAPI_Action_API_Trigger_Presentation& presentation) {
    // Without a trigger source nothing tells a playlist path from a library path, so the
    // presentation stays untouched.
    if (&options == &kx::data::TriggerOptions::default_instance() ||
        !options.has_trigger_source()) {
        return false;
    }
    const NetworkIdentifier* identifier =
        options.has_network_identifier() ? &options.network_identifier() : nullptr;
    const auto& source = options.trigger_source();
    if (source.has_playlist_location()) {
        return AppendComponents(
            identifier,
            *presentation.mutable_playlist_index_path()->mutable_index_path_components());
    }
    if (source.has_library_location()) {
        auto* library = presentation.mutable_library_index_path();
        // The chain stops at the first component that fails, but what was copied before it stays.
        // A path of two components fills library and presentation, then answers false, so the
        // caller must discard the message on false.
        return CopyComponent(identifier, *library->mutable_library_component(), 0) &&
               CopyComponent(identifier, *library->mutable_presentation_component(), 1) &&
               CopyComponent(identifier, *library->mutable_cue_component(), 2);
    }
    return false;
}

namespace {

bool AddComponent(const NetworkAPI_IndexOrNameIdentifier& from, NetworkIdentifier& to) {
    switch (from.Component_case()) {
        case NetworkAPI_IndexOrNameIdentifier::kIndex:
            to.add_identifiers()->set_index(from.index());
            return true;
        case NetworkAPI_IndexOrNameIdentifier::kName:
            to.add_identifiers()->set_name(from.name());
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<NetworkIdentifier> ToNetworkIdentifier(
    const NetworkAPI_IndexOrNameIdentifier* component) {
    if (component == nullptr) {
        return std::nullopt;
    }
    NetworkIdentifier identifier;
    if (!AddComponent(*component, identifier)) {
        return std::nullopt;
    }
    return identifier;
}

std::optional<NetworkIdentifier> ToNetworkIdentifier(const LinkComponents* components) {
    if (components == nullptr) {
        return std::nullopt;
    }
    NetworkIdentifier identifier;
    // An empty list gives an empty path, not nullopt; callers that need a component check the
    // count themselves.
    for (const auto& component : *components) {
        // One unset component rejects the whole path, because skipping it would shift the rest and
        // name another item.
        if (!AddComponent(component, identifier)) {
            return std::nullopt;
        }
    }
    return identifier;
}

bool SameComponent(const NetworkIdentifier_IndexOrName& a, const NetworkIdentifier_IndexOrName& b) {
    // The kind counts as well as the value: index 3 and the name "3" differ.
    if (a.Component_case() != b.Component_case()) {
        return false;
    }
    switch (a.Component_case()) {
        case NetworkIdentifier_IndexOrName::kIndex:
            return a.index() == b.index();
        case NetworkIdentifier_IndexOrName::kName:
            return a.name() == b.name();
        default:
            // Two unset components count as equal.
            return true;
    }
}

bool SamePath(const NetworkIdentifier& a, const NetworkIdentifier& b) {
    // A prefix is no match: {1, 2} differs from {1, 2, 0}.
    if (a.identifiers_size() != b.identifiers_size()) {
        return false;
    }
    for (int i = 0; i < a.identifiers_size(); ++i) {
        if (!SameComponent(a.identifiers(i), b.identifiers(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace zel::triggering::link
