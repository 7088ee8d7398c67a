// JSON from outside: nesting is bounded before any parse, brackets inside strings do not count,
// and the parse that follows uses no recursion.
#include <gtest/gtest.h>

#include <string>

#include "common/RapidJson.h"

namespace {

TEST(ClientJson, NestingIsBoundedWhereverTheBracketsAre) {
    const auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']');
    };
    struct Case {
        std::string text;
        bool within;
    };
    const Case cases[] = {
        {nested(64), true},
        {nested(65), false},
        {"{\"a\":" + nested(63) + "}", true},
        {"{\"a\":" + nested(64) + "}", false},
        {"[\"" + std::string(1000, '[') + "\"]", true},                // inside a string
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},            // after an escaped quote
        {std::string(64, '[') + std::string(1000, ']') + "[[", true},  // closers never go below 0
        {std::string(1'000'000, '['), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::JsonNestingWithin(c.text.data(), c.text.size()), c.within)
            << c.text.substr(0, 80);
    }
}

TEST(ClientJson, ParseRefusesTooDeepAndReadsTheRest) {
    rapidjson::Document document;
    const std::string deep(1'000'000, '[');
    EXPECT_FALSE(zel::ParseClientJson(document, deep.data(), deep.size()));
    EXPECT_TRUE(document.IsNull());
    const std::string good = R"({"acn":"ath","pwd":"[{"})";
    ASSERT_TRUE(zel::ParseClientJson(document, good.data(), good.size()));
    EXPECT_STREQ(document["pwd"].GetString(), "[{");
    const std::string bad = "{\"a\":";
    EXPECT_FALSE(zel::ParseClientJson(document, bad.data(), bad.size()));
    EXPECT_FALSE(zel::ParseClientJson(document, nullptr, 0));
}

}  // namespace
