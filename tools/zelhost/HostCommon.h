// What the files of the zelhost process share: the printer that keeps lines whole across engine
// threads, the host's answers that outlive every instance, the library's allocator and exports,
// and the names of the engine's results.
#pragma once

#include <cstdint>

#include "HostAnswers.h"
#include "zelcore/zelcore.h"

namespace zelhost {

class HostApi;
class HostLink;

using CreateInstanceFn = ZelResult (*)(const ZelCoreInstanceCreateInfo*, const char*,
                                       ZelCoreInstance*);
using DestroyInstanceFn = void (*)(ZelCoreInstance);
using SendDataFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);

// Callbacks may come from any engine thread; one lock keeps the lines whole.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host's side of the network API: requests of the areas the engine leaves to the host
// (clear, status, transport, ...) come here and are answered by HostApi from the loaded show.
// Never destroyed: an engine thread of an instance that could not stop may still ask.
extern HostApi& g_hostApi;
// The helper's questions about the link group, answered from the options; never destroyed either.
extern HostLink& g_hostLink;
// The loaded library's allocator: what the engine frees must come from it.
extern HostAnswers::Allocator g_transferAlloc;

// A result of the engine's calls, for the lines a script checks.
const char* ResultName(ZelResult result);

}  // namespace zelhost
