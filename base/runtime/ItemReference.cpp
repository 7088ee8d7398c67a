/*
 * Looks up a prop collection for an ItemReference in two linear passes, by UUID and then by name,
 * and returns a pointer into the caller's list without copying.
 */
#include "base/runtime/ItemReference.h"

#include <utility>

#include "ProtoUUID.h"
#include "propDocument.pb.h"

namespace ipc_v1 {

ItemReference::ItemReference(kx::data::UUID uuidIn, std::string nameIn,
                             std::shared_ptr<const google::protobuf::Message> documentIn)
    : uuid(std::move(uuidIn)), name(std::move(nameIn)), document(std::move(documentIn)) {}

const kx::data::PropDocument_PropCollection* FindCollectionByUuidOrName(
    const google::protobuf::RepeatedPtrField<kx::data::PropDocument_PropCollection>& collections,
    const ItemReference& reference) {
    if (zel::ParseOptionalUUID(reference.uuid)) {
        for (const auto& collection : collections) {
            if (zel::UUIDStringsEqual(collection.uuid(), reference.uuid)) {
                return &collection;
            }
        }
    }
    // Also reached when the UUID parsed but no collection carries it, so a stale UUID can still
    // resolve by name. With duplicate names the first in list order wins.
    for (const auto& collection : collections) {
        if (collection.name() == reference.name) {
            return &collection;
        }
    }
    return nullptr;
}

}  // namespace ipc_v1
