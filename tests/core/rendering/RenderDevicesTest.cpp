/*
 * Drives a render engine controller against a software engine with made-up displays and inputs,
 * and checks what comes back through the host's callbacks: device lists and changes, clock
 * sources, transitions and effects, blended frames, and media facts with thumbnails. A plain
 * struct copies what a callback receives, and its address travels as the callback's user pointer,
 * so a test can look at it after the call returns. The fixture starts the controller on a fresh
 * engine for each test and shuts it down while the engine is still alive. A second fixture adds a
 * short video and a sound file on disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "base/logging/Log.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaMetadata.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "effects.pb.h"
#include "mediaMetadata.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"
#include "support/media/MediaFixtures.h"
#include "zelClockSource.pb.h"
#include "zelcore/zel_devices.h"

namespace rendering {
namespace {

using test::HostErrorCapture;

// What a host callback received, one copy per call.
struct Received {
    // Records are stored by value, so a test does not depend on how long the caller keeps the one
    // it passed.
    std::vector<ZelDeviceInfo> records;
    std::vector<int32_t> changes;
    std::vector<std::string> messages;
    std::vector<uint8_t> pixels;
    uint32_t pixelBytes = 0;
    int32_t calls = 0;

    static void Device(const ZelDeviceInfo* record, void* user) {
        static_cast<Received*>(user)->records.push_back(*record);
    }
    // Adds one record and one change per call, so the same index in both vectors describes one
    // notice. That holds as long as the receiver is not also used with Device, which adds records
    // alone.
    static void Changed(const ZelDeviceInfo* record, int32_t change, void* user) {
        auto* self = static_cast<Received*>(user);
        self->records.push_back(*record);
        self->changes.push_back(change);
    }
    // The bytes are a serialized message and may contain zeros, so the string is built from the
    // length and not up to a terminator.
    static void Message(const uint8_t* bytes, uint32_t length, void* user) {
        static_cast<Received*>(user)->messages.emplace_back(reinterpret_cast<const char*>(bytes),
                                                            length);
    }
    // Keeps the pixels of the latest call and counts the calls, so a test can tell one delivery
    // from several or from none.
    static void Images(const void* pixels, uint32_t bytes, void* user) {
        auto* self = static_cast<Received*>(user);
        ++self->calls;
        self->pixelBytes = bytes;
        const auto* p = static_cast<const uint8_t*>(pixels);
        self->pixels.assign(p, p + bytes);
    }
    static void Mode(const ZelNDIMode*, void* user) { ++static_cast<Received*>(user)->calls; }
    // The bitmap arrives without a length of its own. The size stands in the response message, so
    // the message is stored and parsed first, and its generated_bitmap_info().size() decides how
    // many bytes to copy. A null bitmap means there is no picture, and the clear before the check
    // keeps a reused receiver from showing an old one.
    static void Metadata(const uint8_t* bytes, uint32_t length, const void* bitmap, void* user) {
        auto* self = static_cast<Received*>(user);
        ++self->calls;
        self->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
        self->pixels.clear();
        if (bitmap != nullptr) {
            kx::data::MediaMetadataRequestResponse response;
            response.ParseFromString(self->messages.back());
            const auto* p = static_cast<const uint8_t*>(bitmap);
            self->pixels.assign(p, p + response.generated_bitmap_info().size());
        }
    }
};

// True if at least one captured text equals the given one in full; a text that merely contains it
// does not count.
bool DeviceReported(const std::string& text) {
    int count = 0;
    for (const std::string& line : HostErrorCapture::Texts()) {
        count += line == text ? 1 : 0;
    }
    return count > 0;
}

// Counts equal texts, for tests where the number of reports matters: pictures that differ in both
// width and height must give two, not one.
int DeviceReportCount(const std::string& text) {
    int count = 0;
    for (const std::string& line : HostErrorCapture::Texts()) {
        count += line == text ? 1 : 0;
    }
    return count;
}

// Gives each test its own engine and running controller. The fixed list of displays and inputs
// makes the counts in the tests exact: two displays, and three inputs of which two show up as
// audio.
class RenderDevicesTest : public ::testing::Test {
protected:
    // The store is reset first so nothing from an earlier test remains, then the engine is built,
    // and the controller starts last because its start-up information points at the engine. If the
    // start-up fails, the fatal assertion skips the test body, but TearDown still runs.
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        reroz::ssRenderCreateOptions options;
        options.options =
            "clock=manual;displays=VIRTUAL-1:1920x1080@60,VIRTUAL-2:1280x720@50;"
            "inputs=synthetic:tone,synthetic:bars,synthetic:timecode";
        engine = std::make_unique<reroz::SoftwareEngine>(options);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        // A plain pointer is handed over; the engine stays owned by the fixture's unique_ptr and
        // has to live until the controller has shut down.
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    }
    // The controller stops before the members are destroyed. The wait then lets store
    // notifications still under way finish, so they do not run into the next test, whose set-up
    // resets the same store.
    void TearDown() override {
        controller.Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }

    // Declared before the controller: members are destroyed in reverse order, so the engine
    // outlives it.
    std::unique_ptr<reroz::SoftwareEngine> engine;
    ZelCoreInstanceCreateInfo info{};
    RenderEngineController controller;
};

TEST_F(RenderDevicesTest, EnumerationHandsOutTheEnginesDevicesAsRecords) {
    Received outputs;
    // The first argument picks the device type: 0 lists video outputs, 1 audio outputs and 3 audio
    // inputs. The callback runs during the call, so the records can be counted right after it.
    ASSERT_EQ(controller.Devices().EnumerateDevices(0, &outputs, &Received::Device), 0);
    ASSERT_EQ(outputs.records.size(), 2u);
    EXPECT_EQ(outputs.records[0].record.type, ZEL_DEVICE_VIDEO_OUTPUT);
    EXPECT_STREQ(outputs.records[0].record.videoOutput.uuid, "VIRTUAL-1");
    EXPECT_STREQ(outputs.records[1].record.videoOutput.name, "VIRTUAL-2");

    Received audioOutputs;
    ASSERT_EQ(controller.Devices().EnumerateDevices(1, &audioOutputs, &Received::Device), 0);
    ASSERT_EQ(audioOutputs.records.size(), 2u);
    const ZelAudioDeviceRecord& main = audioOutputs.records[0].record.audio;
    EXPECT_EQ(main.type, ZEL_DEVICE_AUDIO_OUTPUT);
    EXPECT_STREQ(main.uuid, reroz::SyntheticDevices::kMainOutput);
    EXPECT_STREQ(main.name, "Null main");
    EXPECT_EQ(main.channelCount, 16);
    EXPECT_STREQ(main.channelNames[15], "Channel 16");
    // Sixteen channels fill names 0 to 15. The entry after them must be an empty string, so a
    // reader that stops at the first empty name finds the right end.
    EXPECT_EQ(main.channelNames[16][0], '\0');
    ASSERT_EQ(main.formatCount, 1);
    EXPECT_EQ(main.formats[0].valueA, 48000);
    EXPECT_EQ(main.formats[0].valueB, 32);
    EXPECT_EQ(main.formats[0].sampleKind, 1);

    // Audio inputs: the tone and the timecode reader; the bars are a video input.
    Received audioInputs;
    ASSERT_EQ(controller.Devices().EnumerateDevices(3, &audioInputs, &Received::Device), 0);
    ASSERT_EQ(audioInputs.records.size(), 2u);
    EXPECT_EQ(audioInputs.records[0].record.type, ZEL_DEVICE_AUDIO_INPUT);
    EXPECT_STREQ(audioInputs.records[0].record.audio.uuid, "synthetic:tone");
    EXPECT_EQ(audioInputs.records[0].record.audio.channelCount, 2);
    EXPECT_STREQ(audioInputs.records[1].record.audio.name, "Synthetic timecode");

    // Types 2 and 7 are refused and the callback is not called, which the empty record list
    // confirms. Type 2 is valid for change callbacks, as the next test shows, but not for this
    // listing.
    Received none;
    EXPECT_EQ(controller.Devices().EnumerateDevices(2, &none, &Received::Device),
              ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller.Devices().EnumerateDevices(7, &none, &Received::Device),
              ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(none.records.empty());
}

TEST_F(RenderDevicesTest, ChangesWaitForACallbackOfTheirTypeAndGoOnlyToTheFirst) {
    // A display added before anyone listens is held back...
    engine->AddVirtualDisplay("VIRTUAL-3", 800, 600, 60.0);
    // The engine delivers its notices apart from the call that causes them, so they are drained
    // before anything is checked. Without this the registrations below could come before the
    // notice.
    engine->DrainCallbacks();
    Received first;
    Received second;
    // ...a callback of another type does not take it...
    ASSERT_EQ(controller.Devices().AddDeviceChangedCallback(2, &Received::Changed, &first), 0);
    EXPECT_TRUE(first.records.empty());
    // ...and one of its type gets it while registering, as an addition.
    ASSERT_EQ(controller.Devices().AddDeviceChangedCallback(0, &Received::Changed, &second), 0);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(second.changes[0], 0);
    EXPECT_STREQ(second.records[0].record.videoOutput.uuid, "VIRTUAL-3");
    // Type, function and user pointer together identify a registration; the same three again are
    // refused.
    EXPECT_EQ(controller.Devices().AddDeviceChangedCallback(0, &Received::Changed, &second),
              ZEL_RESULT_ALREADY_DONE);

    // Removal reaches the type-0 callback as change kind 1.
    engine->RemoveVirtualDisplay("VIRTUAL-3");
    engine->DrainCallbacks();
    ASSERT_EQ(second.changes.size(), 2u);
    EXPECT_EQ(second.changes[1], 1);

    // Two callbacks of type 2: only the first registered hears a video-input change; a change
    // without flags is kind 2, and the record is the engine's input.
    Received third;
    // Same type and function as the first registration but another user pointer, so it counts as a
    // separate callback.
    ASSERT_EQ(controller.Devices().AddDeviceChangedCallback(2, &Received::Changed, &third), 0);
    reroz::DeviceDescription bars;
    bars.renderId = "synthetic:bars";
    bars.name = "Synthetic bars";
    DeviceNotices::NotifyDeviceChanged(&controller.Devices(), 2, bars, 0);
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_TRUE(third.records.empty());
    EXPECT_EQ(first.changes[0], 2);
    // The description passed in carries just an identity and a name, so the mode count and the
    // availability are read from the engine's own input.
    EXPECT_EQ(first.records[0].record.videoInput.modeCount, 1);
    EXPECT_EQ(first.records[0].record.videoInput.available, 1);
    // Type 5 is heard by type 0; a null context or a device without identity delivers nothing.
    DeviceNotices::NotifyDeviceChanged(&controller.Devices(), 5, bars, 0x10);
    DeviceNotices::NotifyDeviceChanged(nullptr, 0, bars, 0x10);
    DeviceNotices::NotifyDeviceChanged(&controller.Devices(), 0, reroz::DeviceDescription{}, 0x10);
    // The two records are the addition and the removal of VIRTUAL-3; the three calls above add
    // none.
    EXPECT_EQ(second.records.size(), 2u);

    // Removal takes the same three values as registration, and a second attempt finds nothing. The
    // other type 2 callback is not affected and is removed on its own below.
    EXPECT_EQ(controller.Devices().RemoveDeviceChangedCallback(2, &Received::Changed, &first), 0);
    EXPECT_EQ(controller.Devices().RemoveDeviceChangedCallback(2, &Received::Changed, &first),
              ZEL_RESULT_NOT_FOUND);
    EXPECT_EQ(controller.Devices().RemoveDeviceChangedCallback(0, &Received::Changed, &second), 0);
    EXPECT_EQ(controller.Devices().RemoveDeviceChangedCallback(2, &Received::Changed, &third), 0);
}

// A host that answers a change by listing the devices and withdrawing its callback: neither
// deadlocks, and the withdrawn callback hears nothing more.
struct ReentrantHost {
    // Has to be set before registering, since the callback may run, and use it, inside the
    // registration call.
    RenderEngineController* controller = nullptr;
    int32_t calls = 0;
    size_t listed = 0;
    // Counts the call, lists the displays through a nested callback, then withdraws itself with
    // the type, function and user pointer it was registered with. Both inner calls happen while
    // the controller is still delivering the change, so a controller that held a non-recursive
    // lock during delivery would hang here.
    static void Changed(const ZelDeviceInfo*, int32_t, void* user) {
        auto* self = static_cast<ReentrantHost*>(user);
        ++self->calls;
        Received devices;
        self->controller->Devices().EnumerateDevices(0, &devices, &Received::Device);
        self->listed = devices.records.size();
        self->controller->Devices().RemoveDeviceChangedCallback(0, &ReentrantHost::Changed, user);
    }
};

// The lines live in a function-local static because the sink is a free function registered with a
// null user pointer. They outlast a test, so the test clears them before it starts.
std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}
void KeepLog(int32_t, const char* text, void*) {
    LogLines().emplace_back(text);
}

TEST_F(RenderDevicesTest, HostCallbacksMayCallBackIntoTheController) {
    LogLines().clear();
    // Installed before the display is added, so the line about its change is caught whenever it is
    // written.
    zel::SetLogSink(&KeepLog, nullptr);
    ReentrantHost host;
    host.controller = &controller;
    // Delivered during the registration (a pending change) and from the engine's thread.
    engine->AddVirtualDisplay("VIRTUAL-3", 640, 480, 60.0);
    engine->DrainCallbacks();
    ASSERT_EQ(controller.Devices().AddDeviceChangedCallback(0, &ReentrantHost::Changed, &host), 0);
    // The callback withdrew itself while its own registration was still running, and the
    // registration nevertheless returned 0.
    EXPECT_EQ(host.calls, 1);
    // The two displays of the fixture plus VIRTUAL-3, which is still attached at this point.
    EXPECT_EQ(host.listed, 3u);
    engine->RemoveVirtualDisplay("VIRTUAL-3");
    engine->DrainCallbacks();
    EXPECT_EQ(host.calls, 1);  // withdrawn inside its first call
    // The sink is taken out before the lines are read, so later log output does not add to the
    // vector while the loop walks it.
    zel::SetLogSink(nullptr, nullptr);
    bool logged = false;
    for (const std::string& line : LogLines()) {
        // Searched for as part of a line, so anything the logger puts around the text does not
        // matter. A virtual display's name doubles as its UUID.
        logged = logged || line.find(
                               "Notifying client of video output device change. "
                               "Name=\"VIRTUAL-3\", UUID=\"VIRTUAL-3\"") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(RenderDevicesTest, ClockSourcesAndNdiModes) {
    Received sources;
    ASSERT_EQ(controller.Devices().EnumerateClockSources(&sources, &Received::Message), 0);
    ASSERT_EQ(sources.messages.size(), 1u);
    kx::data::ZelClockSource internal;
    ASSERT_TRUE(internal.ParseFromString(sources.messages[0]));
    EXPECT_EQ(internal.name(), "Internal");
    EXPECT_EQ(internal.type(), kx::data::ZelClockSource::TYPE_OUTPUT);
    EXPECT_TRUE(internal.active());
    EXPECT_TRUE(internal.connected());

    HostErrorCapture errors;
    kx::data::ZelClockSource wanted;
    wanted.set_uuid("genlock");
    wanted.set_name("Genlock");
    // An unknown type is reported but not refused: the call below returns 0 and the source is
    // selected with kind 0.
    wanted.set_type(kx::data::ZelClockSource::TYPE_UNKOWN);
    const std::string bytes = wanted.SerializeAsString();
    ASSERT_EQ(controller.Devices().SetClockSource(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  int32_t(bytes.size())),
              0);
    EXPECT_TRUE(DeviceReported("Unknown value for clock source type"));
    const auto chosen = engine->GetClockSources();
    // The chosen source joins the list after the one already there, so the engine now knows two.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1].uuid, "genlock");
    EXPECT_EQ(chosen[1].kind, 0);  // selected as an input
    // Each 0xff byte says that another byte follows, so the message ends in the middle of its
    // first field tag and cannot be parsed.
    const uint8_t garbage[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(controller.Devices().SetClockSource(garbage, 3), ZEL_RESULT_INVALID_ARGUMENT);

    int token = 0;
    // The address of a local stands in for both the function and the user pointer, which works
    // because nothing changes a clock source between adding and removing it. The engine's own
    // count shows that the registration is passed on to it and later withdrawn.
    EXPECT_EQ(controller.Devices().AddClockSourceChangedCallback(&token, &token), 0);
    EXPECT_EQ(engine->Devices().ClockCallbackCount(), 1u);
    EXPECT_EQ(controller.Devices().RemoveClockSourceChangedCallback(&token, &token, nullptr), 0);
    EXPECT_EQ(engine->Devices().ClockCallbackCount(), 0u);

    Received modes;
    EXPECT_EQ(controller.Devices().EnumerateAvailableNDIModes(&Received::Mode, &modes), 0);
    EXPECT_EQ(modes.calls, 0);  // no NDI here
}

TEST_F(RenderDevicesTest, CatalogueIsListedAndRoundTrips) {
    Received transitions;
    ASSERT_EQ(
        controller.Catalogue().EnumerateAvailableTransitions(&Received::Message, &transitions), 0);
    const std::vector<reroz::ssTransition> engineTransitions = engine->GetTransitions();
    // Entries are paired by index below, so the listing must have the engine's length and order.
    // The check for a non-empty catalogue keeps the loop from passing without testing anything.
    ASSERT_EQ(transitions.messages.size(), engineTransitions.size());
    ASSERT_FALSE(engineTransitions.empty());
    for (size_t i = 0; i < engineTransitions.size(); ++i) {
        kx::data::Transition listed;
        ASSERT_TRUE(listed.ParseFromString(transitions.messages[i]));
        // Turns the listed document back into the engine's form, so a value lost in either
        // direction shows up as a difference.
        const reroz::ssTransition back = TransitionToSsTransition(listed);
        EXPECT_EQ(back.effect.renderId, engineTransitions[i].effect.renderId);
        EXPECT_EQ(back.effect.name, engineTransitions[i].effect.name);
        ASSERT_EQ(back.effect.variables.size(), engineTransitions[i].effect.variables.size());
        for (size_t v = 0; v < back.effect.variables.size(); ++v) {
            // Listed by its display name, which the engine's catalogue also gives as its name.
            EXPECT_EQ(back.effect.variables[v].name,
                      engineTransitions[i].effect.variables[v].label);
            EXPECT_EQ(back.effect.variables[v].name, engineTransitions[i].effect.variables[v].name);
            // What a trigger carries back to the engine: the kind and the value.
            EXPECT_EQ(back.effect.variables[v].kind, engineTransitions[i].effect.variables[v].kind);
            EXPECT_EQ(back.effect.variables[v].value,
                      engineTransitions[i].effect.variables[v].value);
        }
    }
    // Listed again: the same entries, each a document with a UUID of its own.
    Received again;
    controller.Catalogue().EnumerateAvailableTransitions(&Received::Message, &again);
    ASSERT_EQ(again.messages.size(), transitions.messages.size());
    for (size_t i = 0; i < again.messages.size(); ++i) {
        kx::data::Transition first;
        kx::data::Transition second;
        ASSERT_TRUE(first.ParseFromString(transitions.messages[i]));
        ASSERT_TRUE(second.ParseFromString(again.messages[i]));
        EXPECT_NE(first.effect().uuid().string(), second.effect().uuid().string());
        // With the second UUID overwritten by the first, the serialized bytes must be equal, which
        // covers the remaining fields without naming them.
        second.mutable_effect()->mutable_uuid()->set_string(first.effect().uuid().string());
        EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
    }

    Received effects;
    ASSERT_EQ(controller.Catalogue().EnumerateAvailableEffects(&Received::Message, &effects), 0);
    const std::vector<reroz::ssEffect> engineEffects = engine->GetEffects();
    ASSERT_EQ(effects.messages.size(), engineEffects.size());
    // Effects make the same round trip but are compared by name and renderId alone, not by their
    // variables.
    for (size_t i = 0; i < engineEffects.size(); ++i) {
        kx::data::Effect listed;
        ASSERT_TRUE(listed.ParseFromString(effects.messages[i]));
        const reroz::ssEffect back = EffectToSsEffect(listed);
        EXPECT_EQ(back.name, engineEffects[i].name);
        EXPECT_EQ(back.renderId, engineEffects[i].renderId);
    }
}

TEST_F(RenderDevicesTest, TransitionImagesRefuseMissingPicturesAndReportUnequalOnes) {
    kx::data::Transition transition;
    // Takes the engine's first listed transition; the halfway check below relies on it being an
    // even mix of the two pictures.
    SsTransitionToTransition(transition, engine->GetTransitions().front());
    transition.set_duration(1.0);
    const std::string bytes = transition.SerializeAsString();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = int32_t(bytes.size());
    // Red and blue, straight BGRA.
    std::vector<uint8_t> red(8 * 4 * 4);
    std::vector<uint8_t> blue(8 * 4 * 4);
    // A pixel is blue, green, red, alpha: offset 2 makes one picture red, offset 0 makes the other
    // blue, and offset 3 makes both opaque.
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i + 2] = 255;
        red[i + 3] = 255;
        blue[i] = 255;
        blue[i + 3] = 255;
    }
    // The images point into the vectors, which must therefore not be resized while the images are
    // in use.
    const ZelTransitionSourceImage from{0, 8, 4, red.data()};
    const ZelTransitionSourceImage to{0, 8, 4, blue.data()};
    const ZelTransitionSourceImage missing{0, 8, 4, nullptr};
    // Describes 4 × 2 pixels, 32 bytes, at the start of the 128-byte blue buffer. As that buffer
    // has one colour throughout, it serves for either size.
    const ZelTransitionSourceImage smaller{0, 4, 2, blue.data()};

    struct Case {
        const char* name;
        const ZelTransitionSourceImage* from;
        const ZelTransitionSourceImage* to;
        const char* message;
        int reports;
    };
    const Case refused[] = {
        {"no second picture", &from, nullptr, "must have source image!", 1},
        {"no first picture", nullptr, &to, "must have source image!", 1},
        {"pixels missing", &from, &missing, "must have source image!", 1},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // A new capture for each case starts with no texts, so a case's report is counted alone
        // although the three share one message.
        HostErrorCapture errors;
        Received images;
        EXPECT_EQ(controller.Catalogue().GenerateTransitionImages(data, length, c.from, c.to, 8, 4,
                                                                  3, &Received::Images, &images),
                  ZEL_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(images.calls, 0);
        EXPECT_EQ(DeviceReportCount(c.message), c.reports);
    }

    Received images;
    ASSERT_EQ(controller.Catalogue().GenerateTransitionImages(data, length, &from, &to, 8, 4, 3,
                                                              &Received::Images, &images),
              0);
    ASSERT_EQ(images.calls, 1);
    // The frames come in one call as one block: 8 × 4 pixels × 3 frames × 4 bytes = 384 bytes.
    ASSERT_EQ(images.pixelBytes, 8u * 4u * 3u * 4u);
    // Frame 1 of 3 is the halfway blend, straight BGRA.
    const uint8_t* middle = images.pixels.data() + 8 * 4 * 4;
    // One frame is 128 bytes, so the pointer above skips frame 0. Half of 255 is 127.5, and the
    // tolerance of 2 allows for rounding either way.
    EXPECT_NEAR(middle[0], 128, 2);
    EXPECT_NEAR(middle[2], 128, 2);
    // Pictures of two sizes: each side that differs is reported, and the frames still come,
    // each picture resampled from its own size.
    {
        HostErrorCapture errors;
        Received unequal;
        ASSERT_EQ(controller.Catalogue().GenerateTransitionImages(
                      data, length, &from, &smaller, 8, 4, 3, &Received::Images, &unequal),
                  0);
        // Width (8 against 4) and height (4 against 2) both differ, and each gives its own report.
        EXPECT_EQ(DeviceReportCount("tx source images must have equal dimensions"), 2);
        ASSERT_EQ(unequal.calls, 1);
        ASSERT_EQ(unequal.pixelBytes, 8u * 4u * 3u * 4u);
        // The last frame is the second picture, blue across the whole width.
        const uint8_t* last = unequal.pixels.data() + 2 * 8 * 4 * 4;
        EXPECT_NEAR(last[0], 255, 2);
        // (8 * 4 - 1) * 4 = 124 is where the frame's last pixel starts. A 4 × 2 picture placed
        // without scaling would not reach that corner.
        EXPECT_NEAR(last[(8 * 4 - 1) * 4], 255, 2);
        EXPECT_NEAR(last[2], 0, 2);
    }
    // Pictures of their own size resampled to the asked one.
    Received scaled;
    ASSERT_EQ(controller.Catalogue().GenerateTransitionImages(data, length, &from, &to, 4, 2, 2,
                                                              &Received::Images, &scaled),
              0);
    // The asked size and frame count decide the length, not the sources: 4 × 2 pixels × 2 frames ×
    // 4 bytes = 64.
    EXPECT_EQ(scaled.pixelBytes, 4u * 2u * 2u * 4u);
    const uint8_t bad[] = {0xff, 0xff};
    EXPECT_EQ(controller.Catalogue().GenerateTransitionImages(bad, 2, &from, &to, 8, 4, 3,
                                                              &Received::Images, &images),
              ZEL_RESULT_INVALID_ARGUMENT);
    // A frame count of 0 is refused rather than answered with an empty block.
    EXPECT_EQ(controller.Catalogue().GenerateTransitionImages(data, length, &from, &to, 8, 4, 0,
                                                              &Received::Images, &images),
              ZEL_RESULT_INVALID_ARGUMENT);
}

TEST(MediaMetadataFit, FitRuleCases) {
    struct Case {
        double w, h, left, right, top, bottom;
        int32_t boxW, boxH;
        int32_t wantW, wantH;
    };
    // In the first case the width limits: 300 × 1080 / 1920 = 168.75, rounded to 169 and left odd,
    // since the evening applies to the width. In the third, 960 columns remain and the height
    // limits: 300 × 960 / 1080 = 266.67, rounded to 267 and raised to 268. In the fourth, 1 × 100
    // into 10 × 10 gives a width of 0.1, which rounds to 0, so callers have to expect a size with
    // an empty side. A box without width gives 0 for both sides.
    const Case cases[] = {
        {1920, 1080, 0, 0, 0, 0, 300, 300, 300, 169},
        {1080, 1920, 0, 0, 0, 0, 300, 300, 170, 300},    // 169 made even
        {1920, 1080, 960, 0, 0, 0, 300, 300, 268, 300},  // cropped to 960 × 1080
        {100, 100, 200, 0, 0, 0, 10, 10, 0, 10},         // a crop past the picture leaves 1 column
        {1920, 1080, 0, 0, 0, 0, 0, 300, 0, 0},
    };
    for (const Case& c : cases) {
        const FittedSize size =
            FitToBox(c.w, c.h, c.left, c.right, c.top, c.bottom, c.boxW, c.boxH);
        EXPECT_EQ(size.width, c.wantW) << c.w << "x" << c.h << " into " << c.boxW;
        EXPECT_EQ(size.height, c.wantH) << c.w << "x" << c.h << " into " << c.boxW;
    }
}

class MediaMetadataTest : public RenderDevicesTest {
protected:
    void SetUp() override {
        RenderDevicesTest::SetUp();
        // The process id keeps test runs going on at the same time out of each other's folder.
        // Tests within one process reuse the name after TearDown has removed the folder.
        folder =
            std::filesystem::temp_directory_path() / ("zel-metadata-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::string error;
        zel::testing::ClipFormat clip;
        clip.width = 320;
        clip.height = 180;
        clip.seconds = 1.0;
        video = (folder / "clip.mkv").string();
        ASSERT_TRUE(zel::testing::MakeVideo(video, clip, &error)) << error;
        tone = (folder / "tone.wav").string();
        ASSERT_TRUE(zel::testing::MakeTone(tone, 0.5, &error)) << error;
    }
    // Shuts the controller down before deleting the folder, so the files go away when nothing
    // should be reading them any more.
    void TearDown() override {
        RenderDevicesTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    // Serializes the request and sends it with Received::Metadata as the callback. The bytes live
    // only for the call, and the tests read the answer as soon as it returns, so the callback has
    // to run before then.
    ZelResult Ask(const kx::data::MediaMetadataRequestInfo& request, Received* out,
                  bool useMediaRotation = false) {
        const std::string bytes = request.SerializeAsString();
        return controller.Media().GetMediaMetadata(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   int32_t(bytes.size()), out, &Received::Metadata,
                                                   true, useMediaRotation);
    }

    std::filesystem::path folder;
    std::string video;
    std::string tone;
};

TEST_F(MediaMetadataTest, AnswersFactsAndThumbnails) {
    kx::data::MediaMetadataRequestInfo request;
    request.set_file_path(video);
    request.set_time(0.5f);
    request.set_width(100);
    request.set_height(100);

    Received raw;
    ASSERT_EQ(Ask(request, &raw), 0);
    kx::data::MediaMetadataRequestResponse response;
    ASSERT_TRUE(response.ParseFromString(raw.messages.back()));
    EXPECT_EQ(response.metadata().width(), 320u);
    EXPECT_EQ(response.metadata().height(), 180u);
    EXPECT_EQ(response.metadata().content_type(),
              kx::data::MediaMetadataRequestResponse::Metadata::CONTENT_TYPE_VIDEO);
    EXPECT_NEAR(response.metadata().fps(), 25.0f, 0.01f);
    // 320 × 180 fits 100 × 100 by its width: 180 × 100 / 320 = 56.25, rounded to 56. The
    // uncompressed picture takes 4 bytes per pixel.
    EXPECT_EQ(response.generated_bitmap_info().width(), 100u);
    EXPECT_EQ(response.generated_bitmap_info().height(), 56u);
    EXPECT_EQ(response.generated_bitmap_info().size(), 100u * 56u * 4u);
    ASSERT_EQ(raw.pixels.size(), 100u * 56u * 4u);
    // The picture at 0.5 s is the flat grey of frame 12.
    const int32_t grey = raw.pixels[(28 * 100 + 50) * 4];
    // At 25 frames per second, 0.5 s falls at 12.5, within frame 12. The sample is the middle
    // pixel, column 50 of row 28; its first byte serves as the grey level because the colour bytes
    // of a grey pixel are equal.
    EXPECT_EQ(zel::testing::CounterIndex(grey), 12);

    // A quarter turn swaps the sides before fitting.
    request.set_native_rotation(kx::data::Media::DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90);
    request.set_buffer_format(kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG);
    Received png;
    ASSERT_EQ(Ask(request, &png), 0);
    ASSERT_TRUE(response.ParseFromString(png.messages.back()));
    // Turned, the clip is 180 × 320 and the height limits: 180 × 100 / 320 = 56.25, so 56 wide and
    // 100 high.
    EXPECT_EQ(response.generated_bitmap_info().width(), 56u);
    EXPECT_EQ(response.generated_bitmap_info().height(), 100u);
    ASSERT_GT(png.pixels.size(), 8u);
    // A PNG file starts with the byte 0x89 and the letters PNG. The escape ends before the P,
    // which is no hexadecimal digit, and the length check above keeps the comparison inside the
    // data.
    EXPECT_EQ(std::memcmp(png.pixels.data(), "\x89PNG", 4), 0);

    // The insets count on the picture as turned: 160 off the left of the turned 180 × 320 leave
    // 20 × 320, fitted as 6 × 100 (6.25 rounded).
    request.mutable_crop_insets()->set_left(160);
    Received cut;
    // The request still carries the quarter turn and the PNG format from the step above.
    ASSERT_EQ(Ask(request, &cut), 0);
    ASSERT_TRUE(response.ParseFromString(cut.messages.back()));
    EXPECT_EQ(response.generated_bitmap_info().width(), 6u);
    EXPECT_EQ(response.generated_bitmap_info().height(), 100u);

    // A sound file: facts, no picture.
    kx::data::MediaMetadataRequestInfo sound;
    sound.set_file_path(tone);
    sound.set_width(100);
    sound.set_height(100);
    Received audio;
    ASSERT_EQ(Ask(sound, &audio), 0);
    ASSERT_TRUE(response.ParseFromString(audio.messages.back()));
    // Parsing clears the message first, so the bitmap information of the earlier pictures cannot
    // linger in the reused response.
    EXPECT_FALSE(response.has_generated_bitmap_info());
    EXPECT_EQ(response.metadata().number_audio_channels(), 1u);
    EXPECT_TRUE(audio.pixels.empty());
}

TEST_F(MediaMetadataTest, OddBoxesKeepTheirFactsAndUnreadableMediaIsRefused) {
    // A 16:9 picture into 101 × 57: 101 wide, made even to 102, one column past the host's
    // buffer. Reported, and the picture is fitted to 100 wide instead; the facts still come.
    kx::data::MediaMetadataRequestInfo request;
    request.set_file_path(video);
    request.set_width(101);
    request.set_height(57);
    HostErrorCapture errors;
    Received out;
    // The fit that is too wide is reported to the host, yet the call itself succeeds.
    EXPECT_EQ(Ask(request, &out), 0);
    EXPECT_TRUE(DeviceReported(
        "buffered data larger than the request buffer size which may lead to an overrun"));
    kx::data::MediaMetadataRequestResponse response;
    ASSERT_TRUE(response.ParseFromString(out.messages.back()));
    EXPECT_GT(response.metadata().width(), 0u);
    EXPECT_EQ(response.generated_bitmap_info().width(), 100u);
    // In the asked box the height would be 101 × 180 / 320 = 56.81, rounded to 57, which fits; it
    // is the width that overshoots. At 100 wide the height is 56.25, rounded to 56.
    EXPECT_EQ(response.generated_bitmap_info().height(), 56u);
    EXPECT_EQ(out.pixels.size(), 100u * 56u * 4u);

    request.set_file_path((folder / "missing.mp4").string());
    // A well-formed request for a file that is not there has its own result, distinct from the
    // invalid argument given for bytes that cannot be parsed.
    EXPECT_EQ(Ask(request, &out), ZEL_RESULT_MEDIA_UNAVAILABLE);
    const uint8_t garbage[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(
        controller.Media().GetMediaMetadata(garbage, 3, &out, &Received::Metadata, true, false),
        ZEL_RESULT_INVALID_ARGUMENT);
    // The two calls differ in the first argument alone: 2 is rejected as an argument, while 1 is
    // accepted as one and turned down as a bad request.
    EXPECT_EQ(controller.Media().GetPreviewSnapshot(2, 10, 10, nullptr, 0, nullptr, nullptr),
              ZEL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(controller.Media().GetPreviewSnapshot(1, 10, 10, nullptr, 0, nullptr, nullptr),
              ZEL_RESULT_BAD_REQUEST);
}

}  // namespace
}  // namespace rendering
