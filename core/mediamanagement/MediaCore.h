#pragma once

// UUIDs, service errors and the structured log of the media service.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MediaMessages.h"

namespace media {

using Uuid16 = std::array<std::uint8_t, 16>;

// Accepts the 32-, 36-, 38- ("{...}") and 45-character ("urn:uuid:...") forms.
std::optional<Uuid16> ParseMediaUuid(std::string_view text);
std::string UuidText(const Uuid16& id);  // 36 lower-case characters
Uuid16 NewRequestId();                     // random version 4

std::string VersionDisplay(const Version& v);  // Version { 1.0.0 }
std::string VersionDebug(const Version& v);    // Version { major: 1, minor: 0, patch: 0 }

// A service failure with its host record (code, description) and its log text.
struct ServiceError {
    enum class Kind { Call, EmptyEnvelope, UnexpectedResponse, DeadActor, Transport, Proto, Request, InvalidUuid };
    Kind kind = Kind::DeadActor;
    std::int32_t code = 300;
    std::string description;  // what the host receives
    std::string display;      // what log lines show

    static ServiceError Call(const std::string& callerText);
    static ServiceError EmptyEnvelope();
    static ServiceError UnexpectedResponse(const char* expected, const HelperResponse& got);
    static ServiceError DeadActor();
    static ServiceError TransportIo(const std::string& ioText);
    static ServiceError TransportPipe(const std::string& debugText);
    static ServiceError HandshakeVersion(const Version& requested, const Version& latest);
    static ServiceError Handshake(const std::string& versionErrorDisplay, const std::string& debug);
    // ConvertError EmptyRequiredField.
    static ServiceError ProtoMissing(const std::string& strct, const std::string& field);
    static ServiceError Request(const RequestError& e);
    static ServiceError InvalidUuid();

    RequestError ToRequestError() const { return {code, description}; }
};

std::string RequestErrorDebug(const RequestError& e);
// The record the client makes from a bare code: its wire name as the description.
RequestError ErrorFromCode(std::int32_t code);

// ---- structured log ----
enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
using LogFields = std::vector<std::pair<std::string, std::string>>;  // already rendered values

void Log(LogLevel level, const char* target, int line, std::string_view message,
         LogFields fields = {});
std::string Q(std::string_view text);  // a text value rendered in quotes

// Formats one event as the host sees it: "[core::target:line] message  a=1 b=2".
std::string FormatLogLine(const char* target, int line, std::string_view message,
                          LogFields fields);

}  // namespace media

#define MEDIA_LOG(level, target, ...) ::media::Log(::media::LogLevel::level, target, __LINE__, __VA_ARGS__)
