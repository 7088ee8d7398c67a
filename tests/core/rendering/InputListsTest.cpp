// The audio and video input lists against an engine that records its input calls: entries
// matched by UUID, moved, created and removed, duplicate UUIDs from the host, device changes,
// routing, monitoring and the media auto-off inputs follow.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostErrorCapture.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/InputLists.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/TransportRecord.h"
#include "base/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/RecordingRenderEngine.h"
#include "zelCore.pb.h"

namespace {

using namespace rendering;

// Id('A') gives "AAAAAAAA-0000-4000-8000-000000000000". The character has to be a hexadecimal
// digit for the text to parse as a UUID, which is why the tests use letters from A to E.
std::string Id(char c) {
    return std::string(8, c) + "-0000-4000-8000-000000000000";
}

// Records the input calls as short texts; handles count up from 10.
class InputEngine final : public zel::testing::RecordingRenderEngine {
public:
    // Holds the calls since the last Take, in the order they arrived; most tests compare it as a
    // whole, so an extra call fails them too.
    std::vector<std::string> log;
    std::vector<std::string> refused;  // device ids that cannot be opened
    reroz::Handle next = 10;
    std::vector<uint32_t> lastLinked;
    // Starts at a value that no gain has, so a check against it fails if no routing call was made.
    double lastGain = -1.0;

    // Returns 0 for a refused device, which the lists take as not open. A refusal uses up no
    // handle, so the next successful open still gets the next number.
    reroz::Handle OpenInput(const std::string& id, bool monitoring) override {
        for (const auto& r : refused) {
            if (r == id) {
                Add("Open " + id + (monitoring ? " monitor" : "") + " refused");
                return 0;
            }
        }
        Add("Open " + id + (monitoring ? " monitor" : "") + " = " + std::to_string(next));
        return next++;
    }
    void StartInput(reroz::Handle h) override { Add("Start " + std::to_string(h)); }
    void CloseInput(reroz::Handle h) override { Add("Close " + std::to_string(h)); }
    // Records the channel count and mode in the text but keeps the gain apart, because a
    // floating-point value needs a comparison with tolerance.
    void ApplyInputRouting(reroz::Handle h, const reroz::AudioChannels&, uint32_t count,
                           double gain, int32_t mode) override {
        lastGain = gain;
        Add("Route " + std::to_string(h) + " " + std::to_string(count) + " mode " +
            std::to_string(mode));
    }
    void BindInputToMedia(reroz::Handle input, reroz::Handle media) override {
        Add("Bind " + std::to_string(input) + " " + std::to_string(media));
    }
    void ReleaseInputMediaBinding(reroz::Handle h) override { Add("Unbind " + std::to_string(h)); }
    void SetLinkedVideoInputs(reroz::Handle h, const std::vector<uint32_t>& linked) override {
        lastLinked = linked;
        Add("Link " + std::to_string(h));
    }
    void BeginVideoInputChanges() override { Add("Begin"); }
    void AddVideoInput(const reroz::VideoInputDescription& d, int32_t index) override {
        // An input without audio leaves the text ending in "audio " with a trailing space, which
        // the expected strings have to repeat.
        Add("Add " + d.deviceId + " " + std::to_string(index) + " audio " + d.audioId);
    }
    void UpdateVideoInput(const reroz::VideoInputDescription& d, int32_t index) override {
        Add("Update " + d.deviceId + " " + std::to_string(index));
    }
    void MoveVideoInput(int32_t from, int32_t to) override {
        Add("Move " + std::to_string(from) + " " + std::to_string(to));
    }
    void RemoveVideoInput(int32_t index) override { Add("Remove " + std::to_string(index)); }

    // Empties the log as it returns it, so each check covers just the calls since the one before.
    // Tests also call it for that effect alone, to drop calls they do not care about.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

private:
    void Add(std::string text) {
        std::lock_guard lock(mutex_);
        log.push_back(std::move(text));
    }
    // Guards the log, since list updates can come from the store's notifications while the test
    // thread reads it.
    std::mutex mutex_;
};

kx::data::VideoInput Video(char uuid, const std::string& device) {
    kx::data::VideoInput v;
    v.mutable_uuid()->set_string(Id(uuid));
    v.mutable_video_input_device()->set_unique_id(device);
    // No audio keeps the audio id in the recorded Add text empty; tests about audio set another
    // type themselves.
    v.set_audio_type(kx::data::VideoInput::AUDIO_DEVICE_TYPE_NONE);
    return v;
}

kx::data::AudioInput Audio(char uuid, const std::string& renderId) {
    kx::data::AudioInput a;
    a.mutable_uuid()->set_string(Id(uuid));
    a.mutable_audio_device()->set_renderid(renderId);
    // Two channels, which is the count of 2 seen in the recorded Route texts.
    a.mutable_audio_device()->mutable_routing()->add_channels();
    a.mutable_audio_device()->mutable_routing()->add_channels();
    return a;
}

kx::data::AudioInputSettings Settings(std::vector<kx::data::AudioInput> inputs) {
    kx::data::AudioInputSettings s;
    for (auto& input : inputs) {
        *s.add_inputs() = std::move(input);
    }
    return s;
}

// Holds the recording engine as a member, so it outlives the lists and controllers that tests
// declare locally and point at it.
class InputListsTest : public ::testing::Test {
protected:
    void SetUp() override { zel_data::GetWorkspaceStore().ResetForTesting(); }
    void TearDown() override { zel_data::GetWorkspaceStore().WaitForPendingNotifications(); }
    // Waits until the store has delivered the change, so on return the lists have applied it and
    // the engine log can be checked at once.
    void Publish(std::vector<kx::data::VideoInput> inputs) {
        zel_data::GetWorkspaceStore().VideoInputs().Set(std::move(inputs));
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    InputEngine engine;
};

TEST_F(InputListsTest, VideoInputsAreCreatedMovedAndRemovedByUUID) {
    test::HostErrorCapture errors;
    VideoInputList list;
    Publish({Video('C', "c")});
    EXPECT_TRUE(engine.Take().empty()) << "nothing is applied before the engine is set";
    // Setting the engine makes no calls by itself. C was published earlier, yet the log below has
    // a single Begin, and C is added with the next update.
    list.SetEngine(&engine);
    Publish({Video('C', "c"), Video('A', "a")});
    EXPECT_EQ(engine.Take(),
              (std::vector<std::string>{"Begin", "Add c 0 audio ", "Add a 1 audio "}));

    // C keeps its entry and moves to 2, A moves from 1 to 0, B is new. A's device changed in the
    // same update, so its move is followed by its new description; C's is not.
    Publish({Video('A', "a2"), Video('B', "b"), Video('C', "c")});
    // The first number of a Move is the entry's place before the update. C is therefore reported
    // as moving from 0 to 2, even though A has already been put at 0 by then.
    EXPECT_EQ(engine.Take(), (std::vector<std::string>{"Begin", "Move 1 0", "Update a2 0",
                                                       "Add b 1 audio ", "Move 0 2"}));
    VideoInput a;
    ASSERT_TRUE(list.Get(0, &a));
    EXPECT_EQ(a.deviceUniqueId, "a2");

    Publish({});
    // Removal runs from the back, so the indices still to be removed stay valid, and it comes
    // before Begin.
    EXPECT_EQ(engine.Take(),
              (std::vector<std::string>{"Remove 2", "Remove 1", "Remove 0", "Begin"}));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(errors.Texts().empty());
}

// On the software engine, which moves the entry it had: what changed with a move reaches the
// engine's list at the entry's new place, and what only moved keeps what it had.
TEST_F(InputListsTest, MovedInputsKeepWhatChangedWithTheMove) {
    // Builds an input whose device, format and alpha vary separately, so each case can change one
    // property together with a move.
    const auto input = [](char uuid, const std::string& device, uint32_t format, bool alpha) {
        kx::data::VideoInput v = Video(uuid, device);
        v.mutable_video_input_device()->set_format_index(format);
        if (alpha) {
            v.set_alpha_type(kx::data::ALPHA_TYPE_PREMULTIPLIED);
        }
        return v;
    };
    struct Entry {
        std::string device;
        int32_t format;
        int32_t alpha;
    };
    struct Case {
        const char* what;
        std::vector<kx::data::VideoInput> next;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {
        {"swapped, the new first changes its format",
         {input('B', "b", 5, false), input('A', "a", 1, false)},
         {{"b", 5, 0}, {"a", 1, 0}}},
        {"swapped, the new second changes its device",
         {input('B', "b", 2, false), input('A', "a9", 1, false)},
         {{"b", 2, 0}, {"a9", 1, 0}}},
        {"swapped, the new second changes its alpha",
         {input('B', "b", 2, false), input('A', "a", 1, true)},
         {{"b", 2, 0}, {"a", 1, 1}}},
        {"swapped, nothing else changed",
         {input('B', "b", 2, false), input('A', "a", 1, false)},
         {{"b", 2, 0}, {"a", 1, 0}}},
        {"a new entry in front moves both down",
         {input('C', "c", 3, false), input('A', "a", 1, false), input('B', "b", 2, false)},
         {{"c", 3, 0}, {"a", 1, 0}, {"b", 2, 0}}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty store, so the list of the case before cannot count as the
        // previous state.
        zel_data::GetWorkspaceStore().ResetForTesting();
        auto software = reroz::SoftwareEngine::CreateManual(60.0);
        VideoInputList list;
        list.SetEngine(software.get());
        // The common starting point is A at 0 with format 1 and B at 1 with format 2; the second
        // Publish turns it into the case's list.
        Publish({input('A', "a", 1, false), input('B', "b", 2, false)});
        Publish(c.next);
        const auto inputs = software->VideoInputs();
        // Stops before the loop, which indexes the expected entries by the engine's own count.
        ASSERT_EQ(inputs.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(inputs[i].deviceId, c.expected[i].device) << c.what << " #" << i;
            EXPECT_EQ(inputs[i].formatIndex, c.expected[i].format) << c.what << " #" << i;
            EXPECT_EQ(inputs[i].alphaPremultiplied, c.expected[i].alpha) << c.what << " #" << i;
        }
        // Takes the engine away from the list before both go out of scope at the end of the round.
        list.SetEngine(nullptr);
    }
}

// UUIDs are the key that matches entries, but the host may send one twice. An entry that has been
// matched in an update must not be matched again, and a surplus proto gets a new entry.
TEST_F(InputListsTest, DuplicateUUIDsStayInsideTheList) {
    test::HostErrorCapture errors;
    VideoInputList list;
    list.SetEngine(&engine);
    Publish({Video('A', "a"), Video('B', "b")});
    engine.Take();
    // Searching from the start would find A's entry for the second A again and swap it to a
    // position past the end. Each proto gets an entry of its own instead.
    Publish({Video('B', "b"), Video('A', "a"), Video('A', "a-copy"), Video('A', "a-third")});
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_EQ(engine.Take(),
              (std::vector<std::string>{"Begin", "Move 1 0", "Move 0 1", "Add a-copy 2 audio ",
                                        "Add a-third 3 audio "}));
    // Back to one A: B and the extra A entries go; the lists stay parallel.
    Publish({Video('A', "a")});
    // Of the three entries that share A's UUID one is matched and kept, and the other two go along
    // with B.
    EXPECT_EQ(list.Count(), 1u);
    const auto calls = engine.Take();
    // Four entries shrink to one, so three removals are expected. Only their number is checked,
    // not their order or indices.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("Remove", 0) == 0; }),
              3);
    EXPECT_TRUE(errors.Texts().empty()) << errors.Texts().front();

    // Audio list, same input twice in one update.
    AudioInputList audio;
    // The two D inputs are identical, down to the device, and still count as separate entries.
    audio.Apply(&engine, Settings({Audio('D', "x"), Audio('D', "x"), Audio('E', "y")}));
    EXPECT_EQ(audio.Size(), 3u);
    // E moves to the front, one D is matched and the other is dropped, which takes the list from
    // three entries to two.
    audio.Apply(&engine, Settings({Audio('E', "y"), Audio('D', "x")}));
    EXPECT_EQ(audio.Size(), 2u);
    EXPECT_EQ(errors.Texts(), std::vector<std::string>{});
    (void)audio.Clear(&engine);
}

TEST_F(InputListsTest, UnparsableUUIDGetsAnEmptyEntryThatIsRemovedLater) {
    test::HostErrorCapture errors;
    VideoInputList list;
    list.SetEngine(&engine);
    kx::data::VideoInput bad = Video('A', "a");
    bad.mutable_uuid()->set_string("not a uuid");
    Publish({bad});
    EXPECT_EQ(errors.Texts(),
              std::vector<std::string>{"OnCreateItem overrides must not return nullptr"});
    // The update opens with Begin, but no Add follows: an entry that could not be made is reported
    // to the host and not to the engine.
    EXPECT_EQ(engine.Take(), std::vector<std::string>{"Begin"});
    Publish({Video('B', "b")});
    // A count of 1 shows that the empty entry left by the bad UUID was removed and not kept beside
    // B.
    EXPECT_EQ(list.Count(), 1u);
}

TEST_F(InputListsTest, AudioInputFollowsItsDeviceRoutingAndMonitoring) {
    AudioInputList list;
    auto input = Audio('A', "dev1");
    // A level of -6 dB is a linear gain of 10^(-6/20) = 0.501, the value checked after the first
    // update.
    input.mutable_audio_device()->mutable_routing()->mutable_master_channel()->set_level(-6.0);
    input.mutable_behavior_mode()->mutable_auto_on()->add_linked_video_inputs(2);
    input.mutable_behavior_mode()->mutable_auto_on()->add_linked_video_inputs(5);
    list.Apply(&engine, Settings({input}));
    // The stream is opened and started before it is routed, and bindings and links come last.
    // Unbind appears because no media is bound to this input.
    EXPECT_EQ(engine.Take(),
              (std::vector<std::string>{"Open dev1 = 10", "Start 10", "Route 10 2 mode 3",
                                        "Unbind 10", "Link 10"}));
    EXPECT_NEAR(engine.lastGain, 0.501, 0.001);
    EXPECT_EQ(engine.lastLinked, (std::vector<uint32_t>{2, 5}));

    ASSERT_TRUE(list.StartMonitoring(&engine, 0));
    // Monitoring opens a second stream on the same device with its own handle. It is routed with
    // mode 1, where the input itself uses mode 3.
    EXPECT_EQ(engine.Take(), (std::vector<std::string>{"Open dev1 monitor = 11", "Start 11",
                                                       "Route 11 2 mode 1"}));
    // The list has one entry, so 1 is just past the end; a negative index is refused as well.
    EXPECT_FALSE(list.StartMonitoring(&engine, 1));
    EXPECT_FALSE(list.StartMonitoring(&engine, -1));

    // A new device closes both streams and opens them again on it; a muted master is silent.
    input.mutable_audio_device()->set_renderid("dev2");
    input.mutable_audio_device()->mutable_routing()->mutable_master_channel()->set_mute_enable(
        true);
    list.Apply(&engine, Settings({input}));
    // Both old streams are closed before either is opened on the new device. Monitoring carries on
    // without being asked for again, and only the input's own stream is unbound and linked.
    EXPECT_EQ(engine.Take(),
              (std::vector<std::string>{"Close 10", "Close 11", "Open dev2 = 12", "Start 12",
                                        "Open dev2 monitor = 13", "Start 13", "Route 12 2 mode 3",
                                        "Route 13 2 mode 1", "Unbind 12", "Link 12"}));
    // The last routing call was the monitoring stream's, so this shows that the mute reaches that
    // stream too.
    EXPECT_EQ(engine.lastGain, 0.0);

    // A refused device stays unopened and is tried again at the next update.
    engine.refused = {"dev3"};
    input.mutable_audio_device()->set_renderid("dev3");
    list.Apply(&engine, Settings({input}));
    engine.Take();
    // Handle 0 means not open. The entry stays in the list, which is what allows another attempt.
    EXPECT_EQ(list.Get(0)->handle, 0u);
    engine.refused.clear();
    // The settings are the same as before, so the retry depends on the stream being closed and not
    // on a changed device id.
    list.Apply(&engine, Settings({input}));
    EXPECT_NE(list.Get(0)->handle, 0u);

    // Removing a monitored input closes the monitoring stream with it.
    engine.Take();
    list.Apply(&engine, Settings({}));
    const auto calls = engine.Take();
    // Together with the count below this means that the two calls are both closes. It also shows
    // that the monitoring stream came back when the refused device was retried.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("Close", 0) == 0; }),
              2);
}

// A media with constant answers. The test uses it for its identity and its lifetime: the list is
// handed a shared pointer, and the test watches when the last owner lets go.
class FakeMedia final : public IMedia {
public:
    int32_t GetLayer() const override { return 1; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    bool HasFinished() const override { return false; }
    bool IsTransportable() const override { return true; }
    double GetDuration() const override { return 0.0; }
    bool IsLooping() const override { return false; }
    bool RepeatsPlayback() const override { return false; }
    // A timed media the engine has not reported on yet.
    void CopyProperties(ZelTransportStatus* out) const override {
        TransportRecord record;
        record.kind = 1;
        record.playRate = 1.0;
        WriteTransportRecord(record, out);
    }
    MediaPlaybackStatus GetPlaybackStatus() const override { return {}; }
    void StopPlaybackLoop() override {}
    bool Preroll(IURLResolver*, double) override { return true; }
    bool IsTriggered() const override { return true; }
    int32_t GetVideoInputIndex() const override { return -1; }
    void Detach() override {}

private:
    ZelUUID uuid_{};
};

TEST_F(InputListsTest, AutoOffInputsHoldTheActiveMediaUntilItEnds) {
    AudioInputList list;
    auto input = Audio('A', "dev1");
    // Calling the mutable accessor is enough to select the auto-off behaviour; its message needs
    // no fields set.
    input.mutable_behavior_mode()->mutable_auto_off();
    list.Apply(&engine, Settings({input}));
    engine.Take();

    auto media = std::make_shared<FakeMedia>();
    // Observes the media without owning it, so the test can tell whether the list still holds it.
    std::weak_ptr<FakeMedia> watch = media;
    // The return value is null here, where no other media was active before.
    EXPECT_EQ(list.OnMediaTriggered(&engine, media, 77), nullptr);
    media.reset();
    EXPECT_FALSE(watch.expired()) << "the list owns the media it binds inputs to";
    EXPECT_EQ(engine.Take(), (std::vector<std::string>{"Bind 10 77"}));
    list.Apply(&engine, Settings({input}));
    const auto again = engine.Take();
    // Applying the settings again while the media plays has to bind the input again, or an update
    // would detach it from the running media.
    EXPECT_NE(std::find(again.begin(), again.end(), "Bind 10 77"), again.end());

    // The raw pointer only identifies the media. It stays valid after the temporary lock is gone,
    // because the list, and then the returned pointer, owns the object.
    auto ended = list.MediaEnded(&engine, watch.lock().get());
    EXPECT_EQ(ended.get(), watch.lock().get()) << "handed back, to let go of outside a lock";
    ended.reset();
    // The returned pointer was the last owner, so the media expires here; the list must have kept
    // no copy of its own.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(list.HasActiveMedia());
    EXPECT_EQ(engine.Take(), (std::vector<std::string>{"Unbind 10"}));
    list.Apply(&engine, Settings({input}));
    // With no active media left, an update has nothing to bind to, so a Bind here would name a
    // media that is gone.
    const auto after = engine.Take();
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& c) { return c.rfind("Bind", 0) == 0; }),
              0)
        << "no binding to a media that ended";
    (void)list.Clear(&engine);
}

TEST_F(InputListsTest, VideoInputAudioAndFormatReports) {
    VideoInputList list;
    list.SetEngine(&engine);
    auto v = Video('A', "cam");
    v.set_audio_type(kx::data::VideoInput::AUDIO_DEVICE_TYPE_DEFAULT);
    // One channel, so the monitoring stream is routed with a count of 1.
    v.mutable_video_input_device()->mutable_audio_routing()->add_channels();
    Publish({v});
    EXPECT_EQ(engine.Take(), (std::vector<std::string>{"Begin", "Add cam 0 audio default"}));
    ASSERT_TRUE(list.StartMonitoring(0));
    EXPECT_EQ(engine.Take(),
              (std::vector<std::string>{"Open cam monitor = 10", "Start 10", "Route 10 1 mode 1"}))
        << "the device's own id is monitored";

    // Format reports arrive on the engine's thread while the store publishes lists.
    std::atomic<bool> stop{false};
    // Calls SetFormatIndex without pause while the main thread publishes, so that both threads
    // work on the same entry.
    std::thread reports([&] {
        while (!stop.load()) {
            list.SetFormatIndex("cam", 3);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // A different format each time makes every publish a real change; an unchanged list would
        // not reach the list code that is meant to overlap with the reports.
        v.mutable_video_input_device()->set_format_index(uint32_t(i));
        Publish({v});
    }
    stop = true;
    // Joined before the next report, so 7 is certain to be the last value written and the check
    // below does not depend on timing.
    reports.join();
    list.SetFormatIndex("cam", 7);
    VideoInput entry;
    ASSERT_TRUE(list.Get(0, &entry));
    EXPECT_EQ(entry.formatIndex, 7);

    engine.Take();
    Publish({});
    // Removing the video input also closes the stream that monitors its audio, between the Remove
    // and the Begin.
    EXPECT_EQ(engine.Take(), (std::vector<std::string>{"Remove 0", "Close 10", "Begin"}));
    list.SetEngine(nullptr);
}

// The controller hands the engine to its input lists at Startup and takes it away at Shutdown.
// Outside that span audio updates are refused, and video lists published to the store do not reach
// the engine.
TEST_F(InputListsTest, ControllerKeepsTheEnginesInputsBetweenStartAndStop) {
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&engine);
    RenderEngineController controller;
    // The controller takes the settings as serialized bytes with a length, so the string has to
    // live until the last call that uses it.
    const std::string settings = Settings({Audio('A', "mic")}).SerializeAsString();
    EXPECT_EQ(controller.Inputs().UpdateAudioInputs(
                  reinterpret_cast<const uint8_t*>(settings.data()), int32_t(settings.size())),
              ZEL_RESULT_NOT_FOUND)
        << "no engine before the start";
    Publish({Video('B', "cam")});
    ASSERT_EQ(controller.Startup(&info, ""), 0);
    engine.Take();

    EXPECT_EQ(controller.Inputs().UpdateAudioInputs(
                  reinterpret_cast<const uint8_t*>(settings.data()), int32_t(settings.size())),
              0);
    EXPECT_EQ(controller.Inputs().StartMonitoringAudioInput(0), 0);
    EXPECT_EQ(controller.Inputs().StartMonitoringAudioInput(1), ZEL_RESULT_INVALID_ARGUMENT);
    // Monitoring accounts for three calls, open, start and route, and the audio input for the
    // other four. The refused index 1 adds none.
    EXPECT_EQ(engine.Take().size(), 7u);
    Publish({Video('B', "cam")});
    EXPECT_EQ(engine.Take(), std::vector<std::string>{}) << "an unchanged list raises nothing";
    Publish({Video('B', "cam"), Video('C', "cam2")});
    // Index 1 is the new input, whose audio type is none. The call still succeeds, yet the two
    // closes counted after the shutdown belong to the audio input, so no stream was closed for
    // this one.
    EXPECT_EQ(controller.Inputs().StartMonitoringVideoInputAudio(1), 0);
    // Two inputs are in the list, so index 2 is the first one out of range.
    EXPECT_EQ(controller.Inputs().StopMonitoringVideoInputAudio(2), ZEL_RESULT_INVALID_ARGUMENT);
    engine.Take();

    ASSERT_EQ(controller.Shutdown(), 0);
    const auto closed = engine.Take();
    EXPECT_EQ(std::count_if(closed.begin(), closed.end(),
                            [](const std::string& c) { return c.rfind("Close", 0) == 0; }),
              2)
        << "the audio input and its monitoring stream";
    // The store goes on publishing after the shutdown; an empty log shows that the list no longer
    // passes changes on to the engine.
    Publish({Video('D', "late")});
    EXPECT_TRUE(engine.Take().empty()) << "nothing reaches a stopped engine";
}

}  // namespace
