#pragma once

#include <optional>
#include <string_view>

namespace zel {

// The text by which network clients know a macro icon kind: the enumeration value's name without
// its "ImageType" prefix ("Star", "LetterA", "Custom"). Empty for a number the enumeration does
// not declare, which stored documents may still carry.
std::optional<std::string_view> MacroImageTypeText(int imageType);

}  // namespace zel
