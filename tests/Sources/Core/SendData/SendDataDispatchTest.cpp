/*
 * Sends messages through the dispatcher and checks where their content arrives: in a property of
 * the workspace or render state store, in a call recorded by the controllers, or in a response or
 * error at the host. Tables pair a member with its expected target, and reflection fills members
 * whose types differ. Host and controllers collect what they get, so loops that look at single
 * results clear them per row. Notifications of the stores may come later than the Send that caused
 * them, so raises are counted only after waiting. The test pattern requests also need a started
 * library controller in the registry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "SendDataFixture.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/rendering/KX2DController.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/ITriggerController.h"
#include "kx2d/IKX2D.h"
#include "quorvane.pb.h"
#include "testPattern.pb.h"
#include "zelCoreTestPatterns.pb.h"

namespace zel::testing {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using ::testing::ElementsAre;

// Sets the first scalar field of `message` to a value no default has, so that storing it is a
// change whatever the message type.
void MakeDistinct(Message& message) {
    // Takes the first usable field in descriptor order and returns at once, so one field is
    // changed per level. A submessage is filled by the same rule, which needs its type to lead to
    // a usable field in the end.
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        // This also passes over proto3 optional fields, because protobuf keeps each of them in a
        // synthetic oneof.
        if (field->containing_oneof() != nullptr) {
            continue;
        }
        if (field->is_repeated()) {
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                reflection->AddMessage(&message, field);  // one empty element is a change
                return;
            }
            // Repeated scalars and strings are skipped; a later field has to serve.
            continue;
        }
        switch (field->cpp_type()) {
            case FieldDescriptor::CPPTYPE_STRING:
                reflection->SetString(&message, field, "distinct");
                return;
            case FieldDescriptor::CPPTYPE_INT32:
                reflection->SetInt32(&message, field, 7);
                return;
            case FieldDescriptor::CPPTYPE_UINT32:
                reflection->SetUInt32(&message, field, 7);
                return;
            case FieldDescriptor::CPPTYPE_INT64:
                reflection->SetInt64(&message, field, 7);
                return;
            case FieldDescriptor::CPPTYPE_UINT64:
                reflection->SetUInt64(&message, field, 7);
                return;
            case FieldDescriptor::CPPTYPE_DOUBLE:
                reflection->SetDouble(&message, field, 7.5);
                return;
            case FieldDescriptor::CPPTYPE_FLOAT:
                reflection->SetFloat(&message, field, 7.5f);
                return;
            case FieldDescriptor::CPPTYPE_BOOL:
                reflection->SetBool(&message, field, true);
                return;
            case FieldDescriptor::CPPTYPE_MESSAGE:
                MakeDistinct(*reflection->MutableMessage(&message, field));
                return;
            // Enum fields land here. The break leaves the switch and not the loop, so the search
            // goes on with the next field.
            default:
                break;
        }
    }
    // Reached only if no field qualified. FAIL() returns without a value, which is why this
    // function is void and changes its argument in place.
    FAIL() << descriptor->full_name() << " has no field to set";
}

// Bytes instead of messages let rows of different types share one function signature.
template <typename Property>
std::string StoredBytes(Property& property) {
    return property.Read([](const auto& stored) { return stored.SerializeAsString(); });
}

// Each document member of SendData and the store property it must end up in.
struct StoreCase {
    const char* name;
    int field;  // the SendData member
    // Reads the property when called, not when the table is built, so it sees what the Send just
    // before it stored.
    std::function<std::string()> stored;
};

std::vector<StoreCase> StoreCases() {
    // These have to stay references. The lambdas outlive this function, and capturing a reference
    // by reference binds to the store itself, while a local copy would be gone when they run.
    auto& ws = zel_data::GetWorkspaceStore();
    auto& rs = zel_data::GetRenderStateStore();
    return {
        {"stage_document", 3, [&] { return StoredBytes(ws.StageDocument()); }},
        {"timers_document", 4, [&] { return StoredBytes(ws.TimersDocument()); }},
        {"digital_audio_setup", 7, [&] { return StoredBytes(ws.DigitalAudioSetup()); }},
        {"macros_document", 8, [&] { return StoredBytes(ws.MacrosDocument()); }},
        {"message_document", 9, [&] { return StoredBytes(ws.MessagesDocument()); }},
        {"prop_document", 10, [&] { return StoredBytes(ws.PropsDocument()); }},
        {"ccli_document", 11, [&] { return StoredBytes(ws.CCLIDocument()); }},
        {"live_audience_look", 13, [&] { return StoredBytes(ws.LiveAudienceLook()); }},
        {"recording_settings", 15, [&] { return StoredBytes(ws.RecordingSettings()); }},
        {"copyright_layout", 17, [&] { return StoredBytes(ws.CopyrightLayout()); }},
        {"background_transition", 18, [&] { return StoredBytes(ws.BackgroundTransition()); }},
        {"messages_transition", 19, [&] { return StoredBytes(ws.MessagesTransition()); }},
        {"foreground_transition", 20, [&] { return StoredBytes(ws.ForegroundTransition()); }},
        {"props_transition", 21, [&] { return StoredBytes(ws.PropsTransition()); }},
        {"audio_transition", 22, [&] { return StoredBytes(ws.AudioTransition()); }},
        {"preferences", 23, [&] { return StoredBytes(ws.Preferences()); }},
        {"macro_icons", 29, [&] { return StoredBytes(ws.MacroIcons()); }},
        {"audio_playlist_focus", 32, [&] { return StoredBytes(rs.AudioPlaylistFocus()); }},
        {"media_playlist_focus", 33, [&] { return StoredBytes(rs.MediaPlaylistFocus()); }},
        {"library_playlist_focus", 34, [&] { return StoredBytes(rs.LibraryPlaylistFocus()); }},
        {"library_item_focus", 35, [&] { return StoredBytes(rs.LibraryPlaylistItemFocus()); }},
        {"pco_data", 38, [&] { return StoredBytes(rs.PlanningCenterData()); }},
    };
}

TEST_F(SendDataTest, EveryDocumentMemberReachesItsProperty) {
    // The stores are not reset between rows. That is enough because no property appears twice in
    // the table, so an earlier row cannot fill the target of a later one.
    for (const StoreCase& row : StoreCases()) {
        SCOPED_TRACE(row.name);
        kx::data::SendData message;
        const FieldDescriptor* field = message.GetDescriptor()->FindFieldByNumber(row.field);
        // A wrong number in the table ends the test here, before reflection would use a null
        // field.
        ASSERT_NE(field, nullptr);
        // A reference into message: filling it changes what is sent, and it is also the expected
        // value afterwards.
        Message& member = *message.GetReflection()->MutableMessage(&message, field);
        // A UUID member gets a well-formed text, since the word that MakeDistinct writes would not
        // parse as one. Its first field is taken to be the string.
        if (member.GetDescriptor()->full_name() == "kx.data.UUID") {
            member.GetReflection()->SetString(&member, member.GetDescriptor()->field(0),
                                              "0b9d7fb0-44c1-4d68-a7a0-5f7d8c3e2a11");
        } else {
            MakeDistinct(member);
        }
        EXPECT_EQ(Send(message), 0);
        EXPECT_EQ(row.stored(), member.SerializeAsString());
    }
    // The messages document also went to the network side, serialized as received.
    ASSERT_EQ(controllers.networkMessageData.size(), 1u);
    // Parsed and serialized again, so that both sides of the comparison come from the same
    // serializer.
    kx::data::MessageDocument sent;
    ASSERT_TRUE(sent.ParseFromString(controllers.networkMessageData[0]));
    EXPECT_EQ(sent.SerializeAsString(),
              StoredBytes(zel_data::GetWorkspaceStore().MessagesDocument()));
}

TEST_F(SendDataTest, RefusesWhatCannotBeDispatched) {
    const std::string garbage = "\xff\xff\xff";
    struct Case {
        const char* name;
        const uint8_t* data;
        int32_t length;
    };
    // Gives the next two rows a valid address, so that the length alone is the reason for refusing
    // them.
    const uint8_t one = 0;
    const Case cases[] = {
        {"null buffer", nullptr, 4},
        {"zero length", &one, 0},
        {"negative length", &one, -1},
        {"garbage", reinterpret_cast<const uint8_t*>(garbage.data()),
         static_cast<int32_t>(garbage.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls Dispatch directly, because Send takes a finished message and offers no way to pass
        // a null buffer or a negative length.
        EXPECT_EQ(dispatch.Dispatch(c.data, c.length), ZEL_RESULT_INVALID_ARGUMENT);
    }

    kx::data::SendData onlyId;
    onlyId.set_message_id(77);  // nobody waits on it
    // The same bare message returns 0 in HostReplyTest, where a request waits on its id. With
    // neither a member nor a waiter it is refused.
    EXPECT_EQ(Send(onlyId), ZEL_RESULT_INVALID_ARGUMENT);

    kx::data::SendData dump;
    dump.mutable_debug_trigger_data_dump();
    // Having a member set is not enough to be accepted; this one gets the same code as a broken
    // buffer.
    EXPECT_EQ(Send(dump), ZEL_RESULT_INVALID_ARGUMENT);
}

TEST_F(SendDataTest, UnchangedDocumentRaisesOnceButUnparsableFocusRaisesEveryTime) {
    auto& stage = zel_data::GetWorkspaceStore().StageDocument();
    auto& focus = zel_data::GetRenderStateStore().AudioPlaylistFocus();
    // Atomic, because the callbacks need not run on the thread that sends and later reads the
    // counts.
    std::atomic<int> stageRaises{0};
    std::atomic<int> focusRaises{0};
    auto stageToken = stage.Subscribe([&](const auto&) { ++stageRaises; });
    auto focusToken = focus.Subscribe([&](const auto&) { ++focusRaises; });

    kx::data::SendData document;
    MakeDistinct(*document.mutable_stage_document());
    kx::data::SendData badFocus;
    badFocus.mutable_audio_playlist_focus_uuid()->set_string("not a uuid");
    // In the second round the stage document equals the stored one and raises nothing, while the
    // unparsable focus raises again. Two rounds therefore give 1 and 2.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Send(document), 0);
        EXPECT_EQ(Send(badFocus), 0);
    }
    // Read before these waits, the counts could miss notifications that are still on their way.
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
    EXPECT_EQ(stageRaises.load(), 1);
    EXPECT_EQ(focusRaises.load(), 2);
}

TEST_F(SendDataTest, LookAndMaskListsAreReplacedInOrder) {
    auto& looks = zel_data::GetWorkspaceStore().AudienceLooks();
    std::atomic<int> raises{0};
    auto token = looks.Subscribe([&](const auto&) { ++raises; });

    kx::data::SendData message;
    message.mutable_audience_looks()->add_collection()->set_name("A");
    message.mutable_audience_looks()->add_collection()->set_name("B");
    EXPECT_EQ(Send(message), 0);
    EXPECT_EQ(Send(message), 0);  // same looks, same order: no change
    message.mutable_audience_looks()->mutable_collection()->SwapElements(0, 1);
    EXPECT_EQ(Send(message), 0);  // same looks, other order: a change
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    // The first A, B raises once, the repeated A, B does not, and B, A raises again, which makes
    // 2.
    EXPECT_EQ(raises.load(), 2);
    {
        const auto storedLooks = looks.Snapshot();
        ASSERT_EQ(storedLooks.size(), 2u);
        EXPECT_EQ(storedLooks[0].name(), "B");
    }

    kx::data::SendData masks;
    masks.mutable_masks()->add_collection()->set_name("M1");
    masks.mutable_masks()->add_collection()->set_name("M2");
    EXPECT_EQ(Send(masks), 0);
    const auto stored = zel_data::GetWorkspaceStore().Masks().Snapshot();
    ASSERT_EQ(stored.size(), 2u);
    // Looking at the second entry shows the order too: a reversed list would have M1 here.
    EXPECT_EQ(stored[1].name(), "M2");
}

TEST_F(SendDataTest, PlaylistDocumentsFillOnlyTheirOwnProperties) {
    using Type = kx::data::PlaylistDocument;
    auto& ws = zel_data::GetWorkspaceStore();
    struct Case {
        const char* name;
        // Number of the SendData member that carries the document. The document's own type is set
        // apart from it, so a row can pair a member with a type that does not fit.
        int field;
        Type::Type type;
        bool root;
        bool live;
        // audio, library, media, live video playlist names expected afterwards
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"audio doc of media type stores nothing",
         27,
         Type::TYPE_MEDIA,
         true,
         false,
         {"", "", "", ""}},
        {"audio doc", 27, Type::TYPE_AUDIO, true, false, {"root", "", "", ""}},
        {"library doc", 31, Type::TYPE_PRESENTATION, true, false, {"", "root", "", ""}},
        {"library doc of audio type", 31, Type::TYPE_AUDIO, true, false, {"", "", "", ""}},
        {"visual doc with root only", 26, Type::TYPE_MEDIA, true, false, {"", "", "root", ""}},
        {"visual doc with both", 26, Type::TYPE_MEDIA, true, true, {"", "", "root", "live"}},
        {"visual doc of presentation type",
         26,
         Type::TYPE_PRESENTATION,
         true,
         true,
         {"", "", "", ""}},
    };
    // Works for each playlist property. One that was not written since the reset gives the name of
    // a default message.
    auto name = [](auto& property) {
        return property.Read([](const auto& stored) { return stored.name(); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the root stored by the audio row would still be there when the library row
        // expects the audio property untouched.
        ws.ResetForTesting();
        kx::data::SendData message;
        // MutableMessage returns the Message base; the cast relies on members 26, 27 and 31 all
        // being playlist documents.
        auto* document = static_cast<Type*>(message.GetReflection()->MutableMessage(
            &message, message.GetDescriptor()->FindFieldByNumber(c.field)));
        document->set_type(c.type);
        if (c.root) {
            document->mutable_root_node()->set_name("root");
        }
        if (c.live) {
            document->mutable_live_video_playlist()->set_name("live");
        }
        // A type that does not fit is no error for the sender. Member 26 with TYPE_MEDIA fills the
        // media and live video properties, and with TYPE_PRESENTATION it fills neither, yet both
        // return 0.
        EXPECT_EQ(Send(message), 0);
        EXPECT_THAT(
            (std::vector<std::string>{name(ws.AudioPlaylist()), name(ws.LibraryPlaylist()),
                                      name(ws.MediaPlaylist()), name(ws.LiveVideoPlaylist())}),
            ::testing::ElementsAreArray(c.expected));
    }
}

TEST_F(SendDataTest, PlaylistAccessorsRefuseWhatIsNotTheirs) {
    kx::data::PlaylistDocument media;
    media.set_type(kx::data::PlaylistDocument::TYPE_MEDIA);
    media.mutable_root_node();
    EXPECT_EQ(GetMediaPlaylistRoot(nullptr), nullptr);
    // The root node is there, but the document is of media type, so the audio accessor must not
    // hand it out.
    EXPECT_EQ(GetAudioPlaylistRoot(&media), nullptr);
    EXPECT_EQ(GetMediaLiveVideoPlaylist(&media), nullptr);  // member not set
    // The result points into the document and is no copy, so it can be used only as long as the
    // document lives.
    EXPECT_EQ(GetMediaPlaylistRoot(&media), media.mutable_root_node());
    // The accessor takes a non-const pointer, hence the cast. The default instance is shared by
    // the process, so the accessor has to return null for it and must not create a root node.
    EXPECT_EQ(GetPresentationPlaylistRoot(const_cast<kx::data::PlaylistDocument*>(
                  &kx::data::PlaylistDocument::default_instance())),
              nullptr);
}

TEST_F(SendDataTest, ControllerMembersReachTheirOperations) {
    kx::data::SendData encoder;
    encoder.set_message_id(501);
    encoder.mutable_validate_encoder_request();
    // The controllers return this value for the calls that follow, so the test sees that the
    // dispatcher passes a controller's code on to the sender. It stays in force until it is set
    // again, hence the 0 before the messages that must succeed.
    controllers.answer = ZEL_RESULT_GENERIC_FAILURE;  // as without a render engine object
    EXPECT_EQ(Send(encoder), ZEL_RESULT_GENERIC_FAILURE);

    kx::data::SendData pause;
    pause.set_message_id(502);
    pause.mutable_prop_pause()->mutable_prop_id()->set_string("not a uuid");
    controllers.answer = ZEL_RESULT_INVALID_ARGUMENT;  // refused by the trigger controller
    EXPECT_EQ(Send(pause), ZEL_RESULT_INVALID_ARGUMENT);
    controllers.answer = 0;

    kx::data::SendData capture;
    capture.set_message_id(503);
    capture.mutable_capture_action_response();
    EXPECT_EQ(Send(capture), 0);

    kx::data::SendData ready;
    ready.mutable_startup_complete();
    EXPECT_EQ(Send(ready), 0);

    kx::data::SendData preferences;
    // Preferences are also stored, which the table of document members covers; here the language
    // handed to the controllers is what counts.
    preferences.mutable_preferences()->mutable_general()->set_language("de");
    EXPECT_EQ(Send(preferences), 0);

    // The ids differ, so a message that reached the wrong operation would show up in the wrong
    // list.
    EXPECT_THAT(controllers.encoderMessageIds, ElementsAre(501));
    EXPECT_THAT(controllers.propPauseMessageIds, ElementsAre(502));
    EXPECT_THAT(controllers.captureMessageIds, ElementsAre(503));
    EXPECT_EQ(controllers.clientReady, 1);
    EXPECT_THAT(controllers.languages, ElementsAre("de"));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(SendDataTest, TriggerCueClearsTheInternalFlag) {
    struct Case {
        const char* name;
        // With false the options are left out altogether, and requestContext has no effect.
        bool options;
        bool requestContext;
        bool expectError;
    };
    const Case cases[] = {
        {"flag set", true, true, true},
        {"flag clear", true, false, false},
        {"no options", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Clear();
        controllers.cues.clear();
        kx::data::SendData message;
        message.mutable_trigger_cue()->set_client_data(99);
        if (c.options) {
            message.mutable_trigger_cue()->mutable_trigger_options()->set_request_client_context(
                c.requestContext);
        }
        // A cue with the flag set is still accepted and passed on; the misuse is only reported to
        // the host.
        EXPECT_EQ(Send(message), 0);
        ASSERT_EQ(controllers.cues.size(), 1u);
        EXPECT_EQ(controllers.cues[0]->client_data(), 99u);
        // Clearing the flag must neither drop options that were sent nor create them where there
        // were none.
        EXPECT_EQ(controllers.cues[0]->has_trigger_options(), c.options);
        // With no options present this reads the default instance, so the check holds for the
        // third row as well.
        EXPECT_FALSE(controllers.cues[0]->trigger_options().request_client_context());
        if (c.expectError) {
            EXPECT_THAT(host.Errors(),
                        ElementsAre("request_client_context is for internal use only"));
        } else {
            EXPECT_TRUE(host.Errors().empty());
        }
    }
}

// KillWatchdog is the one call that leaves a trace; the others ignore their arguments and return 0
// to satisfy the interface.
class FakeTriggerController final : public triggering::ITriggerController {
public:
    int64_t AcquireTriggerHandle() override { return 0; }
    ZelResult PrerollAction(int64_t, const uint8_t*, int32_t, const uint8_t*, int32_t,
                            uint64_t) override {
        return 0;
    }
    ZelResult ClearLayer(int32_t, const ZelUUID&, int32_t) override { return 0; }
    ZelResult SendStageMessage(const char*) override { return 0; }
    ZelResult HideStageMessage() override { return 0; }
    void KillWatchdog() override { ++killed; }
    int killed = 0;
};

TEST_F(SendDataTest, KillWatchdogFindsTheRegisteredTriggerController) {
    kx::data::SendData message;
    message.mutable_kill_watchdog();
    EXPECT_EQ(Send(message), 0);  // nobody registered: nothing to do

    // The registry does not keep its objects alive, so this pointer has to last until the Send
    // below has looked the controller up.
    auto trigger = std::make_shared<FakeTriggerController>();
    InterfaceRegistry::Instance().Set<triggering::ITriggerController>(trigger);
    EXPECT_EQ(Send(message), 0);
    // One call and not two: the first Send came before the registration.
    EXPECT_EQ(trigger->killed, 1);
}

// The renderer library facade with a small catalogue.
class FakeLibrary final : public kx2d::IKX2D {
public:
    explicit FakeLibrary(bool withDefault) : withDefault_(withDefault) {}
    std::unique_ptr<kx2d::IRenderer> CreateTestPatternComposite(
        const kx::data::TestPatternRenderSettings&) override {
        return nullptr;
    }
    std::vector<kx::data::TestPatternDefinition> GetTestPatternCatalogue() override {
        std::vector<kx::data::TestPatternDefinition> catalogue(2);
        catalogue[0].mutable_uuid()->set_string("first");
        catalogue[1].mutable_uuid()->set_string("second");
        // The default sits on the second entry, so code that simply took the first one would be
        // noticed. With false, no entry is the default.
        catalogue[1].set_is_default(withDefault_);
        return catalogue;
    }
    std::vector<uint8_t> RenderTestPatternToBuffer(const kx::data::TestPatternRenderSettings&,
                                                   unsigned width, unsigned height) override {
        // Notes the size as it arrives, after any conversion on the way, and returns fixed bytes
        // that a test can find again in the answer.
        renders.emplace_back(width, height);
        return {1, 2, 3};
    }
    std::unique_ptr<kx2d::IRenderer> CreateIdentificationOverlay(
        const kx::data::IdentificationOverlay&) override {
        return nullptr;
    }
    std::unique_ptr<kx2d::IRenderer> CreateLayerIdentificationOverlay(
        const kx::data::LayerIdentificationOverlay&) override {
        return nullptr;
    }
    std::unique_ptr<kx2d::ISlideElementRenderer> CreateSlideElementRenderer(
        const kx::data::SlideElement&) override {
        return nullptr;
    }
    std::unique_ptr<kx2d::IRenderer> CreateSlidePreviewRenderer(
        const kx::data::SlidePreview&) override {
        return nullptr;
    }
    std::string GetFontsFolder() const override { return {}; }
    std::string GetWebCacheFolder() const override { return {}; }
    int32_t GetRenderEngineType() const override { return 0; }
    const kx2d::LibraryConfig& GetConfig() const override { return config_; }

    std::vector<std::pair<unsigned, unsigned>> renders;

private:
    bool withDefault_;
    kx2d::LibraryConfig config_;
};

class TestPatternRequestTest : public SendDataTest {
protected:
    // Registers a started renderer library controller around `library`.
    void StartLibrary(bool withDefault) {
        // The raw pointer is kept to read renders later, while the factory below wraps the same
        // object in the unique_ptr that owns it. The factory may therefore run only once per call
        // of StartLibrary, as a second run would give the object two owners.
        library_ = new FakeLibrary(withDefault);
        controller_ = std::make_shared<rendering::KX2DController>(
            kx2d::LibraryConfig{},
            [this](const kx2d::LibraryConfig&) { return std::unique_ptr<kx2d::IKX2D>(library_); });
        ASSERT_EQ(controller_->Startup(nullptr, nullptr), 0);
        // Registered after the check, so a controller that failed to start is not put into the
        // registry.
        InterfaceRegistry::Instance().Set<rendering::KX2DController>(controller_);
    }

    void TearDown() override {
        // The pointer stays null until StartLibrary runs. A test may already have shut the
        // controller down, so this can be a second Shutdown, and its result is not looked at.
        if (controller_) {
            controller_->Shutdown();
        }
        SendDataTest::TearDown();
    }

    kx::data::TestPatternResponse LastAnswer(int32_t messageId) {
        const auto responses = host.Responses();
        EXPECT_FALSE(responses.empty());
        // back() must not be called on an empty list, and ASSERT cannot be used in a function that
        // returns a value, so the case is handled by hand.
        if (responses.empty()) {
            return {};
        }
        // The answer has to carry the id of its request; this also catches an older response that
        // is still the last one.
        EXPECT_EQ(responses.back().message_id(), messageId);
        return responses.back().test_pattern();
    }

    FakeLibrary* library_ = nullptr;  // owned by the controller
    std::shared_ptr<rendering::KX2DController> controller_;
};

TEST_F(TestPatternRequestTest, NeedsAStartedRendererLibrary) {
    kx::data::SendData message;
    message.mutable_test_pattern();  // no request member either
    // The message lacks a request member both times, yet this first result is the generic failure:
    // the missing library is noticed before the content is judged. Once the library runs, the same
    // message is an invalid argument.
    EXPECT_EQ(Send(message), ZEL_RESULT_GENERIC_FAILURE);
    StartLibrary(true);
    EXPECT_EQ(Send(message), ZEL_RESULT_INVALID_ARGUMENT);
}

TEST_F(TestPatternRequestTest, AnswersDefinitionsAndCurrentState) {
    for (const bool withDefault : {true, false}) {
        SCOPED_TRACE(withDefault);
        host.Clear();
        StartLibrary(withDefault);

        kx::data::SendData definitions;
        definitions.set_message_id(11);
        definitions.mutable_test_pattern()->mutable_get_definitions();
        EXPECT_EQ(Send(definitions), 0);
        EXPECT_EQ(LastAnswer(11).get_definitions().patterns_size(), 2);

        kx::data::SendData current;
        current.set_message_id(12);
        current.mutable_test_pattern()->mutable_get_current_state();
        EXPECT_EQ(Send(current), 0);
        const auto state = LastAnswer(12).get_current_state();
        // No pattern was set in this test, so the state falls back on the catalogue's default, and
        // has no pattern if there is none.
        EXPECT_EQ(state.has_pattern(), withDefault);
        if (withDefault) {
            EXPECT_EQ(state.pattern().uuid().string(), "second");
        }
        controller_->Shutdown();
    }
}

TEST_F(TestPatternRequestTest, SetStateStoresWithoutAnswer) {
    StartLibrary(true);
    // Picks the entry that is not the default, so reading it back shows that the stored choice
    // wins over "second".
    kx::data::SendData set;
    set.set_message_id(13);
    set.mutable_test_pattern()
        ->mutable_set_current_state()
        ->mutable_pattern()
        ->mutable_uuid()
        ->set_string("first");
    EXPECT_EQ(Send(set), 0);
    // The message has an id, but setting the state sends nothing back; the return code is the only
    // reply.
    EXPECT_TRUE(host.Responses().empty());

    kx::data::SendData current;
    current.set_message_id(14);
    current.mutable_test_pattern()->mutable_get_current_state();
    EXPECT_EQ(Send(current), 0);
    EXPECT_EQ(LastAnswer(14).get_current_state().pattern().uuid().string(), "first");
}

// Every size is handed on and answered; a side of 0 or less reaches the library as 0 (it can
// make no picture of it and gives an empty image).
TEST_F(TestPatternRequestTest, EveryThumbnailSizeIsAnswered) {
    StartLibrary(true);
    struct Case {
        // Signed here but unsigned at the library: -1 passed on as it is would become 4294967295,
        // so -1 x 10 must arrive as 0 x 10.
        int32_t width;
        int32_t height;
        std::pair<unsigned, unsigned> handedOn;
    };
    const Case cases[] = {
        {320, 180, {320, 180}}, {-1, 10, {0, 10}}, {10, 4097, {10, 4097}}, {20000, 0, {20000, 0}}};
    int32_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        kx::data::SendData message;
        // Runs from 21 to 24, so LastAnswer cannot take the response of the case before for this
        // one.
        message.set_message_id(++id);
        auto* thumbnail = message.mutable_test_pattern()->mutable_get_thumbnail();
        thumbnail->mutable_pattern()->mutable_uuid()->set_string("first");
        thumbnail->set_width(c.width);
        thumbnail->set_height(c.height);
        EXPECT_EQ(Send(message), 0);
        ASSERT_FALSE(library_->renders.empty());
        EXPECT_EQ(library_->renders.back(), c.handedOn);
        const auto answer = LastAnswer(id).get_thumbnail();
        // The answer holds the UUID itself in pattern(), where the request holds a pattern with
        // the UUID inside.
        EXPECT_EQ(answer.pattern().string(), "first");
        EXPECT_EQ(answer.image(), std::string("\x01\x02\x03", 3));
    }
    // Four cases give four renders, so no size was dropped on the way or rendered twice.
    EXPECT_EQ(library_->renders.size(), std::size(cases));
}

}  // namespace
}  // namespace zel::testing
