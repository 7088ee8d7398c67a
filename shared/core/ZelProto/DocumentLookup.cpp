#include "DocumentLookup.h"

#include <optional>

#include "ProtoUUID.h"
#include "clearGroups.pb.h"
#include "collectionElementType.pb.h"
#include "common/Uuid.h"
#include "messages.pb.h"
#include "timers.pb.h"
#include "zelMask.pb.h"

namespace zel {

using namespace kx::data;

namespace {

// One scan per key so that a later UUID match wins over an earlier name match.
template <typename Element, typename UuidOf, typename NameOf>
const Element* FindFirst(const google::protobuf::RepeatedPtrField<Element>& list,
                         const std::optional<ZelUUID>& uuid, std::string_view name, UuidOf uuidOf,
                         NameOf nameOf) {
    if (uuid) {
        for (const Element& element : list) {
            const std::optional<ZelUUID> candidate = zel::ParseOptionalUUID(uuidOf(element));
            if (candidate && *candidate == *uuid) {
                return &element;
            }
        }
    }
    for (const Element& element : list) {
        if (std::string_view(nameOf(element)) == name) {
            return &element;
        }
    }
    return nullptr;
}

}  // namespace

bool ReferenceUuidParses(const CollectionElementType& reference) {
    return zel::ParseOptionalUUID(reference.parameter_uuid()).has_value();
}

const Timer* FindTimerByUuidOrName(const TimersDocument& document, const UUID& uuid,
                                   std::string_view name) {
    return FindFirst(
        document.timers(), zel::ParseOptionalUUID(uuid), name,
        [](const Timer& t) -> const UUID& { return t.uuid(); },
        [](const Timer& t) -> const std::string& { return t.name(); });
}

const Timer* FindTimerByReference(const TimersDocument& document,
                                  const CollectionElementType& reference) {
    return FindTimerByUuidOrName(document, reference.parameter_uuid(), reference.parameter_name());
}

const Timer* TimerAtPosition(const TimersDocument& document, std::int64_t position) {
    if (position < 0 || position >= document.timers_size()) {
        return nullptr;
    }
    return &document.timers(static_cast<int>(position));
}

const Message* FindMessageByReference(const MessageDocument& document,
                                      const CollectionElementType& reference) {
    return FindFirst(
        document.messages(), zel::ParseOptionalUUID(reference.parameter_uuid()),
        reference.parameter_name(), [](const Message& m) -> const UUID& { return m.uuid(); },
        [](const Message& m) -> const std::string& { return m.title(); });
}

const ClearGroupsDocument_ClearGroup* FindClearGroupByUuidOrName(
    const ClearGroupsDocument& document, const ZelUUID& uuid, std::string_view name) {
    return FindFirst(
        document.groups(), std::optional<ZelUUID>(uuid), name,
        [](const ClearGroupsDocument_ClearGroup& g) -> const UUID& { return g.uuid(); },
        [](const ClearGroupsDocument_ClearGroup& g) -> const std::string& { return g.name(); });
}

const ZelMask* FindMaskByUuid(const google::protobuf::RepeatedPtrField<ZelMask>& masks,
                              const UUID& uuid) {
    const std::optional<ZelUUID> wanted = zel::ParseOptionalUUID(uuid);
    if (!wanted) {
        return nullptr;
    }
    for (const ZelMask& mask : masks) {
        const std::optional<ZelUUID> candidate = zel::ParseOptionalUUID(mask.base_slide().uuid());
        if (candidate && *candidate == *wanted) {
            return &mask;
        }
    }
    return nullptr;
}

}  // namespace zel
