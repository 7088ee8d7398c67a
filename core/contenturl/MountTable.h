#pragma once

#include <string>
#include <vector>

namespace zel::url {

// The mount points listed in a mounts file in the format of /proc/self/mounts, in file order,
// with the octal escapes of the format (\040 for a space and so on) decoded. A file that cannot
// be read gives an empty list; one larger than kMaxMountsFileBytes is read up to that size.
std::vector<std::string> ReadMountPoints(const std::string& mountsFile);

inline constexpr std::size_t kMaxMountsFileBytes = 8 * 1024 * 1024;

}  // namespace zel::url
