#pragma once

// Helpers for schema tests that compare serialized messages with bytes written out by hand.
// The expected bytes in the tests are derived from field numbers and wire types, never produced
// by the code under test.

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::schema_wire_check {

using MessagePtr = std::unique_ptr<google::protobuf::Message>;
using MessageFactory = std::function<MessagePtr()>;

// "0a 01 61" -> bytes; spaces and line breaks are ignored.
std::string Bytes(std::string_view hex);
// bytes -> "0a 01 61", for readable failure messages.
std::string Hex(std::string_view bytes);

// The message serializes to exactly `hex`, and `hex` parses back into an equal message that
// serializes to the same bytes again.
::testing::AssertionResult MatchesGolden(const google::protobuf::Message& message,
                                         std::string_view hex);

// `input` parses into a fresh message of the prototype's type, which serializes to `output`.
::testing::AssertionResult RewritesTo(const google::protobuf::Message& prototype,
                                      std::string_view input, std::string_view output);

// Parsing `hex` into a fresh message of the prototype's type fails. When `field` is given, the
// library's complaint must name that field ("kx.data.UUID.string").
::testing::AssertionResult RefusesToParse(const google::protobuf::Message& prototype,
                                          std::string_view hex, std::string_view field = {});

struct ReservedCase {
    const google::protobuf::Descriptor* descriptor;
    std::vector<int> numbers;
    std::vector<std::string> names;
};

// Every number and name is reserved and no declared field uses it.
::testing::AssertionResult ReservesExactly(const ReservedCase& reserved);

}  // namespace zel::schema_wire_check
