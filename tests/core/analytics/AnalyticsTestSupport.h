#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/LogHooks.h"

namespace zel::analytics::test {

// Collects what the code under test sends to the host while it lives; restores the hooks after.
class HostErrors {
public:
    HostErrors();
    ~HostErrors();
    std::vector<std::string> Texts() const;

private:
    LogHooks previous_;
};

}  // namespace zel::analytics::test
