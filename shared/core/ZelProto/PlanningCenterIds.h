#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

// The number kept beside the text of a planning-service identifier (the `_num` twin of each
// `_str` field). The base follows the prefix: "0x" or "0X" hexadecimal, a leading zero octal,
// otherwise decimal; reading stops at the first character that is no digit of that base. A value
// beyond 32 bits gives 4294967295, and text that starts with no digit gives 0.
std::uint32_t PlanningCenterIdNumber(std::string_view text);

}  // namespace zel
