/*
 * Tests the request methods of ClientChannel against the fake host that the fixture connects, and
 * the snapshots a channel takes from a trigger engine. A request test first loads what the host
 * will answer, as serialized protobuf bytes or a plain number, then calls the channel and compares
 * the return value, the caller's output and what the host recorded. Trigger data runs in two steps
 * instead: the request hands over a completion, and the test plays the host's reply afterwards.
 * Loaded answers stay in place between calls, so a test that reuses a kind of transfer has to load
 * it anew.
 */
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "action.pb.h"
#include "core/triggering/ClientChannel.h"
#include "core/triggering/ITriggerEngine.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "stage.pb.h"
#include "zelCore.pb.h"

namespace zel::testing {
namespace {

// Value-initialised, so that fields not set here are zero. The 77 comes back in the table test,
// which checks that the context reaches the host with the transfer.
ZelClientContext Context() {
    ZelClientContext context{};
    context.clientData = 77;
    context.triggerHandle = 5;
    return context;
}

class ClientChannelTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        Connect();
    }
    // Built together with the fixture object, before SetUp() connects the host, so the channel has
    // to find the host's callbacks when a request is made and not when it is constructed.
    ClientChannel channel_{Context()};
};

template <typename Message>
std::string Bytes(const Message& message) {
    return message.SerializeAsString();
}

TEST_F(ClientChannelTest, QuestionsReadTheHostsAnswersIntoTheCallersMessages) {
    kx::data::Cue cue;
    cue.set_name("Walk-in");
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string("0c6e5bcb-5d8a-4f2b-9a4a-1c2d3e4f5a6b");
    kx::data::Transition transition;
    transition.set_duration(1.5);
    kx::data::Stage_Document stage;
    stage.add_layouts()->set_name("Pastor");
    // Every byte has the varint continuation bit set, so the first field tag never ends and
    // protobuf refuses to parse it.
    const std::string garbage = "\xff\xff\xff";

    // One request and the host's side of it. The kind selects where the answers are loaded and is
    // also the kind the recorded transfer must have; an empty answer list stands for a host that
    // gives none.
    struct Case {
        const char* name;
        int32_t kind;
        std::vector<std::string> answers;
        std::function<bool(ClientChannel&)> ask;
        bool expected;
    };
    kx::data::Cue gotCue;
    uint64_t value = 0;
    const ZelUUID uuid{};
    const Case cases[] = {
        {"transition",
         ZEL_TRANSFER_TRANSITION,
         {Bytes(transition)},
         [&](ClientChannel& c) {
             kx::data::Transition got;
             return c.RequestTransition(2, &got) && got.duration() == 1.5;
         },
         true},
        {"prop cue is read, not dropped",
         ZEL_TRANSFER_PROP_CUE,
         {Bytes(cue)},
         [&](ClientChannel& c) {
             // The message lives outside the table, so it is emptied first: the name checked below
             // can then only come from this request.
             gotCue.Clear();
             return c.RequestPropCue(uuid, "Prop", nullptr, &gotCue, &value) &&
                    gotCue.name() == "Walk-in";
         },
         true},
        {"stage document is read, not dropped",
         ZEL_TRANSFER_STAGE_DOCUMENT,
         {Bytes(stage)},
         [&](ClientChannel& c) {
             kx::data::Stage_Document got;
             return c.RequestStageDocument(&got) && got.layouts_size() == 1;
         },
         true},
        {"alt slide",
         ZEL_TRANSFER_ALT_SLIDE,
         {Bytes(slide)},
         [&](ClientChannel& c) {
             kx::data::Slide got;
             return c.RequestAltSlide(uuid, uuid, 1920, 1080, nullptr, &got) && got.has_uuid();
         },
         true},
        {"alt slide without answer",
         ZEL_TRANSFER_ALT_SLIDE,
         {},
         [&](ClientChannel& c) {
             kx::data::Slide got;
             return c.RequestAltSlide(uuid, uuid, 1920, 1080, nullptr, &got);
         },
         false},
        {"ccli slide that does not parse",
         ZEL_TRANSFER_CCLI_SLIDE,
         {garbage},
         [&](ClientChannel& c) {
             kx::data::Slide got;
             return c.RequestCCLISlide(1920, 1080, nullptr, &got);
         },
         false},
        // The macro request answers true whenever the caller gave a message, answered or not.
        {"macro that does not parse",
         ZEL_TRANSFER_MACRO,
         {garbage},
         [&](ClientChannel& c) {
             kx::data::MacrosDocument_Macro got;
             return c.RequestMacro(nullptr, "Macro", &got);
         },
         true},
        {"macro without answer",
         ZEL_TRANSFER_MACRO,
         {},
         [&](ClientChannel& c) {
             kx::data::MacrosDocument_Macro got;
             return c.RequestMacro(nullptr, "Macro", &got) && got.name().empty();
         },
         true},
        {"message data needs both answers",
         ZEL_TRANSFER_MESSAGE_DATA,
         {Bytes(kx::data::Message())},
         [&](ClientChannel& c) {
             // Two messages are to be filled but one answer is loaded, so the request as a whole
             // must report false.
             kx::data::Message first, second;
             return c.RequestMessageData(kx::data::Action_MessageType(), &first, &second);
         },
         false},
        {"playlist cue",
         ZEL_TRANSFER_PLAYLIST_CUE,
         {Bytes(cue)},
         [&](ClientChannel& c) {
             kx::data::Cue got;
             uint64_t clientData = 0;
             return c.RequestPlaylistCue(0, uuid, "List", true, 9, &got, &clientData) &&
                    clientData == 4242;
         },
         true},
    };
    // Loaded once, ahead of the loop. The playlist row still expects 4242 after Clear() has run
    // for each row, so clearing must not touch loaded answers or values.
    host_.SetAnswerValue(ZEL_TRANSFER_PLAYLIST_CUE, 4242);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.SetAnswers(c.kind, c.answers);
        // Drops the transfers recorded for earlier rows; without it the count of exactly one below
        // would fail from the second row on.
        host_.Clear();
        EXPECT_EQ(c.ask(channel_), c.expected);
        auto transfers = host_.Transfers();
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(transfers[0].kind, c.kind);
        EXPECT_EQ(transfers[0].context.clientData, 77u);
    }
}

// The missing output is noticed before anything is sent, as the empty transfer list shows. For the
// macro request this is the case that gives false, since with a message it answers true even when
// the host does not.
TEST_F(ClientChannelTest, RequestsWithoutAPlaceForTheAnswerAskNothing) {
    bool* noAnswer = nullptr;
    EXPECT_FALSE(channel_.TransferKind13(1, "x", noAnswer));
    EXPECT_FALSE(channel_.RequestAltSlide(ZelUUID{}, ZelUUID{}, 1, 1, nullptr, nullptr));
    EXPECT_FALSE(channel_.RequestMacro(nullptr, "m", nullptr));
    EXPECT_TRUE(host_.Transfers().empty());
}

TEST_F(ClientChannelTest, ClientContextIsWrittenBack) {
    host_.SetAnswerValue(ZEL_TRANSFER_CLIENT_CONTEXT, 99);
    // Starts at a value other than the host's, so 99 can only have been written by the request.
    uint64_t clientData = 3;
    EXPECT_TRUE(channel_.RequestClientContext(5, kx::data::Action(), kx::data::TriggerSource(), 1.0,
                                              &clientData));
    EXPECT_EQ(clientData, 99u);
    EXPECT_TRUE(channel_.RequestClientContext(5, kx::data::Action(), kx::data::TriggerSource(), 1.0,
                                              nullptr));
    // A null output still returns true and is reported as an error instead. Comparing the whole
    // list also proves that the first call, with a valid pointer, reported nothing.
    EXPECT_EQ(host_.Errors(), (std::vector<std::string>{"Client context must not be null"}));
}

TEST_F(ClientChannelTest, TriggerDataCompletesOnceWithTheHostsAnswer) {
    kx::data::NetworkIdentifier identifier;
    identifier.add_identifiers()->set_index(3);
    kx::data::NetworkTriggerDataItem item;
    item.mutable_cue()->set_name("Next");

    struct Case {
        const char* name;
        int32_t status;
        std::string bytes;
        bool expectedOk;
    };
    // Success needs both a zero status and a non-empty answer: the last row carries the same valid
    // bytes as the first and still fails because of its status.
    const Case cases[] = {
        {"answered", 0, Bytes(item), true},
        {"empty answer", 0, "", false},
        {"host failure", 1, Bytes(item), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        bool ok = false;
        std::string name;
        // The completion captures locals of this iteration by reference, so it has to run before
        // the iteration ends; CompleteTriggerData() below sees to that.
        ASSERT_TRUE(channel_.RequestTriggerData(
            5, identifier, 0,
            [&](bool answered, const kx::data::NetworkTriggerDataItem* got, uint64_t) {
                ++calls;
                ok = answered;
                // The item pointer may be null when the request failed, so it is tested before use
                // and the name then stays empty.
                if (got != nullptr) {
                    name = got->cue().name();
                }
            }));
        ASSERT_TRUE(host_.CompleteTriggerData(c.status, c.bytes, 8));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ok, c.expectedOk);
        EXPECT_EQ(name, c.expectedOk ? "Next" : "");
    }

    // Nothing to ask for: nothing is sent and the completion never runs.
    EXPECT_FALSE(channel_.RequestTriggerData(5, kx::data::NetworkIdentifier(), 0,
                                             [](bool, auto, uint64_t) { FAIL(); }));
    EXPECT_EQ(host_.PendingTriggerDataCount(), 0u);
}

TEST_F(ClientChannelTest, TriggerDataWithoutAsyncCallbackReportsThatNothingWasSent) {
    // SetUp() has already connected a host with its callbacks, so that connection is taken down
    // before a new one is made. The list given to Connect() names the callbacks to leave out, and
    // the existing channel_ meets the new host without being rebuilt.
    HostFixture::TearDown();
    Connect({FakeHost::Callback::AsyncTriggerTransfer});
    kx::data::NetworkIdentifier identifier;
    identifier.add_identifiers()->set_name("Walk-in");
    EXPECT_FALSE(
        channel_.RequestTriggerData(5, identifier, 0, [](bool, auto, uint64_t) { FAIL(); }));
    EXPECT_EQ(host_.Errors(), (std::vector<std::string>{"AsyncTriggerTransfer callback not set"}));
}

// An engine whose two answers a test can change at will, before and after a channel has been made
// from it.
class SnapshotEngine final : public triggering::ITriggerEngine {
public:
    // Answers for layer 2 alone, and only while a slide is set; a channel that looked up another
    // layer would get nothing and fail the content kind check.
    std::optional<ZelResourceInfo> FindResourceInfo(int32_t layer, const ZelUUID&,
                                                    const std::string*) const override {
        if (layer != 2 || !slide) {
            return std::nullopt;
        }
        return slide;
    }
    // Never null, so whether the record counts is decided by its content, not by the pointer.
    const ZelResourceInfo* GetHostResourceInfo() const override { return &kept; }

    std::optional<ZelResourceInfo> slide;
    ZelResourceInfo kept{};
};

TEST_F(ClientChannelTest, SnapshotsAreTakenWhenTheChannelIsMade) {
    SnapshotEngine engine;
    engine.kept.layer = 13;  // no cue: the kept record is not taken
    ClientChannel without(Context(), engine);
    // With no slide set the lookup gives nullopt, and the channel's own record stays zeroed.
    EXPECT_EQ(without.LayerResource().contentKind, 0);
    EXPECT_EQ(without.EngineResource().layer, 0);

    engine.slide = ZelResourceInfo{};
    engine.slide->contentKind = ZEL_CONTENT_SLIDE;
    // One non-zero UUID field is enough for the kept record to count as having a cue, so the layer
    // 13 set earlier now shows up in EngineResource().
    engine.kept.context.cueUUID.data1 = 9;
    ClientChannel with(Context(), engine);
    EXPECT_EQ(with.LayerResource().contentKind, ZEL_CONTENT_SLIDE);
    EXPECT_EQ(with.EngineResource().layer, 13);

    // Later changes of the engine do not reach an existing channel or its clone.
    engine.slide.reset();
    // Cloned after the slide was reset: a clone that asked the engine again would find nothing, so
    // the kind must be copied from the channel's snapshot. The cast is needed to reach
    // LayerResource() through the returned interface.
    auto clone = with.Clone();
    EXPECT_EQ(static_cast<ClientChannel&>(*clone).LayerResource().contentKind, ZEL_CONTENT_SLIDE);
}

TEST_F(ClientChannelTest, TextRenderInfoAppendsLayers) {
    kx::data::SlideElementTextRenderInfo info;
    info.add_layers();
    info.add_layers();
    host_.SetAnswers(ZEL_TRANSFER_TEXT_RENDER_INFO, {Bytes(info)});
    ZelUUID element{};
    element.data1 = 1;
    // The map is ordered by a function passed as a pointer, which has to be supplied at
    // construction.
    triggering::IClientChannel::TextRenderInfoMap layers(&triggering::UUIDLess);
    layers[element].emplace_back();
    EXPECT_TRUE(channel_.RequestTextRenderInfo(0, element, 0, layers));
    // One layer was there before the call and the host's answer holds two, so 1 + 2 = 3; a request
    // that replaced the list would leave 2.
    EXPECT_EQ(layers[element].size(), 3u);

    host_.SetAnswers(ZEL_TRANSFER_TEXT_RENDER_INFO, {"\xff\xff"});
    EXPECT_FALSE(channel_.RequestTextRenderInfo(0, element, 0, layers));
}

}  // namespace
}  // namespace zel::testing

namespace zel::testing {
namespace {

// Here the host calls back during the request: CallElementLayer() loads the position, size and
// values it will pass, and the channel forwards them to the caller's function. The render state
// goes the other way, as bytes that are parsed back below.
TEST_F(ClientChannelTest, ElementLayerRequestCarriesTheRenderStateAndLetsTheHostDraw) {
    ZelUUID owner{};
    owner.data1 = 0x11;
    ZelUUID element{};
    element.data1 = 0x22;
    host_.CallElementLayer(4.0f, 8.0f, 640, 360, {1, 2, 3});
    std::vector<int32_t> seen;
    triggering::IClientChannel::IntSize size;
    EXPECT_TRUE(channel_.RenderElementLayer(
        owner, element, 1, 0,
        [&](triggering::IClientChannel::Point, triggering::IClientChannel::IntSize s,
            ZelDrawFunction, const std::vector<int32_t>& values, void*) {
            // Copied, because the reference is only known to be valid during the call.
            seen = values;
            size = s;
            return true;
        }));
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(size.width, 640);
    kx::data::TriggerTransferRenderState state;
    ASSERT_TRUE(state.ParseFromString(host_.LastRenderState()));
    EXPECT_GT(state.system_time(), 0u);
    EXPECT_FALSE(state.has_slide());

    // A count the host makes up is refused instead of sizing an allocation.
    host_.CallElementLayer(0, 0, 1, 1, std::vector<int32_t>(5000, 7));
    // Removes the 1, 2, 3 of the first call, so that an empty list afterwards means the function
    // was not run with the 5000 values.
    seen.clear();
    channel_.RenderElementLayer(owner, element, 1, 0,
                                [&](auto, auto, ZelDrawFunction, const auto& values, void*) {
                                    seen = values;
                                    return true;
                                });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(host_.Errors().back(), "Element layer call with too many values.");
}

}  // namespace
}  // namespace zel::testing
