/*
 * Checks the conversion between a protobuf UUID message and ZelUUID: parsing, comparing by value
 * and writing the text form. The cases turn on letter case and on text that is not a UUID, with
 * the null UUID as a valid value of its own. Message wraps a text for the functions under test.
 */
#include "ProtoUUID.h"

#include <gtest/gtest.h>

#include <google/protobuf/arena.h>

#include <cstring>
#include <optional>

#include "common/TextUtils.h"

namespace {

kx::data::UUID Message(const std::string& text) {
    kx::data::UUID message;
    message.set_string(text);
    return message;
}

constexpr char kLower[] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr char kUpper[] = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr char kOther[] = "3f2504e0-4f89-11d3-9a0c-0305e82c3302";
constexpr char kNull[] = "00000000-0000-0000-0000-000000000000";

TEST(ProtoUUID, ParsesTheMessageText) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"lower", kLower, true},
        {"upper", kUpper, true},
        {"null text", kNull, true},
        {"unset", "", false},
        {"braces", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", false},
        {"not hex", "3f2504e0-4f89-11d3-9a0c-0305e82c33zz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZelUUID out;
        // Fills the output with a non-null pattern, so the failure check below passes only if
        // ParseUUID itself writes the null UUID.
        std::memset(&out, 0x5A, sizeof(out));
        EXPECT_EQ(zel::ParseUUID(Message(c.text), &out), c.ok);
        const std::optional<ZelUUID> optional = zel::ParseOptionalUUID(Message(c.text));
        EXPECT_EQ(optional.has_value(), c.ok);
        if (c.ok) {
            // Writing gives lower case whatever the input, so the upper-case row comes back in
            // lower case.
            EXPECT_EQ(zel::UUIDToString(out), common::LowerCaseCopy(c.text));
            EXPECT_EQ(*optional, out);
        } else {
            // A failed parse and the null text leave the same value in out; only the return value
            // tells them apart.
            EXPECT_EQ(out, zel::NullUUID());
        }
    }
}

TEST(ProtoUUID, ComparesByValue) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool equal;
    };
    // Text that does not parse equals nothing, not even itself, whereas two null UUID texts are
    // equal because both parse.
    const Case cases[] = {
        {"same text", kLower, kLower, true},
        {"differs in case only", kLower, kUpper, true},
        {"different values", kLower, kOther, false},
        {"null uuid texts", kNull, kNull, true},
        {"both empty", "", "", false},
        {"same unparsable text", "not-a-uuid", "not-a-uuid", false},
        {"one unparsable", kLower, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::UUIDStringsEqual(Message(c.a), Message(c.b)), c.equal) << c.name;
        EXPECT_EQ(zel::UUIDStringsEqual(Message(c.b), Message(c.a)), c.equal) << c.name;
    }
}

TEST(ProtoUUID, WritesLowerCaseText) {
    ZelUUID uuid;
    ASSERT_TRUE(zel::ParseUUIDString(kUpper, &uuid));

    EXPECT_EQ(zel::MakeProtoUUID(uuid).string(), kLower);

    kx::data::UUID message = Message("stale text that must go");
    // Zero means success, and the old text must be replaced, not appended to.
    EXPECT_EQ(zel::UUIDToProtoString(uuid, &message), 0);
    EXPECT_EQ(message.string(), kLower);

    google::protobuf::Arena arena;
    // The arena owns this message and frees it, so it must not be deleted.
    auto* onArena = google::protobuf::Arena::CreateMessage<kx::data::UUID>(&arena);
    EXPECT_EQ(zel::UUIDToProtoString(uuid, onArena), 0);
    EXPECT_EQ(onArena->string(), kLower);

    // A null target is reported by a non-zero result.
    EXPECT_NE(zel::UUIDToProtoString(uuid, nullptr), 0);
}

}  // namespace
