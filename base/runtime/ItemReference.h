#pragma once

#include <memory>
#include <string>

#include <google/protobuf/repeated_ptr_field.h>

#include "uuid.pb.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace kx::data {
class PropDocument_PropCollection;
}  // namespace kx::data

namespace ipc_v1 {

// How a caller names one library item: by UUID first, then by name (byte for byte).
struct ItemReference {
    // `document` optionally keeps the document the reference was taken from alive for as long as
    // the reference is; the lookups never read it.
    ItemReference(kx::data::UUID uuid, std::string name,
                  std::shared_ptr<const google::protobuf::Message> document = nullptr);

    kx::data::UUID uuid;
    std::string name;
    std::shared_ptr<const google::protobuf::Message> document;
};

// The first collection whose `uuid` names the same UUID as the reference's (a text that does not
// parse matches nothing), else the first whose `name` equals the reference's name, else null.
// The pointer lives as long as `collections` is neither changed nor destroyed.
const kx::data::PropDocument_PropCollection* FindCollectionByUuidOrName(
    const google::protobuf::RepeatedPtrField<kx::data::PropDocument_PropCollection>& collections,
    const ItemReference& reference);

}  // namespace ipc_v1
