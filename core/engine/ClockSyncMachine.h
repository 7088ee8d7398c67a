#pragma once

#include <cstdint>
#include <string>

namespace ClockSync {

// One linked machine that takes part in clock synchronisation.
struct SyncMachine {
    std::string address;  // IP address text
    uint16_t port = 0;
};

}  // namespace ClockSync
