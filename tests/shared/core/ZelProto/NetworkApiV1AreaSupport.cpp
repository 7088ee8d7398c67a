/*
 * Flattens protobuf descriptors into one-line strings, so that a test can compare a whole message,
 * enum or file layout with a single literal. Each summary walks its descriptor by index and joins
 * the words through Append.
 */
#include "NetworkApiV1AreaSupport.h"

namespace zel::network_api_v1_test {

namespace {

// Places the space before a word, and only when there is text already, so no summary starts with a
// blank.
void Append(std::string& out, const std::string& word) {
    if (!out.empty()) {
        out += ' ';
    }
    out += word;
}

}  // namespace

std::string FieldSignature(const google::protobuf::Descriptor* descriptor) {
    std::string out;
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        std::string word = field->name() + "=" + std::to_string(field->number());
        if (field->containing_oneof() != nullptr) {
            word += "@" + field->containing_oneof()->name();
        }
        if (field->is_repeated()) {
            word += "*";
        }
        Append(out, word);
    }
    return out;
}

std::string NestedOrder(const google::protobuf::Descriptor* descriptor) {
    std::string out;
    for (int i = 0; i < descriptor->nested_type_count(); ++i) {
        Append(out, descriptor->nested_type(i)->name());
    }
    return out;
}

std::string EnumSignature(const google::protobuf::EnumDescriptor* descriptor) {
    std::string out;
    for (int i = 0; i < descriptor->value_count(); ++i) {
        const auto* value = descriptor->value(i);
        Append(out, value->name() + "=" + std::to_string(value->number()));
    }
    return out;
}

std::string TopLevelOrder(const google::protobuf::FileDescriptor* file) {
    std::string out;
    for (int i = 0; i < file->message_type_count(); ++i) {
        Append(out, file->message_type(i)->name());
    }
    // Added even when a side is empty: a file with just one enum gives "| API_v1_ContentType", and
    // a file without enums ends in "|".
    Append(out, "|");
    for (int i = 0; i < file->enum_type_count(); ++i) {
        Append(out, file->enum_type(i)->name());
    }
    return out;
}

}  // namespace zel::network_api_v1_test
