#pragma once

// Extractors that fill the client's records from the "data" (and "included") members of the
// service's JSON:API replies. They never log; a false result may leave the fields read before
// the failure filled in.

#include <string>
#include <vector>

#include <rapidjson/fwd.h>

#include "core/pco/PCORecords.h"

namespace pco {

// True when the JSON Pointer `pointer` names a string below `value`; `out` is untouched otherwise.
bool GetPointerString(const rapidjson::Value& value, const char* pointer, std::string& out);
// "YYYY-MM-DDThh:mm:ssZ" (T and Z in either case) with every field inside its calendar range.
bool ParseIsoUtcTime(const rapidjson::Value& value, const char* pointer, TimePoint& out);
bool ParseIsoUtcTime(std::string_view text, TimePoint& out);

bool ParsePlanTime(PlanTime& out, const rapidjson::Value& element);
bool ParsePlanItem(PlanItem& out, const rapidjson::Value& element);
bool ParsePlanTimes(std::vector<PlanTime>& out, const rapidjson::Value& data);
bool ParseLiveChannel(std::string& out, const rapidjson::Value& data);
// `included` may be null when the reply had none.
bool ParsePlanItems(std::vector<PlanItem>& out, const rapidjson::Value& data,
                    const rapidjson::Value* included);
bool ParseOrganization(Organization& out, const rapidjson::Value& data);
bool ParseJoltToken(JoltToken& out, const rapidjson::Value& data);

}  // namespace pco
