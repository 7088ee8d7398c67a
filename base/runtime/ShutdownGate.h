#pragma once

// The process-wide gate that silences change notifications while the engine instance is being
// destroyed. It belongs to no store and no instance: it is closed when the library loads.
namespace zel_data {

// Sets the shutting-down flag, waits for the raises in flight (those that passed the flag before
// it was set and have not queued their notification yet; bounded, see docs/threading.md), then
// waits for the notifications in flight of both stores (workspace store first), so that no
// subscriber of a store runs once this has returned, while the controllers stop. Sets still store
// their values while the flag is set; they only raise nothing.
void BeginShutdown();

// True between BeginShutdown and the next EndShutdown; read by every raise.
bool IsShuttingDown() noexcept;

// Called by instance creation before anything is set.
void EndShutdown() noexcept;

// Held by a raise from its shutdown check until its notification is queued. Not admitted when the
// engine is shutting down: the raise then raises nothing.
class RaiseAdmission {
public:
    RaiseAdmission() noexcept;
    ~RaiseAdmission();
    RaiseAdmission(const RaiseAdmission&) = delete;
    RaiseAdmission& operator=(const RaiseAdmission&) = delete;

    bool Admitted() const noexcept { return admitted_; }

private:
    bool admitted_;
};

}  // namespace zel_data
