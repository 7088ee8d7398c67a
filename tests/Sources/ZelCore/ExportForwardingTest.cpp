// What the exports hand on, and what they keep from reaching a controller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExportTestInstance.h"
#include "Sources/Core/EngineControllers.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/RemoteStageService.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/KX2DController.h"
#include "core/rendering/RenderEngineController.h"
#include "core/triggering/TriggerController.h"
#include "core/triggering/links/NetworkTriggerController.h"
#include "input.pb.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "kxgfx/codec/Codec.h"
#include "testPattern.pb.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"

namespace zel::testing {
namespace {

using ::testing::ElementsAre;

// The two link callbacks do nothing but are separate functions, so the registration test can offer
// a second, different pointer after the first one has been taken.
void ExportForwardingLinkCallback(void*, int32_t, ZelDataOut*, void*) {}
void OtherLinkCallback(void*, int32_t, ZelDataOut*, void*) {}
void ExportForwardingDeviceChanged(const ZelDeviceInfo*, int32_t, void*) {}
// Being called is itself a failure, so each row of the transition table also proves that the host
// received no picture, not just that the expected result code came back.
void ExportForwardingImagesCallback(const void*, uint32_t, void*) {
    ADD_FAILURE() << "no picture may be rendered";
}

// The flags act as a bit mask. Showing 3 sets bits 0 and 1, hiding 0 leaves 3 untouched, and
// hiding 1 clears bit 0 and leaves 2. The flags are read from the engine itself, because the
// exports return only a result code.
TEST(ExportForwarding, OutputFlagsReachTheRenderEngineUnlessZero) {
    ExportTestInstance instance;
    auto& engine = *instance.Record().renderEngine;
    EXPECT_EQ(zelShowOutputs(instance.Handle(), 3), 0);
    EXPECT_EQ(zelHideOutputs(instance.Handle(), 0), 0);
    EXPECT_EQ(engine.Views().ShownOutputFlags(), 3);
    EXPECT_EQ(zelHideOutputs(instance.Handle(), 1), 0);
    EXPECT_EQ(engine.Views().ShownOutputFlags(), 2);
    // If the refused call below still got through, bit 0 would be set again and the flags would
    // read 3. The unchanged 2 shows that the refusal comes before the engine is touched.
    instance.BeginShutdown();
    EXPECT_EQ(zelShowOutputs(instance.Handle(), 1), ZEL_RESULT_SHUTTING_DOWN);
    EXPECT_EQ(engine.Views().ShownOutputFlags(), 2);
}

// The table has two entries, so 2 is the first index past its end. The refused calls pass 9, a
// value stored nowhere else in the test, so a stray write would show up when the entries are read
// back.
TEST(ExportForwarding, AudioBehaviourTableIsWrittenOnlyInsideItsBounds) {
    ExportTestInstance instance;
    auto& trigger = *instance.Record().trigger;
    EXPECT_EQ(zelSetForegroundMediaAudioBehavior(instance.Handle(), 1, 5), 0);
    EXPECT_EQ(zelSetForegroundMediaAudioBehavior(instance.Handle(), 2, 9),
              ZEL_RESULT_INVALID_ARGUMENT);
    // The most negative index catches a bounds check that compares only with the upper end, or one
    // that negates or offsets the index before comparing it.
    EXPECT_EQ(zelSetForegroundMediaAudioBehavior(instance.Handle(), INT32_MIN, 9),
              ZEL_RESULT_INVALID_ARGUMENT);
    // Index 0 is never set here, so 1 is the value it starts with. Index 1 still holds the
    // accepted 5, not the refused 9.
    EXPECT_EQ(trigger.ForegroundMediaAudioBehavior(0), 1);
    EXPECT_EQ(trigger.ForegroundMediaAudioBehavior(1), 5);
}

// The status record is written whole ({time, state, reserved, frameRate}), zero for a session
// that does not exist; bad payloads are refused before anything is queued.
TEST(ExportForwarding, TimedPlaybackCallsCheckTheirPayloadsAndFillTheStatus) {
    ExportTestInstance instance;
    ZelTimedPlaybackStatus status;
    // Stack memory may happen to be zero already. With every byte set to 0xab first, a field the
    // export leaves unwritten, the reserved one included, fails the checks below.
    std::memset(&status, 0xab, sizeof status);
    // No session 42 was created, yet the call succeeds. A caller therefore cannot tell from the
    // result code that a session is missing; it sees only a zeroed record.
    EXPECT_EQ(zelGetTimedPlaybackSessionStatus(instance.Handle(), 42, &status), 0);
    EXPECT_EQ(status.time, 0.0);
    EXPECT_EQ(status.state, 0);
    EXPECT_EQ(status.reserved, 0);
    EXPECT_EQ(status.frameRate, 0.0);
    EXPECT_EQ(zelGetTimedPlaybackSessionStatus(instance.Handle(), 42, nullptr),
              ZEL_RESULT_INVALID_ARGUMENT);
    // Each 0xff byte has its continuation bit set, so a protobuf parser looking for the first
    // field tag runs out of input and fails. The length and pointer are fine, which leaves the
    // content as the only reason to refuse.
    const uint8_t garbage[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(zelCreateTimedPlaybackSession(instance.Handle(), garbage, 3), -1);
    EXPECT_EQ(zelUpdateTimedPlaybackSession(instance.Handle(), 1, garbage, 3),
              ZEL_RESULT_INVALID_ARGUMENT);
    // The same bytes get a different code here than from the two session calls above, so a host
    // cannot test for one common value when a payload does not parse.
    EXPECT_EQ(zelUpdateMediaPlaybackMarkers(instance.Handle(), 1, 1, garbage, 3),
              ZEL_RESULT_BAD_REQUEST);
    // Session 1 was never created, and destroying it still returns 0, so a host may destroy a
    // session without first checking that it exists.
    EXPECT_EQ(zelDestroyTimedPlaybackSession(instance.Handle(), 1), 0);
}

TEST(ExportForwarding, FirstLinkCallbackStaysAndActionsAreAcceptedOnlyWithOne) {
    ExportTestInstance instance;
    const uint8_t bytes[] = {1, 2};
    // These same two bytes are accepted further down, so what is refused here is the missing
    // callback and not the payload.
    EXPECT_EQ(zelLinkAction(instance.Handle(), bytes, 2), ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(zelLinkRegisterCallback(instance.Handle(), nullptr, ExportForwardingLinkCallback), 0);
    // The answer is 1, neither success nor one of the negative error codes: a callback was already
    // registered. The later action still finds one in place.
    EXPECT_EQ(zelLinkRegisterCallback(instance.Handle(), nullptr, OtherLinkCallback), 1);
    // Once a link callback is registered the bytes are accepted.
    EXPECT_EQ(zelLinkAction(instance.Handle(), bytes, 2), 0);
    // A registered callback does not lift the length check: an action of zero bytes stays an
    // invalid argument.
    EXPECT_EQ(zelLinkAction(instance.Handle(), bytes, 0), ZEL_RESULT_INVALID_ARGUMENT);
}

// An entry is matched on its kind as well as its callback. Adding the same pair again under kind 0
// returns 1, while the same pair under kind 1 is new and returns 0.
TEST(ExportForwarding, DeviceChangedCallbacksAreKeptOnce) {
    ExportTestInstance instance;
    int user = 0;
    EXPECT_EQ(
        zelRemoveDeviceChangedCallback(instance.Handle(), 0, &user, ExportForwardingDeviceChanged),
        ZEL_RESULT_NOT_FOUND);
    EXPECT_EQ(
        zelAddDeviceChangedCallback(instance.Handle(), 0, &user, ExportForwardingDeviceChanged), 0);
    EXPECT_EQ(
        zelAddDeviceChangedCallback(instance.Handle(), 0, &user, ExportForwardingDeviceChanged), 1);
    EXPECT_EQ(
        zelAddDeviceChangedCallback(instance.Handle(), 1, &user, ExportForwardingDeviceChanged), 0);
    EXPECT_EQ(
        zelRemoveDeviceChangedCallback(instance.Handle(), 0, &user, ExportForwardingDeviceChanged),
        0);
    // The pair was added twice under kind 0 but removed only once, and nothing is left. The
    // duplicate add neither stored a second entry nor raised a count. The entry under kind 1 does
    // not satisfy this removal either.
    EXPECT_EQ(
        zelRemoveDeviceChangedCallback(instance.Handle(), 0, &user, ExportForwardingDeviceChanged),
        ZEL_RESULT_NOT_FOUND);
}

TEST(ExportForwarding, TransitionImageSizesNeverOverflow) {
    ExportTestInstance instance;
    // A real, parseable transition is used so that a refusal in the table below can come only from
    // the factors or the pictures, not from the payload.
    kx::data::Transition transition;
    transition.set_duration(1.0);
    const std::string bytes = transition.SerializeAsString();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    const uint32_t pixel = 0;
    const ZelTransitionSourceImage small{0, 1, 1, &pixel};
    const ZelTransitionSourceImage wide{0, 2, 1, &pixel};
    struct Case {
        const char* name;
        const ZelTransitionSourceImage* from;
        const ZelTransitionSourceImage* to;
        // These are passed in this order straight after the two pictures. The export has to reject
        // them on their product as well as on their signs.
        int32_t a, b, c;
        ZelResult result;
        const char* error;  // what the host is told, if anything
    };
    // The factors are picked to slip past careless arithmetic. 65536 x 65536 is 2^32, which wraps
    // to 0 in 32 bits. INT32_MAX cubed is close to 2^93, which does not fit in 64 bits. And -1 x
    // -4 x 1 is 4, a harmless-looking product, so each factor's sign must be checked and not just
    // the result's.
    const Case cases[] = {
        {"product beyond 32 bits", &small, &small, 65536, 65536, 1, ZEL_RESULT_INVALID_ARGUMENT,
         nullptr},
        {"product beyond 64 bits", &small, &small, INT32_MAX, INT32_MAX, INT32_MAX,
         ZEL_RESULT_INVALID_ARGUMENT, nullptr},
        {"negative factor", &small, &small, -1, -4, 1, ZEL_RESULT_INVALID_ARGUMENT, nullptr},
        {"missing picture", &small, nullptr, 1, 1, 1, ZEL_RESULT_INVALID_ARGUMENT,
         "must have source image!"},
        // Reported, then drawn as far as this instance can: it has no engine.
        {"pictures of different sizes", &small, &wide, 1, 1, 1, ZEL_RESULT_GENERIC_FAILURE,
         "tx source images must have equal dimensions"},
        {"valid but nothing to render with", &small, &small, 1, 1, 1, ZEL_RESULT_GENERIC_FAILURE,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one instance, so the host's record is emptied first. Otherwise an error
        // reported for an earlier row would be counted against this one.
        instance.Host().Clear();
        EXPECT_EQ(zelGenerateTransitionImages(instance.Handle(), data, length, c.from, c.to, c.a,
                                              c.b, c.c, nullptr, ExportForwardingImagesCallback),
                  c.result);
        if (c.error != nullptr) {
            // The match is exact: one error with this text and nothing more. Rows without a text
            // demand silence, so a refusal over sizes must not be reported to the host as an
            // error.
            EXPECT_THAT(instance.Host().Errors(), ElementsAre(c.error));
        } else {
            EXPECT_TRUE(instance.Host().Errors().empty());
        }
    }
}

TEST(ExportForwarding, VideoInputsAreStoredBeforeTheExportReturns) {
    ExportTestInstance instance;
    auto& inputs = zel_data::GetWorkspaceStore().VideoInputs();
    // Starting at -1 keeps "never called" apart from "called with an empty list", which would
    // store 0.
    std::atomic<int> seen{-1};
    // The callback writes to a local variable by reference. The token is declared after that
    // variable and is therefore destroyed before it, an order to keep if these lines are moved.
    auto token = inputs.Subscribe([&](const std::vector<kx::data::VideoInput>& list) {
        seen = static_cast<int>(list.size());
    });

    kx::data::VideoInputSettings settings;
    settings.add_inputs()->set_user_description("camera 1");
    settings.add_inputs()->set_user_description("camera 2");
    std::string bytes = settings.SerializeAsString();
    EXPECT_EQ(
        zelUpdateVideoInputs(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int32_t>(bytes.size())),
        0);
    EXPECT_EQ(seen.load(), 2);  // the subscriber ran before the return
    {
        // The block ends the snapshot's life before the next export call. The size is asserted,
        // not just expected, because the line after it indexes element 1.
        const auto stored = inputs.Snapshot();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].user_description(), "camera 2");
    }
    // A lone 0xff is a field tag cut off in the middle, so the message cannot be parsed. Unlike
    // zero bytes, which count as an empty list, this must be refused.
    const uint8_t garbage[] = {0xff};
    EXPECT_EQ(zelUpdateVideoInputs(instance.Handle(), garbage, 1), ZEL_RESULT_INVALID_ARGUMENT);
}

// Where an empty message means something (an empty list), zero bytes are that message, whether
// the host passes a pointer or none.
TEST(ExportForwarding, ZeroBytesAreTheEmptyMessage) {
    ExportTestInstance instance;
    auto& inputs = zel_data::GetWorkspaceStore().VideoInputs();
    std::atomic<int> seen{-1};
    auto token = inputs.Subscribe([&](const std::vector<kx::data::VideoInput>& list) {
        seen = static_cast<int>(list.size());
    });
    kx::data::VideoInputSettings two;
    two.add_inputs()->set_user_description("camera 1");
    two.add_inputs()->set_user_description("camera 2");
    const std::string bytes = two.SerializeAsString();
    // Puts two inputs back before each row. Without it, a row that should clear the list could
    // pass on a list an earlier row had already emptied, and a row that should leave it alone
    // would have nothing to preserve.
    const auto fill = [&] {
        return zelUpdateVideoInputs(instance.Handle(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()));
    };
    // Static storage lets the lambdas in the table take this address without capturing anything.
    static const uint8_t kNothing = 0;
    struct Case {
        const char* name;
        std::function<ZelResult(ZelCoreInstance)> call;
        // True for the rows that send an empty input list. The other rows send their empty message
        // to another part of the engine and must leave both inputs in place, which catches an
        // export that clears the wrong store.
        bool clearsInputs;
    };
    const Case cases[] = {
        {"video inputs, no pointer", [](auto i) { return zelUpdateVideoInputs(i, nullptr, 0); },
         true},
        {"video inputs, a pointer", [](auto i) { return zelUpdateVideoInputs(i, &kNothing, 0); },
         true},
        {"network configuration", [](auto i) { return zelNetSetConfigurationData(i, nullptr, 0); },
         false},
        {"playback markers, no pointer",
         [](auto i) { return zelUpdateMediaPlaybackMarkers(i, 7, 1, nullptr, 0); }, false},
        {"playback markers, a pointer",
         [](auto i) { return zelUpdateMediaPlaybackMarkers(i, 7, 1, &kNothing, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fill(), 0);
        ASSERT_EQ(inputs.Snapshot().size(), 2u);
        EXPECT_EQ(c.call(instance.Handle()), 0);
        EXPECT_EQ(inputs.Snapshot().size(), c.clearsInputs ? 0u : 2u);
        if (c.clearsInputs) {
            EXPECT_EQ(seen.load(), 0);  // observers knew before the export returned
            seen = -1;
        }
    }
    EXPECT_EQ(zelUpdateVideoInputs(instance.Handle(), nullptr, 0), 0);  // leaves no inputs behind
}

TEST(ExportForwarding, ServiceConfigReachesTheRemoteStageService) {
    ExportTestInstance instance;
    const auto stage = instance.Record().ipcHub->RemoteStage();
    ASSERT_TRUE(stage);
    // The service reports the version the instance was created with (7.12 here); the record's
    // first field is not read.
    ZelServiceConfig withoutText{3, nullptr};
    // A null text is a valid configuration that means no password; only a null record is refused.
    EXPECT_EQ(zelNetSetServiceConfig(instance.Handle(), &withoutText), 0);
    EXPECT_FALSE(stage->HasPassword());
    EXPECT_EQ(stage->MinorVersion(), 7);

    ZelServiceConfig withText{0, "secret"};
    EXPECT_EQ(zelNetSetServiceConfig(instance.Handle(), &withText), 0);
    EXPECT_TRUE(stage->HasPassword());
    // The text must reach the service without being copied into the host's log, so each line
    // logged up to this point is searched for it.
    for (const auto& line : instance.Host().Log()) {
        EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    }

    // The instance itself is not shutting down. With the registry emptied, the export finds no
    // controller to hand the configuration to and gives the same answer as during shutdown. This
    // comes last because nothing after it could use the registered controllers.
    InterfaceRegistry::Instance().ClearForTesting();
    EXPECT_EQ(zelNetSetServiceConfig(instance.Handle(), &withText), ZEL_RESULT_SHUTTING_DOWN);
}

TEST(ExportForwarding, SentBuffersBecomeTheEngines) {
    ExportTestInstance instance;
    // Leak checking after the test shows whether the engine released what it took over.
    for (int kind = 0; kind < 2; ++kind) {
        // The buffer comes from the library's own allocator because a send hands over ownership:
        // the test never frees it, and each pass needs a new one. Eight bytes of 1 are no valid
        // protobuf message, since the first would be a tag for field number 0, and both sends must
        // return 0 all the same.
        ZelDataBuffer message{static_cast<uint8_t*>(zelDataTransferAlloc(8)), 8};
        ASSERT_NE(message.data, nullptr);
        std::memset(message.data, 1, 8);
        const ZelResult result = kind == 0
                                     ? zelNetWSSendClient(instance.Handle(), 3, &message)
                                     : zelNetSendNetworkAPIMessage(instance.Handle(), &message);
        EXPECT_EQ(result, 0);
    }
}

// Linking is on only while the network and linking both are, whichever road the configuration
// takes: the export, or the host's answer to the helper inside a message it sends.
TEST(ExportForwarding, LinkingFollowsTheConfigurationOnBothRoads) {
    std::mutex mutex;  // outlives the instance, whose hub holds the observers
    std::vector<std::pair<bool, uint16_t>> clockSync;
    setenv("ZEL_IPC_MODE", "socket", 1);  // the handlers come up without a helper process
    ExportTestInstance instance;
    // The test registers a controller of its own so that it can ask it directly whether linking is
    // on.
    auto links = std::make_shared<triggering::NetworkTriggerController>();
    InterfaceRegistry::Instance().Set<triggering::INetworkTriggerController>(links);
    // The first observer is ignored. The second records each switch of clock synchronisation with
    // its port, under the mutex because the hub may call it from another thread.
    instance.Record().ipcHub->ConnectRenderEngine([](const std::vector<ClockSync::SyncMachine>&) {},
                                                  [&](bool on, uint16_t port) {
                                                      std::lock_guard lock(mutex);
                                                      clockSync.emplace_back(on, port);
                                                  });
    ASSERT_EQ(instance.Record().ipcHub->StartIPCHub(), 0);
    unsetenv("ZEL_IPC_MODE");
    // Starting the hub returns before it is necessarily ready. This waits up to 500 x 10 ms, or 5
    // seconds, and stops as soon as the state is 0. The assertion after it turns a timeout into a
    // clear failure.
    for (int i = 0; i < 500 && instance.Record().ipcHub->HubState() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(instance.Record().ipcHub->HubState(), 0);

    auto configuration = [](bool network, bool link) {
        kx::data::ZelApiNetworkConfiguration c;
        c.set_enable_network(network);
        c.set_link_enable(link);
        c.set_port(70000);  // only the low 16 bits count: 4464
        return c;
    };
    auto byExport = [&](const kx::data::ZelApiNetworkConfiguration& c) {
        const std::string bytes = c.SerializeAsString();
        return zelNetSetConfigurationData(instance.Handle(),
                                          reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<int32_t>(bytes.size()));
    };
    // Wraps the same configuration as a handler's answer inside an outgoing API message. It is
    // copied into a transfer buffer because the send takes the buffer over.
    auto byMessage = [&](const kx::data::ZelApiNetworkConfiguration& c) {
        kx::data::ZelApiOut out;
        *out.mutable_handler_out()->mutable_configuration() = c;
        const std::string bytes = out.SerializeAsString();
        ZelDataBuffer message{static_cast<uint8_t*>(zelDataTransferAlloc(bytes.size())),
                              bytes.size()};
        std::memcpy(message.data, bytes.data(), bytes.size());
        return zelNetSendNetworkAPIMessage(instance.Handle(), &message);
    };
    // The expected value is the two switches combined: linked is true only where both network and
    // link are. The row with the network off and link on is the one that would fail if the link
    // switch alone decided.
    struct Step {
        const char* road;
        bool network, link, linked;
    };
    // The export turns the network on first: the handlers only exist while it is.
    const Step steps[] = {{"export", true, true, true},   {"message", true, false, false},
                          {"message", true, true, true},  {"message", false, true, false},
                          {"export", true, false, false}, {"message", true, true, true},
                          {"export", true, true, true}};
    for (const Step& step : steps) {
        const auto c = configuration(step.network, step.link);
        ASSERT_EQ(std::string(step.road) == "export" ? byExport(c) : byMessage(c), 0);
        EXPECT_EQ(links->LinkEnabled(), step.linked)
            << step.road << " network " << step.network << " link " << step.link;
        // The newest record is checked as soon as the call returns, with no waiting, so a
        // configuration must take effect before either road returns. The lock ends with each pass;
        // held any longer, it would block the observer, which takes the same mutex during the next
        // call.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(clockSync.empty());
        // The port is reported even when linking is off. The expected 4464 is 70000 - 65536.
        EXPECT_EQ(clockSync.back(), (std::pair{step.linked, uint16_t{4464}})) << step.road;
    }
    instance.Record().ipcHub->StopIPCHub();  // the hub's end turns linking off
    EXPECT_FALSE(links->LinkEnabled());
}

TEST(ExportForwarding, UnknownRenderViewLocationIsReported) {
    ExportTestInstance instance;
    // Any non-null address will do as the window, so the refusal can come only from the location
    // -1. The preview call further down tries the other extreme, INT32_MAX, and reports through
    // its result code because it returns no pointer.
    int window = 0;
    EXPECT_EQ(zelCreateRenderView(instance.Handle(), -1, &window, nullptr), nullptr);
    EXPECT_THAT(instance.Host().Errors(), ElementsAre("should have a preview location != unknown"));
    EXPECT_EQ(zelRenderPreview(instance.Handle(), INT32_MAX, nullptr, nullptr, 0),
              ZEL_RESULT_INVALID_ARGUMENT);
}

// The arguments refer to nothing that exists, such as client 5, which never connected. The answer
// must be 0 even so, not an error.
TEST(ExportForwarding, StubsAnswerZeroAndChangeNothing) {
    ExportTestInstance instance;
    EXPECT_EQ(zelNetStartListener(instance.Handle(), nullptr), 0);
    EXPECT_EQ(zelNetWSCloseClient(instance.Handle(), 5), 0);
    EXPECT_EQ(zelResiSetPreserveFiles(instance.Handle(), 1), 0);
}

TEST(ExportForwarding, SendDataReachesTheStores) {
    ExportTestInstance instance;
    kx::data::SendData message;
    // One empty layout is the smallest document that differs from an empty store. It is read back
    // right after the call, so the message must be stored before the export returns.
    message.mutable_stage_document()->add_layouts();
    const std::string bytes = message.SerializeAsString();
    EXPECT_EQ(zelSendData(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size())),
              0);
    EXPECT_EQ(zel_data::GetWorkspaceStore().StageDocument().Snapshot().layouts_size(), 1);
}

// A host's test-pattern requests are answered by the renderer library the instance makes: its
// catalogue, and a thumbnail drawn at twice the asked size.
TEST(ExportForwarding, TestPatternRequestsAreAnsweredByTheRendererLibrary) {
    ExportTestInstance instance;
    auto library = std::make_shared<rendering::KX2DController>(
        MakeLibraryConfig(instance.Record().createInfo));
    // The library is started before it is registered, so a request can never find one that is not
    // ready.
    ASSERT_EQ(library->Startup(nullptr, nullptr), 0);
    InterfaceRegistry::Instance().Set<rendering::KX2DController>(library);
    const auto send = [&](int32_t id, const kx::data::TestPatternRequest& request) {
        kx::data::SendData message;
        message.set_message_id(id);
        *message.mutable_test_pattern() = request;
        const std::string bytes = message.SerializeAsString();
        EXPECT_EQ(zelSendData(instance.Handle(), reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int32_t>(bytes.size())),
                  0);
        // The host's answers are read without waiting, which means the request must be answered
        // before the export returns. Comparing the id of the latest one guards against taking an
        // earlier answer for this one.
        const auto responses = instance.Host().Responses();
        EXPECT_FALSE(responses.empty());
        // A failed expectation does not stop the lambda, and an assertion cannot be used in a
        // function that returns a value. The empty case is therefore handled by hand here and in
        // the return below, because back() on an empty vector is undefined.
        EXPECT_EQ(responses.empty() ? -1 : responses.back().message_id(), id);
        return responses.empty() ? kx::data::TestPatternResponse()
                                 : responses.back().test_pattern();
    };

    kx::data::TestPatternRequest definitions;
    definitions.mutable_get_definitions();
    const auto catalogue = send(31, definitions).get_definitions();
    ASSERT_EQ(catalogue.patterns_size(), 10);
    const kx::data::TestPatternDefinition& bars = catalogue.patterns(2);
    EXPECT_EQ(bars.name_localization_key(), "COLOR_BARS_TEST_PATTERN_title");

    kx::data::TestPatternRequest thumbnail;
    *thumbnail.mutable_get_thumbnail()->mutable_pattern() = bars;
    // Half the size checked below: 160 x 90 is asked for and 320 x 180 must come back.
    thumbnail.mutable_get_thumbnail()->set_width(160);
    thumbnail.mutable_get_thumbnail()->set_height(90);
    const std::string png = send(32, thumbnail).get_thumbnail().image();
    auto image = kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(png.data(), png.size()));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width(), 320);
    ASSERT_EQ(image->height(), 180);
    std::vector<uint8_t> rgba(320 * 180 * 4);
    ASSERT_TRUE(image->readPixels(
        kxgfx::ImageInfo::Make(320, 180, kxgfx::ColorType::RGBA8888, kxgfx::AlphaType::Unpremul),
        rgba.data(), 320 * 4, 0, 0));
    // The yellow, cyan, magenta and blue bars (a sixth of the 1920-wide design space here).
    const std::pair<int, std::array<int, 3>> probes[] = {
        {91, {191, 191, 0}}, {126, {0, 191, 191}}, {194, {191, 0, 191}}, {263, {0, 0, 191}}};
    for (const auto& [x, rgb] : probes) {
        // Four bytes per pixel, 320 pixels per row, always row 50. For x = 91 the offset is (50 x
        // 320 + 91) x 4 = 64364.
        const uint8_t* p = &rgba[(size_t(50) * 320 + size_t(x)) * 4];
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(p[c], rgb[c], 2) << x << " channel " << c;
        }
    }

    // Any asked size gets its answer: drawn while the library can make the doubled picture,
    // else an empty image.
    struct SizeCase {
        int32_t width;
        int32_t height;
        int drawnWidth;  // 0: an empty image
    };
    // Doubling decides what can be drawn: 4100 becomes 8200 and is drawn, while 9000 would become
    // 18000 and gives an empty image. Zero and negative widths are answered the same way, not left
    // without a response.
    const SizeCase sizes[] = {{4100, 8, 8200}, {-1, 10, 0}, {0, 90, 0}, {9000, 10, 0}};
    int32_t id = 40;
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        thumbnail.mutable_get_thumbnail()->set_width(c.width);
        thumbnail.mutable_get_thumbnail()->set_height(c.height);
        // Each request gets a fresh id, 41 to 44, so an answer left over from the previous size
        // would fail the id check in the helper.
        const std::string drawn = send(++id, thumbnail).get_thumbnail().image();
        if (c.drawnWidth == 0) {
            EXPECT_TRUE(drawn.empty());
            continue;
        }
        auto picture =
            kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(drawn.data(), drawn.size()));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), c.drawnWidth);
        EXPECT_EQ(picture->height(), c.height * 2);
    }
    // Pairs with the startup above. The registry was handed the library as well, so the local
    // pointer going out of scope cannot be relied on to end it.
    library->Shutdown();
}

}  // namespace
}  // namespace zel::testing
