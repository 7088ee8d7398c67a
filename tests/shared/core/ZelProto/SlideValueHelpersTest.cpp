/*
 * Checks pure conversion helpers that turn stored slide values into what is shown: times, colours,
 * mirroring, data link targets and trigger paths. Most tests walk a local table of inputs and
 * expected results, and the failure message carries the input or a label so that a broken row can
 * be found. The tables lean on edge values such as NaN, infinities, negative numbers and unknown
 * enum numbers, which must give a defined result. The data link tests also read the protobuf
 * descriptor, which ties the helper to the schema itself. No state passes from one test to
 * another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "DataLinkKinds.h"
#include "GraphicsValues.h"
#include "TimeValues.h"
#include "TriggerPath.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The two integer limits are the expected results when a time is too large for 64-bit
// milliseconds.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A fraction of a millisecond moves the result away from zero: 65.2004 s is 65200.4 ms and gives
// 65201, while -0.0004 s gives -1. Values past the 64-bit range stop at its ends; 9.3e15 s would
// be 9.3e18 ms, just above the maximum of about 9.22e18. NaN gives 0.
TEST(DisplayMilliseconds, RoundsAwayFromZeroAndNeverOverflows) {
    struct Case {
        double seconds;
        std::int64_t ms;
    };
    const Case cases[] = {
        {65.2, 65200},
        {65.2004, 65201},
        {-0.0004, -1},
        {-65.2, -65200},
        {0.0005, 1},
        {0.0, 0},
        {-0.0, 0},
        {1.0, 1000},
        {kNaN, 0},
        {kInf, kMax},
        {-kInf, kMin},
        {1e300, kMax},
        {-1e300, kMin},
        {9.3e15, kMax},
        // Arithmetic noise never adds a millisecond; a real remainder still does.
        {0.1 + 0.2, 300},
        {-(0.1 + 0.2), -300},
        {65.200002, 65201},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::DisplayMilliseconds(c.seconds), c.ms) << c.seconds;
    }
}

// Only the part after the whole second counts, and the product is cut down, not rounded: 10.5 s at
// 29.97 is 0.5 * 29.97 = 14.985, so frame 14. Negative or non-finite times, and a rate that is
// zero, negative or NaN, give frame 0.
TEST(TimecodeFrameNumber, TakesTheFractionOfTheSecondAtTheFrameRate) {
    struct Case {
        double seconds;
        double fps;
        std::int32_t frame;
    };
    const Case cases[] = {
        {10.5, 29.97, 14},      {10.5, 25, 12}, {3.0, 30, 0},  {0.99999, 30, 29},
        {0.9999999, 29.97, 29}, {-1.5, 30, 0},  {kNaN, 30, 0}, {1.5, 0, 0},
        {1.5, kNaN, 0},         {kInf, 30, 0},  {1.5, -25, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::TimecodeFrameNumber(c.seconds, c.fps), c.frame)
            << c.seconds << " s at " << c.fps;
    }
}

// Channels outside 0 to 255 stop at the nearest end, so 300 becomes 1.0 and -5 becomes 0.0.
TEST(ColorFromRgb8, DividesBy255WithOpaqueAlphaAndClampsOutOfRange) {
    struct Case {
        std::int32_t r, g, b;
        float red, green, blue;
    };
    const Case cases[] = {
        {255, 128, 0, 1.0f, 128.0f / 255.0f, 0.0f},
        {0, 0, 0, 0.0f, 0.0f, 0.0f},
        {300, -5, 255, 1.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const kx::data::Color color = zel::ColorFromRgb8(c.r, c.g, c.b);
        // The channels are compared with a small float tolerance because 128 / 255 has no exact
        // binary form; alpha is exactly 1.0 and can be compared directly.
        EXPECT_FLOAT_EQ(color.red(), c.red);
        EXPECT_FLOAT_EQ(color.green(), c.green);
        EXPECT_FLOAT_EQ(color.blue(), c.blue);
        EXPECT_EQ(color.alpha(), 1.0f);
    }
}

// Bit value 2 sets the first axis (left to right) and bit value 1 the second. A number outside 0
// to 3 is not masked: 5 has the low bit set but still yields no mirroring.
TEST(FlipAxes, ReadsTheTwoBitsAndTreatsOtherValuesAsNone) {
    struct Case {
        std::int32_t mode;
        zel::FlipAxes axes;
    };
    const Case cases[] = {
        {0, {false, false}}, {1, {false, true}},  {2, {true, false}},   {3, {true, true}},
        {5, {false, false}}, {4, {false, false}}, {-1, {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::FlipAxesOf(c.mode), c.axes) << c.mode;
    }
}

// Each direction is an exclusive or of the element's flip and the media's own. Mode 3 is {true,
// true}; with media flipped only vertically the second axis cancels and {true, false} remains.
TEST(FlipAxes, MediaMirroringCancelsOrAddsPerDirection) {
    struct Case {
        std::int32_t element_mode;
        bool media_h;
        bool media_v;
        zel::FlipAxes axes;
    };
    const Case cases[] = {
        {2, true, false, {false, false}},  // both mirror left to right: they cancel
        {1, true, false, {true, true}},    {3, false, true, {true, false}},
        {5, true, true, {true, true}},  // an unknown element value mirrors nothing itself
        {0, false, false, {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::CombineFlip(c.element_mode, c.media_h, c.media_v), c.axes)
            << c.element_mode << " " << c.media_h << c.media_v;
    }
}

using DataLink = kx::data::Slide_Element_DataLink;
using zel::DataLinkTarget;

TEST(DataLinkTarget, FollowsTheKindTable) {
    struct Case {
        // Lambdas without captures convert to this plain function pointer. Calling a mutable
        // accessor is enough to select that member of the oneof, even though the message stays
        // empty.
        void (*set)(DataLink*);
        DataLinkTarget target;
        const char* what;
    };
    const Case cases[] = {
        {[](DataLink* l) { l->mutable_timecode_status(); }, DataLinkTarget::kFill,
         "timecode status paints a colour"},
        {[](DataLink* l) { l->mutable_timecode_text(); }, DataLinkTarget::kText, "timecode text"},
        {[](DataLink* l) { l->mutable_playback_marker_color(); }, DataLinkTarget::kFill,
         "marker colour"},
        {[](DataLink* l) { l->mutable_pco_live(); }, DataLinkTarget::kTextAndFill, "pco live"},
        {[](DataLink* l) { l->mutable_output_screen(); }, DataLinkTarget::kContent,
         "output screen"},
        {[](DataLink* l) { l->mutable_slide_image(); }, DataLinkTarget::kContent, "slide image"},
        {[](DataLink* l) { l->mutable_visibility_link(); }, DataLinkTarget::kVisibility,
         "visibility"},
        {[](DataLink* l) { l->mutable_message_text(); }, DataLinkTarget::kText, "message text"},
        {[](DataLink* l) { l->mutable_alternate_fill(); }, DataLinkTarget::kFill, "alternate fill"},
        {[](DataLink*) {}, DataLinkTarget::kNone, "no kind"},
    };
    for (const Case& c : cases) {
        DataLink link;
        // A fresh link per row keeps a kind chosen by an earlier row from reaching the last row,
        // which sets none.
        c.set(&link);
        EXPECT_EQ(zel::DataLinkTargetOf(link), c.target) << c.what;
    }
    // Numbers without a target must fall back to kNone, negative ones included.
    EXPECT_EQ(zel::DataLinkTargetOfKind(31), DataLinkTarget::kNone);
    EXPECT_EQ(zel::DataLinkTargetOfKind(36), DataLinkTarget::kNone);
    EXPECT_EQ(zel::DataLinkTargetOfKind(-1), DataLinkTarget::kNone);
}

// Walks the oneof through its descriptor, so a kind added to the schema without a target in the
// helper fails here by name, even if the table above was not extended.
TEST(DataLinkTarget, EveryDeclaredKindSetsSomething) {
    const auto* oneof = DataLink::descriptor()->FindOneofByName("PropertyType");
    // Stops the test here, since the loop would otherwise dereference a null pointer.
    ASSERT_NE(oneof, nullptr);
    for (int i = 0; i < oneof->field_count(); ++i) {
        EXPECT_NE(zel::DataLinkTargetOfKind(oneof->field(i)->number()), DataLinkTarget::kNone)
            << oneof->field(i)->name();
    }
}

// The index is read only for kIndex; kEmpty stands for an entry with neither an index nor a name.
struct PathComponent {
    enum Kind { kIndex, kName, kEmpty } kind;
    std::int32_t index = 0;
};

// Adds one entry per component, in order. An empty component still adds its entry, so it counts
// towards the length of the path.
kx::data::NetworkIdentifier PathOf(const std::vector<PathComponent>& components) {
    kx::data::NetworkIdentifier path;
    for (const PathComponent& c : components) {
        auto* entry = path.add_identifiers();
        if (c.kind == PathComponent::kIndex) {
            entry->set_index(c.index);
        } else if (c.kind == PathComponent::kName) {
            entry->set_name("Sunday");
        }
    }
    return path;
}

// A missing position gives nullopt, but a position held by a name or an empty entry gives 0. For
// index 1, index 2, name, the last is 0 and the second to last is 2. Negative indexes pass through
// unchanged.
TEST(TriggerPath, ReadsIndexesAndCountsNamesAsZero) {
    struct Case {
        std::vector<PathComponent> path;
        std::optional<std::int32_t> last;
        std::optional<std::int32_t> second_to_last;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{{PathComponent::kName}}, 0, std::nullopt},
        {{{PathComponent::kEmpty}}, 0, std::nullopt},
        {{{PathComponent::kIndex, 4}}, 4, std::nullopt},
        {{{PathComponent::kIndex, 2}, {PathComponent::kIndex, -1}}, -1, 2},
        {{{PathComponent::kName}, {PathComponent::kIndex, 7}}, 7, 0},
        {{{PathComponent::kIndex, 1}, {PathComponent::kIndex, 2}, {PathComponent::kName}}, 0, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const kx::data::NetworkIdentifier path = PathOf(cases[i].path);
        EXPECT_EQ(zel::LastComponentIndex(path), cases[i].last) << "case " << i;
        EXPECT_EQ(zel::SecondToLastComponentIndex(path), cases[i].second_to_last) << "case " << i;
    }
}

}  // namespace
