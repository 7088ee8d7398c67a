// The slide trigger helper against stand-ins for the preroll and execute contexts: look
// preparation, alternate and copyright slides answered by a scripted host in any order, and the
// triggering and build moves of every slide.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/SlideTriggerHelper.h"
#include "core/triggering/resources/SlideResource.h"
#include "slide.pb.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/StubClientChannel.h"
#include "support/triggering/TriggerHarness.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

using resources::ScreenLook;

// Builds one screen entry of a look. The presentation and announcements flags are set
// independently, so a test can turn on one alone and check that the helper reads the flag that
// belongs to its destination. A template left out is a default ZelUUID, so two entries made
// without one carry equal templates.
ScreenLook Screen(const ZelUUID& uuid, bool presentation, const ZelUUID& templateSlide = {},
                  bool announcements = false) {
    ScreenLook look;
    look.screen = uuid;
    look.templateSlide = templateSlide;
    look.presentationForeground = presentation;
    look.announcements = announcements;
    look.width = 1920;
    look.height = 1080;
    return look;
}

// The host: alternate slides per screen (none: no answer), an empty copyright slide.
class HostChannel final : public testing::StubClientChannel<HostChannel> {
public:
    // Reports success without calling the layer callback, so no element pixels are ever produced
    // in these tests.
    bool RenderElementLayer(const ZelUUID&, const ZelUUID&, int32_t, int32_t,
                            const ElementLayerCallable&) override {
        return true;
    }
    // A screen missing from the map returns false, which is the "no answer" case. An entry holding
    // false is still an answer: the call returns true and the slide merely draws no background of
    // its own. Only that flag is written; the rest of the slide stays as it was passed in.
    bool RequestAltSlide(const ZelUUID&, const ZelUUID& screen, int32_t, int32_t,
                         const ZelResourceInfo*, kx::data::Slide* slide) override {
        auto it = alternates.find(UUIDToString(screen));
        if (it == alternates.end()) {
            return false;
        }
        slide->set_draws_background_color(it->second);
        return true;
    }
    bool RequestCCLISlide(int32_t, int32_t, const ZelResourceInfo*, kx::data::Slide*) override {
        ++ccliRequests;
        return true;
    }
    // Screen UUID text -> whether its alternate slide draws its own background.
    std::map<std::string, bool> alternates;
    int ccliRequests = 0;
};

// A step's preroll as the helper sees it. Jobs wait until the test runs them, in any order.
class FakePreroll final : public SlideTriggerPrerollAccess {
public:
    AudienceLookHandle LookHandle() override { return look; }
    SlideTransition LookTransition() override { return lookTransition; }
    bool HasSlideStep() override { return hasSlideStep; }
    std::optional<std::vector<ScreenLook>> LiveLookScreens() override { return live; }
    // The handle only decides between an answer and none: any handle that is not none gets the
    // same `screens`. Clearing `look` is therefore enough to play a step without a look, even with
    // `screens` filled.
    std::optional<std::vector<ScreenLook>> LookScreens(AudienceLookHandle handle) override {
        if (handle.IsNone()) {
            return std::nullopt;
        }
        return screens;
    }
    std::optional<ZelUUID> EffectiveLookUUID(AudienceLookHandle handle) override {
        if (handle.IsNone()) {
            return std::nullopt;
        }
        return lookUUID;
    }
    std::shared_ptr<resources::SlideResource> FindSlide(SlideHandle handle) override {
        auto it = slides.find(handle.key);
        return it == slides.end() ? nullptr : it->second;
    }
    // Nothing runs here. The work and its completion are stored as a pair, so the test decides
    // when, and in which order, the answers of the host arrive.
    void QueueJob(std::function<void(IClientChannel*)> work, Then then) override {
        jobs.push_back({std::move(work), std::move(then)});
    }
    // Destination 1 puts the slide on layer 4, any other value on layer 2. The destination is
    // logged first, so an empty `created` proves that no slide was made by this route.
    SlideHandle CreateDestinationSlide(const kx::data::Slide& slide, int32_t destination,
                                       const ZelUUID& uuid) override {
        created.push_back(destination);
        return MakeSlide(destination == 1 ? 4 : 2, uuid, slide);
    }
    void PrepareSlide(
        SlideHandle, const kx::data::Slide&, IClientChannel*,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>&) override {
        ++prepared;
    }
    // Completes at once, inside the call. The helper must therefore cope with `done` running
    // before PrerollSlide returns, and tests need no extra step to finish a preroll.
    void PrerollSlide(SlideHandle handle,
                      std::function<void(SlideTriggerPrerollAccess&)> done) override {
        prerolled.push_back(handle.key);
        if (done) {
            done(*this);
        }
    }
    // The new slide takes the screen's UUID as its own and an empty document. It is marked
    // secondary before `made` runs, so the callback finds it complete. As in PrerollSlide, the
    // callback runs inside the call.
    void PrerollSecondarySlide(
        SlideHandle, int32_t destination, const ZelUUID& screen,
        std::function<void(SlideTriggerPrerollAccess&, SlideHandle)> made) override {
        const SlideHandle handle = MakeSlide(destination == 1 ? 4 : 2, screen, {});
        slides[handle.key]->SetSecondary(true);
        if (made) {
            made(*this, handle);
        }
    }

    // Makes a slide resource around a FakeSlide and files it under a fresh key, which is also the
    // key of the returned handle and the first part of the ResourceKey. Keys start at 1 and only
    // rise, so a slide made later has the larger key. FakeExecute reports that key as the build
    // count, and the tests depend on this.
    SlideHandle MakeSlide(int32_t layer, const ZelUUID& uuid, const kx::data::Slide& document) {
        auto render = std::make_shared<zel::testing::FakeSlide>(layer, builds, 0.0);
        render->uuid_ = uuid;
        const uint64_t key = next++;
        slides[key] = std::make_shared<resources::SlideResource>(
            ZelClientContext{}, resources::ResourceKey{static_cast<uint32_t>(key), 0, 0}, render,
            document, uuid, resources::SlideResource::HostServices());
        names[key] = UUIDToString(uuid);
        return SlideHandle{key};
    }
    // Runs the job at `index` of those waiting: its work on the "worker", then its completion.
    void RunJob(size_t index) {
        // The job leaves the queue before it runs, because its completion may queue more work.
        // Such work then lands behind the jobs still waiting, and their indexes are already the
        // shifted ones when RunJob returns.
        auto job = std::move(jobs[index]);
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
        job.first(&channel);
        job.second(*this, &channel);
    }
    void RunAllJobs() {
        // Tests the queue afresh on each pass, so jobs queued by the jobs being run are finished
        // too. Taking index 0 keeps them in the order they were queued.
        while (!jobs.empty()) {
            RunJob(0);
        }
    }

    // Any value that is not none will do; it makes a look part of the step by default.
    AudienceLookHandle look{100};
    // Name and duration both differ from the "slide" transition of 1.0 s used below, so a test can
    // tell from which of the two each part of a mixed transition came.
    SlideTransition lookTransition = [] {
        rendering::RenderTransition t;
        t.name = "look";
        t.duration = 2.0;
        return t;
    }();
    bool hasSlideStep = true;
    // Without a value there is no live look to compare with, and each screen is judged by the new
    // look alone.
    std::optional<std::vector<ScreenLook>> live;
    std::vector<ScreenLook> screens;
    ZelUUID lookUUID = NewId();
    // Passed to each FakeSlide when it is made, so changing it later does not affect slides that
    // already exist.
    int32_t builds = 3;
    std::map<uint64_t, std::shared_ptr<resources::SlideResource>> slides;
    std::map<uint64_t, std::string> names;
    std::deque<std::pair<std::function<void(IClientChannel*)>, Then>> jobs;
    std::vector<int32_t> created;
    std::vector<uint64_t> prerolled;
    int prepared = 0;
    uint64_t next = 1;
    HostChannel channel;
};

// Records the triggers and build moves; slides named by their handle.
class FakeExecute final : public SlideTriggerExecuteAccess {
public:
    // Appends one entry to each of four parallel lists, so index i describes the same trigger in
    // all of them. A missing transition is written as "none" and a missing colour as -1, which no
    // colour used here can equal. For the colour only the first component is kept; the tests vary
    // that one alone.
    void TriggerSlide(SlideHandle slide, const rendering::RenderTransition* transition,
                      const float* colour, bool, int32_t buildIndex, bool) override {
        triggered.push_back(slide.key);
        transitions.push_back(
            transition ? transition->name + "/" + std::to_string(transition->duration) : "none");
        colours.push_back(colour ? colour[0] : -1.0f);
        builds.push_back(buildIndex);
    }
    int32_t GetSlideBuildIndex(SlideHandle) override { return primaryBuild; }
    // Using the key as the count gives each slide a different number, so the result of
    // TriggerSlides shows which slides were counted.
    int32_t GetSlideBuildCount(SlideHandle slide) override {
        return static_cast<int32_t>(slide.key);
    }
    std::array<float, 4> GetSlideBackgroundColor(SlideHandle) override { return {0.5f, 0, 0, 1}; }
    // A slide in `refuse` fails without writing `reached`. Others go as far as `reachable` and
    // succeed only if that covers the request: with 10, build 2 gives 2 and true, while build 12
    // would give 10 and false.
    bool GoToSlideBuild(SlideHandle slide, int32_t build, int32_t* reached) override {
        if (refuse.count(slide.key)) {
            return false;
        }
        *reached = std::min(build, reachable);
        return *reached >= build;
    }
    std::vector<uint64_t> triggered;
    std::vector<std::string> transitions;
    std::vector<float> colours;
    std::vector<int32_t> builds;
    int32_t primaryBuild = 2;
    int32_t reachable = 10;
    std::set<uint64_t> refuse;
};

// Holds one helper between the two fakes. A test fills `preroll`, calls Prepare, requests slides
// and runs the queued jobs; only then does it trigger through `execute` and read what was
// recorded. The primary slide is made first, so its key is 1, the smallest of all.
class Helper : public ::testing::Test {
protected:
    void SetUp() override {
        primary = preroll.MakeSlide(2, NewId(), {});
        helper.SetDestination(0);
    }
    // The look comes first, then the primary slide with its transition. The final true lets the
    // primary be triggered along with the secondary slides; one test below repeats the call with
    // false.
    void Prepare(SlideTransition slideTransition = std::nullopt) {
        helper.PrepareLook(preroll);
        helper.SetPrimarySlide(primary, std::move(slideTransition), true);
    }

    FakePreroll preroll;
    FakeExecute execute;
    SlideTriggerHelper helper;
    SlideHandle primary;
};

TEST_F(Helper, LookPreparationGivesEachScreenItsState) {
    const ZelUUID templateA = NewId();
    const ZelUUID templateB = NewId();
    const ZelUUID same = NewId(), otherTemplate = NewId(), stops = NewId(), starts = NewId(),
                  hidden = NewId(), fresh = NewId(), freshHidden = NewId();
    // The live look is the state to move away from, and `screens` the one to reach. The last two
    // screens are missing from the live look, so they have no earlier state to compare with.
    preroll.live = std::vector<ScreenLook>{
        Screen(same, true, templateA), Screen(otherTemplate, true, templateA), Screen(stops, true),
        Screen(starts, false), Screen(hidden, false)};
    preroll.screens = {Screen(same, true, templateA), Screen(otherTemplate, true, templateB),
                       Screen(stops, false),          Screen(starts, true),
                       Screen(hidden, false),         Screen(fresh, true),
                       Screen(freshHidden, false)};
    Prepare();
    // The modes as these cases show them: 0 shows as before or has no earlier state, 1 does not
    // show, 2 starts showing or changes its template, 3 stops showing. For example,
    // `otherTemplate` shows in both looks but goes from templateA to templateB, which gives 2.
    const struct {
        ZelUUID screen;
        int32_t mode;
    } cases[] = {{same, 0},   {otherTemplate, 2}, {stops, 3},      {starts, 2},
                 {hidden, 1}, {fresh, 0},         {freshHidden, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(helper.ScreenMode(c.screen), c.mode) << UUIDToString(c.screen);
    }
    // A second look keeps the first state of each screen, but its screens and transition win.
    preroll.live.reset();
    // Taken alone, this screen would now get 0, as `fresh` did: it shows and there is no live
    // look. The 3 expected below can only be the state kept from the first preparation.
    preroll.screens = {Screen(stops, true)};
    preroll.lookTransition->name = "second";
    Prepare();
    EXPECT_EQ(helper.ScreenMode(stops), 3);
    EXPECT_EQ(helper.GetScreenLooks().size(), 1u);
    EXPECT_EQ(helper.LookTransitionOf()->name, "second");
}

TEST_F(Helper, AnnouncementsCountOnlyTheAnnouncementsFlag) {
    helper.SetDestination(1);
    const ZelUUID screen = NewId();
    // For destination 0 the presentation flag would make this screen mode 0. With destination 1
    // only the announcements flag counts, and it is off, so the screen does not show.
    preroll.screens = {Screen(screen, /*presentation=*/true, {}, /*announcements=*/false)};
    Prepare();
    EXPECT_EQ(helper.ScreenMode(screen), 1);
}

TEST_F(Helper, WithoutALookNothingOfTheScreensChanges) {
    // With a none handle the fake gives neither screens nor a look UUID, although `screens` is
    // filled on the next line. The look transition does not depend on the handle, so it is still
    // there at the end.
    preroll.look = AudienceLookHandle{};
    preroll.screens = {Screen(NewId(), true)};
    Prepare();
    EXPECT_TRUE(helper.GetScreenLooks().empty());
    EXPECT_TRUE(helper.LookTransitionOf().has_value());
}

TEST_F(Helper, SecondarySlidesComeInTheOrderTheyBecameReady) {
    const ZelUUID a = NewId(), b = NewId(), c = NewId();
    preroll.screens = {Screen(a, true), Screen(b, true), Screen(c, true)};
    preroll.channel.alternates = {
        {UUIDToString(a), false}, {UUIDToString(b), false}, {UUIDToString(c), false}};
    Prepare();
    for (const auto& screen : helper.GetScreenLooks()) {
        helper.RequestAltSlide(preroll, screen, {});
    }
    // One job per screen, in the order a, b, c. Index 2 is c; taking it leaves a at the front, so
    // index 0 is a, and after that b. Whatever these jobs queue goes to the back and keeps the
    // order c, a, b.
    ASSERT_EQ(preroll.jobs.size(), 3u);
    // The host answers c, then a, then b; each answer asks for the copyright content first.
    preroll.RunJob(2);
    preroll.RunJob(0);
    preroll.RunJob(0);
    preroll.RunAllJobs();
    EXPECT_EQ(preroll.channel.ccliRequests, 3);
    const auto secondary = helper.SecondarySlides();
    ASSERT_EQ(secondary.size(), 3u);
    EXPECT_EQ(secondary[0].screen, c);
    EXPECT_EQ(secondary[1].screen, a);
    EXPECT_EQ(secondary[2].screen, b);

    // The build count of each stand-in slide is its handle: the largest one comes back.
    uint64_t largest = 0;
    for (const auto& entry : secondary) {
        largest = std::max(largest, entry.slide.key);
    }
    EXPECT_EQ(helper.TriggerSlides(execute, std::nullopt, false, true),
              static_cast<int32_t>(largest));
    // One primary and three secondary slides. The primary must go first, because the others start
    // at the build it has reached; they follow in the order they became ready.
    ASSERT_EQ(execute.triggered.size(), 4u);
    EXPECT_EQ(execute.triggered[0], primary.key);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(execute.triggered[i + 1], secondary[i].slide.key);
        EXPECT_EQ(execute.builds[i + 1], execute.primaryBuild);  // they catch up with the primary
    }
}

TEST_F(Helper, AScreenNoAnswerGetsNoAlternateSlideAndTheStepGoesOn) {
    const ZelUUID a = NewId();
    preroll.screens = {Screen(a, true)};
    Prepare();
    // `alternates` is empty, so the host returns false for the screen. No slide may be created
    // from that, and the step must still be able to trigger.
    helper.RequestAltSlide(preroll, helper.GetScreenLooks()[0], {});
    preroll.RunAllJobs();
    EXPECT_TRUE(helper.SecondarySlides().empty());
    EXPECT_TRUE(preroll.created.empty());
    // The primary is triggered, yet the result is 0 and not 1, its build count in the fake: only
    // secondary slides enter the returned number.
    EXPECT_EQ(helper.TriggerSlides(execute, std::nullopt, false, true), 0);
}

TEST_F(Helper, TransitionsByScreenModeAndSlideStep) {
    const ZelUUID keeps = NewId(), starts = NewId();
    // `starts` is live but not showing, so it gets mode 2. `keeps` is not in the live look and
    // gets mode 0.
    preroll.live = std::vector<ScreenLook>{Screen(starts, false)};
    preroll.screens = {Screen(keeps, true), Screen(starts, true)};
    preroll.channel.alternates = {{UUIDToString(keeps), false}, {UUIDToString(starts), false}};
    rendering::RenderTransition slideTransition;
    slideTransition.name = "slide";
    slideTransition.duration = 1.0;
    for (const bool withSlideStep : {true, false}) {
        SCOPED_TRACE(withSlideStep);
        // A new helper for each pass, since a helper keeps its secondary slides and the first
        // state of each screen. Reusing one would mix the results of the two passes.
        SlideTriggerHelper fresh;
        preroll.hasSlideStep = withSlideStep;
        fresh.PrepareLook(preroll);
        fresh.SetPrimarySlide(primary, slideTransition, true);
        for (const auto& screen : fresh.GetScreenLooks()) {
            fresh.RequestAltSlide(preroll, screen, {});
        }
        preroll.RunAllJobs();
        const auto secondary = fresh.SecondarySlides();
        ASSERT_EQ(secondary.size(), 2u);
        if (withSlideStep) {
            EXPECT_EQ(secondary[0].transition->name, "slide");
            EXPECT_DOUBLE_EQ(secondary[0].transition->duration, 1.0);
            // The screen that starts to show the presentation: the slide's effect, the look's
            // duration.
            EXPECT_EQ(secondary[1].transition->name, "slide");
            EXPECT_DOUBLE_EQ(secondary[1].transition->duration, 2.0);
        } else {
            // Without a slide step the look's transition is used for both modes, even though a
            // slide transition was handed over.
            EXPECT_EQ(secondary[0].transition->name, "look");
            EXPECT_EQ(secondary[1].transition->name, "look");
        }
    }
}

TEST_F(Helper, BackgroundsBuildCountsAndBuildMoves) {
    const ZelUUID own = NewId(), plain = NewId();
    preroll.screens = {Screen(own, true), Screen(plain, true)};
    preroll.channel.alternates = {{UUIDToString(own), true}, {UUIDToString(plain), false}};
    Prepare();
    for (const auto& screen : helper.GetScreenLooks()) {
        helper.RequestAltSlide(preroll, screen, {});
    }
    preroll.RunAllJobs();
    // Given a background: the slide that draws its own keeps its colour, the other takes it.
    helper.TriggerSlides(execute, std::array<float, 4>{0.25f, 0, 0, 1}, false, true);
    // Order of the entries: the primary, then `own`, then `plain`. The 0.5 is what the fake
    // returns as a slide's own background colour, so it shows that the given 0.25 was not used
    // there.
    ASSERT_EQ(execute.colours.size(), 3u);
    EXPECT_FLOAT_EQ(execute.colours[0], 0.25f);
    EXPECT_FLOAT_EQ(execute.colours[1], 0.5f);
    EXPECT_FLOAT_EQ(execute.colours[2], 0.25f);

    int32_t reached = 2;
    EXPECT_TRUE(helper.GoToBuildOnAllSlides(execute, 2, &reached));
    EXPECT_EQ(reached, 2);
    // One secondary slide that refuses is enough to make the whole move fail. Afterwards the
    // primary refuses instead, with the same result, so success needs both kinds of slide.
    execute.refuse.insert(helper.SecondarySlides()[1].slide.key);
    EXPECT_FALSE(helper.GoToBuildOnAllSlides(execute, 2, &reached));
    execute.refuse.clear();
    execute.refuse.insert(primary.key);
    EXPECT_FALSE(helper.GoToBuildOnAllSlides(execute, 2, &reached));
}

TEST_F(Helper, AnnouncementCopyrightSlidesMakeOneSecondaryPerShowingScreenInScreenOrder) {
    helper.SetDestination(1);
    const ZelUUID a = NewId(), b = NewId(), off = NewId();
    // Screen b is listed before a, and `off` stands between them without the announcements flag.
    // The result must follow this list and leave `off` out.
    preroll.screens = {Screen(b, false, {}, true), Screen(off, false, {}, false),
                       Screen(a, false, {}, true)};
    Prepare();
    helper.RequestCCLISlide(preroll, std::nullopt, {});
    preroll.RunAllJobs();
    const auto secondary = helper.SecondarySlides();
    ASSERT_EQ(secondary.size(), 2u);
    EXPECT_EQ(secondary[0].screen, b);
    EXPECT_EQ(secondary[1].screen, a);
    EXPECT_FALSE(secondary[0].drawsBackground);
}

TEST_F(Helper, WithoutTriggeringThePrimaryOnlySecondarySlidesGoOut) {
    const ZelUUID a = NewId();
    preroll.screens = {Screen(a, true)};
    Prepare();
    // Replaces the setting made by Prepare: the primary stays known to the helper but is not
    // triggered itself.
    helper.SetPrimarySlide(primary, std::nullopt, false);
    // Ready at once, because the fake calls back inside PrerollSecondarySlide; no job has to be
    // run before triggering.
    helper.AddSecondarySlide(preroll, a);
    EXPECT_EQ(helper.TriggerSlides(execute, std::nullopt, false, true),
              static_cast<int32_t>(helper.SecondarySlides()[0].slide.key));
    ASSERT_EQ(execute.triggered.size(), 1u);
    // The secondary slide still takes its build index from the primary, although the primary is
    // not triggered in this step.
    EXPECT_EQ(execute.builds[0], execute.primaryBuild);
    // The step has a slide but no slide transition, and the screen is in mode 0, so the look's
    // transition does not step in.
    EXPECT_EQ(execute.transitions[0], "none");
}

}  // namespace
}  // namespace zel::triggering
