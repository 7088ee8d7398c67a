/*
 * Checks how SoftwareEffectCatalog maps legacy transition numbers to Dissolve or Push, first by
 * direct lookups and then through whole presentation migrations. The direct test covers the edges
 * of the Push range and lookup by render id. The migration tests read the effect back from the
 * saved slides, and the last one shares the same catalog object between several threads.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/SoftwareEffectCatalog.h"
#include "presentation.pb.h"

namespace zel {
namespace {

constexpr const char* kDissolve = "EC52A828-AD85-4602-B70C-1DEE7C904DB6";

TEST(SoftwareEffectCatalog, OldTransitionsBecomeTheEnginesDissolveOrPush) {
    const SoftwareEffectCatalog& catalog = SoftwareEffectCatalog::Shared();
    struct Case {
        int32_t type;
        const char* name;
    };
    // The values sit on both sides of each boundary: 91 and 147 give Push while their neighbours
    // 90 and 148 give Dissolve, and 9 gives Push while 10 does not. Zero and negative types still
    // produce an effect, namely Dissolve.
    const Case cases[] = {{10, "Dissolve"},  {0, "Dissolve"}, {-1, "Dissolve"}, {90, "Dissolve"},
                          {148, "Dissolve"}, {9, "Push"},     {91, "Push"},     {147, "Push"}};
    for (const Case& c : cases) {
        LegacyTransition legacy;
        legacy.transitionType = c.type;
        const auto effect = catalog.EffectForLegacyTransition(legacy);
        ASSERT_TRUE(effect.has_value()) << c.type;
        EXPECT_EQ(effect->name, c.name) << c.type;
    }
    EXPECT_EQ(catalog.FindEffectByRenderId(kDissolve)->name, "Dissolve");
    const auto push = catalog.EffectForLegacyTransition(LegacyTransition{9, 0, 1, 1, 0});
    ASSERT_TRUE(push.has_value());
    // The render id of a converted effect must lead back to the same catalog entry, since saved
    // documents carry that id.
    EXPECT_EQ(catalog.FindEffectByRenderId(push->renderId)->name, "Push");
    EXPECT_FALSE(catalog.FindEffectByRenderId("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(catalog.FindEffectByRenderId(""));
}

TEST(SoftwareEffectCatalog, SlideTransitionsOfOldDocumentsConvertThroughIt) {
    test::TempFolder folder;
    test::LogCapture log;
    // Slide A uses type 115, inside the Push range, with direction 4. Slide B uses type 10, a
    // Dissolve, and leaves out the direction and motion attributes.
    const std::string input = folder.Write("Show.xml", R"(<Document width="1920" height="1080">
<array kxXMLIvarName="groups"><KXSlideGrouping name="G"><array kxXMLIvarName="slides">
<KXDisplaySlide label="A" enabled="1" highlightColor="" drawingBackgroundColor="0">
  <KXTransition transitionType="115" transitionDuration="0.75" transitionDirection="4"
      motionEnabled="0" motionDuration="1" motionSpeed="0"/>
</KXDisplaySlide>
<KXDisplaySlide label="B" enabled="1" highlightColor="" drawingBackgroundColor="0">
  <KXTransition transitionType="10" transitionDuration="1"/>
</KXDisplaySlide></array></KXSlideGrouping></array></Document>)");
    const std::string output = folder.Path("Show.pro");
    MessageLog messages;
    ASSERT_EQ(MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation,
                              &SoftwareEffectCatalog::Shared(), &messages),
              0);
    kx::data::Presentation document;
    ASSERT_TRUE(document.ParseFromString(test::ReadFile(output)));
    ASSERT_EQ(document.cues_size(), 2);
    const auto& push = document.cues(0).actions(0).slide().presentation().transition();
    // 0.75 has an exact binary form, so plain equality is enough here.
    EXPECT_EQ(push.duration(), 0.75);
    EXPECT_EQ(push.effect().name(), "Push");
    ASSERT_EQ(push.effect().variables_size(), 1);
    const auto& direction = push.effect().variables(0);
    EXPECT_EQ(direction.name(), "Direction");
    // Legacy direction 4 becomes RIGHT. The default stays TOP, so the chosen direction is stored
    // beside the default and doesn't replace it.
    EXPECT_EQ(direction.direction().direction(),
              kx::data::Effect_EffectVariable_EffectDirection::EFFECT_DIRECTION_RIGHT);
    EXPECT_EQ(direction.direction().default_direction(),
              kx::data::Effect_EffectVariable_EffectDirection::EFFECT_DIRECTION_TOP);
    EXPECT_EQ(direction.direction().available_directions(), 495u);
    const auto& dissolve = document.cues(1).actions(0).slide().presentation().transition();
    EXPECT_EQ(dissolve.effect().render_id(), kDissolve);
    // Dissolve carries no variables, whereas Push carries its Direction.
    EXPECT_EQ(dissolve.effect().variables_size(), 0);
    // Besides the shared render id, each effect written to the document has a uuid of its own, and
    // the two slides must not repeat one.
    EXPECT_NE(dissolve.effect().uuid().string(), push.effect().uuid().string());
}

TEST(SoftwareEffectCatalog, OneCatalogServesMigrationsOnSeveralThreadsAtOnce) {
    test::TempFolder folder;
    const std::string input = folder.Write("Show.xml", R"(<Document><array kxXMLIvarName="groups">
<KXSlideGrouping><array kxXMLIvarName="slides"><KXDisplaySlide label="A">
<KXTransition transitionType="100" transitionDirection="6"/></KXDisplaySlide></array>
</KXSlideGrouping></array></Document>)");
    constexpr int kThreads = 4;
    // Sized before any thread starts, so each thread writes only its own element and needs no
    // lock. The -99 start value differs from the expected 0, so a slot that was never written
    // fails the check below.
    std::vector<int32_t> results(kThreads, -99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes i while threads run. Everything
        // else is captured by reference and must outlive the joins.
        threads.emplace_back([&, i] {
            const std::string output = folder.Path("Show" + std::to_string(i) + ".pro");
            // Up to five conversions per thread overlap with those of the other threads, all
            // reading one input but each thread writing its own output path. A result of -1 ends
            // the loop early and stays in the slot.
            for (int round = 0; round < 5 && results[i] != -1; ++round) {
                results[i] = MigrateDocument(input.c_str(), output.c_str(), kMigratePresentation,
                                             &SoftwareEffectCatalog::Shared(), nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Results and files are read only after every join, when no thread can still be writing them.
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        kx::data::Presentation document;
        ASSERT_TRUE(document.ParseFromString(
            test::ReadFile(folder.Path("Show" + std::to_string(i) + ".pro"))));
        EXPECT_EQ(document.cues(0).actions(0).slide().presentation().transition().effect().name(),
                  "Push");
    }
}

}  // namespace
}  // namespace zel
