/*
 * Feeds workspace messages through ApplyWorkspace and checks which store properties change and
 * which subscribers hear of it. A test applies a sample workspace as the baseline, attaches a
 * counter where notifications matter, applies an edited copy, then compares the counts or reads
 * property snapshots. The tests share the store returned by GetWorkspaceStore, so the fixture
 * resets it before and after each one. Counts are read only after waiting for pending
 * notifications, so a late one cannot slip into the next reading.
 */
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio.pb.h"
#include "base/runtime/ShutdownGate.h"
#include "base/runtime/WorkspaceState.h"
#include "base/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"
#include "input.pb.h"
#include "recording.pb.h"
#include "stage.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelMask.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel_data {
namespace {

using kx::data::QuorvaneWorkspace;

// Counts the notifications of every workspace property and of the workspace event by name.
class EventCounter {
public:
    // Subscribes at construction, so only what is raised after this point can be counted. The
    // callbacks capture this, which ties them to the counter's address.
    explicit EventCounter(WorkspaceStore& store) : store_(store) {
        Watch("screens", store.Screens());
        Watch("looks", store.AudienceLooks());
        Watch("live look", store.LiveAudienceLook());
        Watch("masks", store.Masks());
        Watch("video inputs", store.VideoInputs());
        Watch("stage mappings", store.StageLayoutMappings());
        Watch("library name", store.SelectedLibraryName());
        Watch("recording", store.RecordingSettings());
        Watch("digital audio", store.DigitalAudioSetup());
        Watch("audio inputs", store.AudioInputs());
        Watch("transition time", store.AudioInputTransitionTime());
        tokens_.push_back(
            store.Workspace().Subscribe([this](const QuorvaneWorkspace&) { Count("workspace"); }));
    }

    // The counts since the last call, once every notification has run.
    std::map<std::string, int> Take() {
        // The wait comes before the lock because Count takes the same mutex; waiting with it held
        // would block the very notifications being waited for.
        store_.WaitForPendingNotifications();
        std::lock_guard lock(mutex_);
        // Swapping in an empty map starts the next reading from zero. A name that was not raised
        // is absent rather than present with 0.
        return std::exchange(counts_, {});
    }

private:
    template <typename T>
    void Watch(const std::string& name, DataWrapper<T>& property) {
        // The name is captured by value: the parameter refers to a temporary string that is gone
        // once the constructor's call to Watch returns.
        tokens_.push_back(property.Subscribe([this, name](const T&) { Count(name); }));
    }
    void Count(const std::string& name) {
        std::lock_guard lock(mutex_);
        ++counts_[name];
    }

    WorkspaceStore& store_;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<EventId> tokens_;
};

// Hosts still send the retired audio settings; the engine must keep ignoring them.
void AddRetiredAudioSettings(QuorvaneWorkspace& workspace) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    workspace.mutable_audio_settings();
#pragma GCC diagnostic pop
}

// Builds a fresh, equal message on each call, with a value in the parts the cases edit or remove.
// Equality between two calls is what lets a case attribute a notification to its own edit.
QuorvaneWorkspace SampleWorkspace() {
    QuorvaneWorkspace workspace;
    workspace.add_zel_screens()->set_name("Audience");
    auto* look = workspace.add_audience_looks();
    look->set_name("Default");
    look->mutable_uuid()->set_string("aaaaaaaa-0000-0000-0000-000000000001");
    *workspace.mutable_live_audience_look() = *look;
    workspace.add_masks()->set_name("Wide");
    workspace.add_masks()->set_name("Narrow");
    workspace.add_videoinputs()->set_user_description("Camera 1");
    workspace.add_stage_layout_mappings();
    workspace.set_selected_library_name("Default Library");
    // Makes the sub-message present but leaves its fields at their defaults. A reader therefore
    // gets the same value after it is cleared, which is why removing the recording settings is
    // expected to raise nothing.
    workspace.mutable_record_settings();
    workspace.mutable_digital_audio_setup();
    workspace.add_audio_inputs()->set_user_description("Mic");
    workspace.set_audio_input_transition_time(0.5);
    return workspace;
}

class WorkspaceStateTest : public ::testing::Test {
protected:
    void SetUp() override { GetWorkspaceStore().ResetForTesting(); }
    void TearDown() override {
        // Done here rather than in the test body, so a failed assertion cannot leave the shutdown
        // state on for the tests that follow.
        EndShutdown();
        GetWorkspaceStore().ResetForTesting();
    }

    WorkspaceStore& store = GetWorkspaceStore();
};

TEST_F(WorkspaceStateTest, EachApplicationRaisesWhatChanged) {
    struct Case {
        const char* name;
        std::function<void(QuorvaneWorkspace&)> edit;
        std::map<std::string, int> raised;
    };
    // The whole map is compared, so a name left out means it must not be raised. Renaming a screen
    // and adding an input gives one count for each of the two properties but a single workspace
    // event; the audio settings alone raise not even that.
    const Case cases[] = {
        {"same workspace again", [](QuorvaneWorkspace&) {}, {}},
        {"only the audio settings differ", AddRetiredAudioSettings, {}},
        {"masks in another order",
         [](QuorvaneWorkspace& w) { w.mutable_masks()->SwapElements(0, 1); },
         {{"masks", 1}, {"workspace", 1}}},
        {"live look removed",
         [](QuorvaneWorkspace& w) { w.clear_live_audience_look(); },
         {{"live look", 1}, {"workspace", 1}}},
        {"recording settings removed", [](QuorvaneWorkspace& w) { w.clear_record_settings(); }, {}},
        {"another library name",
         [](QuorvaneWorkspace& w) { w.set_selected_library_name("Other"); },
         {{"library name", 1}, {"workspace", 1}}},
        {"NaN transition time",
         [](QuorvaneWorkspace& w) {
             // NaN compares unequal even to itself; the step from 0.5 to NaN must still count as
             // one change.
             w.set_audio_input_transition_time(std::numeric_limits<double>::quiet_NaN());
         },
         {{"transition time", 1}, {"workspace", 1}}},
        {"screen renamed and an input added",
         [](QuorvaneWorkspace& w) {
             w.mutable_zel_screens(0)->set_name("Main");
             w.add_audio_inputs()->set_user_description("Choir");
         },
         {{"screens", 1}, {"audio inputs", 1}, {"workspace", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back whatever the previous case edited. It precedes the counter, so that this
        // application is not part of the expected counts.
        ApplyWorkspace(store.Workspace(), SampleWorkspace());
        EventCounter counter(store);
        QuorvaneWorkspace edited = SampleWorkspace();
        c.edit(edited);
        ApplyWorkspace(store.Workspace(), edited);
        EXPECT_EQ(counter.Take(), c.raised);
    }
}

TEST_F(WorkspaceStateTest, PropertiesHoldTheWorkspaceParts) {
    ApplyWorkspace(store.Workspace(), SampleWorkspace());
    QuorvaneWorkspace withoutLook = SampleWorkspace();
    withoutLook.clear_live_audience_look();
    // The second application lacks the live look, so its property must fall back to an empty
    // message, seen below as a serialized size of 0, while the masks keep their order and the
    // transition time stays 0.5.
    ApplyWorkspace(store.Workspace(), withoutLook);
    const std::vector<kx::data::ZelMask> masks = store.Masks().Snapshot();
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[1].name(), "Narrow");
    EXPECT_EQ(store.LiveAudienceLook().Snapshot().ByteSizeLong(), 0u);
    EXPECT_EQ(store.AudioInputTransitionTime().Snapshot(), 0.5);
}

TEST_F(WorkspaceStateTest, WhileShuttingDownValuesChangeButNothingIsRaised) {
    ApplyWorkspace(store.Workspace(), SampleWorkspace());
    EventCounter counter(store);
    // Begun after the baseline and the subscriptions, so the only thing that can keep the counter
    // empty is the shutdown state, not a missing subscriber.
    BeginShutdown();
    QuorvaneWorkspace edited = SampleWorkspace();
    edited.set_selected_library_name("During shutdown");
    ApplyWorkspace(store.Workspace(), edited);
    EXPECT_TRUE(counter.Take().empty());
    EXPECT_EQ(store.SelectedLibraryName().Snapshot(), "During shutdown");
}

}  // namespace
}  // namespace zel_data
