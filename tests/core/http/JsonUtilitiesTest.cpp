/*
 * Pins down the JSON helpers: what text counts as a document, how a document is written back, and
 * how typed members are read. Reading a member is strict, with no conversion between kinds, and
 * the return value tells whether the variable was set.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/Uuid.h"
#include "core/http/JsonUtilities.h"

namespace {

TEST(JsonUtilities, ParseAcceptsExactlyOneValue) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The top level may be an array or a string as well as an object, and white space around it is
    // fine. A second value, a trailing comma, leftover text or a comment makes the parse fail.
    for (const Case& c : {Case{"{}", true}, Case{"  [1,2]\n", true}, Case{"\"x\"", true},
                          Case{"", false}, Case{"1 2", false}, Case{"[1,]", false},
                          Case{"{\"a\":1} x", false}, Case{"// c\n{}", false}}) {
        rapidjson::Document d;
        EXPECT_EQ(zel::ParseJson(c.text, d), c.ok) << c.text;
    }
    rapidjson::Document d;
    EXPECT_FALSE(zel::ParseJson(nullptr, d));
}

TEST(JsonUtilities, WritesCompactText) {
    rapidjson::Document d;
    ASSERT_TRUE(zel::ParseJson("{ \"a\" : [ 1 , \"b\\n\" ] , \"c\" : null }", d));
    EXPECT_EQ(zel::JsonToString(d), "{\"a\":[1,\"b\\n\"],\"c\":null}");
}

TEST(JsonUtilities, MembersOfTheWrongKindLeaveTheVariableAlone) {
    rapidjson::Document d;
    // The numbers are picked by how they are stored: 5 is an integer while 5.0 and 5e0 are
    // floating point, and 3000000000 is too big for int but fits in unsigned.
    ASSERT_TRUE(zel::ParseJson(R"({"i":5,"f":5.0,"e":5e0,"big":3000000000,"neg":-1,
        "s":"text","b":true,"dup":1,"dup":2,
        "u":"0123abcd-89AB-cdef-0123-456789abcdef","ub":"{0123abcd-89ab-cdef-0123-456789abcdef}"})",
                               d));
    // The value -1 occurs in none of the members read into f, so an unwanted write would show.
    float f = -1;
    EXPECT_FALSE(zel::GetJsonMember(d, "i", f));
    EXPECT_EQ(f, -1);
    EXPECT_TRUE(zel::GetJsonMember(d, "f", f));
    EXPECT_EQ(f, 5.0f);
    f = -1;
    EXPECT_TRUE(zel::GetJsonMember(d, "e", f));
    EXPECT_EQ(f, 5.0f);

    int i = 7;
    EXPECT_FALSE(zel::GetJsonMember(d, "big", i));
    EXPECT_FALSE(zel::GetJsonMember(d, "s", i));
    EXPECT_FALSE(zel::GetJsonMember(d, "missing", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(zel::GetJsonMember(d, "dup", i));
    EXPECT_EQ(i, 1);  // the first of two

    unsigned u = 9;
    EXPECT_TRUE(zel::GetJsonMember(d, "big", u));
    EXPECT_EQ(u, 3000000000u);
    EXPECT_FALSE(zel::GetJsonMember(d, "neg", u));

    bool b = false;
    EXPECT_FALSE(zel::GetJsonMember(d, "i", b));
    EXPECT_TRUE(zel::GetJsonMember(d, "b", b));
    EXPECT_TRUE(b);

    std::string s = "keep";
    EXPECT_FALSE(zel::GetJsonMember(d, "i", s));
    EXPECT_EQ(s, "keep");
    const char* p = nullptr;
    EXPECT_TRUE(zel::GetJsonMember(d, "s", &p));
    EXPECT_STREQ(p, "text");

    // Hex digits of either case are accepted, but the form with braces is not. Unlike the other
    // kinds, a failure here does change the variable.
    ZelUUID id{};
    EXPECT_TRUE(zel::GetJsonMember(d, "u", id));
    EXPECT_EQ(id.data1, 0x0123abcdu);
    EXPECT_EQ(id.data4[7], 0xef);
    EXPECT_FALSE(zel::GetJsonMember(d, "ub", id));
    EXPECT_TRUE(id == ZelUUID{});  // a failed parse zeroes it
}

}  // namespace
