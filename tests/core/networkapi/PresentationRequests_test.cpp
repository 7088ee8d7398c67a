// The presentation area's builders: slides, texts and notes from the slide state, the slide
// index and the timeline status; the plain-text cache.

#include <gtest/gtest.h>

#include <string>

#include "core/networkapi/PresentationRequests.h"
#include "core/networkapi/ReadCacheNotice.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "groups.pb.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "url.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Presentation.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using kx::data::TriggerTransferRenderState_SlideState;

// The body goes in unescaped, so control words in it work as RTF: "x\\par y" becomes two
// paragraphs. A literal brace or backslash would have to arrive already escaped.
std::string Rtf(const std::string& body) {
    return "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 " + body + "}";
}

// A cue whose first action is a presentation slide with one element per entry of `texts` (an
// empty entry: an element without text) and the given notes.
kx::data::Cue* AddSlideCue(kx::data::Presentation& presentation, const std::string& uuid,
                           const std::vector<std::string>& texts, const std::string& notes) {
    // The presentation owns the cue, so the returned pointer must not outlive it or be deleted.
    auto* cue = presentation.add_cues();
    cue->mutable_uuid()->set_string(uuid);
    cue->set_isenabled(true);
    auto* action = cue->add_actions();
    // The label uses only the first character of the UUID, which is how kCue1 comes out as "Label
    // 1" in the expectations below.
    action->mutable_label()->set_text("Label " + uuid.substr(0, 1));
    auto* slide = action->mutable_slide()->mutable_presentation();
    for (const std::string& text : texts) {
        // The element is created before its text is looked at, so an empty entry still takes a
        // place in the slide. It then has no text message at all, which differs from a text
        // holding empty RTF.
        auto* element = slide->mutable_base_slide()->add_elements()->mutable_element();
        if (!text.empty()) {
            element->mutable_text()->set_rtf_data(Rtf(text));
        }
    }
    // Empty notes leave the field unset, so no RTF document without content is stored and the
    // parse count of the cache test stays at the real texts.
    if (!notes.empty()) {
        slide->mutable_notes()->set_rtf_data(Rtf(notes));
    }
    return cue;
}

// Each id starts with a different digit, which keeps the labels made by AddSlideCue distinct.
constexpr const char* kCue1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kCue2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kCue3 = "33333333-3333-4333-8333-333333333333";

// Builds the state that the tests below share: two slide cues, one media cue, and two groups that
// refer to them by UUID. It is returned by value, so a test can change its copy freely. Texts,
// counts and indexes are asserted literally in several tests, so a change here has to be followed
// through all of them.
TriggerTransferRenderState_SlideState SampleState() {
    TriggerTransferRenderState_SlideState state;
    auto* presentation = state.mutable_presentation();
    presentation->mutable_uuid()->set_string("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    presentation->set_name("Amazing Grace");
    AddSlideCue(*presentation, kCue1, {"A", "", "B"}, "x\\par y");
    AddSlideCue(*presentation, kCue2, {"Verse two"}, "");
    // A cue whose first action is not a slide: empty texts, its own label.
    auto* media = presentation->add_cues();
    // This cue never calls set_isenabled, so it is reported as not enabled, unlike the two made by
    // AddSlideCue.
    media->mutable_uuid()->set_string(kCue3);
    auto* mediaAction = media->add_actions();
    mediaAction->mutable_label()->set_text("Video");
    // Calling the mutable accessor is enough to make the media member present; none of its fields
    // are filled.
    mediaAction->mutable_media();

    auto* verse = presentation->add_cue_groups();
    verse->mutable_group()->set_name("Verse");
    // 0.25 has an exact binary form, so it survives the step from float to double and can be
    // compared as a double later.
    verse->mutable_group()->mutable_color()->set_red(0.25f);
    verse->mutable_group()->mutable_color()->set_alpha(1.0f);
    verse->add_cue_identifiers()->set_string("11111111-1111-4111-8111-111111111111");
    // Placed between two valid identifiers to show that a bad one is skipped without ending the
    // group: three identifiers give two slides.
    verse->add_cue_identifiers()->set_string("not a uuid");
    verse->add_cue_identifiers()->set_string("22222222-2222-4222-8222-222222222222");
    // This group gets neither a name nor a colour, to cover the defaults in the reply.
    auto* other = presentation->add_cue_groups();
    other->add_cue_identifiers()->set_string(kCue3);
    // This index is what the reply gives as the presentation id's index. No playlist is set here,
    // so there is no item from which a path could be read.
    state.set_current_playlist_index(1);
    state.set_current_cue_index(-1);
    return state;
}

// The builders read the render-state store's presentation slide state, as the requests and
// their update streams do.
class PresentationBuilders : public ::testing::Test {
protected:
    // The render-state store is shared by the whole process. Without this reset, a state set by
    // one test would still be there for the next one.
    void TearDown() override {
        zel_data::GetRenderStateStore().PresentationSlideState().Set(std::nullopt);
    }
    // Puts the state in the store and then runs the builder directly on an empty action, with no
    // request, hub or stream involved. The builder takes no state argument, so the Set must come
    // first. Passing nullopt means that there is no slide state.
    static kx::data::NetworkAPI_v1_Action ActiveFrom(
        const std::optional<TriggerTransferRenderState_SlideState>& state) {
        zel_data::GetRenderStateStore().PresentationSlideState().Set(state);
        kx::data::NetworkAPI_v1_Action reply;
        ipc_v1::presentation::FillActiveResponse(reply);
        return reply;
    }
    // Works as ActiveFrom does, but for the slide index reply.
    static kx::data::NetworkAPI_v1_Action SlideIndexFrom(
        const std::optional<TriggerTransferRenderState_SlideState>& state) {
        zel_data::GetRenderStateStore().PresentationSlideState().Set(state);
        kx::data::NetworkAPI_v1_Action reply;
        ipc_v1::presentation::FillSlideIndexResponse(reply);
        return reply;
    }
};

TEST_F(PresentationBuilders, ActiveDescribesGroupsSlidesTextsAndNotes) {
    kx::data::NetworkAPI_v1_Action reply;
    reply = ActiveFrom(SampleState());
    EXPECT_EQ(reply.update_identifier(), "/v1/presentation/active");
    const auto& presentation = reply.presentation_response().active().presentation();
    EXPECT_EQ(presentation.id().name(), "Amazing Grace");
    // Comes from current_playlist_index in the state, not from a position among cues or groups.
    EXPECT_EQ(presentation.id().index(), 1u);
    ASSERT_EQ(presentation.groups_size(), 2);
    const auto& verse = presentation.groups(0);
    EXPECT_EQ(verse.name(), "Verse");
    EXPECT_DOUBLE_EQ(verse.color().red(), 0.25);
    ASSERT_EQ(verse.slides_size(), 2);  // the identifier that is no UUID adds nothing
    // Element texts are joined with a carriage return. "A", no text and "B" give "A\r\rB", because
    // the element without text still counts as an empty entry.
    EXPECT_EQ(verse.slides(0).text(), "A\r\rB");
    // Within a single RTF text a paragraph break becomes a line feed, not the carriage return used
    // between elements.
    EXPECT_EQ(verse.slides(0).notes(), "x\ny");
    EXPECT_EQ(verse.slides(0).label(), "Label 1");
    EXPECT_TRUE(verse.slides(0).enabled());
    EXPECT_EQ(verse.slides(1).text(), "Verse two");
    const auto& other = presentation.groups(1);
    EXPECT_EQ(other.name(), "");
    // The colour message is present in the reply even though the group in the state has none.
    EXPECT_TRUE(other.has_color());
    ASSERT_EQ(other.slides_size(), 1);
    // The first action is a media action, so there is no slide to take text or notes from, while
    // the label is still read from the action.
    EXPECT_EQ(other.slides(0).text(), "");
    EXPECT_EQ(other.slides(0).notes(), "");
    EXPECT_EQ(other.slides(0).label(), "Video");
    // The sample presentation has no timeline, and the reply leaves the member out rather than
    // sending an empty one.
    EXPECT_FALSE(presentation.has_timeline());
    EXPECT_EQ(presentation.presentation_path(), "");
    EXPECT_EQ(presentation.destination(), kx::data::API_v1_Presentation::presentation);
}

TEST_F(PresentationBuilders, GroupMatchesCueUuidsWhateverTheirCase) {
    TriggerTransferRenderState_SlideState state = SampleState();
    state.mutable_presentation()->mutable_cue_groups(1)->mutable_cue_identifiers(0)->set_string(
        "33333333-3333-4333-8333-333333333333");
    state.mutable_presentation()->mutable_cues(2)->mutable_uuid()->set_string(
        "33333333-3333-4333-8333-333333333333");
    // A cue without any action: empty texts and label, no crash.
    state.mutable_presentation()->mutable_cues(2)->clear_actions();
    kx::data::NetworkAPI_v1_Action reply;
    reply = ActiveFrom(state);
    // Reading slides(0) relies on the cue being listed even though it has no actions.
    const auto& slide = reply.presentation_response().active().presentation().groups(1).slides(0);
    EXPECT_EQ(slide.label(), "");
    EXPECT_FALSE(slide.enabled());

    auto* group = state.mutable_presentation()->mutable_cue_groups(0);
    group->mutable_cue_identifiers(0)->set_string("11111111-1111-4111-8111-111111111111");
    for (char& c : *group->mutable_cue_identifiers(2)->mutable_string()) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    reply.Clear();
    reply = ActiveFrom(state);
    EXPECT_EQ(reply.presentation_response().active().presentation().groups(0).slides_size(), 2);
}

TEST_F(PresentationBuilders, PresentationPathAndTimelineComeFromTheStateWhenInRange) {
    TriggerTransferRenderState_SlideState state = SampleState();
    // One timeline cue without content is enough for the reply to carry a timeline.
    state.mutable_presentation()->mutable_timeline()->add_cues();
    auto* items = state.mutable_playlist()->mutable_items();
    // Item 0 is a header and item 1 a presentation, so the two indexes that are in range differ in
    // whether they have a path to give.
    items->add_items()->mutable_header();
    items->add_items()->mutable_presentation()->mutable_document_path()->set_absolute_string(
        "file:///shows/grace.pro");
    struct Case {
        int index;
        std::string path;
    };
    // Index 1 finds the presentation item. Index 0 finds the header, 2 is one past the end, and -5
    // and 1000 lie far outside; these four must give an empty path and must not read beyond the
    // list.
    for (const Case& c : {Case{1, "file:///shows/grace.pro"}, Case{0, ""}, Case{2, ""},
                          Case{-5, ""}, Case{1000, ""}}) {
        state.set_current_playlist_index(c.index);
        kx::data::NetworkAPI_v1_Action reply;
        reply = ActiveFrom(state);
        const auto& presentation = reply.presentation_response().active().presentation();
        EXPECT_EQ(presentation.presentation_path(), c.path) << c.index;
        // The timeline belongs to the presentation and not to the playlist item, so it is there
        // for every index tried.
        EXPECT_TRUE(presentation.has_timeline());
    }
}

TEST_F(PresentationBuilders, WithoutAPresentationTheMembersStayEmpty) {
    kx::data::NetworkAPI_v1_Action reply;
    reply = ActiveFrom(std::nullopt);
    // The member for the request kind is set even when there is nothing to report, so the client
    // can tell which request was answered.
    EXPECT_TRUE(reply.presentation_response().has_active());
    EXPECT_FALSE(reply.presentation_response().active().has_presentation());

    reply.Clear();
    reply = SlideIndexFrom(std::nullopt);
    EXPECT_EQ(reply.update_identifier(), "/v1/presentation/slide_index");
    EXPECT_TRUE(reply.presentation_response().has_slide_index());
    EXPECT_FALSE(reply.presentation_response().slide_index().has_presentation_index());

    // A slide state without a presentation still reports its index, with an empty id.
    TriggerTransferRenderState_SlideState bare;
    bare.set_current_cue_index(3);
    reply.Clear();
    reply = SlideIndexFrom(bare);
    const auto& index = reply.presentation_response().slide_index().presentation_index();
    EXPECT_EQ(index.index(), 3u);
    EXPECT_EQ(index.presentation_id().uuid(), "");
    // This is -1 seen as an unsigned 32-bit number. Without a presentation the id reports no
    // position, although `bare` never had a playlist index set.
    EXPECT_EQ(index.presentation_id().index(), 4294967295u);
}

TEST_F(PresentationBuilders, SlideIndexAndTimelineStatus) {
    kx::data::NetworkAPI_v1_Action reply;
    reply = SlideIndexFrom(SampleState());
    const auto& index = reply.presentation_response().slide_index().presentation_index();
    EXPECT_EQ(index.index(), 4294967295u);  // current cue -1
    EXPECT_EQ(index.presentation_id().name(), "Amazing Grace");

    kx::data::TriggerTransferRenderState_TimelineState timeline;
    timeline.set_active(true);
    timeline.set_current_time(12.5f);
    reply.Clear();
    // Unlike the other two builders, this one takes its state as an argument, so the store is not
    // touched here.
    ipc_v1::presentation::FillTimelineStatusResponse(timeline, reply);
    EXPECT_EQ(reply.update_identifier(), "/v1/presentation/active/timeline");
    const auto& status = reply.presentation_response().active_presentation_timeline_status();
    EXPECT_TRUE(status.is_running());
    // 12.5 is exact in binary, so the float from the state equals the double in the reply.
    EXPECT_DOUBLE_EQ(status.current_time(), 12.5);
}

TEST_F(PresentationBuilders, SlideTextsAreParsedOncePerDistinctText) {
    // The cache outlives single tests, so texts read by earlier ones could still be in it.
    // Clearing it first is what makes the exact count below independent of test order.
    ipc_v1::presentation::ClearPlainTextCache();
    const TriggerTransferRenderState_SlideState state = SampleState();
    kx::data::NetworkAPI_v1_Action first;
    first = ActiveFrom(state);
    const std::size_t parses = ipc_v1::presentation::GetPlainTextCacheStats().parses;
    EXPECT_EQ(parses, 4u);  // A, B, x/y notes, "Verse two"

    kx::data::NetworkAPI_v1_Action second;
    second = ActiveFrom(state);
    // The same texts a second time come from the cache, so the count stays at 4.
    EXPECT_EQ(ipc_v1::presentation::GetPlainTextCacheStats().parses, parses);
    // Comparing the serialized replies shows that cached texts give the same result as freshly
    // parsed ones.
    EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());

    // Editing one slide re-reads that text only.
    TriggerTransferRenderState_SlideState edited = state;
    // Changes the only element of the second cue. The other three texts keep their content and are
    // found again, so the count goes from 4 to 5.
    edited.mutable_presentation()
        ->mutable_cues(1)
        ->mutable_actions(0)
        ->mutable_slide()
        ->mutable_presentation()
        ->mutable_base_slide()
        ->mutable_elements(0)
        ->mutable_element()
        ->mutable_text()
        ->set_rtf_data(Rtf("Verse 2 edited"));
    kx::data::NetworkAPI_v1_Action third;
    third = ActiveFrom(edited);
    EXPECT_EQ(ipc_v1::presentation::GetPlainTextCacheStats().parses, parses + 1);
    // The second cue is slide 1 of the first group because the invalid identifier between the two
    // valid ones adds no slide.
    EXPECT_EQ(third.presentation_response().active().presentation().groups(0).slides(1).text(),
              "Verse 2 edited");
}

TEST_F(PresentationBuilders, MalformedRtfGivesWhatCanBeRead) {
    EXPECT_EQ(ipc_v1::presentation::RtfToPlainText(""), "");
    EXPECT_NO_THROW(ipc_v1::presentation::RtfToPlainText("{\\rtf1 {{{{ \\u99999999999 \xff\xfe"));
}

// Sends whole requests through the network API instead of calling the builders, and looks at both
// the direct answers and the updates that the hub records. A test changes the state with SetState,
// delivers the change with SettleStores and moves the stream clock with AdvanceStreams.
class PresentationArea : public zel::test::NetworkApiTest {
protected:
    void SetUp() override {
        NetworkApiTest::SetUp();
        kx::data::ResolvedFeatureFlags flags;
        // With this flag off the engine answers no presentation request, as the end of the first
        // test shows.
        flags.set_core_networkapi_presentation(true);
        zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    }

    // Selects the request member by its field number through reflection, so a test can loop over
    // kinds. The member is sent empty. The number must belong to an existing message field, since
    // the lookup returns null otherwise. An empty result means that the engine gave no answer of
    // its own.
    std::optional<kx::data::NetworkAPI_v1_Action> Ask(int kind) {
        kx::data::NetworkAPI_v1_Action request;
        auto* presentation = request.mutable_presentation_request();
        presentation->GetReflection()->MutableMessage(
            presentation, presentation->GetDescriptor()->FindFieldByNumber(kind));
        return Send(request);
    }

    static void SetState(const std::optional<TriggerTransferRenderState_SlideState>& state) {
        zel_data::GetRenderStateStore().PresentationSlideState().Set(state);
    }

    // Returns copies in the order in which the hub holds them, so back() is the newest entry for
    // that path.
    std::vector<kx::data::NetworkAPI_v1_Action> UpdatesAt(const std::string& path) {
        std::vector<kx::data::NetworkAPI_v1_Action> found;
        for (const auto& update : hub_->Updates()) {
            if (update.update_identifier() == path) {
                found.push_back(update);
            }
        }
        return found;
    }
};

TEST_F(PresentationArea, FeatureFlagAndHostKinds) {
    // The numbers left out of this list are 1, 3 and 11, the kinds the engine answers itself.
    for (int kind : {2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}) {
        EXPECT_FALSE(Ask(kind)) << kind;
    }
    // A default flags message has the presentation flag off, so even kind 1, which is answered
    // otherwise, gets no answer.
    zel_data::GetWorkspaceStore().FeatureFlags().Set(kx::data::ResolvedFeatureFlags());
    EXPECT_FALSE(Ask(1));
}

TEST_F(PresentationArea, AnswersWithoutASlideState) {
    auto reply = Ask(1);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->presentation_response().has_active());
    EXPECT_EQ(reply->update_identifier(), "/v1/presentation/active");
    reply = Ask(3);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->presentation_response().has_slide_index());
    reply = Ask(11);
    ASSERT_TRUE(reply);
    // Unlike the first two kinds, the timeline status has no empty form: without a slide state it
    // is an error.
    EXPECT_EQ(reply->error_response().error(), kx::data::API_v1_Error_Response::NOT_FOUND);
    EXPECT_FALSE(reply->has_update_identifier());
    // The timeline monitor is made all the same; the fourth entry tells the helper's read cache.
    EXPECT_NE(ipc_v1::MonitorRegistry::Find<ipc_v1::ReadCacheNotice>(), nullptr);
    // Three entries come from the requests 1, 3 and 11, and the fourth is the notice.
    EXPECT_EQ(ipc_v1::MonitorRegistry::Size(), 4u);
}

TEST_F(PresentationArea, ActiveAndSlideIndexStreamsSendABurstOnceAfterItsLastChange) {
    SetState(SampleState());
    // Settling before the requests keeps this first state from counting as a change once the
    // streams exist.
    SettleStores();
    // Asking is what starts the stream for each path; without the two requests no updates would
    // follow.
    ASSERT_TRUE(Ask(1));
    ASSERT_TRUE(Ask(3));
    // A burst of slide changes 40 ms apart goes out once, 100 ms after its last change, with the
    // newest index; nothing is sent while the burst lasts.
    for (int cue = 0; cue < 5; ++cue) {
        TriggerTransferRenderState_SlideState state = SampleState();
        state.set_current_cue_index(cue);
        SetState(state);
        SettleStores();
        // 40 ms is shorter than the 100 ms of quiet the stream waits for, so each change of the
        // burst starts the wait again.
        AdvanceStreams(40);
    }
    EXPECT_TRUE(UpdatesAt("/v1/presentation/slide_index").empty());  // 40 ms after the last
    // 40 ms from the last round and 59 here make 99, one short of the limit; the single
    // millisecond after it completes the 100.
    AdvanceStreams(59);
    EXPECT_TRUE(UpdatesAt("/v1/presentation/slide_index").empty());
    AdvanceStreams(1);
    const auto indexes = UpdatesAt("/v1/presentation/slide_index");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes.back().presentation_response().slide_index().presentation_index().index(),
              4u);
    // The presentation itself never changed, so its stream stayed quiet.
    EXPECT_TRUE(UpdatesAt("/v1/presentation/active").empty());
}

TEST_F(PresentationArea, TimelineStatusAtMostOncePerSecond) {
    TriggerTransferRenderState_SlideState state = SampleState();
    SetState(state);
    SettleStores();
    auto reply = Ask(11);
    ASSERT_TRUE(reply);
    // A slide state without a timeline state gets a normal answer that says not running, whereas
    // no slide state at all gives NOT_FOUND.
    EXPECT_FALSE(reply->presentation_response().active_presentation_timeline_status().is_running());

    // Works on the `state` of the test by reference, so each call differs from the one before only
    // in its timeline.
    const auto moveTo = [&](float time) {
        state.mutable_timeline_state()->set_active(true);
        state.mutable_timeline_state()->set_current_time(time);
        SetState(state);
        SettleStores();
    };
    moveTo(1.0f);  // first change after a quiet second: at once
    EXPECT_EQ(UpdatesAt("/v1/presentation/active/timeline").size(), 1u);
    AdvanceStreams(300);
    moveTo(1.3f);
    AdvanceStreams(300);
    moveTo(1.6f);  // re-arms for the rest of the second; only the newest goes out
    EXPECT_EQ(UpdatesAt("/v1/presentation/active/timeline").size(), 1u);
    // 300, 300 and 400 ms make up the full second since the first update, which is when the
    // waiting one may go out.
    AdvanceStreams(400);
    const auto updates = UpdatesAt("/v1/presentation/active/timeline");
    // One update for 1.0 and one for 1.6; the value 1.3 was replaced before it could be sent.
    ASSERT_EQ(updates.size(), 2u);
    // The reply holds a double made from a float, and 1.6 is not exact in binary, so it is turned
    // back into a float before comparing.
    EXPECT_FLOAT_EQ(static_cast<float>(updates[1]
                                           .presentation_response()
                                           .active_presentation_timeline_status()
                                           .current_time()),
                    1.6f);

    // Other slide changes, and the slide state going away, send nothing.
    state.set_current_cue_index(2);
    SetState(state);
    SetState(std::nullopt);
    SettleStores();
    // Two seconds is longer than the one-second limit, so an update that was only being held back
    // would have shown up by now.
    AdvanceStreams(2000);
    EXPECT_EQ(UpdatesAt("/v1/presentation/active/timeline").size(), 2u);
}

}  // namespace
