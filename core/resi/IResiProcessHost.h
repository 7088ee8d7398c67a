#pragma once

// Starts and stops the encoder program for the streaming controller; in the engine the IPC hub
// does it through the child process manager.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel::resi {

class IResiProcessHost {
public:
    // (final: the program will not be started again, exit code) -> a restart is wanted.
    using ExitCallback = std::function<bool(bool final, int64_t exitCode)>;

    virtual ~IResiProcessHost() = default;

    // False when a program runs already or it could not be started. `environment` holds
    // "NAME=value" texts added to the inherited environment.
    virtual bool Start(const std::string& path, std::vector<std::string> environment,
                       ExitCallback onExit) = 0;
    // Ends the program at once; its exit callback reports a final exit.
    virtual void Stop() = 0;
};

}  // namespace zel::resi
