#pragma once

// Helpers for schema tests that compare serialized messages with bytes written out by hand.
// The expected bytes in the tests are derived from field numbers and wire types, never produced
// by the code under test.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zel::schema_wire_check {

using MessagePtr = std::unique_ptr<google::protobuf::Message>;
using MessageFactory = std::function<MessagePtr()>;

// "0a 01 61" -> bytes; spaces and line breaks are ignored. A stray character or an odd number
// of digits throws, so a typo in test data cannot pass as different bytes.
std::string Bytes(std::string_view hex);
// bytes -> "0a 01 61", for readable failure messages.
std::string Hex(std::string_view bytes);
// Hex written by hand, regrouped the way Hex() writes it.
std::string NormalHex(std::string_view hex);

// A message that owns a copy of `message`.
template <typename T>
MessagePtr Own(T message) {
    return std::make_unique<T>(std::move(message));
}

// A factory for a message of type T filled by `fill`, ready to sit in a table row.
template <typename T, typename Fill>
MessageFactory Make(Fill fill) {
    return [fill]() -> MessagePtr {
        auto message = std::make_unique<T>();
        fill(*message);
        return message;
    };
}

// A generated message type by its full name ("kx.data.Slide"); null when there is none.
const google::protobuf::Descriptor* MessageTypeNamed(std::string_view full_name);

// The message type a table row parses into: a prototype, or the full name of a generated type.
// Names are looked up when the row is used, after every generated file has registered itself.
class Prototype {
public:
    Prototype(const google::protobuf::Message& message) : message_(&message) {}
    Prototype(const google::protobuf::Message* message) : message_(message) {}
    Prototype(const char* full_name) : full_name_(full_name) {}

    // Null when the name matches no generated type.
    const google::protobuf::Message* get() const;
    // For failure messages.
    std::string name() const;

private:
    const google::protobuf::Message* message_ = nullptr;
    const char* full_name_ = nullptr;
};

// Collects what the protobuf library logs while it is alive, instead of printing it.
class CapturedLibraryLog {
public:
    CapturedLibraryLog();
    ~CapturedLibraryLog();
    CapturedLibraryLog(const CapturedLibraryLog&) = delete;
    CapturedLibraryLog& operator=(const CapturedLibraryLog&) = delete;

    // What was logged since the newest capture began, one entry per message.
    static std::vector<std::string>& Lines();

private:
    google::protobuf::LogHandler* previous_;
};

struct GoldenCase {
    const char* name;
    MessageFactory build;
    const char* hex;
};

struct RewriteCase {
    const char* name;
    Prototype prototype;
    const char* input;
    const char* output;
};

// Rows labelled by the field they break may leave `name` out.
struct RefusalCase {
    const char* name = "";
    Prototype prototype;
    const char* hex;
    // When set, the library's complaint must name this field ("kx.data.UUID.string").
    const char* field = "";
};

std::ostream& operator<<(std::ostream& os, const GoldenCase& c);
std::ostream& operator<<(std::ostream& os, const RewriteCase& c);
std::ostream& operator<<(std::ostream& os, const RefusalCase& c);

// Names parameterised tests after the `name` of their table row, each character that may not
// stand in a test name replaced by '_'.
struct CaseNameGenerator {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return TestNameOf(info.param.name);
    }
    static std::string TestNameOf(const char* name);
};
inline constexpr CaseNameGenerator CaseName{};

// The message serializes to exactly `hex`, and `hex` parses back into an equal message that
// serializes to the same bytes again.
::testing::AssertionResult MatchesGolden(const google::protobuf::Message& message,
                                         std::string_view hex);

// `input` parses into a fresh message of the prototype's type, which serializes to `output`.
::testing::AssertionResult RewritesTo(const Prototype& prototype, std::string_view input,
                                      std::string_view output);

// Parsing `hex` into a fresh message of the prototype's type fails. When `field` is given, the
// library's complaint must name that field ("kx.data.UUID.string").
::testing::AssertionResult RefusesToParse(const Prototype& prototype, std::string_view hex,
                                          std::string_view field = {});

struct ReservedCase {
    const google::protobuf::Descriptor* descriptor;
    std::vector<int> numbers;
    std::vector<std::string> names;
};

// Every number and name is reserved, no declared field uses it, and nothing else is reserved.
::testing::AssertionResult ReservesExactly(const ReservedCase& reserved);

// No declared field uses `number`, and it is reserved exactly when `reserved` says so.
::testing::AssertionResult LeavesNumberFree(const google::protobuf::Descriptor* descriptor,
                                            int number, bool reserved);
// `name` is reserved and no declared field uses it.
::testing::AssertionResult ReservesName(const google::protobuf::Descriptor* descriptor,
                                        const std::string& name);

// A number no field of a named type may use: some are reserved, others merely left free.
struct UnusedNumberCase {
    const char* type;
    int number;
    bool reserved;
};
std::ostream& operator<<(std::ostream& os, const UnusedNumberCase& c);

// The type of a field as generators see it: a full type name or the scalar kind.
std::string FieldTypeName(const google::protobuf::FieldDescriptor* field);

// A field of a named type with its number, type and deprecation mark.
struct DeclaredFieldCase {
    const char* type;
    const char* field;
    int number;
    const char* field_type;
    bool deprecated = false;
};
std::ostream& operator<<(std::ostream& os, const DeclaredFieldCase& c);

// The field exists with exactly the number, type and deprecation mark of the row.
::testing::AssertionResult DeclaresField(const DeclaredFieldCase& c);

// cc_enable_arenas, the C# namespace and the Swift prefix every schema file sets.
google::protobuf::FileOptions SharedFileOptions();

// Empty when the file is proto3 in kx.data, has exactly `options` and exactly the expected
// imports in order; otherwise what is wrong.
std::string FileFrameProblem(const google::protobuf::FileDescriptor* file,
                             const std::vector<std::string>& imports,
                             const google::protobuf::FileOptions& options = SharedFileOptions());

}  // namespace zel::schema_wire_check
