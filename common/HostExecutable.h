#pragma once

#include <string>

namespace common {

// The host application's executable file name.
inline constexpr char kHostExecutableName[] = "Quorvane";

// The path of the host executable: the folder of the running program joined with the host's
// file name. Callers that need the folder (to find settings files next to the host) cut the name
// off again. Empty when the running program's path cannot be read.
std::string GetHostExecutablePath();

}  // namespace common
