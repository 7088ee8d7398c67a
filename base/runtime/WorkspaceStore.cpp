/*
 * Keeps the values in one heap-allocated table, Properties, and hands out references into it.
 * Callers read, set and subscribe through those references, so a value does not pass through the
 * store itself. ApplyWorkspace fills the first eleven values and then raises the event that sits
 * after them in the table. Waiting and resetting both walk the table through ForEach, which names
 * the members a second time by hand. The generated message headers are needed here because the
 * store's header only forward-declares the message types.
 */
#include "base/runtime/WorkspaceStore.h"

#include "ccli.pb.h"
#include "base/runtime/WorkspaceState.h"
#include "digitalAudio.pb.h"
#include "effects.pb.h"
#include "input.pb.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "playlist.pb.h"
#include "preferences.pb.h"
#include "propDocument.pb.h"
#include "recording.pb.h"
#include "stage.pb.h"
#include "timers.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"
#include "zelMask.pb.h"
#include "zelscreen.pb.h"

namespace zel_data {

// Laid out in the store's fixed order; built once, never destroyed.
struct WorkspaceStore::Properties {
    // Runs before the store's own pointer to this table is set, so nothing constructed here may
    // call the store's accessors. WorkspaceState respects that: its constructor only keeps the
    // reference.
    explicit Properties(WorkspaceStore& store) : workspace(store) {}

    // The numbers count table slots, including the event at 11, so 31 slots hold 30 values. A
    // member added here must also be added to ForEach at the same place; leaving it out still
    // compiles, but waiting and resetting would then skip it.
    DataWrapper<std::vector<kx::data::QuorvaneScreen>> screens;                      // 0
    DataWrapper<std::vector<kx::data::ZelAudienceLook>> audienceLooks;               // 1
    DataWrapper<kx::data::ZelAudienceLook> liveAudienceLook;                         // 2
    DataWrapper<std::vector<kx::data::ZelMask>> masks;                               // 3
    DataWrapper<std::vector<kx::data::VideoInput>> videoInputs;                      // 4
    DataWrapper<std::vector<kx::data::Stage_ScreenAssignment>> stageLayoutMappings;  // 5
    DataWrapper<std::string> selectedLibraryName;                                    // 6
    DataWrapper<kx::data::Recording_SettingsDocument> recordingSettings;             // 7
    DataWrapper<kx::data::DigitalAudio_Setup> digitalAudioSetup;                     // 8
    DataWrapper<std::vector<kx::data::AudioInput>> audioInputs;                      // 9
    DataWrapper<double> audioInputTransitionTime;                                    // 10
    // The one member that is not a DataWrapper: it has an event and the applier's mutex but no
    // value, which is why ForEach takes a separate callable for it.
    WorkspaceState workspace;                                                        // 11
    // ApplyWorkspace sets none of the values from here on, so applying a workspace leaves them as
    // they were.
    DataWrapper<kx::data::TimersDocument> timersDocument;                            // 12
    DataWrapper<kx::data::Stage_Document> stageDocument;                             // 13
    DataWrapper<kx::data::MacrosDocument> macrosDocument;                            // 14
    DataWrapper<kx::data::MessageDocument> messagesDocument;                         // 15
    DataWrapper<kx::data::PropDocument> propsDocument;                               // 16
    DataWrapper<kx::data::CCLIDocument> ccliDocument;                                // 17
    DataWrapper<kx::data::CopyrightLayout> copyrightLayout;                          // 18
    DataWrapper<kx::data::Transition> backgroundTransition;                          // 19
    DataWrapper<kx::data::Transition> messagesTransition;                            // 20
    DataWrapper<kx::data::Transition> foregroundTransition;                          // 21
    DataWrapper<kx::data::Transition> propsTransition;                               // 22
    DataWrapper<kx::data::Transition> audioTransition;                               // 23
    DataWrapper<kx::data::Preferences> preferences;                                  // 24
    DataWrapper<kx::data::Playlist> audioPlaylist;                                   // 25
    DataWrapper<kx::data::Playlist> libraryPlaylist;                                 // 26
    DataWrapper<kx::data::Playlist> mediaPlaylist;                                   // 27
    DataWrapper<kx::data::Playlist> liveVideoPlaylist;                               // 28
    DataWrapper<kx::data::MacroIcons> macroIcons;                                    // 29
    DataWrapper<kx::data::ResolvedFeatureFlags> featureFlags;                        // 30

    // Visits the value properties in table order; `atWorkspace` runs at the workspace event's
    // place between them.
    template <typename Visit, typename AtWorkspace>
    void ForEach(Visit&& visit, AtWorkspace&& atWorkspace) {
        // The wrappers have different types, so they are visited by separate calls and the visitor
        // has to be generic. It is called as an lvalue and not forwarded, because it is used again
        // for the next property.
        visit(screens);
        visit(audienceLooks);
        visit(liveAudienceLook);
        visit(masks);
        visit(videoInputs);
        visit(stageLayoutMappings);
        visit(selectedLibraryName);
        visit(recordingSettings);
        visit(digitalAudioSetup);
        visit(audioInputs);
        visit(audioInputTransitionTime);
        // Comes after the eleven values because ApplyWorkspace sets those before it raises this
        // event, so a wait meets the notifications in the order one application starts them.
        atWorkspace(workspace);
        visit(timersDocument);
        visit(stageDocument);
        visit(macrosDocument);
        visit(messagesDocument);
        visit(propsDocument);
        visit(ccliDocument);
        visit(copyrightLayout);
        visit(backgroundTransition);
        visit(messagesTransition);
        visit(foregroundTransition);
        visit(propsTransition);
        visit(audioTransition);
        visit(preferences);
        visit(audioPlaylist);
        visit(libraryPlaylist);
        visit(mediaPlaylist);
        visit(liveVideoPlaylist);
        visit(macroIcons);
        // The thirtieth visit: eleven before the event and nineteen after it, one for each
        // DataWrapper member.
        visit(featureFlags);
    }
};

// The pointer is const, so the table is not exchanged later and the references given out by the
// accessors stay valid as long as the store exists.
WorkspaceStore::WorkspaceStore() : properties_(std::make_unique<Properties>(*this)) {}

// Defined here, where Properties is complete, because unique_ptr cannot delete an incomplete type.
WorkspaceStore::~WorkspaceStore() = default;

// The language makes initialisation of a local static thread-safe: threads racing on the first
// call wait for one construction and then get the same store. If construction throws, the next
// call tries again.
WorkspaceStore& GetWorkspaceStore() {
    // Never freed: subscribers and notification tasks may still reach it while the process ends.
    static WorkspaceStore* const store = new WorkspaceStore();
    return *store;
}

// Blocks on one property at a time and takes no lock over the whole table. A change made to the
// screens while the walk is already waiting on the masks is therefore not waited for; callers that
// need everything quiet must first stop the setters.
void WorkspaceStore::WaitForPendingNotifications() {
    properties_->ForEach(
        [](auto& property) { property.WaitForPendingNotifications(); },
        [](WorkspaceState& workspace) { workspace.WaitForPendingNotifications(); });
}

// Uses two full walks, so the wait has gone through every property before the first value is
// emptied. Nothing keeps other threads from setting values in between, so a test must have stopped
// its own writers.
void WorkspaceStore::ResetForTesting() {
    WaitForPendingNotifications();
    // The event gets an empty visitor because it stores no value to clear.
    properties_->ForEach([](auto& property) { property.ResetForTesting(); },
                         [](WorkspaceState&) {});
}

// Like the accessors below, returns the live property and not a copy, and takes no lock; locking
// is left to the property.
auto WorkspaceStore::Screens() -> DataWrapper<std::vector<kx::data::QuorvaneScreen>>& {
    return properties_->screens;
}
auto WorkspaceStore::AudienceLooks() -> DataWrapper<std::vector<kx::data::ZelAudienceLook>>& {
    return properties_->audienceLooks;
}
// Set from its own field of the workspace, not picked from the AudienceLooks list; nothing here
// makes sure that the list contains it.
auto WorkspaceStore::LiveAudienceLook() -> DataWrapper<kx::data::ZelAudienceLook>& {
    return properties_->liveAudienceLook;
}
auto WorkspaceStore::Masks() -> DataWrapper<std::vector<kx::data::ZelMask>>& {
    return properties_->masks;
}
auto WorkspaceStore::VideoInputs() -> DataWrapper<std::vector<kx::data::VideoInput>>& {
    return properties_->videoInputs;
}
// Set together with the screens by ApplyWorkspace, whereas StageDocument is a separate property
// which that function does not touch.
auto WorkspaceStore::StageLayoutMappings()
    -> DataWrapper<std::vector<kx::data::Stage_ScreenAssignment>>& {
    return properties_->stageLayoutMappings;
}
auto WorkspaceStore::SelectedLibraryName() -> DataWrapper<std::string>& {
    return properties_->selectedLibraryName;
}
auto WorkspaceStore::RecordingSettings() -> DataWrapper<kx::data::Recording_SettingsDocument>& {
    return properties_->recordingSettings;
}
auto WorkspaceStore::DigitalAudioSetup() -> DataWrapper<kx::data::DigitalAudio_Setup>& {
    return properties_->digitalAudioSetup;
}
auto WorkspaceStore::AudioInputs() -> DataWrapper<std::vector<kx::data::AudioInput>>& {
    return properties_->audioInputs;
}
auto WorkspaceStore::AudioInputTransitionTime() -> DataWrapper<double>& {
    return properties_->audioInputTransitionTime;
}
// Passing this state to ApplyWorkspace updates this same store, since the state refers back to its
// owner.
auto WorkspaceStore::Workspace() -> WorkspaceState& {
    return properties_->workspace;
}
// Inside the class this name means the method, so the message type of the same name must be
// written with its namespace. The same goes for several accessors below.
auto WorkspaceStore::TimersDocument() -> DataWrapper<kx::data::TimersDocument>& {
    return properties_->timersDocument;
}
auto WorkspaceStore::StageDocument() -> DataWrapper<kx::data::Stage_Document>& {
    return properties_->stageDocument;
}
auto WorkspaceStore::MacrosDocument() -> DataWrapper<kx::data::MacrosDocument>& {
    return properties_->macrosDocument;
}
auto WorkspaceStore::MessagesDocument() -> DataWrapper<kx::data::MessageDocument>& {
    return properties_->messagesDocument;
}
auto WorkspaceStore::PropsDocument() -> DataWrapper<kx::data::PropDocument>& {
    return properties_->propsDocument;
}
auto WorkspaceStore::CCLIDocument() -> DataWrapper<kx::data::CCLIDocument>& {
    return properties_->ccliDocument;
}
auto WorkspaceStore::CopyrightLayout() -> DataWrapper<kx::data::CopyrightLayout>& {
    return properties_->copyrightLayout;
}
// The five transition accessors share one return type, so the compiler will not notice if one
// returns another's member.
auto WorkspaceStore::BackgroundTransition() -> DataWrapper<kx::data::Transition>& {
    return properties_->backgroundTransition;
}
auto WorkspaceStore::MessagesTransition() -> DataWrapper<kx::data::Transition>& {
    return properties_->messagesTransition;
}
auto WorkspaceStore::ForegroundTransition() -> DataWrapper<kx::data::Transition>& {
    return properties_->foregroundTransition;
}
auto WorkspaceStore::PropsTransition() -> DataWrapper<kx::data::Transition>& {
    return properties_->propsTransition;
}
auto WorkspaceStore::AudioTransition() -> DataWrapper<kx::data::Transition>& {
    return properties_->audioTransition;
}
auto WorkspaceStore::Preferences() -> DataWrapper<kx::data::Preferences>& {
    return properties_->preferences;
}
// As with the transitions, the four playlists differ only by member name, not by type.
auto WorkspaceStore::AudioPlaylist() -> DataWrapper<kx::data::Playlist>& {
    return properties_->audioPlaylist;
}
auto WorkspaceStore::LibraryPlaylist() -> DataWrapper<kx::data::Playlist>& {
    return properties_->libraryPlaylist;
}
auto WorkspaceStore::MediaPlaylist() -> DataWrapper<kx::data::Playlist>& {
    return properties_->mediaPlaylist;
}
auto WorkspaceStore::LiveVideoPlaylist() -> DataWrapper<kx::data::Playlist>& {
    return properties_->liveVideoPlaylist;
}
auto WorkspaceStore::MacroIcons() -> DataWrapper<kx::data::MacroIcons>& {
    return properties_->macroIcons;
}
auto WorkspaceStore::FeatureFlags() -> DataWrapper<kx::data::ResolvedFeatureFlags>& {
    return properties_->featureFlags;
}

}  // namespace zel_data
