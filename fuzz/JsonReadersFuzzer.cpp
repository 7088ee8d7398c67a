// The readers of JSON that arrives from outside: Planning Center replies, the streaming
// encoder's local interface, and the engine's generic member readers. Each must refuse or read
// whatever it is given, never read out of bounds, never hang.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTarget.h"
#include "common/RapidJson.h"
#include "core/http/JsonUtilities.h"
#include "core/pco/PCOParsers.h"
#include "core/resi/ResiParsers.h"

namespace {

void ReadPlanningCenter(const rapidjson::Document& document) {
    if (!document.IsObject()) {
        return;
    }
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd()) {
        return;
    }
    const auto included = document.FindMember("included");
    const rapidjson::Value* extra = included == document.MemberEnd() ? nullptr : &included->value;
    std::vector<pco::PlanItem> items;
    pco::ParsePlanItems(items, data->value, extra);
    std::vector<pco::PlanTime> times;
    pco::ParsePlanTimes(times, data->value);
    std::string channel;
    pco::ParseLiveChannel(channel, data->value);
    pco::Organization organization;
    pco::ParseOrganization(organization, data->value);
    pco::JoltToken token;
    pco::ParseJoltToken(token, data->value);
}

}  // namespace

ZEL_FUZZ_TARGET(JsonReaders) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    rapidjson::Document document;
    if (zel::ParseJson(text.c_str(), document)) {
        ReadPlanningCenter(document);
        if (document.IsObject()) {
            std::string member;
            zel::GetJsonMember(document, "name", member);
            int number = 0;
            zel::GetJsonMember(document, "count", number);
            zel::JsonToString(document);
        }
    }

    zel::resi::StatusRecord status;
    int32_t peak = 0;
    zel::resi::ParseStatus(text, status, peak, true);
    std::vector<zel::resi::StoredProfile> profiles;
    zel::resi::ParseEncoderProfiles(text, profiles);
    std::vector<zel::resi::StoredGroup> groups;
    zel::resi::ParseDestinationGroups(text, groups);
    zel::resi::AboutInfo about;
    zel::resi::ParseAboutInfo(text, about);
    return 0;
}
