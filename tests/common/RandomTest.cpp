#include "common/Random.h"

#include "common/HexDigit.h"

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

// The text forms tokens and wire UUIDs are written in: byte order kept, lower case.
TEST(HexText, WritesBytesInOrderInLowerCase) {
    const std::uint8_t bytes[16] = {0x00, 0x1f, 0xa0, 0xff, 0x12, 0x34, 0x56, 0x78,
                                    0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67};
    EXPECT_EQ(common::HexLower(bytes, 4), "001fa0ff");
    EXPECT_EQ(common::HexLower(std::string_view("\x7f\x80", 2)), "7f80");
    EXPECT_EQ(common::HexLower(bytes, 0), "");
    EXPECT_EQ(common::UuidBytesText(bytes), "001fa0ff-1234-5678-9abc-def001234567");
}

}  // namespace
