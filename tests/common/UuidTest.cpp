/*
 * Checks UUID parsing, formatting, hashing and creation. Parse results are compared as values and
 * as text, and one test compares the bytes in memory, which pins the storage layout as well as the
 * written form. Output variables are filled with junk before the failing parses, so a null result
 * proves that the parser wrote it.
 */
#include "common/Uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

namespace {

// Sets the memory image directly, so the hash cases do not depend on the parser. Bytes left out
// stay zero: {1} means a 1 followed by fifteen zeros. The list may hold at most 16 bytes, as the
// copy has no bound of its own.
ZelUUID FromBytes(std::initializer_list<unsigned char> bytes) {
    unsigned char raw[16] = {};
    std::copy(bytes.begin(), bytes.end(), raw);
    ZelUUID uuid;
    std::memcpy(&uuid, raw, sizeof(uuid));
    return uuid;
}

// A value that is neither null nor the result of any row below, so an output that was left
// untouched cannot pass for one that was cleared.
ZelUUID Garbage() {
    ZelUUID uuid;
    std::memset(&uuid, 0xAB, sizeof(uuid));
    return uuid;
}

TEST(UuidText, ParsesOnlyTheCanonicalForm) {
    struct Case {
        const char* name;
        std::string text;
        const char* formatted;  // null when the parse must fail
    };
    // The accepted form is 36 characters with hyphens at indexes 8, 13, 18 and 23. Several bad
    // rows keep the length at 36, such as the misplaced hyphen and the space, so a length check
    // alone would not refuse them. Upper case is accepted, but formatting gives lower case.
    const Case cases[] = {
        {"lower case", "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
         "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        {"upper case", "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
         "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        {"mixed case", "3f2504E0-4f89-11D3-9a0C-0305e82C3301",
         "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        {"null uuid", "00000000-0000-0000-0000-000000000000",
         "00000000-0000-0000-0000-000000000000"},
        {"all f", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "ffffffff-ffff-ffff-ffff-ffffffffffff"},
        {"empty", "", nullptr},
        {"braces", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", nullptr},
        {"35 characters", "3f2504e0-4f89-11d3-9a0c-0305e82c330", nullptr},
        {"37 characters", "3f2504e0-4f89-11d3-9a0c-0305e82c33011", nullptr},
        {"no hyphens", "3f2504e04f8911d39a0c0305e82c3301", nullptr},
        {"missing hyphen", "3f2504e0-4f89-11d3-9a0c00305e82c3301", nullptr},
        {"misplaced hyphen", "3f2504e-04f89-11d3-9a0c-0305e82c3301", nullptr},
        {"extra hyphen for a digit", "3f2504e0-4f89-11d3-9a0c-0305e82c-301", nullptr},
        {"non-hex letter", "3f2504e0-4f89-11d3-9a0c-0305e82c330g", nullptr},
        {"space", "3f2504e0-4f89-11d3-9a0c-0305e82c330 ", nullptr},
        {"sign", "+f2504e0-4f89-11d3-9a0c-0305e82c3301", nullptr},
        {"trailing garbage", "3f2504e0-4f89-11d3-9a0c-0305e82c3301x", nullptr},
        {"embedded nul", std::string("3f2504e0-4f89-11d3-9a0c-0305e82c330\0", 36), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZelUUID fromString = Garbage();
        ZelUUID fromCString = Garbage();
        const bool ok = zel::ParseUUIDString(c.text, &fromString);
        EXPECT_EQ(ok, c.formatted != nullptr);
        // Both parsers must agree on every row. For the embedded NUL they see different input: the
        // string form gets 36 characters, the C string form ends after 35.
        EXPECT_EQ(zel::ParseUUIDCString(c.text.c_str(), &fromCString), ok);
        if (ok) {
            EXPECT_EQ(zel::UUIDToString(fromString), c.formatted);
            EXPECT_EQ(fromString, fromCString);
        } else {
            // A failed parse never leaves a partial value behind.
            EXPECT_EQ(fromString, zel::NullUUID());
            EXPECT_EQ(fromCString, zel::NullUUID());
        }
    }
}

// A null text still clears the output, while a null output fails even though the text is valid.
TEST(UuidText, NullArgumentsFail) {
    ZelUUID out = Garbage();
    EXPECT_FALSE(zel::ParseUUIDCString(nullptr, &out));
    EXPECT_EQ(out, zel::NullUUID());
    EXPECT_FALSE(zel::ParseUUIDCString("3f2504e0-4f89-11d3-9a0c-0305e82c3301", nullptr));
    EXPECT_EQ(zel::CreateUUID(nullptr), nullptr);
}

TEST(UuidText, NumbersAreWrittenMostSignificantFirstAndStoredLittleEndian) {
    ZelUUID uuid;
    ASSERT_TRUE(zel::ParseUUIDString("12345678-9abc-def0-0102-030405060708", &uuid));
    unsigned char raw[16];
    std::memcpy(raw, &uuid, sizeof(raw));
    // The first three groups are numbers, so their bytes are reversed in memory: 12345678 is
    // stored as 78 56 34 12. The last two groups are plain bytes and keep their written order.
    const unsigned char expected[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde,
                                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(0, std::memcmp(raw, expected, sizeof(raw)));
    EXPECT_EQ(uuid.data1, 0x12345678u);
    EXPECT_EQ(zel::UUIDToString(uuid), "12345678-9abc-def0-0102-030405060708");
}

// The hash reads the 16 bytes as two 64-bit words and gives first * 31 + second, modulo 2^64.
// Words 2 and 5 give 67, so swapping the words would show.
TEST(UuidHash, MatchesHandComputedValues) {
    struct Case {
        const char* name;
        ZelUUID uuid;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"null", ZelUUID{}, 0},
        {"first word 1", FromBytes({1}), 31},
        {"second word 1", FromBytes({0, 0, 0, 0, 0, 0, 0, 0, 1}), 1},
        {"both words", FromBytes({2, 0, 0, 0, 0, 0, 0, 0, 5}), 2 * 31 + 5},
        // Little-endian words: byte 1 is worth 256.
        {"byte order", FromBytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), 256 * 31 + 256},
        // (2^64 - 1) * 31 + (2^64 - 1) wraps to -32.
        {"wrap around",
         FromBytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                    0xff, 0xff, 0xff}),
         0xFFFFFFFFFFFFFFE0ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::HashUUID(c.uuid), c.hash) << c.name;
        // The cast cuts the expected value to the width of size_t, which may be less than 64 bits.
        EXPECT_EQ(zel::UUIDHash{}(c.uuid), static_cast<std::size_t>(c.hash)) << c.name;
    }
}

TEST(UuidCreate, MakesDistinctVersion4Values) {
    std::unordered_set<ZelUUID, zel::UUIDHash> seen;
    for (int i = 0; i < 64; ++i) {
        ZelUUID uuid;
        ASSERT_EQ(zel::CreateUUID(&uuid), &uuid);
        // The version is the top four bits of data3 and the variant the top two bits of data4[0],
        // so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(uuid.data3 >> 12, 4) << "version";
        EXPECT_EQ(uuid.data4[0] >> 6, 2) << "variant";
        EXPECT_TRUE(seen.insert(uuid).second);

        const std::string text = zel::NewUUIDString();
        ZelUUID parsed;
        ASSERT_TRUE(zel::ParseUUIDString(text, &parsed)) << text;
        // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, where
        // the version is written.
        EXPECT_EQ(text[14], '4');
        // Formatting gives lower case, so an exact match also requires the new text to be lower
        // case.
        EXPECT_EQ(zel::UUIDToString(parsed), text);
    }
}

}  // namespace
