#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx::analytics {
class Event;
}

namespace zel::analytics {

// The body of the exported zelAnalyticRecord: parses a serialized Event, turns it into the JSON
// record and submits it to the analytics manager. Only the first api_message_received event of
// the process is kept.
void RecordSerializedEvent(const uint8_t* data, int32_t length);

// The engine's own road: serializes `event` and takes the same path as the host's events.
void RecordAnalyticsMessage(const kx::analytics::Event& event);

// The record of one Event as JSON text ({"event":{"session","name","propertyList"}}), or nothing
// when the event has no member set ("Unknown Case" is reported by the caller).
std::optional<std::string> BuildEventRecord(const kx::analytics::Event& event);

// The record of one Event given as the printer's JSON text; nothing when the text is no JSON.
std::optional<std::string> BuildAnalyticsEnvelope(const std::string& eventJson);

// The process's session identifier: a random UUID in lower-case text, made on first use.
const std::string& AnalyticsSessionId();

}  // namespace zel::analytics
