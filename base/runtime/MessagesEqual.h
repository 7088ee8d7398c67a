#pragma once

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zel_data {

// The equality that decides every change of the observable state: all fields of both messages
// (unknown fields too), repeated fields as ordered lists, and floating-point fields compared
// approximately (32 epsilons of their precision), where a NaN equals nothing, not even a NaN.
// Both messages must be of the same type; messages of different types are never equal.
bool MessagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

}  // namespace zel_data
