#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/runtime/DataWrapper.h"

namespace kx::data {
class AudioInput;
class CCLIDocument;
class CopyrightLayout;
class DigitalAudio_Setup;
class MacroIcons;
class MacrosDocument;
class MessageDocument;
class Playlist;
class Preferences;
class PropDocument;
class QuorvaneScreen;
class Recording_SettingsDocument;
class ResolvedFeatureFlags;
class Stage_Document;
class Stage_ScreenAssignment;
class TimersDocument;
class Transition;
class VideoInput;
class ZelAudienceLook;
class ZelMask;
}  // namespace kx::data

namespace zel_data {

class WorkspaceState;

// What the host has told the engine about its workspace and library, one observable property per
// value. Process-wide: made on first use and never destroyed, so the values outlive an engine
// instance and a new instance finds what the last one left. There is no store-wide lock; each
// property has its own. Callers include the schema header of the value they touch.
class WorkspaceStore {
public:
    WorkspaceStore(const WorkspaceStore&) = delete;
    WorkspaceStore& operator=(const WorkspaceStore&) = delete;

    // The eleven values the workspace applier takes out of the host's workspace.
    DataWrapper<std::vector<kx::data::QuorvaneScreen>>& Screens();
    DataWrapper<std::vector<kx::data::ZelAudienceLook>>& AudienceLooks();
    DataWrapper<kx::data::ZelAudienceLook>& LiveAudienceLook();
    DataWrapper<std::vector<kx::data::ZelMask>>& Masks();
    DataWrapper<std::vector<kx::data::VideoInput>>& VideoInputs();
    DataWrapper<std::vector<kx::data::Stage_ScreenAssignment>>& StageLayoutMappings();
    DataWrapper<std::string>& SelectedLibraryName();
    DataWrapper<kx::data::Recording_SettingsDocument>& RecordingSettings();
    DataWrapper<kx::data::DigitalAudio_Setup>& DigitalAudioSetup();
    DataWrapper<std::vector<kx::data::AudioInput>>& AudioInputs();
    DataWrapper<double>& AudioInputTransitionTime();
    // Raised with the whole workspace when applying one changed any of the values above.
    WorkspaceState& Workspace();

    // Library documents and settings.
    DataWrapper<kx::data::TimersDocument>& TimersDocument();
    DataWrapper<kx::data::Stage_Document>& StageDocument();
    DataWrapper<kx::data::MacrosDocument>& MacrosDocument();
    DataWrapper<kx::data::MessageDocument>& MessagesDocument();
    DataWrapper<kx::data::PropDocument>& PropsDocument();
    DataWrapper<kx::data::CCLIDocument>& CCLIDocument();
    DataWrapper<kx::data::CopyrightLayout>& CopyrightLayout();
    DataWrapper<kx::data::Transition>& BackgroundTransition();
    DataWrapper<kx::data::Transition>& MessagesTransition();
    DataWrapper<kx::data::Transition>& ForegroundTransition();
    DataWrapper<kx::data::Transition>& PropsTransition();
    DataWrapper<kx::data::Transition>& AudioTransition();
    DataWrapper<kx::data::Preferences>& Preferences();
    // One playlist taken out of a playlist document each, never the document itself.
    DataWrapper<kx::data::Playlist>& AudioPlaylist();
    DataWrapper<kx::data::Playlist>& LibraryPlaylist();
    DataWrapper<kx::data::Playlist>& MediaPlaylist();
    DataWrapper<kx::data::Playlist>& LiveVideoPlaylist();
    DataWrapper<kx::data::MacroIcons>& MacroIcons();
    DataWrapper<kx::data::ResolvedFeatureFlags>& FeatureFlags();

    // Waits, property by property in the order above, for the notification each last started.
    // Starts nothing and changes no value.
    void WaitForPendingNotifications();

    // For tests only: waits for pending notifications, then puts every value back to empty
    // without notifying anyone. Subscriptions are left alone.
    void ResetForTesting();

private:
    friend WorkspaceStore& GetWorkspaceStore();
    WorkspaceStore();
    ~WorkspaceStore();

    struct Properties;
    const std::unique_ptr<Properties> properties_;
};

// The process-wide store; the first call builds it. Safe from any thread at any time.
WorkspaceStore& GetWorkspaceStore();

}  // namespace zel_data
