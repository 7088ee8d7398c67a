#pragma once

namespace kx::data {
class CollectionElementType;
class Message;
class MessageDocument;
}  // namespace kx::data

// Finding one element of a library document by identity. Every lookup takes the first match in
// the document's order: by UUID first (both texts parse and give the same 16 bytes; a text that
// does not parse matches nothing), then by name, compared byte for byte. Results point into the
// searched document and stay valid as long as it does; null means nothing matched.
namespace zel {

// By UUID, else by `title`; messages form one list, so the reference's parent is not used.
const kx::data::Message* FindMessageByReference(const kx::data::MessageDocument& document,
                                                const kx::data::CollectionElementType& reference);

}  // namespace zel
