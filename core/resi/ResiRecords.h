#pragma once

// The records the streaming controller hands to the host, and the values of the encoder's texts.

#include <cstdint>
#include <string>

// One encoder profile as the host receives it (the public header declares it opaque). Text
// pointers are valid only during the callback that hands the record out.
struct ZelResiEncoderProfile {
    const char* id;
    const char* format;
    uint32_t resolution;
    float framerate;
    uint32_t reserved;
    float videoBitrateMbps;
    uint32_t videoBufSizeKbps;
    uint32_t videoMinRateKbps;
    uint32_t videoMaxRateKbps;
    uint32_t gop;
    uint32_t segmentDuration;  // whole seconds
};

namespace zel::resi {

enum EventType : int32_t {
    kProcessState = 0,
    kProcessStopped = 1,
    kStreamStartResult = 2,
    kStreamStopResult = 3,
    kEncoderProfilesResult = 4,
    kDestinationGroupsResult = 5,
    kAboutInfoResult = 6,
    kStatus = 7,
    kStoppedForUpdate = 8,
    kStoppedForPluginRemoval = 9,
};

enum State : int32_t { kStarting = 0, kStarted = 2, kStopping = 4, kStopped = 6, kUnknownState = 8 };

enum UploadHealth : int32_t { kHealthy = 0, kWarning = 1, kError = 2, kUnknownHealth = 3 };

// The encoder's last status.
struct StatusRecord {
    int32_t currentState = kStopped;
    int32_t requestedState = kUnknownState;
    int32_t accountStatus = 3;
    int32_t peakRemainingUploadCount = -1;
    int32_t remainingUploadCount = -1;
    uint32_t errorCodes = 0;
    int32_t uploadHealth = kUnknownHealth;
};

struct AboutTexts {
    const char* customerName;
    const char* encoderName;
    const char* encoderVersion;
    const char* manageUrl;
};

// What the host's Resi callback receives. It begins with the two fields of the public
// ZelResiEventStatus (event, value), so it is handed over as one; the payload follows for the
// status (type 7) and about (type 6) events.
struct Event {
    int32_t type = 0;
    int32_t value = 0;
    union Payload {
        StatusRecord status;
        AboutTexts about;
        Payload() : status() {}
    } payload;
};

// A profile with the texts its pointers refer to.
struct StoredProfile {
    std::string id;
    std::string format;
    ZelResiEncoderProfile record{};
};

struct StoredGroup {
    std::string uuid;
    std::string name;
};

struct AboutInfo {
    std::string customerName;
    std::string encoderName;
    std::string encoderVersion;
    std::string manageUrl;
};

}  // namespace zel::resi
