// The host's answers that follow what is on air and fire cues of the show, asked in process with
// the envelopes the engine hands over: the layers and the slide from the engine's resource
// reports, library and group triggers to the cue files they name.
#include "HostAnswers.h"
#include "HostApi.h"

#include <gtest/gtest.h>
#include <recording.pb.h>
#include <stdlib.h>
#include <zelApi.pb.h>
#include <zelApiV1.pb.h>
#include <zelApiV1Capture.pb.h>
#include <zelCore.pb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/zelhost/HostApiShow.h"

namespace fs = std::filesystem;

namespace zelhost {
namespace {

namespace kd = kx::data;
using testing::kHymnR;
using testing::kHymnS1;
using testing::kHymnS2;
using testing::kPsalmP1;
using testing::kPsalmP2;

class HostApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelhost-hostapi-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        testing::WriteHostApiShow(root_ / "show");
        api_.LoadShow(root_ / "show");
        api_.SetCueTrigger([this](const fs::path& file) -> uint64_t {
            fired_.push_back(fs::relative(file, root_ / "show" / "cues").string());
            return accept_ ? ++handles_ : 0;
        });
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    kd::NetworkAPI_v1_Action Ask(const kd::NetworkAPI_v1_Action& request) {
        kd::ZelApiIn in;
        *in.mutable_network_api_v1()->mutable_action() = request;
        kd::ZelApiOut out;
        EXPECT_TRUE(out.ParseFromString(api_.Answer(in.SerializeAsString())));
        return out.network_api_v1().action();
    }
    // A preroll of the library's "Lantern Hymn" under the client's id.
    kd::NetworkAPI_v1_Action PrerollHymn(uint64_t id) {
        kd::NetworkAPI_v1_Action request;
        auto* item = request.mutable_preroll_request()->mutable_preroll_library_item();
        item->add_path()->set_name("Evening Library");
        item->add_path()->set_name("Lantern Hymn");
        item->set_preroll_id(id);
        return Ask(request);
    }
    kd::NetworkAPI_v1_Action Layers() {
        kd::NetworkAPI_v1_Action request;
        request.mutable_status_request()->mutable_get_layers();
        return Ask(request);
    }
    kd::NetworkAPI_v1_Action Slide() {
        kd::NetworkAPI_v1_Action request;
        request.mutable_status_request()->mutable_get_slide();
        return Ask(request);
    }
    kd::NetworkAPI_v1_Action LibraryTrigger(const std::string& library,
                                            const std::string& presentation, uint32_t index) {
        kd::NetworkAPI_v1_Action request;
        auto* trigger = request.mutable_library_request()->mutable_trigger();
        trigger->set_library_id(library);
        trigger->set_presentation_id(presentation);
        trigger->set_index(index);
        return Ask(request);
    }
    kd::NetworkAPI_v1_Action GroupTrigger(const std::string& id) {
        kd::NetworkAPI_v1_Action request;
        request.mutable_groups_request()->mutable_trigger_group()->set_id(id);
        return Ask(request);
    }
    // What the engine reports as a slide goes on air on the slide layer: a slide of the
    // operation `handle`, by default the one fired last.
    void OnAir(const std::string& key, const std::string& cue, int32_t layer = 2,
               uint64_t handle = 0) {
        api_.ResourceState(layer, key, cue, ZEL_RESOURCE_ACTIVATED);
        ZelResourceInfo slide{};
        slide.layer = layer;
        slide.contentKind = ZEL_CONTENT_SLIDE;
        slide.context.cueUUID = UUIDOfText(cue);
        slide.context.triggerHandle = handle != 0 ? handle : handles_;
        api_.SlideResource(slide, ZEL_RESOURCE_ACTIVATED, nullptr);
    }

    fs::path root_;
    HostApi api_;
    std::vector<std::string> fired_;
    uint64_t handles_ = 0;  // the handle of the cue fired last (they count up)
    bool accept_ = true;
};

TEST_F(HostApiTest, LayersFollowWhatTheEngineReportsOnAir) {
    EXPECT_TRUE(Layers().status_response().has_get_layers());
    EXPECT_FALSE(Layers().status_response().get_layers().slide());

    OnAir("slide", kHymnS1);
    api_.ResourceState(6, "message", "", ZEL_RESOURCE_ACTIVATED);
    api_.ResourceState(4, "announcement", "", ZEL_RESOURCE_UPDATED);
    api_.ResourceState(7, "tune", "", ZEL_RESOURCE_PREROLLING);  // not on air yet
    auto layers = Layers().status_response().get_layers();
    EXPECT_TRUE(layers.slide());
    EXPECT_TRUE(layers.messages());
    EXPECT_TRUE(layers.announcements());
    EXPECT_FALSE(layers.audio());
    EXPECT_FALSE(layers.media());

    api_.ResourceState(6, "message", "", ZEL_RESOURCE_DEACTIVATED);
    api_.ResourceState(2, "slide", kHymnS1, ZEL_RESOURCE_RELEASED);
    layers = Layers().status_response().get_layers();
    EXPECT_FALSE(layers.messages());
    EXPECT_FALSE(layers.slide());
    EXPECT_TRUE(layers.announcements());
}

TEST_F(HostApiTest, SlideNamesTheCueOnAirAndTheOneAfterIt) {
    EXPECT_FALSE(Slide().status_response().get_slide().has_current());

    // A cue UUID in lower case is the same cue.
    std::string lower = kHymnS1;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    OnAir("first", lower);
    auto slide = Slide().status_response().get_slide();
    EXPECT_EQ(slide.current().uuid(), kHymnS1);
    EXPECT_EQ(slide.current().text(), "Lantern high\nsecond line");
    EXPECT_EQ(slide.current().notes(), "slowly");
    EXPECT_EQ(slide.next().uuid(), kHymnR);

    // The next slide replaces it; the first one leaving afterwards changes nothing.
    OnAir("second", kHymnS2);
    api_.ResourceState(2, "first", kHymnS1, ZEL_RESOURCE_DEACTIVATED);
    slide = Slide().status_response().get_slide();
    EXPECT_EQ(slide.current().uuid(), kHymnS2);
    EXPECT_EQ(slide.next().uuid(), kHymnR);

    // The last cue of a presentation has no next one.
    OnAir("last", kPsalmP2);
    slide = Slide().status_response().get_slide();
    EXPECT_EQ(slide.current().text(), "Amen\nsecond line");
    EXPECT_FALSE(slide.has_next());

    // A slide of no cue of the show names its cue only.
    OnAir("other", "D0000000-0000-4000-8000-000000000009");
    slide = Slide().status_response().get_slide();
    EXPECT_EQ(slide.current().uuid(), "D0000000-0000-4000-8000-000000000009");
    EXPECT_TRUE(slide.current().text().empty());

    // Slides of other layers are not the slide.
    api_.ResourceState(2, "other", "", ZEL_RESOURCE_RELEASED);
    api_.ResourceState(2, "last", "", ZEL_RESOURCE_RELEASED);
    api_.ResourceState(2, "second", "", ZEL_RESOURCE_RELEASED);
    OnAir("stage", kHymnS1, 10);
    EXPECT_FALSE(Slide().status_response().get_slide().has_current());
}

// Transfer kind 9: a stage display's texts of the slide going on air and of the cue after it,
// with the UUID of that cue's slide; in buffers of the allocator the host was given (the
// library's, whose buffers the engine frees), and none without one.
TEST_F(HostApiTest, StageTextsAreTheSlidesCueAndTheOneAfterIt) {
    static int allocated = 0;
    static void* (*allocate)(uint32_t) = [](uint32_t size) {
        ++allocated;
        return std::malloc(size);
    };
    const auto ask = [this](const std::string& cue, ZelTransferRemoteStageSlideData* fields) {
        static ZelResourceInfo slide;
        slide = {};
        slide.layer = 2;
        slide.context.cueUUID = UUIDOfText(cue);
        *fields = {};
        fields->kind = ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA;
        fields->slide = &slide;
        return api_.RemoteStageSlideData(fields, allocate);
    };
    const auto take = [](char*& text) {
        std::string out = text != nullptr ? text : "<null>";
        std::free(text);
        text = nullptr;
        return out;
    };
    ZelTransferRemoteStageSlideData fields;
    ASSERT_TRUE(ask(kHymnS1, &fields));
    EXPECT_EQ(take(fields.text1), "Lantern high\nsecond line");
    EXPECT_EQ(take(fields.text2), "slowly");
    take(fields.text3);
    EXPECT_EQ(take(fields.text4), "Shine on\nsecond line");
    take(fields.text5);
    take(fields.text6);
    EXPECT_EQ(allocated, 6);
    // The refrain's slide (HostApiShowCue: its cue's UUID with '3' second).
    ZelUUID next{};
    std::memcpy(&next, fields.data, sizeof next);
    EXPECT_EQ(UUIDText(next), "A3000000-0000-4000-8000-000000000003");

    // After the last cue of its presentation nothing comes next.
    ASSERT_TRUE(ask(kPsalmP2, &fields));
    EXPECT_EQ(take(fields.text1), "Amen\nsecond line");
    EXPECT_EQ(take(fields.text4), "");
    take(fields.text2);
    take(fields.text3);
    take(fields.text5);
    take(fields.text6);
    std::memcpy(&next, fields.data, sizeof next);
    EXPECT_EQ(UUIDText(next), "");

    // A slide of no cue of the show is left to the engine.
    EXPECT_FALSE(ask("D0000000-0000-4000-8000-000000000009", &fields));
    EXPECT_EQ(fields.text1, nullptr);
    // So is everything without the library's allocator.
    ZelResourceInfo slide{};
    slide.context.cueUUID = UUIDOfText(kHymnS1);
    fields = {};
    fields.slide = &slide;
    EXPECT_FALSE(api_.RemoteStageSlideData(&fields, nullptr));
    EXPECT_EQ(fields.text1, nullptr);
}

// A cue file of its own (no presentation, as a notice or the sample's announcement): its texts
// are the slide status's and the stage's (nothing after it), and it is fired as the one cue of
// a presentation of its own, whose copy of the cue keeps a live text (a countdown) for the
// stage's picture of the slide but marks it as another element's text (an alternate-text link
// to itself), so that the stage's texts, which would show it standing still, leave it out; the
// status and the stage leave it out too, and the slide itself is as its file holds it.
TEST_F(HostApiTest, ACueOfNoPresentationHasItsTextsAndIsFiredAsAPresentationOfItsOwn) {
    const std::string notice = "E0000000-0000-4000-8000-000000000001";
    kd::Cue cue = testing::HostApiShowCue(notice, "Doors open soon", "quietly");
    auto* live = cue.mutable_actions(0)
                     ->mutable_slide()
                     ->mutable_presentation()
                     ->mutable_base_slide()
                     ->add_elements();
    live->mutable_element()->set_name("Countdown");
    // Its text as stored, which would stand still: neither the status nor the stage reads it.
    live->mutable_element()->mutable_text()->set_rtf_data(R"({\rtf1\ansi 5:00})");
    live->add_data_links()->mutable_timer_text()->set_timer_name("Service Countdown");
    const fs::path file = root_ / "show" / "cues" / "notice.senddata";
    std::ofstream(file, std::ios::binary)
        << testing::HostApiShowWrap(6, testing::HostApiShowWrap(3, cue.SerializeAsString()));
    api_.LoadShow(root_ / "show");

    OnAir("notice", notice);
    const auto slide = Slide().status_response().get_slide();
    EXPECT_EQ(slide.current().uuid(), notice);
    EXPECT_EQ(slide.current().text(), "Doors open soon\nsecond line");
    EXPECT_EQ(slide.current().notes(), "quietly");
    EXPECT_FALSE(slide.has_next());

    static void* (*allocate)(uint32_t) = [](uint32_t size) { return std::malloc(size); };
    ZelResourceInfo resource{};
    resource.layer = 2;
    resource.context.cueUUID = UUIDOfText(notice);
    ZelTransferRemoteStageSlideData fields{};
    fields.kind = ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA;
    fields.slide = &resource;
    ASSERT_TRUE(api_.RemoteStageSlideData(&fields, allocate));
    std::vector<std::string> texts;
    for (char* text :
         {fields.text1, fields.text2, fields.text3, fields.text4, fields.text5, fields.text6}) {
        texts.push_back(text != nullptr ? text : "<null>");
        std::free(text);
    }
    EXPECT_EQ(texts[0], "Doors open soon\nsecond line");
    EXPECT_EQ(texts[1], "quietly");
    EXPECT_EQ(texts[3], "");
    EXPECT_EQ(texts[4], "");
    ZelUUID next{};
    std::memcpy(&next, fields.data, sizeof next);
    EXPECT_EQ(UUIDText(next), "");

    kd::SendData fired;
    ASSERT_TRUE(fired.ParseFromString(api_.FiredCue(file)));
    EXPECT_EQ(fired.trigger_cue().cue().SerializeAsString(), cue.SerializeAsString());
    const auto& own = fired.trigger_cue().presentation().presentation();
    EXPECT_EQ(own.uuid().string(), notice);
    EXPECT_EQ(own.name(), "Doors open soon");
    ASSERT_EQ(own.cues_size(), 1);
    ASSERT_EQ(own.cue_groups_size(), 1);
    ASSERT_EQ(own.cue_groups(0).cue_identifiers_size(), 1);
    EXPECT_EQ(own.cue_groups(0).cue_identifiers(0).string(), notice);
    const auto& elements = own.cues(0).actions(0).slide().presentation().base_slide().elements();
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements[0].element().name(), "Lyrics");
    EXPECT_EQ(elements[0].data_links_size(), 0);
    EXPECT_EQ(elements[1].element().name(), "Countdown");
    ASSERT_EQ(elements[1].data_links_size(), 2);
    EXPECT_TRUE(elements[1].data_links(0).has_timer_text());
    ASSERT_TRUE(elements[1].data_links(1).has_alternate_text());
    EXPECT_EQ(elements[1].data_links(1).alternate_text().other_element_name(), "Countdown");
    EXPECT_EQ(elements[1].data_links(1).alternate_text().other_element_uuid().string(),
              live->element().uuid().string());
    // A file that is no cue of the show: nothing.
    EXPECT_EQ(api_.FiredCue(root_ / "show" / "cues" / "no-such.senddata"), "");
}

TEST_F(HostApiTest, LibraryTriggerFiresTheCueAtItsPlaceInTheArrangement) {
    struct Case {
        const char* library;
        const char* presentation;
        uint32_t index;
        const char* fired;  // empty: nothing fired, NOT_FOUND
    };
    const Case cases[] = {
        {"Evening Library", "Lantern Hymn", 0, "lantern-hymn/1.senddata"},
        {"0", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", 3, "lantern-hymn/4.senddata"},
        {"Evening Library", "1", 1, "psalm/2.senddata"},
        {"Evening Library", "Lantern Hymn", 4, ""},
        {"Evening Library", "Morning Hymn", 0, ""},
        {"Morning Library", "Lantern Hymn", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " / " + c.presentation + " / " +
                     std::to_string(c.index));
        fired_.clear();
        const auto reply = LibraryTrigger(c.library, c.presentation, c.index);
        if (*c.fired == '\0') {
            EXPECT_TRUE(fired_.empty());
            EXPECT_EQ(reply.error_response().error(), kd::API_v1_Error_Response::NOT_FOUND);
        } else {
            EXPECT_EQ(fired_, std::vector<std::string>{c.fired});
            EXPECT_TRUE(reply.library_response().has_triggger());
        }
    }

    // The cue the host fired stands for its place: the refrain fired as the fourth slide is
    // followed by nothing, though its first place is followed by the second stanza.
    LibraryTrigger("Evening Library", "Lantern Hymn", 3);
    OnAir("refrain", kHymnR);
    EXPECT_FALSE(Slide().status_response().get_slide().has_next());
    LibraryTrigger("Evening Library", "Lantern Hymn", 1);
    EXPECT_EQ(Slide().status_response().get_slide().next().uuid(), kHymnS2);
}

TEST_F(HostApiTest, GroupTriggerFiresTheGroupsFirstCueInThePresentationOnAir) {
    // Nothing on air: the first presentation that has the group.
    EXPECT_TRUE(GroupTrigger("Refrain").groups_response().has_trigger_group());
    EXPECT_EQ(fired_, std::vector<std::string>{"lantern-hymn/2.senddata"});

    // The psalm on air has a refrain of its own.
    fired_.clear();
    OnAir("psalm", kPsalmP1);
    GroupTrigger("C1000000-0000-4000-8000-000000000002");  // the hymn's refrain by its UUID
    EXPECT_EQ(fired_, std::vector<std::string>{"psalm/2.senddata"});

    // A group the presentation on air lacks comes from the first one that has it.
    fired_.clear();
    GroupTrigger("Stanza");
    EXPECT_EQ(fired_, std::vector<std::string>{"lantern-hymn/1.senddata"});

    fired_.clear();
    EXPECT_EQ(GroupTrigger("Chorus").error_response().error(),
              kd::API_v1_Error_Response::NOT_FOUND);
    EXPECT_TRUE(fired_.empty());
}

// A step sent before the cue fired last reached the screen counts from that cue, not from the
// slide still on air: "next" twice goes two cues on, a group then "previous" comes back before
// the group. Once a slide of the fired cue (or of a later operation) is on air, it counts again.
TEST_F(HostApiTest, AStepRightAfterATriggerCountsFromTheCueFiredLast) {
    const auto step = [this](bool next) {
        kd::NetworkAPI_v1_Action request;
        if (next) {
            request.mutable_trigger_request()->mutable_next();
        } else {
            request.mutable_presentation_request()->mutable_trigger()->mutable_active();
            request.mutable_presentation_request()->mutable_trigger()->mutable_previous();
        }
        return Ask(request);
    };
    LibraryTrigger("0", "0", 0);
    OnAir("s1", kHymnS1);
    fired_.clear();
    EXPECT_TRUE(step(true).trigger_response().has_next());
    EXPECT_TRUE(step(true).trigger_response().has_next());
    EXPECT_EQ(fired_,
              (std::vector<std::string>{"lantern-hymn/2.senddata", "lantern-hymn/3.senddata"}));
    // The first of them goes on air late: the second is still the newer.
    OnAir("r", kHymnR, 2, handles_ - 1);
    fired_.clear();
    EXPECT_TRUE(step(true).trigger_response().has_next());
    EXPECT_EQ(fired_, std::vector<std::string>{"lantern-hymn/4.senddata"});

    // A group, then at once "previous" in the presentation on air: the cue before the group's.
    fired_.clear();
    EXPECT_TRUE(GroupTrigger("Refrain").groups_response().has_trigger_group());
    EXPECT_TRUE(step(false).has_presentation_response());
    EXPECT_EQ(fired_,
              (std::vector<std::string>{"lantern-hymn/2.senddata", "lantern-hymn/1.senddata"}));
    // Its slide on air: steps count from it again, whatever was fired before.
    OnAir("s1", kHymnS1);
    fired_.clear();
    EXPECT_TRUE(step(true).trigger_response().has_next());
    EXPECT_EQ(fired_, std::vector<std::string>{"lantern-hymn/2.senddata"});
}

// The engine layers each clear empties: a layer of the API's, or a clear group a client made,
// whose layers use other numbers for the same words.
std::vector<int32_t>* g_cleared = nullptr;
ZelResult RecordClear(ZelCoreInstance, int32_t, int32_t layer, void*) {
    g_cleared->push_back(layer);
    return 0;
}

TEST_F(HostApiTest, ClearsEmptyTheEngineLayersOfTheLayerOrGroupNamed) {
    std::vector<int32_t> cleared;
    g_cleared = &cleared;
    int engine = 0;
    api_.SetEngine(reinterpret_cast<ZelCoreInstance>(&engine), &RecordClear);
    const struct {
        kd::API_v1_LayerType layer;
        std::vector<int32_t> engineLayers;
    } layers[] = {{kd::slide, {2}},      {kd::media, {1}},    {kd::audio, {7}},
                  {kd::props, {5}},      {kd::messages, {6}}, {kd::announcements, {3, 4}},
                  {kd::video_input, {0}}};
    for (const auto& c : layers) {
        cleared.clear();
        kd::NetworkAPI_v1_Action request;
        request.mutable_clearing_request()->mutable_clear_layer()->set_layer(c.layer);
        EXPECT_TRUE(Ask(request).clearing_response().has_clear_layer());
        EXPECT_EQ(cleared, c.engineLayers) << kd::API_v1_LayerType_Name(c.layer);
    }

    using Group = kd::API_v1_ClearGroup;
    kd::NetworkAPI_v1_Action create;
    auto* group = create.mutable_clearing_request()->mutable_create_group()->mutable_group();
    group->mutable_id()->set_name("Everything");
    for (int layer = Group::API_v1_ClearGroupLayerType_MIN;
         layer <= Group::API_v1_ClearGroupLayerType_MAX; ++layer) {
        group->add_layers(static_cast<Group::API_v1_ClearGroupLayerType>(layer));
    }
    const kd::NetworkAPI_v1_Action made = Ask(create);
    ASSERT_TRUE(made.clearing_response().has_create_group());
    EXPECT_EQ(made.clearing_response().create_group().group().id().uuid().size(), 36u);
    cleared.clear();
    kd::NetworkAPI_v1_Action trigger;
    trigger.mutable_clearing_request()->mutable_trigger_group()->set_id("everything");
    EXPECT_EQ(Ask(trigger).error_response().error(), kd::API_v1_Error_Response::NOT_FOUND);
    EXPECT_TRUE(cleared.empty());
    trigger.mutable_clearing_request()->mutable_trigger_group()->set_id(
        made.clearing_response().create_group().group().id().uuid());
    EXPECT_TRUE(Ask(trigger).clearing_response().has_trigger_group());
    // Music and effects share the one audio layer; each layer once, in order.
    EXPECT_EQ(cleared, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    api_.SetEngine(nullptr, nullptr);
    g_cleared = nullptr;
}

// A clear group's icon goes back with its type as the Content-Type: only raster pictures are
// kept, in one spelling, never a page or a type that would add headers.
TEST_F(HostApiTest, ClearGroupIconsKeepOnlyRasterPictureTypes) {
    kd::NetworkAPI_v1_Action create;
    create.mutable_clearing_request()
        ->mutable_create_group()
        ->mutable_group()
        ->mutable_id()
        ->set_name("Lamp");
    ASSERT_TRUE(Ask(create).clearing_response().has_create_group());
    const struct {
        const char* type;
        const char* kept;  // nullptr: refused
    } cases[] = {{"image/png", "image/png"},
                 {"IMAGE/JPEG ", "image/jpeg"},
                 {"image/gif", "image/gif"},
                 {"image/bmp", "image/bmp"},
                 {"image/webp", "image/webp"},
                 {"image/svg+xml", nullptr},
                 {"text/html", nullptr},
                 {"text/html\r\nSet-Cookie: a=b", nullptr},
                 {"image/png\r\nSet-Cookie: a=b", nullptr},
                 {"", nullptr}};
    std::string last;
    for (const auto& c : cases) {
        kd::NetworkAPI_v1_Action put;
        auto* icon = put.mutable_clearing_request()->mutable_put_group_icon();
        icon->set_id("Lamp");
        icon->set_content_type(c.type);
        icon->set_icon("picture");
        const auto answer = Ask(put);
        if (c.kept == nullptr) {
            EXPECT_EQ(answer.error_response().error(), kd::API_v1_Error_Response::BAD_REQUEST)
                << c.type;
        } else {
            EXPECT_TRUE(answer.clearing_response().has_put_group_icon()) << c.type;
            last = c.kept;
        }
        kd::NetworkAPI_v1_Action get;
        get.mutable_clearing_request()->mutable_get_group_icon()->set_id("Lamp");
        EXPECT_EQ(Ask(get).clearing_response().get_group_icon().content_type(), last) << c.type;
    }
}

// The prerolls waiting for their client: one per id, the engine's handle for a client that
// names none (never taking a client's id), a bounded number at a time, each activated once.
TEST_F(HostApiTest, PrerollsWaitUnderTheirIdsUntilActivatedOnce) {
    uint64_t nextHandle = 0;
    std::vector<uint64_t> activated;
    api_.SetPreroll([&](const fs::path&) { return ++nextHandle; },
                    [](uint64_t, const std::atomic<bool>&) { return HostApi::PrerollWait::kReady; },
                    [&](uint64_t handle) {
                        activated.push_back(handle);
                        return true;
                    });
    const auto activate = [this](uint64_t id) {
        kd::NetworkAPI_v1_Action request;
        request.mutable_preroll_request()->mutable_activate_preroll_item()->set_id(id);
        return Ask(request);
    };
    EXPECT_EQ(PrerollHymn(2).preroll_response().preroll_ready().id(), 2u);  // handle 1
    EXPECT_EQ(PrerollHymn(2).error_response().error(), kd::API_v1_Error_Response::BAD_REQUEST);
    EXPECT_EQ(PrerollHymn(0).preroll_response().preroll_ready().id(), (uint64_t{1} << 32) + 2);
    EXPECT_EQ(PrerollHymn(0).preroll_response().preroll_ready().id(), 3u);  // handle 3
    EXPECT_TRUE(activate(2).preroll_response().activate_preroll_item().success());
    EXPECT_EQ(activate(2).error_response().error(), kd::API_v1_Error_Response::NOT_FOUND);
    EXPECT_EQ(activated, std::vector<uint64_t>{1});
    for (uint64_t id = 100; id < 130; ++id) {
        ASSERT_TRUE(PrerollHymn(id).preroll_response().has_preroll_ready()) << id;
    }
    EXPECT_EQ(PrerollHymn(200).error_response().error(), kd::API_v1_Error_Response::BAD_REQUEST);
    EXPECT_TRUE(activate(100).preroll_response().activate_preroll_item().success());
    EXPECT_TRUE(PrerollHymn(200).preroll_response().has_preroll_ready());

    // A client lets go of one: nothing activates it under its id, and the next preroll of the
    // same cue gets the operation the engine prepared for it rather than one more beside it.
    const auto cancel = [this](uint64_t id) {
        kd::NetworkAPI_v1_Action request;
        request.mutable_preroll_request()->mutable_cancel_preroll_item()->set_id(id);
        return Ask(request);
    };
    const uint64_t prepared = nextHandle;  // preroll 200's
    EXPECT_TRUE(cancel(200).preroll_response().cancel_preroll_item().success());
    EXPECT_EQ(cancel(200).error_response().error(), kd::API_v1_Error_Response::NOT_FOUND);
    EXPECT_EQ(activate(200).error_response().error(), kd::API_v1_Error_Response::NOT_FOUND);
    EXPECT_TRUE(PrerollHymn(300).preroll_response().has_preroll_ready());
    EXPECT_EQ(nextHandle, prepared);
    EXPECT_TRUE(activate(300).preroll_response().activate_preroll_item().success());
    EXPECT_EQ(activated.back(), prepared);
    api_.SetPreroll({}, {}, {});
}

// The engine cannot be asked to release a prepared operation: every one it holds counts among
// the prerolls a client may have, whether a client let go of it, it was not ready in time or its
// activation was refused, and each is taken over by the next preroll of its cue; one the engine
// dropped is gone.
TEST_F(HostApiTest, PrerollsTheEngineStillHoldsCountAndAreTakenOverByTheirCue) {
    using Wait = HostApi::PrerollWait;
    uint64_t nextHandle = 0;
    std::map<uint64_t, Wait> outcomes;  // of each wait, once; else ready
    std::vector<uint64_t> waited;
    std::set<uint64_t> refused;  // activations the engine refuses
    std::vector<uint64_t> activated;
    api_.SetPreroll([&](const fs::path&) { return ++nextHandle; },
                    [&](uint64_t handle, const std::atomic<bool>&) {
                        waited.push_back(handle);
                        const auto it = outcomes.find(handle);
                        if (it == outcomes.end()) {
                            return Wait::kReady;
                        }
                        const Wait outcome = it->second;
                        outcomes.erase(it);
                        return outcome;
                    },
                    [&](uint64_t handle) {
                        activated.push_back(handle);
                        return refused.count(handle) == 0;
                    });
    // Lantern Hymn's cues 0, 1 and 2.
    const auto preroll = [this](uint64_t id, int cue) {
        kd::NetworkAPI_v1_Action request;
        auto* item = request.mutable_preroll_request()->mutable_preroll_library_item();
        item->add_path()->set_name("Evening Library");
        item->add_path()->set_name("Lantern Hymn");
        item->add_path()->set_index(cue);
        item->set_preroll_id(id);
        return Ask(request);
    };
    const auto activate = [this](uint64_t id) {
        kd::NetworkAPI_v1_Action request;
        request.mutable_preroll_request()->mutable_activate_preroll_item()->set_id(id);
        return Ask(request);
    };
    const auto cancel = [this](uint64_t id) {
        kd::NetworkAPI_v1_Action request;
        request.mutable_preroll_request()->mutable_cancel_preroll_item()->set_id(id);
        return Ask(request);
    };
    constexpr auto kBad = kd::API_v1_Error_Response::BAD_REQUEST;
    constexpr auto kFailed = kd::API_v1_Error_Response::INTERNAL_ERROR;

    // 32 prepared and let go of: no room for another cue, the same cue takes one over.
    for (uint64_t id = 1; id <= 32; ++id) {
        ASSERT_TRUE(preroll(id, 0).preroll_response().has_preroll_ready()) << id;
    }
    for (uint64_t id = 1; id <= 32; ++id) {
        ASSERT_TRUE(cancel(id).preroll_response().cancel_preroll_item().success()) << id;
    }
    EXPECT_EQ(preroll(100, 1).error_response().error(), kBad);
    EXPECT_EQ(nextHandle, 32u);
    for (uint64_t id = 101; id <= 132; ++id) {
        ASSERT_TRUE(preroll(id, 0).preroll_response().has_preroll_ready()) << id;
        ASSERT_TRUE(activate(id).preroll_response().activate_preroll_item().success()) << id;
    }
    EXPECT_EQ(nextHandle, 32u);
    EXPECT_EQ(activated.size(), 32u);

    // Not ready in time: an error, but the engine still prepares it. It counts (31 held beside
    // it leave no room for another cue), and the next preroll of its cue waits for that one
    // again rather than preparing another.
    outcomes[33] = Wait::kPending;
    EXPECT_EQ(preroll(200, 1).error_response().error(), kFailed);
    EXPECT_EQ(nextHandle, 33u);
    for (uint64_t id = 500; id <= 530; ++id) {
        ASSERT_TRUE(preroll(id, 0).preroll_response().has_preroll_ready()) << id;
    }
    EXPECT_EQ(preroll(199, 2).error_response().error(), kBad);
    EXPECT_EQ(nextHandle, 64u);
    EXPECT_EQ(preroll(201, 1).preroll_response().preroll_ready().id(), 201u);
    EXPECT_EQ(nextHandle, 64u);
    EXPECT_EQ(waited.back(), 33u);
    for (uint64_t id = 500; id <= 530; ++id) {
        ASSERT_TRUE(activate(id).preroll_response().activate_preroll_item().success()) << id;
    }

    // Its activation refused: still the engine's, taken by the next preroll of the cue.
    refused.insert(33);
    EXPECT_FALSE(activate(201).preroll_response().activate_preroll_item().success());
    EXPECT_EQ(activate(201).error_response().error(), kd::API_v1_Error_Response::NOT_FOUND);
    refused.clear();
    EXPECT_TRUE(preroll(202, 1).preroll_response().has_preroll_ready());
    EXPECT_TRUE(activate(202).preroll_response().activate_preroll_item().success());
    EXPECT_EQ(activated.back(), 33u);
    EXPECT_EQ(nextHandle, 64u);

    // Dropped by the engine: nothing to take over.
    outcomes[65] = Wait::kDropped;
    EXPECT_EQ(preroll(300, 2).error_response().error(), kFailed);
    EXPECT_TRUE(preroll(301, 2).preroll_response().has_preroll_ready());
    EXPECT_EQ(nextHandle, 66u);
    api_.SetPreroll({}, {}, {});
}

// A preroll is answered once the engine prepared its cue. One still being prepared counts among
// the prerolls a client may hold, and a host that stops cuts it short: StopPrerolls returns only
// once it has its answer (an error), and a preroll asked after that is refused without reaching
// the engine.
TEST_F(HostApiTest, APrerollWaitingForTheEngineCountsAndIsCutShortWhenTheHostStops) {
    constexpr uint64_t kPreparedAtOnce = 31;
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;   // the engine holds a preroll that it does not prepare
    bool cutShort = false;  // and that wait has ended
    uint64_t started = 0;
    api_.SetPreroll(
        [&](const fs::path&) {
            std::lock_guard lock(mutex);
            return ++started;
        },
        [&](uint64_t handle, const std::atomic<bool>& stop) {
            if (handle != kPreparedAtOnce + 1) {
                // One more is refused at once, not held.
                return handle <= kPreparedAtOnce ? HostApi::PrerollWait::kReady
                                                 : HostApi::PrerollWait::kDropped;
            }
            std::unique_lock lock(mutex);
            waiting = true;
            changed.notify_all();
            changed.wait(lock, [&] { return stop.load(); });
            cutShort = true;
            return HostApi::PrerollWait::kPending;
        },
        [](uint64_t) { return true; });
    for (uint64_t id = 1; id <= kPreparedAtOnce; ++id) {
        ASSERT_TRUE(PrerollHymn(id).preroll_response().has_preroll_ready()) << id;
    }
    // The 32nd, without an id of its client's, waits in the engine.
    kd::NetworkAPI_v1_Action held;
    std::thread engineThread([&] { held = PrerollHymn(0); });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting; }));
    }
    EXPECT_EQ(PrerollHymn(40).error_response().error(), kd::API_v1_Error_Response::BAD_REQUEST);

    api_.StopPrerolls([&] {
        std::lock_guard lock(mutex);
        changed.notify_all();
    });
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(cutShort);
    }
    engineThread.join();
    EXPECT_EQ(held.error_response().error(), kd::API_v1_Error_Response::INTERNAL_ERROR);
    // Nothing is prepared for a client any more.
    EXPECT_EQ(PrerollHymn(41).error_response().error(), kd::API_v1_Error_Response::INTERNAL_ERROR);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, kPreparedAtOnce + 1);
    }
    api_.SetPreroll({}, {}, {});
}

// A capture asks the engine to record the show's audience screen into the host's folder, with
// the codec a client named; its status follows what the engine reports of it, down to the
// capture the engine ended itself.
TEST_F(HostApiTest, CapturesRecordTheAudienceScreenAndFollowTheEnginesReports) {
    std::vector<kx::data::RecordRequest> started;
    std::vector<std::string> stopped;
    HostApi::CaptureCalls calls;
    calls.start = [&](const std::string& bytes) {
        started.emplace_back().ParseFromString(bytes);
        return 0;
    };
    calls.stop = [&](const std::string& stream) {
        stopped.push_back(stream);
        return 0;
    };
    calls.codecs = [] { return std::vector<int32_t>{0, 6}; };  // H.264, ProRes 422
    api_.SetCapture(calls, "/srv/captures");
    const auto operation = [this](bool start) {
        kd::NetworkAPI_v1_Action request;
        request.mutable_capture_request()->mutable_operation()->set_operation(
            start ? kd::API_v1_Capture_Request_Operation::start
                  : kd::API_v1_Capture_Request_Operation::stop);
        return Ask(request);
    };
    const auto status = [this] {
        kd::NetworkAPI_v1_Action request;
        request.mutable_capture_request()->mutable_get_status();
        return Ask(request).capture_response().get_status();
    };
    kd::NetworkAPI_v1_Action settings;
    auto* disk = settings.mutable_capture_request()
                     ->mutable_set_settings()
                     ->mutable_settings()
                     ->mutable_disk();
    disk->set_codec("prores 422");
    disk->set_file_location("/etc");
    disk->set_frame_rate(25);
    EXPECT_TRUE(Ask(settings).capture_response().has_set_settings());

    EXPECT_TRUE(operation(true).capture_response().has_operation());
    ASSERT_EQ(started.size(), 1u);
    const auto& stream = started[0].stream();
    EXPECT_EQ(stream.output_screen().screen_id().string(), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(stream.encoder().codec(), kx::data::Recording_Stream::CODEC_PRORES_422);
    EXPECT_EQ(stream.encoder().framerate(), kx::data::Recording_Stream::FRAME_RATE_25);
    ASSERT_EQ(stream.destinations_size(), 1);
    EXPECT_EQ(stream.destinations(0).disk().location().absolute_string(), "file:///srv/captures");
    EXPECT_EQ(stream.destinations(0).disk().container(), kx::data::Recording_Stream::CONTAINER_MOV);
    EXPECT_EQ(status().status(), kd::active);
    EXPECT_EQ(operation(true).error_response().error(), kd::API_v1_Error_Response::BAD_REQUEST);

    // The engine warns, then ends the capture itself: the disk is full.
    api_.CaptureReported(stream.id().string(), 2, 1);
    EXPECT_EQ(status().status(), kd::caution);
    api_.CaptureReported("00000000-0000-4000-8000-000000000000", 0, 0);  // another capture's
    EXPECT_EQ(status().status(), kd::caution);
    api_.CaptureReported(stream.id().string(), 0, 2);
    EXPECT_EQ(status().status(), kd::inactive);
    EXPECT_NE(status().status_text().find("disk is full"), std::string::npos);
    EXPECT_TRUE(operation(false).capture_response().has_operation());
    EXPECT_TRUE(stopped.empty());  // nothing ran any more

    // Started again and stopped by the client: the engine is told which.
    EXPECT_TRUE(operation(true).capture_response().has_operation());
    EXPECT_TRUE(operation(false).capture_response().has_operation());
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(stopped, std::vector<std::string>{started[1].stream().id().string()});
    EXPECT_EQ(status().status(), kd::inactive);
    api_.SetCapture({}, {});
}

// Settings name only a codec the engine records with (as GET encodings lists them) and a real
// frame rate; the folder goes to the engine as a file URL that reads back as that folder.
TEST_F(HostApiTest, CaptureSettingsTakeTheEnginesCodecsAndTheFolderGoesAsAnEscapedUrl) {
    std::vector<kx::data::RecordRequest> started;
    HostApi::CaptureCalls calls;
    calls.start = [&](const std::string& bytes) {
        started.emplace_back().ParseFromString(bytes);
        return 0;
    };
    calls.stop = [](const std::string&) { return 0; };
    calls.codecs = [] { return std::vector<int32_t>{1, 7}; };  // H.264 (software), ProRes 422 HQ
    api_.SetCapture(calls, "/srv/a+b c/100%#?");
    const auto put = [this](const std::string& codec, double rate) {
        kd::NetworkAPI_v1_Action request;
        auto* disk = request.mutable_capture_request()
                         ->mutable_set_settings()
                         ->mutable_settings()
                         ->mutable_disk();
        disk->set_codec(codec);
        disk->set_frame_rate(rate);
        return Ask(request);
    };
    const auto kept = [this] {
        kd::NetworkAPI_v1_Action request;
        request.mutable_capture_request()->mutable_get_settings();
        return Ask(request).capture_response().get_settings().settings().disk().codec();
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* codec;
        double rate;
        bool taken;
    } cases[] = {{"ProRes 422 HQ", 25, true},
                 {"h.264 (software)", 0, true},
                 {"", 60, true},
                 {"H.264", 30, false},  // named, not offered
                 {"ProRes 422", 30, false},
                 {"Betamax", 30, false},
                 {"ProRes 422 HQ", kNaN, false},
                 {"ProRes 422 HQ", kInf, false},
                 {"ProRes 422 HQ", -kInf, false},
                 {"ProRes 422 HQ", 240.5, false}};
    std::string last;
    for (const auto& c : cases) {
        const auto answer = put(c.codec, c.rate);
        if (c.taken) {
            EXPECT_TRUE(answer.capture_response().has_set_settings()) << c.codec << " " << c.rate;
            last = c.codec;
        } else {
            EXPECT_EQ(answer.error_response().error(), kd::API_v1_Error_Response::BAD_REQUEST)
                << c.codec << " " << c.rate;
        }
        EXPECT_EQ(kept(), last) << c.codec << " " << c.rate;  // a refused one keeps none
    }

    ASSERT_TRUE(put("ProRes 422 HQ", 25).capture_response().has_set_settings());
    kd::NetworkAPI_v1_Action start;
    start.mutable_capture_request()->mutable_operation()->set_operation(
        kd::API_v1_Capture_Request_Operation::start);
    EXPECT_TRUE(Ask(start).capture_response().has_operation());
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(started[0].stream().destinations_size(), 1);
    EXPECT_EQ(started[0].stream().destinations(0).disk().location().absolute_string(),
              "file:///srv/a%2Bb%20c/100%25%23%3F");
    EXPECT_EQ(started[0].stream().encoder().codec(),
              kx::data::Recording_Stream::CODEC_PRORES_422_HQ);
    api_.SetCapture({}, {});
}

TEST_F(HostApiTest, TriggerTheEngineRefusesOrThatHasNowhereToGoAnswersAnError) {
    accept_ = false;
    EXPECT_EQ(GroupTrigger("Refrain").error_response().error(),
              kd::API_v1_Error_Response::INTERNAL_ERROR);
    api_.SetCueTrigger({});
    EXPECT_EQ(LibraryTrigger("Evening Library", "Lantern Hymn", 0).error_response().error(),
              kd::API_v1_Error_Response::INTERNAL_ERROR);
}

// An answer is the response alone, as the engine's are (the helper makes JSON of it): never the
// request it came with, whether it answers, fails or is an edit the engine could not be handed;
// a stream's update path stays with it.
TEST_F(HostApiTest, AnswersCarryTheResponseAloneAndAStreamsPath) {
    kd::NetworkAPI_v1_Action layers;
    layers.mutable_status_request()->mutable_get_layers();
    layers.set_update_identifier("/v1/status/layers");
    kd::NetworkAPI_v1_Action unknown;
    unknown.mutable_library_request()->mutable_trigger()->set_library_id("Morning Library");
    kd::NetworkAPI_v1_Action edit;  // no data sender: the engine cannot be handed it
    edit.mutable_timer_request()->mutable_create_timer()->set_name("Offering");
    edit.mutable_timer_request()->mutable_create_timer()->mutable_countdown()->set_duration(90);
    kd::NetworkAPI_v1_Action trigger;
    trigger.mutable_library_request()->mutable_trigger()->set_library_id("0");
    trigger.mutable_library_request()->mutable_trigger()->set_presentation_id("0");
    for (const auto* request : {&layers, &unknown, &edit, &trigger}) {
        const kd::NetworkAPI_v1_Action reply = Ask(*request);
        SCOPED_TRACE(request->ShortDebugString());
        EXPECT_EQ(reply.Request_case(), kd::NetworkAPI_v1_Action::REQUEST_NOT_SET);
        EXPECT_NE(reply.Response_case(), kd::NetworkAPI_v1_Action::RESPONSE_NOT_SET);
        EXPECT_EQ(reply.update_identifier(), request->update_identifier());
    }
    EXPECT_TRUE(Ask(layers).status_response().has_get_layers());
    EXPECT_EQ(Ask(edit).error_response().error(), kd::API_v1_Error_Response::INTERNAL_ERROR);
    EXPECT_TRUE(Ask(trigger).library_response().has_triggger());
}

TEST_F(HostApiTest, TriggerMayAskTheHostAgainWhileItRuns) {
    // The engine may report the cue's resources (or a client ask) from inside the trigger: the
    // host holds no lock of its own while it runs.
    kd::NetworkAPI_v1_Action inner;
    api_.SetCueTrigger([this, &inner](const fs::path&) -> uint64_t {
        api_.ResourceState(2, "inside", kHymnS1, ZEL_RESOURCE_ACTIVATED);
        inner = Slide();
        return 1;
    });
    EXPECT_TRUE(LibraryTrigger("0", "0", 0).library_response().has_triggger());
    EXPECT_EQ(inner.status_response().get_slide().current().uuid(), kHymnS1);
}

}  // namespace
}  // namespace zelhost
