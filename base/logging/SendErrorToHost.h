#pragma once

#include <string>

namespace zel {

// The one path for errors meant for the user. Lower layers call this; the instance decides how
// the text reaches the host.
void SendErrorToHost(const std::string& text);

}  // namespace zel
