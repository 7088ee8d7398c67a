/*
 * Turns UUID messages into values and back by handing their text to the helpers of common/Uuid.h,
 * so the text rules stay there.
 */
#include "ProtoUUID.h"

#include <cerrno>

namespace zel {

bool ParseUUID(const kx::data::UUID& message, ZelUUID* out) {
    return ParseUUIDString(message.string(), out);
}

std::optional<ZelUUID> ParseOptionalUUID(const kx::data::UUID& message) {
    ZelUUID value;
    if (!ParseUUID(message, &value)) {
        return std::nullopt;
    }
    return value;
}

std::int32_t UUIDToProtoString(const ZelUUID& uuid, kx::data::UUID* message) {
    if (message == nullptr) {
        return EINVAL;
    }
    message->set_string(UUIDToString(uuid));
    return 0;
}

kx::data::UUID MakeProtoUUID(const ZelUUID& uuid) {
    kx::data::UUID message;
    UUIDToProtoString(uuid, &message);
    return message;
}

bool UUIDStringsEqual(const kx::data::UUID& a, const kx::data::UUID& b) {
    ZelUUID left;
    ZelUUID right;
    // The chain stops at the first text that fails, so the values are compared only after both
    // have parsed.
    return ParseUUID(a, &left) && ParseUUID(b, &right) && left == right;
}

}  // namespace zel
