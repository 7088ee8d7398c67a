#pragma once

#include <cstdint>
#include <string>

namespace ClockSync {

// One linked machine that takes part in clock synchronisation.
struct SyncMachine {
    std::string address;  // IP address text
    uint16_t port = 0;
    // The group's shared secret, the same on every record of one list: the render engines sign
    // their clock exchange with it. Never logged.
    std::string groupSecret;
};

}  // namespace ClockSync
