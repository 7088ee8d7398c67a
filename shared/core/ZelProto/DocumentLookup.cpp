/*
 * Finds a message in a document from a reference that carries a UUID and a name. FindFirst does
 * the search for any element type, with two callables telling it where the identity and the name
 * are kept.
 */
#include "DocumentLookup.h"

#include <optional>
#include <string_view>

#include "ProtoUUID.h"
#include "collectionElementType.pb.h"
#include "common/Uuid.h"
#include "messages.pb.h"

namespace zel {

using namespace kx::data;

namespace {

// One scan per key so that a later UUID match wins over an earlier name match.
template <typename Element, typename UuidOf, typename NameOf>
const Element* FindFirst(const google::protobuf::RepeatedPtrField<Element>& list,
                         const std::optional<ZelUUID>& uuid, std::string_view name, UuidOf uuidOf,
                         NameOf nameOf) {
    // Skipped when the reference's own UUID does not parse, which leaves the name to decide.
    if (uuid) {
        for (const Element& element : list) {
            const std::optional<ZelUUID> candidate = zel::ParseOptionalUUID(uuidOf(element));
            if (candidate && *candidate == *uuid) {
                return &element;
            }
        }
    }
    // Also runs when a valid UUID matched nothing. An empty name is compared like any other, so it
    // finds the first element whose name is empty.
    for (const Element& element : list) {
        if (std::string_view(nameOf(element)) == name) {
            return &element;
        }
    }
    return nullptr;
}

}  // namespace

const Message* FindMessageByReference(const MessageDocument& document,
                                      const CollectionElementType& reference) {
    return FindFirst(
        document.messages(), zel::ParseOptionalUUID(reference.parameter_uuid()),
        reference.parameter_name(), [](const Message& m) -> const UUID& { return m.uuid(); },
        [](const Message& m) -> const std::string& { return m.title(); });
}

}  // namespace zel
