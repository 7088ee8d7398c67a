/*
 * Checks that the text of a UUID message survives serializing and parsing unchanged.
 */
#include <gtest/gtest.h>

#include "uuid.pb.h"

TEST(UuidMessage, RoundTripsText) {
    kx::data::UUID in;
    in.set_string("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    kx::data::UUID out;
    ASSERT_TRUE(out.ParseFromString(in.SerializeAsString()));
    EXPECT_EQ(out.string(), in.string());
}
