/*
 * Turns identifiers, versions, failures and log events into the values and texts that the host and
 * the log see. UUID texts of four lengths are stripped down to 32 hex digits and then packed into
 * 16 bytes. The ServiceError factories pair a numeric code with two texts, one for the host record
 * and one for log lines, and use Q and the debug helpers to render embedded values. Log first asks
 * logbridge whether the event passes the filter, then formats one line and submits it. No state is
 * kept here; the filter and queue live behind logbridge.
 */
#include "MediaCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LogBridge.h"
#include "common/HexDigit.h"
#include "common/Random.h"

namespace media {

namespace {
// Gives 0 to 15 for a digit of either case and -1 for anything else, so callers must test for a
// negative result before combining digits.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Hyphens must stand at offsets 8, 13, 18 and 23. The other 36 - 4 = 32 characters are collected
// unchecked and go back to ParseMediaUuid, whose 32-character case rejects a non-hex one, a
// misplaced hyphen included. That fixed length also ends the mutual recursion.
std::optional<Uuid16> ParseHyphenated(std::string_view s) {
    if (s.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen) {
            if (s[i] != '-') return std::nullopt;
        } else {
            digits.push_back(s[i]);
        }
    }
    return ParseMediaUuid(digits);
}
}  // namespace

// The length alone picks the form, so surrounding blanks make a text fail. 38 is 36 plus two
// braces, and 45 is 36 plus the nine characters of the prefix.
std::optional<Uuid16> ParseMediaUuid(std::string_view s) {
    switch (s.size()) {
    case 32: {
        Uuid16 out{};
        for (std::size_t i = 0; i < 16; ++i) {
            const int hi = Hex(s[2 * i]), lo = Hex(s[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // Both halves are at most 15, so the sum fits a byte: "a7" gives 10 * 16 + 7 = 167.
            out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return out;
    }
    case 36: return ParseHyphenated(s);
    case 38:
        if (s.front() != '{' || s.back() != '}') return std::nullopt;
        return ParseHyphenated(s.substr(1, 36));
    case 45:
        // The prefix is compared exactly, so an upper-case "URN:UUID:" is refused although
        // upper-case hex digits are accepted.
        if (s.substr(0, 9) != "urn:uuid:") return std::nullopt;
        return ParseHyphenated(s.substr(9));
    default: return std::nullopt;
    }
}

std::string UuidText(const Uuid16& id) {
    return common::UuidBytesText(id.data());
}

Uuid16 NewRequestId() {
    return zel::NewRandomUUIDBytes();
}

std::string VersionDisplay(const Version& v) {
    return "Version { " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.patch) + " }";
}
std::string VersionDebug(const Version& v) {
    return "Version { major: " + std::to_string(v.major) + ", minor: " + std::to_string(v.minor) +
           ", patch: " + std::to_string(v.patch) + " }";
}

std::string Q(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string RequestErrorDebug(const RequestError& e) {
    const char* name = ErrorCodeName(e.code);
    return "RequestError { code: " + (name ? std::string(name) : std::to_string(e.code)) +
           ", description: " + Q(e.description) + " }";
}

// A code without a table entry gets its number as description: 404 gives "NOT_FOUND", 999 gives
// "999".
RequestError ErrorFromCode(std::int32_t code) {
    const char* name = ErrorCodeWireName(code);
    return {code, name ? name : std::to_string(code)};
}

// The braces fill kind, code, description and display in declaration order. The last two are both
// strings, so swapping them would still compile and send the log text to the host.
ServiceError ServiceError::Call(const std::string& callerText) {
    return {Kind::Call, 400, "Call error: " + callerText, "KX Call error: " + callerText};
}
ServiceError ServiceError::EmptyEnvelope() {
    return {Kind::EmptyEnvelope, 400, "Empty request envelope",
            "No request was supplied in the envelope"};
}
ServiceError ServiceError::UnexpectedResponse(const char* expected, const HelperResponse& got) {
    const std::string debug = HelperResponseDebug(got);
    return {Kind::UnexpectedResponse, 300,
            std::string("Expected response '") + expected + "', but got: " + debug,
            std::string("Expected response '") + expected + "', but received: " + debug};
}
ServiceError ServiceError::DeadActor() {
    return {Kind::DeadActor, 300, "Dead actor in service", "Dead actor"};
}
ServiceError ServiceError::TransportIo(const std::string& ioText) {
    return {Kind::Transport, 300, "IO error: " + ioText,
            "Transport error IO(" + Q(ioText) + ")"};
}
ServiceError ServiceError::TransportPipe(const std::string& debugText) {
    return {Kind::Transport, 300, "Can't open socket: IOError " + debugText,
            "Transport error Pipe(" + debugText + ")"};
}
// A version mismatch has its own code, 302, while the other handshake failures share 301.
ServiceError ServiceError::HandshakeVersion(const Version& requested, const Version& latest) {
    return {Kind::Transport, 302,
            "Version mismatch. Requested: " + VersionDisplay(requested) +
                "; latest available: " + VersionDisplay(latest),
            "Transport error Handshake(InvalidVersion(" + VersionDebug(requested) + ", " +
                VersionDebug(latest) + "))"};
}
ServiceError ServiceError::Handshake(const std::string& display, const std::string& debug) {
    return {Kind::Transport, 301, "Error occured during handshake: " + display,
            "Transport error Handshake(" + debug + ")"};
}
ServiceError ServiceError::ProtoMissing(const std::string& strct, const std::string& field) {
    return {Kind::Proto, 300,
            "Received invalid protobuf from MM: Field " + field + " is required, but is empty in " + strct,
            "Media manager request error EmptyRequiredField { strct: " + Q(strct) +
                ", field: " + Q(field) + " }"};
}
// The code and description reach the host as they came in; only the log text adds a prefix and the
// code's name.
ServiceError ServiceError::Request(const RequestError& e) {
    return {Kind::Request, e.code, e.description, "Media manager request error " + RequestErrorDebug(e)};
}
ServiceError ServiceError::InvalidUuid() {
    return {Kind::InvalidUuid, 401, "Invalid UUID: failed to parse a UUID",
            "Can't parse uuid Error(Other)"};
}

std::string FormatLogLine(const char* target, int line, std::string_view message,
                          LogFields fields) {
    std::string out = "[core::";
    out += target;
    if (line > 0) {
        out += ':';
        out += std::to_string(line);
    }
    out += "] ";
    // Fields in name order, a name given twice keeps its last value.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The stable sort leaves equal names adjacent in the order given, so overwriting the back
    // keeps the last: b=1, a=2, b=3 becomes a=2 b=3.
    LogFields unique;
    for (auto& f : fields) {
        if (!unique.empty() && unique.back().first == f.first) unique.back() = std::move(f);
        else unique.push_back(std::move(f));
    }
    // The two spaces follow the message even when there are no fields.
    if (!message.empty()) {
        out.append(message);
        out += "  ";
    }
    for (std::size_t i = 0; i < unique.size(); ++i) {
        if (i) out += ' ';
        out += unique[i].first + "=" + unique[i].second;
    }
    return out;
}

void Log(LogLevel level, const char* target, int line, std::string_view message,
         LogFields fields) {
    // Checking first spares disabled events the sorting and string building below.
    if (!logbridge::Enabled(level, target)) return;
    logbridge::Submit(level, target, FormatLogLine(target, line, message, std::move(fields)));
}

}  // namespace media
