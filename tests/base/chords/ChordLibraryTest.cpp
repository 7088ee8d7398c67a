// Calls the chord export as a host does: through the symbol libzelcore.so makes visible.
#include <gtest/gtest.h>

#include "zelcore/zel_chords.h"

namespace {

TEST(ChordLibrary, ExportedSymbolTransposes) {
    char buffer[16] = {};
    ZelChordRanges ranges{};
    zelChordTranspose(1, 0, 4, 0, 0, "Am7/G", buffer, sizeof buffer, &ranges);
    EXPECT_STREQ(buffer, "Bm7/A");
    ASSERT_EQ(ranges.count, 1);
    EXPECT_EQ(ranges.ranges[0].start, 2);
    EXPECT_EQ(ranges.ranges[0].end, 3);
}

}  // namespace
