// Element layers against the recording engine: lock and draw, opacity, the invisible stand-ins
// and the scroll layer's start position and segment updates.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/LogHooks.h"
#include "core/rendering/RenderLayer.h"
#include "base/runtime/WorkspaceStore.h"
#include "support/RecordingRenderEngine.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using rendering::ZelIntSize;
using rendering::ZelPoint;
using rendering::ZelRect;
using namespace rendering::layers;

// Taken by the hook that appends, by SetUp, which empties the list, and by Reported, which copies
// it, so an error logged from another thread cannot change the list in the middle of a read.
std::mutex renderLayerReportedMutex;
std::vector<std::string> renderLayerReported;

// The hook is a plain function pointer and can carry no state of its own, which is why the list
// lives at namespace scope. The text is copied into a string here, so the caller's buffer need not
// outlive the call.
bool RenderLayerToHost(const char* text) {
    std::lock_guard lock(renderLayerReportedMutex);
    renderLayerReported.emplace_back(text);
    return true;
}

// Each test gets its own recording engine, an empty workspace store and an empty error list. Calls
// made by a layer are read back from the engine as text, errors through Reported.
class RenderLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is shared by the whole process and one test sets a feature flag in it; without
        // the reset that flag would carry over into the next test and stop its locks from drawing.
        zel_data::GetWorkspaceStore().ResetForTesting();
        {
            std::lock_guard lock(renderLayerReportedMutex);
            renderLayerReported.clear();
        }
        zel::LogHooks hooks;
        hooks.errorToHost = &RenderLayerToHost;
        zel::PublishLogHooks(hooks);
        // The handle the engine hands out for created layers, hence the 100 in the expected calls.
        // Setting it to 0 makes the engine refuse creation.
        fake.elementLayerHandle = 100;
    }
    void TearDown() override {
        // Waits before the hooks are replaced, so that a notification still under way runs while
        // this test's hook is in place.
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel::PublishLogHooks(zel::LogHooks{});
    }
    // Returns a copy made under the lock, so the comparison in the test needs no lock.
    static std::vector<std::string> Reported() {
        std::lock_guard lock(renderLayerReportedMutex);
        return renderLayerReported;
    }
    // rfind with position 0 matches at the very start of a call, so "LockSurface" counts such
    // calls whatever their arguments. Each match adds 1, since the comparison yields a bool.
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& call : fake.Calls()) {
            n += call.rfind(prefix, 0) == 0;
        }
        return n;
    }

    zel::testing::RecordingRenderEngine fake;
};

TEST_F(RenderLayerTest, LockDrawsOnTheCallersThreadAndTakesTheEngineSize) {
    Layer layer;
    layer.SetEngine(&fake);
    ASSERT_TRUE(layer.CreateEngineLayer(7, reroz::LayerProps{}, {64, 32}));
    EXPECT_TRUE(fake.Called("CreateLayer 7"));
    // The engine may hand out a surface of another size than the one asked for: 64 x 32 is
    // requested, 80 x 40 is what the draw function and the layer must see.
    fake.lockDrawSize = std::make_pair(80, 40);
    int calls = 0;
    layer.LockLayer({10.5f, 20.0f, 0, 0}, {2.0f, 3.0f}, {64, 32}, 0, false,
                    [&](int width, int height, void* pixels) {
                        ++calls;
                        EXPECT_EQ(width, 80);
                        EXPECT_EQ(height, 40);
                        EXPECT_NE(pixels, nullptr);
                    });
    // Read straight after LockLayer with no waiting, so the draw function has to have run before
    // the call returned.
    EXPECT_EQ(calls, 1);
    // The surface origin is position plus offset in whole pixels: 10.5 + 2 = 12.5 is passed as 12,
    // and 20 + 3 as 23. The size passed is still the requested one.
    EXPECT_TRUE(fake.Called("LockSurface 100 12 23 64 32"));
    EXPECT_EQ(layer.GetSize(), (ZelIntSize{80, 40}));
    // The stride follows the engine's width: 80 pixels of 4 bytes are 320, where the requested 64
    // would give 256.
    EXPECT_EQ(layer.GetStride(), 320u);
}

TEST_F(RenderLayerTest, LockWithoutEngineLayerOrUnderCoreRenderingNeverDraws) {
    int calls = 0;
    const auto draw = [&](int, int, void*) { ++calls; };
    Layer noEngine;
    noEngine.LockLayer({}, {}, {8, 8}, 0, false, draw);
    // A layer without an engine reports the error; the two refusals further down are silent, so
    // the count at the end of the test is still 1.
    EXPECT_EQ(Reported(), std::vector<std::string>{"Rendered Can't be null."});

    Layer notCreated;
    notCreated.SetEngine(&fake);
    notCreated.LockLayer({}, {}, {8, 8}, 0, false, draw);

    Layer created;
    created.SetEngine(&fake);
    ASSERT_TRUE(created.CreateEngineLayer(1, reroz::LayerProps{}, {8, 8}));
    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_slide_rendering(true);
    // Set after the engine layer exists, so the flag is what stops this lock: it ends before the
    // engine is asked for a surface.
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    created.LockLayer({}, {}, {8, 8}, 0, false, draw);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Count("LockSurface"), 0);
    EXPECT_EQ(Reported().size(), 1u);
}

TEST_F(RenderLayerTest, OpacityIsClampedAndScaledByTheBaseOpacity) {
    Layer layer;
    layer.SetOpacity(0.25f);  // before creation: becomes the base, then replaced by the record
    EXPECT_FLOAT_EQ(layer.BaseOpacity(), 0.25f);
    layer.SetEngine(&fake);
    reroz::LayerProps props;
    props.opacity = 0.5f;
    // Creation takes the base opacity from the record, so the 0.25 set earlier no longer counts.
    ASSERT_TRUE(layer.CreateEngineLayer(1, props, {4, 4}));
    // Once the layer exists, a value is clamped to 0..1 and then multiplied by the base of 0.5:
    // 1.5 becomes 1 and gives 0.5, -1 becomes 0 and gives 0, and 0.5 gives 0.25. The base itself
    // stays as it was.
    layer.SetOpacity(1.5f);
    layer.SetOpacity(-1.0f);
    layer.SetOpacity(0.5f);
    EXPECT_TRUE(fake.Called("SetLayerOpacity 100 0.500000"));
    EXPECT_TRUE(fake.Called("SetLayerOpacity 100 0.000000"));
    EXPECT_TRUE(fake.Called("SetLayerOpacity 100 0.250000"));
    EXPECT_FLOAT_EQ(layer.BaseOpacity(), 0.5f);
}

TEST_F(RenderLayerTest, RefusedCreationPositionAndBuildWithoutEngineLayer) {
    fake.elementLayerHandle = 0;
    Layer layer;
    layer.SetEngine(&fake);
    EXPECT_FALSE(layer.CreateEngineLayer(1, reroz::LayerProps{}, {4, 4}));
    EXPECT_FALSE(layer.SetPosition({1, 2}));
    layer.TriggerBuild(9, true, 2.5);  // goes to the engine even without a layer
    EXPECT_TRUE(fake.Called("TriggerLayerBuild 9 0 out 2.500000"));
    Layer unset;
    EXPECT_FALSE(unset.CreateEngineLayer(1, reroz::LayerProps{}, {4, 4}));
    // One entry, from the layer without an engine. An engine that refuses the creation makes the
    // call return false without a report.
    EXPECT_EQ(Reported(), std::vector<std::string>{"Rendered Can't be null."});
}

TEST_F(RenderLayerTest, ContentVariantsWithoutContentKeepTheirHandleAndCallNothing) {
    MediaLayer media;
    media.SetEngine(&fake);
    // A record without a path makes no engine call. The result says whether the layer has a
    // handle, and here it has none yet.
    EXPECT_FALSE(media.CreateMediaEngineLayer(1, reroz::EngineMediaLayerRecord{}, {4, 4}));
    LiveVideoLayer live;
    live.SetEngine(&fake);
    EXPECT_FALSE(live.CreateLiveVideoEngineLayer(1, reroz::EngineLiveVideoLayerRecord{}, {4, 4}));
    EXPECT_TRUE(fake.Calls().empty());

    reroz::EngineMediaLayerRecord record;
    record.path = "/media/a.mov";
    ASSERT_TRUE(media.CreateMediaEngineLayer(1, record, {4, 4}));
    // With the path gone the second call again asks the engine for nothing, but the handle from
    // the first creation is kept, so it returns true and the count stays at 1.
    record.path.clear();
    EXPECT_TRUE(media.CreateMediaEngineLayer(1, record, {4, 4}));
    EXPECT_EQ(Count("CreateMediaLayer"), 1);
}

TEST_F(RenderLayerTest, MissingScreenGivesAnInvisiblePlainLayer) {
    OutputScreenLayer missing;
    missing.SetEngine(&fake);
    // An empty screen record with a count of 0 stands for a screen that was not found. Creation
    // still succeeds, as a plain layer whose opacity is forced to 0 over the default in the passed
    // properties.
    missing.SetScreen(reroz::EngineScreenInfo{}, 0);
    ASSERT_TRUE(missing.CreateEngineLayer(3, reroz::LayerProps{}, {4, 4}));
    EXPECT_TRUE(fake.Called("CreateLayer 3"));
    EXPECT_FLOAT_EQ(fake.LastLayerProps().opacity, 0.0f);

    OutputScreenLayer found;
    found.SetEngine(&fake);
    reroz::EngineScreenInfo screen;
    screen.uuid = "S1";
    found.SetScreen(screen, 1);
    ASSERT_TRUE(found.CreateEngineLayer(3, reroz::LayerProps{}, {4, 4}));
    EXPECT_TRUE(fake.Called("CreateOutputScreenLayer 3 S1"));
}

TEST_F(RenderLayerTest, ScrollStartPositionByDirection) {
    struct Case {
        int direction;
        bool offScreen;
        std::vector<int> segments;
        ZelRect rect;
        double expected;
    };
    // On screen, the content starts centred: (400 - 100) / (2 * 400) = 0.375 for direction 0,
    // mirrored to 0.625 for direction 1. Directions 2 and 3 use the height: segments 50 + 50 in
    // 200 give 0.25. Content longer than the layer starts at the leading edge, 0 or 1. Off screen,
    // directions 0 and 2 start at 1, 1 and 3 at 0. An unknown direction gives 0.
    const Case cases[] = {
        {0, false, {100}, {0, 0, 400, 50}, 0.375},
        {0, false, {600}, {0, 0, 400, 50}, 0.0},
        {1, false, {100}, {0, 0, 400, 50}, 0.625},
        {1, false, {600}, {0, 0, 400, 50}, 1.0},
        {2, false, {50, 50}, {0, 0, 10, 200}, 0.25},
        {3, false, {300}, {0, 0, 10, 200}, 1.0},
        {0, true, {100}, {0, 0, 400, 50}, 1.0},
        {1, true, {100}, {0, 0, 400, 50}, 0.0},
        {2, true, {100}, {0, 0, 400, 50}, 1.0},
        {3, true, {100}, {0, 0, 400, 50}, 0.0},
        {7, false, {100}, {0, 0, 400, 50}, 0.0},
        // An empty layer has no centre: the leading edge instead of a division by zero.
        {0, false, {}, {0, 0, 0, 0}, 0.0},
        {1, false, {}, {0, 0, 0, 0}, 1.0},
        // Sizes from the client are summed wide: no wrap to a negative total.
        {0, false, {2'000'000'000, 2'000'000'000}, {0, 0, 400, 50}, 0.0},
    };
    for (const Case& c : cases) {
        MultiSegmentLayer layer;
        reroz::EngineScrollRecord record;
        record.direction = c.direction;
        layer.SetScrollRecord(record, c.offScreen);
        EXPECT_DOUBLE_EQ(layer.ComputeStartPosition(c.rect, c.segments), c.expected)
            << "direction " << c.direction << " off screen " << c.offScreen;
    }
}

TEST_F(RenderLayerTest, SegmentUpdatesSkipUnchangedAndRetryAfterRefusal) {
    MultiSegmentLayer layer;
    layer.SetEngine(&fake);
    reroz::LayerProps props;
    ASSERT_TRUE(
        layer.CreateSegmentedEngineLayer(5, props, {400, 50}, {0, 0}, {100, 120}, {0, 0, 400, 50}));
    EXPECT_TRUE(fake.Called("CreateMultiSegmentLayer 5"));
    // The segments add up to 100 + 120 = 220, so the centred start is 180 / 800 = 0.225.
    EXPECT_DOUBLE_EQ(fake.LastScrollRecord().startPosition, (400.0 - 220.0) / 800.0);
    EXPECT_EQ(layer.GetSegmentSize(1), (ZelIntSize{120, 50}));
    // An index past the end or below zero gives an empty size, so callers may ask without checking
    // the count first.
    EXPECT_EQ(layer.GetSegmentSize(2), (ZelIntSize{}));
    EXPECT_EQ(layer.GetSegmentSize(-1), (ZelIntSize{}));

    // First update through the engine layer, then the same again: no call.
    EXPECT_TRUE(layer.UpdateSegments(5, props, {0, 0}, {400, 50}, {100, 130}, {0, 0, 400, 50}));
    EXPECT_TRUE(layer.UpdateSegments(5, props, {0, 0}, {400, 50}, {100, 130}, {0, 0, 400, 50}));
    EXPECT_EQ(Count("UpdateSegments"), 1);
    layer.StartScrolling();
    EXPECT_TRUE(fake.Called("ApplySegmentUpdate 100"));

    fake.updateSegmentsResult = false;
    // A refused update must not be remembered as applied. Otherwise the same widths sent again
    // would pass as unchanged and the retry would not reach the engine; the count of 3 shows that
    // it did.
    EXPECT_FALSE(layer.UpdateSegments(5, props, {0, 0}, {400, 50}, {90}, {0, 0, 400, 50}));
    fake.updateSegmentsResult = true;
    EXPECT_TRUE(layer.UpdateSegments(5, props, {0, 0}, {400, 50}, {90}, {0, 0, 400, 50}));
    EXPECT_EQ(Count("UpdateSegments"), 3);
    // The layer writes its pixel size back into the caller's properties.
    EXPECT_EQ(props.pixelWidth, 400);
    EXPECT_EQ(props.pixelHeight, 50);
}

TEST_F(RenderLayerTest, ShadowWidensTheScrollLayer) {
    MultiSegmentLayer layer;
    layer.SetEngine(&fake);
    reroz::EngineScrollRecord record;
    record.direction = 0;
    record.hasShadow = true;
    // At 90 degrees the whole shadow offset of 2 goes downwards, which makes dy = 2 in the sums
    // below.
    record.shadowAngle = 90.0f;
    record.shadowRadius = 4.0f;
    record.shadowOffset = 2.0f;
    layer.SetScrollRecord(record, false);
    reroz::LayerProps props;
    ASSERT_TRUE(
        layer.CreateSegmentedEngineLayer(1, props, {400, 50}, {0, 0}, {100}, {10, 20, 400, 50}));
    // dy = 2, height + 2·4 + 2, anchor y = min(8, 0) + 2, moved up by r + dy = 6.
    EXPECT_FLOAT_EQ(props.rect[3], 60.0f);
    EXPECT_FLOAT_EQ(props.rect[1], 14.0f);
    EXPECT_FLOAT_EQ(props.anchorOffset[1], 2.0f);
    EXPECT_FLOAT_EQ(fake.LastScrollRecord().placement[1], 30.0f - 6.0f);
}

TEST_F(RenderLayerTest, LinkedScrollsFollowOnlyTheSameDirection) {
    MultiSegmentLayer first;
    MultiSegmentLayer second;
    MultiSegmentLayer up;
    for (MultiSegmentLayer* layer : {&first, &second, &up}) {
        layer->SetEngine(&fake);
    }
    reroz::EngineScrollRecord vertical;
    vertical.direction = 2;
    up.SetScrollRecord(vertical, false);
    reroz::LayerProps props;
    // Linking stores the other layer's engine handle, so the layer linked to has to be created
    // first.
    ASSERT_TRUE(second.CreateSegmentedEngineLayer(1, props, {4, 4}, {}, {1}, {0, 0, 4, 4}));
    first.LinkScroll(&up);
    EXPECT_EQ(first.ScrollRecord().linked, 0u);
    first.LinkScroll(&second);
    EXPECT_EQ(first.ScrollRecord().linked, second.EngineLayer());
    // A null layer leaves the existing link in place; it does not unlink.
    first.LinkScroll(nullptr);
    EXPECT_EQ(first.ScrollRecord().linked, second.EngineLayer());
}

TEST_F(RenderLayerTest, SegmentLockGoesToTheSegment) {
    MultiSegmentLayer layer;
    layer.SetEngine(&fake);
    reroz::LayerProps props;
    ASSERT_TRUE(layer.CreateSegmentedEngineLayer(1, props, {4, 4}, {}, {1}, {0, 0, 4, 4}));
    int calls = 0;
    // A segment index above zero locks that segment instead of the layer's own surface. The index
    // goes to the engine as given, although the layer was made with one segment width.
    layer.LockLayer({}, {}, {32, 8}, 3, false, [&](int, int, void*) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fake.Called("LockSegment 100 3"));
    EXPECT_EQ(layer.GetSize(), (ZelIntSize{32, 8}));
}

}  // namespace
