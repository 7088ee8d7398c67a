#include "common/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace {

// Wire formats read byte 6's high nibble as the version and byte 8's top bits as the variant.
TEST(RandomUUIDBytes, MakesDistinctVersion4ValuesInNetworkOrder) {
    std::set<std::array<std::uint8_t, 16>> seen;
    for (int i = 0; i < 64; ++i) {
        const std::array<std::uint8_t, 16> id = zel::NewRandomUUIDBytes();
        EXPECT_EQ(id[6] >> 4, 4) << "version";
        EXPECT_EQ(id[8] >> 6, 2) << "variant";
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(RandomBytes, FillsLargeAndEmptyBuffers) {
    std::array<std::uint8_t, 4096> buffer{};
    zel::FillRandomBytes(buffer.data(), buffer.size());
    std::set<std::uint8_t> values(buffer.begin(), buffer.end());
    EXPECT_GT(values.size(), 200u);  // 4096 random bytes miss hardly any of the 256 values
    zel::FillRandomBytes(nullptr, 0);
}

}  // namespace
