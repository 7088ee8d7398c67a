/*
 * Looks the number up in the enumeration's protobuf descriptor and shortens the name it finds, so
 * the texts follow the schema without a table here.
 */
#include "MacroIcons.h"

#include "macros.pb.h"

namespace zel {

using namespace kx::data;

std::optional<std::string_view> MacroImageTypeText(int imageType) {
    constexpr std::string_view kPrefix = "ImageType";
    const google::protobuf::EnumValueDescriptor* value =
        MacrosDocument_Macro_ImageType_descriptor()->FindValueByNumber(imageType);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string_view name = value->name();
    if (name.substr(0, kPrefix.size()) == kPrefix) {
        name.remove_prefix(kPrefix.size());
    }
    // The view points into the descriptor's own name.
    return name;
}

}  // namespace zel
