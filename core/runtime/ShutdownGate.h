#pragma once

// The process-wide gate that silences change notifications while the engine instance is being
// destroyed. It belongs to no store and no instance: it is closed when the library loads.
namespace zel_data {

// Opens the gate, then waits for the notifications in flight of both stores (workspace store
// first) so that no subscriber runs while the controllers stop. Sets still store their values
// while the gate is open; they only raise nothing.
void BeginShutdown();

// True between BeginShutdown and the next EndShutdown; read by every raise.
bool IsShuttingDown() noexcept;

// Called by instance creation before anything is set.
void EndShutdown() noexcept;

}  // namespace zel_data
