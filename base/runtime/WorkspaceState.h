#pragma once

#include <mutex>
#include <utility>

#include "base/runtime/Event.h"

namespace kx::data {
class QuorvaneWorkspace;
}  // namespace kx::data

namespace zel_data {

class WorkspaceStore;

// The workspace event of the workspace store. It holds no copy of the workspace: the applier
// takes each workspace apart into the store's workspace properties, and the event carries the
// applied message to its subscribers as a whole.
class WorkspaceState {
public:
    explicit WorkspaceState(WorkspaceStore& store);
    WorkspaceState(const WorkspaceState&) = delete;
    WorkspaceState& operator=(const WorkspaceState&) = delete;

    // Calls `subscriber(workspace)` after every application that changed a property; the
    // subscription lasts as long as the returned token holds it.
    template <typename Subscriber>
    [[nodiscard]] EventId Subscribe(Subscriber&& subscriber) {
        return event_.Add(std::forward<Subscriber>(subscriber));
    }

    // Waits until the workspace notifications started so far have finished.
    void WaitForPendingNotifications() { event_.WaitForPendingRaise(); }

private:
    friend void ApplyWorkspace(WorkspaceState& state, const kx::data::QuorvaneWorkspace& workspace);

    WorkspaceStore& store_;
    Event<const kx::data::QuorvaneWorkspace&> event_;
    // Serialises applications: all properties of one workspace are set before the next one's.
    std::mutex mutex_;
};

// Sets the store's screens, audience looks, live look, masks, video inputs, stage layout
// mappings, selected library name, recording settings, digital audio setup, audio inputs and
// audio input transition time from `workspace`, each property raising its own event when it
// changed, and then raises the workspace event with `workspace` when any of them changed. The
// workspace's audio settings are not stored. Safe from any thread; calls run one after another.
void ApplyWorkspace(WorkspaceState& state, const kx::data::QuorvaneWorkspace& workspace);

}  // namespace zel_data
