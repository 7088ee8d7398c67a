// Capture actions through the engine: recording starts and stops with the chosen preset, the
// questions to the host for streams and confirmations, and a host that answers late or never.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "analyticsTrigger.pb.h"
#include "common/Uuid.h"
#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/PendingHostRequests.h"
#include "base/runtime/Clock.h"
#include "core/triggering/CaptureActionHandler.h"
#include "recording.pb.h"
#include "support/triggering/TriggerHarness.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using testing::EngineHarness;

// Both the registration in UseServices and the actions built in Trigger use this value; if they
// differed, the engine would not pair these actions with the handler under test.
constexpr int32_t kCaptureType = 25;

// The host request table as the handler sees it: numbered questions kept until answered.
class FakeRequests {
public:
    // Gives the question its id by writing it into the caller's message, so the caller can read
    // the id back after the call. The first question gets 1, the next 2.
    bool Send(kx::data::SendDataResponse& request, CaptureServices::AnswerHandler handler) {
        std::lock_guard lock(mutex_);
        // Set before the two copies below, so that both the log and the open entry carry the id.
        request.set_message_id(nextId_++);
        sent_.push_back(request);
        // The deadline is the largest int64, so Expire leaves the question open however far a test
        // moves the clock; Answer is what takes it out.
        entries_.push_back({request.message_id(), std::numeric_limits<int64_t>::max(), request,
                            std::move(handler)});
        return true;
    }
    void Expire() {
        // Declared outside the locked block so that the removed handlers are destroyed after the
        // mutex is released. A handler whose captures call back into this object on destruction
        // would otherwise deadlock.
        std::vector<Entry> dropped;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->deadline <= clock.NowNs()) {
                    dropped.push_back(std::move(*it));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // Answers from "the host's thread" (the test's); false when the question is gone.
    bool Answer(int32_t id, const kx::data::CaptureActionResponse& response) {
        // The handler is moved out under the lock but called after it is released, because it may
        // send a new question and the mutex is not recursive.
        CaptureServices::AnswerHandler handler;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->id == id) {
                    handler = std::move(it->handler);
                    // Erasing the entry before the handler runs means a second answer to the same
                    // id finds nothing and returns false.
                    entries_.erase(it);
                    break;
                }
            }
        }
        if (!handler) {
            return false;
        }
        kx::data::SendData answer;
        answer.set_message_id(id);
        answer.mutable_capture_action_response()->CopyFrom(response);
        handler(answer);
        return true;
    }
    std::vector<kx::data::SendDataResponse> Sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    size_t Waiting() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    // Gives 0 before the first question. After two questions nextId_ is 3 and this returns 2,
    // whether or not they have been answered.
    int32_t LastId() {
        std::lock_guard lock(mutex_);
        return nextId_ - 1;
    }

    ManualClock clock;

private:
    struct Entry {
        int32_t id;
        int64_t deadline;
        kx::data::SendDataResponse request;
        CaptureServices::AnswerHandler handler;
    };
    // Guards the id counter and both lists, since questions may arrive on the engine's thread
    // while the test reads them.
    std::mutex mutex_;
    int32_t nextId_ = 1;
    std::vector<Entry> entries_;
    // Keeps answered questions too, unlike entries_, so an empty list proves that nothing was ever
    // asked.
    std::vector<kx::data::SendDataResponse> sent_;
};

// Fixture that runs the real handler inside an engine harness and replaces what surrounds it:
// questions go to FakeRequests, settings and folders come from members, and analytics collect in a
// vector. The service lambdas capture the fixture and read its members when called, so a test may
// change a member after SetUp and still affect the next action.
class CaptureAction : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh UUID in the name keeps test processes running side by side out of each other's
        // folder.
        folder = std::filesystem::temp_directory_path() / ("zel-capture-" + NewUUIDString());
        std::filesystem::create_directories(folder);
        auto services = std::make_shared<CaptureServices>();
        services->sendRequest = [this](kx::data::SendDataResponse& request,
                                       CaptureServices::AnswerHandler handler) {
            return requests.Send(request, std::move(handler));
        };
        services->expireRequests = [this] { requests.Expire(); };
        UseTestSettings(*services);
        workingFolder = folder;
        UseServices(std::move(services));

        auto* preset = settings.mutable_active_preset();
        preset->set_name("active");
        // A disk destination starts without a question to the host, whereas the preset named
        // "stream" below has a destination that needs an event name first.
        preset->add_streams()->add_destinations()->mutable_disk();
        auto* named = settings.add_presets();
        named->set_name("stream");
        auto* resi = named->add_streams()->add_destinations()->mutable_resi();
        // Must equal the id that findEncoderProfile in UseTestSettings accepts, or the profile is
        // reported as not found.
        resi->mutable_encoder_profile_id()->set_string("profile");
        resi->mutable_destination_group_id()->set_string("group");
    }
    void TearDown() override {
        // Lets posted engine work finish first, as it may still use the fixture's members and the
        // folder removed below.
        h.Settle();
        requests.Expire();
        requests.clock.AdvanceNs(120'000'000'000);
        requests.Expire();
        // The overload taking an error code does not throw, so a folder that cannot be removed
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Capture actions built from now on get `services`.
    void UseServices(std::shared_ptr<const CaptureServices> services) {
        // The factory shares ownership of the services, so they live as long as the registration
        // or a handler built from it needs them.
        h.handlers->Register(kCaptureType, [services = std::move(services)] {
            return std::make_unique<CaptureActionHandler>(services);
        });
    }

    // The recording settings, encoder profile, folders and analytics of this test.
    void UseTestSettings(CaptureServices& services) {
        // Returns a copy made while the lock is held, so the handler works on a snapshot and not
        // on the live document.
        services.recordingSettings = [this] {
            std::lock_guard lock(mutex);
            return settings;
        };
        services.findEncoderProfile = [](const std::string& id) {
            CaptureEncoderProfile profile;
            profile.found = id == "profile";
            // The value 60 comes back in the record request, which is how the stream test sees
            // that the profile was really looked up.
            profile.gop = 60;
            profile.segmentSize = 2;
            return profile;
        };
        services.workingFolder = [this] { return workingFolder; };
        services.recordAnalytics = [this](const kx::analytics::Event& event) {
            std::lock_guard lock(mutex);
            analytics.push_back(event);
        };
    }

    // Builds, prerolls, activates and ticks one capture action; returns its handle.
    uint64_t Trigger(const kx::data::Action_CaptureType& capture) {
        kx::data::Action action = testing::MakeAction(kCaptureType, "capture");
        action.mutable_capture()->CopyFrom(capture);
        const uint64_t handle = h.engine->AcquireTriggerHandle();
        h.Run([&](TriggerEngine& e) {
            // A null operation is skipped without a failure here; the handle is still returned,
            // and the missing effects show up in the caller's checks.
            if (auto op = e.Builders().BuildOperation(handle, action, nullptr, 0)) {
                e.Lifecycle().Preroll(op);
            }
        });
        // Preroll may post work to the loop, so it has to finish before the operation is
        // activated.
        h.Settle();
        h.Activate(handle);
        h.Tick();
        // Without this second wait a caller could count render calls or questions before the
        // action had produced them.
        h.Settle();
        return handle;
    }
    // An empty name leaves the preset identification unset, which the handler treats as a request
    // for the active settings.
    static kx::data::Action_CaptureType Start(const std::string& preset = "") {
        kx::data::Action_CaptureType capture;
        auto* start = capture.mutable_start();
        if (!preset.empty()) {
            start->mutable_preset_identification()->set_parameter_name(preset);
        }
        return capture;
    }
    static kx::data::Action_CaptureType Stop(bool ask) {
        kx::data::Action_CaptureType capture;
        capture.mutable_stop()->set_shows_alert_before_stopping(ask);
        return capture;
    }
    // Counts exact matches since the harness was made, so the numbers are running totals: after
    // one accepted and one ignored start the result is still 1.
    int Count(const std::string& call) {
        int n = 0;
        for (const auto& c : h.render->Calls()) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    // A failed assertion in here returns from this helper alone; the calling test carries on with
    // its next line.
    void AnswerFromHost(int32_t id, const kx::data::CaptureActionResponse& response) {
        ASSERT_TRUE(requests.Answer(id, response));
        h.Settle();
    }

    EngineHarness h;
    FakeRequests requests;
    // Guards settings and analytics once actions run; a test that reads analytics takes it as
    // well.
    std::mutex mutex;
    kx::data::Recording_SettingsDocument settings;
    std::vector<kx::analytics::Event> analytics;
    std::filesystem::path folder;
    std::filesystem::path workingFolder;
};

TEST_F(CaptureAction, StartAndStopWithTheActiveSettings) {
    Trigger(Start());
    EXPECT_EQ(Count("start-recording"), 1);
    EXPECT_TRUE(h.render->recording.load());
    // A second start while recording is ignored.
    Trigger(Start());
    EXPECT_EQ(Count("start-recording"), 1);
    Trigger(Stop(false));
    EXPECT_EQ(Count("stop-recording"), 1);
    // A stop while not recording is ignored.
    Trigger(Stop(false));
    EXPECT_EQ(Count("stop-recording"), 1);
    std::lock_guard lock(mutex);
    // Four triggers give four events, so the ignored start and the ignored stop are recorded as
    // well.
    ASSERT_EQ(analytics.size(), 4u);
    EXPECT_EQ(analytics[0].trigger_action_capture_start().preset_type(),
              kx::analytics::trigger::ActionCaptureStart::ACTIVE_SETTINGS);
    EXPECT_TRUE(requests.Sent().empty());
}

TEST_F(CaptureAction, AMissingPresetReportsErrorFiveAndRecordsNoAnalytics) {
    Trigger(Start("nowhere"));
    EXPECT_EQ(Count("start-recording"), 0);
    const auto responses = h.host->DataResponses();
    ASSERT_EQ(responses.size(), 1u);
    kx::data::SendDataResponse response;
    ASSERT_TRUE(response.ParseFromString(responses[0]));
    // Id 0 marks a report that expects no answer. Numbered questions start at 1 and pass through
    // FakeRequests, while this error goes straight to the host's data channel.
    EXPECT_EQ(response.message_id(), 0);
    EXPECT_EQ(response.capture_action_request().error().error_code(), -5);
    // The error carries the failed action back, so the host can tell which kind of capture went
    // wrong.
    EXPECT_TRUE(response.capture_action_request().error().capture_action().has_start());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(analytics.empty());
}

TEST_F(CaptureAction, AStreamWaitsForTheEventNameAnsweredLate) {
    Trigger(Start("stream"));
    EXPECT_EQ(Count("start-recording"), 0);
    ASSERT_EQ(requests.Waiting(), 1u);
    const int32_t id = requests.LastId();
    // While the question waits, other capture actions do nothing.
    Trigger(Start());
    EXPECT_EQ(requests.Waiting(), 1u);
    EXPECT_EQ(Count("start-recording"), 0);
    // Engine time passing must neither end the question nor start the recording without a name.
    for (int i = 0; i < 5; ++i) {
        h.Tick(1.0);
    }
    kx::data::CaptureActionResponse answer;
    answer.mutable_start_resi()->set_event_name("Sunday");
    answer.mutable_start_resi()->set_event_description("Live");
    AnswerFromHost(id, answer);
    EXPECT_EQ(Count("start-recording"), 1);
    kx::data::RecordRequest started;
    ASSERT_TRUE(started.ParseFromString(h.render->LastRecordRequest()));
    EXPECT_EQ(started.resi().eventname(), "Sunday");
    EXPECT_EQ(started.resi().social_description(), "Live");
    EXPECT_EQ(started.resi().gop(), 60u);
    EXPECT_EQ(started.resi().destinationgroupid(), "group");
    // The working folder was made, named by a fresh UUID, inside the streaming folder.
    const std::filesystem::path made(started.working_directory().absolute_string());
    EXPECT_EQ(made.parent_path(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(made));
}

TEST_F(CaptureAction, ACancelledStreamStartsNothing) {
    Trigger(Start("stream"));
    kx::data::CaptureActionResponse answer;
    answer.mutable_cancel_capture_action();
    AnswerFromHost(requests.LastId(), answer);
    EXPECT_EQ(Count("start-recording"), 0);
    // This state is static and so outlives the fixture: a question left waiting here would make
    // capture actions in later tests be ignored.
    EXPECT_FALSE(CaptureActionHandler::IsRequestWaiting());
}

// Through the engine's own host request table: the operator types the event name for ten
// minutes. An ordinary request sent alongside ends with its time-out; the capture question still
// waits, keeps other capture actions out, and its late answer starts the stream.
TEST_F(CaptureAction, TheOperatorsLateAnswerStillStartsTheStream) {
    // Stands in for the host at the C callback boundary. The static function gets the object back
    // through the user data pointer, and messages that do not parse are dropped.
    struct Host {
        std::mutex mutex;
        std::vector<kx::data::SendDataResponse> sent;
        static void Receive(void* self, const uint8_t* data, int32_t length) {
            auto* host = static_cast<Host*>(self);
            kx::data::SendDataResponse response;
            if (response.ParseFromArray(data, length)) {
                std::lock_guard lock(host->mutex);
                host->sent.push_back(response);
            }
        }
        int32_t CaptureQuestionId() {
            std::lock_guard lock(mutex);
            for (const auto& response : sent) {
                // Skips id 0, which is used for reports, so that value is free to mean "no
                // question found" below.
                if (response.has_capture_action_request() && response.message_id() != 0) {
                    return response.message_id();
                }
            }
            return 0;
        }
    } host;
    ZelCoreInstanceCreateInfo info{};
    info.sendDataResponse = &Host::Receive;
    info.sendDataResponseUserData = &host;
    ResetPendingHostRequestsForTesting();
    ASSERT_TRUE(CreateInfoRegistration::Register(info));
    auto clock = std::make_shared<ManualClock>(1'000'000'000);
    // Installed before the trigger, so the table measures the question and the ordinary request
    // against the same manual time.
    SetHostRequestClockForTesting(clock);
    // A destructor does the clean-up so that it also runs when an assertion leaves the test early.
    // It is declared after the host and therefore runs while the host object still exists.
    struct Restore {
        ~Restore() {
            SetHostRequestClockForTesting(nullptr);
            ResetPendingHostRequestsForTesting();
            CreateInfoRegistration::Release();
        }
    } restore;
    // The handler's own services, with this test's settings and folders.
    auto services = std::make_shared<CaptureServices>(*CaptureActionHandler::HostServices());
    // Replaces settings, profile lookup, folder and analytics but leaves sending and expiring as
    // they are, so questions pass through the engine's real table and not FakeRequests.
    UseTestSettings(*services);
    UseServices(std::move(services));

    Trigger(Start("stream"));
    const int32_t question = host.CaptureQuestionId();
    ASSERT_NE(question, 0);
    bool ordinaryEnded = false;
    {
        kx::data::SendDataResponse ordinary;
        auto future = RequestFromHost(ordinary);
        clock->AdvanceNs(600'000'000'000);  // ten minutes
        // Exactly one request expires although two are open, which shows that the capture question
        // has outlasted the same ten minutes.
        EXPECT_EQ(ExpireHostRequests(), 1);
        try {
            // The expired request's promise is gone without a value, so get() throws instead of
            // blocking.
            future.get();
        } catch (const std::future_error&) {
            ordinaryEnded = true;
        }
    }
    EXPECT_TRUE(ordinaryEnded);
    EXPECT_TRUE(CaptureActionHandler::IsRequestWaiting());
    Trigger(Start());  // still ignored while the question waits
    EXPECT_EQ(Count("start-recording"), 0);

    kx::data::SendData answer;
    answer.set_message_id(question);
    answer.mutable_capture_action_response()->mutable_start_resi()->set_event_name("Sunday");
    EXPECT_TRUE(CompletePendingHostRequest(answer));
    h.Settle();
    EXPECT_EQ(Count("start-recording"), 1);
    kx::data::RecordRequest started;
    ASSERT_TRUE(started.ParseFromString(h.render->LastRecordRequest()));
    EXPECT_EQ(started.resi().eventname(), "Sunday");
    EXPECT_FALSE(CaptureActionHandler::IsRequestWaiting());
}

TEST_F(CaptureAction, AStopThatAsksStopsOnlyOnYes) {
    Trigger(Start());
    // The order matters: "no" leaves the recording running, so the second stop asks again. With
    // "yes" first, the next stop would find no recording and be ignored without a question. The
    // expected stops are totals, 0 and then 1.
    const struct {
        bool yes;
        int stops;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        Trigger(Stop(true));
        ASSERT_EQ(requests.Waiting(), 1u);
        kx::data::CaptureActionResponse answer;
        answer.mutable_stop_capture()->set_stop_capture(c.yes);
        AnswerFromHost(requests.LastId(), answer);
        EXPECT_EQ(Count("stop-recording"), c.stops) << c.yes;
    }
}

TEST_F(CaptureAction, AWorkingFolderThatCannotBeMadeFailsTheStep) {
    const auto blocker = folder / "file";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // action runs.
    std::ofstream(blocker) << "x";
    workingFolder = blocker;  // a folder cannot be made below a file
    const uint64_t handle = Trigger(Start("stream"));
    const int32_t state = h.State(handle);
    EXPECT_TRUE(state == -1 || state == -100) << state;  // failed, not prerolling for ever
    // The step has to fail without leaving a question behind, or the operator would be asked to
    // name a stream that cannot start.
    EXPECT_EQ(requests.Waiting(), 0u);
    EXPECT_EQ(Count("start-recording"), 0);
}

}  // namespace
}  // namespace zel
