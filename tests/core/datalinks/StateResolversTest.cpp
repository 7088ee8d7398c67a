// The resolvers that read the show's state from the stores: stage message, auto-advance time,
// chord chart, presentation, playlist and copyright.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataLinkTestSupport.h"
#include "ccli.pb.h"
#include "core/datalinks/AutoAdvanceTimeDataLinkResolver.h"
#include "core/datalinks/ChordChartDataLinkResolver.h"
#include "core/datalinks/CopyrightDataLinkResolver.h"
#include "core/datalinks/PlaylistDataLinkResolver.h"
#include "core/datalinks/PresentationDataLinkResolver.h"
#include "core/datalinks/StageMessageDataLinkResolver.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "kxtext/TextDocument.h"

namespace zel {
namespace {

using Link = kx::data::Slide_Element_DataLink;
using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using testing::Paragraphs;
using testing::UuidText;

// Equal numbers have to give equal ids, since cues, groups, arrangements and the selected or
// current one are matched through them.
kx::data::UUID StateId(int n) {
    kx::data::UUID id;
    id.set_string(UuidText(n));
    return id;
}

std::string Text(const kxtext::TextDocument& doc) {
    std::string out;
    doc.GetAllText().toUTF8String(out);
    return out;
}

// Stores are process-wide: every test starts and ends with them empty.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        zel_data::GetRenderStateStore().ResetForTesting();
        zel_data::GetWorkspaceStore().ResetForTesting();
    }
    // Resolvers that keep a copy fed by the stores see a new value just after its notification has
    // run, so tests of those call this between Set and Resolve. The stage message, read from the
    // store when the link is resolved, is tested without it.
    static void Settle() {
        zel_data::GetRenderStateStore().WaitForPendingNotifications();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    }
    // Resolves `link` into a document holding "before" and returns its text and the result.
    static std::pair<std::string, bool> Resolve(IDataLinkResolver& resolver, const Link& link,
                                                const DataLinkState& state = DataLinkState()) {
        auto doc = std::make_shared<kxtext::TextDocument>();
        // "before" in the result means that the resolver wrote nothing. Together with the returned
        // flag this separates an emptied text, {"", true}, from a link that is not served,
        // {"before", false}.
        doc->InsertText(0, "before", std::nullopt);
        const bool result = resolver.ResolveTextWithState(link, doc, state);
        return {Text(*doc), result};
    }
    static std::string Placeholder(IDataLinkResolver& resolver, const Link& link) {
        auto doc = std::make_shared<kxtext::TextDocument>();
        doc->InsertText(0, "before", std::nullopt);
        resolver.PlaceholderText(link, doc);
        return Text(*doc);
    }
    // A state passed with the call takes the place of the store's layers, which lets a test check
    // one case without setting a store or waiting for it.
    static DataLinkState WithSlideState(const SlideState& slideState) {
        DataLinkState state;
        state.slide_state = slideState;
        return state;
    }
};

TEST_F(StoreTest, StageMessageShowsTheStoredTextLineByLine) {
    StageMessageDataLinkResolver resolver;
    Link link;
    link.mutable_stage_message();
    // Followed by no Settle: the message has to be visible to the very next ResolveText.
    zel_data::GetRenderStateStore().StageMessage().Set(std::string("Doors open\nin 5"));
    auto doc = std::make_shared<kxtext::TextDocument>();
    EXPECT_TRUE(resolver.ResolveText(link, doc));
    EXPECT_EQ(Paragraphs(*doc), (std::vector<std::string>{"Doors open", "in 5"}));

    // An empty message is a value like others: the old text must go and the link still counts as
    // answered.
    zel_data::GetRenderStateStore().StageMessage().Set(std::string());
    EXPECT_EQ(Resolve(resolver, link), std::make_pair(std::string(), true));
    EXPECT_EQ(Placeholder(resolver, link), "TEXT_LINK_STAGE_MESSAGE_title");
}

TEST_F(StoreTest, AutoAdvanceTimeByLayer) {
    AutoAdvanceTimeDataLinkResolver resolver;
    auto& store = zel_data::GetRenderStateStore();
    SlideState presentation;
    presentation.mutable_auto_advance()->set_active(true);
    // Just under 2.5, to check the rounding: at two decimals it must read "02.50", while cutting
    // off the digits would give "02.49".
    presentation.mutable_auto_advance()->set_remaining_time(2.4996f);
    store.PresentationSlideState().Set(presentation);
    SlideState announcement;
    // Has 30 seconds left but is not active. The expected zero shows that the remaining time of a
    // stopped advance is not displayed.
    announcement.mutable_auto_advance()->set_active(false);
    announcement.mutable_auto_advance()->set_remaining_time(30.0f);
    store.AnnouncementSlideState().Set(announcement);

    struct Case {
        int source;
        int second_style;  // Timer_Format second field; millisecond style long
        std::string text;
        bool result;
    };
    using Format = kx::data::Timer_Format;
    // Source 0 reads the presentation layer and 1 the announcement layer. 2 is outside the
    // enumeration, so the text stays and the result is false.
    const Case cases[] = {
        {0, Format::STYLE_LONG, "02.50", true},
        {1, Format::STYLE_LONG, "00.00", true},  // not active: zero
        {2, Format::STYLE_LONG, "before", false},
    };
    for (const Case& c : cases) {
        Link link;
        auto* settings = link.mutable_auto_advance_time_remaining();
        settings->set_auto_advance_source(
            static_cast<
                kx::data::Slide_Element_DataLink_AutoAdvanceTimeRemaining_AutoAdvanceSource>(
                c.source));
        // Hours and minutes are switched off, so that the text consists of two-digit seconds and
        // the two digits after the point.
        settings->mutable_timer_format()->set_hour(Format::STYE_NONE);
        settings->mutable_timer_format()->set_minute(Format::STYE_NONE);
        settings->mutable_timer_format()->set_second(
            static_cast<kx::data::Timer_Format_Style>(c.second_style));
        settings->mutable_timer_format()->set_millisecond(Format::STYLE_LONG);
        EXPECT_EQ(Resolve(resolver, link), std::make_pair(c.text, c.result)) << c.source;
    }
}

// The chart of the current cue's slide comes before that of the whole presentation, and a current
// cue that is not in the presentation gets no chart at all.
TEST_F(StoreTest, ChordChartPrefersTheSlideChartAndMatchesCuesExactly) {
    ChordChartDataLinkResolver resolver;
    SlideState state;
    auto* presentation = state.mutable_presentation();
    presentation->mutable_chord_chart()->mutable_local()->set_path("deck.pdf");
    auto* cue = presentation->add_cues();
    *cue->mutable_uuid() = StateId(1);
    *state.mutable_current_cue() = StateId(1);
    Link link;
    link.mutable_chord_chart();

    auto fillFor = [&](const SlideState& slideState) {
        kx::data::Graphics_Fill fill;
        // Switched on beforehand, so that a fill turned off for want of a chart can be seen as a
        // change made by the resolver.
        fill.set_enable(true);
        // The link is answered in each of the three cases, also when no cue matches; it is the
        // enable flag of the fill that tells whether there is a chart.
        EXPECT_TRUE(resolver.ResolveFillWithState(link, fill, WithSlideState(slideState)));
        return fill;
    };
    EXPECT_EQ(fillFor(state).media().image().file().local_url().local().path(), "deck.pdf");

    // Adds to the cue inside the same state, which still has "deck.pdf" for the presentation. The
    // next call therefore has both charts to choose from.
    cue->add_actions()
        ->mutable_slide()
        ->mutable_presentation()
        ->mutable_chord_chart()
        ->mutable_local()
        ->set_path("slide.pdf");
    EXPECT_EQ(fillFor(state).media().image().file().local_url().local().path(), "slide.pdf");

    // Compared character for character: another letter case is another cue.
    SlideState upper = state;
    std::string id = UuidText(1);
    for (char& c : id) {
        // toupper is defined just for unsigned char values and EOF, hence the cast before the
        // call.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The added letter makes the id differ even if the UUID text has no letters for toupper to
    // change.
    upper.mutable_current_cue()->set_string(id + "A");
    // The presentation's own chart is not used as a fallback here: with an unknown current cue the
    // fill is switched off.
    EXPECT_FALSE(fillFor(upper).enable());

    // Without a slide state of its own: the presentation layer's.
    zel_data::GetRenderStateStore().PresentationSlideState().Set(state);
    kx::data::Graphics_Fill fill;
    // The call carries no slide state, so the chart has to come from the state just put into the
    // store.
    EXPECT_TRUE(resolver.ResolveFillWithState(link, fill, DataLinkState()));
    EXPECT_TRUE(fill.has_media());

    kx::data::Graphics_Fill placeholder;
    resolver.PlaceholderFill(link, placeholder);
    EXPECT_FLOAT_EQ(placeholder.color().alpha(), 1.0f);
}

// The number picks the arrangement: 1 is "Short", 2 exists but has no name, another value such as
// 9 selects an id that no arrangement has, and 0 leaves the selection unset.
SlideState PresentationState(const std::string& name, int arrangement) {
    SlideState state;
    auto* presentation = state.mutable_presentation();
    presentation->set_name(name);
    // Looks like RTF on purpose. The notes link must show it as it stands, as two plain
    // paragraphs, and not interpret it.
    presentation->set_notes("{\\rtf1 raw}\nsecond line");
    auto* shortOne = presentation->add_arrangements();
    *shortOne->mutable_uuid() = StateId(1);
    shortOne->set_name("Short");
    auto* unnamed = presentation->add_arrangements();
    *unnamed->mutable_uuid() = StateId(2);
    if (arrangement != 0) {
        *presentation->mutable_selected_arrangement() = StateId(arrangement);
    }
    return state;
}

TEST_F(StoreTest, PresentationNameCarriesTheArrangementInForce) {
    struct Case {
        int arrangement;
        std::string name;
    };
    // An arrangement that exists adds its brackets even if its name is empty, which leaves two
    // spaces between them. An id without an arrangement gives the bare presentation name.
    const Case cases[] = {
        {1, "Opening - [ Short ]"},
        {2, "Opening - [  ]"},
        {9, "Opening"},
    };
    PresentationDataLinkResolver resolver;
    Link link;
    link.mutable_presentation();
    for (const Case& c : cases) {
        EXPECT_EQ(
            Resolve(resolver, link, WithSlideState(PresentationState("Opening", c.arrangement))),
            std::make_pair(c.name, true))
            << c.arrangement;
    }
}

TEST_F(StoreTest, PresentationTextsFollowEachLayerAndOutliveAClear) {
    PresentationDataLinkResolver resolver;
    auto& store = zel_data::GetRenderStateStore();
    store.PresentationSlideState().Set(PresentationState("Sermon", 1));
    store.AnnouncementSlideState().Set(PresentationState("Loop", 0));
    // This resolver answers from what the notifications brought it, so both layers have to be
    // delivered before the first link is resolved.
    Settle();

    Link name;
    name.mutable_presentation();
    // The first link leaves the source unset and means the presentation layer; this one asks for
    // the announcement layer. The names "Sermon" and "Loop" show which was read.
    Link announcement;
    announcement.mutable_presentation()->set_presentation_source(
        kx::data::Slide_Element_DataLink_Presentation::PRESENTATION_SOURCE_ANNOUNCEMENT);
    Link notes;
    notes.mutable_presentation_notes();
    EXPECT_EQ(Resolve(resolver, name).first, "Sermon - [ Short ]");
    EXPECT_EQ(Resolve(resolver, announcement).first, "Loop");
    auto doc = std::make_shared<kxtext::TextDocument>();
    EXPECT_TRUE(resolver.ResolveTextWithState(notes, doc, DataLinkState()));
    EXPECT_EQ(Paragraphs(*doc), (std::vector<std::string>{"{\\rtf1 raw}", "second line"}));

    // The layer is cleared: the last presentation stays.
    store.PresentationSlideState().Set(std::optional<SlideState>());
    Settle();
    // A cleared layer does not empty the text: the resolver holds on to the last presentation it
    // was given.
    EXPECT_EQ(Resolve(resolver, name).first, "Sermon - [ Short ]");

    // A slide state without a presentation gives empty text; another link kind is not served.
    EXPECT_EQ(Resolve(resolver, name, WithSlideState(SlideState())),
              std::make_pair(std::string(), true));
    Link other;
    other.mutable_stage_message();
    // Just a link of another kind gives false. A missing presentation, or a source outside the
    // enumeration as below, is answered with empty text.
    EXPECT_EQ(Resolve(resolver, other), std::make_pair(std::string("before"), false));
    Link outside;
    outside.mutable_presentation()->set_presentation_source(
        static_cast<kx::data::Slide_Element_DataLink_Presentation_PresentationSource>(5));
    EXPECT_EQ(Resolve(resolver, outside).first, "");
    EXPECT_EQ(Placeholder(resolver, notes), "TEXT_LINK_PRESENTATION_NOTES_title");
}

// Welcome (header), A (arrangement Short), B (hidden), Sermon (header), C, a placeholder linked
// to D, a Planning Center header.
SlideState PlaylistState(int index, bool currentPosition = false) {
    SlideState state;
    auto* playlist = state.mutable_playlist();
    playlist->set_name("Sunday");
    auto* items = playlist->mutable_items();
    // Positions follow from the order of the calls: Welcome 0, A 1, B 2, Sermon 3, C 4, the
    // placeholder 5 and Closing 6. The cases in the next test depend on these numbers, so an item
    // added in between shifts them.
    auto add = [&](const std::string& name) {
        auto* item = items->add_items();
        item->set_name(name);
        return item;
    };
    add("Welcome")->mutable_header();
    add("A")->mutable_presentation()->set_arrangement_name("Short");
    auto* hidden = add("B");
    hidden->mutable_presentation();
    // Hidden items are passed over: after A, the next item is C and not B.
    hidden->set_is_hidden(true);
    add("Sermon")->mutable_header();
    add("C")->mutable_presentation();
    auto* linked = add("slot")->mutable_placeholder()->mutable_linked_data();
    // The placeholder's own name is "slot", but the texts expect the name and arrangement of what
    // it is linked to, "D" and "Long".
    linked->set_name("D");
    linked->mutable_presentation()->set_arrangement_name("Long");
    add("Closing")->mutable_planning_center()->mutable_item()->set_item_type(
        kx::data::PlanningCenterPlan_PlanItem::PLAN_ITEM_TYPE_HEADER);
    state.set_current_playlist_index(index);
    // Marks the state as a report of where the show now stands. The playlist resolver uses it to
    // choose between the layers.
    state.set_is_current_position(currentPosition);
    return state;
}

TEST_F(StoreTest, PlaylistTextsByPosition) {
    using Item = kx::data::Slide_Element_DataLink_PlaylistItem;
    struct Case {
        int index;
        std::vector<std::string> texts;  // current(+arr), next(+arr), header, next header, list
    };
    // From A at 1, the next item skips hidden B and the header and is C. At 0 the current item is
    // a header, so there is no item name, but it is its own current header. At 7, past the end,
    // just the playlist name remains. At -4 nothing is current, and the first item and first
    // header come next.
    const Case cases[] = {
        {1, {"A - [ Short ]", "C", "Welcome", "Sermon", "Sunday"}},
        {0, {"", "A - [ Short ]", "Welcome", "Sermon", "Sunday"}},
        {4, {"C", "D - [ Long ]", "Sermon", "Closing", "Sunday"}},
        {5, {"D - [ Long ]", "", "Sermon", "Closing", "Sunday"}},
        {7, {"", "", "", "", "Sunday"}},
        {-4, {"", "A - [ Short ]", "", "Welcome", "Sunday"}},
    };
    PlaylistDataLinkResolver resolver;
    for (const Case& c : cases) {
        const DataLinkState state = WithSlideState(PlaylistState(c.index));
        // The source number is also the index into texts, so both must keep the same order, and
        // each case needs five texts.
        for (int source = 0; source < 5; ++source) {
            Link link;
            link.mutable_playlist_item()->set_playlistitemsource(
                static_cast<Item::PlaylistItemSourceType>(source));
            // On for all sources. Items without an arrangement, such as C, and headers must come
            // out without brackets.
            link.mutable_playlist_item()->set_showarrangement(true);
            EXPECT_EQ(Resolve(resolver, link, state).first, c.texts[source])
                << c.index << " source " << source;
        }
    }
    Link outside;
    outside.mutable_playlist_item()->set_playlistitemsource(
        static_cast<Item::PlaylistItemSourceType>(9));
    // A source outside the enumeration empties the text, and its placeholder is empty as well,
    // there being no title to show.
    EXPECT_EQ(Resolve(resolver, outside, WithSlideState(PlaylistState(1))).first, "");
    EXPECT_EQ(Placeholder(resolver, outside), "");
}

TEST_F(StoreTest, PlaylistFollowsTheLayerThatReportedTheCurrentPosition) {
    PlaylistDataLinkResolver resolver;
    auto& store = zel_data::GetRenderStateStore();
    // Flagged as the current position and given another playlist name, so the name alone shows
    // which layer was followed.
    SlideState announcement = PlaylistState(4, true);
    announcement.mutable_playlist()->set_name("Loop");
    store.PresentationSlideState().Set(PlaylistState(1));
    Settle();
    Link link;
    link.mutable_playlist_item()->set_playlistitemsource(
        kx::data::Slide_Element_DataLink_PlaylistItem::PLAYLIST_ITEM_SOURCE_TYPE_PARENT_PLAYLIST);
    // No layer has reported a current position yet, and the presentation layer is the one that is
    // followed.
    EXPECT_EQ(Resolve(resolver, link).first, "Sunday");

    store.AnnouncementSlideState().Set(announcement);
    Settle();
    EXPECT_EQ(Resolve(resolver, link).first, "Loop");
    // The flag is cleared in the store without a notification, so the same report is a change.
    {
        const auto stored = store.AnnouncementSlideState().Snapshot();
        ASSERT_TRUE(stored.has_value());
        EXPECT_FALSE(stored->is_current_position());
    }
    // Set tells whether the value changed. The state is the same as before, but the stored flag
    // was cleared, so this must be true; otherwise a repeated report from the same layer would go
    // unnoticed.
    EXPECT_TRUE(store.AnnouncementSlideState().Set(announcement));
    // Settled before the next report: notifications of two properties run in either order.
    Settle();

    // The presentation layer now reports the position, and the resolver has to go back to it
    // although the announcement state is still in the store.
    store.PresentationSlideState().Set(PlaylistState(2, true));
    Settle();
    EXPECT_EQ(Resolve(resolver, link).first, "Sunday");
    // A link with its own slide state answers from it alone.
    EXPECT_EQ(Resolve(resolver, link, WithSlideState(announcement)).first, "Loop");
}

// A presentation of cues 1..4 in one group; `disabled` cues are switched off.
SlideState CopyrightState(int currentIndex, std::vector<int> disabled, bool display = true) {
    // The index counts from 0 and the ids from 1, so index 2 makes cue 3 the current one.
    SlideState state;
    auto* presentation = state.mutable_presentation();
    auto* group = presentation->add_cue_groups();
    *group->mutable_group()->mutable_uuid() = StateId(100);
    for (int cue = 1; cue <= 4; ++cue) {
        *group->add_cue_identifiers() = StateId(cue);
        auto* added = presentation->add_cues();
        *added->mutable_uuid() = StateId(cue);
        added->set_isenabled(std::find(disabled.begin(), disabled.end(), cue) == disabled.end());
    }
    auto* ccli = presentation->mutable_ccli();
    ccli->set_song_title("Song");
    // A year of 0 stands for no year: the texts built from it are expected to have nothing in its
    // place.
    ccli->set_copyright_year(0);
    ccli->set_display(display);
    state.set_current_cue_index(currentIndex);
    *state.mutable_current_cue() = StateId(currentIndex + 1);
    return state;
}

kx::data::CopyrightLayout TitleYearLayout() {
    kx::data::CopyrightLayout layout;
    auto add = [&](kx::data::CopyrightLayout_TokenType type, const std::string& text) {
        auto* token = layout.add_tokens();
        token->set_token_type(type);
        token->set_text(text);
    };
    add(kx::data::CopyrightLayout_TokenType_Title, "");
    add(kx::data::CopyrightLayout_TokenType_Text, " (c) ");
    add(kx::data::CopyrightLayout_TokenType_CopyrightYear, "");
    add(kx::data::CopyrightLayout_TokenType_Text, ".");
    return layout;
}

TEST_F(StoreTest, CopyrightShowsOnTheChosenEnabledSlides) {
    using Doc = kx::data::CCLIDocument;
    struct Case {
        Doc::DisplayType type;
        int index;
        std::vector<int> disabled;
        bool shows;
    };
    // First and last are counted among the enabled cues. With 1 and 2 disabled, index 2 is the
    // first slide; with 4 disabled, index 2 is the last. Index 3 is then a disabled cue and shows
    // nothing, although it ends the list.
    const Case cases[] = {
        {Doc::DISPLAY_TYPE_FIRST_SLIDE, 0, {}, true},
        {Doc::DISPLAY_TYPE_FIRST_SLIDE, 1, {}, false},
        {Doc::DISPLAY_TYPE_FIRST_SLIDE, 2, {1, 2}, true},
        {Doc::DISPLAY_TYPE_LAST_SLIDE, 3, {}, true},
        {Doc::DISPLAY_TYPE_LAST_SLIDE, 2, {4}, true},
        {Doc::DISPLAY_TYPE_LAST_SLIDE, 3, {4}, false},
        {Doc::DISPLAY_TYPE_FIRST_AND_LAST_SLIDE, 3, {}, true},
        {Doc::DISPLAY_TYPE_ALL_SLIDES, 1, {}, true},
    };
    Doc document;
    document.set_enable_ccli_display(true);
    const kx::data::CopyrightLayout layout = TitleYearLayout();
    for (const Case& c : cases) {
        document.set_display_type(c.type);
        // New for each case, so a text left by the case before cannot make a later one pass.
        CopyrightDataLinkResolver::CopyrightState state;
        // The position rule is called directly with its three inputs, without a resolver or the
        // stores, so there is nothing to wait for.
        CopyrightDataLinkResolver::UpdateCopyrightPosition(
            state, CopyrightState(c.index, c.disabled), document, layout);
        EXPECT_EQ(state.show_copyright, c.shows) << c.type << " at " << c.index;
        EXPECT_EQ(state.text, c.shows ? "Song (c) ." : "") << c.type << " at " << c.index;
        // Where the notice is not shown, its placeholder text is empty too.
        EXPECT_EQ(state.placeholder_text, c.shows ? "Title (c) Copyright Year." : "");
    }

    document.set_display_type(Doc::DISPLAY_TYPE_ALL_SLIDES);
    CopyrightDataLinkResolver::CopyrightState state;
    // Display is switched off in the song itself, which must win over a document that asks for all
    // slides.
    CopyrightDataLinkResolver::UpdateCopyrightPosition(state, CopyrightState(0, {}, false),
                                                       document, layout);
    EXPECT_EQ(state.text, "");
    // The reverse case: the song allows display and the document forbids it. Both have to agree
    // for a text to appear.
    document.set_enable_ccli_display(false);
    CopyrightDataLinkResolver::UpdateCopyrightPosition(state, CopyrightState(0, {}), document,
                                                       layout);
    EXPECT_EQ(state.text, "");
}

TEST_F(StoreTest, CopyrightOnTimelineSlides) {
    using Doc = kx::data::CCLIDocument;
    SlideState oneCue = CopyrightState(0, {});
    oneCue.set_trigger_source(SlideState::Timeline);
    auto* entry = oneCue.mutable_presentation()->mutable_timeline()->add_cues();
    *entry->mutable_cue_id() = StateId(1);
    // An entry with an action and no cue. It must not count as a slide, so the slide count stays
    // at 1.
    oneCue.mutable_presentation()->mutable_timeline()->add_cues()->mutable_action();
    Doc document;
    document.set_enable_ccli_display(true);
    CopyrightDataLinkResolver::CopyrightState state;
    document.set_display_type(Doc::DISPLAY_TYPE_LAST_SLIDE);
    CopyrightDataLinkResolver::UpdateCopyrightPosition(state, oneCue, document, TitleYearLayout());
    EXPECT_EQ(state.slide_count, 1);
    // A timeline with a single slide is taken as the first slide: "last slide" alone does not show
    // the notice, while "first and last" below does.
    EXPECT_FALSE(state.show_copyright);
    document.set_display_type(Doc::DISPLAY_TYPE_FIRST_AND_LAST_SLIDE);
    CopyrightDataLinkResolver::UpdateCopyrightPosition(state, oneCue, document, TitleYearLayout());
    EXPECT_TRUE(state.show_copyright);
}

TEST_F(StoreTest, CopyrightCacheFollowsTheStores) {
    // Created while the stores are empty, so what it shows later can have come just through their
    // notifications.
    CopyrightDataLinkResolver resolver;
    Link link;
    link.mutable_ccli_text();
    // With nothing in the stores the link is still served: the text is emptied and the result is
    // true.
    EXPECT_EQ(Resolve(resolver, link), std::make_pair(std::string(), true));

    auto& workspace = zel_data::GetWorkspaceStore();
    kx::data::CCLIDocument document;
    document.set_enable_ccli_display(true);
    document.set_display_type(kx::data::CCLIDocument::DISPLAY_TYPE_ALL_SLIDES);
    workspace.CCLIDocument().Set(document);
    workspace.CopyrightLayout().Set(TitleYearLayout());
    // The document and the layout are delivered before the slide state is set, so this part of the
    // test has one fixed order. The last test changes two of the values at the same time.
    Settle();
    zel_data::GetRenderStateStore().PresentationSlideState().Set(CopyrightState(1, {}));
    Settle();
    EXPECT_EQ(Resolve(resolver, link).first, "Song (c) .");
    EXPECT_EQ(Placeholder(resolver, link), "Title (c) Copyright Year.");

    // A layout change alone rebuilds the text.
    kx::data::CopyrightLayout titleOnly;
    titleOnly.add_tokens()->set_token_type(kx::data::CopyrightLayout_TokenType_Title);
    // Neither the document nor the slide state is set again, so the resolver has to build the new
    // text from the values it already knows and the new layout.
    workspace.CopyrightLayout().Set(titleOnly);
    Settle();
    EXPECT_EQ(Resolve(resolver, link).first, "Song");
}

// A document and a layout changed at the same moment: whichever notification builds last sees
// both new values, never the new one of its own property beside a stale one of the other.
TEST_F(StoreTest, CopyrightNeverPairsANewValueWithAStaleOne) {
    CopyrightDataLinkResolver resolver;
    Link link;
    link.mutable_ccli_text();
    auto& workspace = zel_data::GetWorkspaceStore();
    // The round number goes into the licence here and into the fixed text in layoutFor. A text
    // that mixes two rounds can therefore be recognised: "R5:L4" would be a new layout with an old
    // document.
    auto documentFor = [](int round) {
        kx::data::CCLIDocument document;
        document.set_enable_ccli_display(true);
        document.set_display_type(kx::data::CCLIDocument::DISPLAY_TYPE_ALL_SLIDES);
        document.set_ccli_license("L" + std::to_string(round));
        return document;
    };
    auto layoutFor = [](int round) {
        kx::data::CopyrightLayout layout;
        auto* text = layout.add_tokens();
        text->set_token_type(kx::data::CopyrightLayout_TokenType_Text);
        text->set_text("R" + std::to_string(round) + ":");
        layout.add_tokens()->set_token_type(kx::data::CopyrightLayout_TokenType_LicenseNumber);
        return layout;
    };
    workspace.CCLIDocument().Set(documentFor(0));
    workspace.CopyrightLayout().Set(layoutFor(0));
    Settle();
    zel_data::GetRenderStateStore().PresentationSlideState().Set(CopyrightState(1, {}));
    Settle();
    // Checks the starting point first, so that a failure in the loop is about the simultaneous
    // changes and not about the setup.
    ASSERT_EQ(Resolve(resolver, link).first, "R0:L0");
    // Which notification runs last depends on timing, so one round proves little; many are needed
    // to meet both orders.
    for (int round = 1; round <= 300; ++round) {
        // The lambda refers to round directly. That works because the thread is joined before the
        // loop moves on to the next number.
        std::thread documents([&] { workspace.CCLIDocument().Set(documentFor(round)); });
        workspace.CopyrightLayout().Set(layoutFor(round));
        // The join has to come before Settle. Otherwise the other thread might not have called Set
        // yet, and Settle would return with its notification still to come. It also means that no
        // thread is running when the assertion below leaves the test.
        documents.join();
        Settle();
        const std::string expected = "R" + std::to_string(round) + ":L" + std::to_string(round);
        // Waits for nothing further: once both notifications have run, the text must be final.
        // Stopping at the first wrong round keeps its number in the message.
        ASSERT_EQ(Resolve(resolver, link).first, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace zel
