#pragma once

// Readers of the encoder's JSON replies. Members are read by exact name and only with the JSON
// type they must have; a member of another type counts as missing.

#include <string_view>
#include <vector>

#include "core/resi/ResiRecords.h"

namespace zel::resi {

int32_t StateValue(std::string_view text);

// False when the body is not a JSON object. `peak` is the controller's peak of remaining
// uploads; it grows while `trackPeak` (shutdown preparation) is set.
bool ParseStatus(std::string_view body, StatusRecord& out, int32_t& peak, bool trackPeak);
// False when the body is not JSON; a root that is not an array gives an empty list.
bool ParseEncoderProfiles(std::string_view body, std::vector<StoredProfile>& out);
bool ParseDestinationGroups(std::string_view body, std::vector<StoredGroup>& out);
// False when the body is not JSON; missing texts stay empty.
bool ParseAboutInfo(std::string_view body, AboutInfo& out);

// The start request's body: folderPath, destination {name, description} and, unless left out,
// destinationGroupId.
std::string StartBody(const std::string& folderPath, const std::string& groupId,
                      const std::string& name, const std::string& description, bool withGroup);

}  // namespace zel::resi
