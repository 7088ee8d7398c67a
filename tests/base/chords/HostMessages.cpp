/*
 * Stands in for the host side of error reporting: texts pile up in one process-wide list until a
 * caller clears it.
 */
#include "HostMessages.h"

#include "base/logging/SendErrorToHost.h"

namespace zel::test {

std::vector<std::string>& HostMessages() {
    static std::vector<std::string> messages;
    return messages;
}

}  // namespace zel::test

namespace zel {

void SendErrorToHost(const std::string& text) {
    test::HostMessages().push_back(text);
}

}  // namespace zel
