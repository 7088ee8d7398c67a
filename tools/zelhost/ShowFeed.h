// Feeding the show folder to the engine: its messages in name order with the show root's search
// path, then the show's playlist and the notice that the host's show is loaded.
#pragma once

#include <filesystem>

#include "HostCommon.h"

namespace zelhost {

// Feeds the show in `show` to `instance` and tells it the show is loaded, printing a line for
// each message; false when the engine refused a message or one could not be fed.
bool FeedShow(const std::filesystem::path& show, ZelCoreInstance instance, SendDataFn sendData);

// Hands the engine the video and audio inputs of the show's workspace (its last workspace
// message in name order) as a host does (zelUpdateVideoInputs, zelUpdateAudioInputs of the
// library `handle`); the render engine's devices are what they name. False when the engine
// refused them; a show without a workspace, or without inputs of a kind, hands none of them.
bool HandInputs(const std::filesystem::path& show, void* handle, ZelCoreInstance instance);

// Hands the engine the clear groups (zelUpdateClearGroups of the library `handle`): the show's
// (its *.cleargroups files) at once, and again each time a network client changes them, so that
// the engine's clear-group actions find them. False when the engine refused them; a show without
// clear groups hands none at start. UnhandClearGroups, before the instance goes, stops the later
// hand-overs.
bool HandClearGroups(void* handle, ZelCoreInstance instance);
void UnhandClearGroups();

}  // namespace zelhost
