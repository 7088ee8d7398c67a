/*
 * Turns a protobuf analytics event into one compact JSON record and submits it to the analytics
 * manager. Events raised in the process are serialized and then parsed again, so they meet the
 * same checks as bytes handed in from outside. From there an event is checked for a set case,
 * printed as JSON, reshaped into an envelope with flat properties, and submitted. The session
 * identifier and one flag are the only state kept between events, and both last as long as the
 * process.
 */
#include "core/analytics/AnalyticsRecord.h"

#include <google/protobuf/util/json_util.h>
#include "common/RapidJson.h"

#include <atomic>
#include <mutex>

#include "analyticsEvent.pb.h"
#include "common/HexDigit.h"
#include "common/Random.h"
#include "core/analytics/AnalyticManager.h"
#include "base/logging/SendErrorToHost.h"

namespace zel::analytics {

namespace {

std::atomic<bool> apiMessageReceivedRecorded{false};

// Recurses into nested objects and joins the member names with underscores: {"a":{"b":1},"c":2}
// becomes {"a_b":1,"c":2}. Arrays are copied whole, and an empty nested object leaves no trace.
// AddMember does not look for an existing name, so two paths that join to the same text both stay
// in the target. The source must be an object.
void FlattenJsonObject(rapidjson::Value& target, rapidjson::Document::AllocatorType& allocator,
                       const rapidjson::Value& source, const std::string& prefix) {
    for (auto member = source.MemberBegin(); member != source.MemberEnd(); ++member) {
        const std::string name = prefix + member->name.GetString();
        if (member->value.IsObject()) {
            FlattenJsonObject(target, allocator, member->value, name + "_");
            continue;
        }
        rapidjson::Value key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                             allocator);
        // A deep copy into the target's allocator, because the source's values live in another
        // document's memory. AddMember then moves both key and copy.
        rapidjson::Value copy(member->value, allocator);
        target.AddMember(key, copy, allocator);
    }
}

std::string MakeSessionId() {
    return common::UuidBytesText(zel::NewRandomUUIDBytes().data());
}

std::string EventToJson(const kx::analytics::Event& event) {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = false;
    // Without this, fields holding their default value (zero, false, empty text) would be missing
    // from the record.
    options.always_print_primitive_fields = true;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = true;
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(event, &json, options).ok()) {
        // Empty text is a parse error for RapidJSON, so a failed print comes out of
        // BuildAnalyticsEnvelope as nullopt.
        json.clear();
    }
    return json;
}

}  // namespace

const std::string& AnalyticsSessionId() {
    // Initialization of a function-local static is thread-safe, so concurrent first callers get
    // the same identifier.
    static const std::string id = MakeSessionId();
    return id;
}

std::optional<std::string> BuildAnalyticsEnvelope(const std::string& eventJson) {
    rapidjson::Document parsed;
    parsed.Parse(eventJson.c_str(), eventJson.size());
    if (parsed.HasParseError() || !parsed.IsObject()) {
        return std::nullopt;
    }
    rapidjson::Document record(rapidjson::kObjectType);
    auto& allocator = record.GetAllocator();

    std::string name;
    const rapidjson::Value* properties = nullptr;
    // Only the first member counts: {"opened":{"file":{"kind":"x"}}} gives the name "opened" and
    // the property file_kind. An empty object still yields a record, with an empty name and no
    // propertyList.
    if (parsed.MemberBegin() != parsed.MemberEnd()) {
        name = parsed.MemberBegin()->name.GetString();
        properties = &parsed.MemberBegin()->value;
    }
    rapidjson::Value flattened(rapidjson::kObjectType);
    const bool hasProperties =
        properties != nullptr && properties->IsObject() && properties->MemberCount() > 0;
    if (hasProperties) {
        FlattenJsonObject(flattened, allocator, *properties, "");
    }

    rapidjson::Value inner(rapidjson::kObjectType);
    const std::string& session = AnalyticsSessionId();
    inner.AddMember("session",
                    rapidjson::Value(session.c_str(),
                                     static_cast<rapidjson::SizeType>(session.size()), allocator),
                    allocator);
    inner.AddMember(
        "name",
        rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
        allocator);
    if (hasProperties) {
        // The test was made on the unflattened properties, so an object holding nothing but empty
        // objects still gets an empty propertyList.
        inner.AddMember("propertyList", flattened, allocator);
    }
    record.AddMember("event", inner, allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    record.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::string> BuildEventRecord(const kx::analytics::Event& event) {
    if (event.Interaction_case() == kx::analytics::Event::INTERACTION_NOT_SET) {
        return std::nullopt;
    }
    return BuildAnalyticsEnvelope(EventToJson(event));
}

void RecordSerializedEvent(const uint8_t* data, int32_t length) {
    // A null pointer is accepted only together with length 0.
    if (length < 0 || (data == nullptr && length > 0)) {
        return;
    }
    kx::analytics::Event event;
    if (!event.ParseFromArray(data, length)) {
        return;
    }
    if (event.Interaction_case() == kx::analytics::Event::INTERACTION_NOT_SET) {
        SendErrorToHost("Unknown Case");
        return;
    }
    const bool isApiMessage =
        event.Interaction_case() == kx::analytics::Event::kApiMessageReceived;
    // Only the first of the process is kept; the exchange makes two simultaneous firsts one.
    if (isApiMessage && apiMessageReceivedRecorded.exchange(true)) {
        return;
    }
    auto record = BuildAnalyticsEnvelope(EventToJson(event));
    if (!record) {
        SendErrorToHost("RecordEvent parsing error");
        return;
    }
    AnalyticManager::SubmitEvent(*record);
}

void RecordAnalyticsMessage(const kx::analytics::Event& event) {
    std::string bytes;
    if (!event.SerializeToString(&bytes)) {
        return;
    }
    // The length travels as int32_t, so a larger size would change its value in the cast below.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        return;
    }
    RecordSerializedEvent(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size()));
}

}  // namespace zel::analytics
