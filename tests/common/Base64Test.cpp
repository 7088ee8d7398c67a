/*
 * Checks the Base64 decoder against a table of inputs under three rule sets, then the encoder
 * against known outputs and a round trip over all byte values. Refusal is an empty optional,
 * distinct from an empty string, so the table can tell rejected input from input that decodes to
 * nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/Base64.h"

namespace {

using common::Base64Rules;
using common::DecodeBase64;

struct Case {
    const char* name;
    std::string in;
    Base64Rules rules;
    std::optional<std::string> out;  // nullopt: refused
};

// The rules each caller needs: strict for HTTP credentials, lenient about line breaks and the
// URL-safe alphabet for data URIs, and "keep what decoded" for old documents.
TEST(Base64, DecodesUnderEachCallersRules) {
    const Base64Rules strict{};
    const Base64Rules dataUri{.skipWhitespace = true, .acceptUrlSafe = true};
    const Base64Rules oldDocument{.skipWhitespace = true, .stopAtInvalid = true};
    // The same text can end differently by rule set: "eHh4*eHh4" is refused when strict, but with
    // stopAtInvalid the first four characters give "xxx" and the rest is dropped. Data after
    // padding is likewise refused or cut off.
    const Case cases[] = {
        {"padded", "dXNlcjpwYXNz", strict, "user:pass"},
        {"one pad", "eHh4eA==", strict, "xxxx"},
        {"unpadded", "eHh4eA", strict, "xxxx"},
        {"empty", "", strict, ""},
        {"line break refused when strict", "eHh4\neA==", strict, std::nullopt},
        {"bad byte refused", "eHh4*eHh4", strict, std::nullopt},
        {"data after padding refused", "eHh4eA==eA", strict, std::nullopt},
        {"url-safe refused when strict", "-_8=", strict, std::nullopt},
        {"line breaks skipped", "eHh4\r\neA==\n", dataUri, "xxxx"},
        {"url-safe alphabet", "-_8=", dataUri, "\xFB\xFF"},
        {"padding then blank", "eHh4eA== \n", dataUri, "xxxx"},
        {"padding then data", "eHh4eA==eA", dataUri, std::nullopt},
        {"stops at a bad byte", "eHh4*eHh4", oldDocument, "xxx"},
        {"stops at padding", "eHh4eA==garbage", oldDocument, "xxxx"},
        {"wrapped lines", "eHh4\n eHh4", oldDocument, "xxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBase64(c.in, c.rules), c.out);
    }
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
    EXPECT_EQ(common::EncodeBase64(""), "");
    EXPECT_EQ(common::EncodeBase64("x"), "eA==");
    EXPECT_EQ(common::EncodeBase64("xx"), "eHg=");
    EXPECT_EQ(common::EncodeBase64("xxx"), "eHh4");
    // Holds 256 bytes, zero and those above 127 included. As 256 is 85 * 3 + 1, the encoding also
    // ends in a partial group.
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(DecodeBase64(common::EncodeBase64(all)), all);
}

}  // namespace
