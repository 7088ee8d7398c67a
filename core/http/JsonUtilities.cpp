/*
 * Parses and serialises RapidJSON values and reads typed members out of JSON objects. The typed
 * readers find the member by name, check its stored type and only then touch the caller's
 * variable, so a failed lookup or type check leaves it unchanged.
 */
#include "core/http/JsonUtilities.h"

#include "common/RapidJson.h"

#include <cstring>

#include "common/Uuid.h"

namespace zel {
namespace {

// The first member with exactly this name, in document order.
const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name) {
    // RapidJSON asserts when the members of a non-object are requested, so an array or null root
    // is answered like a missing member.
    if (!object.IsObject() || name == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(name);
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        // A JSON key may contain zero bytes, so the lengths must agree before the bytes are
        // compared; a longer key that merely starts with the name does not match.
        if (it->name.GetStringLength() == length &&
            std::memcmp(it->name.GetString(), name, length) == 0) {
            return &it->value;
        }
    }
    return nullptr;
}

}  // namespace

std::string JsonToString(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool ParseJson(const char* text, rapidjson::Document& document) {
    if (text == nullptr) {
        return false;
    }
    // The default parse refuses anything but white space after the one value.
    document.Parse(text);
    return !document.HasParseError();
}

// The pointer refers to text owned by the JSON value, so it must not be used after the document is
// destroyed or that member changes.
bool GetJsonMember(const rapidjson::Value& object, const char* name, const char** result) {
    const auto* v = FindMember(object, name);
    if (v == nullptr || !v->IsString()) {
        return false;
    }
    *result = v->GetString();
    return true;
}

bool GetJsonMember(const rapidjson::Value& object, const char* name, std::string& result) {
    const auto* v = FindMember(object, name);
    if (v == nullptr || !v->IsString()) {
        return false;
    }
    result = std::string(v->GetString());  // up to the first zero byte
    return true;
}

bool GetJsonMember(const rapidjson::Value& object, const char* name, ZelUUID& result) {
    const auto* v = FindMember(object, name);
    if (v == nullptr || !v->IsString()) {
        return false;
    }
    return ParseUUIDString(std::string(v->GetString(), v->GetStringLength()), &result);
}

bool GetJsonMember(const rapidjson::Value& object, const char* name, bool& result) {
    const auto* v = FindMember(object, name);
    if (v == nullptr || !v->IsBool()) {
        return false;
    }
    result = v->GetBool();
    return true;
}

bool GetJsonMember(const rapidjson::Value& object, const char* name, int& result) {
    const auto* v = FindMember(object, name);
    // IsInt checks range as well as form: 7 passes, while 7.0 and 3000000000 are refused rather
    // than converted.
    if (v == nullptr || !v->IsInt()) {
        return false;
    }
    result = v->GetInt();
    return true;
}

bool GetJsonMember(const rapidjson::Value& object, const char* name, unsigned& result) {
    const auto* v = FindMember(object, name);
    // Negative numbers are refused, so -1 cannot wrap to 4294967295.
    if (v == nullptr || !v->IsUint()) {
        return false;
    }
    result = v->GetUint();
    return true;
}

bool GetJsonMember(const rapidjson::Value& object, const char* name, float& result) {
    const auto* v = FindMember(object, name);
    if (v == nullptr || !v->IsDouble()) {
        return false;
    }
    result = static_cast<float>(v->GetDouble());
    return true;
}

}  // namespace zel
