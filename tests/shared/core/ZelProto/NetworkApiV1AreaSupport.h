#pragma once

// Table rows and descriptor summaries shared by the tests of the version-1 network API areas.

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace zel::network_api_v1_test {

struct DescriptorCase {
    const google::protobuf::Descriptor* descriptor;
    const char* signature;
};

struct EnumCase {
    const google::protobuf::EnumDescriptor* descriptor;
    const char* signature;
};

struct FileCase {
    const google::protobuf::FileDescriptor* file;
    std::vector<std::string> imports;
};

// "name=number" per field in declaration order, "@Oneof" for oneof members, "*" when repeated.
std::string FieldSignature(const google::protobuf::Descriptor* descriptor);
// Names of the nested messages in declaration order.
std::string NestedOrder(const google::protobuf::Descriptor* descriptor);
// "name=number" per value in declaration order.
std::string EnumSignature(const google::protobuf::EnumDescriptor* descriptor);
// Top-level messages, "|", then top-level enums, each in declaration order.
std::string TopLevelOrder(const google::protobuf::FileDescriptor* file);

}  // namespace zel::network_api_v1_test
