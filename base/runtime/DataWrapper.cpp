/*
 * Keeps the UUID comparison out of line, so the header can make do with a forward declaration of
 * the message.
 */
#include "base/runtime/DataWrapper.h"

#include "ProtoUUID.h"
#include "uuid.pb.h"

namespace zel_data::detail {

bool ValuesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b) {
    return MessagesEqual(a, b);
}

bool ValuesEqual(const kx::data::UUID& a, const kx::data::UUID& b) {
    return zel::UUIDStringsEqual(a, b);
}

}  // namespace zel_data::detail
