/*
 * Turns the encoder's JSON replies into the controller's records and writes the start request.
 * Each reader parses the body into a local document, then picks members through small lookup
 * helpers that answer null, zero or an empty text when a member is missing or has the wrong type,
 * so an incomplete reply still gives a record. Fixed texts become numbers by exact, case-sensitive
 * comparison. Results are copied into the caller's objects, because the document and all views
 * into it end with the call. Nothing is kept between calls; the upload peak lives with the caller.
 */
#include "core/resi/ResiParsers.h"

#include "common/RapidJson.h"

#include <cstdlib>
#include <limits>

namespace zel::resi {

namespace {

using rapidjson::Value;

// RapidJSON's FindMember requires an object, so the check lets callers pass any value: a root or
// list element of another type acts like an object with no members.
const Value* Member(const Value& object, const char* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// The view points into the document and ends with it. Missing, wrongly typed and empty texts all
// give an empty view; HasText tells a present empty text from the others.
std::string_view Text(const Value& object, const char* name) {
    const Value* value = Member(object, name);
    return value != nullptr && value->IsString()
               ? std::string_view(value->GetString(), value->GetStringLength())
               : std::string_view();
}

bool HasText(const Value& object, const char* name) {
    const Value* value = Member(object, name);
    return value != nullptr && value->IsString();
}

// IsUint accepts only integers from 0 to 4294967295, so -1, 2.5 and "7" give 0 with `present`
// false. A written 0 gives 0 with `present` true.
uint32_t Unsigned(const Value& object, const char* name, bool& present) {
    const Value* value = Member(object, name);
    present = value != nullptr && value->IsUint();
    return present ? value->GetUint() : 0;
}

uint32_t Unsigned(const Value& object, const char* name) {
    bool present = false;
    return Unsigned(object, name, present);
}

// A missing status and "UNKNOWN" both give 3, but any other unlisted text, even an empty one,
// gives 0. That is why presence is asked before the text is compared.
int32_t AccountValue(const Value& root) {
    if (!HasText(root, "accountStatus")) {
        return 3;
    }
    const std::string_view text = Text(root, "accountStatus");
    if (text == "INVALID") {
        return 1;
    }
    if (text == "INACTIVE") {
        return 2;
    }
    return text == "UNKNOWN" ? 3 : 0;
}

// Gives one bit for the caller to OR into its mask. Unlisted texts share 256, so
// "FOLDER_START_ERROR" together with an unlisted text makes 2 | 256 = 258.
uint32_t ErrorBit(std::string_view text, int32_t currentState) {
    static constexpr struct {
        std::string_view text;
        uint32_t bit;
    } kBits[] = {
        {"CENTRAL_START_ERROR", 1},   {"FOLDER_START_ERROR", 2},
        {"UNKNOWN_START_ERROR", 4},   {"CENTRAL_STOP_ERROR", 8},
        {"FOLDER_STOP_ERROR", 16},    {"UNKNOWN_STOP_ERROR", 32},
        {"DESTINATION_GROUP_IN_USE", 64}, {"DESTINATION_GROUP_NOT_FOUND", 512},
    };
    // Handled before the table so that a stopped stream gets 0 rather than falling through to 256.
    // An unknown state counts as not stopped and gives 128.
    if (text == "NETWORK_OFFLINE") {
        // Being offline only matters while a stream runs or changes.
        return currentState != kStopped ? 128 : 0;
    }
    for (const auto& entry : kBits) {
        if (entry.text == text) {
            return entry.bit;
        }
    }
    return 256;
}

int32_t HealthValue(std::string_view text) {
    if (text == "HEALTHY") {
        return kHealthy;
    }
    if (text == "WARNING") {
        return kWarning;
    }
    return text == "ERROR" ? kError : kUnknownHealth;
}

// 30000/1001 gives about 29.97. strtof yields 0 for text that is not a number, and a zero
// denominator returns 0 instead of dividing.
float Framerate(std::string_view text) {
    // "30000/1001"; the text is copied so strtof never reads past it.
    const size_t slash = text.find('/');
    const std::string first(text.substr(0, slash));
    const std::string second(slash == std::string_view::npos ? text : text.substr(slash + 1));
    const float numerator = std::strtof(first.c_str(), nullptr);
    const float denominator = std::strtof(second.c_str(), nullptr);
    return denominator != 0.0f ? numerator / denominator : 0.0f;
}

// The length is passed because a view need not end in a null character. An empty body is a parse
// error.
bool Parse(std::string_view body, rapidjson::Document& document) {
    document.Parse(body.data(), body.size());
    return !document.HasParseError();
}

}  // namespace

// A missing member arrives here as an empty text and becomes kUnknownState.
int32_t StateValue(std::string_view text) {
    if (text == "STARTING") {
        return kStarting;
    }
    if (text == "STARTED") {
        return kStarted;
    }
    if (text == "STOPPING") {
        return kStopping;
    }
    return text == "STOPPED" ? kStopped : kUnknownState;
}

bool ParseStatus(std::string_view body, StatusRecord& out, int32_t& peak, bool trackPeak) {
    rapidjson::Document root;
    if (!Parse(body, root) || !root.IsObject()) {
        return false;
    }
    // Filled apart and assigned at the end; a body that is refused leaves both `out` and `peak` as
    // they were.
    StatusRecord status;
    // Must be read before the error codes, since ErrorBit judges "NETWORK_OFFLINE" by this state.
    status.currentState = StateValue(Text(root, "currentState"));
    status.requestedState = StateValue(Text(root, "requestedState"));
    status.accountStatus = AccountValue(root);
    status.errorCodes = 0;
    if (const Value* codes = Member(root, "errorCodes"); codes != nullptr && codes->IsArray()) {
        for (const Value& code : codes->GetArray()) {
            status.errorCodes |= code.IsString()
                                     ? ErrorBit({code.GetString(), code.GetStringLength()},
                                                status.currentState)
                                     : 256;
        }
    }
    const Value* details = Member(root, "streamDetails");
    if (details != nullptr && details->IsObject()) {
        status.uploadHealth = HealthValue(Text(*details, "uploadHealth"));
        const Value* remaining = Member(*details, "remainingUploadCount");
        status.remainingUploadCount =
            remaining != nullptr && remaining->IsInt() ? remaining->GetInt() : -1;
        // With tracking on, a peak of 5 stays 5 when 3 uploads remain and becomes 8 when 8 remain.
        // -1 means no count yet, so the first count read replaces it.
        if (trackPeak && (peak == -1 || peak < status.remainingUploadCount)) {
            peak = status.remainingUploadCount;
        }
        status.peakRemainingUploadCount = peak;
    } else {
        status.uploadHealth = kUnknownHealth;
        status.peakRemainingUploadCount = peak;
        status.remainingUploadCount = peak;
    }
    out = status;
    return true;
}

bool ParseEncoderProfiles(std::string_view body, std::vector<StoredProfile>& out) {
    rapidjson::Document root;
    if (!Parse(body, root)) {
        return false;
    }
    // Cleared only after a successful parse, so a broken reply keeps the caller's earlier list.
    out.clear();
    if (!root.IsArray()) {
        return true;
    }
    for (const Value& element : root.GetArray()) {
        // The record's own text pointers stay null here: the list may move its elements as it
        // grows, which could leave pointers into short strings dangling.
        StoredProfile& profile = out.emplace_back();
        profile.id = Text(element, "id");
        profile.format = Text(element, "format");
        ZelResiEncoderProfile& r = profile.record;
        r.resolution = Unsigned(element, "resolution");
        r.framerate = HasText(element, "framerate") ? Framerate(Text(element, "framerate")) : 0.0f;
        r.reserved = 0;
        const Value* interlaced = Member(element, "interlaced");
        if (interlaced != nullptr && interlaced->IsBool() && interlaced->GetBool()) {
            // An interlaced profile stays in the list, with its bitrate, buffer, rate, gop and
            // segment fields left at zero.
            continue;
        }
        const Value* bitrate = Member(element, "videoBitrateMbps");
        // Only a number written with a fraction or an exponent is read, as the encoder writes it.
        r.videoBitrateMbps =
            bitrate != nullptr && bitrate->IsDouble() ? float(bitrate->GetDouble()) : 0.0f;
        r.videoBufSizeKbps = Unsigned(element, "videoBufSizeKbps");
        r.videoMinRateKbps = Unsigned(element, "videoMinRateKbps");
        r.videoMaxRateKbps = Unsigned(element, "videoMaxRateKbps");
        r.gop = Unsigned(element, "gop");
        bool present = false;
        const uint32_t durationMs = Unsigned(element, "segmentDurationMs", present);
        // Presence decides, not the value: a written 0 ms is kept and the microsecond member is
        // not consulted. Division drops the remainder, so 2500 ms gives 2, as does 2000000 us.
        if (present) {
            r.segmentDuration = durationMs / 1000;
        } else {
            r.segmentDuration = Unsigned(element, "segmentSizeUs") / 1000000;
        }
    }
    return true;
}

bool ParseDestinationGroups(std::string_view body, std::vector<StoredGroup>& out) {
    rapidjson::Document root;
    if (!Parse(body, root)) {
        return false;
    }
    out.clear();
    if (!root.IsArray()) {
        return true;
    }
    for (const Value& element : root.GetArray()) {
        // An element without these texts still adds a group with empty strings, so the list
        // matches the reply's array in length and order.
        out.push_back({std::string(Text(element, "uuid")), std::string(Text(element, "name"))});
    }
    return true;
}

bool ParseAboutInfo(std::string_view body, AboutInfo& out) {
    rapidjson::Document root;
    if (!Parse(body, root)) {
        return false;
    }
    // All four texts are overwritten, so nothing from an earlier reply survives; a root that is
    // not an object empties them all.
    out.customerName = Text(root, "customerName");
    out.encoderName = Text(root, "encoderName");
    out.encoderVersion = Text(root, "encoderVersion");
    out.manageUrl = Text(root, "manageUrl");
    return true;
}

// The writer escapes quotes and control characters, and explicit sizes keep embedded null
// characters. Without the group its key is left out altogether rather than sent empty, and
// `groupId` is ignored.
std::string StartBody(const std::string& folderPath, const std::string& groupId,
                      const std::string& name, const std::string& description, bool withGroup) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("folderPath");
    writer.String(folderPath.c_str(), rapidjson::SizeType(folderPath.size()));
    writer.Key("destination");
    writer.StartObject();
    writer.Key("name");
    writer.String(name.c_str(), rapidjson::SizeType(name.size()));
    writer.Key("description");
    writer.String(description.c_str(), rapidjson::SizeType(description.size()));
    writer.EndObject();
    if (withGroup) {
        writer.Key("destinationGroupId");
        writer.String(groupId.c_str(), rapidjson::SizeType(groupId.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace zel::resi
