/*
 * Checks a client's request to show a message against the list of known messages and rebuilds it
 * as clean JSON. The message must be in the list, the fields must belong to it, and the values
 * must keep within the length limits.
 */
#include "tools/zelnet/api/Messages.h"

#include "common/RapidJson.h"

#include <set>

namespace zelnet::api {

// Returns true with the new JSON in out. On false, out is untouched and status and error say why;
// status means nothing on success, where it is still 400.
bool BuildShowMessage(const std::string& list, const std::string& messageId, std::string_view body,
                      std::string& out, int& status, std::string& error) {
    status = 400;
    rapidjson::Document messages;
    // Points into the messages document, which must therefore live as long as it is used. If an id
    // appears twice, the first entry wins.
    const rapidjson::Value* message = nullptr;
    if (zel::ParseClientJson(messages, list.c_str(), list.size()) && messages.IsArray()) {
        for (const auto& m : messages.GetArray()) {
            if (m.IsObject() && m.HasMember("id") && m["id"].IsString() &&
                messageId == m["id"].GetString()) {
                message = &m;
                break;
            }
        }
    }
    if (message == nullptr) {
        status = 404;
        error = "NOT_FOUND";
        return false;
    }
    std::set<std::string> known;
    if (message->HasMember("fields") && (*message)["fields"].IsArray()) {
        for (const auto& f : (*message)["fields"].GetArray()) {
            if (f.IsObject() && f.HasMember("id") && f["id"].IsString()) {
                known.insert(f["id"].GetString());
            }
        }
    }
    rapidjson::Document request;
    if (!zel::ParseClientJson(request, body.data(), body.size()) || !request.IsObject()) {
        error = "bad_json";
        return false;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("id");
    w.String(messageId.c_str(), static_cast<rapidjson::SizeType>(messageId.size()));
    w.Key("fields");
    w.StartArray();
    size_t total = 0;
    // A request without fields is valid and gives an empty array.
    if (request.HasMember("fields")) {
        const auto& fields = request["fields"];
        if (!fields.IsArray()) {
            error = "bad_fields";
            return false;
        }
        for (const auto& f : fields.GetArray()) {
            if (!f.IsObject() || !f.HasMember("id") || !f["id"].IsString() ||
                !f.HasMember("value") || !f["value"].IsString()) {
                error = "bad_fields";
                return false;
            }
            const std::string id(f["id"].GetString(), f["id"].GetStringLength());
            if (known.count(id) == 0) {
                error = "unknown_field";
                return false;
            }
            const size_t length = f["value"].GetStringLength();
            // Lengths are in bytes, not characters, and the total runs over all values. A value or
            // total exactly at its limit still passes.
            total += length;
            if (length > kMaxFieldValue || total > kMaxShowTotal) {
                error = "too_long";
                return false;
            }
            // Only id and value are copied, so other members the client sent are left out.
            w.StartObject();
            w.Key("id");
            w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
            w.Key("value");
            w.String(f["value"].GetString(), f["value"].GetStringLength());
            w.EndObject();
        }
    }
    w.EndArray();
    w.EndObject();
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

}  // namespace zelnet::api
