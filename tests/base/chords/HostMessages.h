#pragma once

#include <string>
#include <vector>

namespace zel::test {

// Texts the code under test sent to the host, oldest first. The chord tests link their own
// zel::SendErrorToHost, which appends here.
std::vector<std::string>& HostMessages();

}  // namespace zel::test
