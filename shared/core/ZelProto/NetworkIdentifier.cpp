/*
 * Converts index-or-name paths between the received and the local message form, compares local
 * paths and resolves one component against a list. Reading is strict, since one empty component
 * rejects the whole path, while sending is lenient and turns such a component into an empty name.
 * The functions keep no state between calls.
 */
#include "NetworkIdentifier.h"

#include <cstdint>
#include <string>

#include "zelApi.pb.h"
#include "zelCore.pb.h"

namespace zel::network_identifier {

namespace {

using Received = kx::data::NetworkAPI_IndexOrNameIdentifier;
using Local = kx::data::NetworkIdentifier_IndexOrName;

// False, and nothing added, when the identifier holds neither case.
bool AppendComponent(const Received& from, kx::data::NetworkIdentifier* path) {
    // The case decides, not the value, so index 0 and an empty name both count as real components.
    switch (from.Component_case()) {
        case Received::kIndex:
            path->add_identifiers()->set_index(from.index());
            return true;
        case Received::kName:
            path->add_identifiers()->set_name(from.name());
            return true;
        case Received::COMPONENT_NOT_SET:
            break;
    }
    return false;
}

}  // namespace

std::optional<kx::data::NetworkIdentifier> ParsePath(const NetworkComponents& components) {
    kx::data::NetworkIdentifier path;
    for (const Received& component : components) {
        if (!AppendComponent(component, &path)) {
            // Components already added go away with the local path, so the caller gets a complete
            // path or nothing. An empty list never gets here and gives a path without components.
            return std::nullopt;
        }
    }
    return path;
}

std::optional<kx::data::NetworkIdentifier> ParsePath(const Received& identifier) {
    kx::data::NetworkIdentifier path;
    if (!AppendComponent(identifier, &path)) {
        return std::nullopt;
    }
    return path;
}

void CopyComponent(const Local& from, Received* to) {
    switch (from.Component_case()) {
        case Local::kIndex:
            to->set_index(from.index());
            return;
        case Local::kName:
            to->set_name(from.name());
            return;
        case Local::COMPONENT_NOT_SET:
            // Clearing matters when `to` is reused: it would otherwise keep the index or name it
            // held before.
            to->clear_Component();
            return;
    }
}

void BuildComponents(const kx::data::NetworkIdentifier& path, NetworkComponents* to) {
    to->Clear();
    to->Reserve(path.identifiers_size());
    for (const Local& component : path.identifiers()) {
        Received* sent = to->Add();
        if (component.Component_case() == Local::COMPONENT_NOT_SET) {
            // Setting even an empty string selects the name case, so ParsePath accepts the
            // component as a name instead of rejecting the path.
            sent->set_name(std::string());
        } else {
            CopyComponent(component, sent);
        }
    }
}

bool SameComponent(const Local& a, const Local& b) {
    // Index 0 and an empty name differ here, before any value is read.
    if (a.Component_case() != b.Component_case()) {
        return false;
    }
    switch (a.Component_case()) {
        case Local::kIndex:
            return a.index() == b.index();
        case Local::kName:
            return a.name() == b.name();
        case Local::COMPONENT_NOT_SET:
            break;
    }
    return true;
}

bool SamePath(const kx::data::NetworkIdentifier& a, const kx::data::NetworkIdentifier& b) {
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

std::optional<std::size_t> FindListPosition(const Local& component, std::size_t count,
                                            const NameAt& name_at) {
    switch (component.Component_case()) {
        case Local::kIndex: {
            // The index comes from another machine: negative or past the end names nothing.
            const std::int32_t index = component.index();
            // With three items, 0 to 2 pass, while 3 and -1 give nothing.
            if (index < 0 || static_cast<std::size_t>(index) >= count) {
                return std::nullopt;
            }
            return static_cast<std::size_t>(index);
        }
        case Local::kName:
            for (std::size_t i = 0; i < count; ++i) {
                // Each returned view is compared before the next call, so it need only stay valid
                // that long.
                if (name_at(i) == component.name()) {
                    return i;
                }
            }
            return std::nullopt;
        case Local::COMPONENT_NOT_SET:
            break;
    }
    return std::nullopt;
}

}  // namespace zel::network_identifier
