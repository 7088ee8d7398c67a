#pragma once

// Table rows and descriptor summaries shared by the tests of the version-1 network API areas.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

namespace zel::network_api_v1_test {

using Built = std::shared_ptr<const google::protobuf::Message>;

// A message of type T filled by `fill`, ready to sit in a table row.
template <class T, class Fill>
Built Make(Fill&& fill) {
    auto message = std::make_shared<T>();
    fill(*message);
    return message;
}

struct GoldenCase {
    const char* name;
    Built message;
    const char* hex;
};

struct ParseCase {
    const char* name;
    const google::protobuf::Message& prototype;
    const char* input;
    const char* output;
};

struct RefuseCase {
    const google::protobuf::Message& prototype;
    const char* hex;
    const char* field;
};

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
// Empty when the file is proto3 in kx.data with the three shared options and exactly the
// expected imports in order; otherwise what is wrong.
std::string FileHeaderProblem(const FileCase& file);

}  // namespace zel::network_api_v1_test
