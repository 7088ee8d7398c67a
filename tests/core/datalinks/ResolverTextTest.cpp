#include "core/datalinks/ResolverText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"

namespace zel {
namespace {

using kx::data::Presentation;

kx::data::UUID Id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    kx::data::UUID id;
    id.set_string(text);
    return id;
}

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<std::string> ParagraphTexts(const kxtext::TextDocument& doc) {
    std::vector<std::string> texts;
    for (const auto& paragraph : doc.GetParagraphs()) {
        texts.push_back(Utf8(paragraph->GetText()));
    }
    return texts;
}

TEST(SetDocumentText, ReplacesTextAndSplitsLinesIntoParagraphs) {
    kxtext::TextDocument doc;
    doc.InsertMultilineText(0, "old\ntext\nhere", std::nullopt);
    SetDocumentText(doc, "one\r\ntwo\rthree\nfour", std::nullopt, false);
    EXPECT_EQ(ParagraphTexts(doc), (std::vector<std::string>{"one", "two", "three", "four"}));

    SetDocumentText(doc, "", std::nullopt, false);
    EXPECT_EQ(ParagraphTexts(doc), (std::vector<std::string>{""}));
}

TEST(SetDocumentText, TakesDefaultsWithColourAndDigitWidth) {
    kxtext::TextDocument doc;
    doc.GetAttributes().run.SetFontSize(40.0);
    kx::data::Color red;
    red.set_red(1.0f);
    red.set_alpha(0.5f);
    SetDocumentText(doc, "12:00", red, true);
    bool sawRun = false;
    doc.ForEachRun([&](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        sawRun = true;
        const kxtext::RunSettings& settings = run->GetSettings();
        EXPECT_DOUBLE_EQ(settings.GetFontSize(), 40.0);
        EXPECT_TRUE(settings.GetMonospacedDigits());
        ASSERT_NE(settings.GetFill(), nullptr);
        const kxtext::Color color = settings.GetFill()->GetColor();
        EXPECT_FLOAT_EQ(color.red, 1.0f);
        EXPECT_FLOAT_EQ(color.green, 0.0f);
        EXPECT_FLOAT_EQ(color.alpha, 0.5f);
    });
    EXPECT_TRUE(sawRun);
    EXPECT_EQ(Utf8(doc.GetAllText()), "12:00");

    // Words keep proportional digits and the document's own fill.
    SetDocumentText(doc, "Ready", std::nullopt, false);
    doc.ForEachRun([&](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        EXPECT_FALSE(run->GetSettings().GetMonospacedDigits());
        EXPECT_EQ(run->GetSettings().GetFill(), doc.GetAttributes().run.GetFill());
    });
}

TEST(SetLocalizedDocumentText, FallsBackToTheKey) {
    kxtext::TextDocument doc;
    SetLocalizedDocumentText(doc, "TEXT_LINK_NO_SUCH_KEY_title");
    EXPECT_EQ(Utf8(doc.GetAllText()), "TEXT_LINK_NO_SUCH_KEY_title");
}

TEST(StringReplaceAll, Table) {
    struct Case {
        std::string text, search, replacement, expected;
    };
    const Case cases[] = {
        {"00:00", "0", "\xE2\x80\x93", "\xE2\x80\x93\xE2\x80\x93:\xE2\x80\x93\xE2\x80\x93"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "b", "bb"},
        {"${clock} and ${clock}", "${clock}", "9:41", "9:41 and 9:41"},
        {"abc", "", "x", "abc"},
        {"ab", "abc", "x", "ab"},
        {"abc", "abc", "", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        StringReplaceAll(text, c.search, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.search;
    }
}

// A presentation with cue groups G1 (cues 11, 12), G2 (cue 21) and G3 (cues 31, 32, 33), cue 12
// disabled, and arrangements: A1 = G3 G1, A2 = G1 G9 G2 (G9 names no group), A3 = G2 G2.
class CueOrder : public ::testing::Test {
protected:
    void SetUp() override {
        AddGroup(1, {11, 12});
        AddGroup(2, {21});
        AddGroup(3, {31, 32, 33});
        for (int cue : {11, 12, 21, 31, 32, 33}) {
            auto* added = presentation.add_cues();
            *added->mutable_uuid() = Id(cue);
            added->set_isenabled(cue != 12);
        }
        AddArrangement(101, {3, 1});
        AddArrangement(102, {1, 9, 2});
        AddArrangement(103, {2, 2});
    }
    void AddGroup(int group, std::vector<int> cues) {
        auto* added = presentation.add_cue_groups();
        *added->mutable_group()->mutable_uuid() = Id(group);
        for (int cue : cues) {
            *added->add_cue_identifiers() = Id(cue);
        }
    }
    void AddArrangement(int id, std::vector<int> groups) {
        auto* added = presentation.add_arrangements();
        *added->mutable_uuid() = Id(id);
        for (int group : groups) {
            *added->add_group_identifiers() = Id(group);
        }
    }
    std::string CueAt(int position, const kx::data::UUID& arrangement) {
        const ArrangedCueLocation at = LocateArrangedCue(presentation, position, arrangement);
        if (!at.found) {
            return "-";
        }
        return at.group->cue_identifiers(at.index_in_group).string().substr(24) + "@" +
               std::to_string(at.group_index);
    }

    Presentation presentation;
};

TEST_F(CueOrder, CountsAndLocatesUnderEachArrangement) {
    struct Case {
        int arrangement;  // 0: none set
        int count;
        std::vector<std::string> cues;  // LocateArrangedCue for -1, 0, 1, ...
    };
    const Case cases[] = {
        {0, 6, {"-", "000000000011@0", "000000000012@0", "000000000021@1", "000000000031@2",
                "000000000032@2", "000000000033@2", "-"}},
        {101, 5, {"-", "000000000031@0", "000000000032@0", "000000000033@0", "000000000011@1",
                  "000000000012@1", "-"}},
        {102, 2, {"-", "000000000011@0", "000000000012@0", "-"}},
        {103, 2, {"-", "000000000021@0", "000000000021@1", "-"}},
        {999, 6, {"-", "000000000011@0"}},  // an unknown arrangement: stored order
    };
    for (const Case& c : cases) {
        const kx::data::UUID arrangement = c.arrangement ? Id(c.arrangement) : kx::data::UUID();
        EXPECT_EQ(CountArrangedCues(presentation, arrangement), c.count) << c.arrangement;
        for (size_t i = 0; i < c.cues.size(); ++i) {
            EXPECT_EQ(CueAt(static_cast<int>(i) - 1, arrangement), c.cues[i])
                << c.arrangement << " position " << static_cast<int>(i) - 1;
        }
    }
}

TEST_F(CueOrder, EmptyArrangementOrGroupsCountNothing) {
    AddArrangement(104, {});
    EXPECT_EQ(CountArrangedCues(presentation, Id(104)), 0);
    EXPECT_FALSE(LocateArrangedCue(presentation, 0, Id(104)).found);
    Presentation empty;
    EXPECT_EQ(CountArrangedCues(empty, kx::data::UUID()), 0);
}

TEST_F(CueOrder, EnabledPositionSkipsDisabledAndStopsAtUnknownCues) {
    const kx::data::UUID none;
    EXPECT_EQ(FindEnabledCuePosition(presentation, none, 0), 0);
    EXPECT_EQ(FindEnabledCuePosition(presentation, none, 1), 2);  // cue 12 is disabled
    EXPECT_EQ(FindEnabledCuePosition(presentation, none, 6), -1);
    EXPECT_EQ(FindEnabledCuePosition(presentation, Id(101), 4), -1);  // 12, then the end
    EXPECT_EQ(FindEnabledCuePosition(presentation, none, -3), -1);
    *presentation.mutable_cue_groups(1)->add_cue_identifiers() = Id(77);  // names no cue
    EXPECT_EQ(FindEnabledCuePosition(presentation, none, 3), -1);
}

TEST_F(CueOrder, CueGroupOfCue) {
    EXPECT_EQ(FindCueGroupOfCue(presentation, Id(32)), &presentation.cue_groups(2));
    EXPECT_EQ(FindCueGroupOfCue(presentation, Id(99)), nullptr);
    // Text that does not parse equals nothing, not even itself.
    presentation.mutable_cue_groups(0)->add_cue_identifiers()->set_string("");
    EXPECT_EQ(FindCueGroupOfCue(presentation, kx::data::UUID()), nullptr);
}

TEST_F(CueOrder, TimelineCuesSortedAndCountedBySlideCues) {
    auto* timeline = presentation.mutable_timeline();
    const std::pair<double, int> entries[] = {{5, 31}, {1, 11}, {3, 0}, {4, 21}};
    for (const auto& [time, cue] : entries) {
        auto* added = timeline->add_cues();
        added->set_trigger_time(time);
        if (cue != 0) {
            *added->mutable_cue_id() = Id(cue);
        } else {
            added->mutable_action();
        }
    }
    TimelineCues sorted = CopySortedTimelineCues(presentation);
    ASSERT_EQ(sorted.size(), 4);
    EXPECT_EQ(sorted[0].trigger_time(), 1);
    EXPECT_EQ(sorted[1].trigger_time(), 3);
    EXPECT_EQ(sorted[3].trigger_time(), 5);
    EXPECT_EQ(CountSlideTimelineCues(sorted), 3);
    EXPECT_EQ(FindTimelineSlideCue(presentation, sorted, 0), &presentation.cues(0));  // 11
    EXPECT_EQ(FindTimelineSlideCue(presentation, sorted, 1), &presentation.cues(2));  // 21
    EXPECT_EQ(FindTimelineSlideCue(presentation, sorted, 2), &presentation.cues(3));  // 31
    EXPECT_EQ(FindTimelineSlideCue(presentation, sorted, 3), nullptr);
    EXPECT_EQ(FindTimelineSlideCue(presentation, sorted, -1), nullptr);

    // cues_v2, once it has an entry, replaces cues.
    auto* v2 = timeline->add_cues_v2();
    v2->set_trigger_time(9);
    *v2->mutable_cue_id() = Id(33);
    sorted = CopySortedTimelineCues(presentation);
    ASSERT_EQ(sorted.size(), 1);
    EXPECT_EQ(FindTimelineSlideCue(presentation, sorted, 0), &presentation.cues(5));
}

TEST(PlaylistPresentationItem, FollowsLinksAndFallsBackToSelectedArrangement) {
    kx::data::TriggerTransferRenderState_SlideState state;
    *state.mutable_presentation()->mutable_selected_arrangement() = Id(5);
    auto* items = state.mutable_playlist()->mutable_items();

    auto* direct = items->add_items()->mutable_presentation();
    *direct->mutable_arrangement() = Id(6);
    auto* chained = items->add_items()->mutable_placeholder()->mutable_linked_data();
    *chained->mutable_planning_center()->mutable_linked_data()->mutable_presentation()
         ->mutable_arrangement() = Id(7);
    items->add_items()->mutable_placeholder();  // links nothing
    items->add_items()->mutable_header();

    struct Case {
        int index;
        bool found;
        std::string arrangement;
    };
    const Case cases[] = {
        {0, true, Id(6).string()}, {1, true, Id(7).string()}, {2, false, Id(5).string()},
        {3, false, Id(5).string()}, {4, false, Id(5).string()}, {-1, false, Id(5).string()},
    };
    for (const Case& c : cases) {
        state.set_current_playlist_index(c.index);
        EXPECT_EQ(FindPlaylistPresentationItem(state) != nullptr, c.found) << c.index;
        EXPECT_EQ(ArrangementForSlideState(state).string(), c.arrangement) << c.index;
    }

    kx::data::TriggerTransferRenderState_SlideState bare;
    EXPECT_EQ(FindPlaylistPresentationItem(bare), nullptr);
    EXPECT_EQ(ArrangementForSlideState(bare).string(), "");
}

}  // namespace
}  // namespace zel
