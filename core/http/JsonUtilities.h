#pragma once

// Small helpers over RapidJSON shared by the stage service, the messages handler and the
// streaming controller. A member that is missing and a member of another type are treated alike:
// the result is false and the caller's variable keeps its value.

#include "common/RapidJson.h"

#include <string>

#include "zelcore/zel_uuid.h"

namespace zel {

std::string JsonToString(const rapidjson::Value& value);
// True when `text` (read up to its first zero byte) holds exactly one JSON value.
bool ParseJson(const char* text, rapidjson::Document& document);

bool GetJsonMember(const rapidjson::Value& object, const char* name, const char** result);
bool GetJsonMember(const rapidjson::Value& object, const char* name, std::string& result);
// On a string that is not a UUID text the UUID becomes all zero and the result is false.
bool GetJsonMember(const rapidjson::Value& object, const char* name, ZelUUID& result);
bool GetJsonMember(const rapidjson::Value& object, const char* name, bool& result);
bool GetJsonMember(const rapidjson::Value& object, const char* name, int& result);
bool GetJsonMember(const rapidjson::Value& object, const char* name, unsigned& result);
// Only numbers written with a fraction or an exponent count.
bool GetJsonMember(const rapidjson::Value& object, const char* name, float& result);

}  // namespace zel
