// The fixed readings of library documents that the trigger side, the data links and the network
// API share: lookups, playlist texts, clear-group targets, copyright and message texts, timer text
// and the small value conversions.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ClearGroupTargets.h"
#include "CopyrightText.h"
#include "DocumentLookup.h"
#include "EffectValues.h"
#include "MacroIcons.h"
#include "MessageText.h"
#include "MusicKeys.h"
#include "PlanningCenterIds.h"
#include "PlaylistRules.h"
#include "PreferenceLookup.h"
#include "ProtoUUID.h"
#include "TimerText.h"
#include "ccli.pb.h"
#include "clearGroups.pb.h"
#include "collectionElementType.pb.h"
#include "groups.pb.h"
#include "labels.pb.h"
#include "messages.pb.h"
#include "musicKeyScale.pb.h"
#include "playlist.pb.h"
#include "preferences.pb.h"
#include "presentation.pb.h"
#include "timers.pb.h"

namespace {

using namespace kx::data;

// These ids stand for an entry's identity throughout. B and C differ in one digit, 6BA7B810
// against 6BA7B811, so a comparison that looked at only part of the text would mix them up. C
// belongs to no message and no token declared below, which makes it the id that finds nothing.
constexpr const char* kUuidA = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr const char* kUuidB = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
constexpr const char* kUuidC = "6BA7B811-9DAD-11D1-80B4-00C04FD430C8";

// ---- lookups by UUID, then name

TEST(DocumentLookup, MessagesMatchTitle) {
    // Two messages are titled "Parking", and only the first of them carries a UUID. The reference
    // asks for kUuidC, which none holds, so the lookup has to fall back to the name and then
    // settle on the first match, index 1.
    MessageDocument doc;
    doc.add_messages()->set_title("Welcome");
    Message* second = doc.add_messages();
    second->set_title("Parking");
    second->mutable_uuid()->set_string(kUuidB);
    doc.add_messages()->set_title("Parking");

    CollectionElementType ref;
    ref.mutable_parameter_uuid()->set_string(kUuidC);
    ref.set_parameter_name("Parking");
    // The parent is not consulted: messages form one list.
    ref.mutable_parent_collection()->set_parameter_name("Welcome");
    EXPECT_EQ(zel::FindMessageByReference(doc, ref), &doc.messages(1));
    // The fallback compares titles by exact case. With neither the UUID nor the name matching, the
    // result is null, as it is for a document without messages.
    ref.set_parameter_name("parking");
    EXPECT_EQ(zel::FindMessageByReference(doc, ref), nullptr);
    EXPECT_EQ(zel::FindMessageByReference(MessageDocument(), ref), nullptr);
}

// ---- preferences

TEST(PreferenceLookup, GroupAndLabelColoursByExactName) {
    // "Chorus" appears twice and only the first entry has a colour, so reading red 1.0 below
    // proves that the first match decides. The third entry is found by an empty name.
    ZelLabelsDocument labels;
    auto* red = labels.add_labels();
    red->set_text("Chorus");
    red->mutable_color()->set_red(1.0f);
    labels.add_labels()->set_text("Chorus");
    labels.add_labels()->set_text("");  // a label without a colour
    ZelGroupsDocument groups;
    auto* verse = groups.add_groups();
    verse->set_name("Verse");
    verse->mutable_color()->set_blue(1.0f);

    const Color* chorus = zel::FindLabelColor(labels, "Chorus");
    ASSERT_NE(chorus, nullptr);
    EXPECT_EQ(chorus->red(), 1.0f);
    EXPECT_EQ(zel::FindLabelColor(labels, "chorus"), nullptr);
    const Color* empty = zel::FindLabelColor(labels, "");
    // A label that exists but has no colour gives a non-null default colour with alpha 0. Null is
    // kept for a label that is missing, so callers can tell the two cases apart.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->alpha(), 0.0f);
    EXPECT_EQ(zel::FindLabelColor(ZelLabelsDocument(), "Chorus"), nullptr);

    ASSERT_NE(zel::FindGroupColor(groups, "Verse"), nullptr);
    EXPECT_EQ(zel::FindGroupColor(groups, "Verse")->blue(), 1.0f);
    // The trailing space makes this a different name, because names are not trimmed before they
    // are compared.
    EXPECT_EQ(zel::FindGroupColor(groups, "Verse "), nullptr);
}

TEST(PreferenceLookup, FirstEntryPerRootDecides) {
    Preferences_Advanced_SearchPaths paths;
    // Paths are added in call order, and that order matters because the first entry for a root is
    // the one that counts.
    auto add = [&](int root, const char* path, bool enable) {
        auto* entry = paths.add_paths();
        entry->set_url_root(static_cast<URL_LocalRelativePath_Root>(root));
        entry->set_path(path);
        entry->set_enable(enable);
    };
    // The disabled entry comes before the enabled one for the same root. The lookup returns it as
    // it is, leaving the caller to check the enable flag, and the later enabled entry is not used
    // in its place.
    add(URL_LocalRelativePath_Root_ROOT_SHOW, "/show-disabled", false);
    add(URL_LocalRelativePath_Root_ROOT_SHOW, "/show-enabled", true);
    add(URL_LocalRelativePath_Root_ROOT_USER_MUSIC, "/music", true);
    add(URL_LocalRelativePath_Root_ROOT_CURRENT_RESOURCE, "/never", true);

    const auto* show = zel::SearchPathForRoot(paths, URL_LocalRelativePath_Root_ROOT_SHOW);
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->path(), "/show-disabled");
    // This root has an enabled entry and still yields null, so it is excluded by its kind. The
    // shared root yields null simply because no entry was added for it.
    EXPECT_EQ(zel::SearchPathForRoot(paths, URL_LocalRelativePath_Root_ROOT_CURRENT_RESOURCE),
              nullptr);
    EXPECT_EQ(zel::SearchPathForRoot(paths, URL_LocalRelativePath_Root_ROOT_SHARED), nullptr);

    // One root of each sort: first entry disabled, no entry at all, and first entry enabled. Only
    // the last can contribute a folder.
    const std::vector<int> roots{URL_LocalRelativePath_Root_ROOT_SHOW,
                                 URL_LocalRelativePath_Root_ROOT_SHARED,
                                 URL_LocalRelativePath_Root_ROOT_USER_MUSIC};
    EXPECT_TRUE(zel::RelinkFolders(paths, roots).empty()) << "relinking is off";
    paths.set_automatically_relink(true);
    const std::vector<std::string_view> folders = zel::RelinkFolders(paths, roots);
    // "/show-enabled" must not turn up here. The disabled first entry settles the show root, so
    // relinking follows the same first-entry rule as SearchPathForRoot.
    EXPECT_EQ(folders, std::vector<std::string_view>{"/music"});
}

// ---- playlists

// position: 0 header "Opening", 1 presentation "Song" (arrangement "Short"), 2 hidden "Secret",
// 3 placeholder filled by a presentation, 4 hidden header, 5 planning-service header,
// 6 planning-service song linked to a cue, 7 placeholder without content, 8 item of no kind.
Playlist ServicePlaylist() {
    Playlist playlist;
    playlist.set_name("Sunday");
    auto* items = playlist.mutable_items();
    // Returns the new item so that the caller can choose its kind. An item whose kind is not set
    // afterwards, such as "Nothing", stays of no kind. The positions used by the tables below
    // follow from the order of these calls.
    auto add = [&](const char* name) {
        PlaylistItem* item = items->add_items();
        item->set_name(name);
        return item;
    };
    add("Opening")->mutable_header();
    add("Song")->mutable_presentation()->set_arrangement_name("Short");
    PlaylistItem* hidden = add("Secret");
    hidden->mutable_presentation();
    hidden->set_is_hidden(true);
    // The linked item has its own name, "Anthem", and that is what the link texts show instead of
    // the outer "Slot".
    PlaylistItem* linked = add("Slot")->mutable_placeholder()->mutable_linked_data();
    linked->set_name("Anthem");
    linked->mutable_presentation()->set_arrangement_name("Full");
    PlaylistItem* hiddenHeader = add("Hidden header");
    hiddenHeader->mutable_header();
    hiddenHeader->set_is_hidden(true);
    // This item becomes a header through the planning-service item type, without the header kind
    // being set. Header detection has to look at both.
    add("Sermon")->mutable_planning_center()->mutable_item()->set_item_type(
        PlanningCenterPlan_PlanItem_PlanItemType_PLAN_ITEM_TYPE_HEADER);
    PlaylistItem* song = add("Plan song");
    song->mutable_planning_center()->mutable_linked_data()->set_name("Local cue");
    song->mutable_planning_center()->mutable_linked_data()->mutable_cue();
    add("Empty slot")->mutable_placeholder();
    add("Nothing");
    return playlist;
}

TEST(PlaylistRules, DataLinkTexts) {
    const Playlist playlist = ServicePlaylist();
    // Current texts describe the given position and next texts come from searching forward past
    // hidden items. From position 1 the next item skips hidden 2 and gives "Anthem" from 3, while
    // the next header skips hidden 4 and gives "Sermon" from 5. From position 3 the item search
    // also passes over the header at 5 and stops at 6.
    const struct {
        // Any negative position means before the start, so -1 and -7 give the same texts: nothing
        // current, and the first item and first header as next. Position 9 is past the end and
        // gives no item or header text, not even the last header passed.
        int position;
        // When set, a presentation's arrangement name is appended, as in "Song - [ Short ]". Items
        // without one, such as "Local cue", keep the plain name.
        bool arrangement;
        // Empty when the position holds a header or a hidden item, although the current header is
        // still found. A placeholder without content falls back to its own name, which is why
        // position 6 has "Empty slot" as its next item.
        const char* current_item;
        const char* current_header;
        const char* next_item;
        const char* next_header;
    } cases[] = {
        {0, true, "", "Opening", "Song - [ Short ]", "Sermon"},
        {1, true, "Song - [ Short ]", "Opening", "Anthem - [ Full ]", "Sermon"},
        {1, false, "Song", "Opening", "Anthem", "Sermon"},
        {2, true, "", "Opening", "Anthem - [ Full ]", "Sermon"},
        {3, true, "Anthem - [ Full ]", "Opening", "Local cue", "Sermon"},
        {5, true, "", "Sermon", "Local cue", ""},
        {6, true, "Local cue", "Sermon", "Empty slot", ""},
        {8, true, "Nothing", "Sermon", "", ""},
        {9, true, "", "", "", ""},
        {-1, true, "", "", "Song - [ Short ]", "Opening"},
        {-7, true, "", "", "Song - [ Short ]", "Opening"},
    };
    for (const auto& c : cases) {
        const zel::PlaylistLinkTexts texts =
            zel::BuildPlaylistLinkTexts(playlist, c.position, c.arrangement);
        EXPECT_EQ(texts.current_item, c.current_item) << c.position;
        EXPECT_EQ(texts.current_header, c.current_header) << c.position;
        EXPECT_EQ(texts.next_item, c.next_item) << c.position;
        EXPECT_EQ(texts.next_header, c.next_header) << c.position;
        EXPECT_EQ(texts.parent_playlist, "Sunday") << c.position;
    }

    // A playlist that holds child playlists instead of items has no link texts at all, so even its
    // own name is not reported as the parent.
    Playlist group;
    group.set_name("Group");
    group.mutable_playlists()->add_playlists()->set_name("child");
    const zel::PlaylistLinkTexts none = zel::BuildPlaylistLinkTexts(group, 0, true);
    EXPECT_EQ(none.parent_playlist, "");
    EXPECT_EQ(none.current_item, "");
    // Items inside a child are not searched. Only the items directly in the given playlist count.
    Playlist onlyChildren;
    onlyChildren.add_children()->mutable_items()->add_items()->set_name("unseen");
    EXPECT_EQ(zel::BuildPlaylistLinkTexts(onlyChildren, 0, true).current_item, "");
}

TEST(PlaylistRules, HeadersAndEffectivePresentation) {
    const Playlist playlist = ServicePlaylist();
    const auto& items = playlist.items().items();
    EXPECT_TRUE(zel::IsHeaderItem(items.Get(0)));
    EXPECT_TRUE(zel::IsHeaderItem(items.Get(5)));
    EXPECT_FALSE(zel::IsHeaderItem(items.Get(6)));
    EXPECT_FALSE(zel::IsHeaderItem(items.Get(8)));

    // The expected pointers point into the playlist above, so the comparison is by identity. The
    // result must be the item stored in the document and not a copy, and it is usable only as long
    // as that playlist lives unchanged.
    const struct {
        int position;
        const PlaylistItem* expected;
    } cases[] = {
        {1, &items.Get(1)}, {3, &items.Get(3).placeholder().linked_data()},
        {0, nullptr},   // a header
        {6, nullptr},   // linked to a cue
        {7, nullptr},   // an empty placeholder
        {8, nullptr},   // no kind
        {9, nullptr},   // past the end
        {-1, nullptr},  // before the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::EffectivePresentationItem(playlist, c.position), c.expected) << c.position;
    }

    // Links can be nested: a placeholder leads to a planning-service item, which leads to a
    // presentation. The search has to follow both steps and return the innermost item, not the
    // slot it started from.
    Playlist chained;
    PlaylistItem* slot = chained.mutable_items()->add_items();
    PlaylistItem* plan = slot->mutable_placeholder()->mutable_linked_data();
    PlaylistItem* deepest = plan->mutable_planning_center()->mutable_linked_data();
    deepest->mutable_presentation()->mutable_arrangement()->set_string(kUuidA);
    EXPECT_EQ(zel::EffectivePresentationItem(chained, 0), deepest);
    // With the inner link removed the chain ends without a presentation, so the result is null and
    // not the last item reached. The pointer to the innermost item must not be used after this
    // call.
    plan->mutable_planning_center()->clear_linked_data();
    EXPECT_EQ(zel::EffectivePresentationItem(chained, 0), nullptr);
    EXPECT_EQ(zel::EffectivePresentationItem(Playlist(), 0), nullptr);
}

// ---- clear groups

Action_ClearType Target(int layer, int destination) {
    // Takes plain integers and casts them, so that the tables can also pass numbers the enums do
    // not declare, such as layer 42 or destination 5.
    Action_ClearType target;
    target.set_target_layer(static_cast<Action_ClearType_ClearTargetLayer>(layer));
    target.set_content_destination(static_cast<Action_ContentDestination>(destination));
    return target;
}

TEST(ClearGroupTargets, LayersCleared) {
    using TL = Action_ClearType_ClearTargetLayer;
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> targets;
        // A bit mask with one bit for each layer. 0x1ff is bits 0 to 8, and announcements own bits
        // 3 and 4, or 0x18. The single-layer case adds up to 0x1e7, which is every bit except
        // those two, so among these cases only the "all" target reaches the announcement bits.
        std::uint32_t expected;
    } cases[] = {
        {"nothing", {}, 0},
        {"all of global",
         {{TL::Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_ALL, 0}},
         0x1ff},
        {"all of announcements",
         {{TL::Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_ALL, 1}},
         (1u << 3) | (1u << 4)},
        {"all of an unknown destination",
         {{TL::Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_ALL, 5}},
         0},
        {"slide ignores its destination",
         {{TL::Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_SLIDE, 1}},
         1u << 2},
        {"logo clears nothing",
         {{TL::Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_LOGO, 0}},
         0},
        {"undeclared layer", {{42, 0}}, 0},
        {"each single layer",
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {7, 0}, {8, 0}},
         (1u << 7) | (1u << 1) | (1u << 0) | (1u << 5) | (1u << 2) | (1u << 6) | (1u << 8)},
        {"twice is once", {{5, 0}, {5, 1}}, 1u << 2},
    };
    for (const auto& c : cases) {
        ClearGroupsDocument_ClearGroup group;
        for (const auto& [layer, destination] : c.targets) {
            *group.add_layer_targets() = Target(layer, destination);
        }
        // Targets are combined with OR. Naming layer 5 twice, with destinations 0 and 1, still
        // gives just bit 2, because the destination matters only for the "all" target.
        EXPECT_EQ(zel::ClearGroupLayers(group), c.expected) << c.name;
    }
}

TEST(ClearGroupTargets, TimelinesPaused) {
    const struct {
        const char* name;
        std::vector<int> targets;
        // When a timeline fires the clear group, that timeline must not pause itself. With targets
        // 0 and 1 and a trigger from destination 1, only the global timeline is paused. Without
        // this flag the trigger destination is ignored, so target 0 pauses global even though the
        // trigger destination is also 0.
        bool from_timeline;
        int trigger_destination;
        bool global;
        bool announcements;
    } cases[] = {
        {"both", {0, 1}, false, 0, true, true},
        {"own timeline skipped", {0, 1}, true, 1, true, false},
        {"destination only counts from a timeline", {0}, false, 0, true, false},
        {"undeclared value ignored", {7}, false, 0, false, false},
        {"none", {}, true, 0, false, false},
    };
    for (const auto& c : cases) {
        ClearGroupsDocument_ClearGroup group;
        for (const int target : c.targets) {
            group.add_timeline_targets(static_cast<Action_ContentDestination>(target));
        }
        const zel::TimelinePauses pauses =
            zel::ClearGroupTimelinePauses(group, c.from_timeline, c.trigger_destination);
        EXPECT_EQ(pauses.global, c.global) << c.name;
        EXPECT_EQ(pauses.announcements, c.announcements) << c.name;
    }
}

// ---- copyright

TEST(CopyrightText, ShowsOnSlidesTheDisplayTypeAllows) {
    // The display types read as 0 for the first slide, 1 for the last, 2 for both ends and 3 for
    // every slide. Undeclared types such as 4 and -1 show nothing. The enable flag overrides all
    // of them, and a presentation with no slides shows nothing even under type 3.
    const struct {
        bool enabled;
        int display_type;
        int slides;
        bool first;
        bool last;
        bool expected;
    } cases[] = {
        {false, 3, 4, true, true, false}, {true, 0, 4, true, false, true},
        {true, 0, 4, false, true, false}, {true, 1, 4, false, true, true},
        {true, 1, 4, true, false, false}, {true, 2, 4, true, false, true},
        {true, 2, 4, false, true, true},  {true, 2, 4, false, false, false},
        {true, 3, 4, false, false, true}, {true, 3, 0, true, true, false},
        {true, 4, 4, true, true, false},  {true, -1, 4, true, true, false},
    };
    for (const auto& c : cases) {
        CCLIDocument doc;
        doc.set_enable_ccli_display(c.enabled);
        doc.set_display_type(static_cast<CCLIDocument_DisplayType>(c.display_type));
        EXPECT_EQ(zel::CopyrightShowsOnSlide(doc, c.slides, c.first, c.last), c.expected)
            << c.enabled << " " << c.display_type << " " << c.slides << c.first << c.last;
    }
}

TEST(CopyrightText, TokensSpellValueAndLabel) {
    // The licence number comes from the document and all other values from the song. The display
    // flag has to be set here, since a song with it off produces no text, as the end of the test
    // shows.
    Presentation_CCLI song;
    song.set_display(true);
    song.set_author("Au");
    song.set_artist_credits("Ar");
    song.set_publisher("Pu");
    song.set_song_title("Ti");
    song.set_copyright_year(2024);
    song.set_song_number(77);
    CCLIDocument doc;
    doc.set_ccli_license("L-1");

    // Tokens are written in layout order with nothing put between them, so licence "L-1" followed
    // by song number 77 reads "L-177". Type 0 is literal text and goes into both value and label.
    // The text of other types is ignored, which is why the "x" on the artist token does not
    // appear.
    const struct {
        const char* name;
        std::vector<std::pair<int, const char*>> tokens;
        const char* value;
        const char* label;
    } cases[] = {
        {"no tokens", {}, "", ""},
        {"every kind",
         {{1, "x"}, {0, " / "}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}, {7, ""}},
         "Ar / AuPuTi2024L-177",
         "Artist / AuthorPublisherTitleCopyright YearLicense NumberSong Number"},
        {"text only", {{0, "(c) "}, {0, "CCLI"}}, "(c) CCLI", "(c) CCLI"},
        {"undeclared token type", {{8, "x"}, {-3, "y"}}, "", ""},
    };
    for (const auto& c : cases) {
        CopyrightLayout layout;
        for (const auto& [type, text] : c.tokens) {
            CopyrightLayout_Token* token = layout.add_tokens();
            token->set_token_type(static_cast<CopyrightLayout_TokenType>(type));
            token->set_text(text);
        }
        const zel::CopyrightTexts texts = zel::BuildCopyrightTexts(layout, doc, song);
        EXPECT_EQ(texts.value, c.value) << c.name;
        EXPECT_EQ(texts.label, c.label) << c.name;
    }

    // An unset year or song number is left out of the value instead of being written as 0. The
    // labels do not depend on the values, so all three still appear, in the order of the tokens.
    CopyrightLayout numbers;
    numbers.add_tokens()->set_token_type(CopyrightLayout_TokenType_CopyrightYear);
    numbers.add_tokens()->set_token_type(CopyrightLayout_TokenType_SongNumber);
    numbers.add_tokens()->set_token_type(CopyrightLayout_TokenType_LicenseNumber);
    Presentation_CCLI unnumbered;
    unnumbered.set_display(true);
    EXPECT_EQ(zel::BuildCopyrightTexts(numbers, CCLIDocument(), unnumbered).value, "");
    EXPECT_EQ(zel::BuildCopyrightTexts(numbers, CCLIDocument(), unnumbered).label,
              "Copyright YearSong NumberLicense Number");
    // The same song with its display flag off blanks the labels as well as the values, although
    // labels need no song data.
    Presentation_CCLI hidden = song;
    hidden.set_display(false);
    const zel::CopyrightTexts off = zel::BuildCopyrightTexts(numbers, doc, hidden);
    EXPECT_EQ(off.value, "");
    EXPECT_EQ(off.label, "");
}

// ---- messages

Message WelcomeMessage() {
    // Token A is a text token and token B a timer token. No token has kUuidC, so values with that
    // id show what happens when the lookup finds none.
    Message message;
    auto* nameToken = message.add_tokens();
    nameToken->mutable_uuid()->set_string(kUuidA);
    nameToken->mutable_text()->set_name("Name");
    auto* timerToken = message.add_tokens();
    timerToken->mutable_uuid()->set_string(kUuidB);
    timerToken->mutable_timer()->set_name("Countdown");
    return message;
}

Message_TokenValue TextValue(const char* id, const char* text) {
    // Setting the text selects the kind of the value. The id is stored exactly as given, so a case
    // can pass braces or an empty id.
    Message_TokenValue value;
    value.mutable_token_id()->set_string(id);
    value.mutable_text()->set_value(text);
    return value;
}

TEST(MessageText, FillsPlaceholders) {
    // The writers supply the text for timers and clocks. The timer writer also receives the token,
    // because the name "Countdown" is stored there and not in the value. The clock writer needs
    // only a format, so a clock value works for an id without a token.
    zel::MessageTokenWriters writers;
    writers.timer = [](const Message_Token& token, const Message_TokenValue_TokenValueTimer&) {
        return "[" + token.timer().name() + "]";
    };
    writers.clock = [](const Clock_Format&) { return std::string("12:00"); };
    const std::string a = std::string("${") + kUuidA + "}";
    const std::string b = std::string("${") + kUuidB + "}";
    const std::string c = std::string("${") + kUuidC + "}";

    Message_TokenValue timer;
    timer.mutable_token_id()->set_string(kUuidB);
    timer.mutable_timer();
    // This is the same UUID in lower case. It does not fill an upper-case placeholder, since that
    // match is on the stored text, but it does find its token further down, where UUID values are
    // compared.
    Message_TokenValue timerOfLowerCaseId = timer;
    timerOfLowerCaseId.mutable_token_id()->set_string("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    Message_TokenValue orphanTimer = timer;
    orphanTimer.mutable_token_id()->set_string(kUuidC);
    Message_TokenValue clock;
    clock.mutable_token_id()->set_string(kUuidC);
    clock.mutable_clock();
    // Only the id is set. The value still counts as present, so its placeholder is replaced with
    // nothing instead of being left standing.
    Message_TokenValue noKind;
    noKind.mutable_token_id()->set_string(kUuidA);

    // The results are those of applying the values one after another to the whole text. If A holds
    // B's placeholder, "AB" becomes "BB" and then "xx". If B holds both placeholders, A is already
    // done and B's own output is not scanned again, so both stay. The first of two values with one
    // id wins because it leaves no placeholder for the second.
    const struct {
        const char* name;
        // A placeholder is "${", the stored id and "}". In "${${A}" only the inner, complete one
        // matches, which leaves "${x". An id that itself has braces gives "${{A}}", and a value
        // for plain A does not match inside it.
        std::string text;
        std::vector<Message_TokenValue> values;
        std::string expected;
    } cases[] = {
        {"every occurrence",
         "Hi " + a + ", " + a + "!",
         {TextValue(kUuidA, "Ann")},
         "Hi Ann, Ann!"},
        {"no value leaves the placeholder", "Hi " + a, {}, "Hi " + a},
        {"first of two values wins", a, {TextValue(kUuidA, "1"), TextValue(kUuidA, "2")}, "1"},
        {"a value holding a later value's placeholder shows that value",
         a + b,
         {TextValue(kUuidA, b.c_str()), TextValue(kUuidB, "x")},
         "xx"},
        {"a value holding an earlier value's or its own placeholder keeps it",
         a + b,
         {TextValue(kUuidA, "1"), TextValue(kUuidB, (a + b).c_str())},
         "1" + a + b},
        {"a text value needs no token", c, {TextValue(kUuidC, "free")}, "free"},
        {"timer of its token", "T-" + b, {timer}, "T-[Countdown]"},
        {"placeholder text is matched as stored", "T-" + b, {timerOfLowerCaseId}, "T-" + b},
        {"timer without a token writes nothing", "<" + c + ">", {orphanTimer}, "<>"},
        {"clock", c, {clock}, "12:00"},
        {"value of no kind writes nothing", "<" + a + ">", {noKind}, "<>"},
        {"placeholder split across nothing", "${", {TextValue(kUuidA, "x")}, "${"},
        {"an unclosed placeholder before a whole one",
         "${${" + std::string(kUuidA) + "}",
         {TextValue(kUuidA, "x")},
         "${x"},
        {"an id holding braces",
         "<${{" + std::string(kUuidA) + "}}>",
         {TextValue(("{" + std::string(kUuidA) + "}").c_str(), "x"), TextValue(kUuidA, "y")},
         "<x>"},
        {"an empty id", "a${}b", {TextValue("", "-")}, "a-b"},
        {"the later of two placeholders fills when only its id has a value",
         a + b + a,
         {TextValue(kUuidB, "x")},
         a + "x" + a},
    };
    // Each case starts from a fresh message, because token values are added to the message and
    // would otherwise carry over and win as the first value for their id.
    for (const auto& tc : cases) {
        Message message = WelcomeMessage();
        message.set_message_text(tc.text);
        for (const auto& value : tc.values) {
            *message.add_token_values() = value;
        }
        EXPECT_EQ(zel::FillMessageText(message, writers), tc.expected) << tc.name;
    }

    // Token matching compares UUID values, so the lower-case id still finds its token.
    Message message = WelcomeMessage();
    EXPECT_EQ(zel::FindTokenForValue(message, timerOfLowerCaseId), &message.tokens(1));
    EXPECT_EQ(zel::FindTokenForValue(message, orphanTimer), nullptr);

    // Without writers, timers and clocks write nothing instead of failing.
    message.set_message_text(b + c);
    *message.add_token_values() = timer;
    *message.add_token_values() = clock;
    // Placeholder B does have its timer token here, so the empty result comes from the missing
    // writer and not from a failed token lookup.
    EXPECT_EQ(zel::FillMessageText(message, zel::MessageTokenWriters()), "");
}

TEST(MessageText, FilledTextIsCappedOnACharacterBoundary) {
    // A short placeholder repeated, naming a long value: the text stops growing at the cap.
    const std::string a = std::string("${") + kUuidA + "}";
    // The 4000 placeholders of 39 bytes make a text of 156,000 bytes. Filled with a value of 3001
    // bytes each, it would grow to about 12 million bytes without the cap.
    Message message = WelcomeMessage();
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += a;
    message.set_message_text(text);
    // 1000 three-byte characters, then one byte: the cut lands inside a character.
    std::string value = "x";
    for (int i = 0; i < 1000; ++i)
        value += "\xE2\x82\xAC";
    *message.add_token_values() = TextValue(kUuidA, value.c_str());

    const std::string filled = zel::FillMessageText(message, zel::MessageTokenWriters());
    EXPECT_LE(filled.size(), zel::kMaxFilledMessageTextBytes);
    // Backing up from the middle of a three-byte character drops one or two bytes, so the result
    // may fall short of the cap by at most two. A shorter text would mean that more than the split
    // character was lost.
    EXPECT_GT(filled.size(), zel::kMaxFilledMessageTextBytes - 3);
    std::string expected;
    // Repeats the value until it covers the filled length, then compares that prefix. This shows
    // that the text was only cut at the end and that nothing earlier was dropped.
    while (expected.size() < filled.size())
        expected += value;
    EXPECT_EQ(filled, expected.substr(0, filled.size()));
    const unsigned char last = static_cast<unsigned char>(filled.back());
    // A whole character ends either in the single byte 'x' or in 0xAC, the last byte of the
    // three-byte character. Any other final byte means the cut split a character.
    EXPECT_TRUE(last == 'x' || last == 0xAC) << int(last);
}

// ---- timer text

TEST(TimerText, FormatsEveryStyle) {
    constexpr int N = Timer_Format_Style_STYE_NONE;
    constexpr int S = Timer_Format_Style_STYLE_SHORT;
    constexpr int L = Timer_Format_Style_STYLE_LONG;
    constexpr int RS = Timer_Format_Style_STYLE_REMOVE_SHORT;
    constexpr int RL = Timer_Format_Style_STYLE_REMOVE_LONG;
    // The parts form one run from the first shown unit. Time from an omitted larger unit moves
    // into the next one, so 3725 seconds without hours is "62:05". A gap ends the run: hours with
    // no minutes give just "1", and a fraction without seconds is dropped. If every style is none,
    // total seconds are written with at least two digits, as in "05".
    const struct {
        // Positive times are cut down to the smallest shown unit, so 1299 ms gives "1.29".
        // Negative times round away from zero: -5300 ms is "-0:06" in whole seconds but "-0:05.3"
        // with tenths, and -61234 ms is "-1:01.24".
        std::int64_t ms;
        // Short leaves the leading part unpadded, but a later minute or second still gets two
        // digits, as in "0:00:00.0". The remove styles drop a zero part only when no larger part
        // was written: 3605 seconds keeps its zero minutes in "1:00:05". The undeclared minute
        // style 9 behaves as short.
        int hour, minute, second, fraction;
        const char* expected;
    } cases[] = {
        {3725500, S, L, L, N, "1:02:05"},
        {65250, RS, S, L, L, "1:05.25"},
        {-5000, N, S, L, N, "-0:05"},
        {5000, N, N, N, N, "05"},
        {3725000, N, N, N, N, "3725"},
        {3725000, N, S, L, N, "62:05"},
        {3725000, S, N, L, L, "1"},
        {3725999, S, L, N, L, "1:02"},
        {-5300, N, S, L, N, "-0:06"},
        {-5300, N, S, L, S, "-0:05.3"},
        {1290, N, N, S, S, "1.2"},
        {1299, N, N, S, L, "1.29"},
        {2000, N, N, S, RS, "2"},
        {2050, N, N, S, RL, "2.05"},
        {5000, RS, RL, L, N, "05"},
        {3605000, S, RS, L, N, "1:00:05"},
        {65000, N, 9, L, N, "1:05"},
        {0, L, L, L, L, "00:00:00.00"},
        {0, S, S, S, S, "0:00:00.0"},
        {360000000, S, L, L, N, "100:00:00"},
        {-1, N, N, S, N, "-1"},
        // The examples of the timer formats, by style number.
        {3723456, 1, 2, 2, 0, "1:02:03"},
        {3723456, 2, 2, 2, 0, "01:02:03"},
        {125000, 3, 1, 2, 0, "2:05"},
        {65000, 0, 0, 0, 0, "65"},
        {3725000, 0, 2, 2, 0, "62:05"},
        {1234, 0, 0, 2, 1, "01.2"},
        {1234, 0, 0, 2, 2, "01.23"},
        {1000, 0, 0, 2, 3, "01"},
        {-1500, 1, 2, 2, 0, "-0:00:02"},
        {-61234, 0, 1, 2, 2, "-1:01.24"},
        {125000, 3, 2, 2, 0, "02:05"},
        {7199999, 1, 0, 0, 0, "1"},
        {119999, 0, 1, 0, 0, "1"},
        // A separator stands only between two parts that both wrote something.
        {500, N, N, RS, S, "5"},
        {-500, N, N, RS, L, "-50"},
        {60500, N, RS, RS, S, "1:00.5"},
    };
    for (const auto& c : cases) {
        Timer_Format format;
        format.set_hour(static_cast<Timer_Format_Style>(c.hour));
        format.set_minute(static_cast<Timer_Format_Style>(c.minute));
        format.set_second(static_cast<Timer_Format_Style>(c.second));
        format.set_millisecond(static_cast<Timer_Format_Style>(c.fraction));
        EXPECT_EQ(zel::FormatDuration(format, c.ms), c.expected)
            << c.ms << " " << c.hour << c.minute << c.second << c.fraction;
    }
    Timer_Format longest;
    longest.set_hour(Timer_Format_Style_STYLE_SHORT);
    // The smallest 64-bit value has no positive counterpart in that type, so negating it directly
    // would overflow. Only the sign is checked, because the point is that the formatter copes with
    // this input.
    EXPECT_EQ(zel::FormatDuration(longest, std::numeric_limits<std::int64_t>::min()).front(), '-');
}

// ---- small conversions

TEST(ValueConversions, PlanningCenterIdNumbers) {
    // The prefix picks the base: "0123" is octal, 64 + 16 + 3 = 83, and "0x1F" is 31. Reading
    // stops at the first character that is not a digit of that base, so "089" gives 0 and "12ab"
    // gives 12. Values too large for 32 bits stay at 4294967295 instead of wrapping, so
    // "4294967296" does not become 0.
    const struct {
        const char* text;
        std::uint32_t expected;
    } cases[] = {
        {"123", 123},
        {"0123", 83},
        {"089", 0},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0x", 0},
        {"0xg", 0},
        {"12ab", 12},
        {"", 0},
        {"abc", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"0x100000000", 4294967295u},
        {"99999999999999999999999", 4294967295u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::PlanningCenterIdNumber(c.text), c.expected) << c.text;
    }
}

TEST(ValueConversions, MacroIconText) {
    // Covers both ends of the named range: 0 and 62 have texts, while -1 and 63 have none. A
    // missing text is nullopt, so it cannot be mistaken for the "Default" of number 0.
    const struct {
        int number;
        std::optional<std::string_view> expected;
    } cases[] = {
        {0, "Default"}, {10, "Zero"},       {29, "Star"},       {36, "LetterA"},
        {62, "Custom"}, {63, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::MacroImageTypeText(c.number), c.expected) << c.number;
    }
}

TEST(ValueConversions, MusicKeyReading) {
    // Undeclared keys such as 21 and -4 read as C, but 0 is a declared key and stays A flat, so an
    // unset key does not turn into C. The scale is read separately: 1 means minor even beside an
    // unknown key, and 2 does not.
    const struct {
        int key;
        int scale;
        int expected_key;
        bool minor;
    } cases[] = {
        {MusicKeyScale_MusicKey_MUSIC_KEY_B_SHARP, 0, MusicKeyScale_MusicKey_MUSIC_KEY_B_SHARP,
         false},
        {MusicKeyScale_MusicKey_MUSIC_KEY_G_SHARP, 1, MusicKeyScale_MusicKey_MUSIC_KEY_G_SHARP,
         true},
        {21, 1, MusicKeyScale_MusicKey_MUSIC_KEY_C, true},
        {-4, 2, MusicKeyScale_MusicKey_MUSIC_KEY_C, false},
        {0, 0, MusicKeyScale_MusicKey_MUSIC_KEY_A_FLAT, false},
    };
    for (const auto& c : cases) {
        MusicKeyScale key;
        key.set_music_key(static_cast<MusicKeyScale_MusicKey>(c.key));
        key.set_music_scale(static_cast<MusicKeyScale_MusicScale>(c.scale));
        const zel::MusicKeyReading reading = zel::ReadMusicKey(key);
        EXPECT_EQ(reading.key, c.expected_key) << c.key;
        EXPECT_EQ(reading.minor, c.minor) << c.key;
    }
}

TEST(ValueConversions, EffectDirectionsFromGridPositions) {
    // Positions 0 to 8 each give a single bit, 1 shifted left by the position, so 4 gives 16 and 8
    // gives 256. Anything outside gives 0. The range has to be checked before shifting, since a
    // negative shift count is undefined, and 9 would otherwise give 512.
    const std::pair<int, int> cases[] = {{0, 1}, {4, 16}, {8, 256}, {9, 0}, {-1, 0}, {31, 0}};
    for (const auto& [position, bits] : cases) {
        EXPECT_EQ(zel::EffectDirectionFromPosition(position), bits) << position;
    }
}

}  // namespace
