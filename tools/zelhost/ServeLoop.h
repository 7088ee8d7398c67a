// Serving: the runner that activates what the engine prepared (each activation marked on the
// watch), and the loop that keeps a manual clock with real time and rewrites the live frames
// until SIGINT or SIGTERM.
#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>

#include "HostCommon.h"
#include "ScriptRunner.h"

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

// SIGINT and SIGTERM, blocked on this thread when the host stays up (before any engine thread
// starts), so that they wait for WaitForInterrupt only.
sigset_t StopSignals(bool stay);

// The runner of a script and of what the engine prepares for network clients, with the exports
// of the library `handle`.
std::unique_ptr<ScriptRunner> MakeRunner(void* handle, ZelCoreInstance instance,
                                         SendDataFn sendData, reroz::SoftwareEngine& engine,
                                         const std::filesystem::path& show,
                                         const std::filesystem::path& frames);

// Waits for one of `signals`; with a runner on `engine`, it serves meanwhile. `linked`: the host
// is in a link group and reports its slides on the group's shared clock.
void WaitForInterrupt(const sigset_t& signals, reroz::SoftwareEngine* engine, ScriptRunner* runner,
                      bool linked);

}  // namespace zelhost
