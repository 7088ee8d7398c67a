#include "base/runtime/WorkspaceState.h"

#include <utility>
#include <vector>

#include "base/runtime/WorkspaceStore.h"
#include "zelworkspace.pb.h"

namespace zel_data {

namespace {

template <typename M>
std::vector<M> CopyList(const google::protobuf::RepeatedPtrField<M>& list) {
    return std::vector<M>(list.begin(), list.end());
}

}  // namespace

WorkspaceState::WorkspaceState(WorkspaceStore& owner) : store_(owner) {}

void ApplyWorkspace(WorkspaceState& state, const kx::data::QuorvaneWorkspace& workspace) {
    // The wait for the previous workspace notification comes before the applier's mutex; the
    // notification is queued under it without waiting.
    state.event_.WaitBeforeRaise();
    std::lock_guard lock(state.mutex_);
    WorkspaceStore& store = state.store_;
    bool changed = false;
    // Each list is copied once out of the message and moved into its property; an unset message
    // member reads as the empty message, which clears what an earlier workspace stored.
    changed |= store.Screens().Set(CopyList(workspace.zel_screens()));
    changed |= store.AudienceLooks().Set(CopyList(workspace.audience_looks()));
    changed |= store.LiveAudienceLook().Set(workspace.live_audience_look());
    changed |= store.Masks().Set(CopyList(workspace.masks()));
    changed |= store.VideoInputs().Set(CopyList(workspace.videoinputs()));
    changed |= store.StageLayoutMappings().Set(CopyList(workspace.stage_layout_mappings()));
    changed |= store.SelectedLibraryName().Set(workspace.selected_library_name());
    changed |= store.RecordingSettings().Set(workspace.record_settings());
    changed |= store.DigitalAudioSetup().Set(workspace.digital_audio_setup());
    changed |= store.AudioInputs().Set(CopyList(workspace.audio_inputs()));
    changed |= store.AudioInputTransitionTime().Set(workspace.audio_input_transition_time());
    if (changed) {
        state.event_.RaiseQueued(workspace);
    }
}

}  // namespace zel_data
