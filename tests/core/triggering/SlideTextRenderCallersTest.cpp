// The handlers that make slides of their own (messages, props, prop slides, presentation slides,
// stage layouts) ask the host how each element's text is layered, and the render side builds the
// slide with the answer.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "core/triggering/TriggerOperation.h"
#include "cue.pb.h"
#include "messages.pb.h"
#include "propDocument.pb.h"
#include "propSlide.pb.h"
#include "slide.pb.h"
#include "stage.pb.h"
#include "support/triggering/HandlerRig.h"

namespace zel {
namespace {

using kx::data::Action;
using testing::HandlerRig;
using testing::Id;
using testing::ProtoId;

// Elements: two layers, no UUID, an answer that does not parse, no answer at all.
kx::data::Slide TextCallersSlide(uint8_t uuid) {
    kx::data::Slide slide;
    *slide.mutable_uuid() = ProtoId(uuid);
    for (const char* element : {"", "not a uuid", "", ""}) {
        slide.add_elements()->mutable_element()->mutable_uuid()->set_string(element);
    }
    *slide.mutable_elements(0)->mutable_element()->mutable_uuid() = ProtoId(31);
    *slide.mutable_elements(2)->mutable_element()->mutable_uuid() = ProtoId(32);
    *slide.mutable_elements(3)->mutable_element()->mutable_uuid() = ProtoId(33);
    return slide;
}

Action TextCallersAction(Action::ActionType type, uint8_t id) {
    Action action;
    action.set_type(type);
    *action.mutable_uuid() = ProtoId(id);
    return action;
}

// A props document whose cue 80 starts with prop slide action 81 showing `slide`.
void TextCallersProps(const kx::data::Slide& slide) {
    kx::data::PropDocument document;
    auto* cue = document.add_cues();
    *cue->mutable_uuid() = ProtoId(80);
    cue->set_name("Lower third");
    Action* first = cue->add_actions();
    *first = TextCallersAction(Action::ACTION_TYPE_PROP_SLIDE, 81);
    *first->mutable_slide()->mutable_prop()->mutable_base_slide() = slide;
    zel_data::GetWorkspaceStore().PropsDocument().Set(document);
}

struct TextCaller {
    const char* name;
    // Puts the slide where its handler finds it and answers the action to fire.
    std::function<Action(HandlerRig&, const kx::data::Slide&)> setUp;
    int32_t layer;         // where the slide is built
    uint8_t slideNamedAs;  // the UUID the requests name the slide by
};

TEST(SlideTextRenderCallersTest, EachCallerAsksPerElementAndBuildsWithTheAnswer) {
    const TextCaller callers[] = {
        {"message",
         [](HandlerRig& rig, const kx::data::Slide& slide) {
             kx::data::MessageDocument document;
             *document.add_messages()->mutable_uuid() = ProtoId(50);
             zel_data::GetWorkspaceStore().MessagesDocument().Set(document);
             {
                 std::lock_guard<std::mutex> lock(rig.answers->mutex);
                 rig.answers->messageSlide = slide;
             }
             Action action = TextCallersAction(Action::ACTION_TYPE_MESSAGE, 150);
             *action.mutable_message()->mutable_message_identificaton()->mutable_parameter_uuid() =
                 ProtoId(50);
             return action;
         },
         6, 50},
        {"prop",
         [](HandlerRig&, const kx::data::Slide& slide) {
             TextCallersProps(slide);
             Action action = TextCallersAction(Action::ACTION_TYPE_PROP, 160);
             *action.mutable_prop()->mutable_identification()->mutable_parameter_uuid() =
                 ProtoId(80);
             action.mutable_prop()->mutable_identification()->set_parameter_name("Lower third");
             return action;
         },
         5, 81},
        {"prop slide",
         [](HandlerRig&, const kx::data::Slide& slide) {
             TextCallersProps(slide);
             Action action = TextCallersAction(Action::ACTION_TYPE_PROP_SLIDE, 81);
             *action.mutable_slide()->mutable_prop()->mutable_base_slide() = slide;
             return action;
         },
         5, 81},
        {"presentation slide",
         [](HandlerRig&, const kx::data::Slide& slide) {
             Action action = TextCallersAction(Action::ACTION_TYPE_PRESENTATION_SLIDE, 170);
             *action.mutable_slide()->mutable_presentation()->mutable_base_slide() = slide;
             return action;
         },
         2, 40},
        {"stage layout",
         [](HandlerRig& rig, const kx::data::Slide& slide) {
             rig.render->screens = {{Id(1), "Audience", 1920, 1080, 1},
                                    {Id(2), "Stage", 1920, 1080, 2}};
             kx::data::Stage_Document document;
             auto* layout = document.add_layouts();
             *layout->mutable_uuid() = ProtoId(20);
             layout->set_name("Lyrics");
             *layout->mutable_slide() = slide;
             zel_data::GetWorkspaceStore().StageDocument().Set(document);
             Action action = TextCallersAction(Action::ACTION_TYPE_STAGE_LAYOUT, 180);
             auto* assignment = action.mutable_stage()->add_stage_screen_assignments();
             *assignment->mutable_layout()->mutable_parameter_uuid() = ProtoId(20);
             *assignment->mutable_screen()->mutable_parameter_uuid() = ProtoId(2);
             return action;
         },
         10, 40},
    };
    for (const TextCaller& caller : callers) {
        SCOPED_TRACE(caller.name);
        HandlerRig rig;
        {
            std::lock_guard<std::mutex> lock(rig.answers->mutex);
            rig.answers->slideByUUID = true;
            rig.answers->textLayers = {{UUIDToString(Id(31)), 2}, {UUIDToString(Id(32)), -1}};
        }
        const Action action = caller.setUp(rig, TextCallersSlide(40));
        const uint64_t handle = rig.Preroll(action);
        rig.Activate(handle);
        EXPECT_EQ(rig.Outcome(handle), kOperationExecuting);

        std::vector<testing::RigAnswers::TextAsk> asks;
        {
            std::lock_guard<std::mutex> lock(rig.answers->mutex);
            asks = rig.answers->textAsks;
        }
        // Once per element whose UUID parses, in order, each naming the slide and the trigger.
        ASSERT_EQ(asks.size(), 3u);
        for (size_t i = 0; i < asks.size(); ++i) {
            EXPECT_EQ(asks[i].element, UUIDToString(Id(static_cast<uint8_t>(31 + i))));
            EXPECT_EQ(asks[i].slide, UUIDToString(Id(caller.slideNamedAs)));
            EXPECT_EQ(asks[i].operation, handle);
        }
        // The slide's elements are built once, with the layers of the element that answered; the
        // answer that did not parse and the element without an answer add nothing. (An empty
        // copyright reply adds no elements to a presentation slide.)
        std::vector<testing::RigRender::TextBuild> builds;
        for (const auto& build : rig.render->TextBuilds()) {
            if (build.layer == caller.layer && build.elements > 0) {
                builds.push_back(build);
            }
        }
        ASSERT_EQ(builds.size(), 1u);
        EXPECT_EQ(builds[0].layers, (std::map<std::string, size_t>{{UUIDToString(Id(31)), 2u}}));
        EXPECT_FALSE(rig.host->HasError("cannot be null"));
    }
}

// A slide whose own UUID does not parse is not asked about; it is still built, without layers.
TEST(SlideTextRenderCallersTest, SlideWithoutUUIDIsBuiltWithoutAsking) {
    HandlerRig rig;
    kx::data::Slide slide = TextCallersSlide(40);
    slide.mutable_uuid()->set_string("no uuid");
    {
        std::lock_guard<std::mutex> lock(rig.answers->mutex);
        rig.answers->textLayers = {{UUIDToString(Id(31)), 2}};
    }
    TextCallersProps(slide);
    Action action = TextCallersAction(Action::ACTION_TYPE_PROP_SLIDE, 81);
    *action.mutable_slide()->mutable_prop()->mutable_base_slide() = slide;
    EXPECT_EQ(rig.Outcome(rig.Preroll(action)), 1);
    {
        std::lock_guard<std::mutex> lock(rig.answers->mutex);
        EXPECT_TRUE(rig.answers->textAsks.empty());
    }
    const auto builds = rig.render->TextBuilds();
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].layer, 5);
    EXPECT_TRUE(builds[0].layers.empty());
}

// Without a channel, or once the step's operation is gone, the host hears why and is not asked.
TEST(SlideTextRenderCallersTest, MissingChannelOrOperationIsReported) {
    HandlerRig rig;
    {
        std::lock_guard<std::mutex> lock(rig.answers->mutex);
        rig.answers->textLayers = {{UUIDToString(Id(31)), 2}};
    }
    testing::RigChannel channel(rig.answers);
    auto orphan = std::make_shared<TriggerStep>();
    struct Case {
        const char* name;
        triggering::IClientChannel* channel;
        std::shared_ptr<TriggerStep> step;
        const char* report;
    };
    const Case cases[] = {
        {"no channel", nullptr, orphan, "Channel cannot be null!"},
        {"step without operation", &channel, orphan, "Op cannot be null!"},
        {"no step", &channel, nullptr, "Op cannot be null!"},
    };
    const kx::data::Slide slide = TextCallersSlide(40);
    const ZelUUID named = Id(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(rig.host->mutex);
            rig.host->errors.clear();
        }
        rendering::SlideTextElementInfo info;
        rig.Run([&](TriggerEngine& engine) {
            info = triggering::RequestStepSlideTextRenderInfo(engine, c.step, c.channel, slide,
                                                              triggering::SlideIdentifierOf(named));
        });
        EXPECT_TRUE(info.empty());
        EXPECT_TRUE(rig.host->HasError(c.report));
        std::lock_guard<std::mutex> lock(rig.answers->mutex);
        EXPECT_TRUE(rig.answers->textAsks.empty());
    }
}

}  // namespace
}  // namespace zel
