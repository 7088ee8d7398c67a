// Slides that go with a presentation slide through the trigger engine: the alternate slides the
// host makes for the audience look's screens, the secondary slides of announcements, and a look
// change that brings slides only to the screens whose look changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "action.pb.h"
#include "support/triggering/HandlerRig.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using kx::data::Action;
using testing::HandlerRig;
using testing::Id;
using testing::ProtoId;

struct ScreenSetting {
    uint8_t screen;
    bool presentation;
    bool announcements;
    uint8_t templateSlide;  // 0: none
};

kx::data::ZelAudienceLook Look(uint8_t id, const std::vector<ScreenSetting>& screens) {
    kx::data::ZelAudienceLook look;
    *look.mutable_uuid() = ProtoId(id);
    look.set_name("look " + std::to_string(id));
    look.set_transition_duration(0.5);
    for (const auto& s : screens) {
        auto* entry = look.add_screen_looks();
        *entry->mutable_zel_screen_uuid() = ProtoId(s.screen);
        entry->set_presentation_foreground_enabled(s.presentation);
        entry->set_announcements_enabled(s.announcements);
        if (s.templateSlide != 0) {
            *entry->mutable_template_slide_uuid() = ProtoId(s.templateSlide);
        }
    }
    return look;
}

Action LookAction(uint8_t look) {
    Action action;
    action.set_type(Action::ACTION_TYPE_AUDIENCE_LOOK);
    *action.mutable_uuid() = ProtoId(static_cast<uint8_t>(200 + look % 50));
    *action.mutable_audience_look()->mutable_identification()->mutable_parameter_uuid() =
        ProtoId(look);
    return action;
}

Action CompanionsSlideAction(uint8_t id) {
    Action action;
    action.set_type(Action::ACTION_TYPE_PRESENTATION_SLIDE);
    *action.mutable_uuid() = ProtoId(id);
    *action.mutable_slide()->mutable_presentation()->mutable_base_slide()->mutable_uuid() =
        ProtoId(static_cast<uint8_t>(id + 100));
    return action;
}

size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const auto& call) { return call.rfind(prefix, 0) == 0; }));
}

// Three audience screens; look 70 shows the presentation on screens 1 and 2 (one template) and
// announcements on screen 3 only; look 71 keeps screen 1's presentation and adds announcements
// there, gives screen 2 another template and shows the presentation on screen 3 too.
class SlideCompanionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.render->screens = {{Id(1), "Left", 1920, 1080, 1},
                               {Id(2), "Centre", 1920, 1080, 1},
                               {Id(3), "Right", 1920, 1080, 1}};
        zel_data::GetWorkspaceStore().AudienceLooks().Set(std::vector<kx::data::ZelAudienceLook>{
            Look(70, {{1, true, false, 50}, {2, true, false, 50}, {3, false, true, 0}}),
            Look(71, {{1, true, true, 50}, {2, true, false, 51}, {3, true, true, 0}})});
        {
            std::lock_guard<std::mutex> lock(rig.answers->mutex);
            *rig.answers->altSlide.mutable_uuid() = ProtoId(150);
            rig.answers->answerAlt = true;
        }
        ASSERT_EQ(rig.Fire(LookAction(70)), kOperationExecuting);
        ASSERT_TRUE(rig.Active(12));
        rig.render->ClearCalls();
    }

    HandlerRig rig;
};

// The presentation slide comes with an alternate slide per screen that shows the presentation;
// all go on air together.
TEST_F(SlideCompanionsTest, AlternateSlidesGoWithTheirPrimary) {
    ASSERT_EQ(rig.Fire(CompanionsSlideAction(1)), kOperationExecuting);
    EXPECT_EQ(rig.answers->Count("alt"), 2u);
    EXPECT_TRUE(rig.Active(2));
    EXPECT_TRUE(rig.Active(2, Id(1)));
    EXPECT_TRUE(rig.Active(2, Id(2)));
    EXPECT_FALSE(rig.Active(2, Id(3)));  // screen 3 does not show the presentation
    EXPECT_EQ(CountPrefix(rig.render->Calls(), "slide 2"), 3u);

    // Without an answer from the host no alternate is made; the primary still goes on air.
    {
        std::lock_guard<std::mutex> lock(rig.answers->mutex);
        rig.answers->answerAlt = false;
    }
    rig.render->ClearCalls();
    ASSERT_EQ(rig.Fire(CompanionsSlideAction(2)), kOperationExecuting);
    EXPECT_EQ(CountPrefix(rig.render->Calls(), "slide 2"), 1u);
}

// The presentation slide itself is made for the global slot: its render source is the null UUID,
// which names the layer every audience screen shows, never the slide document's own UUID.
TEST_F(SlideCompanionsTest, ThePrimarySlideIsMadeForTheGlobalSlot) {
    ASSERT_EQ(rig.Fire(CompanionsSlideAction(1)), kOperationExecuting);
    const auto sources = rig.render->SlideSources();
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front(), ZelUUID{});
}

// An announcements slide comes with a secondary slide on each screen that shows announcements.
TEST_F(SlideCompanionsTest, SecondaryAnnouncementSlidesGoWithTheirPrimary) {
    kx::data::TriggerOptions options;
    options.set_content_destination(Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
    ASSERT_EQ(rig.Fire(CompanionsSlideAction(3), &options), kOperationExecuting);
    EXPECT_EQ(rig.answers->Count("alt"), 0u);  // announcements ask for no alternates
    EXPECT_TRUE(rig.Active(4));
    EXPECT_TRUE(rig.Active(4, Id(3)));
    EXPECT_FALSE(rig.Active(4, Id(1)));
    EXPECT_FALSE(rig.Active(4, Id(2)));
    EXPECT_EQ(CountPrefix(rig.render->Calls(), "slide 4"), 2u);
}

// Changing the look brings alternates only to the screens whose look changed (another template
// on screen 2, the presentation newly on screen 3); screen 1 and the main slide stay.
TEST_F(SlideCompanionsTest, LookChangeRetriggersOnlyTheChangedScreens) {
    ASSERT_EQ(rig.Fire(CompanionsSlideAction(1)), kOperationExecuting);
    const auto primary = rig.Active(2);
    const auto left = rig.Active(2, Id(1));
    const auto centre = rig.Active(2, Id(2));
    ASSERT_TRUE(primary && left && centre);
    const size_t asked = rig.answers->Count("alt");
    rig.render->ClearCalls();

    ASSERT_EQ(rig.Fire(LookAction(71)), kOperationExecuting);
    EXPECT_EQ(rig.answers->Count("alt"), asked + 2);
    EXPECT_EQ(rig.Active(2), primary);
    EXPECT_EQ(rig.Active(2, Id(1)), left);
    const auto newCentre = rig.Active(2, Id(2));
    EXPECT_TRUE(newCentre);
    EXPECT_NE(newCentre, centre);
    EXPECT_TRUE(rig.Active(2, Id(3)));
    const auto calls = rig.render->Calls();
    EXPECT_EQ(CountPrefix(calls, "slide 2"), 2u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "look"), 1);

    // The same look again changes nothing.
    rig.render->ClearCalls();
    ASSERT_EQ(rig.Fire(LookAction(71)), kOperationExecuting);
    EXPECT_EQ(CountPrefix(rig.render->Calls(), "slide 2"), 0u);
}

// With announcements on air, a look that starts to show them on screen 1 brings a secondary
// announcements slide there; screen 3's stays.
TEST_F(SlideCompanionsTest, LookChangeAddsSecondaryAnnouncementsOnNewScreens) {
    kx::data::TriggerOptions options;
    options.set_content_destination(Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
    ASSERT_EQ(rig.Fire(CompanionsSlideAction(3), &options), kOperationExecuting);
    const auto right = rig.Active(4, Id(3));
    ASSERT_TRUE(right);
    EXPECT_FALSE(rig.Active(4, Id(1)));
    rig.render->ClearCalls();

    ASSERT_EQ(rig.Fire(LookAction(71)), kOperationExecuting);
    EXPECT_TRUE(rig.Active(4, Id(1)));
    EXPECT_EQ(rig.Active(4, Id(3)), right);
    EXPECT_FALSE(rig.Active(4, Id(2)));
    EXPECT_EQ(CountPrefix(rig.render->Calls(), "slide 4"), 1u);
    EXPECT_EQ(CountPrefix(rig.render->Calls(), "slide 2"), 0u);  // no presentation slide on air
}

}  // namespace
}  // namespace zel
