#pragma once

#include <cstdint>
#include <string>

// What the instance lifecycle and the client channel do with the process-wide state stores.
namespace zel {

void EndStoreShutdown();
void BeginStoreShutdown();

// Parses the host's feature flags (a null pointer or a length below 1 means none) into the
// workspace store. Bytes that do not parse leave the flags empty: half-read flags could switch
// on features the host never asked for.
void StoreFeatureFlags(const uint8_t* data, int32_t length);

// The stage message currently shown, read under its property's shared lock.
std::string CurrentStageMessage();

enum class MediaLayer { Presentation, Announcement, Audio };

// The remaining time and looping flag of the media on a layer; zero and false when none plays.
struct MediaTimes {
    float remaining = 0;
    bool looping = false;
};
MediaTimes CurrentMediaTimes(MediaLayer layer);

}  // namespace zel
