#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// How a percent decoder reads what is not a plain escape. The default decodes the path of a URL
// strictly: '+' stays, a bad escape fails the text, "%00" becomes a NUL byte.
struct PercentRules {
    // '+' becomes a space (form encoding).
    bool plusIsSpace = false;
    // A '%' not followed by two hex digits stays as it is instead of failing the text.
    bool keepBadEscapes = false;
    // "%00" stays as it is instead of becoming a NUL byte.
    bool keepNul = false;
};

// The engine's one percent decoder. nullopt only when a bad escape fails the text (see
// PercentRules). common::PercentDecode(text) of TextUtils.h is the lenient form for URL text.
std::optional<std::string> PercentDecode(std::string_view text, const PercentRules& rules);

}  // namespace common
